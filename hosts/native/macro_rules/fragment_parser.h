// The fragment specifiers of `macro_rules!` matchers and a recursive-descent parser of the
// Rust grammar they name, over the flat tokens of tokens.h. The matcher asks it two things,
// as the compiler's matcher asks its parser: whether a fragment may start at a token, and
// where the fragment that starts there ends (or what is wrong with it).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "hosts/native/macro_rules/tokens.h"

namespace zindle::native::macro_rules {

enum class FragmentKind : std::uint8_t {
  Ident,
  Lifetime,
  Literal,
  Tt,
  Vis,
  Path,
  Ty,
  Pat,       // `pat`: top-level `|` from 2021 on
  PatParam,  // `pat_param`, and `pat` before 2021
  Expr,      // `expr`: `const { }` and `_` from 2024 on
  Expr2021,
  Stmt,
  Block,
  Item,
  Meta,
};

// The kind a specifier names; nothing for an unknown name. `pat` resolves by `edition`.
std::optional<FragmentKind> fragment_kind(std::string_view name, Edition edition);
// The specifier as written in diagnostics (`pat_param`, `expr_2021`, ...).
std::string_view fragment_name(FragmentKind kind);

// Whether a fragment of `kind` may start with `token`: the compiler's cheap first test,
// which decides whether a matcher position takes part in the parse at all.
bool may_begin_with(FragmentKind kind, const Token& token, Edition edition);

struct FragmentParse {
  bool ok = false;
  std::uint32_t end = 0;    // the token after the fragment
  std::string message;      // when not ok: the compiler's error
  std::uint32_t where = 0;  // ... at this token
};

// Parses one fragment of `kind` (neither `tt` nor `ident`, `lifetime`: those are one token)
// starting at tokens[start], which may_begin_with accepted.
FragmentParse parse_fragment(FragmentKind kind, std::span<const Token> tokens, std::uint32_t start,
                             Edition edition);

}  // namespace zindle::native::macro_rules
