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

// The invocation whose path starts at `trees[i]`, if there is one. `looked_up` is set when a
// macro call's path was looked up in `imports`.
std::optional<Invocation> match_invocation(std::span<const TokenTree> trees, std::size_t i,
                                           const Imports& imports, bool* looked_up = nullptr);

// The index of the body of `macro_rules! name { ... }` starting at `trees[i]`.
std::optional<std::size_t> macro_rules_body(std::span<const TokenTree> trees, std::size_t i);

// Whether the brace group at `trees[brace]` holds items (the body of `mod`, `impl`, `trait`
// or an `extern` block) rather than statements or anything else.
bool is_item_list(std::span<const TokenTree> trees, std::size_t brace);

// Whether an item may start at `trees[i]`: at the start, after `;`, after a brace group or
// after an attribute.
bool starts_item(std::span<const TokenTree> trees, std::size_t i);

// Whether a `$` stands anywhere in `stream`.
bool holds_dollar(const TokenStream& stream);

}  // namespace zindle::native
