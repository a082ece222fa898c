/*
 * Expands `macro_rules!` calls and keeps the scope in which their names are looked up. A call's
 * input is desugared and flattened into one token array, the rules' matchers run over it in order,
 * and the first that matches has its rule transcribed with the bindings it found. When none
 * matches, the failure that got furthest becomes the diagnostic. The scope holds textual
 * definitions as a stack cut back to a mark and exported ones in a map; what it drops goes to a
 * retired list, so the plain pointers its lookups return stay valid until that list is taken.
 */
#include "hosts/native/macro_rules/expander.h"

#include <charconv>
#include <utility>

#include "hosts/native/macro_rules/tokens.h"
#include "hosts/native/macro_rules/transcriber.h"

namespace zindle::native::macro_rules {

Macro::Macro(std::shared_ptr<const MacroDefinition> definition)
    : definition_(std::move(definition)) {
  // matchers_[i] must stay the matcher of definition_->rules[i]: expand() uses one index for both.
  for (const Rule& rule : definition_->rules)
    matchers_.emplace_back(rule.matcher);
}

Macro::Expansion Macro::expand(const TokenStream& input, Span call_end, Edition edition,
                               SourceMap* map, StackBound stack) const {
  Expansion expansion;
  // The bindings point into these trees, which live until the transcription is done.
  const TokenStream matched = desugared(input);
  const std::vector<Token> tokens = flatten(matched);
  Span end = call_end;
  if (map != nullptr && !matched.is_empty()) {
    const TokenTree& last = matched[matched.size() - 1];
    // For a group the end is its closing delimiter, so after `f(a)` the error points past the `)`.
    // A default span has no place in the source, and then `call_end` stays.
    const Span span = last.group() != nullptr ? last.group()->span_close() : last.span();
    if (!map->is_default(span)) end = map->end_of(span);
  }
  std::optional<MatchOutcome> best;
  std::size_t best_rule = 0;
  for (std::size_t i = 0; i < matchers_.size(); ++i) {
    MatchOutcome outcome = matchers_[i].match(tokens, definition_->name, edition, stack);
    if (outcome.kind == MatchOutcome::Kind::Success) {
      // Points into the shared definition, so the result must not outlive this macro's
      // MacroDefinition.
      expansion.rule = &definition_->rules[i];
      TranscribeResult result = transcribe(definition_->rules[i], outcome.bindings, map, stack);
      expansion.produced = result.produced;
      if (result.error) {
        expansion.error = std::move(result.error);
      } else {
        expansion.tokens = std::move(result.tokens);
      }
      return expansion;
    }
    if (outcome.kind == MatchOutcome::Kind::Error) {
      expansion.error =
          Diagnostic{std::move(outcome.message), outcome.span, std::move(outcome.label), {}};
      if (map != nullptr && map->is_default(expansion.error->span)) expansion.error->span = end;
      return expansion;
    }
    // The failure that got furthest into the input is the one reported; the first of equals.
    if (!best || outcome.token > best->token) {
      best = std::move(outcome);
      best_rule = i;
    }
  }
  if (!best) {
    expansion.error = Diagnostic{"no rules expected this token in macro call", call_end, {}, {}};
    return expansion;
  }
  Diagnostic error{std::move(best->message), best->span, std::move(best->label), {}};
  // The End token stands for no source text of its own, so a failure there is moved to the end
  // worked out above.
  if (tokens[best->token].kind == TokenKind::End) error.span = end;
  if (const auto expected = matchers_[best_rule].expected(*best, edition)) {
    error.notes.push_back(
        {"while trying to match " + expected->text,
         map != nullptr ? map->join(expected->first, expected->last) : expected->first});
  }
  expansion.error = std::move(error);
  return expansion;
}

void MacroScope::define(std::shared_ptr<const Macro> macro) {
  textual_.push_back(std::move(macro));
}

const Macro* MacroScope::find(std::string_view name) const {
  // Searched from the back, so a later definition shadows an earlier one of the same name.
  for (auto it = textual_.rbegin(); it != textual_.rend(); ++it) {
    if ((*it)->name() == name) return it->get();
  }
  return nullptr;
}

const Macro* MacroScope::find_exported(std::string_view name) const {
  const auto found = exported_.find(name);
  return found == exported_.end() ? nullptr : found->second.get();
}

void MacroScope::export_macro(std::shared_ptr<const Macro> macro) {
  auto& slot = exported_[macro->name()];
  // A name seen for the first time gets an empty slot, and there is nothing to retire.
  if (slot) retired_.push_back(std::move(slot));
  slot = std::move(macro);
}

void MacroScope::restore(std::size_t mark) {
  // `mark` must come from mark() and not exceed the present size: a larger one would make resize()
  // add null pointers, which find() would dereference.
  for (std::size_t i = mark; i < textual_.size(); ++i)
    retired_.push_back(std::move(textual_[i]));
  textual_.resize(mark);
}

std::size_t recursion_limit(const TokenStream& file) {
  const std::span<const TokenTree> trees = file.trees();
  // The attribute spans three neighbouring trees: `#`, `!` and the bracket group. The sum on the
  // left keeps a file of fewer than three trees from wrapping below zero.
  for (std::size_t i = 0; i + 2 < trees.size(); ++i) {
    if (!trees[i].is_punct('#') || !trees[i + 1].is_punct('!')) continue;
    const Group* group = trees[i + 2].group();
    if (group == nullptr || group->delimiter() != Delimiter::Bracket) continue;
    const TokenStream& content = group->stream();
    if (content.size() == 3 && content[0].ident() != nullptr &&
        content[0].ident()->text() == "recursion_limit" && content[1].is_punct('=') &&
        content[2].literal() != nullptr) {
      const std::string& text = content[2].literal()->text();
      // The literal's text includes its quotes: `"256"` has five characters, and the digits lie
      // between offsets 1 and 4. Under three characters there is no digit to read.
      if (text.size() < 3 || text.front() != '"' || text.back() != '"') continue;
      std::size_t value = 0;
      const char* first = text.data() + 1;
      const char* last = text.data() + text.size() - 1;
      const auto [end, ec] = std::from_chars(first, last, value);
      // A number that overflows, or one with something after it such as `"12a"`, is passed over
      // and the search goes on; the first good one wins.
      if (ec == std::errc() && end == last) return value;
    }
  }
  return 128;
}

}  // namespace zindle::native::macro_rules
