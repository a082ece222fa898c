// Reading the pieces of a join group, and joining them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "src/lib/expand.h"
#include "src/lib/join_group.h"
#include "src/segment/segment.h"
#include "tests/cpp/case_names.h"
#include "tests/cpp/engine_support.h"

namespace zindle {
namespace {

using testing::case_names;
using testing::describe;
using testing::Env;
using testing::Fixture;
using testing::invisible;
using testing::print_case;

// Joins the segments into one line so a table row can compare a whole parse as a string. The space
// goes in front of each segment but the first, which works because every kind appends some text.
// Quote carries no text, so `'a` gives "Quote Text(a)".
std::string describe_segments(const std::vector<Segment>& segments) {
  std::string out;
  for (const Segment& segment : segments) {
    if (!out.empty()) out += ' ';
    switch (segment.kind) {
      case Segment::Kind::Text:
        out += "Text(" + segment.text.text + ")";
        break;
      case Segment::Kind::Quote:
        out += "Quote";
        break;
      case Segment::Kind::EnvVar:
        out += "Env(" + segment.text.text + ")";
        break;
      case Segment::Kind::Modifier:
        out += "Mod(" + segment.text.text + ")";
        break;
    }
  }
  return out;
}

// `expected` is the description of the segments followed by " | " and one token, so a parse that
// stops at once starts with a space: `>` gives " | >". When everything is consumed there is no
// bar.
struct ParseCase {
  const char* pieces;    // what stands after `<`
  const char* expected;  // segments, then " | rest" with the unconsumed token, if any
};

// gtest finds PrintTo by argument-dependent lookup, so it has to stay in the same namespace as the
// struct. Without it a failure would show the row as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
  print_case(*os, "pieces", c.pieces, "expected", c.expected);
}

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// Runs the parser alone, with no joining, then looks at the cursor to see where it stopped. The
// closing `>` is left unconsumed for the caller.
TEST_P(ParseTable, ReadsPieces) {
  Fixture fixture;
  TokenCursor cursor(fixture.lex(GetParam().pieces));
  Result<std::vector<Segment>> segments = segment::parse(cursor);
  // Has to stop the test here: the next statement reads the value, which exists only on success.
  ASSERT_TRUE(segments.ok()) << segments.error().message();
  std::string got = describe_segments(segments.value());
  // Shows just the next token, not all that is left. For `a >> b` the result ends in " | >~": the
  // first `>` of the pair, with `~` marking that it is joined to the punct after it.
  if (const TokenTree* rest = cursor.peek()) got += " | " + describe(TokenStream({*rest}));
  EXPECT_EQ(got, GetParam().expected);
}

// `env` is a look-up only when `!` follows, so `env x` is two plain texts, while `r#env!` still
// counts as one. Names and strings are taken as written: `A\nB` keeps its backslash, and a literal
// keeps its quotes. Modifier names are not checked at this stage, so `Other` parses and an unknown
// name is refused only when the pieces are joined.
const auto kSegments = ::testing::Values(
    ParseCase{">", " | >"}, ParseCase{"", ""}, ParseCase{"a b", "Text(a) Text(b)"},
    ParseCase{"a >> b", "Text(a) | >~"}, ParseCase{"a >= b", "Text(a) | >~"},
    ParseCase{"'a", "Quote Text(a)"}, ParseCase{"r#loop", "Text(loop)"},
    ParseCase{"_ x", "Text(_) Text(x)"}, ParseCase{"env x", "Text(env) Text(x)"},
    ParseCase{"env!(\"A\") r#env!(\"B\")", "Env(A) Env(B)"}, ParseCase{"env!(\"\")", "Env()"},
    ParseCase{"env!(\"A\\nB\")", "Env(A\\nB)"},
    ParseCase{"a:lower:Other", "Text(a) Mod(lower) Mod(Other)"},
    ParseCase{"1u8 \"text\" 'c'", "Text(1u8) Text(\"text\") Text('c')"});
// The third argument supplies the test names, built from the `pieces` field. It has to be given
// the same table as the second, or the names would not match the rows.
INSTANTIATE_TEST_SUITE_P(Segments, ParseTable, kSegments,
                         case_names(kSegments, &ParseCase::pieces));

// One failing join group. `message` is compared with the source text of the output's string
// literal, so quotes and backslashes are escaped once for Rust and again for C++.
struct ErrorCase {
  const char* input;  // a whole join group
  const char* message;
  const char* first;  // source text of the first span
  const char* last;   // source text of the last span
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
  print_case(*os, "input", c.input, "message", c.message, "first", c.first, "last", c.last);
}

class ErrorTable : public ::testing::TestWithParam<ErrorCase> {};

// macro_body reports an error as tokens, `compile_error ! {"..."}`, not as a Result. The first
// token carries the start of the faulty range and the last one its end. The variable `A` with the
// value `B=value` is a trap: written as an environment entry it reads `A=B=value`, which a plain
// search for the prefix `A=B=` would match.
TEST_P(ErrorTable, ReportsTheFirstErrorAtItsSpan) {
  // `A=B` and `A` are set, but no look-up may find `A=B`: no environment can hold that name.
  Fixture fixture(Env{{"SET", "value"}, {"A=B", "value"}, {"A", "B=value"}});
  const TokenStream output = macro_body(fixture.host(), fixture.lex(GetParam().input));
  // Guards the indexing below, and prints the whole output when a join succeeded where an error
  // was expected.
  ASSERT_EQ(output.size(), 3u) << describe(output);
  ASSERT_EQ(output[0].ident()->text(), "compile_error");
  const Literal& message = *output[2].group()->stream()[0].literal();
  // The literal's text includes its own quotes, so they are added around the expected message.
  EXPECT_EQ(message.text(), std::string("\"") + GetParam().message + "\"");
  EXPECT_EQ(fixture.text_at(output[0].span()), GetParam().first);
  EXPECT_EQ(fixture.text_at(output[2].span()), GetParam().last);
}

// Errors found while reading pieces. The span is normally the token that stands where another was
// wanted, so `a :` points at the closing `>`. `env!()` has no argument to point at and covers
// `env` through `()`. The look-up takes only a plain quoted string: raw, byte and suffixed ones
// are refused, and so is a trailing comma.
const auto kParserErrors = ::testing::Values(
    ErrorCase{"[< a (b) >]", "unexpected token", "(b)", "(b)"},
    ErrorCase{"[< a {b} >]", "unexpected token", "{b}", "{b}"},
    ErrorCase{"[< a - b >]", "unexpected punct", "-", "-"},
    ErrorCase{"[< a # >]", "unexpected punct", "#", "#"},
    ErrorCase{"[< a $ >]", "unexpected punct", "$", "$"},
    ErrorCase{"[< a : \"b\" >]", "expected identifier after `:`", "\"b\"", "\"b\""},
    ErrorCase{"[< a : >]", "expected identifier after `:`", ">", ">"},
    ErrorCase{"[< a :: b >]", "expected identifier after `:`", ":", ":"},
    ErrorCase{"[< env! >]", "expected `(`", ">", ">"},
    ErrorCase{"[< env!{\"A\"} >]", "expected `(`", "{\"A\"}", "{\"A\"}"},
    ErrorCase{"[< env![\"A\"] >]", "expected `(`", "[\"A\"]", "[\"A\"]"},
    ErrorCase{"[< env!() >]", "expected string literal as argument to env! macro", "env", "()"},
    ErrorCase{"[< env!(X) >]", "expected string literal", "X", "X"},
    ErrorCase{"[< env!(r\"X\") >]", "expected string literal", "r\"X\"", "r\"X\""},
    ErrorCase{"[< env!(b\"X\") >]", "expected string literal", "b\"X\"", "b\"X\""},
    ErrorCase{"[< env!(1) >]", "expected string literal", "1", "1"},
    ErrorCase{"[< env!(\"X\"abc) >]", "expected string literal", "\"X\"abc", "\"X\"abc"},
    ErrorCase{"[< env!(\"SET\",) >]", "unexpected token in env! macro", ",", ","});
// ErrorTable is instantiated three times, once for each stage that can fail. The prefixes must
// differ, as gtest needs them unique within a suite.
INSTANTIATE_TEST_SUITE_P(Parser, ErrorTable, kParserErrors,
                         case_names(kParserErrors, &ErrorCase::input));

// These groups parse, then fail when the pieces are combined. Modifier errors run from the `:` to
// the name, and names match exactly, so `Lower` and `r#lower` are both unsupported. The message
// quotes the variable name in escaped form: for `A\nB` the expected text holds four backslashes,
// which the Rust literal reads as two, the escaped form of the one in the name.
const auto kJoinerErrors = ::testing::Values(
    ErrorCase{"[< :lower a >]", "unexpected modifier", ":", "lower"},
    ErrorCase{"[< a :Lower >]", "unsupported modifier", ":", "Lower"},
    ErrorCase{"[< a :r#lower >]", "unsupported modifier", ":", "r#lower"},
    ErrorCase{"[< env!(\"ZINDLE_UNSET_FOR_TEST\") >]",
              "no such env var: \\\"ZINDLE_UNSET_FOR_TEST\\\"", "\"ZINDLE_UNSET_FOR_TEST\"",
              "\"ZINDLE_UNSET_FOR_TEST\""},
    ErrorCase{"[< env!(\"A\\nB\") >]", "no such env var: \\\"A\\\\\\\\nB\\\"", "\"A\\nB\"",
              "\"A\\nB\""},
    ErrorCase{"[< env!(\"\") >]", "no such env var: \\\"\\\"", "\"\"", "\"\""},
    ErrorCase{"[< env!(\"A=B\") >]", "no such env var: \\\"A=B\\\"", "\"A=B\"", "\"A=B\""});
INSTANTIATE_TEST_SUITE_P(Joiner, ErrorTable, kJoinerErrors,
                         case_names(kJoinerErrors, &ErrorCase::input));

// A literal that cannot be a piece is blamed on itself; a bad result is blamed on the whole group,
// since no single piece is at fault. Text that begins with a digit is judged as a literal, other
// text as an identifier: `0 x` gives `0x`, an invalid literal, and `a "b c"` gives `ab c`, an
// invalid identifier. A `c"x"` piece gets through with its quotes and fails only at this last
// check.
const auto kJoinGroupErrors = ::testing::Values(
    ErrorCase{"[< r#\"x\"# >]", "unsupported literal", "r#\"x\"#", "r#\"x\"#"},
    ErrorCase{"[< b'x' >]", "unsupported literal", "b'x'", "b'x'"},
    ErrorCase{"[< b\"x\" >]", "unsupported literal", "b\"x\"", "b\"x\""},
    ErrorCase{"[< br\"x\" >]", "unsupported literal", "br\"x\"", "br\"x\""},
    ErrorCase{"[< a 1.5 >]", "unsupported literal", "1.5", "1.5"},
    ErrorCase{"[< a 1e+5 >]", "unsupported literal", "1e+5", "1e+5"},
    ErrorCase{"[< a '\\n' >]", "unsupported literal", "'\\n'", "'\\n'"},
    ErrorCase{"[< a \"x\\ty\" >]", "unsupported literal", "\"x\\ty\"", "\"x\\ty\""},
    ErrorCase{"[< 1 \" \" 2 >]", "`\\\"1 2\\\"` is not a valid literal", "[< 1 \" \" 2 >]",
              "[< 1 \" \" 2 >]"},
    ErrorCase{"[< 0 x >]", "`\\\"0x\\\"` is not a valid literal", "[< 0 x >]", "[< 0 x >]"},
    ErrorCase{"[< a \"b c\" >]", "`\\\"ab c\\\"` is not a valid identifier", "[< a \"b c\" >]",
              "[< a \"b c\" >]"},
    ErrorCase{"[< a '\"' >]", "`\\\"a\\\\\\\"\\\"` is not a valid identifier", "[< a '\"' >]",
              "[< a '\"' >]"},
    ErrorCase{"[< c\"x\" >]", "`\\\"c\\\\\\\"x\\\\\\\"\\\"` is not a valid identifier",
              "[< c\"x\" >]", "[< c\"x\" >]"});
INSTANTIATE_TEST_SUITE_P(JoinGroup, ErrorTable, kJoinGroupErrors,
                         case_names(kJoinGroupErrors, &ErrorCase::input));

struct JoinCase {
  const char* input;
  const char* expected;
};

void PrintTo(const JoinCase& c, std::ostream* os) {
  print_case(*os, "input", c.input, "expected", c.expected);
}

class JoinTable : public ::testing::TestWithParam<JoinCase> {};

// Errors come back as tokens too, so a join that fails unexpectedly shows its message in the
// mismatch.
TEST_P(JoinTable, Joins) {
  Fixture fixture(Env{{"DASHED", "data-store"}, {"EMPTY", ""}, {"SPACED", "a b.c"}});
  const TokenStream output = macro_body(fixture.host(), fixture.lex(GetParam().input));
  EXPECT_EQ(describe(output), GetParam().expected);
}

// A modifier acts on the piece just before it, and several apply from left to right:
// `foo_bar:camel:upper` goes through `FooBar` to `FOOBAR`. A variable that is set but empty is a
// valid empty piece, and `:upper` after it leaves the earlier `x` alone. Dashes inside strings,
// characters and variables become underscores before any modifier runs, which is how `data-store`
// can turn into `DataStore`.
const auto kJoins = ::testing::Values(
    JoinCase{"[< get_ value >]", "get_value"},
    JoinCase{"[< get_ Value:lower _ref >]", "get_value_ref"},
    JoinCase{"[< foo Bar:snake >]", "foobar"}, JoinCase{"[< foo_bar:camel:upper >]", "FOOBAR"},
    JoinCase{"[< FooBar:snake:upper >]", "FOO_BAR"}, JoinCase{"[< Straße:upper >]", "STRASSE"},
    JoinCase{"[< ΣΑΣ:lower >]", "σας"}, JoinCase{"[< env!(\"DASHED\") >]", "data_store"},
    JoinCase{"[< env!(\"DASHED\"):camel >]", "DataStore"}, JoinCase{"[< x env!(\"EMPTY\") >]", "x"},
    JoinCase{"[< x env!(\"EMPTY\"):upper >]", "x"}, JoinCase{"[< r#loop >]", "loop"},
    JoinCase{"[< _ >]", "_"},
    // Literal pieces.
    JoinCase{"[< '\\u{41}' bc >]", "Abc"}, JoinCase{"[< x '\\u{E9}' >]", "xé"},
    JoinCase{"[< 'a >]", "'~ a"}, JoinCase{"[< a '-' b >]", "a_b"},
    JoinCase{"[< \"data-store\" >]", "data_store"}, JoinCase{"[< r\"raw\" >]", "raw"},
    JoinCase{"[< x 1u8 0xff 1_000 >]", "x1u80xff1_000"}, JoinCase{"[< 1 u8 >]", "1u8"},
    JoinCase{"[< 42 >]", "42"});
INSTANTIATE_TEST_SUITE_P(Joiner, JoinTable, kJoins, case_names(kJoins, &JoinCase::input));

// The first group gives one literal, `42`, and the second a lifetime made of an apostrophe and
// `ab`, hence three tokens. Both tokens of the lifetime point at the whole join group; the literal
// does not.
TEST(JoinGroup, JoinedLiteralKeepsTheHostsSpanAndIdentifiersTakeTheGroups) {
  Fixture fixture;
  const TokenStream output = macro_body(fixture.host(), fixture.lex("[< 4 2 >] [< 'a b >]"));
  ASSERT_EQ(output.size(), 3u);
  EXPECT_EQ(fixture.where(output[0].span()), "default");
  EXPECT_EQ(fixture.text_at(output[1].span()), "[< 'a b >]");
  EXPECT_EQ(fixture.text_at(output[2].span()), "[< 'a b >]");
}

TEST(JoinGroup, PiecesFromInvisibleGroups) {
  Fixture fixture;
  const TokenStream ab = fixture.lex("a b");
  // Invisible groups cannot be written in source text, so the content is put together by hand.
  // Their contents count as if the group were not there, at any depth shown here: `x`, `a b` and a
  // doubly wrapped `y` join to `xaby`.
  TokenStream content = fixture.lex("< x");
  content.push(invisible(ab));
  content.push(invisible(TokenStream({invisible(fixture.lex("y"))})));
  content.append(fixture.lex(">"));
  const TokenStream input({Group(Delimiter::Bracket, content)});
  EXPECT_EQ(describe(macro_body(fixture.host(), input)), "xaby");

  // A `>` that comes out of an invisible group with more tokens behind it is an error. The pieces
  // before it are not joined on their own.
  TokenStream with_close = fixture.lex("< x");
  with_close.push(invisible(fixture.lex("a > b")));
  with_close.append(fixture.lex(">"));
  const TokenStream bad =
      macro_body(fixture.host(), TokenStream({Group(Delimiter::Bracket, with_close)}));
  EXPECT_EQ(describe(bad), "compile_error ! {\"unexpected token\"}");
  EXPECT_EQ(fixture.text_at(bad[0].span()), ">");
}

// A lone apostrophe does not lex, so these join groups are built token by token:
// `'` stands for a lone apostrophe punct.
TokenStream join_group_with_quotes(Fixture& fixture, std::string_view pieces) {
  TokenStream content = fixture.lex("<");
  std::size_t start = 0;
  while (start <= pieces.size()) {
    // With no apostrophe left, find returns npos, which min brings down to the length; that value
    // also marks the last part. For `a '` the first pass lexes `a ` and pushes the quote, and the
    // second finds nothing to lex and leaves the loop.
    const std::size_t quote = std::min(pieces.find('\'', start), pieces.size());
    if (quote > start) content.append(fixture.lex(pieces.substr(start, quote - start)));
    if (quote == pieces.size()) break;
    // The punct needs some span, so it borrows that of a lexed `x`. The cases using this helper
    // compare only the described tokens.
    content.push(Punct('\'', Spacing::Alone, fixture.lex("x")[0].span()));
    start = quote + 1;
  }
  content.append(fixture.lex(">"));
  return TokenStream({Group(Delimiter::Bracket, content)});
}

// The quote may stand before or after the name, and a second one is an error. Once there is a
// quote the text must be an identifier, so `' 1` fails although `1` alone would be a literal, and
// a lone quote fails on the empty name. A modifier right after the quote has no text to act on,
// which is reported before its name is looked at.
TEST(JoinGroup, Lifetimes) {
  struct Case {
    const char* pieces;
    const char* expected;
  };
  for (const Case& c :
       {Case{"' a", "'~ a"}, Case{"a '", "'~ a"}, Case{"' static", "'~ static"},
        Case{"a ' ' b", "compile_error ! {\"unexpected lifetime\"}"},
        Case{"' :x a", "compile_error ! {\"unexpected modifier\"}"},
        Case{"'", "compile_error ! {\"`\\\"\\\"` is not a valid identifier\"}"},
        Case{"' 1", "compile_error ! {\"`\\\"1\\\"` is not a valid identifier\"}"}}) {
    Fixture fixture;
    EXPECT_EQ(describe(macro_body(fixture.host(), join_group_with_quotes(fixture, c.pieces))),
              c.expected)
        << c.pieces;
  }
}

// Calls the normaliser directly, which rewrites the segment's text in place. An escape must name a
// scalar value, so a surrogate or anything above 10FFFF is refused.
TEST(JoinGroup, NormalisesLiteralPieces) {
  struct Case {
    const char* text;
    const char* normalised;  // nullptr: "unsupported literal"
  };
  for (const Case& c :
       {Case{"'\\u{41}'", "A"}, Case{"'\\u{1F600}'", "😀"}, Case{"'\\u{+41}'", "A"},
        Case{"'\\u{D800}'", nullptr}, Case{"'\\u{110000}'", nullptr}, Case{"'-'", "_"},
        Case{"\"a-b\"", "a_b"}, Case{"r\"a-b\"", "a_b"}, Case{"c\"x\"", "c\"x\""},
        Case{"0x1F", "0x1F"}, Case{"1_000u32", "1_000u32"}, Case{"1.0", nullptr},
        Case{"r#\"x\"#", nullptr}, Case{"b'x'", nullptr}, Case{"br\"x\"", nullptr},
        // A suffix that ends in a character of several bytes is cut whole.
        Case{"\"a\"é", "a\""}}) {
    SpannedText segment{c.text, Span{}};
    const Status status = normalize_literal_text(segment);
    if (c.normalised == nullptr) {
      ASSERT_FALSE(status.ok()) << c.text;
      EXPECT_EQ(status.error().message(), "unsupported literal");
    } else {
      ASSERT_TRUE(status.ok()) << c.text;
      EXPECT_EQ(segment.text, c.normalised) << c.text;
    }
  }
}

// Here no token follows `!` inside the invisible group, so there is none to blame. The error
// covers `env` through `!` and has its own wording, unlike `env! >`, which points at the `>`.
TEST(JoinGroup, EnvLookupFormAtTheEndOfAnInvisibleGroup) {
  Fixture fixture;
  TokenStream content = fixture.lex("< a");
  content.push(invisible(fixture.lex("env !")));
  content.append(fixture.lex(">"));
  const TokenStream output =
      macro_body(fixture.host(), TokenStream({Group(Delimiter::Bracket, content)}));
  EXPECT_EQ(describe(output), "compile_error ! {\"expected `(` after `env!`\"}");
  EXPECT_EQ(fixture.text_at(output[0].span()), "env");
  EXPECT_EQ(fixture.text_at(output[2].span()), "!");
}

// nullptr in `snake` or `camel` means that conversion is not checked for the row.
struct CaseConversion {
  const char* piece;
  const char* snake;
  const char* camel;
};

void PrintTo(const CaseConversion& c, std::ostream* os) {
  print_case(*os, "piece", c.piece, "snake", c.snake, "camel", c.camel);
}

class CaseTable : public ::testing::TestWithParam<CaseConversion> {};

TEST_P(CaseTable, Converts) {
  if (GetParam().snake != nullptr) {
    EXPECT_EQ(segment::to_snake(GetParam().piece), GetParam().snake);
  }
  if (GetParam().camel != nullptr) {
    EXPECT_EQ(segment::to_camel(GetParam().piece), GetParam().camel);
  }
}

// Snake case puts an underscore before a capital unless the text starts there or already has one:
// `ABC` gives `a_b_c`, `foo_Bar` gives `foo_bar`. Camel case drops underscores, raises the next
// character and lowers a capital that follows another capital, so `IOError` becomes `Ioerror` and
// `aBC` becomes `ABc`.
const auto kCaseConversions = ::testing::Values(
    CaseConversion{"FooBar", "foo_bar", "FooBar"}, CaseConversion{"fooBar", "foo_bar", "FooBar"},
    CaseConversion{"foo_Bar", "foo_bar", nullptr}, CaseConversion{"foo_bar", "foo_bar", "FooBar"},
    CaseConversion{"Foo", "foo", nullptr}, CaseConversion{"_Foo", "_foo", nullptr},
    CaseConversion{"ABC", "a_b_c", nullptr}, CaseConversion{"IOError", "i_o_error", "Ioerror"},
    CaseConversion{"a1B", "a1_b", nullptr}, CaseConversion{"V2X", "v2_x", nullptr},
    CaseConversion{"__", "__", nullptr}, CaseConversion{"ÀB", "à_b", nullptr},
    CaseConversion{"FOO_BAR", nullptr, "FooBar"}, CaseConversion{"aBC", nullptr, "ABc"},
    CaseConversion{"__a", nullptr, "A"}, CaseConversion{"a__b_", nullptr, "AB"},
    CaseConversion{"x1_y", nullptr, "X1Y"}, CaseConversion{"1a", nullptr, "1a"},
    CaseConversion{"_", nullptr, ""}, CaseConversion{"ß", nullptr, "SS"});
INSTANTIATE_TEST_SUITE_P(Modifiers, CaseTable, kCaseConversions,
                         case_names(kCaseConversions, &CaseConversion::piece));

}  // namespace
}  // namespace zindle
