// The quoted form of a text inside a message, as Rust's `{:?}` writes a `str`.
#pragma once

#include <string>
#include <string_view>

namespace zindle {

std::string quoted(std::string_view text);

}  // namespace zindle
