// zindle-expand: the fixtures in tests/cli (input, expected output and diagnostics), the
// command line, standard input, several files and colour, run through the real program;
// and its parts that can be checked alone: the engine entry it calls, the layout it
// prints expansions in, the diagnostic layout.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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
#include <vector>

#include "hosts/native/diagnostics/diagnostic.h"
#include "hosts/native/expander/layout.h"
#include "hosts/native/lexer/lexer.h"
#include "hosts/native/lexer/source_map.h"
#include "hosts/native/native_host.h"
#include "hosts/native/printer.h"
#include "src/lib/expand.h"
#include "src/support/deep_stack.h"
#include "tests/cpp/native_describe.h"
#include "tests/cpp/rustc_oracle.h"

extern char** environ;

namespace zindle::native {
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

// Where the program's standard output or error goes.
enum class Sink {
  File,    // a file the test reads back
  Full,    // /dev/full: every write fails with ENOSPC
  Closed,  // no descriptor at all
};

struct Command {
  std::vector<std::string> args;
  std::string input;                  // standard input
  std::vector<std::string> env = {};  // NAME=VALUE, on top of this process's, less NO_COLOR
  bool terminal = false;              // standard error on a terminal
  Sink out = Sink::File;
  Sink err = Sink::File;
  unsigned short terminal_columns = 0;  // with 24 rows; 0: the size the terminal opens with
  rlim_t address_space = 0;             // a limit on it (`ulimit -v`, in bytes), if not 0
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The program and the arguments before a case's own: the zindle-expand built here, or the
// words of ZINDLE_CLI_COMMAND, to run the same cases on another build.
std::vector<std::string> program() {
  const char* command = std::getenv("ZINDLE_CLI_COMMAND");
  if (command == nullptr || *command == '\0') return {ZINDLE_EXPAND};
  std::vector<std::string> words;
  std::istringstream in(command);
  for (std::string word; in >> word;)
    words.push_back(word);
  return words;
}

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
    if (command.terminal_columns != 0) {
      winsize size{};
      size.ws_row = 24;
      size.ws_col = command.terminal_columns;
      if (ioctl(terminal, TIOCSWINSZ, &size) != 0) {
        ADD_FAILURE() << "TIOCSWINSZ: " << std::strerror(errno);
        return {};
      }
    }
  }

