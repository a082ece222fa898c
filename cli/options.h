// The command line of zindle-expand.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zindle::cli {

enum class ColorChoice { Auto, Always, Never };

struct Options {
  // "-" stands for standard input, which is also read when no file is named.
  std::vector<std::string> files;
  // Variables that `env!` pieces see instead of, or besides, the process environment.
  std::map<std::string, std::string, std::less<>> env;
  ColorChoice color = ColorChoice::Auto;
  bool help = false;
  bool version = false;
};

struct UsageError {
  std::string message;
};

// Parses the arguments after the program name.
std::variant<Options, UsageError> parse_options(std::span<const std::string_view> args);

// The text of `--help`.
std::string help_text();

// Whether diagnostics get colour: a non-empty NO_COLOR always wins; otherwise `auto`
// colours only a terminal.
bool use_color(ColorChoice choice, bool stderr_is_terminal, const char* no_color);

}  // namespace zindle::cli
