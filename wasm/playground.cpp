// The playground's entry into the engine, for zindle.js: expands a source with the options
// the page gives and answers with one JSON text, {"text", "rendered", "diagnostics"}, that
// the script parses. Built on the public header alone, as any other user of the library.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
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

const char* level_name(zindle::Level level) {
  switch (level) {
    case zindle::Level::Error:
      return "error";
    case zindle::Level::Warning:
      return "warning";
    case zindle::Level::Note:
      return "note";
    case zindle::Level::Help:
      return "help";
  }
  return "error";
}

// The lines a place covers, as rustc's JSON gives them in a span's `text`: each line's
// text and the 1-based columns underlined on it.
void append_span_text(std::string& out, const zindle::Diagnostic::Location& location,
                      std::string_view source) {
  out += '[';
  std::size_t line_begin = std::min(location.start.offset, source.size());
  while (line_begin > 0 && source[line_begin - 1] != '\n')
    --line_begin;
  for (std::size_t line = location.start.line; line <= location.end.line; ++line) {
    if (line_begin > source.size()) break;
    std::size_t line_end = source.find('\n', line_begin);
    if (line_end == std::string_view::npos) line_end = source.size();
    std::string_view text = source.substr(line_begin, line_end - line_begin);
    if (text.ends_with('\r')) text.remove_suffix(1);
    std::size_t characters = 0;
    for (const char c : text)
      characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    if (line != location.start.line) out += ',';
    out += "{\"text\":";
    append_json_string(out, text);
    out += ",\"highlight_start\":" +
           std::to_string(line == location.start.line ? location.start.column : 1);
    out += ",\"highlight_end\":" +
           std::to_string(line == location.end.line ? location.end.column : characters + 1);
    out += '}';
    line_begin = line_end + 1;
  }
  out += ']';
}

// `calls` are the macro calls the place came out of, innermost first; rustc nests them,
// the outermost deepest.
void append_span(std::string& out, const std::string& file_name,
                 const zindle::Diagnostic::Location& location, bool primary,
                 const std::string& label, std::span<const zindle::Diagnostic::MacroCall> calls,
                 std::string_view source) {
  out += "{\"file_name\":";
  append_json_string(out, file_name);
  out += ",\"byte_start\":" + std::to_string(location.start.offset);
  out += ",\"byte_end\":" + std::to_string(location.end.offset);
  out += ",\"line_start\":" + std::to_string(location.start.line);
  out += ",\"line_end\":" + std::to_string(location.end.line);
  out += ",\"column_start\":" + std::to_string(location.start.column);
  out += ",\"column_end\":" + std::to_string(location.end.column);
  out += primary ? ",\"is_primary\":true,\"text\":" : ",\"is_primary\":false,\"text\":";
  append_span_text(out, location, source);
  out += ",\"label\":";
  if (label.empty()) {
    out += "null";
  } else {
    append_json_string(out, label);
  }
  out += ",\"suggested_replacement\":null,\"suggestion_applicability\":null,\"expansion\":";
  if (calls.empty()) {
    out += "null}";
    return;
  }
  const zindle::Diagnostic::MacroCall& call = calls.front();
  out += "{\"span\":";
  append_span(out, call.file_name, call.call_site, false, {}, calls.subspan(1), source);
  out += ",\"macro_decl_name\":";
  append_json_string(out, call.macro_name);
  out += ",\"def_site_span\":";
  if (call.definition) {
    append_span(out, call.file_name, *call.definition, false, {}, {}, source);
  } else {
    out += "null";
  }
  out += "}}";
}

// A diagnostic in the shape of rustc's `--error-format=json`. A stopgap until the command
// line's writer of that format can be shared; children have `rendered` null, as in rustc.
void append_diagnostic_json(std::string& out, const zindle::Diagnostic& diagnostic,
                            std::string_view source, bool child = false) {
  if (!child)
    out += "{\"$message_type\":\"diagnostic\",\"message\":";
  else
    out += "{\"message\":";
  append_json_string(out, diagnostic.message);
  out += ",\"code\":";
  if (diagnostic.code.empty()) {
    out += "null";
  } else {
    out += "{\"code\":";
    append_json_string(out, diagnostic.code);
    out += ",\"explanation\":null}";
  }
  out += ",\"level\":\"";
  out += level_name(diagnostic.level);
  out += "\",\"spans\":[";
  if (diagnostic.location) {
    append_span(out, diagnostic.file_name, *diagnostic.location, true, diagnostic.label,
                diagnostic.expansion, source);
  }
  for (const zindle::Diagnostic::Span& span : diagnostic.secondary) {
    if (out.back() != '[') out += ',';
    append_span(out, span.file_name, span.location, false, span.label, {}, source);
  }
  out += "],\"children\":[";
  for (std::size_t i = 0; i < diagnostic.children.size(); ++i) {
    if (i != 0) out += ',';
    append_diagnostic_json(out, diagnostic.children[i], source, true);
  }
  out += "],\"rendered\":";
  if (child) {
    out += "null";
  } else {
    append_json_string(out, zindle::render(diagnostic, source));
  }
  out += '}';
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
  out += ",\"diagnostics\":[";
  for (std::size_t i = 0; i < expansion.diagnostics.size(); ++i) {
    if (i != 0) out += ',';
    append_diagnostic_json(out, expansion.diagnostics[i], source);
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