  // Everything the child needs is made before the fork.
  std::vector<std::string> args = program();
  args.insert(args.end(), command.args.begin(), command.args.end());
  // The variables of this process, less those that colour the output and those the command
  // sets itself.
  std::vector<std::string> env;
  const auto overridden = [&](std::string_view variable) {
    for (const char* name : {"NO_COLOR=", "CLICOLOR_FORCE=", "CARGO_TERM_COLOR="}) {
      if (variable.starts_with(name)) return true;
    }
    for (const std::string& set : command.env) {
      if (variable.starts_with(set.substr(0, set.find('=') + 1))) return true;
    }
    return false;
  };
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!overridden(*entry)) env.emplace_back(*entry);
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

  const Sink sinks[] = {Sink::File, command.out, command.err};

  const pid_t child = fork();
  if (child == 0) {
    const std::string* paths[] = {&in, &out, &err_path};
    int fds[3];
    for (int i = 0; i < 3; ++i) {
      const int flags = O_CLOEXEC | (i == 0 ? O_RDONLY : O_WRONLY | O_CREAT | O_TRUNC);
      fds[i] = sinks[i] == Sink::Full ? open("/dev/full", O_WRONLY | O_CLOEXEC)
                                      : open(paths[i]->c_str(), flags, 0600);
      if (fds[i] < 0) _exit(126);
    }
    for (int i = 0; i < 3; ++i) {
      if (dup2(fds[i], i) < 0) _exit(126);
    }
    for (int i = 0; i < 3; ++i) {
      if (sinks[i] == Sink::Closed) close(i);
    }
    if (chdir(cwd.c_str()) != 0) _exit(126);
    if (command.address_space != 0) {
      // The stack as well: an unlimited one would be told as reaching the next mapping.
      rlimit stack{};
      getrlimit(RLIMIT_STACK, &stack);
      stack.rlim_cur = std::min<rlim_t>(stack.rlim_cur, rlim_t{8} << 20);
      const rlimit space{command.address_space, command.address_space};
      if (setrlimit(RLIMIT_STACK, &stack) != 0 || setrlimit(RLIMIT_AS, &space) != 0) _exit(126);
    }
    // A program named without a path (`node`) is looked up on the PATH.
    execvpe(argv[0], argv.data(), envp.data());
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
// Fixtures: the cases of tests/cli, each described by its files (tests/cli/README.md): the
// arguments, variables and standard input of a run, and the standard output, standard error
// and exit status expected. ZINDLE_UPDATE_CLI_FIXTURES=1 rewrites the expected files from the
// program's output, to be reviewed before committing.

std::string expected(const std::string& name, const char* extension) {
  const fs::path path = kFixtures / (name + extension);
  return fs::exists(path) ? read_file(path) : std::string();
}

// A fixture's diagnostics without the summary that closes the run, and that summary for a
// run of several files.
std::string diagnostics_of(const std::string& name) {
  const std::string err = expected(name, ".err");
  return err.substr(0, err.rfind("error: aborting due to "));
}
std::string aborting(int errors) {
  return "error: aborting due to " + std::to_string(errors) + " previous error" +
         (errors == 1 ? "" : "s") + "\n\n";
}

void update(const std::string& name, const char* extension, const std::string& text) {
  const fs::path path = kFixtures / (name + extension);
  if (text.empty()) {
    fs::remove(path);
  } else {
    write_file(path, text);
  }
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}

struct FixtureCase {
  std::string name;
  Command command;
  int status = 0;
  bool needs_rustfmt = false;
  bool starts_programs = false;  // rustfmt, or another program in its place
};

// Every case of tests/cli: each NAME that has a NAME.rs or a NAME.args.
std::vector<FixtureCase> fixture_cases() {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(kFixtures)) {
    const fs::path& path = entry.path();
    if (path.extension() == ".rs" || path.extension() == ".args") names.insert(path.stem());
  }
  std::vector<FixtureCase> cases;
  for (const std::string& name : names) {
    FixtureCase fixture;
    fixture.name = name;
    fixture.command.args = fs::exists(kFixtures / (name + ".args"))
                               ? lines_of(expected(name, ".args"))
                               : std::vector<std::string>{name + ".rs"};
    fixture.command.env = lines_of(expected(name, ".env"));
    fixture.command.input = expected(name, ".stdin");
    const std::string status = expected(name, ".status");
    fixture.status = status.empty() ? 0 : std::stoi(status);
    const std::vector<std::string> needs = lines_of(expected(name, ".requires"));
    fixture.needs_rustfmt = needs == std::vector<std::string>{"rustfmt"};
    fixture.starts_programs =
        fixture.needs_rustfmt || needs == std::vector<std::string>{"a program to start"};
    cases.push_back(std::move(fixture));
  }
  return cases;
}

TEST(CliFixtures, OutputAndDiagnostics) {
  const bool updating = std::getenv("ZINDLE_UPDATE_CLI_FIXTURES") != nullptr;
  // Another build named by ZINDLE_CLI_COMMAND may start no programs (the WebAssembly one
  // cannot), so the cases that start one are the native build's.
  const char* command = std::getenv("ZINDLE_CLI_COMMAND");
  const bool native = command == nullptr || *command == '\0';
  const bool rustfmt = std::system("rustfmt --version >/dev/null 2>&1") == 0;
  const std::vector<FixtureCase> cases = fixture_cases();
  ASSERT_GE(cases.size(), 16u);  // the files were found
  for (const FixtureCase& fixture : cases) {
    SCOPED_TRACE(fixture.name);
    if ((fixture.needs_rustfmt && !rustfmt) || (fixture.starts_programs && !native)) continue;
    const Outcome outcome = run(fixture.command);
    if (updating) {
      update(fixture.name, ".out", outcome.out);
      update(fixture.name, ".err", outcome.err);
      update(fixture.name, ".status",
             outcome.status == 0 ? "" : std::to_string(outcome.status) + "\n");
      continue;
    }
    EXPECT_EQ(outcome.status, fixture.status);
    EXPECT_EQ(outcome.out, expected(fixture.name, ".out"));
    EXPECT_EQ(outcome.err, expected(fixture.name, ".err"));
  }
}

