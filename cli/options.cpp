/*
 * Turns the argument list into an Options value in one pass from left to right, and works out the
 * terminal's width and whether to use colour. Parsing stops at the first mistake with a
 * UsageError, while checks that involve several options wait until the loop is over. Width and
 * colour come from functions that parsing does not call: an option left out stays Auto or empty in
 * Options instead of being settled here. use_color reads no environment itself; its caller passes
 * the values in.
 */
#include "cli/options.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <charconv>

#include "cli/edition.h"
#include "text/concat.h"

namespace zindle::cli {
namespace {

// Wraps the message so that a failing branch of parse_options can return it directly as the error
// side of the Result.
Result<Options, UsageError> usage(std::string message) {
  return UsageError{std::move(message)};
}

}  // namespace

// Later options overwrite earlier ones of the same name, while files accumulate in the order
// given. `args` must not include the program name, which would be taken for a file.
Result<Options, UsageError> parse_options(std::span<const std::string_view> args) {
  Options options;
  // Set by `--`; from then on every argument is a file, even one that begins with a dash.
  bool only_files = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // A lone `-` has to be caught here, since it starts with a dash and would otherwise be
    // reported as an unknown option. An empty argument also counts as a file name.
    if (only_files || arg == "-" || !arg.starts_with("-")) {
      options.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      // Parsing goes on after `--help` and `--version`, so a bad option later on the line is still
      // a usage error.
      options.help = true;
      continue;
    }
    if (arg == "-V" || arg == "--version") {
      options.version = true;
      continue;
    }
    if (arg == "--expand-local") {
      options.expand_local = true;
      continue;
    }
    if (arg == "--format") {
      options.format = true;
      continue;
    }

    // Options with a value, written `--name VALUE` or `--name=VALUE`.
    std::string_view name = arg;
    std::string_view value;
    bool has_value = false;
    // The split is at the first `=`, so `--env=A=B` gives the name `--env` and the value `A=B`.
    // Short options are not split: `-x=1` is reported whole as unknown.
    if (const std::size_t eq = arg.find('='); arg.starts_with("--") && eq != arg.npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      has_value = true;
    }
    // The name is checked before a value is fetched, so a misspelt last option is called unknown
    // rather than short of a value. Flags written with a value, such as `--help=x`, end here too.
    // A new option with a value must be added to this list as well as to the chain below, whose
    // last branches take whatever is left to be `--color`.
    if (name != "--env" && name != "--edition" && name != "--color" &&
        name != "--diagnostic-width" && name != "--error-format" && name != "--json" &&
        name != "--manifest-path" && name != "--out") {
      return usage(concat({"unknown option `", name, "`"}));
    }
    if (!has_value) {
      if (i + 1 == args.size()) return usage(concat({"`", name, "` needs a value"}));
      // Takes the next argument whatever it looks like and steps past it: `--out --format` names a
      // directory `--format` and sets no flag.
      value = args[++i];
    }
    if (name == "--manifest-path" || name == "--out") {
      // Reached by `--out=` or by an empty argument from the shell.
      if (value.empty()) return usage(concat({"`", name, "` needs a path"}));
      (name == "--out" ? options.out_dir : options.manifest_path) = std::string(value);
    } else if (name == "--env") {
      const std::size_t eq = value.find('=');
      // The name must not be empty but the value may be: `A=` sets A to an empty string, `=B` is
      // refused. Further `=` signs belong to the value.
      if (eq == value.npos || eq == 0) {
        return usage("`--env` takes NAME=VALUE, not `" + std::string(value) + "`");
      }
      // insert_or_assign lets the last `--env` for a name win; insert would keep the first.
      options.env.insert_or_assign(std::string(value.substr(0, eq)),
                                   std::string(value.substr(eq + 1)));
    } else if (name == "--edition") {
      // Records that the edition was chosen explicitly, which the value alone cannot show:
      // `--edition 2021` equals the default.
      options.edition_named = true;
      const std::optional<Edition> edition = edition_named(value);
      if (!edition) {
        return usage("`--edition` takes 2015, 2018, 2021 or 2024, not `" + std::string(value) +
                     "`");
      }
      options.edition = *edition;
    } else if (name == "--diagnostic-width") {
      std::size_t width = 0;
      // from_chars skips no spaces and takes no sign for an unsigned type, so `-1` fails, and a
      // number too large for size_t sets `error`. It stops quietly at the first character that is
      // no digit, hence the test of `end`: `80x` would otherwise pass as 80.
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), width);
      if (value.empty() || error != std::errc() || end != value.data() + value.size()) {
        return usage("`--diagnostic-width` takes a number of columns, not `" + std::string(value) +
                     "`");
      }
      options.diagnostic_width = width;
    } else if (name == "--error-format") {
      if (value == "human") {
        options.error_format = ErrorFormat::Human;
      } else if (value == "json") {
        options.error_format = ErrorFormat::Json;
      } else {
        return usage("`--error-format` takes human or json, not `" + std::string(value) + "`");
      }
    } else if (name == "--json") {
      if (value != "diagnostic-rendered-ansi") {
        return usage("`--json` takes diagnostic-rendered-ansi, not `" + std::string(value) + "`");
      }
      options.rendered_ansi = true;
    } else if (value == "auto") {
      options.color = ColorChoice::Auto;
    } else if (value == "always") {
      options.color = ColorChoice::Always;
    } else if (value == "never") {
      options.color = ColorChoice::Never;
    } else {
      return usage("`--color` takes auto, always or never, not `" + std::string(value) + "`");
    }
  }
  // Must come before `-` is added below, or standard input by default would look like a file the
  // user named.
  options.files_named = !options.files.empty();
  if (options.manifest_path && options.files_named) {
    return usage("`--manifest-path` expands a whole crate: name no file beside it");
  }
  if (options.files.empty()) options.files.emplace_back("-");
  return options;
}

