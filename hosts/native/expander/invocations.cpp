/*
 * Finds the names through which a token stream can reach zindle's macros, then uses them to
 * recognise macro calls and the import items themselves. Imports::add() walks the nested streams
 * and hands each `use` to UseTreeReader, which records crate aliases and bare macro names in the
 * shared Imports. The matching functions look paths up in that Imports, so it has to be filled
 * before they run. They work on indexes into one flat span of trees, where a whole group counts as
 * a single tree and `::` as two.
 */
#include "hosts/native/expander/invocations.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace zindle::native {
namespace {

constexpr std::array<std::string_view, 3> kMacros = {"zindle", "item", "expr"};

bool is_macro_name(std::string_view name) {
  for (std::string_view macro : kMacros) {
    if (name == macro) return true;
  }
  return false;
}

// Whether `tree` is the identifier `word`, not raw. Run at most trees, which are not: the
// kind and the length are compared before the text.
inline bool is_ident(const TokenTree& tree, std::string_view word) {
  const Ident* ident = tree.ident();
  if (ident == nullptr) return false;
  const std::string& text = ident->text();
  // `r#use` has the text `use` as well, so without the raw test an identifier would pass for the
  // keyword.
  return text.size() == word.size() && text == word && !ident->is_raw();
}

bool is_group(const TokenTree& tree, Delimiter delimiter) {
  return tree.group() != nullptr && tree.group()->delimiter() == delimiter;
}

// Every stream in `file`, nested ones included, without recursion.
template <typename Visit>
void for_each_stream(const TokenStream& file, Visit&& visit) {
  // The list is taken from its end, so for `{a} {b}` the stream of `b` is visited before that of
  // `a`. It holds pointers into `file`, which must stay alive and unchanged meanwhile.
  std::vector<const TokenStream*> pending{&file};
  while (!pending.empty()) {
    const TokenStream* stream = pending.back();
    pending.pop_back();
    visit(stream->trees());
    for (const TokenTree& tree : *stream) {
      if (const Group* group = tree.group()) pending.push_back(&group->stream());
    }
  }
}

// Records what one `use` declaration brings into scope. Path segments gather in a prefix until a
// name, a `*` or a brace group ends the path: `zindle::{item as i, expr}` gives two trees under
// the prefix `zindle`, and leaf() maps `i` to `item` and `expr` to `expr`.
class UseTreeReader {
 public:
  explicit UseTreeReader(Imports& imports) : imports_(imports) {}

  // Reads the use tree at trees[i]. The trees of its `{...}` groups wait on a list rather
  // than the stack, so deep nesting costs no recursion.
  void read(std::span<const TokenTree> trees, std::size_t i) {
    std::vector<Pending> pending{{trees, i, {}}};
    while (!pending.empty()) {
      // Moved out before the pop, since read_one() may push to the same vector and a reference
      // into it would not survive that.
      Pending next = std::move(pending.back());
      pending.pop_back();
      read_one(next.trees, next.index, std::move(next.prefix), pending);
    }
  }

 private:
  // Each waiting tree owns a copy of its prefix, so that siblings in one group can extend it
  // independently.
  struct Pending {
    std::span<const TokenTree> trees;
    std::size_t index;
    std::vector<std::string> prefix;
  };

