#include "src/lib/expand.h"

#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "src/attr/attr.h"
#include "src/lib/fragment_grouping.h"
#include "src/lib/join_group.h"
#include "src/support/deep_stack.h"

namespace zindle {
namespace {

// The punctuation just before the current token.
enum class PunctContext { Plain, AfterJointColon, AfterPathSep, AfterHash, AfterHashBang };

PunctContext next_context(PunctContext before, const Punct& punct) {
  switch (punct.ch()) {
    case '#':
      return PunctContext::AfterHash;
    case '!':
      return before == PunctContext::AfterHash ? PunctContext::AfterHashBang : PunctContext::Plain;
    case ':':
      // The second colon completes `::` whatever its spacing; a third starts a new pair
      // only if it is joint.
      if (before == PunctContext::AfterJointColon) return PunctContext::AfterPathSep;
      return punct.spacing() == Spacing::Joint ? PunctContext::AfterJointColon
                                               : PunctContext::Plain;
    default:
      return PunctContext::Plain;
  }
}

void append_trees(std::vector<TokenTree>& output, const TokenStream& stream) {
  output.insert(output.end(), stream.begin(), stream.end());
}

// Rebuilds one level of a stream. Tokens that stay as they are are not copied until the
// first change: a level that changes nothing returns its input itself.
class Walk {
 public:
  Walk(Host& host, std::vector<Segment>& segments, bool& did_join, bool flatten_simple_groups,
       std::size_t depth, StackBound stack)
      : host_(host),
        segments_(segments),
        did_join_(did_join),
        flatten_simple_groups_(flatten_simple_groups),
        depth_(depth),
        stack_(stack) {}

  Result<TokenStream> run(const TokenStream& input) {
    input_ = input.trees();
    for (std::size_t i = 0;; ++i) {
      const TokenTree* tree = i < input_.size() ? &input_[i] : nullptr;
      if (held_group_) place_held_group(i);
      if (tree == nullptr) break;

      if (const Punct* punct = tree->punct()) {
        context_ = next_context(context_, *punct);
        keep(*tree);
      } else if (const Group* group = tree->group()) {
        ZINDLE_TRY(handle_group(*tree, *group));
        context_ = PunctContext::Plain;
      } else {
        keep(*tree);
        context_ = PunctContext::Plain;
      }
    }
    if (!changed_) return input;
    // Outside attributes, where a fragment is an operand and not a value of its own.
    if (flatten_simple_groups_) parenthesize_fragments(output_);
    return TokenStream(std::move(output_));
  }

 private:
  // The input tree `tree` goes to the output as it is.
  void keep(const TokenTree& tree) {
    if (changed_) {
      output_.push_back(tree);
    } else {
      ++kept_;
    }
  }

  // Called before the output first differs from the input: copies what was kept so far.
  void change() {
    if (changed_) return;
    changed_ = true;
    did_join_ = true;
    output_.reserve(input_.size());
    output_.assign(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(kept_));
  }

  // An invisible group held back for one token: replaced by its content when `::` follows.
  // `next` is the index of the token after it.
  void place_held_group(std::size_t next) {
    const bool path_sep_follows = next + 1 < input_.size() && input_[next].punct() != nullptr &&
                                  input_[next].punct()->is(':') &&
                                  input_[next].punct()->spacing() == Spacing::Joint &&
                                  input_[next + 1].is_punct(':');
    if (path_sep_follows) {
      change();
      append_trees(output_, held_group_->stream());
    } else if (held_rebuilt_) {
      change();
      output_.emplace_back(std::move(*held_group_));
    } else {
      keep(input_[next - 1]);
    }
    held_group_.reset();
  }

  Status handle_group(const TokenTree& tree, const Group& group) {
    const TokenStream& content = group.stream();
    const Span span = group.span();
    const Delimiter delimiter = group.delimiter();

    if (delimiter == Delimiter::Bracket && is_join_group(content)) {
      change();
      return append_join_group(host_, content, span, segments_, output_);
    }

    if (flatten_simple_groups_ && delimiter == Delimiter::None && is_simple_group(content)) {
      change();
      append_trees(output_, content);
      return ok_status();
    }

    const bool is_attribute =
        delimiter == Delimiter::Bracket &&
        (context_ == PunctContext::AfterHash || context_ == PunctContext::AfterHashBang);
    if (depth_ >= kMaxNesting || stack_.reached())
      return Error(span, ErrorKind::TooDeep, kTooDeepMessage);
    bool inner_changed = false;
    Result<TokenStream> inner = Walk(host_, segments_, inner_changed,
                                     flatten_simple_groups_ && !is_attribute, depth_ + 1, stack_)
                                    .run(content);
    ZINDLE_TRY(inner);
    if (is_attribute) {
      inner = attr::expand_attr(host_, inner.value(), span, inner_changed, stack_);
      ZINDLE_TRY(inner);
    }

    std::optional<Group> rebuilt;
    if (inner_changed) {
      rebuilt.emplace(delimiter, std::move(inner.value()));
      rebuilt->set_span(span);
    }
    const Group& result = rebuilt ? *rebuilt : group;

    if (delimiter != Delimiter::None) {
      if (rebuilt) {
        change();
        output_.emplace_back(std::move(*rebuilt));
      } else {
        keep(tree);
      }
    } else if (context_ == PunctContext::AfterPathSep) {
      change();
      append_trees(output_, result.stream());
    } else {
      held_group_ = result;
      held_rebuilt_ = rebuilt.has_value();
    }
    return ok_status();
  }

