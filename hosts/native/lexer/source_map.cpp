/*
 * Hands out numbered handles for ranges of source text and turns them back into lines and columns.
 * Both ways to add a file end in `add`, which records where its lines start. `make_span_slowly`
 * stores a compact range and notes two things apart: the file, once for a run of spans, and the
 * end of a long range. Both side lists grow in handle order, which their binary searches rely on.
 */
#include "hosts/native/lexer/source_map.h"

#include <algorithm>
#include <iterator>

namespace zindle::native {

namespace {

// The index of the line that holds `offset`: the last line start at or before it (the
// first line starts at 0).
std::size_t line_index(const std::vector<std::uint32_t>& line_starts, std::uint32_t offset) {
  // The line at `low` starts at or before `offset` throughout, which needs a first entry of 0.
  // With starts 0, 4, 9 and offset 6, `low` ends at 1.
  std::size_t low = 0, high = line_starts.size();
  while (high - low > 1) {
    const std::size_t mid = low + (high - low) / 2;
    if (line_starts[mid] <= offset) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return low;
}

// Leaves out UTF-8 continuation bytes, so `é` (C3 A9) counts once.
std::uint32_t count_chars(std::string_view text) {
  std::uint32_t count = 0;
  for (unsigned char c : text)
    count += (c & 0xC0) != 0x80;
  return count;
}

}  // namespace

FileId SourceMap::add_file(std::string name, std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // On the heap, so that `view` still points at the characters after the `File` has moved into
  // `files_`.
  auto owned = std::make_unique<std::string>();
  owned->reserve(text.size());
  // Copied a line at a time (memchr), each CR LF as LF.
  for (std::size_t done = 0; done < text.size();) {
    std::size_t cr = text.find('\r', done);
    if (cr == std::string_view::npos) cr = text.size();
    owned->append(text.substr(done, cr - done));
    done = cr;
    if (done < text.size()) {
      // A CR without an LF behind it is kept: `a\r\nb\rc` becomes `a\nb\rc`.
      if (done + 1 >= text.size() || text[done + 1] != '\n') owned->push_back('\r');
      ++done;
    }
  }
  const std::string_view view = *owned;
  return add(File{std::move(name), std::move(owned), view, {0}});
}

// Without a CR LF only a view is stored, so the caller's text must outlive its use here.
FileId SourceMap::add_borrowed_file(std::string name, std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (text.find("\r\n") != std::string_view::npos) return add_file(std::move(name), text);
  return add(File{std::move(name), nullptr, text, {0}});
}

FileId SourceMap::add(File file) {
  // As in the compiler, a final line break starts no new line: the end of the file is on
  // the last line, past its break.
  const std::string_view lexed = file.text;
  // `a\nb\n` gets the starts 0 and 2, and none at 4.
  for (std::size_t i = lexed.find('\n'); i != std::string_view::npos && i + 1 < lexed.size();
       i = lexed.find('\n', i + 1)) {
    file.line_starts.push_back(static_cast<std::uint32_t>(i + 1));
  }
  files_.push_back(std::move(file));
  return FileId{static_cast<std::uint32_t>(files_.size() - 1)};
}

Span SourceMap::make_span_slowly(FileId file, std::uint32_t start, std::uint32_t end) {
  if (file.index != run_file_) {
    runs_.push_back(Run{span_count_ + 1, file.index});
    run_file_ = file.index;
  }
  if (next_ == chunk_end_) {
    chunks_.push_back(std::make_unique<Range[]>(kChunkSize));
    next_ = chunks_.back().get();
    chunk_end_ = next_ + kChunkSize;
  }
  // A start of 0x12345 is stored as 0x2345 and 0x1. Lengths from `kLongLength` up are stored as
  // that value, with the true end in `long_ends_`.
  const std::uint32_t length = end - start;
  *next_++ = Range{static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(start >> 16),
                   static_cast<std::uint16_t>(length < kLongLength ? length : kLongLength)};
  ++span_count_;
  if (length >= kLongLength) long_ends_.push_back(LongEnd{span_count_, end});
  return Span{span_count_};
}

// The span must be one stored with `kLongLength`, so that its entry exists.
std::uint32_t SourceMap::long_end(Span span) const {
  const auto at = std::lower_bound(
      long_ends_.begin(), long_ends_.end(), span.handle,
      [](const LongEnd& entry, std::uint32_t handle) { return entry.handle < handle; });
  return at->end;
}

// With runs from handles 1 and 6, handle 5 belongs to the first and 6 to the second.
std::uint32_t SourceMap::file_in_runs(Span span) const {
  // The last run that starts at or before the handle.
  const auto after =
      std::upper_bound(runs_.begin(), runs_.end(), span.handle,
                       [](std::uint32_t handle, const Run& run) { return handle < run.first; });
  return std::prev(after)->file;
}

Span SourceMap::join(Span first, Span last) {
  if (is_default(first) || is_default(last)) return Span{};
  const Record a = record(first);
  const Record b = record(last);
  // No range spans two files, so `first` stands alone. Within one file, 10 to 14 and 3 to 6 give 3
  // to 14.
  if (a.file != b.file) return first;
  return make_span(FileId{a.file}, a.start < b.start ? a.start : b.start,
                   a.end > b.end ? a.end : b.end);
}

Span SourceMap::end_of(Span span) {
  if (is_default(span)) return Span{};
  const Record r = record(span);
  return make_span(FileId{r.file}, r.end, r.end);
}

SpanLocation SourceMap::locate(Span span) const {
  SpanLocation loc;
  if (is_default(span)) return loc;
  const Record r = record(span);
  const File& file = files_[r.file];
  auto position = [&file](std::uint32_t offset, std::uint32_t& line, std::uint32_t& column) {
    const std::size_t index = line_index(file.line_starts, offset);
    const std::uint32_t start = file.line_starts[index];
    line = static_cast<std::uint32_t>(index + 1);
    column = count_chars(file.text.substr(start, offset - start)) + 1;
    return start;
  };
  loc.file_name = file.name;
  const std::uint32_t line_start = position(r.start, loc.line, loc.column);
  position(r.end, loc.end_line, loc.end_column);
  loc.start_offset = r.start;
  loc.end_offset = r.end;
  const std::string_view text = file.text;
  const std::size_t line_end = text.find('\n', line_start);
  loc.line_text =
      text.substr(line_start, line_end == std::string_view::npos ? std::string_view::npos
                                                                 : line_end - line_start);
  return loc;
}

}  // namespace zindle::native
