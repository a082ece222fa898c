/*
 * Checks that copied token streams share storage until one is written, and that very deep nesting
 * can be destroyed.
 */
#include "host/tokens.h"

#include <gtest/gtest.h>

namespace zindle {
namespace {

TEST(TokenStream, CopiesShareUntilWritten) {
  TokenStream a({TokenTree(Punct('+', Spacing::Alone))});
  TokenStream b = a;
  EXPECT_TRUE(a.same_as(b));
  b.push(TokenTree(Punct('-', Spacing::Alone)));
  EXPECT_FALSE(a.same_as(b));
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(b.size(), 2u);
}

TEST(TokenStream, DestroysDeepNestingWithoutRecursion) {
  TokenStream stream;
  for (int i = 0; i < 1'000'000; ++i) {
    TokenStream outer;
    // Moved, not copied, so each level is held only by the one around it.
    outer.push(TokenTree(Group(Delimiter::Parenthesis, std::move(stream))));
    stream = std::move(outer);
  }
  EXPECT_EQ(stream.size(), 1u);
}

}  // namespace
}  // namespace zindle
