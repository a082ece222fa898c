// The native host against the real compiler: the probe macros in tests/native/probe report
// what `proc_macro` makes of a table of inputs, and the native lexer, printer and
// identifier and literal rules must agree. Skipped when no `rustc` can be run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/native/lexer/lexer.h"
#include "hosts/native/lexer/source_map.h"
#include "hosts/native/native_host.h"
#include "hosts/native/printer.h"
#include "tests/cpp/native_describe.h"
#include "tests/cpp/rustc_oracle.h"
#include "text/quoted.h"

namespace zindle::native {
namespace {

namespace fs = std::filesystem;

using testing::invisible;
using testing::mixed;
using testing::read_file;
using testing::rebuilt;
using testing::rust_string;
using testing::Rustc;

// The cases of tests/native/print_cases.txt.
std::vector<std::string> print_cases() {
  // read_file gives empty text when the file can't be opened, so a wrong ZINDLE_SOURCE_DIR yields
  // an empty table here and no error. The assertion on `cases` in
  // LexerAndPrinterAgreeOnTheCaseTable is what notices that.
  const std::string text = read_file(fs::path(ZINDLE_SOURCE_DIR) / "tests/native/print_cases.txt");
  std::vector<std::string> cases;
  std::string current;
  // Tells whether a `%%` line has been seen. Text above the first one is a preamble: it is
  // collected like a case but cleared unpushed when that line arrives.
  bool started = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Any line that begins with `%%` ends one case and starts the next. The rest of the line is
    // ignored, and two such lines in a row add no empty case.
    if (line.rfind("%%", 0) == 0) {
      if (started && !current.empty()) cases.push_back(current);
      current.clear();
      started = true;
      continue;
    }
    // The newline goes in front of a line, and only once the case has text, so blank lines at the
    // start of a case vanish while later ones stay. The lines "", "a", "", "b" become "a\n\nb". A
    // case whose last line has text carries no final newline, which the line counting in the spans
    // test relies on.
    if (!current.empty()) current += '\n';
    current += line;
  }
  // No `%%` line follows the last case, so it is pushed here.
  if (!current.empty()) cases.push_back(current);
  return cases;
}

// Appends to `out` the position of each tree in the notation of the probe's `spans!` records. A
// group is followed by the places of its two delimiters and then its content in parentheses, by
// recursion. `line_offset` is the number of lines that stand above the case in the generated
// crate.
void positions_into(const SourceMap& map, std::uint32_t line_offset, const TokenStream& stream,
                    std::string& out) {
  // Only the lines are shifted. Columns need no correction because each case starts on a line of
  // its own in the generated crate.
  auto place = [&](Span span) {
    const SpanLocation loc = map.locate(span);
    return std::to_string(loc.line + line_offset) + ":" + std::to_string(loc.column) + "-" +
           std::to_string(loc.end_line + line_offset) + ":" + std::to_string(loc.end_column);
  };
  for (const TokenTree& tree : stream) {
    out += place(tree.span()) + " ";
    if (const Group* g = tree.group()) {
      out += "open " + place(g->span_open()) + " close " + place(g->span_close()) + " ( ";
      positions_into(map, line_offset, g->stream(), out);
      out += ") ";
    }
  }
}

TEST(RustcOracle, SpansPointWhereTheCompilersPoint) {
  const Rustc rustc;
  // The skip returns from the test body, so it has to stand before the first compilation: the
  // scratch directory and the built probe library can be relied on only when ready() is true.
  REQUIRE_RUSTC(rustc);
  const std::vector<std::string> cases = print_cases();
  std::string source;
  std::vector<std::uint32_t> first_lines;
  // The line of the crate on which the next case's `probe::spans!` header will stand, counted from
  // 1.
  std::uint32_t line = 1;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The newline before the closing braces matters: without it, a case that ends in a `//`
    // comment would swallow them.
    source += "probe::spans!{[" + std::to_string(i) + "]{\n" + cases[i] + "\n}}\n";
    // The header takes a line of its own, so the case text begins on the one after it.
    first_lines.push_back(line + 1);
    line += static_cast<std::uint32_t>(std::count(cases[i].begin(), cases[i].end(), '\n')) + 3;
  }
  const Rustc::Run run = rustc.compile(source, "spans");
  // One rejected case fails the whole crate, so nothing is compared unless everything compiled.
  ASSERT_TRUE(run.ok) << run.diagnostics;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SourceMap map;
    auto lexed = lex(map, map.add_file("case.rs", cases[i]));
    ASSERT_TRUE(lexed.ok()) << cases[i];
    std::string native;
    positions_into(map, first_lines[i] - 1, lexed.value(), native);
    // positions_into leaves a space after each tree, and the record has none at its end.
    while (!native.empty() && native.back() == ' ')
      native.pop_back();
    // `at` throws when the probe printed no record for this case, so a lost record fails the test
    // and is not taken for an empty one.
    EXPECT_EQ(native, run.records.at(std::to_string(i))) << cases[i];
  }
}

