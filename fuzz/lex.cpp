// The native lexer and printer on arbitrary text: lexing either gives an error with a span
// inside the file or trees whose spans all are, and the trees print as UTF-8. The printed text is
// not lexed again: the compiler's printer, which this one follows, drops spaces between
// tokens that were apart in the source, so `9 .` prints as `9.` (one float literal) and
// `0xc .0` as `0xc.0` (no literal at all).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "hosts/native/lexer/lexer.h"
#include "hosts/native/lexer/source_map.h"
#include "hosts/native/printer.h"
#include "text/unicode/utf8.h"

namespace zindle::fuzz {
namespace {

void run(std::string_view text) {
  // The check the compiler plug-in makes, without trees, refuses what the lexer refuses.
  check(native::lexes_cleanly(text) == native::lex_text(text).has_value(),
        "the check without trees and the lexer disagree");
  native::SourceMap map;
  const native::FileId file = map.add_file("input.rs", text);
  auto lexed = native::lex(map, file);
  if (!lexed.ok()) {
    check(!lexed.error().message.empty(), "lex error without a message");
    check_span(map, lexed.error().span);
    return;
  }
  const TokenStream& stream = lexed.value();
  check_spans(map, stream);

  check(utf8::is_valid(native::print(stream)), "printed text is not UTF-8");

  // The standalone entry points see the same text without a source map.
  (void)native::is_single_literal(text);
}

}  // namespace
}  // namespace zindle::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zindle::fuzz::run(zindle::fuzz::as_text(data, size));
  return 0;
}
