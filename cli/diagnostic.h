// Diagnostics in the compiler's layout: the message, ` --> file:line:column`, the source
// lines with a gutter of line numbers, and carets under the span.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "host/native/source_map.h"

namespace zindle::cli {

enum class Level { Error, Note };

// Bytes [start, end) of one file of a SourceMap.
struct SourceRange {
  native::FileId file;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// The bytes `span` covers in `file`; none for the default span. Unlike `locate`, this
// costs nothing however long the span's line is.
std::optional<SourceRange> source_range(const native::SourceMap& map, native::FileId file,
                                        Span span);

struct Diagnostic {
  Level level = Level::Error;
  std::string message;
  std::optional<SourceRange> range;  // none: the message alone
};

// The diagnostic followed by an empty line, as the compiler separates them; `color` adds
// the compiler's terminal colours.
std::string render(const Diagnostic& diagnostic, const native::SourceMap& map, bool color);

}  // namespace zindle::cli
