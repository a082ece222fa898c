#include "hosts/native/lexer/lexer.h"

#include <functional>
#include <iterator>
#include <span>
#include <utility>
#include <vector>

#include "hosts/native/lexer/scanner.h"
#include "text/escape.h"
#include "text/unicode/utf8.h"

namespace zindle::native {

namespace {

using lexing::Kind;
using lexing::Scanner;
using lexing::Token;

Delimiter delimiter_of(char open) {
  return open == '(' ? Delimiter::Parenthesis : open == '[' ? Delimiter::Bracket : Delimiter::Brace;
}

char closing_of(char open) {
  return open == '(' ? ')' : open == '[' ? ']' : '}';
}

// A text that becomes a `std::string` where a token's constructor takes one by value: the
// string is made in the parameter itself, not made and then moved into it.
struct TextOf {
  std::string_view text;
  operator std::string() const { return std::string(text); }
};

void mark_ends(std::span<TokenTree> trees) {
  if (trees.empty()) return;
  trees.front().host().layout |= layout::kFirst;
  trees.back().host().layout |= layout::kLast;
}

// Builds token trees from the scanner's tokens, with an explicit stack of open groups. The
// trees of every open group wait on one vector, and a group that closes takes its own out
// of it, so each stream is allocated once, at its size.
class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, SourceMap* map, FileId file, bool for_macro)
      : scanner_(text, for_macro), text_(text), map_(map), file_(file) {}

  // With `take_item`, the top-level trees go to it an item at a time and the result
  // is empty; lexing stops early when it returns false.
  Result<TokenStream, LexError> run(const ItemSink* take_item = nullptr);

 private:
  struct Frame {
    std::size_t first = 0;  // the group's first tree in `trees_`
    char open = 0;
    std::uint32_t open_start = 0;
    bool open_tight = false;
  };

  Span span(std::uint32_t start, std::uint32_t end) {
    return map_ != nullptr ? map_->make_span(file_, start, end) : Span{};
  }
  LexError error(std::string message, std::uint32_t start, std::uint32_t end) {
    return LexError{std::move(message), span(start, end)};
  }
  template <typename Token, typename... Args>
  void push(std::uint8_t layout, Args&&... args) {
    trees_.emplace_back(std::in_place_type<Token>, std::forward<Args>(args)...).host().layout =
        layout;
  }
  // The trees of the innermost open group, taken off `trees_`.
  TokenStream take_trees() {
    const std::size_t start = stack_.back().first;
    // A pointer and a length: older libc++ (emscripten's) has no span from iterators.
    mark_ends(std::span<TokenTree>(trees_.data() + start, trees_.size() - start));
    const auto first = trees_.begin() + static_cast<std::ptrdiff_t>(start);
    std::vector<TokenTree> trees(std::make_move_iterator(first),
                                 std::make_move_iterator(trees_.end()));
    trees_.erase(first, trees_.end());
    return TokenStream(std::move(trees));
  }
  void push_doc(const Token& token);
  // Whether the top-level trees so far end an item, now that `next` follows them: after a
  // `;`, or after a brace group that an identifier, an attribute or the end follows.
  bool ends_item(const Token& next) const {
    if (stack_.size() != 1 || trees_.empty()) return false;
    const TokenTree& last = trees_.back();
    if (last.is_punct(';')) return true;
    const Group* group = last.group();
    return group != nullptr && group->delimiter() == Delimiter::Brace &&
           (next.kind == Kind::Ident || next.kind == Kind::RawIdent || next.kind == Kind::Doc ||
            (next.kind == Kind::Punct && next.ch == '#'));
  }

  Scanner scanner_;
  std::string_view text_;
  SourceMap* map_;
  FileId file_;
  std::vector<Frame> stack_;
  std::vector<TokenTree> trees_;
};

void TreeBuilder::push_doc(const Token& token) {
  const Span s = span(token.start, token.end);
  const std::uint8_t bits = layout::kLexed | layout::kDoc | (token.block ? layout::kDocBlock : 0);
  push<Punct>(bits, '#', Spacing::Alone, s);
  if (token.inner) push<Punct>(bits, '!', Spacing::Alone, s);
  std::string value;
  value.reserve(token.text.size() + 2);
  value += '"';
  const std::string_view text = token.text;
  for (std::size_t p = 0; p < text.size();) {
    // Printable ASCII but quotes and backslashes stands for itself: copied a run at a time.
    std::size_t plain = p;
    while (plain < text.size() && static_cast<unsigned char>(text[plain] - ' ') <= '~' - ' ' &&
           text[plain] != '"' && text[plain] != '\\' && text[plain] != '\'')
      ++plain;
    value.append(text, p, plain - p);
    p = plain;
    if (p < text.size()) append_escaped(utf8::decode(text, p), EscapeOptions{}, value);
  }
  value += '"';
  std::vector<TokenTree> content;
  content.reserve(3);
  content.emplace_back(Ident("doc", false, s));
  content.emplace_back(Punct('=', Spacing::Alone, s));
  content.emplace_back(Literal(std::move(value), s));
  Group group(Delimiter::Bracket, TokenStream(std::move(content)));
  group.set_spans(s, s, s);
  push<Group>(bits, std::move(group));
}

