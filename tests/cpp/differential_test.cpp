// The native tools against the compiler on corpora.
//
// Expansion: every macro input of the project's own tests, documentation and C++ test
// tables, and generated ones, expanded by the engine over the native host and printed by
// the native printer, must read as the compiler plug-in's expansion of the same input in
// rustc, token for token, and errors must say and point alike. The compiler side calls
// `zindle::zindle! { probe::show!{[id]{ INPUT }} }`: macros expand from the outside in, so
// the probe receives the plug-in's output exactly as it came. The plug-in is built by
// cargo into the build directory; without cargo these tests skip.
// ZINDLE_DIFFERENTIAL_SEED and ZINDLE_DIFFERENTIAL_COUNT pick other generated inputs.
//
// Lexing and printing: the sources of crates written elsewhere (Debian's packaged crates,
// tests/differential/crates.txt), printed as the compiler's `TokenStream` display prints
// them, as lexed and as a macro would rebuild them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "hosts/native/expander/invocations.h"
#include "hosts/native/lexer/lexer.h"
#include "hosts/native/lexer/source_map.h"
#include "hosts/native/native_host.h"
#include "hosts/native/printer.h"
#include "src/lib/expand.h"
#include "tests/cpp/json_records.h"
#include "tests/cpp/native_describe.h"
#include "tests/cpp/rustc_oracle.h"
#include "text/unicode/utf8.h"

namespace zindle::native {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::rebuilt;
using testing::Rustc;
using testing::shell_quote;

const fs::path kSource = ZINDLE_SOURCE_DIR;
const fs::path kDifferential = kSource / "tests/differential";

// The lines of a list file, without comments and blank lines.
std::vector<std::string> list_file(const fs::path& path) {
  std::vector<std::string> items;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') items.push_back(line);
  }
  return items;
}

// Where two texts part, with a little context from each, for a readable failure.
std::string first_difference(const std::string& native, const std::string& compiler) {
  const auto mismatch =
      std::mismatch(native.begin(), native.end(), compiler.begin(), compiler.end());
  const std::size_t at = static_cast<std::size_t>(mismatch.first - native.begin());
  const std::size_t from = at < 60 ? 0 : at - 60;
  return "at byte " + std::to_string(at) + "\n  native:   ..." + native.substr(from, 120) +
         "...\n  compiler: ..." + compiler.substr(from, 120) + "...";
}

// A long text cut down for a failure message.
std::string shorten(const std::string& text) {
  constexpr std::size_t kMax = 1500;
  if (text.size() <= kMax) return text;
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

unsigned hex_value(char c) {
  return static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                           : (c | 0x20) - 'a' + 10);
}

// Runs `work(i)` for every `i` below `count`, on a few threads.
template <typename Work>
void parallel_for(std::size_t count, const Work& work) {
  std::atomic<std::size_t> next = 0;
  const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1U, 6U);
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (std::size_t i = next++; i < count; i = next++)
        work(i);
    });
  }
  for (std::thread& worker : workers)
    worker.join();
}

// The compiler plug-in as cargo builds it, with the same compiler as the probes, in a
// target directory of this build's own (so it never waits for another cargo).
struct Plugin {
  fs::path library;
  std::string problem;  // why there is none
  bool skip = false;    // no cargo: the tests that need it skip
};

Plugin build_plugin(const Rustc& rustc) {
  Plugin plugin;
  const std::string cargo = Rustc::find_tool("CARGO", "cargo");
  if (cargo.empty()) {
    plugin.skip = true;
    plugin.problem = "cargo (or $CARGO) cannot be run to build the compiler plug-in";
    return plugin;
  }
#ifdef ZINDLE_EXPAND
  const fs::path target = fs::path(ZINDLE_EXPAND).parent_path() / "differential-cargo";
#else
  const fs::path target = rustc.dir() / "cargo";
#endif
  const fs::path out = rustc.dir() / "cargo.out";
  const fs::path err = rustc.dir() / "cargo.err";
  const std::string command =
      "cd " + shell_quote(kSource.string()) + " && env RUSTC=" + shell_quote(rustc.program()) +
      " " + shell_quote(cargo) + " build --lib --quiet -j 6 --message-format=json --target-dir " +
      shell_quote(target.string()) + " >" + shell_quote(out.string()) + " 2>" +
      shell_quote(err.string());
  const bool built = std::system(command.c_str()) == 0;
  for (const testing::JsonRecord& message : testing::read_json_lines(read_file(out))) {
    if (message.text("reason") != "compiler-artifact" || message.text("target.name") != "zindle")
      continue;
    const std::string library = message.text("filenames[0]");
    if (!library.empty()) plugin.library = library;
  }
  if (!built || plugin.library.empty()) {
    plugin.problem = "cargo could not build the compiler plug-in:\n" + read_file(err);
  }
  return plugin;
}

// Environment variables that inputs read, the same for the compiler and the native host.
using Env = std::map<std::string, std::string>;

const Env kGeneratedEnv = {{"ZINDLE_DIFF_NAME", "snake_case-Value"},
                           {"ZINDLE_DIFF_EMPTY", ""},
                           {"ZINDLE_DIFF_SPACED", "two words"},
                           {"ZINDLE_DIFF_UNICODE", "Ärger"},
                           {"ZINDLE_DIFF_DIGITS", "42"},
                           {"ZINDLE_DIFF_QUOTE", "a\"b\\c"},
                           {"ZINDLE_DIFF_CAMEL", "HTTPServerError"}};

// ---- What the project's own tests and documentation give the macros ----

// Whether `input` lexes where the cases put it, inside a call on lines of its own (a
// standalone text would drop a first line `#!...`), and stays inside it (a comment can
// hide a delimiter).
bool lexes_inside_a_call(const std::string& input) {
  const std::optional<TokenStream> call = lex_text("m! {\n" + input + "\n}");
  return call && call->size() == 3;
}

struct Corpus {
  std::vector<std::string> inputs;
  Env env;
  std::set<std::string> seen;

  void add(std::string input) {
    if (lexes_inside_a_call(input) && seen.insert(input).second) inputs.push_back(std::move(input));
  }
};

// The text between a group's delimiters, as written.
std::string inner_text(const SourceMap& map, FileId file, const Group& group) {
  const std::uint32_t start = map.locate(group.span_open()).end_offset;
  const std::uint32_t end = map.locate(group.span_close()).start_offset;
  return std::string(map.file_text(file).substr(start, end - start));
}

void collect_bodies(const SourceMap& map, FileId file, const TokenStream& stream,
                    const native::Imports& imports, Corpus& corpus) {
  const std::span<const TokenTree> trees = stream.trees();
  for (std::size_t i = 0; i < trees.size(); ++i) {
    if (const std::optional<native::Invocation> call =
            native::match_invocation(trees, i, imports)) {
      const Group& group = *trees[call->group].group();
      // A `macro_rules!` template's metavariables mean nothing outside it.
      if (!native::holds_dollar(group.stream())) corpus.add(inner_text(map, file, group));
    }
    if (const Group* group = trees[i].group()) {
      collect_bodies(map, file, group->stream(), imports, corpus);
    }
  }
}

