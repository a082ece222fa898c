#include "cli/expander.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "cli/diagnostic.h"
#include "cli/invocations.h"
#include "cli/layout.h"
#include "hosts/native/lexer/lexer.h"
#include "hosts/native/lexer/source_map.h"
#include "src/error/error.h"
#include "src/lib/expand.h"
#include "src/support/deep_stack.h"

namespace zindle::cli {
namespace {

// Offsets in the text the lexer saw, mapped back to the file as read: the source map drops
// a byte order mark and the CR of each CR LF, and the output keeps both.
class OriginalOffsets {
 public:
  explicit OriginalOffsets(std::string_view original) {
    if (original.starts_with("\xEF\xBB\xBF")) bom_ = 3;
    std::uint32_t seen = 0;
    for (std::size_t i = bom_; i < original.size(); ++i) {
      if (original[i] == '\r' && i + 1 < original.size() && original[i + 1] == '\n') {
        dropped_.push_back(seen);
        continue;
      }
      ++seen;
    }
  }

  std::size_t operator()(std::uint32_t offset) const {
    const auto before = std::lower_bound(dropped_.begin(), dropped_.end(), offset);
    return offset + bom_ + static_cast<std::size_t>(before - dropped_.begin());
  }

 private:
  std::size_t bom_ = 0;
  std::vector<std::uint32_t> dropped_;  // where each dropped CR stood, in the lexer's text
};

struct Splice {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::string text;
};

// What surrounds the stream being walked.
struct Scope {
  bool holds_items = false;     // the file, a module, an `impl` or `trait` body, ...
  bool in_macro_rules = false;  // inside the body of a `macro_rules!` definition
  std::size_t depth = 0;        // how many expansions the stream came out of
  std::size_t nesting = 0;      // groups and expansions walked into, for the stack's sake
  Span call_site;               // where errors without a place of their own point
  // Set for the file's own tokens: their invocations become splices of the text.
  std::vector<Splice>* splices = nullptr;
};

class Expander {
 public:
  Expander(native::SourceMap& map, native::FileId file, Host& host, Imports imports,
           std::vector<Diagnostic>& diagnostics, StackBound stack)
      : map_(map),
        file_(file),
        host_(host),
        imports_(std::move(imports)),
        diagnostics_(diagnostics),
        stack_(stack) {}

  // The splices that put the expansions in place of the file's invocations.
  std::vector<Splice> run(const TokenStream& tokens) {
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
  // Rewrites `stream` with its invocations expanded; nothing when it holds none.
  Result<std::optional<TokenStream>> walk(const TokenStream& stream, const Scope& scope) {
    const std::span<const TokenTree> trees = stream.trees();
    std::vector<TokenTree> out;
    bool changed = false;
    for (std::size_t i = 0; i < trees.size();) {
      if (const std::optional<std::size_t> body = macro_rules_body(trees, i)) {
        out.insert(out.end(), trees.begin() + i, trees.begin() + *body);
        Scope inner = scope;
        inner.holds_items = false;
        inner.in_macro_rules = true;
        ZINDLE_TRY(descend(trees[*body], inner, out, changed));
        i = *body + 1;
      } else if (const std::optional<Invocation> invocation =
                     match_invocation(trees, i, imports_)) {
        Result<std::size_t> next = invoke(trees, *invocation, scope, out, changed);
        ZINDLE_TRY(next);
        i = next.value();
      } else if (const Group* group = trees[i].group()) {
        Scope inner = scope;
        inner.holds_items = group->delimiter() == Delimiter::Brace && is_item_list(trees, i);
        ZINDLE_TRY(descend(trees[i], inner, out, changed));
        ++i;
      } else {
        out.push_back(trees[i]);
        ++i;
      }
    }
    if (!changed) return std::optional<TokenStream>();
    return std::optional<TokenStream>(TokenStream(std::move(out)));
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
          Diagnostic{Level::Note,
                     "`" + invocation.written +
                         "` left as written: its input holds `macro_rules!` metavariables",
                     range(map_.is_default(path) ? site : path)});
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
        inner.depth > kRecursionLimit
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
    diagnostics_.push_back(
        Diagnostic{Level::Error, error.message(), range(error.first_span(), error.last_span())});
    failed_ = true;
  }

  native::SourceMap& map_;
  native::FileId file_;
  Host& host_;
  const Imports imports_;
  std::vector<Diagnostic>& diagnostics_;
  const StackBound stack_;
  bool failed_ = false;
};

ExpandedFile expand_on_this_stack(std::string name, std::string_view source, Host& host,
                                  RenderOptions options, StackBound stack) {
  native::SourceMap map;
  const native::FileId file = map.add_file(std::move(name), source);
  std::vector<Diagnostic> diagnostics;
  ExpandedFile result;

  Result<TokenStream, native::LexError> lexed = native::lex(map, file);
  if (!lexed.ok()) {
    const native::LexError& error = lexed.error();
    diagnostics.push_back(
        Diagnostic{Level::Error, error.message, source_range(map, file, error.span)});
    result.failed = true;
  } else {
    const TokenStream& tokens = lexed.value();
    Expander expander(map, file, host, Imports::collect(tokens), diagnostics, stack);
    const std::vector<Splice> splices = expander.run(tokens);
    result.failed = expander.failed();
    if (!result.failed) {
      const OriginalOffsets original(source);
      // Expansions take their line breaks from the lexer's text, which has LF alone.
      const bool crlf = source.find("\r\n") != source.npos;
      std::size_t done = 0;
      for (const Splice& splice : splices) {
        const std::size_t start = original(splice.start);
        result.text.append(source.substr(done, start - done));
        for (char c : splice.text) {
          if (c == '\n' && crlf) result.text += '\r';
          result.text += c;
        }
        done = original(splice.end);
      }
      result.text.append(source.substr(done));
    }
  }
  DiagnosticRenderer renderer(map, options);
  for (const Diagnostic& diagnostic : diagnostics) {
    result.diagnostics += renderer.render(diagnostic);
  }
  return result;
}

}  // namespace

ExpandedFile expand_file(std::string name, std::string_view source, Host& host,
                         RenderOptions options) {
  ExpandedFile result;
  // Walking the file recurses once per nesting level, as the engine does.
  run_on_deep_stack([&](StackBound stack) {
    result = expand_on_this_stack(std::move(name), source, host, options, stack);
  });
  return result;
}

}  // namespace zindle::cli
