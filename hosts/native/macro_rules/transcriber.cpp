#include "hosts/native/macro_rules/transcriber.h"

#include "hosts/native/lexer/lexer.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zindle::native::macro_rules {
namespace {

struct Failed {
  Diagnostic diagnostic;
};

class Transcriber {
 public:
  Transcriber(const Bindings& bindings, SourceMap* map, StackBound stack, Span span)
      : bindings_(bindings), map_(map), stack_(stack), span_(span) {}

  void trees(const std::vector<TranscriberTree>& trees, std::vector<TokenTree>& out) {
    descend();
    const std::size_t before = out.size();
    for (const TranscriberTree& tree : trees)
      one(tree, out);
    produced_ += out.size() - before;
  }

  std::size_t produced() const { return produced_; }

 private:
  // The match of metavariable `name` at the current repetition indices; null when the
  // rule binds no such name.
  const NamedMatch* lookup(const std::string& name) const {
    for (std::size_t i = 0; i < bindings_.names.size(); ++i) {
      if (bindings_.names[i] != name) continue;
      const NamedMatch* match = &bindings_.matches[i];
      for (std::size_t index : indices_) {
        if (!match->is_sequence) break;
        match = &match->repetitions[index];
      }
      return match;
    }
    return nullptr;
  }

  struct Size {
    bool constrained = false;
    std::size_t count = 0;
    std::string name;
  };

  void lockstep(const std::vector<TranscriberTree>& trees, Size& size, Span span) const {
    descend();
    for (const TranscriberTree& tree : trees) {
      if (tree.kind == TranscriberTree::Kind::MetaVar) {
        const NamedMatch* match = lookup(tree.name);
        if (match == nullptr || !match->is_sequence) continue;
        if (!size.constrained) {
          size = Size{true, match->repetitions.size(), tree.name};
        } else if (size.count != match->repetitions.size()) {
          throw Failed{Diagnostic{"meta-variable `" + size.name + "` repeats " +
                                      std::to_string(size.count) + " time" +
                                      (size.count == 1 ? "" : "s") + ", but `" + tree.name +
                                      "` repeats " + std::to_string(match->repetitions.size()) +
                                      " time" + (match->repetitions.size() == 1 ? "" : "s"),
                                  span,
                                  {},
                                  {}}};
        }
      } else {
        lockstep(tree.children, size, span);
      }
    }
  }

  Span join(Span first, Span last) const {
    if (map_ == nullptr) return first;
    return map_->join(first, last);
  }

  // `metavar` is the `$name` in the transcriber: the compiler's invisible delimiters stand
  // there.
  void fragment(const NamedMatch& match, Span metavar, std::vector<TokenTree>& out) const {
    // A fragment that already is one (forwarded from another macro) is not wrapped again.
    const bool forwarded = match.trees == 1 && match.first->group() != nullptr &&
                           match.first->group()->delimiter() == Delimiter::None;
    if (match.kind == FragmentKind::Ident || match.kind == FragmentKind::Tt || forwarded) {
      out.insert(out.end(), match.first, match.first + match.trees);
      return;
    }
    std::vector<TokenTree> inner;
    inner.insert(inner.end(), match.first, match.first + match.trees);
    Span span;
    if (!inner.empty()) {
      const TokenTree& last = inner.back();
      span = join(inner.front().span(), last.group() ? last.group()->span() : last.span());
    }
    Group group(Delimiter::None, TokenStream(std::move(inner)));
    group.set_spans(span, metavar, metavar);
    group.host.fragment = static_cast<std::uint8_t>(static_cast<std::uint8_t>(match.kind) + 1);
    out.emplace_back(std::move(group));
  }