// The invocations of a Rust text (a file, or a code block of the documentation).
void collect_from_rust(std::string_view text, Corpus& corpus) {
  SourceMap map;
  const FileId file = map.add_file("corpus.rs", text);
  auto lexed = lex(map, file);
  if (!lexed.ok()) return;  // a lex error on purpose
  const TokenStream& stream = lexed.value();
  collect_bodies(map, file, stream, native::Imports::collect(stream), corpus);
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    constexpr std::string_view kEnv = "//@ env: ";
    const std::size_t eq = line.find('=');
    if (line.rfind(kEnv, 0) == 0 && eq != std::string::npos) {
      corpus.env.emplace(line.substr(kEnv.size(), eq - kEnv.size()), line.substr(eq + 1));
    }
  }
}

// The Rust code blocks of Markdown text, hidden `# ` lines shown as rustdoc runs them.
std::vector<std::string> rust_code_blocks(std::string_view markdown) {
  std::vector<std::string> blocks;
  std::istringstream lines{std::string(markdown)};
  std::optional<std::string> block;
  for (std::string line; std::getline(lines, line);) {
    const std::size_t indent = line.find_first_not_of(' ');
    const std::string_view trimmed =
        indent == std::string::npos ? std::string_view() : std::string_view(line).substr(indent);
    if (trimmed.rfind("```", 0) == 0) {
      if (block) {
        blocks.push_back(std::move(*block));
        block.reset();
        continue;
      }
      const std::string_view info = trimmed.substr(3);
      const bool rust = info.empty() || info.rfind("rust", 0) == 0 ||
                        info.find("no_run") != std::string_view::npos ||
                        info.find("compile_fail") != std::string_view::npos ||
                        info.find("should_panic") != std::string_view::npos;
      if (rust) block.emplace();
      continue;
    }
    if (!block) continue;
    if (trimmed == "#") continue;
    if (trimmed.rfind("# ", 0) == 0) {
      *block += std::string(trimmed.substr(2)) + "\n";
    } else {
      *block += line + "\n";
    }
  }
  return blocks;
}

// The documentation comments of a Rust file as Markdown.
std::string doc_comments(std::string_view rust) {
  std::string out;
  std::istringstream lines{std::string(rust)};
  for (std::string line; std::getline(lines, line);) {
    const std::size_t indent = line.find_first_not_of(" \t");
    if (indent == std::string::npos) continue;
    const std::string_view text = std::string_view(line).substr(indent);
    if (text.rfind("//!", 0) == 0 || (text.rfind("///", 0) == 0 && text.rfind("////", 0) != 0)) {
      std::string_view doc = text.substr(3);
      if (!doc.empty() && doc[0] == ' ') doc.remove_prefix(1);
      out += std::string(doc) + "\n";
    }
  }
  return out;
}

// The string literals of C++ source, escapes decoded and adjacent literals joined, as the
// unit tests write their tables of inputs.
std::vector<std::string> cpp_string_literals(std::string_view cpp) {
  std::vector<std::string> literals;
  // The literal being joined to its neighbours. A plain string and a flag rather than an
  // optional, whose reset g++ 12 wrongly reports as -Wmaybe-uninitialized here.
  std::string current;
  bool in_literal = false;
  auto flush = [&] {
    if (in_literal) literals.push_back(std::move(current));
    current.clear();
    in_literal = false;
  };
  std::size_t pos = 0;
  while (pos < cpp.size()) {
    const char c = cpp[pos];
    if (cpp.substr(pos, 2) == "//") {
      pos = cpp.find('\n', pos);
      if (pos == std::string_view::npos) break;
      continue;
    }
    if (cpp.substr(pos, 2) == "/*") {
      pos = cpp.find("*/", pos);
      if (pos == std::string_view::npos) break;
      pos += 2;
      continue;
    }
    if (c == '\'') {
      // A character literal, `'"'` or `'\''` among them.
      pos += pos + 1 < cpp.size() && cpp[pos + 1] == '\\' ? 3 : 2;
      while (pos < cpp.size() && cpp[pos] != '\'')
        ++pos;
      ++pos;
      flush();
      continue;
    }
    if (c == 'R' && pos + 1 < cpp.size() && cpp[pos + 1] == '"' &&
        (pos == 0 || !std::isalnum(static_cast<unsigned char>(cpp[pos - 1])))) {
      const std::size_t open = cpp.find('(', pos);
      const std::string close = ")" + std::string(cpp.substr(pos + 2, open - pos - 2)) + "\"";
      const std::size_t end = cpp.find(close, open);
      if (open == std::string_view::npos || end == std::string_view::npos) break;
      in_literal = true;
      current += cpp.substr(open + 1, end - open - 1);
      pos = end + close.size();
      continue;
    }
    if (c == '"') {
      in_literal = true;
      for (++pos; pos < cpp.size() && cpp[pos] != '"'; ++pos) {
        if (cpp[pos] != '\\') {
          current += cpp[pos];
          continue;
        }
        const char e = cpp[++pos];
        if (e == 'x') {
          unsigned value = 0;
          while (pos + 1 < cpp.size() && std::isxdigit(static_cast<unsigned char>(cpp[pos + 1]))) {
            const char h = cpp[++pos];
            value = value * 16 + hex_value(h);
          }
          current += static_cast<char>(value);
        } else if (e >= '0' && e <= '7') {
          unsigned value = static_cast<unsigned>(e - '0');
          for (int n = 0;
               n < 2 && pos + 1 < cpp.size() && cpp[pos + 1] >= '0' && cpp[pos + 1] <= '7'; ++n) {
            value = value * 8 + static_cast<unsigned>(cpp[++pos] - '0');
          }
          current += static_cast<char>(value);
        } else {
          static constexpr std::string_view kFrom = "ntr", kTo = "\n\t\r";
          const std::size_t k = kFrom.find(e);
          current += k == std::string_view::npos ? e : kTo[k];
        }
      }
      ++pos;
      continue;
    }
    if (!std::isspace(static_cast<unsigned char>(c))) flush();
    ++pos;
  }
  flush();
  return literals;
}

// The variables .cargo/config.toml sets for the Rust tests (plain `NAME = "value"` lines).
Env cargo_config_env() {
  Env env;
  std::istringstream lines(read_file(kSource / ".cargo/config.toml"));
  bool in_env = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] == '[') in_env = line == "[env]";
    const std::size_t eq = line.find(" = \"");
    if (in_env && eq != std::string::npos && line.back() == '"') {
      env.emplace(line.substr(0, eq), line.substr(eq + 4, line.size() - eq - 5));
    }
  }
  return env;
}

