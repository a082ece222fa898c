#include "hosts/native/expander/expander.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/native/diagnostics/diagnostic.h"
#include "hosts/native/diagnostics/source_lines.h"
#include "hosts/native/expander/invocations.h"
#include "hosts/native/expander/layout.h"
#include "hosts/native/expander/modules.h"
#include "hosts/native/expander/original_offsets.h"
#include "hosts/native/lexer/lexer.h"
#include "hosts/native/lexer/source_map.h"
#include "hosts/native/macro_rules/expander.h"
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

std::optional<MacroCall> match_macro_call(std::span<const TokenTree> trees, std::size_t i) {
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
  call.name = trees[k].ident()->text();
  call.written += trees[k].ident()->display() + "!";
  call.bang = k + 1;
  return call;
}

// The expansion as the printed file has it: `$crate` names this crate, and a fragment that
// its neighbours would take apart goes in parentheses.
TokenStream printable(const TokenStream& stream, std::size_t nesting = 0) {
  std::vector<TokenTree> level;
  level.reserve(stream.size());
  for (const TokenTree& tree : stream) {
    if (const Ident* ident = tree.ident(); ident != nullptr && ident->text() == "$crate") {
      Ident renamed("crate", false, ident->span());
      renamed.host = ident->host;
      level.emplace_back(std::move(renamed));
    } else if (const Group* group = tree.group(); group != nullptr && nesting < kMaxNesting) {
      Group rebuilt(group->delimiter(), printable(group->stream(), nesting + 1));
      rebuilt.set_spans(group->span(), group->span_open(), group->span_close());
      rebuilt.host = group->host;
      level.emplace_back(std::move(rebuilt));
    } else {
      level.push_back(tree);
    }
  }
  parenthesize_fragments(level);
  return TokenStream(std::move(level));
}

// The exported definitions anywhere in `file`: `crate::name!` reaches them before theirs.
void collect_exported(const TokenStream& file, macro_rules::MacroScope& scope,
                      macro_rules::Edition edition, StackBound stack) {
  std::vector<const TokenStream*> pending{&file};
  while (!pending.empty()) {
    const std::span<const TokenTree> trees = pending.back()->trees();
    pending.pop_back();
    for (std::size_t i = 0; i < trees.size(); ++i) {
      if (const std::optional<std::size_t> body = macro_rules_body(trees, i)) {
        if (!has_attribute(trees, i, "macro_export")) continue;
        std::vector<macro_rules::Diagnostic> ignored;
        auto definition =
            macro_rules::parse_definition(trees[i + 2].ident()->text(), trees[i + 2].span(),
                                          trees[i].span(), trees[*body], edition, stack, ignored);
        definition->exported = true;
        scope.export_macro(std::make_shared<macro_rules::Macro>(std::move(definition)));
        i = *body;
      } else if (const Group* group = trees[i].group()) {
        pending.push_back(&group->stream());
      }
    }
  }
}

struct Splice {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string text;
};

// What surrounds the stream being walked.
struct Scope {
  bool holds_items = false;      // the file, a module, an `impl` or `trait` body, ...
  bool in_macro_rules = false;   // inside the body of a `macro_rules!` definition
  std::size_t depth = 0;         // how many expansions the stream came out of
  std::size_t nesting = 0;       // groups and expansions walked into, for the stack's sake
  std::size_t module_depth = 0;  // modules walked into (0: the crate root)
  Span call_site;                // where errors without a place of their own point
  // Set for the file's own tokens: their invocations become splices of the text.
  std::vector<Splice>* splices = nullptr;
};

class Expander {
 public:
  // `imports` holds the names each file of `tree` reaches the macros by.
  Expander(native::SourceMap& map, const ModuleTree& tree, Host& host,
           const std::vector<Imports>& imports, macro_rules::Edition edition,
           std::vector<Diagnostic>& diagnostics, StackBound stack)
      : map_(map),
        tree_(tree),
        file_(tree.files[0].id),
        host_(host),
        all_imports_(imports),
        imports_(&imports[0]),
        diagnostics_(diagnostics),
        stack_(stack),
        edition_(edition) {}

