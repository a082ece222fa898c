// The walk: what changes, what stays the very same, and where spans go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "src/lib/expand.h"
#include "src/support/deep_stack.h"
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
using testing::without_the_deep_stack;

struct Case {
  const char* input;
  const char* expected;  // nullptr: the input comes back as the very same stream
};

void PrintTo(const Case& c, std::ostream* os) {
  print_case(*os, "input", c.input, "expected", c.expected);
}

class ExpandTable : public ::testing::TestWithParam<Case> {};

TEST_P(ExpandTable, Expands) {
  Fixture fixture;
  const TokenStream input = fixture.lex(GetParam().input);
  const TokenStream output = macro_body(fixture.host(), input);
  if (GetParam().expected == nullptr) {
    EXPECT_TRUE(output.same_as(input)) << describe(output);
  } else {
    EXPECT_FALSE(output.same_as(input));
    EXPECT_EQ(describe(output), GetParam().expected);
  }
}

const auto kWalk =
    ::testing::Values(Case{"fn main() { let x = [1, 2]; x.len(); }", nullptr}, Case{"", nullptr},
                      Case{"fn [< get_ value >]() {}", "fn get_value () {}"},
                      Case{"mod m { fn f() { [< a b >]; } }", "mod m {fn f () {ab ;}}"},
                      // A join group right after `#` is still a join group.
                      Case{"#[< a b >]", "# ab"},
                      // Attribute brackets after `#` or `#!`, whatever the spacing.
                      Case{"#[doc = \"a\" \"b\"] fn f() {}", "# [doc = \"ab\"] fn f () {}"},
                      Case{"# [doc = \"a\" \"b\"]", "# [doc = \"ab\"]"},
                      Case{"#![doc = \"a\" \"b\"]", "#~ ! [doc = \"ab\"]"},
                      Case{"# ! [doc = \"a\" \"b\"]", "# ! [doc = \"ab\"]"},
                      // Not attribute brackets.
                      Case{"#x[doc = \"a\" \"b\"]", nullptr}, Case{"![doc = \"a\" \"b\"]", nullptr},
                      Case{"x![doc = \"a\" \"b\"]", nullptr},
                      // Not join groups: walked as ordinary brackets.
                      Case{"[< >]", nullptr}, Case{"[< a > b >]", nullptr},
                      Case{"[<a>] [< a > [< b c >] >]", "a [< a > bc >]"});
INSTANTIATE_TEST_SUITE_P(Walk, ExpandTable, kWalk, case_names(kWalk, &Case::input));

// What the walk does with the invisible groups that `macro_rules!` leaves.
struct InvisibleCase {
  const char* before;
  const char* content;
  const char* after;
  const char* expected;  // nullptr: unchanged
};

void PrintTo(const InvisibleCase& c, std::ostream* os) {
  print_case(*os, "before", c.before, "content", c.content, "after", c.after, "expected",
             c.expected);
}

class InvisibleTable : public ::testing::TestWithParam<InvisibleCase> {};

TEST_P(InvisibleTable, FlattensByTheGroupRules) {
  Fixture fixture;
  const InvisibleCase& c = GetParam();
  const TokenStream input = concat(
      {fixture.lex(c.before), single(invisible(fixture.lex(c.content))), fixture.lex(c.after)});
  const TokenStream output = macro_body(fixture.host(), input);
  if (c.expected == nullptr) {
    EXPECT_TRUE(output.same_as(input)) << describe(output);
  } else {
    EXPECT_EQ(describe(output), c.expected);
  }
}

const auto kInvisibleGroups = ::testing::Values(
    // Simple content is replaced wherever it stands.
    InvisibleCase{"let v =", "x", ";", "let v = x ;"},
    InvisibleCase{"", "a::b::c", "", "a :~ : b :~ : c"},
    InvisibleCase{"let v =", "\"s\"", ";", "let v = \"s\" ;"}, InvisibleCase{"", "1", "", "1"},
    InvisibleCase{"", "'a", "", "'~ a"},
    // Not simple: kept, unless `::` stands right before or after.
    InvisibleCase{"", "- 1", "", nullptr}, InvisibleCase{"", "::a", "", nullptr},
    InvisibleCase{"", "a::", "", nullptr}, InvisibleCase{"", "a b", "", nullptr},
    InvisibleCase{"", "a: :b", "", nullptr}, InvisibleCase{"x::", "a b", "", "x :~ : a b"},
    InvisibleCase{"", "a b", "::c", "a b :~ : c"}, InvisibleCase{"", "a b", ": :c", nullptr},
    InvisibleCase{"", "a b", ":c", nullptr},
    // The content is walked: a join group inside is replaced, the group stays.
    InvisibleCase{"", "a [< b c >]", "", "«a bc»"});
INSTANTIATE_TEST_SUITE_P(Walk, InvisibleTable, kInvisibleGroups,
                         case_names(kInvisibleGroups, &InvisibleCase::before,
                                    &InvisibleCase::content, &InvisibleCase::after));

// `#[before «content» after]`
TokenStream attribute(Fixture& fixture, const char* before, const char* content,
                      const char* after) {
  return concat({fixture.lex("#"),
                 single(Group(Delimiter::Bracket,
                              concat({fixture.lex(before), single(invisible(fixture.lex(content))),
                                      fixture.lex(after)})))});
}

