// The native host against the real compiler: the probe macros in tests/native/probe report
// what `proc_macro` makes of a table of inputs, and the native lexer, printer and
// identifier and literal rules must agree. Skipped when no `rustc` can be run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host/native/lexer.h"
#include "host/native/native_host.h"
#include "host/native/printer.h"
#include "host/native/source_map.h"
#include "src/unicode/utf8.h"
#include "tests/cpp/native_describe.h"

namespace zindle::native {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_file(const fs::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A Rust string literal whose value is `text`.
std::string rust_string(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8::decode(text, pos);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char buffer[16];
      std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out + "\"";
}

// The compiler with the probe macros built, in a scratch directory of its own.
class Rustc {
 public:
  Rustc() {
    rustc_ = find_rustc();
    if (rustc_.empty()) return;
    std::string pattern = (fs::temp_directory_path() / "zindle-oracle-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    const fs::path probe = fs::path(ZINDLE_SOURCE_DIR) / "tests/native/probe/probe.rs";
    const std::string command =
        shell_quote(rustc_) + " --edition 2021 --crate-type proc-macro --crate-name probe -o " +
        shell_quote((dir_ / "libprobe.so").string()) + " " + shell_quote(probe.string()) + " >" +
        shell_quote((dir_ / "build.log").string()) + " 2>&1";
    ready_ = std::system(command.c_str()) == 0;
  }
  ~Rustc() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }
  Rustc(const Rustc&) = delete;
  Rustc& operator=(const Rustc&) = delete;

  bool ready() const { return ready_; }

  // $RUSTC, else `rustc` on the path, else rustup's usual place.
  static std::string find_rustc() {
    std::vector<std::string> candidates;
    if (const char* env = std::getenv("RUSTC"); env != nullptr && *env != '\0') {
      candidates.emplace_back(env);
    }
    candidates.emplace_back("rustc");
    if (const char* cargo_home = std::getenv("CARGO_HOME"); cargo_home != nullptr) {
      candidates.push_back(std::string(cargo_home) + "/bin/rustc");
    }
    if (const char* home = std::getenv("HOME"); home != nullptr) {
      candidates.push_back(std::string(home) + "/.cargo/bin/rustc");
    }
    for (const std::string& candidate : candidates) {
      const std::string command = shell_quote(candidate) + " --version >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0) return candidate;
    }
    return {};
  }

  struct Run {
    bool ok = false;
    std::string diagnostics;
    std::map<std::string, std::string> records;  // id -> what the probe printed
  };

  // Compiles `source` (a library crate using the probe) and collects the records.
  Run compile(const std::string& source, const std::string& name = "cases") const {
    const fs::path file = dir_ / (name + ".rs");
    write_file(file, source);
    const fs::path out = dir_ / (name + ".out");
    const fs::path err = dir_ / (name + ".err");
    const std::string command =
        shell_quote(rustc_) + " --edition 2021 --crate-type lib --emit=metadata --extern probe=" +
        shell_quote((dir_ / "libprobe.so").string()) + " -o " +
        shell_quote((dir_ / (name + ".rmeta")).string()) + " " + shell_quote(file.string()) + " >" +
        shell_quote(out.string()) + " 2>" + shell_quote(err.string());
    Run run;
    run.ok = std::system(command.c_str()) == 0;
    run.diagnostics = read_file(err);
    const std::string text = read_file(out);
    for (std::size_t pos = text.find("@@"); pos != std::string::npos; pos = text.find("@@", pos)) {
      const std::size_t id_end = text.find("@@", pos + 2);
      const std::size_t end = text.find("@@end@@", id_end + 2);
      if (id_end == std::string::npos || end == std::string::npos) break;
      run.records[text.substr(pos + 2, id_end - pos - 2)] =
          text.substr(id_end + 2, end - id_end - 2);
      pos = end + 7;
    }
    return run;
  }

  struct Compiled {
    bool quiet = false;       // accepted without a word
    std::string output;       // what the probe printed
    std::string diagnostics;  // what the compiler said
  };

  // Several compilations side by side.
  std::vector<Compiled> compile_each(const std::vector<std::string>& sources) const {
    std::string script;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const std::string name = "each" + std::to_string(i);
      write_file(dir_ / (name + ".rs"), sources[i]);
      script += name + "\n";
    }
    write_file(dir_ / "each.list", script);
    const std::string command =
        "cd " + shell_quote(dir_.string()) + " && xargs -P 6 -I{} sh -c " +
        shell_quote(shell_quote(rustc_) +
                    " --edition 2021 --crate-type lib --emit=metadata --extern "
                    "probe=libprobe.so -o {}.rmeta {}.rs >{}.out 2>{}.log; echo $? >{}.status") +
        " <each.list";
    std::vector<Compiled> results(sources.size());
    if (std::system(command.c_str()) != 0) return results;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const std::string name = "each" + std::to_string(i);
      results[i].quiet = read_file(dir_ / (name + ".status")) == "0\n" &&
                         read_file(dir_ / (name + ".log")).empty();
      results[i].output = read_file(dir_ / (name + ".out"));
      results[i].diagnostics = read_file(dir_ / (name + ".log"));
    }
    return results;
  }

