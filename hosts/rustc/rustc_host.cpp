#include "hosts/rustc/rustc_host.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "hosts/native/lexer/lexer.h"
#include "src/lib/expand.h"
#include "text/quoted.h"

namespace zindle::rustc {
namespace {

constexpr std::uint32_t kSpansPerTree = 3;
// Trees beyond this have span handles that do not fit a `Span`.
constexpr std::uint32_t kMaxTrees = std::numeric_limits<std::uint32_t>::max() / kSpansPerTree - 1;

const std::uint8_t* bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

std::string_view text_at(const std::uint8_t* text, std::size_t text_len, std::uint32_t offset,
                         std::uint32_t len) {
  if (offset > text_len || len > text_len - offset) {
    throw std::runtime_error("token text outside the buffer");
  }
  return {reinterpret_cast<const char*>(text) + offset, len};
}

static_assert(ZINDLE_DELIM_PARENTHESIS == static_cast<int>(Delimiter::Parenthesis) &&
              ZINDLE_DELIM_BRACE == static_cast<int>(Delimiter::Brace) &&
              ZINDLE_DELIM_BRACKET == static_cast<int>(Delimiter::Bracket) &&
              ZINDLE_DELIM_NONE == static_cast<int>(Delimiter::None));

Delimiter delimiter_of(std::uint8_t detail) {
  if (detail > ZINDLE_DELIM_NONE) throw std::runtime_error("unknown delimiter");
  return static_cast<Delimiter>(detail);
}

// A group, leaf or empty, with its spans set before the origin so it does not count as
// respanned.
Group make_group(Delimiter delimiter, std::uint32_t tree, TokenStream content) {
  Group group(delimiter, std::move(content));
  group.set_spans(tree_span(tree), tree_span(tree, ZINDLE_SPAN_OPEN),
                  tree_span(tree, ZINDLE_SPAN_CLOSE));
  group.host.origin = tree;
  return group;
}

// Appends tree `tree`, described by `token`, which has no children.
void push_leaf(std::vector<TokenTree>& trees, const zindle_flat_stream& flat,
               const zindle_token& token, std::uint32_t tree, const IdentTexts& texts) {
  const Span span = tree_span(tree);
  switch (token.kind) {
    case ZINDLE_KIND_GROUP:
      trees.emplace_back(make_group(delimiter_of(token.detail), tree, TokenStream()));
      return;
    case ZINDLE_KIND_IDENT:
      trees.emplace_back(std::in_place_type<Ident>, texts, tree, span);
      return;
    case ZINDLE_KIND_PUNCT: {
      if (token.value == 0 || token.value > 0x7f) throw std::runtime_error("punct is not ASCII");
      Punct punct(static_cast<char>(token.value),
                  token.detail != 0 ? Spacing::Joint : Spacing::Alone, span);
      punct.host.origin = tree;
      trees.emplace_back(punct);
      return;
    }
    case ZINDLE_KIND_LITERAL: {
      Literal literal(std::string(text_at(flat.text, flat.text_len, token.value, token.text_len)),
                      span);
      literal.host.origin = tree;
      trees.emplace_back(std::move(literal));
      return;
    }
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

// The tree and part that a span handle of `tree_span` stands for.
struct SpanOfTree {
  std::uint32_t tree = kZindleNoHandle;  // the call site
  std::uint8_t part = ZINDLE_SPAN_WHOLE;
};

SpanOfTree span_of_tree(Span span) {
  if (span.handle == 0) return {};
  return {(span.handle - 1) / kSpansPerTree,
          static_cast<std::uint8_t>((span.handle - 1) % kSpansPerTree)};
}

void set_span(zindle_instr& instr, Span span) {
  const SpanOfTree at = span_of_tree(span);
  instr.span_tree = at.tree;
  instr.span_part = at.part;
}

// Flags the last use of every tree, as a tree or for its span, going backwards: the first
// sighting is the last use. Within one instruction the span is read before the tree. Every
// tree the instructions use is below `trees`.
void mark_last_uses(std::vector<zindle_instr>& instrs, std::uint32_t trees) {
  std::vector<bool> seen(trees);
  for (auto instr = instrs.rbegin(); instr != instrs.rend(); ++instr) {
    if (instr->op == ZINDLE_OP_TREE && !seen[instr->value]) {
      instr->detail |= ZINDLE_TREE_TAKE;
      seen[instr->value] = true;
    }
    if (instr->span_tree != kZindleNoHandle) seen[instr->span_tree] = true;
  }
}

// The output that `encoded` holds, which it then owns.
void write_output(zindle_output& out, Encoded encoded) {
  auto owned = std::make_unique<Encoded>(std::move(encoded));
  out = {owned->instrs.data(), owned->instrs.size(), bytes(owned->text), owned->text.size(),
         owned.get()};
  owned.release();
}

constexpr std::string_view kOutOfMemoryText =
    "compile_error\"zindle: internal error: out of memory\"";
constexpr std::uint32_t kNameLen = 13;  // "compile_error"
constexpr zindle_instr kOutOfMemory[] = {
    {ZINDLE_OP_IDENT, 0, 0, 0, 0, kNameLen, kZindleNoHandle},
    {ZINDLE_OP_PUNCT, ZINDLE_SPACING_ALONE, 0, 0, '!', 0, kZindleNoHandle},
    {ZINDLE_OP_LITERAL, 0, 0, 0, kNameLen, kOutOfMemoryText.size() - kNameLen, kZindleNoHandle},
    {ZINDLE_OP_GROUP, ZINDLE_DELIM_BRACE, 0, 0, 1, 0, kZindleNoHandle},
};

}  // namespace

Span tree_span(std::uint32_t tree, std::uint8_t part) {
  return Span{1 + kSpansPerTree * tree + part};
}

TokenStream read_flat(const zindle_flat_stream& flat, const IdentTexts& texts) {
  if (flat.token_count != 0 &&
      (flat.tokens == nullptr || flat.token_stride < sizeof(zindle_token) ||
       flat.token_stride % alignof(zindle_token) != 0)) {
    throw std::runtime_error("tokens missing or misplaced");
  }
  if (flat.first_tree > kMaxTrees || flat.token_count > kMaxTrees - flat.first_tree) {
    throw std::runtime_error("input too large for the bridge");
  }
  struct Frame {
    std::vector<TokenTree> trees;
    std::size_t expected;
    std::uint32_t tree;
    Delimiter delimiter;
  };
  std::vector<Frame> stack;
  stack.push_back({{}, 0, 0, Delimiter::None});
  Frame* top = &stack.back();
  for (std::size_t i = 0; i < flat.token_count; ++i) {
    const zindle_token& token = *reinterpret_cast<const zindle_token*>(
        reinterpret_cast<const std::uint8_t*>(flat.tokens) + i * flat.token_stride);
    const auto tree = static_cast<std::uint32_t>(flat.first_tree + i);
    if (token.kind == ZINDLE_KIND_GROUP && token.value != 0) {
      if (token.value > flat.token_count - i - 1) {
        throw std::runtime_error("group claims more children than the buffer holds");
      }
      top = &stack.emplace_back(Frame{{}, token.value, tree, delimiter_of(token.detail)});
      top->trees.reserve(token.value);
      continue;
    }
    push_leaf(top->trees, flat, token, tree, texts);
    // The top level expects no number of trees, so it is never closed here.
    while (top->trees.size() == top->expected) {
      Group group = make_group(top->delimiter, top->tree, TokenStream(std::move(top->trees)));
      stack.pop_back();
      top = &stack.back();
      top->trees.emplace_back(std::move(group));
    }
  }
  if (stack.size() != 1) throw std::runtime_error("buffer ends inside a group");
  return TokenStream(std::move(stack.back().trees));
}

Encoded encode(const TokenStream& stream) {
  Encoded out;
  out.instrs.reserve(stream.size());
  std::uint32_t trees = 0;  // above every tree the instructions use
  // Depth first, each new group after its children.
  struct Range {
    const TokenTree* next;
    const TokenTree* end;
    const TokenTree* group;
  };
  std::vector<Range> stack;
  stack.push_back({stream.begin(), stream.end(), nullptr});
  while (!stack.empty()) {
    Range& range = stack.back();
    const TokenTree* tree = range.next;
    if (tree == range.end) {
      tree = range.group;
      stack.pop_back();
      if (tree == nullptr) continue;
    } else {
      ++range.next;
      const Group* group = tree->group();
      if (group != nullptr && !group->host.has_origin() && !group->stream().is_empty()) {
        // `range` is not used past this point: the push may move it.
        stack.push_back({group->stream().begin(), group->stream().end(), tree});
        continue;
      }
    }
    zindle_instr& instr = out.instrs.emplace_back();
    instr.span_tree = kZindleNoHandle;
    auto read_span = [&instr, &trees](Span span) {
      set_span(instr, span);
      if (instr.span_tree != kZindleNoHandle) trees = std::max(trees, instr.span_tree + 1);
    };
    const HostData& host = tree->host();
    if (host.has_origin()) {
      instr.op = ZINDLE_OP_TREE;
      instr.value = host.origin;
      trees = std::max(trees, host.origin + 1);
      if (host.respanned) {
        instr.detail = ZINDLE_TREE_RESPAN;
        read_span(tree->span());
      }
      continue;
    }
    read_span(tree->span());
    auto put_text = [&out, &instr](std::string_view text) {
      instr.value = checked_u32(out.text.size());
      instr.text_len = checked_u32(text.size());
      out.text.append(text);
    };
    if (const Group* group = tree->group()) {
      instr.op = ZINDLE_OP_GROUP;
      instr.detail = static_cast<std::uint8_t>(group->delimiter());
      instr.value = checked_u32(group->stream().size());
    } else if (const Punct* punct = tree->punct()) {
      instr.op = ZINDLE_OP_PUNCT;
      instr.value = static_cast<unsigned char>(punct->ch());
      instr.detail =
          punct->spacing() == Spacing::Joint ? ZINDLE_SPACING_JOINT : ZINDLE_SPACING_ALONE;
    } else if (const Ident* ident = tree->ident()) {
      instr.op = ZINDLE_OP_IDENT;
      instr.detail = ident->is_raw() ? 1 : 0;
      put_text(ident->text());
    } else if (const Literal* literal = tree->literal()) {
      instr.op = ZINDLE_OP_LITERAL;
      put_text(literal->text());
    }
  }
  mark_last_uses(out.instrs, trees);
  return out;
}

Encoded internal_error(std::string_view detail) {
  std::string message = "zindle: internal error: ";
  message.append(detail);
  Group body(Delimiter::Brace, TokenStream({TokenTree(Literal(quoted(message), Span{}))}));
  return encode(TokenStream({TokenTree(Ident("compile_error", false, Span{})),
                             TokenTree(Punct('!', Spacing::Alone)), TokenTree(std::move(body))}));
}

zindle_output out_of_memory() noexcept {
  return {kOutOfMemory, std::size(kOutOfMemory), bytes(kOutOfMemoryText), kOutOfMemoryText.size(),
          nullptr};
}

void write_internal_error(zindle_output& out, std::string_view detail) noexcept {
  try {
    write_output(out, internal_error(detail));
  } catch (...) {
    out = out_of_memory();
  }
}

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
  const zindle_host_request request{bytes(text), text.size(), tree, op, span_part, 0};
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

std::int32_t run_expansion(const zindle_flat_stream& input, const zindle_host& host,
                           zindle_output& out, MacroBody body) noexcept {
  try {
    RustcHost rustc_host(host);
    const TokenStream stream = read_flat(input, rustc_host);
    const TokenStream result = body(rustc_host, stream);
    if (result.same_as(stream)) return ZINDLE_UNCHANGED;
    write_output(out, encode(result));
  } catch (const std::bad_alloc&) {
    out = out_of_memory();
  } catch (const std::exception& exception) {
    write_internal_error(out, exception.what());
  } catch (...) {
    write_internal_error(out, "unknown exception");
  }
  return ZINDLE_CHANGED;
}

}  // namespace zindle::rustc

extern "C" std::int32_t zindle_rustc_expand(const zindle_flat_stream* input,
                                            const zindle_host* host, zindle_output* out) noexcept {
  if (out == nullptr) return ZINDLE_FAILED;
  if (input == nullptr || host == nullptr) {
    zindle::rustc::write_internal_error(*out, "no input or no host");
    return ZINDLE_CHANGED;
  }
  return zindle::rustc::run_expansion(*input, *host, *out, &zindle::macro_body);
}

extern "C" void zindle_rustc_internal_error(const std::uint8_t* message, std::size_t len,
                                            zindle_output* out) noexcept {
  if (out == nullptr) return;
  zindle_rustc_release(out);
  const std::string_view detail =
      message == nullptr ? "" : std::string_view(reinterpret_cast<const char*>(message), len);
  zindle::rustc::write_internal_error(*out, detail);
}

extern "C" void zindle_rustc_release(zindle_output* out) noexcept {
  if (out == nullptr) return;
  // What `write_output` released to the Rust side.
  const std::unique_ptr<zindle::rustc::Encoded> owned(
      static_cast<zindle::rustc::Encoded*>(out->owner));
  *out = {};
}
