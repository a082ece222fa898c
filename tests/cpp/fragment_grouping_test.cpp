// Which invisible groups of a rebuilt level go back in parentheses. The Rust tests
// (tests/fragment_grouping.rs) prove the values against plain `macro_rules!`; this table
// pins the rule itself, the cases left alone included.
#include <gtest/gtest.h>

#include <vector>

#include "src/lib/expand.h"
#include "src/lib/fragment_grouping.h"
#include "tests/cpp/case_names.h"
#include "tests/cpp/engine_support.h"

namespace zindle {
namespace {

using testing::case_names;
using testing::concat;
using testing::describe;
using testing::Fixture;
using testing::invisible;
using testing::print_case;
using testing::single;

struct GroupingCase {
  const char* before;
  const char* content;
  const char* after;
  bool parenthesized;
};

void PrintTo(const GroupingCase& c, std::ostream* os) {
  print_case(*os, "before", c.before, "content", c.content, "after", c.after, "parenthesized",
             c.parenthesized);
}

class GroupingTable : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(GroupingTable, ParenthesizesWhereNeighboursWouldTakeTheFragmentApart) {
  Fixture fixture;
  const GroupingCase& c = GetParam();
  const TokenStream level = concat(
      {fixture.lex(c.before), single(invisible(fixture.lex(c.content))), fixture.lex(c.after)});
  std::vector<TokenTree> trees(level.begin(), level.end());
  parenthesize_fragments(trees);
  const TokenTree& fragment = trees[fixture.lex(c.before).size()];
  ASSERT_NE(fragment.group(), nullptr);
  const Delimiter expected = c.parenthesized ? Delimiter::Parenthesis : Delimiter::None;
  EXPECT_EQ(fragment.group()->delimiter(), expected)
      << c.before << " «" << c.content << "» " << c.after;
}

const auto kGroupings = ::testing::Values(
    // Operators after: tighter than the content's loosest, or as tight and not grouping
    // from the left.
    GroupingCase{"", "1 + 2", "* 2", true}, GroupingCase{"", "1 * 2", "+ 2", false},
    GroupingCase{"", "1 - 2", "- 2", false}, GroupingCase{"", "a < b", "== c", true},
    GroupingCase{"", "a = b", "= c", true}, GroupingCase{"", "1 + 2", ".pow(2)", true},
    GroupingCase{"", "- 2", ".pow(2)", true}, GroupingCase{"", "1 + 2", "as u8", true},
    GroupingCase{"", "x as u8", "as u16", false}, GroupingCase{"", "x as u8", "< 5", true},
    GroupingCase{"", "0 .. 3", "[1]", true}, GroupingCase{"", "r?", "?", false},
    GroupingCase{"", "| v | v + 1", "(2)", true}, GroupingCase{"", "s.f", "(2)", true},
    GroupingCase{"", "s.f(1)", "(2)", false}, GroupingCase{"", "f(1)", ".x", false},
    GroupingCase{"", "Vec::<u8>::new()", ".len()", false},
    GroupingCase{"", "if a { 1 } else { 2 }", ".max(1)", true},
    GroupingCase{"", "match a { _ => 1 }", "+ 1", true},
    // Operators before: tighter, or as tight and not grouping from the right; prefixes.
    GroupingCase{"v -", "1 - 1", "", true}, GroupingCase{"v *", "1 + 1", "", true},
    GroupingCase{"v +", "1 * 1", "", false}, GroupingCase{"v =", "1 + 1", "", false},
    GroupingCase{"a =", "b = c", "", false}, GroupingCase{"-", "1 + 2", "", true},
    GroupingCase{"-", "- 2", "", false}, GroupingCase{"!", "a && b", "", true},
    GroupingCase{"&", "dyn Send + Sync", "", true}, GroupingCase{"& mut", "a + b", "", true},
    GroupingCase{"x = &", "a . b", "", false}, GroupingCase{"return -", "a + b", "", true},
    GroupingCase{"x +", "| v | v", "", false}, GroupingCase{"x +", "return 1", "", false},
    GroupingCase{"0 |", "1 ..= 5", "", true},
    // Types and patterns next to no operator, and other places left alone.
    GroupingCase{"let v: Vec <", "& 'a str", "> = x;", false},
    GroupingCase{"Box <", "dyn Send + Sync", ">", false},
    GroupingCase{"fn f() ->", "Vec < u8 >", "{}", false},
    GroupingCase{"", "Some(_) | None", "=> 1,", false}, GroupingCase{"let", "mut a", "= 1;", false},
    GroupingCase{"|", "mut a", "| a", false}, GroupingCase{"", "i < n >> 1", "+ 1", true},
    GroupingCase{"", "Vec<u8>", "+ 1", false}, GroupingCase{"", "let a = 1", ";", false},
    GroupingCase{"", "fn f() {}", "* 2", false}, GroupingCase{"", "a b", "* 2", false});
INSTANTIATE_TEST_SUITE_P(Rule, GroupingTable, kGroupings,
                         case_names(kGroupings, &GroupingCase::before, &GroupingCase::content,
                                    &GroupingCase::after));

TEST(Grouping, AParenthesizedGroupKeepsTheSpansAndMendsItsOwnContent) {
  Fixture fixture;
  // «« 1 + 2 » * 3».pow(2): the outer group's content goes back tree by tree, so the inner
  // group needs parentheses too.
  const TokenStream inner = concat({single(invisible(fixture.lex("1 + 2"))), fixture.lex("* 3")});
  std::vector<TokenTree> level = {invisible(inner)};
  const TokenStream rest = fixture.lex(".pow(2)");
  level.insert(level.end(), rest.begin(), rest.end());
  const Span outer_span = level[0].span();
  parenthesize_fragments(level);
  EXPECT_EQ(describe(TokenStream(level)), "((1 + 2) * 3) . pow (2)");
  EXPECT_EQ(level[0].span(), outer_span);
}

TEST(Grouping, OnlyRebuiltLevelsOutsideAttributesAreMended) {
  Fixture fixture;
  const TokenStream fragment = single(invisible(fixture.lex("1 + 2")));
  // Nothing joined: the input comes back as it is, its invisible group intact.
  const TokenStream unchanged = concat({fragment, fixture.lex("* 2")});
  EXPECT_TRUE(macro_body(fixture.host(), unchanged).same_as(unchanged));
  EXPECT_EQ(describe(macro_body(fixture.host(), concat({fragment, fixture.lex("* [< 2 >]")}))),
            "(1 + 2) * 2");
  // An attribute's value is not an operand.
  const TokenStream attribute = concat(
      {fixture.lex("#"),
       single(Group(Delimiter::Bracket, concat({fixture.lex("doc = [< a >] *"), fragment})))});
  EXPECT_EQ(describe(macro_body(fixture.host(), attribute)), "# [doc = a * «1 + 2»]");
}

}  // namespace
}  // namespace zindle
