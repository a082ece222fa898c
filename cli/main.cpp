// zindle-expand: prints Rust source with zindle's macros expanded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/crate_mode.h"
#include "cli/format.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/summary.h"
#include "zindle/zindle.h"

namespace {

using namespace zindle::cli;

// A message about no place in any file, in the compiler's layout.
std::string rendered_error(std::string message, const zindle::RenderOptions& options = {}) {
  // Only `Streams` calls this, for its own write failures, so such an error bypasses `Reporter`
  // and is not part of the count in the closing line.
  return zindle::render(
      zindle::Diagnostic{.level = zindle::Level::Error, .message = std::move(message)}, {},
      options);
}

// Writes diagnostics in the chosen format and counts the errors among them, for the
// compiler's closing line.
class Reporter {
 public:
  Reporter(ErrorFormat format, zindle::RenderOptions options)
      : format_(format), options_(options) {}

  std::string report(std::span<const zindle::Diagnostic> diagnostics, std::string_view source) {
    // Warnings are left out of `errors_`, which feeds the JSON form of `closing`; `summary_` is
    // handed the whole list for the plain form.
    errors_ += static_cast<std::size_t>(std::count_if(
        diagnostics.begin(), diagnostics.end(),
        [](const auto& diagnostic) { return diagnostic.level == zindle::Level::Error; }));
    summary_.count(diagnostics);
    return format_ == ErrorFormat::Json ? zindle::render_json(diagnostics, source, options_)
                                        : zindle::render(diagnostics, source, options_);
  }
  std::string report(const zindle::CrateExpansion& crate) {
    errors_ += static_cast<std::size_t>(std::count_if(
        crate.diagnostics.begin(), crate.diagnostics.end(),
        [](const auto& diagnostic) { return diagnostic.level == zindle::Level::Error; }));
    summary_.count(crate.diagnostics);
    return format_ == ErrorFormat::Json ? zindle::render_json(crate, options_)
                                        : zindle::render(crate, options_);
  }
  // Sends a bare message through `report` as a span of one, so it counts towards the closing line
  // like an error found in a source.
  std::string error(std::string message) {
    const zindle::Diagnostic diagnostic{.level = zindle::Level::Error,
                                        .message = std::move(message)};
    return report(std::span(&diagnostic, 1), {});
  }
  // "aborting due to N previous errors", when there were any, as the compiler closes; in
  // its own layout with the warnings and the codes too.
  std::string closing() {
    // To be called once, at the end of a run: the JSON line goes through `error` and so raises
    // `errors_` itself. After one error, a second call would speak of 2.
    if (format_ != ErrorFormat::Json) return summary_.render(options_);
    if (errors_ == 0) return {};
    const std::size_t errors = errors_;
    return error("aborting due to " + (errors == 1 ? std::string("1 previous error")
                                                   : std::to_string(errors) + " previous errors"));
  }

 private:
  ErrorFormat format_;
  zindle::RenderOptions options_;
  std::size_t errors_ = 0;
  Summary summary_;
};

// The whole of a file, or of standard input for "-"; on failure, the system's reason.
bool read_input(const std::string& path, std::string& text, std::string& reason) {
  const int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = os_error(errno);
    return false;
  }
  // A regular file is read straight into a string of its size, so the text is held once.
  struct stat info {};
  // The size is only a hint to avoid regrowing the string. The loop below still reads to the end
  // of the input, which also covers pipes, terminals and files whose size shows as 0.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    text.reserve(static_cast<std::size_t>(info.st_size) + 1);
  }
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    // Takes up to 65536 bytes a turn. A short read just leads to another turn, 0 is the end of the
    // input, and a read interrupted by a signal (EINTR) is tried again.
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      // Taken before `close` below, which may change errno.
      reason = os_error(errno);
      ok = false;
      break;
    }
  }
  // Only a descriptor opened here is closed; standard input belongs to the process.
  if (fd != STDIN_FILENO) close(fd);
  return ok;
}

// Standard output and error. A failed write to standard output is reported once, on
// standard error, and fails the run; so does a failed write to standard error, which can
// only be reported by the exit status.
class Streams {
 public:
  void out(std::string_view text) {
    out_.write(text);
    check_out();
  }
  void err(std::string_view text) { err_.write(text); }

