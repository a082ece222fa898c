#include "hosts/native/printer.h"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "hosts/native/lexer/lexer.h"
#include "text/concat.h"
#include "text/escape.h"

namespace zindle::native {

namespace {

// An Oppen-style pretty-printer, the algorithm (and the constants) of the compiler's
// own, so that lines break where the compiler breaks them.
class Pretty {
 public:
  enum class Breaks : std::uint8_t { Consistent, Inconsistent };

  static constexpr long kInfinity = 0xffff;
  static constexpr long kMargin = 78;
  static constexpr long kMinSpace = 60;

  void word(std::string_view text) {
    if (scan_stack_.empty()) {
      print_string(text);
      return;
    }
    const long length = static_cast<long>(text.size());
    push(Token{Token::Type::String, text, 0, 0, 0, Breaks::Inconsistent}, length);
    right_total_ += length;
    check_stream();
  }

  void break_offset(long blank, long offset) {
    if (scan_stack_.empty()) {
      left_total_ = 1;
      right_total_ = 1;
      clear();
    } else {
      check_stack(0);
    }
    scan_stack_.push_back(
        push(Token{Token::Type::Break, {}, offset, blank, 0, Breaks::Inconsistent}, -right_total_));
    right_total_ += blank;
  }
  void space() { break_offset(1, 0); }
  void hardbreak() { break_offset(kInfinity, 0); }

  void begin(long indent, Breaks breaks) {
    if (scan_stack_.empty()) {
      left_total_ = 1;
      right_total_ = 1;
      clear();
    }
    scan_stack_.push_back(push(Token{Token::Type::Begin, {}, 0, 0, indent, breaks}, -right_total_));
  }

  void end() {
    if (scan_stack_.empty()) {
      print_end();
      return;
    }
    scan_stack_.push_back(push(Token{Token::Type::End, {}, 0, 0, 0, Breaks::Inconsistent}, -1));
  }

  // A break of `blank` spaces and offset `offset`, unless a line break was just written;
  // then only the offset is moved onto that break.
  void break_offset_if_not_bol(long blank, long offset) {
    const Token* last = last_token();
    if (last == nullptr || last->is_hardbreak()) {
      if (offset != 0 && !buf_.empty() && buf_.back().token.is_hardbreak()) {
        buf_.back().token.offset = offset;
      }
      return;
    }
    break_offset(blank, offset);
  }

  std::string finish() {
    if (!scan_stack_.empty()) {
      check_stack(0);
      advance_left();
    }
    return std::move(out_);
  }

 private:
  struct Token {
    enum class Type : std::uint8_t { String, Break, Begin, End };
    Type type;
    std::string_view text;
    long offset;
    long blank;
    long indent;
    Breaks breaks;
    bool is_hardbreak() const { return type == Type::Break && offset == 0 && blank == kInfinity; }
  };
  struct Entry {
    Token token;
    long size;
  };
  struct Frame {
    bool fits;
    long indent;
    Breaks breaks;
  };

  std::size_t push(Token token, long size) {
    buf_.push_back(Entry{token, size});
    return first_index_ + buf_.size() - 1;
  }
  void clear() { buf_.clear(); }
  Entry& at(std::size_t index) { return buf_[index - first_index_]; }

  const Token* last_token() const {
    if (!buf_.empty()) return &buf_.back().token;
    return last_printed_ ? &*last_printed_ : nullptr;
  }

  void check_stream() {
    while (right_total_ - left_total_ > space_) {
      if (!scan_stack_.empty() && scan_stack_.front() == first_index_) {
        scan_stack_.pop_front();
        buf_.front().size = kInfinity;
      }
      advance_left();
      if (buf_.empty()) break;
    }
  }

  void advance_left() {
    while (!buf_.empty() && buf_.front().size >= 0) {
      const Entry left = buf_.front();
      buf_.pop_front();
      ++first_index_;
      switch (left.token.type) {
        case Token::Type::String:
          left_total_ += static_cast<long>(left.token.text.size());
          print_string(left.token.text);
          break;
        case Token::Type::Break:
          left_total_ += left.token.blank;
          print_break(left.token, left.size);
          break;
        case Token::Type::Begin:
          print_begin(left.token, left.size);
          break;
        case Token::Type::End:
          print_end();
          break;
      }
      last_printed_ = left.token;
    }
  }

