// Lexes a snippet with join groups, expands it with the engine and prints the result;
// fails when the expansion is not the expected one.
#include <iostream>
#include <string>

#include "hosts/native/lexer/lexer.h"
#include "hosts/native/lexer/source_map.h"
#include "hosts/native/native_host.h"
#include "hosts/native/printer.h"
#include "src/lib/expand.h"

int main() {
  zindle::native::SourceMap map;
  const zindle::native::FileId file =
      map.add_file("snippet.rs", "fn [< get_ env!(\"FIELD\") >]() -> u32 { [< MaxValue:snake >] }");
  auto lexed = zindle::native::lex(map, file);
  if (!lexed.ok()) {
    std::cerr << "lex error: " << lexed.error().message << '\n';
    return 1;
  }
  zindle::native::NativeHost host({{"FIELD", "retries"}}, /*inherit_environment=*/false);
  const std::string printed = zindle::native::print(zindle::macro_body(host, lexed.value()));
  std::cout << printed << '\n';
  const std::string expected = "fn get_retries() -> u32 { max_value }";
  if (printed != expected) {
    std::cerr << "expected: " << expected << '\n';
    return 1;
  }
  return 0;
}
