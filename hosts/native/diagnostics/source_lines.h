// A file's lines as the compiler draws them in diagnostics. Each character becomes the
// cells it takes on screen: a tab four spaces, a control character its Control Picture
// (U+2400 and up), a zero width joiner none, a text direction control U+FFFD, any other
// character one cell. Columns count cells, except in ` --> `, which counts characters.
//
// Whatever is asked is computed from the line's text once and kept, with a checkpoint
// every few kilobytes, so that many diagnostics on one long line each cost about as much
// as the part of the line they show.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace zindle::native {

class SourceLines {
 public:
  explicit SourceLines(std::string_view text);

  // The 1-based number of the line that holds byte `offset`. As in the compiler, a final
  // line break starts no line: the end of the file is on the last line.
  std::uint32_t line_of(std::uint32_t offset) const;
  std::uint32_t line_count() const { return static_cast<std::uint32_t>(starts_.size()); }
  // Where a line starts, and its text without the line break.
  std::uint32_t start(std::uint32_t line) const { return starts_[line - 1]; }
  std::string_view text(std::uint32_t line) const;

  struct Column {
    std::uint32_t cells = 0;       // where it is drawn
    std::uint32_t characters = 0;  // what ` --> ` says, less one
  };
  // The column of byte `offset` of the file on `line`. Past the line's text (the end of
  // the file after a final line break) the line break counts as a character.
  Column column(std::uint32_t line, std::uint32_t offset);

  // The line's width in cells.
  std::uint32_t width(std::uint32_t line) { return facts(line).width; }
  // The cells of the whitespace the line starts with, as the lexer knows whitespace; a
  // line of nothing else has `only_blanks` set.
  std::uint32_t indentation(std::uint32_t line) { return facts(line).indentation; }
  bool only_blanks(std::uint32_t line) { return facts(line).only_blanks; }

  // Appends what is drawn in cells [from, to) of the line.
  void append_cells(std::uint32_t line, std::uint32_t from, std::uint32_t to, std::string& out);

 private:
  // A place in a line where a character starts: byte offset in the line, and the cells
  // and characters before it.
  struct Mark {
    std::uint32_t byte = 0;
    std::uint32_t cells = 0;
    std::uint32_t characters = 0;
  };
  struct Facts {
    std::uint32_t width = 0;
    std::uint32_t characters = 0;
    std::uint32_t indentation = 0;
    bool only_blanks = true;
    std::vector<Mark> checkpoints;  // the first at the line's start
  };

  const Facts& facts(std::uint32_t line);
  // The last checkpoint at or before byte `byte` of the line, or before cell `cells`.
  Mark mark_before_byte(const Facts& facts, std::uint32_t byte) const;
  Mark mark_before_cell(const Facts& facts, std::uint32_t cells) const;

  std::string_view text_;
  std::vector<std::uint32_t> starts_;
  std::map<std::uint32_t, Facts> facts_;  // by line number, for the lines asked about
};

}  // namespace zindle::native