  // Reads one use tree at trees[i], under the path `prefix`; the trees of a `{...}` it ends
  // in go on `pending`, the first one last, so that they are read in order.
  void read_one(std::span<const TokenTree> trees, std::size_t i, std::vector<std::string> prefix,
                std::vector<Pending>& pending) {
    // Skips the `::` of a global path such as `::zindle::item`; it can only stand before the first
    // segment.
    if (prefix.empty() && is_path_separator_at(trees, i)) i += 2;
    while (i < trees.size()) {
      const TokenTree& tree = trees[i];
      if (tree.is_punct('*')) {
        // emplace() keeps a name that is already mapped, while leaf() overwrites, so an explicit
        // import wins over the glob whichever is read first.
        if (prefix.size() == 1 && prefix[0] == "zindle") {
          for (std::string_view macro : kMacros)
            imports_.macros.emplace(macro, macro);
        }
        return;
      }
      if (is_group(tree, Delimiter::Brace)) {
        const std::span<const TokenTree> inner = tree.group()->stream().trees();
        const std::size_t first = pending.size();
        for (std::size_t j = 0; j < inner.size(); ++j) {
          // A tree starts at the front and after each comma. Every entry gets the whole inner
          // span, as read_one() stops by itself at the end of its tree. A trailing comma adds
          // nothing, and neither does an empty group.
          if (j == 0 || inner[j - 1].is_punct(',')) pending.push_back({inner, j, prefix});
        }
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first), pending.end());
        return;
      }
      const Ident* ident = tree.ident();
      if (ident == nullptr) return;
      if (is_path_separator_at(trees, i + 1)) {
        prefix.push_back(ident->text());
        // Steps over the identifier and the two colons of `::`.
        i += 3;
        continue;
      }
      std::string alias = ident->text();
      if (i + 2 < trees.size() && is_ident(trees[i + 1], "as") && trees[i + 2].ident()) {
        alias = trees[i + 2].ident()->text();
      }
      leaf(std::move(prefix), ident->text(), std::move(alias));
      return;
    }
  }

  void leaf(std::vector<std::string> path, const std::string& name, std::string alias) {
    // `as _` binds no name that a path could use.
    if (alias == "_") return;
    if (name == "self") {
      // A `self` without a path before it names no crate; returning here also keeps path.back()
      // and path[0] below valid.
      if (path.empty()) return;
      // `zindle::{self}` binds the last segment of its prefix, `zindle`, while `zindle::{self as
      // z}` keeps `z`.
      if (alias == "self") alias = path.back();
    } else {
      path.push_back(name);
    }
    // The crate's name may itself be an alias, but only one already recorded: after `use zindle as
    // z;`, `use z::item as i;` has the path `z`, `item` and maps `i` to `item`.
    const bool from_crate = imports_.crates.contains(path[0]);
    if (path.size() == 1 && path[0] == "zindle") {
      imports_.crates.insert(std::move(alias));
    } else if (path.size() == 2 && from_crate && is_macro_name(path[1])) {
      imports_.macros.insert_or_assign(std::move(alias), path[1]);
    }
  }

  Imports& imports_;
};

// Whether the `extern crate` at trees[i] has `#[macro_use]` among its attributes.
bool has_macro_use(std::span<const TokenTree> trees, std::size_t i) {
  // Walks back over attributes two trees at a time, the `#` and its bracket group, so
  // `#[macro_use] #[allow(x)] extern crate` is found on the second step.
  while (i >= 2 && is_group(trees[i - 1], Delimiter::Bracket) && trees[i - 2].is_punct('#')) {
    const TokenStream& content = trees[i - 1].group()->stream();
    if (!content.is_empty() && is_ident(content[0], "macro_use")) return true;
    i -= 2;
  }
  return false;
}

}  // namespace

// Makes a single pass, starting from a set of crate names that already holds `zindle`.
Imports Imports::collect(const TokenStream& file) {
  Imports imports;
  imports.add(file);
  return imports;
}

bool Imports::add(const TokenStream& items) {
  // Crate names are only ever inserted, so comparing the size shows a change. A macro name can be
  // mapped anew without changing the size, hence the full copy of the map.
  const std::size_t crates_before = crates.size();
  const auto macros_before = macros;  // empty but for files that import the macros
  Imports& imports = *this;
  UseTreeReader reader(imports);
  // The streams in the order of for_each_stream(), each read once: its groups wait on
  // `pending` as they are met.
  std::vector<const TokenStream*> pending;
  pending.reserve(16);  // called for each item of a file: most nest less deep
  pending.push_back(&items);
  while (!pending.empty()) {
    // The span refers to the stream's own trees, not to `pending`, so it outlives the pop and the
    // pushes below.
    const std::span<const TokenTree> trees = pending.back()->trees();
    pending.pop_back();
    for (std::size_t i = 0; i < trees.size(); ++i) {
      if (const Group* group = trees[i].group()) {
        pending.push_back(&group->stream());
      } else if (is_ident(trees[i], "use")) {
        reader.read(trees, i + 1);
      } else if (is_ident(trees[i], "extern") && i + 2 < trees.size() &&
                 is_ident(trees[i + 1], "crate") && is_ident(trees[i + 2], "zindle")) {
        // Without an `as` there is nothing to insert, `zindle` being in the set from the start.
        if (i + 4 < trees.size() && is_ident(trees[i + 3], "as") && trees[i + 4].ident()) {
          imports.crates.insert(trees[i + 4].ident()->text());
        }
        if (has_macro_use(trees, i)) {
          for (std::string_view macro : kMacros)
            imports.macros.emplace(macro, macro);
        }
      }
    }
  }
  return crates.size() != crates_before || macros != macros_before;
}