Corpus project_corpus() {
  Corpus corpus;
  std::vector<fs::path> files;
  for (const char* dir : {"tests", "examples", "bench"}) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(kSource / dir)) {
      const fs::path& path = entry.path();
      if (entry.is_regular_file() && (path.extension() == ".rs" || path.extension() == ".cpp")) {
        files.push_back(path);
      }
    }
  }
  files.push_back(kSource / "bridge/lib.rs");
  files.push_back(kSource / "README.md");
  std::sort(files.begin(), files.end());
  for (const fs::path& path : files) {
    const std::string text = read_file(path);
    if (path.extension() == ".rs") {
      collect_from_rust(text, corpus);
      for (const std::string& block : rust_code_blocks(doc_comments(text))) {
        collect_from_rust(block, corpus);
      }
    } else if (path.extension() == ".md") {
      for (const std::string& block : rust_code_blocks(text))
        collect_from_rust(block, corpus);
    } else if (path.extension() == ".cpp" && path.parent_path().filename() == "cpp" &&
               path.filename() != "differential_test.cpp") {
      // The unit tests' tables: each string that lexes and holds a join group or an
      // attribute is an input as it stands.
      for (std::string& literal : cpp_string_literals(text)) {
        const bool interesting =
            literal.find("[<") != std::string::npos || literal.find('#') != std::string::npos;
        if (interesting && utf8::is_valid(literal)) {
          corpus.add(std::move(literal));
        }
      }
    }
  }
  return corpus;
}

// One input of the macros: a text, or a `macro_rules!` template whose metavariables `$a`,
// `$b`, ... stand for fragments, as a macro hands the input on after substituting them.
struct Fragment {
  std::string name;      // of the metavariable
  std::string kind;      // `expr`, `ident`, ...
  std::string argument;  // what the call gives for it
};

struct Case {
  std::string input;
  std::vector<Fragment> fragments;

  std::string shown() const {
    std::string out = shorten(input);
    for (const Fragment& f : fragments) {
      out += "\n  with $" + f.name + ":" + f.kind + " = " + f.argument;
    }
    return out;
  }
};

std::vector<Case> plain_cases(const std::vector<std::string>& inputs) {
  std::vector<Case> cases;
  for (const std::string& input : inputs)
    cases.push_back({input, {}});
  return cases;
}

// ---- Generated inputs: random combinations of the pieces of the macros' language ----

// Identifiers, among them keywords, raw ones and ones whose case mapping or normalisation
// is not plain.
constexpr const char* kIdents[] = {
    "get_",  "name", "Foo",     "HTTPServer", "x1",     "r#loop", "r#env", "env",
    "self",  "Self", "fn",      "a",          "B",      "_x",     "__",    "Type2D",
    "a_b_c", "é",    "e\u0301", "Über",       "ǅungla", "ß",      "ΣΑΣ",   "ﬁx",
    "変数",  "İ",    "Ǆ",       "ﬃ",          "r#fn",   "async",  "crate", "snake_Case"};
// Pieces that join well, and pieces that mostly make errors.
constexpr const char* kLiterals[] = {R"("data-store")",
                                     R"("a-b")",
                                     R"('c')",
                                     R"('-')",
                                     R"('\u{41}')",
                                     R"('\u{1F600}')",
                                     R"('\u{10FFFF}')",
                                     R"(r"raw")",
                                     R"(1u8)",
                                     R"(0x1F)",
                                     R"(1_000)",
                                     R"(2)",
                                     R"(0)",
                                     R"("é")",
                                     R"(7i32)",
                                     R"('ß')",
                                     R"("Ǆ")",
                                     R"("0")",
                                     R"("_")",
                                     R"("CamelCase")",
                                     R"("")",
                                     R"('\u{e9}')",
                                     R"(c"cstr")",
                                     R"(1suffix)"};
constexpr const char* kOddLiterals[] = {
    R"("Mixed Case")", R"('\u{301}')", R"##(r#"hash"#)##", R"(b'x')",      R"(b"x")",
    R"(br"x")",        R"(1.5)",       R"(1e3)",           R"("a\nb")",    R"("a.b")",
    R"("x+y")",        R"('\'')",      R"("\u{e9}")",      R"("s"suffix)", R"("x y")"};
constexpr const char* kEnvPieces[] = {
    R"(env!("ZINDLE_DIFF_NAME"))",    R"(env!("ZINDLE_DIFF_EMPTY"))",
    R"(env!("ZINDLE_DIFF_UNICODE"))", R"(env!("ZINDLE_DIFF_DIGITS"))",
    R"(env!("ZINDLE_DIFF_CAMEL"))",   R"(r#env!("ZINDLE_DIFF_NAME"))",
    R"(env ! ( "ZINDLE_DIFF_NAME" ))"};
constexpr const char* kOddEnvPieces[] = {R"(env!("ZINDLE_DIFF_UNSET"))",
                                         R"(env!("ZINDLE_DIFF_SPACED"))",
                                         R"(env!("ZINDLE_DIFF_QUOTE"))",
                                         R"(env!(ZINDLE_DIFF_NAME))",
                                         R"(env!())",
                                         R"(env!("A",))",
                                         R"(env!["A"])",
                                         R"(env!{"A"})",
                                         R"(env!(r"A"))",
                                         R"(env!("A"x))",
                                         R"(env!)",
                                         R"(env!("A\nB"))",
                                         R"(env!("ZINDLE_DIFF_NAME" "X"))"};
constexpr const char* kModifiers[] = {":lower", ":upper",  ":snake",
                                      ":camel", ": snake", ":lower:upper"};
constexpr const char* kOddModifiers[] = {":kebab", ":Lower", ":r#lower", ":", "::"};
constexpr const char* kOddPieces[] = {"-", "(x)", "{}", "[y]", "#", "$",  "::", "+",
                                      "!", ",",   ";",  "@",   "<", "'a", "'_", "'static"};
// Where join groups (`J`) and attribute values (`V`) stand.
constexpr const char* kTemplates[] = {"fn J() {}",
                                      "fn J(&self) -> &'a str { &self.J }",
                                      "pub const J: usize = 8;",
                                      "struct J { J: u8, pub J: String }",
                                      "let J = J + 1;",
                                      "impl J { fn new() -> Self { Self } }",
                                      "J::new()",
                                      "x.J()",
                                      "&mut J",
                                      "J!()",
                                      "J! { a }",
                                      "'outer: loop { break J; }",
                                      "fn f<J>(x: &J str) {}",
                                      "#J",
                                      "#[J]",
                                      "#[J] fn f() {}",
                                      "[J, J]",
                                      "(J)",
                                      "<J as T>::J",
                                      "x: J,",
                                      "use J::J;",
                                      "match x { J => J, _ => () }",
                                      "enum J { A, J(u8) }",
                                      "macro_rules! J { () => {} }",
                                      "J.0",
                                      "$J",
                                      "zindle::item! { J }",
                                      "#[doc = V]",
                                      "#![doc = V]",
                                      "#[doc = V] fn f() {}",
                                      "#[cfg_attr(feature = \"x\", doc = V)]",
                                      "#[a::b = V]",
                                      "#[::doc = V]",
                                      "#[path(x, y = V,)]",
                                      "#[outer(inner(doc = V), other = V)]",
                                      "#[doc(alias = V)]",
                                      "# [doc = V]",
                                      "#[doc=V]",
                                      "#![cfg_attr(all(), doc = V)]",
                                      "#[deprecated(note = V, since = \"1\")]",
                                      "#[J = V]",
                                      "/// plain doc\nfn f() {}",
                                      "/** block doc */ struct S;",
                                      "//! inner doc",
                                      "/// doc J\nfn J() {}"};
