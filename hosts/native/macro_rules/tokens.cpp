/*
 * Turns nested token trees into the flat tokens the matcher and fragment parser read, and answers
 * questions about single tokens: equality, keyword status, wording for diagnostics and spans.
 * `flatten` walks the trees with its own stack, gluing joint punctuation and folding lifetimes and
 * doc comments into one token each. Its tokens point into the stream they came from, so that
 * stream must stay alive and in place while they are used. `desugared` works on trees instead,
 * rewriting doc comments as plain attributes with raw strings. Keyword look-ups go through a hash
 * table built at compile time.
 */
#include "hosts/native/macro_rules/tokens.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "hosts/native/lexer/lexer.h"
#include "hosts/native/macro_rules/fragment_parser.h"

namespace zindle::native::macro_rules {
namespace {

// Every token the compiler's lexer glues from joint punctuation, longest first.
constexpr std::array<std::string_view, 25> kGlued = {
    "<<=", ">>=", "...", "..=", "::", "->", "<-", "=>", "==", "!=", "<=", ">=", "&&",
    "||",  "+=",  "-=",  "*=",  "/=", "%=", "^=", "&=", "|=", "<<", ">>", ".."};
constexpr std::string_view kSingles = "=<>!~+-*/%^&|@.,;:#$?'";
// Fragment marks are the FragmentKind plus one, which leaves 0 for a group that is no fragment.
// describe_token takes the one off again.
constexpr std::uint8_t kLifetimeMark = static_cast<std::uint8_t>(FragmentKind::Lifetime) + 1;

// Returns a view into kSingles, so the text lives as long as the program. A character not listed
// there gives an empty view.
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
  // The spacing of the punct before decides whether the next one may join; that of the last one
  // taken does not matter.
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

// The mark sits on the trees themselves, which is how a doc comment is told from an attribute
// written out by hand.
bool is_doc(const TokenTree& tree) {
  return (tree.host().layout & layout::kDoc) != 0;
}

// The string literal of `#[doc = "..."]` made from a doc comment.
std::string_view doc_text(const Group& group) {
  const TokenStream& content = group.stream();
  // The three trees are `doc`, `=` and the literal. The text comes back as written, quotes and
  // escapes included.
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

// A text of at most 8 bytes as one number: the bytes in order, so that texts without NUL
// bytes of different lengths differ too.
constexpr std::uint64_t packed_keyword(std::string_view text) {
  std::uint64_t value = 0;
  for (const char c : text)
    value = value << 8 | static_cast<unsigned char>(c);
  return value;
}

// A keyword with the edition that made it one.
struct KeywordKey {
  std::uint64_t key = 0;  // 0: an empty slot
  std::string_view text;
  Edition since = Edition::E2015;
};

// The slot a packed text's search starts at, in a table of 128.
constexpr std::size_t keyword_slot(std::uint64_t key) {
  // The shift by 57 keeps the top 7 bits, giving 0 to 127. It has to change together with the
  // table size.
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15u) >> 57);
}

// Every keyword, strict and reserved, and async, await, dyn, try and gen of later editions,
// in an open-addressed table: a look-up of a word that is no keyword, as most are, ends at
// the first or second slot it tries.
constexpr std::array<KeywordKey, 128> keyword_table() {
  std::array<KeywordKey, 128> table{};
  const auto add = [&table](std::string_view keyword, Edition since) {
    // The table is a constexpr variable, so reaching this throw stops the build.
    if (keyword.size() > 8) throw "a keyword packs into 8 bytes";
    const std::uint64_t key = packed_keyword(keyword);
    std::size_t slot = keyword_slot(key);
    // Linear probing. With 53 keywords in 128 slots there is a free one to find, and look-ups rely
    // on the same gaps to end.
    while (table[slot].key != 0)
      slot = (slot + 1) % table.size();
    table[slot] = {key, keyword, since};
  };
  for (std::string_view keyword : kStrictKeywords)
    add(keyword, Edition::E2015);
  for (std::string_view keyword : kReservedKeywords)
    add(keyword, Edition::E2015);
  for (std::string_view keyword : {"async", "await", "dyn", "try"})
    add(keyword, Edition::E2018);
  add("gen", Edition::E2024);
  return table;
}

constexpr auto kKeywordTable = keyword_table();

// The value of a string literal as the lexer wrote it for a doc comment.
std::string unescaped(std::string_view literal) {
  std::string out;
  if (literal.size() < 2) return out;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      out += body[i];
      continue;
    }
    const char c = body[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
        out += '\0';
        break;
      case 'u': {
        const std::size_t close = body.find('}', i);
        const std::string hex(body.substr(i + 2, close - i - 2));
        const unsigned long code = std::stoul(hex, nullptr, 16);
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
          out += static_cast<char>(0xE0 | (code >> 12));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          out += static_cast<char>(0xF0 | (code >> 18));
          out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        // Moves to the closing brace, and the loop's increment then steps past it.
        i = close;
        break;
      }
      default:
        out += c;
    }
  }
  return out;
}

