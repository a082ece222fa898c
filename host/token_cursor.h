// A forward reader over the token trees of one stream, with one token of lookahead.
#pragma once

#include <cstddef>

#include "host/tokens.h"

namespace zindle {

class TokenCursor {
 public:
  explicit TokenCursor(TokenStream stream) : stream_(std::move(stream)) {}

  // The next token tree without consuming it, or nullptr at the end.
  const TokenTree* peek() const {
    return position_ < stream_.size() ? &stream_[position_] : nullptr;
  }
  // Consumes the next token tree and returns it, or nullptr at the end.
  const TokenTree* next() {
    const TokenTree* tree = peek();
    if (tree != nullptr) ++position_;
    return tree;
  }
  bool at_end() const { return position_ >= stream_.size(); }
  std::size_t remaining() const { return at_end() ? 0 : stream_.size() - position_; }

 private:
  TokenStream stream_;
  std::size_t position_ = 0;
};

}  // namespace zindle