// Each case is checked five ways against one compilation: the tree structure, the plain printout,
// and the printouts after three rewrites that the probe and the helpers in rustc_oracle.h make in
// the same way.
TEST(RustcOracle, LexerAndPrinterAgreeOnTheCaseTable) {
  const Rustc rustc;
  REQUIRE_RUSTC(rustc);
  const std::vector<std::string> cases = print_cases();
  ASSERT_FALSE(cases.empty());
  std::string source;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // The probe's name is part of the record id, as in "show0" and "mixed0". With the index alone,
    // the five records of a case would overwrite each other in the map.
    for (const char* probe : {"trees", "show", "rebuilt", "invisible", "mixed"}) {
      source += std::string("probe::") + probe + "!{[" + probe + std::to_string(i) + "]{\n" +
                cases[i] + "\n}}\n";
    }
  }
  const Rustc::Run run = rustc.compile(source);
  ASSERT_TRUE(run.ok) << run.diagnostics;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::optional<TokenStream> stream = lex_text(cases[i]);
    ASSERT_TRUE(stream.has_value()) << cases[i];
    const std::string n = std::to_string(i);
    // This compares structure before any printing, so a failure here points at the lexer, while a
    // failure only in the lines below points at the printer or a rewrite.
    EXPECT_EQ(testing::describe(*stream), run.records.at("trees" + n)) << cases[i];
    EXPECT_EQ(print(*stream), run.records.at("show" + n)) << cases[i];
    // From here on the native stream is rewritten first and then printed. The copies made by
    // `rebuilt` and `invisible` drop the layout taken from the source, so the printer has to
    // choose spaces by its own rules.
    EXPECT_EQ(print(rebuilt(*stream)), run.records.at("rebuilt" + n)) << cases[i];
    EXPECT_EQ(print(invisible(*stream)), run.records.at("invisible" + n)) << cases[i];
    EXPECT_EQ(print(mixed(*stream)), run.records.at("mixed" + n)) << cases[i];
  }
}

// One crate asks about all the texts. A refused text must therefore come back as an `err` record
// and not as a compile error, which would end the test for the others as well.
TEST(RustcOracle, IdentNewAcceptsTheSameTexts) {
  const Rustc rustc;
  REQUIRE_RUSTC(rustc);
  const std::vector<std::string> texts = {
      "x", "_", "_x", "__", "_1", "fn", "self", "Self", "super", "crate", "async", "dyn", "gen",
      "try", "union", "macro_rules", "static", "$crate", "r", "b", "br", "cr", "ab",
      // Raw forms are never accepted by `Ident::new`.
      "r#x", "r#fn", "r#_", "r#self", "r#", "r#r#x",
      // Not identifiers.
      "", "1a", "a b", "x-y", "'a", "'static", "'", "a.b", "a\nb", "$x", "crate$",
      // Unicode: XID rules after NFC.
      "é", "e\xCC\x81", "a\xCC\x81",
      "\xCC\x81"
      "a",
      "ñ", "\xE2\x84\xAB", "A\xCC\x8A", "\xE2\x84\x8C", "\xEF\xAC\x81", "a\xE2\x80\x8D",
      "x\xC2\xA0", "\xF0\x9F\x99\x82", "a\xF0\x9F\x99\x82", "\xE5\xA4\x89\xE6\x95\xB0", "\xD9\xA0"};
  std::string source;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    source += "probe::ident_new!{[" + std::to_string(i) + "]{" + rust_string(texts[i]) + "}}\n";
  }
  const Rustc::Run run = rustc.compile(source);
  ASSERT_TRUE(run.ok) << run.diagnostics;
  NativeHost host;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::optional<Ident> ident = host.make_ident(texts[i], Span{});
    // The identifier's spelling is compared along with its acceptance, so a host that takes the
    // right texts but stores them in another form fails too. display() keeps an `r#` prefix, so a
    // raw identifier can't pass for a plain one.
    const std::string native = ident ? "ok:" + ident->display() : "err";
    EXPECT_EQ(native, run.records.at(std::to_string(i))) << rust_string(texts[i]);
  }
}

