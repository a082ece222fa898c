/*
 * Decides which macros may lead, by the names in their transcribers, to `macro_rules` or to an
 * imported name, so that calls of the others can be skipped. A macro whose names reach nothing yet
 * waits under each of them; when one of these names starts to reach, the macro does too, and then
 * its own name, and so on. Macros must be added before a call of them can be skipped. Names are
 * compared without regard to scope, so the answer leans towards reaching.
 */
#include "hosts/native/expander/reach.h"

#include <algorithm>

namespace zindle::native {
namespace {

// Every identifier of the rules' transcribers, once each, wherever it stands in them: a
// definition within a transcriber counts with it.
std::vector<std::string_view> transcriber_names(const macro_rules::MacroDefinition& definition) {
  // The views point into the definition's own tokens and hold only as long as it does.
  std::vector<std::string_view> names;
  std::vector<const TokenStream*> pending;
  for (const macro_rules::Rule& rule : definition.rules) {
    if (rule.transcriber_group != nullptr && rule.transcriber_group->group() != nullptr)
      pending.push_back(&rule.transcriber_group->group()->stream());
  }
  while (!pending.empty()) {
    const TokenStream& stream = *pending.back();
    pending.pop_back();
    for (const TokenTree& tree : stream) {
      if (const Ident* ident = tree.ident()) {
        names.push_back(ident->text());
      } else if (const Group* group = tree.group()) {
        pending.push_back(&group->stream());
      }
    }
  }
  // `unique` drops only equal neighbours, hence the sort. Without it a macro could be listed more
  // than once under one name in `waiting_`.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

ReachIndex::ReachIndex(const std::vector<Imports>& imports) : imports_(imports) {
  reaching_names_.insert("macro_rules");
  sync_imports();
}

void ReachIndex::sync_imports() {
  std::size_t names = 0;
  for (const Imports& file : imports_)
    names += file.crates.size() + file.macros.size();
  // The total serves as the test for change, which holds as long as imports are only added: one
  // name replaced by another would go unnoticed.
  if (names == import_names_seen_) return;
  import_names_seen_ = names;
  for (const Imports& file : imports_) {
    for (const std::string& name : file.crates)
      reach(name);
    for (const auto& [name, macro] : file.macros)
      reach(name);
  }
}

void ReachIndex::add(const macro_rules::Macro& macro, const macro_rules::MacroScope& scope) {
  std::vector<const macro_rules::Macro*> pending{&macro};
  // Exported macros come in before the walk reaches their definitions; those it reaches
  // come in here again, as the macros `define` makes of them.
  if (scope.exported().size() != exported_seen_) {
    exported_seen_ = scope.exported().size();
    for (const auto& [name, exported] : scope.exported())
      pending.push_back(exported.get());
  }
  for (const macro_rules::Macro* next : pending) {
    // A macro already known keeps its verdict, so adding it again changes nothing.
    if (!reaches_.emplace(next, false).second) continue;
    const std::vector<std::string_view> names = transcriber_names(next->definition());
    const bool reaches = std::any_of(names.begin(), names.end(), [&](std::string_view name) {
      return reaching_names_.contains(name);
    });
    if (reaches) {
      reaches_[next] = true;
      // Wakes the macros that waited for this name. If `a` transcribes `b!()` and is added first,
      // it waits under `b`; when `b` is added and transcribes `macro_rules`, `a` reaches as well.
      reach(next->name());
      continue;
    }
    for (std::string_view name : names) {
      auto waiting = waiting_.find(name);
      if (waiting == waiting_.end()) waiting = waiting_.try_emplace(std::string(name)).first;
      waiting->second.push_back(next);
    }
  }
}

// Macros are known by address, so this has to run while the macro still exists and before another
// can take its place in memory. Its name stays in `reaching_names_` if it was there.
void ReachIndex::forget(const macro_rules::Macro& macro) {
  if (reaches_.erase(&macro) == 0) return;
  for (std::string_view name : transcriber_names(macro.definition())) {
    const auto waiting = waiting_.find(name);
    // `reach` removes the whole list of a name that starts to reach, so there may be none left.
    if (waiting == waiting_.end()) continue;
    std::erase(waiting->second, &macro);
    if (waiting->second.empty()) waiting_.erase(waiting);
  }
}

// `name` reaches, and so does every macro waiting for it, and then their names.
void ReachIndex::reach(std::string_view name) {
  std::vector<std::string> pending;
  // A name goes on the list only when it is new to the set, so macros that mention each other do
  // not loop forever.
  if (!reaching_names_.insert(std::string(name)).second) return;
  pending.emplace_back(name);
  while (!pending.empty()) {
    const auto waiting = waiting_.find(pending.back());
    pending.pop_back();
    if (waiting == waiting_.end()) continue;
    const std::vector<const macro_rules::Macro*> macros = std::move(waiting->second);
    waiting_.erase(waiting);
    for (const macro_rules::Macro* macro : macros) {
      bool& reaches = reaches_[macro];
      if (reaches) continue;
      reaches = true;
      if (reaching_names_.insert(macro->name()).second) pending.push_back(macro->name());
    }
  }
}

bool ReachIndex::may_reach(const macro_rules::Macro& macro, const TokenStream& input) {
  const auto known = reaches_.find(&macro);
  // A macro that was never added counts as reaching, so its calls are not skipped.
  if (known == reaches_.end() || known->second) return true;
  sync_imports();  // names imported since may make it reach
  // Looked up again because the sync may have changed it. The input counts too, since the
  // transcriber can pass its tokens on into the expansion.
  if (reaches_[&macro] || mentions_reaching_name(input)) return true;
  skipped_ = true;
  return false;
}

bool ReachIndex::skipped_a_call_for(const macro_rules::Macro& macro) {
  // As long as no call has been skipped, a new macro cannot make an earlier answer wrong. Nothing
  // here clears the flag again.
  if (!skipped_) return false;
  sync_imports();
  // Works from the name and the definition alone, so the macro need not have been added.
  return reaching_names_.contains(macro.name()) || mentions_reaching_name(macro.definition());
}

bool ReachIndex::mentions_reaching_name(const macro_rules::MacroDefinition& definition) const {
  const std::vector<std::string_view> names = transcriber_names(definition);
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view name) { return reaching_names_.contains(name); });
}

bool ReachIndex::mentions_reaching_name(const TokenStream& stream) const {
  // Without recursion: an input may nest as deep as the walk allows.
  std::vector<const TokenStream*> pending{&stream};
  while (!pending.empty()) {
    const std::span<const TokenTree> trees = pending.back()->trees();
    pending.pop_back();
    for (const TokenTree& tree : trees) {
      if (const Ident* ident = tree.ident()) {
        if (reaching_names_.contains(ident->text())) return true;
      } else if (const Group* group = tree.group()) {
        pending.push_back(&group->stream());
      }
    }
  }
  return false;
}

}  // namespace zindle::native
