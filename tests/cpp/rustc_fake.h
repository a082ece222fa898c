// The Rust half of the compiler plug-in, as the C++ tests stand it in: flat buffers built by
// hand, a host that answers requests from its own tables and records them, and the engine's
// output read back as text.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/rustc/rustc_host.h"

namespace zindle::rustc::testing {

// A flat buffer under construction: token `i` is tree `first_tree + i`.
struct Flat {
  // Tokens lie in preorder: a group comes first, then its children, each followed by its own
  // content.
  std::vector<zindle_token> tokens;
  // Literal texts back to back; a literal token finds its own by offset and length.
  std::string text;
  std::uint32_t first_tree = 0;
  // Distance in bytes from one token to the next; a test changes it to describe a badly laid out
  // buffer.
  std::size_t stride = sizeof(zindle_token);

  // The result borrows both buffers, so it holds only while this object lives and no further token
  // or text is added.
  zindle_flat_stream view() const {
    const auto* text_bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    return {tokens.data(), tokens.size(), stride, text_bytes, text.size(), first_tree};
  }
  Flat& add(std::uint8_t kind, std::uint8_t detail, std::uint32_t value, std::uint32_t len = 0) {
    tokens.push_back({kind, detail, 0, value, len});
    return *this;
  }
  // An identifier token carries no text; the engine asks the host for it by tree number, which
  // `ident_texts` answers.
  Flat& ident() { return add(ZINDLE_KIND_IDENT, 0, 0); }
  Flat& punct(char ch, bool joint = false) {
    // Going through unsigned char keeps a negative `char` from being sign-extended into a huge
    // 32-bit value.
    return add(ZINDLE_KIND_PUNCT, joint ? ZINDLE_SPACING_JOINT : ZINDLE_SPACING_ALONE,
               static_cast<unsigned char>(ch));
  }
  Flat& literal(std::string_view literal_text) {
    // The offset must be taken before the append, while the size is still where the new text will
    // start.
    const auto offset = static_cast<std::uint32_t>(text.size());
    text.append(literal_text);
    return add(ZINDLE_KIND_LITERAL, 0, offset, static_cast<std::uint32_t>(literal_text.size()));
  }
  // `children` counts direct children only. In `a (b [] 'x')` the parenthesis has 3, and the
  // tokens added next supply them.
  Flat& group(std::uint8_t delimiter, std::uint32_t children) {
    return add(ZINDLE_KIND_GROUP, delimiter, children);
  }
};

// "12" for tree 12's whole span, "12.1" and "12.2" for its delimiters, "call" for the call site.
inline std::string describe_span(std::uint32_t tree, std::uint8_t part) {
  if (tree == kZindleNoHandle) return "call";
  return std::to_string(tree) + (part == 0 ? "" : "." + std::to_string(part));
}

// Handle 0 is the call site; others hold 3 * tree + part + 1. Handle 35 gives 34 / 3 = 11 and 34 %
// 3 = 1, so it reads "11.1", the opening delimiter of tree 11.
inline std::string describe_span(Span span) {
  if (span.handle == 0) return "call";
  return describe_span((span.handle - 1) / 3, static_cast<std::uint8_t>((span.handle - 1) % 3));
}

// One line per instruction, such as "tree 3 take @5", "group () 2 @1", "punct #= @call"
// ("=" for joint), "ident r#type @4", "literal 1u8 @call".
inline constexpr const char* kDelimiters[] = {"()", "{}", "[]", "none"};

inline std::vector<std::string> describe(const zindle_instr* instrs, std::size_t count,
                                         std::string_view text) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    const zindle_instr& instr = instrs[i];
    const std::string at = " @" + describe_span(instr.span_tree, instr.span_part);
    // Only for these two ops is `value` an offset into the text. Elsewhere it is a tree number, a
    // child count or a character, and `substr` could throw on it.
    const std::string_view body = instr.op == ZINDLE_OP_IDENT || instr.op == ZINDLE_OP_LITERAL
                                      ? text.substr(instr.value, instr.text_len)
                                      : std::string_view();
    switch (instr.op) {
      case ZINDLE_OP_TREE:
        // The span is shown just when the tree is respanned; otherwise the tree keeps its own and
        // the instruction's span fields mean nothing to the reader.
        lines.push_back("tree " + std::to_string(instr.value) +
                        ((instr.detail & ZINDLE_TREE_TAKE) != 0 ? " take" : "") +
                        ((instr.detail & ZINDLE_TREE_RESPAN) != 0 ? at : ""));
        break;
      case ZINDLE_OP_GROUP:
        // The remainder keeps an unexpected delimiter value inside the four names.
        lines.push_back(std::string("group ") + kDelimiters[instr.detail % 4] + " " +
                        std::to_string(instr.value) + at);
        break;
      case ZINDLE_OP_PUNCT:
        lines.push_back(std::string("punct ") + static_cast<char>(instr.value) +
                        (instr.detail == ZINDLE_SPACING_JOINT ? "=" : "") + at);
        break;
      case ZINDLE_OP_IDENT:
        lines.push_back("ident " + std::string(instr.detail != 0 ? "r#" : "") + std::string(body) +
                        at);
        break;
      case ZINDLE_OP_LITERAL:
        lines.push_back("literal " + std::string(body) + at);
        break;
      // An unknown op becomes a visible line, so a comparison fails on it instead of missing it.
      default:
        lines.push_back("op " + std::to_string(instr.op));
    }
  }
  return lines;
}