// Each file of tests/cli belongs to a case.
TEST(CliFixtures, EveryFileBelongsToACase) {
  std::set<std::string> names;
  for (const FixtureCase& fixture : fixture_cases()) {
    names.insert(fixture.name);
    for (const std::string& arg : fixture.command.args) {
      if (arg.ends_with(".rs")) names.insert(fs::path(arg).stem());
    }
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(kFixtures)) {
    const fs::path& path = entry.path();
    if (path.filename().string().starts_with(".") || path.filename() == "README.md") continue;
    EXPECT_TRUE(names.contains(path.stem().string())) << path;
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
    "  |\n"
    "  = note: the modifiers are `lower`, `upper`, `snake` and `camel`\n"
    "\n"
    "error: aborting due to 1 previous error\n"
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
      {{{}, kBad}, 1, "compile_error! { \"unsupported modifier\" }\n", kBadDiagnostic},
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
      // Each file prints under its name, one with errors too.
      {{"glob.rs", "errors.rs", "env.rs", "paths.rs"},
       1,
       glob + "\n==> errors.rs <==\n" + expected("errors", ".out") +
           "\n==> env.rs <==\nuse zindle::zindle;\n\n// The variables come from `--env`.\n"
           "compile_error! { \"no such env var: \\\"ZINDLE_CLI_PREFIX\\\"\" }\n"
           "\n==> paths.rs <==\n" +
           expected("paths", ".out"),
       diagnostics_of("errors") + "error: no such env var: \"ZINDLE_CLI_PREFIX\"\n" +
           " --> env.rs:5:16\n"
           "  |\n"
           "5 |     fn [< env!(\"ZINDLE_CLI_PREFIX\") _ env!(\"ZINDLE_CLI_NAME\"):snake >]() {}\n"
           "  |                ^^^^^^^^^^^^^^^^^^^\n"
           "  |\n"
           "  = help: set `ZINDLE_CLI_PREFIX` with `--env ZINDLE_CLI_PREFIX=VALUE` on "
           "zindle-expand's command line, or for cargo in the `[env]` table of "
           "`.cargo/config.toml`\n\n" +
           diagnostics_of("paths") + aborting(6)},
      // A file that cannot be read weighs more than an error.
      {{"missing.rs", "errors.rs", "glob.rs"},
       2,
       "==> errors.rs <==\n" + expected("errors", ".out") + "\n" + glob,
       "error: couldn't read `missing.rs`: No such file or directory (os error 2)\n\n" +
           diagnostics_of("errors") + aborting(6)},
      {{".", "glob.rs"},
       2,
       glob,
       "error: couldn't read `.`: Is a directory (os error 21)\n\n" + aborting(1)},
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
      {{"--error-format=short"}, "error: `--error-format` takes human or json, not `short`"},
      {{"--json", "rendered"}, "error: `--json` takes diagnostic-rendered-ansi, not `rendered`"},
      {{"--diagnostic-width", "wide"},
       "error: `--diagnostic-width` takes a number of columns, not `wide`"},
      {{"--diagnostic-width=-1"},
       "error: `--diagnostic-width` takes a number of columns, not `-1`"},
      {{"--diagnostic-width="}, "error: `--diagnostic-width` takes a number of columns, not ``"},
      {{"--edition", "2019"}, "error: `--edition` takes 2015, 2018, 2021 or 2024, not `2019`"},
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

// The edition decides which joined words `macro_rules!` matching takes for keywords.
TEST(Cli, Edition) {
  const std::string input =
      "macro_rules! nothing { () => { zindle::item! {} } }\n"
      "zindle::item! { nothing!([< as ync >]); }\n"
      "zindle::item! { nothing!([< ge n >]); }\n";
  struct Case {
    std::vector<std::string> args;
    const char* errors;
  };
  const Case cases[] = {
      {{"--edition", "2015"}, "no rules expected `async`; no rules expected `gen`; "},
      {{"--edition=2018"}, "no rules expected keyword `async`; no rules expected `gen`; "},
      {{}, "no rules expected keyword `async`; no rules expected `gen`; "},
      {{"--edition", "2024"},
       "no rules expected keyword `async`; no rules expected reserved keyword `gen`; "},
  };
  const std::string summary = "aborting due to 2 previous errors; ";
  for (const Case& c : cases) {
    const Outcome outcome = run({c.args, input});
    EXPECT_EQ(outcome.status, 1);
    std::string errors;
    std::istringstream lines(outcome.err);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("error: ")) errors += line.substr(7) + "; ";
    }
    EXPECT_EQ(errors, c.errors + summary) << outcome.err;
  }
}