constexpr const char* kValues[] = {
    R"("Returns ")", R"("text")",  R"(name)",   R"(J)",    R"(" and ")", R"(1)",
    R"(r"r")",       R"(c"c")",    R"(:upper)", R"('a')",  R"(b"x")",    R"(+)",
    R"(x::y)",       R"("\"q\"")", R"("\n")",   R"("é")",  R"("tab\t")", R"("\u{e9}")",
    R"##(r#"h"#)##", R"('a)",      R"("\\")",   R"(r"\")", R"("{}")",    R"(_)"};
// Code around them, for the printer's spacing.
constexpr const char* kFillers[] = {
    "a+b",        "a + b",    "x::<T>",  "&'a mut x", "0..=9",  "a => b",   "-> ()",
    "x?",         "#!",       "@",       "..",        "<<=",    "\"s\"",    "1.0",
    "'c'",        "!x",       "*p",      "a & &b",    "|x| x",  "&&",       "x.y.z",
    "::std::f()", "{ }",      "( )",     "[ ]",       ";",      ",",        "a.0.1",
    "r#try",      "'a:",      "$x",      "x . y",     "a::b",   "1 .. 2",   "# [x]",
    "#[x]",       "- 1",      "-1",      "a -= b",    "&&x",    "'a'",      "<'a>",
    "x as u8",    "a >>= 1",  "|| {}",   "f(a, b)",   "x!{}",   "=> {}",    "/// d\nx",
    "/*c*/",      "a/*c*/b",  "// c\nx", "$crate::x", "x ~ y",  "a <- b",   "...",
    "'static",    "br\"b\"",  "b'\\n'",  "1e-3",      "0.5f32", "(a, b).0", "r#\"raw\"#",
    "&[u8; 4]",   "*const T", "'l: {}"};
constexpr const char* kPhrases[] = {
    "Vec<Vec<u8>>",       "#[doc = \"d\"]", "Foo { x, ..y }",           "#![allow(x)]",
    "/*! inner block */", "//! inner\nx",   "-> impl Fn(&'a u8) -> u8", "where T: 'a + ?Sized",
    "x: &'static str"};
constexpr const char* kSeparators[] = {" ", " ", " ", "\n", "\n    ", "  ", "\t"};
constexpr const char* kWrappers[][2] = {
    {"{ ", " }"},          {"(", ")"},       {"[", "]"}, {"mod m { ", "}"},
    {"fn f() {\n", "\n}"}, {"impl X {", "}"}};

class Generator {
 public:
  explicit Generator(std::uint32_t seed) : random_(seed) {}

  std::string input() {
    noisy_ = chance(30);
    std::string out;
    // Now and then a long one, for the printer's line breaking.
    const std::size_t items = chance(10) ? 8 + pick(16) : 1 + pick(4);
    for (std::size_t i = 0; i < items; ++i) {
      if (i > 0) out += any(kSeparators);
      out += item(0);
    }
    return out;
  }

 private:
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
  bool chance(std::size_t percent) { return pick(100) < percent; }
  template <std::size_t N>
  const char* any(const char* const (&table)[N]) {
    return table[pick(N)];
  }

  std::string item(int depth) {
    const std::size_t roll = pick(100);
    if (roll < 55) return fill(any(kTemplates), depth);
    if (roll < 72) return any(kFillers);
    if (roll < 80) return any(kPhrases);
    if (roll < 90 && depth < 3) {
      const auto& wrapper = kWrappers[pick(std::size(kWrappers))];
      std::string inner;
      const std::size_t items = 1 + pick(3);
      for (std::size_t i = 0; i < items; ++i) {
        if (i > 0) inner += any(kSeparators);
        inner += item(depth + 1);
      }
      return wrapper[0] + inner + wrapper[1];
    }
    return join_group();
  }

  // A template with its `J`s and `V`s filled in (an identifier stays as written).
  std::string fill(std::string_view text, int depth) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool alone =
          (i == 0 || !std::isalnum(static_cast<unsigned char>(text[i - 1]))) &&
          (i + 1 == text.size() || !std::isalnum(static_cast<unsigned char>(text[i + 1])));
      if (alone && text[i] == 'J') {
        out += chance(85) ? join_group() : any(kIdents);
      } else if (alone && text[i] == 'V') {
        out += value(depth);
      } else {
        out += text[i];
      }
    }
    return out;
  }

  std::string value(int depth) {
    std::string out;
    const std::size_t pieces = 1 + pick(4);
    for (std::size_t i = 0; i < pieces; ++i) {
      if (i > 0) out += chance(80) ? " " : "";
      const std::string_view piece = any(kValues);
      out += piece == "J" ? fill(piece, depth) : std::string(piece);
    }
    return out;
  }

  std::string piece() {
    // Most inputs hold only pieces that join well, so that their expansion is printed;
    // the others hold anything.
    const bool odd = noisy_ && chance(25);
    const std::size_t roll = pick(100);
    std::string out;
    if (roll < 45) {
      out = any(kIdents);
    } else if (roll < 65) {
      out = odd ? any(kOddLiterals) : any(kLiterals);
    } else if (roll < 75) {
      out = odd ? any(kOddEnvPieces) : any(kEnvPieces);
    } else if (roll < 83) {
      // A lifetime's apostrophe: written against the identifier after it.
      out = std::string("'") + (chance(70) ? "a" : any(kIdents));
    } else if (roll < 90 || !odd) {
      out = "_";
    } else {
      out = any(kOddPieces);
    }
    if (chance(18)) {
      // One draw after the other: the operands of `+` have no order.
      if (chance(80)) out += ' ';
      out += odd ? any(kOddModifiers) : any(kModifiers);
    }
    return out;
  }

  std::string join_group() {
    if (chance(3)) return chance(50) ? "[< >]" : "[< a > b >]";
    const bool tight = chance(30);
    std::string out = tight ? "[<" : "[< ";
    const std::size_t pieces = 1 + pick(4);
    for (std::size_t i = 0; i < pieces; ++i) {
      if (i > 0) out += " ";
      out += piece();
    }
    return out + (tight ? ">]" : " >]");
  }

  std::mt19937 random_;
  bool noisy_ = false;
};

// Inputs that lex, each different from the others.
std::vector<std::string> generated_inputs(std::size_t count, std::uint32_t seed) {
  Generator generator(seed);
  std::set<std::string> seen;
  std::vector<std::string> inputs;
  for (std::size_t attempts = 0; inputs.size() < count && attempts < count * 20; ++attempts) {
    std::string input = generator.input();
    if (lexes_inside_a_call(input) && seen.insert(input).second) {
      inputs.push_back(std::move(input));
    }
  }
  return inputs;
}

