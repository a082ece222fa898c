#include "src/lib/expand.h"

#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "src/attr/attr.h"
#include "src/lib/join_group.h"
#include "src/lib/token_cursor.h"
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

class Walk {
 public:
  Walk(Host& host, bool& did_join, bool flatten_simple_groups, std::size_t depth)
      : host_(host),
        did_join_(did_join),
        flatten_simple_groups_(flatten_simple_groups),
        depth_(depth) {}

  Result<TokenStream> run(const TokenStream& input) {
    TokenCursor cursor(input);
    for (;;) {
      const TokenTree* tree = cursor.next();
      if (held_group_) place_held_group(tree, cursor);
      if (tree == nullptr) return TokenStream(std::move(output_));

      if (const Punct* punct = tree->punct()) {
        context_ = next_context(context_, *punct);
        output_.push_back(*tree);
      } else if (const Group* group = tree->group()) {
        ZINDLE_TRY(handle_group(*group));
        context_ = PunctContext::Plain;
      } else {
        output_.push_back(*tree);
        context_ = PunctContext::Plain;
      }
    }
  }

 private:
  // An invisible group held back for one token: replaced by its content when `::` follows.
  void place_held_group(const TokenTree* tree, const TokenCursor& cursor) {
    const bool path_sep_follows = tree != nullptr && tree->punct() != nullptr &&
                                  tree->punct()->is(':') &&
                                  tree->punct()->spacing() == Spacing::Joint &&
                                  cursor.peek() != nullptr && cursor.peek()->is_punct(':');
    if (path_sep_follows) {
      append_trees(output_, held_group_->stream());
      did_join_ = true;
    } else {
      output_.emplace_back(std::move(*held_group_));
    }
    held_group_.reset();
  }

  Status handle_group(const Group& group) {
    const TokenStream& content = group.stream();
    const Span span = group.span();
    const Delimiter delimiter = group.delimiter();

    if (delimiter == Delimiter::Bracket && is_join_group(content)) {
      Result<TokenStream> joined = expand_join_group(host_, content, span);
      ZINDLE_TRY(joined);
      append_trees(output_, joined.value());
      did_join_ = true;
      return ok_status();
    }

    if (flatten_simple_groups_ && delimiter == Delimiter::None && is_simple_group(content)) {
      append_trees(output_, content);
      did_join_ = true;
      return ok_status();
    }

    const bool is_attribute =
        delimiter == Delimiter::Bracket &&
        (context_ == PunctContext::AfterHash || context_ == PunctContext::AfterHashBang);
    if (depth_ >= kMaxNesting) return Error(span, kTooDeepMessage);
    bool inner_changed = false;
    Result<TokenStream> inner =
        Walk(host_, inner_changed, flatten_simple_groups_ && !is_attribute, depth_ + 1)
            .run(content);
    ZINDLE_TRY(inner);
    if (is_attribute) {
      inner = attr::expand_attr(host_, inner.value(), span, inner_changed);
      ZINDLE_TRY(inner);
    }

    std::optional<Group> rebuilt;
    if (inner_changed) {
      rebuilt.emplace(delimiter, std::move(inner.value()));
      rebuilt->set_span(span);
      did_join_ = true;
    }
    const Group& result = rebuilt ? *rebuilt : group;

    if (delimiter != Delimiter::None) {
      output_.emplace_back(result);
    } else if (context_ == PunctContext::AfterPathSep) {
      append_trees(output_, result.stream());
      did_join_ = true;
    } else {
      held_group_ = result;
    }
    return ok_status();
  }

  Host& host_;
  bool& did_join_;
  const bool flatten_simple_groups_;
  const std::size_t depth_;
  std::vector<TokenTree> output_;
  PunctContext context_ = PunctContext::Plain;
  std::optional<Group> held_group_;
};

Error internal_error(std::string_view what) {
  return Error(Span{}, "zindle: internal error: " + std::string(what));
}

// The macro body's own logic, on whatever stack the caller runs it.
Result<TokenStream> expand_here(Host& host, const TokenStream& input) {
  bool did_join = false;
  const TokenStream copy = input;
  Result<TokenStream> expanded = expand(host, copy, did_join, true);
  if (expanded.ok() && !did_join) return input;
  return expanded;
}

// Runs `work` on the deep stack; a failure of any kind comes back as an internal error.
std::optional<Error> run_contained(const std::function<void()>& work) {
  try {
    run_on_deep_stack(work);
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
                           bool flatten_simple_groups) {
  return Walk(host, did_join, flatten_simple_groups, 0).run(input);
}

TokenStream macro_body(Host& host, const TokenStream& input) {
  std::optional<TokenStream> output;
  const std::optional<Error> failure = run_contained([&] {
    Result<TokenStream> expanded = expand_here(host, input);
    output = expanded.ok() ? std::move(expanded.value()) : expanded.error().to_compile_error(host);
  });
  if (failure) return failure->to_compile_error(host);
  return std::move(*output);
}

Result<TokenStream> expand_invocation(Host& host, const TokenStream& input) {
  std::optional<Result<TokenStream>> result;
  const std::optional<Error> failure =
      run_contained([&] { result.emplace(expand_here(host, input)); });
  if (failure) return *failure;
  return std::move(*result);
}

}  // namespace zindle
