// Crate mode: the module files the compiler would read, macro scope across them, the zindle
// imports taken out for --out; the TOML reader; and the package as cargo describes it to
// the compiler (variables checked against what cargo 1.95 set for the same manifest).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cli/manifest.h"
#include "cli/toml.h"
#include "tests/cpp/case_names.h"
#include "zindle/zindle.h"

namespace zindle::testing {
namespace {

namespace fs = std::filesystem;
using Files = std::vector<std::pair<std::string, std::string>>;

// A directory of files that lives as long as the value.
class TempTree {
 public:
  // Creates a uniquely named directory under the system's temporary directory, then writes each
  // path and text pair below it.
  explicit TempTree(const Files& files) {
    std::string pattern = (fs::temp_directory_path() / "zindle-crate-XXXXXX").string();
    // `mkdtemp` overwrites the trailing X's of `pattern` in place, so `root_` can be taken from it
    // only afterwards. A constructor cannot use the `ASSERT_` macros, which return from the
    // function, so a failure is recorded and construction goes on.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
    for (const auto& [path, text] : files) {
      // An output stream creates no directories. For `src/a/c/d.rs` this makes `src/a/c` first,
      // and it is no error if another file already made it.
      fs::create_directories((root_ / path).parent_path());
      // The temporary stream closes at the end of the statement, so the text is on disk before the
      // code under test reads it. Binary mode keeps the bytes as the case gives them.
      std::ofstream(root_ / path, std::ios::binary) << text;
    }
  }
  ~TempTree() {
    // With an error code `remove_all` reports failure instead of throwing. An exception leaving a
    // destructor would end the whole test program.
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  // A copy would remove the same directory a second time, and possibly while the other value still
  // needs it. Deleting the copy also leaves the class without an implicit move.
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// The cases fill this aggregate by position, so a field added or moved here shifts the values in
// `kModules`. Only `remove_imports`, being last and defaulted, is left out by most cases.
struct ModuleCase {
  const char* name;
  Files files;  // the crate; its root is src/lib.rs
  // Each file expanded, in the order the crate reaches them; a failing invocation is its
  // compile_error!. None: not compared.
  Files expected;
  // These are errors alone, in the order they are reported. Whether the list is empty also decides
  // whether the expansion must count as failed.
  std::vector<std::string> errors;  // "file:line:column: message", or none
  // When set, an import of zindle goes together with the attributes before it, while calls through
  // its alias still expand. `use ::zindle::{zindle, item as i};` vanishes, yet `i! { struct [< X y
  // >]; }` becomes `struct Xy;`. Spaces and comments around the import stay.
  bool remove_imports = false;
};

// GoogleTest finds this overload through the argument's namespace and uses it when it prints a
// parameter, so a failing case shows its name instead of a dump of its files.
void PrintTo(const ModuleCase& c, std::ostream* os) {
  *os << c.name;
}

class ModuleTable : public ::testing::TestWithParam<ModuleCase> {};

// Writes the case's crate to disk, expands it from `src/lib.rs`, and compares the errors first and
// the file texts second.
TEST_P(ModuleTable, Expands) {
  const ModuleCase& c = GetParam();
  // The tree has to outlive the expansion, which reads the modules from it. The root file is named
  // relative to the tree, and the expected paths are relative too, so the random directory name
  // does not appear in them.
  const TempTree tree(c.files);
  Options options;
  options.remove_imports = c.remove_imports;
  const CrateExpansion expanded = expand_crate(tree.root().string(), "src/lib.rs", options);
  std::vector<std::string> errors;
  for (const Diagnostic& d : expanded.diagnostics) {
    // Diagnostics of other levels are not compared, so a warning alone fails no case.
    if (d.level != Level::Error) continue;
    // An error without a location is written as `0:0`. Where an error points depends on where the
    // bad text was written: `b:kebab` in `src/x.rs` gives `2:32`, the colon's column, while
    // `m!(a)` in the same file gives `src/lib.rs:1:58`, the colon inside the macro's body.
    errors.push_back(d.file_name + ":" + std::to_string(d.location ? d.location->start.line : 0) +
                     ":" + std::to_string(d.location ? d.location->start.column : 0) + ": " +
                     d.message);
  }
  EXPECT_EQ(errors, c.errors);
  // The flag has to agree with the list in both directions: set when an error is expected, and
  // clear when none is.
  EXPECT_EQ(expanded.failed, !c.errors.empty());
  // A case can leave the texts out when only its errors matter, as the one with missing and
  // circular modules does.
  if (c.expected.empty()) return;
  Files got;
  for (const ExpandedFile& file : expanded.files)
    got.emplace_back(file.path, file.text);
  // Both sides are sequences, so the order of the files counts as well as their paths and texts.
  EXPECT_EQ(got, c.expected);
}

// The values are kept in a variable because the instantiation needs them twice, for the parameters
// and for their names. In the first case `early!(a)` joins `a` and `b` into `fn ab () {}`, but
// `late!(c)` stays as written: `late` is defined after `mod x;`, so it is not yet in scope inside
// that file. A call that resolves to no known macro is thus left alone and is no error.
const auto kModules = ::testing::Values(
    ModuleCase{"textual_scope_reaches_files_declared_after_a_definition",
               {{"src/lib.rs",
                 "macro_rules! early { ($a:ident) => { zindle::item! { fn [< $a b >]() {} } } }\n"
                 "mod x;\n"
                 "macro_rules! late { ($c:ident) => { zindle::item! { fn [< $c d >]() {} } } }\n"},
                {"src/x.rs", "early!(a);\nlate!(c);\n"}},
               {{"src/lib.rs",
                 "macro_rules! early { ($a:ident) => { zindle::item! { fn [< $a b >]() {} } } }\n"
                 "mod x;\n"
                 "macro_rules! late { ($c:ident) => { zindle::item! { fn [< $c d >]() {} } } }\n"},
                {"src/x.rs", "fn ab () {}\nlate!(c);\n"}},
               {}},
    ModuleCase{"macro_use_module_file_keeps_its_definitions",
               {{"src/lib.rs", "#[macro_use]\nmod defs;\nmod user;\nm!(S);\n"},
                {"src/defs.rs",
                 "macro_rules! m { ($s:ident) => { zindle::item! { struct [< $s 1 >]; } } }\n"},
                {"src/user.rs", "m!(S);\n"}},
               {{"src/lib.rs", "#[macro_use]\nmod defs;\nmod user;\nstruct S1;\n"},
                {"src/defs.rs",
                 "macro_rules! m { ($s:ident) => { zindle::item! { struct [< $s 1 >]; } } }\n"},
                {"src/user.rs", "struct S1;\n"}},
               {}},
    ModuleCase{"a_module_files_definitions_end_with_it",
               {{"src/lib.rs", "mod defs;\nm!(S);\n"},
                {"src/defs.rs",
                 "macro_rules! m { ($s:ident) => { zindle::item! { struct [< $s 1 >]; } } }\n"}},
               {{"src/lib.rs", "mod defs;\nm!(S);\n"},
                {"src/defs.rs",
                 "macro_rules! m { ($s:ident) => { zindle::item! { struct [< $s 1 >]; } } }\n"}},
               {}},
    ModuleCase{"exported_macro_of_a_later_file_through_crate",
               {{"src/lib.rs", "mod a;\nmod b;\n"},
                {"src/a.rs", "crate::m!(E);\n"},
                {"src/b.rs",
                 "#[macro_export]\nmacro_rules! m { ($e:ident) => { zindle::item! { struct [< $e x "
                 ">]; } } }\n"}},
               {{"src/lib.rs", "mod a;\nmod b;\n"},
                {"src/a.rs", "struct Ex;\n"},
                {"src/b.rs",
                 "#[macro_export]\nmacro_rules! m { ($e:ident) => { zindle::item! { struct [< $e x "
                 ">]; } } }\n"}},
               {}},
    // `a.rs` is no mod.rs file: its children, inline ones' included, lie in `a/`; a
    // `#[path]` file is read as a mod.rs file, relative to the declaring file's directory.
    ModuleCase{"paths_as_rustc_finds_them",
               {{"src/lib.rs", "mod a;\nmod m;\n#[path = \"other\"]\nmod inline { mod d; }\n"},
                {"src/a.rs", "mod b;\nmod c { mod d; }\n#[path = \"p.rs\"]\nmod e;\n"},
                {"src/a/b.rs", "zindle::item! { struct [< A b >]; }\n"},
                {"src/a/c/d.rs", "zindle::item! { struct [< A c d >]; }\n"},
                {"src/p.rs", "mod q;\n"},
                {"src/q.rs", "zindle::item! { struct [< P q >]; }\n"},
                {"src/m/mod.rs", "mod n;\n"},
                {"src/m/n.rs", "zindle::item! { struct [< M n >]; }\n"},
                {"src/other/d.rs", "zindle::item! { struct [< O d >]; }\n"}},
               {{"src/lib.rs", "mod a;\nmod m;\n#[path = \"other\"]\nmod inline { mod d; }\n"},
                {"src/a.rs", "mod b;\nmod c { mod d; }\n#[path = \"p.rs\"]\nmod e;\n"},
                {"src/a/b.rs", "struct Ab;\n"},
                {"src/a/c/d.rs", "struct Acd;\n"},
                {"src/p.rs", "mod q;\n"},
                {"src/q.rs", "struct Pq;\n"},
                {"src/m/mod.rs", "mod n;\n"},
                {"src/m/n.rs", "struct Mn;\n"},
                {"src/other/d.rs", "struct Od;\n"}},
               {}},
    // The messages and places rustc gives.
    ModuleCase{
        "module_files_missing_twice_or_circular",
        {{"src/lib.rs",
          "mod missing;\nmod both;\n#[path = \"nope.rs\"]\nmod p;\n#[cfg(test)]\nmod tests;\n"
          "mod a;\n"},
         {"src/both.rs", ""},
         {"src/both/mod.rs", ""},
         {"src/a.rs", "#[path = \"a.rs\"]\nmod again;\n"}},
        {},
        {"src/lib.rs:1:1: file not found for module `missing`",
         "src/lib.rs:2:1: file for module `both` found at both \"src/both.rs\" and "
         "\"src/both/mod.rs\"",
         "src/lib.rs:4:1: couldn't read `src/nope.rs`: No such file or directory (os error 2)",
         "src/a.rs:2:1: circular modules: src/a.rs -> src/a.rs"}},
    ModuleCase{"errors_name_the_file_they_are_in",
               {{"src/lib.rs",
                 "macro_rules! m { ($x:ident) => { zindle::item! { fn [< $x:kebab >]() {} } } "
                 "}\nmod x;\n"},
                {"src/x.rs", "\nzindle::item! { fn [< a:snake b:kebab >]() {} }\nm!(a);\n"}},
               {{"src/lib.rs",
                 "macro_rules! m { ($x:ident) => { zindle::item! { fn [< $x:kebab >]() {} } } "
                 "}\nmod x;\n"},
                {"src/x.rs",
                 "\ncompile_error! { \"unsupported modifier\" }\ncompile_error! { \"unsupported "
                 "modifier\" }\n"}},
               {"src/x.rs:2:32: unsupported modifier", "src/lib.rs:1:58: unsupported modifier"}},
    ModuleCase{"imports_of_zindle_taken_out",
               {{"src/lib.rs",
                 "use zindle::item;\n#[allow(unused_imports)]\npub use zindle as z;\n"
                 "use std::fmt;\nmod x;\nfn f() { use zindle::expr; expr!([< 1 >]); }\n"},
                {"src/x.rs",
                 "#[macro_use] extern crate zindle;\n  use ::zindle::{zindle, item as i}; // "
                 "joins\ni! { struct [< X y >]; }\n"}},
               {{"src/lib.rs", "use std::fmt;\nmod x;\nfn f() {  1; }\n"},
                {"src/x.rs", "   // joins\nstruct Xy;\n"}},
               {},
               true});
// GoogleTest requires parameter names that are unique within the suite and made of letters, digits
// and underscores, so a new case needs a `name` of that form.
INSTANTIATE_TEST_SUITE_P(Crate, ModuleTable, kModules, case_names(kModules, &ModuleCase::name));

TEST(Toml, ReadsWhatManifestsHold) {
  // The raw string leaves the backslashes alone, so the escapes are decoded by the TOML reader and
  // not by C++. Its first line is `# comment`, and the line numbers checked below count from
  // there.
  const char* text = R"(# comment
title = "a \"b\" \u00e9" # after
[package]
name = 'lit\eral'
authors = [
  "x", # inside
  "y",
]
version.workspace = true
"quoted key" = """
multi
line"""
[dependencies]
zindle = { path = "../z", features = ["a"] }
serde = "1"
[target.'cfg(unix)'.dependencies.zindle]
path = ".."

[[bin]]
name = "one"
[[bin]]
name = "two"
)";
  Result<cli::TomlValue, cli::TomlError> parsed = cli::parse_toml(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error().line << ": " << parsed.error().message;
  const cli::TomlValue& root = parsed.value();
  // The escape for U+00E9 becomes its two UTF-8 bytes, C3 A9, and the comment after the value is
  // dropped.
  EXPECT_EQ(*root.string("title"), "a \"b\" \xC3\xA9");
  const cli::TomlValue& package = *root.find("package");
  // A single-quoted string has no escapes, so its backslash remains.
  EXPECT_EQ(*package.string("name"), "lit\\eral");
  // Neither the comment inside the array nor the comma after its last item adds an item. The size
  // is asserted because the next line indexes the array.
  ASSERT_EQ(package.find("authors")->items.size(), 2u);
  EXPECT_EQ(package.find("authors")->items[1].text, "y");
  // The dotted key `version.workspace` makes `version` a table holding `workspace`. The boolean is
  // read through its source text.
  EXPECT_EQ(package.find("version")->find("workspace")->text, "true");
  // The line break directly after the opening quotes is not part of a multi-line string, but the
  // one between its two lines is.
  EXPECT_EQ(*package.string("quoted key"), "multi\nline");
  const cli::TomlValue& zindle = *root.find("dependencies")->find("zindle");
  EXPECT_EQ(*zindle.string("path"), "../z");
  EXPECT_EQ(zindle.lines, (std::vector<std::pair<std::size_t, std::size_t>>{{14, 14}}));
  // The quoted part of the header is one key although it holds parentheses, so the path has four
  // steps.
  const cli::TomlValue& target =
      *root.find("target")->find("cfg(unix)")->find("dependencies")->find("zindle");
  EXPECT_EQ(target.lines, (std::vector<std::pair<std::size_t, std::size_t>>{{16, 18}}));
  // Each `[[bin]]` header appends one table to the same array, in source order.
  ASSERT_EQ(root.find("bin")->items.size(), 2u);
  EXPECT_EQ(*root.find("bin")->items[1].string("name"), "two");
}

TEST(Toml, ErrorsNameTheLine) {
  const std::pair<const char*, cli::TomlError> cases[] = {
      {"a = 1\nb = \"open\n", {2, "a string is not closed with `\"`"}},
      {"[package]\nname\n", {2, "expected `=` after the key `name`"}},
      {"a = 1\na = 2\n", {2, "the key `a` is defined twice"}},
      {"x = [1, 2\n\n", {3, "an array is not closed with `]`"}},
      {"[a]\nb = 1 c\n", {2, "expected the end of the line, found `c`"}},
      {"v = \"\\q\"\n", {1, "unknown escape `\\q` in a string"}},
      {"v = bare\n", {1, "`bare` is not a value (a string needs quotes)"}},
      {"t = { a = 1 b }\n", {1, "expected `,` or `}` in an inline table"}},
      {"a = 1\n[a]\n", {2, "`a` is already defined as a value, not a table"}},
  };
  for (const auto& [text, expected] : cases) {
    // The cases share one loop body, so the trace is what tells which text failed.
    SCOPED_TRACE(text);
    Result<cli::TomlValue, cli::TomlError> parsed = cli::parse_toml(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().line, expected.line);
    EXPECT_EQ(parsed.error().message, expected.message);
  }
}

// The manifest for which cargo 1.95 printed the values below (`env!` of each in a binary).
const char kManifest[] = R"([package]
name = "env-check"
version = "1.2.3-beta.4+build.5"
edition = "2018"
authors = ["Ada <ada@example.com>", "Grace"]
description = "d"
homepage = "https://h"
repository = "https://r"
license = "MIT"
license-file = "LICENSE"
rust-version = "1.70"

[lib]
name = "checked"

[[bin]]
name = "env-check"
path = "src/main.rs"

[dependencies]
zindle = "0.1"
other = "1"
[dependencies.renamed]
package = "zindle"
path = "../zindle"

[target.'cfg(unix)'.dev-dependencies]
zindle.path = ".."
)";

// Reads a manifest, then checks the targets found, the variables of two of them, and the manifest
// with zindle taken out. That last check cuts the result at the offset `[dependencies]` has in the
// original, so it also relies on everything before that heading staying unchanged. `renamed` goes
// too, because its `package` key names zindle.
TEST(Package, VariablesAsCargoSetsThem) {
  // The sources are empty because only their presence matters. `tool` and `demo` are not in the
  // manifest and are found by their place in the tree.
  const TempTree tree({{"Cargo.toml", kManifest},
                       {"README.md", ""},
                       {"src/lib.rs", ""},
                       {"src/main.rs", ""},
                       {"src/bin/tool.rs", ""},
                       {"examples/demo/main.rs", ""}});
  Result<cli::Package, std::string> read = cli::read_package((tree.root() / "Cargo.toml").string());
  ASSERT_TRUE(read.ok()) << read.error();
  const cli::Package& package = read.value();
  EXPECT_EQ(package.edition, Edition::E2018);
  std::vector<std::string> targets;
  for (const cli::Target& target : package.targets)
    targets.push_back(target.kind + " " + target.name + " " + target.path);
  // The order matters below, where index 0 is taken as the library and index 1 as the declared
  // binary.
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "lib checked src/lib.rs", "bin env-check src/main.rs",
                         "bin tool src/bin/tool.rs", "example demo examples/demo/main.rs"}));
  // The normalisation is purely textual and resolves no symbolic links. It removes redundant parts
  // that the temporary directory's path may contain.
  const std::string dir = fs::path(tree.root()).lexically_normal().string();
  // The version splits into 1, 2, 3 and the pre-release `beta.4`, while `build.5` shows only in
  // the full version. Authors are joined with a colon. The crate name turns the hyphen of
  // `env-check` into an underscore, but the binary's name keeps it. No `readme` key is given, so
  // `README.md` comes from the file in the tree.
  const cli::Variables expected = {
      {"CARGO_PKG_NAME", "env-check"},
      {"CARGO_PKG_VERSION", "1.2.3-beta.4+build.5"},
      {"CARGO_PKG_VERSION_MAJOR", "1"},
      {"CARGO_PKG_VERSION_MINOR", "2"},
      {"CARGO_PKG_VERSION_PATCH", "3"},
      {"CARGO_PKG_VERSION_PRE", "beta.4"},
      {"CARGO_PKG_AUTHORS", "Ada <ada@example.com>:Grace"},
      {"CARGO_PKG_DESCRIPTION", "d"},
      {"CARGO_PKG_HOMEPAGE", "https://h"},
      {"CARGO_PKG_REPOSITORY", "https://r"},
      {"CARGO_PKG_LICENSE", "MIT"},
      {"CARGO_PKG_LICENSE_FILE", "LICENSE"},
      {"CARGO_PKG_RUST_VERSION", "1.70"},
      {"CARGO_PKG_README", "README.md"},
      {"CARGO_MANIFEST_DIR", dir},
      {"CARGO_MANIFEST_PATH", dir + "/Cargo.toml"},
      {"CARGO_PRIMARY_PACKAGE", "1"},
      {"CARGO_CRATE_NAME", "env_check"},
      {"CARGO_BIN_NAME", "env-check"},
  };
  EXPECT_EQ(cli::target_variables(package, package.targets[1]), expected);
  const cli::Variables lib = cli::target_variables(package, package.targets[0]);
  EXPECT_EQ(lib.at("CARGO_CRATE_NAME"), "checked");
  // The variable exists for binaries only, so for a library it has to be absent and not merely
  // empty.
  EXPECT_FALSE(lib.contains("CARGO_BIN_NAME"));

