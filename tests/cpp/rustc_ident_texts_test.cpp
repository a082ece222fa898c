// Identifiers cross from the compiler without their text: the C++ side asks for a text only
// when something reads it.

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "hosts/rustc/rustc_host.h"
#include "tests/cpp/rustc_fake.h"

namespace zindle::rustc {
namespace {

using testing::FakeRust;
using testing::Flat;
using Lines = std::vector<std::string>;

TEST(IdentTexts, FetchedOnFirstReadAndOnlyThen) {
  Flat flat;
  flat.ident().ident().punct('+');
  FakeRust rust;
  rust.ident_texts = {{0, "plain"}, {1, "r#type"}};
  const RustcHost host(rust.host());
  const TokenStream stream = read_flat(flat.view(), host);
  ASSERT_EQ(stream.size(), 3u);
  const Ident& plain = *stream[0].ident();
  const Ident& raw = *stream[1].ident();
  EXPECT_EQ(plain.host.origin, 0u);
  EXPECT_EQ(plain.span(), tree_span(0));
  EXPECT_TRUE(rust.requests.empty());

  EXPECT_EQ(plain.text(), "plain");
  EXPECT_FALSE(plain.is_raw());
  EXPECT_TRUE(raw.is_raw());
  EXPECT_EQ(raw.text(), "type");
  EXPECT_EQ(raw.display(), "r#type");
  // A copy made after the read has the text already.
  const Ident copy = plain;
  EXPECT_EQ(copy.text(), "plain");
  EXPECT_EQ(rust.requests, (Lines{"ident_text 0", "ident_text 1"}));
}

TEST(IdentTexts, MissingTextsAreFailures) {
  Flat flat;
  flat.ident();
  FakeRust rust;
  const RustcHost host(rust.host());
  const TokenStream stream = read_flat(flat.view(), host);
  EXPECT_THROW(stream[0].ident()->text(), std::runtime_error);
  EXPECT_THROW(host.ident_display(0), std::runtime_error);
  rust.ident_texts[0] = "";
  EXPECT_THROW(host.ident_display(0), std::runtime_error);
}

// Whatever texts the engine reads, the identifiers around a join go back as the compiler's
// own trees, and the joined one is made from the pieces' texts at the join group's span.
TEST(IdentTexts, AJoinMakesItsIdentifierFromThePiecesTexts) {
  // `x [< a b >] y`
  Flat flat;
  flat.ident().group(ZINDLE_DELIM_BRACKET, 4).punct('<').ident().ident().punct('>').ident();
  FakeRust rust;
  rust.next_handle = 1000;
  rust.ident_texts = {{0, "x"}, {3, "a"}, {4, "b"}, {6, "y"}};
  const zindle_flat_stream view = flat.view();
  const zindle_host host = rust.host();
  zindle_output out{};
  ASSERT_EQ(zindle_rustc_expand(&view, &host, &out), ZINDLE_CHANGED);
  EXPECT_EQ(testing::describe(out), (Lines{"tree 0 take", "tree 1000 take", "tree 6 take"}));
  zindle_rustc_release(&out);
  EXPECT_NE(std::find(rust.requests.begin(), rust.requests.end(), "make_ident ab @1"),
            rust.requests.end());
}

}  // namespace
}  // namespace zindle::rustc
