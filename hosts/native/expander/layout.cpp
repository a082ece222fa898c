#include "hosts/native/expander/layout.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "hosts/native/diagnostics/diagnostic.h"
#include "hosts/native/lexer/lexer.h"

namespace zindle::native {
namespace {

enum class Kind : std::uint8_t { Word, Punct, Open, Close, Doc };

// One printed unit: a token, a delimiter, or a doc comment kept as written. The text is
// the token's own, or the source's, which outlive the printing.
struct Piece {
  Piece(Kind k, std::string_view t, bool j = false) : text(t), kind(k), joint(j) {}

  bool is(char ch) const { return text.size() == 1 && text[0] == ch; }

  std::string_view text;
  std::uint32_t start = 0;  // where it stands in the source, [start, end), if `located`
  std::uint32_t end = 0;
  Kind kind;
  bool joint;
  bool raw = false;  // an identifier written with `r#`
  bool located = false;
};

// The text being printed, in a string sized ahead: most appends are a store or a copy,
// with no call into the string.
class Output {
 public:
  explicit Output(std::size_t expected) {
    text_.resize(std::max<std::size_t>(expected, 64));
    at_ = text_.data();
    end_ = at_ + text_.size();
  }

  void put(char ch) {
    if (at_ == end_) grow(1);
    *at_++ = ch;
  }
  void put(std::string_view text) {
    if (text.empty()) return;  // an empty view may have no data for memcpy()
    if (text.size() > static_cast<std::size_t>(end_ - at_)) grow(text.size());
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }

  std::size_t size() const { return static_cast<std::size_t>(at_ - text_.data()); }
  bool has_line_break_from(std::size_t start) const {
    return std::memchr(text_.data() + start, '\n', size() - start) != nullptr;
  }
  void truncate(std::size_t size) { at_ = text_.data() + size; }

  std::string take() && {
    text_.resize(size());
    return std::move(text_);
  }

 private:
  // Out of line, so that the appends that call it stay small.
  [[gnu::noinline]] void grow(std::size_t more) {
    const std::size_t size = this->size();
    text_.resize(std::max(2 * text_.size(), size + more));
    at_ = text_.data() + size;
    end_ = text_.data() + text_.size();
  }

