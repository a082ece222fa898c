// Prints an expansion in the layout of the source it came from: the tokens are the ones the
// printer would print, and between two tokens that stood side by side in the source goes
// the source's own text between them (line breaks, indentation, comments).
#pragma once

#include <cstdint>
#include <string>

#include "host/tokens.h"
#include "hosts/native/lexer/source_map.h"

namespace zindle::native {

// The text that replaces an invocation whose group is `invocation`, starting at byte
// `invocation_start` of `file`. Comments before the input's first token are kept. Lines
// are indented less by as much as that token is indented deeper than the invocation, so
// that the content of `name! { ... }` lines up with where the invocation stood.
std::string print_in_source_layout(const TokenStream& expansion, const Group& invocation,
                                   const native::SourceMap& map, native::FileId file,
                                   std::uint32_t invocation_start);

}  // namespace zindle::native