 private:
  std::string rustc_;
  fs::path dir_;
  bool ready_ = false;
};

#define REQUIRE_RUSTC(rustc)                                              \
  if (!(rustc).ready()) {                                                 \
    GTEST_SKIP() << "rustc (or $RUSTC) could not build the probe macros"; \
  }

// The cases of tests/native/print_cases.txt.
std::vector<std::string> print_cases() {
  const std::string text = read_file(fs::path(ZINDLE_SOURCE_DIR) / "tests/native/print_cases.txt");
  std::vector<std::string> cases;
  std::string current;
  bool started = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("%%", 0) == 0) {
      if (started && !current.empty()) cases.push_back(current);
      current.clear();
      started = true;
      continue;
    }
    if (!current.empty()) current += '\n';
    current += line;
  }
  if (!current.empty()) cases.push_back(current);
  return cases;
}

// What a macro gets when it rebuilds every group and punct (and so loses the source's
// spacing everywhere).
TokenStream rebuilt(const TokenStream& stream) {
  std::vector<TokenTree> trees;
  for (const TokenTree& tree : stream) {
    if (const Group* g = tree.group()) {
      trees.emplace_back(Group(g->delimiter(), rebuilt(g->stream())));
    } else if (const Punct* p = tree.punct()) {
      trees.emplace_back(Punct(p->ch(), p->spacing()));
    } else {
      TokenTree copy = tree;
      copy.host().layout = 0;
      trees.push_back(std::move(copy));
    }
  }
  return TokenStream(std::move(trees));
}

void positions_into(const SourceMap& map, std::uint32_t line_offset, const TokenStream& stream,
                    std::string& out) {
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
  REQUIRE_RUSTC(rustc);
  const std::vector<std::string> cases = print_cases();
  std::string source;
  std::vector<std::uint32_t> first_lines;
  std::uint32_t line = 1;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    source += "probe::spans!{[" + std::to_string(i) + "]{\n" + cases[i] + "\n}}\n";
    first_lines.push_back(line + 1);
    line += static_cast<std::uint32_t>(std::count(cases[i].begin(), cases[i].end(), '\n')) + 3;
  }
  const Rustc::Run run = rustc.compile(source, "spans");
  ASSERT_TRUE(run.ok) << run.diagnostics;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SourceMap map;
    auto lexed = lex(map, map.add_file("case.rs", cases[i]));
    ASSERT_TRUE(std::holds_alternative<TokenStream>(lexed)) << cases[i];
    std::string native;
    positions_into(map, first_lines[i] - 1, std::get<TokenStream>(lexed), native);
    while (!native.empty() && native.back() == ' ')
      native.pop_back();
    EXPECT_EQ(native, run.records.at(std::to_string(i))) << cases[i];
  }
}

// Every tree wrapped in an invisible group, content rebuilt, as the probe's `invisible!`.
TokenStream invisible(const TokenStream& stream) {
  std::vector<TokenTree> trees;
  for (const TokenTree& tree : stream) {
    TokenTree inner = tree;
    if (const Group* g = tree.group()) {
      inner = Group(g->delimiter(), invisible(g->stream()));
    } else if (const Punct* p = tree.punct()) {
      inner = Punct(p->ch(), p->spacing());
    } else {
      inner.host().layout = 0;
    }
    trees.emplace_back(Group(Delimiter::None, TokenStream(std::vector<TokenTree>{inner})));
  }
  return TokenStream(std::move(trees));
}

// The top-level identifiers made anew, `end` added, everything else kept, as the probe's
// `mixed!`. (Without a new tree the native printer would take the stream for the lexer's
// own, which the compiler tells apart by identity.)
TokenStream mixed(const TokenStream& stream) {
  std::vector<TokenTree> trees;
  for (const TokenTree& tree : stream) {
    const Ident* ident = tree.ident();
    if (ident != nullptr && !ident->is_raw()) {
      trees.emplace_back(Ident(ident->text(), false, ident->span()));
    } else {
      trees.push_back(tree);
    }
  }
  trees.emplace_back(Ident("end", false, Span{}));
  return TokenStream(std::move(trees));
}

