// The quoted form of a text inside a message, as Rust's `{:?}` writes a `str`.
#pragma once

#include <string>
#include <string_view>

namespace zindle {

std::string quoted(std::string_view text);

// Without these overloads an unqualified call with a std::string would pick std::quoted
// through argument-dependent lookup.
inline std::string quoted(const std::string& text) {
  return zindle::quoted(std::string_view(text));
}
inline std::string quoted(std::string& text) {
  return zindle::quoted(std::string_view(text));
}

}  // namespace zindle
