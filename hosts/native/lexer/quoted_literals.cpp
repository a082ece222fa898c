/*
 * Reads quoted literals, plain and raw: characters, bytes, strings, byte strings and C strings.
 * Two entry points, one for plain and one for raw literals, first look for the closing delimiter
 * without judging the content, and move the scanner's position past it. They then pass the body's
 * range, without its quotes, to a validator that walks it with offsets of its own and reads
 * escapes through a helper. A suffix is read after the body has passed. The first failure ends the
 * work: it is recorded with a range of the text, and each level returns at once.
 */
#include "hosts/native/lexer/scanner.h"

namespace zindle::native::lexing {

// A quoted literal whose body starts at `body_start` (just past the opening quote).
void Scanner::quoted(Token& token, Mode mode, std::size_t body_start) {
  pos_ = body_start;
  token.kind = Kind::Literal;
  if (mode == Mode::Char || mode == Mode::Byte) {
    const char* what =
        mode == Mode::Char ? "unterminated character literal" : "unterminated byte constant";
    bool terminated = false;
    // One character between quotes closes here whatever it is, which matters for `'/'` and `'''`:
    // the loop below would stop at the slash, and would take the second quote of `'''` as the end
    // of an empty body. A backslash is left to the loop, because in `'\''` the quote after it is
    // escaped.
    if (second() == '\'' && first() != '\\') {
      bump();
      bump();
      terminated = true;
    } else {
      for (;;) {
        const char32_t c = first();
        if (c == '\'') {
          bump();
          terminated = true;
          break;
        }
        // Gives up at a slash, at the end, or at a line break with no quote right after it, so a
        // stray quote doesn't swallow the code that follows. A body that is too long, as in
        // `'ab'`, still finds its end here and is refused by `check_body`.
        if (c == '/' || c == kEnd || (c == '\n' && second() != '\'')) break;
        // Steps over the backslash as well as the character after it, so an escaped quote doesn't
        // close the literal.
        if (c == '\\') bump();
        bump();
      }
    }
    if (!terminated) {
      fail(what, body_start - 1, pos_, mode == Mode::Char ? "E0762" : "E0763");
      return;
    }
  } else {
    bool terminated = false;
    // Going byte by byte is enough: in UTF-8, no byte of a multibyte character equals a quote or a
    // backslash.
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '"') {
        terminated = true;
        ++pos_;
        break;
      }
      // Just these two escapes can mislead the search for the end. In `"a\\"` the second backslash
      // is skipped with the first, so the quote after it closes the string. Other escapes are
      // judged later.
      if (c == '\\' && pos_ + 1 < text_.size() &&
          (text_[pos_ + 1] == '\\' || text_[pos_ + 1] == '"')) {
        ++pos_;
      }
      ++pos_;
    }
    if (!terminated) {
      const char* what = mode == Mode::Str       ? "unterminated double quote string"
                         : mode == Mode::ByteStr ? "unterminated double quote byte string"
                                                 : "unterminated C string";
      // Points at the opening quote alone, since the search has run to the end of the text.
      fail(what, body_start - 1, body_start,
           mode == Mode::Str       ? "E0765"
           : mode == Mode::ByteStr ? "E0766"
                                   : "E0767");
      return;
    }
  }
  // `pos_` is past the closing quote, so `pos_ - 1` ends the body. For `"ab"` at offset 0, the
  // body is 1 to 3 and `pos_` is 4.
  if (!check_body(body_start, pos_ - 1, mode)) return;
  suffix();
}

// On entry `pos_` is where the literal's error ranges start, and `prefix_end` is where its hashes,
// or its quote, begin.
void Scanner::raw_quoted(Token& token, Mode mode, std::size_t prefix_end) {
  const std::size_t start = pos_;
  pos_ = prefix_end;
  token.kind = Kind::Literal;
  std::size_t hashes = 0;
  while (first() == '#') {
    ++hashes;
    bump();
  }
  if (first() != '"') {
    const char32_t bad = first();
    if (bad == kEnd) {
      fail("unterminated raw string", start, pos_, "E0748");
    } else {
      fail("found invalid character; only `#` is allowed in raw string delimitation: " +
               quoted_char(bad),
           start, pos_);
    }
    return;
  }
  bump();
  const std::size_t body_start = pos_;
  std::size_t body_end = std::string_view::npos;
  while (pos_ < text_.size()) {
    // A quote closes the literal when at least as many hashes follow as opened it. In `r#"a"b"#`
    // the quote after `a` has none and is content; the next has one and closes. Counting stops at
    // `hashes`, so a surplus `#` is left for the next token.
    if (text_[pos_++] != '"') continue;
    std::size_t closing = 0;
    while (closing < hashes && pos_ + closing < text_.size() && text_[pos_ + closing] == '#') {
      ++closing;
    }
    if (closing == hashes) {
      body_end = pos_ - 1;
      pos_ += closing;
      break;
    }
  }
  if (body_end == std::string_view::npos) {
    fail("unterminated raw string", start, prefix_end, "E0748");
    return;
  }
  // Checked once the end is known, so the range covers the whole literal: 255 hashes pass, 256
  // fail.
  if (hashes > 255) {
    fail("too many `#` symbols: raw strings may be delimited by up to 255 `#` symbols, but found " +
             std::to_string(hashes),
         start, pos_);
    return;
  }
  if (!check_body(body_start, body_end, mode)) return;
  suffix();
}

