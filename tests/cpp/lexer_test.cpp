// The native lexer: token trees as `proc_macro` gives them (expected strings were taken
// from the compiler through tests/native/probe), errors and their places, and the
// single-literal test.
#include "hosts/native/lexer/lexer.h"

#include <gtest/gtest.h>

#include <string>

#include "hosts/native/lexer/source_map.h"
#include "tests/cpp/case_names.h"
#include "tests/cpp/native_describe.h"

namespace zindle::native {
namespace {

using testing::describe;
using zindle::testing::case_names;
using zindle::testing::print_case;

// Checks the native lexer with tables of short sources and a few direct tests. The token tables go
// through lexed(), which turns either the trees or the error into one string, so accepted and
// rejected sources can share the LexTrees fixture. Tests of places fill a SourceMap, lex a file it
// holds and ask the same map to turn the resulting spans back into lines, columns or text. The
// last table asks is_single_literal about bare texts, with no map at all.
std::string lexed(std::string_view source) {
  auto result = lex_text_or_error(source);
  // Only the message is kept; the place of an error is tested by LexErrorPlace.
  if (!result.ok()) return "error: " + result.error().message;
  return describe(result.value());
}

// `trees` lists the trees in order, separated by spaces: a kind and its text, or a delimiter on
// its own around a group's content. `:joint` marks a punctuation character that the next token
// follows directly, as with the first colon of `x::y`. For a source that must be refused, `trees`
// is `error: ` and the message instead.
struct TreeCase {
  const char* source;
  const char* trees;
  const char* name = nullptr;  // for a source that says little as a test name
};

void PrintTo(const TreeCase& c, std::ostream* os) {
  print_case(*os, "source", c.source, "trees", c.trees);
}

class LexTrees : public ::testing::TestWithParam<TreeCase> {};

TEST_P(LexTrees, MatchesProcMacro) {
  // The second check tells refused sources by the seven characters `error: ` at the start of the
  // expected text. A described tree starts with its kind or a delimiter, so the two forms cannot
  // be confused.
  EXPECT_EQ(lexed(GetParam().source), GetParam().trees) << GetParam().source;
  // The check without trees, which the compiler plug-in uses, refuses the same texts.
  EXPECT_EQ(lexes_cleanly(GetParam().source),
            std::string_view(GetParam().trees).substr(0, 7) != "error: ")
      << GetParam().source;
}

// Several rows pin where a number ends. A dot joins the digits before it unless another dot or a
// name follows: `1..2` is `1`, two dots and `2`, `1.max(2)` starts with a plain `1`, and `1.` is
// one literal. `1.0.0` splits after `1.0`, while in `tup.0.1` the `0.1` stays whole. In `0x1f32`
// the `f32` is more hex digits, and in `1e3e4` the second `e4` is a suffix. A comment between two
// `+` signs makes the first not joint, just as a space does.
const auto kTokens = ::testing::Values(
    TreeCase{"a+b", "ident:a punct:+ ident:b"},
    TreeCase{"x::y", "ident:x punct:::joint punct:: ident:y"},
    TreeCase{"&'a T", "punct:& punct:':joint ident:a ident:T"},
    TreeCase{"'r#a 'static", "punct:':joint ident:r#a punct:':joint ident:static"},
    TreeCase{"r#x r#fn r#async", "ident:r#x ident:r#fn ident:r#async"},
    TreeCase{"1u8 0x1F_u32 0b1010 0o777 1_000 1e10 1.5E-3 2.0e+5f64 1. 1.0 0.5f32 1e3e4",
             "lit:1u8 lit:0x1F_u32 lit:0b1010 lit:0o777 lit:1_000 lit:1e10 lit:1.5E-3 "
             "lit:2.0e+5f64 lit:1. lit:1.0 lit:0.5f32 lit:1e3e4"},
    TreeCase{"0x1f32 0xabcdefg", "lit:0x1f32 lit:0xabcdefg"},
    TreeCase{"1..2 1.max(2) 1.0.0 tup.0.1",
             "lit:1 punct:.:joint punct:. lit:2 lit:1 punct:. ident:max ( lit:2 ) lit:1.0 "
             "punct:. lit:0 ident:tup punct:. lit:0.1"},
    TreeCase{
        R"('a' '\n' '\'' '\x7f' '\u{1F600}' b'x' b'\xff' '🙂')",
        R"(lit:'a' lit:'\n' lit:'\'' lit:'\x7f' lit:'\u{1F600}' lit:b'x' lit:b'\xff' lit:'🙂')",
        "char_literals"},
    TreeCase{
        R"("a" "a\"b" "\\" "\u{0}" b"bytes\x80" c"cstr\u{e9}" c"\xff")",
        R"(lit:"a" lit:"a\"b" lit:"\\" lit:"\u{0}" lit:b"bytes\x80" lit:c"cstr\u{e9}" lit:c"\xff")",
        "string_literals"},
    TreeCase{"\"multi\nline\"", "lit:\"multi\nline\""},
    TreeCase{
        R"##(r"raw" r#"ha"sh"# r##"two"#"## br"rb" br#"x"# cr"c" cr#"c"#)##",
        R"##(lit:r"raw" lit:r#"ha"sh"# lit:r##"two"#"## lit:br"rb" lit:br#"x"# lit:cr"c" lit:cr#"c"#)##",
        "raw_string_literals"},
    TreeCase{R"("suffix"xyz 'c'suffix 1.0e5x)", R"(lit:"suffix"xyz lit:'c'suffix lit:1.0e5x)"},
    TreeCase{"-> => ..= ... :: <<= != <- && ||",
             "punct:-:joint punct:> punct:=:joint punct:> punct:.:joint punct:.:joint punct:= "
             "punct:.:joint punct:.:joint punct:. punct:::joint punct:: punct:<:joint "
             "punct:<:joint punct:= punct:!:joint punct:= punct:<:joint punct:- "
             "punct:&:joint punct:& punct:|:joint punct:|"},
    TreeCase{"+/**/+ + + +=+",
             "punct:+ punct:+ punct:+ punct:+ punct:+:joint punct:=:joint punct:+"},
    TreeCase{"$x #[attr] #![inner] #!",
             "punct:$ ident:x punct:# [ ident:attr ] punct:#:joint punct:! [ ident:inner ] "
             "punct:#:joint punct:!"},
    // Identifiers are NFC: "e" + U+0301 becomes U+00E9.
    TreeCase{"é ñandú e\xCC\x81", "ident:é ident:ñandú ident:é"},
    // ASCII names that go on past ASCII, or end at a character outside it.
    TreeCase{"ae\xCC\x81 x\xC3\xA9y 'e\xCC\x81 a\xE2\x80\xA8"
             "b",
             "ident:aé ident:xéy punct:':joint ident:é ident:a ident:b"},
    TreeCase{"a/*c*//*d /* nested */ */b a//c\nb", "ident:a ident:b ident:a ident:b"},
    // A first line `#!...` is no code, unless it starts an inner attribute.
    TreeCase{"#!/bin/sh\nx", "ident:x"},
    TreeCase{"#! /**/ [a]", "punct:#:joint punct:! [ ident:a ]"},
    TreeCase{"\xEF\xBB\xBFx", "ident:x"});