  // For each file of the tree, the splices that put the expansions in place of its
  // invocations. The root's modules are walked where their `mod` items stand, so that
  // the `macro_rules!` definitions before them are in scope in their files.
  std::vector<std::vector<Splice>> run() {
    const TokenStream& root = tree_.files[0].tokens;
    recursion_limit_ = macro_rules::recursion_limit(root);
    for (const ModuleTree::File& file : tree_.files)
      collect_exported(file.tokens, macros_, edition_, stack_);
    splices_.assign(tree_.files.size(), {});
    Scope scope;
    scope.holds_items = true;
    scope.splices = &splices_[0];
    const Result<std::optional<TokenStream>> walked = walk(root, scope);
    if (!walked.ok()) report(walked.error());
    return std::move(splices_);
  }

  bool failed() const { return failed_; }

 private:
  // Rewrites `stream` with its invocations expanded; nothing when it holds none.
  Result<std::optional<TokenStream>> walk(const TokenStream& stream, const Scope& scope) {
    const std::span<const TokenTree> trees = stream.trees();
    std::vector<TokenTree> out;
    bool changed = false;
    for (std::size_t i = 0; i < trees.size();) {
      if (const std::optional<std::size_t> name =
              scope.splices != nullptr ? module_declaration(trees, i) : std::nullopt) {
        enter_module_file(trees, i, *name, scope);
        out.insert(out.end(), trees.begin() + static_cast<std::ptrdiff_t>(i),
                   trees.begin() + static_cast<std::ptrdiff_t>(*name + 2));
        i = *name + 2;
      } else if (const std::optional<std::size_t> body = macro_rules_body(trees, i)) {
        if (!scope.in_macro_rules) define(trees, i, *body);
        out.insert(out.end(), trees.begin() + i, trees.begin() + *body);
        Scope inner = scope;
        inner.holds_items = false;
        inner.in_macro_rules = true;
        ZINDLE_TRY(descend(trees[*body], inner, out, changed));
        i = *body + 1;
      } else if (const std::optional<Invocation> invocation =
                     match_invocation(trees, i, *imports_)) {
        Result<std::size_t> next = invoke(trees, *invocation, scope, out, changed);
        ZINDLE_TRY(next);
        i = next.value();
      } else if (const std::optional<MacroCall> call =
                     scope.in_macro_rules ? std::nullopt : match_macro_call(trees, i)) {
        const macro_rules::Macro* macro =
            call->by_path ? macros_.find_exported(call->name) : macros_.find(call->name);
        if (macro == nullptr && !call->by_path) macro = root_exported(call->name, scope);
        if (macro == nullptr) {
          if (call->name != "macro_rules") note_unknown(trees, i, *call, scope);
          out.insert(out.end(), trees.begin() + static_cast<std::ptrdiff_t>(i),
                     trees.begin() + static_cast<std::ptrdiff_t>(call->bang + 1));
          i = call->bang + 1;
          continue;
        }
        Result<std::size_t> next = call_macro(trees, i, *call, *macro, scope, out, changed);
        ZINDLE_TRY(next);
        i = next.value();
      } else if (const Group* group = trees[i].group()) {
        Scope inner = scope;
        inner.holds_items = group->delimiter() == Delimiter::Brace && is_item_list(trees, i);
        const bool keeps_definitions = is_macro_use_module(trees, i);
        if (!keeps_definitions)
          inner.module_depth = scope.module_depth + (is_module_body(trees, i) ? 1 : 0);
        const std::size_t mark = macros_.mark();
        ZINDLE_TRY(descend(trees[i], inner, out, changed));
        if (!keeps_definitions) macros_.restore(mark);
        ++i;
      } else {
        out.push_back(trees[i]);
        ++i;
      }
    }
    if (!changed) return std::optional<TokenStream>();
    return std::optional<TokenStream>(TokenStream(std::move(out)));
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
    if (!keeps_definitions) macros_.restore(mark);
  }

