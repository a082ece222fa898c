// `RustcHost`: the engine's host operations as requests that the Rust side answers through a
// sink.
#include "hosts/rustc/rustc_host.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "hosts/native/lexer/text_checks.h"

namespace zindle::rustc {

// Collects what the Rust side writes in answer to one request. A failure to store it cannot
// unwind through Rust, so it is kept and raised once control is back in C++.
class RustcHost::Answer {
 public:
  explicit Answer(const IdentTexts& texts) : texts_(texts) {}

  const zindle_sink* sink() const { return &sink_; }
  std::string take_text() {
    if (failure_) std::rethrow_exception(failure_);
    return std::move(text_);
  }
  std::optional<TokenStream> take_stream() {
    if (failure_) std::rethrow_exception(failure_);
    return std::move(stream_);
  }

 private:
  static void write_text(void* ctx, const std::uint8_t* data, std::size_t len) noexcept {
    auto* self = static_cast<Answer*>(ctx);
    try {
      self->text_.append(reinterpret_cast<const char*>(data), len);
    } catch (...) {
      self->failure_ = std::current_exception();
    }
  }
  static void write_stream(void* ctx, const zindle_flat_stream* flat) noexcept {
    auto* self = static_cast<Answer*>(ctx);
    try {
      self->stream_ = read_flat(*flat, self->texts_);
    } catch (...) {
      self->failure_ = std::current_exception();
    }
  }

  const IdentTexts& texts_;
  const zindle_sink sink_{this, &Answer::write_text, &Answer::write_stream};
  std::string text_;
  std::optional<TokenStream> stream_;
  std::exception_ptr failure_;
};

std::uint32_t RustcHost::request(std::uint8_t op, std::string_view text, std::uint32_t tree,
                                 std::uint8_t span_part, Answer& answer) const {
  const zindle_host_request request{
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), tree, op, span_part, 0};
  return host_.call(host_.ctx, &request, answer.sink());
}

std::uint32_t RustcHost::request(std::uint8_t op, std::string_view text, Span span,
                                 Answer& answer) const {
  const SpanOfTree at = span_of_tree(span);
  return request(op, text, at.tree, at.part, answer);
}

std::optional<Ident> RustcHost::make_ident(std::string_view text, Span span) {
  Answer answer(*this);
  const std::uint32_t handle = request(ZINDLE_HOST_MAKE_IDENT, text, span, answer);
  std::string shown = answer.take_text();
  if (handle == kZindleNoHandle) return std::nullopt;
  // `Ident::new` never makes a raw identifier.
  Ident ident(std::move(shown), false, span);
  ident.host.origin = handle;
  return ident;
}

std::optional<Literal> RustcHost::make_literal(std::string_view text) {
  // The compiler prints diagnostics of its own for some texts it then refuses, and accepts
  // some that fail later; only texts that are one literal reach it.
  if (!native::is_single_literal(text)) return std::nullopt;
  Answer answer(*this);
  const std::uint32_t handle = request(ZINDLE_HOST_MAKE_LITERAL, text, Span{}, answer);
  std::string shown = answer.take_text();
  if (handle == kZindleNoHandle) return std::nullopt;
  Literal literal(std::move(shown), Span{});
  literal.host.origin = handle;
  return literal;
}

Literal RustcHost::make_string_literal(std::string_view value, Span span) {
  Answer answer(*this);
  const std::uint32_t handle = request(ZINDLE_HOST_MAKE_STRING, value, span, answer);
  std::string shown = answer.take_text();
  if (handle == kZindleNoHandle) throw std::runtime_error("the compiler refused a string literal");
  Literal literal(std::move(shown), span);
  literal.host.origin = handle;
  return literal;
}

std::optional<TokenStream> RustcHost::parse_stream(std::string_view text) {
  // As for literals: the compiler reports bad text itself, so it only sees text that lexes.
  if (!native::lexes_cleanly(text)) return std::nullopt;
  Answer answer(*this);
  const bool ok = request(ZINDLE_HOST_PARSE, text, Span{}, answer) != kZindleNoHandle;
  std::optional<TokenStream> result = answer.take_stream();
  if (!ok) return std::nullopt;
  if (!result) throw std::runtime_error("the compiler lexed a text but sent no tokens");
  return result;
}

std::optional<std::string> RustcHost::env_var(std::string_view name) {
  Answer answer(*this);
  const bool found = request(ZINDLE_HOST_ENV_VAR, name, Span{}, answer) != kZindleNoHandle;
  std::string value = answer.take_text();
  if (!found) return std::nullopt;
  return value;
}

std::string RustcHost::ident_display(std::uint32_t origin) const {
  Answer answer(*this);
  const bool found = request(ZINDLE_HOST_IDENT_TEXT, {}, origin, 0, answer) != kZindleNoHandle;
  std::string text = answer.take_text();
  if (!found || text.empty()) throw std::runtime_error("the compiler gave no identifier text");
  return text;
}

}  // namespace zindle::rustc
