// Join groups `[< ... >]`: the test, the reading of their pieces, and the conversion of the
// joined text back into tokens.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "host/tokens.h"
#include "src/error/error.h"
#include "src/segment/segment.h"

namespace zindle {

// True when a bracket group's content is `<`, one or more token trees none of them `>`, `>`.
bool is_join_group(const TokenStream& content);

// The tokens that replace the join group whose content is `content` and whose span is `span`.
Result<TokenStream> expand_join_group(Host& host, const TokenStream& content, Span span);

// The same tokens appended to `out`, for a walk that builds its level in place; `segments`
// is where the pieces are read, cleared first, so that one vector serves every join group of
// a walk. On an error `out` may have grown.
Status append_join_group(Host& host, const TokenStream& content, Span span,
                         std::vector<Segment>& segments, std::vector<TokenTree>& out);

// The pieces between `<` and `>`, with the texts of literal pieces normalised, into
// `segments`, which is cleared first.
Status read_join_group(const TokenStream& content, std::vector<Segment>& segments);

// Rewrites the text of one literal piece into the text it contributes to the join.
Status normalize_literal_text(SpannedText& piece);

// One literal for a text that starts with a digit, an apostrophe and an identifier for one
// that starts with `'`, and an identifier for any other text.
Result<TokenStream> zindled_to_tokens(Host& host, std::string text, Span span);

// The same tokens appended to `out`; on an error `out` may have grown.
Status append_zindled(Host& host, std::string text, Span span, std::vector<TokenTree>& out);

}  // namespace zindle