std::vector<std::pair<Span, Span>> zindle_import_items(const TokenStream& file,
                                                       const Imports& imports) {
  std::vector<std::pair<Span, Span>> items;
  for_each_stream(file, [&](std::span<const TokenTree> trees) {
    for (std::size_t i = 0; i < trees.size(); ++i) {
      std::size_t path = 0;
      if (is_ident(trees[i], "use")) {
        // Index of the path's first segment, past a leading `::` if there is one.
        path = is_path_separator_at(trees, i + 1) ? i + 3 : i + 1;
      } else if (is_ident(trees[i], "extern") && i + 1 < trees.size() &&
                 is_ident(trees[i + 1], "crate")) {
        path = i + 2;
      } else {
        continue;
      }
      if (path >= trees.size() || trees[path].ident() == nullptr ||
          !imports.crates.contains(trees[path].ident()->text())) {
        continue;
      }
      // Visibility, then the attributes, belong to the item.
      std::size_t first = i;
      if (first >= 2 && is_group(trees[first - 1], Delimiter::Parenthesis) &&
          is_ident(trees[first - 2], "pub")) {
        first -= 2;
      } else if (first >= 1 && is_ident(trees[first - 1], "pub")) {
        first -= 1;
      }
      // Tested once the visibility is stripped, because `pub` is not something an item can follow.
      // It drops matches in the middle of other tokens, such as a `use` after the `=>` of a macro
      // rule.
      if (!starts_item(trees, first)) continue;
      // Takes in outer attributes only: in `#![...]` a `!` stands before the brackets, so the loop
      // stops and the enclosing scope keeps its attribute.
      while (first >= 2 && is_group(trees[first - 1], Delimiter::Bracket) &&
             trees[first - 2].is_punct('#')) {
        first -= 2;
      }
      std::size_t end = path;
      // A `;` inside a group is not seen here, since the group is one tree of this span. An item
      // with no `;` after it is left out.
      while (end < trees.size() && !trees[end].is_punct(';'))
        ++end;
      if (end == trees.size()) continue;
      items.emplace_back(trees[first].span(), trees[end].span());
      i = end;
    }
  });
  return items;
}

std::optional<Invocation> match_invocation_at_candidate(std::span<const TokenTree> trees,
                                                        std::size_t i, const Imports& imports,
                                                        bool* looked_up) {
  // Only where a path starts: not after `::` (the caller saw to that), nor a `$` that makes
  // a metavariable of it.
  if (i >= 1 && trees[i - 1].is_punct('$')) return std::nullopt;

  std::size_t k = i;
  const bool global = is_path_separator_at(trees, k);
  if (global) {
    // `a ::b` continues the path `a`.
    if (i >= 1 && (trees[i - 1].ident() != nullptr || trees[i - 1].is_punct('>'))) {
      return std::nullopt;
    }
    k += 2;
  }
  // From here on segments lie three trees apart. In `z::item!` with path_start 0, `item` is at
  // index 3 and the loop leaves k at 4, the `!`.
  const std::size_t path_start = k;
  std::size_t segments = 0;
  for (;;) {
    if (k >= trees.size() || trees[k].ident() == nullptr) return std::nullopt;
    ++segments;
    ++k;
    if (!is_path_separator_at(trees, k)) break;
    k += 2;
  }
  // The group after the `!` tells a call from `a != b`, where another punct follows.
  if (k + 1 >= trees.size() || !trees[k].is_punct('!')) return std::nullopt;
  const Group* group = trees[k + 1].group();
  if (group == nullptr || group->delimiter() == Delimiter::None) return std::nullopt;

  // Set before the lookup, so that a caller also learns of calls that did not resolve but might
  // with other imports.
  if (looked_up != nullptr) *looked_up = true;
  const std::string& first = trees[path_start].ident()->text();
  // A single segment must be a bare name in scope, and a leading `::` rules that out. Two segments
  // must be a known crate name and one of the macros' own names; longer paths never match.
  const bool resolved = segments == 1 ? !global && imports.macros.contains(first)
                                      : segments == 2 && imports.crates.contains(first) &&
                                            is_macro_name(trees[path_start + 3].ident()->text());
  if (!resolved) return std::nullopt;

  Invocation invocation;
  invocation.first = i;
  invocation.bang = k;
  invocation.group = k + 1;
  if (global) invocation.written = "::";
  for (std::size_t s = path_start; s < k; s += 3) {
    if (s > path_start) invocation.written += "::";
    invocation.written += trees[s].ident()->display();
  }
  invocation.written += '!';
  return invocation;
}

