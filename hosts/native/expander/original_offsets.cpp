#include "hosts/native/expander/original_offsets.h"

#include <algorithm>

namespace zindle::native {

OriginalOffsets::OriginalOffsets(std::string_view original) {
  if (original.starts_with("\xEF\xBB\xBF")) bom_ = 3;
  for (std::size_t cr = original.find('\r', bom_); cr != original.npos;
       cr = original.find('\r', cr + 1)) {
    if (cr + 1 < original.size() && original[cr + 1] == '\n') {
      // The CRs dropped before this one shift it down in the lexer's text.
      dropped_.push_back(static_cast<std::uint32_t>(cr - bom_ - dropped_.size()));
    }
  }
}

std::string OriginalOffsets::lexed_text(std::string_view original) const {
  std::string text;
  text.reserve(original.size() - bom_ - dropped_.size());
  std::size_t from = bom_;
  for (std::size_t k = 0; k < dropped_.size(); ++k) {
    const std::size_t cr = dropped_[k] + k + bom_;
    text.append(original.substr(from, cr - from));
    from = cr + 1;
  }
  text.append(original.substr(from));
  return text;
}

std::size_t OriginalOffsets::original(std::uint32_t offset) const {
  const auto before = std::lower_bound(dropped_.begin(), dropped_.end(), offset);
  return offset + bom_ + static_cast<std::size_t>(before - dropped_.begin());
}

std::uint32_t OriginalOffsets::lexed(std::size_t offset) const {
  if (offset <= bom_) return 0;
  // The k-th dropped CR stood at dropped_[k] + k in the file after the byte order mark.
  std::size_t low = 0;
  std::size_t high = dropped_.size();
  while (low < high) {
    const std::size_t k = low + (high - low) / 2;
    if (dropped_[k] + k + bom_ < offset) {
      low = k + 1;
    } else {
      high = k;
    }
  }
  return static_cast<std::uint32_t>(offset - bom_ - low);
}

}  // namespace zindle::native
