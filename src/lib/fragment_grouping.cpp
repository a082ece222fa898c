#include "src/lib/fragment_grouping.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace zindle {
namespace {

using Trees = std::span<const TokenTree>;

// How tightly an operator binds, as the compiler's expression grammar has it; higher binds
// tighter.
enum Precedence : int {
  kJump = 1,  // `return`, `break`, closures: they take everything to their right
  kAssign = 3,
  kRange = 5,
  kOr = 10,
  kAnd = 15,
  kCompare = 20,
  kBitOr = 25,
  kBitXor = 30,
  kBitAnd = 35,
  kShift = 40,
  kAdd = 50,
  kMultiply = 60,
  kCast = 70,
  kUnary = 80,
  kPostfix = 90,  // `.`, `?`, calls and indexing
  kPrimary = 100,
};

enum class Associativity { Left, Right, None };

struct Operator {
  std::string_view text;
  int precedence;
  Associativity associativity;
};

constexpr Operator kBinaryOperators[] = {
    {"*", kMultiply, Associativity::Left},  {"/", kMultiply, Associativity::Left},
    {"%", kMultiply, Associativity::Left},  {"+", kAdd, Associativity::Left},
    {"-", kAdd, Associativity::Left},       {"<<", kShift, Associativity::Left},
    {">>", kShift, Associativity::Left},    {"&", kBitAnd, Associativity::Left},
    {"^", kBitXor, Associativity::Left},    {"|", kBitOr, Associativity::Left},
    {"==", kCompare, Associativity::None},  {"!=", kCompare, Associativity::None},
    {"<", kCompare, Associativity::None},   {">", kCompare, Associativity::None},
    {"<=", kCompare, Associativity::None},  {">=", kCompare, Associativity::None},
    {"&&", kAnd, Associativity::Left},      {"||", kOr, Associativity::Left},
    {"..", kRange, Associativity::None},    {"..=", kRange, Associativity::None},
    {"...", kRange, Associativity::None},   {"=", kAssign, Associativity::Right},
    {"+=", kAssign, Associativity::Right},  {"-=", kAssign, Associativity::Right},
    {"*=", kAssign, Associativity::Right},  {"/=", kAssign, Associativity::Right},
    {"%=", kAssign, Associativity::Right},  {"^=", kAssign, Associativity::Right},
    {"&=", kAssign, Associativity::Right},  {"|=", kAssign, Associativity::Right},
    {"<<=", kAssign, Associativity::Right}, {">>=", kAssign, Associativity::Right},
};

std::optional<Operator> binary_operator(std::string_view text) {
  for (const Operator& op : kBinaryOperators) {
    if (op.text == text) return op;
  }
  return std::nullopt;
}

bool is_unary_operator(std::string_view text) {
  return text == "-" || text == "!" || text == "*" || text == "&" || text == "&&";
}

bool is_range_operator(std::string_view text) {
  return text == ".." || text == "..=" || text == "...";
}

// Punctuation the lexer glues from joint characters, longest first.
constexpr std::string_view kGluedPuncts[] = {
    "<<=", ">>=", "...", "..=", "::", "->", "=>", "==", "!=", "<=", ">=", "&&",
    "||",  "+=",  "-=",  "*=",  "/=", "%=", "^=", "&=", "|=", "<<", ">>", ".."};
constexpr std::string_view kPunctChars = "=<>!~+-*/%^&|@.,;:#$?'";

// The punctuation token that starts at `at`, glued from joint puncts as the compiler's
// parser reads it; empty when no punct stands there. Its size is the number of puncts.
std::string_view punct_token(Trees trees, std::size_t at) {
  char chars[3];
  std::size_t count = 0;
  for (std::size_t i = at; i < trees.size() && count < 3; ++i) {
    const Punct* punct = trees[i].punct();
    if (punct == nullptr) break;
    chars[count++] = punct->ch();
    if (punct->spacing() != Spacing::Joint) break;
  }
  if (count == 0) return {};
  const std::string_view run(chars, count);
  for (const std::string_view glued : kGluedPuncts) {
    if (run.starts_with(glued)) return glued;
  }
  const std::size_t found = kPunctChars.find(chars[0]);
  return found == std::string_view::npos ? std::string_view() : kPunctChars.substr(found, 1);
}

bool is_word(const TokenTree& tree, std::string_view word) {
  const Ident* ident = tree.ident();
  return ident != nullptr && !ident->is_raw() && ident->text() == word;
}

// Keywords after which an operator starts an operand rather than joining two.
bool is_keyword_before_operand(const Ident& ident) {
  if (ident.is_raw()) return false;
  constexpr std::string_view kKeywords[] = {
      "as",     "break", "const", "continue", "do",     "dyn",    "else",   "enum",  "extern",
      "fn",     "for",   "if",    "impl",     "in",     "let",    "loop",   "match", "mod",
      "move",   "mut",   "pub",   "ref",      "return", "static", "struct", "trait", "type",
      "unsafe", "use",   "where", "while",    "yield",  "become", "box",    "async"};
  return std::find(std::begin(kKeywords), std::end(kKeywords), ident.text()) != std::end(kKeywords);
}

// True when an operator right after `tree` joins it to what follows (`a - b`), false when
// the operator starts an operand of its own (`= -b`).
bool ends_operand(const TokenTree& tree) {
  if (const Ident* ident = tree.ident()) return !is_keyword_before_operand(*ident);
  if (const Punct* punct = tree.punct()) return punct->is('?');
  return true;
}

// The operator that stands right after the tree at `at`, as it binds that tree.
std::optional<Operator> operator_after(Trees level, std::size_t at) {
  const std::size_t next = at + 1;
  if (next >= level.size()) return std::nullopt;
  const TokenTree& tree = level[next];
  if (const Group* group = tree.group()) {
    if (group->delimiter() == Delimiter::Parenthesis)
      return Operator{"(", kPostfix, Associativity::Left};
    if (group->delimiter() == Delimiter::Bracket)
      return Operator{"[", kPostfix, Associativity::Left};
    return std::nullopt;
  }
  if (is_word(tree, "as")) return Operator{"as", kCast, Associativity::Left};
  const std::string_view text = punct_token(level, next);
  if (text == "." || text == "?") return Operator{text, kPostfix, Associativity::Left};
  return binary_operator(text);
}

// The operator that stands right before the tree at `at`, as it binds that tree: a binary
// one, or a prefix `-`, `!`, `*`, `&`, `&mut` or range.
std::optional<Operator> operator_before(Trees level, std::size_t at) {
  std::size_t end = at;
  const bool after_mut = at > 0 && is_word(level[at - 1], "mut");
  if (after_mut) --end;
  if (end == 0 || level[end - 1].punct() == nullptr) return std::nullopt;
  // The run of joint puncts that ends at `end`, read as the parser glues it from its start.
  std::size_t start = end - 1;
  while (start > 0 && level[start - 1].punct() != nullptr &&
         level[start - 1].punct()->spacing() == Spacing::Joint) {
    --start;
  }
  const Trees run = level.first(end);
  std::string_view text;
  std::size_t text_start = start;
  for (std::size_t i = start; i < end; i += std::max<std::size_t>(text.size(), 1)) {
    text = punct_token(run, i);
    text_start = i;
  }
  const bool prefix = text_start == 0 || !ends_operand(level[text_start - 1]);
  if (after_mut) {
    if (prefix && (text == "&" || text == "&&"))
      return Operator{"&mut", kUnary, Associativity::Right};
    return std::nullopt;
  }
  if (!prefix) return binary_operator(text);
  if (is_unary_operator(text)) return Operator{text, kUnary, Associativity::Right};
  if (is_range_operator(text)) return Operator{text, kRange, Associativity::None};
  return std::nullopt;
}

// How an invisible group's content holds together at its top level.
struct Shape {
  int weakest = kPrimary;  // the loosest operator at the top
  bool extends_right = false;
  bool starts_block_like = false;
  bool ends_in_field = false;
  bool ends_in_cast = false;
  bool understood = true;
};

// Reads the top level of an expression, type or pattern far enough to know its shape.
// Anything it does not recognise leaves the shape not understood, and the group as it is.
class ShapeReader {
 public:
  explicit ShapeReader(Trees trees) : trees_(trees) {}

