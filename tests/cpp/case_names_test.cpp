// The names and printed values of table cases. A name that is not a valid gtest name, or
// that repeats within a table, stops the whole test binary before any test runs.
#include "tests/cpp/case_names.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zindle::testing {
namespace {

TEST(CaseNames, FromText) {
  struct Named {
    const char* text;
    const char* name;
  };
  for (const Named& c : {
           Named{"a + b", "a_plus_b"},
           Named{"x::y", "x_colon_colon_y"},
           Named{"fn [< get_ value >]() {}", "fn_get__value"},
           Named{"doc = \"a\" 'b", "doc_eq_a_tick_b"},
           Named{"Straße", "Stra_u00DF_e"},
           Named{"a\xFF", "a_xFF"},
           Named{"1", "num_1"},
           Named{"(1)", "num_1"},
           Named{"\"\"", "quote_quote"},
           Named{"[< >]", "lbracket_lt_space_gt_rbracket"},
           Named{"", "empty"},
           Named{"one two three four five six seven eight nine",
                 "one_two_three_four_five_six_seven_eight"},
           Named{"an_identifier_longer_than_any_name_can_be",
                 "an_identifier_longer_than_any_name_can_b"},
       }) {
    EXPECT_EQ(name_from_text(c.text), c.name) << quoted(c.text);
  }
}

TEST(CaseNames, OnlyNamesThatRepeatGetTheirIndex) {
  // Indexing the first two `a` makes the second meet the last name, which then needs one.
  EXPECT_EQ(unique_names({"a", "b", "a", "a_case2"}),
            (std::vector<std::string>{"a_case0", "b", "a_case2", "a_case2_case3"}));
  EXPECT_EQ(unique_names({"a", "b"}), (std::vector<std::string>{"a", "b"}));
}

TEST(CaseNames, QuotedShowsWhatWouldNotShow) {
  EXPECT_EQ(quoted("a\"\\\n\t\x01\xFF"), R"("a\"\\\n\t\x01\xFF")");
  // A combining accent, a zero-width space; letters stay as they are.
  EXPECT_EQ(quoted("e\xCC\x81 \xE2\x80\x8B é"), R"("e\u{301} \u{200B} é")");
}

TEST(CaseNames, PrintCaseNamesEveryField) {
  std::ostringstream out;
  print_case(out, "text", static_cast<const char*>(nullptr), "number", 2, "flag", true);
  EXPECT_EQ(out.str(), "{text: nullptr, number: 2, flag: true}");
}

}  // namespace
}  // namespace zindle::testing