// Validates the body of a quoted literal as the compiler's unescaping does.
bool Scanner::check_body(std::size_t body_start, std::size_t body_end, Mode mode) {
  const bool raw = mode == Mode::RawStr || mode == Mode::RawByteStr || mode == Mode::RawCStr;
  const bool bytes = is_byte_mode(mode);
  const char* noun = mode == Mode::Byte         ? "byte literal"
                     : mode == Mode::ByteStr    ? "byte string literal"
                     : mode == Mode::RawByteStr ? "raw byte string literal"
                                                : "literal";
  check_no_bidi(body_start, body_end, "literal");
  // The check before this returns nothing to test, so its outcome is read from `failure_`.
  if (failure_) return false;
  // The body must be exactly one character or one escape. Each accepted branch moves `p` past it,
  // and anything left before `body_end` is an excess.
  if (mode == Mode::Char || mode == Mode::Byte) {
    std::size_t p = body_start;
    if (p == body_end) {
      fail("empty character literal", body_start, body_end + 1);
      return false;
    }
    const char32_t c = at(p);
    const std::size_t w = width(p);
    std::uint32_t value = c;
    if (c == '\\') {
      if (!check_escape(p, body_end, mode, value)) return false;
    } else if (c == '\n' || c == '\t' || c == '\'') {
      fail(std::string(mode == Mode::Char ? "character" : "byte") + " constant must be escaped: `" +
               quoted_char(c) + "`",
           p, p + w);
      return false;
    } else if (c == '\r') {
      fail(std::string("bare CR not allowed in ") +
               (mode == Mode::Char ? "character literal" : "byte literal") + ", use `\\r` instead",
           p, p + w);
      return false;
    } else if (bytes && c >= 0x80) {
      fail("non-ASCII character in byte literal", p, p + w);
      return false;
    } else {
      p += w;
    }
    if (p != body_end) {
      // The compiler says "character" for bytes too, and points from the prefix on.
      fail("character literal may only contain one codepoint",
           mode == Mode::Char ? body_start - 1 : body_start - 2, body_end + 1);
      // The range starts at the opening quote for a character, and one byte earlier for a byte
      // literal, to take in its `b`.
      return false;
    }
    return true;
  }
  for (std::size_t p = body_start; p < body_end;) {
    const unsigned char b = static_cast<unsigned char>(text_[p]);
    // In raw bodies a backslash is plain content, so neither line continuations nor escapes apply.
    if (!raw && b == '\\') {
      // Has to come before `check_escape`, which knows no escape for a line break and would refuse
      // it.
      if (p + 1 < body_end && text_[p + 1] == '\n') {
        // An escaped line break skips the whitespace that follows.
        const std::size_t escape_start = p;
        std::size_t q = p + 1;
        while (q < body_end &&
               (text_[q] == ' ' || text_[q] == '\t' || text_[q] == '\n' || text_[q] == '\r')) {
          ++q;
        }
        // Applies to standalone texts; files are lexed with this flag off and accept both cases.
        // The search starts at `p + 2`, past the escaped line break itself, so it takes a second
        // one to fail.
        if (for_macro_) {
          if (text_.substr(p + 2, q - p - 2).find('\n') != std::string_view::npos) {
            fail("multiple lines skipped by escaped newline", escape_start, q);
            return false;
          }
          if (q < body_end) {
            const char32_t next = at(q);
            // The skipping above stops at these whitespace characters, which would then stay in
            // the string's value.
            if (next == U'\u000B' || next == U'\u000C' || next == U'\u0085' || next == U'\u00A0' ||
                next == U'\u1680' || (next >= U'\u2000' && next <= U'\u200A') ||
                next == U'\u2028' || next == U'\u2029' || next == U'\u202F' || next == U'\u205F' ||
                next == U'\u3000') {
              fail("whitespace symbol is not skipped", escape_start, q + width(q));
              return false;
            }
          }
        }
        p = q;
        continue;
      }
      std::uint32_t value = 0;
      const std::size_t escape_start = p;
      if (!check_escape(p, body_end, mode, value)) return false;
      if (is_c_mode(mode) && value == 0) {
        fail("null characters in C string literals are not supported", escape_start, p);
        return false;
      }
      continue;
    }
    // CR LF has been read as LF before scanning, so a CR seen here stands alone.
    if (b == '\r') {
      fail(raw ? std::string("bare CR not allowed in raw string")
               : std::string("bare CR not allowed in ") + (bytes ? "byte string" : "string") +
                     ", use `\\r` instead",
           p, p + 1);
      return false;
    }
    if (bytes && b >= 0x80) {
      fail(std::string("non-ASCII character in ") + noun, p, p + width(p));
      return false;
    }
    if (is_c_mode(mode) && b == 0) {
      fail("null characters in C string literals are not supported", p, p + 1);
      return false;
    }
    // Moves by whole characters, which keeps `p` on a character's first byte for the tests above.
    p += width(p);
  }
  return true;
}

