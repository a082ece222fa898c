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
      return "\x1b[1m\x1b[91m";
    case Level::Warning:
      return "\x1b[1m\x1b[33m";
    case Level::Note:
      return "\x1b[1m\x1b[92m";
    case Level::Help:
      return "\x1b[1m\x1b[96m";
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
      // Blanks that only pad are never styled, as the compiler writes them.
      const Style drawn = segment.soft ? Style::Plain : segment.style;
      switch_to(drawn);
      // Plain cells need no escapes: they go out at once, however many.
      std::string& into = drawn == Style::Plain ? out : run;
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
        return "\x1b[1m\x1b[94m";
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
  // `label_right`: past the end of the labels written beside the marks, if further.
  Window(std::size_t indentation, std::size_t span_left, std::size_t span_right,
         std::size_t columns, std::size_t longest, std::size_t label_right = 0)
      : columns_(columns) {
    // Room for the `...` beside what has to be seen.
    const std::size_t blank = minus(indentation, 6);
    const std::size_t wanted_left = minus(span_left, 6);
    const std::size_t wanted_right = span_right + 6;
    const std::size_t labels_right = std::max(label_right, span_right) + 6;
    // Much indentation is useless: most of it goes.
    left_ = blank > 20 ? blank - 16 : 0;
    right_ = std::max(longest, left_);
    if (right_ - left_ <= columns) return;
    if (labels_right >= blank && labels_right - blank <= columns) {
      // All indentation off is enough.
      left_ = blank;
      right_ = left_ + columns;
    } else if (labels_right - wanted_left <= columns) {
      // What has to be seen, centred.
      left_ = minus(wanted_left, (columns - (labels_right - wanted_left)) / 2);
      right_ = left_ + columns;
    } else if (wanted_right - wanted_left <= columns) {
      // The marks without their labels, a little left of centre.
      left_ = minus(wanted_left, (columns - (wanted_right - wanted_left)) / 5 * 2);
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

// `  |`: the gutter of a row that shows no source.
Row empty_gutter_row(std::size_t gutter) {
  Row row;
  row.text(0, std::string(gutter, ' ') + " |", Style::Gutter);
  return row;
}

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
  // `gutter`: the digits of the largest line number in the whole diagnostic.
  Snippet(SourceLines& lines, std::size_t gutter, std::size_t width)
      : lines_(lines), gutter_(gutter), width_(width) {}

  // A span inside one line, from cell `start` to before cell `end`, with `label` after
  // its carets.
  void one_line(std::uint32_t line, std::size_t start, std::size_t end, std::string_view label,
                std::vector<Row>& rows) {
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
    labelled(marks, label);
    rows.push_back(std::move(code));
    rows.push_back(std::move(marks));
  }

  // A place to mark in one file: from cell `start` of `first_line` to the character at
  // cell `last` of `last_line` (for an empty place, the cell it starts at).
  struct Mark {
    std::uint32_t first_line = 0;
    std::size_t start = 0;
    std::uint32_t last_line = 0;
    std::size_t last = 0;
    bool primary = false;
    bool from_line_start = false;  // only blanks before `start`
    std::uint32_t offset = 0;      // the byte it starts at
    std::string_view label;
  };

  // Several places, the compiler's way: their lines in order, each line's marks under it
  // (`^` for the primary place, `-` for the others) with their labels beside them or on
  // rows below, `...` for the lines between distant ones. A place over several lines is
  // drawn down the left margin; one such place at most is drawn so.
  void marks(std::vector<Mark> marks, std::vector<Row>& rows) {
    const Mark* multiline = nullptr;
    for (const Mark& mark : marks) {
      if (mark.first_line != mark.last_line && multiline == nullptr) multiline = &mark;
    }
    code_offset_ = gutter_ + 3 + (multiline != nullptr ? 2 : 0);
    std::vector<std::uint32_t> shown;
    for (const Mark& mark : marks) {
      if (&mark == multiline) {
        const std::vector<std::uint32_t> lines = shown_lines(mark.first_line, mark.last_line);
        shown.insert(shown.end(), lines.begin(), lines.end());
      } else {
        shown.push_back(mark.first_line);
      }
    }
    std::sort(shown.begin(), shown.end());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());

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
    std::size_t span_left = SIZE_MAX;
    std::size_t span_right = 0;
    std::size_t label_right = 0;
    for (const Mark& mark : marks) {
      const std::size_t end = &mark == multiline ? mark.last + 1 : single_end(mark);
      span_left = std::min(span_left, std::min(mark.start, mark.last));
      span_right = std::max({span_right, mark.start, end});
      label_right = std::max(label_right, end + (mark.label.empty() ? 0 : mark.label.size() + 1));
    }
    const Window window(indentation, span_left, span_right, minus(width_, code_offset_), longest,
                        label_right);
    const auto inside = [&](std::uint32_t n) {
      return multiline != nullptr && n > multiline->first_line && n <= multiline->last_line;
    };

    rows.push_back(empty_gutter());
    std::uint32_t previous = 0;
    for (const std::uint32_t n : shown) {
      if (previous != 0 && n - previous > 2) {
        Row ellipsis;
        ellipsis.text(0, "...", Style::Gutter);
        if (inside(n)) ellipsis.text(gutter_ + 3, "|", style_of(*multiline));
        rows.push_back(std::move(ellipsis));
      } else if (previous != 0 && n - previous == 2) {
        rows.push_back(source(n - 1, window, inside(n) ? "| " : ""));
        if (inside(n)) rows.back().text(gutter_ + 3, "|", style_of(*multiline));
      }
      previous = n;
      std::vector<const Mark*> on_line;
      for (const Mark& mark : marks) {
        if (&mark != multiline && mark.first_line == n) on_line.push_back(&mark);
      }
      const std::size_t left = window.left(lines_.width(n));
      const bool starts_here = multiline != nullptr && multiline->first_line == n;
      const bool slash = starts_here && on_line.empty() && multiline->from_line_start;
      Row code = source(n, window);
      if (slash) code.text(gutter_ + 3, "/", style_of(*multiline));
      if (inside(n)) code.text(gutter_ + 3, "|", style_of(*multiline));
      rows.push_back(std::move(code));
      const std::size_t first = rows.size();
      place_marks(on_line, left, rows);
      if (inside(n) || (starts_here && !slash)) {
        for (std::size_t r = first; r < rows.size(); ++r)
          rows[r].text(gutter_ + 3, "|", style_of(*multiline));
      }
      if (starts_here && !slash) {
        const std::size_t at = minus(code_offset_ + multiline->start, left);
        Row underline = blank_gutter();
        underline.text(gutter_ + 3, " ", Style::Level);
        underline.repeat(gutter_ + 4, minus(at, gutter_ + 4), "_", style_of(*multiline));
        underline.text(at, multiline->primary ? "^" : "-", style_of(*multiline));
        rows.push_back(std::move(underline));
      }
      if (multiline != nullptr && multiline->last_line == n) {
        const std::size_t at = minus(code_offset_ + multiline->last, left);
        Row underline = blank_gutter();
        underline.text(gutter_ + 3, "|", style_of(*multiline));
        underline.repeat(gutter_ + 4, minus(at, gutter_ + 4), "_", style_of(*multiline));
        underline.text(at, multiline->primary ? "^" : "-", style_of(*multiline));
        if (!multiline->label.empty())
          underline.text(at + 2, multiline->label, style_of(*multiline), false);
        rows.push_back(std::move(underline));
      }
    }
  }

  // A span from cell `start` of `first_line` to the character at cell `last` of
  // `last_line`: a line from the span's start (or a `/` beside a line it starts), down the
  // left margin, to its last character. Up to four lines from the start are shown and the
  // last two, less blank and bare lines at the ends of those runs.
  void several_lines(std::uint32_t first_line, std::size_t start, std::uint32_t last_line,
                     std::size_t last, bool from_line_start, std::string_view label,
                     std::vector<Row>& rows) {
    code_offset_ = gutter_ + 5;
    const std::vector<std::uint32_t> shown = shown_lines(first_line, last_line);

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
        underline.text(gutter_ + 3, " ", Style::Level, false);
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
    labelled(underline, label);
    rows.push_back(std::move(underline));
  }

 private:
  // The lines shown of a span over lines [first_line, last_line].
  std::vector<std::uint32_t> shown_lines(std::uint32_t first_line, std::uint32_t last_line) {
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
    return shown;
  }

  static Style style_of(const Mark& mark) { return mark.primary ? Style::Level : Style::Gutter; }
  // Past the last cell of a place on one line; an empty place takes one cell.
  static std::size_t single_end(const Mark& mark) {
    return std::max(mark.last + 1, mark.start + 1);
  }

  // The marks of places within one line, under it: as the compiler lays them out, each
  // label beside its marks unless it would run into another place or label, then on a row
  // further down, hung from its place by a `|`.
  void place_marks(std::vector<const Mark*> marks, std::size_t left, std::vector<Row>& rows) {
    if (marks.empty()) return;
    std::stable_sort(marks.begin(), marks.end(),
                     [](const Mark* a, const Mark* b) { return a->start > b->start; });
    const auto overlaps = [](const Mark& a, const Mark& b, std::size_t padding) {
      return (b.start <= a.start && a.start < single_end(b) + padding) ||
             (a.start <= b.start && b.start < single_end(a) + padding);
    };
    std::vector<std::size_t> position(marks.size());
    std::size_t depth = 0;
    std::size_t p = 0;
    for (std::size_t i = 0; i < marks.size(); ++i) {
      const Mark& mark = *marks[i];
      for (std::size_t j = i + 1; j < marks.size() && p == 0; ++j) {
        const Mark& next = *marks[j];
        if (overlaps(next, mark, 0) && !mark.label.empty()) {
          if (next.start == mark.start && single_end(next) == single_end(mark) &&
              next.label.empty()) {
            continue;
          }
          ++p;
          break;
        }
      }
      position[i] = p;
      for (std::size_t j = i + 1; j < marks.size(); ++j) {
        const Mark& next = *marks[j];
        const std::size_t padding = next.label.empty() ? 0 : next.label.size() + 2;
        if ((overlaps(next, mark, padding) && !mark.label.empty() && !next.label.empty()) ||
            (overlaps(next, mark, padding) && single_end(next) <= single_end(mark) &&
             !next.label.empty() && p == 0)) {
          ++p;
          break;
        }
      }
      depth = std::max(depth, p);
    }
    if (depth != 0) ++depth;
    const std::size_t first = rows.size();
    for (std::size_t r = 0; r <= depth; ++r)
      rows.push_back(blank_gutter());
    const auto cell = [&](std::size_t at) { return minus(code_offset_ + at, left); };
    for (std::size_t i = 0; i < marks.size(); ++i) {
      if (position[i] == 0 || marks[i]->label.empty()) continue;
      for (std::size_t r = 1; r <= position[i] + 1; ++r)
        rows[first + r - 1].text(cell(marks[i]->start), "|", style_of(*marks[i]));
    }
    for (std::size_t i = 0; i < marks.size(); ++i) {
      const Mark& mark = *marks[i];
      if (mark.label.empty()) continue;
      if (position[i] == 0) {
        rows[first].text(cell(single_end(mark)) + 1, mark.label, style_of(mark), false);
      } else {
        rows[first + position[i] + 1].text(cell(mark.start), mark.label, style_of(mark), false);
      }
    }
    // Longer marks first, so that shorter ones show over them; the primary over others.
    std::vector<const Mark*> by_length = marks;
    std::stable_sort(by_length.begin(), by_length.end(), [](const Mark* a, const Mark* b) {
      const std::size_t la = single_end(*a) - a->start;
      const std::size_t lb = single_end(*b) - b->start;
      return la != lb ? la > lb : (!a->primary && b->primary);
    });
    for (const Mark* mark : by_length) {
      rows[first].repeat(cell(mark->start), single_end(*mark) - mark->start,
                         mark->primary ? "^" : "-", style_of(*mark));
    }
  }

  // A label goes one blank after the marks.
  static void labelled(Row& marks, std::string_view label) {
    if (!label.empty()) marks.text(marks.length() + 1, label, Style::Level, false);
  }
  Row empty_gutter() const { return empty_gutter_row(gutter_); }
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
    // Right-aligned: the blanks before the number are drawn with it.
    number.insert(0, minus(gutter_, number.size()), ' ');
    row.text(0, number, Style::Gutter, false);
    row.text(gutter_, " | ", Style::Gutter);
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

// What a range of a file covers, as the snippet needs it.
struct Place {
  native::FileId file;
  SourceLines* lines = nullptr;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::uint32_t last = 0;  // the first byte of the last character
  std::uint32_t first_line = 0;
  std::uint32_t last_line = 0;
};

Place place(const SourceRange& range, SourceLines& lines, std::string_view text) {
  const auto size = static_cast<std::uint32_t>(text.size());
  Place out{range.file, &lines};
  out.start = std::min(range.start, size);
  out.end = std::clamp(range.end, out.start, size);
  // An empty span marks the place it starts at.
  out.last = out.start;
  if (out.end > out.start) {
    out.last = out.end - 1;
    while (out.last > out.start && (static_cast<unsigned char>(text[out.last]) & 0xC0) == 0x80)
      --out.last;
  }
  out.first_line = lines.line_of(out.start);
  out.last_line = lines.line_of(out.last);
  return out;
}

// The later lines of a message, each under the first line's first character.
void draw_continuation(std::string_view message, std::size_t line_break, std::size_t indentation,
                       Style style, Level level, bool color, std::string& out) {
  while (line_break != std::string_view::npos) {
    const std::size_t from = line_break + 1;
    line_break = message.find('\n', from);
    Row row;
    row.text(indentation, message.substr(from, line_break - from), style, false);
    row.render(out, color, level, nullptr);
  }
}

// `error[E0758]: message`: bold in the diagnostic's own line, plain in a child's.
void draw_header(const Diagnostic& diagnostic, bool primary, bool color, std::string& out) {
  std::string level(level_name(diagnostic.level));
  if (!diagnostic.code.empty()) level += "[" + diagnostic.code + "]";
  const Style style = primary ? Style::Bold : Style::Plain;
  const std::string_view message = diagnostic.message;
  const std::size_t first_break = message.find('\n');
  Row row;
  row.text(0, level, Style::Level, false);
  row.text(level.size(), ": " + std::string(message.substr(0, first_break)), style, false);
  row.render(out, color, diagnostic.level, nullptr);
  draw_continuation(message, first_break, level.size() + 2, style, diagnostic.level, color, out);
}

// `  = note: message`, for a child without a place.
void draw_note_line(const Diagnostic& child, std::size_t gutter, bool color, std::string& out) {
  const std::string_view level = level_name(child.level);
  const std::string_view message = child.message;
  const std::size_t first_break = message.find('\n');
  Row row;
  row.text(gutter + 1, "= ", Style::Gutter, false);
  row.text(gutter + 3, level, Style::Bold, false);
  row.text(gutter + 3 + level.size(), ": " + std::string(message.substr(0, first_break)),
           Style::Plain, false);
  row.render(out, color, child.level, nullptr);
  draw_continuation(message, first_break, gutter + 3 + level.size() + 2, Style::Plain, child.level,
                    color, out);
}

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

namespace {

// Where a range lies in `lines`, as the snippet marks it.
Snippet::Mark mark(SourceLines& lines, std::string_view text, const SourceRange& range,
                   bool primary, std::string_view label) {
  const auto size = static_cast<std::uint32_t>(text.size());
  const std::uint32_t start = std::min(range.start, size);
  const std::uint32_t end = std::clamp(range.end, start, size);
  std::uint32_t last = start;
  if (end > start) {
    last = end - 1;
    while (last > start && (static_cast<unsigned char>(text[last]) & 0xC0) == 0x80)
      --last;
  }
  Snippet::Mark mark;
  mark.first_line = lines.line_of(start);
  mark.last_line = lines.line_of(last);
  mark.start = lines.column(mark.first_line, start).cells;
  mark.last = lines.column(mark.last_line, last).cells;
  if (mark.first_line == mark.last_line && end > start) {
    // One line: the mark ends where the range does.
    mark.last = std::max<std::size_t>(lines.column(mark.first_line, end).cells, mark.start + 1) - 1;
  }
  mark.offset = start;
  mark.primary = primary;
  mark.from_line_start = shows_only_white_space(
      lines.text(mark.first_line).substr(0, start - lines.start(mark.first_line)));
  mark.label = label;
  return mark;
}

}  // namespace

void DiagnosticRenderer::draw_snippet(const SourceRange& range, std::string_view label,
                                      std::span<const Diagnostic::Span> secondary, Level level,
                                      std::size_t gutter, std::string& out) {
  SourceLines& lines = this->lines(range.file);
  const std::string_view text = file_text(range.file);
  const Place at = place(range, lines, text);
  const SourceLines::Column start_column = lines.column(at.first_line, at.start);
  std::vector<Row> rows;
  Row arrow;
  arrow.text(gutter, "--> ", Style::Gutter, false);
  arrow.text(gutter + 4,
             std::string(file_name(range.file)) + ":" + std::to_string(at.first_line) + ":" +
                 std::to_string(start_column.characters + 1),
             Style::Plain, false);
  rows.push_back(std::move(arrow));

  std::vector<Snippet::Mark> marks;
  marks.push_back(mark(lines, text, range, true, label));
  // Places in other files come after the primary one's, a section for each file.
  std::vector<native::FileId> other_files;
  for (const Diagnostic::Span& span : secondary) {
    if (span.range.file == range.file) {
      marks.push_back(mark(lines, text, span.range, false, span.label));
    } else if (std::find(other_files.begin(), other_files.end(), span.range.file) ==
               other_files.end()) {
      other_files.push_back(span.range.file);
    }
  }

  Snippet snippet(lines, gutter, options_.width);
  if (marks.size() > 1) {
    snippet.marks(std::move(marks), rows);
  } else if (at.first_line == at.last_line) {
    const std::size_t end_cell = lines.column(at.first_line, at.end).cells;
    snippet.one_line(at.first_line, start_column.cells,
                     std::max<std::size_t>(end_cell, start_column.cells + 1), label, rows);
  } else {
    const std::string_view before =
        lines.text(at.first_line).substr(0, at.start - lines.start(at.first_line));
    snippet.several_lines(at.first_line, start_column.cells, at.last_line,
                          lines.column(at.last_line, at.last).cells, shows_only_white_space(before),
                          label, rows);
  }
  for (const Row& row : rows)
    row.render(out, options_.color, level, &lines);

  for (const native::FileId file : other_files) {
    rows.clear();
    SourceLines& other = this->lines(file);
    std::vector<Snippet::Mark> places;
    for (const Diagnostic::Span& span : secondary) {
      if (span.range.file == file)
        places.push_back(mark(other, file_text(file), span.range, false, span.label));
    }
    const Snippet::Mark& first = *std::min_element(
        places.begin(), places.end(), [](const Snippet::Mark& a, const Snippet::Mark& b) {
          return a.first_line != b.first_line ? a.first_line < b.first_line : a.start < b.start;
        });
    rows.push_back(empty_gutter_row(gutter));
    Row header;
    header.text(gutter, "::: ", Style::Gutter, false);
    header.text(gutter + 4,
                std::string(file_name(file)) + ":" + std::to_string(first.first_line) + ":" +
                    std::to_string(other.column(first.first_line, first.offset).characters + 1),
                Style::Plain, false);
    rows.push_back(std::move(header));
    Snippet(other, gutter, options_.width).marks(std::move(places), rows);
    for (const Row& row : rows)
      row.render(out, options_.color, level, &other);
  }
}

std::uint32_t DiagnosticRenderer::last_line(const Diagnostic& diagnostic) {
  if (!diagnostic.range) return 0;
  const SourceRange& range = *diagnostic.range;
  std::uint32_t last = place(range, lines(range.file), file_text(range.file)).last_line;
  for (const Diagnostic::Span& span : diagnostic.secondary) {
    last = std::max(
        last, place(span.range, lines(span.range.file), file_text(span.range.file)).last_line);
  }
  return last;
}

std::string DiagnosticRenderer::render(const Diagnostic& diagnostic) {
  // One gutter for the whole diagnostic, as wide as the largest line number it shows.
  std::uint32_t largest_line = last_line(diagnostic);
  for (const Diagnostic& child : diagnostic.children)
    largest_line = std::max(largest_line, last_line(child));
  const std::size_t gutter = std::to_string(largest_line).size();

  std::string out;
  draw_header(diagnostic, true, options_.color, out);
  if (diagnostic.range) {
    draw_snippet(*diagnostic.range, diagnostic.label, diagnostic.secondary, diagnostic.level,
                 gutter, out);
  }
  // The children follow the snippet after an empty gutter row, in their order: a note
  // without a place as a `= note:` line, one with a place as a section of its own.
  if (!diagnostic.children.empty())
    empty_gutter_row(gutter).render(out, options_.color, diagnostic.level, nullptr);
  for (const Diagnostic& child : diagnostic.children) {
    if (child.range) {
      draw_header(child, false, options_.color, out);
      draw_snippet(*child.range, child.label, child.secondary, child.level, gutter, out);
    } else {
      draw_note_line(child, gutter, options_.color, out);
    }
  }
  out += '\n';
  return out;
}

std::string render(const Diagnostic& diagnostic, const native::SourceMap& map,
                   RenderOptions options) {
  return DiagnosticRenderer(map, options).render(diagnostic);
}

}  // namespace zindle::native
