#include "host/tokens.h"

namespace zindle {

namespace {
void mark_respanned(HostData& host) {
  if (host.has_origin()) host.respanned = true;
}
}  // namespace

namespace detail {
StreamData::~StreamData() {
  std::vector<std::shared_ptr<StreamData>> pending;
  auto unlink = [&pending](std::vector<TokenTree>& trees) {
    for (TokenTree& tree : trees) {
      if (Group* group = tree.group(); group != nullptr) {
        std::shared_ptr<StreamData>& nested = group->stream_.data_;
        if (nested && nested.use_count() == 1) pending.push_back(std::move(nested));
      }
    }
  };
  unlink(trees);
  while (!pending.empty()) {
    std::shared_ptr<StreamData> next = std::move(pending.back());
    pending.pop_back();
    unlink(next->trees);
    // Emptied here, so its own destructor has nothing left to scan.
    next->trees.clear();
  }
}
}  // namespace detail

TokenStream::TokenStream(std::vector<TokenTree> trees) {
  if (!trees.empty()) data_ = std::make_shared<detail::StreamData>(std::move(trees));
}

std::vector<TokenTree>& TokenStream::mutable_trees() {
  if (!data_) {
    data_ = std::make_shared<detail::StreamData>(std::vector<TokenTree>{});
  } else if (data_.use_count() > 1) {
    data_ = std::make_shared<detail::StreamData>(*data_);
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

Span TokenTree::span() const {
  return std::visit([](const auto& token) { return token.span(); }, value_);
}

void TokenTree::set_span(Span span) {
  std::visit([span](auto& token) { token.set_span(span); }, value_);
}

const HostData& TokenTree::host() const {
  return std::visit([](const auto& token) -> const HostData& { return token.host; }, value_);
}

HostData& TokenTree::host() {
  return std::visit([](auto& token) -> HostData& { return token.host; }, value_);
}

}  // namespace zindle