TEST(RustcOracle, StringLiteralsEscapeAlike) {
  const Rustc rustc;
  REQUIRE_RUSTC(rustc);
  // The value with a NUL is built with an explicit length of 5, since a std::string made from the
  // bare literal would stop at the NUL and hold only "nul".
  const std::vector<std::string> values = {"plain",
                                           "quote\"d",
                                           "apos'",
                                           "back\\slash",
                                           "nl\nx",
                                           "tab\t",
                                           "cr\r",
                                           std::string("nul\0x", 5),
                                           "bell\x07",
                                           "del\x7F",
                                           "\xC3\xA9",
                                           "e\xCC\x81",
                                           "\xCC\x81start",
                                           "\xE2\x80\x8B",
                                           "\xE2\x80\x8D",
                                           "\xC2\xA0",
                                           "\xE2\x80\xA8",
                                           "\xEE\x80\x80",
                                           "\xF4\x8F\xBF\xBF",
                                           "\xEF\xBB\xBF",
                                           "\xF0\x9F\x99\x82",
                                           "\xCD\xB8",
                                           "{}",
                                           "\x1B",
                                           "a\xCC\x88\xCC\x88",
                                           "\xED\x9F\xBF",
                                           "\xE2\x80\xAE",
                                           "\xC2\x85",
                                           "\xC2\xAD",
                                           "\xF3\xA0\x80\x81",
                                           "\xE0\xA4\x95\xE0\xA5\x8D",
                                           "",
                                           " "};
  std::string source;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // rust_string is only the transport and escapes more than needed. The spelling under test is
    // the one the probe reports back, which `quoted` has to reproduce.
    source +=
        "probe::literal_string!{[" + std::to_string(i) + "]{" + rust_string(values[i]) + "}}\n";
  }
  const Rustc::Run run = rustc.compile(source);
  ASSERT_TRUE(run.ok) << run.diagnostics;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The failure message uses the escaped form, so that control and invisible characters can be
    // read in the log.
    EXPECT_EQ(quoted(values[i]), run.records.at(std::to_string(i))) << rust_string(values[i]);
  }
}

