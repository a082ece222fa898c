#include "hosts/native/macro_rules/tokens.h"

#include <array>
#include <utility>

#include "hosts/native/lexer/lexer.h"

namespace zindle::native::macro_rules {
namespace {

// Every token the compiler's lexer glues from joint punctuation, longest first.
constexpr std::array<std::string_view, 25> kGlued = {
    "<<=", ">>=", "...", "..=", "::", "->", "<-", "=>", "==", "!=", "<=", ">=", "&&",
    "||",  "+=",  "-=",  "*=",  "/=", "%=", "^=", "&=", "|=", "<<", ">>", ".."};
constexpr std::string_view kSingles = "=<>!~+-*/%^&|@.,;:#$?'";

std::string_view single_text(char c) {
  const std::size_t at = kSingles.find(c);
  return at == std::string_view::npos ? std::string_view() : kSingles.substr(at, 1);
}

// The glued token starting at trees[i]: as many joint puncts as make one of the compiler's
// tokens, the way its lexer glues them one by one.
std::pair<std::string_view, std::uint32_t> glue(std::span<const TokenTree> trees, std::size_t i) {
  std::string text(1, trees[i].punct()->ch());
  std::size_t end = i + 1;
  std::string_view best = single_text(trees[i].punct()->ch());
  std::uint32_t count = 1;
  while (end < trees.size() && trees[end - 1].punct()->spacing() == Spacing::Joint &&
         trees[end].punct() != nullptr) {
    text += trees[end].punct()->ch();
    std::string_view found;
    for (std::string_view glued : kGlued) {
      if (glued == text) found = glued;
    }
    if (found.empty()) break;
    best = found;
    count = static_cast<std::uint32_t>(end - i + 1);
    ++end;
  }
  return {best, count};
}

bool is_doc_part(const TokenTree& tree) {
  return (tree.host().layout & layout::kDoc) != 0;
}

// The string literal of `#[doc = "..."]` made from a doc comment.
std::string_view doc_text(const Group& group) {
  const TokenStream& content = group.stream();
  if (content.size() == 3 && content[2].literal() != nullptr) return content[2].literal()->text();
  return {};
}

constexpr std::array<std::string_view, 38> kStrictKeywords = {
    "as",    "break",  "const",  "continue", "crate",  "else", "enum",   "extern",
    "false", "fn",     "for",    "if",       "impl",   "in",   "let",    "loop",
    "match", "mod",    "move",   "mut",      "pub",    "ref",  "return", "self",
    "Self",  "static", "struct", "super",    "trait",  "true", "type",   "unsafe",
    "use",   "where",  "while",  "abstract", "become", "box"};
constexpr std::array<std::string_view, 10> kReservedKeywords = {
    "do", "final", "macro", "override", "priv", "typeof", "unsized", "virtual", "yield", "_"};

// The keywords the language reserves without using them, which the compiler's messages
// call reserved.
bool is_unused_keyword(std::string_view text, Edition edition) {
  for (std::string_view keyword : {"abstract", "become", "box", "do", "final", "macro", "override",
                                   "priv", "typeof", "unsized", "virtual", "yield"}) {
    if (keyword == text) return true;
  }
  return (edition >= Edition::E2018 && text == "try") ||
         (edition >= Edition::E2024 && text == "gen");
}

}  // namespace

std::vector<Token> flatten(const TokenStream& stream) {
  std::vector<Token> out;
  struct Level {
    std::span<const TokenTree> trees;
    std::size_t index;
    std::size_t open;  // the Open token of this level's group; SIZE_MAX at the top
  };
  std::vector<Level> levels{{stream.trees(), 0, SIZE_MAX}};
  while (!levels.empty()) {
    Level& level = levels.back();
    const std::span<const TokenTree> trees = level.trees;
    if (level.index >= trees.size()) {
      Token end;
      if (level.open != SIZE_MAX) {
        const Token& open = out[level.open];
        end.kind = TokenKind::Close;
        end.delimiter = open.delimiter;
        end.first = open.first;
      }
      const std::size_t open = level.open;
      out.push_back(end);
      out.back().next = static_cast<std::uint32_t>(out.size());
      if (open != SIZE_MAX) out[open].next = static_cast<std::uint32_t>(out.size());
      levels.pop_back();
      continue;
    }
    const std::size_t i = level.index;
    const TokenTree& tree = trees[i];
    Token token;
    token.first = &tree;
    token.trees = 1;
    if (const Group* group = tree.group()) {
      token.kind = TokenKind::Open;
      token.delimiter = group->delimiter();
      ++level.index;
      out.push_back(token);
      levels.push_back({group->stream().trees(), 0, out.size() - 1});
      continue;
    }
    if (const Ident* ident = tree.ident()) {
      token.kind = TokenKind::Ident;
      token.text = ident->text();
      token.raw = ident->is_raw();
    } else if (const Literal* literal = tree.literal()) {
      token.kind = TokenKind::Literal;
      token.text = literal->text();
    } else {
      const Punct& punct = *tree.punct();
      if (punct.is('\'') && i + 1 < trees.size() && trees[i + 1].ident() != nullptr) {
        token.kind = TokenKind::Lifetime;
        token.text = trees[i + 1].ident()->text();
        token.raw = trees[i + 1].ident()->is_raw();
        token.trees = 2;
      } else if (punct.is('#') && is_doc_part(tree)) {
        std::size_t k = i + 1;
        if (k < trees.size() && trees[k].is_punct('!')) ++k;
        if (k < trees.size() && trees[k].group() != nullptr && is_doc_part(trees[k])) {
          token.kind = TokenKind::DocComment;
          token.text = doc_text(*trees[k].group());
          token.trees = static_cast<std::uint32_t>(k - i + 1);
        }
      }
      if (token.trees == 1) {
        token.kind = TokenKind::Op;
        const auto [text, count] = glue(trees, i);
        token.text = text;
        token.trees = count;
      }
    }
    level.index += token.trees;
    out.push_back(token);
    out.back().next = static_cast<std::uint32_t>(out.size());
  }
  // The top level's End closes nothing; its `next` points at itself so that reading past
  // the end stays on it.
  out.back().next = static_cast<std::uint32_t>(out.size() - 1);
  return out;
}

bool is_op(const Token& token, std::string_view text) {
  return token.kind == TokenKind::Op && token.text == text;
}

bool is_ident(const Token& token, std::string_view text) {
  return token.kind == TokenKind::Ident && !token.raw && token.text == text;
}

bool is_reserved_ident(std::string_view text, Edition edition) {
  for (std::string_view keyword : kStrictKeywords) {
    if (keyword == text) return true;
  }
  for (std::string_view keyword : kReservedKeywords) {
    if (keyword == text) return true;
  }
  if (edition >= Edition::E2018 &&
      (text == "async" || text == "await" || text == "dyn" || text == "try")) {
    return true;
  }
  return edition >= Edition::E2024 && text == "gen";
}

bool is_path_segment_keyword(std::string_view text) {
  return text == "self" || text == "super" || text == "crate" || text == "Self" || text == "$crate";
}

bool same_token(const Token& a, const Token& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case TokenKind::Open:
    case TokenKind::Close:
      return a.delimiter == b.delimiter;
    case TokenKind::End:
      return true;
    case TokenKind::DocComment:
      return a.text == b.text && a.trees == b.trees;
    default:
      return a.text == b.text && a.raw == b.raw;
  }
}

