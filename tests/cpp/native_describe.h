// Test helper: a token stream written the way tests/native/probe/probe.rs `trees!` writes
// what `proc_macro` hands a macro, so lexer output compares against the compiler's.
#pragma once

#include <string>

#include "host/tokens.h"

namespace zindle::native::testing {

inline void describe_into(const TokenStream& stream, std::string& out) {
  for (const TokenTree& tree : stream) {
    if (const Group* g = tree.group()) {
      static constexpr const char* kOpen[] = {"(", "{", "[", "<none>"};
      static constexpr const char* kClose[] = {")", "}", "]", "</none>"};
      const auto d = static_cast<int>(g->delimiter());
      out += kOpen[d];
      out += ' ';
      describe_into(g->stream(), out);
      out += kClose[d];
      out += ' ';
    } else if (const Ident* i = tree.ident()) {
      out += "ident:" + i->display() + ' ';
    } else if (const Punct* p = tree.punct()) {
      out += "punct:";
      out += p->ch();
      if (p->spacing() == Spacing::Joint) out += ":joint";
      out += ' ';
    } else if (const Literal* l = tree.literal()) {
      out += "lit:" + l->text() + ' ';
    }
  }
}

inline std::string describe(const TokenStream& stream) {
  std::string out;
  describe_into(stream, out);
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

}  // namespace zindle::native::testing
