// Attributes inside the input whose name-value value is written in pieces, joined into one
// string literal, also inside parenthesised attribute lists.
#pragma once

#include <cstddef>

#include "host/host.h"
#include "host/tokens.h"
#include "src/error/error.h"
#include "src/support/deep_stack.h"

namespace zindle::attr {

// `attribute` is the content of an attribute's brackets (or one item of a list). Returns it
// unchanged (the same stream) or rebuilt; sets `did_join` when rebuilt. Lists nest no
// deeper than `stack` allows.
Result<TokenStream> expand_attr(Host& host, const TokenStream& attribute, Span span, bool& did_join,
                                StackBound stack);

// Whether a token can be a piece of a joined attribute value.
bool is_stringlike(const TokenTree& token);

// Rebuilds `path = pieces...` as `path = "joined"`, the new literal carrying `span`.
Result<TokenStream> do_zindle_name_value_attr(Host& host, const TokenStream& attribute, Span span,
                                              std::size_t path_len);

}  // namespace zindle::attr
