/*
 * Loads a crate from its root file down: a file is read and lexed, its tokens are scanned for `mod
 * name;` items, and the file such an item names is loaded in the same way before the scan goes on.
 * `load`, `scan` and `follow` call one another in that circle and share the growing tree and the
 * chain of files now open, which stops cycles and bounds the depth. Paths stay relative to the
 * crate's directory until the disk is touched. Failures become diagnostics and the walk carries on
 * with the next item.
 */
#include "hosts/native/expander/modules.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <sstream>
#include <utility>

#include "hosts/native/lexer/lexer.h"
#include "text/escape.h"

namespace zindle::native {
namespace {

// Whether `tree` is the identifier `word`, not raw; the length is compared before the text.
bool is_ident(const TokenTree& tree, std::string_view word) {
  const Ident* ident = tree.ident();
  if (ident == nullptr) return false;
  const std::string& text = ident->text();
  return text.size() == word.size() && text == word && !ident->is_raw();
}

bool is_absolute(std::string_view path) {
  return path.starts_with('/');
}

// `base` joined with `path` as Rust's `Path::join` does: an absolute `path` replaces it.
std::string joined(const std::string& base, std::string_view path) {
  if (base.empty() || is_absolute(path)) return std::string(path);
  return base.ends_with('/') ? base + std::string(path) : base + "/" + std::string(path);
}

// The directory part of `path`, as `Path::parent` gives it ("" for a bare file name).
std::string parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// `path` with `.` and `name/..` taken out, for telling whether two paths name one file.
std::string normalized(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, slash - start);
    if (part == "..") {
      // A `..` takes back the name before it, but is kept when there is none or when that is a
      // kept `..` too: `a/../../b` gives `../b`.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string out = is_absolute(path) ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

// What a string literal token stands for; none for anything else.
std::optional<std::string> string_value(const TokenTree& tree) {
  const Literal* literal = tree.literal();
  if (literal == nullptr) return std::nullopt;
  const std::string& text = literal->text();
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string out;
    if (!unescape_string_body(std::string_view(text).substr(1, text.size() - 2), out)) {
      return std::nullopt;
    }
    return out;
  }
  if (text.starts_with("r")) {
    // For `r#"ab"#` the quote is at 2, so `hashes` is 1; the shortest such literal has 5 bytes,
    // and the body is the 7 - 2 - 3 = 2 bytes from index 3.
    const std::size_t hashes = text.find('"') - 1;
    if (text.size() < 2 * hashes + 3) return std::nullopt;
    return text.substr(hashes + 2, text.size() - 2 * hashes - 3);
  }
  return std::nullopt;
}

// The outer attributes before the item keyword at trees[i], last first.
std::vector<const TokenStream*> outer_attributes(std::span<const TokenTree> trees, std::size_t i) {
  // `pub(crate)` is two trees, the word and a parenthesized group, and a bare `pub` is one. The
  // attributes end just before it, so the walk back must step over it first.
  if (i >= 1 && trees[i - 1].group() != nullptr &&
      trees[i - 1].group()->delimiter() == Delimiter::Parenthesis && i >= 2 &&
      is_ident(trees[i - 2], "pub")) {
    i -= 2;
  } else if (i >= 1 && is_ident(trees[i - 1], "pub")) {
    i -= 1;
  }
  std::vector<const TokenStream*> attributes;
  while (i >= 2 && trees[i - 1].group() != nullptr &&
         trees[i - 1].group()->delimiter() == Delimiter::Bracket && trees[i - 2].is_punct('#')) {
    attributes.push_back(&trees[i - 1].group()->stream());
    i -= 2;
  }
  return attributes;
}

// Compares only the attribute's first token, as a whole word: `#[cfg(unix)]` has the name `cfg`,
// while `#[cfg_attr(...)]` does not.
bool has_attribute(std::span<const TokenTree> trees, std::size_t i, std::string_view name) {
  for (const TokenStream* attribute : outer_attributes(trees, i)) {
    if (!attribute->is_empty() && is_ident((*attribute)[0], name)) return true;
  }
  return false;
}

std::string os_reason(int error) {
  return std::strerror(error) + std::string(" (os error ") + std::to_string(error) + ")";
}

// The whole file at `path`; on failure, the system's reason.
bool read_file(const std::string& path, std::string& text, std::string& reason) {
  // Cleared so that an old error is not given as the reason; if opening fails without setting it,
  // ENOENT stands in.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    reason = os_reason(errno != 0 ? errno : ENOENT);
    return false;
  }
  std::ostringstream content;
  // For an empty file this sets the fail bit of `content`, which is not looked at, so the result
  // is an empty text and not an error.
  content << in.rdbuf();
  if (in.bad()) {
    reason = os_reason(errno != 0 ? errno : EIO);
    return false;
  }
  text = std::move(content).str();
  return true;
}

class Loader {
 public:
  Loader(SourceMap& map, std::string directory, std::vector<Diagnostic>& diagnostics)
      : map_(map), directory_(std::move(directory)), diagnostics_(diagnostics) {}

