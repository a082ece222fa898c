// zindle-expand: prints Rust source with zindle's macros expanded.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/diagnostic.h"
#include "cli/expander.h"
#include "cli/options.h"
#include "host/native/native_host.h"
#include "host/native/source_map.h"

namespace {

// The whole of a file, or of standard input for "-"; on failure, the system's reason.
bool read_input(const std::string& path, std::string& text, std::string& reason) {
  const int fd = path == "-" ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno) + std::string(" (os error ") + std::to_string(errno) + ")";
    return false;
  }
  char buffer[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      reason = std::strerror(errno) + std::string(" (os error ") + std::to_string(errno) + ")";
      ok = false;
      break;
    }
  }
  if (fd != STDIN_FILENO) close(fd);
  return ok;
}

int run(const std::vector<std::string_view>& args) {
  using namespace zindle::cli;
  std::variant<Options, UsageError> parsed = parse_options(args);
  if (const auto* usage = std::get_if<UsageError>(&parsed)) {
    std::cerr << "error: " << usage->message << "\n\n"
              << "Usage: zindle-expand [OPTIONS] [FILE...]\n"
              << "For more information, try `zindle-expand --help`.\n";
    return 2;
  }
  const Options& options = std::get<Options>(parsed);
  if (options.help) {
    std::cout << help_text();
    return 0;
  }
  if (options.version) {
    std::cout << "zindle-expand " << ZINDLE_VERSION << "\n";
    return 0;
  }

  const bool color = use_color(options.color, isatty(STDERR_FILENO) == 1, std::getenv("NO_COLOR"));
  zindle::native::NativeHost host(options.env, true);
  int status = 0;
  bool printed_any = false;
  for (const std::string& path : options.files) {
    const std::string name = path == "-" ? "<stdin>" : path;
    std::string source;
    std::string reason;
    if (!read_input(path, source, reason)) {
      const Diagnostic failure{Level::Error, "couldn't read `" + name + "`: " + reason, {}};
      std::cerr << render(failure, zindle::native::SourceMap(), color);
      status = 2;
      continue;
    }
    const ExpandedFile expanded = expand_file(name, source, host, color);
    std::cerr << expanded.diagnostics << std::flush;
    if (expanded.failed) {
      status = std::max(status, 1);
      continue;
    }
    // Several files are told apart as `head` does it.
    if (options.files.size() > 1) {
      std::cout << (printed_any ? "\n==> " : "==> ") << name << " <==\n";
    }
    printed_any = true;
    std::cout << expanded.text;
    if (options.files.size() > 1 && !expanded.text.ends_with('\n')) std::cout << '\n';
    std::cout << std::flush;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  try {
    return run(std::vector<std::string_view>(argv + 1, argv + argc));
  } catch (const std::exception& failure) {
    std::cerr << "error: zindle-expand: internal error: " << failure.what() << "\n";
    return 1;
  }
}
