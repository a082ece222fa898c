#include "hosts/rustc/rustc_host.h"

#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "hosts/native/lexer/lexer.h"
#include "src/lib/expand.h"

namespace zindle::rustc {
namespace {

const std::uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Collects text written by the Rust side. A failure to store it cannot unwind through Rust,
// so it is remembered and raised once control is back in C++.
class StringSink {
 public:
  zindle_text_sink abi() { return {this, &StringSink::write}; }

  std::string take() {
    if (failed_) throw std::bad_alloc();
    return std::move(value_);
  }

 private:
  static void write(void* ctx, const std::uint8_t* data, std::size_t len) {
    auto* self = static_cast<StringSink*>(ctx);
    try {
      self->value_.append(reinterpret_cast<const char*>(data), len);
    } catch (...) {
      self->failed_ = true;
    }
  }

  std::string value_;
  bool failed_ = false;
};

class StreamSink {
 public:
  explicit StreamSink(const IdentTexts& texts) : texts_(texts) {}

  zindle_stream_sink abi() { return {this, &StreamSink::write}; }

  std::optional<TokenStream> take() {
    if (failure_) std::rethrow_exception(failure_);
    return std::move(stream_);
  }

 private:
  static void write(void* ctx, const zindle_flat_stream* flat) {
    auto* self = static_cast<StreamSink*>(ctx);
    try {
      self->stream_ = read_flat(*flat, &self->texts_);
    } catch (...) {
      self->failure_ = std::current_exception();
    }
  }

  const IdentTexts& texts_;
  std::optional<TokenStream> stream_;
  std::exception_ptr failure_;
};

std::string_view text_of(const zindle_flat_stream& flat, const zindle_token& token) {
  const std::size_t offset = token.text_offset;
  const std::size_t len = token.text_len;
  if (offset > flat.text_len || len > flat.text_len - offset) {
    throw std::runtime_error("token text outside the buffer");
  }
  return {reinterpret_cast<const char*>(flat.text) + offset, len};
}

Ident ident_from_display(std::string_view display, Span span) {
  if (display.starts_with("r#")) return Ident(std::string(display.substr(2)), true, span);
  return Ident(std::string(display), false, span);
}

Delimiter delimiter_of(std::uint8_t detail) {
  switch (detail) {
    case ZINDLE_DELIM_PARENTHESIS:
      return Delimiter::Parenthesis;
    case ZINDLE_DELIM_BRACE:
      return Delimiter::Brace;
    case ZINDLE_DELIM_BRACKET:
      return Delimiter::Bracket;
    case ZINDLE_DELIM_NONE:
      return Delimiter::None;
    default:
      throw std::runtime_error("unknown delimiter");
  }
}

std::uint8_t delimiter_code(Delimiter delimiter) {
  switch (delimiter) {
    case Delimiter::Parenthesis:
      return ZINDLE_DELIM_PARENTHESIS;
    case Delimiter::Brace:
      return ZINDLE_DELIM_BRACE;
    case Delimiter::Bracket:
      return ZINDLE_DELIM_BRACKET;
    case Delimiter::None:
      break;
  }
  return ZINDLE_DELIM_NONE;
}

// A group, leaf or empty, with its spans set before the origin so it does not count as
// respanned.
Group make_group(const zindle_token& token, TokenStream content) {
  Group group(delimiter_of(token.detail), std::move(content));
  group.set_spans(Span{token.span}, Span{token.span_open}, Span{token.span_close});
  group.host.origin = token.origin;
  return group;
}

// Appends the tree of a token without children, built in place.
void push_leaf(std::vector<TokenTree>& trees, const zindle_flat_stream& flat,
               const zindle_token& token, const IdentTexts* texts) {
  const Span span{token.span};
  switch (token.kind) {
    case ZINDLE_KIND_GROUP:
      trees.emplace_back(make_group(token, TokenStream()));
      return;
    case ZINDLE_KIND_IDENT: {
      std::string_view display = text_of(flat, token);
      // No identifier is empty: no text means the host gives it on demand.
      if (display.empty()) {
        if (texts == nullptr) throw std::runtime_error("identifier without text");
        trees.emplace_back(std::in_place_type<Ident>, *texts, token.origin, span);
        return;
      }
      const bool is_raw = display.starts_with("r#");
      if (is_raw) display.remove_prefix(2);
      trees.emplace_back(std::in_place_type<Ident>, std::string(display), is_raw, span)
          .host()
          .origin = token.origin;
      return;
    }
    case ZINDLE_KIND_PUNCT: {
      if (token.ch == 0 || token.ch > 0x7f) throw std::runtime_error("punct is not ASCII");
      const Spacing spacing = token.detail != 0 ? Spacing::Joint : Spacing::Alone;
      trees.emplace_back(std::in_place_type<Punct>, static_cast<char>(token.ch), spacing, span)
          .host()
          .origin = token.origin;
      return;
    }
    case ZINDLE_KIND_LITERAL:
      trees.emplace_back(std::in_place_type<Literal>, std::string(text_of(flat, token)), span)
          .host()
          .origin = token.origin;
      return;
    default:
      throw std::runtime_error("unknown token kind");
  }
}

std::uint32_t checked_u32(std::size_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("output too large for the bridge");
  }
  return static_cast<std::uint32_t>(value);
}

void report(const zindle_text_sink& sink, std::string_view message) noexcept {
  sink.write(sink.ctx, bytes(message), message.size());
}

}  // namespace

