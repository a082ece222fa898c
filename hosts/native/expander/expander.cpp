#include "hosts/native/expander/expander.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/native/diagnostics/diagnostic.h"
#include "hosts/native/diagnostics/source_lines.h"
#include "hosts/native/expander/explain.h"
#include "hosts/native/expander/invocations.h"
#include "hosts/native/expander/layout.h"
#include "hosts/native/expander/modules.h"
#include "hosts/native/expander/original_offsets.h"
#include "hosts/native/expander/reach.h"
#include "hosts/native/lexer/lexer.h"
#include "hosts/native/lexer/source_map.h"
#include "hosts/native/macro_rules/expander.h"
#include "hosts/native/macro_rules/fragment_parser.h"
#include "hosts/native/printer.h"
#include "src/error/error.h"
#include "src/lib/expand.h"
#include "src/lib/fragment_grouping.h"
#include "src/support/deep_stack.h"

namespace zindle::native {
namespace {

bool is_ident(const TokenTree& tree, std::string_view text) {
  const Ident* ident = tree.ident();
  return ident != nullptr && !ident->is_raw() && ident->text() == text;
}

// Whether the attributes before trees[i] (skipping `pub` and the like) include `#[name]`.
bool has_attribute(std::span<const TokenTree> trees, std::size_t i, std::string_view name) {
  while (i >= 1 && (is_ident(trees[i - 1], "pub") || trees[i - 1].group() != nullptr) &&
         !(i >= 2 && trees[i - 2].is_punct('#'))) {
    if (trees[i - 1].group() != nullptr && (i < 2 || !is_ident(trees[i - 2], "pub"))) break;
    --i;
  }
  while (i >= 2 && trees[i - 1].group() != nullptr &&
         trees[i - 1].group()->delimiter() == Delimiter::Bracket && trees[i - 2].is_punct('#')) {
    const TokenStream& content = trees[i - 1].group()->stream();
    if (!content.is_empty() && is_ident(content[0], name)) return true;
    i -= 2;
  }
  return false;
}

// Whether the brace group at trees[brace] is the body of a `#[macro_use] mod`, whose
// `macro_rules!` definitions stay in scope after it.
bool is_macro_use_module(std::span<const TokenTree> trees, std::size_t brace) {
  return brace >= 2 && trees[brace - 1].ident() != nullptr && is_ident(trees[brace - 2], "mod") &&
         has_attribute(trees, brace - 2, "macro_use");
}

// A call `name!(...)`, `crate::name!(...)` or `$crate::name!(...)` at trees[i].
struct MacroCall {
  std::size_t bang = 0;
  std::string name;
  bool by_path = false;  // through the crate root: only exported macros
  std::string written;
};

bool is_path_separator(std::span<const TokenTree> trees, std::size_t i) {
  return i + 1 < trees.size() && trees[i].is_punct(':') &&
         trees[i].punct()->spacing() == Spacing::Joint && trees[i + 1].is_punct(':');
}

// A keyword names no macro: `if !(x)` and `impl Trait for ! {}` are no calls.
std::optional<MacroCall> match_macro_call(std::span<const TokenTree> trees, std::size_t i,
                                          macro_rules::Edition edition) {
  // Called at every tree: most are no identifier followed by `!` or `::`.
  if (trees[i].ident() == nullptr || i + 1 >= trees.size() ||
      !(trees[i + 1].is_punct('!') || trees[i + 1].is_punct(':'))) {
    return std::nullopt;
  }
  if (i >= 1 && (trees[i - 1].is_punct('$') || trees[i - 1].is_punct('.'))) return std::nullopt;
  if (i >= 2 && is_path_separator(trees, i - 2)) return std::nullopt;
  MacroCall call;
  std::size_t k = i;
  if (trees[k].ident() != nullptr &&
      (is_ident(trees[k], "crate") || is_ident(trees[k], "$crate")) &&
      is_path_separator(trees, k + 1)) {
    call.by_path = true;
    call.written = trees[k].ident()->text() + "::";
    k += 3;
  }
  if (k + 2 > trees.size() || trees[k].ident() == nullptr || !trees[k + 1].is_punct('!')) {
    return std::nullopt;
  }
  if (k + 2 >= trees.size() || trees[k + 2].group() == nullptr ||
      trees[k + 2].group()->delimiter() == Delimiter::None) {
    return std::nullopt;
  }
  if (!trees[k].ident()->is_raw() &&
      macro_rules::is_reserved_ident(trees[k].ident()->text(), edition)) {
    return std::nullopt;
  }
  call.name = trees[k].ident()->text();
  call.written += trees[k].ident()->display() + "!";
  call.bang = k + 1;
  return call;
}

// The expansion as the printed file has it: `$crate` names this crate, and a fragment that
// its neighbours would take apart goes in parentheses. A level with nothing of the kind is
// the stream itself, not a copy.
TokenStream printable(const TokenStream& stream, std::size_t nesting = 0) {
  std::vector<TokenTree> level;
  bool rebuilt_level = false;
  bool has_fragments = false;  // invisible groups, which may need parentheses
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const TokenTree& tree = stream[i];
    std::optional<TokenTree> replaced;
    if (const Ident* ident = tree.ident(); ident != nullptr && ident->text() == "$crate") {
      Ident renamed("crate", false, ident->span());
      renamed.host = ident->host;
      replaced.emplace(std::move(renamed));
    } else if (const Group* group = tree.group()) {
      has_fragments = has_fragments || group->delimiter() == Delimiter::None;
      if (nesting < kMaxNesting) {
        TokenStream content = printable(group->stream(), nesting + 1);
        if (!content.same_as(group->stream())) {
          Group rebuilt(group->delimiter(), std::move(content));
          rebuilt.set_spans(group->span(), group->span_open(), group->span_close());
          rebuilt.host = group->host;
          replaced.emplace(std::move(rebuilt));
        }
      }
    }
    if (replaced && !rebuilt_level) {
      level.reserve(stream.size());
      level.insert(level.end(), stream.begin(), stream.begin() + i);
      rebuilt_level = true;
    }
    if (replaced) {
      level.push_back(std::move(*replaced));
    } else if (rebuilt_level) {
      level.push_back(tree);
    }
  }
  if (!rebuilt_level && !has_fragments) return stream;
  if (!rebuilt_level) level.assign(stream.begin(), stream.end());
  parenthesize_fragments(level);
  return TokenStream(std::move(level));
}

// The exported definitions anywhere in `file`: `crate::name!` reaches them before theirs.
std::vector<std::shared_ptr<const macro_rules::Macro>> exported_definitions(
    const TokenStream& file, native::SourceMap& map, macro_rules::Edition edition,
    StackBound stack) {
  std::vector<std::shared_ptr<const macro_rules::Macro>> found;
  std::vector<const TokenStream*> pending{&file};
  while (!pending.empty()) {
    const std::span<const TokenTree> trees = pending.back()->trees();
    pending.pop_back();
    for (std::size_t i = 0; i < trees.size(); ++i) {
      if (const std::optional<std::size_t> body = macro_rules_body(trees, i)) {
        if (!has_attribute(trees, i, "macro_export")) continue;
        std::vector<macro_rules::Diagnostic> ignored;
        auto definition = macro_rules::parse_definition(
            trees[i + 2].ident()->text(), trees[i + 2].span(),
            map.join(trees[i].span(), trees[*body].span()), trees[*body], edition, stack, ignored);
        definition->exported = true;
        found.push_back(std::make_shared<macro_rules::Macro>(std::move(definition)));
        i = *body;
      } else if (const Group* group = trees[i].group()) {
        pending.push_back(&group->stream());
      }
    }
  }
  return found;
}

struct Splice {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string text;
  Context context = Context::Expression;
  bool expansion = true;  // false for an item taken out
};

// A stream being rewritten: nothing is copied until the first change, so that a stream
// without invocations costs no copy of its trees.
class Rewrite {
 public:
  explicit Rewrite(std::span<const TokenTree> trees) : trees_(trees) {}

