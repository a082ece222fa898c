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
      EXPECT_EQ(expansion.text, "");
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
      {"zindle::expr!(\"open)", "\"", 1, 15, 1, 16},  // a lex error, at the quote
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
            "\n");
  // Colour adds escapes and nothing else.
  const std::string coloured = render(error, source, {true, 140});
  EXPECT_NE(coloured.find("\x1b[1m\x1b[38;5;9merror\x1b[0m"), std::string::npos) << coloured;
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
      "\xEF\xBB\xBFmacro_rules! m { () => {} }\r\nm!(x);\r\nzindle::expr!([< a :kebab >]);\r\n"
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
// The edition. Each tests/editions/NAME.rs is expanded in each of its editions. Where
// `macro_rules!` matching makes rustc's errors, the expander must give the same ones as
// NAME.expected (or NAME.EDITION.expected), which the compile-fail harness checks against
// rustc; every other caller expands without an error (rustc's errors there, if any, come
// from parsing the expansion, which the expander does not do).

const fs::path kEditions = fs::path(ZINDLE_SOURCE_DIR) / "tests" / "editions";
const char* const kMatchingErrors[] = {"joined_keywords_in_macro_calls"};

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
