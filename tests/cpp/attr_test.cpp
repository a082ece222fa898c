// Attribute values written in pieces, joined into one string literal.
#include <gtest/gtest.h>

#include "src/attr/attr.h"
#include "src/lib/expand.h"
#include "tests/cpp/case_names.h"
#include "tests/cpp/engine_support.h"

namespace zindle {
namespace {

using testing::case_names;
using testing::describe;
using testing::Fixture;
using testing::invisible;
using testing::print_case;

// `expected` is written the way `describe` prints tokens, with spaces between them, and not as the
// source would be laid out.
struct AttrCase {
  const char* attribute;  // the content of `#[...]`
  const char* expected;   // nullptr: unchanged
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AttrCase. `expected` is passed on even when it is null.
void PrintTo(const AttrCase& c, std::ostream* os) {
  print_case(*os, "attribute", c.attribute, "expected", c.expected);
}

class AttrTable : public ::testing::TestWithParam<AttrCase> {};

// Runs expand_attr alone on the inside of an attribute, without the `#` and the brackets, and
// checks both the tokens and the `did_join` flag.
TEST_P(AttrTable, Joins) {
  Fixture fixture;
  const TokenStream attribute = fixture.lex(GetParam().attribute);
  // Starts as false, so the unchanged cases show that the call did not set it.
  bool did_join = false;
  Result<TokenStream> result = attr::expand_attr(fixture.host(), attribute, Span{}, did_join,
                                                 StackBound::of_current_stack());
  // An ASSERT, because the lines below read the value, which a failed result does not have.
  ASSERT_TRUE(result.ok()) << result.error().message();
  if (GetParam().expected == nullptr) {
    // An unchanged case is compared with the input stream itself, so its row needs no expected
    // text.
    EXPECT_TRUE(result.value().same_as(attribute)) << describe(result.value());
    EXPECT_FALSE(did_join);
  } else {
    EXPECT_EQ(describe(result.value()), GetParam().expected);
    EXPECT_TRUE(did_join);
  }
}

// The first rows join. Pieces are put together without a separator, so `1 2` gives "12", and raw
// text is escaped anew: the single backslash of `r"C:\dir"` comes out doubled. A lifetime's
// apostrophe moves to the front, so "a" followed by `'b` gives "'ab". The rows after "Nothing to
// join" must come back untouched, either because there is a single piece, as in `doc = "a"`, or
// because something does not fit, such as a `+`, a byte string, a character literal, a malformed
// path or a list in square brackets.
const auto kAttributes = ::testing::Values(
    AttrCase{"doc = \"Hello, \" \"world\"", "doc = \"Hello, world\""},
    AttrCase{"doc = \"a\" x \"b\"", "doc = \"axb\""}, AttrCase{"doc = 1 2", "doc = \"12\""},
    AttrCase{"doc = \"\" \"\"", "doc = \"\""},
    AttrCase{"doc = \"line\\n\" \"next\"", "doc = \"line\\nnext\""},
    AttrCase{"doc = r\"C:\\dir\" \"x\"", "doc = \"C:\\\\dirx\""},
    AttrCase{"doc = r#\"say \"hi\"\"# x", "doc = \"say \\\"hi\\\"x\""},
    AttrCase{"doc = r\"é\" \"\"", "doc = \"\\u{e9}\""},
    AttrCase{"doc = r\"it's\ttab\" \"\"", "doc = \"it\\'s\\ttab\""},
    AttrCase{"doc = c\"a\" \"b\"", "doc = \"ab\""},
    // The escapes of a C string take effect, as in any other string piece.
    AttrCase{"doc = c\"a\\n\\x41\\u{e9}\" \"\"", "doc = \"a\\nA\\u{e9}\""},
    AttrCase{"doc = \"a\" x:upper", "doc = \"aX\""}, AttrCase{"doc = \"a\" 'b", "doc = \"'ab\""},
    AttrCase{"::doc = \"a\" \"b\"", ":~ : doc = \"ab\""},
    AttrCase{"a::b = \"x\" \"y\"", "a :~ : b = \"xy\""},
    AttrCase{"deprecated(note = \"use \" new \" instead\")",
             "deprecated (note = \"use new instead\")"},
    AttrCase{"a(x, doc = \"a\" \"b\",)", "a (x , doc = \"ab\" ,)"},
    AttrCase{"a(b(c = \"x\" \"y\"))", "a (b (c = \"xy\"))"},
    AttrCase{"cfg_attr(all(), doc = \"a\" \"b\")", "cfg_attr (all () , doc = \"ab\")"},
    // Nothing to join.
    AttrCase{"doc = \"a\"", nullptr}, AttrCase{"doc =", nullptr}, AttrCase{"", nullptr},
    AttrCase{"inline", nullptr}, AttrCase{"a::b", nullptr}, AttrCase{"a(b, c)", nullptr},
    AttrCase{"doc = \"a\" + \"b\"", nullptr}, AttrCase{"doc = b\"a\" \"b\"", nullptr},
    AttrCase{"doc = 'a' \"b\"", nullptr}, AttrCase{"doc = \"a\" (x)", nullptr},
    AttrCase{"doc = \"a\" x::y", nullptr}, AttrCase{":doc = \"x\" \"y\"", nullptr},
    AttrCase{":::doc = \"x\" \"y\"", nullptr}, AttrCase{"a:b = \"x\" \"y\"", nullptr},
    AttrCase{"a:: = \"x\" \"y\"", nullptr}, AttrCase{"a(b = \"x\" \"y\") c", nullptr},
    AttrCase{"a[b = \"x\" \"y\"]", nullptr}, AttrCase{"a{b = \"x\" \"y\"}", nullptr},
    AttrCase{"1 = \"x\" \"y\"", nullptr});
// The table is passed twice: once for its values and once so that each test is named after its
// `attribute` text.
INSTANTIATE_TEST_SUITE_P(Attributes, AttrTable, kAttributes,
                         case_names(kAttributes, &AttrCase::attribute));

// Goes through macro_body with a whole item, since the spans to check come from the brackets and
// lists around the joined value.
TEST(Attributes, RebuiltPartsTakeTheSpansTheyAreGiven) {
  Fixture fixture;
  const TokenStream input = fixture.lex("#[a(x, doc = \"a\" \"b\")] struct S;");
  const TokenStream output = macro_body(fixture.host(), input);
  // Fixes the shape first; the indices below are only valid for exactly these tokens.
  ASSERT_EQ(describe(output), "# [a (x , doc = \"ab\")] struct S ;");
  // `output[0]` is the `#` and `output[1]` the bracket group. Inside it, `a` comes before the
  // list, whose trees are `x`, `,`, `doc`, `=` and the literal, at 0 to 4.
  const Group& bracket = *output[1].group();
  const Group& list = *bracket.stream()[1].group();
  // The new list group takes the attribute bracket's span; the literal the list's.
  EXPECT_EQ(fixture.text_at(list.span()), fixture.text_at(input[1].group()->span()));
  EXPECT_EQ(fixture.text_at(list.stream()[4].span()), "(x, doc = \"a\" \"b\")");
  // The path and `=` are the input's own tokens.
  EXPECT_EQ(fixture.text_at(list.stream()[2].span()), "doc");
}

// An invisible group counts as a piece when it holds one token, as with `name` and ".", which join
// to "Returns name.". A group of two tokens, `b c`, stops the join and the attribute comes back as
// it was.
TEST(Attributes, StringLikePiecesFromInvisibleGroups) {
  Fixture fixture;
  TokenStream attribute = fixture.lex("doc = \"Returns \"");
  attribute.push(invisible(fixture.lex("name")));
  attribute.push(invisible(fixture.lex("\".\"")));
  bool did_join = false;
  Result<TokenStream> result = attr::expand_attr(fixture.host(), attribute, Span{}, did_join,
                                                 StackBound::of_current_stack());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(describe(result.value()), "doc = \"Returns name.\"");

  // The second half needs a stream of its own, as the first already carries the groups pushed onto
  // it.
  TokenStream two = fixture.lex("doc = \"a\"");
  two.push(invisible(fixture.lex("b c")));
  did_join = false;
  EXPECT_TRUE(
      attr::expand_attr(fixture.host(), two, Span{}, did_join, StackBound::of_current_stack())
          .value()
          .same_as(two));
}

// `message` is the inside of a string literal in the output, so a quote or backslash in it is
// escaped once for Rust and again for C++. `at` is the source text that the error's span must
// cover.
struct AttrErrorCase {
  const char* input;
  const char* message;
  const char* at;
};

void PrintTo(const AttrErrorCase& c, std::ostream* os) {
  print_case(*os, "input", c.input, "message", c.message, "at", c.at);
}

class AttrErrorTable : public ::testing::TestWithParam<AttrErrorCase> {};

// An error does not come back as a status here: macro_body returns tokens that report it. The
// third of them is a group that starts with the message literal and carries the error's span.
TEST_P(AttrErrorTable, Fails) {
  Fixture fixture;
  const TokenStream output = macro_body(fixture.host(), fixture.lex(GetParam().input));
  // Checked with ASSERT, since `output[2]` is read next.
  ASSERT_EQ(output.size(), 3u) << describe(output);
  // The literal's text includes its quotes, so they are added around the expected message.
  EXPECT_EQ(output[2].group()->stream()[0].literal()->text(),
            std::string("\"") + GetParam().message + "\"");
  EXPECT_EQ(fixture.text_at(output[2].span()), GetParam().at);
}

// The spans show how precise the errors are: a bad modifier is marked at its name, even two lists
// deep, and a suffix at the whole literal. In the last row `:upper` turns the escape `\n` into
// `\N`, so the fault lies in the joined value and the span is the whole bracket group.
const auto kAttributeErrors = ::testing::Values(
    AttrErrorCase{"#[doc = \"a\" : \"b\"]", "expected identifier after `:`", "\"b\""},
    AttrErrorCase{"#[doc = \"a\" x:kebab]", "unsupported modifier", "kebab"},
    AttrErrorCase{"#[a(b(doc = \"a\" x:kebab))]", "unsupported modifier", "kebab"},
    AttrErrorCase{"#[doc = \"a\"x \"b\"]", "suffixes on string literals are invalid", "\"a\"x"},
    AttrErrorCase{"#[doc = r\"a\"x \"b\"]", "suffixes on string literals are invalid", "r\"a\"x"},
    // Upper-casing an escape leaves no valid string literal.
    AttrErrorCase{"#[doc = \"a\\n\":upper \"b\"]",
                  "joined value is not a valid string literal: `\\\"A\\\\Nb\\\"`",
                  "[doc = \"a\\n\":upper \"b\"]"});
// Shares the prefix `Attributes` with the suite above; the fixture class keeps the two sets of
// names apart.
INSTANTIATE_TEST_SUITE_P(Attributes, AttrErrorTable, kAttributeErrors,
                         case_names(kAttributeErrors, &AttrErrorCase::input));

}  // namespace
}  // namespace zindle