  // Reads and lexes the file at `path`, then the files its modules reach; its index in the
  // tree, or none when it cannot be read.
  std::optional<std::size_t> load(const std::string& path, const ModuleDir& dir, Span at) {
    std::string source;
    std::string reason;
    if (!read_file(on_disk(path), source, reason)) {
      error("couldn't read `" + path + "`: " + reason, at);
      return std::nullopt;
    }
    // Kept as an index, not a reference: the scan below loads more files, and `tree_.files` may
    // move its elements as it grows.
    const std::size_t index = tree_.files.size();
    const FileId id = map_.add_file(path, source);
    // The map gets `source` before it is moved from. The `string_view` in `File` points into
    // `tree_.read`, a deque because appending to one leaves the earlier strings where they are,
    // even short ones that hold their bytes inline.
    tree_.files.push_back(
        ModuleTree::File{id, path, tree_.read.emplace_back(std::move(source)), TokenStream()});
    Result<TokenStream, LexError> lexed = lex(map_, id);
    if (!lexed.ok()) {
      diagnostics_.push_back(lex_error_diagnostic(map_, id, lexed.error()));
      // The file keeps its place in the tree and its index is still returned, so its `mod` item
      // gets a child, but without tokens there is nothing to scan.
      tree_.files[index].lexed = false;
      return index;
    }
    tree_.files[index].tokens = std::move(lexed.value());
    // On the chain only while its own modules are followed. A file that two sibling modules name
    // is therefore no cycle; it is loaded twice, with two entries in the tree.
    chain_.push_back(normalized(path));
    scan(tree_.files[index].tokens, dir);
    chain_.pop_back();
    return index;
  }

  ModuleTree take() { return std::move(tree_); }

 private:
  // Follows the `mod name;` items of a file's stream and of the inline modules in it. The
  // inline modules wait on a list rather than the stack.
  void scan(const TokenStream& file, const ModuleDir& file_dir) {
    struct Level {
      std::span<const TokenTree> trees;
      std::size_t next;
      ModuleDir dir;
    };
    // `file` is read only here, since loading a child can move the stream it refers to. The spans
    // count on a stream's trees staying in place when the stream is moved.
    std::vector<Level> levels{{file.trees(), 0, file_dir}};
    while (!levels.empty()) {
      Level& level = levels.back();
      const std::span<const TokenTree> trees = level.trees;
      const std::size_t i = level.next;
      if (i >= trees.size()) {
        levels.pop_back();
        continue;
      }
      level.next = i + 1;
      if (const std::optional<std::size_t> name = module_declaration(trees, i)) {
        const ModuleDir dir = level.dir;  // `level` may move when a child pushes levels
        follow(trees, i, *name, dir);
        // Past the `;`: with `mod` at 4 the name is at 5, and the scan goes on at 7.
        level.next = *name + 2;
      } else if (is_ident(trees[i], "mod") && i + 2 < trees.size() &&
                 trees[i + 1].ident() != nullptr && trees[i + 2].group() != nullptr &&
                 trees[i + 2].group()->delimiter() == Delimiter::Brace) {
        ModuleDir inner =
            inline_module_dir(level.dir, trees[i + 1].ident()->text(), path_attribute(trees, i));
        // Set before the push, which may move the levels and leave `level` dangling. The new level
        // is finished before this one goes on, so files are loaded in source order.
        level.next = i + 3;
        levels.push_back({trees[i + 2].group()->stream().trees(), 0, std::move(inner)});
      }
    }
  }

