// The playground's entry into the engine, for zindle.js: expands a source with the options
// the page gives and answers with one JSON text, {"text", "rendered", "diagnostics"}, that
// the script parses. Built on the public header alone, as any other user of the library.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "zindle/zindle.h"

namespace {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::optional<zindle::Edition> edition_of(int year) {
  switch (year) {
    case 2015:
      return zindle::Edition::E2015;
    case 2018:
      return zindle::Edition::E2018;
    case 2021:
      return zindle::Edition::E2021;
    case 2024:
      return zindle::Edition::E2024;
    default:
      return std::nullopt;
  }
}

// `source` expanded as the options say, as the JSON text the script reads. `env` holds
// names and values one after another, each ended by a NUL.
std::string expand_to_json(std::string_view source, std::string_view file_name,
                           zindle::Edition edition, std::string_view env) {
  zindle::Options options;
  options.file_name = file_name;
  options.edition = edition;
  while (!env.empty()) {
    const std::size_t name_end = env.find('\0');
    const std::size_t value_end = env.find('\0', name_end + 1);
    if (name_end == std::string_view::npos || value_end == std::string_view::npos) break;
    options.env.insert_or_assign(std::string(env.substr(0, name_end)),
                                 std::string(env.substr(name_end + 1, value_end - name_end - 1)));
    env.remove_prefix(value_end + 1);
  }
  const zindle::Expansion expansion = zindle::expand(source, options);
  std::string out = "{\"text\":";
  append_json_string(out, expansion.text);
  out += ",\"rendered\":";
  append_json_string(out, zindle::render(expansion.diagnostics, source));
  // One line of rustc's JSON for each diagnostic, made an array.
  out += ",\"diagnostics\":[";
  for (std::size_t i = 0; i < expansion.diagnostics.size(); ++i) {
    if (i != 0) out += ',';
    std::string line = zindle::render_json(expansion.diagnostics[i], source);
    if (line.ends_with('\n')) line.pop_back();
    out += line;
  }
  out += "]}";
  return out;
}

}  // namespace

// The exports. Buffers cross in the module's memory: the script writes the inputs into
// blocks from `zindle_playground_alloc` and frees the answer with `zindle_playground_free`.
extern "C" {

__attribute__((export_name("zindle_playground_alloc"))) char* zindle_playground_alloc(
    std::size_t size) {
  return static_cast<char*>(std::malloc(size == 0 ? 1 : size));
}

__attribute__((export_name("zindle_playground_free"))) void zindle_playground_free(char* block) {
  std::free(block);
}

// The answer as a NUL-free block of `*answer_size` bytes, or null for an edition it does
// not know or when memory runs out.
__attribute__((export_name("zindle_playground_expand"))) char* zindle_playground_expand(
    const char* source, std::size_t source_size, const char* file_name, std::size_t file_name_size,
    int edition_year, const char* env, std::size_t env_size, std::size_t* answer_size) {
  const std::optional<zindle::Edition> edition = edition_of(edition_year);
  if (!edition) return nullptr;
  try {
    const std::string answer = expand_to_json({source, source_size}, {file_name, file_name_size},
                                              *edition, {env, env_size});
    char* block = zindle_playground_alloc(answer.size());
    if (block == nullptr) return nullptr;
    std::memcpy(block, answer.data(), answer.size());
    *answer_size = answer.size();
    return block;
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
