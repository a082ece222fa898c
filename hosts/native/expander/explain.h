// What the expander says under one of the engine's errors: the `= note:` and `= help:`
// lines that tell why it failed and how to fix it. The message stays the macros' own.
#pragma once

#include <vector>

#include "hosts/native/diagnostics/diagnostic.h"
#include "src/error/error.h"

namespace zindle::native {

// The children for `error`, by its kind and subject; none for a kind with nothing to add.
std::vector<Diagnostic> explanation(const Error& error);

// The modifier a misspelt `name` most likely meant: the same letters in another case, or
// one or two letters off; empty when none is that close.
std::string_view nearest_modifier(std::string_view name);

}  // namespace zindle::native
