// zindle-expand on a whole package: every target expanded with the variables cargo sets,
// printed file by file or written out as a package that builds without zindle.
#pragma once

#include <functional>
#include <string_view>

#include "cli/options.h"
#include "zindle/zindle.h"

namespace zindle::cli {

// Where crate mode writes, and how it words diagnostics (in the layout `--error-format`
// chose).
struct CrateStreams {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
  std::function<std::string(const CrateExpansion&)> report;
  std::function<std::string(std::string)> error;  // a message about no place
  // With `--format`: puts each file's expansions through rustfmt, in the target's edition.
  std::function<void(CrateExpansion&, Edition)> format;
};

// Expands the package of `options.manifest_path` (else `Cargo.toml`); the exit status.
int expand_package(const Options& options, const CrateStreams& streams);

}  // namespace zindle::cli
