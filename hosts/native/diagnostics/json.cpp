/*
 * Serialises a public diagnostic by appending straight to one string, with no JSON tree in
 * between, so the commas between fields and elements are placed by hand. `diagnostic_json` drives
 * a `JsonWriter`, whose `diagnostic` method calls itself for children and whose `span` method
 * calls itself for macro calls. Source lines are fetched span by span through the caller's lookup.
 * Strings from a diagnostic or a source line go through `append_json_string`, while keys and fixed
 * fragments are written raw.
 */
#include "hosts/native/diagnostics/json.h"

#include <cstdint>
#include <optional>

#include "hosts/native/diagnostics/error_codes.h"

namespace zindle::native {
namespace {

std::string_view level_text(zindle::Level level) {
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
  // Reached only for a value that matches no enumerator, which is then written as an error.
  return "error";
}

class JsonWriter {
 public:
  explicit JsonWriter(const LinesOfFile& lines_of) : lines_of_(lines_of) {}

  void diagnostic(const zindle::Diagnostic& diagnostic, std::optional<std::string_view> rendered,
                  bool top_level) {
    out_ += '{';
    if (top_level) out_ += R"("$message_type":"diagnostic",)";
    key("message");
    append_json_string(out_, diagnostic.message);
    out_ += ',';
    key("code");
    if (diagnostic.code.empty()) {
      out_ += "null";
    } else {
      out_ += '{';
      key("code");
      append_json_string(out_, diagnostic.code);
      out_ += ',';
      key("explanation");
      const std::string_view explanation = error_code_explanation(diagnostic.code);
      // A code without an explanation here still gets its object, with a null inside; only a
      // diagnostic with no code at all has a null `code`.
      if (explanation.empty()) {
        out_ += "null";
      } else {
        append_json_string(out_, explanation);
      }
      out_ += '}';
    }
    out_ += ',';
    key("level");
    append_json_string(out_, level_text(diagnostic.level));
    out_ += ',';
    key("spans");
    out_ += '[';
    // Without a location there is no primary span, so whether a comma is due can't be told from
    // the position in the secondary list alone.
    bool first = true;
    if (diagnostic.location) {
      span(diagnostic.file_name, *diagnostic.location, true, diagnostic.label, diagnostic.expansion,
           0);
      first = false;
    }
    for (const zindle::Diagnostic::Span& secondary : diagnostic.secondary) {
      if (!first) out_ += ',';
      first = false;
      span(secondary.file_name, secondary.location, false, secondary.label, {}, 0);
    }
    out_ += "],";
    key("children");
    out_ += '[';
    for (std::size_t i = 0; i < diagnostic.children.size(); ++i) {
      if (i > 0) out_ += ',';
      // `this->` is needed because the parameter hides the method. `nullopt` makes the child's
      // `rendered` null, where an empty string would be written as `""`.
      this->diagnostic(diagnostic.children[i], std::nullopt, false);
    }
    out_ += "],";
    key("rendered");
    if (rendered) {
      append_json_string(out_, *rendered);
    } else {
      out_ += "null";
    }
    out_ += '}';
  }

  // Moves the buffer out, so it must come after the last write and be called once.
  std::string take() { return std::move(out_); }

 private:
  // The name is not escaped, so it must hold no quote, backslash or control character.
  void key(std::string_view name) {
    out_ += '"';
    out_ += name;
    out_ += "\":";
  }
  void number(std::size_t value) { out_ += std::to_string(value); }

  // A span; `expansion[from]` is the macro call its tokens came out of, whose call site is
  // in turn a span of the call around it.
  void span(std::string_view file_name, const zindle::Diagnostic::Location& location, bool primary,
            std::string_view label, const std::vector<zindle::Diagnostic::MacroCall>& expansion,
            std::size_t from) {
    out_ += '{';
    key("file_name");
    append_json_string(out_, file_name);
    out_ += ',';
    key("byte_start");
    number(location.start.offset);
    out_ += ',';
    key("byte_end");
    number(location.end.offset);
    out_ += ',';
    key("line_start");
    number(location.start.line);
    out_ += ',';
    key("line_end");
    number(location.end.line);
    out_ += ',';
    key("column_start");
    number(location.start.column);
    out_ += ',';
    key("column_end");
    number(location.end.column);
    out_ += ',';
    key("is_primary");
    out_ += primary ? "true" : "false";
    out_ += ',';
    key("text");
    text(file_name, location);
    out_ += ',';
    key("label");
    if (label.empty()) {
      out_ += "null";
    } else {
      append_json_string(out_, label);
    }
    out_ += R"(,"suggested_replacement":null,"suggestion_applicability":null,)";
    key("expansion");
    // Walks the chain one call per level: with two calls, the outer span (`from` 0) holds
    // `expansion[0]`, whose call site (`from` 1) holds `expansion[1]`, whose call site (`from` 2)
    // ends the chain with null.
    if (from < expansion.size()) {
      const zindle::Diagnostic::MacroCall& call = expansion[from];
      out_ += '{';
      key("span");
      span(call.file_name, call.call_site, false, {}, expansion, from + 1);
      out_ += ',';
      key("macro_decl_name");
      append_json_string(out_, call.macro_name);
      out_ += ',';
      key("def_site_span");
      if (call.definition) {
        // The empty list ends the recursion here: a definition site has no expansion of its own.
        span(call.file_name, *call.definition, false, {}, {}, 0);
      } else {
        out_ += "null";
      }
      out_ += '}';
    } else {
      out_ += "null";
    }
    out_ += '}';
  }

  // The lines the span covers, each with the 1-based columns it highlights.
  void text(std::string_view file_name, const zindle::Diagnostic::Location& location) {
    out_ += '[';
    SourceLines* lines = lines_of_ ? lines_of_(file_name) : nullptr;
    // Lines are 1-based and `SourceLines` indexes by them unchecked, so the range is tested first.
    // A location that doesn't fit the file yields an empty array.
    if (lines != nullptr && location.start.line >= 1 && location.end.line >= location.start.line &&
        location.end.line <= lines->line_count()) {
      for (std::size_t line = location.start.line; line <= location.end.line; ++line) {
        const auto number = static_cast<std::uint32_t>(line);
        const std::string_view line_text = lines->text(number);
        // The column just past the line's last byte has every character of the line before it, so
        // its `characters` is the line's length in characters.
        const std::size_t characters =
            lines
                ->column(number,
                         lines->start(number) + static_cast<std::uint32_t>(line_text.size()))
                .characters;
        if (line > location.start.line) out_ += ',';
        out_ += '{';
        key("text");
        append_json_string(out_, line_text);
        out_ += ',';
        key("highlight_start");
        this->number(line == location.start.line ? location.start.column : 1);
        out_ += ',';
        key("highlight_end");
        this->number(line == location.end.line ? location.end.column : characters + 1);
        out_ += '}';
      }
    }
    out_ += ']';
  }

  // A reference, so the function must outlive the writer.
  const LinesOfFile& lines_of_;
  std::string out_;
};

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Where `char` is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test
    // below; as unsigned they are copied as they are, which keeps UTF-8 sequences whole.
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
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

std::string diagnostic_json(const zindle::Diagnostic& diagnostic, const LinesOfFile& lines_of,
                            std::string_view rendered) {
  JsonWriter writer(lines_of);
  writer.diagnostic(diagnostic, rendered, true);
  std::string out = writer.take();
  // Line breaks inside strings were escaped, so this is the only raw one, and a reader can split
  // the output at line breaks.
  out += '\n';
  return out;
}

}  // namespace zindle::native
