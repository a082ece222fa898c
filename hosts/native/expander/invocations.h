// Finding the invocations of zindle's macros in a token stream: the names a file brings
// into scope, the path forms, and where an invocation stands.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/tokens.h"

namespace zindle::native {

// The names under which a file can reach the macros.
struct Imports {
  // Names of the crate itself: `zindle`, and aliases from `use zindle as z;` or
  // `extern crate zindle as z;`.
  std::set<std::string, std::less<>> crates{"zindle"};
  // Bare macro names in scope, mapped to the macro they name: from `use zindle::item;`,
  // `use zindle::{item as i};`, `use zindle::*;` or `#[macro_use] extern crate zindle;`.
  std::map<std::string, std::string, std::less<>> macros;

  // The imports found anywhere in `file`; a file is one scope as far as this tool goes.
  static Imports collect(const TokenStream& file);
  // Adds the imports in `items`, with the names found so far; whether any name was added or
  // now means another macro.
  bool add(const TokenStream& items);
};

// The `use` and `extern crate` items in `file` that name zindle's crate, or a name
// `imports` has for it: the spans of each one's first token (its first attribute's `#`)
// and of its `;`. Without them, code whose invocations were expanded builds without zindle.
std::vector<std::pair<Span, Span>> zindle_import_items(const TokenStream& file,
                                                       const Imports& imports);

// An invocation `path ! group` at trees [first, group].
struct Invocation {
  std::size_t first = 0;
  std::size_t bang = 0;
  std::size_t group = 0;
  std::string written;  // the path as written, with the `!`, for messages
};

// `::` at trees[i] and trees[i + 1].
inline bool is_path_separator_at(std::span<const TokenTree> trees, std::size_t i) {
  return i + 1 < trees.size() && trees[i].is_punct(':') &&
         trees[i].punct()->spacing() == Spacing::Joint && trees[i + 1].is_punct(':');
}

// The parts of match_invocation() and macro_rules_body() past their first test.
std::optional<Invocation> match_invocation_at_candidate(std::span<const TokenTree> trees,
                                                        std::size_t i, const Imports& imports,
                                                        bool* looked_up);
std::optional<std::size_t> macro_rules_body_after_bang(std::span<const TokenTree> trees,
                                                       std::size_t i);

// The invocation whose path starts at `trees[i]`, if there is one. `looked_up` is set when a
// macro call's path was looked up in `imports`.
inline std::optional<Invocation> match_invocation(std::span<const TokenTree> trees, std::size_t i,
                                                  const Imports& imports,
                                                  bool* looked_up = nullptr) {
  // Run at every tree that may start a path, so its first test is inline: most are no
  // identifier followed by `!` or `::`, nor the `::` of a global path, or follow a `::`.
  const bool candidate = trees[i].ident() != nullptr
                             ? i + 1 < trees.size() && (trees[i + 1].is_punct('!') ||
                                                        is_path_separator_at(trees, i + 1))
                             : is_path_separator_at(trees, i);
  if (!candidate || (i >= 2 && is_path_separator_at(trees, i - 2))) return std::nullopt;
  return match_invocation_at_candidate(trees, i, imports, looked_up);
}

// The index of the body of `macro_rules! name { ... }` starting at `trees[i]`.
inline std::optional<std::size_t> macro_rules_body(std::span<const TokenTree> trees,
                                                   std::size_t i) {
  // Run at every tree that may start a path: most have no `!` after them.
  if (i + 3 >= trees.size() || !trees[i + 1].is_punct('!')) return std::nullopt;
  return macro_rules_body_after_bang(trees, i);
}

// Whether the brace group at `trees[brace]` holds items (the body of `mod`, `impl`, `trait`
// or an `extern` block) rather than statements or anything else.
bool is_item_list(std::span<const TokenTree> trees, std::size_t brace);

// Whether an item may start at `trees[i]`: at the start, after `;`, after a brace group or
// after an attribute.
bool starts_item(std::span<const TokenTree> trees, std::size_t i);

// Whether a `$` stands anywhere in `stream`.
bool holds_dollar(const TokenStream& stream);

}  // namespace zindle::native
