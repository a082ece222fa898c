#include "hosts/native/expander/original_offsets.h"

#include <algorithm>

namespace zindle::native {

OriginalOffsets::OriginalOffsets(std::string_view original) {
  if (original.starts_with("\xEF\xBB\xBF")) bom_ = 3;
  std::uint32_t seen = 0;
  for (std::size_t i = bom_; i < original.size(); ++i) {
    if (original[i] == '\r' && i + 1 < original.size() && original[i + 1] == '\n') {
      dropped_.push_back(seen);
      continue;
    }
    ++seen;
  }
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
