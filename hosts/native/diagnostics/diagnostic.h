// Diagnostics in the compiler's layout: the message, ` --> file:line:column`, the source
// lines with a gutter of line numbers, and carets under the span. Long lines are cut to
// the width of the terminal around the span, and long spans lose their middle, with `...`
// where text was left out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/native/diagnostics/source_lines.h"
#include "hosts/native/lexer/source_map.h"

namespace zindle::native {

enum class Level { Error, Warning, Note, Help };

// `error`, `warning`, `note`, `help`: as the compiler writes the level.
std::string_view level_name(Level level);

// Bytes [start, end) of one file of a SourceMap.
struct SourceRange {
  native::FileId file;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
};

// The bytes `span` covers in `file`; none for the default span. Unlike `locate`, this
// costs nothing however long the span's line is.
std::optional<SourceRange> source_range(const native::SourceMap& map, native::FileId file,
                                        Span span);

// What the public zindle::Diagnostic says, with places as ranges of a SourceMap's files.
struct Diagnostic {
  Level level = Level::Error;
  std::string message{};
  std::optional<SourceRange> range{};  // none: the message alone
  std::string code{};                  // `E0758`, or none
  std::string label{};                 // after the carets under `range`
  struct Span {
    SourceRange range{};
    std::string label{};
  };
  std::vector<Span> secondary{};       // underlined with `-`
  std::vector<Diagnostic> children{};  // `= note:` / `= help:` lines, or notes with a place
  struct MacroCall {
    std::string macro_name{};
    SourceRange call_site{};
    std::optional<SourceRange> definition{};
  };
  std::vector<MacroCall> expansion{};  // innermost first
};

// The compiler's width for diagnostics when it is given none and no terminal tells one.
inline constexpr std::size_t kDefaultDiagnosticWidth = 140;

struct RenderOptions {
  bool color = false;  // the compiler's terminal colours
  // The columns a source line may take, gutter included, as the compiler's
  // `--diagnostic-width`.
  std::size_t width = kDefaultDiagnosticWidth;
};

// Renders diagnostics of the files of one SourceMap. Each file's lines are indexed once,
// so that many diagnostics in a large file cost time in proportion to what they show.
class DiagnosticRenderer {
 public:
  DiagnosticRenderer(const native::SourceMap& map, RenderOptions options)
      : map_(&map), options_(options) {}
  // For the diagnostics of one file that no SourceMap holds: `text` is what the lexer sees
  // (no byte order mark, LF line ends), and every range lies in it.
  DiagnosticRenderer(std::string_view name, std::string_view text, RenderOptions options)
      : name_(name), text_(text), options_(options) {}

  // The diagnostic followed by an empty line, as the compiler separates them.
  std::string render(const Diagnostic& diagnostic);

 private:
  SourceLines& lines(native::FileId file);
  std::string_view file_name(native::FileId file) const {
    return map_ != nullptr ? std::string_view(map_->file_name(file)) : name_;
  }
  std::string_view file_text(native::FileId file) const {
    return map_ != nullptr ? std::string_view(map_->file_text(file)) : text_;
  }

  const native::SourceMap* map_ = nullptr;
  std::string_view name_;
  std::string_view text_;
  RenderOptions options_;
  std::map<std::uint32_t, SourceLines> lines_;  // by file index
};

// One diagnostic alone.
std::string render(const Diagnostic& diagnostic, const native::SourceMap& map,
                   RenderOptions options);

}  // namespace zindle::native
