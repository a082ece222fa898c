// The public interface, <zindle/zindle.h>: what `expand` returns for a text, where its
// diagnostics point in the text as given, how `render` draws them, and the edition, checked
// on the callers of tests/editions against what rustc says about them.
#include "zindle/zindle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace zindle {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Options named(std::string file_name) {
  Options options;
  options.file_name = std::move(file_name);
  return options;
}

TEST(PublicExpand, TextAndEnvironment) {
  ASSERT_EQ(setenv("ZINDLE_PUBLIC_TEST_VAR", "process", 1), 0);
  const std::string source =
      "zindle::item! { fn [< get_ env!(\"ZINDLE_PUBLIC_TEST_VAR\") >]() {} }\n";
  struct Case {
    std::map<std::string, std::string, std::less<>> env;
    bool inherit;
    const char* text;  // null: the variable is not there
  };
  const Case cases[] = {
      {{{"ZINDLE_PUBLIC_TEST_VAR", "given"}}, false, "fn get_given() {}\n"},
      {{{"ZINDLE_PUBLIC_TEST_VAR", "given"}}, true, "fn get_given() {}\n"},
      {{}, true, "fn get_process() {}\n"},
      {{}, false, nullptr},  // the process environment is not read unless asked
  };
  for (const Case& c : cases) {
    Options options;
    options.env = c.env;
    options.inherit_environment = c.inherit;
    const Expansion expansion = expand(source, options);
    if (c.text == nullptr) {
      EXPECT_TRUE(expansion.failed);
      EXPECT_EQ(expansion.text,
                "compile_error! { \"no such env var: \\\"ZINDLE_PUBLIC_TEST_VAR\\\"\" }\n");
      ASSERT_EQ(expansion.diagnostics.size(), 1u);
      EXPECT_EQ(expansion.diagnostics[0].message, "no such env var: \"ZINDLE_PUBLIC_TEST_VAR\"");
      continue;
    }
    EXPECT_FALSE(expansion.failed);
    EXPECT_EQ(expansion.text, c.text);
    EXPECT_TRUE(expansion.diagnostics.empty());
  }
  unsetenv("ZINDLE_PUBLIC_TEST_VAR");
}

// A file is read an item at a time, yet what comes later in it counts as in the whole
// file: imports, and exported macros reached by path before their definition (the last
// of a name until a definition of it is reached). A lexer error late in the file leaves
// no text, however much before it expanded.
TEST(PublicExpand, WhatComesLaterInTheFileCounts) {
  struct Case {
    const char* source;
    const char* text;
  };
  const char* const kM = "macro_rules! m { ($x:ident) => { zindle::item! { fn [< ";
  const Case cases[] = {
      {"fn early() { z! { fn [< a b >]() {} } }\nuse zindle::item as z;\n",
       "fn early() { fn ab() {} }\nuse zindle::item as z;\n"},
      {"fn early() { crate::m!(one); }\n#[macro_export]\nM got_ $x >]() {} } } }\n",
       "fn early() { fn got_one() {}; }\n#[macro_export]\nM got_ $x >]() {} } } }\n"},
      {"crate::m!(a);\n#[macro_export]\nM one_ $x >]() {} } } }\ncrate::m!(b);\n"
       "mod later {\n#[macro_export]\nM two_ $x >]() {} } } }\n}\ncrate::m!(c);\n",
       "fn two_a() {}\n#[macro_export]\nM one_ $x >]() {} } } }\nfn one_b() {}\n"
       "mod later {\n#[macro_export]\nM two_ $x >]() {} } } }\n}\nfn two_c() {}\n"},
      {"#[macro_export]\nM one_ $x >]() {} } } }\ncrate::m!(a);\n"
       "#[macro_export]\nM two_ $x >]() {} } } }\ncrate::m!(b);\n",
       "#[macro_export]\nM one_ $x >]() {} } } }\nfn one_a() {}\n"
       "#[macro_export]\nM two_ $x >]() {} } } }\nfn two_b() {}\n"},
      {"zindle::item! { fn [< a b >]() {} }\nfn broken() { \"unterminated }\n", ""},
  };
  const auto with_macro = [&](std::string text) {
    for (std::size_t at = text.find("M "); at != text.npos; at = text.find("M ", at))
      text.replace(at, 2, kM);
    return text;
  };
  for (const Case& c : cases) {
    const Expansion expansion = expand(with_macro(c.source));
    EXPECT_EQ(expansion.text, with_macro(c.text)) << c.source;
    EXPECT_EQ(expansion.failed, *c.text == '\0') << c.source;
  }
}