  Shape read() {
    bool expect_operand = true;
    while (pos_ < trees_.size() && shape_.understood) {
      if (expect_operand) {
        if (!operand()) break;
        expect_operand = false;
      } else {
        expect_operand = infix_or_postfix();
      }
    }
    return shape_;
  }

 private:
  void note(int precedence) { shape_.weakest = std::min(shape_.weakest, precedence); }
  bool at_end() const { return pos_ >= trees_.size(); }
  std::string_view punct_here() const { return punct_token(trees_, pos_); }
  void fail() { shape_.understood = false; }

  // The rest of the content belongs to what starts here.
  bool take_rest(int precedence) {
    note(precedence);
    if (!seen_binary_) shape_.extends_right = true;
    pos_ = trees_.size();
    return false;
  }

  // Prefix operators and one operand; false when nothing is left to read after it.
  bool operand() {
    const std::size_t first = pos_;
    while (!at_end()) {
      const TokenTree& tree = trees_[pos_];
      if (tree.punct() != nullptr) {
        const std::string_view text = punct_here();
        if (is_unary_operator(text)) {
          note(kUnary);
          pos_ += text.size();
          if (text[0] == '&' && !at_end() && is_word(trees_[pos_], "mut")) ++pos_;
        } else if (is_range_operator(text)) {
          note(kRange);
          pos_ += text.size();
        } else if (text == "|" || text == "||") {
          return take_rest(kJump);  // a closure
        } else if (text == "::") {
          pos_ += 2;  // a path from the crate root
        } else if (text == "'") {
          pos_ += 2;  // a lifetime or a label
          if (punct_here() == ":") ++pos_;
        } else if (text == "#" && pos_ + 1 < trees_.size() && trees_[pos_ + 1].group()) {
          pos_ += 2;  // an attribute on the expression
        } else if (text == "<" && angles_close(false)) {
          path_rest();  // a qualified path, `<T as Trait>::f`
          return true;
        } else {
          fail();
          return false;
        }
        continue;
      }
      if (const Ident* ident = tree.ident()) {
        if (ident->is_raw()) {
          ++pos_;
          path_rest();
          return true;
        }
        const std::string& word = ident->text();
        if (word == "return" || word == "break" || word == "continue" || word == "yield" ||
            word == "become") {
          return take_rest(kJump);
        }
        if (word == "move" || word == "static" || word == "mut" || word == "ref" || word == "dyn" ||
            word == "impl") {
          ++pos_;
          continue;
        }
        if (word == "async") {
          ++pos_;
          if (!at_end() && is_word(trees_[pos_], "move")) ++pos_;
          if (!at_end() && is_brace(trees_[pos_])) {
            shape_.starts_block_like |= first == 0;
            ++pos_;
            return true;
          }
          continue;  // an async closure
        }
        if (word == "if" || word == "match" || word == "while" || word == "for" || word == "loop" ||
            word == "unsafe" || word == "const") {
          shape_.starts_block_like |= first == 0;
          block_like(word == "if");
          return true;
        }
        if (word == "let") {
          fail();
          return false;
        }
        ++pos_;
        path_rest();
        return true;
      }
      if (const Group* group = tree.group()) {
        shape_.starts_block_like |= first == 0 && group->delimiter() == Delimiter::Brace;
      }
      ++pos_;  // a literal or a group
      return true;
    }
    return false;
  }

