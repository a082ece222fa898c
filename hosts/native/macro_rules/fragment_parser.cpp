/*
 * Finds how far a macro fragment such as `$e:expr` reaches in a flattened token array.
 * may_begin_with() judges from one token whether a fragment can start there; parse_fragment() then
 * runs a recursive descent parser from that token and returns the index just past the fragment, or
 * a message and the token it concerns. The parser builds no tree: it only moves a cursor, and it
 * gives up by throwing a ParseError that does not leave parse_fragment(). Fragments forwarded from
 * another macro arrive as invisible groups and are mostly judged by the kind recorded on them. The
 * `literal` parser relies on may_begin_with() having been asked first.
 */
#include "hosts/native/macro_rules/fragment_parser.h"

#include <array>
#include <utility>

namespace zindle::native::macro_rules {
namespace {

// Pairs a specifier as it is written in a matcher with its kind; fragment_kind() and
// fragment_name() read the table in opposite directions.
struct Names {
  std::string_view name;
  FragmentKind kind;
};
// The size is written out, so it has to follow the list: too large a number would add entries with
// an empty name.
constexpr std::array<Names, 15> kNames = {{
    {"ident", FragmentKind::Ident},
    {"lifetime", FragmentKind::Lifetime},
    {"literal", FragmentKind::Literal},
    {"tt", FragmentKind::Tt},
    {"vis", FragmentKind::Vis},
    {"path", FragmentKind::Path},
    {"ty", FragmentKind::Ty},
    {"pat", FragmentKind::Pat},
    {"pat_param", FragmentKind::PatParam},
    {"expr", FragmentKind::Expr},
    {"expr_2021", FragmentKind::Expr2021},
    {"stmt", FragmentKind::Stmt},
    {"block", FragmentKind::Block},
    {"item", FragmentKind::Item},
    {"meta", FragmentKind::Meta},
}};

// Identifiers that may start an expression although they are keywords.
constexpr std::array<std::string_view, 21> kExprKeywords = {
    "async",  "do",   "box", "break",  "const", "continue", "false",
    "for",    "gen",  "if",  "let",    "loop",  "match",    "move",
    "return", "true", "try", "unsafe", "while", "yield",    "static"};
// The same for types. `_` is listed here but not for expressions, where can_begin_expr_here() and
// may_begin_with() add it in the places that allow it.
constexpr std::array<std::string_view, 8> kTypeKeywords = {"_",      "for",    "impl",   "fn",
                                                           "unsafe", "extern", "typeof", "dyn"};

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
  for (std::string_view item : list) {
    if (item == text) return true;
  }
  return false;
}

// A raw identifier passes whatever its text. A reserved word passes only as a path keyword or
// through the list, so `match` may start an expression and `where` may not.
bool ident_can_begin_expr(const Token& token, Edition edition) {
  return token.raw || !is_reserved_ident(token.text, edition) ||
         is_path_segment_keyword(token.text) || one_of(token.text, kExprKeywords);
}

bool ident_can_begin_type(const Token& token, Edition edition) {
  return token.raw || !is_reserved_ident(token.text, edition) ||
         is_path_segment_keyword(token.text) || one_of(token.text, kTypeKeywords);
}

bool is_open(const Token& token, Delimiter delimiter) {
  return token.kind == TokenKind::Open && token.delimiter == delimiter;
}

bool can_begin_expr(const Token& token, Edition edition) {
  switch (token.kind) {
    case TokenKind::Ident:
      return ident_can_begin_expr(token, edition);
    case TokenKind::Open:
    case TokenKind::Literal:
    case TokenKind::Lifetime:
      return true;
    case TokenKind::Op:
      // Operators arrive glued, so the double forms are listed too: `||` is a closure without
      // parameters, `&&` two borrows, and `<<` the start of `<<T as A>::B as C>::D`. `#` starts an
      // attribute.
      return token.text == "!" || token.text == "-" || token.text == "*" || token.text == "|" ||
             token.text == "||" || token.text == "&" || token.text == "&&" || token.text == ".." ||
             token.text == "..." || token.text == "..=" || token.text == "<" ||
             token.text == "<<" || token.text == "::" || token.text == "#";
    default:
      return false;
  }
}

bool can_begin_type(const Token& token, Edition edition) {
  switch (token.kind) {
    case TokenKind::Ident:
      return ident_can_begin_type(token, edition);
    case TokenKind::Open:
      // `(` opens a tuple and `[` a slice or array. An invisible group passes as well and is
      // judged by type().
      return token.delimiter != Delimiter::Brace;
    case TokenKind::Lifetime:
      return true;
    case TokenKind::Op:
      return token.text == "!" || token.text == "*" || token.text == "&" || token.text == "&&" ||
             token.text == "?" || token.text == "<" || token.text == "<<" || token.text == "::";
    default:
      return false;
  }
}

bool can_begin_literal_maybe_minus(const Token& token) {
  return token.kind == TokenKind::Literal || is_op(token, "-") ||
         (token.kind == TokenKind::Ident && !token.raw &&
          (token.text == "true" || token.text == "false")) ||
         is_open(token, Delimiter::None);
}

// The kind of the fragment an invisible group was made around, `pat_param` taken as `pat`
// and `expr_2021` as `expr`; nothing for another token or an invisible group of unknown
// origin (which is taken for whatever is expected).
std::optional<FragmentKind> forwarded_kind(const Token& token) {
  // The token stores the kind plus one, so that 0 can mean an unknown origin: a stored 4 is the
  // kind with value 3.
  if (!is_open(token, Delimiter::None) || token.fragment == 0) return std::nullopt;
  const auto kind = static_cast<FragmentKind>(token.fragment - 1);
  if (kind == FragmentKind::PatParam) return FragmentKind::Pat;
  if (kind == FragmentKind::Expr2021) return FragmentKind::Expr;
  return kind;
}

template <std::size_t N>
bool kind_in(FragmentKind kind, const std::array<FragmentKind, N>& kinds) {
  for (FragmentKind k : kinds) {
    if (k == kind) return true;
  }
  return false;
}

// An `expr` fragment that is one literal, maybe negated: the compiler lets `literal` take it.
bool literal_like(const Group& group) {
  const TokenStream& content = group.stream();
  // `i` is the index of the one tree that may be the literal: 0 for `5`, 1 for `-5`. The size test
  // then turns away `1 + 2` (three trees) and an empty group. `true` and `false` count only
  // without a minus.
  std::size_t i = 0;
  if (content.size() == 2 && content[0].is_punct('-')) i = 1;
  if (i + 1 != content.size()) return false;
  const Ident* ident = content[i].ident();
  return content[i].literal() != nullptr || (i == 0 && ident != nullptr && !ident->is_raw() &&
                                             (ident->text() == "true" || ident->text() == "false"));
}

constexpr const char* kAfterLabel = "expected `while`, `for`, `loop` or `{` after a label";

// Thrown by the parser to abandon a fragment; `where` is an index into the token array, not a
// source span. parse_fragment() turns it into a result, and invisible_holds_path() takes it as a
// plain "no".
struct ParseError {
  std::string message;
  std::uint32_t where;
};

// The parser proper. It reads tokens[pos] onwards; a group's content is read by moving into
// it and out again, and the end of the current level is its Close (or End) token. A glued
// token may be taken apart (`>>` closing two generic lists): `split` counts the characters
// of the current token already taken.
class Parser {
 public:
  // The tokens are not copied, so they must outlive the parser, and `pos` must be the index of one
  // of them: cur() does not check it.
  Parser(std::span<const Token> tokens, std::uint32_t pos, Edition edition, StackBound stack)
      : tokens_(tokens), pos_(pos), edition_(edition), stack_(stack) {}

  std::uint32_t pos() const { return pos_; }
  bool split() const { return split_ != 0; }

  // `true` lets item() accept what only a whole `item` fragment may be: a forwarded item, or a
  // macro call such as `m! { }`. statement() passes false, because it reads both by other means.
  void item_fragment() {
    if (!item(true)) fail("expected an item keyword");
  }
  void block_fragment() { block(); }
  // `false` leaves a closing `;` unread, so that a matcher such as `$s:stmt;` still finds it.
  void stmt_fragment() {
    if (!statement(false)) fail("expected a statement");
  }
  void pat_fragment(bool top_alt) { pattern(top_alt); }
  void expr_fragment() { expr(); }
  void ty_fragment() { type(true); }
  // A `path` fragment follows the rules of types, so `Vec<u8>` is taken whole without needing
  // `::<`.
  void path_fragment() { path(PathStyle::Type); }
  void meta_fragment() { meta(); }
  void vis_fragment() { visibility(); }
  void literal_fragment() {
    if (is_invisible()) {
      // may_begin_with let through only a literal, or an expression that is one.
      bump();
      return;
    }
    // may_begin_with() accepts a `-` without seeing what follows it, so `-x` comes this far and
    // fails below.
    eat_op("-");
    if (cur().kind == TokenKind::Literal || kw("true") || kw("false")) {
      bump();
      return;
    }
    fail_expected("literal");
  }

