// Expanding the invocations of zindle's macros in one Rust source file.
#pragma once

#include <string>
#include <string_view>

#include "hosts/native/diagnostics/diagnostic.h"
#include "host/host.h"

namespace zindle::native {

// Output calls nested deeper than this are refused, as the compiler's default limit does.
inline constexpr std::size_t kRecursionLimit = 128;

struct ExpandedFile {
  // The source with every invocation replaced by its expansion; empty when `failed`.
  std::string text;
  // Errors and notes, rendered in the compiler's layout.
  std::string diagnostics;
  bool failed = false;
};

// Expands every invocation in `source`, outermost first, then the invocations that their
// expansions hold. `name` is what diagnostics call the file; `options` says how they are
// drawn.
ExpandedFile expand_file(std::string name, std::string_view source, Host& host,
                         RenderOptions options);

}  // namespace zindle::native
