#include "tests/cpp/case_names.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace zindle::testing {
namespace {

constexpr std::size_t kMaxNameLength = 40;

// The code point of the UTF-8 sequence at the start of `text` and its length; a length of
// 0 when the first byte starts no valid sequence.
struct Decoded {
  char32_t code_point;
  std::size_t length;
};

Decoded decode(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(0);
  if (first < 0x80) return {first, 1};
  std::size_t length = 0;
  char32_t code_point = 0;
  char32_t least = 0;
  if ((first & 0xE0) == 0xC0) {
    length = 2, code_point = first & 0x1F, least = 0x80;
  } else if ((first & 0xF0) == 0xE0) {
    length = 3, code_point = first & 0x0F, least = 0x800;
  } else if ((first & 0xF8) == 0xF0) {
    length = 4, code_point = first & 0x07, least = 0x10000;
  } else {
    return {0, 0};
  }
  if (text.size() < length) return {0, 0};
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return {0, 0};
    code_point = (code_point << 6) | (byte(i) & 0x3F);
  }
  if (code_point < least || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF)) {
    return {0, 0};
  }
  return {code_point, length};
}

std::string hex(const char* format, unsigned value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// Characters that show nothing, or show only on the one before them.
bool is_invisible(char32_t c) {
  return (c >= 0x80 && c <= 0xA0) || c == 0xAD || (c >= 0x300 && c <= 0x36F) || c == 0x61C ||
         (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
         (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) ||
         (c >= 0x205F && c <= 0x206F) || (c >= 0x20D0 && c <= 0x20FF) || c == 0x3000 ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0xFEFF ||
         (c >= 0xFFF0 && c <= 0xFFFF) || (c >= 0xE0000 && c <= 0xE0FFF);
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

struct Spelling {
  char c;
  const char* word;
};

// Operators are spelled in every name; characters that only separate words are spelled
// only in text that has nothing else.
constexpr Spelling kOperators[] = {
    {'+', "plus"},    {'-', "minus"},    {'*', "star"}, {'/', "slash"}, {'%', "percent"},
    {'^', "caret"},   {'!', "bang"},     {'&', "amp"},  {'|', "bar"},   {'=', "eq"},
    {'<', "lt"},      {'>', "gt"},       {'.', "dot"},  {':', "colon"}, {'#', "hash"},
    {'$', "dollar"},  {'?', "question"}, {'@', "at"},   {'~', "tilde"}, {'\'', "tick"},
    {'`', "backtick"}};
constexpr Spelling kSeparators[] = {
    {' ', "space"},  {'\n', "newline"}, {'\t', "tab"},      {'"', "quote"},  {'(', "lparen"},
    {')', "rparen"}, {'[', "lbracket"}, {']', "rbracket"},  {'{', "lbrace"}, {'}', "rbrace"},
    {',', "comma"},  {';', "semi"},     {'\\', "backslash"}};
constexpr Spelling kEscapes[] = {
    {'"', "\\\""}, {'\\', "\\\\"}, {'\n', "\\n"}, {'\r', "\\r"}, {'\t', "\\t"}};

template <std::size_t N>
const char* spelled(const Spelling (&spellings)[N], char c) {
  for (const Spelling& spelling : spellings) {
    if (spelling.c == c) return spelling.word;
  }
  return nullptr;
}

// With `spell_all`, every character but letters and digits is a word of its own, for text
// that has nothing else.
std::vector<std::string> words_of(std::string_view text, bool spell_all) {
  std::vector<std::string> words;
  std::string word;
  const auto end_word = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (is_word_char(c)) {
      word += c;
      ++i;
      continue;
    }
    end_word();
    // A join group's `[<` and `>]` are brackets, not operators.
    const std::string_view pair = text.substr(i, 2);
    if (!spell_all && (pair == "[<" || pair == ">]")) {
      i += 2;
      continue;
    }
    const Decoded decoded = decode(text.substr(i));
    if (decoded.length == 0) {
      words.push_back(hex("x%02X", static_cast<unsigned char>(c)));
      ++i;
      continue;
    }
    i += decoded.length;
    if (decoded.length > 1) {
      words.push_back(hex("u%04X", static_cast<unsigned>(decoded.code_point)));
    } else if (const char* word = spelled(kOperators, c)) {
      words.emplace_back(word);
    } else if (spell_all) {
      const char* separator = spelled(kSeparators, c);
      words.push_back(separator != nullptr ? separator
                                           : hex("x%02X", static_cast<unsigned char>(c)));
    }
  }
  end_word();
  return words;
}

}  // namespace

std::string name_from_text(std::string_view text) {
  std::vector<std::string> words = words_of(text, false);
  if (words.empty()) words = words_of(text, true);
  if (words.empty()) return "empty";
  std::string name = words[0].substr(0, kMaxNameLength);
  for (std::size_t i = 1; i < words.size() && name.size() + 1 + words[i].size() <= kMaxNameLength;
       ++i) {
    name += '_';
    name += words[i];
  }
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    name.insert(0, "num_");
  }
  return name;
}

std::vector<std::string> unique_names(std::vector<std::string> names) {
  // Names that end in `_case` and their index differ from each other, as their last words
  // do, so only names without an index need one; giving one can make it meet another name
  // that has none, so this repeats until no name meets another.
  std::vector<bool> indexed(names.size(), false);
  for (bool changed = true; changed;) {
    changed = false;
    std::map<std::string, std::vector<std::size_t>> holders;
    for (std::size_t i = 0; i < names.size(); ++i)
      holders[names[i]].push_back(i);
    for (const auto& [name, indices] : holders) {
      if (indices.size() < 2) continue;
      for (std::size_t i : indices) {
        if (indexed[i]) continue;
        names[i] += "_case" + std::to_string(i);
        indexed[i] = true;
        changed = true;
      }
    }
  }
  return names;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const Decoded decoded = decode(text.substr(i));
    if (decoded.length > 1) {
      if (is_invisible(decoded.code_point)) {
        out += hex("\\u{%X}", static_cast<unsigned>(decoded.code_point));
      } else {
        out.append(text.substr(i, decoded.length));
      }
      i += decoded.length;
      continue;
    }
    ++i;
    if (const char* escape = spelled(kEscapes, c)) {
      out += escape;
    } else if (decoded.length == 0 || static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += hex("\\x%02X", static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace zindle::testing
