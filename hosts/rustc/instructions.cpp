// The instructions that rebuild a stream on the Rust side: the engine's result, or a
// `compile_error!` that reports a failure.
#include "hosts/rustc/rustc_host.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "text/quoted.h"

namespace zindle::rustc {
namespace {

std::uint32_t checked_u32(std::size_t value) {
  if (value > std::numeric_limits<std::uint32_t>::max()) {
    throw std::length_error("output too large for the bridge");
  }
  return static_cast<std::uint32_t>(value);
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

}  // namespace

Encoded encode(const TokenStream& stream) {
  Encoded out;
  out.instrs.reserve(stream.size());
  std::uint32_t trees = 0;  // above every tree the instructions use
  auto use_tree = [&trees](std::uint32_t tree) {
    if (tree >= trees) trees = tree + 1;
  };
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
    auto read_span = [&instr, &use_tree](Span span) {
      const SpanOfTree at = span_of_tree(span);
      instr.span_tree = at.tree;
      instr.span_part = at.part;
      if (at.tree != kZindleNoHandle) use_tree(at.tree);
    };
    instr.span_tree = kZindleNoHandle;
    const HostData& host = tree->host();
    if (host.has_origin()) {
      instr.op = ZINDLE_OP_TREE;
      instr.value = host.origin;
      use_tree(host.origin);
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

}  // namespace zindle::rustc