 private:
  // Says what may follow a path segment. Type takes `Vec<u8>`, `Vec::<u8>` and `Fn(A) -> B`; Expr
  // takes only the `::<` form, since `a < b` is a comparison there; Mod takes bare segments.
  enum class PathStyle { Expr, Type, Mod };
  // `no_struct` keeps `{` from being read as part of the expression, so in `if x { }` the brace is
  // left for the block. `statement` makes a block-like expression end at once. Operands clear
  // `statement` but keep `no_struct`; expressions inside delimiters start afresh with neither.
  struct Restrictions {
    bool no_struct = false;
    bool statement = false;
  };

  // ---- tokens ----
  const Token& cur() const { return tokens_[pos_]; }
  // Counts token trees, not tokens: the `next` of an Open token lies past its whole group. From
  // `f` in `f (a) b`, peek(1) is the `(` and peek(2) is `b`.
  const Token& peek(std::uint32_t n = 1) const {
    std::uint32_t at = pos_;
    for (std::uint32_t i = 0; i < n; ++i)
      at = tokens_[at].next;
    return tokens_[at];
  }
  // Only the part of the operator not yet taken: `>>` with split_ at 1 reads as `>`. For other
  // tokens it is empty, so each operator test fails on them.
  std::string_view cur_op() const {
    return cur().kind == TokenKind::Op ? cur().text.substr(split_) : std::string_view();
  }
  // The Close token of the group being read counts as the end, so a rule working inside a group
  // cannot run out of it.
  bool at_end() const { return cur().kind == TokenKind::Close || cur().kind == TokenKind::End; }
  // Drops whatever is left of a glued token, and steps over the whole group when the cursor is on
  // an Open token.
  void bump() {
    split_ = 0;
    pos_ = cur().next;
  }
  // Compares all that is left of the operator, so op("&") is false on `&&`. Where a glued token
  // may be divided, starts_with_char() and eat_char() are used instead.
  bool op(std::string_view text) const { return cur_op() == text; }
  bool eat_op(std::string_view text) {
    if (!op(text)) return false;
    bump();
    return true;
  }
  // Takes one character off the current punctuation if it starts with `c`.
  bool eat_char(char c) {
    const std::string_view text = cur_op();
    if (text.empty() || text[0] != c) return false;
    // On `>>` the first call raises split_ to 1 and stays on the token; the second sees the one
    // remaining character and moves on. So split_ never reaches the token's full length.
    if (text.size() == 1) {
      bump();
    } else {
      ++split_;
    }
    return true;
  }
  bool starts_with_char(char c) const {
    const std::string_view text = cur_op();
    return !text.empty() && text[0] == c;
  }
  // `_` is an identifier token, so it is tested here as well. A token partly taken is an operator
  // and never a keyword.
  bool kw(std::string_view text) const { return split_ == 0 && is_ident(cur(), text); }
  bool eat_kw(std::string_view text) {
    if (!kw(text)) return false;
    bump();
    return true;
  }
  bool is_group(Delimiter delimiter) const { return is_open(cur(), delimiter); }
  bool is_invisible() const { return is_group(Delimiter::None); }
  bool is_lifetime() const { return cur().kind == TokenKind::Lifetime; }
  // An identifier that is not a keyword (raw ones are never keywords).
  bool plain_ident(const Token& token) const {
    return token.kind == TokenKind::Ident &&
           (token.raw || !is_reserved_ident(token.text, edition_));
  }
  bool is_plain_ident() const { return plain_ident(cur()); }
  void expect_ident() {
    if (is_invisible()) fail("expected identifier, found metavariable");
    if (!is_plain_ident()) fail_expected("identifier");
    bump();
  }

  // Blames the token at the cursor, so it has to be called before moving on. Places that must
  // blame an earlier or an inner token throw ParseError themselves.
  [[noreturn]] void fail(std::string message) const { throw ParseError{std::move(message), pos_}; }
  [[noreturn]] void fail_expected(std::string_view what) const {
    fail("expected " + std::string(what) + ", found " + describe_token(cur(), edition_));
  }
  void expect_op(std::string_view text) {
    if (!eat_op(text)) fail("expected `" + std::string(text) + "`, found " + found());
  }
  std::string found() const { return describe_token(cur(), edition_); }
  // An invisible group at the cursor made around a fragment of one of `kinds`, or of
  // unknown origin; false for any other token.
  template <std::size_t N>
  bool invisible_of(const std::array<FragmentKind, N>& kinds) const {
    if (!is_invisible()) return false;
    const std::optional<FragmentKind> kind = forwarded_kind(cur());
    return !kind || kind_in(*kind, kinds);
  }
  // A forwarded `vis` where an item must follow it.
  std::string vis_without_item() const {
    // Spells the visibility back from its trees: `pub (crate)` becomes `pub(crate)`, and an empty
    // one leaves nothing between the backticks. The cursor must be on an invisible group, which
    // callers make sure of by testing for the Vis kind.
    std::string text;
    for (const TokenTree& tree : cur().first->group()->stream()) {
      if (const Ident* ident = tree.ident()) {
        text += ident->display();
      } else if (const Group* group = tree.group()) {
        std::string inner;
        for (const TokenTree& part : group->stream()) {
          if (!inner.empty()) inner += ' ';
          inner += part.ident() != nullptr ? part.ident()->display() : "";
        }
        text += "(" + inner + ")";
      }
    }
    return "visibility `" + text + "` is not followed by an item";
  }
  // Whether the invisible group at the cursor holds one path (a `ty` fragment may).
  bool invisible_holds_path() {
    // A trial parse: the cursor goes one token into the group, path() runs, and the answer is yes
    // only if it stopped at the group's end. `Vec<u8>` passes and `&T` does not. Cursor and split
    // are put back either way, so the caller can still take the group as one token.
    const std::uint32_t save = pos_;
    pos_ = save + 1;
    split_ = 0;
    bool whole = false;
    try {
      path(PathStyle::Type);
      whole = split_ == 0 && at_end();
    } catch (const ParseError&) {
    }
    pos_ = save;
    split_ = 0;
    return whole;
  }
  // Every cycle of the grammar's recursion passes through a function that calls this first.
  void descend() const {
    if (stack_.reached()) fail(kTooDeepMessage);
  }
  void expect_end() {
    if (!at_end()) fail("unexpected token: " + found());
  }

  // Runs `body` inside the group at the cursor, requires it to read the whole content,
  // and moves past the group.
  template <typename Body>
  void inside(Body&& body) {
    descend();
    // `open + 1` is the first token of the content, or the Close token if the group is empty,
    // while `tokens_[open].next` lies past the whole group. `body` must leave the cursor on that
    // Close token.
    const std::uint32_t open = pos_;
    pos_ = open + 1;
    split_ = 0;
    body();
    if (split_ != 0 || !at_end()) fail("unexpected token: " + found());
    pos_ = tokens_[open].next;
  }
  // Items separated by commas inside the group at the cursor, a trailing comma allowed.
  template <typename Element>
  void comma_list(Element&& element) {
    inside([&] {
      // An empty group never calls `element`. In `(a, b,)` the loop test finds the end after the
      // last comma; a comma with nothing before it is left for `element` to refuse.
      while (!at_end()) {
        element();
        if (at_end()) break;
        expect_op(",");
      }
    });
  }
  void skip_group() { bump(); }

  // `#` counts only with a bracket group right after it, so the `#!` of an inner attribute is left
  // unread. Doc comments are passed over as attributes too.
  void outer_attributes() {
    for (;;) {
      if (cur().kind == TokenKind::DocComment) {
        bump();
      } else if (op("#") && is_open(peek(), Delimiter::Bracket)) {
        bump();
        inside([&] { meta(); });
      } else {
        return;
      }
    }
  }

