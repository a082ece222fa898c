#include "host/tokens.h"

namespace zindle {

namespace {
void mark_respanned(HostData& host) {
  if (host.has_origin()) host.respanned = true;
}
}  // namespace

namespace detail {

StreamHandle::StreamHandle(std::vector<TokenTree> trees)
    : data_(new StreamData{std::move(trees)}) {}

// Frees `data`, whose last handle is gone, and every nested stream that only it held. The
// nested handles are released here rather than by their destructors, so the streams
// waiting to be freed form a list through themselves and nothing recurses or allocates.
void StreamHandle::destroy(StreamData* data) noexcept {
  StreamData* pending = data;
  while (pending != nullptr) {
    StreamData* current = pending;
    pending = current->next_to_free;
    for (TokenTree& tree : current->trees) {
      Group* group = tree.group();
      if (group == nullptr) continue;
      StreamData* nested = std::exchange(group->stream_.data_.data_, nullptr);
      if (nested != nullptr && --nested->handles == 0) {
        nested->next_to_free = pending;
        pending = nested;
      }
    }
    delete current;
  }
}

}  // namespace detail

TokenStream::TokenStream(std::vector<TokenTree> trees) {
  if (!trees.empty()) data_ = detail::StreamHandle(std::move(trees));
}

std::vector<TokenTree>& TokenStream::mutable_trees() {
  if (!data_) {
    data_ = detail::StreamHandle(std::vector<TokenTree>{});
  } else if (data_.is_shared()) {
    data_ = detail::StreamHandle(data_->trees);
  }
  return data_->trees;
}

void TokenStream::push(TokenTree tree) {
  mutable_trees().push_back(std::move(tree));
}

void TokenStream::append(const TokenStream& other) {
  if (other.is_empty()) return;
  if (is_empty()) {
    data_ = other.data_;  // shared until either side writes
    return;
  }
  std::vector<TokenTree>& trees = mutable_trees();
  trees.insert(trees.end(), other.begin(), other.end());
}

void Group::set_span(Span span) {
  set_spans(span, span, span);
}

void Group::set_spans(Span whole, Span open, Span close) {
  span_ = whole;
  span_open_ = open;
  span_close_ = close;
  mark_respanned(host);
}

void Ident::fetch() const {
  std::string display = texts_->ident_display(host.origin);
  is_raw_ = display.starts_with("r#");
  text_ = is_raw_ ? display.substr(2) : std::move(display);
  texts_ = nullptr;
}

void Ident::set_span(Span span) {
  span_ = span;
  mark_respanned(host);
}

void Punct::set_span(Span span) {
  span_ = span;
  mark_respanned(host);
}

void Literal::set_span(Span span) {
  span_ = span;
  mark_respanned(host);
}

// Calls `visitor` with the token `self` holds.
template <typename Self, typename Visitor>
decltype(auto) TokenTree::apply(Self& self, Visitor&& visitor) {
  switch (self.kind_) {
    case Kind::Group:
      return visitor(self.group_);
    case Kind::Ident:
      return visitor(self.ident_);
    case Kind::Punct:
      return visitor(self.punct_);
    case Kind::Literal:
      break;
  }
  return visitor(self.literal_);
}

void TokenTree::destroy_owning() noexcept {
  apply(*this, [](auto& token) {
    using Token = std::remove_reference_t<decltype(token)>;
    token.~Token();
  });
}

// Copies or moves, as `Source` is `const TokenTree&` or `TokenTree`, the token of `other`
// into this tree's storage, which holds none.
template <typename Source>
void TokenTree::construct_from(Source&& other) {
  kind_ = other.kind_;
  switch (kind_) {
    case Kind::Group:
      new (&group_) Group(std::forward<Source>(other).group_);
      break;
    case Kind::Ident:
      new (&ident_) Ident(std::forward<Source>(other).ident_);
      break;
    case Kind::Punct:
      new (&punct_) Punct(other.punct_);
      break;
    case Kind::Literal:
      new (&literal_) Literal(std::forward<Source>(other).literal_);
      break;
  }
}

TokenTree::TokenTree(const TokenTree& other) {
  construct_from(other);
}

TokenTree::TokenTree(TokenTree&& other) noexcept {
  construct_from(std::move(other));
}

// Both assignments take the new value out first: `other` may live inside this very tree
// (a token of its own group), which destroying the old value would free.
TokenTree& TokenTree::operator=(const TokenTree& other) {
  if (this != &other) {
    TokenTree copy(other);
    destroy();
    construct_from(std::move(copy));
  }
  return *this;
}

TokenTree& TokenTree::operator=(TokenTree&& other) noexcept {
  if (this != &other) {
    TokenTree moved(std::move(other));
    destroy();
    construct_from(std::move(moved));
  }
  return *this;
}

Span TokenTree::span() const {
  return apply(*this, [](const auto& token) { return token.span(); });
}

void TokenTree::set_span(Span span) {
  apply(*this, [span](auto& token) { token.set_span(span); });
}

const HostData& TokenTree::host() const {
  return apply(*this, [](const auto& token) -> const HostData& { return token.host; });
}

HostData& TokenTree::host() {
  return apply(*this, [](auto& token) -> HostData& { return token.host; });
}

}  // namespace zindle
