#include "hosts/native/expander/layout.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/native/diagnostics/diagnostic.h"
#include "hosts/native/lexer/lexer.h"

namespace zindle::native {
namespace {

enum class Kind { Word, Punct, Open, Close, Doc };

// One printed unit: a token, a delimiter, or a doc comment kept as written. The text is
// the token's own, or the source's, which outlive the printing.
struct Piece {
  Piece(Kind k, std::string_view t, bool j = false) : kind(k), text(t), joint(j) {}

  Kind kind;
  std::string_view text;
  bool joint;
  bool raw = false;                    // an identifier written with `r#`
  std::optional<std::uint32_t> start;  // where it stands in the source, if it does
  std::uint32_t end = 0;
};

class Pieces {
 public:
  Pieces(const native::SourceMap& map, native::FileId file)
      : map_(map), file_(file), source_(map.file_text(file)) {}

  // Adds the pieces of `stream`. The groups being read wait on a list rather than the
  // stack, so deep nesting costs no recursion.
  void add(const TokenStream& stream) {
    pieces_.reserve(pieces_.size() + 2 * stream.size());  // groups have more; a first guess
    std::vector<Level> levels;
    levels.push_back({stream.trees(), 0, std::nullopt});
    while (!levels.empty()) {
      Level& level = levels.back();
      const std::span<const TokenTree> trees = level.trees;
      std::size_t i = level.next;
      if (i == trees.size()) {
        if (level.close) pieces_.push_back(std::move(*level.close));
        levels.pop_back();
        continue;
      }
      const TokenTree& tree = trees[i];
      if ((tree.host().layout & native::layout::kDoc) != 0 && tree.is_punct('#')) {
        // `#`, maybe `!`, and the group of a doc comment all carry the comment's span.
        const Span span = tree.span();
        while (i + 1 < trees.size() && (trees[i + 1].host().layout & native::layout::kDoc) &&
               trees[i + 1].span() == span && !trees[i + 1].is_punct('#')) {
          ++i;
        }
        Piece piece{Kind::Doc, map_.source_text(span)};
        locate(piece, span);
        pieces_.push_back(std::move(piece));
      } else if (const Group* group = tree.group()) {
        level.next = i + 1;
        open_group(*group, levels);  // `level` is not used past this point: the push moves it
        continue;
      } else if (const Punct* punct = tree.punct()) {
        // Touching the next token in the source counts as joint: a transcribed `.` of `.$f`
        // stands alone, as the compiler transcribes it, and is still written `.f`.
        const bool tight = (punct->host.layout & native::layout::kTight) != 0;
        Piece piece{Kind::Punct, punct_text(punct->ch()),
                    punct->spacing() == Spacing::Joint || tight};
        locate(piece, punct->span());
        pieces_.push_back(std::move(piece));
      } else {
        const Ident* ident = tree.ident();
        Piece piece{Kind::Word, ident != nullptr ? ident->text() : tree.literal()->text()};
        piece.raw = ident != nullptr && ident->is_raw();
        locate(piece, tree.span());
        pieces_.push_back(std::move(piece));
      }
      level.next = i + 1;
    }
  }

  std::vector<Piece> take() { return std::move(pieces_); }

 private:
  // A stream being read: its trees, the next one, and the closing delimiter to add after it.
  struct Level {
    std::span<const TokenTree> trees;
    std::size_t next;
    std::optional<Piece> close;
  };

  // Adds the opening delimiter of `group`, and the level of its content to `levels`.
  void open_group(const Group& group, std::vector<Level>& levels) {
    static constexpr char kOpen[] = {'(', '{', '['};
    static constexpr char kClose[] = {')', '}', ']'};
    if (group.delimiter() == Delimiter::None) {
      levels.push_back({group.stream().trees(), 0, std::nullopt});
      return;
    }
    const auto index = static_cast<std::size_t>(group.delimiter());
    Piece open{Kind::Open, std::string_view(&kOpen[index], 1)};
    Piece close{Kind::Close, std::string_view(&kClose[index], 1)};
    // Rebuilt groups carry their whole span on both delimiters; it still says where they are.
    if (in_file(group.span())) {
      const SourceRange at = *source_range(map_, file_, group.span());
      if (at.end > at.start + 1 && source_[at.start] == kOpen[index] &&
          source_[at.end - 1] == kClose[index]) {
        open.start = at.start;
        open.end = at.start + 1;
        close.start = at.end - 1;
        close.end = at.end;
      }
    }
    pieces_.push_back(std::move(open));
    levels.push_back({group.stream().trees(), 0, std::move(close)});
  }

