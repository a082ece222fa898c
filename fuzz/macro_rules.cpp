// The macro_rules! engine through the public expander: arbitrary text is read as a Rust
// file whose `macro_rules!` definitions are defined and whose calls are expanded, recursion,
// errors and all, and its diagnostics are drawn. The environment is empty, so every run of
// an input is the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zindle/zindle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  zindle::Options options;
  options.file_name = "fuzz.rs";
  const zindle::Expansion expanded = zindle::expand(source, options);
  const std::string drawn = zindle::render(expanded.diagnostics, source);
  // Expanding the same file again gives the same text: nothing depends on earlier runs.
  const zindle::Expansion again = zindle::expand(source, options);
  if (expanded.text != again.text || drawn != zindle::render(again.diagnostics, source)) {
    __builtin_trap();
  }
  return 0;
}
