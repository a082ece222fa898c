// The C++ half of the compiler plug-in, driven the way the Rust half drives it: flat
// buffers in, callbacks for host operations, instructions or a failure report out.

#include "hosts/rustc/rustc_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace zindle::rustc {
namespace {

// A flat buffer under construction.
struct Flat {
  std::vector<zindle_token> tokens;
  std::string text;

  zindle_flat_stream view() const {
    return {tokens.data(), tokens.size(), reinterpret_cast<const std::uint8_t*>(text.data()),
            text.size()};
  }
  Flat& add(std::uint8_t kind, std::string_view token_text, std::uint32_t origin,
            std::uint32_t span = 0) {
    zindle_token token{};
    token.kind = kind;
    token.text_offset = static_cast<std::uint32_t>(text.size());
    token.text_len = static_cast<std::uint32_t>(token_text.size());
    token.span = span;
    token.origin = origin;
    text.append(token_text);
    tokens.push_back(token);
    return *this;
  }
  Flat& ident(std::string_view display, std::uint32_t origin, std::uint32_t span = 0) {
    return add(ZINDLE_KIND_IDENT, display, origin, span);
  }
  Flat& literal(std::string_view literal_text, std::uint32_t origin) {
    return add(ZINDLE_KIND_LITERAL, literal_text, origin);
  }
  Flat& punct(char ch, bool joint, std::uint32_t origin) {
    add(ZINDLE_KIND_PUNCT, "", origin);
    tokens.back().ch = static_cast<unsigned char>(ch);
    tokens.back().detail = joint ? 1 : 0;
    return *this;
  }
  Flat& group(std::uint8_t delimiter, std::uint32_t children, std::uint32_t origin,
              std::uint32_t span = 0, std::uint32_t open = 0, std::uint32_t close = 0) {
    add(ZINDLE_KIND_GROUP, "", origin, span);
    tokens.back().detail = delimiter;
    tokens.back().children = children;
    tokens.back().span_open = open;
    tokens.back().span_close = close;
    return *this;
  }
};

// Stands in for the Rust half: records the calls and answers from its own tables.
struct FakeRust {
  std::vector<std::string> calls;
  std::uint32_t next_handle = 100;
  bool refuse = false;
  std::optional<Flat> parsed;
  std::vector<zindle_instr> instrs;
  std::string output_text;
  int output_writes = 0;
  std::string failure;

