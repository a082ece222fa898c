// The native tools against the compiler on corpora: the native lexer and printer on the
// sources of crates written elsewhere (Debian's packaged crates), each printed as the
// compiler's `TokenStream` display prints it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "host/native/lexer.h"
#include "host/native/printer.h"
#include "tests/cpp/native_describe.h"
#include "tests/cpp/rustc_oracle.h"

namespace zindle::native {
namespace {

namespace fs = std::filesystem;

using testing::read_file;
using testing::rebuilt;
using testing::Rustc;

const fs::path kDifferential = fs::path(ZINDLE_SOURCE_DIR) / "tests/differential";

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
  const std::vector<Rustc::Compiled> results = rustc.compile_each(batches);

  std::size_t compared = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string name = files[i].path.string();
    const Rustc::Compiled& result = results[batch_of[i]];
    const auto records = testing::probe_records(result.output);
    if (!records.count(std::string(kViews[0]) + std::to_string(i))) {
      if (files[i].text.rfind("#!", 0) == 0 && files[i].text.rfind("#![", 0) != 0) continue;
      ADD_FAILURE() << name << ": the compiler printed nothing:\n" << result.diagnostics;
      continue;
    }
    const auto lexed = lex_text_or_error(files[i].text);
    if (const LexError* error = std::get_if<LexError>(&lexed)) {
      ADD_FAILURE() << name << ": the native lexer refuses it: " << error->message;
      continue;
    }
    const TokenStream& stream = std::get<TokenStream>(lexed);
    for (const char* view : kViews) {
      const std::string native = native_view(view, stream);
      const std::string& compiler = records.at(view + std::to_string(i));
      EXPECT_TRUE(native == compiler)
          << name << " (" << view << "): " << first_difference(native, compiler);
    }
    ++compared;
  }
  std::cout << "compared " << compared << " files of " << files.size() << " (" << skipped
            << " with a shebang line left out)\n";
}

}  // namespace
}  // namespace zindle::native
