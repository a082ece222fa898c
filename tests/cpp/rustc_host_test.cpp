// The C++ half of the compiler plug-in, driven the way the Rust half drives it: flat
// buffers in, one callback for host operations, instructions out.

#include "hosts/rustc/rustc_host.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "tests/cpp/rustc_fake.h"

namespace zindle::rustc {
namespace {

using testing::describe;
using testing::describe_span;
using testing::FakeRust;
using testing::Flat;
using Lines = std::vector<std::string>;

// `a (b [] 'x') #`, its trees numbered from 10.
Flat sample() {
  // Preorder gives `a` 10, the parenthesis 11, `b` 12, the bracket 13, `'x'` 14 and `#` 15. The
  // parenthesis claims 3 direct children, which leaves `#` at the top level.
  Flat flat;
  flat.first_tree = 10;
  flat.ident()
      .group(ZINDLE_DELIM_PARENTHESIS, 3)
      .ident()
      .group(ZINDLE_DELIM_BRACKET, 0)
      .literal("'x'")
      .punct('#', true);
  return flat;
}

FakeRust sample_texts() {
  FakeRust rust;
  // The raw prefix is part of the text the host gives, and the reader has to split it off: tree 12
  // becomes `b` with `is_raw()` true.
  rust.ident_texts = {{10, "a"}, {12, "r#b"}};
  return rust;
}

TEST(ReadFlat, RebuildsTreesWithTheirHandlesAndSpans) {
  FakeRust rust = sample_texts();
  const RustcHost host(rust.host());
  // The sample is a temporary that is gone after this statement, so the stream read below must not
  // depend on its buffers.
  const TokenStream stream = read_flat(sample().view(), host);
  ASSERT_EQ(stream.size(), 3u);
  EXPECT_EQ(stream[0].ident()->text(), "a");
  const Group* paren = stream[1].group();
  ASSERT_NE(paren, nullptr);
  EXPECT_EQ(paren->delimiter(), Delimiter::Parenthesis);
  EXPECT_EQ(describe_span(paren->span()), "11");
  EXPECT_EQ(describe_span(paren->span_open()), "11.1");
  EXPECT_EQ(describe_span(paren->span_close()), "11.2");
  ASSERT_EQ(paren->stream().size(), 3u);
  const Ident* raw = paren->stream()[0].ident();
  EXPECT_EQ(raw->text(), "b");
  EXPECT_TRUE(raw->is_raw());
  EXPECT_TRUE(paren->stream()[1].group()->stream().is_empty());
  EXPECT_EQ(paren->stream()[2].literal()->text(), "'x'");
  EXPECT_EQ(stream[2].punct()->ch(), '#');
  EXPECT_EQ(stream[2].punct()->spacing(), Spacing::Joint);
  // Every tree is its own tree of the table, with that tree's span, and none counts as
  // respanned.
  const TokenTree* trees[] = {&stream[0],          &stream[1],          &paren->stream()[0],
                              &paren->stream()[1], &paren->stream()[2], &stream[2]};
  // The array lists the trees in table order, so index `i` must meet tree 10 + i; index 3, the
  // empty bracket, is tree 13.
  for (std::uint32_t i = 0; i < std::size(trees); ++i) {
    EXPECT_EQ(trees[i]->host().origin, 10 + i);
    EXPECT_EQ(trees[i]->span(), tree_span(10 + i));
    EXPECT_FALSE(trees[i]->host().respanned);
  }
}

// Spoils one thing at a time in the sample buffer, so that each rejection can be traced to one
// rule of the format.
TEST(ReadFlat, RejectsMalformedBuffers) {
  struct Case {
    const char* name;
    void (*spoil)(Flat&);
  };
  // In the sample, token 1 is the parenthesis, 3 the bracket, 4 the literal and 5 the punct.
  // Dropping two tokens leaves the parenthesis with 2 of its 3 children. A span needs 3 * tree +
  // part + 1 in 32 bits; starting at UINT32_MAX / 3 - 2, the first three trees still fit and the
  // other three do not.
  const Case cases[] = {
      {"more children than tokens", [](Flat& f) { f.tokens[1].value = 9; }},
      {"ends inside a group", [](Flat& f) { f.tokens.pop_back(), f.tokens.pop_back(); }},
      {"text past the end", [](Flat& f) { f.tokens[4].text_len = 99; }},
      {"unknown kind", [](Flat& f) { f.tokens[0].kind = 7; }},
      {"unknown delimiter of a group", [](Flat& f) { f.tokens[1].detail = 9; }},
      {"unknown delimiter of an empty group", [](Flat& f) { f.tokens[3].detail = 9; }},
      {"punct beyond ASCII", [](Flat& f) { f.tokens[5].value = 0x2022; }},
      {"trees beyond what spans can number", [](Flat& f) { f.first_tree = UINT32_MAX / 3 - 2; }},
      {"tokens closer than their size", [](Flat& f) { f.stride = 4; }},
      {"tokens out of alignment", [](Flat& f) { f.stride = sizeof(zindle_token) + 1; }},
  };
  FakeRust rust = sample_texts();
  const RustcHost host(rust.host());
  for (const Case& c : cases) {
    // Each case spoils a fresh copy, or the damage of one would hide whether the next is caught.
    Flat flat = sample();
    c.spoil(flat);
    EXPECT_THROW(read_flat(flat.view(), host), std::runtime_error) << c.name;
  }
}

// Rust can pass a pointer into its own table instead of a packed copy, because the stride tells
// the reader how far apart the tokens are.
TEST(ReadFlat, TokensLieBesideTheirTreesAsInRustsTable) {
  struct Entry {
    zindle_token token;
    std::uint64_t tree;  // what Rust keeps there, never read
  };
  const Flat flat = sample();
  std::vector<Entry> table;
  for (const zindle_token& token : flat.tokens)
    table.push_back({token, ~std::uint64_t{0}});
  zindle_flat_stream view = flat.view();
  // The address is taken after the table is filled, since growing the vector may move its entries.
  view.tokens = &table[0].token;
  // With the token's own size as the stride, the second read would land in the first entry's
  // `tree` field.
  view.token_stride = sizeof(Entry);
  FakeRust rust = sample_texts();
  const RustcHost host(rust.host());
  const TokenStream stream = read_flat(view, host);
  ASSERT_EQ(stream.size(), 3u);
  EXPECT_EQ(stream[1].group()->stream()[2].literal()->text(), "'x'");
  EXPECT_EQ(stream[2].punct()->ch(), '#');
  EXPECT_EQ(stream[2].host().origin, 15u);
}

// One stack frame per level could overflow the stack at this depth, both when reading and when
// encoding.
TEST(ReadFlat, NestsDeeplyWithoutRecursion) {
  constexpr std::uint32_t kDepth = 200'000;
  Flat flat;
  for (std::uint32_t i = 0; i < kDepth; ++i)
    flat.group(ZINDLE_DELIM_BRACE, 1);
  flat.punct('x');
  FakeRust rust;
  const RustcHost host(rust.host());
  TokenStream stream = read_flat(flat.view(), host);
  const TokenStream* level = &stream;
  for (std::uint32_t i = 0; i < kDepth; ++i)
    level = &(*level)[0].group()->stream();
  // The braces are trees 0 to kDepth - 1, so the punct inside them all is tree kDepth.
  EXPECT_EQ((*level)[0].host().origin, kDepth);

  // A rebuilt copy of the same depth encodes iteratively too.
  TokenStream rebuilt({TokenTree(Ident("y", false, Span{}))});
  for (std::uint32_t i = 0; i < kDepth; ++i) {
    rebuilt = TokenStream({TokenTree(Group(Delimiter::Parenthesis, std::move(rebuilt)))});
  }
  const Encoded encoded = encode(rebuilt);
  // One instruction for the identifier and one for each group around it. Children come before
  // their group, so the innermost token is first and the outermost group last.
  ASSERT_EQ(encoded.instrs.size(), kDepth + 1);
  EXPECT_EQ(describe(encoded).front(), "ident y @call");
  EXPECT_EQ(describe(encoded).back(), "group () 1 @call");
}

TEST(Encode, TreesGoBackWholeAndAreTakenAtTheirLastUse) {
  FakeRust rust = sample_texts();
  const RustcHost host(rust.host());
  const TokenStream input = read_flat(sample().view(), host);
  const TokenTree& a = input[0];
  const TokenTree& paren = input[1];
  const TokenTree& inner_bracket = paren.group()->stream()[1];
  TokenTree respanned = input[2];
  // The third tree now borrows the opening span of tree 13, which counts as a use of tree 13 as
  // well as of tree 15.
  respanned.set_span(tree_span(13, ZINDLE_SPAN_OPEN));
  TokenTree own_span = paren;
  // Setting the span a tree already has still marks it as respanned, which is why the last line
  // expected below carries `@11`.
  own_span.set_span(paren.span());
  Punct after_a('!', Spacing::Alone, a.span());
  // Tree 10 is not taken, because the punct after it still reads its span. Tree 11 is cloned first
  // and taken by `own_span` at the end. Tree 13 has its span read by tree 15's instruction and is
  // taken right after, as nothing later needs it. The new punct has no tree of its own, so it is
  // written out in full.
  const TokenStream stream({a, paren, respanned, inner_bracket, TokenTree(after_a), own_span});
  // A group is not descended into: the tree carries its content. A use that is not the
  // last clones; a span read counts as a use and leaves the tree in the table.
  EXPECT_EQ(describe(encode(stream)), (Lines{"tree 10", "tree 11", "tree 15 take @13.1",
                                             "tree 13 take", "punct ! @10", "tree 11 take @11"}));
  // Trees and puncts need no text, so the text buffer stays empty.
  EXPECT_TRUE(encode(stream).text.empty());
}

TEST(Encode, NewTokensAreDescribedInFullEachGroupAfterItsChildren) {
  // Part 2 of tree 0 is its closing delimiter, and the raw flag travels apart from the text
  // `type`.
  Group inner(Delimiter::Bracket, TokenStream({TokenTree(Ident("type", true, tree_span(0, 2))),
                                               TokenTree(Literal("1u8", tree_span(1)))}));
  inner.set_span(tree_span(0, 1));
  Group empty(Delimiter::None, TokenStream());
  const TokenStream stream({TokenTree(Punct('\'', Spacing::Joint, tree_span(0))),
                            TokenTree(std::move(inner)), TokenTree(std::move(empty)),
                            TokenTree(Punct('!', Spacing::Alone))});
  // The two children of the bracket come before `group [] 2`, whose count tells the reader how
  // many finished trees to wrap. Tokens built without a span fall back to the call site.
  EXPECT_EQ(describe(encode(stream)),
            (Lines{"punct '= @0", "ident r#type @0.2", "literal 1u8 @1", "group [] 2 @0.1",
                   "group none 0 @call", "punct ! @call"}));
}

TEST(Encode, FailuresBecomeCompileErrorsAtTheCallSite) {
  // Read back, this is `compile_error!{"..."}`: the literal precedes the braces that hold it, and
  // the message is escaped as a string literal, so its quotes and newline cannot break the output.
  const Lines expected = {"ident compile_error @call", "punct ! @call",
                          R"(literal "zindle: internal error: bad \"x\"\n" @call)",
                          "group {} 1 @call"};
  EXPECT_EQ(describe(internal_error("bad \"x\"\n")), expected);

