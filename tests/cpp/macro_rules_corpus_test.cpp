// The macro_rules! engine against the compiler on code written elsewhere: every call, in
// Debian's packaged crate sources, of a macro the same crate defines.
//
// Each crate becomes a few generated files: its definitions, each transcriber wrapped in
// `probe::expansion!{[id] [names] { ... }}`, then every call, one after another as items,
// each after a marker. The probe prints the tokens that landed in it and gives back the
// calls they hold of the crate's macros, which the compiler then expands, depth first and
// in order, as the native walk below does; so the compiler's records and the native ones
// line up call by call, through any recursion. Handed through a macro, a call's input
// loses its invisible groups (the probe flattens them; the native walk too) and its doc
// comments are `#[doc = "..."]` tokens like any others. Errors are
// compared as "message @ line:column", on both sides in the same generated file.
//
// A crate that defines a name several times (per target, per module) gets one file set
// for each of its definitions: a call uses the definition before it in its own file, else
// the crate's first.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/native/lexer/lexer.h"
#include "hosts/native/lexer/source_map.h"
#include "hosts/native/macro_rules/expander.h"
#include "src/support/deep_stack.h"
#include "tests/cpp/native_describe.h"
#include "tests/cpp/rustc_oracle.h"

namespace zindle::native::macro_rules {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::Rustc;

// A missing directory here is no failure: packaged_crates() then returns nothing and the test
// skips itself.
const fs::path kRegistry = "/usr/share/cargo/registry";
const fs::path kLists = fs::path(ZINDLE_SOURCE_DIR) / "tests/differential";
// Calls per generated file: the files compile side by side.
constexpr std::size_t kCallsPerFile = 400;

// Reads one item per line. Empty lines and lines whose first character is `#` are dropped; nothing
// is trimmed, so a line with leading spaces stays an item as written.
std::vector<std::string> list_file(const fs::path& path) {
  std::vector<std::string> items;
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != '#') items.push_back(line);
  }
  return items;
}

// One installed package. The position of a path in `files` is the file index that Definition and
// Call carry, so the vector must not change order once scanning has begun.
struct Crate {
  std::string name;
  std::string edition = "2015";
  std::vector<fs::path> files;  // every `.rs` file, in name order
};

// Text other than the three later editions falls back to 2015, the same default that
// Crate::edition holds when a manifest names no edition.
Edition edition_of(std::string_view text) {
  if (text == "2018") return Edition::E2018;
  if (text == "2021") return Edition::E2021;
  if (text == "2024") return Edition::E2024;
  return Edition::E2015;
}

// The crates of both lists that Debian installed.
std::vector<Crate> packaged_crates() {
  std::vector<std::string> names = list_file(kLists / "crates.txt");
  for (std::string& name : list_file(kLists / "macro_rules_crates.txt"))
    names.push_back(std::move(name));
  std::vector<Crate> crates;
  std::set<std::string> seen;
  std::error_code error;
  for (const std::string& name : names) {
    // A name may stand in both lists; without this check its crate would be scanned and compiled
    // twice.
    if (!seen.insert(name).second) continue;
    // With the error-code form of the constructor a missing registry gives an empty range instead
    // of an exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(kRegistry, error)) {
      const std::string dir = entry.path().filename().string();
      // The name must be followed by `-` and a digit, so that a crate isn't taken for another with
      // a longer name: for `foo`, `foo-1.2` passes and `foo-bar-1.0` fails at the `b`. Several
      // installed versions of one crate each become a Crate of their own.
      if (dir.size() <= name.size() + 1 || dir.rfind(name + "-", 0) != 0 ||
          !std::isdigit(static_cast<unsigned char>(dir[name.size() + 1]))) {
        continue;
      }
      Crate crate;
      crate.name = dir;
      std::istringstream manifest(read_file(entry.path() / "Cargo.toml"));
      for (std::string line; std::getline(manifest, line);) {
        if (line.rfind("edition", 0) != 0) continue;
        const std::size_t open = line.find('"');
        crate.edition = line.substr(open + 1, line.find('"', open + 1) - open - 1);
        break;
      }
      for (const fs::directory_entry& file : fs::recursive_directory_iterator(entry.path())) {
        if (file.is_regular_file() && file.path().extension() == ".rs") {
          crate.files.push_back(file.path());
        }
      }
      // Directory iteration has no set order. Sorting fixes the file indices, and with them which
      // definition counts as the crate's first and how calls are numbered.
      std::sort(crate.files.begin(), crate.files.end());
      crates.push_back(std::move(crate));
    }
  }
  return crates;
}

// A raw identifier such as `r#macro_export` doesn't match, since it is no keyword or attribute
// name to the scanner.
bool is_ident(const TokenTree& tree, std::string_view text) {
  return tree.ident() != nullptr && !tree.ident()->is_raw() && tree.ident()->text() == text;
}

