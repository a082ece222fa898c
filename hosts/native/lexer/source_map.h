// Source files and the spans the native lexer hands out. A span handle indexes a record in
// one SourceMap; handle 0 is the default (call-site) span, which points nowhere.
#pragma once

#include <cstdint>
#include <memory>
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
  SourceMap() = default;
  // Neither copied nor moved: the span table keeps a pointer into its own storage.
  SourceMap(const SourceMap&) = delete;
  SourceMap& operator=(const SourceMap&) = delete;

  // Adds a file. As the compiler does, a leading byte order mark is dropped and CR LF
  // line ends become LF; `text` after that is what the lexer sees.
  FileId add_file(std::string name, std::string_view text);
  // The same, keeping a view of `text` instead of a copy unless a CR LF has to change; `text`
  // must then outlive the map.
  FileId add_borrowed_file(std::string name, std::string_view text);

  const std::string& file_name(FileId file) const { return files_[file.index].name; }
  std::string_view file_text(FileId file) const { return files_[file.index].text; }

  // A span over bytes [start, end) of the file.
  Span make_span(FileId file, std::uint32_t start, std::uint32_t end) {
    const std::uint32_t length = end - start;
    if (next_ == chunk_end_ || length >= kLongLength || file.index != run_file_) [[unlikely]] {
      return make_span_slowly(file, start, end);
    }
    *next_++ = Range{static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(start >> 16),
                     static_cast<std::uint16_t>(length)};
    return Span{++span_count_};
  }
  // From the start of `first` to the end of `last`; the default span if either is.
  Span join(Span first, Span last);
  // The empty span where `span` ends; the default span for the default one.
  Span end_of(Span span);

  bool is_default(Span span) const { return span.handle == 0 || span.handle > span_count_; }
  // The location of a span that is not the default one.
  SpanLocation locate(Span span) const;
  // The file a span that is not the default one lies in.
  FileId file_of(Span span) const { return FileId{record(span).file}; }
  // The source text a span covers (empty for the default span).
  std::string_view source_text(Span span) const {
    if (is_default(span)) return {};
    const Record r = record(span);
    return files_[r.file].text.substr(r.start, r.end - r.start);
  }

  // Sets [start, end) to the bytes `span` covers if it lies in `file`; false for the default
  // span and for spans of other files. One lookup, for callers that run it at every token.
  bool range_in(FileId file, Span span, std::uint32_t& start, std::uint32_t& end) const {
    if (is_default(span)) return false;
    const Record r = record(span);
    if (r.file != file.index) return false;
    start = r.start;
    end = r.end;
    return true;
  }

  std::size_t span_count() const { return span_count_; }

 private:
  struct File {
    std::string name;
    std::unique_ptr<std::string> owned;  // the text, when the map keeps a copy
    std::string_view text;               // `*owned`, or the caller's text
    std::vector<std::uint32_t> line_starts;
  };
  struct Record {
    std::uint32_t file;
    std::uint32_t start;
    std::uint32_t end;
  };
  Record record(Span span) const {
    const std::uint32_t index = span.handle - 1;
    const Range& range = chunks_[index >> kChunkBits][index & (kChunkSize - 1)];
    const std::uint32_t start = range.start_low | std::uint32_t{range.start_high} << 16;
    return Record{runs_.size() == 1 ? runs_[0].file : file_in_runs(span), start,
                  range.length != kLongLength ? start + range.length : long_end(span)};
  }
  std::uint32_t file_in_runs(Span span) const;
  std::uint32_t long_end(Span span) const;
  Span make_span_slowly(FileId file, std::uint32_t start, std::uint32_t end);
  FileId add(File file);

  // A span's bytes in six bytes rather than eight (two-byte fields keep the record at six): the
  // start, and the length, or kLongLength for a span whose end `long_ends_` keeps. Its file
  // comes from the run of handles it falls in, since spans are made a file at a time.
  struct Range {
    std::uint16_t start_low;
    std::uint16_t start_high;
    std::uint16_t length;
  };
  static constexpr std::uint32_t kLongLength = 0xFFFF;
  struct LongEnd {
    std::uint32_t handle;
    std::uint32_t end;
  };
  struct Run {
    std::uint32_t first;  // the handle of the run's first span
    std::uint32_t file;
  };

  std::vector<File> files_;
  // The spans in chunks that never move, so that the table grows without copying itself and
  // a new span is a store; span `handle` is record `handle - 1`. A chunk is small (24 KiB), as
  // a map that makes few spans allocates one all the same.
  static constexpr std::uint32_t kChunkBits = 12;
  static constexpr std::uint32_t kChunkSize = 1u << kChunkBits;
  std::vector<std::unique_ptr<Range[]>> chunks_;
  Range* next_ = nullptr;  // the next free record of the last chunk
  Range* chunk_end_ = nullptr;
  std::uint32_t span_count_ = 0;
  std::uint32_t run_file_ = UINT32_MAX;  // the file of the last run; none yet
  std::vector<LongEnd> long_ends_;       // by handle
  std::vector<Run> runs_;
};

}  // namespace zindle::native
