/*
 * Checks UTF-8 coding, case mapping, character properties and NFC, in many tests by walking
 * through every scalar value. Case mapping and some properties are compared with answers from
 * Rust's standard library, and those tests skip when the build has none. The exhaustive NFC tests
 * take their expectations from a data file in the source tree. Smaller tables of known characters
 * need neither source, so they still run when the Rust answers are absent.
 */
#include "text/unicode/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/unicode/rust_oracle.h"
#include "text/unicode/utf8.h"

namespace zindle::unicode {
namespace {

using testing::RustUnicode;

constexpr char32_t kMax = 0x10FFFF;

// "U+0041", for failure messages (gtest cannot print a char32_t).
std::string cp(char32_t c) {
  std::ostringstream out;
  out << "U+" << std::uppercase << std::hex << static_cast<std::uint32_t>(c);
  return out.str();
}

// Surrogates, D800 to DFFF, have no UTF-8 form, so the loops that encode each value use this to
// step over them.
bool is_scalar(char32_t c) {
  return c < 0xD800 || (c > 0xDFFF && c <= kMax);
}

std::string encode(char32_t c) {
  std::string out;
  utf8::append(c, out);
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text)
    utf8::append(c, out);
  return out;
}

// The mapping appends to a string because one character can become several: `ß` gives `SS`.
std::string upper_of(char32_t c) {
  std::string out;
  append_upper(c, out);
  return out;
}

// Maps one character without neighbours, so the word-final form of sigma cannot show up here; only
// to_lower on a whole text can decide that.
std::string lower_of(char32_t c) {
  std::string out;
  append_lower(c, out);
  return out;
}

// Throws instead of returning null, so a test has to use SKIP_WITHOUT_RUST first or it fails where
// it should skip.
const RustUnicode& rust() {
  const RustUnicode* data = testing::rust_unicode();
  if (data == nullptr) throw std::runtime_error("the build wrote no Rust std answers");
  return *data;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave the helper and let the test carry on.
#define SKIP_WITHOUT_RUST() \
  if (testing::rust_unicode() == nullptr) GTEST_SKIP() << "no Rust std answers"

// --- UTF-8 -------------------------------------------------------------------------------

TEST(Utf8, EncodesAndDecodesEveryScalarValue) {
  for (char32_t c = 0; c <= kMax; ++c) {
    if (!is_scalar(c)) continue;
    const std::string text = encode(c);
    // The length changes at 0x80, 0x800 and 0x10000: U+07FF takes two bytes and U+0800 three.
    // ASSERT ends the test at the first bad value, where EXPECT could print over a million
    // failures.
    ASSERT_EQ(text.size(), c < 0x80 ? 1u : c < 0x800 ? 2u : c < 0x10000 ? 3u : 4u) << cp(c);
    ASSERT_TRUE(utf8::is_valid(text)) << cp(c);
    std::size_t pos = 0;
    ASSERT_EQ(std::uint32_t{utf8::decode(text, pos)}, std::uint32_t{c});
    // decode moves the position past what it read, so a full round trip ends exactly at the end of
    // the text.
    ASSERT_EQ(pos, text.size());
  }
}

// The text mixes characters of one, two, three, four and one bytes. The loop has no increment
// because decode advances `pos` itself; a wrong step would garble every character after it.
TEST(Utf8, DecodesInSequence) {
  const std::string text = "a\u00e9\u4e2d\U0001F600z";
  std::vector<char32_t> chars;
  for (std::size_t pos = 0; pos < text.size();)
    chars.push_back(utf8::decode(text, pos));
  EXPECT_EQ(chars, (std::vector<char32_t>{U'a', 0xE9, 0x4E2D, 0x1F600, U'z'}));
}

// The rows sit on both sides of each limit, such as F4 8F BF BF for U+10FFFF and F4 90 80 80 just
// above it. When adding one, note that a `\x` escape swallows every hex digit after it, so plain
// text that follows must not start with one; `(` is fine.
TEST(Utf8, ValidatesWellFormedness) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain", true},
      {"\xC2\x80", true},
      {"\xDF\xBF", true},
      {"\xE0\xA0\x80", true},
      {"\xED\x9F\xBF", true},      // U+D7FF
      {"\xEE\x80\x80", true},      // U+E000
      {"\xF0\x90\x80\x80", true},  // U+10000
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\x80", false},             // stray continuation byte
      {"\xBF", false},
      {"\xC0\x80", false},          // overlong NUL
      {"\xC1\xBF", false},          // overlong
      {"\xE0\x9F\xBF", false},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", false},  // overlong four-byte form
      {"\xED\xA0\x80", false},      // surrogate U+D800
      {"\xED\xBF\xBF", false},      // surrogate U+DFFF
      {"\xF4\x90\x80\x80", false},  // U+110000
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {"\xC3", false},  // truncated at the end
      {"\xE4\xB8", false},
      {"\xF0\x9F\x98", false},
      {"\xC3(", false},  // continuation missing
      {"\xE4\xB8(", false},
      {"a\xC3\xA9\xFE", false},
  };
  for (const auto& [text, valid] : cases)
    EXPECT_EQ(utf8::is_valid(text), valid) << text;
}