// rustfmt runs as a child with the expansion on its standard input: an expansion larger
// than a pipe holds is fed while the output is read, and a rustfmt that exits without
// reading all of it fails that expansion, which is printed as it came, not the program.
TEST(Cli, FormatThroughAChild) {
  const fs::path dir =
      fs::temp_directory_path() / ("zindle-cli-rustfmt-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const auto script = [&](const char* name, const std::string& body) {
    const fs::path path = dir / name;
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
    return "RUSTFMT=" + path.string();
  };
  const std::string echo = script("echo", "exec cat\n");
  const std::string quit = script("quit", "echo 'error: gave up' >&2\nexit 3\n");
  std::string input = "zindle::item! {";
  for (int i = 0; i < 20'000; ++i)
    input += " const [< A " + std::to_string(i) + " >]: u8 = 0;";
  input += " }\n";
  const Outcome plain = run({{"-"}, input});
  ASSERT_EQ(plain.status, 0);
  ASSERT_GT(plain.out.size(), std::size_t{1} << 18);

  const Outcome echoed = run({{"--format", "-"}, input, {echo}});
  EXPECT_EQ(echoed.status, 0);
  EXPECT_EQ(echoed.err, "");
  EXPECT_EQ(echoed.out, plain.out);

  const Outcome refused = run({{"--format", "-"}, input, {quit}});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, plain.out);
  EXPECT_EQ(refused.err.substr(0, refused.err.find('\n')),
            "error: rustfmt could not format this expansion: gave up");
  fs::remove_all(dir);
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZINDLE_TEST_ASAN 1
#endif
#endif
#ifdef __SANITIZE_ADDRESS__
#define ZINDLE_TEST_ASAN 1
#endif

std::string nested(std::size_t depth, const char* open, const char* inner, const char* close) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i)
    text += open;
  text += inner;
  for (std::size_t i = 0; i < depth; ++i)
    text += close;
  return text;
}

