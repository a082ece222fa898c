#include "hosts/native/lexer/lexer.h"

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

void mark_ends(std::vector<TokenTree>& trees) {
  if (trees.empty()) return;
  trees.front().host().layout |= layout::kFirst;
  trees.back().host().layout |= layout::kLast;
}

// Builds token trees from the scanner's tokens, with an explicit stack of open groups.
class TreeBuilder {
 public:
  TreeBuilder(std::string_view text, SourceMap* map, FileId file, bool for_macro)
      : scanner_(text, for_macro), text_(text), map_(map), file_(file) {}

  Result<TokenStream, LexError> run();

 private:
  struct Frame {
    std::vector<TokenTree> trees;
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
  void push(TokenTree tree, std::uint8_t layout) {
    tree.host().layout = layout;
    stack_.back().trees.push_back(std::move(tree));
  }
  void push_doc(const Token& token);

  Scanner scanner_;
  std::string_view text_;
  SourceMap* map_;
  FileId file_;
  std::vector<Frame> stack_;
};

void TreeBuilder::push_doc(const Token& token) {
  const Span s = span(token.start, token.end);
  const std::uint8_t bits = layout::kLexed | layout::kDoc | (token.block ? layout::kDocBlock : 0);
  push(Punct('#', Spacing::Alone, s), bits);
  if (token.inner) push(Punct('!', Spacing::Alone, s), bits);
  std::string value = "\"";
  for (std::size_t p = 0; p < token.text.size();) {
    append_escaped(utf8::decode(token.text, p), EscapeOptions{}, value);
  }
  value += '"';
  std::vector<TokenTree> content;
  content.emplace_back(Ident("doc", false, s));
  content.emplace_back(Punct('=', Spacing::Alone, s));
  content.emplace_back(Literal(std::move(value), s));
  Group group(Delimiter::Bracket, TokenStream(std::move(content)));
  group.set_spans(s, s, s);
  push(std::move(group), bits);
}

Result<TokenStream, LexError> TreeBuilder::run() {
  if (!utf8::is_valid(text_)) return error("stream did not contain valid UTF-8", 0, 0);
  scanner_.skip_shebang();
  stack_.emplace_back();
  enum class Prev { None, Open, Tree } prev = Prev::None;
  bool prev_punct = false;
  for (;;) {
    Token token = scanner_.next();
    if (const auto& failure = scanner_.failure()) {
      LexError lexed = error(failure->message, failure->start, failure->end);
      lexed.code = failure->code;
      return lexed;
    }
    if (token.kind == Kind::End) break;
    if (!token.space_before) {
      if (prev == Prev::Open) {
        stack_.back().open_tight = true;
      } else if (prev == Prev::Tree) {
        TokenTree& last = stack_.back().trees.back();
        last.host().layout |= layout::kTight;
        if (prev_punct && token.kind == Kind::Punct) {
          const Punct& p = *last.punct();
          const std::uint8_t bits = last.host().layout;
          last = TokenTree(Punct(p.ch(), Spacing::Joint, p.span()));
          last.host().layout = bits;
        }
      }
    }
    prev = Prev::Tree;
    prev_punct = false;
    const std::uint8_t lexed = layout::kLexed;
    switch (token.kind) {
      case Kind::Ident:
        push(Ident(std::move(token.text), false, span(token.start, token.end)), lexed);
        break;
      case Kind::RawIdent:
        push(Ident(std::move(token.text), true, span(token.start, token.end)), lexed);
        break;
      case Kind::Lifetime:
      case Kind::RawLifetime: {
        // As in the compiler, the quote and the name both carry the whole lifetime's span.
        const Span whole = span(token.start, token.end);
        push(Punct('\'', Spacing::Joint, whole), lexed | layout::kTight);
        push(Ident(std::move(token.text), token.kind == Kind::RawLifetime, whole), lexed);
        break;
      }
      case Kind::Literal: {
        std::string text(text_.substr(token.start, token.end - token.start));
        push(Literal(std::move(text), span(token.start, token.end)), lexed);
        break;
      }
      case Kind::Punct:
        push(Punct(token.ch, Spacing::Alone, span(token.start, token.end)), lexed);
        prev_punct = true;
        break;
      case Kind::Doc:
        push_doc(token);
        break;
      case Kind::Open: {
        Frame frame;
        frame.open = token.ch;
        frame.open_start = token.start;
        stack_.push_back(std::move(frame));
        prev = Prev::Open;
        break;
      }
      case Kind::Close: {
        if (stack_.size() == 1) {
          return error(std::string("unexpected closing delimiter: `") + token.ch + "`", token.start,
                       token.end);
        }
        Frame& frame = stack_.back();
        if (closing_of(frame.open) != token.ch) {
          // Where the compiler's report starts: the delimiter left open.
          return error(std::string("mismatched closing delimiter: `") + token.ch + "`",
                       frame.open_start, frame.open_start + 1);
        }
        mark_ends(frame.trees);
        Group group(delimiter_of(frame.open), TokenStream(std::move(frame.trees)));
        if (map_ != nullptr) {
          group.set_spans(span(frame.open_start, token.end),
                          span(frame.open_start, frame.open_start + 1),
                          span(token.start, token.end));
        }
        const std::uint8_t bits = lexed | (frame.open_tight ? layout::kOpenTight : 0);
        stack_.pop_back();
        push(std::move(group), bits);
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
  mark_ends(stack_.back().trees);
  return TokenStream(std::move(stack_.back().trees));
}

}  // namespace

Result<TokenStream, LexError> lex(SourceMap& map, FileId file) {
  return TreeBuilder(map.file_text(file), &map, file, false).run();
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