TEST(Walk, InsideAttributesOnlyThePathRulesFlatten) {
  Fixture fixture;
  const TokenStream kept = attribute(fixture, "doc =", "\"s\"", "");
  EXPECT_TRUE(macro_body(fixture.host(), kept).same_as(kept));
  EXPECT_EQ(describe(macro_body(fixture.host(), attribute(fixture, "a::", "b c", ""))),
            "# [a :~ : b c]");
  EXPECT_EQ(describe(macro_body(fixture.host(), attribute(fixture, "doc = a::", "b", ""))),
            "# [doc = a :~ : b]");
  // Outside the attribute the same group is flattened.
  EXPECT_EQ(describe(macro_body(fixture.host(), concat({fixture.lex("x ="),
                                                        single(invisible(fixture.lex("\"s\"")))}))),
            "x = \"s\"");
}

TEST(Walk, UnchangedGroupsKeepTheirSpansAndRebuiltOnesTakeTheWholeSpan) {
  Fixture fixture;
  const TokenStream input = fixture.lex("(a) {[< b c >]}");
  const TokenStream output = macro_body(fixture.host(), input);
  ASSERT_EQ(output.size(), 2u);
  const Group& kept = *output[0].group();
  EXPECT_EQ(fixture.where(kept.span_open()), "1:1-1:2");
  EXPECT_EQ(fixture.where(kept.span_close()), "1:3-1:4");
  const Group& rebuilt = *output[1].group();
  EXPECT_EQ(fixture.where(rebuilt.span()), "1:5-1:16");
  EXPECT_EQ(rebuilt.span_open(), rebuilt.span());
  EXPECT_EQ(rebuilt.span_close(), rebuilt.span());
  // The joined identifier carries the join group's span.
  EXPECT_EQ(fixture.text_at(rebuilt.stream()[0].span()), "[< b c >]");
}

TEST(Walk, AnErrorDeepInsideReplacesTheWholeOutput) {
  Fixture fixture;
  const TokenStream input = fixture.lex("fn f() { (((x, [< a :bad >]))) } struct S;");
  const TokenStream output = macro_body(fixture.host(), input);
  EXPECT_EQ(describe(output), "compile_error ! {\"unsupported modifier\"}");
  EXPECT_EQ(fixture.text_at(output[0].span()), ":");
  EXPECT_EQ(fixture.text_at(output[2].span()), "bad");
}

std::string nested(int depth, std::string_view inner) {
  return std::string(static_cast<std::size_t>(depth), '(') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ')');
}

TEST(Walk, DeepNestingNeitherOverflowsNorLosesTheResult) {
  constexpr int kDepth = 100'000;
  Fixture fixture;
  const TokenStream output = macro_body(fixture.host(), fixture.lex(nested(kDepth, "[< a b >]")));
  const TokenStream* level = &output;
  int depth = 0;
  while (level->size() == 1 && (*level)[0].group() != nullptr) {
    level = &(*level)[0].group()->stream();
    ++depth;
  }
  EXPECT_EQ(depth, kDepth);
  EXPECT_EQ(describe(*level), "ab");

  const TokenStream failed = macro_body(fixture.host(), fixture.lex(nested(kDepth, "[< :x >]")));
  EXPECT_EQ(describe(failed), "compile_error ! {\"unexpected modifier\"}");
}

#ifdef __linux__
// Where the deep stack cannot be mapped (an address-space limit, strict overcommit), the
// walk runs on the caller's stack and goes no deeper than that stack holds: deep input ends
// in the nesting error, not in a crash, and input that fits still expands. The cases run
// in a child process with the limits set.
TEST(Walk, WithoutTheDeepStackNestingStopsWithinTheCallersStack) {
  constexpr int kDeep = 100'000;
  Fixture fixture;
  // A join group whose first piece sits in as many invisible groups, as fragments passed
  // on from macro to macro leave it; reading the pieces nests no deeper than the join.
  TokenStream piece = fixture.lex("a");
  for (int i = 0; i < kDeep; ++i)
    piece = single(invisible(std::move(piece)));
  struct DeepCase {
    const char* name;
    TokenStream input;
    int depth;  // of the groups around the result
    std::string result;
  };
  const DeepCase cases[] = {
      {"groups", fixture.lex(nested(kDeep, "[< a b >]")), 0,
       "compile_error ! {\"input nested too deeply\"}"},
      {"groups that fit", fixture.lex(nested(2'000, "[< a b >]")), 2'000, "ab"},
      {"invisible groups in a join group",
       single(Group(Delimiter::Bracket, concat({fixture.lex("<"), piece, fixture.lex("b >")}))), 0,
       "ab"},
  };
  EXPECT_EXIT(
      {
        if (!without_the_deep_stack()) {
          std::fputs("the deep stack can still be mapped\n", stderr);
          std::_Exit(2);
        }
        bool failed = false;
        for (const DeepCase& c : cases) {
          const TokenStream output = macro_body(fixture.host(), c.input);
          const TokenStream* level = &output;
          int depth = 0;
          while (level->size() == 1 && (*level)[0].group() != nullptr) {
            level = &(*level)[0].group()->stream();
            ++depth;
          }
          const std::string result = describe(*level);
          if (depth != c.depth || result != c.result) {
            std::fprintf(stderr, "%s: %s at depth %d\n", c.name, result.substr(0, 80).c_str(),
                         depth);
            failed = true;
          }
        }
        std::_Exit(failed ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

TEST(IsSimpleGroup, RecognisesPathsLiteralsAndLifetimes) {
  Fixture fixture;
  for (const char* simple : {"a", "a::b", "a::b::c", "\"s\"", "1u8", "'a"}) {
    EXPECT_TRUE(is_simple_group(fixture.lex(simple))) << simple;
  }
  for (const char* other :
       {"", "::a", "a::", "a: :b", "a :: b ::", "a b", "- 1", "1 2", "'a b", "(a)", "a.b"}) {
    EXPECT_FALSE(is_simple_group(fixture.lex(other))) << other;
  }
}

}  // namespace
}  // namespace zindle
