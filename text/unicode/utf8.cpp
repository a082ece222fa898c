/*
 * Converts between UTF-8 bytes and code points, and checks that bytes are well formed. decode does
 * only the checks that keep it inside the text, while is_valid applies the strict rules. Text that
 * passes is_valid never yields the replacement for broken input, as long as decoding starts at a
 * character's first byte.
 */
#include "text/unicode/utf8.h"

#include <cstdint>
#include <cstring>

namespace zindle::utf8 {

namespace {

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

}  // namespace

char32_t decode(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // Texts are valid, but a broken one must still not be read past its end.
  if (pos + length > text.size() || lead >= 0xF8 || (lead >= 0x80 && lead < 0xC0)) {
    // Moving on by a single byte lets a loop over broken text end and resume at the next byte.
    ++pos;
    return U'\uFFFD';
  }
  char32_t c = length == 1   ? lead
               : length == 2 ? lead & 0x1F
               : length == 3 ? lead & 0x0F
                             : lead & 0x07;
  // Each continuation byte adds six bits: for E2 82 AC, `c` goes from 0x2 to 0x82 to 0x20AC.
  for (std::size_t i = 1; i < length; ++i)
    c = (c << 6) | (byte(pos + i) & 0x3F);
  pos += length;
  return c;
}

// `c` must already be a valid code point, as no range is checked here.
void append(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid(std::string_view text) {
  std::size_t pos = 0;
  const std::size_t size = text.size();
  while (pos < size) {
    // ASCII, most of any source, eight bytes at a time.
    while (size - pos >= 8) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + pos, sizeof word);
      // A high bit marks a non-ASCII byte somewhere in the word; the code below then takes one
      // character before eight bytes are tried again.
      if ((word & 0x8080808080808080u) != 0) break;
      pos += 8;
    }
    if (pos >= size) break;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
      ++pos;
      continue;
    }
    std::size_t length;
    // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3;
      // E0 9F BF would give U+07FF, which fits in two bytes, and ED A0 80 would give the surrogate
      // U+D800.
      if (b0 == 0xE0) low = 0xA0;
      if (b0 == 0xED) high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4;
      if (b0 == 0xF0) low = 0x90;
      if (b0 == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Guards the reads of the following bytes; `pos` is below `size`, so the subtraction cannot
    // wrap.
    if (size - pos < length) return false;
    const auto b1 = static_cast<unsigned char>(text[pos + 1]);
    if (b1 < low || b1 > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (!is_continuation(static_cast<unsigned char>(text[pos + i]))) return false;
    }
    pos += length;
  }
  return true;
}

}  // namespace zindle::utf8