  // Trees [at, end) are left out; what the caller appends to the result takes their place.
  // Calls come in the order of the trees.
  std::vector<TokenTree>& replace(std::size_t at, std::size_t end) {
    if (!changed_) out_.reserve(trees_.size());
    changed_ = true;
    out_.insert(out_.end(), trees_.begin() + static_cast<std::ptrdiff_t>(kept_),
                trees_.begin() + static_cast<std::ptrdiff_t>(at));
    kept_ = end;
    return out_;
  }

  // The rewritten stream, or nothing when no tree was replaced.
  std::optional<TokenStream> finish() {
    if (!changed_) return std::nullopt;
    out_.insert(out_.end(), trees_.begin() + static_cast<std::ptrdiff_t>(kept_), trees_.end());
    return TokenStream(std::move(out_));
  }

 private:
  std::span<const TokenTree> trees_;
  std::vector<TokenTree> out_;
  std::size_t kept_ = 0;  // trees before it are in `out_`, or replaced
  bool changed_ = false;
};

// What surrounds the stream being walked.
struct Scope {
  bool holds_items = false;      // the file, a module, an `impl` or `trait` body, ...
  bool in_braces = false;        // a brace group that holds no items: a block, mostly
  bool in_macro_rules = false;   // inside the body of a `macro_rules!` definition
  std::size_t depth = 0;         // how many expansions the stream came out of
  std::size_t nesting = 0;       // groups and expansions walked into, for the stack's sake
  std::size_t module_depth = 0;  // modules walked into (0: the crate root)
  Span call_site;                // where errors without a place of their own point
  // Set for the file's own tokens: their invocations become splices of the text.
  std::vector<Splice>* splices = nullptr;
};

// A call being expanded, as the compiler's "in this macro invocation" and its note name it.
struct CallFrame {
  const std::string* written;  // `getters!`, as the call names the macro
  Span call_site;
  const macro_rules::MacroDefinition* definition;  // none for zindle's own macros
};

// What the next error reported gets: the calls it came out of, found while they were in
// progress, and what the place it was raised at knows.
struct PendingNotes {
  std::vector<Diagnostic::MacroCall> expansion;
  std::vector<Diagnostic> children;
  std::string label;
  std::vector<Diagnostic::Span> secondary;
  bool traced = false;  // `expansion` found, and maybe none
};

class Expander {
 public:
  // `imports` holds the names each file of `tree` reaches the macros by.
  Expander(native::SourceMap& map, const ModuleTree& tree, Host& host,
           const std::vector<Imports>& imports, const FileSettings& settings,
           std::vector<Diagnostic>& diagnostics, StackBound stack)
      : map_(map),
        tree_(tree),
        file_(tree.files[0].id),
        host_(host),
        all_imports_(imports),
        imports_(&imports[0]),
        diagnostics_(diagnostics),
        stack_(stack),
        edition_(settings.edition),
        expand_local_(settings.expand_local) {}

  // For each file of the tree, the splices that put the expansions in place of its
  // invocations. The root's modules are walked where their `mod` items stand, so that
  // the `macro_rules!` definitions before them are in scope in their files.
  std::vector<std::vector<Splice>> run() {
    const TokenStream& root = tree_.files[0].tokens;
    recursion_limit_ = macro_rules::recursion_limit(root);
    for (const ModuleTree::File& file : tree_.files) {
      for (auto& macro : exported_definitions(file.tokens, map_, edition_, stack_))
        macros_.export_macro(std::move(macro));
    }
    splices_.assign(tree_.files.size(), {});
    walk_root(root);
    return std::move(splices_);
  }

  // Walks the one file of the tree an item at a time, in the order of the file, as the
  // lexer hands them out. The imports and exported macros of the items not yet read are
  // not known, so a walk that looked up a name an item read later brings in (the file's
  // imports changed after a call's path was looked up, or a later item exports a macro that
  // a lookup missed) may differ from the walk of the whole file: then this returns false,
  // and the file is to be walked whole. `imports` is the file's own, which this adds to.
  bool walk_item(const TokenStream& item, Imports& imports) {
    if (splices_.empty()) {
      recursion_limit_ = macro_rules::recursion_limit(item);
      splices_.assign(1, {});
      exported_misses_.emplace();
    }
    if (imports.add(item) && imports_looked_up_) return false;
    // The whole file's walk knows every exported macro from the start, the last one of a
    // name until the walk reaches a definition of it; after that, the latest definition.
    std::set<const macro_rules::Macro*> this_item;
    for (auto& macro : exported_definitions(item, map_, edition_, stack_)) {
      // The whole file's walk would have known it where it left a call unexpanded.
      if (!expand_local_ && reach_.skipped_a_call_for(*macro)) return false;
      const macro_rules::Macro* known = macros_.find_exported(macro->name());
      if (known == nullptr ? exported_misses_->contains(macro->name())
                           : collected_.contains(known) && !this_item.contains(known)) {
        return false;
      }
      if (known != nullptr && !this_item.contains(known)) continue;  // defined since
      this_item.insert(macro.get());
      collected_.insert(macro.get());
      macros_.export_macro(std::move(macro));
    }
    walk_root(item);
    return true;
  }

  std::vector<std::vector<Splice>> take_splices() {
    splices_.resize(tree_.files.size());
    return std::move(splices_);
  }

  bool failed() const { return failed_; }

 private:
  void walk_root(const TokenStream& root) {
    Scope scope;
    scope.holds_items = true;
    scope.splices = &splices_[0];
    const Result<std::optional<TokenStream>> walked = walk(root, scope);
    if (!walked.ok()) report(walked.error());
  }

