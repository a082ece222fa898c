// zindle-expand: the fixtures in tests/cli (input, expected output and diagnostics), the
// command line, standard input, several files and colour, run through the real program;
// and its parts that can be checked alone: the engine entry it calls, the layout it
// prints expansions in, the diagnostic layout.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/diagnostic.h"
#include "cli/layout.h"
#include "host/native/lexer.h"
#include "host/native/native_host.h"
#include "host/native/printer.h"
#include "host/native/source_map.h"
#include "src/lib/expand.h"
#include "tests/cpp/native_describe.h"

extern char** environ;

namespace zindle::cli {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(ZINDLE_SOURCE_DIR) / "tests" / "cli";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct Command {
  std::vector<std::string> args;
  std::string input;                  // standard input
  std::vector<std::string> env = {};  // NAME=VALUE, on top of this process's, less NO_COLOR
  bool terminal = false;              // standard error on a terminal
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs zindle-expand in tests/cli, so that diagnostics name the fixtures as given.
Outcome run(const Command& command) {
  std::string dir_pattern = (fs::temp_directory_path() / "zindle-cli-XXXXXX").string();
  if (mkdtemp(dir_pattern.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return {};
  }
  const fs::path dir = dir_pattern;
  write_file(dir / "in", command.input);
  const std::string in = (dir / "in").string();
  const std::string out = (dir / "out").string();
  const std::string err = (dir / "err").string();

  int terminal = -1;
  std::string terminal_name;
  if (command.terminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return {};
    }
    terminal_name = ptsname(terminal);
  }

  // Everything the child needs is made before the fork.
  std::vector<std::string> args{ZINDLE_EXPAND};
  args.insert(args.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with("NO_COLOR=")) env.emplace_back(*entry);
  }
  env.insert(env.end(), command.env.begin(), command.env.end());
  std::vector<char*> argv;
  for (std::string& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : env)
    envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string cwd = kFixtures.string();
  const std::string& err_path = command.terminal ? terminal_name : err;

