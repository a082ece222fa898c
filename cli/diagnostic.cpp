/*
 * Turns a diagnostic into text laid out like the compiler's, optionally coloured. `render` clamps
 * the byte range to the file, has `Lines` turn offsets into lines, and sends header, location,
 * source lines and marks to a `Renderer` in the order they appear. `Renderer` builds each row from
 * styled pieces and gathers the result until `take`. Byte offsets, characters and screen columns
 * are separate measures here: ranges use the first, the printed location the second, the marks the
 * third.
 */
#include "cli/diagnostic.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

namespace zindle::cli {
namespace {

// `Level` is the only style whose colour depends on whether the diagnostic is an error or a note.
enum class Style { Plain, Bold, Gutter, Level };

// One output line as styled pieces, so trailing blanks can be trimmed before colouring.
using Row = std::vector<std::pair<std::string, Style>>;

// UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts characters.
bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Columns on screen, as the compiler draws them: a tab is four columns.
std::size_t width(std::string_view text) {
  std::size_t columns = 0;
  for (unsigned char c : text) {
    if (c == '\t') {
      columns += 4;
    } else if (!is_continuation(c)) {
      ++columns;
    }
  }
  return columns;
}

// `lead`, `length` underscores and a caret: the line a span over several lines draws from
// its first or last line's column.
std::string line_to_caret(char lead, std::size_t length) {
  std::string line(1, lead);
  line.append(length, '_');
  line += '^';
  return line;
}

// Must widen a tab exactly as `width` counts it, four columns wherever it stands, or the marks
// drift from the text above them.
std::string untabified(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') {
      out += "    ";
    } else {
      out += c;
    }
  }
  return out;
}

struct Line {
  std::uint32_t number = 0;  // 1-based
  std::uint32_t start = 0;   // offset of its first byte
  std::string_view text;     // without the line break
};

// Keeps views into the text, which must outlive this object and each `Line` it hands out.
// `starts_` ascends from 0, so even an empty text has one line, and a text ending in a line break
// has an empty last one.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(static_cast<std::uint32_t>(i + 1));
    }
  }

  Line containing(std::uint32_t offset) const {
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    return at(static_cast<std::uint32_t>(it - starts_.begin()));
  }

  Line at(std::uint32_t number) const {
    const std::uint32_t start = starts_[number - 1];
    const std::size_t end = number < starts_.size() ? starts_[number] - 1 : text_.size();
    return Line{number, start, text_.substr(start, end - start)};
  }

 private:
  std::string_view text_;
  std::vector<std::uint32_t> starts_;
};

class Renderer {
 public:
  Renderer(Level level, bool color, std::size_t gutter_width)
      : level_(level), color_(color), gutter_width_(gutter_width) {}

  void header(std::string_view message) {
    emit({{level_ == Level::Error ? "error" : "note", Style::Level},
          {": " + std::string(message), Style::Bold}});
  }
  void arrow(std::string location) {
    emit({{std::string(gutter_width_, ' ') + "--> ", Style::Gutter},
          {std::move(location), Style::Plain}});
  }
  void empty_gutter() { emit({{std::string(gutter_width_, ' ') + " |", Style::Gutter}}); }

  // A source line; `margin` is drawn between the gutter and the text.
  void source(const Line& line, std::string margin = {}) {
    std::string number = std::to_string(line.number);
    // Pads short numbers; the gutter must be as wide as the largest number shown, since `resize`
    // would cut a longer one.
    number.resize(gutter_width_, ' ');
    emit({{number + " | ", Style::Gutter},
          {std::move(margin), Style::Level},
          {untabified(line.text), Style::Plain}});
  }
  void annotation(std::size_t indent, std::string marks) {
    emit({{std::string(gutter_width_, ' ') + " | ", Style::Gutter},
          {std::string(indent, ' '), Style::Plain},
          {std::move(marks), Style::Level}});
  }
  // The line that stands for source lines left out of a long span.
  void ellipsis() {
    // Three dots plus the gutter's width put the bar in the column where `source` draws its
    // margin.
    emit({{"...", Style::Gutter},
          {std::string(gutter_width_, ' '), Style::Plain},
          {"|", Style::Level}});
  }
  void blank() { out_ += '\n'; }

  std::string take() { return std::move(out_); }

 private:
  // Trims blanks from the end, dropping pieces that become empty, so an empty source line with
  // margin `| ` ends at the bar. Pieces of spaces alone get no colour codes.
  void emit(Row row) {
    while (!row.empty()) {
      std::string& last = row.back().first;
      last.erase(last.find_last_not_of(' ') + 1);
      if (!last.empty()) break;
      row.pop_back();
    }
    for (const auto& [text, style] : row) {
      if (!color_ || style == Style::Plain || text.find_first_not_of(' ') == text.npos) {
        out_ += text;
        continue;
      }
      out_ += code(style);
      out_ += text;
      out_ += "\x1b[0m";
    }
    out_ += '\n';
  }