// Returns null past the end of `trees`, for a tree that isn't a group and for an invisible group,
// so callers can probe ahead without testing the bounds themselves.
const Group* visible_group(std::span<const TokenTree> trees, std::size_t i) {
  if (i >= trees.size()) return nullptr;
  const Group* group = trees[i].group();
  return group != nullptr && group->delimiter() != Delimiter::None ? group : nullptr;
}

// `macro_rules ! name { ... }` at trees[i].
bool is_definition(std::span<const TokenTree> trees, std::size_t i) {
  // A definition takes four trees: `macro_rules`, `!`, the name and the body. Callers rely on that
  // count when they step over one with `i += 3` plus the loop's own increment.
  return i + 3 < trees.size() && is_ident(trees[i], "macro_rules") && trees[i + 1].is_punct('!') &&
         trees[i + 2].ident() != nullptr && visible_group(trees, i + 3) != nullptr;
}

// Walks backwards from `macro_rules` over `#` and `[...]` pairs, two trees at a time, so the
// attribute is found even with others such as docs or `cfg` between. Only the first token inside
// the brackets is looked at, so `macro_export(...)` with arguments counts too.
bool has_macro_export(std::span<const TokenTree> trees, std::size_t i) {
  while (i >= 2 && trees[i - 2].is_punct('#') && visible_group(trees, i - 1) != nullptr) {
    const TokenStream& content = trees[i - 1].group()->stream();
    if (!content.is_empty() && is_ident(content[0], "macro_export")) return true;
    i -= 2;
  }
  return false;
}

// ---- what a crate defines and calls ----

struct Definition {
  std::string name;
  std::size_t file = 0;
  std::uint32_t start = 0;  // `macro_rules`
  std::uint32_t end = 0;    // after the body
  bool exported = false;
  bool braces = false;
  // The pairs are in source order and don't overlap, which lets definition_text() copy the gaps
  // between them in one forward pass.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> transcribers;  // contents' bytes
};

// The generated text is put together from `name` and the bytes from `bang` to `end`, so what
// precedes the name in the source isn't carried over.
struct Call {
  std::string name;
  std::size_t file = 0;
  std::uint32_t start = 0;  // the name
  std::uint32_t bang = 0;
  std::uint32_t end = 0;  // after the group
  bool braces = false;
  std::size_t variant = 0;  // which of the name's definitions it uses
};

// Collects definitions and calls in two passes over the crate. definitions() must have seen every
// file before calls() runs on the first, because calls() knows a macro only by the names gathered
// there, and a call may stand in an earlier file than its definition.
class CrateScanner {
 public:
  explicit CrateScanner(SourceMap& map) : map_(map) {}

  void definitions(const TokenStream& stream, std::size_t file) {
    const std::span<const TokenTree> trees = stream.trees();
    for (std::size_t i = 0; i < trees.size(); ++i) {
      if (is_definition(trees, i)) {
        Definition definition;
        definition.name = trees[i + 2].ident()->text();
        definition.file = file;
        definition.start = offset(trees[i].span());
        const Group& body = *trees[i + 3].group();
        definition.end = map_.locate(body.span_close()).end_offset;
        definition.exported = has_macro_export(trees, i);
        definition.braces = body.delimiter() == Delimiter::Brace;
        const std::span<const TokenTree> rules = body.stream().trees();
        // A transcriber is a group right after `=` and `>`. In `(a) => {b}` the matcher is tree 0,
        // the arrow trees 1 and 2, and the transcriber tree 3. Only the top level of the body is
        // searched, so an arrow inside a matcher or a transcriber isn't mistaken for a rule's own.
        for (std::size_t k = 2; k < rules.size(); ++k) {
          const Group* transcriber = visible_group(rules, k);
          if (transcriber != nullptr && rules[k - 1].is_punct('>') && rules[k - 2].is_punct('=')) {
            definition.transcribers.emplace_back(map_.locate(transcriber->span_open()).end_offset,
                                                 offset(transcriber->span_close()));
          }
        }
        names_.insert(definition.name);
        found_definitions.push_back(std::move(definition));
        // Steps over the body, so a macro defined inside a transcriber isn't recorded: it exists
        // only once the outer macro is expanded.
        i += 3;
        continue;
      }
      // Definitions inside modules, functions and other groups count as well. As the walk goes in
      // source order, the list is sorted by file and then by offset, which the choice of variants
      // in add_crate() depends on.
      if (const Group* group = trees[i].group()) definitions(group->stream(), file);
    }
  }

  // The outermost calls of the crate's macros outside definitions.
  void calls(const TokenStream& stream, std::size_t file) {
    const std::span<const TokenTree> trees = stream.trees();
    for (std::size_t i = 0; i < trees.size(); ++i) {
      if (is_definition(trees, i)) {
        i += 3;
        continue;
      }
      const Ident* ident = trees[i].ident();
      // A name after `$` is a macro variable and not a call.
      if (ident != nullptr && names_.count(ident->text()) != 0 && i + 2 < trees.size() &&
          trees[i + 1].is_punct('!') && visible_group(trees, i + 2) != nullptr &&
          (i == 0 || !trees[i - 1].is_punct('$'))) {
        const Group& group = *trees[i + 2].group();
        Call call;
        call.name = ident->text();
        call.file = file;
        call.start = offset(trees[i].span());
        call.bang = offset(trees[i + 1].span());
        call.end = map_.locate(group.span_close()).end_offset;
        call.braces = group.delimiter() == Delimiter::Brace;
        found_calls.push_back(std::move(call));
        // The call's input isn't searched. Calls written inside it are tokens handed to the outer
        // macro and are met later, if its expansion holds them.
        i += 2;
        continue;
      }
      if (const Group* group = trees[i].group()) calls(group->stream(), file);
    }
  }