  const pid_t child = fork();
  if (child == 0) {
    const int fds[] = {open(in.c_str(), O_RDONLY),
                       open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                       open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
    for (int i = 0; i < 3; ++i) {
      if (fds[i] < 0 || dup2(fds[i], i) < 0) _exit(126);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }

  Outcome outcome;
  if (command.terminal) {
    // Read until the child's end of the terminal closes, so it never blocks on a full one.
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(terminal, buffer, sizeof buffer);
      if (got > 0) {
        outcome.err.append(buffer, static_cast<std::size_t>(got));
      } else if (got < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
    close(terminal);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.out = read_file(out);
  if (!command.terminal) outcome.err = read_file(err);
  // AddressSanitizer's notice about the deep stack is no diagnostic of the program's.
  static const std::regex asan_notice(
      "==[0-9]+==WARNING: ASan doesn't fully support "
      "makecontext/swapcontext[^\n]*\r?\n");
  outcome.err = std::regex_replace(outcome.err, asan_notice, "");
  fs::remove_all(dir);
  return outcome;
}

// ---------------------------------------------------------------------------------------
// Fixtures: NAME.rs is expanded with the options given here; NAME.out and NAME.err hold
// standard output and standard error (a missing file: nothing). ZINDLE_UPDATE_CLI_FIXTURES=1
// rewrites them from the program's output, to be reviewed before committing.

struct FixtureCase {
  const char* name;
  std::vector<std::string> options;
  int status;
};

const FixtureCase kFixtureCases[] = {
    {"blocks", {}, 0},
    {"paths", {}, 0},
    {"imports", {}, 0},
    {"glob", {}, 0},
    {"semicolons", {}, 0},
    {"nested", {}, 0},
    {"macro_rules", {}, 0},
    {"macro_calls", {}, 0},
    {"macro_errors", {}, 1},
    {"env", {"--env", "ZINDLE_CLI_PREFIX=make", "--env=ZINDLE_CLI_NAME=MyApp"}, 0},
    {"crlf_bom", {}, 0},
    {"deep_nesting", {}, 0},
    {"recursion_limit", {}, 1},
    {"errors", {}, 1},
    {"lex_error", {}, 1},
};

std::string expected(const std::string& name, const char* extension) {
  const fs::path path = kFixtures / (name + extension);
  return fs::exists(path) ? read_file(path) : std::string();
}

void update(const std::string& name, const char* extension, const std::string& text) {
  const fs::path path = kFixtures / (name + extension);
  if (text.empty()) {
    fs::remove(path);
  } else {
    write_file(path, text);
  }
}

TEST(CliFixtures, OutputAndDiagnostics) {
  const bool updating = std::getenv("ZINDLE_UPDATE_CLI_FIXTURES") != nullptr;
  for (const FixtureCase& fixture : kFixtureCases) {
    SCOPED_TRACE(fixture.name);
    const std::string name = fixture.name;
    Command command{fixture.options, ""};
    command.args.push_back(name + ".rs");
    const Outcome outcome = run(command);
    EXPECT_EQ(outcome.status, fixture.status);
    if (updating) {
      update(name, ".out", outcome.out);
      update(name, ".err", outcome.err);
      continue;
    }
    EXPECT_EQ(outcome.out, expected(name, ".out"));
    EXPECT_EQ(outcome.err, expected(name, ".err"));
  }
}

TEST(CliFixtures, EveryFixtureIsRun) {
  std::set<std::string> listed;
  for (const FixtureCase& fixture : kFixtureCases)
    listed.insert(fixture.name);
  for (const fs::directory_entry& entry : fs::directory_iterator(kFixtures)) {
    const fs::path& path = entry.path();
    if (path.filename().string().starts_with(".")) continue;
    EXPECT_TRUE(listed.contains(path.stem().string())) << path;
  }
}

// ---------------------------------------------------------------------------------------
// The command line.

const std::string kGood = "zindle::item!(struct [< A b >];);\n";
const std::string kBad = "zindle::item!(struct [< A :kebab >];);\n";
const std::string kBadDiagnostic =
    "error: unsupported modifier\n"
    " --> <stdin>:1:27\n"
    "  |\n"
    "1 | zindle::item!(struct [< A :kebab >];);\n"
    "  |                           ^^^^^^\n"
    "\n";

TEST(Cli, StandardInput) {
  struct Case {
    Command command;
    int status;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {{{}, kGood}, 0, "struct Ab;\n", ""},
      {{{"-"}, kGood}, 0, "struct Ab;\n", ""},
      {{{"--", "-"}, kGood}, 0, "struct Ab;\n", ""},
      {{{}, kBad}, 1, "", kBadDiagnostic},
      {{{}, ""}, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.input);
    const Outcome outcome = run(c.command);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST(Cli, SeveralFiles) {
  struct Case {
    std::vector<std::string> files;
    int status;
    std::string out;
    std::string err;
  };
  const std::string glob = "==> glob.rs <==\n" + expected("glob", ".out");
  const Case cases[] = {
      // A file with an error prints nothing; the others print, each under its name.
      {{"glob.rs", "errors.rs", "env.rs", "paths.rs"},
       1,
       glob + "\n==> paths.rs <==\n" + expected("paths", ".out"),
       expected("errors", ".err") + "error: no such env var: \"ZINDLE_CLI_PREFIX\"\n" +
           " --> env.rs:5:16\n"
           "  |\n"
           "5 |     fn [< env!(\"ZINDLE_CLI_PREFIX\") _ env!(\"ZINDLE_CLI_NAME\"):snake >]() {}\n"
           "  |                ^^^^^^^^^^^^^^^^^^^\n\n" +
           expected("paths", ".err")},
      // A file that cannot be read weighs more than an error.
      {{"missing.rs", "errors.rs", "glob.rs"},
       2,
       glob,
       "error: couldn't read `missing.rs`: No such file or directory (os error 2)\n\n" +
           expected("errors", ".err")},
      {{".", "glob.rs"}, 2, glob, "error: couldn't read `.`: Is a directory (os error 21)\n\n"},
      {{"-", "glob.rs"}, 0, "==> <stdin> <==\nstruct Ab;\n\n" + glob, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.front());
    const Outcome outcome = run({c.files, kGood});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, c.out);
    EXPECT_EQ(outcome.err, c.err);
  }
}

TEST(Cli, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    const char* first_line;
  };
  const Case cases[] = {
      {{"--frobnicate"}, "error: unknown option `--frobnicate`"},
      {{"-x", "glob.rs"}, "error: unknown option `-x`"},
      {{"--env"}, "error: `--env` needs a value"},
      {{"--env", "NAME"}, "error: `--env` takes NAME=VALUE, not `NAME`"},
      {{"--env==value"}, "error: `--env` takes NAME=VALUE, not `=value`"},
      {{"--color", "sometimes"}, "error: `--color` takes auto, always or never, not `sometimes`"},
      {{"glob.rs", "--color"}, "error: `--color` needs a value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    const Outcome outcome = run({c.args, kGood});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), c.first_line);
    EXPECT_NE(outcome.err.find("zindle-expand --help"), std::string::npos);
  }
}

TEST(Cli, HelpAndVersion) {
  for (const char* option : {"--help", "-h"}) {
    const Outcome outcome = run({{option, "missing.rs"}, ""});
    EXPECT_EQ(outcome.status, 0) << option;
    EXPECT_NE(outcome.out.find("Usage: zindle-expand [OPTIONS] [FILE...]"), std::string::npos);
    EXPECT_NE(outcome.out.find("--env NAME=VALUE"), std::string::npos);
    EXPECT_EQ(outcome.err, "");
  }
  for (const char* option : {"--version", "-V"}) {
    const Outcome outcome = run({{option}, ""});
    EXPECT_EQ(outcome.status, 0) << option;
    EXPECT_TRUE(std::regex_match(outcome.out, std::regex("zindle-expand \\d+\\.\\d+\\.\\d+\n")))
        << outcome.out;
  }
}

TEST(Cli, EnvironmentOverrides) {
  const std::string input = "zindle::expr!([< env!(\"ZINDLE_CLI_V\") _x >])";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* out;
  };
  const Case cases[] = {
      {{}, {"ZINDLE_CLI_V=outer"}, "outer_x"},
      {{"--env", "ZINDLE_CLI_V=inner"}, {"ZINDLE_CLI_V=outer"}, "inner_x"},
      {{"--env", "ZINDLE_CLI_V=first", "--env=ZINDLE_CLI_V=last"}, {}, "last_x"},
      {{"--env", "ZINDLE_CLI_V=a=b"}, {}, nullptr},  // `a=b_x` is no identifier
  };
  for (const Case& c : cases) {
    const Outcome outcome = run({c.args, input, c.env});
    if (c.out == nullptr) {
      EXPECT_EQ(outcome.status, 1);
      EXPECT_NE(outcome.err.find("error: `\"a=b_x\"` is not a valid identifier"), std::string::npos)
          << outcome.err;
      continue;
    }
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
  }
}

std::string without_escapes(const std::string& text) {
  return std::regex_replace(text, std::regex("\x1b\\[[0-9;]*m"), "");
}

TEST(Cli, Colour) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> env;
    bool terminal;
    bool coloured;
  };
  const Case cases[] = {
      {{}, {}, false, false},
      {{}, {}, true, true},
      {{}, {"NO_COLOR=1"}, true, false},
      {{}, {"NO_COLOR="}, true, true},
      {{"--color=always"}, {}, false, true},
      {{"--color", "always"}, {"NO_COLOR=yes"}, false, false},
      {{"--color=never"}, {}, true, false},
      {{"--color=auto"}, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.args.empty() ? "" : c.args[0]) << " terminal "
                                      << c.terminal << (c.env.empty() ? "" : " " + c.env[0]));
    const Outcome outcome = run({c.args, kBad, c.env, c.terminal});
    EXPECT_EQ(outcome.status, 1);
    // A terminal writes line ends as CR LF.
    const std::string err = std::regex_replace(outcome.err, std::regex("\r\n"), "\n");
    if (!c.coloured) {
      EXPECT_EQ(err, kBadDiagnostic);
      continue;
    }
    EXPECT_EQ(without_escapes(err), kBadDiagnostic);
    EXPECT_NE(err.find("\x1b[1m\x1b[38;5;9merror\x1b[0m\x1b[1m: unsupported modifier\x1b[0m"),
              std::string::npos);
    EXPECT_NE(err.find("\x1b[1m\x1b[38;5;12m1 | \x1b[0m"), std::string::npos);
    EXPECT_NE(err.find("\x1b[1m\x1b[38;5;9m^^^^^^\x1b[0m"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------------------
// The parts.

struct Lexed {
  native::SourceMap map;
  native::FileId file;
  TokenStream tokens;
};

void lex_into(Lexed& lexed, std::string_view source) {
  lexed.file = lexed.map.add_file("test.rs", source);
  auto result = native::lex(lexed.map, lexed.file);
  ASSERT_TRUE(std::holds_alternative<TokenStream>(result)) << source;
  lexed.tokens = std::get<TokenStream>(std::move(result));
}

TEST(ExpandInvocation, AgreesWithTheMacroBody) {
  const char* inputs[] = {
      "struct A;",                   // unchanged: the very input
      "fn [< get_ name >]() {}",     // joined
      "const X: u8 = [< 1 u8 >];",   // joined into a literal
      "fn [< a :kebab >]() {}",      // an error with two spans
      "fn f() { ([< env!(1) >]) }",  // an error deep inside
  };
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    Lexed lexed;
    lex_into(lexed, input);
    native::NativeHost host({}, false);
    const Result<TokenStream> result = expand_invocation(host, lexed.tokens);
    const TokenStream body = macro_body(host, lexed.tokens);
    if (result.ok()) {
      EXPECT_EQ(result.value().same_as(lexed.tokens), body.same_as(lexed.tokens));
      EXPECT_EQ(native::testing::describe(result.value()), native::testing::describe(body));
      continue;
    }
    const TokenStream rendered = result.error().to_compile_error(host);
    EXPECT_EQ(native::testing::describe(rendered), native::testing::describe(body));
    ASSERT_EQ(body.size(), 3u);
    EXPECT_EQ(body[0].span(), result.error().first_span());
    EXPECT_EQ(body[2].span(), result.error().last_span());
  }
}

// The source layout changes only whitespace: the printed tokens lex as the printer's do.
TEST(SourceLayout, KeepsThePrintersTokens) {
  struct Case {
    const char* content;
    const char* printed;
  };
  const Case cases[] = {
      {"[< a >]b [< c >]'d' x[< e >]", "a b c 'd' x e"},
      {"-[< 1 u8 >] - -[< 2 >]", "-1u8 - -2"},
      {"[< 'a b >] &[< 'c >] T", "'ab &'c T"},
      {"[< a >]::[< b >] ::c", "a::b ::c"},
      {"x = [< 1 u8 >].max(2)+=y", "x = 1u8.max(2)+=y"},
      {"r#fn [< r#x y >]", "r#fn xy"},
      {"{ [< a >] } ([< b >]) [\n  [< c >]\n]", "{ a } (b) [\n  c\n]"},
      {"/* one */ [< a >] // two\n  b", "/* one */ a // two\n  b"},
      {"/// doc\nfn [< a b >]() {}", "/// doc\nfn ab() {}"},
      {"fn f() {} /// last\n", "fn f() {} /// last\n"},
      {"#[doc = \"a\" \"b\"] fn f() {}", "#[doc = \"ab\"] fn f() {}"},
      {"[< a >] //// four slashes: no doc\nb", "a //// four slashes: no doc\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    Lexed lexed;
    lex_into(lexed, std::string("zindle! { ") + c.content + " }");
    const Group& group = *lexed.tokens[2].group();
    native::NativeHost host({}, false);
    const Result<TokenStream> expanded = expand_invocation(host, group.stream());
    ASSERT_TRUE(expanded.ok()) << expanded.error().message();
    const std::string printed =
        print_in_source_layout(expanded.value(), group, lexed.map, lexed.file, 0);
    EXPECT_EQ(printed, c.printed);
    const std::optional<TokenStream> relexed = native::lex_text(printed);
    const std::optional<TokenStream> reference = native::lex_text(native::print(expanded.value()));
    ASSERT_TRUE(relexed && reference);
    EXPECT_EQ(native::testing::describe(*relexed), native::testing::describe(*reference));
  }
}

TEST(SourceLayout, LinesUpWithTheInvocation) {
  Lexed lexed;
  lex_into(lexed,
           "mod m {\n"
           "    zindle! {\n"
           "        fn [< a b >]() {\n"
           "            \"multi\n"
           "            line\"\n"
           "        }\n"
           "    }\n"
           "}\n");
  const Group& module = *lexed.tokens[2].group();
  const Group& group = *module.stream()[2].group();
  native::NativeHost host({}, false);
  const Result<TokenStream> expanded = expand_invocation(host, group.stream());
  ASSERT_TRUE(expanded.ok());
  const std::uint32_t start = lexed.map.locate(module.stream()[0].span()).start_offset;
  // Indentation goes, but not from inside the string literal.
  EXPECT_EQ(print_in_source_layout(expanded.value(), group, lexed.map, lexed.file, start),
            "fn ab() {\n"
            "        \"multi\n"
            "            line\"\n"
            "    }");
}

TEST(Diagnostic, Layout) {
  struct Case {
    const char* source;
    std::uint32_t start, end;
    const char* rendered;
  };
  const Case cases[] = {
      // Tabs are four columns; columns in ` --> ` count characters.
      {"\tlet \xC3\xA9 = x;", 8, 9,
       " --> t.rs:1:8\n"
       "  |\n"
       "1 |     let \xC3\xA9 = x;\n"
       "  |           ^\n"},
      // An empty span at the end of the text still gets a caret.
      {"fn f(", 5, 5,
       " --> t.rs:1:6\n"
       "  |\n"
       "1 | fn f(\n"
       "  |      ^\n"},
      // A span from the start of its line's text is drawn from the margin.
      {"fn f() {\n    a(\n      b)\n}\n", 13, 24,
       " --> t.rs:2:5\n"
       "  |\n"
       "2 | /     a(\n"
       "3 | |       b)\n"
       "  | |________^\n"},
      // One line between the last shown and the end is shown rather than elided.
      {"x(\n1\n2\n3\n4\n5\n)", 1, 16,
       " --> t.rs:1:2\n"
       "  |\n"
       "1 |   x(\n"
       "  |  __^\n"
       "2 | | 1\n"
       "3 | | 2\n"
       "4 | | 3\n"
       "5 | | 4\n"
       "6 | | 5\n"
       "7 | | )\n"
       "  | |_^\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    native::SourceMap map;
    const native::FileId file = map.add_file("t.rs", c.source);
    const Diagnostic diagnostic{Level::Note, "n", SourceRange{file, c.start, c.end}};
    EXPECT_EQ(render(diagnostic, map, false), std::string("note: n\n") + c.rendered + "\n");
  }
  native::SourceMap map;
  EXPECT_EQ(render(Diagnostic{Level::Error, "alone", std::nullopt}, map, false),
            "error: alone\n\n");
}

}  // namespace
}  // namespace zindle::cli

namespace zindle::cli {
namespace {

// ---------------------------------------------------------------------------------------
// The README's `macro_rules!` examples and the example program, expanded: the output needs
// no zindle any more, compiles, and runs (the README's snippets assert what they compute, as
// doc tests do).

std::vector<std::string> readme_macro_examples() {
  const std::string readme = read_file(fs::path(ZINDLE_SOURCE_DIR) / "README.md");
  std::vector<std::string> out;
  for (std::size_t pos = readme.find("```rust\n"); pos != std::string::npos;
       pos = readme.find("```rust\n", pos)) {
    pos += 8;
    const std::string block = readme.substr(pos, readme.find("```", pos) - pos);
    if (block.find("macro_rules!") == std::string::npos) continue;
    if (block.find("fn main") != std::string::npos) {
      out.push_back(block);
      continue;
    }
    // As rustdoc runs a snippet: its `use` lines, then the rest in `main`.
    std::string uses;
    std::string body;
    std::istringstream lines(block);
    for (std::string line; std::getline(lines, line);) {
      (line.starts_with("use ") ? uses : body) += line + "\n";
    }
    out.push_back(uses + "fn main() {\n" + body + "}\n");
  }
  return out;
}

TEST(CliMacroRules, ExpandedExamplesCompileAndRun) {
  if (std::system("rustc --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no rustc";
  std::vector<std::string> programs = readme_macro_examples();
  ASSERT_GE(programs.size(), 3u);
  programs.push_back(read_file(fs::path(ZINDLE_SOURCE_DIR) / "examples" / "demo.rs"));
  const fs::path dir =
      fs::temp_directory_path() / ("zindle-cli-examples-" + std::to_string(getpid()));
  fs::create_directories(dir);
  for (std::size_t i = 0; i < programs.size(); ++i) {
    SCOPED_TRACE(programs[i]);
    const Outcome outcome = run({{"-"}, programs[i]});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // Only the macro_rules! definitions still name zindle's macros.
    std::string expanded =
        std::regex_replace(outcome.out, std::regex("(^|\n)use zindle::[^\n]*"), "$1");
    const fs::path source = dir / ("example" + std::to_string(i) + ".rs");
    const fs::path program = dir / ("example" + std::to_string(i));
    write_file(source, expanded);
    const std::string compile = "rustc --edition 2021 -A warnings -o '" + program.string() + "' '" +
                                source.string() + "' 2>&1";
    EXPECT_EQ(std::system(compile.c_str()), 0) << expanded;
    EXPECT_EQ(std::system(("'" + program.string() + "' >/dev/null").c_str()), 0);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zindle::cli
