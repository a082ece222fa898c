// The files of a crate as the compiler reads them: the root, and the file of every
// `mod name;` item, found where rustc looks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/tokens.h"
#include "hosts/native/diagnostics/diagnostic.h"
#include "hosts/native/lexer/lexer.h"
#include "hosts/native/lexer/source_map.h"

namespace zindle::native {

// Where the files of a module's `mod name;` items are looked for, as rustc keeps it: a
// directory, and for a file that is not a `mod.rs` file (`src/a.rs`), its own name, under
// which its children lie (`src/a/b.rs`).
struct ModuleDir {
  std::string dir;  // "" for the directory the crate's paths are relative to
  std::optional<std::string> relative;
};

// The directory of a crate root's children: the root's own.
ModuleDir root_module_dir(const std::string& root);
// The directory of the children of an inline `mod name { ... }` inside `parent`; `path` is
// its `#[path = "..."]`, which names a directory there.
ModuleDir inline_module_dir(const ModuleDir& parent, const std::string& name,
                            const std::optional<std::string>& path);

// The value of the first `#[path = "..."]` among the outer attributes of the item whose
// keyword is at trees[i] (skipping `pub` and `pub(...)`), if it has one.
std::optional<std::string> path_attribute(std::span<const TokenTree> trees, std::size_t i);

// A `mod name;` at trees[i]: the index of its name. Inline: it is run at every tree that
// may start a path, and the `;` is the cheapest test and the rarest.
inline std::optional<std::size_t> module_declaration(std::span<const TokenTree> trees,
                                                     std::size_t i) {
  if (i + 2 >= trees.size() || !trees[i + 2].is_punct(';') || trees[i + 1].ident() == nullptr) {
    return std::nullopt;
  }
  const Ident* keyword = trees[i].ident();
  if (keyword == nullptr || keyword->text() != "mod" || keyword->is_raw()) return std::nullopt;
  if (i > 0 && trees[i - 1].is_punct('$')) return std::nullopt;
  return i + 1;
}

// The error of a file that cannot be lexed, with the lexer's code, label and notes.
Diagnostic lex_error_diagnostic(const SourceMap& map, FileId file, const LexError& error);

struct ModuleTree {
  struct File {
    FileId id;
    std::string path;         // relative to the crate's directory; what diagnostics call it
    std::string_view source;  // as read
    TokenStream tokens;
    bool lexed = true;  // false: `tokens` is empty, and the error is reported
  };
  std::vector<File> files;       // the root first, then in the order `mod` items reach them
  std::deque<std::string> read;  // the texts of the files read from disk
  // The file each `mod name;` item was followed to, by the span handle of its name.
  std::map<std::uint32_t, std::size_t> children;
};

// Reads the crate whose root is `root`, a path relative to `directory` ("" for the current
// one), and every file its `mod name;` items reach, outside of macro calls. A file missing,
// found twice or not lexed is an error in `diagnostics`; a `mod` with a `#[cfg]` whose
// file is missing is left alone, as the compiler leaves it when the condition is false.
ModuleTree load_modules(SourceMap& map, const std::string& directory, const std::string& root,
                        std::vector<Diagnostic>& diagnostics);

}  // namespace zindle::native