  // ---- paths ----
  bool path_start() const {
    // An invisible group does not count as a start here; callers that accept a forwarded path test
    // for one separately.
    if (op("::")) return true;
    if (cur().kind != TokenKind::Ident || split_ != 0) return false;
    return cur().raw || !is_reserved_ident(cur().text, edition_) ||
           is_path_segment_keyword(cur().text);
  }
  void path_segment_ident() {
    if (cur().kind == TokenKind::Ident && (cur().raw || !is_reserved_ident(cur().text, edition_) ||
                                           is_path_segment_keyword(cur().text))) {
      bump();
      return;
    }
    fail_expected("identifier");
  }
  // Stops at the first token that cannot continue the path. A forwarded group stands for the
  // entire path, so no further segments are read after it.
  void path(PathStyle style) {
    if (is_invisible()) {
      const std::optional<FragmentKind> kind = forwarded_kind(cur());
      // A forwarded type is taken only when its content is itself a path; this needs a look
      // inside, as the kind alone does not tell.
      if (kind && *kind != FragmentKind::Path &&
          !(*kind == FragmentKind::Ty && invisible_holds_path())) {
        fail("expected identifier, found metavariable");
      }
      bump();
      return;
    }
    eat_op("::");
    for (;;) {
      path_segment_ident();
      if (style == PathStyle::Type) {
        // The `::` of `Vec::<u8>` is dropped only when `<` follows; otherwise it joins the next
        // segment and is handled at the end of the loop.
        if (op("::") &&
            (peek().kind == TokenKind::Op && (peek().text == "<" || peek().text == "<<"))) {
          bump();
        }
        // These three are whole operators that merely begin with `<`. `<<` is let through, as in
        // `Vec<<T as A>::B>`, where its first half opens the list.
        if (starts_with_char('<') && !op("<=") && !op("<<=") && !op("<-")) {
          generic_args();
        } else if (is_group(Delimiter::Parenthesis)) {
          // The `Fn(A, B) -> C` form. The result takes no `+`, so in `Fn() -> A + Send` the `+
          // Send` is left for the bounds around it.
          comma_list([&] { type(true); });
          if (eat_op("->")) type(false);
        }
      } else if (style == PathStyle::Expr) {
        if (op("::") &&
            (peek().kind == TokenKind::Op && (peek().text == "<" || peek().text == "<<"))) {
          bump();
          generic_args();
        }
      }
      if (!op("::")) return;
      // `::` is taken only when an identifier follows, so a path before `::*` or `::{` ends with
      // the `::` still unread.
      const Token& after = peek();
      if (after.kind != TokenKind::Ident) return;
      bump();
    }
  }
  // Both brackets are taken by character, so lists can share a glued token: in `A<B<u8>>` the
  // inner list takes the first `>` and the outer one the second. With `Vec<u8>=` the rest of the
  // token then reads as `=`.
  void generic_args() {
    if (!eat_char('<')) fail_expected("`<`");
    while (!starts_with_char('>')) {
      if (at_end()) fail("expected one of `,` or `>`, found " + found());
      generic_arg();
      if (starts_with_char('>')) break;
      expect_op(",");
    }
    eat_char('>');
  }
  void generic_arg() {
    descend();
    if (is_lifetime()) {
      bump();
      return;
    }
    // A constant argument is a block or a literal, maybe negated; other constant expressions have
    // to stand in braces.
    if (is_group(Delimiter::Brace)) {
      block();
      return;
    }
    if (cur().kind == TokenKind::Literal || op("-")) {
      eat_op("-");
      if (cur().kind != TokenKind::Literal) fail_expected("literal");
      bump();
      return;
    }
    if (is_plain_ident() && split_ == 0) {
      const Token& next = peek();
      // A name followed by `<` is undecided: `Item<T> = U` is a constraint while `Vec<T>` is a
      // type. It is read as a constraint first and undone if no `=` or `:` comes after it.
      const bool has_args = next.kind == TokenKind::Op && next.text == "<";
      if (is_op(next, "=") || is_op(next, ":") || has_args) {
        // An associated item constraint `Item = T` or `Item: Bound`, possibly with generic
        // arguments of its own; otherwise a type.
        const std::uint32_t save = pos_;
        bump();
        if (has_args) generic_args();
        if (eat_op("=")) {
          if (is_group(Delimiter::Brace) || cur().kind == TokenKind::Literal) {
            generic_arg();
          } else {
            type(true);
          }
          return;
        }
        if (eat_op(":")) {
          bounds();
          return;
        }
        // Neither `=` nor `:` came, so it was a type: go back and let type() read it from its
        // first token. The cursor was on a whole token at `save`, so 0 is the right split.
        pos_ = save;
        split_ = 0;
      }
    }
    type(true);
  }
  // `<T as Trait>::rest` with the cursor at `<` (or `<<`).
  void qualified_path(PathStyle style) {
    // One character only: in `<<T as A>::B as C>::D` the first `<` opens the outer path, and
    // type() finds the second and comes back here for the inner one.
    eat_char('<');
    type(true);
    if (eat_kw("as")) path(PathStyle::Type);
    if (!eat_char('>')) fail("expected `>`, found " + found());
    expect_op("::");
    path(style);
  }

  // ---- types ----
  void type(bool allow_plus) {
    // `allow_plus` says whether `+ Bound` may continue the type. It is off after `&`, `*const`,
    // `->` and `as`, so in `x as A + B` the type is `A` and the `+` remains an addition.
    descend();
    if (is_group(Delimiter::Parenthesis)) {
      std::size_t count = 0;
      bool trailing = false;
      inside([&] {
        while (!at_end()) {
          type(true);
          ++count;
          trailing = false;
          if (at_end()) break;
          expect_op(",");
          trailing = true;
        }
      });
      // Only one type without a trailing comma is a parenthesized type, which may go on as `(A) +
      // B`. `()`, `(A,)` and `(A, B)` are tuples and end here.
      if (count == 1 && !trailing && allow_plus && op("+")) {
        bump();
        bounds();
      }
      return;
    }
    if (is_group(Delimiter::Bracket)) {
      inside([&] {
        type(true);
        // `[T]` is a slice; with `;` and a length it is an array.
        if (eat_op(";")) expr();
      });
      return;
    }
    if (is_invisible()) {
      if (!invisible_of(std::array{FragmentKind::Ty, FragmentKind::Path})) fail_expected("type");
      bump();
      if (allow_plus && eat_op("+")) bounds();
      return;
    }
    if (eat_op("!")) return;
    if (eat_op("*")) {
      if (!eat_kw("const") && !eat_kw("mut")) {
        fail("expected `mut` or `const` keyword in raw pointer type");
      }
      type(false);
      return;
    }
    // Taken by character, so `&&T` is a reference to a reference: the first `&` goes here and the
    // second is met by the nested type().
    if (starts_with_char('&')) {
      eat_char('&');
      if (is_lifetime()) bump();
      eat_kw("mut");
      type(false);
      return;
    }
    if (kw("_")) {
      bump();
      return;
    }
    if (kw("fn") || kw("unsafe") || kw("extern")) {
      fn_pointer();
      return;
    }
    // `for<'a>` may introduce a function pointer or a trait, and only what comes after the
    // lifetimes tells which.
    if (kw("for")) {
      bump();
      generic_params();
      if (kw("fn") || kw("unsafe") || kw("extern")) {
        fn_pointer();
        return;
      }
      path(PathStyle::Type);
      if (allow_plus && eat_op("+")) bounds();
      return;
    }
    if (eat_kw("impl")) {
      bounds(allow_plus);
      return;
    }
    // In the 2015 edition `dyn` is also an ordinary name, so it is a keyword there only when a
    // path or a lifetime follows.
    if (kw("dyn") &&
        (edition_ >= Edition::E2018 || path_start_at(peek()) || is_lifetime_at(peek()))) {
      bump();
      bounds(allow_plus);
      return;
    }
    // A lifetime alone is no type, but `'a + Trait` is an old-style list of bounds and goes on
    // below.
    if (is_lifetime() && !is_op(peek(), "+")) fail("expected type, found lifetime");
    if (op("?") || is_lifetime()) {
      bounds(allow_plus);
      return;
    }
    if (starts_with_char('<') && !op("<=")) {
      qualified_path(PathStyle::Type);
      return;
    }
    if (path_start()) {
      path(PathStyle::Type);
      // A macro call in type position, such as `m![u8]`. Its group is skipped without being read.
      if (op("!") && peek().kind == TokenKind::Open) {
        bump();
        skip_group();
        return;
      }
      if (allow_plus && eat_op("+")) bounds();
      return;
    }
    fail_expected("type");
  }
  bool path_start_at(const Token& token) const {
    return is_op(token, "::") || (token.kind == TokenKind::Ident &&
                                  (token.raw || !is_reserved_ident(token.text, edition_) ||
                                   is_path_segment_keyword(token.text)));
  }
  static bool is_lifetime_at(const Token& token) { return token.kind == TokenKind::Lifetime; }
  void fn_pointer() {
    // The qualifiers are optional but their order is fixed: `unsafe`, then `extern` with or
    // without an ABI string, then `fn`.
    eat_kw("unsafe");
    if (eat_kw("extern") && cur().kind == TokenKind::Literal) bump();
    if (!eat_kw("fn")) fail_expected("`fn`");
    if (!is_group(Delimiter::Parenthesis)) fail("expected `(`, found " + found());
    comma_list([&] {
      outer_attributes();
      if (op("...")) {
        bump();
        return;
      }
      // `name: T` or `_: T`, or a bare type.
      if ((is_plain_ident() || kw("_")) && is_op(peek(), ":")) {
        bump();
        bump();
      }
      type(true);
    });
    if (eat_op("->")) type(false);
  }
  void bounds(bool allow_plus = true) {
    // At least one bound is required; with `allow_plus` off, exactly one is read.
    bound();
    while (allow_plus && op("+")) {
      bump();
      // A `+` may be the last thing in the list. It has been taken by now, and the list ends here
      // if nothing that can start a bound follows.
      if (at_end() ||
          !(is_lifetime() || op("?") || op("~") || kw("const") || kw("async") || kw("for") ||
            path_start() || is_group(Delimiter::Parenthesis) || starts_with_char('<'))) {
        return;
      }
      bound();
    }
  }
  void bound() {
    descend();
    if (is_lifetime()) {
      bump();
      return;
    }
    if (is_group(Delimiter::Parenthesis)) {
      inside([&] { bound(); });
      return;
    }
    if (is_invisible()) {
      bump();
      return;
    }
    // The modifiers come in this order, each optional: `~const` or `const`, `async`, `?`, then
    // `for<'a>`. `?Sized` uses one of them and `Fn(A)` none.
    if (eat_op("~")) eat_kw("const");
    eat_kw("const");
    eat_kw("async");
    eat_op("?");
    if (eat_kw("for")) generic_params();
    if (starts_with_char('<') && !op("<=")) {
      qualified_path(PathStyle::Type);
      return;
    }
    if (!path_start()) fail_expected("one of `(`, `::`, `<`, `?`, `for`, lifetime, or path");
    path(PathStyle::Type);
  }
  // `<'a: 'b, T: Bound = Default, const N: usize = 3>`, when one is at the cursor.
  void generic_params() {
    // Does nothing when there is no list, so callers need not test first. `<=` is an operator and
    // does not open one.
    if (!starts_with_char('<') || op("<=")) return;
    eat_char('<');
    while (!starts_with_char('>')) {
      if (at_end()) fail("expected `>`, found " + found());
      outer_attributes();
      if (is_lifetime()) {
        bump();
        if (eat_op(":")) {
          // A lifetime's bounds are lifetimes only, possibly none, and a trailing `+` is accepted.
          while (is_lifetime()) {
            bump();
            if (!eat_op("+")) break;
          }
        }
      } else if (eat_kw("const")) {
        expect_ident();
        expect_op(":");
        type(true);
        if (eat_op("=")) generic_arg();
      } else {
        expect_ident();
        // `T:` with nothing after the colon is legal, so bounds() is called only when the
        // parameter does not end right there.
        if (eat_op(":") && !starts_with_char('>') && !op(",") && !op("=")) bounds();
        if (eat_op("=")) type(true);
      }
      if (starts_with_char('>')) break;
      expect_op(",");
    }
    eat_char('>');
  }
  void where_clause() {
    if (!eat_kw("where")) return;
    for (;;) {
      // These tokens can follow a where clause. Testing them on each round allows an empty clause
      // and a trailing comma; `=` is here for type aliases, whose clause may stand before the
      // value.
      if (is_group(Delimiter::Brace) || op(";") || op("=") || at_end()) return;
      if (is_lifetime()) {
        bump();
        expect_op(":");
        while (is_lifetime()) {
          bump();
          if (!eat_op("+")) break;
        }
      } else {
        if (eat_kw("for")) generic_params();
        type(true);
        expect_op(":");
        // As with generic parameters, `T:` may have no bounds at all.
        if (!op(",") && !is_group(Delimiter::Brace) && !op(";")) bounds();
      }
      if (!eat_op(",")) return;
    }
  }

