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

// Maps by name instead of casting, so the two enums need not share numeric values. With no default
// case, a compiler that warns about switches can point out an enumerator added later and not
// mapped here.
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
  // Reached when `edition` holds a value outside its enumerators, as a cast can produce; it is
  // then read as 2021.
  return Native::E2021;
}

// Shapes a caught exception as an ordinary result: the failed flag plus one error diagnostic. It
// has no location, so the renderers get a message with a file name and no range.
Expansion internal_error(const std::string& file_name, std::string_view what) {
  Expansion failed;
  failed.failed = true;
  failed.diagnostics.push_back(Diagnostic{.level = Level::Error,
                                          .message = "zindle: internal error: " + std::string(what),
                                          .file_name = file_name});
  return failed;
}

// The same mapping by name for severities; a value outside the enumerators is drawn as an error,
// the most severe, so it can't pass for a mere note.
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

// The diagnostic as the renderer takes it: ranges of the text the lexer sees, which
// `range_of(file_name, location)` gives, or none for a file it does not know.
template <typename RangeOf>
native::Diagnostic drawn(const Diagnostic& diagnostic, const RangeOf& range_of) {
  native::Diagnostic out{.level = drawn(diagnostic.level), .message = diagnostic.message};
  // The main place may come back as no range, and the message is still drawn. Secondary spans and
  // macro calls are treated differently below: one whose place can't be found is left out
  // altogether, since it has nothing to show without it.
  if (diagnostic.location) out.range = range_of(diagnostic.file_name, *diagnostic.location);
  out.code = diagnostic.code;
  out.label = diagnostic.label;
  for (const Diagnostic::Span& span : diagnostic.secondary) {
    if (auto range = range_of(span.file_name, span.location)) {
      out.secondary.push_back({*range, span.label});
    }
  }
  // Children resolve their places through the same `range_of`, so the depth of recursion is the
  // nesting of the diagnostic.
  for (const Diagnostic& child : diagnostic.children)
    out.children.push_back(drawn(child, range_of));
  // The call site decides whether a step of the expansion is kept. A definition that is absent or
  // can't be placed just leaves its slot empty, and it is looked up under the call's file name.
  for (const Diagnostic::MacroCall& call : diagnostic.expansion) {
    if (auto call_site = range_of(call.file_name, call.call_site)) {
      out.expansion.push_back(
          {call.macro_name, *call_site,
           call.definition ? range_of(call.file_name, *call.definition) : std::nullopt});
    }
  }
  return out;
}

// Takes over the options that steer the expansion itself; the environment ones go to the host's
// constructor in the two `expand` functions.
native::FileSettings file_settings(const Options& options) {
  native::FileSettings settings;
  settings.edition = native_edition(options.edition);
  settings.expand_local = options.expand_local;
  settings.remove_imports = options.remove_imports;
  return settings;
}

}  // namespace

// The host is built inside the `try`, so a failure in its constructor is reported like one in the
// expansion. It lives for one call, and callers get a failed `Expansion` in place of the
// exception.
Expansion expand(std::string_view source, const Options& options) {
  try {
    native::NativeHost host(options.env, options.inherit_environment);
    return native::expand_file(options.file_name, source, host, file_settings(options));
  } catch (const std::exception& failure) {
    return internal_error(options.file_name, failure.what());
  } catch (...) {
    return internal_error(options.file_name, "unknown exception");
  }
}

CrateExpansion expand_crate(const std::string& directory, const std::string& root,
                            const Options& options) {
  // A crate has its own result type, so this borrows the diagnostic of `internal_error`, filed
  // under the root's name, and moves it into a failed `CrateExpansion`.
  const auto failed = [&](std::string_view what) {
    Expansion error = internal_error(root, what);
    return CrateExpansion{{}, std::move(error.diagnostics), true};
  };
  try {
    native::NativeHost host(options.env, options.inherit_environment);
    return native::expand_crate(directory, root, host, file_settings(options));
  } catch (const std::exception& failure) {
    return failed(failure.what());
  } catch (...) {
    return failed("unknown exception");
  }
}