// Even on malformed input decode must move forward, or a loop like the one in DecodesInSequence
// would never end, and it must not move past the end of the text. The value it returns is not
// checked.
TEST(Utf8, DecodingBrokenTextStaysInside) {
  for (const std::string text : {"\xE4\xB8", "\xF0", "\x80", "\xFF"}) {
    std::size_t pos = 0;
    utf8::decode(text, pos);
    EXPECT_GT(pos, 0u);
    EXPECT_LE(pos, text.size());
  }
}

// --- Case mapping and properties against Rust std -----------------------------------------

TEST(CaseMapping, MatchesRustForEveryScalarValue) {
  SKIP_WITHOUT_RUST();
  const RustUnicode& r = rust();
  for (char32_t c = 0; c <= kMax; ++c) {
    if (!is_scalar(c)) continue;
    // Makes sure an answer was recorded for this value, so a gap in the data is reported as a gap
    // and not as a wrong mapping.
    ASSERT_TRUE(r.covered[c]) << cp(c);
    ASSERT_EQ(upper_of(c), r.upper_of(c)) << "to_uppercase of U+" << cp(c);
    ASSERT_EQ(lower_of(c), r.lower_of(c)) << "to_lowercase of U+" << cp(c);
  }
}

// Whole texts are needed besides single characters because lowercasing a sigma depends on the
// letters around it.
TEST(CaseMapping, WholeTextsMatchRust) {
  SKIP_WITHOUT_RUST();
  for (const auto& text : rust().texts) {
    EXPECT_EQ(to_lower(text.input), text.lower) << text.input;
    EXPECT_EQ(to_upper(text.input), text.upper) << text.input;
  }
}

// The capital sigma's lowercase in "CΣ", "AΣC" and "ACΣ" for every C: that decides Cased
// and Case_Ignorable as far as the Final_Sigma rule can see them.
TEST(CaseMapping, FinalSigmaMatchesRustNextToEveryScalarValue) {
  SKIP_WITHOUT_RUST();
  const RustUnicode& r = rust();
  const std::string sigma = "\u03A3";
  const std::string final_sigma = "\u03C2";
  // Final sigma takes two bytes in UTF-8. The length test comes first because with a shorter
  // string the start offset would wrap around and compare would throw.
  const auto ends_final = [&](const std::string& s) {
    return s.size() >= 2 && s.compare(s.size() - 2, 2, final_sigma) == 0;
  };
  for (char32_t c = 0; c <= kMax; ++c) {
    if (!is_scalar(c)) continue;
    const std::string ch = encode(c);
    ASSERT_EQ(ends_final(to_lower(ch + sigma)), r.has(c, RustUnicode::kSigmaAfter))
        << cp(c) << " then sigma";
    // `A` lowercases to a single byte, so the sigma under test is always the two bytes at offset
    // 1, whatever follows it.
    ASSERT_EQ(to_lower("A" + sigma + ch).compare(1, 2, final_sigma) == 0,
              r.has(c, RustUnicode::kSigmaBefore))
        << "A, sigma, U+" << cp(c);
    // The leading `A` shows whether the character is skipped when looking back for a letter: an
    // apostrophe is, so the sigma in `A'Σ` is still final.
    ASSERT_EQ(ends_final(to_lower("A" + ch + sigma)), r.has(c, RustUnicode::kSigmaAfterTwo))
        << "A, " << cp(c) << ", sigma";
  }
}