  Host& host_;
  // Where every join group of the walk is read, so that they share one allocation.
  std::vector<Segment>& segments_;
  bool& did_join_;
  const bool flatten_simple_groups_;
  const std::size_t depth_;
  const StackBound stack_;
  std::span<const TokenTree> input_;
  // While nothing changed, the output is the first `kept_` input trees and `output_` is
  // empty; after, `output_` holds it.
  bool changed_ = false;
  std::size_t kept_ = 0;
  std::vector<TokenTree> output_;
  PunctContext context_ = PunctContext::Plain;
  std::optional<Group> held_group_;
  bool held_rebuilt_ = false;
};

Error internal_error(std::string_view what) {
  return Error(Span{}, ErrorKind::Internal, "zindle: internal error: " + std::string(what));
}

// The macro body's own logic, on whatever stack the caller runs it.
Result<TokenStream> expand_here(Host& host, const TokenStream& input, StackBound stack) {
  bool did_join = false;
  const TokenStream copy = input;
  Result<TokenStream> expanded = expand(host, copy, did_join, true, stack);
  if (expanded.ok() && !did_join) return input;
  return expanded;
}

// Runs `work`; a failure of any kind comes back as an internal error.
template <typename Work>
std::optional<Error> contained(const Work& work) {
  try {
    work();
  } catch (const std::bad_alloc&) {
    return internal_error("out of memory");
  } catch (const std::exception& exception) {
    return internal_error(exception.what());
  } catch (...) {
    return internal_error("unknown failure");
  }
  return std::nullopt;
}

}  // namespace

bool is_simple_group(const TokenStream& content) {
  const std::size_t size = content.size();
  if (size == 0) return false;
  if (size == 1 && content[0].literal() != nullptr) return true;
  if (size == 2 && content[0].is_punct('\'') && content[1].ident() != nullptr) return true;
  if (content[0].ident() == nullptr) return false;
  for (std::size_t i = 1; i < size; i += 3) {
    if (i + 2 >= size) return false;
    const Punct* first = content[i].punct();
    const Punct* second = content[i + 1].punct();
    if (first == nullptr || !first->is(':') || first->spacing() != Spacing::Joint ||
        second == nullptr || !second->is(':') || second->spacing() != Spacing::Alone ||
        content[i + 2].ident() == nullptr) {
      return false;
    }
  }
  return true;
}

Result<TokenStream> expand(Host& host, const TokenStream& input, bool& did_join,
                           bool flatten_simple_groups, StackBound stack) {
  std::vector<Segment> segments;
  return Walk(host, segments, did_join, flatten_simple_groups, 0, stack).run(input);
}

TokenStream macro_body(Host& host, const TokenStream& input) {
  std::optional<TokenStream> output;
  const std::optional<Error> failure = contained([&] {
    run_on_deep_stack([&](StackBound stack) {
      Result<TokenStream> expanded = expand_here(host, input, stack);
      output =
          expanded.ok() ? std::move(expanded.value()) : expanded.error().to_compile_error(host);
    });
  });
  if (failure) return failure->to_compile_error(host);
  return std::move(*output);
}

Result<TokenStream> expand_invocation(Host& host, const TokenStream& input) {
  std::optional<Result<TokenStream>> result;
  const std::optional<Error> failure = contained([&] {
    run_on_deep_stack([&](StackBound stack) { result.emplace(expand_here(host, input, stack)); });
  });
  if (failure) return *failure;
  return std::move(*result);
}

Result<TokenStream> expand_invocation(Host& host, const TokenStream& input, StackBound stack) {
  std::optional<Result<TokenStream>> result;
  const std::optional<Error> failure =
      contained([&] { result.emplace(expand_here(host, input, stack)); });
  if (failure) return *failure;
  return std::move(*result);
}

}  // namespace zindle