TEST(RustcOracle, LexerAndPrinterAgreeOnTheCaseTable) {
  const Rustc rustc;
  REQUIRE_RUSTC(rustc);
  const std::vector<std::string> cases = print_cases();
  ASSERT_FALSE(cases.empty());
  std::string source;
  for (std::size_t i = 0; i < cases.size(); ++i) {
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
    EXPECT_EQ(testing::describe(*stream), run.records.at("trees" + n)) << cases[i];
    EXPECT_EQ(print(*stream), run.records.at("show" + n)) << cases[i];
    EXPECT_EQ(print(rebuilt(*stream)), run.records.at("rebuilt" + n)) << cases[i];
    EXPECT_EQ(print(invisible(*stream)), run.records.at("invisible" + n)) << cases[i];
    EXPECT_EQ(print(mixed(*stream)), run.records.at("mixed" + n)) << cases[i];
  }
}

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
    const std::string native = ident ? "ok:" + ident->display() : "err";
    EXPECT_EQ(native, run.records.at(std::to_string(i))) << rust_string(texts[i]);
  }
}

TEST(RustcOracle, StringLiteralsEscapeAlike) {
  const Rustc rustc;
  REQUIRE_RUSTC(rustc);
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
    source +=
        "probe::literal_string!{[" + std::to_string(i) + "]{" + rust_string(values[i]) + "}}\n";
  }
  const Rustc::Run run = rustc.compile(source);
  ASSERT_TRUE(run.ok) << run.diagnostics;
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(string_literal_text(values[i]), run.records.at(std::to_string(i)))
        << rust_string(values[i]);
  }
}

// `Literal::from_str` on texts that lex cleanly (others make the compiler report errors
// of its own, which `is_single_literal` exists to prevent). The one difference is on
// purpose: the compiler also takes a negative number, `-1`, which is no literal token.
TEST(RustcOracle, SingleLiteralMatchesLiteralFromStr) {
  const Rustc rustc;
  REQUIRE_RUSTC(rustc);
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
    ASSERT_TRUE(lex_text(text).has_value()) << text;
    source += "probe::literal_from_str!{[" + std::to_string(run_texts.size()) + "]{" +
              rust_string(text) + "}}\n";
    run_texts.push_back(text);
  }
  const Rustc::Run run = rustc.compile(source, "literals");
  ASSERT_TRUE(run.ok) << run.diagnostics;
  NativeHost host;
  for (std::size_t i = 0; i < run_texts.size(); ++i) {
    const std::optional<Literal> literal = host.make_literal(run_texts[i]);
    EXPECT_EQ(literal ? "ok:" + literal->text() : "err", run.records.at(std::to_string(i)))
        << rust_string(run_texts[i]);
  }
}

// Texts for `TokenStream::from_str`: the native lexer must refuse exactly those the
// compiler has anything to say about.
TEST(RustcOracle, FromStrTakesAndRefusesTheSameTexts) {
  const Rustc rustc;
  REQUIRE_RUSTC(rustc);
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
    sources.push_back("probe::reparse!{[0]{" + rust_string(text) + "}}\n");
  }
  const std::vector<Rustc::Compiled> results = rustc.compile_each(sources);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::optional<TokenStream> stream = lex_text(texts[i]);
    EXPECT_EQ(stream.has_value(), results[i].quiet) << rust_string(texts[i]);
    if (stream && results[i].quiet) {
      EXPECT_EQ("@@0@@" + print(*stream) + "@@end@@\n", results[i].output) << rust_string(texts[i]);
    }
  }
}

// Source files the compiler's lexer refuses: the native lexer gives the message of the
// compiler's first error and points where its ` --> ` line points.
TEST(RustcOracle, LexErrorsSayAndPointAsTheCompilersDo) {
  const Rustc rustc;
  REQUIRE_RUSTC(rustc);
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
                                            "b#"};
  const std::vector<Rustc::Compiled> results = rustc.compile_each(sources);
  for (std::size_t i = 0; i < sources.size(); ++i) {
    std::string message, place;
    std::istringstream lines(results[i].diagnostics);
    for (std::string line; std::getline(lines, line);) {
      if (message.empty() && line.rfind("error", 0) == 0) {
        message = line.substr(line.find(": ") + 2);
      } else if (!message.empty() && line.find(" --> ") != std::string::npos) {
        const std::size_t column = line.rfind(':');
        place = line.substr(line.rfind(':', column - 1) + 1);
        break;
      }
    }
    SourceMap map;
    auto lexed = lex(map, map.add_file("case.rs", sources[i]));
    ASSERT_TRUE(std::holds_alternative<LexError>(lexed)) << rust_string(sources[i]);
    const LexError& error = std::get<LexError>(lexed);
    const SpanLocation at = map.locate(error.span);
    EXPECT_EQ(error.message, message) << rust_string(sources[i]);
    EXPECT_EQ(std::to_string(at.line) + ":" + std::to_string(at.column), place)
        << rust_string(sources[i]);
  }
}

}  // namespace
}  // namespace zindle::native