// Inputs handed on by `macro_rules!`: templates over `$a` and `$b`, and what each kind of
// fragment may be given.
constexpr const char* kFragmentTemplates[] = {"fn [< get_ $a >]() {}",
                                              "[< $a _ $b >]",
                                              "[< $a :snake $b :upper >]",
                                              "$a::CONST",
                                              "$a::new()",
                                              "<$a>::f()",
                                              "x::$a::y",
                                              "$a::$b",
                                              "$a:: $b",
                                              "$a : : x",
                                              "$a:x",
                                              "$a",
                                              "$a $b",
                                              "[$a, $b]",
                                              "{ $a } ($b)",
                                              "let x = $a;",
                                              "&$a str",
                                              "impl $a { fn [< $b _x >]() {} }",
                                              "#[doc = \"x\" $a]",
                                              "#[doc = $a]",
                                              "#[doc = $a $b]",
                                              "#[doc = \"a \" $a \" b \" $b]",
                                              "#[$a]",
                                              "#[cfg_attr(all(), doc = \"d\" $a)]",
                                              "#[a::b = $a \"-\" $b]",
                                              "#![doc = $b \" \" $a]",
                                              "#[doc = $a] struct [< $b Doc >];",
                                              "#[x($a::y = \"1\" \"2\")]",
                                              "[< $a >]::[< $b >]",
                                              "$a [< $b 1 >]"};
struct FragmentKind {
  const char* kind;
  std::vector<const char*> arguments;
};
const FragmentKind kFragmentKinds[] = {
    {"expr",
     {"1", R"("lit")", "-1", "a", "a::b", "1 + 2", "x.y", "'c'", R"(r"raw")", "f(x)", "[1, 2]",
      R"("a-b")", R"(b"x")", "::a::b", "1u8", R"("é")", "CONST"}},
    {"ty", {"u8", "Vec<u8>", "a::B", "&'a str", "(u8, u16)", "[u8; 4]", "::std::string::String"}},
    {"ident", {"foo", "r#loop", "Bar", "é", "_x", "self", "HTTPServer", "env"}},
    {"literal", {"1", R"("s")", "-1", "'c'", "1u8", R"("a-b")", R"(r"r")", "0x1F", R"("")"}},
    {"path", {"a", "a::b", "::a::b", "a::<T>", "self::x", "Vec<u8>", "a::b::C"}},
    {"lifetime", {"'a", "'static", "'_", "'long"}},
    {"tt", {"x", "+", "(a b)", R"("s")", "[< a b >]", "'c'", "1", ":", "_"}},
    {"pat", {"_", "Some(x)", "1..=2", "x", "a::B"}},
    {"block", {"{ x }", "{ [a, b] }", "{}"}},
    {"meta", {R"(doc = "x")", "a(b)", "a::b", "inline"}},
    {"stmt", {"let x = 1", "x", "fn f() {}"}},
    {"item", {"fn f() {}", "struct S;", "use a::b;"}}};

std::vector<Case> fragment_cases(std::size_t count, std::uint32_t seed) {
  std::mt19937 random(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  std::vector<Case> cases;
  std::set<std::string> seen;
  for (std::size_t attempts = 0; cases.size() < count && attempts < count * 20; ++attempts) {
    Case c{kFragmentTemplates[pick(std::size(kFragmentTemplates))], {}};
    for (const char* name : {"a", "b"}) {
      const FragmentKind& kind = kFragmentKinds[pick(std::size(kFragmentKinds))];
      c.fragments.push_back({name, kind.kind, kind.arguments[pick(kind.arguments.size())]});
    }
    if (seen.insert(c.shown()).second) cases.push_back(std::move(c));
  }
  return cases;
}

// ---- Expanding on both sides ----

// What one input came to: the expansion as the probes saw it, or the error.
struct Outcome {
  bool expanded = false;
  std::string printed;  // `probe::show!`
  std::string trees;    // `probe::trees!`
  std::string error;    // message, and where: "line:col-line:col"
  std::string place;

  std::string summary() const {
    if (!expanded) return "error `" + error + "` at " + place;
    return "printed: " + printed + "\n      trees: " + trees;
  }
};

// One crate of cases. Case k is `zindle::zindle! { probe::show!{[sK]{..}} probe::trees!{..} }`,
// written out, or the template of `macro_rules! fK` followed by a call `fK!(..)`.
struct Batch {
  std::string source;
  std::vector<std::size_t> cases;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;  // first and last line of each
};

constexpr const char* kMacros[] = {"zindle", "item", "expr"};

std::vector<Batch> batches_of(const std::vector<Case>& cases, std::size_t count) {
  std::vector<Batch> batches(std::min(count, cases.size()));
  std::vector<std::uint32_t> line_counts(batches.size(), 0);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Batch& batch = batches[i % batches.size()];
    std::uint32_t& lines = line_counts[i % batches.size()];
    const std::string k = std::to_string(i);
    const std::string& input = cases[i].input;
    std::string call = std::string("zindle::") + kMacros[i % std::size(kMacros)] +
                       "! { probe::show!{[s" + k + "]{\n" + input + "\n}}\nprobe::trees!{[t" + k +
                       "]{\n" + input + "\n}} }";
    if (cases[i].fragments.empty()) {
      call += "\n";
    } else {
      std::string pattern, arguments;
      for (const Fragment& f : cases[i].fragments) {
        pattern += (pattern.empty() ? "$" : ", $") + f.name + ":" + f.kind;
        arguments += (arguments.empty() ? "" : ", ") + f.argument;
      }
      call = "macro_rules! f" + k + " { (" + pattern + ") => { " + call + " }; }\nf" + k + "!(" +
             arguments + ");\n";
    }
    const auto call_lines = static_cast<std::uint32_t>(std::count(call.begin(), call.end(), '\n'));
    batch.source += call;
    batch.cases.push_back(i);
    batch.lines.emplace_back(lines + 1, lines + call_lines);
    lines += call_lines;
  }
  return batches;
}

// The compiler's operator tokens of more than one punct.
bool is_operator(std::string_view text) {
  static constexpr std::string_view kOperators[] = {
      "==", "=>", "<=", "<<", "<<=", "<-", ">=", ">>", ">>=", "!=",  "&&", "&=", "||",
      "|=", "+=", "-=", "*=", "/=",  "%=", "^=", "..", "...", "..=", "::", "->"};
  return std::find(std::begin(kOperators), std::end(kOperators), text) != std::end(kOperators);
}

// What `macro_rules!` hands on for its metavariables: identifiers and token trees as they
// are, every other fragment in an invisible group that spans it.
class Substitution {
 public:
  Substitution(SourceMap& map, const Case& c, const Group& arguments) : map_(map) {
    std::vector<TokenTree> current;
    std::vector<std::vector<TokenTree>> split;
    for (const TokenTree& tree : arguments.stream()) {
      if (tree.is_punct(',')) {
        split.push_back(std::move(current));
        current.clear();
      } else {
        current.push_back(tree);
      }
    }
    split.push_back(std::move(current));
    for (std::size_t i = 0; i < c.fragments.size() && i < split.size(); ++i) {
      std::vector<TokenTree>& trees = split[i];
      const std::string& kind = c.fragments[i].kind;
      if (kind != "ident" && kind != "tt" && !trees.empty()) {
        Group group(Delimiter::None, TokenStream(trees));
        group.set_span(map.join(trees.front().span(), trees.back().span()));
        trees = {TokenTree(std::move(group))};
      }
      values_[c.fragments[i].name] = std::move(trees);
    }
  }

