// Rebuilding the compiler's flattened tokens as a `TokenStream`, and the span handles that
// name the trees' spans.
#include "hosts/rustc/rustc_host.h"

#include <limits>
#include <stdexcept>
#include <utility>

namespace zindle::rustc {
namespace {

// One handle each for the whole span, the opening and the closing delimiter, numbered as
// ZINDLE_SPAN_WHOLE, OPEN and CLOSE.
constexpr std::uint32_t kSpansPerTree = 3;
// Trees beyond this have span handles that do not fit a `Span`.
constexpr std::uint32_t kMaxTrees = std::numeric_limits<std::uint32_t>::max() / kSpansPerTree - 1;

std::string_view text_at(const std::uint8_t* text, std::size_t text_len, std::uint32_t offset,
                         std::uint32_t len) {
  // Subtracting avoids an overflow that `offset + len` could have. With 10 bytes of text, offset 8
  // and length 5 fail because 5 > 2; an empty text at offset 10 passes.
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
  // Relies on NONE being the highest delimiter value; the assertion above makes the cast below
  // valid.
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
      // Only a group with no children gets here, since `read_flat` opens a frame for the others.
      trees.emplace_back(make_group(delimiter_of(token.detail), tree, TokenStream()));
      return;
    case ZINDLE_KIND_IDENT:
      // The identifier gets its tree number and `texts` in place of a text, so `texts` must stay
      // alive while identifiers may still ask for theirs.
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
      // Copied, because the flat buffer is only borrowed.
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

}  // namespace

// The 1 keeps handle 0 free for the call site. Tree 5 with part 2 gives 1 + 3 * 5 + 2 = 18.
Span tree_span(std::uint32_t tree, std::uint8_t part) {
  return Span{1 + kSpansPerTree * tree + part};
}

// Reverses `tree_span`: handle 18 gives 17 / 3 = tree 5 and 17 % 3 = part 2. Handle 0 is taken out
// first, as subtracting 1 would wrap.
SpanOfTree span_of_tree(Span span) {
  if (span.handle == 0) return {};
  return {(span.handle - 1) / kSpansPerTree,
          static_cast<std::uint8_t>((span.handle - 1) % kSpansPerTree)};
}

TokenStream read_flat(const zindle_flat_stream& flat, const IdentTexts& texts) {
  if (flat.token_count != 0 &&
      (flat.tokens == nullptr || flat.token_stride < sizeof(zindle_token) ||
       flat.token_stride % alignof(zindle_token) != 0)) {
    throw std::runtime_error("tokens missing or misplaced");
  }
  // Testing `first_tree` first keeps the subtraction from wrapping. Together the tests bound every
  // tree number, so neither the cast to 32 bits nor a span handle can overflow below.
  if (flat.first_tree > kMaxTrees || flat.token_count > kMaxTrees - flat.first_tree) {
    throw std::runtime_error("input too large for the bridge");
  }
  struct Frame {
    std::vector<TokenTree> trees;
    std::size_t expected;
    std::uint32_t tree;
    Delimiter delimiter;
  };
  // Open groups live on this stack instead of in recursive calls, so deep nesting uses heap
  // memory. `top` is set again after each push or pop, since either can leave it dangling.
  std::vector<Frame> stack;
  stack.push_back({{}, 0, 0, Delimiter::None});
  Frame* top = &stack.back();
  for (std::size_t i = 0; i < flat.token_count; ++i) {
    const zindle_token& token = *reinterpret_cast<const zindle_token*>(
        reinterpret_cast<const std::uint8_t*>(flat.tokens) + i * flat.token_stride);
    const auto tree = static_cast<std::uint32_t>(flat.first_tree + i);
    if (token.kind == ZINDLE_KIND_GROUP && token.value != 0) {
      // Each child needs at least one token after this one: of 4 tokens, a group at index 1 can
      // have at most 2. Checking first also limits the `reserve` below.
      if (token.value > flat.token_count - i - 1) {
        throw std::runtime_error("group claims more children than the buffer holds");
      }
      top = &stack.emplace_back(Frame{{}, token.value, tree, delimiter_of(token.detail)});
      top->trees.reserve(token.value);
      continue;
    }
    // One leaf can complete several groups: if it is the only child of a group that is itself an
    // only child, the loop closes the inner group, adds it to the outer one and closes that too.
    push_leaf(top->trees, flat, token, tree, texts);
    // The top level expects no number of trees, so it is never closed here.
    while (top->trees.size() == top->expected) {
      // Built before the pop, which destroys the frame `top` points to.
      Group group = make_group(top->delimiter, top->tree, TokenStream(std::move(top->trees)));
      stack.pop_back();
      top = &stack.back();
      top->trees.emplace_back(std::move(group));
    }
  }
  // A frame left above the bottom one is a group still waiting for children.
  if (stack.size() != 1) throw std::runtime_error("buffer ends inside a group");
  return TokenStream(std::move(stack.back().trees));
}

}  // namespace zindle::rustc