  std::vector<Definition> found_definitions;
  std::vector<Call> found_calls;

 private:
  std::uint32_t offset(Span span) const { return map_.locate(span).start_offset; }

  SourceMap& map_;
  std::set<std::string> names_;
};

// ---- the generated files ----

struct Batch {
  Edition edition = Edition::E2021;
  std::string edition_text;
  std::string crate;
  std::string text;
  std::vector<std::size_t> calls;  // global call numbers, in order
  // For each call, the lines its text takes in `text`.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> lines;
  std::vector<std::string> call_names;  // "crate: name! at file:line", for failures
};

// The number of line breaks equals the number of finished lines, so for text ending in a line
// break the next text starts on line count + 1.
std::uint32_t count_lines(std::string_view text) {
  return static_cast<std::uint32_t>(std::count(text.begin(), text.end(), '\n'));
}

struct Corpus {
  std::vector<Batch> batches;
  std::size_t crates = 0;
  std::size_t definitions = 0;
  std::size_t calls = 0;
  std::vector<std::string> unlexed;  // files the native lexer refuses
};

// Scans one crate and appends its batches. The offsets in definitions and calls refer to this
// function's own SourceMap, so all text is copied into the batches before it returns.
void add_crate(const Crate& crate, Corpus& corpus) {
  SourceMap map;
  std::vector<FileId> ids;
  std::vector<std::optional<TokenStream>> streams;
  for (const fs::path& path : crate.files) {
    const FileId id = map.add_file(path.string(), read_file(path));
    ids.push_back(id);
    Result<TokenStream, LexError> lexed = lex(map, id);
    if (lexed.ok()) {
      streams.emplace_back(std::move(lexed.value()));
    } else {
      // An empty entry keeps `streams` in step with `crate.files` and `ids`, all three being
      // indexed by the same file number.
      streams.emplace_back();
      corpus.unlexed.push_back(path.string() + ": " + lexed.error().message);
    }
  }
  CrateScanner scanner(map);
  // The limit that holds for a crate without a setting of its own; only `src/lib.rs` is asked for
  // another.
  std::size_t limit = 128;
  for (std::size_t f = 0; f < streams.size(); ++f) {
    if (!streams[f]) continue;
    scanner.definitions(*streams[f], f);
    if (crate.files[f].filename() == "lib.rs" && crate.files[f].parent_path().filename() == "src")
      limit = recursion_limit(*streams[f]);
  }
  // A second loop and not part of the first, since each file's calls are matched against the names
  // from all files.
  for (std::size_t f = 0; f < streams.size(); ++f) {
    if (streams[f]) scanner.calls(*streams[f], f);
  }
  const std::vector<Definition>& definitions = scanner.found_definitions;
  // A crate without definitions can have no calls to compare, so it adds nothing to the counts,
  // though files that didn't lex have been noted above.
  if (definitions.empty()) return;
  ++corpus.crates;
  corpus.definitions += definitions.size();

  // Each name's definitions, in crate order; a call takes the last one before it in its
  // own file, else the first.
  std::map<std::string, std::vector<std::size_t>> by_name;
  for (std::size_t d = 0; d < definitions.size(); ++d)
    by_name[definitions[d].name].push_back(d);
  std::vector<Call> calls = scanner.found_calls;
  std::size_t variants = 1;
  for (Call& call : calls) {
    // The lookup doesn't create an empty list: a call is recorded only for a name that came with
    // at least one definition.
    const std::vector<std::size_t>& candidates = by_name[call.name];
    for (std::size_t v = 0; v < candidates.size(); ++v) {
      const Definition& d = definitions[candidates[v]];
      // Later candidates overwrite earlier ones, so the last definition before the call wins. With
      // definitions at offsets 10 and 500 of the call's file, a call at 300 takes variant 0 and
      // one at 600 takes variant 1. A call in a file with no earlier definition keeps 0.
      if (d.file == call.file && d.start < call.start) call.variant = v;
    }
    variants = std::max(variants, candidates.size());
  }

  // The names travel inside each probe call, so that the probe can tell which calls in the tokens
  // it receives belong to the crate and must be handed back.
  std::string names = "[";
  for (const auto& [name, _] : by_name)
    names += name + " ";
  names += "]";
  auto text_of = [&](std::size_t file) -> std::string_view { return map.file_text(ids[file]); };
  // Copies a definition with its transcribers wrapped. For `(x) => (y)` it writes `(x) => `, then
  // `{ probe::expansion!{[d3r0] [names ] {y}} }`, where `d3r0` is definition 3, rule 0. The id
  // ends up in the records of both sides, so a mismatch also shows when a different rule was
  // chosen.
  auto definition_text = [&](std::size_t d) {
    const Definition& definition = definitions[d];
    const std::string_view source = text_of(definition.file);
    std::string out = definition.exported ? "#[macro_export]\n" : "";
    std::uint32_t at = definition.start;
    for (std::size_t r = 0; r < definition.transcribers.size(); ++r) {
      const auto [open, close] = definition.transcribers[r];
      // The transcriber's own delimiters go too: `=> { probe... }` whatever they were.
      out.append(source, at, open - 1 - at);
      out += "{ probe::expansion!{[d" + std::to_string(d) + "r" + std::to_string(r) + "] " + names +
             " {";
      out.append(source, open, close - open);
      out += "}} }";
      at = close + 1;
    }
    out.append(source, at, definition.end - at);
    // As an item, a macro with a braced body ends there, while one in parentheses or brackets
    // needs a semicolon.
    return out + (definition.braces ? "\n" : ";\n");
  };

  for (std::size_t v = 0; v < variants; ++v) {
    // Each level of the crate's macros costs two levels here, its own expansion and the probe's,
    // so the limit is doubled. A limit of 128 becomes 257: depths 0, 2 and so on up to 256 pass,
    // as far as 128 nested levels would go without the probe.
    std::string header = "#![recursion_limit = \"" + std::to_string(2 * limit + 1) +
                         "\"]\n#![allow(warnings)]\nextern crate probe;\n";
    for (const auto& [name, list] : by_name)
      header += definition_text(list[std::min(v, list.size() - 1)]);
    std::vector<std::size_t> mine;
    for (std::size_t c = 0; c < calls.size(); ++c) {
      if (calls[c].variant == v) mine.push_back(c);
    }
    // Splits the variant's calls into files of at most kCallsPerFile, each repeating the whole
    // header: 950 calls give files of 400, 400 and 150. A variant that no call uses gives no file.
    for (std::size_t first = 0; first < mine.size(); first += kCallsPerFile) {
      Batch batch;
      batch.edition = edition_of(crate.edition);
      batch.edition_text = crate.edition;
      batch.crate = crate.name;
      batch.text = header;
      for (std::size_t k = first; k < mine.size() && k < first + kCallsPerFile; ++k) {
        const Call& call = calls[mine[k]];
        // `corpus.calls` still holds the total of the crates before this one. After 1000 earlier
        // calls, the crate's call 7 gets the marker `call_1007`.
        const std::size_t number = corpus.calls + mine[k];
        batch.text += "probe::trees!{[call_" + std::to_string(number) + "]{}}\n";
        // Taken after the marker and its line break, so this is the line on which the call starts.
        // If the text then has 11 line breaks, a one-line call gets the range 12 to 12.
        const std::uint32_t line = count_lines(batch.text) + 1;
        batch.text += call.name;
        batch.text.append(text_of(call.file), call.bang, call.end - call.bang);
        batch.text += call.braces ? "\n" : ";\n";
        batch.calls.push_back(number);
        batch.lines.emplace_back(line, count_lines(batch.text));
        const SpanLocation at = map.locate(map.make_span(ids[call.file], call.start, call.start));
        batch.call_names.push_back(crate.name + ": " + call.name + "! at " +
                                   crate.files[call.file].lexically_relative(kRegistry).string() +
                                   ":" + std::to_string(at.line));
      }
      corpus.batches.push_back(std::move(batch));
    }
  }
  // Raised only after all batches are written, because the numbering above adds each call's index
  // to the old total.
  corpus.calls += calls.size();
}