  static bool is_brace(const TokenTree& tree) {
    return tree.group() != nullptr && tree.group()->delimiter() == Delimiter::Brace;
  }

  // `if`, `match`, `while`, `for`, `loop`, `unsafe`, `const`: up to and with the body, and
  // for `if` its `else` branches.
  void block_like(bool is_if) {
    auto skip_to_body = [this] {
      while (!at_end() && !is_brace(trees_[pos_]))
        ++pos_;
      if (at_end()) return fail();
      ++pos_;
    };
    ++pos_;
    skip_to_body();
    while (is_if && shape_.understood && !at_end() && is_word(trees_[pos_], "else")) {
      ++pos_;
      if (!at_end() && is_word(trees_[pos_], "if")) ++pos_;
      skip_to_body();
    }
  }

  // With `<` at the current position: true when a matching `>` closes generic arguments (in
  // a type or a path always; in an expression only when no operand follows it), and then
  // moves past it.
  bool angles_close(bool must_be_generics_after) {
    int depth = 0;
    for (std::size_t i = pos_; i < trees_.size(); ++i) {
      const Punct* punct = trees_[i].punct();
      if (punct == nullptr) continue;
      if (punct->is('<')) ++depth;
      if (!punct->is('>')) continue;
      const Punct* before = i > 0 ? trees_[i - 1].punct() : nullptr;
      if (before != nullptr && before->spacing() == Spacing::Joint &&
          (before->is('-') || before->is('='))) {
        continue;  // `->` or `=>`
      }
      if (--depth != 0) continue;
      if (must_be_generics_after) {
        const std::string_view glued = punct_token(trees_, i);
        if (glued == ">>" || glued == ">=" || glued == ">>=") return false;
        if (i + 1 < trees_.size()) {
          const TokenTree& next = trees_[i + 1];
          if (next.literal() != nullptr) return false;
          if (const Ident* ident = next.ident(); ident != nullptr && ends_operand(next)) {
            return false;
          }
        }
      }
      pos_ = i + 1;
      return true;
    }
    return false;
  }

