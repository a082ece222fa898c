// `macro_rules!` definitions: the rules of a body, each a matcher and a transcriber read
// into trees, with the checks the compiler makes where the macro is defined (fragment
// specifiers, repetition operators, what may follow each fragment).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/native/macro_rules/fragment_parser.h"
#include "hosts/native/macro_rules/tokens.h"
#include "src/support/deep_stack.h"

namespace zindle::native::macro_rules {

struct Diagnostic {
  std::string message;
  Span span;
  std::string label;  // under the span, when there is one
  struct Note {
    std::string message;
    Span span{};  // the default span: a `= note:` line
    bool is_help = false;
  };
  std::vector<Note> notes;
  std::string code{};  // the compiler's code for the error (`E0658`), or none
  Span last{};         // the place ends with this token; the default: `span` alone
};

enum class RepeatOp : std::uint8_t { ZeroOrMore, OneOrMore, ZeroOrOne };

struct MatcherTree {
  enum class Kind : std::uint8_t { Token, Delimited, Sequence, MetaVarDecl };
  Kind kind = Kind::Token;
  Token token;  // Token; Delimited: its Open token
  Token close;  // Delimited: its Close token; MetaVarDecl: its fragment specifier
  std::vector<MatcherTree> children;
  std::optional<Token> separator;  // Sequence
  RepeatOp op = RepeatOp::ZeroOrMore;
  std::string name;  // MetaVarDecl
  FragmentKind fragment = FragmentKind::Tt;
  Span span;  // MetaVarDecl: from `$` to the specifier; Sequence: the `$`
};

struct TranscriberTree {
  enum class Kind : std::uint8_t { Tokens, Delimited, Sequence, MetaVar, Crate };
  Kind kind = Kind::Tokens;
  Token token;  // Tokens: the trees to copy; Delimited: the group; MetaVar: the name
  std::vector<TranscriberTree> children;
  std::optional<Token> separator;
  RepeatOp op = RepeatOp::ZeroOrMore;
  std::string name;
  Span span;
};

struct Rule {
  std::vector<MatcherTree> matcher;
  Span matcher_span;  // the matcher's group
  std::vector<TranscriberTree> transcriber;
  Span transcriber_span;
  const TokenTree* transcriber_group = nullptr;  // in the definition's body
};

struct MacroDefinition {
  std::string name;
  Span name_span;
  Span span;  // `macro_rules! name { ... }`
  bool exported = false;
  TokenStream body;  // keeps the trees the rules point into
  std::vector<Rule> rules;
  // Set when the definition itself is wrong: the compiler reported it where the macro is
  // defined, and calls of it say nothing more.
  bool broken = false;
};

// Reads the body `{ rules }` of `macro_rules! name`; errors about the definition go to
// `errors` (and mark it broken). A body nested deeper than `stack` allows is refused with
// `kTooDeepMessage`.
std::shared_ptr<MacroDefinition> parse_definition(std::string name, Span name_span, Span span,
                                                  const TokenTree& body, Edition edition,
                                                  StackBound stack,
                                                  std::vector<Diagnostic>& errors);

}  // namespace zindle::native::macro_rules