// A doc comment that went through a macro comes out as the compiler writes it then: its
// text in a raw string literal, with as many `#` as the text needs.
Group raw_doc_group(const Group& group) {
  const TokenStream& content = group.stream();
  const std::string text = unescaped(content[2].literal()->text());
  std::size_t hashes = 0;
  std::size_t run = 0;
  for (char c : text) {
    // A raw string ends at a quote followed by as many `#` as its fence has, so the fence must be
    // longer than any such run in the text. Counting the quote as 1 gives just that: a text with
    // `"#` in it needs 2 hashes, one with only a bare quote needs 1, and one without quotes needs
    // none, whatever `#` it holds.
    run = c == '"' ? 1 : (c == '#' && run > 0 ? run + 1 : 0);
    hashes = std::max(hashes, run);
  }
  const std::string fence(hashes, '#');
  std::vector<TokenTree> inner{
      content[0], content[1], Literal("r" + fence + "\"" + text + "\"" + fence, content[2].span())};
  Group out(group.delimiter(), TokenStream(std::move(inner)));
  out.set_spans(group.span(), group.span_open(), group.span_close());
  // Without the doc mark, `flatten` reads the result as an ordinary attribute and not as a
  // DocComment.
  out.host.layout = 0;
  return out;
}

// Whether `stream` holds a doc comment at any depth.
bool holds_doc(const TokenStream& stream) {
  // A list of pending streams replaces recursion, so deep nesting costs heap and not stack.
  std::vector<const TokenStream*> pending{&stream};
  while (!pending.empty()) {
    const TokenStream& level = *pending.back();
    pending.pop_back();
    for (const TokenTree& tree : level) {
      if (is_doc(tree)) return true;
      if (const Group* group = tree.group()) pending.push_back(&group->stream());
    }
  }
  return false;
}

}  // namespace

TokenStream desugared(const TokenStream& stream) {
  // The common case without doc comments skips the rebuild.
  if (!holds_doc(stream)) return stream;
  // Every group is made anew, one level at a time: the input may nest deeper than any
  // stack holds.
  struct Level {
    std::span<const TokenTree> trees;
    std::size_t index = 0;
    const Group* group = nullptr;  // the group this level rebuilds; null at the top
    std::vector<TokenTree> out;
  };
  std::vector<Level> levels;
  levels.push_back({stream.trees(), 0, nullptr, {}});
  for (;;) {
    Level& level = levels.back();
    if (level.index == level.trees.size()) {
      if (level.group == nullptr) return TokenStream(std::move(level.out));
      const Group& original = *level.group;
      // The finished children move into the new group before the pop destroys the level, and the
      // group then goes to the end of its parent's output.
      Group rebuilt(original.delimiter(), TokenStream(std::move(level.out)));
      rebuilt.set_spans(original.span(), original.span_open(), original.span_close());
      rebuilt.host.layout = original.host.layout;
      levels.pop_back();
      levels.back().out.emplace_back(std::move(rebuilt));
      continue;
    }
    const std::size_t i = level.index++;
    const TokenTree& tree = level.trees[i];
    const Group* group = tree.group();
    if (group != nullptr && is_doc(tree) && group->stream().size() == 3 &&
        group->stream()[2].literal() != nullptr) {
      level.out.emplace_back(raw_doc_group(*group));
    } else if (is_doc(tree)) {
      // `#!` of an inner doc comment is one token to the compiler.
      const Punct* punct = tree.punct();
      const bool inner = punct != nullptr && punct->is('#') && i + 1 < level.trees.size() &&
                         level.trees[i + 1].is_punct('!');
      TokenTree copy = inner ? TokenTree(Punct('#', Spacing::Joint, punct->span())) : tree;
      copy.host().layout = 0;
      level.out.push_back(std::move(copy));
    } else if (group != nullptr) {
      // `level` may dangle after this push. Its index was advanced earlier, so the parent goes on
      // behind the group.
      levels.push_back({group->stream().trees(), 0, group, {}});
    } else {
      level.out.push_back(tree);
    }
  }
}

