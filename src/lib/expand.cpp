#include "src/lib/expand.h"

namespace zindle {

TokenStream macro_body(Host&, const TokenStream& input) { return input; }

}  // namespace zindle
