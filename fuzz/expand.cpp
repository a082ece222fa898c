// The engine over the native host: arbitrary text is lexed and expanded as the content of
// one macro call. The environment is a fixed map, so every run of an input is the same.
//
// `$( ... )` in the input stands for an invisible group around its content, the way
// `macro_rules!` hands substituted fragments over; the lexer alone never makes one.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "hosts/native/lexer/lexer.h"
#include "hosts/native/lexer/source_map.h"
#include "hosts/native/native_host.h"
#include "hosts/native/printer.h"
#include "src/lib/expand.h"

namespace zindle::fuzz {
namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

Environment environment() {
  return {{"PREFIX", "app"},       {"NAME", "Widget"}, {"EMPTY", ""},
          {"SPACED", "two words"}, {"DIGITS", "1x"},   {"UNICODE", "Straße"},
          {"QUOTE", "a\"b\\c"},    {"KEYWORD", "fn"},  {"DASHED", "data-store"}};
}

// Streams without `$( ... )` come back as they were (the same storage), so the engine sees
// the lexer's own streams wherever the marker is not used.
TokenStream with_invisible_groups(const TokenStream& stream) {
  std::vector<TokenTree> out;
  out.reserve(stream.size());
  bool changed = false;
  for (std::size_t i = 0; i < stream.size(); ++i) {
    const TokenTree& tree = stream[i];
    if (const Group* group = tree.group()) {
      TokenStream content = with_invisible_groups(group->stream());
      if (content.same_as(group->stream())) {
        out.push_back(tree);
        continue;
      }
      Group copy(group->delimiter(), std::move(content));
      copy.set_spans(group->span(), group->span_open(), group->span_close());
      copy.host = group->host;
      out.emplace_back(std::move(copy));
      changed = true;
      continue;
    }
    const Group* next = i + 1 < stream.size() ? stream[i + 1].group() : nullptr;
    if (tree.is_punct('$') && next != nullptr && next->delimiter() == Delimiter::Parenthesis) {
      Group invisible(Delimiter::None, with_invisible_groups(next->stream()));
      invisible.set_span(next->span());
      out.emplace_back(std::move(invisible));
      ++i;
      changed = true;
      continue;
    }
    out.push_back(tree);
  }
  return changed ? TokenStream(std::move(out)) : stream;
}

void run(std::string_view text) {
  native::SourceMap map;
  const native::FileId file = map.add_file("input.rs", text);
  auto lexed = native::lex(map, file);
  if (!lexed.ok()) return;
  const TokenStream input = with_invisible_groups(lexed.value());

  native::NativeHost host(environment(), /*inherit_environment=*/false);
  const TokenStream output = macro_body(host, input);
  check_spans(map, output);
  const std::string printed = native::print(output);

  native::NativeHost second_host(environment(), /*inherit_environment=*/false);
  const TokenStream second = macro_body(second_host, input);
  check(native::print(second) == printed, "two runs on the same input differ");
}

}  // namespace
}  // namespace zindle::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zindle::fuzz::run(zindle::fuzz::as_text(data, size));
  return 0;
}
