// Test helper: the real compiler as an oracle. The probe macros of tests/native/probe are
// built once into a scratch directory; crates that call them are compiled there, and each
// probe prints one record `@@<id>@@<payload>@@end@@` per case at expansion time. Tests that
// use it skip themselves when no `rustc` can be run.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/tokens.h"
#include "text/unicode/utf8.h"

namespace zindle::native::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string shell_quote(std::string_view text) {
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
inline std::string rust_string(std::string_view text) {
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

// The records a probe run printed: id -> payload.
inline std::map<std::string, std::string> probe_records(const std::string& text) {
  std::map<std::string, std::string> records;
  for (std::size_t pos = text.find("@@"); pos != std::string::npos; pos = text.find("@@", pos)) {
    const std::size_t id_end = text.find("@@", pos + 2);
    const std::size_t end = text.find("@@end@@", id_end + 2);
    if (id_end == std::string::npos || end == std::string::npos) break;
    records[text.substr(pos + 2, id_end - pos - 2)] = text.substr(id_end + 2, end - id_end - 2);
    pos = end + 7;
  }
  return records;
}

// What a macro gets when it rebuilds every group and punct (and so loses the source's
// spacing everywhere), as the probe's `rebuilt!`.
inline TokenStream rebuilt(const TokenStream& stream) {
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

// Every tree wrapped in an invisible group, content rebuilt, as the probe's `invisible!`.
inline TokenStream invisible(const TokenStream& stream) {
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
inline TokenStream mixed(const TokenStream& stream) {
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

// The compiler with the probe macros built, in a scratch directory of its own.
class Rustc {
 public:
  // What else a compilation gets: more command-line arguments (already quoted for the
  // shell) and environment variables.
  struct Options {
    std::string arguments;
    std::map<std::string, std::string> env;
  };

  Rustc() {
    rustc_ = find_rustc();
    if (rustc_.empty()) return;
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zindle-oracle-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    const std::filesystem::path probe =
        std::filesystem::path(ZINDLE_SOURCE_DIR) / "tests/native/probe/probe.rs";
    const std::string command =
        shell_quote(rustc_) + " --edition 2021 --crate-type proc-macro --crate-name probe -o " +
        shell_quote((dir_ / "libprobe.so").string()) + " " + shell_quote(probe.string()) + " >" +
        shell_quote((dir_ / "build.log").string()) + " 2>&1";
    ready_ = std::system(command.c_str()) == 0;
  }
  ~Rustc() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  Rustc(const Rustc&) = delete;
  Rustc& operator=(const Rustc&) = delete;

  bool ready() const { return ready_; }
  const std::string& program() const { return rustc_; }
  const std::filesystem::path& dir() const { return dir_; }

  // $RUSTC, else `rustc` on the path, else rustup's usual place.
  static std::string find_rustc() { return find_tool("RUSTC", "rustc"); }

  // The program named by the variable `env`, else `name` on the path, else in rustup's
  // usual place; empty when none of them runs.
  static std::string find_tool(const char* env, const std::string& name) {
    std::vector<std::string> candidates;
    if (const char* value = std::getenv(env); value != nullptr && *value != '\0') {
      candidates.emplace_back(value);
    }
    candidates.push_back(name);
    if (const char* cargo_home = std::getenv("CARGO_HOME"); cargo_home != nullptr) {
      candidates.push_back(std::string(cargo_home) + "/bin/" + name);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr) {
      candidates.push_back(std::string(home) + "/.cargo/bin/" + name);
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
  Run compile(const std::string& source, const std::string& name = "cases",
              const Options& options = {}) const {
    const std::filesystem::path file = dir_ / (name + ".rs");
    write_file(file, source);
    const std::filesystem::path out = dir_ / (name + ".out");
    const std::filesystem::path err = dir_ / (name + ".err");
    const std::string command =
        env_prefix(options) + shell_quote(rustc_) + " " + common_arguments(options) + " -o " +
        shell_quote((dir_ / (name + ".rmeta")).string()) + " " + shell_quote(file.string()) + " >" +
        shell_quote(out.string()) + " 2>" + shell_quote(err.string());
    Run run;
    run.ok = std::system(command.c_str()) == 0;
    run.diagnostics = read_file(err);
    run.records = probe_records(read_file(out));
    return run;
  }

  struct Compiled {
    bool quiet = false;       // accepted without a word
    std::string output;       // what the probe printed
    std::string diagnostics;  // what the compiler said
  };

  // Several compilations side by side.
  std::vector<Compiled> compile_each(const std::vector<std::string>& sources,
                                     const Options& options = {}) const {
    std::string script;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      const std::string name = "each" + std::to_string(i);
      write_file(dir_ / (name + ".rs"), sources[i]);
      script += name + "\n";
    }
    write_file(dir_ / "each.list", script);
    const std::string command =
        "cd " + shell_quote(dir_.string()) + " && " + env_prefix(options) +
        "xargs -P 6 -I{} sh -c " +
        shell_quote(shell_quote(rustc_) + " " + common_arguments(options) +
                    " -o {}.rmeta {}.rs >{}.out 2>{}.log; echo $? >{}.status") +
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
  static std::string env_prefix(const Options& options) {
    std::string out;
    if (options.env.empty()) return out;
    out = "env ";
    for (const auto& [name, value] : options.env) {
      out += shell_quote(name + "=" + value) + " ";
    }
    return out;
  }

  std::string common_arguments(const Options& options) const {
    return "--edition 2021 --crate-type lib --emit=metadata --extern probe=" +
           shell_quote((dir_ / "libprobe.so").string()) + " " + options.arguments;
  }

  std::string rustc_;
  std::filesystem::path dir_;
  bool ready_ = false;
};

#define REQUIRE_RUSTC(rustc)                                              \
  if (!(rustc).ready()) {                                                 \
    GTEST_SKIP() << "rustc (or $RUSTC) could not build the probe macros"; \
  }

}  // namespace zindle::native::testing