TokenStream read_flat(const zindle_flat_stream& flat, const IdentTexts* texts) {
  if (flat.token_count != 0 && flat.tokens == nullptr) throw std::runtime_error("no tokens");
  struct Frame {
    std::vector<TokenTree> trees;
    std::size_t expected;
    const zindle_token* group;
  };
  std::vector<Frame> stack;
  stack.push_back({{}, 0, nullptr});
  for (std::size_t i = 0; i < flat.token_count; ++i) {
    const zindle_token& token = flat.tokens[i];
    if (token.kind == ZINDLE_KIND_GROUP && token.children != 0) {
      if (token.children > flat.token_count - i - 1) {
        throw std::runtime_error("group claims more children than the buffer holds");
      }
      stack.push_back({{}, token.children, &token});
      stack.back().trees.reserve(token.children);
      continue;
    }
    push_leaf(stack.back().trees, flat, token, texts);
    while (stack.size() > 1 && stack.back().trees.size() == stack.back().expected) {
      Frame done = std::move(stack.back());
      stack.pop_back();
      stack.back().trees.emplace_back(make_group(*done.group, TokenStream(std::move(done.trees))));
    }
  }
  if (stack.size() != 1) throw std::runtime_error("buffer ends inside a group");
  return TokenStream(std::move(stack.back().trees));
}

Encoded encode(const TokenStream& stream) {
  Encoded out;
  out.instrs.reserve(stream.size());
  struct Range {
    const TokenTree* next;
    const TokenTree* end;
  };
  std::vector<Range> stack;
  stack.push_back({stream.begin(), stream.end()});
  while (!stack.empty()) {
    Range& range = stack.back();
    if (range.next == range.end) {
      stack.pop_back();
      continue;
    }
    const TokenTree& tree = *range.next++;
    zindle_instr instr{};
    instr.span = tree.span().handle;
    const HostData& host = tree.host();
    if (host.has_origin()) {
      instr.op = host.respanned ? ZINDLE_OP_RESPANNED : ZINDLE_OP_ORIGINAL;
      instr.handle = host.origin;
      out.instrs.push_back(instr);
      continue;
    }
    auto put_text = [&out, &instr](std::string_view text) {
      instr.text_offset = checked_u32(out.text.size());
      instr.text_len = checked_u32(text.size());
      out.text.append(text);
    };
    if (const Group* group = tree.group()) {
      instr.op = ZINDLE_OP_GROUP;
      instr.detail = delimiter_code(group->delimiter());
      instr.children = checked_u32(group->stream().size());
      out.instrs.push_back(instr);
      // `range` is not used past this point: the push may move it.
      if (!group->stream().is_empty()) {
        stack.push_back({group->stream().begin(), group->stream().end()});
      }
    } else if (const Punct* punct = tree.punct()) {
      instr.op = ZINDLE_OP_PUNCT;
      instr.ch = static_cast<unsigned char>(punct->ch());
      instr.detail = punct->spacing() == Spacing::Joint ? 1 : 0;
      out.instrs.push_back(instr);
    } else if (const Ident* ident = tree.ident()) {
      instr.op = ZINDLE_OP_IDENT;
      put_text(ident->display());
      out.instrs.push_back(instr);
    } else if (const Literal* literal = tree.literal()) {
      instr.op = ZINDLE_OP_LITERAL;
      put_text(literal->text());
      out.instrs.push_back(instr);
    }
  }
  return out;
}