TEST(Properties, UppercaseMatchesRustForEveryScalarValue) {
  SKIP_WITHOUT_RUST();
  const RustUnicode& r = rust();
  for (char32_t c = 0; c <= kMax; ++c) {
    if (!is_scalar(c)) continue;
    ASSERT_EQ(is_uppercase(c), r.has(c, RustUnicode::kUppercase)) << cp(c);
  }
}

TEST(Properties, NumberAndControlCategoriesMatchRust) {
  SKIP_WITHOUT_RUST();
  const RustUnicode& r = rust();
  for (char32_t c = 0; c <= kMax; ++c) {
    if (!is_scalar(c)) continue;
    // Rust's numeric test covers the three number categories Nd, Nl and No, and its control test
    // is exactly Cc, so the category table can be checked against both.
    const GeneralCategory g = general_category(c);
    const bool numeric =
        g == GeneralCategory::Nd || g == GeneralCategory::Nl || g == GeneralCategory::No;
    ASSERT_EQ(numeric, r.has(c, RustUnicode::kNumeric)) << cp(c);
    ASSERT_EQ(g == GeneralCategory::Cc, r.has(c, RustUnicode::kControl)) << cp(c);
  }
}

TEST(Properties, GeneralCategoryOfKnownCharacters) {
  using G = GeneralCategory;
  // One row at least for each category, plus the ends of ranges: D7A3 is the last Hangul syllable
  // and D7A4 is unassigned. Any 32-bit value gets an answer, so surrogates give Cs and values
  // above 10FFFF give Cn.
  const struct {
    char32_t c;
    GeneralCategory category;
  } cases[] = {
      {U'A', G::Lu},    {U'z', G::Ll},     {U'0', G::Nd},     {U'_', G::Pc},       {U' ', G::Zs},
      {U'\n', G::Cc},   {0x7F, G::Cc},     {U'$', G::Sc},     {U'+', G::Sm},       {U'(', G::Ps},
      {U')', G::Pe},    {U'-', G::Pd},     {U'^', G::Sk},     {U'!', G::Po},       {0xA0, G::Zs},
      {0xAD, G::Cf},    {0x1C5, G::Lt},    {0x2B0, G::Lm},    {0x5D0, G::Lo},      {0x301, G::Mn},
      {0x903, G::Mc},   {0x20DD, G::Me},   {0x2160, G::Nl},   {0xB2, G::No},       {0xAB, G::Pi},
      {0xBB, G::Pf},    {0xA9, G::So},     {0x2028, G::Zl},   {0x2029, G::Zp},     {0xD800, G::Cs},
      {0xDFFF, G::Cs},  {0xE000, G::Co},   {0x10FFFD, G::Co}, {0x378, G::Cn},      {0xFFFF, G::Cn},
      {0x4E00, G::Lo},  {0x9FFF, G::Lo},   {0xAC00, G::Lo},   {0xD7A3, G::Lo},     {0xD7A4, G::Cn},
      {0x3134A, G::Lo}, {0x10FFFF, G::Cn}, {0x110000, G::Cn}, {0xFFFFFFFF, G::Cn},
  };
  for (const auto& [c, category] : cases) {
    EXPECT_EQ(general_category(c), category) << cp(c);
  }
}

TEST(Properties, IdentifierCharacters) {
  // An underscore may continue an identifier but not start one, so code that accepts a leading `_`
  // has to test for it separately. Characters such as U+037A and U+309B are neither, because the
  // XID sets leave out those whose compatibility forms would break an identifier.
  const struct {
    char32_t c;
    bool start, cont;
  } cases[] = {
      {U'a', true, true},       {U'Z', true, true},       {U'_', false, true},
      {U'0', false, true},      {U'$', false, false},     {U' ', false, false},
      {0xAA, true, true},       {0xB7, false, true},      {0xDF, true, true},
      {0xE9, true, true},       {0x301, false, true},     {0x37A, false, false},
      {0x387, false, true},     {0x3A3, true, true},      {0xE33, false, true},
      {0x1369, false, true},    {0x1885, true, true},     {0x200C, false, true},
      {0x200D, false, true},    {0x203F, false, true},    {0x2118, true, true},
      {0x212E, true, true},     {0x2160, true, true},     {0x309B, false, false},
      {0x30FB, false, true},    {0x4E2D, true, true},     {0xD7A3, true, true},
      {0xFC5E, false, false},   {0xFE33, false, true},    {0xFF65, false, true},
      {0xFF9E, false, true},    {0x1F600, false, false},  {0xE0100, false, true},
      {0x10FFFD, false, false}, {0x110000, false, false},
  };
  for (const auto& [c, start, cont] : cases) {
    EXPECT_EQ(is_xid_start(c), start) << cp(c);
    EXPECT_EQ(is_xid_continue(c), cont) << cp(c);
  }
}

