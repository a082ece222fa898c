/*
 * Splits a token stream into segments, without judging modifier names or looking up variables;
 * that waits until the segments are joined. parse_into takes one tree at a time and hands `env!`
 * and puncts to helpers, which read their further tokens from the same cursor. A construct
 * therefore has to lie wholly inside one invisible group or wholly outside it. On an error the
 * segments already pushed stay in the vector.
 */
#include "src/segment/segment.h"

#include <vector>

namespace zindle::segment {
namespace {

// The caller has consumed `env` and seen the `!` by peeking, so `bang` is not null and is used
// unchecked.
Status parse_env_var(const Ident& env, TokenCursor& cursor, std::vector<Segment>& segments) {
  const TokenTree* bang = cursor.next();
  const TokenTree* argument = cursor.next();
  // Null only at the end of the stream or of an invisible group. In `[< env! >]` the argument is
  // the closing `>`, which the group test below reports.
  if (argument == nullptr) {
    return Error::new2(env.span(), bang->span(), ErrorKind::EnvSyntax, "expected `(` after `env!`");
  }
  const Group* group = argument->group();
  if (group == nullptr || group->delimiter() != Delimiter::Parenthesis) {
    return Error(argument->span(), ErrorKind::EnvSyntax, "expected `(`");
  }
  TokenCursor inner(group->stream());
  const TokenTree* first = inner.next();
  if (first == nullptr) {
    return Error::new2(env.span(), group->span(), ErrorKind::EnvSyntax,
                       "expected string literal as argument to env! macro");
  }
  const Literal* literal = first->literal();
  if (literal == nullptr)
    return Error(first->span(), ErrorKind::EnvSyntax, "expected string literal");
  const std::string& text = literal->text();
  // Both ends must be plain quotes, which keeps out raw, byte and C strings as well as suffixes:
  // `r"X"` starts with `r`, and `"X"u8` ends with `8`.
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    return Error(literal->span(), ErrorKind::EnvSyntax, "expected string literal");
  }
  // Looked at after the first token has been judged, so a wrong argument is reported before a
  // surplus one. A trailing comma counts as surplus.
  if (const TokenTree* extra = inner.next(); extra != nullptr) {
    return Error(extra->span(), ErrorKind::EnvSyntax, "unexpected token in env! macro");
  }
  // Drops the two quotes and leaves escapes as written: `"HOME"` has six characters and gives the
  // four from offset 1. `""` gives an empty name, which is refused when the pieces are joined.
  segments.push_back(Segment{Segment::Kind::EnvVar,
                             SpannedText{text.substr(1, text.size() - 2), literal->span()}});
  return ok_status();
}

Status parse_punct(const Punct& punct, TokenCursor& cursor, std::vector<Segment>& segments) {
  switch (punct.ch()) {
    case '\'':
      segments.push_back(Segment{Segment::Kind::Quote, {}, punct.span()});
      return ok_status();
    case ':': {
      // Takes whatever follows, even the closing `>`, so `[< a: >]` fails with the error placed on
      // that `>`.
      const TokenTree* name = cursor.next();
      if (name == nullptr)
        return Error(punct.span(), ErrorKind::ModifierName, "expected identifier after `:`");
      const Ident* ident = name->ident();
      if (ident == nullptr)
        return Error(name->span(), ErrorKind::ModifierName, "expected identifier after `:`");
      segments.push_back(Segment{Segment::Kind::Modifier,
                                 SpannedText{ident->display(), ident->span()}, punct.span()});
      return ok_status();
    }
    // An underscore is a piece like any other: `a _ b` joins to `a_b`, and a modifier right after
    // it applies to the `_` alone.
    case '_':
      segments.push_back(Segment{Segment::Kind::Text, SpannedText{"_", punct.span()}});
      return ok_status();
    default:
      return Error(punct.span(), ErrorKind::UnexpectedPunct, "unexpected punct",
                   std::string(1, punct.ch()));
  }
}

}  // namespace

// Reads pieces up to the `>` that ends them, or the end. The pieces of an invisible group
// count as written in its place; each open group is read with a cursor of its own, kept
// on a list rather than the stack, so nesting costs no recursion.
Status parse_into(TokenCursor& cursor, std::vector<Segment>& segments) {
  std::vector<TokenCursor> open_groups;
  for (;;) {
    // Chosen anew in each round, because pushing a group may move the cursors in the list and
    // popping destroys one.
    TokenCursor& current = open_groups.empty() ? cursor : open_groups.back();
    const TokenTree* peeked = current.peek();
    // At the top level the `>` is only peeked at, so the caller finds it still unconsumed. In an
    // open group only the end is accepted, and reading then goes on behind the group.
    if (peeked == nullptr || peeked->is_punct('>')) {
      if (open_groups.empty()) return ok_status();
      // A `>` inside a fragment closes nothing.
      if (const TokenTree* rest = current.next(); rest != nullptr) {
        return Error(rest->span(), ErrorKind::UnexpectedToken, "unexpected token");
      }
      open_groups.pop_back();
      continue;
    }
    const TokenTree& tree = *current.next();

    if (const Ident* ident = tree.ident()) {
      // Without a `!` in the same stream `env` is an ordinary piece, so an identifier may be built
      // from it.
      if (ident->text() == "env" && current.peek() != nullptr && current.peek()->is_punct('!')) {
        ZINDLE_TRY(parse_env_var(*ident, current, segments));
      } else {
        segments.push_back(Segment{Segment::Kind::Text, SpannedText{ident->text(), ident->span()}});
      }
    } else if (const Punct* punct = tree.punct()) {
      ZINDLE_TRY(parse_punct(*punct, current, segments));
    } else if (const Literal* literal = tree.literal()) {
      // Quotes and prefixes stay in the text; what they mean is left to the caller, as join groups
      // do in normalize_literal_text.
      segments.push_back(
          Segment{Segment::Kind::Text, SpannedText{literal->text(), literal->span()}});
    } else {
      const Group& group = *tree.group();
      // Only invisible groups are opened. One holding `b c` between `a` and `d` gives the pieces
      // a, b, c, d.
      if (group.delimiter() != Delimiter::None)
        return Error(group.span(), ErrorKind::UnexpectedToken, "unexpected token");
      open_groups.emplace_back(group.stream());
    }
  }
}

Result<std::vector<Segment>> parse(TokenCursor& cursor) {
  std::vector<Segment> segments;
  segments.reserve(cursor.remaining());
  ZINDLE_TRY(parse_into(cursor, segments));
  return segments;
}

}  // namespace zindle::segment