  // After a path segment: `::segment`, `::<...>`, and generic arguments `<...>`.
  void path_rest() {
    for (;;) {
      const std::string_view text = punct_here();
      if (text == "::") {
        pos_ += 2;
        if (punct_here() == "<" && angles_close(false)) continue;
        if (!at_end() && trees_[pos_].ident() != nullptr) {
          ++pos_;
          continue;
        }
        return;
      }
      if (text == "<" && angles_close(true)) continue;
      return;
    }
  }

  // The type after `as`.
  void cast_type() {
    while (!at_end()) {
      const std::string_view text = punct_here();
      if (text == "&" || text == "&&" || text == "*") {
        pos_ += text.size();
      } else if (text == "'") {
        pos_ += 2;
      } else if (is_word(trees_[pos_], "const") || is_word(trees_[pos_], "mut") ||
                 is_word(trees_[pos_], "dyn")) {
        ++pos_;
      } else if (trees_[pos_].ident() != nullptr) {
        ++pos_;
        for (;;) {
          if (punct_here() == "::") {
            pos_ += 2;
            if (!at_end() && trees_[pos_].ident() != nullptr) ++pos_;
          } else if (punct_here() != "<" || !angles_close(false)) {
            return;
          }
        }
      } else {
        if (trees_[pos_].group() != nullptr) ++pos_;
        return;
      }
    }
  }

  // One binary operator, or postfix operators; true when an operand must follow.
  bool infix_or_postfix() {
    const TokenTree& tree = trees_[pos_];
    if (const Group* group = tree.group()) {
      // A call, an index, or a struct literal's fields.
      if (group->delimiter() == Delimiter::None) fail();
      ++pos_;
      shape_.ends_in_field = shape_.ends_in_cast = false;
      return false;
    }
    if (is_word(tree, "as")) {
      note(kCast);
      ++pos_;
      cast_type();
      shape_.ends_in_cast = true;
      shape_.ends_in_field = false;
      return false;
    }
    const std::string_view text = punct_here();
    if (text == ".") {
      ++pos_;
      if (at_end() || (trees_[pos_].ident() == nullptr && trees_[pos_].literal() == nullptr)) {
        fail();
        return false;
      }
      const bool awaits = is_word(trees_[pos_], "await");
      ++pos_;
      if (punct_here() == "::") {
        pos_ += 2;
        if (punct_here() == "<") angles_close(false);
      }
      const bool called = !at_end() && trees_[pos_].group() != nullptr &&
                          trees_[pos_].group()->delimiter() == Delimiter::Parenthesis;
      if (called) ++pos_;
      shape_.ends_in_field = !called && !awaits;
      shape_.ends_in_cast = false;
      return false;
    }
    if (text == "?" || (text == "!" && pos_ + 1 < trees_.size() && trees_[pos_ + 1].group())) {
      pos_ += text == "?" ? 1 : 2;  // `?`, or a macro call's `!` and arguments
      shape_.ends_in_field = shape_.ends_in_cast = false;
      return false;
    }
    if (text == "->") {
      pos_ += 2;  // a function type's return type follows
      return true;
    }
    if (const std::optional<Operator> op = binary_operator(text)) {
      note(op->precedence);
      seen_binary_ = true;
      pos_ += text.size();
      shape_.ends_in_field = shape_.ends_in_cast = false;
      return true;
    }
    fail();
    return false;
  }