  // The same through the C interface, which frees the previous output first.
  zindle_output out{};
  const std::string message = "bad \"x\"\n";
  zindle_rustc_internal_error(reinterpret_cast<const std::uint8_t*>(message.data()), message.size(),
                              &out);
  EXPECT_EQ(describe(out), expected);
  // `out` still holds the previous result here. A null message of length 0 counts as an empty one,
  // which leaves just the prefix.
  zindle_rustc_internal_error(nullptr, 0, &out);
  EXPECT_EQ(describe(out)[2], R"(literal "zindle: internal error: " @call)");
  zindle_rustc_release(&out);
  // Release also clears the struct, so no stale count or owner is left behind.
  EXPECT_EQ(out.count, 0u);
  EXPECT_EQ(out.owner, nullptr);

  // Running out of memory has a rendering that needs none.
  EXPECT_EQ(describe(out_of_memory()), describe(internal_error("out of memory")));
  // With no owner there is nothing to allocate for this output and nothing to free after it.
  EXPECT_EQ(out_of_memory().owner, nullptr);
}

TEST(RustcHost, OperationsAreRequestsThroughTheOneCall) {
  FakeRust rust;
  RustcHost host(rust.host());

  // Making trees draws handles from the fake's counter in order, hence the origins 100, 101 and
  // 102 below. The environment request makes no tree and uses none.
  std::optional<Ident> ident = host.make_ident("loop", tree_span(7, ZINDLE_SPAN_CLOSE));
  ASSERT_TRUE(ident);
  EXPECT_FALSE(ident->is_raw());
  EXPECT_EQ(ident->text(), "loop");
  EXPECT_EQ(ident->span(), tree_span(7, ZINDLE_SPAN_CLOSE));
  EXPECT_EQ(ident->host.origin, 100u);

  std::optional<Literal> literal = host.make_literal("12u8");
  ASSERT_TRUE(literal);
  EXPECT_EQ(literal->text(), "12u8");
  EXPECT_EQ(literal->host.origin, 101u);

  Literal string = host.make_string_literal("hi", Span{});
  EXPECT_EQ(string.text(), "\"hi\"");
  EXPECT_EQ(string.host.origin, 102u);

  EXPECT_EQ(host.env_var("HOME"), "value of HOME");

  rust.parsed.emplace();
  // The reply's trees are numbered from 50, so `p` is tree 50 and `+` is tree 51.
  rust.parsed->first_tree = 50;
  rust.parsed->ident().punct('+');
  std::optional<TokenStream> parsed = host.parse_stream("p +");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[1].host().origin, 51u);
  // The text is supplied only after parsing and is still found, because an identifier asks for its
  // text when it is first read. That is also why `ident_text 50` comes last among the requests.
  rust.ident_texts[50] = "p";
  EXPECT_EQ((*parsed)[0].ident()->text(), "p");