  std::string_view code(Style style) const {
    switch (style) {
      case Style::Bold:
        return "\x1b[1m";
      case Style::Gutter:
        return "\x1b[1m\x1b[38;5;12m";
      case Style::Level:
        return level_ == Level::Error ? "\x1b[1m\x1b[38;5;9m" : "\x1b[1m\x1b[38;5;10m";
      case Style::Plain:
        break;
    }
    return {};
  }

  Level level_;
  bool color_;
  std::size_t gutter_width_;
  std::string out_;
};

}  // namespace

// The offset comes from subtracting pointers, so `span` must lie in `file`, whose text
// `source_text` points into.
std::optional<SourceRange> source_range(const native::SourceMap& map, native::FileId file,
                                        Span span) {
  if (map.is_default(span)) return std::nullopt;
  const std::string_view text = map.source_text(span);
  const auto start = static_cast<std::uint32_t>(text.data() - map.file_text(file).data());
  return SourceRange{file, start, start + static_cast<std::uint32_t>(text.size())};
}

std::string render(const Diagnostic& diagnostic, const native::SourceMap& map, bool color) {
  if (!diagnostic.range) {
    Renderer renderer(diagnostic.level, color, 0);
    renderer.header(diagnostic.message);
    renderer.blank();
    return renderer.take();
  }

  const SourceRange range = *diagnostic.range;
  const std::string_view text = map.file_text(range.file);
  // Clamping keeps the later indexing inside the text; an end before the start becomes an empty
  // span.
  const std::uint32_t start = std::min<std::uint32_t>(range.start, text.size());
  const std::uint32_t end = std::clamp<std::uint32_t>(range.end, start, text.size());
  // The first byte of the last character; an empty span marks the place it starts at.
  std::uint32_t last = start;
  if (end > start) {
    last = end - 1;
    while (last > start && is_continuation(static_cast<unsigned char>(text[last])))
      --last;
  }

  const Lines lines(text);
  const Line first_line = lines.containing(start);
  const Line last_line = lines.containing(last);
  const std::size_t start_column = width(first_line.text.substr(0, start - first_line.start));
  const std::size_t last_column = width(last_line.text.substr(0, last - last_line.start));

  Renderer out(diagnostic.level, color, std::to_string(last_line.number).size());
  out.header(diagnostic.message);
  // The location counts a tab as one character, while the marks count four columns: after two tabs
  // it says column 3 and the carets are indented by 8.
  const std::size_t characters =
      std::count_if(first_line.text.begin(), first_line.text.begin() + (start - first_line.start),
                    [](char c) { return !is_continuation(static_cast<unsigned char>(c)); });
  out.arrow(map.file_name(range.file) + ":" + std::to_string(first_line.number) + ":" +
            std::to_string(characters + 1));
  out.empty_gutter();

  if (first_line.number == last_line.number) {
    out.source(first_line);
    // An empty span still gets one caret.
    const std::size_t carets = std::max<std::size_t>(1, width(text.substr(start, end - start)));
    out.annotation(start_column, std::string(carets, '^'));
    out.blank();
    return out.take();
  }

  // A span over several lines: a line from its first line's start, down the left margin,
  // to its last character. Long spans show their first lines and their last two.
  const bool from_line_start =
      first_line.text.substr(0, start - first_line.start).find_first_not_of(" \t") ==
      std::string_view::npos;
  std::vector<std::uint32_t> shown;
  const std::uint32_t middle = std::min(first_line.number + 4, last_line.number);
  for (std::uint32_t n = first_line.number; n < middle; ++n)
    shown.push_back(n);
  if (middle < last_line.number - 1) shown.push_back(last_line.number - 1);
  shown.push_back(last_line.number);

  // Line numbers start at 1, so 0 means nothing has been drawn yet.
  std::uint32_t previous = 0;
  for (const std::uint32_t n : shown) {
    if (previous != 0 && n - previous > 2) {
      out.ellipsis();
    } else if (previous != 0 && n - previous == 2) {
      out.source(lines.at(n - 1), "| ");
    }
    previous = n;
    if (n == first_line.number) {
      out.source(first_line, from_line_start ? "/ " : "  ");
      // The extra underscore makes up for the two-column margin: at column 4, the lead and five
      // underscores put the caret at 6, under the text's column 4.
      if (!from_line_start) out.annotation(0, line_to_caret(' ', start_column + 1));
    } else {
      out.source(lines.at(n), "| ");
    }
  }
  out.annotation(0, line_to_caret('|', last_column + 1));
  out.blank();
  return out.take();
}

}  // namespace zindle::cli