  void follow(std::span<const TokenTree> trees, std::size_t keyword, std::size_t name,
              const ModuleDir& dir) {
    // From the `mod` keyword to the `;`, which stands right after the name.
    const Span at = map_.join(trees[keyword].span(), trees[name + 1].span());
    const std::string module = trees[name].ident()->text();
    std::string path;
    ModuleDir child_dir;
    if (const std::optional<std::string> attribute = path_attribute(trees, keyword)) {
      // A file named by `#[path]` is read as a `mod.rs` file: its children are its siblings.
      path = joined(dir.dir, *attribute);
      child_dir.dir = parent(path);
    } else {
      // For `mod b;` in `src/a.rs`, `dir` is `src` with `relative` `a`, so the candidates are
      // `src/a/b.rs` and `src/a/b/mod.rs`. The first gives its children the directory `src/a` with
      // `relative` `b`, the second `src/a/b` with none.
      const std::string prefix = dir.relative ? *dir.relative + "/" : "";
      const std::string file = joined(dir.dir, prefix + module + ".rs");
      const std::string mod_rs = joined(dir.dir, prefix + module + "/mod.rs");
      const bool file_exists = exists(file);
      const bool mod_rs_exists = exists(mod_rs);
      if (file_exists && mod_rs_exists) {
        error("file for module `" + module + "` found at both \"" + file + "\" and \"" + mod_rs +
                  "\"",
              at);
        return;
      }
      if (!file_exists && !mod_rs_exists) {
        // Under a `#[cfg]` the compiler looks for the file only when the condition holds.
        if (!has_attribute(trees, keyword, "cfg")) {
          error("file not found for module `" + module + "`", at);
        }
        return;
      }
      path = file_exists ? file : mod_rs;
      child_dir.dir = parent(path);
      if (file_exists) child_dir.relative = module;
    }
    // Only the comparison uses the normalized form; the tree and the messages about reading keep
    // the path as joined. The form is worked out from the text alone, so links on disk are not
    // resolved.
    const std::string key = normalized(path);
    for (std::size_t i = 0; i < chain_.size(); ++i) {
      if (chain_[i] != key) continue;
      std::string cycle;
      for (std::size_t j = i; j < chain_.size(); ++j)
        cycle += chain_[j] + " -> ";
      error("circular modules: " + cycle + key, at);
      return;
    }
    // Each file on the chain holds stack frames of `load`, `scan` and `follow`, so this bounds the
    // recursion. The root counts as one of the 256.
    if (chain_.size() >= kMaxDepth) {
      error("modules nested deeper than " + std::to_string(kMaxDepth) + " files", at);
      return;
    }
    // A file that could not be read leaves no entry in `children`, so whoever looks up a name
    // there must expect to find nothing.
    if (const std::optional<std::size_t> child = load(path, child_dir, at)) {
      tree_.children.emplace(trees[name].span().handle, *child);
    }
  }

  std::string on_disk(const std::string& path) const { return joined(directory_, path); }

  // The overload with an error code returns false instead of throwing when the system cannot tell,
  // so such a file counts as missing.
  bool exists(const std::string& path) const {
    std::error_code ignored;
    return std::filesystem::exists(on_disk(path), ignored);
  }

  void error(std::string message, Span at) {
    std::optional<SourceRange> range;
    // The root is loaded with `Span{}`, as no `mod` item names it; a default span gives a
    // diagnostic without a range.
    if (!map_.is_default(at)) range = source_range(map_, map_.file_of(at), at);
    diagnostics_.push_back(Diagnostic{.message = std::move(message), .range = range});
  }

  static constexpr std::size_t kMaxDepth = 256;
  SourceMap& map_;
  const std::string directory_;
  std::vector<Diagnostic>& diagnostics_;
  ModuleTree tree_;
  std::vector<std::string> chain_;  // the files being loaded, the root first
};

}  // namespace

// For `src/lib.rs` this is `src` with no `relative`, so `mod a;` in the root is looked for at
// `src/a.rs`.
ModuleDir root_module_dir(const std::string& root) {
  return ModuleDir{parent(root), {}};
}

ModuleDir inline_module_dir(const ModuleDir& parent_dir, const std::string& name,
                            const std::optional<std::string>& path) {
  // An inline module's `#[path]` names the directory itself.
  if (path) return ModuleDir{joined(parent_dir.dir, *path), {}};
  // The file's own name comes before the module's: `mod x { mod y; }` in `src/a.rs` gives
  // `src/a/x`, so `y` is looked for at `src/a/x/y.rs`. The result has no `relative`, as the name
  // is already part of the directory.
  std::string dir = parent_dir.dir;
  if (parent_dir.relative) dir = joined(dir, *parent_dir.relative);
  return ModuleDir{joined(dir, name), {}};
}

std::optional<std::string> path_attribute(std::span<const TokenTree> trees, std::size_t i) {
  const std::vector<const TokenStream*> attributes = outer_attributes(trees, i);
  // The first one as written: the list holds the last first.
  for (auto attribute = attributes.rbegin(); attribute != attributes.rend(); ++attribute) {
    const TokenStream& content = **attribute;
    if (content.size() == 3 && is_ident(content[0], "path") && content[1].is_punct('=')) {
      // The first match decides: if its value is not a string literal the result is none, and
      // later attributes are not tried.
      return string_value(content[2]);
    }
  }
  return std::nullopt;
}

Diagnostic lex_error_diagnostic(const SourceMap& map, FileId file, const LexError& error) {
  Diagnostic diagnostic{.message = error.message,
                        .range = source_range(map, file, error.span),
                        .code = error.code,
                        .label = error.label};
  for (const lexing::LexNote& note : error.notes) {
    diagnostic.children.push_back(
        Diagnostic{.level = note.is_help ? Level::Help : Level::Note, .message = note.message});
  }
  return diagnostic;
}

ModuleTree load_modules(SourceMap& map, const std::string& directory, const std::string& root,
                        std::vector<Diagnostic>& diagnostics) {
  Loader loader(map, directory, diagnostics);
  // The index is not needed, as the root is the first file. If it cannot be read, `files` comes
  // back empty and the reason is in `diagnostics`.
  loader.load(root, root_module_dir(root), Span{});
  return loader.take();
}

}  // namespace zindle::native