INSTANTIATE_TEST_SUITE_P(Tokens, LexTrees, kTokens, case_names(kTokens, &TreeCase::source));

const auto kDocComments = ::testing::Values(
    TreeCase{"/// outer", R"(punct:# [ ident:doc punct:= lit:" outer" ])"},
    TreeCase{"/** block outer */", R"(punct:# [ ident:doc punct:= lit:" block outer " ])"},
    TreeCase{"//! inner", R"(punct:# punct:! [ ident:doc punct:= lit:" inner" ])"},
    TreeCase{"/*! block inner */", R"(punct:# punct:! [ ident:doc punct:= lit:" block inner " ])"},
    TreeCase{"//// not doc\n/*** not doc */ /**/ x", "ident:x"},
    TreeCase{"/// é\x7F", R"(punct:# [ ident:doc punct:= lit:" é\u{7f}" ])"},
    TreeCase{"/// \"quoted\" 'apos' \\ tab\tend",
             R"(punct:# [ ident:doc punct:= lit:" \"quoted\" \'apos\' \\ tab\tend" ])"},
    TreeCase{"/** multi\n * line */", R"(punct:# [ ident:doc punct:= lit:" multi\n * line " ])"},
    TreeCase{"///", R"(punct:# [ ident:doc punct:= lit:"" ])"});
