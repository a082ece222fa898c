/*
 * Turns the flat token list of a `macro_rules!` body into rules and reports what is wrong with
 * them as diagnostics. `parse_definition` flattens the body and passes the tokens to `read_rules`,
 * which has `DefinitionReader` build a matcher and a transcriber tree, runs three checks on the
 * matcher and stores the rule. Readers and checks share the reader's error list, failure flag and
 * stack bound. Mistakes inside a matcher or transcriber let the reading go on, a wrong rule
 * outline ends it, and a reached stack bound unwinds to `parse_definition` by exception.
 */
#include "hosts/native/macro_rules/definition.h"

#include <span>
#include <string_view>
#include <utility>

namespace zindle::native::macro_rules {
namespace {

// The compiler's help after an invalid or missing fragment specifier.
constexpr std::string_view kValidFragmentSpecifiers =
    "valid fragment specifiers are `ident`, `block`, `stmt`, `expr`, `pat`, `ty`, `lifetime`, "
    "`literal`, `path`, `meta`, `tt`, `item` and `vis`, along with `expr_2021` and `pat_param` "
    "for edition compatibility";

std::optional<RepeatOp> repeat_op(const Token& token) {
  if (is_op(token, "*")) return RepeatOp::ZeroOrMore;
  if (is_op(token, "+")) return RepeatOp::OneOrMore;
  if (is_op(token, "?")) return RepeatOp::ZeroOrOne;
  return std::nullopt;
}

// Thrown by the recursive readers and checks where the stack ends.
struct TooDeep {};

// Readers step over a nested group through its Open token's `next`, so a Close met in their loops
// is the one that ends their own level.
bool at_level_end(const Token& token) {
  return token.kind == TokenKind::Close || token.kind == TokenKind::End;
}

// Walks the tokens by index: an Open token's `next` leads past its matching Close, while the index
// right after the Open is the first token inside. It holds a view of the tokens and a reference to
// the error list, so both must outlive it.
class DefinitionReader {
 public:
  DefinitionReader(std::span<const Token> tokens, Edition edition, StackBound stack,
                   std::vector<Diagnostic>& errors)
      : tokens_(tokens), edition_(edition), stack_(stack), errors_(errors) {}

  bool failed() const { return failed_; }
  // The recursive functions call this on entry, the free checks included, so that deep nesting
  // ends in an exception and not in a stack overflow. A new recursive function needs the same
  // call.
  void descend() const {
    if (stack_.reached()) throw TooDeep{};
  }

  void error(Span span, std::string message, std::string label = {},
             std::vector<Diagnostic::Note> notes = {}, std::string code = {}) {
    errors_.push_back(
        Diagnostic{std::move(message), span, std::move(label), std::move(notes), std::move(code)});
    // The error list belongs to the caller and may already hold entries, so its size can't tell
    // whether this definition failed.
    failed_ = true;
  }
  // The last error's place runs on to `last` (from `$` to a fragment specifier, say).
  void extend_error(Span last) { errors_.back().last = last; }

  // The repetition operator after a sequence at tokens[pos], with its separator; moves pos
  // past them.
  void sequence_op(std::uint32_t& pos, std::optional<Token>& separator, RepeatOp& op) {
    const Token& first = tokens_[pos];
    // pos stays where it is, so the caller's loop sees this token next and either ends its level
    // or reads the group.
    if (first.kind == TokenKind::Open || at_level_end(first)) {
      error(token_span(first), "expected one of: `*`, `+`, or `?`");
      return;
    }
    // The operator is tried before a separator, so `*`, `+` and `?` can't be separators: in
    // `$(a)+*` the `+` is the operator and `*` is left over as the next token.
    if (const std::optional<RepeatOp> found = repeat_op(first)) {
      op = *found;
      pos = first.next;
      return;
    }
    // In `$(a),*` the first token is `,` and the second `*`, which gives the separator `,` and
    // ZeroOrMore.
    const Token& second = tokens_[first.next];
    if (const std::optional<RepeatOp> found =
            second.kind == TokenKind::Open ? std::nullopt : repeat_op(second)) {
      pos = second.next;
      if (*found == RepeatOp::ZeroOrOne) {
        error(token_span(first), "the `?` macro repetition operator does not take a separator");
        return;
      }
      separator = first;
      op = *found;
      return;
    }
    error(token_span(second), "expected one of: `*`, `+`, or `?`");
    // Steps past the supposed separator but not past the second token, which may be the Close that
    // has to end the caller's level.
    pos = first.next;
  }