// ---- the native side ----

struct Record {
  // One expansion or marker as either side reports it. Both fields take part in the comparison, so
  // the native side must describe tokens in the very form the probe prints.
  std::string id;
  std::string payload;
  friend bool operator==(const Record&, const Record&) = default;
};

struct Outcome {
  std::vector<Record> records;  // markers `call_N` with empty payloads included
  // `errors` and `error_calls` grow together; entry e of one belongs to entry e of the other.
  std::vector<std::string> errors;
  // Native only: the marker each error came after.
  std::vector<std::size_t> error_calls;
};

// Puts the contents of each invisible group in its place, at any depth, as the probe does with
// what it receives. Without this the native macro could match on a group that the compiler's side
// no longer sees.
TokenStream without_invisible_groups(const TokenStream& stream) {
  std::vector<TokenTree> out;
  for (const TokenTree& tree : stream) {
    const Group* group = tree.group();
    if (group != nullptr && group->delimiter() == Delimiter::None) {
      for (const TokenTree& inner : without_invisible_groups(group->stream()))
        out.push_back(inner);
      // The inner trees went through this function already, doc flags included. The group may also
      // have been empty, and then there would be no last tree for the line at the end of the loop
      // to change.
      continue;
    }
    if (group == nullptr) {
      out.push_back(tree);
    } else {
      Group flat(group->delimiter(), without_invisible_groups(group->stream()));
      // The rebuilt group takes over the old spans, so that errors still point to the place in the
      // batch that the compiler names.
      flat.set_spans(group->span(), group->span_open(), group->span_close());
      out.emplace_back(std::move(flat));
    }
    // Through a macro, a doc comment is tokens like any others.
    out.back().host().layout &= static_cast<std::uint8_t>(~(layout::kDoc | layout::kDocBlock));
  }
  return TokenStream(std::move(out));
}

