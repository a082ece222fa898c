// The macro body shared by `zindle!`, `item!` and `expr!`, and the walk over a stream.
#pragma once

#include "host/host.h"
#include "host/tokens.h"
#include "src/error/error.h"
#include "src/support/deep_stack.h"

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

// The same on the caller's stack, whose bound is `stack`: for a tool that runs on the deep
// stack itself and recurses there too, so that it and the engine share one bound.
Result<TokenStream> expand_invocation(Host& host, const TokenStream& input, StackBound stack);

// The recursive walk: rebuilds `input`, setting `did_join` when anything changed. It goes
// no deeper than `stack` allows.
Result<TokenStream> expand(Host& host, const TokenStream& input, bool& did_join,
                           bool flatten_simple_groups, StackBound stack);

// True when the content of an invisible group is one path, one literal or one lifetime.
bool is_simple_group(const TokenStream& content);

}  // namespace zindle
