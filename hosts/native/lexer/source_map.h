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
  Span make_span(FileId file, std::uint32_t start, std::uint32_t end) {
    ranges_.push_back(Range{start, end});
    const auto handle = static_cast<std::uint32_t>(ranges_.size());
    if (runs_.empty() || runs_.back().file != file.index) runs_.push_back(Run{handle, file.index});
    return Span{handle};
  }
  // Room for `count` more spans, so that lexing a file does not copy the table as it grows.
  void reserve_spans(std::size_t count) { ranges_.reserve(ranges_.size() + count); }
  // From the start of `first` to the end of `last`; the default span if either is.
  Span join(Span first, Span last);
  // The empty span where `span` ends; the default span for the default one.
  Span end_of(Span span);

  bool is_default(Span span) const { return span.handle == 0 || span.handle > ranges_.size(); }
  // The location of a span that is not the default one.
  SpanLocation locate(Span span) const;
  // The file a span that is not the default one lies in.
  FileId file_of(Span span) const { return FileId{record(span).file}; }
  // The source text a span covers (empty for the default span).
  std::string_view source_text(Span span) const {
    if (is_default(span)) return {};
    const Record r = record(span);
    return std::string_view(files_[r.file].text).substr(r.start, r.end - r.start);
  }

  // Sets [start, end) to the bytes `span` covers if it lies in `file`; false for the default
  // span and for spans of other files. One lookup, for callers that run it at every token.
  bool range_in(FileId file, Span span, std::uint32_t& start, std::uint32_t& end) const {
    if (is_default(span)) return false;
    const Range& range = ranges_[span.handle - 1];
    if ((runs_.size() == 1 ? runs_[0].file : file_in_runs(span)) != file.index) return false;
    start = range.start;
    end = range.end;
    return true;
  }

  std::size_t span_count() const { return ranges_.size(); }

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
  Record record(Span span) const {
    const Range& range = ranges_[span.handle - 1];
    return Record{runs_.size() == 1 ? runs_[0].file : file_in_runs(span), range.start, range.end};
  }
  std::uint32_t file_in_runs(Span span) const;

  // A span's bytes; its file comes from the run of handles it falls in, since spans are made
  // a file at a time: eight bytes a span rather than twelve.
  struct Range {
    std::uint32_t start;
    std::uint32_t end;
  };
  struct Run {
    std::uint32_t first;  // the handle of the run's first span
    std::uint32_t file;
  };

  std::vector<File> files_;
  std::vector<Range> ranges_;
  std::vector<Run> runs_;
};

}  // namespace zindle::native