// For `(a) b` the tokens are Open, `a`, Close, `b`, End with `next` 3, 2, 3, 4, 4: an Open token's
// `next` leads past its whole group, and the others lead to the following token.
std::vector<Token> flatten(const TokenStream& stream) {
  std::vector<Token> out;
  struct Level {
    std::span<const TokenTree> trees;
    std::size_t index;
    // An index and not a pointer, since `out` may move as it grows.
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
        // Close shares the group tree with its Open, so token_span can find the closing delimiter
        // through it.
        end.first = open.first;
      }
      const std::size_t open = level.open;
      out.push_back(end);
      out.back().next = static_cast<std::uint32_t>(out.size());
      // Can be set only now that Close has been added and the position behind the group is known.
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
      const TokenStream& content = group->stream();
      if (group->delimiter() == Delimiter::None && group->host.fragment == kLifetimeMark &&
          content.size() == 2 && content[0].is_punct('\'') && content[1].ident() != nullptr) {
        // A lifetime handed on is a lifetime to the compiler, invisible delimiters and all.
        token.kind = TokenKind::Lifetime;
        token.text = content[1].ident()->text();
        token.raw = content[1].ident()->is_raw();
        ++level.index;
        out.push_back(token);
        out.back().next = static_cast<std::uint32_t>(out.size());
        continue;
      }
      token.kind = TokenKind::Open;
      token.delimiter = group->delimiter();
      token.fragment = group->host.fragment;
      // Advanced before the push, which may invalidate `level`.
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
      // In the trees a lifetime is a `'` punct followed by an identifier, and the two become one
      // token covering 2 trees.
      if (punct.is('\'') && i + 1 < trees.size() && trees[i + 1].ident() != nullptr) {
        token.kind = TokenKind::Lifetime;
        token.text = trees[i + 1].ident()->text();
        token.raw = trees[i + 1].ident()->is_raw();
        token.trees = 2;
      } else if (punct.is('#') && is_doc(tree)) {
        // An outer doc comment is `#` and a group, 2 trees; an inner one has `!` between them, 3
        // trees. If no marked group follows, trees stays 1 and the `#` is taken as an operator
        // below.
        std::size_t k = i + 1;
        if (k < trees.size() && trees[k].is_punct('!')) ++k;
        if (k < trees.size() && trees[k].group() != nullptr && is_doc(trees[k])) {
          token.kind = TokenKind::DocComment;
          token.text = doc_text(*trees[k].group());
          token.trees = static_cast<std::uint32_t>(k - i + 1);
        }
      }
      // Lifetimes and doc comments cover at least 2 trees, so a count of 1 means neither was
      // found.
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

// Compares the glued text as a whole, so asking for `>` does not match a `>>` token.
bool is_op(const Token& token, std::string_view text) {
  return token.kind == TokenKind::Op && token.text == text;
}

// Raw identifiers are left out: `r#fn` is a name and not the keyword `fn`.
bool is_ident(const Token& token, std::string_view text) {
  return token.kind == TokenKind::Ident && !token.raw && token.text == text;
}

bool is_reserved_ident(std::string_view text, Edition edition) {
  // Called for every identifier the expander and the fragment parser look at.
  if (text.empty() || text.size() > 8) return false;
  const std::uint64_t key = packed_keyword(text);
  for (std::size_t slot = keyword_slot(key);; slot = (slot + 1) % kKeywordTable.size()) {
    const KeywordKey& entry = kKeywordTable[slot];
    if (entry.key == 0) return false;
    // The text is compared as well, because leading NUL bytes vanish in the packing. The edition
    // then decides: `async` is reserved from 2018 on but an ordinary name in 2015.
    if (entry.key == key) return entry.text == text && edition >= entry.since;
  }
}

// Tells apart the keywords that describe_token calls "reserved keyword" from those it calls plain
// "keyword". `_` is left out, as it has a wording of its own there.
bool is_unused_keyword(std::string_view text, Edition edition) {
  for (std::string_view keyword : kReservedKeywords) {
    if (keyword == text && keyword != "_") return true;
  }
  return text == "abstract" || text == "become" || text == "box" ||
         (edition >= Edition::E2018 && text == "try") ||
         (edition >= Edition::E2024 && text == "gen");
}

bool is_path_segment_keyword(std::string_view text) {
  return text == "self" || text == "super" || text == "crate" || text == "Self" || text == "$crate";
}

// Delimiters compare by shape only, since their contents are separate tokens that get compared in
// turn. Names must agree in rawness too, so `r#x` does not match `x`.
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

// Invisible delimiters and End have no written form and give an empty string.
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
      if (token.delimiter == Delimiter::None) {
        // Only the opening token of an invisible group can name its fragment; the closing one
        // falls through to the general wording.
        if (token.kind == TokenKind::Open && token.fragment != 0) {
          return "`" + std::string(fragment_name(static_cast<FragmentKind>(token.fragment - 1))) +
                 "` metavariable";
        }
        return "invisible delimiter";
      }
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
  // The top-level End has no tree behind it and gets a default Span.
  if (token.first == nullptr) return {};
  if (const Group* group = token.first->group()) {
    return token.kind == TokenKind::Close ? group->span_close() : group->span_open();
  }
  return token.first->span();
}

// Where the token ends, for tokens made of several trees: the second punct of `->`, or the closing
// bracket of a doc comment's group. A token of one tree gives the same as token_span.
Span token_last_span(const Token& token) {
  if (token.first == nullptr || token.trees <= 1) return token_span(token);
  const TokenTree& last = token.first[token.trees - 1];
  if (const Group* group = last.group()) return group->span_close();
  return last.span();
}

}  // namespace zindle::native::macro_rules