// Views the one diagnostic as a span of length one, without a copy, so single and multiple
// diagnostics share one path.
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
  // Declared outside the `if` because `text`, and the renderers made from it, may view this
  // string: it has to outlive them and stay unmodified.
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
      // Growing the vector invalidates iterators, so `renderer` is taken anew from the end
      // afterwards. The key is a view of the diagnostic's own `file_name`, which outlives this
      // loop. Three diagnostics named a.rs, b.rs and a.rs make two renderers over the same text.
      renderers.emplace_back(diagnostic.file_name,
                             native::DiagnosticRenderer(diagnostic.file_name, text, drawing));
      renderer = renderers.end() - 1;
    }
    // Ignores the file name and never answers with none: each place is taken to lie in `source`.
    // Locations count bytes of the original source, while the renderer draws the lexed text. With
    // CR LF read as LF, the `b` of `a\r\nb` moves from offset 3 to 2.
    const auto range_of = [&](const std::string&, const Diagnostic::Location& location) {
      return std::optional(native::SourceRange{native::FileId{},
                                               offsets.lexed(location.start.offset),
                                               offsets.lexed(location.end.offset)});
    };
    each(diagnostic, renderer->second.render(drawn(diagnostic, range_of)), text);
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
  // Made at the first request and shared by the later diagnostics. It is not used once
  // `render_each` returns, when the text it was built from may be gone.
  std::optional<native::SourceLines> lines;
  render_each(
      diagnostics, source, options,
      [&](const Diagnostic& diagnostic, const std::string& rendered, std::string_view text) {
        // Every place is in `source`, whatever name it goes by.
        const native::LinesOfFile lines_of = [&](std::string_view) {
          if (!lines) lines.emplace(text);
          return &*lines;
        };
        // Gets the public diagnostic, not the converted one, with the human layout beside it.
        out += native::diagnostic_json(diagnostic, lines_of, rendered);
      });
  return out;
}

namespace {

// Calls `each(diagnostic, rendered, lines_of)` for every diagnostic of `crate` with its
// human layout, each place drawn from its own file, and the lines of each file by name.
template <class Each>
void render_each_in_crate(const CrateExpansion& crate, const RenderOptions& options, Each each) {
  native::SourceMap map;
  std::vector<native::OriginalOffsets> offsets;
  offsets.reserve(crate.files.size());
  for (const ExpandedFile& file : crate.files) {
    // Files enter the map and `offsets` in the order of `crate.files`, so one index names the same
    // file in all three. `range_of` and `lines_of` rely on this when they turn an index into a
    // `FileId`; skipping or reordering a file in just one of them would draw places from the wrong
    // text.
    map.add_file(file.path, file.source);
    offsets.emplace_back(file.source);
  }
  // A linear search by exact path; if two files share a path, the first one wins.
  const auto index_of = [&](std::string_view file_name) -> std::optional<std::uint32_t> {
    for (std::size_t i = 0; i < crate.files.size(); ++i) {
      if (crate.files[i].path == file_name) return static_cast<std::uint32_t>(i);
    }
    return std::nullopt;
  };
  const auto range_of =
      [&](const std::string& file_name,
          const Diagnostic::Location& location) -> std::optional<native::SourceRange> {
    const std::optional<std::uint32_t> i = index_of(file_name);
    // For a name that no file of the crate carries, `drawn` keeps the message without a range and
    // drops such secondary spans and macro calls.
    if (!i) return std::nullopt;
    return native::SourceRange{native::FileId{*i}, offsets[*i].lexed(location.start.offset),
                               offsets[*i].lexed(location.end.offset)};
  };
  // Entries of a `std::map` stay where they are when others are added, so the pointers `lines_of`
  // hands out remain valid while more files are looked up.
  std::map<std::uint32_t, native::SourceLines> lines;
  const native::LinesOfFile lines_of = [&](std::string_view file_name) -> native::SourceLines* {
    const std::optional<std::uint32_t> i = index_of(file_name);
    if (!i) return nullptr;
    auto known = lines.find(*i);
    if (known == lines.end()) {
      // Built from the map's text, the one the renderer also draws from, rather than from
      // `file.source`.
      known = lines.emplace(*i, native::SourceLines(map.file_text(native::FileId{*i}))).first;
    }
    return &known->second;
  };
  // One renderer serves the whole crate, since each range carries the id of its file.
  native::DiagnosticRenderer renderer(map, native::RenderOptions{options.color, options.width});
  for (const Diagnostic& diagnostic : crate.diagnostics)
    each(diagnostic, renderer.render(drawn(diagnostic, range_of)), lines_of);
}

}  // namespace

// Ignores `lines_of`, so the human layout never builds the line tables, which are made on demand.
std::string render(const CrateExpansion& crate, const RenderOptions& options) {
  std::string out;
  render_each_in_crate(crate, options,
                       [&](const Diagnostic&, const std::string& rendered,
                           const native::LinesOfFile&) { out += rendered; });
  return out;
}

std::string render_json(const CrateExpansion& crate, const RenderOptions& options) {
  std::string out;
  render_each_in_crate(crate, options,
                       [&](const Diagnostic& diagnostic, const std::string& rendered,
                           const native::LinesOfFile& lines_of) {
                         out += native::diagnostic_json(diagnostic, lines_of, rendered);
                       });
  return out;
}

}  // namespace zindle