  // ---- patterns ----
  void pattern(bool top_alt) {
    // With `top_alt` the pattern may be `A | B`, with a `|` in front as well. Closure parameters
    // and `pat_param` turn it off, because there the `|` belongs to what follows.
    if (top_alt) {
      if (op("|")) bump();
      pattern_no_top_alt();
      while (op("|")) {
        bump();
        pattern_no_top_alt();
      }
      return;
    }
    pattern_no_top_alt();
  }
  // Decides whether `..` has an upper end: in `[a, .., b]` the comma cannot start one, so the `..`
  // stands alone.
  bool range_end_start() const {
    return cur().kind == TokenKind::Literal || op("-") || path_start() || starts_with_char('<') ||
           is_invisible();
  }
  void range_end() {
    if (eat_op("-")) {
      if (cur().kind != TokenKind::Literal) fail_expected("literal");
      bump();
      return;
    }
    if (cur().kind == TokenKind::Literal || is_invisible()) {
      bump();
      return;
    }
    if (starts_with_char('<')) {
      qualified_path(PathStyle::Expr);
      return;
    }
    path(PathStyle::Expr);
  }
  // After a pattern that can start a range (literal, path): `..=`, `...` or `..` with an end.
  void range_rest() {
    // `..=` and `...` must have an end, whereas `..` may stay open, as in `5..`.
    if (op("..=") || op("...")) {
      bump();
      range_end();
    } else if (op("..")) {
      bump();
      if (range_end_start()) range_end();
    }
  }
  void pattern_no_top_alt() {
    descend();
    // The noun serves one pattern only and is reset at once. `let` sets it to "identifier" for the
    // pattern right after it, and patterns nested in that one say "pattern" again.
    const std::string_view noun = std::exchange(pattern_noun_, "pattern");
    if (kw("_")) {
      bump();
      return;
    }
    // Taken by character, so `&&x` is two reference patterns, the second read by the nested call.
    if (starts_with_char('&')) {
      eat_char('&');
      eat_kw("mut");
      pattern_no_top_alt();
      return;
    }
    // Tuple and slice patterns. A `..` among the elements is read by the range branch below, as a
    // range with neither end.
    if (is_group(Delimiter::Parenthesis) || is_group(Delimiter::Bracket)) {
      comma_list([&] { pattern(true); });
      return;
    }
    if (is_invisible()) {
      if (!invisible_of(std::array{FragmentKind::Pat, FragmentKind::Path, FragmentKind::Expr,
                                   FragmentKind::Literal})) {
        fail_expected("pattern");
      }
      // The forwarded group may be the low end of a range, as when `$lo..=9` is passed on.
      bump();
      range_rest();
      return;
    }
    if (op("..=") || op("...")) {
      bump();
      range_end();
      return;
    }
    if (op("..")) {
      bump();
      if (range_end_start()) range_end();
      return;
    }
    if (eat_kw("box")) {
      pattern_no_top_alt();
      return;
    }
    if (op("-") || cur().kind == TokenKind::Literal || kw("true") || kw("false")) {
      eat_op("-");
      if (cur().kind != TokenKind::Literal && !kw("true") && !kw("false")) fail_expected("literal");
      bump();
      range_rest();
      return;
    }
    if (kw("const") && is_open(peek(), Delimiter::Brace)) {
      bump();
      block();
      return;
    }
    if (kw("ref") || kw("mut")) {
      eat_kw("ref");
      eat_kw("mut");
      expect_ident();
      // `ref x @ P`: a binding may carry a subpattern, which has no `|` at its own top level.
      if (eat_op("@")) pattern_no_top_alt();
      return;
    }
    if (starts_with_char('<') && !op("<=")) {
      qualified_path(PathStyle::Expr);
      path_pattern_rest();
      return;
    }
    if (path_start()) {
      // Worked out before path() moves the cursor: only a lone name can be a binding, so `x @
      // 1..=5` goes on after the `@` while `a::b @` does not.
      const bool single = is_plain_ident() && !is_op(peek(), "::");
      path(PathStyle::Expr);
      if (single && op("@")) {
        bump();
        pattern_no_top_alt();
        return;
      }
      path_pattern_rest();
      return;
    }
    fail_expected(noun);
  }
  void path_pattern_rest() {
    // What follows the path decides its role: `m!(..)` is a macro call, `Some(x)` a tuple struct,
    // `S { a }` a struct, and `A..=B` a range. With none of these the path stands alone.
    if (op("!") && peek().kind == TokenKind::Open) {
      bump();
      skip_group();
      return;
    }
    if (is_group(Delimiter::Parenthesis)) {
      comma_list([&] { pattern(true); });
      return;
    }
    if (is_group(Delimiter::Brace)) {
      inside([&] {
        while (!at_end()) {
          outer_attributes();
          // `..` has to come last: the loop stops and inside() then requires the closing brace, so
          // `S { .., a }` is refused.
          if (eat_op("..")) break;
          if (kw("ref") || kw("mut") || kw("box")) {
            eat_kw("box");
            eat_kw("ref");
            eat_kw("mut");
            expect_ident();
          } else {
            // Fields of tuple structs are named by number, as in `S { 0: x }`.
            if (cur().kind == TokenKind::Literal) {
              bump();
            } else {
              expect_ident();
            }
            if (eat_op(":")) pattern(true);
          }
          if (at_end()) break;
          expect_op(",");
        }
      });
      return;
    }
    range_rest();
  }

  // ---- expressions ----
  void expr() { expr_with(Restrictions{}); }
  void expr_with(Restrictions restrictions) { assoc(0, restrictions); }

  // Binding power of the binary operator at the cursor; 0 when there is none.
  int binary_power(bool& right_assoc) const {
    right_assoc = false;
    const std::string_view text = cur_op();
    // `as` is an identifier token, for which cur_op() is empty, so it has to be tested before the
    // empty text returns 0.
    if (kw("as")) return 13;
    if (text.empty()) return 0;
    if (text == "=" || text == "+=" || text == "-=" || text == "*=" || text == "/=" ||
        text == "%=" || text == "^=" || text == "&=" || text == "|=" || text == "<<=" ||
        text == ">>=") {
      right_assoc = true;
      return 1;
    }
    // Below `||`, so in `a..b || c` the whole `b || c` is the upper end.
    if (text == ".." || text == "..=" || text == "...") return 2;
    if (text == "||") return 3;
    if (text == "&&") return 4;
    if (text == "==" || text == "!=" || text == "<" || text == ">" || text == "<=" ||
        text == ">=") {
      return 5;
    }
    if (text == "|") return 6;
    if (text == "^") return 7;
    if (text == "&") return 8;
    if (text == "<<" || text == ">>") return 9;
    if (text == "+" || text == "-") return 10;
    if (text == "*" || text == "/" || text == "%") return 11;
    return 0;
  }