  // Rewrites `stream` with its invocations expanded; nothing when it holds none. The file's
  // own tokens are never rewritten: their expansions become splices of its text.
  Result<std::optional<TokenStream>> walk(const TokenStream& stream, const Scope& scope) {
    const std::span<const TokenTree> trees = stream.trees();
    Rewrite out(trees);
    for (std::size_t i = 0; i < trees.size();) {
      // Definitions, invocations and calls all start with a path.
      const bool path = trees[i].ident() != nullptr || trees[i].is_punct(':');
      if (const std::optional<std::size_t> name =
              path && scope.splices != nullptr ? module_declaration(trees, i) : std::nullopt) {
        enter_module_file(trees, i, *name, scope);
        i = *name + 2;
      } else if (const std::optional<std::size_t> body =
                     path ? macro_rules_body(trees, i) : std::nullopt) {
        if (!scope.in_macro_rules) define(trees, i, *body);
        Scope inner = scope;
        inner.holds_items = false;
        inner.in_macro_rules = true;
        ZINDLE_TRY(descend(trees, *body, inner, out));
        i = *body + 1;
      } else if (const std::optional<Invocation> invocation =
                     path ? match_invocation(trees, i, *imports_, &imports_looked_up_)
                          : std::nullopt) {
        Result<std::size_t> next = invoke(trees, *invocation, scope, out);
        ZINDLE_TRY(next);
        i = next.value();
      } else if (const std::optional<MacroCall> call = scope.in_macro_rules || !path
                                                           ? std::nullopt
                                                           : match_macro_call(trees, i, edition_)) {
        const macro_rules::Macro* macro =
            call->by_path ? exported(call->name) : macros_.find(call->name);
        if (macro == nullptr && !call->by_path) macro = root_exported(call->name, scope);
        if (macro == nullptr) {
          if (call->name != "macro_rules") note_unknown(trees, i, *call, scope);
          i = call->bang + 1;
          continue;
        }
        Result<std::size_t> next = call_macro(trees, i, *call, *macro, scope, out);
        ZINDLE_TRY(next);
        i = next.value();
      } else if (const Group* group = trees[i].group()) {
        Scope inner = scope;
        inner.holds_items = group->delimiter() == Delimiter::Brace && is_item_list(trees, i);
        inner.in_braces = group->delimiter() == Delimiter::Brace && !inner.holds_items;
        const bool keeps_definitions = is_macro_use_module(trees, i);
        if (!keeps_definitions)
          inner.module_depth = scope.module_depth + (is_module_body(trees, i) ? 1 : 0);
        const std::size_t mark = macros_.mark();
        ZINDLE_TRY(descend(trees, i, inner, out));
        if (!keeps_definitions) {
          macros_.restore(mark);
          release_retired();
        }
        ++i;
      } else {
        ++i;
      }
    }
    if (scope.splices != nullptr) return std::optional<TokenStream>();
    return out.finish();
  }

  // Walks the file that the `mod name;` at trees[keyword] was followed to, if it was, as
  // the module's body: definitions made in it stay in scope after it only for
  // `#[macro_use]`.
  void enter_module_file(std::span<const TokenTree> trees, std::size_t keyword, std::size_t name,
                         const Scope& scope) {
    const auto child = tree_.children.find(trees[name].span().handle);
    if (child == tree_.children.end()) return;
    if (too_deep(scope)) {
      report(Error(trees[name].span(), kTooDeepMessage));
      return;
    }
    Scope inner;
    inner.holds_items = true;
    inner.nesting = scope.nesting + 1;
    inner.module_depth = scope.module_depth + 1;
    inner.splices = &splices_[child->second];
    const bool keeps_definitions = has_attribute(trees, keyword, "macro_use");
    const std::size_t mark = macros_.mark();
    const FileId outer_file = file_;
    const Imports* outer_imports = imports_;
    file_ = tree_.files[child->second].id;
    imports_ = &all_imports_[child->second];
    const Result<std::optional<TokenStream>> walked =
        walk(tree_.files[child->second].tokens, inner);
    if (!walked.ok()) report(walked.error());
    file_ = outer_file;
    imports_ = outer_imports;
    if (!keeps_definitions) {
      macros_.restore(mark);
      release_retired();
    }
  }

  // Frees the definitions gone out of scope once no call in progress may read them, so that
  // a file's modules do not keep every definition they made; what names them by address
  // forgets them first. One still in scope elsewhere (exported) stays.
  void release_retired() {
    if (!frames_.empty() || !macros_.has_retired()) return;
    std::vector<std::shared_ptr<const macro_rules::Macro>> retired = macros_.take_retired();
    std::sort(retired.begin(), retired.end());
    for (auto it = retired.begin(); it != retired.end();) {
      const auto same = std::find_if(it, retired.end(), [&](const auto& m) { return m != *it; });
      if (it->use_count() == same - it) {
        reach_.forget(**it);
        collected_.erase(it->get());
      }
      it = same;
    }
    last_rule_ = nullptr;
  }

  // Walks the group at trees[index]; a group whose content changed is rebuilt around it.
  Status descend(std::span<const TokenTree> trees, std::size_t index, Scope scope, Rewrite& out) {
    const Group& group = *trees[index].group();
    if (too_deep(scope)) return Error(group.span(), kTooDeepMessage);
    ++scope.nesting;
    Result<std::optional<TokenStream>> walked = walk(group.stream(), scope);
    ZINDLE_TRY(walked);
    if (!walked.value()) return ok_status();
    Group rebuilt(group.delimiter(), std::move(*walked.value()));
    rebuilt.set_spans(group.span(), group.span_open(), group.span_close());
    out.replace(index, index + 1).emplace_back(std::move(rebuilt));
    return ok_status();
  }

  // Handles the invocation at trees[invocation.first]; returns the index after it.
  Result<std::size_t> invoke(std::span<const TokenTree> trees, const Invocation& invocation,
                             const Scope& scope, Rewrite& out) {
    const Group& group = *trees[invocation.group].group();
    ++invocations_;
    const Span path = map_.join(trees[invocation.first].span(), trees[invocation.bang].span());
    const Span whole = map_.join(trees[invocation.first].span(), group.span());
    const Span site = map_.is_default(whole) ? scope.call_site : whole;

    // Metavariables are only known where the macro is used.
    if (scope.in_macro_rules && holds_dollar(group.stream())) {
      diagnostics_.push_back(
          Diagnostic{.level = Level::Note,
                     .message = "`" + invocation.written +
                                "` left as written: its input holds `macro_rules!` metavariables",
                     .range = range(map_.is_default(path) ? site : path)});
      return invocation.group + 1;
    }

    const bool is_item = scope.holds_items && starts_item(trees, invocation.first);
    const std::size_t end = call_end(trees, invocation.group, is_item);
    const Scope inner = inside_call(scope, is_item, site);
    bool refused = false;
    Result<TokenStream> expanded = inner.depth > recursion_limit_
                                       ? recursion_limit_error(site, invocation.written)
                                       : expand_call(group, invocation.written, inner, refused);
    if (expanded.ok() && !refused) {
      check_joined_keywords(expanded.value(), context_of(trees, invocation.first, scope));
    }

    if (scope.splices != nullptr) {
      if (!expanded.ok() && scope.in_macro_rules) {
        // The compiler expands a definition's body only where the macro is called, and
        // reports its errors there.
        pending_.reset();
        return end;
      }
      if (expanded.ok()) {
        const std::uint32_t start =
            source_range(map_, file_, trees[invocation.first].span())->start;
        scope.splices->push_back(
            Splice{start, source_range(map_, file_, trees[end - 1].span())->end,
                   refused ? print(expanded.value())
                           : print_in_source_layout(expanded.value(), group, map_, file_, start),
                   context_of(trees, invocation.first, scope)});
      } else {
        // Past the recursion limit the compiler stops; the invocation stays as written.
        report(expanded.error());
      }
      return end;
    }
    ZINDLE_TRY(expanded);
    std::vector<TokenTree>& replaced = out.replace(invocation.first, end);
    replaced.insert(replaced.end(), expanded.value().begin(), expanded.value().end());
    return end;
  }

