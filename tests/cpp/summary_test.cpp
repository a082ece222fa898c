// The line zindle-expand writes after the diagnostics, in rustc 1.95's words: what rustc
// printed for files with these errors, warnings and codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/summary.h"

namespace zindle::cli {
namespace {

zindle::Diagnostic diagnostic(zindle::Level level, std::string code = {}) {
  return zindle::Diagnostic{.level = level, .message = "m", .code = std::move(code)};
}

TEST(Summary, AsTheCompilerCounts) {
  using zindle::Level;
  struct Case {
    std::vector<zindle::Diagnostic> diagnostics;
    std::size_t unreadable;  // files that could not be read
    const char* summary;
  };
  const Case cases[] = {
      {{}, 0, ""},
      // Notes count for nothing, and children are not counted.
      {{diagnostic(Level::Note)}, 0, ""},
      {{diagnostic(Level::Error)}, 0, "error: aborting due to 1 previous error\n\n"},
      {{diagnostic(Level::Error), diagnostic(Level::Note)},
       1,
       "error: aborting due to 2 previous errors\n\n"},
      {{diagnostic(Level::Error), diagnostic(Level::Warning)},
       0,
       "error: aborting due to 1 previous error; 1 warning emitted\n\n"},
      {{diagnostic(Level::Warning), diagnostic(Level::Warning), diagnostic(Level::Warning)},
       0,
       "warning: 3 warnings emitted\n\n"},
      {{diagnostic(Level::Error, "E0758")},
       0,
       "error: aborting due to 1 previous error\n\n"
       "For more information about this error, try `rustc --explain E0758`.\n"},
      {{diagnostic(Level::Error, "E0768"), diagnostic(Level::Error, "E0758"),
        diagnostic(Level::Error, "E0768")},
       0,
       "error: aborting due to 3 previous errors\n\n"
       "Some errors have detailed explanations: E0758, E0768.\n"
       "For more information about an error, try `rustc --explain E0758`.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    Summary summary;
    summary.count(c.diagnostics);
    for (std::size_t i = 0; i < c.unreadable; ++i)
      summary.count_error();
    EXPECT_EQ(summary.render({}), c.summary);
  }
  // In colour, as `rustc --color always` writes it.
  Summary coded;
  coded.count(std::vector{diagnostic(Level::Error, "E0758")});
  EXPECT_EQ(coded.render({.color = true}),
            "\x1b[1m\x1b[91merror\x1b[0m\x1b[1m: aborting due to 1 previous error\x1b[0m\n\n"
            "\x1b[1mFor more information about this error, try `rustc --explain "
            "E0758`.\x1b[0m\n");
}

}  // namespace
}  // namespace zindle::cli