  bool can_begin_expr_here(Restrictions restrictions) const {
    // Used where an operand is optional. In `for i in 0.. { }` the `no_struct` restriction keeps
    // the loop's body from being taken as the end of the range.
    if (split_ != 0) return false;
    if (restrictions.no_struct && is_group(Delimiter::Brace)) return false;
    return can_begin_expr(cur(), edition_) || kw("_");
  }

  // Returns whether the expression parsed is block-like (ends a statement by itself).
  bool assoc(int min_power, Restrictions restrictions) {
    // Precedence climbing: reads one operand, then takes operators whose power is at least
    // `min_power`. In `a + b * c` the `+` has power 10 and its right side is read with 11, so that
    // side takes `* c` too. In `a - b - c` the right side stops at the second `-`, as 10 is below
    // 11, and the loop here takes it.
    descend();
    bool block_like = false;
    // A range without a start. Its end is optional, and the end is read with power 3 so that it
    // holds no further range or assignment.
    if (op("..") || op("..=")) {
      bump();
      if (can_begin_expr_here(restrictions)) assoc(3, restrictions);
    } else {
      block_like = prefix(restrictions);
      // At the start of a statement `if a { } -b` is two statements, so the `-` must not be taken
      // as a subtraction.
      if (block_like && restrictions.statement) return true;
    }
    for (;;) {
      bool right_assoc = false;
      const int power = binary_power(right_assoc);
      if (power == 0 || power < min_power) return block_like;
      block_like = false;
      if (kw("as")) {
        bump();
        // The right side of `as` is a type, not an expression, and without `+`, so `x as u8 + 1`
        // adds 1 to the cast.
        type(false);
        continue;
      }
      if (power == 2) {
        bump();
        Restrictions inner = restrictions;
        inner.statement = false;
        if (can_begin_expr_here(inner)) assoc(3, inner);
        continue;
      }
      bump();
      Restrictions inner = restrictions;
      inner.statement = false;
      // Passing the same power back groups to the right: in `a = b = c` the right side of the
      // first `=` is `b = c`.
      assoc(right_assoc ? power : power + 1, inner);
    }
  }

  bool prefix(Restrictions restrictions) {
    descend();
    Restrictions inner = restrictions;
    inner.statement = false;
    if (op("-") || op("!") || op("*")) {
      bump();
      // The operand is another prefix expression and not a full one, so `-a * b` negates only `a`,
      // while `-a.f()` still includes the call.
      prefix(inner);
      return false;
    }
    // `&=` also begins with `&`, hence the exact tests. `&&x` is two borrows: one character is
    // taken here, and the nested prefix() takes the other.
    if (starts_with_char('&') && (op("&") || op("&&"))) {
      eat_char('&');
      // `raw` is special only before `const` or `mut`; in `&raw` or `&raw.x` it is an ordinary
      // variable.
      if (kw("raw") && (is_ident(peek(), "const") || is_ident(peek(), "mut"))) {
        bump();
        bump();
      } else {
        eat_kw("mut");
      }
      prefix(inner);
      return false;
    }
    const bool block_like = bottom(restrictions);
    postfix(restrictions, block_like);
    // `match x { }.f()` begins with a block but no longer ends a statement by itself, which
    // postfixed_ reports. It has to be read straight after postfix(), since the next call resets
    // it.
    return block_like && !postfixed_;
  }

  void postfix(Restrictions restrictions, bool block_like) {
    postfixed_ = false;
    for (;;) {
      if (op("?")) {
        bump();
      } else if (op(".")) {
        bump();
        if (eat_kw("await")) {
        } else if (cur().kind == TokenKind::Literal) {
          bump();
        } else if (cur().kind == TokenKind::Ident) {
          bump();
          if (op("::")) {
            bump();
            generic_args();
          }
          if (is_group(Delimiter::Parenthesis)) comma_list([&] { expr(); });
        } else {
          fail("expected identifier, found " + found());
        }
      } else if (!block_like && is_group(Delimiter::Parenthesis)) {
        comma_list([&] { expr(); });
      } else if (!block_like && is_group(Delimiter::Bracket)) {
        inside([&] { expr(); });
      } else {
        return;
      }
      // Set only after the step's arguments have been read: they hold expressions whose own
      // postfix() calls write the same member.
      postfixed_ = true;
      block_like = false;
      (void)restrictions;
    }
  }

  void condition() {
    Restrictions restrictions;
    restrictions.no_struct = true;
    // `let` chains: `let P = e && let Q = f && g`.
    for (;;) {
      if (eat_kw("let")) {
        pattern(true);
        expect_op("=");
        // Power 5 is above `&&` (4) and `||` (3), so both are left to this loop and the part after
        // them may begin with `let` again.
        assoc(5, restrictions);
      } else {
        assoc(5, restrictions);
      }
      if (op("&&")) {
        bump();
        continue;
      }
      if (op("||")) {
        bump();
        continue;
      }
      return;
    }
  }

  // A primary expression; returns whether it is block-like.
  bool bottom(Restrictions restrictions) {
    descend();
    const Token& token = cur();
    if (split_ != 0) fail_expected("expression");
    switch (token.kind) {
      case TokenKind::Literal:
        bump();
        return false;
      case TokenKind::Open:
        if (token.delimiter == Delimiter::Parenthesis) {
          // Covers `()`, a parenthesized expression and tuples alike; the difference does not
          // matter for finding the end.
          comma_list([&] { expr(); });
          return false;
        }
        if (token.delimiter == Delimiter::Bracket) {
          inside([&] {
            // Three forms: `[]`, `[x; n]` and a list with an optional trailing comma. After the
            // first expression the next token tells which one it is.
            if (at_end()) return;
            expr();
            if (eat_op(";")) {
              expr();
              return;
            }
            while (eat_op(",")) {
              if (at_end()) return;
              expr();
            }
          });
          return false;
        }
        if (token.delimiter == Delimiter::Brace) {
          block();
          return true;
        }
        // A forwarded group is one operand whatever it holds. It is not block-like, even when it
        // was made from a block.
        if (!invisible_of(std::array{FragmentKind::Expr, FragmentKind::Literal, FragmentKind::Path,
                                     FragmentKind::Block})) {
          fail_expected("expression");
        }
        bump();
        return false;
      case TokenKind::Lifetime: {
        // Kept because the error for a label with no loop or block after it points at the label
        // and not at the token behind it.
        const std::uint32_t label = pos_;
        bump();
        if (eat_op(":") && (kw("loop") || kw("while") || kw("for") || is_group(Delimiter::Brace))) {
          return bottom(restrictions);
        }
        throw ParseError{kAfterLabel, label};
      }
      case TokenKind::DocComment:
      case TokenKind::Op:
        if (op("#") || token.kind == TokenKind::DocComment) {
          const std::uint32_t before = pos_;
          outer_attributes();
          // Nothing was taken, so this `#` begins no attribute. Without the test bottom() would
          // call itself again on the same token.
          if (pos_ == before) fail_expected("expression");
          return bottom(restrictions);
        }
        if (op("|") || op("||")) {
          closure();
          return false;
        }
        if (starts_with_char('<') && !op("<=")) {
          qualified_path(PathStyle::Expr);
          return false;
        }
        if (op("::")) return path_expression(restrictions);
        // Does not return, so control cannot run on into the identifier case.
        fail_expected("expression");
      case TokenKind::Ident:
        return keyword_or_path(restrictions);
      default:
        fail_expected("expression");
    }
  }

  bool keyword_or_path(Restrictions restrictions) {
    // A raw identifier is a name whatever it spells, so it must skip the keyword tests below.
    if (cur().raw) return path_expression(restrictions);
    // Refers to the token's text, not to the cursor, so it can still be compared after bump() has
    // moved on.
    const std::string_view text = cur().text;
    if (text == "true" || text == "false") {
      bump();
      return false;
    }
    if (text == "if") {
      if_expression();
      return true;
    }
    if (text == "match") {
      bump();
      Restrictions scrutinee;
      // Without this `match x { .. }` would read `x { .. }` as a struct literal and find no arms.
      scrutinee.no_struct = true;
      expr_with(scrutinee);
      if (!is_group(Delimiter::Brace)) fail("expected `{`, found " + found());
      inside([&] { match_arms(); });
      return true;
    }
    if (text == "loop") {
      bump();
      block();
      return true;
    }
    if (text == "while") {
      bump();
      condition();
      block();
      return true;
    }
    if (text == "for") {
      bump();
      pattern(true);
      if (!eat_kw("in")) fail("expected `in`, found " + found());
      Restrictions iterated;
      iterated.no_struct = true;
      expr_with(iterated);
      block();
      return true;
    }
    if (text == "unsafe" || text == "const") {
      bump();
      block();
      return true;
    }
    // `gen` blocks are unstable: `gen` is only a reserved keyword to a stable compiler.
    if (text == "async" && edition_ >= Edition::E2018) {
      bump();
      eat_kw("move");
      if (is_group(Delimiter::Brace)) {
        block();
        return true;
      }
      // `async` and `move` have been taken by now; closure() treats them as optional and starts at
      // the parameters.
      closure();
      return false;
    }
    if (text == "move" || text == "static") {
      closure();
      return false;
    }
    if (text == "return" || text == "yield" || text == "break" || text == "continue" ||
        text == "become") {
      bump();
      if (text == "break" || text == "continue") {
        // Both take a label, as in `break 'a value`, but `continue` can have no value.
        if (is_lifetime()) bump();
        if (text == "continue") return false;
      }
      // The value is optional: in `return;` or `_ => break,` nothing that can start an expression
      // follows.
      if (can_begin_expr_here(restrictions)) {
        Restrictions inner = restrictions;
        inner.statement = false;
        expr_with(inner);
      }
      return false;
    }
    if (text == "let") {
      bump();
      pattern(true);
      expect_op("=");
      Restrictions inner = restrictions;
      inner.statement = false;
      // Power 5 makes the value end before `&&`, so in `let P = e && c` the `&& c` is applied to
      // the whole `let`.
      assoc(5, inner);
      return false;
    }
    if (text == "_") {
      bump();
      return false;
    }
    // `try` counts as a block only before a brace and from the 2018 edition on.
    if (text == "try" && edition_ >= Edition::E2018 && is_open(peek(), Delimiter::Brace)) {
      bump();
      block();
      return true;
    }
    // Some words pass the list of expression starts without having a rule above, `do` for one.
    // They are no path either, so they fail here.
    if (!ident_can_begin_expr(cur(), edition_) || !path_start()) fail_expected("expression");
    return path_expression(restrictions);
  }