// A call of a macro the file does not define is left with a note; a keyword before `!`
// is no call.
TEST(PublicExpand, KeywordsBeforeABangAreNoCalls) {
  const Expansion expansion =
      expand("fn f(x: bool) { if !(x) {} while !{ x } {} unknown!(x); }\nimpl Tr for ! {}\n");
  ASSERT_EQ(expansion.diagnostics.size(), 1u);
  EXPECT_EQ(expansion.diagnostics[0].message,
            "`unknown!` left as written: no `macro_rules!` definition of it in this file");
}

// Each expansion is a replacement: where it stands in the text, what the code around it
// takes there, and where the invocation stood. A call of the source's own macro that
// reaches no invocation is one only with `expand_local`.
TEST(PublicExpand, Replacements) {
  const std::string source =
      "zindle::item! { fn [< a b >]() {} }\n"
      "macro_rules! two { () => { 2 }; }\n"
      "fn f() -> u32 {\n"
      "    zindle::zindle! { let x = [< tw o >]!(); }\n"
      "    x + zindle::expr!([< 1 u32 >])\n"
      "}\n";
  struct Seen {
    std::string text;
    Context context;
    std::string invocation;
    std::size_t line, column;
    bool operator==(const Seen&) const = default;
  };
  for (const bool expand_local : {false, true}) {
    SCOPED_TRACE(expand_local);
    Options options;
    options.expand_local = expand_local;
    const Expansion expansion = expand(source, options);
    EXPECT_FALSE(expansion.failed);
    std::vector<Seen> seen;
    for (const Replacement& r : expansion.replacements) {
      const Diagnostic::Location& at = r.invocation;
      seen.push_back({expansion.text.substr(r.offset, r.size), r.context,
                      source.substr(at.start.offset, at.end.offset - at.start.offset),
                      at.start.line, at.start.column});
    }
    std::vector<Seen> wanted = {
        {"fn ab() {}", Context::Items, "zindle::item! { fn [< a b >]() {} }", 1, 1},
        {expand_local ? "let x = 2;" : "let x = two!();", Context::Statements,
         "zindle::zindle! { let x = [< tw o >]!(); }", 4, 5},
        {"1u32", Context::Expression, "zindle::expr!([< 1 u32 >])", 5, 9},
    };
    EXPECT_EQ(seen, wanted);
  }
}