std::string token_text(const Token& token) {
  switch (token.kind) {
    case TokenKind::Ident:
      return (token.raw ? "r#" : "") + std::string(token.text);
    case TokenKind::Lifetime:
      return "'" + std::string(token.raw ? "r#" : "") + std::string(token.text);
    case TokenKind::Open:
      return token.delimiter == Delimiter::Parenthesis ? "("
             : token.delimiter == Delimiter::Brace     ? "{"
             : token.delimiter == Delimiter::Bracket   ? "["
                                                       : "";
    case TokenKind::Close:
      return token.delimiter == Delimiter::Parenthesis ? ")"
             : token.delimiter == Delimiter::Brace     ? "}"
             : token.delimiter == Delimiter::Bracket   ? "]"
                                                       : "";
    case TokenKind::DocComment: {
      return "doc comment";
    }
    case TokenKind::End:
      return "";
    default:
      return std::string(token.text);
  }
}

std::string describe_token(const Token& token, Edition edition) {
  switch (token.kind) {
    case TokenKind::End:
      return "end of macro arguments";
    case TokenKind::DocComment:
      return "doc comment";
    case TokenKind::Open:
    case TokenKind::Close:
      if (token.delimiter == Delimiter::None) return "invisible delimiter";
      return "`" + token_text(token) + "`";
    case TokenKind::Ident:
      if (!token.raw && token.text == "_") return "reserved identifier `_`";
      if (!token.raw && is_reserved_ident(token.text, edition)) {
        return (is_unused_keyword(token.text, edition) ? "reserved keyword `" : "keyword `") +
               std::string(token.text) + "`";
      }
      return "`" + token_text(token) + "`";
    default:
      return "`" + token_text(token) + "`";
  }
}

Span token_span(const Token& token) {
  if (token.first == nullptr) return {};
  if (const Group* group = token.first->group()) {
    return token.kind == TokenKind::Close ? group->span_close() : group->span_open();
  }
  return token.first->span();
}

Span token_last_span(const Token& token) {
  if (token.first == nullptr || token.trees <= 1) return token_span(token);
  const TokenTree& last = token.first[token.trees - 1];
  if (const Group* group = last.group()) return group->span_close();
  return last.span();
}

}  // namespace zindle::native::macro_rules
