// The macro body shared by `zindle!`, `item!` and `expr!`, and the walk over a stream.
#pragma once

#include "host/host.h"
#include "host/tokens.h"
#include "src/error/error.h"

namespace zindle {

// The stream that replaces one macro invocation whose content is `input`: the input itself
// (`same_as` it) when nothing changed, the rebuilt stream otherwise, or a `compile_error!`
// invocation when the input holds an error. Never throws; an internal failure is reported
// as a `compile_error!` too.
TokenStream macro_body(Host& host, const TokenStream& input);

// What `macro_body` returns, with the error kept as a value for tools that report it
// themselves: the input itself when nothing changed, else the rebuilt stream. Runs on the
// deep stack too, and never throws.
Result<TokenStream> expand_invocation(Host& host, const TokenStream& input);

// The recursive walk: rebuilds `input`, setting `did_join` when anything changed.
Result<TokenStream> expand(Host& host, const TokenStream& input, bool& did_join,
                           bool flatten_simple_groups);

// True when the content of an invisible group is one path, one literal or one lifetime.
bool is_simple_group(const TokenStream& content);

}  // namespace zindle