// `Literal::from_str` on texts that lex cleanly (others make the compiler report errors
// of its own, which `is_single_literal` exists to prevent). The one difference is on
// purpose: the compiler also takes a negative number, `-1`, which is no literal token.
TEST(RustcOracle, SingleLiteralMatchesLiteralFromStr) {
  const Rustc rustc;
  REQUIRE_RUSTC(rustc);
  // A bare `-1` is left out of the table because the two sides differ on it by design. The
  // neighbouring forms `- 1`, `--1` and `-"a"` are in, and both must refuse them.
  const std::vector<std::string> texts = {
      "1", "1u8", "0x1F", "0b1010_u64", "0o7", "1.", "1.5e-3f64", "1e10", "1e3e4", "0b1f32", "'a'",
      "b'a'", "'\\''", "\"abc\"", "\"abc\"suffix", "r#\"a\"b\"#", "br\"x\"", "c\"x\"", "cr#\"x\"#",
      "'\\u{10FFFF}'", "\"multi\nline\"", "'c'suffix", "1.0e5x",
      // Not one literal.
      "1 2", " 1", "1 ", "1/**/", "/**/1", "true", "x", "r#x", "1.f32", "1..", "1.0.0", "(1)",
      "[\"a\"]", "'a", "- 1", "--1", "-\"a\"", "\"a\" \"b\"", "\"a\"\"b\"", "1,", "/// doc",
      "'a'b'c'", "#\"a\"#", "1.max", "\"a\r\nb\"",
      "\xEF\xBB\xBF"
      "1",
      "#!\n1"};
  std::string source;
  std::vector<std::string> run_texts;
  for (const std::string& text : texts) {
    // A text that does not lex would make the compiler report an error and so spoil the single
    // crate shared by all texts. The assertion stops the test before that crate is compiled.
    ASSERT_TRUE(lex_text(text).has_value()) << text;
    source += "probe::literal_from_str!{[" + std::to_string(run_texts.size()) + "]{" +
              rust_string(text) + "}}\n";
    // The id written above is the size before this push, so it equals the text's index in
    // `run_texts`, which the comparison loop uses.
    run_texts.push_back(text);
  }
  const Rustc::Run run = rustc.compile(source, "literals");
  ASSERT_TRUE(run.ok) << run.diagnostics;
  NativeHost host;
  for (std::size_t i = 0; i < run_texts.size(); ++i) {
    const std::optional<Literal> literal = host.make_literal(run_texts[i]);
    // An accepted literal must also keep its text unchanged, suffix and inner newlines included,
    // to match the record.
    EXPECT_EQ(literal ? "ok:" + literal->text() : "err", run.records.at(std::to_string(i)))
        << rust_string(run_texts[i]);
  }
}

// Texts for `TokenStream::from_str`: the native lexer must refuse exactly those the
// compiler has anything to say about.
TEST(RustcOracle, FromStrTakesAndRefusesTheSameTexts) {
  const Rustc rustc;
  REQUIRE_RUSTC(rustc);
  // The headings inside the table only guide the reader. The loop never uses them: whether a text
  // is accepted is decided by the compiler's answer alone.
  const std::vector<std::string> texts = {
      // Accepted.
      "#!/bin/sh\nx", "#! x ` y", "#![x] y", "#! /* c */ [x] y", "#! /// d\n[x]", "#!",
      "\xEF\xBB\xBF"
      "a b",
      "a \xEF\xBB\xBF", "a + b", "r#x", "'a", "'r#a", "1u8", "1e3e4", "0b1f32", "\"a\"suffix",
      "r#\"a\"#", "/// doc\nx", "c\"\\xff\"", "b'\\xff'", "'\\u{10FFFF}'", "#\"a\"#", "##",
      "\"a\\\n  b\"", "a/*/**/*/b", "x\r\ny", "r#a\"b\"", "r#a#", "\"a\"b\"c\"", "1a\"b\"",
      "\xE2\x84\x8C x",
      // Refused.
      "\"open", "'ab'", "''", "'\t'", "\"\\q\"", "\"\\x80\"", "\"\\u{D800}\"", "b\"\\u{41}\"",
      "c\"\\0\"", "cr\"\\0\"", "b\"\xC3\xA9\"", "0x", "0b2", "1e", "0x1.5", "0b1e3", "\"a\"_",
      "foo\"x\"", "foo#", "foo'x'", "c'x'", "rb\"x\"", "'a#", "r#_", "r#crate", "r#self", "r#super",
      "r#Self", "'r#_", "'r#self", "'1a", "/* open", "/** open", "/// a\rb", "a ` b",
      "a \xE2\x80\x8B b", "(a]", "a)", "{a", "r##a", "r#\"open", "'\\u{}'", "\"\\u{1234567}\"",
      "\"a\\\n\n b\"",
      "\"a\\\n\xC2\xA0"
      "b\"",
      "'r#a'", "\"\xE2\x80\xAE\"", "// \xE2\x80\xAE\nx", "\"a\rb\"", "\\", "'\\'", "b'ab'",
      // A first line `#!...` is dropped unless an attribute starts there.
      "#![x] \"open", "#! x\n` y"};
  std::vector<std::string> sources;
  for (const std::string& text : texts) {
    // Each text gets a crate of its own, since a complaint from the compiler has to be traced to
    // one text. The id can be 0 throughout because each crate's output goes to a separate file.
    sources.push_back("probe::reparse!{[0]{" + rust_string(text) + "}}\n");
  }
  // If the shell command as a whole fails, the results keep their defaults, which are not quiet
  // and have no output. Texts that the native lexer accepts then show up as mismatches.
  const std::vector<Rustc::Compiled> results = rustc.compile_each(sources);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::optional<TokenStream> stream = lex_text(texts[i]);
    // `quiet` needs exit status 0 and an empty log, so a text that compiles with a mere warning
    // counts as refused.
    EXPECT_EQ(stream.has_value(), results[i].quiet) << rust_string(texts[i]);
    // When only one side accepts, the check above has already failed, and there is either no
    // stream to print or no output worth comparing.
    if (stream && results[i].quiet) {
      // The raw output is compared with its markers and final newline, not through probe_records,
      // so anything extra that was printed also counts as a difference.
      EXPECT_EQ("@@0@@" + print(*stream) + "@@end@@\n", results[i].output) << rust_string(texts[i]);
    }
  }
}

