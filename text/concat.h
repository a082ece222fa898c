// Strings joined from pieces.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace zindle {

// The pieces one after another, in one allocation: `concat({"`", name, "` needs a value"})`.
// Unlike `"`" + std::string(name) + ...`, it only appends: g++ 12 takes the insert at the
// front of the temporary that `operator+` inlines for an overlapping copy (-Wrestrict).
inline std::string concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const std::string_view piece : pieces)
    size += piece.size();
  std::string out;
  out.reserve(size);
  for (const std::string_view piece : pieces)
    out += piece;
  return out;
}

}  // namespace zindle