  // Every form of the dependency goes; the others stay.
  EXPECT_EQ(
      cli::manifest_without_zindle(package).substr(std::string(kManifest).find("[dependencies]")),
      "[dependencies]\nother = \"1\"\n[target.'cfg(unix)'.dev-dependencies]\n");
}

TEST(Package, ConfigEnvironmentAsCargoMergesIt) {
  // The three files overlap on purpose: `BOTH` is in the outer and inner directories, `OUTER` in
  // the outer directory and in cargo's home. `REL` is relative to the directory that holds
  // `.cargo`, so it resolves to `data` at the tree's root and not below `.cargo`.
  const TempTree tree({{".cargo/config.toml",
                        "[env]\nOUTER = \"outer\"\nBOTH = \"outer\"\n"
                        "REL = { value = \"data\", relative = true }\n"},
                       {"pkg/.cargo/config.toml",
                        "[env]\nBOTH = \"inner\"\nSET = \"config\"\n"
                        "FORCED = { value = \"config\", force = true }\n"},
                       {"home/config.toml", "[env]\nHOME_ONLY = \"home\"\nOUTER = \"home\"\n"}});
  const std::string home = (tree.root() / "home").string();
  // Stands in for the process environment, so the result does not depend on the machine's own
  // variables. A null pointer means unset. `home` is captured by reference and has to outlive the
  // calls, since its buffer is returned.
  const auto environment = [&](const char* name) -> const char* {
    if (std::string_view(name) == "CARGO_HOME") return home.c_str();
    // The string view makes this compare characters. Comparing the bare pointers with `==` would
    // compare addresses.
    if (std::string_view(name) == "SET" || std::string_view(name) == "FORCED") return "process";
    return nullptr;
  };
  Result<cli::Variables, std::string> vars =
      cli::config_variables((tree.root() / "pkg").string(), environment);
  ASSERT_TRUE(vars.ok()) << vars.error();
  // The nearer directory wins over the outer one, and both win over cargo's home. `SET` is missing
  // because the process already has it, whereas `FORCED` is present despite that because of `force
  // = true`.
  const cli::Variables expected = {
      {"OUTER", "outer"},
      {"BOTH", "inner"},
      {"FORCED", "config"},
      {"HOME_ONLY", "home"},
      {"REL", (tree.root() / "data").string()},
  };
  EXPECT_EQ(vars.value(), expected);
}

TEST(Package, ManifestErrorsSayWhere) {
  const TempTree tree(
      {{"bad/Cargo.toml", "[package]\nname = \"x\"\nversion = \"1.0.0\"\nedition = \"2019\"\n"},
       {"toml/Cargo.toml", "[package\n"}});
  Result<cli::Package, std::string> bad =
      cli::read_package((tree.root() / "bad/Cargo.toml").string());
  ASSERT_FALSE(bad.ok());
  // Only a part of the message is compared, so the test does not depend on its full wording.
  EXPECT_NE(bad.error().find("unknown edition `2019`"), std::string::npos) << bad.error();
  Result<cli::Package, std::string> toml =
      cli::read_package((tree.root() / "toml/Cargo.toml").string());
  ASSERT_FALSE(toml.ok());
  // The expected text starts at the file's name because the directory before it is random. The `1`
  // after the colon is the line of the unclosed header.
  EXPECT_NE(toml.error().find("Cargo.toml:1`: expected `]` after the table's name"),
            std::string::npos)
      << toml.error();
}

}  // namespace
}  // namespace zindle::testing