INSTANTIATE_TEST_SUITE_P(DocComments, LexTrees, kDocComments,
                         case_names(kDocComments, &TreeCase::source));

const auto kRejected = ::testing::Values(
    TreeCase{"\"abc", "error: unterminated double quote string"},
    TreeCase{"b\"abc", "error: unterminated double quote byte string"},
    TreeCase{"'a", "punct:':joint ident:a"},
    TreeCase{"'ab'", "error: character literal may only contain one codepoint"},
    TreeCase{"''", "error: empty character literal"},
    TreeCase{"'\t'", "error: character constant must be escaped: `\\t`"},
    TreeCase{R"("\q")", "error: unknown character escape: `q`"},
    TreeCase{R"(b"\q")", "error: unknown byte escape: `q`"},
    TreeCase{R"("\x80")", "error: out of range hex escape"},
    TreeCase{R"("\x4")", "error: numeric character escape is too short"},
    TreeCase{R"("\u{110000}")", "error: invalid unicode character escape"},
    TreeCase{R"("\u{D800}")", "error: invalid unicode character escape"},
    TreeCase{R"("\u{1234567}")", "error: overlong unicode escape"},
    TreeCase{R"("\u{}")", "error: empty unicode escape"},
    TreeCase{R"("\u{_1}")", "error: invalid start of unicode escape: `_`"},
    TreeCase{R"("\u1234")", "error: incorrect unicode escape sequence"},
    TreeCase{R"(b"\u{41}")", "error: unicode escape in byte string"},
    TreeCase{"b\"é\"", "error: non-ASCII character in byte string literal"},
    TreeCase{"br\"é\"", "error: non-ASCII character in raw byte string literal"},
    TreeCase{"b'é'", "error: non-ASCII character in byte literal"},
    TreeCase{R"(c"\0")", "error: null characters in C string literals are not supported"},
    TreeCase{R"(c"\u{0}")", "error: null characters in C string literals are not supported"},
    TreeCase{"r#\"abc\"", "error: unterminated raw string"},
    TreeCase{"r#x\"\"", "ident:r#x lit:\"\""},
    TreeCase{"r##a",
             "error: found invalid character; only `#` is allowed in raw string delimitation: a"},
    TreeCase{"0x", "error: no valid digits found for number"},
    TreeCase{"0b_", "error: no valid digits found for number"},
    TreeCase{"0b2", "error: invalid digit for a base 2 literal"},
    TreeCase{"0o8", "error: invalid digit for a base 8 literal"},
    TreeCase{"1e", "error: expected at least one digit in exponent"},
    TreeCase{"1.0e+", "error: expected at least one digit in exponent"},
    TreeCase{"0x1.5", "error: hexadecimal float literal is not supported"},
    TreeCase{"0b1e3", "error: binary float literal is not supported"},
    TreeCase{"\"a\"_", "error: underscore literal suffix is not allowed"},
    TreeCase{"foo\"x\"", "error: prefix `foo` is unknown"},
    TreeCase{"foo#", "error: prefix `foo` is unknown"},
    TreeCase{"c'x'", "error: prefix `c` is unknown"},
    TreeCase{"rb\"x\"", "error: prefix `rb` is unknown"},
    TreeCase{"'a#", "error: prefix `'a` is unknown"},
    TreeCase{"r#_", "error: `_` cannot be a raw identifier"},
    TreeCase{"r#crate", "error: `crate` cannot be a raw identifier"},
    TreeCase{"r#self", "error: `self` cannot be a raw identifier"},
    TreeCase{"r#super", "error: `super` cannot be a raw identifier"},
    TreeCase{"r#Self", "error: `Self` cannot be a raw identifier"},
    TreeCase{"'r#_", "error: `_` cannot be a raw lifetime"},
    TreeCase{"'1a", "error: lifetimes cannot start with a number"},
    TreeCase{"/* open /* nested */", "error: unterminated block comment"},
    TreeCase{"/** open", "error: unterminated block doc-comment"},
    TreeCase{"/// a\rb", "error: bare CR not allowed in doc-comment"},
    TreeCase{"\"a\rb\"", "error: bare CR not allowed in string, use `\\r` instead"},
    TreeCase{"a ` b", "error: unknown start of token: `"},
    TreeCase{"a \xE2\x80\x8B b", "error: unknown start of token: \\u{200b}"},
    TreeCase{"(a]", "error: mismatched closing delimiter: `]`"},
    TreeCase{"a)", "error: unexpected closing delimiter: `)`"},
    TreeCase{"{a", "error: this file contains an unclosed delimiter"},
    // The compiler warns about these, which a text for `from_str` must not cause.
    TreeCase{"\"a\\\n\n b\"", "error: multiple lines skipped by escaped newline"},
    TreeCase{"\"a\\\n\xC2\xA0"
             "b\"",
             "error: whitespace symbol is not skipped"});
