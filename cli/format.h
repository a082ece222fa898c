// `--format`: each expansion through rustfmt, which runs as a child process.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "zindle/zindle.h"

namespace zindle::cli {

// The rustfmt to run: RUSTFMT (`rustfmt_variable`, a path or a name looked up on the PATH),
// else `rustfmt` on `path`, the PATH. Nothing when there is none.
std::optional<std::string> find_rustfmt(const char* rustfmt_variable, const char* path);

struct Formatted {
  bool ok = false;
  std::string text;    // the formatted expansion; when not ok, the expansion as it was
  std::string reason;  // when not ok: what went wrong, rustfmt's first error line if any
};

// Formats `expansion`, which stands in `context` in a file of `edition`, with `rustfmt`
// (`--edition E --emit stdout`, its input on standard input), wrapped as the context needs:
// as items, or as the body of a function. Lines after the first are indented by `indent`,
// the indentation of the line the expansion starts on.
Formatted format_expansion(const std::string& rustfmt, Edition edition, std::string_view expansion,
                           Context context, std::string_view indent);

}  // namespace zindle::cli
