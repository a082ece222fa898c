// zindle-expand's `--error-format=json` against the compiler's own JSON for the same file:
// each lexer error the native lexer reports as rustc does must give the same message,
// field by field, so that tools reading rustc's JSON read zindle's.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cpp/case_names.h"
#include "tests/cpp/json_records.h"
#include "tests/cpp/rustc_oracle.h"

namespace zindle::native::testing {
namespace {

namespace fs = std::filesystem;

// Runs the compiler and zindle-expand on the same small source and compares the JSON messages they
// print. The test writes a case's source to a scratch directory, sends each tool's stderr to a
// file of its own there, and reads both files back through diagnostics(). Messages are paired by
// position, so their order has to agree as well as their fields.
struct JsonCase {
  const char* name;
  std::string_view source;
};

using zindle::testing::print_case;

void PrintTo(const JsonCase& c, std::ostream* os) {
  print_case(*os, "source", c.source);
}

// In the last case the error comes after a byte order mark and a CR LF, so the reported offsets
// agree only if both tools count those bytes alike.
const auto kJsonCases = ::testing::Values(JsonCase{"no_digits", "const X: u32 = 0x;\n"},
                                          JsonCase{"digit_out_of_base", "const X: u32 = 0b102;\n"},
                                          JsonCase{"empty_exponent", "const X: f32 = 1e;\n"},
                                          JsonCase{"byte_order_mark_and_crlf",
                                                   "\xEF\xBB\xBF"
                                                   "fn f() {}\r\nconst Y: u32 = 0o;\r\n"});

// What the records of one run say, the closing "For more information" note aside: zindle
// names no rustc command.
std::vector<JsonRecord> diagnostics(const std::string& json) {
  std::vector<JsonRecord> out;
  for (JsonRecord& record : read_json_lines(json)) {
    if (record.text("level") != "failure-note") out.push_back(std::move(record));
  }
  return out;
}

class JsonDiagnostics : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonDiagnostics, MatchTheCompilersFieldByField) {
  const std::string rustc = Rustc::find_rustc();
  if (rustc.empty()) GTEST_SKIP() << "no rustc to compare with";
  const JsonCase& c = GetParam();
  // The case name becomes part of the path, so names must be distinct and usable as a directory
  // name.
  const fs::path dir = fs::temp_directory_path() / (std::string("zindle-json-") + c.name);
  fs::create_directories(dir);
  {
    // Binary mode keeps the CR LF and the byte order mark as written.
    std::FILE* file = std::fopen((dir / "case.rs").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fwrite(c.source.data(), 1, c.source.size(), file);
    std::fclose(file);
  }
  // Both tools run inside the directory and get the bare name `case.rs`, so the file names in
  // their messages can be equal.
  const std::string in_dir = "cd " + shell_quote(dir.string()) + " && ";
  ASSERT_NE(std::system((in_dir + shell_quote(rustc) +
                         " --edition 2021 --error-format=json --crate-type lib --emit metadata "
                         "case.rs 2>rustc.json")
                            .c_str()),
            0);
  ASSERT_NE(std::system((in_dir + shell_quote(ZINDLE_EXPAND) +
                         " --error-format=json case.rs >/dev/null 2>zindle.json")
                            .c_str()),
            0);
  const std::vector<JsonRecord> expected = diagnostics(read_file(dir / "rustc.json"));
  const std::vector<JsonRecord> actual = diagnostics(read_file(dir / "zindle.json"));
  fs::remove_all(dir);
  // Without this check, two empty lists would pass with nothing compared.
  ASSERT_FALSE(expected.empty());
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    for (const auto& [path, value] : expected[i].fields) {
      const auto found = actual[i].fields.find(path);
      if (found == actual[i].fields.end()) {
        ADD_FAILURE() << "message " << i << ": no " << path << " (rustc: " << value << ")";
      } else {
        EXPECT_EQ(found->second, value) << "message " << i << ": " << path;
      }
    }
    // The loop above finds missing and differing fields; this one finds fields that only zindle
    // writes.
    for (const auto& [path, value] : actual[i].fields) {
      EXPECT_TRUE(expected[i].has(path))
          << "message " << i << ": " << path << " = " << value << " is not in rustc's";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(LexerErrors, JsonDiagnostics, kJsonCases,
                         zindle::testing::case_names(kJsonCases, &JsonCase::source));

}  // namespace
}  // namespace zindle::native::testing