// These rows run through LexTrees too, so each refused text is also checked against lexes_cleanly,
// which must return false for it.
INSTANTIATE_TEST_SUITE_P(Rejected, LexTrees, kRejected, case_names(kRejected, &TreeCase::source));

// CR LF inside a string is read as a single line break, whereas a CR alone there is an error in
// kRejected. The byte 0xFF cannot occur in UTF-8, so such a text gives no stream at all, and both
// entry points must refuse it.
TEST(LexText, CrLfIsLf) {
  EXPECT_EQ(lexed("\"a\r\nb\""), "lit:\"a\nb\"");
  EXPECT_FALSE(lex_text("\xFF").has_value());
  EXPECT_TRUE(lexes_cleanly("\"a\r\nb\""));
  EXPECT_FALSE(lexes_cleanly("\xFF"));
}

// Lines and columns count from 1, and the end column is the one after the last character. Columns
// count characters: in `é ü )` the parenthesis is at column 5, where counting bytes would give 7.
// An empty range, such as the end of a file, has equal start and end.
struct ErrorPlace {
  const char* source;
  std::uint32_t line, column, end_line, end_column;
};

void PrintTo(const ErrorPlace& c, std::ostream* os) {
  print_case(*os, "source", c.source, "line", c.line, "column", c.column, "end_line", c.end_line,
             "end_column", c.end_column);
}

class LexErrorPlace : public ::testing::TestWithParam<ErrorPlace> {};

TEST_P(LexErrorPlace, PointsAtTheFault) {
  SourceMap map;
  // The error carries only a span, so the map that made it has to be the one that locates it.
  const FileId file = map.add_file("src/lib.rs", GetParam().source);
  auto result = lex(map, file);
  ASSERT_FALSE(result.ok()) << GetParam().source;
  const SpanLocation loc = map.locate(result.error().span);
  EXPECT_EQ(loc.file_name, "src/lib.rs");
  EXPECT_EQ(loc.line, GetParam().line);
  EXPECT_EQ(loc.column, GetParam().column);
  EXPECT_EQ(loc.end_line, GetParam().end_line);
  EXPECT_EQ(loc.end_column, GetParam().end_column);
}