  void define(std::span<const TokenTree> trees, std::size_t i, std::size_t body) {
    std::vector<macro_rules::Diagnostic> errors;
    auto definition = macro_rules::parse_definition(
        trees[i + 2].ident()->text(), trees[i + 2].span(),
        map_.join(trees[i].span(), trees[body].span()), trees[body], edition_, stack_, errors);
    definition->exported = has_attribute(trees, i, "macro_export");
    for (const macro_rules::Diagnostic& error : errors)
      report(error);
    auto macro = std::make_shared<macro_rules::Macro>(std::move(definition));
    if (macro->definition().exported) macros_.export_macro(macro);
    if (!expand_local_) reach_.add(*macro, macros_);
    macros_.define(std::move(macro));
  }

  // A bare name at the crate root also reaches the exported macros there.
  const macro_rules::Macro* root_exported(const std::string& name, const Scope& scope) {
    return scope.module_depth == 0 ? exported(name) : nullptr;
  }

  const macro_rules::Macro* exported(const std::string& name) {
    const macro_rules::Macro* macro = macros_.find_exported(name);
    if (macro == nullptr && exported_misses_) exported_misses_->insert(name);
    return macro;
  }

  void note_unknown(std::span<const TokenTree> trees, std::size_t i, const MacroCall& call,
                    const Scope& scope) {
    const Span path = map_.join(trees[i].span(), trees[call.bang].span());
    const Span site = map_.is_default(path) ? scope.call_site : path;
    if (!noted_.insert(call.written).second) return;
    diagnostics_.push_back(
        Diagnostic{.level = Level::Note,
                   .message = "`" + call.written +
                              "` left as written: no `macro_rules!` definition of it in this file",
                   .range = range(site)});
  }

  // Expands the call of a `macro_rules!` macro at trees[i]; returns the index after it.
  Result<std::size_t> call_macro(std::span<const TokenTree> trees, std::size_t i,
                                 const MacroCall& call, const macro_rules::Macro& macro,
                                 const Scope& scope, Rewrite& out) {
    const std::size_t group_index = call.bang + 1;
    const Group& group = *trees[group_index].group();
    const Span whole = map_.join(trees[i].span(), group.span());
    const Span site = map_.is_default(whole) ? scope.call_site : whole;
    const bool is_item = scope.holds_items && starts_item(trees, i);
    const bool is_statement = is_item || starts_item(trees, i);
    const std::size_t end = call_end(trees, group_index, is_item);
    if (!expand_local_) {
      // A call that cannot reach zindle's macros would stay as written: it is not expanded.
      reach_.add(macro, macros_);
      if (!reach_.may_reach(macro, group.stream())) return end;
    }
    const Scope inner = inside_call(scope, is_item, site);
    const std::size_t invocations_before = invocations_;
    Result<std::optional<TokenStream>> result = expand_macro_rules(macro, group, call, inner);
    if (result.ok() &&
        (!result.value() || (!expand_local_ && invocations_ == invocations_before))) {
      // A call that fails to match, or whose expansion never reaches zindle's macros, is
      // the compiler's business and stays as written.
      return end;
    }
    Result<TokenStream> expanded = result.ok() ? Result<TokenStream>(std::move(*result.value()))
                                               : Result<TokenStream>(std::move(result.error()));
    if (expanded.ok() && !is_statement && expanded.value().size() > 1) {
      // An expression stays one operand, as the compiler's parser keeps it.
      Group fragment(Delimiter::None, std::move(expanded.value()));
      fragment.set_span(site);
      expanded = TokenStream(std::vector<TokenTree>{TokenTree(std::move(fragment))});
    }

    if (scope.splices != nullptr) {
      if (expanded.ok()) {
        const std::uint32_t start = source_range(map_, file_, trees[i].span())->start;
        const macro_rules::Rule* rule = last_rule_;
        // The transcriber lays the expansion out when it stands in the same file.
        const bool transcriber_here = rule != nullptr && rule->transcriber_group != nullptr &&
                                      !map_.is_default(rule->transcriber_group->span()) &&
                                      map_.file_of(rule->transcriber_group->span()) == file_;
        const Group& layout = transcriber_here ? *rule->transcriber_group->group() : group;
        scope.splices->push_back(
            Splice{start, source_range(map_, file_, trees[end - 1].span())->end,
                   print_in_source_layout(printable(expanded.value()), layout, map_, file_, start),
                   context_of(trees, i, scope)});
      } else {
        report(expanded.error());
      }
      return end;
    }
    ZINDLE_TRY(expanded);
    std::vector<TokenTree>& replaced = out.replace(i, end);
    replaced.insert(replaced.end(), expanded.value().begin(), expanded.value().end());
    return end;
  }

  // The call's expansion with the invocations it holds expanded; nothing when it fails to
  // match (reported here) or its definition is broken (reported where it stands). An error
  // is one that ends the expansion of the outermost call: recursion or nesting too deep.
  Result<std::optional<TokenStream>> expand_macro_rules(const macro_rules::Macro& macro,
                                                        const Group& group, const MacroCall& call,
                                                        const Scope& scope) {
    if (scope.nesting >= kMaxNesting) return Error(group.span(), kTooDeepMessage);
    if (scope.depth > recursion_limit_) return recursion_limit_error(scope.call_site, call.written);
    if (macro.definition().broken) return std::optional<TokenStream>();
    // An error at the end of an empty input points at the whole call, as the compiler's does.
    macro_rules::Macro::Expansion expansion = macro.expand(
        group.stream(), group.stream().is_empty() ? scope.call_site : group.span_close(), edition_,
        &map_, stack_);
    if (expansion.error) {
      macro_rules::Diagnostic& error = *expansion.error;
      if (map_.is_default(error.span)) error.span = scope.call_site;
      if (error.message == kTooDeepMessage) return Error(error.span, error.message);
      Diagnostic diagnostic = described(error);
      const bool matching = std::any_of(
          error.notes.begin(), error.notes.end(),
          [](const auto& note) { return note.message.starts_with("while trying to match"); });
      // rustc's matching failures name the macro's definition by its head.
      if (matching) {
        if (const std::optional<SourceRange> head = definition_head(macro.definition()))
          diagnostic.secondary.push_back({*head, "when calling this macro"});
      }
      push_error(std::move(diagnostic));
      return std::optional<TokenStream>();
    }
    if (scope.depth == 1) {
      last_rule_ = expansion.rule;
      produced_ = 0;
    }
    produced_ += expansion.produced;
    if (produced_ > kMaxProduced) {
      return Error(scope.call_site, "expansion of `" + call.written + "` grows beyond " +
                                        std::to_string(kMaxProduced) + " token trees");
    }
    const macro_rules::Rule* outer_rule = last_rule_;
    frames_.push_back(CallFrame{&call.written, scope.call_site, &macro.definition()});
    Result<std::optional<TokenStream>> nested = walk(expansion.tokens, scope);
    if (!nested.ok()) trace_once(nested.error());
    frames_.pop_back();
    last_rule_ = outer_rule;
    ZINDLE_TRY(nested);
    if (nested.value()) return std::move(nested.value());
    return std::optional<TokenStream>(std::move(expansion.tokens));
  }