  // The one-character text of a punct, from a table that outlives every piece.
  static std::string_view punct_text(char ch) {
    static constexpr std::array<char, 128> kAscii = [] {
      std::array<char, 128> chars{};
      for (std::size_t c = 0; c < chars.size(); ++c)
        chars[c] = static_cast<char>(c);
      return chars;
    }();
    return std::string_view(&kAscii[static_cast<unsigned char>(ch) & 0x7F], 1);
  }

  // Whether `span` lies in the file whose layout is followed; a crate's other files
  // (a `macro_rules!` transcriber defined elsewhere) give no layout.
  bool in_file(Span span) const { return !map_.is_default(span) && map_.file_of(span) == file_; }

  void locate(Piece& piece, Span span) const {
    if (!in_file(span)) return;
    const SourceRange at = *source_range(map_, file_, span);
    piece.start = at.start;
    piece.end = at.end;
  }

  const native::SourceMap& map_;
  native::FileId file_;
  std::string_view source_;
  std::vector<Piece> pieces_;
};

// The length of the whitespace and comments at the start of `text`: what the lexer skips.
// Doc comments are tokens.
std::size_t trivia_length(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (rest[0] == ' ' || rest[0] == '\t' || rest[0] == '\n' || rest[0] == '\r' ||
        rest[0] == '\v' || rest[0] == '\f') {
      ++i;
    } else if (rest.starts_with("//")) {
      if (rest.starts_with("//!") || (rest.starts_with("///") && !rest.starts_with("////"))) {
        break;
      }
      const std::size_t end = rest.find('\n');
      i = end == rest.npos ? text.size() : i + end;
    } else if (rest.starts_with("/*")) {
      if (rest.starts_with("/*!") ||
          (rest.starts_with("/**") && !rest.starts_with("/***") && !rest.starts_with("/**/"))) {
        break;
      }
      std::size_t depth = 0;
      std::size_t j = 0;
      do {
        if (j >= rest.size()) return i;
        if (rest.substr(j).starts_with("/*")) {
          ++depth;
          j += 2;
        } else if (rest.substr(j).starts_with("*/")) {
          --depth;
          j += 2;
        } else {
          ++j;
        }
      } while (depth > 0);
      i += j;
    } else {
      break;
    }
  }
  return i;
}

// Whether two pieces written with nothing between them would read as something else.
bool would_merge(const Piece& a, const Piece& b) {
  switch (a.kind) {
    case Kind::Word:
      // Words run together, and `r` `#x` or `b` `'x'` would lex as one token.
      return b.kind == Kind::Word || b.kind == Kind::Doc ||
             (b.kind == Kind::Punct && (b.text == "#" || b.text == "'"));
    case Kind::Punct:
      // A lone punct must not become joint with the next; a lifetime is no punct to it.
      return !a.joint && ((b.kind == Kind::Punct && b.text != "'") || b.kind == Kind::Doc);
    case Kind::Doc:
      return true;
    case Kind::Open:
    case Kind::Close:
      return b.kind == Kind::Doc;
  }
  return false;
}

// Appends `gap` to `out`, up to `dedent` blanks taken off each line that starts inside it.
void append_dedented(std::string_view gap, std::uint32_t dedent, std::string& out) {
  if (dedent == 0) {
    out += gap;
    return;
  }
  for (std::size_t i = 0; i < gap.size();) {
    const std::size_t line_end = gap.find('\n', i);
    if (line_end == gap.npos) {
      out.append(gap.substr(i));
      return;
    }
    out.append(gap.substr(i, line_end + 1 - i));
    i = line_end + 1;
    for (std::uint32_t taken = 0;
         taken < dedent && i < gap.size() && (gap[i] == ' ' || gap[i] == '\t'); ++taken) {
      ++i;
    }
  }
}

class Printer {
 public:
  Printer(std::string_view source, std::uint32_t dedent) : source_(source), dedent_(dedent) {}

  // Appends the gap between `a` and `b` to `out`. A line doc comment ends its line,
  // whatever else decides the gap.
  void gap(const Piece& a, const Piece& b, std::string& out) const {
    const std::size_t start = out.size();
    spacing(a, b, out);
    if (ends_line(a) && out.find('\n', start) == out.npos) {
      out.resize(start);
      out += '\n';
    }
  }

  static bool ends_line(const Piece& piece) {
    return piece.kind == Kind::Doc && piece.text.starts_with("//");
  }

