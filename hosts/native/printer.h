// Writes a token stream as the compiler's `proc_macro::TokenStream` Display does: lexed
// streams keep their source spacing and doc comments, streams a macro built get the
// compiler's spacing rules, and long lines wrap as its pretty-printer wraps them.
//
// The compiler keeps source spacing for the very streams its lexer made. Here a stream
// counts as lexed when all its trees came from the native lexer, first and last tree at
// the ends; so a new stream holding exactly the trees of a lexed one, unchanged and in
// order, still prints with source spacing (the compiler would respace it).
#pragma once

#include <string>

#include "host/tokens.h"

namespace zindle::native {

std::string print(const TokenStream& stream);

}  // namespace zindle::native
