// The public interface, on the native host, the file expander and the diagnostic renderer.
#include "zindle/zindle.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "hosts/native/diagnostics/diagnostic.h"
#include "hosts/native/expander/expander.h"
#include "hosts/native/expander/original_offsets.h"
#include "hosts/native/lexer/source_map.h"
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
  failed.diagnostics.push_back(Diagnostic{
      Level::Error, "zindle: internal error: " + std::string(what), options.file_name, {}});
  return failed;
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

std::string render(std::span<const Diagnostic> diagnostics, std::string_view source,
                   const RenderOptions& options) {
  // The source is read once for each name the diagnostics give it, which is once for the
  // diagnostics of one expansion. Every file is added before the renderer reads any.
  native::SourceMap map;
  std::vector<std::pair<std::string_view, native::FileId>> files;
  for (const Diagnostic& diagnostic : diagnostics) {
    const auto known = std::find_if(files.begin(), files.end(), [&](const auto& file) {
      return file.first == diagnostic.file_name;
    });
    if (diagnostic.location && known == files.end()) {
      files.emplace_back(diagnostic.file_name, map.add_file(diagnostic.file_name, source));
    }
  }
  const auto file_named = [&](std::string_view name) {
    return std::find_if(files.begin(), files.end(),
                        [&](const auto& file) { return file.first == name; })
        ->second;
  };
  const native::OriginalOffsets offsets(source);
  native::DiagnosticRenderer renderer(map, native::RenderOptions{options.color, options.width});
  std::string out;
  for (const Diagnostic& diagnostic : diagnostics) {
    native::Diagnostic drawn{
        diagnostic.level == Level::Error ? native::Level::Error : native::Level::Note,
        diagnostic.message,
        {}};
    if (diagnostic.location) {
      drawn.range = native::SourceRange{file_named(diagnostic.file_name),
                                        offsets.lexed(diagnostic.location->start.offset),
                                        offsets.lexed(diagnostic.location->end.offset)};
    }
    out += renderer.render(drawn);
  }
  return out;
}

}  // namespace zindle