  Trees trees_;
  std::size_t pos_ = 0;
  bool seen_binary_ = false;
  Shape shape_;
};

// The content that counts: through invisible groups that hold nothing but another one.
const TokenStream& effective_content(const Group& group) {
  const TokenStream* content = &group.stream();
  while (content->size() == 1 && (*content)[0].group() != nullptr &&
         (*content)[0].group()->delimiter() == Delimiter::None) {
    content = &(*content)[0].group()->stream();
  }
  return *content;
}

bool needs_parentheses(Trees level, std::size_t at, const Group& group) {
  const TokenStream& content = effective_content(group);
  if (content.size() < 2) return false;
  const Shape shape = ShapeReader(content.trees()).read();
  if (!shape.understood) return false;
  if (const std::optional<Operator> after = operator_after(level, at)) {
    if (after->precedence > shape.weakest ||
        (after->precedence == shape.weakest && after->associativity != Associativity::Left)) {
      return true;
    }
    if (shape.starts_block_like) return true;
    if (shape.ends_in_field && after->text == "(") return true;
    if (shape.ends_in_cast && after->text.starts_with('<')) return true;
  }
  if (shape.extends_right) return false;
  if (const std::optional<Operator> before = operator_before(level, at)) {
    return before->precedence > shape.weakest ||
           (before->precedence == shape.weakest && before->associativity != Associativity::Right);
  }
  return false;
}

}  // namespace

void parenthesize_fragments(std::vector<TokenTree>& level) {
  // Most levels hold no invisible group at all.
  if (std::none_of(level.begin(), level.end(), [](const TokenTree& tree) {
        const Group* group = tree.group();
        return group != nullptr && group->delimiter() == Delimiter::None;
      })) {
    return;
  }
  // The levels being mended, outermost first: a parenthesized group's content goes back
  // tree by tree, so its own invisible groups face the same question. A list, not
  // recursion, however deeply they nest.
  struct Level {
    std::vector<TokenTree> trees;
    std::size_t next = 0;
  };
  std::vector<Level> open;
  open.push_back({std::move(level), 0});
  for (;;) {
    Level& current = open.back();
    if (current.next == current.trees.size()) {
      if (open.size() == 1) break;
      Level done = std::move(current);
      open.pop_back();
      Level& parent = open.back();
      TokenTree& fragment = parent.trees[parent.next - 1];
      const Group& invisible = *fragment.group();
      Group parenthesized(Delimiter::Parenthesis, TokenStream(std::move(done.trees)));
      parenthesized.set_spans(invisible.span(), invisible.span_open(), invisible.span_close());
      fragment = TokenTree(std::move(parenthesized));
      continue;
    }
    const std::size_t i = current.next++;
    const Group* group = current.trees[i].group();
    if (group == nullptr || group->delimiter() != Delimiter::None) continue;
    if (!needs_parentheses(current.trees, i, *group)) continue;
    std::vector<TokenTree> content(group->stream().begin(), group->stream().end());
    open.push_back({std::move(content), 0});
  }
  level = std::move(open.front().trees);
}

}  // namespace zindle
