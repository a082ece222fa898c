// The program's standard streams, written with write(2) so that every failure is seen
// with the system's reason, and the program can say so and fail.
#pragma once

#include <string>
#include <string_view>

namespace zindle::cli {

// The system's reason for `error`, as the compiler words it: "No such file or directory
// (os error 2)".
std::string os_error(int error);

// Gives each of standard input, output and error that the program was started without
// a descriptor that fails every read or write, so that no file the program opens takes
// its number and a closed standard output fails as it should (EBADF).
void reserve_standard_descriptors();

class OutputStream {
 public:
  explicit OutputStream(int fd) : fd_(fd) {}
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Writes all of `text`; after a failure, nothing more. True when the text was written.
  bool write(std::string_view text);
  // Closes the descriptor, which reports what the system could not write earlier (a full
  // disk under NFS, for one). True when every write and the close succeeded.
  bool close();

  bool failed() const { return error_ != 0; }
  int error() const { return error_; }  // errno of the first failure, 0 if none

 private:
  int fd_;
  int error_ = 0;
  bool wrote_ = false;
  bool closed_ = false;
};

}  // namespace zindle::cli
