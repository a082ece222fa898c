// Error codes the compiler gives the lexer errors that the native lexer reports too.
#pragma once

#include <string_view>

namespace zindle::native {

// The compiler's explanation of `code` (`E0758`), as its JSON diagnostics carry it; empty
// for a code it has none of here.
std::string_view error_code_explanation(std::string_view code);

}  // namespace zindle::native
