// The compiler's macro matcher: every position the matcher can be in advances over the
// input together, one token at a time; a fragment is handed to the fragment parser only when
// exactly one position wants it, and two positions that both want one are an ambiguity.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hosts/native/macro_rules/definition.h"
#include "hosts/native/macro_rules/tokens.h"

namespace zindle::native::macro_rules {

// What a metavariable matched: one fragment, or the matches of each repetition.
struct NamedMatch {
  bool is_sequence = false;
  std::vector<NamedMatch> repetitions;
  FragmentKind kind = FragmentKind::Tt;
  const TokenTree* first = nullptr;  // the fragment's trees, in the input
  std::uint32_t trees = 0;
};

// The matches of a rule, in the order its metavariables are declared.
struct Bindings {
  std::vector<std::string> names;
  std::vector<NamedMatch> matches;
};

struct MatchOutcome {
  enum class Kind : std::uint8_t { Success, Failure, Error };
  Kind kind = Kind::Failure;
  Bindings bindings;
  // Failure: the token no position expected, and how far into the input it stands (the
  // compiler reports the failure that got furthest). Error: the message and where.
  std::uint32_t token = 0;
  std::string message;
  Span span;
  std::string label;
  // Failure: the matcher position the compiler names in "while trying to match" (its
  // index, plus one; 0 for none), named only for the failure reported.
  std::uint32_t expected = 0;
};

class CompiledMatcher {
 public:
  explicit CompiledMatcher(const std::vector<MatcherTree>& matcher);

  // Matches `input` (flat, ending with End) for the macro `name`; fragments are parsed
  // within `stack`.
  MatchOutcome match(std::span<const Token> input, const std::string& name, Edition edition,
                     StackBound stack) const;

  // What a failure's "while trying to match ..." says, and the place in the definition of
  // the position it names; none when it names none.
  struct Expected {
    std::string text;  // "meta-variable `$a:ident`", "`,`"
    Span first;
    Span last;
  };
  std::optional<Expected> expected(const MatchOutcome& failure, Edition edition) const;

  // One step of the matcher, as the compiler lays a matcher out flat.
  struct Loc {
    enum class Kind : std::uint8_t {
      Token,
      Delimited,
      Sequence,
      SequenceKleeneOpNoSep,
      SequenceSep,
      SequenceKleeneOpAfterSep,
      MetaVarDecl,
      Eof
    };
    Kind kind = Kind::Eof;
    Token token;  // Token, SequenceSep (the separator)
    RepeatOp op = RepeatOp::ZeroOrMore;
    std::uint32_t num_metavar_decls = 0;
    std::uint32_t idx_first_after = 0;
    std::uint32_t idx_first = 0;
    std::uint32_t next_metavar = 0;
    std::uint32_t depth = 0;
    const MatcherTree* decl = nullptr;
  };

 private:
  std::vector<Loc> locs_;
  std::vector<std::string> names_;
};

}  // namespace zindle::native::macro_rules