  // Closes both; the status of the run with the write errors counted.
  int finish(int status) {
    // Standard output goes first: closing it may bring up a write error, and that message still
    // needs an open standard error.
    out_.close();
    check_out();
    err_.close();
    // A write error turns 0 into 1 but leaves a 2 as it is.
    return out_.failed() || err_.failed() ? std::max(status, 1) : status;
  }

 private:
  void check_out() {
    if (!out_.failed() || reported_) return;
    // Set before the message is written, so later calls of `out` and `finish` stay silent about
    // the same failure.
    reported_ = true;
    err(rendered_error("couldn't write the output: " + os_error(out_.error())));
  }

  OutputStream out_{STDOUT_FILENO};
  OutputStream err_{STDERR_FILENO};
  bool reported_ = false;
};

// Puts each expansion through rustfmt; one it cannot format stays as it was, with an
// error at its invocation.
void format_expansions(const std::string& rustfmt, zindle::Edition edition,
                       const std::string& file_name, zindle::Expansion& expansion) {
  // A view into `expansion.text`, which must stay untouched until the last piece has been copied;
  // the new text is built apart and moved in at the end.
  const std::string_view before = expansion.text;
  std::string text;
  std::size_t done = 0;
  for (zindle::Replacement& replacement : expansion.replacements) {
    // Copies what lies between two expansions. This relies on the replacements being in order of
    // offset and not overlapping: an offset below `done` would wrap around.
    text.append(before.substr(done, replacement.offset - done));
    // The indentation of the line the expansion starts on.
    const std::size_t line = text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1;
    // When the line so far is all blanks, the search finds nothing and the end of the text is
    // taken. With "a;\n" and four spaces in `text`, `line` is 3 and `indent` 7, so the four spaces
    // are passed on.
    const std::size_t indent = std::min(text.find_first_not_of(" \t", line), text.size());
    const Formatted formatted =
        format_expansion(rustfmt, edition, before.substr(replacement.offset, replacement.size),
                         replacement.context, std::string_view(text).substr(line, indent - line));
    // No early exit: `formatted.text` is then the expansion unchanged, and the steps below place
    // it like a formatted one.
    if (!formatted.ok) {
      expansion.diagnostics.push_back(zindle::Diagnostic{
          .level = zindle::Level::Error,
          .message = "rustfmt could not format this expansion: " + formatted.reason,
          .file_name = file_name,
          .location = replacement.invocation});
      expansion.failed = true;
    }
    // `done` counts in the old text, while the replacement is rewritten to its place in the new
    // one. If an expansion at 10 grows from 5 to 8 bytes, the next one moves from 20 to 23.
    done = replacement.offset + replacement.size;
    replacement.offset = text.size();
    replacement.size = formatted.text.size();
    text += formatted.text;
  }
  text.append(before.substr(done));
  expansion.text = std::move(text);
}