  bool path_expression(Restrictions restrictions) {
    path(PathStyle::Expr);
    if (op("!") && peek().kind == TokenKind::Open) {
      bump();
      // A macro call in braces ends a statement without `;`, while `m!(..)` and `m![..]` need one.
      // This must be read before the group is skipped.
      const bool braces = is_group(Delimiter::Brace);
      skip_group();
      return braces;
    }
    if (is_group(Delimiter::Brace) && !restrictions.no_struct) {
      struct_fields();
    }
    return false;
  }

  void struct_fields() {
    inside([&] {
      while (!at_end()) {
        outer_attributes();
        // `..base` comes last, and inside() requires the closing brace after it. A bare `..` is
        // accepted too.
        if (eat_op("..")) {
          if (!at_end()) expr();
          return;
        }
        if (cur().kind == TokenKind::Literal) {
          bump();
        } else {
          expect_ident();
        }
        if (eat_op(":")) expr();
        if (at_end()) return;
        expect_op(",");
      }
    });
  }

  void if_expression() {
    eat_kw("if");
    condition();
    block();
    if (eat_kw("else")) {
      if (kw("if")) {
        if_expression();
      } else {
        block();
      }
    }
  }

  void match_arms() {
    while (!at_end()) {
      outer_attributes();
      pattern(true);
      // `=>` is no binary operator, so the guard's expression stops there by itself.
      if (eat_kw("if")) expr();
      expect_op("=>");
      Restrictions arm;
      // Makes an arm such as `A => { }` end at its brace, so that the next arm's pattern is not
      // read as a continuation.
      arm.statement = true;
      const bool block_like = assoc(0, arm);
      if (at_end()) return;
      // The comma may be left out only after the last arm or after a block-like body.
      if (!eat_op(",") && !block_like)
        fail("expected one of `,`, `.`, `?`, `}`, or an operator, found " + found());
    }
  }

  void closure() {
    eat_kw("static");
    eat_kw("async");
    eat_kw("move");
    // A closure without parameters has its two bars glued into one `||` token.
    if (eat_op("||")) {
    } else {
      if (!eat_char('|')) fail_expected("`|`");
      while (!starts_with_char('|')) {
        if (at_end()) fail("expected `|`, found " + found());
        outer_attributes();
        // No alternatives at the top level, because the next `|` closes the parameter list.
        pattern(false);
        if (eat_op(":")) type(true);
        if (starts_with_char('|')) break;
        expect_op(",");
      }
      eat_char('|');
    }
    // With a result type the body has to be a block; otherwise any expression will do.
    if (eat_op("->")) {
      type(false);
      block();
      return;
    }
    expr();
  }

  // ---- blocks and statements ----
  void block() {
    if (is_invisible()) {
      if (!invisible_of(std::array{FragmentKind::Block})) fail_expected("`{`");
      bump();
      return;
    }
    if (is_lifetime()) {
      // A label: only loops and blocks take one.
      const std::uint32_t label = pos_;
      bump();
      if (!eat_op(":") || !is_group(Delimiter::Brace)) throw ParseError{kAfterLabel, label};
    }
    if (!is_group(Delimiter::Brace)) fail("expected `{`, found " + found());
    inside([&] { statements(); });
  }

  void statements() {
    // Inner attributes come first.
    while (op("#") && is_op(peek(), "!")) {
      bump();
      bump();
      if (!is_group(Delimiter::Bracket)) fail("expected `[`, found " + found());
      skip_group();
    }
    while (!at_end()) {
      if (eat_op(";")) continue;
      // The result can be ignored: inside a block statement() throws when nothing can start, and
      // returns false only at the end, where the loop stops too.
      statement(true);
    }
  }

  // One statement; in a block (`in_block`) with its `;`. Returns false when none starts here.
  bool statement(bool in_block) {
    outer_attributes();
    if (is_invisible()) {
      const std::optional<FragmentKind> kind = forwarded_kind(cur());
      // A forwarded statement or item is complete as it stands, so the `;` after it is optional.
      // Other kinds go on and are tried as expressions.
      if (kind == FragmentKind::Stmt || kind == FragmentKind::Item) {
        bump();
        if (in_block) eat_op(";");
        return true;
      }
      if (kind == FragmentKind::Vis) throw ParseError{vis_without_item(), pos_ + 1};
    }
    if (kw("let")) {
      bump();
      // What rustc says it expected when no pattern starts here.
      pattern_noun_ = "identifier";
      pattern(true);
      if (eat_op(":")) type(true);
      // A `let ... else` needs an initializer, so `else` is looked for only after one.
      if (eat_op("=")) {
        expr();
        if (eat_kw("else")) block();
      }
      if (in_block) expect_op(";");
      return true;
    }
    // Items are tried first, as they share keywords with expressions: `unsafe fn` is an item and
    // `unsafe { }` an expression. starts_item_keyword() looks one token ahead to tell them apart.
    if (item(false)) return true;
    if (at_end()) return false;
    if (!can_begin_expr_here(Restrictions{})) {
      if (!in_block) return false;
      fail_expected("expression");
    }
    Restrictions restrictions;
    restrictions.statement = true;
    const bool block_like = assoc(0, restrictions);
    if (!in_block) return true;
    // The `;` may be missing after the block's last expression and after a block-like one; the
    // order matters only in that a `;` present is always taken.
    if (eat_op(";") || at_end() || block_like) return true;
    fail("expected `;`, found " + found());
  }

  // ---- items ----
  void visibility() {
    if (forwarded_kind(cur()) == FragmentKind::Vis) {
      bump();
      return;
    }
    // A visibility may be empty: without `pub` nothing is taken, and that is still a match.
    if (!eat_kw("pub")) return;
    if (!is_group(Delimiter::Parenthesis)) return;
    // In `pub (A, B)` the parentheses are a type and not a restriction. They are taken only when
    // they hold `crate`, `self` or `super` alone, or begin with `in`, so `pub (crate::T)` also
    // leaves them unread.
    const Token& first = tokens_[pos_ + 1];
    const bool restricted =
        ((is_ident(first, "crate") || is_ident(first, "self") || is_ident(first, "super")) &&
         tokens_[first.next].kind == TokenKind::Close) ||
        is_ident(first, "in");
    if (!restricted) return;
    inside([&] {
      if (eat_kw("in")) {
        path(PathStyle::Mod);
      } else {
        bump();
      }
    });
  }

  bool starts_item_keyword() const {
    const Token& token = cur();
    if (token.kind != TokenKind::Ident || token.raw || split_ != 0) return false;
    const std::string_view text = token.text;
    const Token& next = peek();
    if (text == "fn" || text == "struct" || text == "enum" || text == "trait" || text == "impl" ||
        text == "type" || text == "mod" || text == "use" || text == "pub") {
      return true;
    }
    if (text == "extern") return true;
    if (text == "static") return next.kind == TokenKind::Ident;
    // `const { }` is a block and `const move ||` a closure, and neither is an item. An invisible
    // group stands for a forwarded name.
    if (text == "const") {
      return (next.kind == TokenKind::Ident && !is_ident(next, "move")) ||
             is_open(next, Delimiter::None);
    }
    if (text == "unsafe") {
      return is_ident(next, "fn") || is_ident(next, "impl") || is_ident(next, "trait") ||
             is_ident(next, "extern") || is_ident(next, "auto") || is_ident(next, "mod");
    }
    if (text == "async") {
      return is_ident(next, "fn") || is_ident(next, "unsafe");
    }
    // This word and those below it are ordinary names elsewhere, so the next token decides: `union
    // U` begins an item and `union.x` an expression.
    if (text == "union" || text == "auto") return plain_ident(next) || is_ident(next, "trait");
    if (text == "safe") return is_ident(next, "fn") || is_ident(next, "static");
    if (text == "macro_rules") return is_op(next, "!");
    if (text == "default") return is_ident(next, "fn") || is_ident(next, "impl");
    return false;
  }