  void check_stack(int depth) {
    while (!scan_stack_.empty()) {
      const std::size_t index = scan_stack_.back();
      Entry& entry = at(index);
      if (entry.token.type == Token::Type::Begin) {
        if (depth == 0) break;
        scan_stack_.pop_back();
        entry.size += right_total_;
        --depth;
      } else if (entry.token.type == Token::Type::End) {
        scan_stack_.pop_back();
        entry.size = 1;
        ++depth;
      } else {
        scan_stack_.pop_back();
        entry.size += right_total_;
        if (depth == 0) break;
      }
    }
  }

  void print_begin(const Token& token, long size) {
    if (size > space_) {
      print_stack_.push_back(Frame{false, indent_, token.breaks});
      indent_ += token.indent;
    } else {
      print_stack_.push_back(Frame{true, 0, Breaks::Inconsistent});
    }
  }

  void print_end() {
    if (print_stack_.empty()) return;
    const Frame frame = print_stack_.back();
    print_stack_.pop_back();
    if (!frame.fits) indent_ = frame.indent;
  }

  void print_break(const Token& token, long size) {
    const Frame top =
        print_stack_.empty() ? Frame{false, 0, Breaks::Inconsistent} : print_stack_.back();
    const bool fits = top.fits || (top.breaks == Breaks::Inconsistent && size <= space_);
    if (fits) {
      pending_ += token.blank;
      space_ -= token.blank;
      return;
    }
    out_.push_back('\n');
    const long indent = indent_ + token.offset;
    pending_ = indent;
    space_ = std::max(kMargin - indent, kMinSpace);
  }

  void print_string(std::string_view text) {
    if (pending_ > 0) out_.append(static_cast<std::size_t>(pending_), ' ');
    pending_ = 0;
    out_.append(text);
    space_ -= static_cast<long>(text.size());
  }