// A call found in an expansion: its path's trees and its group, flattened.
struct FoundCall {
  std::vector<TokenTree> path;
  TokenTree group;
};

// The probe's search for calls, on the native side.
void find_calls(std::span<const TokenTree> trees, const std::set<std::string, std::less<>>& names,
                std::vector<FoundCall>& out) {
  // Must find the same calls in the same order as the probe, or the two lists of records drift
  // apart. Definitions are stepped over, and the input of a call that was found isn't searched;
  // other groups are searched in depth.
  for (std::size_t i = 0; i < trees.size(); ++i) {
    if (is_definition(trees, i)) {
      i += 3;
      continue;
    }
    const Ident* ident = trees[i].ident();
    if (ident != nullptr && names.count(ident->text()) != 0 && i + 2 < trees.size() &&
        trees[i + 1].is_punct('!') && visible_group(trees, i + 2) != nullptr &&
        !(i > 0 && trees[i - 1].is_punct('$'))) {
      // `$crate::name` and `crate::name` name the crate's macros too; a longer path names
      // something else.
      std::size_t start = i;
      // For `$crate::name` the trees from i - 3 are the root, two colons and the name, and all
      // four become the path. `a::name` fails on its root, `::name` has none, and `a::crate::name`
      // fails on the colon before the root.
      if (i >= 2 && trees[i - 1].is_punct(':') && trees[i - 2].is_punct(':')) {
        const Ident* root = i >= 3 ? trees[i - 3].ident() : nullptr;
        if (root == nullptr || (root->text() != "$crate" && root->text() != "crate") ||
            (i >= 4 && trees[i - 4].is_punct(':'))) {
          // Only the name is passed over. The loop goes on to the group behind it, so the crate's
          // calls inside a foreign macro's input are still found.
          continue;
        }
        start = i - 3;
      }
      const Group& group = *trees[i + 2].group();
      Group flat(group.delimiter(), without_invisible_groups(group.stream()));
      flat.set_spans(group.span(), group.span_open(), group.span_close());
      out.push_back({std::vector<TokenTree>(trees.begin() + static_cast<std::ptrdiff_t>(start),
                                            trees.begin() + static_cast<std::ptrdiff_t>(i + 1)),
                     TokenTree(std::move(flat))});
      i += 2;
      continue;
    }
    if (const Group* group = trees[i].group()) find_calls(group->stream().trees(), names, out);
  }
}

// Expands one generated file in the order in which the compiler does: definitions enter the scope
// as they are met, and each call is followed through all its nested calls before the next marker.
class NativeWalk {
 public:
  NativeWalk(SourceMap& map, Edition edition, std::size_t limit, StackBound stack, Outcome& outcome)
      : map_(map), edition_(edition), limit_(limit), stack_(stack), outcome_(outcome) {}

  // Looks at the top level only, as add_crate() writes definitions, markers and calls as items one
  // after another.
  void file(const TokenStream& stream) {
    const std::span<const TokenTree> trees = stream.trees();
    for (std::size_t i = 0; i < trees.size() && !fatal_; ++i) {
      if (is_definition(trees, i)) {
        std::vector<Diagnostic> errors;
        auto definition = parse_definition(trees[i + 2].ident()->text(), trees[i + 2].span(),
                                           trees[i].span(), trees[i + 3], edition_, stack_, errors);
        for (const Diagnostic& error : errors)
          fail(error, error.span);
        definition->exported = has_macro_export(trees, i);
        auto macro = std::make_shared<const Macro>(std::move(definition));
        names_.insert(macro->name());
        if (macro->definition().exported) scope_.export_macro(macro);
        scope_.define(std::move(macro));
        i += 3;
        continue;
      }
      // A marker is six trees, `probe`, two colons, `trees`, `!` and the group, so the group is at
      // i + 5 and the loop moves on by that much.
      if (is_ident(trees[i], "probe") && i + 5 < trees.size() && is_ident(trees[i + 3], "trees")) {
        const TokenStream& content = trees[i + 5].group()->stream();
        const std::string id = testing::describe(content[0].group()->stream());
        outcome_.records.push_back({id.substr(id.find(':') + 1), ""});
        // Counts from 1, which leaves 0 for errors that come before the first marker, that is, in
        // the definitions.
        ++marker_;
        i += 5;
        continue;
      }
      if (trees[i].ident() != nullptr && i + 2 < trees.size() && trees[i + 1].is_punct('!') &&
          visible_group(trees, i + 2) != nullptr && names_.count(trees[i].ident()->text()) != 0) {
        call(std::vector<TokenTree>{trees[i]}, trees[i + 2], 0);
        i += 2;
      }
    }
  }

