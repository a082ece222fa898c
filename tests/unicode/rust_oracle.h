// Rust std's answers about every Unicode scalar value, as written by tests/unicode/oracle.rs
// when the tests are built (the file named by ZINDLE_UNICODE_DUMP).
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "text/concat.h"
#include "text/unicode/utf8.h"

namespace zindle::testing {

struct RustText {
  std::string input, lower, upper, debug;  // UTF-8
};

struct RustUnicode {
  // The flags of oracle.rs, one byte per code point; surrogates have none.
  enum Flag : std::uint8_t {
    kUppercase = 1,
    kNumeric = 2,
    kControl = 4,
    kDebugPlain = 8,
    kDebugUnicode = 16,
    kSigmaAfter = 32,     // "CΣ" ends in final sigma
    kSigmaBefore = 64,    // "AΣC" has final sigma
    kSigmaAfterTwo = 128  // "ACΣ" ends in final sigma
  };
  std::vector<std::uint8_t> flags = std::vector<std::uint8_t>(0x110000);
  std::vector<bool> covered = std::vector<bool>(0x110000);
  std::map<char32_t, std::string> upper, lower, debug;  // where the flags do not say it
  std::vector<RustText> texts;

  bool has(char32_t c, Flag f) const { return (flags[c] & f) != 0; }

  std::string upper_of(char32_t c) const { return mapped(upper, c); }
  std::string lower_of(char32_t c) const { return mapped(lower, c); }

  // `{:?}` of the one-character str.
  std::string debug_of(char32_t c) const {
    if (has(c, kDebugPlain)) return concat({"\"", mapped({}, c), "\""});
    if (has(c, kDebugUnicode)) {
      std::ostringstream hex;
      hex << std::hex << static_cast<std::uint32_t>(c);
      return "\"\\u{" + hex.str() + "}\"";
    }
    return mapped(debug, c);
  }

 private:
  static std::string mapped(const std::map<char32_t, std::string>& table, char32_t c) {
    if (const auto it = table.find(c); it != table.end()) return it->second;
    std::string out;
    utf8::append(c, out);
    return out;
  }
};

namespace detail {

// Hex code points separated by spaces, as UTF-8.
inline std::string parse_text(std::istream& in) {
  std::string out;
  std::string word;
  while (in >> word && word != "|")
    utf8::append(static_cast<char32_t>(std::stoul(word, nullptr, 16)), out);
  return out;
}

inline RustUnicode load_rust_unicode(const char* path) {
  RustUnicode data;
  std::ifstream file(path);
  if (!file) throw std::runtime_error(std::string("cannot read ") + path);
  std::string line;
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::string tag;
    in >> tag;
    if (tag == "t") {
      RustText text;
      // The input may be empty, which leaves the separator as the first word.
      text.input = parse_text(in);
      text.lower = parse_text(in);
      text.upper = parse_text(in);
      text.debug = parse_text(in);
      data.texts.push_back(std::move(text));
      continue;
    }
    std::uint32_t c = 0;
    in >> std::hex >> c;
    if (tag == "r") {
      std::uint32_t last = 0, flags = 0;
      in >> last >> flags;
      for (std::uint32_t x = c; x <= last; ++x) {
        data.flags[x] = static_cast<std::uint8_t>(flags);
        data.covered[x] = true;
      }
      continue;
    }
    auto& table = tag == "u" ? data.upper : tag == "l" ? data.lower : data.debug;
    table[c] = parse_text(in);
  }
  return data;
}

}  // namespace detail

// The answers, read once; the tests that need them skip when the build made none.
inline const RustUnicode* rust_unicode() {
#ifdef ZINDLE_UNICODE_DUMP
  static const RustUnicode data = detail::load_rust_unicode(ZINDLE_UNICODE_DUMP);
  return &data;
#else
  return nullptr;
#endif
}

}  // namespace zindle::testing
