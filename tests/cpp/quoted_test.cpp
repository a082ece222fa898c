/*
 * Checks that `quoted` wraps a text in double quotes and escapes it exactly as Rust's Debug
 * formatting does. A fixed table covers one example of each kind of character and needs nothing
 * else. The two wider tests take their expected strings from the shared `rust_unicode()` answers,
 * and skip when that returns null, so a run without them rests on the table alone.
 */
#include "text/quoted.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/unicode/rust_oracle.h"
#include "text/unicode/utf8.h"

namespace zindle {
namespace {

TEST(Quoted, EscapesAsRustDebugDoes) {
  const struct {
    std::string text, quoted;
  } cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"don't", R"("don't")"},
      {"a b", R"("a b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"\t\n\r", R"("\t\n\r")"},
      {std::string("nul\0", 4), R"("nul\0")"},
      {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
      {"\u00e9t\u00e9", "\"\u00e9t\u00e9\""},
      {"e\u0301", R"("e\u{301}")"},  // Grapheme_Extend even after a base
      {"\u0301", R"("\u{301}")"},
      {"\u00a0\u2003\u3000", R"("\u{a0}\u{2003}\u{3000}")"},  // spaces other than U+0020
      {"\u00ad\u200b\ufeff", R"("\u{ad}\u{200b}\u{feff}")"},  // format characters
      {"\u2028\u2029", R"("\u{2028}\u{2029}")"},
      {"\ue000\U0010ffff", R"("\u{e000}\u{10ffff}")"},
      {"\u0378\uffff", R"("\u{378}\u{ffff}")"},  // unassigned
      {"\u4e2d\U0001F600", "\"\u4e2d\U0001F600\""},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(quoted(text), expected) << text;
}

TEST(Quoted, MatchesRustForEveryScalarValue) {
  const testing::RustUnicode* rust = testing::rust_unicode();
  if (rust == nullptr) GTEST_SKIP() << "no Rust std answers";
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Surrogates are not scalar values, so they have no UTF-8 form to append.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text;
    utf8::append(c, text);
    // ASSERT stops at the first mismatch, where EXPECT could report over a million.
    ASSERT_EQ(quoted(text), rust->debug_of(c)) << "U+" << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(Quoted, TextsMatchRust) {
  const testing::RustUnicode* rust = testing::rust_unicode();
  if (rust == nullptr) GTEST_SKIP() << "no Rust std answers";
  for (const auto& text : rust->texts)
    EXPECT_EQ(quoted(text.input), text.debug) << text.input;
}

}  // namespace
}  // namespace zindle
