#include "hosts/native/diagnostics/diagnostic.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "text/unicode/utf8.h"

namespace zindle::native {
namespace {

// The compiler's terminal colours for each level.
std::string_view level_color(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[1m\x1b[38;5;9m";
    case Level::Warning:
      return "\x1b[1m\x1b[38;5;11m";
    case Level::Note:
      return "\x1b[1m\x1b[38;5;10m";
    case Level::Help:
      return "\x1b[1m\x1b[38;5;14m";
  }
  return {};
}

enum class Style { Plain, Bold, Gutter, Level };

std::size_t minus(std::size_t a, std::size_t b) {
  return a > b ? a - b : 0;
}

// Cells next to each other in a row, drawn alike.
struct Segment {
  enum class Kind { Text, Repeat, Code };

  std::size_t column = 0;
  std::size_t length = 0;
  Style style = Style::Plain;
  // Blanks that only pad: a row ends at its last cell that is not soft.
  bool soft = false;
  Kind kind = Kind::Text;
  // Text: a byte a cell (a message or a file name, which nothing is drawn over, may hold
  // other characters). Repeat: what each cell holds.
  std::string text;
  // Code: the cells of a source line from `first` on.
  std::uint32_t line = 0;
  std::uint32_t first = 0;

  std::size_t end() const { return column + length; }

  // Cells [from, to) of the row, which must lie inside this segment.
  Segment part(std::size_t from, std::size_t to) const {
    Segment out = *this;
    out.column = from;
    out.length = to - from;
    if (kind == Kind::Text) out.text = text.substr(from - column, to - from);
    if (kind == Kind::Code) out.first = first + static_cast<std::uint32_t>(from - column);
    return out;
  }
};

// One output line as cells, as the compiler's styled buffer has them: a cell written later
// covers what was there, and cells never written are blanks.
class Row {
 public:
  // ASCII text, a cell a character; its blanks are soft unless `soft_blanks` is false.
  void text(std::size_t column, std::string_view text, Style style, bool soft_blanks = true) {
    if (!soft_blanks) {
      put(Segment{column, text.size(), style, false, Segment::Kind::Text, std::string(text)});
      return;
    }
    std::size_t i = 0;
    while (i < text.size()) {
      const bool blank = text[i] == ' ';
      std::size_t j = i;
      while (j < text.size() && (text[j] == ' ') == blank)
        ++j;
      Segment segment;
      segment.column = column + i;
      segment.length = j - i;
      segment.style = style;
      segment.soft = blank;
      segment.text = std::string(text.substr(i, j - i));
      put(std::move(segment));
      i = j;
    }
  }
  void repeat(std::size_t column, std::size_t count, std::string cell, Style style) {
    if (count == 0) return;
    Segment segment;
    segment.column = column;
    segment.length = count;
    segment.style = style;
    segment.kind = Segment::Kind::Repeat;
    segment.text = std::move(cell);
    put(std::move(segment));
  }
  void code(std::size_t column, std::uint32_t line, std::uint32_t from, std::uint32_t to) {
    if (to <= from) return;
    Segment segment;
    segment.column = column;
    segment.length = to - from;
    segment.kind = Segment::Kind::Code;
    segment.line = line;
    segment.first = from;
    put(std::move(segment));
  }

  // Past the last cell that is not soft.
  std::size_t length() const {
    std::size_t end = 0;
    for (const Segment& segment : segments_) {
      if (!segment.soft) end = std::max(end, segment.end());
    }
    return end;
  }

  // The middle of a long span, cells [from, to), becomes `...`: what the compiler's styled
  // buffer does, and so nothing when the row ends before `to`.
  void elide(std::size_t from, std::size_t to) {
    const std::size_t row_length = length();
    if (from > row_length || to > row_length || to < from + 3) return;
    const std::size_t cut = to - 3 - from;
    std::vector<Segment> kept;
    for (const Segment& segment : segments_) {
      if (segment.column < from)
        kept.push_back(segment.part(segment.column, std::min(segment.end(), from)));
      if (segment.end() > from + cut) {
        Segment after = segment.part(std::max(segment.column, from + cut), segment.end());
        after.column -= cut;
        kept.push_back(std::move(after));
      }
    }
    segments_ = std::move(kept);
    text(from, "...", Style::Gutter);
  }

  void render(std::string& out, bool color, Level level, SourceLines* lines) const {
    const std::size_t row_length = length();
    std::size_t column = 0;
    Style style = Style::Plain;
    std::string run;  // the styled cells not yet written
    const auto flush = [&] {
      if (run.empty()) return;
      if (color && run.find_first_not_of(' ') != std::string::npos) {
        out += code(style, level);
        out += run;
        out += "\x1b[0m";
      } else {
        out += run;
      }
      run.clear();
    };
    const auto switch_to = [&](Style next) {
      if (next == style) return;
      flush();
      style = next;
    };
    for (const Segment& segment : segments_) {
      if (column >= row_length) break;
      if (segment.column > column) {
        switch_to(Style::Plain);
        out.append(std::min(segment.column, row_length) - column, ' ');
        column = segment.column;
        if (column >= row_length) break;
      }
      const std::size_t end = std::min(segment.end(), row_length);
      switch_to(segment.style);
      // Plain cells need no escapes: they go out at once, however many.
      std::string& into = segment.style == Style::Plain ? out : run;
      switch (segment.kind) {
        case Segment::Kind::Text:
          into.append(segment.text, 0, end - segment.column);
          break;
        case Segment::Kind::Repeat:
          for (std::size_t i = segment.column; i < end; ++i)
            into += segment.text;
          break;
        case Segment::Kind::Code:
          lines->append_cells(segment.line, segment.first,
                              segment.first + static_cast<std::uint32_t>(end - segment.column),
                              into);
          break;
      }
      column = end;
    }
    flush();
    out += '\n';
  }

 private:
  void put(Segment segment) {
    if (segment.length == 0) return;
    std::vector<Segment> kept;
    for (const Segment& old : segments_) {
      if (old.end() <= segment.column || old.column >= segment.end()) {
        kept.push_back(old);
        continue;
      }
      if (old.column < segment.column) kept.push_back(old.part(old.column, segment.column));
      if (old.end() > segment.end()) kept.push_back(old.part(segment.end(), old.end()));
    }
    kept.push_back(std::move(segment));
    std::sort(kept.begin(), kept.end(),
              [](const Segment& a, const Segment& b) { return a.column < b.column; });
    segments_ = std::move(kept);
  }

  static std::string_view code(Style style, Level level) {
    switch (style) {
      case Style::Bold:
        return "\x1b[1m";
      case Style::Gutter:
        return "\x1b[1m\x1b[38;5;12m";
      case Style::Level:
        return level_color(level);
      case Style::Plain:
        break;
    }
    return {};
  }

  std::vector<Segment> segments_;
};

// Which cells of the source lines are shown: the compiler's margin. Cells [left, right)
// are kept; a line cut on the left starts with `...`, one cut on the right ends with it.
class Window {
 public:
  // `indentation`: the least of the lines; `span_left`, `span_right`: the first and past the
  // last cell marked; `longest`: the widest line's cells; `columns`: what the code may take.
  Window(std::size_t indentation, std::size_t span_left, std::size_t span_right,
         std::size_t columns, std::size_t longest)
      : columns_(columns) {
    // Room for the `...` beside what has to be seen.
    const std::size_t blank = minus(indentation, 6);
    const std::size_t wanted_left = minus(span_left, 6);
    const std::size_t wanted_right = span_right + 6;
    // Much indentation is useless: most of it goes.
    left_ = blank > 20 ? blank - 16 : 0;
    right_ = std::max(longest, left_);
    if (right_ - left_ <= columns) return;
    if (wanted_right >= blank && wanted_right - blank <= columns) {
      // All indentation off is enough.
      left_ = blank;
      right_ = left_ + columns;
    } else if (wanted_right - wanted_left <= columns) {
      // What has to be seen, centred.
      left_ = minus(wanted_left, (columns - (wanted_right - wanted_left)) / 2);
      right_ = left_ + columns;
    } else {
      // Too wide anyway: the span with its room and no more.
      left_ = wanted_left;
      right_ = wanted_right;
    }
  }

  bool cuts_left() const { return left_ > 0; }
  std::size_t left(std::size_t width) const { return std::min(left_, width); }
  std::size_t right(std::size_t width) const {
    return minus(width, left_) <= columns_ ? width : std::min(width, right_);
  }

 private:
  std::size_t columns_;
  std::size_t left_ = 0;
  std::size_t right_ = 0;
};

bool is_white_space(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Whether `text` shows nothing but whitespace (White_Space, as Rust's
// `char::is_whitespace`): control characters other than tabs are drawn as symbols.
bool shows_only_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8::decode(text, pos);
    if (!is_white_space(c) || (c < 0x20 && c != '\t')) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t next = from;
    if (!is_white_space(utf8::decode(text, next))) break;
    from = next;
  }
  std::size_t to = text.size();
  while (to > from) {
    std::size_t start = to - 1;
    while (start > from && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t next = start;
    if (!is_white_space(utf8::decode(text, next))) break;
    to = start;
  }
  return text.substr(from, to - from);
}

// Whether a line inside a span over several lines is worth showing: not blank, not a
// comment alone (doc comments are), not a lone delimiter.
bool worth_showing(std::string_view line) {
  const std::string_view text = trimmed(line);
  if (text.starts_with("//") && !text.starts_with("///") && !text.starts_with("//!")) {
    return false;
  }
  for (std::string_view bare : {"", "{", "}", "(", ")", "[", "]"}) {
    if (text == bare) return false;
  }
  return true;
}

// The rows under the ` --> ` line: the source lines of a span, and what marks it.
class Snippet {
 public:
  Snippet(SourceLines& lines, std::uint32_t last_line, std::size_t width)
      : lines_(lines), gutter_(std::to_string(last_line).size()), width_(width) {}

  // A span inside one line, from cell `start` to before cell `end`.
  void one_line(std::uint32_t line, std::size_t start, std::size_t end, std::vector<Row>& rows) {
    code_offset_ = gutter_ + 3;
    const std::size_t columns = minus(width_, code_offset_);
    const Window window(lines_.only_blanks(line) ? 0 : lines_.indentation(line), start, end,
                        columns, lines_.width(line));
    rows.push_back(empty_gutter());
    Row code = source(line, window);
    Row marks = blank_gutter();
    const std::size_t left = window.left(lines_.width(line));
    const std::size_t first_mark = minus(code_offset_ + start, left);
    marks.repeat(first_mark, minus(code_offset_ + end - 1, left) + 1 - first_mark, "^",
                 Style::Level);
    // A span more than twice the width loses its middle.
    if (end - start > columns && end - start - columns > columns) {
      const std::size_t keep = std::max<std::size_t>(columns / 3, 5);
      const std::size_t from = minus(code_offset_ + start, left) + keep;
      const std::size_t to = minus(minus(code_offset_ + end, left), keep);
      code.elide(from, to);
      marks.elide(from, to);
    }
    rows.push_back(std::move(code));
    rows.push_back(std::move(marks));
  }

  // A span from cell `start` of `first_line` to the character at cell `last` of
  // `last_line`: a line from the span's start (or a `/` beside a line it starts), down the
  // left margin, to its last character. Up to four lines from the start are shown and the
  // last two, less blank and bare lines at the ends of those runs.
  void several_lines(std::uint32_t first_line, std::size_t start, std::uint32_t last_line,
                     std::size_t last, bool from_line_start, std::vector<Row>& rows) {
    code_offset_ = gutter_ + 5;
    const std::uint32_t middle = std::min(first_line + 4, last_line);
    std::uint32_t until = first_line;
    for (std::uint32_t n = middle; n-- > first_line;) {
      if (worth_showing(lines_.text(n))) {
        until = n + 1;
        break;
      }
    }
    std::vector<std::uint32_t> shown;
    for (std::uint32_t n = first_line; n < std::max(until, first_line + 1); ++n)
      shown.push_back(n);
    if (middle + 1 < last_line && worth_showing(lines_.text(last_line - 1))) {
      shown.push_back(last_line - 1);
    }
    shown.push_back(last_line);

    std::size_t indentation = 0;
    bool any_indentation = false;
    std::size_t longest = 0;
    for (const std::uint32_t n : shown) {
      longest = std::max<std::size_t>(longest, lines_.width(n));
      if (lines_.only_blanks(n)) continue;
      indentation = any_indentation ? std::min<std::size_t>(indentation, lines_.indentation(n))
                                    : lines_.indentation(n);
      any_indentation = true;
    }
    // The lines between the first and the last are marked from their first cell.
    const std::size_t span_left = shown.size() > 2 ? 0 : std::min(start, last);
    const Window window(indentation, span_left, std::max(start, last) + 1,
                        minus(width_, code_offset_), longest);

    rows.push_back(empty_gutter());
    std::uint32_t previous = 0;
    for (const std::uint32_t n : shown) {
      if (previous != 0 && n - previous > 2) {
        Row ellipsis;
        ellipsis.text(0, "...", Style::Gutter);
        ellipsis.text(gutter_ + 3, "|", Style::Level);
        rows.push_back(std::move(ellipsis));
      } else if (previous != 0 && n - previous == 2) {
        rows.push_back(source(n - 1, window, "| "));
      }
      previous = n;
      if (n != first_line) {
        rows.push_back(source(n, window, "| "));
        continue;
      }
      rows.push_back(source(n, window, from_line_start ? "/ " : "  "));
      if (!from_line_start) {
        const std::size_t caret = minus(code_offset_ + start, window.left(lines_.width(n)));
        Row underline = blank_gutter();
        underline.text(gutter_ + 3, " ", Style::Level);
        underline.repeat(gutter_ + 4, minus(caret, gutter_ + 4), "_", Style::Level);
        underline.text(caret, "^", Style::Level);
        rows.push_back(std::move(underline));
      }
    }
    const std::size_t caret = minus(code_offset_ + last, window.left(lines_.width(last_line)));
    Row underline = blank_gutter();
    underline.text(gutter_ + 3, "|", Style::Level);
    underline.repeat(gutter_ + 4, minus(caret, gutter_ + 4), "_", Style::Level);
    underline.text(caret, "^", Style::Level);
    rows.push_back(std::move(underline));
  }

 private:
  Row empty_gutter() const {
    Row row;
    row.text(0, std::string(gutter_, ' ') + " |", Style::Gutter);
    return row;
  }
  // The gutter of a row under a source line.
  Row blank_gutter() const {
    Row row;
    row.text(0, std::string(gutter_, ' ') + " | ", Style::Gutter);
    return row;
  }

  // Source line `line` as `window` shows it; `margin` goes between the gutter and the
  // code of a span over several lines.
  Row source(std::uint32_t line, const Window& window, std::string_view margin = {}) const {
    Row row;
    std::string number = std::to_string(line);
    number.insert(0, minus(gutter_, number.size()), ' ');
    row.text(0, number + " | ", Style::Gutter);
    row.text(gutter_ + 3, margin, Style::Level);
    const std::size_t width = lines_.width(line);
    const std::size_t left = window.left(width);
    const std::size_t right = window.right(width);
    row.code(code_offset_, line, static_cast<std::uint32_t>(left),
             static_cast<std::uint32_t>(right));
    if (window.cuts_left()) row.text(code_offset_, "...", Style::Gutter);
    if (width > right) row.text(code_offset_ + (right - left) - 3, "...", Style::Gutter);
    return row;
  }

  SourceLines& lines_;
  std::size_t gutter_;
  std::size_t width_;
  std::size_t code_offset_ = 0;
};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "error";
    case Level::Warning:
      return "warning";
    case Level::Note:
      return "note";
    case Level::Help:
      return "help";
  }
  return {};
}

std::optional<SourceRange> source_range(const native::SourceMap& map, native::FileId file,
                                        Span span) {
  if (map.is_default(span)) return std::nullopt;
  const std::string_view text = map.source_text(span);
  const auto start = static_cast<std::uint32_t>(text.data() - map.file_text(file).data());
  return SourceRange{file, start, start + static_cast<std::uint32_t>(text.size())};
}

SourceLines& DiagnosticRenderer::lines(native::FileId file) {
  auto known = lines_.find(file.index);
  if (known == lines_.end()) {
    known = lines_.emplace(file.index, SourceLines(file_text(file))).first;
  }
  return known->second;
}

std::string DiagnosticRenderer::render(const Diagnostic& diagnostic) {
  std::vector<Row> rows(1);
  const std::string_view level = level_name(diagnostic.level);
  // `error[E0758]`, the code coloured as the level.
  const std::string heading = diagnostic.code.empty()
                                  ? std::string(level)
                                  : std::string(level) + "[" + diagnostic.code + "]";
  rows[0].text(0, heading, Style::Level, false);
  rows[0].text(heading.size(), ": " + diagnostic.message, Style::Bold, false);
  SourceLines* source = nullptr;
  if (diagnostic.range) {
    const SourceRange range = *diagnostic.range;
    SourceLines& lines = this->lines(range.file);
    source = &lines;
    const std::string_view text = file_text(range.file);
    const auto size = static_cast<std::uint32_t>(text.size());
    const std::uint32_t start = std::min(range.start, size);
    const std::uint32_t end = std::clamp(range.end, start, size);
    // The first byte of the last character; an empty span marks the place it starts at.
    std::uint32_t last = start;
    if (end > start) {
      last = end - 1;
      while (last > start && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80)
        --last;
    }
    const std::uint32_t first_line = lines.line_of(start);
    const std::uint32_t last_line = lines.line_of(last);
    const SourceLines::Column start_column = lines.column(first_line, start);
    const std::size_t gutter = std::to_string(last_line).size();

    Row arrow;
    arrow.text(0, std::string(gutter, ' ') + "--> ", Style::Gutter);
    arrow.text(gutter + 4,
               std::string(file_name(range.file)) + ":" + std::to_string(first_line) + ":" +
                   std::to_string(start_column.characters + 1),
               Style::Plain, false);
    rows.push_back(std::move(arrow));

    Snippet snippet(lines, last_line, options_.width);
    if (first_line == last_line) {
      const std::size_t end_cell = lines.column(first_line, end).cells;
      snippet.one_line(first_line, start_column.cells,
                       std::max<std::size_t>(end_cell, start_column.cells + 1), rows);
    } else {
      const std::string_view before =
          lines.text(first_line).substr(0, start - lines.start(first_line));
      snippet.several_lines(first_line, start_column.cells, last_line,
                            lines.column(last_line, last).cells, shows_only_white_space(before),
                            rows);
    }
  }
  std::string out;
  for (const Row& row : rows)
    row.render(out, options_.color, diagnostic.level, source);
  out += '\n';
  return out;
}

std::string render(const Diagnostic& diagnostic, const native::SourceMap& map,
                   RenderOptions options) {
  return DiagnosticRenderer(map, options).render(diagnostic);
}

}  // namespace zindle::native