// Positions as the compiler's ` --> ` line gives them (the rustc oracle test checks many
// more): an escape error points at the escaped character, an unclosed delimiter at the end
// of the file, which after a final line break is still on the last line.
const auto kErrorPlaces = ::testing::Values(
    ErrorPlace{"fn f() {\n  \"\\q\"\n}", 2, 5, 2, 6}, ErrorPlace{"é ü )", 1, 5, 1, 6},
    ErrorPlace{"x\r\n  (\r\n", 2, 5, 2, 5}, ErrorPlace{"a\n  \"open", 2, 3, 2, 8},
    // A character that changes the text's direction, after another of the same first byte:
    // the whole comment.
    ErrorPlace{"a // x\xE2\x80\xA8y\xE2\x80\xAE"
               "z\nb",
               1, 3, 1, 11});
// Worked through: in `x`, CR LF, `  (`, CR LF, the break counts as one character, so the second
// line holds four and the end of the file is at column 5. In the comment row, `//` starts at
// column 3 and `z` is the tenth character, which gives the end column 11; U+2028 in between does
// not start a new line.
INSTANTIATE_TEST_SUITE_P(Errors, LexErrorPlace, kErrorPlaces,
                         case_names(kErrorPlaces, &ErrorPlace::source));

TEST(Lex, SpansOfTokensAndGroups) {
  SourceMap map;
  const FileId file = map.add_file("a.rs", "fn é() {\n    'a: x::y\n}");
  auto result = lex(map, file);
  ASSERT_TRUE(result.ok());
  const TokenStream& stream = result.value();
  // The four trees are `fn`, `é`, the empty parentheses and the braces. A group counts as one
  // tree, and its content is reached through stream().
  ASSERT_EQ(stream.size(), 4u);
  EXPECT_EQ(map.source_text(stream[1].span()), "é");
  const Group& body = *stream[3].group();
  EXPECT_EQ(map.source_text(body.span()), "{\n    'a: x::y\n}");
  EXPECT_EQ(map.source_text(body.span_open()), "{");
  EXPECT_EQ(map.source_text(body.span_close()), "}");
  const SpanLocation close = map.locate(body.span_close());
  EXPECT_EQ(close.line, 3u);
  EXPECT_EQ(close.column, 1u);
  const TokenStream& inner = body.stream();
  // A lifetime gives two trees, the apostrophe and the name, and both carry the span of the whole
  // `'a`.
  EXPECT_EQ(map.source_text(inner[0].span()), "'a");
  EXPECT_EQ(map.source_text(inner[1].span()), "'a");
  // Four spaces, `'a:`, a space and `x::` make eleven characters, so `y` is at column 12.
  const SpanLocation y = map.locate(inner.trees().back().span());
  EXPECT_EQ(y.line, 2u);
  EXPECT_EQ(y.column, 12u);
  EXPECT_EQ(y.line_text, "    'a: x::y");
  // A joined span runs from the start of the first to the end of the last, with the spaces and
  // tokens between them included.
  EXPECT_EQ(map.source_text(map.join(inner[0].span(), inner.trees().back().span())), "'a: x::y");
  const SpanLocation e = map.locate(stream[1].span());
  EXPECT_EQ(e.column, 4u);
  EXPECT_EQ(e.end_column, 5u);  // columns count characters, not bytes
}

