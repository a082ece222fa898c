// zindle as a C++ library: expands the `zindle!`, `item!` and `expr!` invocations in a Rust
// source text, and the calls of its own `macro_rules!` macros that reach them, as
// zindle-expand does, and
// draws the diagnostics in the compiler's layout. Calls share no state; each runs on a deep
// stack of its own, so no input overflows the caller's.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zindle {

// The edition the source is read in. It decides which words are keywords when a
// `macro_rules!` macro matches its input, identifiers made by join groups included, and
// where a joined word stands in an expansion: `[< as ync >]` is the keyword `async` (and
// `dyn`, `await`, `try` alike) from 2018 on, and `[< ge n >]` is reserved in 2024, so
// `fn [< ge n >]() {}` is an error there. Tokens are lexed as in 2021 in every edition.
enum class Edition { E2015, E2018, E2021, E2024 };

struct Options {
  std::string file_name = "<input>";  // what diagnostics call the source
  Edition edition = Edition::E2021;
  // The variables `env!("NAME")` pieces read. Only these exist, unless
  // `inherit_environment` lets the process environment answer for the others.
  std::map<std::string, std::string, std::less<>> env;
  bool inherit_environment = false;
  // Also expand the calls of the source's `macro_rules!` macros that never reach zindle's
  // macros, which are otherwise left as written.
  bool expand_local = false;
  // Takes out the `use` and `extern crate` items that name zindle (`use zindle::item;`,
  // `use zindle as z;`, ...), so that the expanded code builds without it.
  bool remove_imports = false;
};

// A place in the source: a byte offset in the text as given, and the 1-based line and
// column (counted in characters) that the compiler's messages show for it.
struct Position {
  std::size_t offset = 0;
  std::size_t line = 0;
  std::size_t column = 0;
};

enum class Level { Error, Warning, Note, Help };

// A message in the compiler's shape, as it prints it and as its `--error-format=json`
// writes it: a primary place with carets, places of secondary interest, `= note:` and
// `= help:` lines, and the macro calls the primary place came out of.
struct Diagnostic {
  Level level = Level::Error;
  std::string message{};
  std::string file_name{};
  struct Location {
    Position start;
    Position end;  // just past the last character
  };
  std::optional<Location> location{};  // none: the message alone
  std::string code{};                  // the compiler's code for the same error (`E0758`), or none
  std::string label{};                 // written after the carets under `location`
  // Secondary places (underlined with `-`), such as a macro call's "in this macro
  // invocation".
  struct Span {
    std::string file_name{};
    Location location{};
    std::string label{};
  };
  std::vector<Span> secondary{};
  // `= note:` and `= help:` lines after the snippet, or notes with a place of their own;
  // children have no children.
  std::vector<Diagnostic> children{};
  // The macro calls that made the tokens at `location`, innermost first: the compiler's
  // backtrace, which its JSON gives as each span's `expansion`.
  struct MacroCall {
    std::string macro_name{};  // `getters!`
    std::string file_name{};
    Location call_site{};
    // The head `macro_rules! name` of the macro's definition, where known (rustc's JSON
    // `def_site_span`).
    std::optional<Location> definition{};
  };
  std::vector<MacroCall> expansion{};
};

// What the code around an expansion takes where it stands.
enum class Context { Items, Statements, Expression };

// One expanded invocation: where its expansion is in `Expansion::text`, and where the
// invocation stood in the source.
struct Replacement {
  std::size_t offset = 0;
  std::size_t size = 0;
  Context context = Context::Expression;
  Diagnostic::Location invocation;
};

struct Expansion {
  // The source with every invocation replaced; one that fails is replaced by what the
  // compiler is given for it, `compile_error! { "message" }`. Empty only when the source
  // cannot be lexed.
  std::string text;
  std::vector<Replacement> replacements;  // in the order of `text`
  std::vector<Diagnostic> diagnostics;    // errors and notes, in the order they were found
  bool failed = false;                    // whether any diagnostic is an error
};

// Expands every invocation in `source`, outermost first, then those its expansion holds;
// outside them the text is kept byte for byte. A failing invocation does not stop the
// others. The same source and options give the same expansion. Never throws: a failure of
// zindle itself is an error `zindle: internal error:`.
Expansion expand(std::string_view source, const Options& options = {});

// One file of a crate: its path (relative to the crate's directory), its text as read, and
// its text expanded as `Expansion::text` is (empty only when the file cannot be lexed), with
// where each expansion stands in it.
struct ExpandedFile {
  std::string path;
  std::string source;
  std::string text;
  std::vector<Replacement> replacements;
};

struct CrateExpansion {
  std::vector<ExpandedFile> files;      // the root first, then as `mod` items reach them
  std::vector<Diagnostic> diagnostics;  // `file_name` is the path of one of `files`
  bool failed = false;
};

// Expands a crate as `expand` expands a file: its root is the file `root`, a path relative
// to `directory` ("" for the current one), and each `mod name;` item is followed to its file
// as the compiler finds it (`name.rs`, `name/mod.rs`, `#[path = "..."]`). `macro_rules!`
// definitions are in scope in the files of the modules declared after them, and after a
// `#[macro_use]` module in the code after it. `options.file_name` is not used.
CrateExpansion expand_crate(const std::string& directory, const std::string& root,
                            const Options& options = {});

struct RenderOptions {
  bool color = false;       // the compiler's terminal colours, as ANSI escapes
  std::size_t width = 140;  // columns for source lines, as rustc's `--diagnostic-width`
};

// `diagnostic` as the compiler prints it (`error: message`, ` --> file:line:column`, the
// source lines cut to the width, carets under the span), then an empty line. `source` is
// the text the diagnostic points into; only its positions' offsets are read.
std::string render(const Diagnostic& diagnostic, std::string_view source,
                   const RenderOptions& options = {});
// All of them, one after another: the text of each rendered alone, for the cost of reading
// the source once.
std::string render(std::span<const Diagnostic> diagnostics, std::string_view source,
                   const RenderOptions& options = {});

// `diagnostic` as one line of the compiler's `--error-format=json` (newline included), with
// `render`'s layout as its `rendered` text: colour there only when `options` asks for it.
std::string render_json(const Diagnostic& diagnostic, std::string_view source,
                        const RenderOptions& options = {});
std::string render_json(std::span<const Diagnostic> diagnostics, std::string_view source,
                        const RenderOptions& options = {});

// A crate's diagnostics in either form, each place drawn from its file among `crate.files`.
std::string render(const CrateExpansion& crate, const RenderOptions& options = {});
std::string render_json(const CrateExpansion& crate, const RenderOptions& options = {});

}  // namespace zindle
