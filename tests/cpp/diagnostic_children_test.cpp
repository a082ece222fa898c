// Codes, labels and children (`= note:` lines, notes and helps with places of their own),
// drawn as rustc draws them, colours included. Each tests/diagnostic_layout/children/NAME.rs
// is a file that rustc reports with these parts; NAME.stderr is what it printed:
//
//   rustc --edition 2021 --crate-type lib --emit=metadata --color always NAME.rs 2>NAME.stderr
//
// The cases below build the same diagnostics and draw them at the same places.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/native/diagnostics/diagnostic.h"
#include "hosts/native/lexer/source_map.h"
#include "tests/cpp/rustc_oracle.h"

namespace zindle::native {
namespace {

namespace fs = std::filesystem;

const fs::path kChildrenFixtures =
    fs::path(ZINDLE_SOURCE_DIR) / "tests" / "diagnostic_layout" / "children";

// Binary mode keeps the bytes exact, escape sequences included. A file that cannot be opened reads
// as an empty text.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bytes of the `occurrence`th `needle` in `text` (0 for the first), or from there to
// the end of the text.
SourceRange find(FileId file, std::string_view text, std::string_view needle, int occurrence = 0,
                 bool to_end = false) {
  std::size_t at = text.find(needle);
  // Each search starts one byte after the previous match, so overlapping matches count separately.
  // With `occurrence` 4 the fifth match is taken.
  for (int i = 0; i < occurrence; ++i)
    at = text.find(needle, at + 1);
  EXPECT_NE(at, std::string_view::npos) << needle;
  // The end is exclusive: a needle of 5 bytes found at 10 gives the range 10 to 15.
  const std::size_t end = to_end ? text.size() : at + needle.size();
  return SourceRange{file, static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(end)};
}

// Without a range the diagnostic has no place of its own, so as a child it is drawn as a `= note:`
// or `= help:` line.
Diagnostic note(Level level, std::string message) {
  return Diagnostic{.level = level, .message = std::move(message)};
}

Diagnostic placed(Level level, std::string message, SourceRange range, std::string label = {}) {
  return Diagnostic{
      .level = level, .message = std::move(message), .range = range, .label = std::move(label)};
}

struct Case {
  const char* name;  // NAME.rs
  // The diagnostics are built by a function because their ranges need the file's id and text,
  // which exist only once the test has added the file to its source map. Lambdas without captures
  // convert to this pointer.
  std::vector<Diagnostic> (*diagnostics)(FileId file, std::string_view text);
};

// The order of the diagnostics, and of the children in each, has to be the order in which they
// stand in the stored output.
const Case kCases[] = {
    {"trait_bound.rs",
     [](FileId file, std::string_view text) {
       // The line break in the message is deliberate: it covers how a message's further lines are
       // drawn. The note `n1\nn2` does the same for a child.
       Diagnostic error = placed(Level::Error, "first\nsecond", find(file, text, "S<u8>"), "not T");
       error.code = "E0277";
       error.children = {
           note(Level::Help, "the trait `T` is not implemented for `u8`"),
           note(Level::Note, "n1\nn2"),
           placed(Level::Help, "this trait has no implementations, consider adding one",
                  find(file, text, "pub trait T")),
           placed(Level::Note, "required by a bound in `S`", find(file, text, "T", 4),
                  "required by this bound in `S`"),
       };
       return std::vector<Diagnostic>{error};
     }},
    {"follow_set.rs",
     [](FileId file, std::string_view text) {
       Diagnostic error =
           placed(Level::Error,
                  "`$e:expr` is followed by `$t:tt`, which is not allowed for `expr` fragments",
                  find(file, text, "$t:tt"), "not allowed after `expr` fragments");
       error.children = {note(Level::Note, "allowed there are: `=>`, `,` or `;`")};
       Diagnostic warning =
           placed(Level::Warning, "unused macro definition: `m`", find(file, text, "m {"));
       // The search needs the longer `m {`, since a bare `m` would already match in `macro_rules`.
       // The range is then cut back to the one byte of the name.
       warning.range->end = warning.range->start + 1;
       warning.children = {
           note(Level::Note, "`#[warn(unused_macros)]` (part of `#[warn(unused)]`) on by default")};
       return std::vector<Diagnostic>{error, warning};
     }},
    {"block_comment.rs",
     [](FileId file, std::string_view text) {
       // An unterminated comment reaches to the end of the file, so the range does too.
       Diagnostic error = placed(Level::Error, "unterminated block comment",
                                 find(file, text, "/* unterminated", 0, true));
       error.code = "E0758";
       return std::vector<Diagnostic>{error};
     }},
};

// What rustc printed, less its closing summary.
std::string printed(const std::string& stderr_text) {
  // The summary is found by its coloured `error` followed by `: aborting`, searching from the end.
  // If it is absent, `rfind` gives `npos` and the whole text is kept.
  return stderr_text.substr(0, stderr_text.rfind("\x1b[1m\x1b[91merror\x1b[0m\x1b[1m: aborting"));
}

TEST(DiagnosticChildren, AsTheCompilerDrawsThem) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string source = read_file(kChildrenFixtures / c.name);
    SourceMap map;
    // The file goes by its bare name because the stored output came from a compiler run inside the
    // fixtures directory, and the name is part of what is drawn.
    const FileId file = map.add_file(c.name, source);
    DiagnosticRenderer renderer(map, RenderOptions{.color = true});
    std::string drawn;
    // The cases get the text as the map holds it, because their offsets have to fit what the
    // renderer will read.
    for (const Diagnostic& diagnostic : c.diagnostics(file, map.file_text(file)))
      drawn += renderer.render(diagnostic);
    EXPECT_EQ(drawn, printed(read_file(kChildrenFixtures /
                                       fs::path(c.name).replace_extension(".stderr"))));
  }
}

// The stored outputs are the compiler's.
TEST(DiagnosticChildren, FixturesAreWhatTheCompilerPrints) {
  using native::testing::shell_quote;
  const std::string rustc = native::testing::Rustc::find_rustc();
  if (rustc.empty()) GTEST_SKIP() << "no rustc";
  std::string dir_pattern = (fs::temp_directory_path() / "zindle-children-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_pattern.data()), nullptr);
  const fs::path dir = dir_pattern;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path err = dir / "err";
    // Changing the directory first makes the compiler print bare file names. The metadata file is
    // directed to the temporary directory, so nothing is written among the fixtures.
    const std::string command =
        "cd " + shell_quote(kChildrenFixtures.string()) + " && " + shell_quote(rustc) +
        " --edition 2021 --crate-type lib --emit=metadata --color always -o " +
        shell_quote((dir / "out.rmeta").string()) + " " + shell_quote(c.name) + " 2>" +
        shell_quote(err.string());
    // Each fixture contains an error, so a successful run would mean it no longer shows what it
    // was written for.
    EXPECT_NE(std::system(command.c_str()), 0);
    // Here the whole output is compared, closing summary included, unlike in the drawing test.
    EXPECT_EQ(read_file(err),
              read_file(kChildrenFixtures / fs::path(c.name).replace_extension(".stderr")));
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zindle::native