// Spans longer than 64 KiB, and more spans than one chunk of the table holds.
TEST(Lex, SpansOfLongGroupsAndManyTokens) {
  // The group takes 1 + 40000 * 3 + 2 = 120003 bytes, well past what 16 bits can hold, and gives
  // 40000 inner spans.
  std::string source = "{";
  for (int i = 0; i < 40000; ++i)
    source += " ab";
  source += " }\n";
  // The lengths lie around the largest 16-bit value, 65535: one below, exactly on it and one
  // above. Each includes the two quotes, hence `length - 2` letters between them.
  for (const std::size_t length : {0xFFFEu, 0xFFFFu, 0x10000u}) {
    source += '"' + std::string(length - 2, 'x') + "\" ";
  }
  SourceMap map;
  const FileId file = map.add_file("long.rs", source);
  auto result = lex(map, file);
  ASSERT_TRUE(result.ok());
  const TokenStream& stream = result.value();
  ASSERT_EQ(stream.size(), 4u);
  const Group& group = *stream[0].group();
  const std::size_t group_end = source.find('}') + 1;
  EXPECT_EQ(map.source_text(group.span()), std::string_view(source).substr(0, group_end));
  EXPECT_EQ(map.source_text(group.span_close()), "}");
  ASSERT_EQ(group.stream().size(), 40000u);
  // ASSERT stops at the first wrong span; EXPECT could report up to 40000 of them.
  for (const TokenTree& tree : group.stream().trees())
    ASSERT_EQ(map.source_text(tree.span()), "ab");
  const SpanLocation last = map.locate(group.stream().trees().back().span());
  // The last `ab` is followed by a space and the brace, so it starts four bytes before the end of
  // the group.
  EXPECT_EQ(last.start_offset, group_end - 4);
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(map.source_text(stream[i].span()), stream[i].literal()->text());
  }
  EXPECT_EQ(map.source_text(stream[3].span()).size(), 0x10000u);
  // The source ends in a space after the last literal, which the joined span leaves out.
  EXPECT_EQ(map.source_text(map.join(stream[0].span(), stream[3].span())),
            std::string_view(source).substr(0, source.size() - 1));
}

// A view of the caller's text, or a copy where CR LF becomes LF: the same text either way.
TEST(SourceMapFiles, BorrowedTextIsWhatACopyWouldBe) {
  // The texts cover CR LF, a byte order mark, a CR alone, an empty file and a plain one.
  for (const std::string_view text : {"a\r\nb\r\n", "\xEF\xBB\xBFx\ny", "a\rb", "", "fn f() {}"}) {
    SourceMap map;
    const FileId copied = map.add_file("copied.rs", text);
    const FileId borrowed = map.add_borrowed_file("borrowed.rs", text);
    EXPECT_EQ(map.file_text(borrowed), map.file_text(copied)) << text;
    // Text with CR LF has to change, so it cannot be a view of the caller's bytes, and an empty
    // text has no last character to take the address of.
    if (text.find("\r\n") == std::string_view::npos && !text.empty()) {
      // Equal addresses show that nothing was copied. Comparing the last character rather than the
      // first works even where a byte order mark is cut off the front.
      EXPECT_EQ(&map.file_text(borrowed).back(), &text.back()) << text;
    }
    auto lexed = lex(map, borrowed);
    ASSERT_TRUE(lexed.ok()) << text;
    if (!lexed.value().is_empty()) {
      EXPECT_EQ(map.locate(lexed.value().trees().back().span()).line,
                map.file_text(copied).find('\n') == std::string_view::npos ? 1u : 2u)
          << text;
    }
  }
}

