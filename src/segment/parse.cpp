#include "src/segment/segment.h"

#include "src/support/deep_stack.h"

namespace zindle::segment {
namespace {

// Invisible groups nest; each level is read with a cursor of its own. Recursion is bounded
// by the input's nesting, which the caller's deep stack absorbs.
Status parse_into(TokenCursor& cursor, std::vector<Segment>& segments, std::size_t depth);

Status parse_env_var(const Ident& env, TokenCursor& cursor, std::vector<Segment>& segments) {
  const TokenTree* bang = cursor.next();
  const TokenTree* argument = cursor.next();
  if (argument == nullptr) {
    return Error::new2(env.span(), bang->span(), "expected `(` after `env!`");
  }
  const Group* group = argument->group();
  if (group == nullptr || group->delimiter() != Delimiter::Parenthesis) {
    return Error(argument->span(), "expected `(`");
  }
  TokenCursor inner(group->stream());
  const TokenTree* first = inner.next();
  if (first == nullptr) {
    return Error::new2(env.span(), group->span(),
                       "expected string literal as argument to env! macro");
  }
  const Literal* literal = first->literal();
  if (literal == nullptr) return Error(first->span(), "expected string literal");
  const std::string& text = literal->text();
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') {
    return Error(literal->span(), "expected string literal");
  }
  if (const TokenTree* extra = inner.next(); extra != nullptr) {
    return Error(extra->span(), "unexpected token in env! macro");
  }
  segments.push_back(
      Segment{Segment::EnvVar{SpannedText{text.substr(1, text.size() - 2), literal->span()}}});
  return ok_status();
}

Status parse_punct(const Punct& punct, TokenCursor& cursor, std::vector<Segment>& segments) {
  switch (punct.ch()) {
    case '\'':
      segments.push_back(Segment{Segment::Quote{punct.span()}});
      return ok_status();
    case ':': {
      const TokenTree* name = cursor.next();
      if (name == nullptr) return Error(punct.span(), "expected identifier after `:`");
      const Ident* ident = name->ident();
      if (ident == nullptr) return Error(name->span(), "expected identifier after `:`");
      segments.push_back(Segment{Segment::Modifier{punct.span(), *ident}});
      return ok_status();
    }
    case '_':
      segments.push_back(Segment{Segment::Text{SpannedText{"_", punct.span()}}});
      return ok_status();
    default:
      return Error(punct.span(), "unexpected punct");
  }
}

Status parse_into(TokenCursor& cursor, std::vector<Segment>& segments, std::size_t depth) {
  for (;;) {
    const TokenTree* peeked = cursor.peek();
    if (peeked == nullptr || peeked->is_punct('>')) return ok_status();
    const TokenTree& tree = *cursor.next();

    if (const Ident* ident = tree.ident()) {
      if (ident->text() == "env" && cursor.peek() != nullptr && cursor.peek()->is_punct('!')) {
        ZINDLE_TRY(parse_env_var(*ident, cursor, segments));
      } else {
        segments.push_back(Segment{Segment::Text{SpannedText{ident->text(), ident->span()}}});
      }
    } else if (const Punct* punct = tree.punct()) {
      ZINDLE_TRY(parse_punct(*punct, cursor, segments));
    } else if (const Literal* literal = tree.literal()) {
      segments.push_back(Segment{Segment::Text{SpannedText{literal->text(), literal->span()}}});
    } else {
      const Group& group = *tree.group();
      if (group.delimiter() != Delimiter::None) return Error(group.span(), "unexpected token");
      if (depth >= kMaxNesting) return Error(group.span(), kTooDeepMessage);
      TokenCursor inner(group.stream());
      ZINDLE_TRY(parse_into(inner, segments, depth + 1));
      if (const TokenTree* rest = inner.next(); rest != nullptr) {
        return Error(rest->span(), "unexpected token");
      }
    }
  }
}

}  // namespace

Result<std::vector<Segment>> parse(TokenCursor& cursor) {
  std::vector<Segment> segments;
  segments.reserve(cursor.remaining());
  ZINDLE_TRY(parse_into(cursor, segments, 0));
  return segments;
}

}  // namespace zindle::segment