  void one(const TranscriberTree& tree, std::vector<TokenTree>& out) {
    switch (tree.kind) {
      case TranscriberTree::Kind::Tokens:
        out.insert(out.end(), tree.token.first, tree.token.first + tree.token.trees);
        // The compiler transcribes each of its tokens standing alone: `+-` comes out as two
        // operators, `::$name` as `::` before a separate name.
        if (tree.token.kind != TokenKind::DocComment) stand_alone(out.back());
        return;
      case TranscriberTree::Kind::Delimited: {
        const Group& original = *tree.token.first->group();
        std::vector<TokenTree> inner;
        trees(tree.children, inner);
        Group group(original.delimiter(), TokenStream(std::move(inner)));
        group.set_spans(original.span(), original.span_open(), original.span_close());
        group.host.layout = original.host.layout;
        out.emplace_back(std::move(group));
        return;
      }
      case TranscriberTree::Kind::Crate: {
        Ident ident("$crate", false, tree.token.first->span());
        out.emplace_back(std::move(ident));
        return;
      }
      case TranscriberTree::Kind::MetaVar: {
        const NamedMatch* match = lookup(tree.name);
        if (match == nullptr) {
          // Not a metavariable of this rule: `$` and the name stay as written.
          out.emplace_back(Punct('$', Spacing::Alone, tree.span));
          out.insert(out.end(), tree.token.first, tree.token.first + tree.token.trees);
          return;
        }
        if (match->is_sequence) {
          throw Failed{Diagnostic{"variable `" + tree.name + "` is still repeating at this depth",
                                  join(tree.span, tree.token.first->span()),
                                  {},
                                  {}}};
        }
        fragment(*match, join(tree.span, tree.token.first->span()), out);
        return;
      }
      case TranscriberTree::Kind::Sequence: {
        Size size;
        lockstep(tree.children, size, tree.span);
        if (!size.constrained) {
          throw Failed{Diagnostic{
              "attempted to repeat an expression containing no syntax variables matched as "
              "repeating at this depth",
              tree.span,
              {},
              {}}};
        }
        if (size.count == 0 && tree.op == RepeatOp::OneOrMore) {
          throw Failed{Diagnostic{"this must repeat at least once", tree.span, {}, {}}};
        }
        for (std::size_t i = 0; i < size.count; ++i) {
          if (i > 0 && tree.separator) separator(*tree.separator, out);
          indices_.push_back(i);
          trees(tree.children, out);
          indices_.pop_back();
        }
        return;
      }
    }
  }

  static void stand_alone(TokenTree& tree) {
    if (Punct* punct = tree.punct(); punct != nullptr && punct->spacing() == Spacing::Joint) {
      Punct alone(punct->ch(), Spacing::Alone, punct->span());
      alone.host = punct->host;
      tree = TokenTree(alone);
    }
  }

  // A separator is one token to the compiler; its last character stands alone, and it
  // touches nothing it touched in the source (the repetition operator).
  static void separator(const Token& token, std::vector<TokenTree>& out) {
    out.insert(out.end(), token.first, token.first + token.trees);
    stand_alone(out.back());
    out.back().host().layout &= static_cast<std::uint8_t>(~layout::kTight);
  }

  void descend() const {
    if (stack_.reached()) throw Failed{Diagnostic{kTooDeepMessage, span_, {}, {}}};
  }

  const Bindings& bindings_;
  SourceMap* map_;
  StackBound stack_;
  Span span_;  // the transcriber's group
  std::vector<std::size_t> indices_;
  std::size_t produced_ = 0;
};

}  // namespace

TranscribeResult transcribe(const Rule& rule, const Bindings& bindings, SourceMap* map,
                            StackBound stack) {
  TranscribeResult result;
  Transcriber transcriber(bindings, map, stack, rule.transcriber_span);
  std::vector<TokenTree> out;
  try {
    transcriber.trees(rule.transcriber, out);
  } catch (Failed& failed) {
    result.error = std::move(failed.diagnostic);
    return result;
  }
  result.tokens = TokenStream(std::move(out));
  result.produced = transcriber.produced();
  return result;
}

}  // namespace zindle::native::macro_rules
