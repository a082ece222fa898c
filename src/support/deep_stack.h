// Runs a function on a large stack of its own, on the calling thread. The compiler calls a
// macro on a thread whose stack it chose; deeply nested input must not overflow it, and the
// compiler's token interface only answers on that same thread, so the work stays there.
#pragma once

#include <cstddef>

namespace zindle {

// The size reserved for the stack. Pages are only committed as they are touched.
inline constexpr std::size_t kDeepStackBytes =
    sizeof(void*) >= 8 ? std::size_t{4} << 30 : std::size_t{256} << 20;

// How deep the recursive algorithms may nest groups; deeper input is refused with an error,
// so that even frames grown by sanitizers stay inside the deep stack.
inline constexpr std::size_t kMaxNesting = sizeof(void*) >= 8 ? 1'000'000 : 50'000;
inline constexpr const char* kTooDeepMessage = "input nested too deeply";

// Calls `call(context)` on the large stack and returns when it returns. An exception thrown
// by it is rethrown on the caller's stack. Where no separate stack can be had, it runs on the
// current one.
void run_on_deep_stack(void (*call)(const void*), const void* context);

// The same for a function object, `work()`.
template <typename Work>
void run_on_deep_stack(const Work& work) {
  run_on_deep_stack([](const void* context) { (*static_cast<const Work*>(context))(); }, &work);
}

}  // namespace zindle