// One escape starting at the backslash at `p`; advances `p` past it.
bool Scanner::check_escape(std::size_t& p, std::size_t end, Mode mode, std::uint32_t& value) {
  const std::size_t start = p;
  const bool bytes = is_byte_mode(mode);
  ++p;  // the backslash
  if (p >= end) {
    fail("invalid trailing slash in literal", start, p);
    return false;
  }
  const char32_t c = at(p);
  p += width(p);
  switch (c) {
    case '"':
    case '\\':
    case '\'':
      value = c;
      return true;
    case 'n':
      value = '\n';
      return true;
    case 'r':
      value = '\r';
      return true;
    case 't':
      value = '\t';
      return true;
    // Takes the one digit: in `\012` the `1` and `2` are ordinary content after a null.
    case '0':
      value = 0;
      return true;
    case 'x': {
      int digits[2];
      for (int& d : digits) {
        if (p >= end) {
          fail("numeric character escape is too short", start, p);
          return false;
        }
        const char32_t h = at(p);
        d = hex_value(h);
        if (d < 0) {
          fail("invalid character in numeric character escape: `" + quoted_char(h) + "`", p,
               p + width(p));
          return false;
        }
        p += width(p);
      }
      value = static_cast<std::uint32_t>(digits[0] * 16 + digits[1]);
      // `\x7F` is 7 * 16 + 15 = 127 and passes everywhere; `\x80` is 128 and passes in byte and C
      // literals, where it means a raw byte.
      if (value > 0x7F && !bytes && !is_c_mode(mode)) {
        fail("out of range hex escape", start, p);
        return false;
      }
      return true;
    }
    case 'u': {
      if (p >= end || text_[p] != '{') {
        fail("incorrect unicode escape sequence", start, p);
        return false;
      }
      ++p;
      if (p >= end) {
        fail("unterminated unicode escape", start, p);
        return false;
      }
      const char32_t lead = at(p);
      // The first character is tested apart from the loop, because an underscore may separate
      // digits but not lead them.
      if (lead == '_') {
        fail("invalid start of unicode escape: `_`", p, p + 1);
        return false;
      }
      if (lead == '}') {
        fail("empty unicode escape", start, p + 1);
        return false;
      }
      if (hex_value(lead) < 0) {
        fail("invalid character in unicode escape: `" + quoted_char(lead) + "`", p, p + width(p));
        return false;
      }
      std::uint32_t v = static_cast<std::uint32_t>(hex_value(lead));
      int digits = 1;
      p += 1;
      for (;;) {
        if (p >= end) {
          fail("unterminated unicode escape", start, p);
          return false;
        }
        const char32_t d = at(p);
        if (d == '_') {
          ++p;
          continue;
        }
        if (d == '}') {
          ++p;
          break;
        }
        const int h = hex_value(d);
        if (h < 0) {
          fail("invalid character in unicode escape: `" + quoted_char(d) + "`", p, p + width(p));
          return false;
        }
        ++p;
        if (++digits <= 6) v = v * 16 + static_cast<std::uint32_t>(h);
      }
      // Waits for the closing brace, so the range covers the whole escape.
      if (digits > 6) {
        fail("overlong unicode escape", start, p);
        return false;
      }
      // Comes after the syntax checks, so a malformed escape in a byte string is reported as
      // malformed first.
      if (bytes) {
        fail("unicode escape in byte string", start, p);
        return false;
      }
      if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) {
        fail("invalid unicode character escape", start, p);
        return false;
      }
      value = v;
      return true;
    }
    default:
      // The range leaves out the backslash and covers the unknown character alone.
      fail(std::string(bytes ? "unknown byte escape: `" : "unknown character escape: `") +
               quoted_char(c) + "`",
           start + 1, p);
      return false;
  }
}

}  // namespace zindle::native::lexing