  TokenStream apply(const TokenStream& stream) {
    std::vector<TokenTree> out;
    const std::span<const TokenTree> trees = stream.trees();
    std::string op;  // the operator token that the puncts so far make
    for (std::size_t i = 0; i < trees.size(); ++i) {
      const Ident* name = i + 1 < trees.size() ? trees[i + 1].ident() : nullptr;
      if (trees[i].is_punct('$') && name != nullptr && values_.count(name->text())) {
        const std::vector<TokenTree>& value = values_.at(name->text());
        const Span metavariable = map_.join(trees[i].span(), name->span());
        for (const TokenTree& tree : value)
          note_metavariable(tree, metavariable);
        out.insert(out.end(), value.begin(), value.end());
        ++i;
      } else if (const Group* group = trees[i].group()) {
        Group copy(group->delimiter(), apply(group->stream()));
        copy.set_spans(group->span(), group->span_open(), group->span_close());
        out.emplace_back(std::move(copy));
      } else if (const Punct* punct = trees[i].punct(); punct && !punct->is('\'')) {
        // A template's tokens come out of `macro_rules!` alone, but for the puncts inside
        // one operator token of the compiler's lexer (`::`, `->`, `<<=`, ...).
        const Punct* next = i + 1 < trees.size() ? trees[i + 1].punct() : nullptr;
        const bool joint = punct->spacing() == Spacing::Joint && next != nullptr &&
                           is_operator(op + punct->ch() + next->ch());
        op = joint ? op + punct->ch() : "";
        out.emplace_back(
            Punct(punct->ch(), joint ? Spacing::Joint : Spacing::Alone, punct->span()));
      } else {
        out.push_back(trees[i]);
      }
    }
    return TokenStream(std::move(out));
  }

  // The compiler joins a span from the macro's template and one from its arguments by
  // putting the `$name` that brought the argument in the latter's place.
  std::pair<Span, Span> joinable(Span first, Span last) const {
    const auto a = metavariables_.find(first.handle);
    const auto b = metavariables_.find(last.handle);
    if (first == last || (a == metavariables_.end()) == (b == metavariables_.end())) {
      return {first, last};
    }
    return {a != metavariables_.end() ? a->second : first,
            b != metavariables_.end() ? b->second : last};
  }

 private:
  void note_metavariable(const TokenTree& tree, Span metavariable) {
    // The first use of a metavariable is the one errors come from.
    metavariables_.emplace(tree.span().handle, metavariable);
    if (const Group* group = tree.group()) {
      for (const TokenTree& inner : group->stream())
        note_metavariable(inner, metavariable);
    }
  }

  SourceMap& map_;
  std::map<std::string, std::vector<TokenTree>> values_;
  std::map<std::uint32_t, Span> metavariables_;  // span handle -> the `$name` it came by
};

std::string place_of(const SpanLocation& start, const SpanLocation& end) {
  return std::to_string(start.line) + ":" + std::to_string(start.column) + "-" +
         std::to_string(end.end_line) + ":" + std::to_string(end.end_column);
}

// The engine over the native host on one invocation.
Outcome expand_one(SourceMap& map, NativeHost& host, const TokenStream& input, Span call_site,
                   const Substitution* substitution = nullptr) {
  Outcome outcome;
  Result<TokenStream> result = expand_invocation(host, input);
  if (!result.ok()) {
    // As in the compiler: an error spans its first and last token, and one that points
    // nowhere means the whole invocation.
    const Error& error = result.error();
    Span first = error.first_span(), last = error.last_span();
    if (map.is_default(first)) first = last;
    if (map.is_default(last)) last = first;
    if (map.is_default(first)) first = last = call_site;
    if (substitution != nullptr) std::tie(first, last) = substitution->joinable(first, last);
    const SpanLocation a = map.locate(first), b = map.locate(last);
    outcome.error = error.message();
    outcome.place =
        place_of(a.start_offset <= b.start_offset ? a : b, a.end_offset >= b.end_offset ? a : b);
    return outcome;
  }
  // `probe::show!{[sK]{..}}` then `probe::trees!{[tK]{..}}`: the content of each probe's
  // second group is what it prints.
  std::vector<const TokenStream*> probed;
  for (const TokenTree& tree : result.value()) {
    const Group* probe = tree.group();
    if (probe != nullptr && probe->stream().size() == 2 && probe->stream()[1].group()) {
      probed.push_back(&probe->stream()[1].group()->stream());
    }
  }
  if (probed.size() == 2) {
    outcome.expanded = true;
    outcome.printed = print(*probed[0]);
    outcome.trees = testing::describe(*probed[1]);
  }
  return outcome;
}

// The engine over the native host on every invocation of a batch, metavariables
// substituted as `macro_rules!` would.
std::map<std::size_t, Outcome> expand_natively(const Batch& batch, const std::vector<Case>& cases,
                                               const Env& env) {
  std::map<std::size_t, Outcome> outcomes;
  SourceMap map;
  const FileId file = map.add_file("batch.rs", batch.source);
  auto lexed = lex(map, file);
  if (!lexed.ok()) return outcomes;
  const std::span<const TokenTree> trees = lexed.value().trees();
  NativeHost host(std::map<std::string, std::string, std::less<>>(env.begin(), env.end()));
  std::size_t t = 0;
  for (const std::size_t k : batch.cases) {
    if (cases[k].fragments.empty()) {
      // zindle :: NAME ! { .. }
      if (t + 6 > trees.size() || trees[t + 5].group() == nullptr) break;
      const Group& call = *trees[t + 5].group();
      outcomes[k] = expand_one(map, host, call.stream(), map.join(trees[t].span(), call.span()));
      t += 6;
      continue;
    }
    // macro_rules ! fK { ( .. ) => { zindle :: NAME ! { .. } } ; } fK ! ( .. ) ;
    if (t + 8 > trees.size() || trees[t + 3].group() == nullptr ||
        trees[t + 6].group() == nullptr) {
      break;
    }
    const TokenStream& rule = trees[t + 3].group()->stream();
    if (rule.size() < 4 || rule[3].group() == nullptr || rule[3].group()->stream().size() != 6) {
      break;
    }
    const TokenStream& body = rule[3].group()->stream();
    const Group& call = *body[5].group();
    Substitution substitution(map, cases[k], *trees[t + 6].group());
    const TokenStream input = substitution.apply(call.stream());
    outcomes[k] =
        expand_one(map, host, input, map.join(body[0].span(), call.span()), &substitution);
    t += 8;
  }
  return outcomes;
}

