// Keeping a `macro_rules!` fragment in one piece once its stream has been rebuilt.
//
// The compiler's parser ignores the delimiters of an invisible group that a proc macro hands
// back (rust-lang/rust#67062): `$e * 2` with `$e` = `1 + 2` would compute `1 + 2 * 2`. Only
// the levels the engine rebuilds are affected; an unchanged group goes back as the
// compiler's own tree and keeps its fragments whole.
#pragma once

#include <vector>

#include "host/tokens.h"

namespace zindle {

// Puts in parentheses, with the invisible group's spans, every invisible group of `level`
// (a level the engine rebuilt) that holds more than one token tree and that its neighbours
// would otherwise take apart:
//
// - an operator after it that binds tighter than the weakest operator at the top of its
//   content (or as tightly, where that operator does not group from the left): `.` of a
//   method call or field, `?`, `as`, a call `(...)` or index `[...]`, a binary operator;
// - an operator before it that binds tighter than that (or as tightly, where it does not
//   group from the right), a unary `-`, `!`, `*`, `&` or `&mut` included;
// - a field access at its end followed by `(...)`, a cast at its end followed by `<`, and a
//   block-like expression at its start (`if`, `match`, `loop`, ...) followed by any operator.
//
// Content that starts with `return`, `break` or a closure only extends to the right, so only
// what follows it counts. Nothing else is touched: a group with one token tree, a group
// next to no operator (items, statements, most types and patterns), and content that is no
// expression the reader understands all keep their invisible delimiters.
void parenthesize_fragments(std::vector<TokenTree>& level);

}  // namespace zindle