 private:
  // As `--error-format=short` writes an error: the message, then the label.
  void fail(const Diagnostic& error, Span span) {
    fail(error.label.empty() ? error.message : error.message + ": " + error.label, span);
  }
  // A default span has no place to look up and gets `?`, the same sign short_errors() uses for a
  // compiler error without a position.
  void fail(const std::string& message, Span span) {
    std::string where = " @ ?";
    if (!map_.is_default(span)) {
      const SpanLocation at = map_.locate(span);
      where = " @ " + std::to_string(at.line) + ":" + std::to_string(at.column);
    }
    outcome_.errors.push_back(message + where);
    outcome_.error_calls.push_back(marker_);
  }

  void call(const std::vector<TokenTree>& path, const TokenTree& group_tree, std::size_t depth) {
    if (fatal_) return;
    std::string written;
    // Writes the path out for the error text, with each punctuation mark as one character, so
    // `$crate::name` comes out without spaces.
    for (const TokenTree& tree : path)
      written +=
          tree.ident() != nullptr ? tree.ident()->display() : std::string(1, tree.punct()->ch());
    const std::string name = path.back().ident()->text();
    // Compared with the doubled limit from the batch's own header. This error ends the whole walk
    // and not only this call: `fatal_` stops pending nested calls and the loop in file().
    if (depth > limit_) {
      fail("recursion limit reached while expanding `" + written + "!`", path.front().span());
      fatal_ = true;
      return;
    }
    const Macro* macro = nullptr;
    // A bare name is looked up among the definitions in scope, a path through `$crate` or `crate`
    // only among the exported ones.
    if (path.size() == 1) {
      macro = scope_.find(name);
    } else {
      macro = scope_.find_exported(name);
    }
    if (macro == nullptr) {
      fail("cannot resolve `" + written + "!`", path.front().span());
      return;
    }
    if (macro->definition().broken) return;
    const Group& group = *group_tree.group();
    Macro::Expansion expansion =
        macro->expand(group.stream(), group.span_close(), edition_, &map_, stack_);
    if (expansion.error) {
      fail(*expansion.error, expansion.error->span);
      return;
    }
    // `probe :: expansion ! { [id] [names] { body } }`
    const TokenStream& tokens = expansion.tokens;
    // Each transcriber was wrapped when the batch was written, so an expansion consists of the
    // probe call alone: six trees, the last a group holding the id, the names and the body.
    const Group* probe = tokens.size() == 6 ? tokens[5].group() : nullptr;
    if (probe == nullptr || probe->stream().size() != 3) {
      fail("not a probe call: " + testing::describe(tokens), path.front().span());
      return;
    }
    const TokenStream& body = probe->stream()[2].group()->stream();
    // The record is stored before the nested calls are followed, so outer expansions come before
    // inner ones, as the probe prints them.
    outcome_.records.push_back({testing::describe(probe->stream()[0].group()->stream()).substr(6),
                                testing::describe(body)});
    std::vector<FoundCall> found;
    find_calls(body.trees(), names_, found);
    // The step is 2 because the compiler also spends a level on the probe call between this
    // expansion and the nested one.
    for (const FoundCall& nested : found)
      call(nested.path, nested.group, depth + 2);
  }

  SourceMap& map_;
  Edition edition_;
  std::size_t limit_;
  StackBound stack_;
  Outcome& outcome_;
  MacroScope scope_;
  std::set<std::string, std::less<>> names_;
  std::size_t marker_ = 0;
  bool fatal_ = false;
};

Outcome run_native(const Batch& batch) {
  Outcome outcome;
  // Expansion calls itself for each nested level, so deep macros need more room than an ordinary
  // stack; `stack` passes the bound on to the parser and the expander.
  run_on_deep_stack([&](StackBound stack) {
    SourceMap map;
    const FileId file = map.add_file("batch.rs", batch.text);
    Result<TokenStream, LexError> lexed = lex(map, file);
    if (!lexed.ok()) {
      outcome.errors.push_back("lex error: " + lexed.error().message);
      // Marker 0 files the error under the definitions, as no call was reached.
      outcome.error_calls.push_back(0);
      return;
    }
    NativeWalk(map, batch.edition, recursion_limit(lexed.value()), stack, outcome)
        .file(lexed.value());
  });
  return outcome;
}

// ---- the compiler's side ----

// The probe's records in the order they were printed.
std::vector<Record> ordered_records(const std::string& text) {
  std::vector<Record> records;
  for (std::size_t pos = text.find("@@"); pos != std::string::npos; pos = text.find("@@", pos)) {
    const std::size_t id_end = text.find("@@", pos + 2);
    const std::size_t end = text.find("@@end@@", id_end + 2);
    if (id_end == std::string::npos || end == std::string::npos) break;
    std::string id = text.substr(pos + 2, id_end - pos - 2);
    records.push_back({std::move(id), text.substr(id_end + 2, end - id_end - 2)});
    // Seven is the length of `@@end@@`; a shorter step would take the mark's own `@@` for the
    // start of a record.
    pos = end + 7;
  }
  return records;
}