  std::string out_;
  long space_ = kMargin;
  std::deque<Entry> buf_;
  std::size_t first_index_ = 0;
  long left_total_ = 0;
  long right_total_ = 0;
  std::deque<std::size_t> scan_stack_;
  std::vector<Frame> print_stack_;
  long indent_ = 0;
  long pending_ = 0;
  std::optional<Token> last_printed_;
};

// How a token relates to the next one, in the compiler's terms.
enum class Gap : std::uint8_t { Alone, Joint, JointHidden };

// One token as the compiler's printer sees it: multi-character operators and lifetimes
// are single tokens there, and a lexed doc comment is one token.
struct Unit {
  enum class Kind : std::uint8_t { Op, Ident, Lifetime, Literal, Group, LineDoc, BlockDoc };
  Kind kind;
  std::size_t count = 1;  // token trees covered
  Gap gap = Gap::Alone;
  std::string_view op;  // the operator's text, when it is a known one
  const TokenTree* tree = nullptr;
};

bool has(const TokenTree& tree, std::uint8_t bit) {
  return (tree.host().layout & bit) != 0;
}

// Whether the compiler glues operator `op` and the next character into one token.
bool glues(std::string_view op, char next) {
  if (op.size() == 1) {
    const char c = op[0];
    switch (c) {
      case '=':
        return next == '=' || next == '>';
      case '<':
        return next == '=' || next == '<' || next == '-';
      case '>':
        return next == '=' || next == '>';
      case '!':
        return next == '=';
      case '&':
      case '|':
        return next == '=' || next == c;
      case '-':
        return next == '=' || next == '>';
      case '+':
      case '*':
      case '/':
      case '%':
      case '^':
        return next == '=';
      case '.':
        return next == '.';
      case ':':
        return next == ':';
      default:
        return false;
    }
  }
  if (op == "<<" || op == ">>") return next == '=';
  if (op == "..") return next == '.' || next == '=';
  return false;
}

// A stream is printed with its source spacing only while it is exactly what the lexer
// made: every tree lexed, and the lexer's first and last trees at the ends.
bool is_lexed_stream(std::span<const TokenTree> trees) {
  for (const TokenTree& tree : trees) {
    if (!has(tree, layout::kLexed)) return false;
  }
  if (trees.empty()) return true;
  if (!has(trees.front(), layout::kFirst) || !has(trees.back(), layout::kLast)) return false;
  for (std::size_t i = 1; i + 1 < trees.size(); ++i) {
    if (has(trees[i], layout::kFirst | layout::kLast)) return false;
  }
  if (trees.size() > 1 &&
      (has(trees.front(), layout::kLast) || has(trees.back(), layout::kFirst))) {
    return false;
  }
  return true;
}

Gap lexed_gap(const TokenTree& tree) {
  if (const Punct* p = tree.punct(); p != nullptr && p->spacing() == Spacing::Joint) {
    return Gap::Joint;
  }
  return has(tree, layout::kTight) ? Gap::JointHidden : Gap::Alone;
}

// The doc comment text of a lexed `#[doc = "..."]` group, or nothing.
std::optional<std::string> doc_text(const TokenTree& tree) {
  const Group* group = tree.group();
  if (group == nullptr || !has(tree, layout::kDoc) || group->stream().size() != 3) {
    return std::nullopt;
  }
  const Literal* value = group->stream()[2].literal();
  if (value == nullptr || value->text().size() < 2 || value->text().front() != '"') {
    return std::nullopt;
  }
  std::string data;
  const std::string_view text = value->text();
  if (!unescape_string_body(text.substr(1, text.size() - 2), data)) return std::nullopt;
  return data;
}

// The operator's text as a static string, or empty for an unknown one.
std::string_view known_op(std::string_view text) {
  static constexpr std::string_view kSingle = "=<>!~+-*/%^&|@.,;:#$?'";
  if (text.size() == 1) {
    const std::size_t at = kSingle.find(text[0]);
    return at == std::string_view::npos ? std::string_view{} : kSingle.substr(at, 1);
  }
  static constexpr std::string_view kMulti[] = {
      "==", "=>", "<=", "<<", "<-", "<<=", ">=", ">>", ">>=", "!=",  "&=",  "&&", "|=",
      "||", "-=", "->", "+=", "*=", "/=",  "%=", "^=", "..",  "...", "..=", "::"};
  for (std::string_view known : kMulti) {
    if (known == text) return known;
  }
  return {};
}

Unit unit_at(std::span<const TokenTree> trees, std::size_t i, bool lexed) {
  const TokenTree& tree = trees[i];
  Unit unit;
  unit.tree = &tree;
  if (const Punct* p = tree.punct(); p != nullptr) {
    if (lexed && has(tree, layout::kDoc) && p->is('#')) {
      std::size_t g = i + 1;
      if (g < trees.size() && trees[g].is_punct('!') && has(trees[g], layout::kDoc)) ++g;
      if (g < trees.size() && trees[g].group() != nullptr && has(trees[g], layout::kDoc)) {
        unit.kind = has(tree, layout::kDocBlock) ? Unit::Kind::BlockDoc : Unit::Kind::LineDoc;
        unit.count = g - i + 1;
        unit.gap = lexed_gap(trees[g]);
        return unit;
      }
    }
    if (p->is('\'') && p->spacing() == Spacing::Joint && i + 1 < trees.size() &&
        trees[i + 1].ident() != nullptr) {
      unit.kind = Unit::Kind::Lifetime;
      unit.count = 2;
      unit.gap = lexed ? lexed_gap(trees[i + 1]) : Gap::Alone;
      return unit;
    }
    unit.kind = Unit::Kind::Op;
    std::size_t end = i;
    char op[3] = {p->ch(), 0, 0};
    std::size_t length = 1;
    while (trees[end].punct()->spacing() == Spacing::Joint && end + 1 < trees.size() &&
           trees[end + 1].punct() != nullptr && length < 3 &&
           glues(std::string_view(op, length), trees[end + 1].punct()->ch())) {
      ++end;
      op[length++] = trees[end].punct()->ch();
    }
    unit.count = end - i + 1;
    unit.op = known_op(std::string_view(op, length));
    const TokenTree& last = trees[end];
    unit.gap = lexed ? lexed_gap(last)
                     : (last.punct()->spacing() == Spacing::Joint ? Gap::Joint : Gap::Alone);
    return unit;
  }
  if (tree.ident() != nullptr) {
    unit.kind = Unit::Kind::Ident;
  } else if (tree.literal() != nullptr) {
    unit.kind = Unit::Kind::Literal;
  } else {
    unit.kind = Unit::Kind::Group;
  }
  unit.gap = lexed ? lexed_gap(tree) : Gap::Alone;
  return unit;
}

// Keywords the compiler's printer separates from a following `(` (`if (x)`, but `f(x)`).
bool is_reserved(std::string_view name) {
  static constexpr std::string_view kReserved[] = {
      "_",        "as",    "break",  "const",    "continue", "crate",  "else", "enum",  "extern",
      "false",    "fn",    "for",    "if",       "impl",     "in",     "let",  "loop",  "match",
      "mod",      "move",  "mut",    "pub",      "ref",      "return", "self", "Self",  "static",
      "struct",   "super", "trait",  "true",     "type",     "unsafe", "use",  "where", "while",
      "async",    "await", "dyn",    "abstract", "become",   "box",    "do",   "final", "macro",
      "override", "priv",  "typeof", "unsized",  "virtual",  "yield",  "try",  "$crate"};
  return std::find(std::begin(kReserved), std::end(kReserved), name) != std::end(kReserved);
}

bool is_punct_unit(const Unit& u) {
  return u.kind == Unit::Kind::Op;
}

bool space_between(const Unit& a, const Unit& b) {
  if (a.kind == Unit::Kind::LineDoc) return false;
  if (a.kind == Unit::Kind::Op && a.op == "." && !is_punct_unit(b)) return false;
  if (a.kind == Unit::Kind::Op && a.op == "$" && b.kind == Unit::Kind::Ident) return false;
  if (!is_punct_unit(a) && b.kind == Unit::Kind::Op &&
      (b.op == "," || b.op == ";" || b.op == ".")) {
    return false;
  }
  if (a.kind == Unit::Kind::Ident && b.kind == Unit::Kind::Group &&
      b.tree->group()->delimiter() == Delimiter::Parenthesis) {
    const Ident& ident = *a.tree->ident();
    const std::string& name = ident.text();
    if (ident.is_raw() || !is_reserved(name) || name == "fn" || name == "Self" || name == "pub") {
      return false;
    }
  }
  // `println!`, but `if !x`.
  if (a.kind == Unit::Kind::Ident && b.kind == Unit::Kind::Op && b.op == "!") {
    const Ident& ident = *a.tree->ident();
    if (ident.is_raw() || !is_reserved(ident.text())) return false;
  }
  if (a.kind == Unit::Kind::Op && a.op == "#" && b.kind == Unit::Kind::Group &&
      b.tree->group()->delimiter() == Delimiter::Bracket) {
    return false;
  }
  return true;
}

class StreamPrinter {
 public:
  std::string run(const TokenStream& stream);

