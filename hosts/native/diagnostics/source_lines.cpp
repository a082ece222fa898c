/*
 * Finds the line starts once, on construction, then measures a line the first time its facts are
 * asked for and keeps the result. `column` and `append_cells` look up the nearest earlier
 * checkpoint by binary search and step through characters from there. Measuring, locating and
 * drawing share `character_at` and `cell_count`, so their counts agree; a change to either
 * function affects all three. The text is held as a view and must outlive the object.
 */
#include "hosts/native/diagnostics/source_lines.h"

#include <algorithm>

#include "text/unicode/utf8.h"

namespace zindle::native {
namespace {

// Bounds how far `column` walks from a checkpoint. A character may straddle the mark, so
// neighbouring checkpoints lie 4096 to 4099 bytes apart.
constexpr std::uint32_t kCheckpointBytes = 4096;

struct Character {
  char32_t value = 0;
  std::uint32_t length = 1;  // bytes
};

// The character at `pos`; a byte that starts no well-formed one is U+FFFD on its own.
Character character_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  const std::uint32_t length = lead >= 0xC2 && lead < 0xE0   ? 2
                               : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4
                                                             : 0;
  // The length test comes before the continuation bytes are read. A lead byte 0xE2 at the very end
  // of the text needs three bytes, so it counts as one U+FFFD of length 1, and the scan goes on at
  // the next byte.
  if (length == 0 || pos + length > text.size()) return {U'\uFFFD', 1};
  for (std::uint32_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return {U'\uFFFD', 1};
  }
  std::size_t next = pos;
  return {utf8::decode(text, next), length};
}

bool is_text_direction_control(char32_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::uint32_t cell_count(char32_t c) {
  if (c == '\t') return 4;
  if (c == 0x200D) return 0;  // zero width joiner
  return 1;
}

// What is drawn in each of a character's cells.
std::string cell_text(char32_t c, std::string_view bytes) {
  // This is the text of one cell, not of the whole tab: `append_cells` repeats it for each cell
  // shown.
  if (c == '\t') return " ";
  std::string out;
  if (c < 0x20) {
    // The pictures follow the order of the control characters, so 0x1B becomes U+241B; 0x7F falls
    // outside that run and has its own case.
    utf8::append(0x2400 + c, out);
  } else if (c == 0x7F) {
    utf8::append(0x2421, out);
  } else if (is_text_direction_control(c) || c == 0xFFFD) {
    // Malformed bytes also arrive here as U+FFFD, so they are replaced in the output, not copied.
    utf8::append(0xFFFD, out);
  } else {
    out = bytes;
  }
  return out;
}

// Whitespace as the lexer knows it (Pattern_White_Space).
bool is_lexer_whitespace(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0x200E || c == 0x200F ||
         c == 0x2028 || c == 0x2029;
}

}  // namespace

SourceLines::SourceLines(std::string_view text) : text_(text) {
  starts_.push_back(0);
  // A break at the very end fails `i + 1 < size`: `a\nb\n` gets starts 0 and 2, and empty text
  // still has one line.
  for (std::size_t i = text.find('\n'); i != text.npos && i + 1 < text.size();
       i = text.find('\n', i + 1)) {
    starts_.push_back(static_cast<std::uint32_t>(i + 1));
  }
}

std::uint32_t SourceLines::line_of(std::uint32_t offset) const {
  const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
  return static_cast<std::uint32_t>(after - starts_.begin());
}

std::string_view SourceLines::text(std::uint32_t line) const {
  const std::uint32_t from = start(line);
  // `line` is 1-based, so `starts_[line]` is the next line's start, and the byte before it is the
  // line break. The last line has no next start and drops its final break separately.
  std::size_t to = line < starts_.size() ? starts_[line] - 1 : text_.size();
  if (line == starts_.size() && to > from && text_[to - 1] == '\n') --to;
  return text_.substr(from, to - from);
}

const SourceLines::Facts& SourceLines::facts(std::uint32_t line) {
  const auto known = facts_.find(line);
  if (known != facts_.end()) return known->second;
  Facts facts;
  const std::string_view line_text = text(line);
  bool indenting = true;
  std::uint32_t next_checkpoint = 0;
  for (std::size_t pos = 0; pos < line_text.size();) {
    // Recorded before the character is consumed, so the mark's counts cover only what precedes
    // `pos`.
    if (pos >= next_checkpoint) {
      facts.checkpoints.push_back(
          Mark{static_cast<std::uint32_t>(pos), facts.width, facts.characters});
      next_checkpoint = static_cast<std::uint32_t>(pos) + kCheckpointBytes;
    }
    // Printable ASCII other than the space, most of any line, one cell a byte.
    std::size_t run = pos;
    // Stopping the run at the next mark lets a long stretch of ASCII still get its checkpoints:
    // 10,000 letters get them at 0, 4096 and 8192.
    const std::size_t run_end = std::min<std::size_t>(line_text.size(), next_checkpoint);
    while (run<run_end&& static_cast<unsigned char>(line_text[run])> ' ' &&
           static_cast<unsigned char>(line_text[run]) < 0x7F) {
      ++run;
    }
    if (run > pos) {
      const auto length = static_cast<std::uint32_t>(run - pos);
      facts.width += length;
      facts.characters += length;
      indenting = false;
      facts.only_blanks = false;
      pos = run;
      continue;
    }
    const Character c = character_at(line_text, pos);
    const std::uint32_t cells = cell_count(c.value);
    if (!is_lexer_whitespace(c.value)) {
      indenting = false;
      facts.only_blanks = false;
    } else if (indenting) {
      facts.indentation += cells;
    }
    facts.width += cells;
    ++facts.characters;
    pos += c.length;
  }
  if (facts.only_blanks) facts.indentation = 0;
  // An empty line never enters the loop, but the lookups step back from `upper_bound` and need at
  // least one mark.
  if (facts.checkpoints.empty()) facts.checkpoints.push_back(Mark{});
  // Map nodes don't move, so references handed out earlier survive later insertions.
  return facts_.emplace(line, std::move(facts)).first->second;
}

SourceLines::Mark SourceLines::mark_before_byte(const Facts& facts, std::uint32_t byte) const {
  const auto after = std::upper_bound(facts.checkpoints.begin(), facts.checkpoints.end(), byte,
                                      [](std::uint32_t b, const Mark& m) { return b < m.byte; });
  return *(after - 1);
}

SourceLines::Mark SourceLines::mark_before_cell(const Facts& facts, std::uint32_t cells) const {
  const auto after = std::upper_bound(facts.checkpoints.begin(), facts.checkpoints.end(), cells,
                                      [](std::uint32_t c, const Mark& m) { return c < m.cells; });
  return *(after - 1);
}

SourceLines::Column SourceLines::column(std::uint32_t line, std::uint32_t offset) {
  const Facts& known = facts(line);
  const std::string_view line_text = text(line);
  const std::uint32_t relative = offset - start(line);
  // `offset` must not lie before the line's start, or the unsigned difference wraps. For `ab\n`,
  // offset 3 gives 3 characters but still 2 cells.
  if (relative >= line_text.size()) {
    return Column{known.width,
                  known.characters + (relative - static_cast<std::uint32_t>(line_text.size()))};
  }
  Mark mark = mark_before_byte(known, relative);
  // An offset inside a multi-byte character is rounded up to the character's end.
  while (mark.byte < relative) {
    const Character c = character_at(line_text, mark.byte);
    mark.byte += c.length;
    mark.cells += cell_count(c.value);
    ++mark.characters;
  }
  return Column{mark.cells, mark.characters};
}

void SourceLines::append_cells(std::uint32_t line, std::uint32_t from, std::uint32_t to,
                               std::string& out) {
  if (from >= to) return;
  const std::string_view line_text = text(line);
  Mark mark = mark_before_cell(facts(line), from);
  while (mark.byte < line_text.size() && mark.cells < to) {
    const Character c = character_at(line_text, mark.byte);
    const std::uint32_t count = cell_count(c.value);
    // Clips the character to the range asked for: a tab in cells 2 to 5, drawn from cell 4 on,
    // adds two spaces. A zero-width character leaves `low` no less than `high` and draws nothing.
    const std::uint32_t low = std::max(mark.cells, from);
    const std::uint32_t high = std::min(mark.cells + count, to);
    if (c.value >= 0x20 && c.value < 0x7F) {
      if (low < high) out += static_cast<char>(c.value);
    } else if (low < high) {
      const std::string drawn = cell_text(c.value, line_text.substr(mark.byte, c.length));
      for (std::uint32_t i = low; i < high; ++i)
        out += drawn;
    }
    mark.byte += c.length;
    mark.cells += count;
  }
}

}  // namespace zindle::native