// Under a limit of the address space (`ulimit -v`) the program cannot map its deep stack
// and runs on its own: deep input still ends in the nesting error, whether the engine's
// walk, the program's own or its reading of imports meets it, and input that fits expands.
TEST(Cli, WithoutTheDeepStackNestingEndsInAnError) {
#ifdef ZINDLE_TEST_ASAN
  GTEST_SKIP() << "AddressSanitizer cannot start under a limit of the address space";
#endif
  constexpr std::size_t kDeep = 100'000;
  struct Case {
    const char* name;
    std::string input;
    int status;
    std::string out;  // when it fits
  };
  const Case cases[] = {
      {"invocation", "zindle::zindle! { " + nested(kDeep, "(", "x", ")") + " }", 1, ""},
      {"file", "fn f() " + nested(kDeep, "(", "x", ")"), 1, ""},
      {"imports", "use zindle::" + nested(kDeep, "{", "item", "}") + ";", 1, ""},
      // A call whose transcriber names zindle is matched, not left as written untried.
      {"macro_rules! call",
       "macro_rules! m { ($e:expr) => { zindle }; }\nm!(" + nested(kDeep, "[", "1", "]") + ");", 1,
       ""},
      {"macro_rules! definition",
       "macro_rules! m { () => { " + nested(kDeep, "[", "", "]") + " }; }\n", 1, ""},
      {"fits", "zindle::zindle! { " + nested(2'000, "(", "[< a b >]", ")") + " }\n", 0,
       nested(2'000, "(", "ab", ")") + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Command command{{}, c.input};
    command.address_space = kDeepStackBytes / 2;
    const Outcome outcome = run(command);
    EXPECT_EQ(outcome.status, c.status) << outcome.err.substr(0, 300);
    // What nested too deeply stays as written.
    EXPECT_EQ(outcome.out, c.status == 0 ? c.out : c.input);
    if (c.status != 0) {
      EXPECT_EQ(outcome.err.substr(0, outcome.err.find('\n')), "error: input nested too deeply");
    }
  }
}

// Output that cannot be written is an error, reported on standard error while that can be
// written; a standard error that cannot be written fails the run by the status alone.
TEST(Cli, WriteErrors) {
  const std::string full =
      "error: couldn't write the output: No space left on device (os error 28)\n\n";
  const std::string closed =
      "error: couldn't write the output: Bad file descriptor (os error 9)\n\n";
  struct Case {
    Command command;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{{"glob.rs"}, "", {}, false, Sink::Full}, 1, full},
      {{{"glob.rs"}, "", {}, false, Sink::Closed}, 1, closed},
      {{{}, kGood, {}, false, Sink::Closed}, 1, closed},
      {{{"--help"}, "", {}, false, Sink::Full}, 1, full},
      {{{"--version"}, "", {}, false, Sink::Closed}, 1, closed},
      // Reported once; the other files' diagnostics still come.
      {{{"glob.rs", "errors.rs", "paths.rs"}, "", {}, false, Sink::Full},
       1,
       full + diagnostics_of("errors") + diagnostics_of("paths") + aborting(5)},
      // A file with errors is written too.
      {{{"errors.rs"}, "", {}, false, Sink::Full},
       1,
       diagnostics_of("errors") + full + aborting(5)},
      {{{}, "", {}, false, Sink::Closed}, 0, ""},
      // Notes that cannot be written.
      {{{"macro_rules.rs"}, "", {}, false, Sink::File, Sink::Full}, 1, ""},
      {{{"macro_rules.rs"}, "", {}, false, Sink::File, Sink::Closed}, 1, ""},
      {{{"glob.rs"}, "", {}, false, Sink::Full, Sink::Closed}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.command.args.size() << " args, stdout " << static_cast<int>(c.command.out)
                 << ", stderr " << static_cast<int>(c.command.err));
    const Outcome outcome = run(c.command);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
  }
  // With standard error failing, standard output is still written in full.
  const Outcome notes = run({{"macro_rules.rs"}, "", {}, false, Sink::File, Sink::Full});
  EXPECT_EQ(notes.out, expected("macro_rules", ".out"));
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
      {{"--color", "always"}, {"NO_COLOR=yes"}, false, true},
      {{}, {"CLICOLOR_FORCE=1"}, false, true},
      {{}, {"CLICOLOR_FORCE=1", "NO_COLOR=1"}, false, false},
      {{}, {"CLICOLOR_FORCE=0"}, true, true},
      {{}, {"CLICOLOR_FORCE=0"}, false, false},
      {{}, {"CLICOLOR_FORCE="}, false, false},
      {{"--color=never"}, {"CLICOLOR_FORCE=1"}, false, false},
      {{}, {"CARGO_TERM_COLOR=always", "NO_COLOR=1"}, false, true},
      {{}, {"CARGO_TERM_COLOR=never", "CLICOLOR_FORCE=1"}, true, false},
      {{"--color=always"}, {"CARGO_TERM_COLOR=never"}, false, true},
      {{"--color=never"}, {"CARGO_TERM_COLOR=always"}, true, false},
      {{}, {"CARGO_TERM_COLOR=auto"}, true, true},
      {{}, {"CARGO_TERM_COLOR=auto", "NO_COLOR=1"}, true, false},
      {{"--color=never"}, {}, true, false},
      {{"--color=auto"}, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.args.empty() ? "" : c.args[0]) << " terminal "
                                      << c.terminal << (c.env.empty() ? "" : " " + c.env[0])
                                      << (c.env.size() < 2 ? "" : " " + c.env[1]));
    const Outcome outcome = run({c.args, kBad, c.env, c.terminal});
    EXPECT_EQ(outcome.status, 1);
    // A terminal writes line ends as CR LF.
    const std::string err = std::regex_replace(outcome.err, std::regex("\r\n"), "\n");
    if (!c.coloured) {
      EXPECT_EQ(err, kBadDiagnostic);
      continue;
    }
    EXPECT_EQ(without_escapes(err), kBadDiagnostic);
    EXPECT_NE(err.find("\x1b[1m\x1b[91merror\x1b[0m\x1b[1m: unsupported modifier\x1b[0m"),
              std::string::npos);
    EXPECT_NE(err.find("\x1b[1m\x1b[94m1\x1b[0m \x1b[1m\x1b[94m|\x1b[0m "), std::string::npos);
    EXPECT_NE(err.find("\x1b[1m\x1b[91m^^^^^^\x1b[0m"), std::string::npos);
  }
}

