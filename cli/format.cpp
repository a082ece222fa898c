#include "cli/format.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <vector>

#include "cli/edition.h"
#include "cli/output.h"

extern char** environ;

namespace zindle::cli {
namespace {

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A descriptor closed when it goes out of scope.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Descriptor() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

struct Pipe {
  Descriptor read, write;
};

bool make_pipe(Pipe& pipe) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pipe.read = Descriptor(fds[0]);
  pipe.write = Descriptor(fds[1]);
  return true;
}

struct Finished {
  int status = -1;  // the exit status, or -1 when it did not exit
  std::string out;
  std::string err;
  std::string failure;  // why it could not be run at all
};

// Runs `program` with `args`, `input` on its standard input, and collects what it writes.
// No shell comes in: the arguments go to the program as they are.
Finished run_program(const std::string& program, const std::vector<std::string>& args,
                     std::string_view input) {
  Finished finished;
  Pipe in, out, err;
  if (!make_pipe(in) || !make_pipe(out) || !make_pipe(err)) {
    finished.failure = os_error(errno);
    return finished;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);
  std::vector<std::string> owned{program};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : owned)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  in.read.reset();
  out.write.reset();
  err.write.reset();
  if (spawned != 0) {
    finished.failure = os_error(spawned);
    return finished;
  }

