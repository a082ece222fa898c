#include "cli/output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zindle::cli {

std::string os_error(int error) {
  return std::strerror(error) + std::string(" (os error ") + std::to_string(error) + ")";
}

void reserve_standard_descriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // /dev/null opened the other way round: standard input write-only, the outputs
    // read-only. open() takes the lowest free number, which is `fd`.
    const int reserved = open("/dev/null", (fd == STDIN_FILENO ? O_WRONLY : O_RDONLY));
    if (reserved != fd && reserved >= 0) close(reserved);
  }
}

bool OutputStream::write(std::string_view text) {
  if (error_ != 0 || closed_) return false;
  while (!text.empty()) {
    const ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    wrote_ = true;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool OutputStream::close() {
  if (closed_) return error_ == 0;
  closed_ = true;
  // On Linux the descriptor is closed even when close() is interrupted. An error of a
  // descriptor nothing was written to loses nothing.
  if (::close(fd_) != 0 && errno != EINTR && wrote_ && error_ == 0) error_ = errno;
  return error_ == 0;
}

}  // namespace zindle::cli
