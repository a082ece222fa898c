// The rendering of an error as a `compile_error!` invocation, and results that hold a value
// or an error.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "src/error/error.h"
#include "tests/cpp/engine_support.h"

namespace zindle {
namespace {

using testing::Fixture;

TEST(Error, RendersThreeTokensWithTheFirstAndLastSpan) {
  Fixture fixture;
  const TokenStream source = fixture.lex("first last");
  const Span first = source[0].span();
  const Span last = source[1].span();
  const Error error = Error::new2(first, last, "m");
  for (int round = 0; round < 2; ++round) {  // rendering leaves the error as it was
    const TokenStream rendered = error.to_compile_error(fixture.host());
    ASSERT_EQ(rendered.size(), 3u);
    const Ident& name = *rendered[0].ident();
    EXPECT_EQ(name.display(), "compile_error");
    EXPECT_FALSE(name.is_raw());
    EXPECT_EQ(name.span(), first);
    const Punct& bang = *rendered[1].punct();
    EXPECT_TRUE(bang.is('!'));
    EXPECT_EQ(bang.spacing(), Spacing::Alone);
    EXPECT_EQ(bang.span(), first);
    const Group& body = *rendered[2].group();
    EXPECT_EQ(body.delimiter(), Delimiter::Brace);
    EXPECT_EQ(body.span(), last);
    EXPECT_EQ(body.span_open(), last);
    EXPECT_EQ(body.span_close(), last);
    ASSERT_EQ(body.stream().size(), 1u);
    EXPECT_EQ(body.stream()[0].literal()->text(), "\"m\"");
    EXPECT_EQ(body.stream()[0].span(), last);
  }
  const TokenStream single = Error(first, "m").to_compile_error(fixture.host());
  EXPECT_EQ(single[2].span(), first);
}

TEST(Error, MessagesOfAnyTextBecomeOneStringLiteralWithThatValue) {
  Fixture fixture;
  struct Case {
    const char* message;
    const char* literal;
  };
  for (const Case& c : {Case{"", "\"\""}, Case{"say \"hi\"", "\"say \\\"hi\\\"\""},
                        Case{"a\\b", "\"a\\\\b\""}, Case{"line\nbreak", "\"line\\nbreak\""},
                        Case{"é ünïcode", "\"é ünïcode\""}, Case{"it's", "\"it's\""}}) {
    const TokenStream rendered = Error(Span{}, c.message).to_compile_error(fixture.host());
    EXPECT_EQ(rendered[2].group()->stream()[0].literal()->text(), c.literal) << c.message;
  }
}

// Results are moved out of functions and assigned over one another in every state; under
// ASan a leak or a double destruction of either side shows here.
TEST(Result, MovesAndAssignsAcrossValueAndError) {
  const std::string long_text(64, 'x');  // past the small-string buffer, so it owns memory
  Result<std::string> result = long_text;
  ASSERT_TRUE(result.ok());

  result = Error(Span{}, "first " + long_text);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "first " + long_text);

  result = Error(Span{}, "second");
  EXPECT_EQ(result.error().message(), "second");
  // The wrong side is a bug the entry points must be able to report, not a read of garbage.
  EXPECT_THROW(result.value(), std::logic_error);

  result = std::string("value " + long_text);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), "value " + long_text);

  Result<std::string> moved = std::move(result);
  ASSERT_TRUE(moved.ok());
  EXPECT_THROW(moved.error(), std::logic_error);
  EXPECT_EQ(*moved, "value " + long_text);
}

}  // namespace
}  // namespace zindle