  std::string text_;
  char* at_;  // where the next byte goes
  char* end_;
};

bool is_blank(char ch) {
  return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\v' || ch == '\f';
}

// Whether `text` is only spaces and tabs.
bool is_indentation(std::string_view text) {
  for (const char ch : text) {
    if (ch != ' ' && ch != '\t') return false;
  }
  return true;
}

// The length of the whitespace and comments at the start of `text`: what the lexer skips.
// Doc comments are tokens.
std::size_t trivia_length(std::string_view text) {
  const std::size_t size = text.size();
  // Whether text[at] exists and is `ch`.
  const auto is_at = [&](std::size_t at, char ch) { return at < size && text[at] == ch; };
  std::size_t i = 0;
  while (i < size) {
    if (is_blank(text[i])) {
      ++i;
      continue;
    }
    if (text[i] != '/') break;
    if (is_at(i + 1, '/')) {
      // `//!`, or `///` but not `////`.
      if (is_at(i + 2, '!') || (is_at(i + 2, '/') && !is_at(i + 3, '/'))) break;
      const std::size_t end = text.find('\n', i + 2);
      i = end == text.npos ? size : end;
    } else if (is_at(i + 1, '*')) {
      // `/*!`, or `/**` but neither `/***` nor `/**/`.
      if (is_at(i + 2, '!') || (is_at(i + 2, '*') && !is_at(i + 3, '*') && !is_at(i + 3, '/'))) {
        break;
      }
      std::size_t depth = 0;
      std::size_t j = i;
      do {
        if (j >= size) return i;  // unterminated
        if (is_at(j, '/') && is_at(j + 1, '*')) {
          ++depth;
          j += 2;
        } else if (is_at(j, '*') && is_at(j + 1, '/')) {
          --depth;
          j += 2;
        } else {
          ++j;
        }
      } while (depth > 0);
      i = j;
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
             (b.kind == Kind::Punct && (b.is('#') || b.is('\'')));
    case Kind::Punct:
      // A lone punct must not become joint with the next; a lifetime is no punct to it.
      return !a.joint && ((b.kind == Kind::Punct && !b.is('\'')) || b.kind == Kind::Doc);
    case Kind::Doc:
      return true;
    case Kind::Open:
    case Kind::Close:
      return b.kind == Kind::Doc;
  }
  return false;
}

// Appends `gap` to `out`, up to `dedent` blanks taken off each line that starts inside it.
template <typename Out>
void append_dedented(std::string_view gap, std::uint32_t dedent, Out& out) {
  if (dedent == 0) {
    out.put(gap);
    return;
  }
  for (std::size_t i = 0; i < gap.size();) {
    const std::size_t line_end = gap.find('\n', i);
    if (line_end == gap.npos) {
      out.put(gap.substr(i));
      return;
    }
    out.put(gap.substr(i, line_end + 1 - i));
    i = line_end + 1;
    for (std::uint32_t taken = 0;
         taken < dedent && i < gap.size() && (gap[i] == ' ' || gap[i] == '\t'); ++taken) {
      ++i;
    }
  }
}

// Writes pieces one after the other, each after its gap from the one before.
class Printer {
 public:
  Printer(std::string_view source, std::uint32_t dedent, std::string_view comments,
          std::size_t expected)
      : source_(source), dedent_(dedent), comments_(comments), out_(expected) {}

  // Inline in the loop that reads the pieces: a call for each costs a tenth of the printing.
  [[gnu::always_inline]] void print(const Piece& piece) {
    if (!has_previous_) {
      append_dedented(comments_, dedent_, out_);
      has_previous_ = true;
    } else if (!common_gap(previous_, piece)) {
      gap(previous_, piece);
    }
    if (piece.raw) out_.put("r#");
    if (piece.text.size() == 1) {
      out_.put(piece.text[0]);
    } else {
      out_.put(piece.text);
    }
    previous_ = piece;
  }

  std::string finish() && {
    // The source after the invocation must not end up in a comment.
    if (has_previous_ && ends_line(previous_)) out_.put('\n');
    return std::move(out_).take();
  }

 private:
  // Appends the gap between `a` and `b` if it is one of the common ones, as `gap` would:
  // none after a joint punct, or what stood between two neighbours of the source when that
  // is nothing or one blank. Small enough to go inline, unlike `gap`.
  bool common_gap(const Piece& a, const Piece& b) {
    if (a.kind == Kind::Doc) return false;
    if (a.kind == Kind::Punct && a.joint) return true;
    if (!a.located || !b.located || a.end > b.start) return false;
    if (a.end == b.start) {
      if (would_merge(a, b)) out_.put(' ');
      return true;
    }
    if (a.end + 1 == b.start && is_blank(source_[a.end])) {
      out_.put(source_[a.end]);
      return true;
    }
    return false;
  }

  // Appends the gap between `a` and `b`. A line doc comment ends its line, whatever else
  // decides the gap.
  [[gnu::noinline]] void gap(const Piece& a, const Piece& b) {
    const std::size_t start = out_.size();
    spacing(a, b);
    if (ends_line(a) && !out_.has_line_break_from(start)) {
      out_.truncate(start);
      out_.put('\n');
    }
  }

  static bool ends_line(const Piece& piece) {
    return piece.kind == Kind::Doc && piece.text.starts_with("//");
  }

  void spacing(const Piece& a, const Piece& b) {
    if (a.kind == Kind::Punct && a.joint) return;
    if (a.located && b.located && a.end <= b.start) {
      const std::string_view between = source_.substr(a.end, b.start - a.end);
      if (between.empty()) {
        if (would_merge(a, b)) out_.put(' ');
        return;
      }
      if (between[0] == '\n' && is_indentation(between.substr(1))) {
        // A line break and the next line's indentation: what append_dedented() makes of it.
        out_.put('\n');
        out_.put(between.substr(1 + std::min<std::size_t>(dedent_, between.size() - 1)));
        return;
      }
      if (trivia_length(between) == between.size()) {
        append_dedented(between, dedent_, out_);
        return;
      }
    }
    // Something left the source between them (an invocation, a `;` it owned): keep a line
    // break that follows the first or precedes the second.
    const std::string_view lead = a.located ? trivia_after(a.end) : std::string_view();
    const std::string_view trail = b.located ? blanks_before(b.start) : std::string_view();
    if (a.located && b.located) {
      if (lead.find('\n') != lead.npos && a.end + lead.size() <= b.start) {
        return append_dedented(lead, dedent_, out_);
      }
      if (trail.find('\n') != trail.npos) return append_dedented(trail, dedent_, out_);
    } else if (a.located || b.located) {
      // One of them is new, made where the other's neighbour stood: space them as that was.
      const std::string_view known = a.located ? lead : trail;
      if (!known.empty()) return append_dedented(known, dedent_, out_);
      if (would_merge(a, b)) out_.put(' ');
      return;
    }
    if (!a.located && !b.located) {
      // Both new, as `compile_error! { "..." }` in place of a failed call: as the printer
      // spaces them.
      if (a.kind == Kind::Word && b.kind == Kind::Punct && b.is('!')) return;
      if ((a.kind == Kind::Open && a.is('{')) != (b.kind == Kind::Close && b.is('}'))) {
        out_.put(' ');
        return;
      }
    }
    if (a.kind == Kind::Open || b.kind == Kind::Close) return;
    if (b.kind == Kind::Punct && (b.is(',') || b.is(';') || b.is('.'))) return;
    out_.put(' ');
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
  std::string_view comments_;  // written before the first piece
  Output out_;
  Piece previous_{Kind::Word, {}};
  bool has_previous_ = false;
};

// Reads the pieces of a stream, in order, into a Printer.
class Pieces {
 public:
  Pieces(const native::SourceMap& map, native::FileId file, Printer& printer)
      : map_(map), file_(file), source_(map.file_text(file)), printer_(printer) {}

  // Prints the pieces of `stream`. The groups being read wait on a list rather than the
  // stack, so deep nesting costs no recursion.
  void print(const TokenStream& stream) {
    std::vector<Level> levels;
    const TokenTree* at = stream.begin();
    const TokenTree* end = stream.end();
    for (;;) {
      if (at == end) {
        if (levels.empty()) return;
        const Level& level = levels.back();
        if (level.close) printer_.print(*level.close);
        at = level.next;
        end = level.end;
        levels.pop_back();
        continue;
      }
      const TokenTree& tree = *at++;
      if (const Punct* punct = tree.punct()) {
        if ((punct->host.layout & native::layout::kDoc) != 0 && punct->ch() == '#') {
          at = print_doc(tree, at, end);
        } else {
          // Touching the next token in the source counts as joint: a transcribed `.` of
          // `.$f` stands alone, as the compiler transcribes it, and is still written `.f`.
          const bool tight = (punct->host.layout & native::layout::kTight) != 0;
          Piece piece{Kind::Punct, punct_text(punct->ch()),
                      punct->spacing() == Spacing::Joint || tight};
          locate(piece, punct->span());
          printer_.print(piece);
        }
      } else if (const Ident* ident = tree.ident()) {
        Piece piece{Kind::Word, ident->text()};
        piece.raw = ident->is_raw();
        locate(piece, ident->span());
        printer_.print(piece);
      } else if (const Literal* literal = tree.literal()) {
        Piece piece{Kind::Word, literal->text()};
        locate(piece, literal->span());
        printer_.print(piece);
      } else {
        const Group& group = *tree.group();
        levels.push_back({at, end, open_group(group)});
        at = group.stream().begin();
        end = group.stream().end();
      }
    }
  }

 private:
  // A stream whose reading waits on a group's: where it goes on, and the closing delimiter
  // of the group, to print before that.
  struct Level {
    const TokenTree* next;
    const TokenTree* end;
    std::optional<Piece> close;
  };

  // Prints the doc comment whose `#` is `hash`, as written; returns where the trees after
  // it start. `#`, maybe `!`, and the group of a doc comment all carry the comment's span.
  const TokenTree* print_doc(const TokenTree& hash, const TokenTree* next, const TokenTree* end) {
    const Span span = hash.span();
    while (next != end && (next->host().layout & native::layout::kDoc) && next->span() == span &&
           !next->is_punct('#')) {
      ++next;
    }
    Piece piece{Kind::Doc, map_.source_text(span)};
    locate(piece, span);
    printer_.print(piece);
    return next;
  }

  // Prints the opening delimiter of `group`; returns its closing one.
  std::optional<Piece> open_group(const Group& group) {
    static constexpr char kOpen[] = {'(', '{', '['};
    static constexpr char kClose[] = {')', '}', ']'};
    if (group.delimiter() == Delimiter::None) return std::nullopt;
    const auto index = static_cast<std::size_t>(group.delimiter());
    Piece open{Kind::Open, std::string_view(&kOpen[index], 1)};
    Piece close{Kind::Close, std::string_view(&kClose[index], 1)};
    // Rebuilt groups carry their whole span on both delimiters; it still says where they are.
    Piece whole{Kind::Open, {}};
    locate(whole, group.span());
    if (whole.located && whole.end > whole.start + 1 && source_[whole.start] == kOpen[index] &&
        source_[whole.end - 1] == kClose[index]) {
      open.located = close.located = true;
      open.start = whole.start;
      open.end = whole.start + 1;
      close.start = whole.end - 1;
      close.end = whole.end;
    }
    printer_.print(open);
    return close;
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

  // Where `span` stands, if it lies in the file whose layout is followed; a crate's other
  // files (a `macro_rules!` transcriber defined elsewhere) give no layout.
  void locate(Piece& piece, Span span) const {
    piece.located = map_.range_in(file_, span, piece.start, piece.end);
  }

  const native::SourceMap& map_;
  native::FileId file_;
  std::string_view source_;
  Printer& printer_;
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

  // About as long as the invocation was, most of the time.
  Printer printer(source, dedent, comments, map.source_text(invocation.span()).size());
  Pieces(map, file, printer).print(expansion);
  return std::move(printer).finish();
}

}  // namespace zindle::native
