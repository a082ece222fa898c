/*
 * Tallies errors, warnings and their codes over any number of count() calls, then render() words
 * the totals as one closing diagnostic, followed by hints on where to read about the codes.
 * Rendering changes nothing, so it can be repeated.
 */
#include "cli/summary.h"

namespace zindle::cli {
namespace {

std::string counted(std::size_t count, const std::string& what) {
  return std::to_string(count) + " " + what + (count == 1 ? "" : "s");
}

}  // namespace

void Summary::count(std::span<const zindle::Diagnostic> diagnostics) {
  for (const zindle::Diagnostic& diagnostic : diagnostics) {
    if (diagnostic.level == zindle::Level::Error) ++errors_;
    if (diagnostic.level == zindle::Level::Warning) ++warnings_;
    // Codes are kept whatever the level, and the set drops repeats and sorts them.
    if (!diagnostic.code.empty()) codes_.insert(diagnostic.code);
  }
}

std::string Summary::render(const zindle::RenderOptions& options) const {
  zindle::Diagnostic line;
  if (errors_ > 0) {
    line.message = "aborting due to " + counted(errors_, "previous error");
    if (warnings_ > 0) line.message += "; " + counted(warnings_, "warning") + " emitted";
  } else if (warnings_ > 0) {
    line.level = zindle::Level::Warning;
    line.message = counted(warnings_, "warning") + " emitted";
  } else {
    return {};
  }
  std::string out = zindle::render(line, {}, options);
  // Without an error the hints are left out, even if warnings brought codes.
  if (codes_.empty() || errors_ == 0) return out;
  const auto bold = [&](const std::string& text) {
    return options.color ? "\x1b[1m" + text + "\x1b[0m\n" : text + "\n";
  };
  if (codes_.size() == 1) {
    return out + bold("For more information about this error, try `rustc --explain " +
                      *codes_.begin() + "`.");
  }
  std::string list;
  // For E0308 and E0277 the list reads `E0277, E0308`, and the hint below names E0277, the first
  // in order.
  for (const std::string& code : codes_)
    list += (list.empty() ? "" : ", ") + code;
  return out + bold("Some errors have detailed explanations: " + list + ".") +
         bold("For more information about an error, try `rustc --explain " + *codes_.begin() +
              "`.");
}

}  // namespace zindle::cli