inline std::vector<std::string> describe(const Encoded& encoded) {
  return describe(encoded.instrs.data(), encoded.instrs.size(), encoded.text);
}

inline std::vector<std::string> describe(const zindle_output& out) {
  return describe(out.instrs, out.count,
                  std::string_view(reinterpret_cast<const char*>(out.text), out.text_len));
}

// What the engine's side wrote, copied, with `out` released.
struct Received {
  std::int32_t status;
  std::vector<std::string> instrs;
};

// Stands in for the Rust half: answers every request from its own tables and records it.
struct FakeRust {
  std::vector<std::string> requests;
  // A tree without an entry here is answered with a refusal, whatever `refuse` says.
  std::map<std::uint32_t, std::string> ident_texts;  // by tree
  // Numbers for the trees this host makes, starting above those of the tests' input buffers so
  // that the two cannot be confused in the output.
  std::uint32_t next_handle = 100;
  bool refuse = false;
  // The reply to a parse request; while it is empty, parsing is refused.
  std::optional<Flat> parsed;

  // The table keeps a pointer to this object, which must therefore stay in place and outlive each
  // host built from it.
  zindle_host host() { return {this, &FakeRust::call}; }

  Received run(const Flat& input, MacroBody body) {
    zindle_output out{};
    const zindle_flat_stream view = input.view();
    const zindle_host table = host();
    const std::int32_t status = run_expansion(view, table, out, body);
    // The lines are copied out as strings before the release below gives up the buffers `out`
    // points to.
    Received received{status, describe(out)};
    zindle_rustc_release(&out);
    return received;
  }

 private:
  static void write(const zindle_sink* answer, std::string_view text) {
    answer->text(answer->ctx, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }

  // A static function fits the C callback type; `ctx` brings back the object that `host()` put
  // there.
  static std::uint32_t call(void* ctx, const zindle_host_request* request,
                            const zindle_sink* answer) {
    FakeRust& self = *static_cast<FakeRust*>(ctx);
    const std::string text(reinterpret_cast<const char*>(request->text), request->text_len);
    const std::string at = " @" + describe_span(request->tree, request->span_part);
    switch (request->op) {
      case ZINDLE_HOST_MAKE_IDENT:
        // Each request is recorded before the refusal check, so tests see the refused ones too.
        self.requests.push_back("make_ident " + text + at);
        if (self.refuse) return kZindleNoHandle;
        write(answer, text);
        // The text goes through the sink first, and the return value then names the new tree.
        return self.next_handle++;
      case ZINDLE_HOST_MAKE_LITERAL:
        self.requests.push_back("make_literal " + text);
        if (self.refuse) return kZindleNoHandle;
        write(answer, text);
        return self.next_handle++;
      case ZINDLE_HOST_MAKE_STRING:
        self.requests.push_back("make_string " + text + at);
        if (self.refuse) return kZindleNoHandle;
        write(answer, "\"" + text + "\"");
        return self.next_handle++;
      case ZINDLE_HOST_PARSE: {
        self.requests.push_back("parse " + text);
        if (self.refuse || !self.parsed) return kZindleNoHandle;
        const zindle_flat_stream view = self.parsed->view();
        answer->stream(answer->ctx, &view);
        // No single tree results here, so 0 just says that the request was answered; a refusal is
        // `kZindleNoHandle`.
        return 0;
      }
      case ZINDLE_HOST_ENV_VAR:
        self.requests.push_back("env_var " + text);
        if (self.refuse) return kZindleNoHandle;
        write(answer, "value of " + text);
        return 0;
      case ZINDLE_HOST_IDENT_TEXT: {
        self.requests.push_back("ident_text " + std::to_string(request->tree));
        auto found = self.ident_texts.find(request->tree);
        if (found == self.ident_texts.end()) return kZindleNoHandle;
        write(answer, found->second);
        return 0;
      }
      default:
        return kZindleNoHandle;
    }
  }
};

}  // namespace zindle::rustc::testing