// The raw string starts right after its opening parenthesis, so the output has no blank first
// line. The defaults it states, such as edition 2021 and colour `auto`, repeat the initial values
// in Options and have to change with them.
std::string help_text() {
  return R"(zindle-expand: expands the zindle!, item! and expr! macros in Rust source

Usage: zindle-expand [OPTIONS] [FILE...]
       zindle-expand [OPTIONS] [--manifest-path Cargo.toml] [--out DIR]

Reads each FILE (standard input when none is named, or for `-`), expands every
invocation of `zindle!`, `item!` and `expr!` as the compiler would, and prints the
source with each invocation replaced by its expansion; the rest of the file is kept
as written. Calls of the file's own `macro_rules!` macros are expanded where their
expansion reaches zindle's macros. An invocation that fails is replaced by the
`compile_error!` the compiler would see. With several files, each is headed by a
line `==> FILE <==`. Diagnostics go to standard error in the compiler's layout.

Crate mode, with `--manifest-path` or when no file is named in a directory that
holds a Cargo.toml: expands every target of the package (library, binaries,
examples, tests, benchmarks, build script), following `mod` items to their files,
in the package's edition and with the variables cargo sets (CARGO_PKG_NAME, ...)
and the `[env]` of .cargo/config.toml. Each file is printed headed by
`==> PATH <==`, PATH relative to the package's directory.

Options:
      --manifest-path PATH
                        expand the package of this Cargo.toml
      --out DIR         crate mode: write the expanded package to DIR instead,
                        a package that builds without zindle (the dependency and
                        the `use` items that name zindle taken out); nothing is
                        written when a target has an error
      --env NAME=VALUE  set a variable for `env!` pieces (repeatable); it wins
                        over the package's, `[env]` and the environment
      --edition EDITION the crate's edition, for keywords in `macro_rules!`
                        matching and in joined names: 2015, 2018, 2021
                        (default) or 2024; in crate mode the manifest's unless
                        given
      --expand-local    also expand the calls of the file's `macro_rules!` macros
                        that never reach zindle's
      --format          format each expansion with rustfmt (RUSTFMT, else the
                        `rustfmt` on the PATH); the rest stays as written
      --color WHEN      colour diagnostics: auto (default), always or never; auto
                        follows CARGO_TERM_COLOR, then a non-empty NO_COLOR turns
                        colour off, a CLICOLOR_FORCE other than 0 on, and otherwise
                        a terminal is coloured
      --error-format FORMAT
                        human (default), or json: each diagnostic as one line of
                        the compiler's `--error-format=json`
      --json diagnostic-rendered-ansi
                        with json, colour the `rendered` texts
      --diagnostic-width COLUMNS
                        cut long source lines in diagnostics to this width
                        (default: the terminal's, else 140)
  -h, --help            print this help
  -V, --version         print the version

Exit status: 0 when everything expanded, 1 when any file has an error, rustfmt
fails or the output cannot be written, 2 for a usage error, a file or manifest that
cannot be read, an expanded package that cannot be written to `--out`, or no
rustfmt for `--format`.
)";
}

std::optional<std::size_t> terminal_width() {
  for (const int fd : {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO}) {
    winsize size{};
    // The call fails for a pipe or a plain file, and the next descriptor is tried: with output
    // piped into a pager, standard input can still give the width.
    if (ioctl(fd, TIOCGWINSZ, &size) != 0) continue;
    // A terminal that reports no size ends the search; the remaining descriptors are not asked.
    if (size.ws_col == 0 || size.ws_row == 0) return std::nullopt;
    return size.ws_col;
  }
  return std::nullopt;
}

bool use_color(ColorChoice choice, bool stderr_is_terminal, const ColorVariables& variables) {
  // Tests for null first, because comparing a null pointer with a string_view is undefined.
  const auto is = [](const char* value, std::string_view text) {
    return value != nullptr && value == text;
  };
  // The variable is consulted only when the command line left the choice open. Any value other
  // than `always` or `never` leaves it at Auto. Once settled here, the switch returns before
  // NO_COLOR is looked at, so CARGO_TERM_COLOR=always beats NO_COLOR=1.
  if (choice == ColorChoice::Auto) {
    if (is(variables.cargo_term_color, "always")) choice = ColorChoice::Always;
    if (is(variables.cargo_term_color, "never")) choice = ColorChoice::Never;
  }
  switch (choice) {
    case ColorChoice::Always:
      return true;
    case ColorChoice::Never:
      return false;
    case ColorChoice::Auto:
      break;
  }
  // NO_COLOR before CLICOLOR_FORCE, as in the terminal library cargo and rustc use.
  if (variables.no_color != nullptr && !is(variables.no_color, "")) return false;
  // An empty value or `0` does not turn colour off; it just leaves the decision to the terminal
  // test.
  if (variables.clicolor_force != nullptr && !is(variables.clicolor_force, "") &&
      !is(variables.clicolor_force, "0")) {
    return true;
  }
  return stderr_is_terminal;
}

}  // namespace zindle::cli