// The status is 0 for success, 1 when an expansion failed, and 2 when the arguments, rustfmt or an
// input file cannot be used. In crate mode it is whatever `expand_package` returns.
int run(const std::vector<std::string_view>& args, Streams& streams) {
  zindle::Result<Options, UsageError> parsed = parse_options(args);
  if (!parsed.ok()) {
    streams.err("error: " + parsed.error().message + "\n\n" +
                "Usage: zindle-expand [OPTIONS] [FILE...]\n" +
                "For more information, try `zindle-expand --help`.\n");
    return 2;
  }
  const Options& options = parsed.value();
  if (options.help) {
    streams.out(help_text());
    return 0;
  }
  if (options.version) {
    streams.out("zindle-expand " ZINDLE_VERSION "\n");
    return 0;
  }

  zindle::RenderOptions render_options;
  // Diagnostics go to standard error, so that is the stream tested for a terminal. In JSON the
  // terminal plays no part and the option alone decides.
  render_options.color = options.error_format == ErrorFormat::Json
                             ? options.rendered_ansi
                             : use_color(options.color, isatty(STDERR_FILENO) == 1,
                                         {std::getenv("NO_COLOR"), std::getenv("CLICOLOR_FORCE"),
                                          std::getenv("CARGO_TERM_COLOR")});
  render_options.width =
      options.diagnostic_width.value_or(terminal_width().value_or(render_options.width));
  Reporter reporter(options.error_format, render_options);
  std::string rustfmt;
  if (options.format) {
    // Looked up before any source is read, so a missing rustfmt stops the run before anything is
    // printed.
    const std::optional<std::string> found =
        find_rustfmt(std::getenv("RUSTFMT"), std::getenv("PATH"));
    if (!found) {
      const char* named = std::getenv("RUSTFMT");
      streams.err(reporter.error(
          named != nullptr && *named != '\0'
              ? "`--format` needs rustfmt: RUSTFMT names `" + std::string(named) +
                    "`, which is not a program that can be run"
              : std::string("`--format` needs rustfmt: RUSTFMT is not set and no `rustfmt` is on "
                            "the PATH")));
      streams.err(reporter.closing());
      return 2;
    }
    rustfmt = *found;
  }
  // Crate mode needs `--manifest-path`, or no named file and a `Cargo.toml` in the current
  // directory. A named file wins over a `Cargo.toml` that happens to be there.
  if (options.manifest_path || (!options.files_named && access("Cargo.toml", F_OK) == 0)) {
    CrateStreams crate_streams{
        [&](std::string_view text) { streams.out(text); },
        [&](std::string_view text) { streams.err(text); },
        [&](const zindle::CrateExpansion& crate) { return reporter.report(crate); },
        [&](std::string message) { return reporter.error(std::move(message)); },
        {}};
    // Without `--format` the callback stays empty, as initialized above.
    if (options.format) {
      crate_streams.format = [&](zindle::CrateExpansion& crate, zindle::Edition edition) {
        for (zindle::ExpandedFile& file : crate.files) {
          // `format_expansions` works on an `Expansion`, so each file's text and replacements are
          // moved into a temporary one and back; its diagnostics and failure are then added to the
          // crate's.
          zindle::Expansion expansion;
          expansion.text = std::move(file.text);
          expansion.replacements = std::move(file.replacements);
          format_expansions(rustfmt, edition, file.path, expansion);
          file.text = std::move(expansion.text);
          file.replacements = std::move(expansion.replacements);
          for (zindle::Diagnostic& diagnostic : expansion.diagnostics)
            crate.diagnostics.push_back(std::move(diagnostic));
          crate.failed = crate.failed || expansion.failed;
        }
      };
    }
    const int status = expand_package(options, crate_streams);
    streams.err(reporter.closing());
    return status;
  }
  if (options.out_dir) {
    streams.err(reporter.error(
        "`--out` writes an expanded crate: it needs crate mode (`--manifest-path`, or no file "
        "in a package's directory)"));
    return 2;
  }
  zindle::Options expand_options;
  expand_options.edition = options.edition;
  expand_options.env = options.env;
  expand_options.inherit_environment = true;
  expand_options.expand_local = options.expand_local;
  int status = 0;
  bool printed_any = false;
  for (const std::string& path : options.files) {
    const std::string name = path == "-" ? "<stdin>" : path;
    std::string source;
    std::string reason;
    // An unreadable file does not stop the others; the 2 it leaves survives the `std::max` further
    // down.
    if (!read_input(path, source, reason)) {
      streams.err(reporter.error("couldn't read `" + name + "`: " + reason));
      status = 2;
      continue;
    }
    expand_options.file_name = name;
    zindle::Expansion expanded = zindle::expand(source, expand_options);
    if (options.format) format_expansions(rustfmt, options.edition, name, expanded);
    // Reported after formatting, so that rustfmt's errors come out together with those of the
    // expansion.
    streams.err(reporter.report(expanded.diagnostics, source));
    if (expanded.failed) status = std::max(status, 1);
    // A source that cannot be lexed has no text to show.
    if (expanded.text.empty() && expanded.replacements.empty() && !source.empty()) continue;
    // Several files are told apart as `head` does it.
    if (options.files.size() > 1) {
      // The blank line before a banner is left out for the first text printed, which need not be
      // the first file named: earlier ones may have been skipped.
      streams.out((printed_any ? "\n==> " : "==> ") + name + " <==\n");
    }
    printed_any = true;
    streams.out(expanded.text);
    // Keeps the next banner on a line of its own when the text lacks a final newline. A single
    // file is printed exactly as expanded.
    if (options.files.size() > 1 && !expanded.text.ends_with('\n')) streams.out("\n");
  }
  streams.err(reporter.closing());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  reserve_standard_descriptors();
  Streams streams;
  // Stays 1 when `run` throws, since the assignment below is then not reached.
  int status = 1;
  try {
    status = run(std::vector<std::string_view>(argv + 1, argv + argc), streams);
  } catch (const std::exception& failure) {
    streams.err(std::string("error: zindle-expand: internal error: ") + failure.what() + "\n");
  }
  return streams.finish(status);
}
