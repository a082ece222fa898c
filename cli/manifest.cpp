/*
 * Turns a Cargo manifest and cargo's config files into the package data, targets and environment
 * variables that an expansion runs with. `read_package` parses the manifest, resolves the
 * `[package]` fields through `PackageReader`, derives the `CARGO_*` variables and the edition, and
 * lists the targets last, because `targets` falls back on the package's name, directory and
 * edition. `target_variables` then extends a copy of those variables for one target, while
 * `config_variables` works separately, from the `[env]` tables around a directory.
 * `manifest_without_zindle` needs both the parsed manifest and the raw text kept beside it, as it
 * cuts by line number. Problems come back as message text in a `Result`.
 */
#include "cli/manifest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "cli/edition.h"

namespace zindle::cli {
namespace fs = std::filesystem;
namespace {

// An empty file is a success with empty text: inserting no characters sets the fail bit of
// `content`, which is not looked at.
bool read_text(const fs::path& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = std::move(content).str();
  return !in.bad();
}

// `text` receives the raw file as well, even when parsing fails. `read_package` keeps it for
// `manifest_without_zindle`; the other callers drop it. A syntax error is placed as `path:line` in
// the message.
Result<TomlValue, std::string> read_toml(const fs::path& path, std::string& text) {
  if (!read_text(path, text)) return "couldn't read `" + path.string() + "`";
  Result<TomlValue, TomlError> parsed = parse_toml(text);
  if (!parsed.ok()) {
    return "couldn't read `" + path.string() + ":" + std::to_string(parsed.error().line) +
           "`: " + parsed.error().message;
  }
  return std::move(parsed.value());
}

// Turns a package or target name into a crate name: `my-tool` becomes `my_tool`.
std::string underscored(std::string name) {
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

// The error code keeps a missing or unreachable path from throwing; it simply counts as no file.
bool is_file(const fs::path& path) {
  std::error_code ignored;
  return fs::is_regular_file(path, ignored);
}

// The `[workspace.package]` table of the workspace the package at `directory` is in.
Result<TomlValue, std::string> workspace_package(const fs::path& directory) {
  // Starts at the package itself, which may also be the workspace root, and climbs from there.
  // Manifests without `[workspace]` are passed over, but one that cannot be parsed ends the search
  // with its error.
  for (fs::path dir = directory; !dir.empty(); dir = dir.parent_path()) {
    const fs::path manifest = dir / "Cargo.toml";
    if (is_file(manifest)) {
      std::string text;
      Result<TomlValue, std::string> parsed = read_toml(manifest, text);
      if (!parsed.ok()) return std::move(parsed.error());
      if (const TomlValue* workspace = parsed.value().find("workspace")) {
        // The nearest `[workspace]` settles the search even without a `package` table. The empty
        // value then leads `field` to name the field that is missing, rather than to claim there
        // is no workspace.
        if (const TomlValue* package = workspace->find("package")) return *package;
        return TomlValue{};
      }
    }
    // The parent of the root is the root itself, so without this test the loop would not end.
    if (dir == dir.root_path()) break;
  }
  return "no workspace above `" + directory.string() + "` for the fields it inherits";
}

// A type of its own for errors, so that `field` can return either a value or a message although
// both are strings.
struct Problem {
  std::string message;
};

// Holds a reference, so the package must outlive the reader, and its `manifest` and `directory`
// must be set before `field` is called.
class PackageReader {
 public:
  explicit PackageReader(Package& package) : package_(package) {}

  // A field of `[package]` as text: a string, an array of strings joined with `:`, or what
  // `field.workspace = true` takes from the workspace.
  Result<std::string, Problem> field(const std::string& name) {
    const TomlValue* section = package_.manifest.find("package");
    const TomlValue* value = section != nullptr ? section->find(name) : nullptr;
    // A dotted key such as `version.workspace = true` is parsed as a table, so a table here has to
    // be a request to inherit.
    if (value != nullptr && value->is_table()) {
      const TomlValue* inherits = value->find("workspace");
      if (inherits == nullptr || inherits->text != "true") {
        return Problem{"`package." + name + "` is a table without `workspace = true`"};
      }
      // The workspace is searched for at the first inherited field and kept, so a package that
      // inherits nothing needs none, and one that inherits several reads it once.
      if (!workspace_) {
        Result<TomlValue, std::string> found = workspace_package(fs::path(package_.directory));
        if (!found.ok()) return Problem{std::move(found.error())};
        workspace_ = std::move(found.value());
      }
      value = workspace_->find(name);
      if (value == nullptr) {
        return Problem{"the workspace has no `" + name + "` for `package." + name + "`"};
      }
    }
    // An absent field and an empty one look the same to the caller; where that matters, as for
    // `readme`, `read_package` asks the section again.
    if (value == nullptr) return std::string();
    if (value->kind == TomlValue::Kind::Array) {
      // For example, `["x", "y"]` becomes `x:y`.
      std::string joined;
      for (const TomlValue& item : value->items) {
        if (!joined.empty()) joined += ':';
        joined += item.text;
      }
      return joined;
    }
    // For a value that is not a string this is its text, so `readme = false` arrives in
    // `read_package` as "false".
    return value->text;
  }

 private:
  Package& package_;
  std::optional<TomlValue> workspace_;
};

struct TargetSection {
  const char* kind;
  const char* table;    // the manifest's array of tables
  const char* dir;      // where cargo finds them by itself
  const char* autokey;  // the key that turns that off
};

// The order here is the order in which `targets` lists the kinds, between the library and the
// build script.
constexpr TargetSection kSections[] = {
    {"bin", "bin", "src/bin", "autobins"},
    {"example", "example", "examples", "autoexamples"},
    {"test", "test", "tests", "autotests"},
    {"bench", "bench", "benches", "autobenches"},
};

// `dir/*.rs` and `dir/*/main.rs`, by name, in name order.
std::vector<std::pair<std::string, std::string>> discovered(const fs::path& package,
                                                            const std::string& dir) {
  std::vector<std::pair<std::string, std::string>> found;
  std::error_code error;
  // With the error code, a directory that does not exist gives an empty range instead of an
  // exception: most packages lack some of these directories.
  for (const fs::directory_entry& entry : fs::directory_iterator(package / dir, error)) {
    const fs::path path = entry.path();
    if (entry.is_regular_file() && path.extension() == ".rs") {
      // Paths are relative to the package: `src/bin/a.rs` gives `a` with that path, and
      // `src/bin/b/main.rs` gives `b`.
      found.emplace_back(path.stem().string(), dir + "/" + path.filename().string());
    } else if (entry.is_directory() && is_file(path / "main.rs")) {
      found.emplace_back(path.filename().string(),
                         dir + "/" + path.filename().string() + "/main.rs");
    }
  }
  // Directory iteration has no fixed order; sorting keeps the list of targets the same from run to
  // run.
  std::sort(found.begin(), found.end());
  return found;
}

// On unless the key is there and reads `false`; a missing key or section leaves discovery on.
bool automatic(const TomlValue& manifest, const char* key) {
  const TomlValue* package = manifest.find("package");
  const TomlValue* value = package != nullptr ? package->find(key) : nullptr;
  return value == nullptr || value->text != "false";
}

Result<std::vector<Target>, std::string> targets(const Package& package) {
  const fs::path dir(package.directory);
  std::vector<Target> out;
  // A target's own `edition` wins over the package's, so `package.edition` has to be final before
  // `targets` runs.
  const auto edition_of = [&](const TomlValue* table) -> Result<Edition, std::string> {
    const std::string* name = table != nullptr ? table->string("edition") : nullptr;
    if (name == nullptr) return package.edition;
    if (const std::optional<Edition> edition = edition_named(*name)) return *edition;
    return "unknown edition `" + *name + "`";
  };

  const TomlValue* lib = package.manifest.find("lib");
  const std::string* lib_path = lib != nullptr ? lib->string("path") : nullptr;
  // A given `path` is taken without looking for the file. Otherwise the library exists only if
  // `src/lib.rs` does, and a `[lib]` table alone adds no target.
  if (lib_path != nullptr || is_file(dir / "src/lib.rs")) {
    const std::string* name = lib != nullptr ? lib->string("name") : nullptr;
    Result<Edition, std::string> edition = edition_of(lib);
    if (!edition.ok()) return std::move(edition.error());
    out.push_back(Target{"lib", underscored(name != nullptr ? *name : package.name),
                         lib_path != nullptr ? *lib_path : "src/lib.rs", edition.value()});
  }

  for (const TargetSection& section : kSections) {
    std::vector<Target> found;
    std::set<std::string> named;
    if (const TomlValue* tables = package.manifest.find(section.table)) {
      for (const TomlValue& table : tables->items) {
        const std::string* name = table.string("name");
        if (name == nullptr) return "a `[[" + std::string(section.table) + "]]` has no `name`";
        Result<Edition, std::string> edition = edition_of(&table);
        if (!edition.ok()) return std::move(edition.error());
        std::string path;
        // A target without a `path` is searched for in a fixed order. For a `[[bin]]` named
        // `dump`, that is `src/main.rs` if the package is also called `dump`, then
        // `src/bin/dump.rs`, and else `src/bin/dump/main.rs`, which is assumed without a look at
        // the disk.
        if (const std::string* given = table.string("path")) {
          path = *given;
        } else if (std::string(section.kind) == "bin" && *name == package.name &&
                   is_file(dir / "src/main.rs")) {
          path = "src/main.rs";
        } else if (is_file(dir / section.dir / (*name + ".rs"))) {
          path = std::string(section.dir) + "/" + *name + ".rs";
        } else {
          path = std::string(section.dir) + "/" + *name + "/main.rs";
        }
        named.insert(*name);
        found.push_back(Target{section.kind, *name, path, edition.value()});
      }
    }
    if (automatic(package.manifest, section.autokey)) {
      std::vector<std::pair<std::string, std::string>> paths = discovered(dir, section.dir);
      if (std::string(section.kind) == "bin" && is_file(dir / "src/main.rs")) {
        // Put in front after the sort, so the package's default binary leads the discovered ones.
        paths.insert(paths.begin(), {package.name, "src/main.rs"});
      }
      for (const auto& discovered_target : paths) {
        const std::string& name = discovered_target.first;
        const std::string& path = discovered_target.second;
        // Listed targets win over discovered ones, by name or by path. The path matters when
        // `[[bin]]` gives `src/main.rs` another name: the discovered entry bears the package's
        // name and would otherwise add the same file again.
        const bool taken =
            named.contains(name) || std::any_of(found.begin(), found.end(),
                                                [&](const Target& t) { return t.path == path; });
        if (!taken) found.push_back(Target{section.kind, name, path, package.edition});
      }
    }
    out.insert(out.end(), found.begin(), found.end());
  }

  // The build script: `package.build`, or `build.rs` beside the manifest.
  const TomlValue* section = package.manifest.find("package");
  const TomlValue* build = section != nullptr ? section->find("build") : nullptr;
  // A string is the script's path. `build = false` turns the script off even if `build.rs` is
  // there, while any other value, or none, leaves it to whether `build.rs` exists.
  if (build != nullptr && build->kind == TomlValue::Kind::String) {
    out.push_back(Target{"custom-build", "build-script-build", build->text, package.edition});
  } else if ((build == nullptr || build->text != "false") && is_file(dir / "build.rs")) {
    out.push_back(Target{"custom-build", "build-script-build", "build.rs", package.edition});
  }
  return out;
}

// Whether the dependency `key = value` is zindle, under its own name or renamed.
bool is_zindle(const std::string& key, const TomlValue& value) {
  // The `package` key has the last word: `z = { package = "zindle" }` is a match, and `zindle = {
  // package = "other" }` is not. Without that key, the dependency's own name decides.
  if (value.is_table()) {
    if (const std::string* package = value.string("package")) return *package == "zindle";
  }
  return key == "zindle";
}

void collect_zindle_lines(const TomlValue* dependencies,
                          std::vector<std::pair<std::size_t, std::size_t>>& lines) {
  // Null is accepted so that callers can pass the result of `find` directly.
  if (dependencies == nullptr || !dependencies->is_table()) return;
  for (const auto& [key, value] : dependencies->keys) {
    // One dependency can have several line ranges, and all of them are collected.
    if (is_zindle(key, value)) lines.insert(lines.end(), value.lines.begin(), value.lines.end());
  }
}

}  // namespace

Result<Package, std::string> read_package(const std::string& manifest_path) {
  Package package;
  std::error_code error;
  // Made absolute first: for a plain `Cargo.toml` the parent path would be empty, and the climb to
  // a workspace would have nowhere to start.
  const fs::path path = fs::absolute(manifest_path, error);
  package.manifest_path = path.lexically_normal().string();
  package.directory = path.lexically_normal().parent_path().string();
  // Read by the path as given, so messages show what the user typed.
  Result<TomlValue, std::string> manifest = read_toml(manifest_path, package.manifest_text);
  if (!manifest.ok()) return std::move(manifest.error());
  package.manifest = std::move(manifest.value());
  const TomlValue* section = package.manifest.find("package");
  if (section == nullptr) {
    return "`" + manifest_path + "` has no `[package]`: zindle-expand reads one package, not a " +
           "workspace";
  }
  PackageReader reader(package);
  Variables& vars = package.variables;
  static constexpr std::pair<const char*, const char*> kFields[] = {
      {"CARGO_PKG_NAME", "name"},
      {"CARGO_PKG_VERSION", "version"},
      {"CARGO_PKG_AUTHORS", "authors"},
      {"CARGO_PKG_DESCRIPTION", "description"},
      {"CARGO_PKG_HOMEPAGE", "homepage"},
      {"CARGO_PKG_REPOSITORY", "repository"},
      {"CARGO_PKG_LICENSE", "license"},
      {"CARGO_PKG_LICENSE_FILE", "license-file"},
      {"CARGO_PKG_RUST_VERSION", "rust-version"},
      {"CARGO_PKG_README", "readme"},
  };
  // A field that is absent still sets its variable, to empty text.
  for (const auto& [variable, name] : kFields) {
    Result<std::string, Problem> value = reader.field(name);
    if (!value.ok()) return "`" + manifest_path + "`: " + value.error().message;
    vars[variable] = std::move(value.value());
  }
  package.name = vars["CARGO_PKG_NAME"];
  if (package.name.empty()) return "`" + manifest_path + "` names no package (`package.name`)";
  // A reference to the entry, so the default below also lands in the variable itself.
  std::string& version = vars["CARGO_PKG_VERSION"];
  if (version.empty()) version = "0.0.0";
  // major.minor.patch, then `-pre` and `+build`.
  const std::string core = version.substr(0, version.find_first_of("-+"));
  // Traced with `1.2.3-beta.1+b5`: `core` is `1.2.3`, the dots are at 1 and 3, and the parts are
  // `1`, `2` and `3`. A missing first dot is carried over into `dot2`, so the one check below
  // covers both, and `1.2` is refused.
  const std::size_t dot1 = core.find('.');
  const std::size_t dot2 = dot1 == std::string::npos ? dot1 : core.find('.', dot1 + 1);
  if (dot2 == std::string::npos)
    return "`" + manifest_path + "`: `" + version + "` is not a version";
  vars["CARGO_PKG_VERSION_MAJOR"] = core.substr(0, dot1);
  vars["CARGO_PKG_VERSION_MINOR"] = core.substr(dot1 + 1, dot2 - dot1 - 1);
  vars["CARGO_PKG_VERSION_PATCH"] = core.substr(dot2 + 1);
  const std::size_t dash = version.find('-');
  // A dash after the `+` belongs to the build part: `1.0.0+a-b` has no pre-release. In
  // `1.2.3-beta.1+b5` the dash is at 5 and the plus at 12, so 6 characters from 6 on give
  // `beta.1`. Without a `+`, the count is larger than what is left and `substr` stops at the end.
  vars["CARGO_PKG_VERSION_PRE"] = dash == std::string::npos || dash > version.find('+')
                                      ? ""
                                      : version.substr(dash + 1, version.find('+') - dash - 1);
  // `readme` is found by itself when not given, and `false` turns it off.
  std::string& readme = vars["CARGO_PKG_README"];
  if (readme == "false") {
    readme.clear();
  } else if (section->find("readme") == nullptr) {
    // The first of these that exists wins; if none does, the variable stays empty.
    for (const char* name : {"README.md", "README.txt", "README"}) {
      if (is_file(fs::path(package.directory) / name)) {
        readme = name;
        break;
      }
    }
  }
  vars["CARGO_MANIFEST_DIR"] = package.directory;
  vars["CARGO_MANIFEST_PATH"] = package.manifest_path;
  vars["CARGO_PRIMARY_PACKAGE"] = "1";

  Result<std::string, Problem> edition = reader.field("edition");
  if (!edition.ok()) return "`" + manifest_path + "`: " + edition.error().message;
  // Without an `edition`, the package keeps the default of its type.
  if (!edition.value().empty()) {
    const std::optional<Edition> named = edition_named(edition.value());
    if (!named) return "`" + manifest_path + "`: unknown edition `" + edition.value() + "`";
    package.edition = *named;
  }
  // Comes after the name and the edition are set, as `targets` uses both.
  Result<std::vector<Target>, std::string> found = targets(package);
  if (!found.ok()) return "`" + manifest_path + "`: " + found.error();
  package.targets = std::move(found.value());
  return package;
}

Variables target_variables(const Package& package, const Target& target) {
  Variables vars = package.variables;
  // Only the crate name is underscored: a binary `my-tool` gets `my_tool` here and keeps `my-tool`
  // as `CARGO_BIN_NAME`. Tests, benches, the library and the build script get no `CARGO_BIN_NAME`.
  vars["CARGO_CRATE_NAME"] = underscored(target.name);
  if (target.kind == "bin" || target.kind == "example") vars["CARGO_BIN_NAME"] = target.name;
  return vars;
}

Result<Variables, std::string> config_variables(
    const std::string& directory, const std::function<const char*(const char*)>& environment) {
  // Collected from the innermost directory outwards, at most one file for each directory, with
  // cargo's home added last.
  std::vector<fs::path> files;
  std::error_code error;
  for (fs::path dir = fs::absolute(directory, error).lexically_normal(); !dir.empty();
       dir = dir.parent_path()) {
    // Without the extension first, as cargo prefers it when both are there.
    for (const char* name : {".cargo/config", ".cargo/config.toml"}) {
      if (is_file(dir / name)) {
        files.push_back(dir / name);
        break;
      }
    }
    if (dir == dir.root_path()) break;
  }
  const char* cargo_home = environment("CARGO_HOME");
  const char* home = environment("HOME");
  // An empty `CARGO_HOME` counts as unset. It names the directory that holds the config file
  // directly, while `HOME` needs `.cargo` added. With neither set, no home file is read.
  const fs::path home_dir = cargo_home != nullptr && *cargo_home != '\0' ? fs::path(cargo_home)
                            : home != nullptr                            ? fs::path(home) / ".cargo"
                                                                         : fs::path();
  if (!home_dir.empty()) {
    for (const char* name : {"config", "config.toml"}) {
      const fs::path file = home_dir / name;
      // For a directory below the home directory, the climb above has already listed this file,
      // and it should not be listed twice.
      if (is_file(file) && std::find(files.begin(), files.end(), file) == files.end()) {
        files.push_back(file);
        break;
      }
    }
  }

  // The deepest directory's setting wins: read from the home directory's inwards.
  struct Setting {
    std::string value;
    bool force = false;
  };
  std::map<std::string, Setting> settings;
  // Backwards through the list, so outer files come first and the assignment at the end of the
  // loop lets inner ones overwrite them.
  for (auto file = files.rbegin(); file != files.rend(); ++file) {
    std::string text;
    Result<TomlValue, std::string> config = read_toml(*file, text);
    if (!config.ok()) return std::move(config.error());
    const TomlValue* env = config.value().find("env");
    if (env == nullptr) continue;
    for (const auto& [name, entry] : env->keys) {
      Setting setting;
      if (entry.kind == TomlValue::Kind::String) {
        setting.value = entry.text;
      } else if (entry.is_table() && entry.string("value") != nullptr) {
        setting.value = *entry.string("value");
        const TomlValue* force = entry.find("force");
        const TomlValue* relative = entry.find("relative");
        setting.force = force != nullptr && force->text == "true";
        // With `/w/.cargo/config.toml`, a relative `data` becomes `/w/data`; an absolute value
        // stays as it is, since joining paths keeps an absolute right side.
        if (relative != nullptr && relative->text == "true") {
          // Relative to the directory that holds `.cargo`.
          setting.value = (file->parent_path().parent_path() / setting.value).string();
        }
      } else {
        return "`" + file->string() + "`: `env." + name +
               "` is neither a string nor a table with a string `value`";
      }
      settings[name] = std::move(setting);
    }
  }
  Variables variables;
  for (auto& [name, setting] : settings) {
    // The real environment wins unless the setting has `force`. Only a null counts as unset, so a
    // variable that is set but empty keeps its empty value.
    if (setting.force || environment(name.c_str()) == nullptr) {
      variables[name] = std::move(setting.value);
    }
  }
  return variables;
}

// Works on the raw text rather than writing the parsed manifest out again, so the remaining lines
// keep their comments, order and spacing byte for byte.
std::string manifest_without_zindle(const Package& package) {
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  for (const char* kind : {"dependencies", "dev-dependencies", "build-dependencies"}) {
    collect_zindle_lines(package.manifest.find(kind), lines);
    // The same three tables can also stand under each `[target.<cfg>]`.
    if (const TomlValue* targets = package.manifest.find("target")) {
      for (const auto& [cfg, table] : targets->keys) {
        collect_zindle_lines(table.find(kind), lines);
      }
    }
  }
  std::string out;
  std::size_t line = 1;
  std::size_t start = 0;
  const std::string& text = package.manifest_text;
  while (start < text.size()) {
    // The end lies just past the newline, or at the end of the text for a last line without one.
    // For "a\nb" the lines end at 2 and 3. The loop condition rules out empty text, where the
    // subtraction would wrap.
    const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
    // Line numbers count from 1 and both ends of a range are included, so `line` has to advance
    // for dropped lines too.
    const bool dropped = std::any_of(lines.begin(), lines.end(), [&](const auto& range) {
      return range.first <= line && line <= range.second;
    });
    if (!dropped) out.append(text, start, end - start);
    start = end;
    ++line;
  }
  return out;
}

}  // namespace zindle::cli
