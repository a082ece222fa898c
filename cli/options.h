// The command line of zindle-expand.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/error/error.h"
#include "zindle/zindle.h"

namespace zindle::cli {

enum class ColorChoice { Auto, Always, Never };

// How diagnostics are written: the compiler's layout, or a line of its JSON each.
enum class ErrorFormat { Human, Json };

struct Options {
  // "-" stands for standard input, which is also read when no file is named (and the
  // directory holds no Cargo.toml).
  std::vector<std::string> files;
  bool files_named = false;
  // Crate mode: the package's manifest, and where to write the expanded package.
  std::optional<std::string> manifest_path;
  std::optional<std::string> out_dir;
  // Variables that `env!` pieces see instead of, or besides, the process environment.
  std::map<std::string, std::string, std::less<>> env;
  Edition edition = Edition::E2021;
  bool edition_named = false;  // given by `--edition`, which wins over the manifest
  ColorChoice color = ColorChoice::Auto;
  ErrorFormat error_format = ErrorFormat::Human;
  // `--json=diagnostic-rendered-ansi`: the JSON's `rendered` texts in colour.
  bool rendered_ansi = false;
  // Columns for diagnostics; none: the terminal's, as the compiler finds it.
  std::optional<std::size_t> diagnostic_width;
  bool expand_local = false;  // every call of the file's `macro_rules!` macros too
  bool format = false;        // each expansion through rustfmt
  bool help = false;
  bool version = false;
};

struct UsageError {
  std::string message;
};

// Parses the arguments after the program name.
Result<Options, UsageError> parse_options(std::span<const std::string_view> args);

// The text of `--help`.
std::string help_text();

// The width of the terminal as the compiler asks for it: of the first of standard output,
// input and error that is a terminal; none when that one says 0 columns or rows, or when
// none is a terminal.
std::optional<std::size_t> terminal_width();

// The variables that have a say in colour; null for one that is not set.
struct ColorVariables {
  const char* no_color = nullptr;
  const char* clicolor_force = nullptr;
  const char* cargo_term_color = nullptr;
};

// Whether diagnostics get colour. `--color always` or `never` decides; under `auto`,
// CARGO_TERM_COLOR `always` or `never` does, as cargo's own setting of `--color`; then a
// non-empty NO_COLOR turns colour off, a CLICOLOR_FORCE other than empty or `0` on, and
// otherwise only a terminal is coloured.
bool use_color(ColorChoice choice, bool stderr_is_terminal, const ColorVariables& variables);

}  // namespace zindle::cli