  void report(const macro_rules::Diagnostic& error) { push_error(described(error)); }

  // The compiler parses what an invocation expands to, and refuses a keyword of the edition
  // where a name or an expression must stand: `fn [< ge n >]() {}` in 2024, where `gen` is
  // reserved. The expansion is parsed as its context takes it, items or statements, and so
  // is every item list in it; an error the parse meets at a word a join group made is the
  // compiler's error. Other parse errors are left to the compiler: the expander does not
  // check the code it prints.
  void check_joined_keywords(const TokenStream& expansion, Context context) {
    if (context == Context::Expression) return;    // a type or a pattern, as well
    if (!holds_joined_keyword(expansion)) return;  // nothing to parse for
    if (context == Context::Statements) {
      Group block(Delimiter::Brace, expansion);
      const std::vector<macro_rules::Token> tokens =
          macro_rules::flatten(TokenStream(std::vector<TokenTree>{TokenTree(std::move(block))}));
      if (!report_joined_keyword(macro_rules::parse_fragment(macro_rules::FragmentKind::Block,
                                                             tokens, 0, edition_, stack_),
                                 tokens)) {
        return;
      }
    } else if (!check_items(expansion)) {
      return;
    }
    // The bodies of `impl`, `trait` and `mod`, which the item parser steps over.
    std::vector<const TokenStream*> pending{&expansion};
    while (!pending.empty()) {
      const std::span<const TokenTree> trees = pending.back()->trees();
      pending.pop_back();
      for (std::size_t i = 0; i < trees.size(); ++i) {
        const Group* group = trees[i].group();
        if (group == nullptr) continue;
        if (group->delimiter() == Delimiter::Brace && is_item_list(trees, i) &&
            !check_items(group->stream())) {
          return;
        }
        pending.push_back(&group->stream());
      }
    }
  }

  // Whether a join group made a keyword of the edition: the word's span is the group's. The
  // span is asked first: it rules out all but the joined words, for less than the look-up.
  bool is_joined_keyword(const Ident& ident) const {
    return !map_.is_default(ident.span()) && map_.source_text(ident.span()).starts_with("[<") &&
           !ident.is_raw() && macro_rules::is_reserved_ident(ident.text(), edition_);
  }

  bool holds_joined_keyword(const TokenStream& expansion) const {
    std::vector<const TokenStream*> pending{&expansion};
    while (!pending.empty()) {
      const TokenStream& stream = *pending.back();
      pending.pop_back();
      for (const TokenTree& tree : stream) {
        if (const Ident* ident = tree.ident(); ident != nullptr && is_joined_keyword(*ident)) {
          return true;
        }
        if (const Group* group = tree.group()) pending.push_back(&group->stream());
      }
    }
    return false;
  }

  // Parses `stream` as items; false when that found a joined keyword, which is reported.
  bool check_items(const TokenStream& stream) {
    const std::vector<macro_rules::Token> tokens = macro_rules::flatten(stream);
    for (std::uint32_t at = 0; tokens[at].kind != macro_rules::TokenKind::End;) {
      const macro_rules::FragmentParse parsed = macro_rules::parse_fragment(
          macro_rules::FragmentKind::Item, tokens, at, edition_, stack_);
      if (!parsed.ok) return report_joined_keyword(parsed, tokens);
      at = parsed.end;
    }
    return true;
  }

  // Reports a parse that failed at a keyword a join group made, or right after one (`const
  // gen:` reads as a function to come); true when there is none.
  bool report_joined_keyword(const macro_rules::FragmentParse& parsed,
                             std::span<const macro_rules::Token> tokens) {
    if (parsed.ok) return true;
    const auto joined_keyword = [&](const macro_rules::Token& token) {
      return token.kind == macro_rules::TokenKind::Ident && token.first->ident() != nullptr &&
             is_joined_keyword(*token.first->ident());
    };
    if (!joined_keyword(tokens[parsed.where]) &&
        (parsed.where == 0 || !joined_keyword(tokens[parsed.where - 1]))) {
      return true;
    }
    report(Error(macro_rules::token_span(tokens[parsed.where]), parsed.message));
    return false;
  }

  static Context context_of(std::span<const TokenTree> trees, std::size_t i, const Scope& scope) {
    if (!starts_item(trees, i)) return Context::Expression;
    if (scope.holds_items) return Context::Items;
    return scope.in_braces ? Context::Statements : Context::Expression;
  }

  Diagnostic described(const macro_rules::Diagnostic& error) const {
    Diagnostic out{.message = error.message,
                   .range = range(error.span, error.last),
                   .code = error.code,
                   .label = error.label};
    for (const macro_rules::Diagnostic::Note& note : error.notes) {
      out.children.push_back(Diagnostic{.level = note.is_help ? Level::Help : Level::Note,
                                        .message = note.message,
                                        .range = range(note.span)});
    }
    return out;
  }

  // Where a call whose group is trees[group] ends: as an item, `name!(...);` and
  // `name![...];` own their `;`; elsewhere the `;` belongs to the statement or item around
  // the call.
  static std::size_t call_end(std::span<const TokenTree> trees, std::size_t group, bool is_item) {
    std::size_t end = group + 1;
    if (is_item && trees[group].group()->delimiter() != Delimiter::Brace && end < trees.size() &&
        trees[end].is_punct(';')) {
      ++end;
    }
    return end;
  }

  // The scope of what a call at `site` expands to.
  static Scope inside_call(const Scope& scope, bool is_item, Span site) {
    Scope inner = scope;
    inner.holds_items = is_item;
    inner.depth = scope.depth + 1;
    inner.nesting = scope.nesting + 1;
    inner.call_site = site;
    inner.splices = nullptr;
    return inner;
  }

  static bool is_module_body(std::span<const TokenTree> trees, std::size_t brace) {
    return brace >= 2 && trees[brace - 1].ident() != nullptr && is_ident(trees[brace - 2], "mod");
  }