// Spans made a file at a time and then back in the first: the file of each comes from
// the run of handles it falls in.
TEST(SourceMap, RangeInItsOwnFileOnly) {
  SourceMap map;
  const FileId a = map.add_file("a.rs", "fn f() {}");
  const FileId b = map.add_file("b.rs", "struct S;");
  // The order of these three calls is the point of the test: file `a`, then `b`, then `a` again
  // gives `a` two runs of handles with one of `b` between them. A lookup that assumed one run for
  // each file would misplace a span. The ranges are `f`, `struct` and `{}`, with the end offset
  // excluded.
  const Span in_a = map.make_span(a, 3, 4);
  const Span in_b = map.make_span(b, 0, 6);
  const Span in_a_again = map.make_span(a, 7, 9);
  struct Case {
    Span span;
    FileId file;
    bool found;
    std::uint32_t start, end;
  };
  // Each span is asked for in its own file and in the other one. A default Span belongs to no
  // file, so it must not be found either.
  for (const Case& c :
       {Case{in_a, a, true, 3, 4}, Case{in_a, b, false, 0, 0}, Case{in_b, b, true, 0, 6},
        Case{in_b, a, false, 0, 0}, Case{in_a_again, a, true, 7, 9},
        Case{in_a_again, b, false, 0, 0}, Case{Span{}, a, false, 0, 0}}) {
    // Both start at zero, and the cases that are not found expect zero, so a failed lookup that
    // left an offset behind would show.
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    EXPECT_EQ(map.range_in(c.file, c.span, start, end), c.found) << c.span.handle;
    EXPECT_EQ(start, c.start) << c.span.handle;
    EXPECT_EQ(end, c.end) << c.span.handle;
  }
}

// `literal` is true only if the whole of `text` is one literal token, with nothing before or after
// it.
struct LiteralCase {
  const char* text;
  bool literal;
};

void PrintTo(const LiteralCase& c, std::ostream* os) {
  print_case(*os, "text", c.text, "literal", c.literal);
}

class SingleLiteral : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(SingleLiteral, FollowsTheLexicalGrammar) {
  EXPECT_EQ(is_single_literal(GetParam().text), GetParam().literal) << GetParam().text;
}

// The question is lexical, not whether the value makes sense: `0b1f32` passes as binary digits
// with a suffix. `-1` fails because the sign is a token of its own, `true` because it is an
// identifier, and `1.f32` because a name after the dot ends the number at `1`. Spaces, comments
// and a leftover `#` also fail. The last two rows show that the text is taken as it stands: CR LF
// and a byte order mark, which lexing a file accepts, are refused here.
const auto kLiteralTexts = ::testing::Values(
    LiteralCase{"1", true}, LiteralCase{"1u8", true}, LiteralCase{"0x1F", true},
    LiteralCase{"0b1010_u64", true}, LiteralCase{"1.", true}, LiteralCase{"1.5e-3f64", true},
    LiteralCase{"1e10", true}, LiteralCase{"'a'", true}, LiteralCase{"b'a'", true},
    LiteralCase{"\"abc\"", true}, LiteralCase{"\"abc\"suffix", true},
    LiteralCase{"r#\"a\"b\"#", true}, LiteralCase{"br\"x\"", true}, LiteralCase{"c\"x\"", true},
    LiteralCase{"cr#\"x\"#", true}, LiteralCase{"'\\u{10FFFF}'", true}, LiteralCase{"0b1f32", true},
    LiteralCase{"", false}, LiteralCase{"0x", false}, LiteralCase{"1e", false},
    LiteralCase{"0b2", false}, LiteralCase{"1\"abc\"", false}, LiteralCase{"1 2", false},
    LiteralCase{" 1", false}, LiteralCase{"1 ", false}, LiteralCase{"1/**/", false},
    LiteralCase{"-1", false}, LiteralCase{"true", false}, LiteralCase{"x", false},
    LiteralCase{"1.f32", false}, LiteralCase{"1..", false}, LiteralCase{"'ab'", false},
    LiteralCase{"\"a\"_", false}, LiteralCase{"'a", false}, LiteralCase{"\"\\q\"", false},
    LiteralCase{"r#\"a\"##", false}, LiteralCase{"/// doc", false}, LiteralCase{"(1)", false},
    LiteralCase{"\"a\r\nb\"", false},
    LiteralCase{"\xEF\xBB\xBF"
                "1",
                false});
INSTANTIATE_TEST_SUITE_P(Texts, SingleLiteral, kLiteralTexts,
                         case_names(kLiteralTexts, &LiteralCase::text));

}  // namespace
}  // namespace zindle::native
