// Names and printed values for the cases of parameterised tables, so that a failure says
// which case failed and what it held instead of `Suite.Test/24` and a byte dump.
//
//   void PrintTo(const Case& c, std::ostream* os) {
//     print_case(*os, "input", c.input, "expected", c.expected);
//   }
//   const auto kWalk = ::testing::Values(Case{"fn [< a b >]() {}", "fn ab () {}"}, ...);
//   INSTANTIATE_TEST_SUITE_P(Walk, ExpandTable, kWalk, case_names(kWalk, &Case::input));
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace zindle::testing {

// A test name for text that shows a case's input: ASCII letters, digits and `_` are kept,
// operators are spelled (`+` plus, `::` colon_colon), other characters by code point
// (`é` u00E9); spaces, brackets (the join group's `[<` `>]` too), quotes, backslashes, `,`
// and `;` only separate words, unless the text has nothing else. Long text is cut to its
// first words. Never empty, and never digits alone (`1` is num_1).
std::string name_from_text(std::string_view text);

// `names` made unique by appending `_case` and its index to each name that is not.
std::vector<std::string> unique_names(std::vector<std::string> names);

// The text quoted, with escapes for quotes, backslashes, control characters, bytes that are
// not UTF-8 (`\xFF`) and characters that would not show (`\u{200B}`, combining accents).
std::string quoted(std::string_view text);

inline std::string_view label_text(const char* text) {
  return text == nullptr ? std::string_view() : std::string_view(text);
}
inline std::string_view label_text(std::string_view text) {
  return text;
}

// A name generator for `INSTANTIATE_TEST_SUITE_P` over `table`, the `::testing::Values`
// of the cases: each case is named by its own `name` where it has one, else by
// `name_from_text` of its `labels` (members or functions of the case, each giving text)
// joined by spaces. Only names that would repeat within the table get the case's index
// appended. The table must outlive the tests' registration: one at namespace scope does.
template <typename Table, typename... Labels>
auto case_names(const Table& table, Labels... labels) {
  static_assert(sizeof...(Labels) > 0, "case_names needs what to name the cases by");
  return [&table, labels...](const auto& info) {
    using Case = std::decay_t<decltype(info.param)>;
    // What `Values` gives is walked only as the generator it converts to.
    const ::testing::internal::ParamGenerator<Case> cases = table;
    std::vector<std::string> names;
    for (const Case& c : cases) {
      const char* own_name = nullptr;
      if constexpr (requires { c.name; }) own_name = c.name;
      if (own_name != nullptr) {
        names.push_back(name_from_text(own_name));
        continue;
      }
      std::string text;
      ((text += text.empty() ? "" : " ", text += label_text(std::invoke(labels, c))), ...);
      names.push_back(name_from_text(text));
    }
    return unique_names(std::move(names)).at(info.index);
  };
}

inline void print_value(std::ostream& os, const char* text) {
  if (text == nullptr) {
    os << "nullptr";
  } else {
    os << quoted(text);
  }
}
inline void print_value(std::ostream& os, std::string_view text) {
  os << quoted(text);
}
inline void print_value(std::ostream& os, bool value) {
  os << (value ? "true" : "false");
}
template <typename Number, typename = std::enable_if_t<std::is_arithmetic_v<Number>>>
void print_value(std::ostream& os, Number value) {
  os << value;
}

inline void print_fields(std::ostream&) {}
template <typename Value, typename... Rest>
void print_fields(std::ostream& os, const char* field, const Value& value, const Rest&... rest) {
  os << field << ": ";
  print_value(os, value);
  if constexpr (sizeof...(Rest) > 0) {
    os << ", ";
    print_fields(os, rest...);
  }
}

// Prints a case as `{field: value, ...}` from pairs of field names and values; strings are
// quoted and escaped, a null string is `nullptr`.
template <typename... Fields>
void print_case(std::ostream& os, const Fields&... fields) {
  static_assert(sizeof...(Fields) % 2 == 0, "print_case takes pairs of field names and values");
  os << '{';
  print_fields(os, fields...);
  os << '}';
}

}  // namespace zindle::testing