std::optional<Ident> RustcHost::make_ident(std::string_view text, Span span) {
  StringSink display;
  const zindle_text_sink sink = display.abi();
  const std::uint32_t handle =
      callbacks_.make_ident(callbacks_.ctx, bytes(text), text.size(), span.handle, &sink);
  std::string shown = display.take();
  if (handle == kZindleNoHandle) return std::nullopt;
  Ident ident = ident_from_display(shown, span);
  ident.host.origin = handle;
  return ident;
}

std::optional<Literal> RustcHost::make_literal(std::string_view text) {
  // The compiler prints diagnostics of its own for some texts it then refuses, and accepts
  // some that fail later; only texts that are one literal reach it.
  if (!native::is_single_literal(text)) return std::nullopt;
  StringSink display;
  const zindle_text_sink sink = display.abi();
  const std::uint32_t handle =
      callbacks_.make_literal(callbacks_.ctx, bytes(text), text.size(), &sink);
  std::string shown = display.take();
  if (handle == kZindleNoHandle) return std::nullopt;
  Literal literal(std::move(shown), Span{});
  literal.host.origin = handle;
  return literal;
}

Literal RustcHost::make_string_literal(std::string_view value, Span span) {
  StringSink display;
  const zindle_text_sink sink = display.abi();
  const std::uint32_t handle = callbacks_.make_string_literal(callbacks_.ctx, bytes(value),
                                                              value.size(), span.handle, &sink);
  std::string shown = display.take();
  if (handle == kZindleNoHandle) throw std::runtime_error("the compiler refused a string literal");
  Literal literal(std::move(shown), span);
  literal.host.origin = handle;
  return literal;
}

std::optional<TokenStream> RustcHost::parse_stream(std::string_view text) {
  // As for literals: the compiler reports bad text itself, so it only sees text that lexes.
  if (!native::lex_text(text)) return std::nullopt;
  StreamSink stream(*this);
  const zindle_stream_sink sink = stream.abi();
  const bool ok = callbacks_.parse_stream(callbacks_.ctx, bytes(text), text.size(), &sink) != 0;
  std::optional<TokenStream> result = stream.take();
  if (!ok) return std::nullopt;
  if (!result) throw std::runtime_error("the compiler lexed a text but sent no tokens");
  return result;
}

std::optional<std::string> RustcHost::env_var(std::string_view name) {
  StringSink value;
  const zindle_text_sink sink = value.abi();
  const bool found = callbacks_.env_var(callbacks_.ctx, bytes(name), name.size(), &sink) != 0;
  std::string text = value.take();
  if (!found) return std::nullopt;
  return text;
}

std::string RustcHost::ident_display(std::uint32_t origin) const {
  StringSink display;
  const zindle_text_sink sink = display.abi();
  const bool found =
      callbacks_.ident_text != nullptr && callbacks_.ident_text(callbacks_.ctx, origin, &sink) != 0;
  std::string text = display.take();
  if (!found || text.empty()) throw std::runtime_error("the compiler gave no identifier text");
  return text;
}

std::int32_t run_expansion(const zindle_flat_stream& input, const zindle_host_callbacks& host,
                           const zindle_output_sink& output, const zindle_text_sink& failure,
                           MacroBody body) noexcept {
  try {
    RustcHost rustc_host(host);
    const TokenStream stream = read_flat(input, &rustc_host);
    const TokenStream result = body(rustc_host, stream);
    if (result.same_as(stream)) return ZINDLE_UNCHANGED;
    const Encoded encoded = encode(result);
    output.write(output.ctx, encoded.instrs.data(), encoded.instrs.size(), bytes(encoded.text),
                 encoded.text.size());
    return ZINDLE_CHANGED;
  } catch (const std::bad_alloc&) {
    report(failure, "out of memory");
  } catch (const std::exception& exception) {
    report(failure, exception.what());
  } catch (...) {
    report(failure, "unknown exception");
  }
  return ZINDLE_FAILED;
}

}  // namespace zindle::rustc

extern "C" std::int32_t zindle_rustc_expand(const zindle_flat_stream* input,
                                            const zindle_host_callbacks* host,
                                            const zindle_output_sink* output,
                                            const zindle_text_sink* failure) noexcept {
  if (input == nullptr || host == nullptr || output == nullptr || failure == nullptr) {
    return ZINDLE_FAILED;
  }
  return zindle::rustc::run_expansion(*input, *host, *output, *failure, &zindle::macro_body);
}
