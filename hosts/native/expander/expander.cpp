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
  Expander(native::SourceMap& map, native::FileId file, Host& host, Imports imports,
           macro_rules::Edition edition, std::vector<Diagnostic>& diagnostics, StackBound stack)
      : map_(map),
        file_(file),
        host_(host),
        imports_(std::move(imports)),
        diagnostics_(diagnostics),
        stack_(stack),
        edition_(edition) {}

  // The splices that put the expansions in place of the file's invocations.
  std::vector<Splice> run(const TokenStream& tokens) {
    recursion_limit_ = macro_rules::recursion_limit(tokens);
    collect_exported(tokens, macros_, edition_, stack_);
    std::vector<Splice> splices;
    Scope scope;
    scope.holds_items = true;
    scope.splices = &splices;
    const Result<std::optional<TokenStream>> walked = walk(tokens, scope);
    if (!walked.ok()) report(walked.error());
    return splices;
  }

  bool failed() const { return failed_; }

 private:
  // Rewrites `stream` with its invocations expanded; nothing when it holds none. The file's
  // own tokens are never rewritten: their expansions become splices of its text.
  Result<std::optional<TokenStream>> walk(const TokenStream& stream, const Scope& scope) {
    const std::span<const TokenTree> trees = stream.trees();
    Rewrite out(trees);
    for (std::size_t i = 0; i < trees.size();) {
      // Definitions, invocations and calls all start with a path.
      const bool path = trees[i].ident() != nullptr || trees[i].is_punct(':');
      if (const std::optional<std::size_t> body =
              path ? macro_rules_body(trees, i) : std::nullopt) {
        if (!scope.in_macro_rules) define(trees, i, *body);
        Scope inner = scope;
        inner.holds_items = false;
        inner.in_macro_rules = true;
        ZINDLE_TRY(descend(trees, *body, inner, out));
        i = *body + 1;
      } else if (const std::optional<Invocation> invocation =
                     path ? match_invocation(trees, i, imports_) : std::nullopt) {
        Result<std::size_t> next = invoke(trees, *invocation, scope, out);
        ZINDLE_TRY(next);
        i = next.value();
      } else if (const std::optional<MacroCall> call =
                     scope.in_macro_rules || !path ? std::nullopt : match_macro_call(trees, i)) {
        const macro_rules::Macro* macro =
            call->by_path ? macros_.find_exported(call->name) : macros_.find(call->name);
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
        const bool keeps_definitions = is_macro_use_module(trees, i);
        if (!keeps_definitions)
          inner.module_depth = scope.module_depth + (is_module_body(trees, i) ? 1 : 0);
        const std::size_t mark = macros_.mark();
        ZINDLE_TRY(descend(trees, i, inner, out));
        if (!keeps_definitions) macros_.restore(mark);
        ++i;
      } else {
        ++i;
      }
    }
    if (scope.splices != nullptr) return std::optional<TokenStream>();
    return out.finish();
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
    std::vector<TokenTree>& replaced = out.replace(invocation.first, end);
    replaced.insert(replaced.end(), expanded.value().begin(), expanded.value().end());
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
                                 const Scope& scope, Rewrite& out) {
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
        const Group& layout = rule != nullptr && rule->transcriber_group != nullptr
                                  ? *rule->transcriber_group->group()
                                  : group;
        scope.splices->push_back(Splice{
            start, source_range(map_, file_, trees[end - 1].span())->end,
            print_in_source_layout(printable(expanded.value()), layout, map_, file_, start)});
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
    const SourceRange a = *source_range(map_, file_, first);
    const SourceRange b = *source_range(map_, file_, last);
    return SourceRange{file_, std::min(a.start, b.start), std::max(a.end, b.end)};
  }

  void report(const Error& error) {
    diagnostics_.push_back(Diagnostic{.message = error.message(),
                                      .range = range(error.first_span(), error.last_span())});
    failed_ = true;
  }

  native::SourceMap& map_;
  native::FileId file_;
  Host& host_;
  const Imports imports_;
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

// The diagnostic as the public interface has it: positions in the file as read.
zindle::Diagnostic published(const Diagnostic& diagnostic, const std::string& file_name,
                             SourceLines& lines, const OriginalOffsets& original) {
  const auto position = [&](std::uint32_t offset) {
    const std::uint32_t line = lines.line_of(offset);
    return Position{original.original(offset), line, lines.column(line, offset).characters + 1};
  };
  const auto location = [&](const SourceRange& range) {
    return zindle::Diagnostic::Location{position(range.start), position(range.end)};
  };
  zindle::Diagnostic out;
  out.file_name = file_name;
  out.level = published(diagnostic.level);
  out.message = diagnostic.message;
  out.code = diagnostic.code;
  out.label = diagnostic.label;
  if (diagnostic.range) out.location = location(*diagnostic.range);
  for (const Diagnostic::Span& span : diagnostic.secondary)
    out.secondary.push_back({file_name, location(span.range), span.label});
  for (const Diagnostic& child : diagnostic.children)
    out.children.push_back(published(child, file_name, lines, original));
  for (const Diagnostic::MacroCall& call : diagnostic.expansion) {
    out.expansion.push_back(
        {call.macro_name, file_name, location(call.call_site),
         call.definition ? std::optional(location(*call.definition)) : std::nullopt});
  }
  return out;
}

Expansion expand_on_this_stack(std::string name, std::string_view source, Host& host,
                               macro_rules::Edition edition, StackBound stack) {
  native::SourceMap map;
  const native::FileId file = map.add_file(std::move(name), source);
  std::vector<Diagnostic> diagnostics;
  Expansion result;
  const OriginalOffsets original(source);

  Result<TokenStream, native::LexError> lexed = native::lex(map, file);
  if (!lexed.ok()) {
    const native::LexError& error = lexed.error();
    diagnostics.push_back(Diagnostic{.message = error.message,
                                     .range = source_range(map, file, error.span),
                                     .code = std::string(error.code)});
    result.failed = true;
  } else {
    const TokenStream& tokens = lexed.value();
    Expander expander(map, file, host, Imports::collect(tokens), edition, diagnostics, stack);
    const std::vector<Splice> splices = expander.run(tokens);
    result.failed = expander.failed();
    if (!result.failed) {
      // Expansions take their line breaks from the lexer's text, which has LF alone.
      const bool crlf = source.find("\r\n") != source.npos;
      std::size_t size = source.size();
      for (const Splice& splice : splices)
        size += splice.text.size();
      result.text.reserve(size);  // a bound when each splice replaces some source
      std::size_t done = 0;
      for (const Splice& splice : splices) {
        const std::size_t start = original.original(splice.start);
        result.text.append(source.substr(done, start - done));
        if (!crlf) {
          result.text += splice.text;
        } else {
          for (char c : splice.text) {
            if (c == '\n') result.text += '\r';
            result.text += c;
          }
        }
        done = original.original(splice.end);
      }
      result.text.append(source.substr(done));
    }
  }
  if (!diagnostics.empty()) {
    SourceLines lines(map.file_text(file));
    result.diagnostics.reserve(diagnostics.size());
    for (const Diagnostic& diagnostic : diagnostics) {
      result.diagnostics.push_back(published(diagnostic, map.file_name(file), lines, original));
    }
  }
  return result;
}

}  // namespace

Expansion expand_file(std::string name, std::string_view source, Host& host,
                      macro_rules::Edition edition) {
  Expansion result;
  // Walking the file recurses once per nesting level, as the engine does.
  run_on_deep_stack([&](StackBound stack) {
    result = expand_on_this_stack(std::move(name), source, host, edition, stack);
  });
  return result;
}

}  // namespace zindle::native