  EXPECT_EQ(rust.requests,
            (Lines{"make_ident loop @7.2", "make_literal 12u8", "make_string hi @call",
                   "env_var HOME", "parse p +", "ident_text 50"}));
}

// A refusal from the host is an ordinary empty result for the operations that return an optional.
TEST(RustcHost, RefusalsAreAnswers) {
  FakeRust rust;
  rust.refuse = true;
  RustcHost host(rust.host());
  EXPECT_FALSE(host.make_ident("a b", Span{}));
  EXPECT_FALSE(host.make_literal("1"));
  EXPECT_FALSE(host.parse_stream("a"));
  EXPECT_FALSE(host.env_var("UNSET"));
  // A string literal cannot be refused; if the compiler does, the call has failed.
  EXPECT_THROW(host.make_string_literal("x", Span{}), std::runtime_error);
}

// The host checks a text itself before sending a request, so a malformed literal or unbalanced
// stream is refused without the compiler hearing of it.
TEST(RustcHost, TextsTheCompilerWouldComplainAboutNeverReachIt) {
  FakeRust rust;
  RustcHost host(rust.host());
  for (std::string_view text : {"0x", "1e", "1 2", "\"open", "'ab'", ""}) {
    EXPECT_FALSE(host.make_literal(text)) << text;
  }
  for (std::string_view text : {"\"open", "a )", "/* open"}) {
    EXPECT_FALSE(host.parse_stream(text)) << text;
  }
  // The fake records a request before deciding on it, so an empty list proves that none was sent.
  EXPECT_TRUE(rust.requests.empty());
}

