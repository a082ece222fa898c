// Source files and the spans the native lexer hands out. A span handle indexes a record in
// one SourceMap; handle 0 is the default (call-site) span, which points nowhere.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/tokens.h"

namespace zindle::native {

struct FileId {
  std::uint32_t index = 0;
  friend bool operator==(FileId, FileId) = default;
};

// Where a span lies, in the terms of the compiler's diagnostics: 1-based lines, 1-based
// columns counted in characters.
struct SpanLocation {
  std::string_view file_name;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t end_line = 0;
  std::uint32_t end_column = 0;  // the column just past the last character
  std::uint32_t start_offset = 0;
  std::uint32_t end_offset = 0;
  std::string_view line_text;  // the whole first line, without its line break
};

class SourceMap {
 public:
  // Adds a file. As the compiler does, a leading byte order mark is dropped and CR LF
  // line ends become LF; `text` after that is what the lexer sees.
  FileId add_file(std::string name, std::string_view text);

  const std::string& file_name(FileId file) const { return files_[file.index].name; }
  const std::string& file_text(FileId file) const { return files_[file.index].text; }

  // A span over bytes [start, end) of the file.
  Span make_span(FileId file, std::uint32_t start, std::uint32_t end);
  // From the start of `first` to the end of `last`; the default span if either is.
  Span join(Span first, Span last);
  // The empty span where `span` ends; the default span for the default one.
  Span end_of(Span span);

  bool is_default(Span span) const { return span.handle == 0 || span.handle > records_.size(); }
  // The location of a span that is not the default one.
  SpanLocation locate(Span span) const;
  // The file a span that is not the default one lies in.
  FileId file_of(Span span) const { return FileId{record(span).file}; }
  // The source text a span covers (empty for the default span).
  std::string_view source_text(Span span) const;

  std::size_t span_count() const { return records_.size(); }

 private:
  struct File {
    std::string name;
    std::string text;
    std::vector<std::uint32_t> line_starts;
  };
  struct Record {
    std::uint32_t file;
    std::uint32_t start;
    std::uint32_t end;
  };
  const Record& record(Span span) const { return records_[span.handle - 1]; }

  std::vector<File> files_;
  std::vector<Record> records_;
};

}  // namespace zindle::native
