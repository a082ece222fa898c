// Streams share their storage through a count kept in it; these cases are the ones where a
// count that is taken or dropped at the wrong moment frees storage still in use, or leaks.
#include <gtest/gtest.h>

#include <utility>

#include "host/tokens.h"

namespace zindle {
namespace {

TokenStream punct(char ch) {
  return TokenStream({TokenTree(Punct(ch, Spacing::Alone))});
}

TokenStream grouped(TokenStream content) {
  return TokenStream({TokenTree(Group(Delimiter::Brace, std::move(content)))});
}

TEST(StreamSharing, EmptyStreamsMovesAndAppends) {
  const TokenStream none;
  EXPECT_TRUE(none.is_empty());
  EXPECT_TRUE(none.same_as(TokenStream()));
  EXPECT_TRUE(TokenStream(std::vector<TokenTree>{}).same_as(none));
  EXPECT_FALSE(punct('+').same_as(none));

  TokenStream a = punct('+');
  TokenStream b = std::move(a);
  EXPECT_EQ(b.size(), 1u);

  TokenStream c;
  c.append(b);
  EXPECT_TRUE(c.same_as(b));  // appended to an empty stream: shared until written
}

TEST(StreamSharing, WritesCopyOnlyTheLevelWritten) {
  const TokenStream inner = punct('+');
  const TokenStream outer = grouped(inner);
  TokenStream copy = outer;
  copy.push(TokenTree(Punct('-', Spacing::Alone)));
  EXPECT_FALSE(copy.same_as(outer));
  EXPECT_EQ(outer.size(), 1u);
  EXPECT_EQ(copy.size(), 2u);
  EXPECT_TRUE(copy[0].group()->stream().same_as(inner));
  EXPECT_TRUE(outer[0].group()->stream().same_as(inner));
}

TEST(StreamSharing, AssigningAPartOfItself) {
  TokenStream stream = grouped(grouped(punct('+')));
  // The storage assigned is held only by the storage the assignment frees.
  stream = stream[0].group()->stream();
  ASSERT_EQ(stream.size(), 1u);
  stream = stream[0].group()->stream();
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_TRUE(stream[0].is_punct('+'));
  const TokenStream& same = stream;
  stream = same;
  EXPECT_TRUE(stream[0].is_punct('+'));
}

TEST(StreamSharing, ATreeTakesATokenOfItsOwnGroup) {
  // The token assigned lives in storage that only the tree being assigned holds.
  TokenTree copied = grouped(grouped(punct('+')))[0];
  copied = copied.group()->stream()[0];
  ASSERT_NE(copied.group(), nullptr);
  copied = copied.group()->stream()[0];
  EXPECT_TRUE(copied.is_punct('+'));
}

TEST(StreamSharing, DestroysDeepNestingSharedWithinItselfWithoutRecursion) {
  // Every level holds its inner level twice, so no nested stream is held by one handle
  // alone until its outer level goes.
  TokenStream stream = punct('+');
  for (int i = 0; i < 100'000; ++i) {
    TokenStream outer;
    outer.push(TokenTree(Group(Delimiter::Parenthesis, stream)));
    outer.push(TokenTree(Group(Delimiter::Bracket, stream)));
    stream = std::move(outer);
  }
  EXPECT_EQ(stream.size(), 2u);
}

}  // namespace
}  // namespace zindle