  // Reads one nesting level into trees and leaves pos on the token that ends it. Sequences and
  // groups recurse with an index of their own, then pos jumps past the whole group by `next`.
  std::vector<MatcherTree> matcher(std::uint32_t& pos) {
    descend();
    std::vector<MatcherTree> out;
    while (!at_level_end(tokens_[pos])) {
      const Token& token = tokens_[pos];
      MatcherTree tree;
      tree.token = token;
      // A `$` that starts neither `$(...)` nor a named declaration falls through and becomes a
      // plain token to match. `$crate` thus gives two plain tokens, `$` and `crate`.
      if (is_op(token, "$")) {
        const Token& next = tokens_[token.next];
        if (next.kind == TokenKind::Open && next.delimiter == Delimiter::Parenthesis) {
          tree.kind = MatcherTree::Kind::Sequence;
          tree.span = token_span(next);
          std::uint32_t inner = token.next + 1;
          tree.children = matcher(inner);
          pos = next.next;
          sequence_op(pos, tree.separator, tree.op);
          out.push_back(std::move(tree));
          continue;
        }
        if (next.kind == TokenKind::Ident && !is_ident(next, "crate")) {
          tree.kind = MatcherTree::Kind::MetaVarDecl;
          tree.name = token_text(next);
          tree.span = token_span(token);
          const Token& colon = tokens_[next.next];
          const Token& specifier = tokens_[colon.next];
          if (is_op(colon, ":") && specifier.kind == TokenKind::Ident) {
            const std::optional<FragmentKind> kind = fragment_kind(specifier.text, edition_);
            // With an unknown specifier `fragment` keeps its default `Tt`, which anything may
            // follow, so `check_follow` adds no second error about this declaration.
            if (!kind) {
              error(token_span(token),
                    "invalid fragment specifier `" + std::string(specifier.text) + "`", {},
                    {{std::string(kValidFragmentSpecifiers), {}, true}});
              // Changes the newest entry of the error list, so it has to come right after the
              // `error` call it belongs to.
              extend_error(token_span(specifier));
            } else {
              tree.fragment = *kind;
            }
            decl_end_.push_back(token_span(specifier));
            tree.close = specifier;
            pos = specifier.next;
          } else {
            error(token_span(token), "missing fragment specifier", {},
                  {{"fragment specifiers must be provided"},
                   {std::string(kValidFragmentSpecifiers), {}, true}});
            extend_error(token_span(next));
            tree.close = next;
            // Just `$` and the name are consumed; in `$x: ,` the `:` and `,` are then read as
            // plain tokens. The declaration is still kept, so a repeated name is found.
            pos = next.next;
          }
          out.push_back(std::move(tree));
          continue;
        }
      }
      if (token.kind == TokenKind::Open) {
        tree.kind = MatcherTree::Kind::Delimited;
        std::uint32_t inner = pos + 1;
        tree.children = matcher(inner);
        // The recursive call stopped on the group's Close, which `check_follow` later uses as the
        // token that comes after the content.
        tree.close = tokens_[inner];
        pos = token.next;
        out.push_back(std::move(tree));
        continue;
      }
      out.push_back(std::move(tree));
      pos = token.next;
    }
    return out;
  }

