// A Cargo package as zindle-expand reads it: the manifest's package fields and targets,
// the variables cargo sets for the compiler, and the `[env]` tables of cargo's
// configuration files.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cli/toml.h"
#include "src/error/error.h"
#include "zindle/zindle.h"

namespace zindle::cli {

using Variables = std::map<std::string, std::string, std::less<>>;

struct Target {
  std::string kind;  // "lib", "bin", "example", "test", "bench" or "custom-build"
  std::string name;
  std::string path;  // the crate root, relative to the package's directory
  Edition edition = Edition::E2015;
};

struct Package {
  std::string directory;      // absolute
  std::string manifest_path;  // absolute
  std::string manifest_text;  // as read
  TomlValue manifest;
  std::string name;
  Edition edition = Edition::E2015;
  Variables variables;  // what cargo sets for every target of the package
  std::vector<Target> targets;
};

// Reads the package whose manifest is at `manifest_path`; an error says what, and where.
Result<Package, std::string> read_package(const std::string& manifest_path);

// What cargo sets for compiling `target`: the package's variables and the target's own.
Variables target_variables(const Package& package, const Target& target);

// The `[env]` tables of `.cargo/config.toml` (or `.cargo/config`) in `directory` and each
// directory above it, then of `$CARGO_HOME/config.toml`, merged as cargo merges them, as
// the variables the compiler sees: `environment` answers first unless an entry is `force`d.
Result<Variables, std::string> config_variables(
    const std::string& directory, const std::function<const char*(const char*)>& environment);

// The manifest's text without the dependency on zindle, in `[dependencies]`,
// `[dev-dependencies]`, `[build-dependencies]` and their `[target.*]` forms.
std::string manifest_without_zindle(const Package& package);

}  // namespace zindle::cli