// The same invocations in rustc with the compiler plug-in.
std::map<std::size_t, Outcome> expand_in_rustc(const Batch& batch,
                                               const Rustc::Compiled& compiled) {
  std::map<std::size_t, Outcome> outcomes;
  const std::map<std::string, std::string> records = testing::probe_records(compiled.output);
  for (std::size_t i = 0; i < batch.cases.size(); ++i) {
    const std::string k = std::to_string(batch.cases[i]);
    const auto printed = records.find("s" + k);
    const auto trees = records.find("t" + k);
    if (printed == records.end() || trees == records.end()) continue;
    Outcome& outcome = outcomes[batch.cases[i]];
    outcome.expanded = true;
    outcome.printed = printed->second;
    outcome.trees = trees->second;
  }
  for (const testing::JsonRecord& diagnostic : testing::read_json_lines(compiled.diagnostics)) {
    // Warnings are about the source text (lints on identifiers, say), not the expansion.
    if (diagnostic.text("$message_type") != "diagnostic" || diagnostic.text("level") != "error")
      continue;
    const std::string message = diagnostic.text("message");
    if (message.rfind("aborting due to", 0) == 0) continue;
    for (std::size_t s = 0; diagnostic.has("spans[" + std::to_string(s) + "].is_primary"); ++s) {
      const std::string span = "spans[" + std::to_string(s) + "].";
      if (!diagnostic.flag(span + "is_primary")) continue;
      const long line_start = diagnostic.integer(span + "line_start");
      for (std::size_t i = 0; i < batch.cases.size(); ++i) {
        if (line_start < batch.lines[i].first || line_start > batch.lines[i].second) continue;
        Outcome& outcome = outcomes[batch.cases[i]];
        // A second word about one case shows up as a difference.
        if (!outcome.error.empty() || outcome.expanded) outcome.error += " | ";
        outcome.expanded = false;
        outcome.error += message;
        outcome.place = std::to_string(line_start) + ":" +
                        std::to_string(diagnostic.integer(span + "column_start")) + "-" +
                        std::to_string(diagnostic.integer(span + "line_end")) + ":" +
                        std::to_string(diagnostic.integer(span + "column_end"));
      }
      break;
    }
  }
  return outcomes;
}

struct Tally {
  std::size_t expanded = 0;
  std::size_t failed = 0;
  std::size_t differ = 0;
  std::set<std::size_t> lost_batches;  // batches with inputs that came to nothing
};

// Expands every case on both sides and reports each difference. What the probes print of
// a `macro_rules!` expansion is not compared: the native printer knows no such streams.
Tally compare_expansions(const Rustc& rustc, const Plugin& plugin, const std::vector<Case>& cases,
                         const Env& env) {
  Tally tally;
  const std::vector<Batch> batches = batches_of(cases, 6);
  std::vector<std::string> sources;
  for (const Batch& batch : batches)
    sources.push_back(batch.source);
  Rustc::Options options;
  options.arguments = "--error-format=json --extern zindle=" + shell_quote(plugin.library.string());
  options.env = env;
  // The compiler's runs and the native side's work side by side.
  std::future<std::vector<Rustc::Compiled>> running =
      std::async(std::launch::async, [&] { return rustc.compile_each(sources, options); });
  std::vector<std::map<std::size_t, Outcome>> natives(batches.size());
  parallel_for(batches.size(),
               [&](std::size_t b) { natives[b] = expand_natively(batches[b], cases, env); });
  const std::vector<Rustc::Compiled> compiled = running.get();
  for (std::size_t b = 0; b < batches.size(); ++b) {
    const std::map<std::size_t, Outcome>& native = natives[b];
    std::map<std::size_t, Outcome> compiler = expand_in_rustc(batches[b], compiled[b]);
    for (std::size_t i : batches[b].cases) {
      const auto n = native.find(i);
      const auto c = compiler.find(i);
      if (n == native.end() || c == compiler.end()) {
        // The compiler's own words, once a batch, tell why.
        const bool first = tally.lost_batches.insert(b).second;
        ++tally.differ;
        ADD_FAILURE() << "input " << i << " came to nothing "
                      << (n == native.end() ? "natively" : "in rustc") << ":\n"
                      << cases[i].shown() << "\n"
                      << (first ? shorten(compiled[b].diagnostics) : std::string());
        continue;
      }
      ++(n->second.expanded ? tally.expanded : tally.failed);
      const Outcome& a = n->second;
      const Outcome& z = c->second;
      const bool printed_alike = a.printed == z.printed || !cases[i].fragments.empty();
      if (a.expanded != z.expanded || !printed_alike || a.trees != z.trees || a.error != z.error ||
          a.place != z.place) {
        ++tally.differ;
        ADD_FAILURE() << "input " << i << ":\n"
                      << cases[i].shown() << "\n  native:   " << a.summary()
                      << "\n  compiler: " << z.summary();
      }
    }
  }
  return tally;
}

std::string report(const Tally& tally) {
  return std::to_string(tally.expanded) + " expand and " + std::to_string(tally.failed) +
         " fail natively; " + std::to_string(tally.differ) + " differ from the compiler";
}

// How many inputs to generate and from which seed: ZINDLE_DIFFERENTIAL_COUNT and
// ZINDLE_DIFFERENTIAL_SEED explore others.
std::pair<std::size_t, std::uint32_t> generation(std::size_t count, std::uint32_t seed) {
  const char* count_text = std::getenv("ZINDLE_DIFFERENTIAL_COUNT");
  const char* seed_text = std::getenv("ZINDLE_DIFFERENTIAL_SEED");
  return {count_text != nullptr ? std::stoul(count_text) : count,
          seed_text != nullptr ? static_cast<std::uint32_t>(std::stoul(seed_text)) : seed};
}

#define REQUIRE_PLUGIN(rustc, plugin)              \
  REQUIRE_RUSTC(rustc);                            \
  const Plugin plugin = build_plugin(rustc);       \
  if (plugin.skip) GTEST_SKIP() << plugin.problem; \
  ASSERT_FALSE(plugin.library.empty()) << plugin.problem

TEST(Differential, ProjectInputsExpandAsInTheCompiler) {
  const Rustc rustc;
  REQUIRE_PLUGIN(rustc, plugin);
  const Corpus corpus = project_corpus();
  ASSERT_GT(corpus.inputs.size(), 100u) << "the corpus of the project's own inputs is lost";
  Env env = corpus.env;
  env.merge(cargo_config_env());
  const Tally tally = compare_expansions(rustc, plugin, plain_cases(corpus.inputs), env);
  std::cout << corpus.inputs.size() << " inputs from the project: " << report(tally) << "\n";
}

TEST(Differential, GeneratedInputsExpandAsInTheCompiler) {
  const Rustc rustc;
  REQUIRE_PLUGIN(rustc, plugin);
  const auto [count, seed] = generation(3000, 20240521);
  const std::vector<std::string> inputs = generated_inputs(count, seed);
  const Tally tally = compare_expansions(rustc, plugin, plain_cases(inputs), kGeneratedEnv);
  std::cout << inputs.size() << " generated inputs: " << report(tally) << "\n";
}

TEST(Differential, InputsThroughMacroRulesExpandAsInTheCompiler) {
  const Rustc rustc;
  REQUIRE_PLUGIN(rustc, plugin);
  const auto [count, seed] = generation(1000, 7);
  const std::vector<Case> cases = fragment_cases(count, seed);
  const Tally tally = compare_expansions(rustc, plugin, cases, kGeneratedEnv);
  std::cout << cases.size() << " inputs with fragments: " << report(tally) << "\n";
}

