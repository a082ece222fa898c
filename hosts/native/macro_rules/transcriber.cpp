#include "hosts/native/macro_rules/transcriber.h"

#include "hosts/native/lexer/lexer.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zindle::native::macro_rules {
namespace {

bool is_doc(const TokenTree& tree) {
  return (tree.host().layout & layout::kDoc) != 0;
}

// The value of a string literal as the lexer wrote it for a doc comment.
std::string unescaped(std::string_view literal) {
  std::string out;
  if (literal.size() < 2) return out;
  const std::string_view body = literal.substr(1, literal.size() - 2);
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      out += body[i];
      continue;
    }
    const char c = body[++i];
    switch (c) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '0':
        out += '\0';
        break;
      case 'u': {
        const std::size_t close = body.find('}', i);
        const std::string hex(body.substr(i + 2, close - i - 2));
        const unsigned long code = std::stoul(hex, nullptr, 16);
        if (code < 0x80) {
          out += static_cast<char>(code);
        } else if (code < 0x800) {
          out += static_cast<char>(0xC0 | (code >> 6));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
          out += static_cast<char>(0xE0 | (code >> 12));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          out += static_cast<char>(0xF0 | (code >> 18));
          out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
          out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          out += static_cast<char>(0x80 | (code & 0x3F));
        }
        i = close;
        break;
      }
      default:
        out += c;
    }
  }
  return out;
}

// A doc comment that went through a macro comes out as the compiler writes it then: its
// text in a raw string literal, with as many `#` as the text needs.
Group raw_doc_group(const Group& group) {
  const TokenStream& content = group.stream();
  const std::string text = unescaped(content[2].literal()->text());
  std::size_t hashes = 0;
  std::size_t run = 0;
  for (char c : text) {
    run = c == '"' ? 1 : (c == '#' && run > 0 ? run + 1 : 0);
    hashes = std::max(hashes, run);
  }
  const std::string fence(hashes, '#');
  std::vector<TokenTree> inner{
      content[0], content[1], Literal("r" + fence + "\"" + text + "\"" + fence, content[2].span())};
  Group out(group.delimiter(), TokenStream(std::move(inner)));
  out.set_spans(group.span(), group.span_open(), group.span_close());
  out.host.layout = 0;
  return out;
}

// Whether `stream` holds a doc comment at any depth.
bool holds_doc(const TokenStream& stream) {
  for (const TokenTree& tree : stream) {
    if (is_doc(tree)) return true;
    if (const Group* group = tree.group(); group != nullptr && holds_doc(group->stream()))
      return true;
  }
  return false;
}

// Appends trees[0, count), doc comments written as the compiler writes them after a macro.
void copy_trees(const TokenTree* first, std::size_t count, std::vector<TokenTree>& out) {
  for (std::size_t i = 0; i < count; ++i) {
    const TokenTree& tree = first[i];
    const Group* group = tree.group();
    if (group != nullptr && is_doc(tree) && group->stream().size() == 3 &&
        group->stream()[2].literal() != nullptr) {
      out.emplace_back(raw_doc_group(*group));
    } else if (is_doc(tree)) {
      TokenTree copy = tree;
      copy.host().layout = 0;
      out.push_back(std::move(copy));
    } else if (group != nullptr && holds_doc(group->stream())) {
      std::vector<TokenTree> inner;
      copy_trees(group->stream().begin(), group->stream().size(), inner);
      Group rebuilt(group->delimiter(), TokenStream(std::move(inner)));
      rebuilt.set_spans(group->span(), group->span_open(), group->span_close());
      rebuilt.host.layout = group->host.layout;
      out.emplace_back(std::move(rebuilt));
    } else {
      out.push_back(tree);
    }
  }
}

struct Failed {
  Diagnostic diagnostic;
};

class Transcriber {
 public:
  Transcriber(const Bindings& bindings, SourceMap* map) : bindings_(bindings), map_(map) {}

  void trees(const std::vector<TranscriberTree>& trees, std::vector<TokenTree>& out) {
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

  void fragment(const NamedMatch& match, std::vector<TokenTree>& out) const {
    // A fragment that already is one (forwarded from another macro) is not wrapped again.
    const bool forwarded = match.trees == 1 && match.first->group() != nullptr &&
                           match.first->group()->delimiter() == Delimiter::None;
    if (match.kind == FragmentKind::Ident || match.kind == FragmentKind::Tt || forwarded) {
      copy_trees(match.first, match.trees, out);
      return;
    }
    std::vector<TokenTree> inner;
    copy_trees(match.first, match.trees, inner);
    Span span;
    if (!inner.empty()) {
      const TokenTree& last = inner.back();
      span = join(inner.front().span(), last.group() ? last.group()->span() : last.span());
    }
    Group group(Delimiter::None, TokenStream(std::move(inner)));
    group.set_span(span);
    out.emplace_back(std::move(group));
  }

  void one(const TranscriberTree& tree, std::vector<TokenTree>& out) {
    switch (tree.kind) {
      case TranscriberTree::Kind::Tokens:
        copy_trees(tree.token.first, tree.token.trees, out);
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
        fragment(*match, out);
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

  // A separator is one token to the compiler; its last character stands alone.
  static void separator(const Token& token, std::vector<TokenTree>& out) {
    copy_trees(token.first, token.trees, out);
    if (Punct* punct = out.back().punct()) {
      Punct alone(punct->ch(), Spacing::Alone, punct->span());
      alone.host = punct->host;
      out.back() = TokenTree(alone);
    }
  }

  const Bindings& bindings_;
  SourceMap* map_;
  std::vector<std::size_t> indices_;
  std::size_t produced_ = 0;
};

}  // namespace

TranscribeResult transcribe(const Rule& rule, const Bindings& bindings, SourceMap* map) {
  TranscribeResult result;
  Transcriber transcriber(bindings, map);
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