 private:
  void spacing(const Piece& a, const Piece& b, std::string& out) const {
    if (a.kind == Kind::Punct && a.joint) return;
    if (a.start && b.start && a.end <= *b.start) {
      const std::string_view between = source_.substr(a.end, *b.start - a.end);
      if (trivia_length(between) == between.size()) {
        if (between.empty() && would_merge(a, b)) {
          out += ' ';
        } else if (between.size() == 1) {
          out.push_back(between[0]);
        } else {
          append_dedented(between, dedent_, out);
        }
        return;
      }
    }
    // Something left the source between them (an invocation, a `;` it owned): keep a line
    // break that follows the first or precedes the second.
    const std::string_view lead = a.start ? trivia_after(a.end) : std::string_view();
    const std::string_view trail = b.start ? blanks_before(*b.start) : std::string_view();
    if (a.start && b.start) {
      if (lead.find('\n') != lead.npos && a.end + lead.size() <= *b.start) {
        return append_dedented(lead, dedent_, out);
      }
      if (trail.find('\n') != trail.npos) return append_dedented(trail, dedent_, out);
    } else if (a.start || b.start) {
      // One of them is new, made where the other's neighbour stood: space them as that was.
      const std::string_view known = a.start ? lead : trail;
      if (!known.empty()) return append_dedented(known, dedent_, out);
      if (would_merge(a, b)) out += ' ';
      return;
    }
    if (!a.start && !b.start) {
      // Both new, as `compile_error! { "..." }` in place of a failed call: as the printer
      // spaces them.
      if (a.kind == Kind::Word && b.kind == Kind::Punct && b.text == "!") return;
      if ((a.kind == Kind::Open && a.text == "{") != (b.kind == Kind::Close && b.text == "}")) {
        out += ' ';
        return;
      }
    }
    if (a.kind == Kind::Open || b.kind == Kind::Close) return;
    if (b.kind == Kind::Punct && (b.text == "," || b.text == ";" || b.text == ".")) return;
    out += ' ';
  }

  std::string_view trivia_after(std::uint32_t offset) const {
    const std::string_view after = source_.substr(offset);
    return after.substr(0, trivia_length(after));
  }
  std::string_view blanks_before(std::uint32_t offset) const {
    const std::string_view before = source_.substr(0, offset);
    return before.substr(before.find_last_not_of(" \t\n") + 1);
  }

  std::string_view source_;
  std::uint32_t dedent_;
};

// The indentation of the line holding `offset`, and whether only blanks precede `offset`.
std::uint32_t indentation(std::string_view source, std::uint32_t offset, bool& starts_line) {
  std::size_t line = offset;
  while (line > 0 && source[line - 1] != '\n')
    --line;
  std::uint32_t blanks = 0;
  while (line + blanks < offset &&
         (source[line + blanks] == ' ' || source[line + blanks] == '\t')) {
    ++blanks;
  }
  starts_line = line + blanks == offset;
  return blanks;
}

}  // namespace

std::string print_in_source_layout(const TokenStream& expansion, const Group& invocation,
                                   const native::SourceMap& map, native::FileId file,
                                   std::uint32_t invocation_start) {
  const std::string_view source = map.file_text(file);
  Pieces collected(map, file);
  collected.add(expansion);
  const std::vector<Piece> pieces = collected.take();

  const TokenStream& input = invocation.stream();
  std::uint32_t dedent = 0;
  std::string_view comments;
  if (!input.is_empty() && !map.is_default(input[0].span())) {
    const std::uint32_t first = source_range(map, file, input[0].span())->start;
    bool input_starts_line = false;
    bool unused = false;
    const std::uint32_t inner = indentation(source, first, input_starts_line);
    const std::uint32_t outer = indentation(source, invocation_start, unused);
    if (input_starts_line && inner > outer) dedent = inner - outer;
    if (!map.is_default(invocation.span())) {
      const std::uint32_t open = source_range(map, file, invocation.span())->start + 1;
      comments = source.substr(open, first - open);
      comments.remove_prefix(std::min(comments.find_first_not_of(" \t\n"), comments.size()));
      if (trivia_length(comments) != comments.size()) comments = {};
    }
  }

  const Printer printer(source, dedent);
  std::string out;
  // About as long as the invocation was, most of the time.
  if (!map.is_default(invocation.span())) out.reserve(map.source_text(invocation.span()).size());
  if (!pieces.empty()) append_dedented(comments, dedent, out);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) printer.gap(pieces[i - 1], pieces[i], out);
    if (pieces[i].raw) out += "r#";
    if (pieces[i].text.size() == 1) {
      out.push_back(pieces[i].text[0]);  // most pieces: cheaper than an append
    } else {
      out += pieces[i].text;
    }
  }
  // The source after the invocation must not end up in a comment.
  if (!pieces.empty() && Printer::ends_line(pieces.back())) out += '\n';
  return out;
}

}  // namespace zindle::native
