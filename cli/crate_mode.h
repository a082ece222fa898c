// zindle-expand on a whole package: every target expanded with the variables cargo sets,
// printed file by file or written out as a package that builds without zindle.
#pragma once

#include <functional>
#include <string_view>

#include "cli/options.h"
#include "zindle/zindle.h"

namespace zindle::cli {

struct CrateStreams {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

// Expands the package of `options.manifest_path` (else `Cargo.toml`); the exit status.
int expand_package(const Options& options, const RenderOptions& render,
                   const CrateStreams& streams);

}  // namespace zindle::cli