TEST(Properties, IdentifierStartsAreLettersAndContinue) {
  // No surrogate is skipped here: if one counted as a start, the letter check below would catch
  // it.
  for (char32_t c = 0; c <= kMax; ++c) {
    if (!is_xid_start(c)) continue;
    ASSERT_TRUE(is_xid_continue(c)) << cp(c);
    const GeneralCategory g = general_category(c);
    // Relies on the enum declaring the letter categories first, with Lo as the last of them.
    // Reordering it would change what this comparison accepts.
    const bool letter = g <= GeneralCategory::Lo || g == GeneralCategory::Nl;
    // Other_ID_Start keeps a few symbols that were once letters.
    const bool kept = c == 0x1885 || c == 0x1886 || c == 0x2118 || c == 0x212E;
    ASSERT_TRUE(letter || kept) << cp(c);
  }
}

TEST(Properties, GraphemeExtendOfKnownCharacters) {
  // Near neighbours can differ: U+200C extends a cluster and U+200D does not, and neither does the
  // spacing mark U+0903. E01F0 lies just past the end of a range that extends.
  const struct {
    char32_t c;
    bool extend;
  } cases[] = {
      {U'a', false},   {0x300, true},   {0x301, true},    {0x36F, true},  {0x483, true},
      {0x488, true},   {0x200C, true},  {0x200D, false},  {0xFF9E, true}, {0x1F3FB, false},
      {0xE0020, true}, {0xE0100, true}, {0xE01F0, false}, {0x903, false}, {0x110000, false},
  };
  for (const auto& [c, extend] : cases) {
    EXPECT_EQ(is_grapheme_extend(c), extend) << cp(c);
  }
}

// Fixed expectations that run without the Rust answers. A sigma is final when a letter precedes it
// and none follows, looking past an apostrophe: `ΑΣ'` gives `ας'`, but `ΑΣ'Α` gives `ασ'α`. A lone
// `Σ` has no letter before it and becomes `σ`. The mappings need not reverse each other: `ẞ`
// lowers to `ß`, which in turn raises to `SS`.
TEST(CaseMapping, KnownMappings) {
  const struct {
    std::string text, lower, upper;
  } cases[] = {
      {"", "", ""},
      {"Hello_World42", "hello_world42", "HELLO_WORLD42"},
      {"straße", "straße", "STRASSE"},
      {"İ", "i\u0307", "İ"},
      {"ﬃ", "ﬃ", "FFI"},
      {"ǅ", "ǆ", "Ǆ"},
      {"ΣΑΣ", "σας", "ΣΑΣ"},
      {"Σ", "σ", "Σ"},
      {"ΑΣ'", "ας'", "ΑΣ'"},
      {"ΑΣ'Α", "ασ'α", "ΑΣ'Α"},
      {"\u0390", "\u0390", "\u0399\u0308\u0301"},
      {"\u1fb3", "\u1fb3", "\u0391\u0399"},
      {"Ⅻ", "ⅻ", "Ⅻ"},
      {"\U00010400", "\U00010428", "\U00010400"},
      {"ẞ", "ß", "ẞ"},
  };
  for (const auto& [text, lower, upper] : cases) {
    EXPECT_EQ(to_lower(text), lower) << text;
    EXPECT_EQ(to_upper(text), upper) << text;
  }
}

// --- NFC --------------------------------------------------------------------------------

struct NormalizationCase {
  std::u32string source, nfc, nfd;
};

// Reads hex code points separated by spaces, so "0041 030A" gives two characters. An empty field
// gives an empty string, which the caller relies on.
std::u32string parse_sequence(const std::string& field) {
  std::u32string out;
  std::istringstream in(field);
  std::uint32_t c;
  while (in >> std::hex >> c)
    out.push_back(c);
  return out;
}