  Status descend(const TokenTree& tree, Scope scope, std::vector<TokenTree>& out, bool& changed) {
    const Group& group = *tree.group();
    if (too_deep(scope)) return Error(group.span(), kTooDeepMessage);
    ++scope.nesting;
    Result<std::optional<TokenStream>> walked = walk(group.stream(), scope);
    ZINDLE_TRY(walked);
    if (!walked.value()) {
      out.push_back(tree);
      return ok_status();
    }
    Group rebuilt(group.delimiter(), std::move(*walked.value()));
    rebuilt.set_spans(group.span(), group.span_open(), group.span_close());
    out.emplace_back(std::move(rebuilt));
    changed = true;
    return ok_status();
  }

  // Handles the invocation at trees[invocation.first]; returns the index after it.
  Result<std::size_t> invoke(std::span<const TokenTree> trees, const Invocation& invocation,
                             const Scope& scope, std::vector<TokenTree>& out, bool& changed) {
    const Group& group = *trees[invocation.group].group();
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
      out.insert(out.end(), trees.begin() + static_cast<std::ptrdiff_t>(invocation.first),
                 trees.begin() + static_cast<std::ptrdiff_t>(invocation.group + 1));
      return invocation.group + 1;
    }

    // As an item, `name!(...);` and `name![...];` own their `;`; elsewhere the `;` belongs to
    // the statement or item around the invocation.
    const bool is_item = scope.holds_items && starts_item(trees, invocation.first);
    std::size_t end = invocation.group + 1;
    if (is_item && group.delimiter() != Delimiter::Brace && end < trees.size() &&
        trees[end].is_punct(';')) {
      ++end;
    }

    Scope inner = scope;
    inner.holds_items = is_item;
    inner.depth = scope.depth + 1;
    inner.nesting = scope.nesting + 1;
    inner.call_site = site;
    inner.splices = nullptr;
    Result<TokenStream> expanded =
        inner.depth > recursion_limit_
            ? Result<TokenStream>(Error(
                  site, "recursion limit reached while expanding `" + invocation.written + "`"))
            : expand_call(group, inner);
    changed = true;

