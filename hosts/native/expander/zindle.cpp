// The public interface, on the native host, the file expander and the diagnostic renderer.
#include "zindle/zindle.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "hosts/native/diagnostics/diagnostic.h"
#include "hosts/native/diagnostics/json.h"
#include "hosts/native/expander/expander.h"
#include "hosts/native/expander/original_offsets.h"
#include "hosts/native/native_host.h"

namespace zindle {
namespace {

native::macro_rules::Edition native_edition(Edition edition) {
  using Native = native::macro_rules::Edition;
  switch (edition) {
    case Edition::E2015:
      return Native::E2015;
    case Edition::E2018:
      return Native::E2018;
    case Edition::E2021:
      return Native::E2021;
    case Edition::E2024:
      return Native::E2024;
  }
  return Native::E2021;
}

Expansion internal_error(const Options& options, std::string_view what) {
  Expansion failed;
  failed.failed = true;
  failed.diagnostics.push_back(Diagnostic{.level = Level::Error,
                                          .message = "zindle: internal error: " + std::string(what),
                                          .file_name = options.file_name});
  return failed;
}

native::Level drawn(Level level) {
  switch (level) {
    case Level::Error:
      return native::Level::Error;
    case Level::Warning:
      return native::Level::Warning;
    case Level::Note:
      return native::Level::Note;
    case Level::Help:
      return native::Level::Help;
  }
  return native::Level::Error;
}

// The diagnostic as the renderer takes it: ranges of the text the lexer sees.
native::Diagnostic drawn(const Diagnostic& diagnostic, const native::OriginalOffsets& offsets) {
  const auto range = [&](const Diagnostic::Location& location) {
    return native::SourceRange{native::FileId{}, offsets.lexed(location.start.offset),
                               offsets.lexed(location.end.offset)};
  };
  native::Diagnostic out{.level = drawn(diagnostic.level), .message = diagnostic.message};
  if (diagnostic.location) out.range = range(*diagnostic.location);
  out.code = diagnostic.code;
  out.label = diagnostic.label;
  for (const Diagnostic::Span& span : diagnostic.secondary)
    out.secondary.push_back({range(span.location), span.label});
  for (const Diagnostic& child : diagnostic.children)
    out.children.push_back(drawn(child, offsets));
  for (const Diagnostic::MacroCall& call : diagnostic.expansion) {
    out.expansion.push_back(
        {call.macro_name, range(call.call_site),
         call.definition ? std::optional(range(*call.definition)) : std::nullopt});
  }
  return out;
}

}  // namespace

Expansion expand(std::string_view source, const Options& options) {
  try {
    native::NativeHost host(options.env, options.inherit_environment);
    return native::expand_file(options.file_name, source, host, native_edition(options.edition));
  } catch (const std::exception& failure) {
    return internal_error(options, failure.what());
  } catch (...) {
    return internal_error(options, "unknown exception");
  }
}

std::string render(const Diagnostic& diagnostic, std::string_view source,
                   const RenderOptions& options) {
  return render(std::span<const Diagnostic>(&diagnostic, 1), source, options);
}

namespace {

// Calls `each(diagnostic, rendered, text)` for every diagnostic with its human layout and
// the text the lexer saw of `source`.
template <class Each>
void render_each(std::span<const Diagnostic> diagnostics, std::string_view source,
                 const RenderOptions& options, Each each) {
  const bool located =
      std::any_of(diagnostics.begin(), diagnostics.end(),
                  [](const Diagnostic& diagnostic) { return diagnostic.location; });
  // A source no diagnostic points into is not read at all, and one the lexer sees as it is
  // is not copied.
  const native::OriginalOffsets offsets(located ? source : std::string_view());
  std::string copy;
  if (!offsets.unchanged()) copy = offsets.lexed_text(source);
  const std::string_view text = offsets.unchanged() ? source : std::string_view(copy);
  const native::RenderOptions drawing{options.color, options.width};
  // One renderer for each name the diagnostics give the source, each reading it once.
  std::vector<std::pair<std::string_view, native::DiagnosticRenderer>> renderers;
  for (const Diagnostic& diagnostic : diagnostics) {
    auto renderer = std::find_if(renderers.begin(), renderers.end(), [&](const auto& known) {
      return known.first == diagnostic.file_name;
    });
    if (renderer == renderers.end()) {
      renderers.emplace_back(diagnostic.file_name,
                             native::DiagnosticRenderer(diagnostic.file_name, text, drawing));
      renderer = renderers.end() - 1;
    }
    each(diagnostic, renderer->second.render(drawn(diagnostic, offsets)), text);
  }
}

}  // namespace

std::string render(std::span<const Diagnostic> diagnostics, std::string_view source,
                   const RenderOptions& options) {
  std::string out;
  render_each(
      diagnostics, source, options,
      [&](const Diagnostic&, const std::string& rendered, std::string_view) { out += rendered; });
  return out;
}

std::string render_json(const Diagnostic& diagnostic, std::string_view source,
                        const RenderOptions& options) {
  return render_json(std::span<const Diagnostic>(&diagnostic, 1), source, options);
}

std::string render_json(std::span<const Diagnostic> diagnostics, std::string_view source,
                        const RenderOptions& options) {
  std::string out;
  std::optional<native::SourceLines> lines;
  render_each(
      diagnostics, source, options,
      [&](const Diagnostic& diagnostic, const std::string& rendered, std::string_view text) {
        // Every place is in `source`, whatever name it goes by.
        const native::LinesOfFile lines_of = [&](std::string_view) {
          if (!lines) lines.emplace(text);
          return &*lines;
        };
        out += native::diagnostic_json(diagnostic, lines_of, rendered);
      });
  return out;
}

}  // namespace zindle
