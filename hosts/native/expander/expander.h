// Expanding the invocations of zindle's macros in one Rust source file.
#pragma once

#include <string>
#include <string_view>

#include "host/host.h"
#include "hosts/native/macro_rules/tokens.h"
#include "zindle/zindle.h"

namespace zindle::native {

// Output calls nested deeper than this are refused, as the compiler's default limit does.
inline constexpr std::size_t kRecursionLimit = 128;

// Expands every invocation in `source`, outermost first, then the invocations that their
// expansions hold; `macro_rules!` macros match their input in `edition`. `name` is what
// diagnostics call the file; their positions are in `source` as given.
Expansion expand_file(std::string name, std::string_view source, Host& host,
                      macro_rules::Edition edition);

}  // namespace zindle::native
