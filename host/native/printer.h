// Writes a token stream as the compiler's `proc_macro::TokenStream` Display does: lexed
// streams keep their source spacing and doc comments, streams a macro built get the
// compiler's spacing rules, and long lines wrap as its pretty-printer wraps them.
#pragma once

#include <string>

#include "host/tokens.h"

namespace zindle::native {

std::string print(const TokenStream& stream);

}  // namespace zindle::native
