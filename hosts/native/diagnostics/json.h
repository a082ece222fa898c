// Diagnostics as the compiler writes them for `--error-format=json`: one JSON object a line,
// with the fields editors and build tools read (`$message_type`, `message`, `code`,
// `level`, `spans`, `children`, `rendered`).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "hosts/native/diagnostics/source_lines.h"
#include "zindle/zindle.h"

namespace zindle::native {

// The lines of the file a span names, as the lexer saw it; null when unknown, which leaves
// the span's `text` empty.
using LinesOfFile = std::function<SourceLines*(std::string_view file_name)>;

// `diagnostic` as one line of JSON, newline included; `rendered` is its human layout, which
// the compiler puts in the top-level object (children have none).
std::string diagnostic_json(const zindle::Diagnostic& diagnostic, const LinesOfFile& lines_of,
                            std::string_view rendered);

// `text` as a JSON string, escaped as the compiler's JSON writer escapes it.
void append_json_string(std::string& out, std::string_view text);

}  // namespace zindle::native