// A value that begins with "r#" makes no raw identifier or lifetime: `Ident::new` refuses
// it, and the native host refuses it alike, with the same error at the same place. A raw
// identifier written as a piece still loses its "r#".
TEST(Differential, RawTextsFromVariablesFailAsInTheCompiler) {
  const Rustc rustc;
  REQUIRE_PLUGIN(rustc, plugin);
  const Env env = {{"ZINDLE_DIFF_RAW", "r#type"}, {"ZINDLE_DIFF_RAW_LIFETIME", "'r#a"}};
  const std::vector<std::string> refused = {
      R"(fn [< env!("ZINDLE_DIFF_RAW") >]() {})", R"(fn [< env!("ZINDLE_DIFF_RAW") _x >]() {})",
      R"(fn [< env!("ZINDLE_DIFF_RAW"):upper >]() {})",
      R"(struct Holder<[< env!("ZINDLE_DIFF_RAW_LIFETIME") >]>(&'a ());)",
      R"(fn f<[< env!("ZINDLE_DIFF_RAW_LIFETIME") _b >]>() {})"};
  const std::vector<std::string> joined = {"fn [< r#loop _x >]() {}", "fn f<[< 'a r#type >]>() {}"};
  std::vector<std::string> inputs = refused;
  inputs.insert(inputs.end(), joined.begin(), joined.end());
  const Tally tally = compare_expansions(rustc, plugin, plain_cases(inputs), env);
  EXPECT_EQ(tally.differ, 0u);
  EXPECT_EQ(tally.failed, refused.size());
  EXPECT_EQ(tally.expanded, joined.size());
}

struct SourceFile {
  fs::path path;
  std::string text;
};

// The `.rs` files of the listed crates that Debian installed, in name order, within a
// bound that keeps the run short.
std::vector<SourceFile> packaged_sources() {
  constexpr std::size_t kMaxFiles = 600;
  constexpr std::size_t kMaxBytes = 10 << 20;
  const fs::path registry = "/usr/share/cargo/registry";
  std::vector<fs::path> dirs;
  std::error_code error;
  for (const std::string& name : list_file(kDifferential / "crates.txt")) {
    for (const fs::directory_entry& entry : fs::directory_iterator(registry, error)) {
      const std::string dir = entry.path().filename().string();
      const bool versioned = dir.size() > name.size() + 1 && dir.rfind(name + "-", 0) == 0 &&
                             std::isdigit(static_cast<unsigned char>(dir[name.size() + 1]));
      if (versioned) dirs.push_back(entry.path());
    }
  }
  std::vector<fs::path> paths;
  for (const fs::path& dir : dirs) {
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir, error)) {
      if (entry.is_regular_file() && entry.path().extension() == ".rs") {
        paths.push_back(entry.path());
      }
    }
  }
  std::sort(paths.begin(), paths.end());
  std::vector<SourceFile> files;
  std::size_t bytes = 0;
  for (const fs::path& path : paths) {
    std::string text = read_file(path);
    if (files.size() == kMaxFiles || bytes + text.size() > kMaxBytes) break;
    bytes += text.size();
    files.push_back({path, std::move(text)});
  }
  return files;
}

// How each file is shown to the compiler: as the input of a probe macro, once for each
// view the native side computes too.
constexpr const char* kViews[] = {"show", "trees", "rebuilt", "invisible", "mixed", "reparse"};

std::string native_view(std::string_view view, const TokenStream& stream) {
  if (view == "show" || view == "reparse") return print(stream);
  if (view == "trees") return testing::describe(stream);
  if (view == "rebuilt") return print(rebuilt(stream));
  if (view == "invisible") return print(testing::invisible(stream));
  return print(testing::mixed(stream));
}

TEST(Differential, PackagedCrateSourcesPrintAsTheCompilerPrintsThem) {
  const std::vector<SourceFile> files = packaged_sources();
  if (files.empty()) {
    GTEST_SKIP() << "none of the crates in tests/differential/crates.txt is installed in "
                    "/usr/share/cargo/registry (.ci/run installs their librust-*-dev packages)";
  }
  const Rustc rustc;
  REQUIRE_RUSTC(rustc);

  // Files in batches of about the same size, one compiler run each, run side by side.
  constexpr std::size_t kBatchBytes = 256 << 10;
  std::vector<std::string> batches;
  std::vector<std::size_t> batch_of(files.size());
  std::size_t batch_bytes = kBatchBytes;
  std::size_t skipped = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::string_view text = files[i].text;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.remove_prefix(3);
    // A shebang line is no token inside a macro call; a file with one is left out.
    if (text.rfind("#!", 0) == 0 && text.rfind("#![", 0) != 0) {
      ++skipped;
      continue;
    }
    if (batch_bytes >= kBatchBytes) {
      batches.emplace_back();
      batch_bytes = 0;
    }
    batch_of[i] = batches.size() - 1;
    for (const char* view : kViews) {
      // `reparse` lexes a string's value with `TokenStream::from_str`.
      const std::string body = view == std::string_view("reparse")
                                   ? testing::rust_string(files[i].text)
                                   : "\n" + std::string(text) + "\n";
      batches.back() +=
          std::string("probe::") + view + "!{[" + view + std::to_string(i) + "]{" + body + "}}\n";
    }
    batch_bytes += text.size();
  }
  std::future<std::vector<Rustc::Compiled>> running =
      std::async(std::launch::async, [&] { return rustc.compile_each(batches); });
  struct Native {
    std::string refused;  // the native lexer's error
    std::vector<std::string> views;
  };
  std::vector<Native> natives(files.size());
  parallel_for(files.size(), [&](std::size_t i) {
    const auto lexed = lex_text_or_error(files[i].text);
    if (!lexed.ok()) {
      natives[i].refused = lexed.error().message;
      return;
    }
    for (const char* view : kViews) {
      natives[i].views.push_back(native_view(view, lexed.value()));
    }
  });
  const std::vector<Rustc::Compiled> results = running.get();
  std::vector<std::map<std::string, std::string>> records;
  for (const Rustc::Compiled& result : results) {
    records.push_back(testing::probe_records(result.output));
  }

  std::size_t compared = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = files[i].path.string();
    if (files[i].text.rfind("#!", 0) == 0 && files[i].text.rfind("#![", 0) != 0) continue;
    const std::map<std::string, std::string>& printed = records[batch_of[i]];
    if (!printed.count(std::string(kViews[0]) + std::to_string(i))) {
      ADD_FAILURE() << name << ": the compiler printed nothing:\n"
                    << shorten(results[batch_of[i]].diagnostics);
      continue;
    }
    if (!natives[i].refused.empty()) {
      ADD_FAILURE() << name << ": the native lexer refuses it: " << natives[i].refused;
      continue;
    }
    for (std::size_t v = 0; v < std::size(kViews); ++v) {
      const std::string& native = natives[i].views[v];
      const std::string& compiler = printed.at(kViews[v] + std::to_string(i));
      EXPECT_TRUE(native == compiler)
          << name << " (" << kViews[v] << "): " << first_difference(native, compiler);
    }
    ++compared;
  }
  std::cout << "compared " << compared << " files of " << files.size() << " (" << skipped
            << " with a shebang line left out)\n";
}

}  // namespace
}  // namespace zindle::native
