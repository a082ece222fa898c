// The lexer's scanner: one token at a time from a text, with the compiler's checks on
// literals and comments. The tree builder (lexer.cpp) puts the tokens together; the bodies of
// quoted literals are checked in quoted_literals.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/unicode/utf8.h"

namespace zindle::native::lexing {

inline constexpr char32_t kEnd = 0x110000;  // past the end of the text

inline int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

enum class Mode { Char, Byte, Str, ByteStr, CStr, RawStr, RawByteStr, RawCStr };

inline bool is_byte_mode(Mode m) {
  return m == Mode::Byte || m == Mode::ByteStr || m == Mode::RawByteStr;
}
inline bool is_c_mode(Mode m) {
  return m == Mode::CStr || m == Mode::RawCStr;
}

enum class Kind : std::uint8_t {
  Ident,
  RawIdent,
  Lifetime,
  RawLifetime,
  Literal,
  Punct,
  Open,
  Close,
  Doc,
  End
};

struct Token {
  Kind kind = Kind::End;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool space_before = false;
  char ch = 0;         // punct and delimiters
  bool inner = false;  // doc comments
  bool block = false;
  // Identifier or lifetime name (normalised), doc comment content: a view of the text, or of
  // the scanner's buffer when normalising changed the name; valid until the next token.
  std::string_view text;
};

// A `= note:` or `= help:` line the compiler writes under a lex error.
struct LexNote {
  bool is_help = false;
  std::string message;
};

struct Failure {
  std::string message;
  std::uint32_t start;
  std::uint32_t end;
  // What the compiler adds to its message for the same text: its error code, a label under
  // the span, notes and helps.
  std::string_view code{};
  std::string label{};
  std::vector<LexNote> notes{};
};

// `c` as the compiler quotes it in messages.
std::string quoted_char(char32_t c);

// A standalone text as the compiler lexes it: without a leading byte order mark, and with
// CR LF read as LF. `storage` holds the text when it has to change.
std::string_view normalized(std::string_view text, std::string& storage);

class Scanner {
 public:
  Scanner(std::string_view text, bool for_macro) : text_(text), for_macro_(for_macro) {}

  const std::optional<Failure>& failure() const { return failure_; }

  // The next token, or a token of kind End at the end or after a failure.
  Token next() {
    Token token;
    if (!failure_) scan(token);
    if (failure_) token = Token{};
    return token;
  }

  // Scans one literal at the current position (for `is_single_literal`); false if there
  // is none or it is malformed.
  bool literal_only();

  // Skips a first line that starts with `#!` unless it is the start of an inner attribute
  // (`#!` followed by `[`, comments and whitespace aside), as the compiler does for every
  // text it lexes.
  void skip_shebang();

 private:
  char32_t at(std::size_t p) const {
    if (p >= text_.size()) return kEnd;
    const unsigned char b = static_cast<unsigned char>(text_[p]);
    if (b < 0x80) return b;
    std::size_t q = p;
    return utf8::decode(text_, q);
  }
  std::size_t width(std::size_t p) const {
    const unsigned char b = static_cast<unsigned char>(text_[p]);
    return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  }
  char32_t first() const { return at(pos_); }
  char32_t second() const { return pos_ < text_.size() ? at(pos_ + width(pos_)) : kEnd; }
  char32_t third() const {
    if (pos_ >= text_.size()) return kEnd;
    const std::size_t p = pos_ + width(pos_);
    return p < text_.size() ? at(p + width(p)) : kEnd;
  }
  void bump() {
    if (pos_ < text_.size()) pos_ += width(pos_);
  }
  // Returns false when it ate a character outside ASCII.
  bool eat_id_continue();
  // `name` in NFC, as a view of the text when it already is.
  std::string_view normalized_name(std::string_view name, bool ascii);

  void fail(std::string message, std::size_t start, std::size_t end, std::string_view code = {},
            std::string label = {}, std::vector<LexNote> notes = {}) {
    if (!failure_) {
      failure_ = Failure{std::move(message),
                         static_cast<std::uint32_t>(start),
                         static_cast<std::uint32_t>(end),
                         code,
                         std::move(label),
                         std::move(notes)};
    }
  }
  // A failure without a code, labelled as the compiler labels it.
  void fail_labelled(std::string message, std::size_t start, std::size_t end, std::string label,
                     std::vector<LexNote> notes = {}) {
    fail(std::move(message), start, end, {}, std::move(label), std::move(notes));
  }

  bool skip_trivia(Token& doc);
  void doc_comment(Token& doc, std::size_t start, std::size_t end, bool inner, bool block);
  void scan(Token& token);
  // An ASCII name that nothing after it makes a prefix; false, with nothing scanned, if there is
  // none.
  bool plain_ident(Token& token);
  // Any token but the ones `scan` handles itself.
  void scan_other(Token& token);
  void ident(Token& token);
  void raw_ident(Token& token);
  void lifetime_or_char(Token& token);
  void number(Token& token);
  void quoted(Token& token, Mode mode, std::size_t body_start);
  void raw_quoted(Token& token, Mode mode, std::size_t prefix_end);
  void suffix();
  bool check_body(std::size_t body_start, std::size_t body_end, Mode mode);
  bool check_escape(std::size_t& p, std::size_t end, Mode mode, std::uint32_t& value);
  void check_no_bidi(std::size_t start, std::size_t end, const char* what);

  std::string_view text_;
  std::size_t pos_ = 0;
  // A text lexed for a macro (`TokenStream::from_str`): the lexer's warnings count as
  // errors there, and the lints on source files do not apply.
  bool for_macro_;
  std::optional<Failure> failure_;
  std::string normalized_;  // the last name that normalising changed
};

}  // namespace zindle::native::lexing
