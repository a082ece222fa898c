// The public interface, on the native host, the file expander and the diagnostic renderer.
#include "zindle/zindle.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "hosts/native/diagnostics/diagnostic.h"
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

Expansion internal_error(const std::string& file_name, std::string_view what) {
  Expansion failed;
  failed.failed = true;
  failed.diagnostics.push_back(
      Diagnostic{Level::Error, "zindle: internal error: " + std::string(what), file_name, {}});
  return failed;
}

}  // namespace

Expansion expand(std::string_view source, const Options& options) {
  try {
    native::NativeHost host(options.env, options.inherit_environment);
    return native::expand_file(options.file_name, source, host, native_edition(options.edition),
                               options.remove_imports);
  } catch (const std::exception& failure) {
    return internal_error(options.file_name, failure.what());
  } catch (...) {
    return internal_error(options.file_name, "unknown exception");
  }
}

CrateExpansion expand_crate(const std::string& directory, const std::string& root,
                            const Options& options) {
  const auto failed = [&](std::string_view what) {
    Expansion error = internal_error(root, what);
    return CrateExpansion{{}, std::move(error.diagnostics), true};
  };
  try {
    native::NativeHost host(options.env, options.inherit_environment);
    return native::expand_crate(directory, root, host, native_edition(options.edition),
                                options.remove_imports);
  } catch (const std::exception& failure) {
    return failed(failure.what());
  } catch (...) {
    return failed("unknown exception");
  }
}

std::string render(const Diagnostic& diagnostic, std::string_view source,
                   const RenderOptions& options) {
  return render(std::span<const Diagnostic>(&diagnostic, 1), source, options);
}

std::string render(std::span<const Diagnostic> diagnostics, std::string_view source,
                   const RenderOptions& options) {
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
  std::string out;
  for (const Diagnostic& diagnostic : diagnostics) {
    auto renderer = std::find_if(renderers.begin(), renderers.end(), [&](const auto& known) {
      return known.first == diagnostic.file_name;
    });
    if (renderer == renderers.end()) {
      renderers.emplace_back(diagnostic.file_name,
                             native::DiagnosticRenderer(diagnostic.file_name, text, drawing));
      renderer = renderers.end() - 1;
    }
    native::Diagnostic drawn{
        diagnostic.level == Level::Error ? native::Level::Error : native::Level::Note,
        diagnostic.message,
        {}};
    if (diagnostic.location) {
      drawn.range =
          native::SourceRange{native::FileId{}, offsets.lexed(diagnostic.location->start.offset),
                              offsets.lexed(diagnostic.location->end.offset)};
    }
    out += renderer->second.render(drawn);
  }
  return out;
}

}  // namespace zindle
