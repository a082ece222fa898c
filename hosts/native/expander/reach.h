// Which calls of a file's own `macro_rules!` macros may expand, at some depth, to an
// invocation of zindle's macros: those are the calls worth expanding. An expansion holds
// only tokens of the call's input and of the transcribers of the macros it calls, so a call
// may reach zindle only when one of those holds a name that does.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/tokens.h"
#include "hosts/native/expander/invocations.h"
#include "hosts/native/macro_rules/expander.h"

namespace zindle::native {

// The names that may lead to zindle: the crate's names and the macros' bare names of every
// file's imports, `macro_rules` (a definition an expansion makes may be called later, when
// more names reach), and the name of every macro whose transcribers mention such a name.
// Names stand for every definition of theirs in any scope: an error here only costs time.
class ReachIndex {
 public:
  // `imports` may grow while the index is in use (a file read an item at a time).
  explicit ReachIndex(const std::vector<Imports>& imports);

  // Learns what `macro`'s transcribers mention, and what those of the `#[macro_export]`
  // macros of `scope` not seen before mention (an exported macro may be called before the
  // walk reaches its definition). Once for each macro; later definitions may still make it
  // reach.
  void add(const macro_rules::Macro& macro, const macro_rules::MacroScope& scope);

  // Forgets `macro`, which is about to be freed.
  void forget(const macro_rules::Macro& macro);

  // Whether a call of `macro` (added before) with `input` may reach zindle.
  bool may_reach(const macro_rules::Macro& macro, const TokenStream& input);

  // Whether a call was found unable to reach zindle that `macro`, not known then, might
  // have taken there.
  bool skipped_a_call_for(const macro_rules::Macro& macro);

 private:
  bool mentions_reaching_name(const TokenStream& stream) const;
  bool mentions_reaching_name(const macro_rules::MacroDefinition& definition) const;
  void sync_imports();
  void reach(std::string_view name);

  // Looked up by the texts of the trees, without a copy.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>()(name);
    }
  };
  template <typename Value>
  using ByName = std::unordered_map<std::string, Value, NameHash, std::equal_to<>>;

  const std::vector<Imports>& imports_;
  std::size_t import_names_seen_ = 0;  // of `imports_`, whose names are never taken out
  std::unordered_set<std::string, NameHash, std::equal_to<>> reaching_names_;
  // Macros not known to reach, by each name they mention: one of them reaches once the name
  // does.
  ByName<std::vector<const macro_rules::Macro*>> waiting_;
  std::unordered_map<const macro_rules::Macro*, bool> reaches_;  // every macro added
  std::size_t exported_seen_ = 0;  // how many exported macros the scope had at the last `add`
  bool skipped_ = false;           // whether `may_reach` said no
};

}  // namespace zindle::native