    if (scope.splices != nullptr) {
      if (expanded.ok()) {
        const std::uint32_t start =
            source_range(map_, file_, trees[invocation.first].span())->start;
        scope.splices->push_back(
            Splice{start, source_range(map_, file_, trees[end - 1].span())->end,
                   print_in_source_layout(expanded.value(), group, map_, file_, start)});
      } else {
        report(expanded.error());
      }
      return end;
    }
    ZINDLE_TRY(expanded);
    out.insert(out.end(), expanded.value().begin(), expanded.value().end());
    return end;
  }

  void define(std::span<const TokenTree> trees, std::size_t i, std::size_t body) {
    std::vector<macro_rules::Diagnostic> errors;
    auto definition =
        macro_rules::parse_definition(trees[i + 2].ident()->text(), trees[i + 2].span(),
                                      trees[i].span(), trees[body], edition_, stack_, errors);
    definition->exported = has_attribute(trees, i, "macro_export");
    for (const macro_rules::Diagnostic& error : errors)
      report(error);
    auto macro = std::make_shared<macro_rules::Macro>(std::move(definition));
    if (macro->definition().exported) macros_.export_macro(macro);
    macros_.define(std::move(macro));
  }

  // A bare name at the crate root also reaches the exported macros there.
  const macro_rules::Macro* root_exported(const std::string& name, const Scope& scope) const {
    return scope.module_depth == 0 ? macros_.find_exported(name) : nullptr;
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
                                 const Scope& scope, std::vector<TokenTree>& out, bool& changed) {
    const std::size_t group_index = call.bang + 1;
    const Group& group = *trees[group_index].group();
    const Span whole = map_.join(trees[i].span(), group.span());
    const Span site = map_.is_default(whole) ? scope.call_site : whole;
    const bool is_item = scope.holds_items && starts_item(trees, i);
    const bool is_statement = is_item || starts_item(trees, i);
    std::size_t end = group_index + 1;
    if (is_item && group.delimiter() != Delimiter::Brace && end < trees.size() &&
        trees[end].is_punct(';')) {
      ++end;
    }
    changed = true;

    Scope inner = scope;
    inner.holds_items = is_item;
    inner.depth = scope.depth + 1;
    inner.nesting = scope.nesting + 1;
    inner.call_site = site;
    inner.splices = nullptr;
    Result<TokenStream> expanded = expand_macro_rules(macro, group, call, inner);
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
        scope.splices->push_back(Splice{
            start, source_range(map_, file_, trees[end - 1].span())->end,
            print_in_source_layout(printable(expanded.value()), layout, map_, file_, start)});
      } else {
        report(expanded.error());
      }
      return end;
    }
    ZINDLE_TRY(expanded);
    out.insert(out.end(), expanded.value().begin(), expanded.value().end());
    return end;
  }

  Result<TokenStream> expand_macro_rules(const macro_rules::Macro& macro, const Group& group,
                                         const MacroCall& call, const Scope& scope) {
    if (scope.nesting >= kMaxNesting) return Error(group.span(), kTooDeepMessage);
    if (scope.depth > recursion_limit_) {
      return Error(scope.call_site,
                   "recursion limit reached while expanding `" + call.written + "`");
    }
    if (macro.definition().broken) {
      // The definition's errors were reported where it stands.
      return TokenStream();
    }
    macro_rules::Macro::Expansion expansion =
        macro.expand(group.stream(), group.span_close(), edition_, &map_, stack_);
    if (expansion.error) {
      macro_rules::Diagnostic& error = *expansion.error;
      if (map_.is_default(error.span)) error.span = scope.call_site;
      return Error(error.span, error.message);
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
    Result<std::optional<TokenStream>> nested = walk(expansion.tokens, scope);
    last_rule_ = outer_rule;
    ZINDLE_TRY(nested);
    if (nested.value()) return std::move(*nested.value());
    return std::move(expansion.tokens);
  }

  void report(const macro_rules::Diagnostic& error) {
    diagnostics_.push_back(Diagnostic{.message = error.message, .range = range(error.span)});
    failed_ = true;
  }

  static bool is_module_body(std::span<const TokenTree> trees, std::size_t brace) {
    return brace >= 2 && trees[brace - 1].ident() != nullptr && is_ident(trees[brace - 2], "mod");
  }

  // The engine's expansion of one invocation, then of the invocations it holds.
  Result<TokenStream> expand_call(const Group& group, const Scope& scope) {
    if (too_deep(scope)) return Error(group.span(), kTooDeepMessage);
    // The engine recurses on this same stack, within the same bound.
    Result<TokenStream> expanded = expand_invocation(host_, group.stream(), stack_);
    if (!expanded.ok()) return placed(std::move(expanded.error()), scope.call_site);
    Result<std::optional<TokenStream>> nested = walk(expanded.value(), scope);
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
    if (first_known) return Error(error.first_span(), error.message());
    if (last_known) return Error(error.last_span(), error.message());
    return Error(call_site, error.message());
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
    diagnostics_.push_back(Diagnostic{.message = error.message(),
                                      .range = range(error.first_span(), error.last_span())});
    failed_ = true;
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
  macro_rules::MacroScope macros_;
  std::size_t recursion_limit_ = kRecursionLimit;
  std::set<std::string> noted_;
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

// The text of a file with each splice put in place of the bytes it covers.
std::string spliced(std::string_view source, const OriginalOffsets& original,
                    const std::vector<Splice>& splices) {
  // Expansions take their line breaks from the lexer's text, which has LF alone.
  const bool crlf = source.find("\r\n") != source.npos;
  std::string text;
  std::size_t done = 0;
  for (const Splice& splice : splices) {
    const std::size_t start = original.original(splice.start);
    text.append(source.substr(done, start - done));
    for (char c : splice.text) {
      if (c == '\n' && crlf) text += '\r';
      text += c;
    }
    done = original.original(splice.end);
  }
  text.append(source.substr(done));
  return text;
}

struct TreeOptions {
  macro_rules::Edition edition = macro_rules::kDefaultEdition;
  bool remove_imports = false;
  bool keep_sources = false;  // a copy of each file's text in the result
};

// Expands the files of `tree`; `diagnostics` holds what loading them reported.
CrateExpansion expand_tree(native::SourceMap& map, const ModuleTree& tree,
                           const std::string& root_name, std::vector<Diagnostic> diagnostics,
                           Host& host, TreeOptions options, StackBound stack) {
  CrateExpansion result;
  result.failed = std::any_of(diagnostics.begin(), diagnostics.end(),
                              [](const Diagnostic& d) { return d.level == Level::Error; });
  if (!tree.files.empty()) {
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
    Expander expander(map, tree, host, imports, options.edition, diagnostics, stack);
    std::vector<std::vector<Splice>> splices = expander.run();
    result.failed = result.failed || expander.failed();
    for (std::size_t i = 0; i < tree.files.size(); ++i) {
      const ModuleTree::File& file = tree.files[i];
      ExpandedFile& out = result.files.emplace_back();
      out.path = file.path;
      if (options.keep_sources) out.source = file.source;
      if (result.failed) continue;
      std::vector<Splice>& file_splices = splices[i];
      if (options.remove_imports) {
        const std::string_view text = map.file_text(file.id);
        for (const auto& [first, last] : zindle_import_items(file.tokens, imports[i])) {
          const auto [start, end] = whole_lines(text, source_range(map, file.id, first)->start,
                                                source_range(map, file.id, last)->end);
          file_splices.push_back(Splice{start, end, {}});
        }
        std::sort(file_splices.begin(), file_splices.end(),
                  [](const Splice& a, const Splice& b) { return a.start < b.start; });
      }
      out.text = spliced(file.source, OriginalOffsets(file.source), file_splices);
    }
  }
  Locator locator(map, tree);
  result.diagnostics.reserve(diagnostics.size());
  for (const Diagnostic& diagnostic : diagnostics)
    result.diagnostics.push_back(published(diagnostic, root_name, locator));
  return result;
}

Expansion as_file_expansion(CrateExpansion crate) {
  Expansion result;
  result.failed = crate.failed;
  result.diagnostics = std::move(crate.diagnostics);
  if (!crate.files.empty()) result.text = std::move(crate.files[0].text);
  return result;
}

}  // namespace

Expansion expand_file(std::string name, std::string_view source, Host& host,
                      macro_rules::Edition edition, bool remove_imports) {
  CrateExpansion result;
  // Walking the file recurses once per nesting level, as the engine does.
  run_on_deep_stack([&](StackBound stack) {
    native::SourceMap map;
    ModuleTree tree;
    const FileId id = map.add_file(name, source);
    tree.files.push_back(ModuleTree::File{id, std::move(name), source, {}});
    std::vector<Diagnostic> diagnostics;
    Result<TokenStream, native::LexError> lexed = native::lex(map, id);
    if (lexed.ok()) {
      tree.files[0].tokens = std::move(lexed.value());
    } else {
      diagnostics.push_back(Diagnostic{.message = lexed.error().message,
                                       .range = source_range(map, id, lexed.error().span),
                                       .code = std::string(lexed.error().code)});
    }
    result = expand_tree(map, tree, tree.files[0].path, std::move(diagnostics), host,
                         {edition, remove_imports, false}, stack);
  });
  return as_file_expansion(std::move(result));
}

CrateExpansion expand_crate(const std::string& directory, const std::string& root, Host& host,
                            macro_rules::Edition edition, bool remove_imports) {
  CrateExpansion result;
  run_on_deep_stack([&](StackBound stack) {
    native::SourceMap map;
    std::vector<Diagnostic> diagnostics;
    const ModuleTree tree = load_modules(map, directory, root, diagnostics);
    result = expand_tree(map, tree, root, std::move(diagnostics), host,
                         {edition, remove_imports, true}, stack);
  });
  return result;
}

}  // namespace zindle::native