  // Reads one level in the same way as `matcher`, but a `$name` takes no specifier here, and its
  // name is not compared with the matcher's declarations.
  std::vector<TranscriberTree> transcriber(std::uint32_t& pos) {
    descend();
    std::vector<TranscriberTree> out;
    while (!at_level_end(tokens_[pos])) {
      const Token& token = tokens_[pos];
      TranscriberTree tree;
      tree.token = token;
      tree.span = token_span(token);
      if (is_op(token, "$")) {
        const Token& next = tokens_[token.next];
        if (next.kind == TokenKind::Open && next.delimiter == Delimiter::Parenthesis) {
          tree.kind = TranscriberTree::Kind::Sequence;
          tree.span = token_span(next);
          std::uint32_t inner = token.next + 1;
          tree.children = transcriber(inner);
          pos = next.next;
          sequence_op(pos, tree.separator, tree.op);
          out.push_back(std::move(tree));
          continue;
        }
        if (next.kind == TokenKind::Open && next.delimiter == Delimiter::Brace) {
          error(next.first->group()->span(), "meta-variable expressions are unstable", {},
                {{"see issue #83527 <https://github.com/rust-lang/rust/issues/83527> for more "
                  "information"}},
                "E0658");
          // The refused expression is left out of the tree and reading resumes after its closing
          // brace, so later mistakes in the same transcriber are reported too.
          pos = next.next;
          continue;
        }
        if (is_op(next, "$")) {
          error(token_span(next), "meta-variable expressions are unstable", {},
                {{"see issue #83527 <https://github.com/rust-lang/rust/issues/83527> for more "
                  "information"}},
                "E0658");
          pos = next.next;
          continue;
        }
        if (next.kind == TokenKind::Ident) {
          tree.kind = is_ident(next, "crate") ? TranscriberTree::Kind::Crate
                                              : TranscriberTree::Kind::MetaVar;
          // The tree's token becomes the name, while its span stays that of the `$`.
          tree.token = next;
          tree.name = token_text(next);
          pos = next.next;
          out.push_back(std::move(tree));
          continue;
        }
      }
      if (token.kind == TokenKind::Open) {
        tree.kind = TranscriberTree::Kind::Delimited;
        std::uint32_t inner = pos + 1;
        tree.children = transcriber(inner);
        pos = token.next;
        out.push_back(std::move(tree));
        continue;
      }
      // Also reached by a `$` before something like `[`, which is kept as an ordinary token.
      out.push_back(std::move(tree));
      pos = token.next;
    }
    return out;
  }

 private:
  std::span<const Token> tokens_;
  Edition edition_;
  StackBound stack_;
  std::vector<Diagnostic>& errors_;
  std::vector<Span> decl_end_;
  bool failed_ = false;
};

// ---- what may follow a fragment ----

// One member of a set of first or last tokens: a token or a metavariable declaration.
struct SetMember {
  // Points into the matcher's trees, which must stay in place while a set is in use. When it is
  // set, `token` keeps its default value and means nothing.
  const MatcherTree* decl = nullptr;
  Token token;
  friend bool operator==(const SetMember& a, const SetMember& b) {
    if ((a.decl == nullptr) != (b.decl == nullptr)) return false;
    // Compared by name and fragment, not by address, so two `$x:ty` declarations count as one
    // member.
    if (a.decl != nullptr)
      return a.decl->name == b.decl->name && a.decl->fragment == b.decl->fragment;
    return same_token(a.token, b.token);
  }
};

// The tokens that may stand at one point of a matcher, without duplicates and in the order found.
// `maybe_empty` stays true as long as matching nothing is still possible, so a fresh set describes
// an empty matcher.
struct TokenSet {
  std::vector<SetMember> tokens;
  bool maybe_empty = true;