// Reads up to trees[i + 3] without a bounds test and takes the `!` at i + 1 for granted;
// macro_rules_body() checks both first.
std::optional<std::size_t> macro_rules_body_after_bang(std::span<const TokenTree> trees,
                                                       std::size_t i) {
  if (is_ident(trees[i], "macro_rules") && trees[i + 2].ident() != nullptr &&
      trees[i + 3].group() != nullptr && trees[i + 3].group()->delimiter() != Delimiter::None) {
    return i + 3;
  }
  return std::nullopt;
}

bool is_item_list(std::span<const TokenTree> trees, std::size_t brace) {
  std::size_t j = brace;
  // Goes back to where the header of this brace group begins, just after the previous `;` or brace
  // group, or at the start of the span.
  while (j > 0 && !trees[j - 1].is_punct(';') && !is_group(trees[j - 1], Delimiter::Brace))
    --j;
  // Attributes come first, then visibility and modifiers: for `#[x] pub unsafe impl T {`, j moves
  // from 0 to 2, 3 and then 4, the `impl`.
  while (j < brace && trees[j].is_punct('#')) {
    ++j;
    if (j < brace && trees[j].is_punct('!')) ++j;
    if (j < brace && is_group(trees[j], Delimiter::Bracket)) ++j;
  }
  for (;;) {
    if (j < brace && is_ident(trees[j], "pub")) {
      ++j;
      if (j < brace && is_group(trees[j], Delimiter::Parenthesis)) ++j;
    } else if (j < brace && (is_ident(trees[j], "unsafe") || is_ident(trees[j], "default") ||
                             is_ident(trees[j], "auto"))) {
      ++j;
    } else {
      break;
    }
  }
  // Nothing is left before the brace for a plain block or an `unsafe` one, and those hold
  // statements.
  if (j >= brace) return false;
  if (is_ident(trees[j], "mod") || is_ident(trees[j], "impl") || is_ident(trees[j], "trait")) {
    return true;
  }
  if (!is_ident(trees[j], "extern")) return false;
  // `extern "C" {` holds items, but the braces of `extern "C" fn f() {` are a function's body.
  for (std::size_t k = j + 1; k < brace; ++k) {
    if (is_ident(trees[k], "fn")) return false;
  }
  return true;
}

bool starts_item(std::span<const TokenTree> trees, std::size_t i) {
  // The test for 0 comes first, as the others read trees[i - 1].
  if (i == 0 || trees[i - 1].is_punct(';') || is_group(trees[i - 1], Delimiter::Brace)) {
    return true;
  }
  // After `#[...]` or `#![...]`.
  if (!is_group(trees[i - 1], Delimiter::Bracket) || i < 2) return false;
  return trees[i - 2].is_punct('#') ||
         (i >= 3 && trees[i - 2].is_punct('!') && trees[i - 3].is_punct('#'));
}

// Nested groups count too, so the `$` in `(a [$b])` is found; an empty stream gives false.
bool holds_dollar(const TokenStream& stream) {
  bool found = false;
  for_each_stream(stream, [&](std::span<const TokenTree> trees) {
    for (const TokenTree& tree : trees)
      found = found || tree.is_punct('$');
  });
  return found;
}

}  // namespace zindle::native
