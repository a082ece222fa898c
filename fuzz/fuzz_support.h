// Checks shared by the fuzz targets. A failed check aborts, which libFuzzer reports as a
// crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "host/tokens.h"
#include "hosts/native/lexer/source_map.h"

namespace zindle::fuzz {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// Every span is the default one or a record of `map`; locating it must stay inside the file.
inline void check_span(const native::SourceMap& map, Span span) {
  if (span.handle == 0) return;
  check(span.handle <= map.span_count(), "span handle the source map never gave");
  const native::SpanLocation at = map.locate(span);
  check(at.start_offset <= at.end_offset, "span ends before it starts");
  check(at.line >= 1 && at.column >= 1, "span location is not 1-based");
  check(at.line < at.end_line || (at.line == at.end_line && at.column <= at.end_column),
        "span location ends before it starts");
}

// Walks a stream (the lexer's nesting stays within what libFuzzer's input length allows, so
// recursion is fine here).
inline void check_spans(const native::SourceMap& map, const TokenStream& stream) {
  for (const TokenTree& tree : stream) {
    if (const Group* group = tree.group()) {
      check_span(map, group->span());
      check_span(map, group->span_open());
      check_span(map, group->span_close());
      check_spans(map, group->stream());
    } else {
      check_span(map, tree.span());
    }
  }
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace zindle::fuzz
