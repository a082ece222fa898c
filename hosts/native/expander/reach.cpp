#include "hosts/native/expander/reach.h"

#include <algorithm>

namespace zindle::native {
namespace {

// Every identifier of the rules' transcribers, once each, wherever it stands in them: a
// definition within a transcriber counts with it.
std::vector<std::string_view> transcriber_names(const macro_rules::MacroDefinition& definition) {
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
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace

ReachIndex::ReachIndex(const std::vector<Imports>& imports) {
  reaching_names_.insert("macro_rules");
  for (const Imports& file : imports) {
    reaching_names_.insert(file.crates.begin(), file.crates.end());
    for (const auto& [name, macro] : file.macros)
      reaching_names_.insert(name);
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
    if (!reaches_.emplace(next, false).second) continue;
    const std::vector<std::string_view> names = transcriber_names(next->definition());
    const bool reaches = std::any_of(names.begin(), names.end(), [&](std::string_view name) {
      return reaching_names_.contains(name);
    });
    if (reaches) {
      mark_reaching(*next);
      continue;
    }
    for (std::string_view name : names) {
      auto waiting = waiting_.find(name);
      if (waiting == waiting_.end()) waiting = waiting_.try_emplace(std::string(name)).first;
      waiting->second.push_back(next);
    }
  }
}

void ReachIndex::mark_reaching(const macro_rules::Macro& macro) {
  std::vector<const macro_rules::Macro*> pending{&macro};
  while (!pending.empty()) {
    const macro_rules::Macro* next = pending.back();
    pending.pop_back();
    bool& reaches = reaches_[next];
    if (reaches) continue;
    reaches = true;
    // Macros added while the name reached already reached when they were added.
    if (!reaching_names_.insert(next->name()).second) continue;
    const auto waiting = waiting_.find(next->name());
    if (waiting == waiting_.end()) continue;
    for (const macro_rules::Macro* mentioning : waiting->second) {
      if (!reaches_[mentioning]) pending.push_back(mentioning);
    }
    waiting_.erase(waiting);
  }
}

bool ReachIndex::may_reach(const macro_rules::Macro& macro, const TokenStream& input) const {
  const auto known = reaches_.find(&macro);
  if (known == reaches_.end() || known->second) return true;
  return mentions_reaching_name(input);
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
