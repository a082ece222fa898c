// The macro_rules! engine through zindle-expand's file expander: arbitrary text is read as
// a Rust file whose `macro_rules!` definitions are defined and whose calls are expanded,
// recursion, errors and all. The environment is empty, so every run of an input is the same.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hosts/native/expander/expander.h"
#include "hosts/native/native_host.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view source(reinterpret_cast<const char*>(data), size);
  zindle::native::NativeHost host({}, false);
  const zindle::native::ExpandedFile expanded =
      zindle::native::expand_file("fuzz.rs", source, host, zindle::native::RenderOptions{});
  // Expanding the same file again gives the same text: nothing depends on earlier runs.
  const zindle::native::ExpandedFile again =
      zindle::native::expand_file("fuzz.rs", source, host, zindle::native::RenderOptions{});
  if (expanded.text != again.text || expanded.diagnostics != again.diagnostics) __builtin_trap();
  return 0;
}
