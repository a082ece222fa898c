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
// With `remove_imports`, the items that import zindle's crate or macros are taken out.
Expansion expand_file(std::string name, std::string_view source, Host& host,
                      macro_rules::Edition edition, bool remove_imports = false);

// Expands the crate whose root file is `root`, a path relative to `directory` ("" for the
// current one), with the files its `mod name;` items reach, as the compiler finds them;
// paths in the result and its diagnostics are relative to `directory` like `root`.
CrateExpansion expand_crate(const std::string& directory, const std::string& root, Host& host,
                            macro_rules::Edition edition, bool remove_imports);

}  // namespace zindle::native