// Source files the compiler's lexer refuses: the native lexer gives the message, the error
// code and the label of the compiler's first error and points where its ` --> ` line points.
TEST(RustcOracle, LexErrorsSayAndPointAsTheCompilersDo) {
  const Rustc rustc;
  REQUIRE_RUSTC(rustc);
  // Each text is a whole crate with no probe call around it. The compiler's lines and columns
  // therefore match the native ones directly, without the offset that the spans test needs.
  const std::vector<std::string> sources = {"\"abc",
                                            "b\"abc",
                                            "'ab'",
                                            "''",
                                            "'\t'",
                                            "\"\\q\"",
                                            "b\"\\q\"",
                                            "\"\\x80\"",
                                            "\"\\x4\"",
                                            "\"\\u{110000}\"",
                                            "\"\\u{D800}\"",
                                            "\"\\u{1234567}\"",
                                            "\"\\u{}\"",
                                            "\"\\u{_1}\"",
                                            "\"\\u1234\"",
                                            "b\"\\u{41}\"",
                                            "b\"\xC3\xA9"
                                            "\"",
                                            "br\"\xC3\xA9"
                                            "\"",
                                            "b'\xC3\xA9"
                                            "'",
                                            "c\"\\0\"",
                                            "c\"\\u{0}\"",
                                            "r##a",
                                            "0x",
                                            "0b_",
                                            "0b2",
                                            "0o8",
                                            "1e",
                                            "1.0e+",
                                            "0x1.5",
                                            "0b1e3",
                                            "\"a\"_",
                                            "foo\"x\"",
                                            "foo#",
                                            "c'x'",
                                            "rb\"x\"",
                                            "'a#",
                                            "r#_",
                                            "r#crate",
                                            "'r#_",
                                            "/* open /* nested */",
                                            "/** open",
                                            "/// a\rb\n",
                                            "\"a\rb\"",
                                            "a ` b",
                                            "a \xE2\x80\x8B"
                                            " b",
                                            "(a]",
                                            "a)",
                                            "{a",
                                            "fn f() {\n  \"\\q\"\n}",
                                            "x\n  (\n",
                                            "a\n  \"open",
                                            "'\\u{}'",
                                            "\"\\xg1\"",
                                            "b'ab'",
                                            "'a'b'",
                                            "'\\n",
                                            "'r#a'",
                                            "br#x",
                                            "\"\\",
                                            "'\\x8'",
                                            "1.0e_",
                                            "c\"abc",
                                            "b'a",
                                            "b''",
                                            "'\\u{12",
                                            "\"\\u{12",
                                            "b\"\\xg\"",
                                            "c\"\\x00\"",
                                            "'\\q'",
                                            "\"a\\",
                                            "{(a]}",
                                            "fn f() {\n    (x]\n}\n",
                                            "b'\\u{41}'",
                                            "c\"\\u{110000}\"",
                                            "x\n/// a\rb",
                                            "/** a\r */",
                                            "'\\x80'",
                                            "b'\\x8'",
                                            "\"\\u{FFFFFF}\"",
                                            "r\"a\rb\"",
                                            "0o",
                                            "0b",
                                            "0x_",
                                            "0b12",
                                            "1.0e",
                                            "0x1.0",
                                            "0o1.5",
                                            "0b1.0e3",
                                            "1e_",
                                            "'",
                                            "\"\\u{d800}\"",
                                            "a#",
                                            "b#",
                                            "x r#\"abc",
                                            "x br##\"abc\"#",
                                            "x cr\"abc"};
  const std::vector<Rustc::Compiled> results = rustc.compile_each(sources);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // These fill in the order message, place, label, and each branch below waits for the one
    // before it. That ties all of them to the compiler's first error. `code` and `label` may
    // rightly stay empty.
    std::string message, code, place, label;
    std::istringstream lines(results[i].diagnostics);
    for (std::string line; std::getline(lines, line);) {
      if (message.empty() && line.rfind("error", 0) == 0) {
        // Cuts after the first ": ", which works both for `error: ...` and for `error[E0765]:
        // ...`.
        message = line.substr(line.find(": ") + 2);
        // "error[" is 6 characters long. In `error[E0765]: ...` the bracket closes at index 11, so
        // 11 - 6 = 5 characters are taken: "E0765".
        if (line.starts_with("error[")) code = line.substr(6, line.find(']') - 6);
      } else if (!message.empty() && place.empty() && line.find(" --> ") != std::string::npos) {
        // Line and column are found from the right, so colons in the path do no harm: ` -->
        // /tmp/d/each0.rs:1:5` gives "1:5".
        const std::size_t column = line.rfind(':');
        place = line.substr(line.rfind(':', column - 1) + 1);
      } else if (!place.empty() && line.find("| ") != std::string::npos &&
                 line.find_first_not_of(' ') == line.find('|')) {
        // The marks under the source line, then the label.
        const std::size_t marks = line.find_first_not_of(' ', line.find('|') + 1);
        // Gutter lines whose first mark is not `^` belong to a secondary place or to the drawing
        // of a span over several lines, so the search goes on.
        if (marks == std::string::npos || line[marks] != '^') continue;
        const std::size_t after = line.find_first_not_of('^', marks);
        // In `  | ^^^ some label`, `after` is the space behind the marks and the label starts one
        // further on. Marks with nothing behind them leave the label empty, and the native label
        // must then be empty too.
        if (after != std::string::npos) label = line.substr(after + 1);
        // Labels stacked with secondary places are not compared.
        if (label.find_first_of("^-|") != std::string::npos) label = "(stacked)";
        // The first line of primary marks settles the label even when it has none. Reading on
        // would pick up the marks of a later error.
        break;
      }
    }
    SourceMap map;
    auto lexed = lex(map, map.add_file("case.rs", sources[i]));
    // This has to be fatal, because the next line reads the error, which exists only when lexing
    // failed.
    ASSERT_FALSE(lexed.ok()) << rust_string(sources[i]);
    const LexError& error = lexed.error();
    const SpanLocation at = map.locate(error.span);
    EXPECT_EQ(error.message, message) << rust_string(sources[i]);
    EXPECT_EQ(error.code, code) << rust_string(sources[i]);
    // Only the label is skipped for stacked marks. Message, code and position are still compared
    // for these sources.
    if (label != "(stacked)") {
      EXPECT_EQ(error.label, label) << rust_string(sources[i]);
    }
    // Only the start of the native span is checked, as the ` --> ` line names no end. If the
    // compiler reported no error at all, `place` is empty and this fails.
    EXPECT_EQ(std::to_string(at.line) + ":" + std::to_string(at.column), place)
        << rust_string(sources[i]);
  }
}

}  // namespace
}  // namespace zindle::native