// A call of the source's own macro is expanded only where something may take it to zindle:
// the transcriber, the input alone, a macro named anywhere in either (defined before or
// after, through `$crate::`, or made by another call), an alias from the imports (read
// before or after the definition). Each
// case ends in `fn x1() {}` when expanded; a call that cannot get there is not expanded at
// all, so that its input matching no rule is an error only with `expand_local`.
TEST(PublicExpand, CallsExpandWhenTheyMayReachZindle) {
  struct Case {
    const char* name;
    std::string before;
    std::string call;
    std::string after = "";
  };
  const std::string joins =
      "macro_rules! joins { ($a:ident) => { zindle::item! { fn [< $a 1 >]() {} } } }\n";
  const std::string pass = "macro_rules! pass { ($($t:tt)*) => { $($t)* } }\n";
  const Case cases[] = {
      {"transcriber", joins, "joins!(x);"},
      {"input", pass, "pass!(zindle::item! { fn [< x 1 >]() {} });"},
      {"input_names_a_macro", joins + pass, "pass!(joins!(x););"},
      {"macro_defined_before", joins + "macro_rules! outer { ($a:ident) => { joins!($a); } }\n",
       "outer!(x);"},
      {"macro_defined_after", "macro_rules! outer { ($a:ident) => { joins!($a); } }\n" + joins,
       "outer!(x);"},
      // `joins` stands in the transcriber as a name only, not as a call.
      {"name_passed_on",
       joins + "macro_rules! call { ($m:ident) => { $m!(x); } }\n" +
           "macro_rules! outer { () => { call!(joins); } }\n",
       "outer!();"},
      {"exported_after_through_crate", "macro_rules! outer { () => { $crate::exported!(x); } }\n",
       "outer!();",
       "#[macro_export]\nmacro_rules! exported { ($a:ident) => { zindle::item! { fn [< $a 1 >]() "
       "{} } } }\n"},
      // `made` is defined by a call, and calls a macro defined after that call.
      {"macro_made_by_a_call",
       "macro_rules! make { () => { macro_rules! made { ($a:ident) => { joins!($a); } } } }\n"
       "make!();\n" +
           joins,
       "made!(x);"},
      {"macro_alias",
       "use zindle::item as it;\n"
       "macro_rules! joins { ($a:ident) => { it! { fn [< $a 1 >]() {} } } }\n",
       "joins!(x);"},
      {"alias_imported_after_the_definition",
       "macro_rules! call { ($m:ident) => { $m! { fn [< x 1 >]() {} } } }\n"
       "use zindle::item as it;\n",
       "call!(it);"},
      {"crate_alias",
       "use zindle as z;\n"
       "macro_rules! joins { ($a:ident) => { z::item! { fn [< $a 1 >]() {} } } }\n",
       "joins!(x);"},
      // The modules' definitions are freed as each module ends; a later one of the same
      // name may take the place in memory of an earlier one.
      {"after_modules_whose_definitions_are_gone",
       [] {
         std::string modules;
         for (int i = 0; i < 40; ++i)
           modules += "mod m" + std::to_string(i) +
                      " { macro_rules! joins { ($a:ident) => {} } joins!(y); }\n";
         return modules;
       }() +
           joins,
       "joins!(x);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Expansion expansion = expand(c.before + c.call + "\n" + c.after);
    EXPECT_FALSE(expansion.failed);
    EXPECT_EQ(expansion.text, c.before + "fn x1() {}\n" + c.after);
  }

  const std::string unreachable =
      "macro_rules! two { () => { 2 } }\nzindle::item! { const [< T WO >]: u32 = two!(x); }\n"
      "const X: u32 = two!(x);\n";
  for (const bool expand_local : {false, true}) {
    SCOPED_TRACE(expand_local);
    Options options;
    options.expand_local = expand_local;
    const Expansion expansion = expand(unreachable, options);
    std::vector<std::string> errors;
    for (const Diagnostic& d : expansion.diagnostics) {
      if (d.level == Level::Error)
        errors.push_back(std::to_string(d.location->start.line) + ": " + d.message);
    }
    EXPECT_EQ(expansion.failed, expand_local);
    const std::vector<std::string> reported = {"2: no rules expected `x`",
                                               "3: no rules expected `x`"};
    EXPECT_EQ(errors, expand_local ? reported : std::vector<std::string>());
    EXPECT_EQ(expansion.text.substr(expansion.text.rfind('\n', expansion.text.size() - 2) + 1),
              "const X: u32 = two!(x);\n");
  }
}

// Positions count in the text as given, byte order mark and CRs included; lines and
// columns are the ones the rendered ` --> ` shows.
TEST(PublicExpand, DiagnosticsPointIntoTheSourceAsGiven) {
  struct Case {
    std::string source;
    const char* pointed;  // the text the error covers
    std::size_t line, column, end_line, end_column;
  };
  const Case cases[] = {
      {"zindle::item!(struct [< A :kebab >];);", ":kebab", 1, 27, 1, 33},
      {"\xEF\xBB\xBF// \xC3\xA9\r\n\r\nzindle::expr!([< \xC3\xA9 :kebab >])\r\n", ":kebab", 3, 20,
       3, 26},
      {"fn f() {\r\n  zindle::expr!([< a\r\n b\r\n :kebab >])\r\n}\r\n", ":kebab", 4, 2, 4, 8},
      // A lex error, from the quote to the end, as the compiler marks it.
      {"zindle::expr!(\"open)", "\"open)", 1, 15, 1, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const Expansion expansion = expand(c.source, named("src/lib.rs"));
    EXPECT_TRUE(expansion.failed);
    ASSERT_EQ(expansion.diagnostics.size(), 1u);
    const Diagnostic& error = expansion.diagnostics[0];
    EXPECT_EQ(error.level, Level::Error);
    EXPECT_EQ(error.file_name, "src/lib.rs");
    ASSERT_TRUE(error.location.has_value());
    const Position& start = error.location->start;
    const Position& end = error.location->end;
    EXPECT_EQ(c.source.substr(start.offset, end.offset - start.offset), c.pointed);
    EXPECT_EQ((std::vector<std::size_t>{start.line, start.column, end.line, end.column}),
              (std::vector<std::size_t>{c.line, c.column, c.end_line, c.end_column}));
    const std::string arrow =
        " --> src/lib.rs:" + std::to_string(c.line) + ":" + std::to_string(c.column) + "\n";
    EXPECT_NE(render(error, c.source).find(arrow), std::string::npos) << render(error, c.source);
  }
}

TEST(PublicRender, LayoutColourAndWidth) {
  const std::string source = "zindle::item!(struct [< A :kebab >];);\n";
  const Expansion expansion = expand(source, named("src/main.rs"));
  ASSERT_EQ(expansion.diagnostics.size(), 1u);
  const Diagnostic& error = expansion.diagnostics[0];
  EXPECT_EQ(render(error, source),
            "error: unsupported modifier\n"
            " --> src/main.rs:1:27\n"
            "  |\n"
            "1 | zindle::item!(struct [< A :kebab >];);\n"
            "  |                           ^^^^^^\n"
            "  |\n"
            "  = note: the modifiers are `lower`, `upper`, `snake` and `camel`\n"
            "\n");
  // Colour adds escapes and nothing else.
  const std::string coloured = render(error, source, {true, 140});
  EXPECT_NE(coloured.find("\x1b[1m\x1b[91merror\x1b[0m"), std::string::npos) << coloured;
  EXPECT_EQ(std::regex_replace(coloured, std::regex("\x1b\\[[0-9;]*m"), ""), render(error, source));
  // A narrow width cuts the source line around the span.
  const std::string narrow = render(error, source, {false, 30});
  EXPECT_NE(narrow.find("\n1 | ..."), std::string::npos) << narrow;
  std::istringstream rows(narrow);
  for (std::string row; std::getline(rows, row);) {
    if (row.find(" | ") != std::string::npos) {
      EXPECT_LE(row.size(), 30u) << row;
    }
  }
  EXPECT_EQ(render(Diagnostic{.level = Level::Note, .message = "alone"}, ""), "note: alone\n\n");
}

// Several diagnostics at once read as each alone, one after another.
TEST(PublicRender, SeveralAtOnce) {
  const std::string source =
      "\xEF\xBB\xBFmacro_rules! m { () => { zindle::item! {} } }\r\nm!(x);\r\nzindle::expr!([< a "
      ":kebab >]);\r\n"
      "println!();\r\n";
  const Expansion expansion = expand(source, named("several.rs"));
  ASSERT_EQ(expansion.diagnostics.size(), 3u);
  std::string each;
  for (const Diagnostic& diagnostic : expansion.diagnostics)
    each += render(diagnostic, source);
  EXPECT_EQ(render(expansion.diagnostics, source), each);
  EXPECT_NE(each.find("error: no rules expected `x`\n --> several.rs:2:4\n"), std::string::npos)
      << each;
  EXPECT_NE(each.find("note: "), std::string::npos) << each;
}

// ---------------------------------------------------------------------------------------
// Errors inside `macro_rules!` expansions. Each tests/diagnostic_layout/expansions/NAME.rs
// calls zindle from `macro_rules!` macros; NAME.stderr is what rustc printed for it
// (tests/compile_fail.rs checks that it still does):
//
//   rustc --edition 2021 --crate-type lib --emit=metadata --color=never
//     --extern zindle=PATH/libzindle.so NAME.rs 2>NAME.stderr
//
// The expander's errors, rendered, must read the same: the place the error points at, the
// outermost call marked "in this macro invocation", `...` between distant lines, and the
// note naming the macros. The calls of matching.rs reach no zindle macro: only
// `expand_local` expands them.

const fs::path kExpansionLayouts =
    fs::path(ZINDLE_SOURCE_DIR) / "tests" / "diagnostic_layout" / "expansions";

TEST(PublicRender, ErrorsInsideExpansionsAsTheCompilerDrawsThem) {
  std::vector<fs::path> cases;
  for (const fs::directory_entry& entry : fs::directory_iterator(kExpansionLayouts)) {
    if (entry.path().extension() == ".rs") cases.push_back(entry.path());
  }
  ASSERT_GE(cases.size(), 4u);
  for (const fs::path& path : cases) {
    SCOPED_TRACE(path.filename().string());
    const std::string source = read_file(path);
    Options options = named(path.filename().string());
    options.expand_local = true;
    const Expansion expansion = expand(source, options);
    std::string printed = read_file(fs::path(path).replace_extension(".stderr"));
    printed.erase(printed.rfind("error: aborting due to "));
    std::vector<Diagnostic> errors;
    for (Diagnostic diagnostic : expansion.diagnostics) {
      if (diagnostic.level != Level::Error) continue;
      // zindle-expand's own lines on how to fix an error are not the compiler's.
      std::erase_if(diagnostic.children, [&](const Diagnostic& child) {
        return !child.location && printed.find(child.message) == std::string::npos;
      });
      errors.push_back(std::move(diagnostic));
    }
    EXPECT_EQ(render(errors, source), printed);
  }
}

// The macro calls behind an error, innermost first, as the compiler's JSON gives them.
TEST(PublicExpand, ErrorsKnowTheCallsTheyCameOutOf) {
  const std::string source =
      "use zindle::zindle;\n"
      "macro_rules! inner { () => { zindle! { [< a:kebab >] } }; }\n"
      "macro_rules! outer { () => { inner!(); }; }\n"
      "macro_rules! passes_on { ($($t:tt)*) => { $($t)* }; }\n"
      "outer!();\n"
      "passes_on!(inner!());\n";
  const Expansion expansion = expand(source);
  ASSERT_EQ(expansion.diagnostics.size(), 2u);
  const auto text = [&](const Diagnostic::Location& at) {
    return source.substr(at.start.offset, at.end.offset - at.start.offset);
  };
  const auto calls = [&](const Diagnostic& diagnostic) {
    std::vector<std::string> out;
    for (const Diagnostic::MacroCall& call : diagnostic.expansion) {
      out.push_back(call.macro_name + " at " + text(call.call_site) + " defined by " +
                    (call.definition ? text(*call.definition) : "-"));
    }
    return out;
  };
  // Definitions by their head, as rustc's JSON gives them.
  const std::string inner = "inner! at inner!() defined by macro_rules! inner";
  const std::string outer = "outer! at outer!() defined by macro_rules! outer";
  EXPECT_EQ(calls(expansion.diagnostics[0]), (std::vector<std::string>{inner, outer}));
  // A call written outside every definition is made by the file, whatever carries it.
  EXPECT_EQ(calls(expansion.diagnostics[1]), (std::vector<std::string>{inner}));
  const Diagnostic& error = expansion.diagnostics[0];
  ASSERT_EQ(error.secondary.size(), 1u);
  EXPECT_EQ(error.secondary[0].location.start.line, 5u);
  EXPECT_EQ(error.secondary[0].label, "in this macro invocation");
  ASSERT_FALSE(error.children.empty());
  EXPECT_EQ(error.children.back().message,
            "this error originates in the macro `inner` which comes from the expansion of the "
            "macro `outer` (in Nightly builds, run with -Z macro-backtrace for more info)");
}

// The edition. Each tests/editions/NAME.rs is expanded in each of its editions. Where
// `macro_rules!` matching or a keyword joined where a name must stand makes rustc's
// errors, the expander must give the same ones as NAME.expected (or NAME.EDITION.expected),
// which the compile-fail harness checks against rustc; every other caller expands without
// an error.

const fs::path kEditions = fs::path(ZINDLE_SOURCE_DIR) / "tests" / "editions";
const char* const kMatchingErrors[] = {"joined_keywords_in_macro_calls", "gen_reserved_in_2024",
                                       "reserved_after_2015"};

Edition edition_named(const std::string& year) {
  if (year == "2015") return Edition::E2015;
  if (year == "2018") return Edition::E2018;
  if (year == "2024") return Edition::E2024;
  EXPECT_EQ(year, "2021");
  return Edition::E2021;
}

// The errors as the harness writes them: `error line:col-line:col: message`.
std::string harness_lines(const Expansion& expansion) {
  std::string out;
  for (const Diagnostic& diagnostic : expansion.diagnostics) {
    if (diagnostic.level != Level::Error) continue;
    out += "error ";
    if (diagnostic.location) {
      const Diagnostic::Location& at = *diagnostic.location;
      out += std::to_string(at.start.line) + ":" + std::to_string(at.start.column) + "-" +
             std::to_string(at.end.line) + ":" + std::to_string(at.end.column);
    } else {
      out += "-";
    }
    out += ": " + diagnostic.message + "\n";
  }
  return out;
}

TEST(PublicEdition, CallersOfEveryEditionAsRustcSeesThem) {
  std::size_t matched = 0;
  for (const fs::directory_entry& entry : fs::directory_iterator(kEditions)) {
    if (entry.path().extension() != ".rs") continue;
    const std::string name = entry.path().stem().string();
    const std::string source = read_file(entry.path());
    Options options = named(entry.path().filename().string());
    std::vector<std::string> editions;
    std::istringstream lines(source);
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with("//@ env: ")) {
        const std::string setting = line.substr(9);
        options.env[setting.substr(0, setting.find('='))] = setting.substr(setting.find('=') + 1);
      }
      if (line.starts_with("//@ edition: ")) {
        std::istringstream years(line.substr(13));
        for (std::string year; years >> year;)
          editions.push_back(year);
      }
    }
    if (editions.empty()) editions.push_back("2021");
    const bool matching = std::find(std::begin(kMatchingErrors), std::end(kMatchingErrors), name) !=
                          std::end(kMatchingErrors);
    matched += matching ? 1 : 0;
    for (const std::string& year : editions) {
      SCOPED_TRACE(name + " in " + year);
      options.edition = edition_named(year);
      const Expansion expansion = expand(source, options);
      if (!matching) {
        EXPECT_EQ(harness_lines(expansion), "");
        continue;
      }
      fs::path expected = kEditions / (name + "." + year + ".expected");
      if (!fs::exists(expected)) expected = kEditions / (name + ".expected");
      EXPECT_EQ(harness_lines(expansion), read_file(expected));
    }
  }
  EXPECT_EQ(matched, std::size(kMatchingErrors));
}

}  // namespace
}  // namespace zindle