// A long line is cut to the width of the first of standard output, input and error that is
// a terminal (here standard error), unless `--diagnostic-width` says otherwise; 140 columns
// when there is none, or it says 0 columns.
TEST(Cli, DiagnosticWidth) {
  std::string input;
  for (int i = 0; i < 20; ++i)
    input += "const A" + std::to_string(i) + ": u8 = 0; ";
  input += kBad.substr(0, kBad.size() - 1);
  for (int i = 0; i < 20; ++i)
    input += " const B" + std::to_string(i) + ": u8 = 0;";
  input += "\n";
  struct Case {
    std::vector<std::string> args;
    bool terminal;
    unsigned short columns;
    std::size_t width;
  };
  const Case cases[] = {
      {{}, false, 0, 140},
      {{}, true, 0, 140},
      {{}, true, 60, 60},
      {{}, true, 200, 200},
      {{"--diagnostic-width=50"}, true, 60, 50},
      {{"--diagnostic-width", "90"}, false, 0, 90},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.args.empty() ? "" : c.args.back()) << " terminal "
                                      << c.terminal << " of " << c.columns);
    Command command{c.args, input, {}, c.terminal};
    command.terminal_columns = c.columns;
    const Outcome outcome = run(command);
    EXPECT_EQ(outcome.status, 1);
    // The source line, cut on both sides, takes the whole width.
    const std::string err =
        without_escapes(std::regex_replace(outcome.err, std::regex("\r\n"), "\n"));
    const std::size_t row = err.find("\n1 | ...");
    ASSERT_NE(row, std::string::npos) << err;
    const std::size_t row_end = err.find('\n', row + 1);
    EXPECT_EQ(row_end - row - 1, c.width) << err;
    EXPECT_EQ(err.substr(row_end - 3, 3), "...");
    EXPECT_NE(err.find("^^^^^^"), std::string::npos);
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
  ASSERT_TRUE(result.ok()) << source;
  lexed.tokens = std::move(result.value());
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
      // The end of the file after a final line break is on the last line, past its text;
      // the line break counts as a character. Blanks at the end of a line are kept.
      {"x\n  (  \n", 8, 8,
       " --> t.rs:2:7\n"
       "  |\n"
       "2 |   (  \n"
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
    const Diagnostic diagnostic{
        .level = Level::Note, .message = "n", .range = SourceRange{file, c.start, c.end}};
    EXPECT_EQ(render(diagnostic, map, RenderOptions{}),
              std::string("note: n\n") + c.rendered + "\n");
  }
  native::SourceMap map;
  EXPECT_EQ(render(Diagnostic{.level = Level::Error, .message = "alone"}, map, RenderOptions{}),
            "error: alone\n\n");
}

}  // namespace
}  // namespace zindle::native