// `--error-format=short` lines `file:line:col: error[CODE]: message` as "message @ line:col".
std::vector<std::string> short_errors(const std::string& diagnostics) {
  std::vector<std::string> errors;
  std::istringstream lines(diagnostics);
  for (std::string line; std::getline(lines, line);) {
    std::string place = "?";
    std::size_t at = line.find(": error");
    if (at != std::string::npos) {
      const std::size_t colon = line.find(':');
      place = line.substr(colon + 1, at - colon - 1);
      // Moves past the colon and space before `error`, so that the next search finds the one in
      // front of the message.
      at += 2;
    } else if (line.rfind("error", 0) == 0) {
      at = 0;
    } else {
      continue;
    }
    const std::size_t message = line.find(": ", at);
    if (message == std::string::npos) continue;
    std::string text = line.substr(message + 2);
    if (text.rfind("aborting due to", 0) == 0) continue;
    errors.push_back(text + " @ " + place);
  }
  return errors;
}

struct Verdicts {
  std::size_t compared = 0;
  std::size_t matched = 0;
  std::size_t expansions = 0;  // the compiler's records, nested ones included
  std::size_t refused = 0;     // calls refused alike
  std::vector<std::string> failures;
};

// Splits records at the markers: for each call number, its records.
std::map<std::size_t, std::vector<Record>> per_call(const std::vector<Record>& records) {
  std::map<std::size_t, std::vector<Record>> out;
  std::optional<std::size_t> current;
  for (const Record& record : records) {
    if (record.id.rfind("call_", 0) == 0) {
      current = std::stoul(record.id.substr(5));
      // Creates the entry even if no record follows. A refused call has no expansions, and judge()
      // must still see that the compiler reached it.
      out[*current];
    } else if (current) {
      out[*current].push_back(record);
    }
  }
  return out;
}

// Matches the errors of both sides first and then the records call by call. A call counts as
// matched only if its records are equal and none of its errors is left over.
void judge(const Batch& batch, const Rustc::Compiled& compiled, const Outcome& native,
           Verdicts& verdicts) {
  const std::map<std::size_t, std::vector<Record>> theirs =
      per_call(ordered_records(compiled.output));
  const std::map<std::size_t, std::vector<Record>> ours = per_call(native.records);
  // A multiset, so that equal errors pair off one to one: two alike from the compiler need two
  // from the native side.
  std::multiset<std::string> their_errors;
  for (std::string& error : short_errors(compiled.diagnostics))
    their_errors.insert(std::move(error));
  std::map<std::size_t, std::vector<std::string>> our_errors;  // by call number
  for (std::size_t e = 0; e < native.errors.size(); ++e) {
    const std::size_t marker = native.error_calls[e];
    // Turns the marker's position into the global call number. SIZE_MAX stands for errors outside
    // any call.
    our_errors[marker == 0 ? SIZE_MAX : batch.calls[marker - 1]].push_back(native.errors[e]);
  }
  std::set<std::size_t> bad;
  std::map<std::size_t, std::string> why;
  for (auto& [call, errors] : our_errors) {
    for (const std::string& error : errors) {
      const auto found = their_errors.find(error);
      if (found != their_errors.end()) {
        their_errors.erase(found);
      } else {
        bad.insert(call);
        why[call] += "  native error, not the compiler's: " + error + "\n";
      }
    }
  }
  for (const std::string& error : their_errors) {
    const std::size_t at = error.rfind(" @ ");
    // A position of `?` gives 0, which lies in no call's range, so the error is counted with the
    // definitions, as is one on a header line.
    const std::uint32_t line =
        static_cast<std::uint32_t>(std::strtoul(error.c_str() + at + 3, nullptr, 10));
    std::size_t call = SIZE_MAX;
    for (std::size_t k = 0; k < batch.calls.size(); ++k) {
      if (line >= batch.lines[k].first && line <= batch.lines[k].second) call = batch.calls[k];
    }
    bad.insert(call);
    why[call] += "  compiler error, not the native one: " + error + "\n";
  }
  if (bad.count(SIZE_MAX) != 0) {
    verdicts.failures.push_back(batch.crate + ": errors in the definitions:\n" + why[SIZE_MAX]);
  }
  for (std::size_t k = 0; k < batch.calls.size(); ++k) {
    const std::size_t call = batch.calls[k];
    const auto their = theirs.find(call);
    // Such a call isn't counted as compared, so the check on `compared` at the end of the test
    // fails instead of hiding it.
    if (their == theirs.end()) continue;  // the compiler stopped before it
    ++verdicts.compared;
    verdicts.expansions += their->second.size();
    const auto our = ours.find(call);
    const std::vector<Record> none;
    const std::vector<Record>& mine = our == ours.end() ? none : our->second;
    if (mine == their->second && bad.count(call) == 0) {
      ++verdicts.matched;
      // The errors all found their partners, or the call would be in `bad`; both sides refused it
      // with the same message at the same place.
      if (our_errors.count(call) != 0) ++verdicts.refused;
      continue;
    }
    std::string failure = batch.call_names[k] + ":\n" + why[call];
    if (mine != their->second) {
      std::size_t same = 0;
      while (same < mine.size() && same < their->second.size() && mine[same] == their->second[same])
        ++same;
      failure += "  expansions differ after " + std::to_string(same) + " alike (native " +
                 std::to_string(mine.size()) + ", compiler " +
                 std::to_string(their->second.size()) + ")\n";
      const Record missing{"(none)", ""};
      const Record& a = same < mine.size() ? mine[same] : missing;
      const Record& b = same < their->second.size() ? their->second[same] : missing;
      const auto part =
          std::mismatch(a.payload.begin(), a.payload.end(), b.payload.begin(), b.payload.end());
      const std::size_t at = static_cast<std::size_t>(part.first - a.payload.begin());
      // Starts 150 bytes before the first difference and shows up to 300. With a difference at 400
      // the excerpt begins at 250. `from` can't exceed either payload's length, since
      // std::mismatch stops at the end of the shorter one.
      const std::size_t from = at < 150 ? 0 : at - 150;
      failure += "  native   [" + a.id + "] ..." + a.payload.substr(from, 300) + "\n" +
                 "  compiler [" + b.id + "] ..." + b.payload.substr(from, 300) + "\n";
    }
    verdicts.failures.push_back(std::move(failure));
  }
}

