/*
 * Lays a matcher out as a flat list of steps and runs the possible positions in it over the flat
 * input side by side. The constructor builds the list once, and `match` then works in rounds. A
 * round drains `current`, following steps that read no input, until a position has read the token
 * and moved to `next`, waits in `black_box` for a fragment, has reached the end or drops out. What
 * is left then decides between success, failure, ambiguity, a step of one token and a call to the
 * fragment parser. A failure carries a step index, which `expected` turns into text and spans.
 */
#include "hosts/native/macro_rules/matcher.h"

#include <utility>

#include "hosts/native/macro_rules/fragment_parser.h"

namespace zindle::native::macro_rules {

namespace {

// A matcher position: where in the matcher, and what has matched so far. The matches are
// shared between positions and copied only when one of them changes them.
struct Position {
  std::uint32_t idx = 0;
  std::shared_ptr<std::vector<NamedMatch>> matches;

  // Detaches from positions that share the vector before writing, so the change does not show up
  // in theirs. At depth 0 the slot itself is set. Deeper down, the walk follows the last
  // repetition of each level: at depth 2 it goes to all[metavar].repetitions.back() and appends
  // there. This needs the surrounding sequences to have stored their empty_sequence() entries
  // first, which the Sequence step in `match` does on entry.
  void push_match(std::uint32_t metavar, std::uint32_t depth, NamedMatch match) {
    if (matches.use_count() > 1) matches = std::make_shared<std::vector<NamedMatch>>(*matches);
    std::vector<NamedMatch>& all = *matches;
    if (depth == 0) {
      if (all.size() <= metavar) all.resize(metavar + 1);
      all[metavar] = std::move(match);
      return;
    }
    NamedMatch* current = &all[metavar];
    for (std::uint32_t i = 1; i < depth; ++i)
      current = &current->repetitions.back();
    current->repetitions.push_back(std::move(match));
  }
};

// What a Sequence step stores for a metavariable inside it: a list that later matches are appended
// to, and that stays empty when the sequence is skipped.
NamedMatch empty_sequence() {
  NamedMatch match;
  match.is_sequence = true;
  return match;
}

}  // namespace

// The matcher laid out flat, one level of trees at a time (the trees may nest as deep as
// the definition did).
CompiledMatcher::CompiledMatcher(const std::vector<MatcherTree>& matcher) {
  struct Level {
    const std::vector<MatcherTree>* trees;
    std::size_t next = 0;
    const MatcherTree* owner = nullptr;  // the group or sequence the level is the inside of
    std::uint32_t owner_loc = 0;         // a sequence's Loc
    std::uint32_t depth = 0;             // sequences around the level
  };
  std::vector<Level> levels{{&matcher}};
  std::uint32_t next_metavar = 0;
  auto here = [&] { return static_cast<std::uint32_t>(locs_.size()); };
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.trees->size()) {
      // A copy, because pop_back destroys the level that the reference names.
      const Level done = level;
      levels.pop_back();
      if (done.owner == nullptr) continue;
      if (done.owner->kind == MatcherTree::Kind::Delimited) {
        Loc close;
        close.kind = Loc::Kind::Token;
        close.token = done.owner->close;
        locs_.push_back(close);
        continue;
      }
      Loc& sequence = locs_[done.owner_loc];
      // Declarations in nested sequences are counted too, since next_metavar has moved past them
      // as well. `match` needs that to give them their empty lists.
      sequence.num_metavar_decls = next_metavar - sequence.next_metavar;
      if (done.owner->separator) {
        Loc sep;
        sep.kind = Loc::Kind::SequenceSep;
        sep.token = *done.owner->separator;
        locs_.push_back(sep);
        Loc after;
        after.kind = Loc::Kind::SequenceKleeneOpAfterSep;
        // The first step of the body, not the Sequence step: going through that one again would
        // store fresh empty lists.
        after.idx_first = done.owner_loc + 1;
        locs_.push_back(after);
      } else {
        Loc op;
        op.kind = Loc::Kind::SequenceKleeneOpNoSep;
        op.op = done.owner->op;
        op.idx_first = done.owner_loc + 1;
        locs_.push_back(op);
      }
      // Looked up again and not through `sequence`, which the push_back calls above may have left
      // dangling.
      locs_[done.owner_loc].idx_first_after = here();
      continue;
    }
    const MatcherTree& tree = (*level.trees)[level.next++];
    const std::uint32_t depth = level.depth;  // `level` does not outlive a push below
    Loc loc;
    switch (tree.kind) {
      case MatcherTree::Kind::Token:
        // The compiler's matcher steps over a doc comment in a matcher without reading any
        // input.
        if (tree.token.kind == TokenKind::DocComment) break;
        loc.kind = Loc::Kind::Token;
        loc.token = tree.token;
        locs_.push_back(loc);
        break;
      case MatcherTree::Kind::Delimited: {
        // This step reads no input. The delimiters are plain Token steps around the children, and
        // the closing one is added when the level ends.
        loc.kind = Loc::Kind::Delimited;
        locs_.push_back(loc);
        Loc open;
        open.kind = Loc::Kind::Token;
        open.token = tree.token;
        locs_.push_back(open);
        levels.push_back({&tree.children, 0, &tree, 0, depth});
        break;
      }
      case MatcherTree::Kind::Sequence:
        loc.kind = Loc::Kind::Sequence;
        loc.op = tree.op;
        loc.next_metavar = next_metavar;
        loc.depth = depth;
        locs_.push_back(loc);
        // here() - 1 is the Sequence step just added. Its declaration count and end index are
        // filled in when this level is finished.
        levels.push_back({&tree.children, 0, &tree, here() - 1, depth + 1});
        break;
      case MatcherTree::Kind::MetaVarDecl:
        loc.kind = Loc::Kind::MetaVarDecl;
        loc.decl = &tree;
        loc.next_metavar = next_metavar;
        loc.depth = depth;
        locs_.push_back(loc);
        // Pushed in step with next_metavar, so a metavariable's number is also its index in names_
        // and in the matches.
        names_.push_back(tree.name);
        ++next_metavar;
        break;
    }
  }
  // A default Loc is an Eof step, which a position reaches once the whole matcher has matched.
  locs_.push_back(Loc{});
}