Result<TokenStream, LexError> TreeBuilder::run(const ItemSink* take_item) {
  if (!utf8::is_valid(text_)) return error("stream did not contain valid UTF-8", 0, 0);
  scanner_.skip_shebang();
  stack_.emplace_back();
  enum class Prev { None, Open, Tree } prev = Prev::None;
  bool prev_punct = false;
  for (;;) {
    Token token = scanner_.next();
    if (const auto& failure = scanner_.failure()) {
      LexError failed = error(failure->message, failure->start, failure->end);
      failed.code = failure->code;
      failed.label = failure->label;
      failed.notes = failure->notes;
      return failed;
    }
    if (token.kind == Kind::End) break;
    if (!token.space_before) {
      if (prev == Prev::Open) {
        stack_.back().open_tight = true;
      } else if (prev == Prev::Tree) {
        TokenTree& last = trees_.back();
        last.host().layout |= layout::kTight;
        if (prev_punct && token.kind == Kind::Punct) {
          const Punct& p = *last.punct();
          const std::uint8_t bits = last.host().layout;
          last = TokenTree(Punct(p.ch(), Spacing::Joint, p.span()));
          last.host().layout = bits;
        }
      }
    }
    if (take_item != nullptr && ends_item(token) && !(*take_item)(take_trees())) {
      return TokenStream();
    }
    prev = Prev::Tree;
    prev_punct = false;
    const std::uint8_t lexed = layout::kLexed;
    switch (token.kind) {
      case Kind::Ident:
        push<Ident>(lexed, TextOf{token.text}, false, span(token.start, token.end));
        break;
      case Kind::RawIdent:
        push<Ident>(lexed, TextOf{token.text}, true, span(token.start, token.end));
        break;
      case Kind::Lifetime:
      case Kind::RawLifetime: {
        // As in the compiler, the quote and the name both carry the whole lifetime's span.
        const Span whole = span(token.start, token.end);
        push<Punct>(lexed | layout::kTight, '\'', Spacing::Joint, whole);
        push<Ident>(lexed, TextOf{token.text}, token.kind == Kind::RawLifetime, whole);
        break;
      }
      case Kind::Literal: {
        push<Literal>(lexed, TextOf{text_.substr(token.start, token.end - token.start)},
                      span(token.start, token.end));
        break;
      }
      case Kind::Punct:
        push<Punct>(lexed, token.ch, Spacing::Alone, span(token.start, token.end));
        prev_punct = true;
        break;
      case Kind::Doc:
        push_doc(token);
        break;
      case Kind::Open: {
        Frame frame;
        frame.first = trees_.size();
        frame.open = token.ch;
        frame.open_start = token.start;
        stack_.push_back(std::move(frame));
        prev = Prev::Open;
        break;
      }
      case Kind::Close: {
        if (stack_.size() == 1) {
          LexError unexpected =
              error(std::string("unexpected closing delimiter: `") + token.ch + "`", token.start,
                    token.end);
          unexpected.label = "unexpected closing delimiter";
          return unexpected;
        }
        Frame& frame = stack_.back();
        if (closing_of(frame.open) != token.ch) {
          // Where the compiler's report starts: the delimiter left open.
          return error(std::string("mismatched closing delimiter: `") + token.ch + "`",
                       frame.open_start, frame.open_start + 1);
        }
        Group group(delimiter_of(frame.open), take_trees());
        if (map_ != nullptr) {
          group.set_spans(span(frame.open_start, token.end),
                          span(frame.open_start, frame.open_start + 1),
                          span(token.start, token.end));
        }
        const std::uint8_t bits = lexed | (frame.open_tight ? layout::kOpenTight : 0);
        stack_.pop_back();
        push<Group>(bits, std::move(group));
        break;
      }
      case Kind::End:
        break;
    }
  }
  if (stack_.size() > 1) {
    const auto end = static_cast<std::uint32_t>(text_.size());
    return error("this file contains an unclosed delimiter", end, end);
  }
  if (take_item != nullptr) {
    if (!trees_.empty()) (*take_item)(take_trees());
    return TokenStream();
  }
  return take_trees();
}

}  // namespace

Result<TokenStream, LexError> lex(SourceMap& map, FileId file) {
  return TreeBuilder(map.file_text(file), &map, file, false).run();
}

Result<Unit, LexError> lex_items(SourceMap& map, FileId file, const ItemSink& take_item) {
  Result<TokenStream, LexError> lexed =
      TreeBuilder(map.file_text(file), &map, file, false).run(&take_item);
  if (!lexed.ok()) return std::move(lexed.error());
  return Unit{};
}

Result<TokenStream, LexError> lex_text_or_error(std::string_view text) {
  std::string storage;
  return TreeBuilder(lexing::normalized(text, storage), nullptr, FileId{}, true).run();
}

std::optional<TokenStream> lex_text(std::string_view text) {
  auto result = lex_text_or_error(text);
  if (!result.ok()) return std::nullopt;
  return std::move(result.value());
}

}  // namespace zindle::native