  // The engine's expansion of one invocation, then of the invocations it holds. An
  // invocation that fails is reported and becomes what the compiler is given for it,
  // `compile_error! { "message" }`.
  Result<TokenStream> expand_call(const Group& group, const std::string& written,
                                  const Scope& scope, bool& refused) {
    if (too_deep(scope)) return Error(group.span(), kTooDeepMessage);
    // The engine recurses on this same stack, within the same bound.
    Result<TokenStream> expanded = expand_invocation(host_, group.stream(), stack_);
    frames_.push_back(CallFrame{&written, scope.call_site, nullptr});
    if (!expanded.ok()) {
      Error error = placed(std::move(expanded.error()), scope.call_site);
      // At the call site, the error is the macro's own, as the compiler's span there says.
      if (error.first_span() == scope.call_site && !map_.is_default(scope.call_site)) {
        pending_.emplace();
        pending_->expansion = trace(frames_.size());
        pending_->traced = true;
      }
      trace_once(error);
      frames_.pop_back();
      // The compiler expands a definition's body only where the macro is called, and reports
      // its errors there; too deep a nesting ends the outermost call.
      if (error.message() == kTooDeepMessage || scope.in_macro_rules) return error;
      report(error);
      refused = true;
      // Without spans: the source's layout has no place for it.
      return Error(Span{}, error.message()).to_compile_error(host_);
    }
    Result<std::optional<TokenStream>> nested = walk(expanded.value(), scope);
    if (!nested.ok()) trace_once(nested.error());
    frames_.pop_back();
    ZINDLE_TRY(nested);
    if (nested.value()) return std::move(*nested.value());
    return expanded;
  }

  bool too_deep(const Scope& scope) const {
    return scope.nesting >= kMaxNesting || stack_.reached();
  }

  // An error without a place of its own points at the invocation, as in the compiler.
  Error placed(Error error, Span call_site) const {
    const bool first_known = !map_.is_default(error.first_span());
    const bool last_known = !map_.is_default(error.last_span());
    if (first_known && last_known) return error;
    if (first_known) return error.at(error.first_span(), error.first_span());
    if (last_known) return error.at(error.last_span(), error.last_span());
    return error.at(call_site, call_site);
  }

  std::optional<SourceRange> range(Span span) const { return range(span, span); }
  std::optional<SourceRange> range(Span first, Span last) const {
    if (map_.is_default(first)) first = last;
    if (map_.is_default(last)) last = first;
    if (map_.is_default(first)) return std::nullopt;
    // A span can lie in another file of the crate than the one being walked.
    const FileId file = map_.file_of(first);
    if (!(map_.file_of(last) == file)) last = first;
    const SourceRange a = *source_range(map_, file, first);
    const SourceRange b = *source_range(map_, file, last);
    return SourceRange{file, std::min(a.start, b.start), std::max(a.end, b.end)};
  }

  void report(const Error& error) {
    push_error(Diagnostic{.message = error.message(),
                          .range = range(error.first_span(), error.last_span()),
                          .children = explanation(error)});
  }

  // The error with what is known of where it came from: the macro calls it came out of, the
  // compiler's "in this macro invocation" at the outermost, and its note naming them.
  void push_error(Diagnostic diagnostic) {
    failed_ = true;
    if (!(pending_ && pending_->traced) && diagnostic.range) {
      if (!pending_) pending_.emplace();
      pending_->expansion = trace(origin(*diagnostic.range, frames_.size()));
    }
    if (pending_) {
      diagnostic.expansion = std::move(pending_->expansion);
      diagnostic.children.insert(diagnostic.children.end(),
                                 std::make_move_iterator(pending_->children.begin()),
                                 std::make_move_iterator(pending_->children.end()));
      if (diagnostic.label.empty()) diagnostic.label = std::move(pending_->label);
      diagnostic.secondary.insert(diagnostic.secondary.end(),
                                  std::make_move_iterator(pending_->secondary.begin()),
                                  std::make_move_iterator(pending_->secondary.end()));
      pending_.reset();
    }
    const std::vector<Diagnostic::MacroCall>& calls = diagnostic.expansion;
    if (!calls.empty()) {
      const Diagnostic::MacroCall& outermost = calls.back();
      if (!diagnostic.range || !contains(outermost.call_site, *diagnostic.range))
        diagnostic.secondary.push_back({outermost.call_site, "in this macro invocation"});
      std::string note = "this " + std::string(level_name(diagnostic.level)) +
                         " originates in the macro `" + bare_name(calls.front().macro_name) + "`";
      if (outermost.macro_name != calls.front().macro_name)
        note += " which comes from the expansion of the macro `" + bare_name(outermost.macro_name) +
                "`";
      note += " (in Nightly builds, run with -Z macro-backtrace for more info)";
      diagnostic.children.push_back(Diagnostic{.level = Level::Note, .message = std::move(note)});
    }
    diagnostics_.push_back(std::move(diagnostic));
  }

  // `macro_rules! name`: the definition up to its first `{`, less the blanks before it, as
  // the compiler guesses the head of an item.
  std::optional<SourceRange> definition_head(const macro_rules::MacroDefinition& definition) const {
    std::optional<SourceRange> whole = range(definition.span);
    if (!whole) return std::nullopt;
    const std::string_view text = std::string_view(map_.file_text(whole->file))
                                      .substr(whole->start, whole->end - whole->start);
    std::size_t end = text.find('{');
    if (end == text.npos) return whole;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t' || text[end - 1] == '\n'))
      --end;
    whole->end = whole->start + static_cast<std::uint32_t>(end);
    return whole;
  }

  static std::string bare_name(const std::string& written) {
    return written.ends_with('!') ? written.substr(0, written.size() - 1) : written;
  }

  static bool contains(const SourceRange& outer, const SourceRange& inner) {
    return outer.file == inner.file && outer.start <= inner.start && inner.end <= outer.end;
  }

  // The compiler's answer to "which expansion made this token", from where it stands: the
  // innermost of the first `below` calls in progress whose definition holds it, plus one;
  // 0 for tokens written outside every definition. (A token a definition hands on to
  // another call keeps the call that made it.)
  std::size_t origin(const SourceRange& place, std::size_t below) const {
    for (std::size_t k = below; k > 0; --k) {
      const CallFrame& frame = frames_[k - 1];
      if (frame.definition == nullptr) continue;
      const std::optional<SourceRange> definition = range(frame.definition->span);
      if (definition && contains(*definition, place)) return k;
    }
    return 0;
  }

  // The calls from frame `k` (plus one) out: each made by the one whose definition holds
  // its call site.
  std::vector<Diagnostic::MacroCall> trace(std::size_t k) const {
    std::vector<Diagnostic::MacroCall> calls;
    while (k > 0) {
      const CallFrame& frame = frames_[k - 1];
      const std::optional<SourceRange> site = range(frame.call_site);
      if (!site) break;
      calls.push_back(Diagnostic::MacroCall{.macro_name = *frame.written,
                                            .call_site = *site,
                                            .definition = frame.definition != nullptr
                                                              ? definition_head(*frame.definition)
                                                              : std::nullopt});
      k = origin(*site, k - 1);
    }
    return calls;
  }

  // Where an error leaves a call in progress, its origin is still known.
  void trace_once(const Error& error) {
    if (pending_ && pending_->traced) return;
    const std::optional<SourceRange> place = range(error.first_span(), error.last_span());
    if (!place) return;
    if (!pending_) pending_.emplace();
    pending_->expansion = trace(origin(*place, frames_.size()));
    pending_->traced = true;
  }

