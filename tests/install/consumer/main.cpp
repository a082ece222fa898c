// Expands Rust source that uses zindle's macros, prints the expansion, and prints what
// zindle had to say about it in the compiler's layout.
#include <iostream>
#include <string>

#include <zindle/zindle.h>

int main() {
  const std::string source =
      "zindle::item! { fn [< get_ env!(\"FIELD\") >]() -> u32 { 3 } }\n"
      "fn main() { println!(\"{}\", get_retries()); }\n";
  zindle::Options options;
  options.file_name = "src/main.rs";
  options.env = {{"FIELD", "retries"}};  // the only variable `env!` pieces can read
  const zindle::Expansion expansion = zindle::expand(source, options);
  std::cout << expansion.text;
  std::cerr << zindle::render(expansion.diagnostics, source);
  return expansion.failed ? 1 : 0;
}