TEST(MacroRulesCorpus, PackagedCratesExpandAsInTheCompiler) {
  const std::vector<Crate> crates = packaged_crates();
  if (crates.empty()) {
    GTEST_SKIP() << "none of the crates in tests/differential/crates.txt or "
                    "macro_rules_crates.txt is installed in /usr/share/cargo/registry";
  }
  const Rustc rustc;
  REQUIRE_RUSTC(rustc);
  Corpus corpus;
  for (const Crate& crate : crates)
    add_crate(crate, corpus);
  // The message is evaluated only when the check fails, so front() isn't called on an empty list.
  EXPECT_TRUE(corpus.unlexed.empty()) << corpus.unlexed.front();

  // One compiler run per edition, its files side by side.
  std::vector<Rustc::Compiled> compiled(corpus.batches.size());
  // The edition is an option of the whole compiler run, so batches are grouped by it. Each result
  // is put back at its batch's own index, which keeps `compiled` in step with `corpus.batches` for
  // the loops below.
  std::map<std::string, std::vector<std::size_t>> by_edition;
  for (std::size_t b = 0; b < corpus.batches.size(); ++b)
    by_edition[corpus.batches[b].edition_text].push_back(b);
  for (const auto& [edition, batches] : by_edition) {
    std::vector<std::string> sources;
    for (std::size_t b : batches)
      sources.push_back(corpus.batches[b].text);
    Rustc::Options options;
    options.edition = edition;
    options.arguments = "--error-format=short";
    std::vector<Rustc::Compiled> results = rustc.compile_each(sources, options);
    for (std::size_t k = 0; k < batches.size(); ++k)
      compiled[batches[k]] = std::move(results[k]);
  }

  // ZINDLE_CORPUS_DUMP=DIR keeps the generated files and what the compiler said.
  if (const char* dump = std::getenv("ZINDLE_CORPUS_DUMP"); dump != nullptr) {
    for (std::size_t b = 0; b < corpus.batches.size(); ++b) {
      const fs::path base = fs::path(dump) / ("batch" + std::to_string(b));
      testing::write_file(base.string() + ".rs", corpus.batches[b].text);
      testing::write_file(base.string() + ".err", compiled[b].diagnostics);
      testing::write_file(base.string() + ".out", compiled[b].output);
    }
  }
  Verdicts verdicts;
  for (std::size_t b = 0; b < corpus.batches.size(); ++b)
    judge(corpus.batches[b], compiled[b], run_native(corpus.batches[b]), verdicts);
  std::cout << "macro_rules! calls in " << corpus.crates << " crates (" << corpus.definitions
            << " definitions): " << corpus.calls << " calls, " << verdicts.compared << " compared, "
            << verdicts.matched << " matched (" << verdicts.refused << " refused alike); "
            << verdicts.expansions << " expansions in the compiler\n";
  EXPECT_EQ(verdicts.compared, corpus.calls) << "the compiler stopped early";
  // Prints the first 30 failures at most; the check after the loop still fails with the full
  // count.
  for (std::size_t i = 0; i < verdicts.failures.size() && i < 30; ++i)
    ADD_FAILURE() << verdicts.failures[i];
  EXPECT_EQ(verdicts.failures.size(), 0u);
}

}  // namespace
}  // namespace zindle::native::macro_rules