// Each line holds source, NFC and NFD, split at two semicolons. For `00C5;;0041 030A` they are at
// 4 and 5, so the middle field is empty. A file that cannot be opened gives no cases and no error.
std::vector<NormalizationCase> normalization_cases() {
  std::ifstream file(ZINDLE_SOURCE_DIR "/tests/unicode/normalization.txt");
  std::vector<NormalizationCase> cases;
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t a = line.find(';');
    const std::size_t b = line.find(';', a + 1);
    NormalizationCase c;
    c.source = parse_sequence(line.substr(0, a));
    c.nfc = parse_sequence(line.substr(a + 1, b - a - 1));
    c.nfd = parse_sequence(line.substr(b + 1));
    // An empty field means that this form equals the source, so it is filled in before any test
    // sees the case.
    if (c.nfc.empty()) c.nfc = c.source;
    if (c.nfd.empty()) c.nfd = c.source;
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(Nfc, MatchesNormalizationTest) {
  const std::vector<NormalizationCase> cases = normalization_cases();
  // Without this, a missing or cut-off data file would leave the loop with little or nothing to do
  // and the test would pass.
  ASSERT_GT(cases.size(), 4000u);
  for (const auto& c : cases) {
    const std::string nfc = encode(c.nfc);
    EXPECT_EQ(to_nfc(encode(c.source)), nfc) << encode(c.source);
    // Normalising a text already in NFC must change nothing, and the decomposed form must come
    // back to the same result.
    EXPECT_EQ(to_nfc(nfc), nfc) << encode(c.source);
    EXPECT_EQ(to_nfc(encode(c.nfd)), nfc) << encode(c.source);
  }
}

// The test file lists every single character that NFC changes; all others stay as they are.
TEST(Nfc, LeavesEveryOtherCharacterAlone) {
  std::map<char32_t, std::u32string> changed;
  for (const auto& c : normalization_cases()) {
    // Longer sources are left out, since the loop below feeds in one character at a time.
    if (c.source.size() == 1) changed[c.source[0]] = c.nfc;
  }
  for (char32_t c = 0; c <= kMax; ++c) {
    if (!is_scalar(c)) continue;
    const auto it = changed.find(c);
    const std::u32string expected = it == changed.end() ? std::u32string(1, c) : it->second;
    ASSERT_EQ(to_nfc(encode(c)), encode(expected)) << cp(c);
  }
}

TEST(Nfc, KnownTexts) {
  // In the row that composes twice, A and the ring first make U+00C5, which then takes the acute
  // to give U+01FA. The dot below has a lower combining class than the circumflex, so both orders
  // of those marks end as U+1EAD. `x` has no composed form with an acute, so its marks stay.
  const struct {
    std::string text, nfc;
  } cases[] = {
      {"", ""},
      {"plain_ident", "plain_ident"},
      {"e\u0301", "\u00e9"},
      {"\u00e9", "\u00e9"},
      {"\u212b", "\u00c5"},               // singleton
      {"A\u030a\u0301", "\u01fa"},        // composes twice
      {"a\u0323\u0302", "\u1ead"},        // dot below, then circumflex
      {"a\u0302\u0323", "\u1ead"},        // reordered first
      {"\u0301e", "\u0301e"},             // no starter before the mark
      {"e\u0334\u0301", "\u00e9\u0334"},  // a lower class between does not block
      {"\u1100\u1161", "\uac00"},         // Hangul LV
      {"\u1100\u1161\u11a8", "\uac01"},   // Hangul LVT
      {"\uac00\u11a8", "\uac01"},
      {"\uac01\u11a8", "\uac01\u11a8"},              // LVT takes no further trailing consonant
      {"\u1100\u0301\u1161", "\u1100\u0301\u1161"},  // a mark between blocks the jamo
      {"\u0958", "\u0915\u093c"},                    // composition exclusion
      {"\u0f73", "\u0f71\u0f72"},                    // non-starter decomposition
      {"x\u0301\u0301", "x\u0301\u0301"},
  };
  for (const auto& [text, nfc] : cases)
    EXPECT_EQ(to_nfc(text), nfc) << text;
}

}  // namespace
}  // namespace zindle::unicode