  Error recursion_limit_error(Span site, const std::string& written) {
    pending_.emplace();
    pending_->children.push_back(Diagnostic{
        .level = Level::Help,
        .message = "consider increasing the recursion limit by adding a `#![recursion_limit = \"" +
                   std::to_string(recursion_limit_ * 2) + "\"]` attribute to your crate (`" +
                   crate_name() + "`)"});
    return Error(site, "recursion limit reached while expanding `" + written + "`");
  }

  // The crate's name as rustc makes it from the root file's when it is given none.
  std::string crate_name() const {
    std::string name = map_.file_name(tree_.files[0].id);
    if (const std::size_t slash = name.rfind('/'); slash != name.npos) name.erase(0, slash + 1);
    if (const std::size_t dot = name.rfind('.'); dot != name.npos && dot > 0) name.erase(dot);
    for (char& c : name) {
      if (c == '-') c = '_';
    }
    return name;
  }

  native::SourceMap& map_;
  const ModuleTree& tree_;
  native::FileId file_;  // the file being walked
  Host& host_;
  const std::vector<Imports>& all_imports_;
  const Imports* imports_;                    // the file's
  std::vector<std::vector<Splice>> splices_;  // by file of the tree
  std::vector<Diagnostic>& diagnostics_;
  const StackBound stack_;
  bool failed_ = false;
  const macro_rules::Edition edition_;
  const bool expand_local_;
  // The invocations of zindle's macros met so far: whether a call's expansion reached one.
  std::size_t invocations_ = 0;
  macro_rules::MacroScope macros_;
  ReachIndex reach_{all_imports_};  // which calls of `macros_` are worth expanding
  std::size_t recursion_limit_ = kRecursionLimit;
  std::set<std::string> noted_;
  // Walking item by item: whether a call's path was looked up in the imports, and the
  // exported macros looked up and not found.
  bool imports_looked_up_ = false;
  std::optional<std::set<std::string, std::less<>>> exported_misses_;
  std::set<const macro_rules::Macro*> collected_;  // exported before the walk reached them
  // The calls being expanded, outermost first.
  std::vector<CallFrame> frames_;
  std::optional<PendingNotes> pending_;
  // The rule of the outermost call being expanded: its transcriber lays out the output.
  const macro_rules::Rule* last_rule_ = nullptr;
  // Token trees all `macro_rules!` expansions made, against input that grows without end.
  static constexpr std::size_t kMaxProduced = std::size_t{1} << 22;
  std::size_t produced_ = 0;
};

zindle::Level published(Level level) {
  switch (level) {
    case Level::Error:
      return zindle::Level::Error;
    case Level::Warning:
      return zindle::Level::Warning;
    case Level::Note:
      return zindle::Level::Note;
    case Level::Help:
      return zindle::Level::Help;
  }
  return zindle::Level::Error;
}

// Positions in the files of a tree as the public interface gives them: in the file as read.
// Each file's lines are indexed once, when a diagnostic first points into it.
class Locator {
 public:
  Locator(const native::SourceMap& map, const ModuleTree& tree) : map_(map), tree_(tree) {}

  const std::string& file_name(const SourceRange& range) const {
    return map_.file_name(range.file);
  }

  zindle::Diagnostic::Location location(const SourceRange& range) {
    File& file = file_of(range.file);
    const auto position = [&](std::uint32_t offset) {
      const std::uint32_t line = file.lines.line_of(offset);
      return Position{file.original.original(offset), line,
                      file.lines.column(line, offset).characters + 1};
    };
    return zindle::Diagnostic::Location{position(range.start), position(range.end)};
  }

 private:
  struct File {
    SourceLines lines;
    OriginalOffsets original;
  };

  File& file_of(FileId id) {
    auto known = files_.find(id.index);
    if (known == files_.end()) {
      const auto source = std::find_if(tree_.files.begin(), tree_.files.end(),
                                       [&](const ModuleTree::File& f) { return f.id == id; });
      known = files_
                  .emplace(id.index,
                           File{SourceLines(map_.file_text(id)), OriginalOffsets(source->source)})
                  .first;
    }
    return known->second;
  }

