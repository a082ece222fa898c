// Calling `macro_rules!` macros: the rules tried in order, the compiler's choice of error
// when none matches, and the textual scope that decides which definition a name means.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/native/lexer/source_map.h"
#include "hosts/native/macro_rules/definition.h"
#include "hosts/native/macro_rules/matcher.h"

namespace zindle::native::macro_rules {

// A definition ready to be called: its rules' matchers laid out once.
class Macro {
 public:
  explicit Macro(std::shared_ptr<const MacroDefinition> definition);

  const MacroDefinition& definition() const { return *definition_; }
  const std::string& name() const { return definition_->name; }

  struct Expansion {
    TokenStream tokens;
    std::optional<Diagnostic> error;
    const Rule* rule = nullptr;  // the rule that matched
    std::size_t produced = 0;    // token trees made, at every depth
  };
  // Expands a call whose input is `input` (the content of the call's group). Errors at the
  // end of the input point just past its last token, as the compiler's do; `call_end` (the
  // call's closing delimiter) stands in where there is none. Input or rules
  // nested deeper than `stack` allows end in `kTooDeepMessage`.
  Expansion expand(const TokenStream& input, Span call_end, Edition edition, SourceMap* map,
                   StackBound stack) const;

 private:
  std::shared_ptr<const MacroDefinition> definition_;
  std::vector<CompiledMatcher> matchers_;
};

// The macros a point of the source can name. Definitions are textually scoped: a name means
// the latest definition before it in the enclosing blocks and modules (and in earlier
// `#[macro_use]` modules); `#[macro_export]` macros are also reachable by path from anywhere.
class MacroScope {
 public:
  void define(std::shared_ptr<const Macro> macro);
  // The macro a bare `name!` means here.
  const Macro* find(std::string_view name) const;
  // The `#[macro_export]` macro `crate::name!` or `$crate::name!` means.
  const Macro* find_exported(std::string_view name) const;
  // Exported macros are known before their definition is reached.
  void export_macro(std::shared_ptr<const Macro> macro);
  const std::map<std::string, std::shared_ptr<const Macro>, std::less<>>& exported() const {
    return exported_;
  }

  // Entering a block or module and leaving it: definitions made inside are forgotten unless
  // the module is `#[macro_use]`. Every macro this scope was given lives as long as it, or
  // until `take_retired` hands it back.
  std::size_t mark() const { return textual_.size(); }
  void restore(std::size_t mark);

  // The definitions gone out of scope or replaced, for a caller that knows no call in
  // progress reads them.
  bool has_retired() const { return !retired_.empty(); }
  std::vector<std::shared_ptr<const Macro>> take_retired() { return std::exchange(retired_, {}); }

 private:
  // Definitions out of scope or replaced stay alive: a call in progress may still read them.
  std::vector<std::shared_ptr<const Macro>> retired_;
  std::vector<std::shared_ptr<const Macro>> textual_;
  std::map<std::string, std::shared_ptr<const Macro>, std::less<>> exported_;
};

// The crate's `#![recursion_limit = "N"]`, or the default 128.
std::size_t recursion_limit(const TokenStream& file);

// The edition a `macro_rules!` call is matched in.
inline constexpr Edition kDefaultEdition = Edition::E2021;

}  // namespace zindle::native::macro_rules