  // Feed and drain at once: either pipe may fill while the other waits.
  std::string_view pending = input;
  if (pending.empty()) in.write.reset();
  if (in.write.get() >= 0) {
    fcntl(in.write.get(), F_SETFL, fcntl(in.write.get(), F_GETFL) | O_NONBLOCK);
  }
  while (in.write.get() >= 0 || out.read.get() >= 0 || err.read.get() >= 0) {
    std::array<pollfd, 3> polled{
        {{in.write.get(), POLLOUT, 0}, {out.read.get(), POLLIN, 0}, {err.read.get(), POLLIN, 0}}};
    if (poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (polled[0].revents != 0) {
      // A child that stops reading must not end this program by SIGPIPE: the signal is
      // held off for the write, and taken back if the write raised it.
      sigset_t pipe_signal, old;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
      const ssize_t written = ::write(in.write.get(), pending.data(), pending.size());
      const int error = errno;
      const timespec no_wait{};
      if (written < 0 && error == EPIPE) sigtimedwait(&pipe_signal, nullptr, &no_wait);
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      if (written > 0) pending.remove_prefix(static_cast<std::size_t>(written));
      if (written < 0 && error != EAGAIN && error != EINTR) pending = {};
      if (pending.empty()) in.write.reset();
    }
    char buffer[1 << 14];
    const std::array<std::pair<Descriptor*, std::string*>, 2> sinks{
        {{&out.read, &finished.out}, {&err.read, &finished.err}}};
    for (std::size_t i = 0; i < sinks.size(); ++i) {
      if (polled[i + 1].revents == 0) continue;
      const ssize_t got = ::read(sinks[i].first->get(), buffer, sizeof buffer);
      if (got > 0) {
        sinks[i].second->append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        sinks[i].first->reset();
      }
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return finished;
}

// The first line rustfmt wrote that says what is wrong, without its `error: `.
std::string first_error(const std::string& err) {
  std::size_t start = err.find("error");
  if (start == err.npos) start = 0;
  std::string line = err.substr(start, err.find('\n', start) - start);
  if (line.starts_with("error: ")) line.erase(0, 7);
  return line;
}

// The lines of `text` after the first, each indented by `indent` (blank lines left blank).
std::string indented(std::string_view text, std::string_view indent) {
  std::string out;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == text.npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (start != 0 && !line.empty()) out += indent;
    out += line;
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

enum class Wrapping { Items, Body, Type };

// The lines of `text` with as much of `unit` as each starts with taken off.
std::string dedented(std::string_view text, std::string_view unit) {
  std::string out;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == text.npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.starts_with(unit)) line.remove_prefix(unit.size());
    out += line;
    if (end == text.size()) break;
    out += '\n';
    start = end + 1;
  }
  return out;
}

// `text` formatted by rustfmt inside `wrapping`, and the wrapping taken off again; nothing,
// and why, when rustfmt fails.
std::optional<std::string> run_rustfmt(const std::string& rustfmt, Edition edition,
                                       const std::string& text, Wrapping wrapping,
                                       std::string& reason) {
  static constexpr std::string_view kAlias = "type ZindleExpansion =";
  std::string input;
  switch (wrapping) {
    case Wrapping::Items:
      input = text + "\n";
      break;
    case Wrapping::Body:
      input = "fn zindle_expansion() {\n" + text + "\n}\n";
      break;
    case Wrapping::Type:
      input = std::string(kAlias) + " " + text + ";\n";
      break;
  }
  const Finished finished = run_program(
      rustfmt, {"--edition", std::string(edition_year(edition)), "--emit", "stdout"}, input);
  if (!finished.failure.empty()) {
    reason = "couldn't run `" + rustfmt + "`: " + finished.failure;
    return std::nullopt;
  }
  if (finished.status != 0) {
    reason = finished.err.empty() ? "rustfmt ended with status " + std::to_string(finished.status)
                                  : first_error(finished.err);
    return std::nullopt;
  }
  std::string_view out = finished.out;
  while (out.ends_with('\n'))
    out.remove_suffix(1);
  switch (wrapping) {
    case Wrapping::Items:
      return std::string(out);
    case Wrapping::Body: {
      const std::size_t open = out.find("{\n");
      if (!out.ends_with("\n}") || open == out.npos || open + 2 > out.size() - 2) break;
      const std::string_view body = out.substr(open + 2, out.size() - 2 - (open + 2));
      return dedented(body, body.substr(0, body.find_first_not_of(" \t")));
    }
    case Wrapping::Type: {
      if (!out.starts_with(kAlias) || !out.ends_with(';')) break;
      std::string_view type = out.substr(kAlias.size(), out.size() - 1 - kAlias.size());
      if (type.starts_with(' ')) return std::string(type.substr(1));
      // Broken after `=`: the type starts on the next line, indented one level.
      type.remove_prefix(type.find_first_not_of('\n'));
      return dedented(type, type.substr(0, type.find_first_not_of(" \t")));
    }
  }
  reason = "rustfmt printed something other than the code it was given";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> find_rustfmt(const char* rustfmt_variable, const char* path) {
  std::string name = "rustfmt";
  if (rustfmt_variable != nullptr && *rustfmt_variable != '\0') {
    name = rustfmt_variable;
    if (name.find('/') != name.npos) {
      if (is_executable_file(name)) return name;
      return std::nullopt;
    }
  }
  const std::string_view directories = path == nullptr ? "" : path;
  for (std::size_t start = 0; start <= directories.size();) {
    std::size_t end = directories.find(':', start);
    if (end == directories.npos) end = directories.size();
    std::string directory(directories.substr(start, end - start));
    if (directory.empty()) directory = ".";
    const std::string candidate = directory + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

Formatted format_expansion(const std::string& rustfmt, Edition edition, std::string_view expansion,
                           Context context, std::string_view indent) {
  Formatted formatted;
  formatted.text = expansion;
  // rustfmt is given LF line ends, and the result gets the file's back.
  std::string plain;
  for (const char c : expansion) {
    if (c != '\r') plain += c;
  }
  const bool crlf = plain.size() != expansion.size();
  // Items are formatted as they are, statements and expressions as a function's body, and
  // an expression that is none, perhaps a type, as the type of an alias.
  std::vector<Wrapping> wrappings{Wrapping::Items};
  if (context != Context::Items) wrappings = {Wrapping::Body};
  if (context == Context::Expression) wrappings.push_back(Wrapping::Type);
  std::optional<std::string> text;
  for (const Wrapping wrapping : wrappings) {
    std::string reason;
    text = run_rustfmt(rustfmt, edition, plain, wrapping, reason);
    if (text) break;
    if (formatted.reason.empty()) formatted.reason = std::move(reason);
  }
  if (!text) return formatted;
  formatted.reason.clear();
  std::string out = indented(*text, indent);
  if (crlf) {
    std::string with_cr;
    for (const char c : out) {
      if (c == '\n') with_cr += '\r';
      with_cr += c;
    }
    out = std::move(with_cr);
  }
  formatted.ok = true;
  formatted.text = std::move(out);
  return formatted;
}

}  // namespace zindle::cli
