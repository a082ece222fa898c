// Runs a function on a large stack of its own, on the calling thread. The compiler calls a
// macro on a thread whose stack it chose; deeply nested input must not overflow it, and the
// compiler's token interface only answers on that same thread, so the work stays there.
#pragma once

#include <cstddef>
#include <functional>

namespace zindle {

// The size reserved for the stack. Pages are only committed as they are touched.
inline constexpr std::size_t kDeepStackBytes = std::size_t{1} << 30;

// Calls `work` on the large stack and returns when it returns. An exception thrown by
// `work` is rethrown on the caller's stack. Where no separate stack can be had, `work` runs
// on the current one.
void run_on_deep_stack(const std::function<void()>& work);

}  // namespace zindle
