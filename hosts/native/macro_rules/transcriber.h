// Transcription: a rule's right-hand side with the matched fragments put in. Repetitions
// run as many times as the metavariables inside them repeat; a fragment goes in unwrapped
// when it is an `ident` or a `tt`, inside an invisible group otherwise, as the compiler
// hands them to a procedural macro.
#pragma once

#include <cstddef>
#include <optional>

#include "hosts/native/lexer/source_map.h"
#include "hosts/native/macro_rules/definition.h"
#include "hosts/native/macro_rules/matcher.h"

namespace zindle::native::macro_rules {

struct TranscribeResult {
  TokenStream tokens;
  std::optional<Diagnostic> error;
  std::size_t produced = 0;  // token trees made, at every depth (the cost of the result)
};

// `map` joins spans for the invisible groups (it may be null: they get the default span).
TranscribeResult transcribe(const Rule& rule, const Bindings& bindings, SourceMap* map);

}  // namespace zindle::native::macro_rules