  const native::SourceMap& map_;
  const ModuleTree& tree_;
  std::map<std::uint32_t, File> files_;
};

// The diagnostic as the public interface has it. `file_name` names the file of a message
// without a place; each place names its own file.
zindle::Diagnostic published(const Diagnostic& diagnostic, const std::string& file_name,
                             Locator& locator) {
  zindle::Diagnostic out;
  out.file_name = diagnostic.range ? locator.file_name(*diagnostic.range) : file_name;
  out.level = published(diagnostic.level);
  out.message = diagnostic.message;
  out.code = diagnostic.code;
  out.label = diagnostic.label;
  if (diagnostic.range) out.location = locator.location(*diagnostic.range);
  for (const Diagnostic::Span& span : diagnostic.secondary)
    out.secondary.push_back(
        {locator.file_name(span.range), locator.location(span.range), span.label});
  for (const Diagnostic& child : diagnostic.children)
    out.children.push_back(published(child, out.file_name, locator));
  for (const Diagnostic::MacroCall& call : diagnostic.expansion) {
    // A definition in another file than the call's is left out: a call names one file.
    const bool definition_here = call.definition && call.definition->file == call.call_site.file;
    out.expansion.push_back(
        {call.macro_name, locator.file_name(call.call_site), locator.location(call.call_site),
         definition_here ? std::optional(locator.location(*call.definition)) : std::nullopt});
  }
  return out;
}

// The bytes [start, end) of `text` widened to whole lines when nothing else stands on them,
// so that taking an item out leaves no blank line behind.
std::pair<std::uint32_t, std::uint32_t> whole_lines(std::string_view text, std::uint32_t start,
                                                    std::uint32_t end) {
  std::uint32_t line_start = start;
  while (line_start > 0 && (text[line_start - 1] == ' ' || text[line_start - 1] == '\t')) {
    --line_start;
  }
  std::uint32_t line_end = end;
  while (line_end < text.size() && (text[line_end] == ' ' || text[line_end] == '\t'))
    ++line_end;
  if ((line_start == 0 || text[line_start - 1] == '\n') &&
      (line_end == text.size() || text[line_end] == '\n')) {
    return {line_start, line_end == text.size() ? line_end : line_end + 1};
  }
  return {start, end};
}

// The text of `file` with each splice put in place of the bytes it covers, and where each
// expansion stands in it.
void splice_file(const ModuleTree::File& file, const std::vector<Splice>& splices, Locator& locator,
                 ExpandedFile& out) {
  const std::string_view source = file.source;
  const OriginalOffsets original(source);
  // Expansions take their line breaks from the lexer's text, which has LF alone.
  const bool crlf = source.find("\r\n") != source.npos;
  std::size_t size = source.size();
  for (const Splice& splice : splices)
    size += splice.text.size();
  out.text.reserve(size);  // a bound when each splice replaces some source
  out.replacements.reserve(splices.size());
  std::size_t done = 0;
  for (const Splice& splice : splices) {
    const std::size_t start = original.original(splice.start);
    out.text.append(source.substr(done, start - done));
    const std::size_t offset = out.text.size();
    if (!crlf) {
      out.text += splice.text;
    } else {
      for (char c : splice.text) {
        if (c == '\n') out.text += '\r';
        out.text += c;
      }
    }
    if (splice.expansion) {
      out.replacements.push_back(
          Replacement{offset, out.text.size() - offset, splice.context,
                      locator.location(SourceRange{file.id, splice.start, splice.end})});
    }
    done = original.original(splice.end);
  }
  out.text.append(source.substr(done));
}

// The expanded files of `tree`, with `splices` put in place in each, and the diagnostics.
CrateExpansion assemble(native::SourceMap& map, const ModuleTree& tree,
                        const std::string& root_name, const std::vector<Diagnostic>& diagnostics,
                        const std::vector<Imports>& imports,
                        std::vector<std::vector<Splice>> splices, const FileSettings& settings,
                        bool keep_sources, bool failed) {
  CrateExpansion result;
  result.failed = failed || std::any_of(diagnostics.begin(), diagnostics.end(),
                                        [](const auto& d) { return d.level == Level::Error; });
  Locator locator(map, tree);
  for (std::size_t i = 0; i < tree.files.size(); ++i) {
    const ModuleTree::File& file = tree.files[i];
    ExpandedFile& out = result.files.emplace_back();
    out.path = file.path;
    if (keep_sources) out.source = file.source;
    // A source that cannot be lexed has no text to show.
    if (!file.lexed) continue;
    std::vector<Splice>& file_splices = splices[i];
    if (settings.remove_imports) {
      const std::string_view text = map.file_text(file.id);
      for (const auto& [first, last] : zindle_import_items(file.tokens, imports[i])) {
        const auto [start, end] = whole_lines(text, source_range(map, file.id, first)->start,
                                              source_range(map, file.id, last)->end);
        file_splices.push_back(Splice{start, end, {}, Context::Items, false});
      }
      std::sort(file_splices.begin(), file_splices.end(),
                [](const Splice& a, const Splice& b) { return a.start < b.start; });
    }
    splice_file(file, file_splices, locator, out);
  }
  result.diagnostics.reserve(diagnostics.size());
  for (const Diagnostic& diagnostic : diagnostics)
    result.diagnostics.push_back(published(diagnostic, root_name, locator));
  return result;
}

// Expands the files of `tree`; `diagnostics` holds what loading them reported. A failing
// invocation leaves its `compile_error!` in the text; only a file that could not be lexed
// has no text.
CrateExpansion expand_tree(native::SourceMap& map, const ModuleTree& tree,
                           const std::string& root_name, std::vector<Diagnostic> diagnostics,
                           Host& host, const FileSettings& settings, bool keep_sources,
                           StackBound stack) {
  if (tree.files.empty())
    return assemble(map, tree, root_name, diagnostics, {}, {}, settings, keep_sources, false);
  // The root's imports reach every module, as `#[macro_use] extern crate` does.
  std::vector<Imports> imports;
  imports.reserve(tree.files.size());
  for (const ModuleTree::File& file : tree.files) {
    imports.push_back(Imports::collect(file.tokens));
    if (imports.size() > 1) {
      imports.back().crates.insert(imports[0].crates.begin(), imports[0].crates.end());
      imports.back().macros.insert(imports[0].macros.begin(), imports[0].macros.end());
    }
  }
  std::vector<std::vector<Splice>> splices(tree.files.size());
  bool failed = false;
  if (tree.files[0].lexed) {
    Expander expander(map, tree, host, imports, settings, diagnostics, stack);
    splices = expander.run();
    failed = expander.failed();
  }
  return assemble(map, tree, root_name, diagnostics, imports, std::move(splices), settings,
                  keep_sources, failed);
}

// Expands the one file of `tree` as `expand_tree` does, but lexes and walks it an item at a
// time, so that its trees are never all alive at once. Nothing when that cannot give the
// same result (see `Expander::walk_item`), or when the file does not lex.
std::optional<CrateExpansion> expand_items(native::SourceMap& map, const ModuleTree& tree,
                                           Host& host, const FileSettings& settings,
                                           StackBound stack) {
  std::vector<Diagnostic> diagnostics;
  std::vector<Imports> imports(1);
  Expander expander(map, tree, host, imports, settings, diagnostics, stack);
  bool whole = true;
  const Result<Unit, LexError> lexed = lex_items(map, tree.files[0].id, [&](TokenStream item) {
    whole = expander.walk_item(item, imports[0]);
    return whole;
  });
  if (!lexed.ok() || !whole) return std::nullopt;
  return assemble(map, tree, tree.files[0].path, diagnostics, imports, expander.take_splices(),
                  settings, false, expander.failed());
}

Expansion as_file_expansion(CrateExpansion crate) {
  Expansion result;
  result.failed = crate.failed;
  result.diagnostics = std::move(crate.diagnostics);
  if (!crate.files.empty()) {
    result.text = std::move(crate.files[0].text);
    result.replacements = std::move(crate.files[0].replacements);
  }
  return result;
}

}  // namespace

Expansion expand_file(std::string name, std::string_view source, Host& host,
                      const FileSettings& settings) {
  CrateExpansion result;
  // Walking the file recurses once per nesting level, as the engine does.
  run_on_deep_stack([&](StackBound stack) {
    native::SourceMap map;
    ModuleTree tree;
    // `source` outlives the map: no copy of the text unless it has CR LF line ends.
    const FileId id = map.add_borrowed_file(name, source);
    tree.files.push_back(ModuleTree::File{id, std::move(name), source, {}});
    // Taking out imports needs the whole file's tokens.
    if (!settings.remove_imports) {
      if (std::optional<CrateExpansion> items = expand_items(map, tree, host, settings, stack)) {
        result = std::move(*items);
        return;
      }
    }
    std::vector<Diagnostic> diagnostics;
    Result<TokenStream, native::LexError> lexed = native::lex(map, id);
    if (lexed.ok()) {
      tree.files[0].tokens = std::move(lexed.value());
    } else {
      diagnostics.push_back(lex_error_diagnostic(map, id, lexed.error()));
      tree.files[0].lexed = false;
    }
    result = expand_tree(map, tree, tree.files[0].path, std::move(diagnostics), host, settings,
                         false, stack);
  });
  return as_file_expansion(std::move(result));
}

CrateExpansion expand_crate(const std::string& directory, const std::string& root, Host& host,
                            const FileSettings& settings) {
  CrateExpansion result;
  run_on_deep_stack([&](StackBound stack) {
    native::SourceMap map;
    std::vector<Diagnostic> diagnostics;
    const ModuleTree tree = load_modules(map, directory, root, diagnostics);
    result = expand_tree(map, tree, root, std::move(diagnostics), host, settings, true, stack);
  });
  return result;
}

}  // namespace zindle::native