  void replace_with(SetMember member) {
    tokens = {std::move(member)};
    maybe_empty = false;
  }
  // For a part that anything may follow: there is no member left to check, yet the part does match
  // something, hence `maybe_empty` is false.
  void replace_with_irrelevant() {
    tokens.clear();
    maybe_empty = false;
  }
  void add_one_maybe(const SetMember& member) {
    for (const SetMember& known : tokens) {
      if (known == member) return;
    }
    tokens.push_back(member);
  }
  void add_one(const SetMember& member) {
    add_one_maybe(member);
    maybe_empty = false;
  }
  void add_all(const TokenSet& other) {
    for (const SetMember& member : other.tokens)
      add_one_maybe(member);
    // Joining can clear the flag but not set it again; a caller that needs it true sets it by
    // hand.
    if (!other.maybe_empty) maybe_empty = false;
  }
};

SetMember member_of(const MatcherTree& tree) {
  SetMember member;
  if (tree.kind == MatcherTree::Kind::MetaVarDecl) {
    member.decl = &tree;
  } else {
    member.token = tree.token;
  }
  return member;
}

// Collects what the trees may start with, going on past parts that can match nothing. For
// `$($a:expr),* b` the sequence gives `$a:expr` but may be absent, so `b` is added as well and
// `maybe_empty` ends false. If it ends true, the caller has to add what comes after the trees.
TokenSet first_set(std::span<const MatcherTree> trees, const DefinitionReader& reader) {
  reader.descend();
  TokenSet first;
  for (const MatcherTree& tree : trees) {
    switch (tree.kind) {
      case MatcherTree::Kind::Token:
      case MatcherTree::Kind::MetaVarDecl:
      case MatcherTree::Kind::Delimited:
        first.add_one(member_of(tree));
        return first;
      case MatcherTree::Kind::Sequence: {
        const TokenSet inner = first_set(tree.children, reader);
        // When a round of the content can match nothing, the separator before the next round may
        // be the first token seen.
        if (tree.separator && inner.maybe_empty)
          first.add_one_maybe(SetMember{nullptr, *tree.separator});
        if (inner.maybe_empty || tree.op != RepeatOp::OneOrMore) {
          // A `*` or `?` sequence may be absent even if its content can't be empty, so a copy
          // marked as maybe empty is joined in and the walk goes on.
          TokenSet maybe = inner;
          maybe.maybe_empty = true;
          first.add_all(maybe);
        } else {
          first.add_all(inner);
          return first;
        }
        break;
      }
    }
  }
  return first;
}

// A fragment kind that is not listed here needs its own case in `is_in_follow`, whose default lets
// anything follow.
bool can_be_followed_by_any(const MatcherTree& tree) {
  if (tree.kind != MatcherTree::Kind::MetaVarDecl) return true;
  switch (tree.fragment) {
    case FragmentKind::Item:
    case FragmentKind::Block:
    case FragmentKind::Ident:
    case FragmentKind::Literal:
    case FragmentKind::Meta:
    case FragmentKind::Lifetime:
    case FragmentKind::Tt:
      return true;
    default:
      return false;
  }
}

// Whether `next` may follow a fragment of `kind`; otherwise what may.
bool is_in_follow(const SetMember& next, FragmentKind kind, Edition edition,
                  std::vector<std::string_view>& allowed) {
  // A Close ends the group around the fragment, so any fragment may come last in a group.
  // `allowed` is left unfilled on this path.
  if (next.decl == nullptr && next.token.kind == TokenKind::Close) return true;
  const Token& token = next.token;
  const bool is_token = next.decl == nullptr;
  switch (kind) {
    case FragmentKind::Stmt:
    case FragmentKind::Expr:
    case FragmentKind::Expr2021:
      allowed = {"`=>`", "`,`", "`;`"};
      return is_token && (is_op(token, "=>") || is_op(token, ",") || is_op(token, ";"));
    // A `pat_param` fragment stops before a top-level `|`, so `|` may follow it; a `pat` fragment
    // takes the alternatives itself, so `|` is absent from its list.
    case FragmentKind::PatParam:
      allowed = {"`=>`", "`,`", "`=`", "`|`", "`if`", "`in`"};
      return is_token && (is_op(token, "=>") || is_op(token, ",") || is_op(token, "=") ||
                          is_op(token, "|") || is_ident(token, "if") || is_ident(token, "in"));
    case FragmentKind::Pat:
      allowed = {"`=>`", "`,`", "`=`", "`if`", "`in`"};
      return is_token && (is_op(token, "=>") || is_op(token, ",") || is_op(token, "=") ||
                          is_ident(token, "if") || is_ident(token, "in"));
    case FragmentKind::Path:
    case FragmentKind::Ty:
      allowed = {"`{`", "`[`", "`=>`", "`,`", "`>`", "`=`", "`:`", "`;`", "`|`", "`as`", "`where`"};
      // A block starts with `{`, which may follow a type or path, so `$b:block` is accepted where
      // other declarations are not.
      if (!is_token) return next.decl->fragment == FragmentKind::Block;
      return (token.kind == TokenKind::Open &&
              (token.delimiter == Delimiter::Brace || token.delimiter == Delimiter::Bracket)) ||
             is_op(token, ",") || is_op(token, "=>") || is_op(token, ":") || is_op(token, "=") ||
             is_op(token, ">") || is_op(token, ">>") || is_op(token, ";") || is_op(token, "|") ||
             is_ident(token, "as") || is_ident(token, "where");
    case FragmentKind::Vis:
      allowed = {"`,`", "an ident", "a type"};
      if (!is_token) {
        return next.decl->fragment == FragmentKind::Ident ||
               next.decl->fragment == FragmentKind::Ty || next.decl->fragment == FragmentKind::Path;
      }
      if (is_op(token, ",")) return true;
      // Plain `priv` is refused, while the raw identifier `r#priv` passes.
      if (token.kind == TokenKind::Ident) return token.raw || token.text != "priv";
      return may_begin_with(FragmentKind::Ty, token, edition);
    default:
      return true;
  }
}

std::string member_text(const SetMember& member) {
  if (member.decl != nullptr) {
    return "$" + member.decl->name + ":" + std::string(fragment_name(member.decl->fragment));
  }
  return token_text(member.token);
}

Span member_span(const SetMember& member) {
  return member.decl != nullptr ? member.decl->span : token_span(member.token);
}
// Where a member's place ends: a meta-variable's at its fragment specifier.
Span member_end(const SetMember& member) {
  return member.decl != nullptr ? token_span(member.decl->close) : token_span(member.token);
}

// Compares each fragment that has a restricted follow with the tokens that may come next; `follow`
// is what may come after this whole matcher. For `$e:expr foo` the rest starts with `foo`, which
// is none of `=>`, `,` and `;`, so an error is reported at `foo`. Errors go to the reader, and the
// result is not a verdict but a set of last members.
TokenSet check_follow(DefinitionReader& reader, std::span<const MatcherTree> matcher,
                      const TokenSet& follow, Edition edition) {
  reader.descend();
  TokenSet last;
  for (std::size_t i = 0; i < matcher.size(); ++i) {
    const MatcherTree& tree = matcher[i];
    const std::span<const MatcherTree> suffix = matcher.subspan(i + 1);
    auto suffix_first = [&] {
      TokenSet set = first_set(suffix, reader);
      // If the rest can match nothing, what comes after the matcher may also come next. In
      // `($e:expr $(,)?)` the set for `$e` becomes `,` and `)`.
      if (set.maybe_empty) set.add_all(follow);
      return set;
    };
    TokenSet next_first;
    switch (tree.kind) {
      case MatcherTree::Kind::Token:
      case MatcherTree::Kind::MetaVarDecl:
        if (can_be_followed_by_any(tree)) {
          last.replace_with_irrelevant();
          continue;
        }
        last.replace_with(member_of(tree));
        next_first = suffix_first();
        break;
      case MatcherTree::Kind::Delimited: {
        TokenSet close;
        // Content of a group is followed by the group's own Close, whatever stands after the
        // group.
        close.replace_with(SetMember{nullptr, tree.close});
        check_follow(reader, tree.children, close, edition);
        last.replace_with_irrelevant();
        continue;
      }
      case MatcherTree::Kind::Sequence: {
        next_first = suffix_first();
        // The end of the content meets either the separator, for another round, or what follows
        // the sequence. For `$($e:expr),* ;` that is `;` and `,`, both allowed after `expr`. The
        // recursive call makes the comparison, so the loop below is skipped.
        TokenSet own = next_first;
        if (tree.separator) own.add_one_maybe(SetMember{nullptr, *tree.separator});
        const TokenSet next = check_follow(reader, tree.children, own, edition);
        if (next.maybe_empty) {
          last.add_all(next);
        } else {
          last = next;
        }
        continue;
      }
    }
    // Reached just for a declaration with a restricted follow, as the other cases `continue`;
    // `last` then holds that one member.
    for (const SetMember& member : last.tokens) {
      if (member.decl == nullptr) continue;
      const FragmentKind kind = member.decl->fragment;
      for (const SetMember& next : next_first.tokens) {
        std::vector<std::string_view> allowed;
        if (is_in_follow(next, kind, edition, allowed)) continue;
        const std::string_view may_be =
            last.tokens.size() == 1 && next_first.tokens.size() == 1 ? "is" : "may be";
        const std::string name(fragment_name(kind));
        std::vector<Diagnostic::Note> notes;
        if (allowed.size() == 1) {
          notes.push_back(
              {"only " + std::string(allowed[0]) + " is allowed after `" + name + "` fragments"});
        } else if (!allowed.empty()) {
          // For `expr` this builds "allowed there are: `=>`, `,` or `;`".
          std::string note = "allowed there are: ";
          for (std::size_t k = 0; k + 1 < allowed.size(); ++k) {
            if (k > 0) note += ", ";
            note += allowed[k];
          }
          note += " or " + std::string(allowed.back());
          notes.push_back({std::move(note)});
        }
        reader.error(member_span(next),
                     "`$" + member.decl->name + ":" + name + "` " + std::string(may_be) +
                         " followed by `" + member_text(next) + "`, which is not allowed for `" +
                         name + "` fragments",
                     "not allowed after `" + name + "` fragments", std::move(notes));
        reader.extend_error(member_end(next));
      }
    }
  }
  return last;
}

// A repetition whose content can match nothing would loop forever.
void check_empty_sequences(DefinitionReader& reader, std::span<const MatcherTree> matcher) {
  reader.descend();
  for (const MatcherTree& tree : matcher) {
    if (tree.kind == MatcherTree::Kind::Delimited) check_empty_sequences(reader, tree.children);
    if (tree.kind != MatcherTree::Kind::Sequence) continue;
    check_empty_sequences(reader, tree.children);
    // With a separator, each further round has to match at least that token, so empty content is
    // accepted.
    if (tree.separator) continue;
    // Starts true so that a sequence without content, `$()*`, is reported too. A child that must
    // match a token, such as a plain token or a `+` sequence, turns it false.
    bool all_empty = true;
    for (const MatcherTree& child : tree.children) {
      const bool may_be_empty =
          (child.kind == MatcherTree::Kind::MetaVarDecl && child.fragment == FragmentKind::Vis) ||
          (child.kind == MatcherTree::Kind::Sequence && child.op != RepeatOp::OneOrMore);
      all_empty = all_empty && may_be_empty;
    }
    if (all_empty) reader.error(tree.span, "repetition matches empty token tree");
  }
}

// `seen` is shared by the nesting levels of one matcher, so in `$x:ident $($x:ty)*` the inner `$x`
// is reported. A declaration gets one error however many earlier ones have its name.
void check_bindings(DefinitionReader& reader, std::span<const MatcherTree> matcher,
                    std::vector<const MatcherTree*>& seen) {
  reader.descend();
  for (const MatcherTree& tree : matcher) {
    if (tree.kind == MatcherTree::Kind::MetaVarDecl) {
      for (const MatcherTree* earlier : seen) {
        if (earlier->name == tree.name) {
          reader.error(tree.span, "duplicate matcher binding");
          break;
        }
      }
      seen.push_back(&tree);
    } else {
      check_bindings(reader, tree.children, seen);
    }
  }
}

// The rules of a definition, each checked as it is read.
void read_rules(DefinitionReader& reader, std::span<const Token> tokens,
                MacroDefinition& definition, Span span, Edition edition) {
  std::uint32_t pos = 0;
  while (tokens[pos].kind != TokenKind::End) {
    const Token& lhs = tokens[pos];
    if (lhs.kind != TokenKind::Open) {
      reader.error(token_span(lhs), "expected macro lhs, found " + describe_token(lhs, edition));
      // Rules stored before this point are kept, though the definition will be marked broken.
      break;
    }
    Rule rule;
    rule.matcher_span = lhs.first->group()->span();
    std::uint32_t inner = pos + 1;
    rule.matcher = reader.matcher(inner);
    pos = lhs.next;
    if (!is_op(tokens[pos], "=>")) {
      reader.error(token_span(tokens[pos]),
                   "expected `=>`, found " + describe_token(tokens[pos], edition));
      break;
    }
    pos = tokens[pos].next;
    const Token& rhs = tokens[pos];
    if (rhs.kind != TokenKind::Open) {
      reader.error(token_span(rhs), "expected macro rhs, found " + describe_token(rhs, edition));
      break;
    }
    rule.transcriber_span = rhs.first->group()->span();
    // Points into the trees that `definition.body` keeps, so it is valid only as long as that body
    // is.
    rule.transcriber_group = rhs.first;
    inner = pos + 1;
    rule.transcriber = reader.transcriber(inner);
    pos = rhs.next;

    check_empty_sequences(reader, rule.matcher);
    // A fresh list for each rule, so two rules may both declare `$x`.
    std::vector<const MatcherTree*> seen;
    check_bindings(reader, rule.matcher, seen);
    TokenSet end;
    // `lhs.next` is the token after the matcher, so the one before it is the matcher's own Close.
    // `is_in_follow` accepts a Close, which lets a fragment end the matcher.
    end.replace_with(SetMember{nullptr, tokens[lhs.next - 1]});
    check_follow(reader, rule.matcher, end, edition);
    // The rule is stored even if its checks reported errors.
    definition.rules.push_back(std::move(rule));

    if (tokens[pos].kind == TokenKind::End) break;
    if (!is_op(tokens[pos], ";")) {
      reader.error(token_span(tokens[pos]),
                   "expected `;`, found " + describe_token(tokens[pos], edition));
      break;
    }
    // After a final `;` the loop meets End and stops, so the last rule may have the semicolon or
    // leave it out.
    pos = tokens[pos].next;
  }
  // An empty body gets this error. A body whose first rule has a wrong outline has no rules
  // either, but its error was already reported.
  if (definition.rules.empty() && !reader.failed()) {
    reader.error(span, "macros must contain at least one rule");
  }
}

}  // namespace

std::shared_ptr<MacroDefinition> parse_definition(std::string name, Span name_span, Span span,
                                                  const TokenTree& body, Edition edition,
                                                  StackBound stack,
                                                  std::vector<Diagnostic>& errors) {
  auto definition = std::make_shared<MacroDefinition>();
  definition->name = std::move(name);
  definition->name_span = name_span;
  definition->span = span;
  // Stored before flattening, because the rules keep pointers into these trees and the definition
  // has to own what they point into.
  definition->body = body.group()->stream();
  const std::vector<Token> tokens = flatten(definition->body);
  DefinitionReader reader(tokens, edition, stack, errors);
  try {
    read_rules(reader, tokens, *definition, span, edition);
  } catch (const TooDeep&) {
    // The rule being read when the stack bound was reached is lost, while those already stored
    // remain. The caller still gets a definition, marked broken below.
    reader.error(span, kTooDeepMessage);
  }
  definition->broken = reader.failed();
  return definition;
}

}  // namespace zindle::native::macro_rules
