// The native printer: lexed streams keep their source spacing, built streams get the
// compiler's spacing rules, long lines wrap like the compiler's. Expected strings were
// taken from `proc_macro::TokenStream::to_string` of rustc 1.95 (tests/native/probe).
#include "hosts/native/printer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hosts/native/lexer/lexer.h"
#include "tests/cpp/case_names.h"

namespace zindle::native {
namespace {

using zindle::testing::case_names;
using zindle::testing::print_case;

std::string printed(std::string_view source) {
  const std::optional<TokenStream> stream = lex_text(source);
  EXPECT_TRUE(stream.has_value()) << source;
  return stream ? print(*stream) : "";
}

struct PrintCase {
  const char* source;
  const char* printed;
  const char* name = nullptr;  // for a source that says little as a test name
};

void PrintTo(const PrintCase& c, std::ostream* os) {
  print_case(*os, "source", c.source, "printed", c.printed);
}

class PrintLexed : public ::testing::TestWithParam<PrintCase> {};

TEST_P(PrintLexed, AsTheCompilerPrintsIt) {
  EXPECT_EQ(printed(GetParam().source), GetParam().printed);
}

const auto kSourceSpacing = ::testing::Values(
    PrintCase{"a+b x::y a + b", "a+b x::y a + b"},
    // A space goes only where the source had one, except that `{` and `}` pair up.
    PrintCase{"{x} { x } {x } { x}", "{x} { x } {x} { x }", "braces"},
    PrintCase{"f(x) (a,b) a.b x..y x ..=y", "f(x) (a,b) a.b x..y x ..=y"},
    PrintCase{"a /* c */ b//d\nc", "a b c"}, PrintCase{"if(x) foo (x) $ x", "if(x) foo(x) $x"},
    PrintCase{"a , b ; c", "a, b; c"}, PrintCase{"'a &'a T 'r#b r#fn", "'a &'a T 'r#b r#fn"},
    PrintCase{"", ""});
INSTANTIATE_TEST_SUITE_P(SourceSpacing, PrintLexed, kSourceSpacing,
                         case_names(kSourceSpacing, &PrintCase::source));

const auto kDocComments = ::testing::Values(
    PrintCase{"/// hello \"w\"\nfn f() {} //! inner\nx", "/// hello \"w\"\nfn f() {} //! inner\nx"},
    PrintCase{"/** block\n * two */ x /*! b */ y", "/** block\n * two */\n x /*! b */\n y"},
    PrintCase{"{ /// doc inside a brace\nx }", "{\n    /// doc inside a brace\n    x\n}"},
    PrintCase{"#[doc = \"explicit\"] x", "#[doc = \"explicit\"] x"});
INSTANTIATE_TEST_SUITE_P(DocComments, PrintLexed, kDocComments,
                         case_names(kDocComments, &PrintCase::source));

const auto kLongLines = ::testing::Values(
    PrintCase{"a+b x::y a + b {x} { x } {x } { x} f(x) (a,b) a.b x..y x ..=y 'a &'a T "
              "#[attr] #![in] if(x)",
              "a+b x::y a + b {x} { x } {x} { x } f(x) (a,b) a.b x..y x ..=y 'a &'a T "
              "#[attr]\n#![in] if(x)",
              "breaks_before_an_attribute"},
    PrintCase{"fn f() { let x = 1; let y = 2; let z = x + y; println!(\"{}\", z); if z > 2 "
              "{ return; } else { panic!(); } }",
              "fn f()\n{\n    let x = 1; let y = 2; let z = x + y; println!(\"{}\", z); if z > "
              "2\n    { return; } else { panic!(); }\n}",
              "breaks_around_braces"});
INSTANTIATE_TEST_SUITE_P(LongLines, PrintLexed, kLongLines,
                         case_names(kLongLines, &PrintCase::source));

// Trees built the way a macro builds them: no layout, spacing from `Punct` alone.
TokenStream built(std::vector<TokenTree> trees) {
  return TokenStream(std::move(trees));
}
TokenTree ident(const char* text, bool raw = false) {
  return Ident(text, raw, Span{});
}
TokenTree punct(char c, Spacing spacing = Spacing::Alone) {
  return Punct(c, spacing);
}
TokenTree literal(const char* text) {
  return Literal(text, Span{});
}
TokenTree group(Delimiter d, std::vector<TokenTree> trees) {
  return Group(d, TokenStream(std::move(trees)));
}

struct BuiltCase {
  TokenStream stream;
  const char* printed;
};

TEST(PrintBuilt, CompilerSpacingRules) {
  const Delimiter paren = Delimiter::Parenthesis;
  const std::vector<BuiltCase> cases = {
      {built({ident("x"), punct(':', Spacing::Joint), punct(':'), ident("y")}), "x :: y"},
      {built({punct('#'), group(Delimiter::Bracket, {ident("doc"), punct('='), literal("\"a\"")})}),
       "#[doc = \"a\"]"},
      {built({punct('#'), punct('!'), group(Delimiter::Bracket, {ident("a")})}), "# ! [a]"},
      {built({ident("f"), group(paren, {ident("a"), punct(','), ident("b")})}), "f(a, b)"},
      {built({ident("if"), group(paren, {})}), "if ()"},
      {built({ident("fn"), group(paren, {})}), "fn()"},
      {built({ident("self"), group(paren, {})}), "self ()"},
      {built({ident("if", true), group(paren, {})}), "r#if()"},
      {built({ident("vec"), punct('!'), group(Delimiter::Bracket, {})}), "vec! []"},
      {built({ident("if"), punct('!'), ident("x")}), "if ! x"},
      {built({punct('$'), ident("x"), punct('$'), literal("1")}), "$x $ 1"},
      {built({ident("a"), punct('.'), ident("b"), punct('.'), punct('.')}), "a.b. ."},
      {built({ident("a"), punct('.', Spacing::Joint), punct('.'), ident("b")}), "a .. b"},
      {built({punct('\'', Spacing::Joint), ident("a"), punct('\''), ident("b")}), "'a ' b"},
      {built({punct('&'), punct('\'', Spacing::Joint), ident("a"), ident("T")}), "& 'a T"},
      {built({punct('=', Spacing::Joint), punct('>', Spacing::Joint), punct('>')}), "=>>"},
      {built({group(Delimiter::Brace, {ident("x")}), group(Delimiter::Brace, {})}), "{ x } {}"},
      {built({group(Delimiter::None, {ident("a"), punct('+'), ident("b")}), punct(';')}), "a + b;"},
  };
  for (const BuiltCase& c : cases)
    EXPECT_EQ(print(c.stream), c.printed);
}

TEST(PrintBuilt, LexedTreesInABuiltStreamLoseTheirSourceSpacing) {
  // The compiler keeps source spacing only inside the very streams its lexer made: a
  // rebuilt stream of lexed trees prints with its own rules, while an untouched lexed
  // group inside it keeps the spacing of its content.
  const TokenStream lexed = *lex_text("a+b (c+d) /// doc\n");
  std::vector<TokenTree> trees(lexed.begin(), lexed.end());
  trees.push_back(Ident("e", false, Span{}));
  EXPECT_EQ(print(built(trees)), "a + b(c+d) #[doc = \" doc\"] e");
  EXPECT_EQ(print(lexed), "a+b(c+d) /// doc\n");
}

TEST(PrintDeep, HundredThousandNestedGroups) {
  constexpr std::size_t kDepth = 100000;
  std::string source(kDepth, '(');
  source += "x";
  source.append(kDepth, ')');
  const std::optional<TokenStream> stream = lex_text(source);
  ASSERT_TRUE(stream.has_value());
  EXPECT_EQ(print(*stream), source);

  // Built groups, each with a breakable space in it. (Braces would indent every level
  // by four columns, as the compiler does, which at this depth is gigabytes of spaces.)
  TokenStream nested(std::vector<TokenTree>{Ident("x", false, Span{})});
  for (std::size_t i = 0; i < kDepth; ++i) {
    nested = TokenStream(
        std::vector<TokenTree>{Ident("a", false, Span{}), Group(Delimiter::Bracket, nested)});
  }
  const std::string text = print(nested);
  EXPECT_EQ(std::count(text.begin(), text.end(), '['), static_cast<std::ptrdiff_t>(kDepth));
  EXPECT_EQ(text.substr(text.size() - kDepth - 1), "x" + std::string(kDepth, ']'));
}

}  // namespace
}  // namespace zindle::native