  static FakeRust& of(void* ctx) { return *static_cast<FakeRust*>(ctx); }
  static std::string str(const std::uint8_t* data, std::size_t len) {
    return std::string(reinterpret_cast<const char*>(data), len);
  }
  static void put(const zindle_text_sink* sink, std::string_view text) {
    sink->write(sink->ctx, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  }

  std::uint32_t answer(const zindle_text_sink* display, std::string_view shown) {
    if (refuse) return kZindleNoHandle;
    put(display, shown);
    return next_handle++;
  }

  zindle_host_callbacks callbacks() {
    zindle_host_callbacks table{};
    table.ctx = this;
    table.make_ident = [](void* ctx, const std::uint8_t* text, std::size_t len, std::uint32_t span,
                          const zindle_text_sink* display) {
      FakeRust& self = of(ctx);
      self.calls.push_back("ident " + str(text, len) + " @" + std::to_string(span));
      return self.answer(display, str(text, len));
    };
    table.make_literal = [](void* ctx, const std::uint8_t* text, std::size_t len,
                            const zindle_text_sink* display) {
      FakeRust& self = of(ctx);
      self.calls.push_back("literal " + str(text, len));
      return self.answer(display, str(text, len));
    };
    table.make_string_literal = [](void* ctx, const std::uint8_t* value, std::size_t len,
                                   std::uint32_t span, const zindle_text_sink* display) {
      FakeRust& self = of(ctx);
      self.calls.push_back("string " + str(value, len) + " @" + std::to_string(span));
      return self.answer(display, "\"" + str(value, len) + "\"");
    };
    table.parse_stream = [](void* ctx, const std::uint8_t* text, std::size_t len,
                            const zindle_stream_sink* out) -> std::uint8_t {
      FakeRust& self = of(ctx);
      self.calls.push_back("parse " + str(text, len));
      if (self.refuse || !self.parsed) return 0;
      const zindle_flat_stream view = self.parsed->view();
      out->write(out->ctx, &view);
      return 1;
    };
    table.env_var = [](void* ctx, const std::uint8_t* name, std::size_t len,
                       const zindle_text_sink* value) -> std::uint8_t {
      FakeRust& self = of(ctx);
      self.calls.push_back("env " + str(name, len));
      if (self.refuse) return 0;
      put(value, "value of " + str(name, len));
      return 1;
    };
    return table;
  }

  zindle_output_sink output_sink() {
    return {this, [](void* ctx, const zindle_instr* instrs, std::size_t count,
                     const std::uint8_t* text, std::size_t text_len) {
              FakeRust& self = of(ctx);
              ++self.output_writes;
              self.instrs.assign(instrs, instrs + count);
              self.output_text = str(text, text_len);
            }};
  }

  zindle_text_sink failure_sink() {
    return {this, [](void* ctx, const std::uint8_t* data, std::size_t len) {
              of(ctx).failure.append(str(data, len));
            }};
  }

  std::int32_t run(const Flat& input, const MacroBody& body) {
    const zindle_flat_stream view = input.view();
    const zindle_host_callbacks table = callbacks();
    const zindle_output_sink output = output_sink();
    const zindle_text_sink failed = failure_sink();
    return run_expansion(view, table, output, failed, body);
  }
};

// `a (b [] 'x') #` with every span and origin distinct.
Flat sample() {
  Flat flat;
  flat.ident("a", 0, 1)
      .group(ZINDLE_DELIM_PARENTHESIS, 3, 1, 2, 3, 4)
      .ident("r#b", 2, 5)
      .group(ZINDLE_DELIM_BRACKET, 0, 3, 6, 7, 8)
      .literal("'x'", 4)
      .punct('#', true, 5);
  return flat;
}

TEST(ReadFlat, RebuildsTreesWithSpansAndOrigins) {
  const TokenStream stream = read_flat(sample().view());
  ASSERT_EQ(stream.size(), 3u);
  EXPECT_EQ(stream[0].ident()->text(), "a");
  EXPECT_EQ(stream[0].span(), Span{1});
  const Group* paren = stream[1].group();
  ASSERT_NE(paren, nullptr);
  EXPECT_EQ(paren->delimiter(), Delimiter::Parenthesis);
  EXPECT_EQ(paren->span(), Span{2});
  EXPECT_EQ(paren->span_open(), Span{3});
  EXPECT_EQ(paren->span_close(), Span{4});
  ASSERT_EQ(paren->stream().size(), 3u);
  const Ident* raw = paren->stream()[0].ident();
  EXPECT_EQ(raw->text(), "b");
  EXPECT_TRUE(raw->is_raw());
  EXPECT_TRUE(paren->stream()[1].group()->stream().is_empty());
  EXPECT_EQ(paren->stream()[2].literal()->text(), "'x'");
  EXPECT_EQ(stream[2].punct()->spacing(), Spacing::Joint);
  // Every tree knows where it came from, and none counts as respanned.
  std::vector<std::uint32_t> origins = {
      stream[0].host().origin,          paren->host.origin,
      paren->stream()[0].host().origin, paren->stream()[1].host().origin,
      paren->stream()[2].host().origin, stream[2].host().origin};
  EXPECT_EQ(origins, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(paren->host.respanned);
}

TEST(ReadFlat, RejectsMalformedBuffers) {
  struct Case {
    const char* name;
    void (*spoil)(Flat&);
  };
  const Case cases[] = {
      {"more children than tokens", [](Flat& f) { f.tokens[1].children = 9; }},
      {"ends inside a group", [](Flat& f) { f.tokens.pop_back(), f.tokens.pop_back(); }},
      {"text past the end", [](Flat& f) { f.tokens[0].text_len = 99; }},
      {"unknown kind", [](Flat& f) { f.tokens[0].kind = 7; }},
      {"unknown delimiter", [](Flat& f) { f.tokens[3].detail = 9; }},
      {"punct beyond ASCII", [](Flat& f) { f.tokens[5].ch = 0x2022; }},
  };
  for (const Case& c : cases) {
    Flat flat = sample();
    c.spoil(flat);
    EXPECT_THROW(read_flat(flat.view()), std::runtime_error) << c.name;
  }
}

TEST(ReadFlat, NestsDeeplyWithoutRecursion) {
  constexpr std::uint32_t kDepth = 200'000;
  Flat flat;
  for (std::uint32_t i = 0; i < kDepth; ++i)
    flat.group(ZINDLE_DELIM_BRACE, 1, i);
  flat.ident("x", kDepth);
  TokenStream stream = read_flat(flat.view());
  const TokenStream* level = &stream;
  for (std::uint32_t i = 0; i < kDepth; ++i)
    level = &(*level)[0].group()->stream();
  EXPECT_EQ((*level)[0].ident()->text(), "x");

  // A rebuilt copy of the same depth encodes iteratively too.
  TokenStream rebuilt({TokenTree(Ident("y", false, Span{}))});
  for (std::uint32_t i = 0; i < kDepth; ++i) {
    rebuilt = TokenStream({TokenTree(Group(Delimiter::Parenthesis, std::move(rebuilt)))});
  }
  EXPECT_EQ(encode(rebuilt).instrs.size(), kDepth + 1);
}

TEST(Encode, TreesWithOriginsGoBackAsThemselves) {
  TokenStream stream = read_flat(sample().view());
  std::vector<TokenTree> trees(stream.begin(), stream.end());
  trees[0].set_span(Span{42});
  const Encoded encoded = encode(TokenStream(std::move(trees)));
  ASSERT_EQ(encoded.instrs.size(), 3u);
  EXPECT_EQ(encoded.instrs[0].op, ZINDLE_OP_RESPANNED);
  EXPECT_EQ(encoded.instrs[0].handle, 0u);
  EXPECT_EQ(encoded.instrs[0].span, 42u);
  // The group is not descended into: the original tree carries its content.
  EXPECT_EQ(encoded.instrs[1].op, ZINDLE_OP_ORIGINAL);
  EXPECT_EQ(encoded.instrs[1].handle, 1u);
  EXPECT_EQ(encoded.instrs[2].op, ZINDLE_OP_ORIGINAL);
  EXPECT_EQ(encoded.instrs[2].handle, 5u);
  EXPECT_TRUE(encoded.text.empty());
}

TEST(Encode, NewTokensAreDescribedInFull) {
  Group inner(Delimiter::Bracket, TokenStream({TokenTree(Ident("type", true, Span{3})),
                                               TokenTree(Literal("1u8", Span{4}))}));
  inner.set_span(Span{2});
  const TokenStream stream({TokenTree(Punct('\'', Spacing::Joint, Span{1})),
                            TokenTree(std::move(inner)), TokenTree(Punct('!', Spacing::Alone))});
  const Encoded encoded = encode(stream);
  struct Expected {
    std::uint8_t op;
    std::uint8_t detail;
    std::uint32_t span;
    std::uint32_t children;
    std::string text;
    char ch;
  };
  const Expected expected[] = {
      {ZINDLE_OP_PUNCT, 1, 1, 0, "", '\''},    {ZINDLE_OP_GROUP, ZINDLE_DELIM_BRACKET, 2, 2, "", 0},
      {ZINDLE_OP_IDENT, 0, 3, 0, "r#type", 0}, {ZINDLE_OP_LITERAL, 0, 4, 0, "1u8", 0},
      {ZINDLE_OP_PUNCT, 0, 0, 0, "", '!'},
  };
  ASSERT_EQ(encoded.instrs.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const zindle_instr& instr = encoded.instrs[i];
    EXPECT_EQ(instr.op, expected[i].op) << i;
    EXPECT_EQ(instr.detail, expected[i].detail) << i;
    EXPECT_EQ(instr.span, expected[i].span) << i;
    EXPECT_EQ(instr.children, expected[i].children) << i;
    EXPECT_EQ(encoded.text.substr(instr.text_offset, instr.text_len), expected[i].text) << i;
    EXPECT_EQ(instr.ch, static_cast<unsigned char>(expected[i].ch)) << i;
  }
}

TEST(RustcHost, OperationsGoThroughTheCallbacks) {
  FakeRust rust;
  RustcHost host(rust.callbacks());

  std::optional<Ident> ident = host.make_ident("r#loop", Span{7});
  ASSERT_TRUE(ident);
  EXPECT_TRUE(ident->is_raw());
  EXPECT_EQ(ident->text(), "loop");
  EXPECT_EQ(ident->span(), Span{7});
  EXPECT_EQ(ident->host.origin, 100u);

  std::optional<Literal> literal = host.make_literal("12u8");
  ASSERT_TRUE(literal);
  EXPECT_EQ(literal->text(), "12u8");
  EXPECT_EQ(literal->host.origin, 101u);

  Literal string = host.make_string_literal("hi", Span{3});
  EXPECT_EQ(string.text(), "\"hi\"");
  EXPECT_EQ(string.span(), Span{3});

  EXPECT_EQ(host.env_var("HOME"), "value of HOME");

  rust.parsed.emplace();
  rust.parsed->ident("p", 50).punct('+', false, 51);
  std::optional<TokenStream> parsed = host.parse_stream("p +");
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ((*parsed)[0].host().origin, 50u);

  EXPECT_EQ(rust.calls, (std::vector<std::string>{"ident r#loop @7", "literal 12u8", "string hi @3",
                                                  "env HOME", "parse p +"}));
}

TEST(RustcHost, RefusalsAreAnswers) {
  FakeRust rust;
  rust.refuse = true;
  RustcHost host(rust.callbacks());
  EXPECT_FALSE(host.make_ident("a b", Span{}));
  EXPECT_FALSE(host.make_literal("1"));
  EXPECT_FALSE(host.parse_stream("a"));
  EXPECT_FALSE(host.env_var("UNSET"));
  // A string literal cannot be refused; if the compiler does, the call has failed.
  EXPECT_THROW(host.make_string_literal("x", Span{}), std::runtime_error);
}

TEST(RustcHost, TextsTheCompilerWouldComplainAboutNeverReachIt) {
  FakeRust rust;
  RustcHost host(rust.callbacks());
  for (std::string_view text : {"0x", "1e", "1 2", "\"open", "'ab'", ""}) {
    EXPECT_FALSE(host.make_literal(text)) << text;
  }
  for (std::string_view text : {"\"open", "a )", "/* open"}) {
    EXPECT_FALSE(host.parse_stream(text)) << text;
  }
  EXPECT_TRUE(rust.calls.empty());
}

TEST(RunExpansion, UnchangedInputIsReportedAsSuch) {
  FakeRust rust;
  const std::int32_t status =
      rust.run(sample(), [](Host&, const TokenStream& input) { return input; });
  EXPECT_EQ(status, ZINDLE_UNCHANGED);
  EXPECT_EQ(rust.output_writes, 0);
}

TEST(RunExpansion, ChangedOutputIsWrittenOnce) {
  FakeRust rust;
  const std::int32_t status = rust.run(sample(), [](Host& host, const TokenStream& input) {
    TokenStream out;
    out.push(*host.make_ident("made", Span{9}));
    out.push(input[1]);
    return out;
  });
  ASSERT_EQ(status, ZINDLE_CHANGED);
  EXPECT_EQ(rust.output_writes, 1);
  ASSERT_EQ(rust.instrs.size(), 2u);
  EXPECT_EQ(rust.instrs[0].op, ZINDLE_OP_ORIGINAL);
  EXPECT_EQ(rust.instrs[0].handle, 100u);
  EXPECT_EQ(rust.instrs[1].op, ZINDLE_OP_ORIGINAL);
  EXPECT_EQ(rust.instrs[1].handle, 1u);
}

TEST(RunExpansion, EveryFailureBecomesAReport) {
  struct Case {
    const char* name;
    MacroBody body;
    const char* message;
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
  };
  for (const Case& c : cases) {
    FakeRust rust;
    rust.refuse = true;
    EXPECT_EQ(rust.run(sample(), c.body), ZINDLE_FAILED) << c.name;
    EXPECT_EQ(rust.failure, c.message) << c.name;
    EXPECT_EQ(rust.output_writes, 0) << c.name;
  }

  FakeRust rust;
  Flat broken = sample();
  broken.tokens[1].children = 50;
  EXPECT_EQ(rust.run(broken, [](Host&, const TokenStream& input) { return input; }), ZINDLE_FAILED);
  EXPECT_FALSE(rust.failure.empty());
}

TEST(RunExpansion, TheEngineJoinsThroughTheHost) {
  // `[< a b >]` as the compiler would hand it over.
  Flat flat;
  flat.group(ZINDLE_DELIM_BRACKET, 4, 0, 1, 2, 3)
      .punct('<', false, 1)
      .ident("a", 2, 4)
      .ident("b", 3, 5)
      .punct('>', false, 4);
  FakeRust rust;
  const zindle_flat_stream view = flat.view();
  const zindle_host_callbacks table = rust.callbacks();
  const zindle_output_sink output = rust.output_sink();
  const zindle_text_sink failed = rust.failure_sink();
  ASSERT_EQ(zindle_rustc_expand(&view, &table, &output, &failed), ZINDLE_CHANGED) << rust.failure;
  EXPECT_EQ(rust.calls, std::vector<std::string>{"ident ab @1"});
  ASSERT_EQ(rust.instrs.size(), 1u);
  EXPECT_EQ(rust.instrs[0].op, ZINDLE_OP_ORIGINAL);
  EXPECT_EQ(rust.instrs[0].handle, 100u);
}

}  // namespace
}  // namespace zindle::rustc
