// Identifiers that cross from the compiler without their text: the C++ side asks for a text
// only when something reads it.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "hosts/rustc/rustc_host.h"

namespace zindle::rustc {
namespace {

// Tokens as the Rust side sends them: identifiers with no text, every origin its index.
struct Input {
  std::vector<zindle_token> tokens;
  std::string text;

  zindle_flat_stream view() const {
    return {tokens.data(), tokens.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
            text.size()};
  }
  Input& add(std::uint8_t kind, std::uint32_t children = 0, char ch = 0) {
    zindle_token token{};
    token.kind = kind;
    token.children = children;
    token.ch = static_cast<unsigned char>(ch);
    token.detail = kind == ZINDLE_KIND_GROUP ? ZINDLE_DELIM_BRACKET : 0;
    token.origin = static_cast<std::uint32_t>(tokens.size());
    token.span = token.origin + 1;
    tokens.push_back(token);
    return *this;
  }
  Input& ident() { return add(ZINDLE_KIND_IDENT); }
  Input& punct(char ch) { return add(ZINDLE_KIND_PUNCT, 0, ch); }
  Input& group(std::uint32_t children) { return add(ZINDLE_KIND_GROUP, children); }
};

// The texts the compiler would give, by origin, and the origins asked for.
struct Texts final : IdentTexts {
  std::map<std::uint32_t, std::string> displays;
  mutable std::vector<std::uint32_t> asked;

  std::string ident_display(std::uint32_t origin) const override {
    asked.push_back(origin);
    auto found = displays.find(origin);
    if (found == displays.end()) throw std::runtime_error("no text");
    return found->second;
  }

  zindle_host_callbacks callbacks() {
    zindle_host_callbacks table{};
    table.ctx = this;
    table.ident_text = [](void* ctx, std::uint32_t origin,
                          const zindle_text_sink* display) -> std::uint8_t {
      const Texts& self = *static_cast<Texts*>(ctx);
      self.asked.push_back(origin);
      auto found = self.displays.find(origin);
      if (found == self.displays.end()) return 0;
      display->write(display->ctx, reinterpret_cast<const std::uint8_t*>(found->second.data()),
                     found->second.size());
      return 1;
    };
    table.make_ident = [](void*, const std::uint8_t* text, std::size_t len, std::uint32_t,
                          const zindle_text_sink* display) -> std::uint32_t {
      display->write(display->ctx, text, len);
      return 1000;
    };
    return table;
  }
};

TEST(IdentTexts, FetchedOnFirstReadAndOnlyThen) {
  Input input;
  input.ident().ident().punct('+');
  Texts texts;
  texts.displays = {{0, "plain"}, {1, "r#type"}};
  const TokenStream stream = read_flat(input.view(), &texts);
  ASSERT_EQ(stream.size(), 3u);
  const Ident& plain = *stream[0].ident();
  const Ident& raw = *stream[1].ident();
  EXPECT_EQ(plain.host.origin, 0u);
  EXPECT_EQ(plain.span(), Span{1});
  EXPECT_TRUE(texts.asked.empty());

  EXPECT_EQ(plain.text(), "plain");
  EXPECT_FALSE(plain.is_raw());
  EXPECT_TRUE(raw.is_raw());
  EXPECT_EQ(raw.text(), "type");
  EXPECT_EQ(raw.display(), "r#type");
  // A copy made after the read has the text already.
  const Ident copy = plain;
  EXPECT_EQ(copy.text(), "plain");
  EXPECT_EQ(texts.asked, (std::vector<std::uint32_t>{0, 1}));
}

TEST(IdentTexts, MissingTextsAreFailures) {
  Input input;
  input.ident();
  EXPECT_THROW(read_flat(input.view()), std::runtime_error);

  Texts texts;
  const TokenStream stream = read_flat(input.view(), &texts);
  EXPECT_THROW(stream[0].ident()->text(), std::runtime_error);

  RustcHost host(texts.callbacks());
  EXPECT_THROW(host.ident_display(0), std::runtime_error);
  texts.displays[0] = "";
  EXPECT_THROW(host.ident_display(0), std::runtime_error);
}

TEST(IdentTexts, TheEngineReadsOnlyThePiecesOfJoinGroups) {
  // `x [< a b >] y`
  Input input;
  input.ident().group(4).punct('<').ident().ident().punct('>').ident();
  Texts texts;
  texts.displays = {{0, "x"}, {3, "a"}, {4, "b"}, {6, "y"}};
  const zindle_host_callbacks callbacks = texts.callbacks();
  std::vector<zindle_instr> instrs;
  const zindle_output_sink output{
      &instrs,
      [](void* ctx, const zindle_instr* data, std::size_t count, const std::uint8_t*, std::size_t) {
        static_cast<std::vector<zindle_instr>*>(ctx)->assign(data, data + count);
      }};
  std::string failure;
  const zindle_text_sink failed{&failure, [](void* ctx, const std::uint8_t* data, std::size_t len) {
                                  static_cast<std::string*>(ctx)->append(
                                      reinterpret_cast<const char*>(data), len);
                                }};
  const zindle_flat_stream view = input.view();
  ASSERT_EQ(zindle_rustc_expand(&view, &callbacks, &output, &failed), ZINDLE_CHANGED) << failure;
  EXPECT_EQ(texts.asked, (std::vector<std::uint32_t>{3, 4}));
  ASSERT_EQ(instrs.size(), 3u);
  EXPECT_EQ(instrs[0].handle, 0u);
  EXPECT_EQ(instrs[1].handle, 1000u);
  EXPECT_EQ(instrs[2].handle, 6u);
}

}  // namespace
}  // namespace zindle::rustc