// Handing back the input stream itself yields a status and no instructions, so the caller can keep
// what it already has.
TEST(RunExpansion, UnchangedInputIsReportedAsSuch) {
  FakeRust rust = sample_texts();
  const testing::Received received =
      rust.run(sample(), [](Host&, const TokenStream& input) { return input; });
  EXPECT_EQ(received.status, ZINDLE_UNCHANGED);
  EXPECT_TRUE(received.instrs.empty());
}

TEST(RunExpansion, ChangedOutputIsWritten) {
  FakeRust rust = sample_texts();
  const testing::Received received = rust.run(sample(), [](Host& host, const TokenStream& input) {
    TokenStream out;
    // The span of tree 11 goes into the request, so the new tree 100 is made with it and its
    // instruction needs no respan.
    out.push(*host.make_ident("made", input[1].span()));
    out.push(input[1]);
    return out;
  });
  EXPECT_EQ(received.status, ZINDLE_CHANGED);
  EXPECT_EQ(received.instrs, (Lines{"tree 100 take", "tree 11 take"}));
  EXPECT_EQ(rust.requests, Lines{"make_ident made @11"});
}

// No failure may cross the C boundary as an exception; each one has to come back as output that
// holds a compile error.
TEST(RunExpansion, EveryFailureBecomesAnInternalError) {
  struct Case {
    const char* name;
    MacroBody body;
    std::string message;
  };
  const Case cases[] = {
      {"engine throws",
       [](Host&, const TokenStream&) -> TokenStream { throw std::logic_error("broken"); },
       "broken"},
      {"engine throws a non-exception", [](Host&, const TokenStream&) -> TokenStream { throw 7; },
       "unknown exception"},
      {"a callback refuses what cannot be refused",
       [](Host& host, const TokenStream&) {
         return TokenStream({TokenTree(host.make_string_literal("x", Span{}))});
       },
       "the compiler refused a string literal"},
      {"an identifier without text",
       [](Host&, const TokenStream& input) {
         return TokenStream({TokenTree(Ident(input[0].ident()->text(), false, Span{}))});
       },
       "the compiler gave no identifier text"},
  };
  for (const Case& c : cases) {
    FakeRust rust;
    // Refusing covers the string literal case. The identifier case fails because this fake has no
    // entry in `ident_texts`, a lookup that does not consult `refuse`.
    rust.refuse = true;
    const testing::Received received = rust.run(sample(), c.body);
    // A failed run still counts as changed, since the error text replaces the input.
    EXPECT_EQ(received.status, ZINDLE_CHANGED) << c.name;
    EXPECT_EQ(describe(internal_error(c.message)), received.instrs) << c.name;
  }

  FakeRust rust = sample_texts();
  Flat broken = sample();
  // The parenthesis now claims 50 children while only 4 tokens follow it, so reading fails before
  // the macro body runs.
  broken.tokens[1].value = 50;
  const testing::Received received =
      rust.run(broken, [](Host&, const TokenStream& input) { return input; });
  EXPECT_EQ(received.instrs,
            describe(internal_error("group claims more children than the buffer holds")));

  // Without an input or a host there is nothing to run, and without an output nothing to
  // report to.
  zindle_output out{};
  const zindle_flat_stream view = sample().view();
  const zindle_host host = rust.host();
  EXPECT_EQ(zindle_rustc_expand(nullptr, &host, &out), ZINDLE_CHANGED);
  EXPECT_EQ(describe(out), describe(internal_error("no input or no host")));
  zindle_rustc_release(&out);
  EXPECT_EQ(zindle_rustc_expand(&view, &host, nullptr), ZINDLE_FAILED);
}

TEST(RunExpansion, TheEngineJoinsThroughTheHost) {
  // `[< a b >]` as the compiler would hand it over.
  Flat flat;
  // The bracket is tree 0 with four children: `<` is 1, `a` is 2, `b` is 3 and `>` is 4, which is
  // why the texts are keyed by 2 and 3.
  flat.group(ZINDLE_DELIM_BRACKET, 4).punct('<').ident().ident().punct('>');
  FakeRust rust;
  rust.ident_texts = {{2, "a"}, {3, "b"}};
  const zindle_flat_stream view = flat.view();
  const zindle_host host = rust.host();
  zindle_output out{};
  ASSERT_EQ(zindle_rustc_expand(&view, &host, &out), ZINDLE_CHANGED);
  // The whole bracket group is replaced by the one identifier the host made, tree 100.
  EXPECT_EQ(describe(out), Lines{"tree 100 take"});
  zindle_rustc_release(&out);
  // Both parts are read in order, then joined into a single request that carries the span of the
  // bracket group, tree 0.
  EXPECT_EQ(rust.requests, (Lines{"ident_text 2", "ident_text 3", "make_ident ab @0"}));
}

}  // namespace
}  // namespace zindle::rustc
