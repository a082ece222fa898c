#include "cli/crate_mode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "cli/manifest.h"
#include "cli/output.h"

namespace zindle::cli {
namespace fs = std::filesystem;
namespace {

// A file to write: where in the output, and what.
struct OutputFile {
  std::string path;  // relative to the package's directory, as the compiler was given it
  std::string text;
};

// Whether `inner` is `outer` or lies below it; both canonical.
bool within(const fs::path& inner, const fs::path& outer) {
  auto a = inner.begin();
  for (auto b = outer.begin(); b != outer.end(); ++b, ++a) {
    if (a == inner.end() || *a != *b) return false;
  }
  return true;
}

class OutputTree {
 public:
  explicit OutputTree(fs::path root) : root_(std::move(root)) {}

  // Writes `text` at `path` below the root, making its directories. The path is followed
  // component by component so that no `..` climbs above the root and no link (made by
  // anything but this program) leads out of it. On failure, why.
  std::optional<std::string> write(const std::string& path, const std::string& text) {
    const fs::path relative(path);
    if (relative.is_absolute()) return "`" + path + "` is not a path inside the package";
    std::vector<fs::path> parts(relative.begin(), relative.end());
    if (parts.empty()) return "an empty path";
    fs::path at = root_;
    std::size_t depth = 0;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      const fs::path& part = parts[i];
      if (part == "." || part.empty()) continue;
      if (part == "..") {
        if (depth == 0) return "`" + path + "` leads out of the package's directory";
        at = at.parent_path();
        --depth;
        continue;
      }
      at /= part;
      ++depth;
      struct stat info {};
      if (lstat(at.c_str(), &info) == 0) {
        if (!S_ISDIR(info.st_mode)) return "`" + at.string() + "` is there and is no directory";
      } else if (mkdir(at.c_str(), 0777) != 0 && errno != EEXIST) {
        return "couldn't create `" + at.string() + "`: " + os_error(errno);
      }
    }
    const fs::path& name = parts.back();
    if (name == ".." || name == ".") return "`" + path + "` names no file";
    at /= name;
    const int fd = open(at.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return "couldn't write `" + at.string() + "`: " + os_error(errno);
    OutputStream stream(fd);
    stream.write(text);
    if (!stream.close()) return "couldn't write `" + at.string() + "`: " + os_error(stream.error());
    return std::nullopt;
  }

 private:
  fs::path root_;
};

// Refuses an output directory that is the package's or inside the directories of its
// sources, where the expanded files would overwrite or mix with the originals.
std::optional<std::string> check_output_dir(const fs::path& out, const std::string& package,
                                            const std::vector<OutputFile>& files) {
  std::error_code error;
  const fs::path target = fs::weakly_canonical(out, error);
  const fs::path home = fs::canonical(package, error);
  if (target == home) return "`" + out.string() + "` is the package itself";
  for (const OutputFile& file : files) {
    const fs::path normal = fs::path(file.path).lexically_normal();
    if (normal.is_absolute() || (!normal.empty() && *normal.begin() == "..")) {
      return "`" + file.path + "` lies outside the package's directory, and so would the " +
             "file written for it outside `" + out.string() + "`";
    }
    const fs::path dir = fs::weakly_canonical(fs::path(package) / file.path, error).parent_path();
    if (dir != home && within(target, dir)) {
      return "`" + out.string() + "` is inside the package's sources (`" + file.path + "`)";
    }
    const fs::path written = fs::weakly_canonical(target / file.path, error);
    if (within(written, home) && fs::exists(written)) {
      return "`" + out.string() + "` would overwrite the package's own `" + file.path + "`";
    }
  }
  return std::nullopt;
}

}  // namespace

int expand_package(const Options& options, const CrateStreams& streams) {
  const std::string manifest_path = options.manifest_path.value_or("Cargo.toml");
  Result<Package, std::string> read = read_package(manifest_path);
  if (!read.ok()) {
    streams.err(streams.error(read.error()));
    return 2;
  }
  const Package& package = read.value();
  std::error_code error;
  // As cargo, the configuration of the directory it runs in and those above it.
  Result<Variables, std::string> config = config_variables(
      fs::current_path(error).string(),
      [](const char* name) { return static_cast<const char*>(std::getenv(name)); });
  if (!config.ok()) {
    streams.err(streams.error(config.error()));
    return 2;
  }

  int status = 0;
  std::set<std::string> seen;
  bool printed_any = false;
  std::vector<OutputFile> written;
  for (const Target& target : package.targets) {
    zindle::Options expand_options;
    expand_options.edition = options.edition_named ? options.edition : target.edition;
    expand_options.env = config.value();
    // What cargo sets wins over `[env]`, and `--env` over both.
    for (auto& [name, value] : target_variables(package, target))
      expand_options.env.insert_or_assign(name, value);
    for (const auto& [name, value] : options.env)
      expand_options.env.insert_or_assign(name, value);
    expand_options.inherit_environment = true;
    expand_options.expand_local = options.expand_local;
    expand_options.remove_imports = options.out_dir.has_value();
    CrateExpansion expanded = expand_crate(package.directory, target.path, expand_options);
    if (streams.format) streams.format(expanded, expand_options.edition);
    streams.err(streams.report(expanded));
    // A failing invocation is a `compile_error!` in the text, which is still printed; the
    // expanded package is written only when every target expanded.
    if (expanded.failed) status = 1;
    for (const ExpandedFile& file : expanded.files) {
      // A module that two targets share is the same file.
      if (!seen.insert(fs::path(file.path).lexically_normal().string()).second) continue;
      if (options.out_dir) {
        if (status == 0) written.push_back(OutputFile{file.path, file.text});
        continue;
      }
      // A file that cannot be lexed has no text to show.
      if (file.text.empty() && file.replacements.empty() && !file.source.empty()) continue;
      streams.out((printed_any ? "\n==> " : "==> ") + file.path + " <==\n");
      printed_any = true;
      streams.out(file.text);
      if (!file.text.ends_with('\n')) streams.out("\n");
    }
  }
  if (!options.out_dir || status != 0) return status;

  const fs::path out(*options.out_dir);
  if (const std::optional<std::string> refused =
          check_output_dir(out, package.directory, written)) {
    streams.err(streams.error("refusing to write the expanded package: " + *refused));
    return 2;
  }
  if (!fs::is_directory(out, error) && !fs::create_directories(out, error)) {
    streams.err(streams.error("couldn't create `" + out.string() + "`: " + error.message()));
    return 2;
  }
  OutputTree tree(out);
  written.insert(written.begin(), OutputFile{"Cargo.toml", manifest_without_zindle(package)});
  // The package's own `[env]` goes along, for the variables its code reads itself.
  for (const char* config_file : {".cargo/config.toml", ".cargo/config"}) {
    std::string text;
    const fs::path from = fs::path(package.directory) / config_file;
    if (fs::is_regular_file(from, error)) {
      std::FILE* in = std::fopen(from.c_str(), "rb");
      if (in != nullptr) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0)
          text.append(buffer, got);
        std::fclose(in);
        written.push_back(OutputFile{config_file, text});
      }
    }
  }
  for (const OutputFile& file : written) {
    if (const std::optional<std::string> failed = tree.write(file.path, file.text)) {
      streams.err(streams.error("couldn't write the expanded package: " + *failed));
      return 2;
    }
  }
  return status;
}

}  // namespace zindle::cli
