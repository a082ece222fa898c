// Expanding the invocations of zindle's macros in one Rust source file.
#pragma once

#include <string>
#include <string_view>

#include "host/host.h"
#include "hosts/native/macro_rules/expander.h"
#include "hosts/native/macro_rules/tokens.h"
#include "zindle/zindle.h"

namespace zindle::native {

// Output calls nested deeper than this are refused, as the compiler's default limit does.
inline constexpr std::size_t kRecursionLimit = 128;

struct FileSettings {
  macro_rules::Edition edition = macro_rules::kDefaultEdition;  // what matching reads keywords in
  // Also expand the calls of the file's `macro_rules!` macros that never reach zindle's.
  bool expand_local = false;
  // Take out the items that import zindle's crate or macros.
  bool remove_imports = false;
};

// Expands every invocation in `source`, outermost first, then the invocations that their
// expansions hold, and the calls of the file's `macro_rules!` macros whose expansion holds
// one. A failing invocation becomes the `compile_error!` the compiler sees; the rest still
// expand. `name` is what diagnostics call the file; their positions are in `source` as given.
Expansion expand_file(std::string name, std::string_view source, Host& host,
                      const FileSettings& settings);

// Expands the crate whose root file is `root`, a path relative to `directory` ("" for the
// current one), with the files its `mod name;` items reach, as the compiler finds them;
// paths in the result and its diagnostics are relative to `directory` like `root`.
CrateExpansion expand_crate(const std::string& directory, const std::string& root, Host& host,
                            const FileSettings& settings);

}  // namespace zindle::native
