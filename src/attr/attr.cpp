/*
 * Reads one attribute from left to right: an optional leading `::`, identifiers joined by `::`,
 * then either `=` with its pieces or a parenthesised list. A value of two or more pieces goes to
 * `do_zindle_name_value_attr`; a list goes to `expand_list`, which calls `expand_attr` again for
 * each stretch between commas. Anything else comes back as the same stream with `did_join` left
 * alone.
 */
#include "src/attr/attr.h"

#include <vector>

namespace zindle::attr {
namespace {

bool is_colon(const TokenTree& tree) {
  return tree.is_punct(':');
}

Result<TokenStream> expand_list(Host& host, const TokenStream& attribute, std::size_t path_len,
                                Span span, bool& did_join, StackBound stack) {
  const Group& list = *attribute[path_len].group();
  if (stack.reached()) return Error(list.span(), ErrorKind::TooDeep, kTooDeepMessage);
  // Shared by all items and never reset, so one joined item is enough to have the whole list
  // rebuilt.
  bool items_joined = false;
  std::vector<TokenTree> expanded;
  std::vector<TokenTree> item;
  auto flush_item = [&]() -> Status {
    Result<TokenStream> result =
        expand_attr(host, TokenStream(std::move(item)), list.span(), items_joined, stack);
    // The move left `item` in an unspecified state; it must be empty before the next item is
    // collected.
    item.clear();
    ZINDLE_TRY(result);
    for (const TokenTree& tree : result.value())
      expanded.push_back(tree);
    return ok_status();
  };

  for (const TokenTree& tree : list.stream()) {
    if (tree.is_punct(',')) {
      ZINDLE_TRY(flush_item());
      expanded.push_back(tree);
    } else {
      item.push_back(tree);
    }
  }
  // After a trailing comma nothing is left to expand, and the comma itself is already in
  // `expanded`.
  if (!item.empty()) ZINDLE_TRY(flush_item());
  if (!items_joined) return attribute;

  did_join = true;
  Group rebuilt(Delimiter::Parenthesis, TokenStream(std::move(expanded)));
  rebuilt.set_span(span);
  std::vector<TokenTree> trees(attribute.begin(), attribute.begin() + path_len);
  trees.emplace_back(std::move(rebuilt));
  return TokenStream(std::move(trees));
}

}  // namespace

bool is_stringlike(const TokenTree& token) {
  const TokenTree* current = &token;
  // An invisible group counts as its one token tree, at any depth.
  for (;;) {
    if (current->ident() != nullptr) return true;
    if (const Punct* punct = current->punct()) {
      if (punct->is('\'')) return true;
      // The first colon of a `::` is joint, so a path separator among the pieces is refused.
      return punct->is(':') && punct->spacing() == Spacing::Alone;
    }
    if (const Literal* literal = current->literal()) {
      const std::string& text = literal->text();
      // The first character rules out byte strings, bytes and characters; numbers, `r"..."` and
      // `c"..."` pass.
      return text.empty() || (text.front() != 'b' && text.front() != '\'');
    }
    const Group& group = *current->group();
    if (group.delimiter() != Delimiter::None || group.stream().size() != 1) return false;
    current = &group.stream()[0];
  }
}

Result<TokenStream> expand_attr(Host& host, const TokenStream& attribute, Span span, bool& did_join,
                                StackBound stack) {
  const std::size_t size = attribute.size();
  std::size_t i = 0;
  if (i < size && is_colon(attribute[i])) {
    if (i + 1 >= size || !is_colon(attribute[i + 1])) return attribute;
    i += 2;
  }
  if (i >= size || attribute[i].ident() == nullptr) return attribute;
  ++i;

  for (;;) {
    if (i >= size) return attribute;
    const TokenTree& tree = attribute[i];
    if (is_colon(tree)) {
      if (i + 2 < size && is_colon(attribute[i + 1]) && attribute[i + 2].ident() != nullptr) {
        i += 3;
        continue;
      }
      return attribute;
    }
    if (tree.is_punct('=')) {
      const std::size_t path_len = i;
      for (std::size_t v = path_len + 1; v < size; ++v) {
        if (!is_stringlike(attribute[v])) return attribute;
      }
      // One piece needs no joining: `doc = "a"` has size 3 and `path_len` 1, which leaves 1, while
      // `doc = "a" "b"` leaves 2.
      if (size - (path_len + 1) < 2) return attribute;
      did_join = true;
      return do_zindle_name_value_attr(host, attribute, span, path_len);
    }
    if (const Group* group = tree.group();
        group != nullptr && group->delimiter() == Delimiter::Parenthesis) {
      // The list has to be the last token, because `expand_list` rebuilds only the path and the
      // group and would drop whatever followed.
      if (i + 1 != size) return attribute;
      return expand_list(host, attribute, i, span, did_join, stack);
    }
    return attribute;
  }
}

}  // namespace zindle::attr