namespace zindle::native {
namespace {

// ---------------------------------------------------------------------------------------
// The compiler's own layout. Each tests/diagnostic_layout/NAME.rs holds `compile_error!`
// calls on long lines; NAME.stderr is what rustc printed for it:
//
//   rustc +nightly --edition 2021 --crate-type lib --emit=metadata --color=never
//     [--diagnostic-width=W] NAME.rs 2>NAME.stderr
//
// with W from a line `//@ diagnostic-width: W`. Every diagnostic, drawn for the span of its
// call, must come out as the compiler drew it. A line `//@ stable-differs` marks a file
// whose output Rust 1.95 gets wrong and nightly right.

const fs::path kLayoutFixtures = fs::path(ZINDLE_SOURCE_DIR) / "tests" / "diagnostic_layout";

struct LayoutFixture {
  std::string name;  // NAME.rs
  std::string source;
  std::size_t width = kDefaultDiagnosticWidth;
  bool stable_differs = false;
};

std::vector<LayoutFixture> layout_fixtures() {
  std::vector<LayoutFixture> fixtures;
  for (const fs::directory_entry& entry : fs::directory_iterator(kLayoutFixtures)) {
    if (entry.path().extension() != ".rs") continue;
    LayoutFixture fixture{entry.path().filename().string(), read_file(entry.path())};
    std::istringstream lines(fixture.source);
    for (std::string line; std::getline(lines, line) && line.starts_with("//");) {
      if (line.starts_with("//@ diagnostic-width: ")) fixture.width = std::stoul(line.substr(22));
      if (line == "//@ stable-differs") fixture.stable_differs = true;
    }
    fixtures.push_back(std::move(fixture));
  }
  std::sort(fixtures.begin(), fixtures.end(),
            [](const LayoutFixture& a, const LayoutFixture& b) { return a.name < b.name; });
  return fixtures;
}

// Every `compile_error!("message" /* ... */)` of the file, drawn as zindle-expand draws a
// diagnostic at its span.
std::string drawn(const LayoutFixture& fixture) {
  native::SourceMap map;
  const native::FileId file = map.add_file(fixture.name, fixture.source);
  DiagnosticRenderer renderer(map, RenderOptions{false, fixture.width});
  const std::string_view text = map.file_text(file);
  std::string out;
  for (std::size_t at = text.find("compile_error!(\""); at != text.npos;
       at = text.find("compile_error!(\"", at + 1)) {
    const std::size_t message = at + 16;
    const std::size_t quote = text.find('"', message);
    std::size_t end = text.find_first_not_of(" \n", quote + 1);
    if (text.substr(end).starts_with("/*"))
      end = text.find_first_not_of(" \n", text.find("*/", end) + 2);
    EXPECT_EQ(text[end], ')') << fixture.name << " at " << at;
    const Diagnostic diagnostic{.level = Level::Error,
                                .message = std::string(text.substr(message, quote - message)),
                                .range = SourceRange{file, static_cast<std::uint32_t>(at),
                                                     static_cast<std::uint32_t>(end + 1)}};
    out += renderer.render(diagnostic);
  }
  return out;
}

// What the compiler printed, less its closing `aborting due to` message.
std::string printed(const std::string& stderr_text) {
  return stderr_text.substr(0, stderr_text.rfind("error: aborting due to "));
}

TEST(DiagnosticLayout, AsTheCompilerDrawsIt) {
  const std::vector<LayoutFixture> fixtures = layout_fixtures();
  ASSERT_FALSE(fixtures.empty());
  for (const LayoutFixture& fixture : fixtures) {
    SCOPED_TRACE(fixture.name);
    const fs::path expected = kLayoutFixtures / fs::path(fixture.name).replace_extension(".stderr");
    EXPECT_EQ(drawn(fixture), printed(read_file(expected)));
  }
}

// A place in another file gets a section of its own, headed `::: file:line:column`, as
// rustc 1.95 drew this error of a macro defined in module `m` and called from the crate root.
TEST(DiagnosticLayout, PlacesInAnotherFile) {
  native::SourceMap map;
  const std::string root = "#[macro_use]\nmod m;\n\ngetters!(value);\n";
  const std::string module =
      "use zindle::zindle;\n\nmacro_rules! getters {\n    ($name:ident) => {\n"
      "        ::zindle::zindle! {\n            fn [< get_ $name:kebab >]() {}\n"
      "        }\n    };\n}\n";
  const native::FileId lib = map.add_file("lib.rs", root);
  const native::FileId m = map.add_file("m.rs", module);
  const auto at = [](native::FileId file, const std::string& text, std::string_view what) {
    const auto start = static_cast<std::uint32_t>(text.find(what));
    return SourceRange{file, start, start + static_cast<std::uint32_t>(what.size())};
  };
  Diagnostic error{.message = "unsupported modifier", .range = at(m, module, ":kebab")};
  error.secondary.push_back({at(lib, root, "getters!(value)"), "in this macro invocation"});
  error.children.push_back(
      Diagnostic{.level = Level::Note,
                 .message = "this error originates in the macro `getters` (in Nightly builds, "
                            "run with -Z macro-backtrace for more info)"});
  EXPECT_EQ(render(error, map, RenderOptions{}),
            "error: unsupported modifier\n"
            " --> m.rs:6:29\n"
            "  |\n"
            "6 |             fn [< get_ $name:kebab >]() {}\n"
            "  |                             ^^^^^^\n"
            "  |\n"
            " ::: lib.rs:4:1\n"
            "  |\n"
            "4 | getters!(value);\n"
            "  | --------------- in this macro invocation\n"
            "  |\n"
            "  = note: this error originates in the macro `getters` (in Nightly builds, run with "
            "-Z macro-backtrace for more info)\n"
            "\n");
}

// The stored outputs are the compiler's: the compiler on the path, and nightly through
// rustup where there is one, print them again. A stable compiler is not asked about files
// marked `stable-differs`.
TEST(DiagnosticLayout, FixturesAreWhatTheCompilerPrints) {
  using native::testing::shell_quote;
  const std::string rustc = native::testing::Rustc::find_rustc();
  if (rustc.empty()) GTEST_SKIP() << "no rustc";
  const auto version = [](const std::string& command) {
    std::string out;
    if (FILE* pipe = popen((command + " --version 2>/dev/null").c_str(), "r")) {
      char buffer[256];
      while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
      pclose(pipe);
    }
    return out;
  };
  struct Compiler {
    std::string command;
    bool nightly;
  };
  std::vector<Compiler> compilers{{shell_quote(rustc), false}};
  compilers[0].nightly = version(compilers[0].command).find("nightly") != std::string::npos;
  if (!compilers[0].nightly &&
      version(shell_quote(rustc) + " +nightly").find("nightly") != std::string::npos) {
    compilers.push_back({shell_quote(rustc) + " +nightly", true});
  }

  std::string dir_pattern = (fs::temp_directory_path() / "zindle-layout-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_pattern.data()), nullptr);
  const fs::path dir = dir_pattern;
  for (const Compiler& compiler : compilers) {
    for (const LayoutFixture& fixture : layout_fixtures()) {
      if (fixture.stable_differs && !compiler.nightly) continue;
      SCOPED_TRACE(compiler.command + " " + fixture.name);
      const fs::path err = dir / "err";
      const std::string command =
          "cd " + shell_quote(kLayoutFixtures.string()) + " && " + compiler.command +
          " --edition 2021 --crate-type lib --emit=metadata --color=never --diagnostic-width=" +
          std::to_string(fixture.width) + " -o " + shell_quote((dir / "out.rmeta").string()) + " " +
          shell_quote(fixture.name) + " 2>" + shell_quote(err.string());
      EXPECT_NE(std::system(command.c_str()), 0);
      const fs::path stored = kLayoutFixtures / fs::path(fixture.name).replace_extension(".stderr");
      EXPECT_EQ(read_file(err), read_file(stored));
    }
  }
  fs::remove_all(dir);
}

// A failing invocation becomes `compile_error! { "message" }`: compiled, the output makes
// the compiler say what zindle-expand said, message for message (quotes and non-ASCII text
// in the string literal written as the compiler reads them back).
TEST(CliMacroRules, FailuresCompileToTheSameErrors) {
  if (std::system("rustc --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no rustc";
  const std::string input =
      "use zindle::{item, expr};\n"
      "item! { fn [< get_ name :kebab >]() {} }\n"
      "item! { fn [< \"a\" env!(\"ZINDLE_CLI_ORACLE_UNSET\") >]() {} }\n"
      "item! { struct [< \"\xC3\xA9 b\" >]; }\n"
      "pub fn f() -> u32 { expr!([< a - b >]) }\n"
      "item! { struct Fine; }\n";
  const Outcome outcome = run({{"-"}, input});
  ASSERT_EQ(outcome.status, 1);
  std::string said;
  for (const std::string& line : lines_of(outcome.err)) {
    if (line.starts_with("error: ") && !line.starts_with("error: aborting due to"))
      said += line.substr(7) + "\n";
  }
  EXPECT_EQ(said,
            "unsupported modifier\n"
            "no such env var: \"ZINDLE_CLI_ORACLE_UNSET\"\n"
            "`\"\xC3\xA9 b\"` is not a valid identifier\n"
            "unexpected punct\n");
  const fs::path dir =
      fs::temp_directory_path() / ("zindle-cli-oracle-" + std::to_string(getpid()));
  fs::create_directories(dir);
  write_file(dir / "lib.rs",
             std::regex_replace(outcome.out, std::regex("(^|\n)use zindle::[^\n]*"), "$1"));
  const std::string compile = "cd '" + dir.string() +
                              "' && rustc --edition 2021 --crate-type lib --emit=metadata "
                              "--error-format=short lib.rs 2>err";
  EXPECT_NE(std::system(compile.c_str()), 0);
  std::string compiled;
  for (const std::string& line : lines_of(read_file(dir / "err"))) {
    const std::size_t at = line.find(": error: ");
    if (at != std::string::npos) compiled += line.substr(at + 9) + "\n";
  }
  EXPECT_EQ(compiled, said) << outcome.out;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zindle::native

namespace zindle::native {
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
}  // namespace zindle::native