 private:
  struct Frame {
    std::span<const TokenTree> trees;
    std::size_t next = 0;
    bool lexed = false;
    const Group* group = nullptr;
    Unit unit{};  // the group's own unit in the enclosing stream
    bool open_space = false;
  };

  void print_unit(const Unit& unit);
  void after(Frame& frame, const Unit& unit);
  void open(const Group& group, Unit unit, bool lexed_parent);
  void close(const Frame& frame);

  Pretty pp_;
  std::vector<Frame> stack_;
  std::deque<std::string> owned_;  // texts the printer made; words point into them
};

void StreamPrinter::after(Frame& frame, const Unit& unit) {
  if (frame.next >= frame.trees.size()) return;
  const Unit next = unit_at(frame.trees, frame.next, frame.lexed);
  if (unit.gap == Gap::Alone && space_between(unit, next)) pp_.space();
}

void StreamPrinter::print_unit(const Unit& unit) {
  const TokenTree& tree = *unit.tree;
  switch (unit.kind) {
    case Unit::Kind::Op:
      if (!unit.op.empty()) {
        pp_.word(unit.op);
      } else {
        std::string& text = owned_.emplace_back();
        for (std::size_t k = 0; k < unit.count; ++k)
          text.push_back((&tree)[k].punct()->ch());
        pp_.word(text);
      }
      return;
    case Unit::Kind::Ident:
      if (tree.ident()->is_raw()) {
        pp_.word(owned_.emplace_back(tree.ident()->display()));
      } else {
        pp_.word(tree.ident()->text());
      }
      return;
    case Unit::Kind::Lifetime: {
      const Ident& name = *(&tree)[1].ident();
      pp_.word(owned_.emplace_back(concat({"'", name.display()})));
      return;
    }
    case Unit::Kind::Literal:
      pp_.word(tree.literal()->text());
      return;
    case Unit::Kind::LineDoc:
    case Unit::Kind::BlockDoc: {
      const TokenTree& group = (&tree)[unit.count - 1];
      const bool inner = unit.count == 3;
      std::optional<std::string> data = doc_text(group);
      std::string& text = owned_.emplace_back();
      if (unit.kind == Unit::Kind::LineDoc) {
        text = (inner ? "//!" : "///") + data.value_or("");
      } else {
        text = (inner ? "/*!" : "/**") + data.value_or("") + "*/";
      }
      pp_.word(text);
      pp_.hardbreak();
      return;
    }
    case Unit::Kind::Group:
      return;
  }
}

void StreamPrinter::open(const Group& group, Unit unit, bool lexed_parent) {
  Frame frame;
  frame.trees = group.stream().trees();
  frame.lexed = is_lexed_stream(frame.trees);
  frame.group = &group;
  frame.unit = unit;
  switch (group.delimiter()) {
    case Delimiter::Brace: {
      pp_.begin(4, Pretty::Breaks::Consistent);
      pp_.word("{");
      const bool open_alone = !lexed_parent || !has(*unit.tree, layout::kOpenTight);
      frame.open_space = open_alone && !frame.trees.empty();
      if (frame.open_space) pp_.space();
      pp_.begin(0, Pretty::Breaks::Inconsistent);
      break;
    }
    case Delimiter::Parenthesis:
      pp_.word("(");
      pp_.begin(0, Pretty::Breaks::Inconsistent);
      break;
    case Delimiter::Bracket:
      pp_.word("[");
      pp_.begin(0, Pretty::Breaks::Inconsistent);
      break;
    case Delimiter::None:
      pp_.word("");
      pp_.begin(0, Pretty::Breaks::Inconsistent);
      break;
  }
  stack_.push_back(frame);
}

void StreamPrinter::close(const Frame& frame) {
  pp_.end();
  switch (frame.group->delimiter()) {
    case Delimiter::Brace:
      if (frame.open_space) pp_.break_offset_if_not_bol(1, -4);
      pp_.word("}");
      pp_.end();
      break;
    case Delimiter::Parenthesis:
      pp_.word(")");
      break;
    case Delimiter::Bracket:
      pp_.word("]");
      break;
    case Delimiter::None:
      pp_.word("");
      break;
  }
}

std::string StreamPrinter::run(const TokenStream& stream) {
  Frame root;
  root.trees = stream.trees();
  root.lexed = is_lexed_stream(root.trees);
  stack_.push_back(root);
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (frame.next >= frame.trees.size()) {
      const Frame done = frame;
      stack_.pop_back();
      if (done.group == nullptr) break;
      close(done);
      after(stack_.back(), done.unit);
      continue;
    }
    const Unit unit = unit_at(frame.trees, frame.next, frame.lexed);
    frame.next += unit.count;
    if (unit.kind == Unit::Kind::Group) {
      const bool lexed = frame.lexed;
      open(*unit.tree->group(), unit, lexed);  // invalidates `frame`
      continue;
    }
    print_unit(unit);
    after(frame, unit);
  }
  return pp_.finish();
}

}  // namespace

std::string print(const TokenStream& stream) {
  return StreamPrinter().run(stream);
}

}  // namespace zindle::native
