// Offsets in the text the lexer sees and in the file as read. The source map drops a byte
// order mark and the CR of each CR LF; the expanded text and the positions in diagnostics
// keep both, as the compiler's JSON diagnostics do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zindle::native {

class OriginalOffsets {
 public:
  explicit OriginalOffsets(std::string_view original);

  // Where byte `offset` of the lexer's text stands in the file as read.
  std::size_t original(std::uint32_t offset) const;
  // Where byte `offset` of the file as read stands in the lexer's text: a dropped byte
  // maps to the byte after it.
  std::uint32_t lexed(std::size_t offset) const;

  // Whether the lexer's text is the file as read.
  bool unchanged() const { return bom_ == 0 && dropped_.empty(); }
  // The lexer's text of `original`, the text these offsets were made from, as
  // SourceMap::add_file makes it.
  std::string lexed_text(std::string_view original) const;

 private:
  std::size_t bom_ = 0;
  std::vector<std::uint32_t> dropped_;  // where each dropped CR stood, in the lexer's text
};

}  // namespace zindle::native