  // One item at the cursor (attributes included); false when none starts here.
  bool item(bool fragment) {
    descend();
    const std::uint32_t start = pos_;
    outer_attributes();
    const bool attributes = pos_ != start;
    if (is_invisible() && fragment) {
      const std::optional<FragmentKind> kind = forwarded_kind(cur());
      if (!kind || *kind == FragmentKind::Item) {
        bump();
        return true;
      }
      if (*kind == FragmentKind::Vis) throw ParseError{vis_without_item(), pos_ + 1};
      if (*kind != FragmentKind::Path) fail("expected an item keyword");
      bump();
      fail("expected `!`, found " + found());
    }
    if (!starts_item_keyword()) {
      // A macro call as an item: `path! (...)`.
      if (path_start() && fragment) {
        const std::uint32_t save = pos_;
        path(PathStyle::Mod);
        if (op("!") && peek().kind == TokenKind::Open) {
          bump();
          const bool braces = is_group(Delimiter::Brace);
          skip_group();
          // As with statements, a call in braces is complete, and one in other delimiters needs
          // its `;`.
          if (!braces) expect_op(";");
          return true;
        }
        if (!attributes) {
          // At the end, the compiler points at the path's last token.
          std::uint32_t last = save;
          while (tokens_[last].next < pos_)
            last = tokens_[last].next;
          if (cur().kind == TokenKind::End) {
            throw ParseError{"expected one of `!` or `::`, found `<eof>`", last};
          }
          fail("expected one of `!` or `::`, found " + found());
        }
        pos_ = save;
      }
      if (attributes && fragment) fail_expected("item after attributes");
      if (attributes) {
        // Attributes on an expression statement.
        return false;
      }
      return false;
    }
    // The keyword test may have seen no more than `pub`; whether an item really follows is found
    // out by item_kind(), which throws if none does.
    visibility();
    item_kind();
    return true;
  }

  // Bodies of modules, traits, impls, enums, structs and `extern` blocks are skipped as single
  // groups, so errors inside them are not noticed here. Initial values and function bodies are
  // parsed. The order of the tests matters, because several kinds begin with the same qualifiers
  // and functions are what remains at the end.
  void item_kind() {
    eat_kw("default");
    if (kw("macro_rules")) {
      bump();
      expect_op("!");
      expect_ident();
      if (cur().kind != TokenKind::Open) fail("expected `{`, found " + found());
      const bool braces = is_group(Delimiter::Brace);
      skip_group();
      if (!braces) expect_op(";");
      return;
    }
    if (eat_kw("use")) {
      use_tree();
      expect_op(";");
      return;
    }
    // The three uses of `extern` are told apart by what follows: `crate`, a brace with or without
    // an ABI string before it, or else a function, which is left to the end.
    if (kw("extern") && is_ident(peek(), "crate")) {
      bump();
      bump();
      path_segment_ident();
      if (eat_kw("as")) {
        if (!eat_kw("_")) expect_ident();
      }
      expect_op(";");
      return;
    }
    if (kw("extern") &&
        (is_open(peek(), Delimiter::Brace) ||
         (peek().kind == TokenKind::Literal && is_open(peek(2), Delimiter::Brace)))) {
      bump();
      if (cur().kind == TokenKind::Literal) bump();
      skip_group();
      return;
    }
    if (kw("unsafe") && (is_ident(peek(), "extern") || is_ident(peek(), "mod"))) {
      bump();
      // Starts over once `unsafe` is gone. `unsafe extern "C" fn` takes this way too and reaches
      // the function branch, where `unsafe` is optional.
      item_kind();
      return;
    }
    if (eat_kw("mod")) {
      expect_ident();
      if (is_group(Delimiter::Brace)) {
        skip_group();
        return;
      }
      expect_op(";");
      return;
    }
    if (kw("static") || kw("safe")) {
      eat_kw("safe");
      bump();
      eat_kw("mut");
      expect_ident();
      expect_op(":");
      type(true);
      if (eat_op("=")) expr();
      expect_op(";");
      return;
    }
    // `const` before one of these words qualifies a function; before anything else it declares a
    // constant.
    if (kw("const") && !is_ident(peek(), "fn") && !is_ident(peek(), "unsafe") &&
        !is_ident(peek(), "async") && !is_ident(peek(), "extern") &&
        !(edition_ >= Edition::E2024 && is_ident(peek(), "gen"))) {
      bump();
      if (!eat_kw("_")) expect_ident();
      generic_params();
      expect_op(":");
      type(true);
      if (eat_op("=")) expr();
      where_clause();
      expect_op(";");
      return;
    }
    if (kw("struct") || kw("union")) {
      bump();
      expect_ident();
      generic_params();
      where_clause();
      if (eat_op(";")) return;
      if (is_group(Delimiter::Brace)) {
        skip_group();
        return;
      }
      // In a tuple struct the where clause comes after the fields and a `;` is required; the form
      // with braces has neither.
      if (is_group(Delimiter::Parenthesis)) {
        skip_group();
        where_clause();
        expect_op(";");
        return;
      }
      fail("expected `where`, `{`, `(`, or `;` after struct name, found " + found());
    }
    if (eat_kw("enum")) {
      expect_ident();
      generic_params();
      where_clause();
      if (!is_group(Delimiter::Brace)) fail("expected `{`, found " + found());
      skip_group();
      return;
    }
    if (kw("trait") || kw("auto") ||
        (kw("unsafe") && (is_ident(peek(), "trait") || is_ident(peek(), "auto")))) {
      eat_kw("unsafe");
      eat_kw("auto");
      if (!eat_kw("trait")) fail_expected("`trait`");
      expect_ident();
      generic_params();
      if (eat_op(":")) {
        // `trait A: { }` is legal, so the list after the colon may be empty.
        if (!kw("where") && !is_group(Delimiter::Brace)) bounds();
      }
      // A trait alias, `trait A = B + C;`, which has no body.
      if (eat_op("=")) {
        bounds();
        where_clause();
        expect_op(";");
        return;
      }
      where_clause();
      if (!is_group(Delimiter::Brace)) fail("expected `{`, found " + found());
      skip_group();
      return;
    }
    if (kw("impl") || (kw("unsafe") && is_ident(peek(), "impl"))) {
      eat_kw("unsafe");
      bump();
      if (starts_with_char('<') && !op("<=")) generic_params();
      eat_kw("const");
      eat_op("!");
      // This may be the trait or the type itself: only a `for` after it tells, so both are read as
      // types.
      type(false);
      if (eat_kw("for")) type(false);
      where_clause();
      if (!is_group(Delimiter::Brace)) fail("expected `{`, found " + found());
      skip_group();
      return;
    }
    if (eat_kw("type")) {
      expect_ident();
      generic_params();
      if (eat_op(":")) bounds();
      // The where clause may stand before the `=` or after the value, hence the two calls, each of
      // which does nothing when there is no clause.
      where_clause();
      if (eat_op("=")) type(true);
      where_clause();
      expect_op(";");
      return;
    }
    // Functions: `const async unsafe safe extern "abi" fn`, and `gen` beside `async` in 2024.
    eat_kw("const");
    eat_kw("async");
    const bool generator = edition_ >= Edition::E2024 && eat_kw("gen");
    // Remembered to see whether a qualifier came after `gen`. If none did and `fn` is missing too,
    // the message lists the words that were still possible.
    const std::uint32_t after_coroutine = pos_;
    eat_kw("unsafe");
    eat_kw("safe");
    if (eat_kw("extern") && cur().kind == TokenKind::Literal) bump();
    if (generator && pos_ == after_coroutine && !kw("fn")) {
      fail("expected one of `extern`, `fn`, `safe`, or `unsafe`, found " + found());
    }
    // What no branch above recognized ends up here, so this is also the error for a `pub` with no
    // item after it.
    if (!eat_kw("fn")) fail_expected("item");
    expect_ident();
    generic_params();
    if (!is_group(Delimiter::Parenthesis)) fail("expected `(`, found " + found());
    skip_group();
    if (eat_op("->")) type(false);
    where_clause();
    // A function without a body, as a trait declares it, ends with `;`.
    if (eat_op(";")) return;
    block();
  }

  void use_tree() {
    descend();
    if (is_group(Delimiter::Brace)) {
      comma_list([&] { use_tree(); });
      return;
    }
    // After a leading `::` a brace list, a `*` or an ordinary path may follow; a path goes on
    // below.
    if (eat_op("::")) {
      if (is_group(Delimiter::Brace)) {
        comma_list([&] { use_tree(); });
        return;
      }
      if (eat_op("*")) return;
    }
    if (eat_op("*")) return;
    path_segment_ident();
    // Each `::` is followed by a `*`, a brace list or one more segment. The first two end the
    // tree, so `as` can rename only a plain path.
    while (op("::")) {
      bump();
      if (eat_op("*")) return;
      if (is_group(Delimiter::Brace)) {
        comma_list([&] { use_tree(); });
        return;
      }
      path_segment_ident();
    }
    if (eat_kw("as")) {
      if (!eat_kw("_")) expect_ident();
    }
  }

