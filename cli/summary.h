// What the compiler writes after the diagnostics of a run: how many errors and warnings
// there were, and where to read about the error codes.
#pragma once

#include <cstddef>
#include <set>
#include <span>
#include <string>

#include "zindle/zindle.h"

namespace zindle::cli {

class Summary {
 public:
  // Counts the errors and warnings among `diagnostics` (not their children) and their codes.
  void count(std::span<const zindle::Diagnostic> diagnostics);
  // Counts one more error, such as a file that cannot be read.
  void count_error() { ++errors_; }

  // `error: aborting due to 2 previous errors; 1 warning emitted` (or `warning: 1 warning
  // emitted` alone), then rustc's pointer to `rustc --explain` for the codes; empty when there
  // was nothing to count.
  std::string render(const zindle::RenderOptions& options) const;

 private:
  std::size_t errors_ = 0;
  std::size_t warnings_ = 0;
  std::set<std::string> codes_;
};

}  // namespace zindle::cli