std::optional<CompiledMatcher::Expected> CompiledMatcher::expected(const MatchOutcome& failure,
                                                                   Edition edition) const {
  // The step index is stored plus one, so that 0 can stand for no step.
  if (failure.expected == 0) return std::nullopt;
  const Loc& loc = locs_[failure.expected - 1];
  if (loc.kind == Loc::Kind::MetaVarDecl) {
    return Expected{"meta-variable `$" + loc.decl->name + ":" +
                        std::string(fragment_name(loc.decl->fragment)) + "`",
                    token_span(loc.decl->token), token_span(loc.decl->close)};
  }
  if (loc.kind != Loc::Kind::Token && loc.kind != Loc::Kind::SequenceSep) return std::nullopt;
  return Expected{describe_token(loc.token, edition), token_span(loc.token), token_span(loc.token)};
}

MatchOutcome CompiledMatcher::match(std::span<const Token> input, const std::string& name,
                                    Edition edition, StackBound stack) const {
  std::vector<Position> current{Position{0, std::make_shared<std::vector<NamedMatch>>()}};
  std::vector<Position> next;
  std::vector<Position> black_box;
  std::uint32_t pos = 0;
  MatchOutcome outcome;
  // The matcher position named on failure ("while trying to match").
  const Loc* expected = nullptr;

  for (;;) {
    next.clear();
    black_box.clear();
    const Token& token = input[pos];
    std::size_t eof_positions = 0;
    Position eof_position;

    while (!current.empty()) {
      Position position = std::move(current.back());
      current.pop_back();
      const Loc& loc = locs_[position.idx];
      // The compiler's "remaining matcher": the first position, then the last one that
      // was alone in its step and not the end.
      if (expected == nullptr || (current.empty() && loc.kind != Loc::Kind::Eof)) expected = &loc;
      switch (loc.kind) {
        case Loc::Kind::Token:
          if (same_token(token, loc.token)) {
            ++position.idx;
            next.push_back(std::move(position));
          }
          break;
        case Loc::Kind::Delimited:
          ++position.idx;
          current.push_back(std::move(position));
          break;
        case Loc::Kind::Sequence: {
          if (loc.op != RepeatOp::OneOrMore) {
            // `*` and `?` may match nothing, so a copy jumps behind the sequence. It still stores
            // the empty lists: with `$($a:ident)*` on empty input, `a` ends up as a sequence of 0
            // repetitions and not as a missing entry.
            Position skip = position;
            for (std::uint32_t i = 0; i < loc.num_metavar_decls; ++i)
              skip.push_match(loc.next_metavar + i, loc.depth, empty_sequence());
            skip.idx = loc.idx_first_after;
            current.push_back(std::move(skip));
          }
          for (std::uint32_t i = 0; i < loc.num_metavar_decls; ++i)
            position.push_match(loc.next_metavar + i, loc.depth, empty_sequence());
          ++position.idx;
          current.push_back(std::move(position));
          break;
        }
        case Loc::Kind::SequenceKleeneOpNoSep: {
          // Leaving the sequence and starting another repetition are both tried against the
          // current token. With `?` there is no way back, so the body matches once at most.
          Position ending{position.idx + 1, position.matches};
          current.push_back(std::move(ending));
          if (loc.op != RepeatOp::ZeroOrOne) {
            position.idx = loc.idx_first;
            current.push_back(std::move(position));
          }
          break;
        }
        case Loc::Kind::SequenceSep: {
          // Two steps on lies behind the separator and its jump back. A position that reads the
          // separator can only go on to another repetition, so `$($a:ident),*` fails on `x ,`: at
          // End it still wants an identifier.
          Position ending{position.idx + 2, position.matches};
          current.push_back(std::move(ending));
          if (same_token(token, loc.token)) {
            ++position.idx;
            next.push_back(std::move(position));
          }
          break;
        }
        case Loc::Kind::SequenceKleeneOpAfterSep:
          position.idx = loc.idx_first;
          current.push_back(std::move(position));
          break;
        case Loc::Kind::MetaVarDecl:
          if (may_begin_with(loc.decl->fragment, token, edition)) {
            black_box.push_back(std::move(position));
          }
          break;
        case Loc::Kind::Eof:
          if (token.kind == TokenKind::End) {
            ++eof_positions;
            eof_position = std::move(position);
          }
          break;
      }
    }

    if (token.kind == TokenKind::End) {
      // Two positions at the end mean two ways to read the whole input, which is an error even if
      // they would bind the same trees.
      if (eof_positions == 1) {
        outcome.kind = MatchOutcome::Kind::Success;
        outcome.bindings.names = names_;
        // The vector may be shared, but the other positions are dropped on return, so it can be
        // moved from. The resize keeps matches parallel to names.
        outcome.bindings.matches = std::move(*eof_position.matches);
        outcome.bindings.matches.resize(names_.size());
        return outcome;
      }
      if (eof_positions > 1) {
        outcome.kind = MatchOutcome::Kind::Error;
        outcome.message = "ambiguity: multiple successful parses";
        outcome.span = token_span(token);
        return outcome;
      }
      outcome.kind = MatchOutcome::Kind::Failure;
      outcome.token = pos;
      outcome.expected =
          expected != nullptr ? static_cast<std::uint32_t>(expected - locs_.data()) + 1 : 0;
      outcome.message = "unexpected end of macro invocation";
      outcome.label = "missing tokens in macro arguments";
      outcome.span = token_span(token);
      return outcome;
    }

    if (next.empty() && black_box.empty()) {
      outcome.kind = MatchOutcome::Kind::Failure;
      outcome.token = pos;
      outcome.expected =
          expected != nullptr ? static_cast<std::uint32_t>(expected - locs_.data()) + 1 : 0;
      outcome.message = "no rules expected " + describe_token(token, edition);
      outcome.label = "no rules expected this token in macro call";
      outcome.span = token_span(token);
      return outcome;
    }
    if (black_box.empty()) {
      // `current` was drained above, so the swap makes the advanced positions the next round's
      // work.
      std::swap(current, next);
      // An Open token's `next` points behind its group, while the matcher has to go through the
      // contents, so it steps to the token right after the delimiter.
      pos = token.kind == TokenKind::Open ? pos + 1 : token.next;
      continue;
    }
    // A fragment is parsed only if one position wants it and no other has read the token, because
    // the parser may take many tokens and the others could not keep pace.
    if (!next.empty() || black_box.size() > 1) {
      std::string options;
      for (const Position& position : black_box) {
        const MatcherTree& decl = *locs_[position.idx].decl;
        if (!options.empty()) options += " or ";
        options += std::string(fragment_name(decl.fragment)) + " ('" + decl.name + "')";
      }
      outcome.kind = MatchOutcome::Kind::Error;
      outcome.message = "local ambiguity when calling macro `" + name +
                        "`: multiple parsing options: built-in NTs " + options;
      if (next.empty()) {
        outcome.message += ".";
      } else {
        outcome.message += " or " + std::to_string(next.size()) + " other option" +
                           (next.size() == 1 ? "." : "s.");
      }
      outcome.span = token_span(token);
      return outcome;
    }

    Position position = std::move(black_box.back());
    const Loc& loc = locs_[position.idx];
    const FragmentKind kind = loc.decl->fragment;
    const FragmentParse parsed = parse_fragment(kind, input, pos, edition, stack);
    // `vis` is the one fragment that may be empty. For the other kinds, a parse that took no token
    // counts as an error.
    if (parsed.ok && parsed.end == pos && kind != FragmentKind::Vis) {
      outcome.kind = MatchOutcome::Kind::Error;
      outcome.message = "expected " + std::string(fragment_name(kind)) + ", found " +
                        describe_token(token, edition);
      outcome.span = token_span(token);
      return outcome;
    }
    if (!parsed.ok) {
      outcome.kind = MatchOutcome::Kind::Error;
      outcome.message = parsed.message;
      outcome.span = token_span(input[parsed.where]);
      return outcome;
    }
    NamedMatch match;
    match.kind = kind;
    match.first = token.first;
    // Following `next` hops over group contents, so a group counts as one tree: `a + (b)` gives 3.
    // An empty `vis` leaves the count at 0.
    for (std::uint32_t at = pos; at != parsed.end; at = input[at].next) {
      match.trees += input[at].trees;
    }
    position.push_match(loc.next_metavar, loc.depth, std::move(match));
    ++position.idx;
    // This is the only position left, so the next round starts with it alone behind the fragment,
    // or at the same token after an empty `vis`.
    current.push_back(std::move(position));
    pos = parsed.end;
  }
}

}  // namespace zindle::native::macro_rules