  void meta() {
    descend();
    // `unsafe(no_mangle)` wraps an attribute; without the parenthesis `unsafe` would be read as a
    // path and refused.
    if (kw("unsafe") && is_open(peek(), Delimiter::Parenthesis)) {
      bump();
      inside([&] { meta(); });
      return;
    }
    if (is_invisible()) {
      const std::optional<FragmentKind> kind = forwarded_kind(cur());
      if (kind && *kind != FragmentKind::Meta && *kind != FragmentKind::Path &&
          !(*kind == FragmentKind::Ty && invisible_holds_path())) {
        fail("expected identifier, found metavariable");
      }
      if (kind == FragmentKind::Ty || kind == FragmentKind::Path) {
        // An attribute's path takes no generic arguments.
        for (std::uint32_t at = pos_ + 1; tokens_[at].kind != TokenKind::Close;
             at = tokens_[at].next) {
          if (tokens_[at].kind == TokenKind::Op && tokens_[at].text.starts_with('<')) {
            throw ParseError{"unexpected generic arguments in path", at};
          }
        }
      }
      bump();
      return;
    }
    path(PathStyle::Mod);
    // The arguments in `derive(A, B)` are skipped unread, whereas the value in `doc = "x"` must be
    // an expression. With neither, the path alone is the attribute.
    if (cur().kind == TokenKind::Open && cur().delimiter != Delimiter::None) {
      skip_group();
    } else if (eat_op("=")) {
      expr();
    }
  }

  std::span<const Token> tokens_;
  std::uint32_t pos_;
  // Above 0 only on an operator token, and always less than its length. Code that sets pos_ by
  // hand must set this as well.
  std::uint32_t split_ = 0;
  Edition edition_;
  StackBound stack_;
  // What the latest postfix() call found; prefix() reads it right after that call.
  bool postfixed_ = false;
  std::string_view pattern_noun_ = "pattern";
};

}  // namespace

// Before the 2021 edition `pat` took no `|` at its top level, so it means `pat_param` there and a
// matcher such as `$a:pat | $b:pat` works. Unknown names give nothing.
std::optional<FragmentKind> fragment_kind(std::string_view name, Edition edition) {
  for (const Names& entry : kNames) {
    if (entry.name == name) {
      if (entry.kind == FragmentKind::Pat && edition < Edition::E2021)
        return FragmentKind::PatParam;
      return entry.kind;
    }
  }
  return std::nullopt;
}

// Goes by the kind and not by what was written: a `pat` from an edition before 2021 comes back as
// `pat_param`.
std::string_view fragment_name(FragmentKind kind) {
  for (const Names& entry : kNames) {
    if (entry.kind == kind) return entry.name;
  }
  return "tt";
}

// Looks at one token only, so a yes does not mean that the fragment will parse. An invisible group
// of unknown origin is not caught by the first switch and is judged by the second as a plain Open
// token.
bool may_begin_with(FragmentKind kind, const Token& token, Edition edition) {
  const bool closing = token.kind == TokenKind::Close || token.kind == TokenKind::End;
  if (const std::optional<FragmentKind> forwarded = forwarded_kind(token)) {
    // A fragment handed on: what may start with which, as the compiler decides it from the
    // fragment's kind alone.
    using K = FragmentKind;
    // Never PatParam or Expr2021, as forwarded_kind() has folded both, so the lists below need not
    // name them.
    const K f = *forwarded;
    switch (kind) {
      case K::Tt:
      case K::Item:
      case K::Stmt:
      case K::Vis:
        return true;
      case K::Ident:
      case K::Lifetime:
        return false;
      case K::Literal:
        // The one case that looks inside the group: a forwarded `expr` holding `-5` may serve as a
        // literal, one holding `1 + 2` may not.
        return f == K::Literal || (f == K::Expr && literal_like(*token.first->group()));
      case K::Path:
      case K::Meta:
        return kind_in(f,
                       std::array{K::Stmt, K::Pat, K::Expr, K::Ty, K::Literal, K::Meta, K::Path});
      case K::Ty:
        return kind_in(f, std::array{K::Ty, K::Path});
      case K::Pat:
      case K::PatParam:
        return kind_in(f, std::array{K::Pat, K::Path, K::Expr, K::Literal, K::Ty, K::Meta});
      case K::Expr:
      case K::Expr2021:
        return kind_in(f, std::array{K::Block, K::Expr, K::Literal, K::Path});
      case K::Block:
        return kind_in(f, std::array{K::Block, K::Stmt, K::Expr, K::Literal});
    }
  }
  switch (kind) {
    case FragmentKind::Tt:
    case FragmentKind::Item:
    case FragmentKind::Stmt:
      return !closing;
    case FragmentKind::Expr:
      // From the 2024 edition on `expr` may also begin with `_` or `const`; `expr_2021` keeps the
      // earlier rule, which is why the test for `const` looks at the kind too.
      if (edition >= Edition::E2024 && is_ident(token, "_")) return true;
      [[fallthrough]];
    case FragmentKind::Expr2021:
      // `let` is in the list of expression keywords for the parser's own use, but an expression
      // fragment may not begin with it.
      if (is_ident(token, "let")) return false;
      if (is_ident(token, "const") &&
          (kind == FragmentKind::Expr2021 || edition < Edition::E2024)) {
        return false;
      }
      return can_begin_expr(token, edition);
    case FragmentKind::Ty:
      return can_begin_type(token, edition);
    case FragmentKind::Ident:
      return token.kind == TokenKind::Ident && !is_ident(token, "_");
    case FragmentKind::Lifetime:
      return token.kind == TokenKind::Lifetime;
    case FragmentKind::Literal:
      return can_begin_literal_maybe_minus(token);
    case FragmentKind::Vis:
      // A `vis` can match nothing, so it is also accepted before tokens that are no visibility,
      // such as `,`; visibility() then leaves the cursor where it was.
      if (is_op(token, ",") || token.kind == TokenKind::Ident ||
          token.kind == TokenKind::Lifetime || is_open(token, Delimiter::None)) {
        return true;
      }
      return can_begin_type(token, edition);
    case FragmentKind::Block:
      // A lifetime: a labeled block, which only the parser refuses.
      return is_open(token, Delimiter::Brace) || is_open(token, Delimiter::None) ||
             token.kind == TokenKind::Lifetime;
    case FragmentKind::Path:
    case FragmentKind::Meta:
      return is_op(token, "::") || token.kind == TokenKind::Ident ||
             is_open(token, Delimiter::None);
    case FragmentKind::Pat:
    case FragmentKind::PatParam:
      switch (token.kind) {
        case TokenKind::Ident:
        case TokenKind::Literal:
          return true;
        case TokenKind::Open:
          return token.delimiter != Delimiter::Brace;
        case TokenKind::Op:
          // A leading `|` belongs to top-level alternatives, which `pat_param` does not have.
          if (token.text == "|") return kind == FragmentKind::Pat;
          return token.text == "&" || token.text == "&&" || token.text == "-" ||
                 token.text == "<" || token.text == "<<" || token.text == "::" ||
                 token.text == "..";
        default:
          return false;
      }
  }
  return false;
}

FragmentParse parse_fragment(FragmentKind kind, std::span<const Token> tokens, std::uint32_t start,
                             Edition edition, StackBound stack) {
  Parser parser(tokens, start, edition, stack);
  FragmentParse result;
  try {
    switch (kind) {
      case FragmentKind::Item:
        parser.item_fragment();
        break;
      case FragmentKind::Block:
        parser.block_fragment();
        break;
      case FragmentKind::Stmt:
        parser.stmt_fragment();
        break;
      case FragmentKind::Pat:
        parser.pat_fragment(true);
        break;
      case FragmentKind::PatParam:
        parser.pat_fragment(false);
        break;
      case FragmentKind::Expr:
      case FragmentKind::Expr2021:
        parser.expr_fragment();
        break;
      case FragmentKind::Ty:
        parser.ty_fragment();
        break;
      case FragmentKind::Path:
        parser.path_fragment();
        break;
      case FragmentKind::Meta:
        parser.meta_fragment();
        break;
      case FragmentKind::Vis:
        parser.vis_fragment();
        break;
      case FragmentKind::Literal:
        parser.literal_fragment();
        break;
      case FragmentKind::Ident:
      case FragmentKind::Lifetime:
      case FragmentKind::Tt:
        // One token tree needs no parser: `next` steps over a single token or a whole group. That
        // the token fits the kind is not checked here but in may_begin_with().
        return FragmentParse{true, tokens[start].next, {}, 0};
    }
  } catch (const ParseError& error) {
    result.message = error.message;
    result.where = error.where;
    return result;
  }
  // The end is a token index and cannot point into the middle of one. Reading a type from
  // `Vec<u8>>` takes only the first half of the `>>`, so it is refused here.
  if (parser.split()) {
    result.message = "a fragment may not end inside a token";
    result.where = parser.pos();
    return result;
  }
  result.ok = true;
  result.end = parser.pos();
  return result;
}

}  // namespace zindle::native::macro_rules
