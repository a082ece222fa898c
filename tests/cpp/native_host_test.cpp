// The native host's answers to the engine: identifiers and literals as `proc_macro` makes
// them (expected values from rustc 1.95, see the rustc oracle test), lexing, environment.
#include "hosts/native/native_host.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "hosts/native/lexer/lexer.h"
#include "tests/cpp/native_describe.h"

namespace zindle::native {
namespace {

TEST(NativeHost, MakeIdent) {
  NativeHost host;
  struct Case {
    const char* text;
    const char* made;  // null when refused
  };
  // Keywords, `_` and `$crate` pass as plain text, while a raw prefix or an empty text is refused.
  // Accepted text comes back in NFC, so U+212B turns into U+00C5. The last text is split into two
  // literals because the hex escape would otherwise take the `a` as another digit.
  const Case cases[] = {
      {"x", "x"},
      {"_", "_"},
      {"fn", "fn"},
      {"self", "self"},
      {"$crate", "$crate"},
      {"r#x", nullptr},
      {"r#fn", nullptr},
      {"", nullptr},
      {"1a", nullptr},
      {"a b", nullptr},
      {"'a", nullptr},
      {"\xF0\x9F\x99\x82", nullptr},
      {"e\xCC\x81", "\xC3\xA9"},  // NFC
      {"\xE2\x84\xAB", "\xC3\x85"},
      {"\xCC\x81"
       "a",
       nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<Ident> ident = host.make_ident(c.text, Span{7});
    if (c.made == nullptr) {
      EXPECT_FALSE(ident.has_value()) << c.text;
      // A refused case must stop here, since the ASSERT below would end the whole test.
      continue;
    }
    ASSERT_TRUE(ident.has_value()) << c.text;
    EXPECT_EQ(ident->text(), c.made);
    EXPECT_FALSE(ident->is_raw());
    EXPECT_EQ(ident->span(), Span{7});
  }
}

TEST(NativeHost, MakeLiteral) {
  NativeHost host;
  // Prefix, suffix and quotes stay in the text, and the span is the default one because
  // `make_literal` takes none.
  for (const char* text : {"1", "1u8", "\"a\"", "'c'", "b\"x\"", "r#\"x\"#", "1.5e3", "c\"x\""}) {
    const std::optional<Literal> literal = host.make_literal(text);
    ASSERT_TRUE(literal.has_value()) << text;
    EXPECT_EQ(literal->text(), text);
    EXPECT_EQ(literal->span(), Span{});
  }
  // None of these is exactly one literal filling the whole text: `-1` is a punct and a literal,
  // and ` 1` starts with a space.
  for (const char* text : {"", "x", "-1", "1 2", "0x", "\"a", "(1)", " 1", "1\"a\""}) {
    EXPECT_FALSE(host.make_literal(text).has_value()) << text;
  }
}

TEST(NativeHost, MakeStringLiteral) {
  NativeHost host;
  struct Case {
    const char* value;
    const char* text;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"quote\"d apos'", R"("quote\"d apos'")"},
      {"back\\slash\n\t\r", R"("back\\slash\n\t\r")"},
      {"bell\x07 del\x7F", R"("bell\u{7} del\u{7f}")"},
      {"\xC3\xA9", "\"\xC3\xA9\""},
      {"e\xCC\x81", R"("e\u{301}")"},  // Grapheme_Extend, wherever it stands
      {"\xE2\x80\x8B\xC2\xA0", R"("\u{200b}\u{a0}")"},
      {"\xF0\x9F\x99\x82", "\"\xF0\x9F\x99\x82\""},
  };
  for (const Case& c : cases) {
    const Literal literal = host.make_string_literal(c.value, Span{3});
    EXPECT_EQ(literal.text(), c.text);
    EXPECT_EQ(literal.span(), Span{3});
  }
  // The length is given because a plain C string would end at the NUL and hold just `a`.
  const Literal nul = host.make_string_literal(std::string_view("a\0b", 3), Span{});
  EXPECT_EQ(nul.text(), R"("a\0b")");
}

TEST(NativeHost, ParseStream) {
  NativeHost host;
  const std::optional<TokenStream> stream = host.parse_stream("a::b(1)");
  ASSERT_TRUE(stream.has_value());
  // `punct:::joint` reads as the tag `punct:`, the character `:` and the mark `:joint`. The second
  // colon has an identifier after it, so it is not joint.
  EXPECT_EQ(testing::describe(*stream), "ident:a punct:::joint punct:: ident:b ( lit:1 )");
  EXPECT_FALSE(host.parse_stream("\"open").has_value());
  EXPECT_FALSE(host.parse_stream("(]").has_value());
}

TEST(NativeHost, EnvVar) {
  ASSERT_EQ(setenv("ZINDLE_NATIVE_TEST_VAR", "from process", 1), 0);
  // The byte 0xFF cannot occur in UTF-8, so this variable is set and must still read as absent
  // below.
  ASSERT_EQ(setenv("ZINDLE_NATIVE_TEST_BAD", "\xFF", 1), 0);
  unsetenv("ZINDLE_NATIVE_TEST_UNSET");

  NativeHost host({{"OVERRIDDEN", "given"}, {"ZINDLE_NATIVE_TEST_VAR", "override wins"}});
  EXPECT_EQ(host.env_var("OVERRIDDEN"), "given");
  EXPECT_EQ(host.env_var("ZINDLE_NATIVE_TEST_VAR"), "override wins");
  EXPECT_EQ(NativeHost().env_var("ZINDLE_NATIVE_TEST_VAR"), "from process");
  for (std::string_view name :
       {std::string_view(""), std::string_view("A=B"), std::string_view("A\0B", 3),
        std::string_view("ZINDLE_NATIVE_TEST_UNSET"), std::string_view("ZINDLE_NATIVE_TEST_BAD")}) {
    EXPECT_FALSE(host.env_var(name).has_value()) << name;
  }

  // Without the inherited environment the given pairs are the sole source, even for a variable the
  // process has set.
  NativeHost sealed({{"ONLY", "this"}}, /*inherit_environment=*/false);
  EXPECT_EQ(sealed.env_var("ONLY"), "this");
  EXPECT_FALSE(sealed.env_var("ZINDLE_NATIVE_TEST_VAR").has_value());
  // One pair alone, which a copy of a host made from the range ["ONLY", "this") also fits.
  NativeHost one({{"ONLY", "this"}});
  EXPECT_EQ(one.env_var("ONLY"), "this");
  EXPECT_EQ(one.env_var("ZINDLE_NATIVE_TEST_VAR"), "from process");
  unsetenv("ZINDLE_NATIVE_TEST_VAR");
  unsetenv("ZINDLE_NATIVE_TEST_BAD");
}

}  // namespace
}  // namespace zindle::native
