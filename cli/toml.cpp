/*
 * Parses TOML text into a tree of TomlValue and notes the line ranges that tables and entries were
 * written on. The parser goes through the text once by recursive descent: document() tells headers
 * from entries, key_path() and value() read the two sides of an entry, and open_table() and
 * insert() place the results in the tree. The methods share a position, a line count that has to
 * advance with each line break passed, and the first error found. A failing method records its
 * error and returns false, null or an empty optional, which callers pass up until document()
 * returns the error.
 */
#include "cli/toml.h"

#include <optional>

namespace zindle::cli {
namespace {

// Expects a Unicode scalar value, which escape() has checked, and tests nothing itself. The first
// byte carries the length and the top bits, the following ones six bits each: U+20AC becomes E2 82
// AC.
void append_utf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// Serves for one document, as neither the position nor the error is ever reset. It holds a view,
// so the text must outlive it.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<TomlValue, TomlError> document() {
    TomlValue root;
    // Entries go to the root until a header opens another table.
    TomlValue* table = &root;
    TomlValue* header_table = nullptr;  // the table the last header opened
    for (;;) {
      skip_blank_lines();
      if (at_end()) break;
      if (peek() == '[') {
        const std::size_t header_line = line_;
        const bool array = text_.substr(pos_).starts_with("[[");
        pos_ += array ? 2 : 1;
        std::vector<std::string> path;
        if (!key_path(path)) return failure();
        skip_spaces();
        if (!text_.substr(pos_).starts_with(array ? "]]" : "]")) {
          return fail(array ? "expected `]]` after the table's name"
                            : "expected `]` after the table's name");
        }
        pos_ += array ? 2 : 1;
        close_header(header_table, header_line - 1);
        table = open_table(root, path, array);
        if (table == nullptr || !end_of_line()) return failure();
        // The range starts as the header's line alone; close_header() extends it when the next
        // header or the end of the text is reached.
        table->lines.emplace_back(header_line, header_line);
        header_table = table;
        continue;
      }
      if (!key_value(*table)) return failure();
    }
    // The last table runs to the end of the text. After a final line break, line_ is already the
    // number of the empty line behind it.
    close_header(header_table, line_);
    return root;
  }

 private:
  // The line range of the last header's table ends before the next header.
  static void close_header(TomlValue* table, std::size_t last_line) {
    // Null stands for no header so far. The maximum keeps a range from ending before it starts.
    if (table != nullptr && !table->lines.empty()) {
      table->lines.back().second = std::max(table->lines.back().first, last_line);
    }
  }

  // Walks from the root along the header's path, adding tables that are missing, and returns the
  // table that the following entries belong to. With `array`, the last name gets a new element
  // instead. The pointer holds only until something is added to a list that contains the table.
  TomlValue* open_table(TomlValue& root, const std::vector<std::string>& path, bool array) {
    TomlValue* table = &root;
    for (std::size_t i = 0; i < path.size(); ++i) {
      TomlValue* next = find_or_add(*table, path[i]);
      const bool last = i + 1 == path.size();
      if (last && array) {
        // Tells an entry just added by find_or_add() from a table already in use, which has keys
        // or a line range. So the first `[[bin]]` turns a new entry into an array, while `[[bin]]`
        // after `[bin]` is an error.
        if (next->kind == TomlValue::Kind::Table && next->keys.empty() && next->lines.empty()) {
          next->kind = TomlValue::Kind::Array;
        }
        if (next->kind != TomlValue::Kind::Array) {
          error("`" + path[i] + "` is already defined as something other than an array of tables");
          return nullptr;
        }
        next->items.emplace_back();
        return &next->items.back();
      }
      // A path through an array of tables means its latest element: after two `[[bin]]` headers,
      // `[bin.meta]` belongs to the second.
      if (next->kind == TomlValue::Kind::Array && !next->items.empty() &&
          next->items.back().is_table()) {
        next = &next->items.back();
      } else if (!next->is_table()) {
        error("`" + path[i] + "` is already defined as a value, not a table");
        return nullptr;
      }
      table = next;
    }
    return table;
  }

  // Keys stay in the order they were written. The pointer may become invalid when another key is
  // added to the same table.
  static TomlValue* find_or_add(TomlValue& table, const std::string& key) {
    for (auto& [name, value] : table.keys) {
      if (name == key) return &value;
    }
    table.keys.push_back(TomlEntry{key, TomlValue{}});
    return &table.keys.back().value;
  }

  // `key = value` and the end of its line, into `table`.
  bool key_value(TomlValue& table) { return inline_key_value(table) && end_of_line(); }

  // `key = value` alone: inside an inline table the entry ends at `,` or `}`, not at the
  // line's end.
  bool inline_key_value(TomlValue& table) {
    const std::size_t first_line = line_;
    std::vector<std::string> path;
    if (!key_path(path)) return false;
    skip_spaces();
    if (peek() != '=') return error("expected `=` after the key `" + path.back() + "`");
    ++pos_;
    skip_spaces();
    std::optional<TomlValue> parsed = value();
    if (!parsed) return false;
    // The entry's whole range goes in front, because insert() reads it from there. An array or
    // multiline string makes it span several lines, since line_ has moved on while the value was
    // read.
    parsed->lines.insert(parsed->lines.begin(), {first_line, line_});
    return insert(table, path, std::move(*parsed));
  }

  bool insert(TomlValue& table, const std::vector<std::string>& path, TomlValue value) {
    TomlValue* into = &table;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      into = find_or_add(*into, path[i]);
      if (!into->is_table()) return error("`" + path[i] + "` is already defined as a value");
      into->lines.push_back(value.lines.front());
    }
    for (const auto& [name, existing] : into->keys) {
      if (name == path.back()) return error("the key `" + path.back() + "` is defined twice");
    }
    into->keys.push_back(TomlEntry{path.back(), std::move(value)});
    return true;
  }

  // A dotted key: `a`, `a.b`, `"a b".'c'`.
  bool key_path(std::vector<std::string>& path) {
    for (;;) {
      skip_spaces();
      std::string key;
      // Quotes keep dots inside a key: `"a.b".c` has the two parts `a.b` and `c`.
      if (peek() == '"' || peek() == '\'') {
        std::optional<std::string> quoted = peek() == '"' ? basic_string() : literal_string();
        if (!quoted) return false;
        key = std::move(*quoted);
      } else {
        while (!at_end() && is_bare_key_char(peek()))
          key += text_[pos_++];
        if (key.empty()) return error("expected a key");
      }
      path.push_back(std::move(key));
      skip_spaces();
      // Spaces around the dots have been skipped, so the caller finds the position at the first
      // character that is not part of the key.
      if (peek() != '.') return true;
      ++pos_;
    }
  }

  std::optional<TomlValue> value() {
    TomlValue out;
    const char c = peek();
    if (c == '"' || c == '\'') {
      // Three quotes have to be looked for first, as a basic string would read the first two as an
      // empty string.
      const bool multi = text_.substr(pos_).starts_with(c == '"' ? "\"\"\"" : "'''");
      std::optional<std::string> s = multi      ? multiline_string(c)
                                     : c == '"' ? basic_string()
                                                : literal_string();
      if (!s) return std::nullopt;
      out.kind = TomlValue::Kind::String;
      out.text = std::move(*s);
      return out;
    }
    if (c == '[') {
      ++pos_;
      out.kind = TomlValue::Kind::Array;
      for (;;) {
        // Inside an array, line breaks and comments may stand around the items. The test for `]`
        // at the top of the loop also accepts an empty array and a comma after the last item.
        skip_blank_lines();
        if (at_end()) return fail_value("an array is not closed with `]`");
        if (peek() == ']') break;
        std::optional<TomlValue> item = value();
        if (!item) return std::nullopt;
        out.items.push_back(std::move(*item));
        skip_blank_lines();
        if (at_end()) return fail_value("an array is not closed with `]`");
        if (peek() == ',') {
          ++pos_;
        } else if (peek() != ']') {
          return fail_value("expected `,` or `]` in an array");
        }
      }
      ++pos_;
      return out;
    }
    if (c == '{') {
      ++pos_;
      out.kind = TomlValue::Kind::Table;
      // Only spaces are skipped between the entries of an inline table, so it stays on one line
      // unless a value inside it spans several. A comma must be followed by another key: `{a =
      // 1,}` fails with "expected a key".
      skip_spaces();
      if (peek() == '}') {
        ++pos_;
        return out;
      }
      for (;;) {
        if (!inline_key_value(out)) return std::nullopt;
        skip_spaces();
        if (peek() == '}') break;
        if (peek() != ',') return fail_value("expected `,` or `}` in an inline table");
        ++pos_;
      }
      ++pos_;
      return out;
    }
    // A number, boolean or date: kept as written, up to what ends a value.
    const std::size_t start = pos_;
    // A space ends the value unless it stands between two digits, which keeps a date and time such
    // as `1979-05-27 07:32:00` together while `1 # note` stops after the 1.
    while (!at_end() && peek() != ',' && peek() != ']' && peek() != '}' && peek() != '\n' &&
           peek() != '#' && peek() != '\r' &&
           !(peek() == ' ' &&
             !(pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' && text_[pos_ + 1] <= '9' &&
               pos_ > start && text_[pos_ - 1] >= '0' && text_[pos_ - 1] <= '9'))) {
      ++pos_;
    }
    out.text = std::string(text_.substr(start, pos_ - start));
    // The kind is told from the characters alone and no number is computed: `0x1F` is an integer
    // by its prefix, and `1.5` a float because the dot is outside the integer set.
    if (out.text == "true" || out.text == "false") {
      out.kind = TomlValue::Kind::Boolean;
    } else if (out.text.empty()) {
      return fail_value("expected a value");
    } else if (out.text.find_first_not_of("+-0123456789_xob") == std::string::npos ||
               out.text.starts_with("0x")) {
      out.kind = TomlValue::Kind::Integer;
    } else if (out.text.find(':') != std::string::npos ||
               (out.text.size() >= 10 && out.text[4] == '-')) {
      out.kind = TomlValue::Kind::Datetime;
    } else if (out.text.find_first_not_of("+-0123456789_.eE") == std::string::npos ||
               out.text.ends_with("inf") || out.text.ends_with("nan")) {
      out.kind = TomlValue::Kind::Float;
    } else {
      return fail_value("`" + out.text + "` is not a value (a string needs quotes)");
    }
    return out;
  }

  std::optional<std::string> basic_string() {
    ++pos_;
    std::string out;
    for (;;) {
      // The position is still on the line break here, so the error names the line on which the
      // string began.
      if (at_end() || peek() == '\n') return fail_string("a string is not closed with `\"`");
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (c != '\\') {
        out += c;
      } else if (!escape(out)) {
        return std::nullopt;
      }
    }
  }

  // Takes everything up to the closing quote as it stands, backslashes included. Whichever comes
  // first decides: a line break before the quote means the string is not closed.
  std::optional<std::string> literal_string() {
    ++pos_;
    const std::size_t end = text_.find_first_of("'\n", pos_);
    if (end == text_.npos || text_[end] != '\'')
      return fail_string("a string is not closed with `'`");
    std::string out(text_.substr(pos_, end - pos_));
    pos_ = end + 1;
    return out;
  }

  std::optional<std::string> multiline_string(char quote) {
    pos_ += 3;
    // A line break right after the opening quotes is not part of the string.
    if (text_.substr(pos_).starts_with("\r\n")) {
      pos_ += 2;
      ++line_;
    } else if (peek() == '\n') {
      ++pos_;
      ++line_;
    }
    const std::string_view close = quote == '"' ? "\"\"\"" : "'''";
    std::string out;
    for (;;) {
      if (at_end()) return fail_string("a string is not closed with " + std::string(close));
      if (text_.substr(pos_).starts_with(close)) {
        pos_ += 3;
        // Up to two quotes more belong to the string.
        while (peek() == quote && out.size() < std::string::npos) {
          out += quote;
          ++pos_;
        }
        return out;
      }
      const char c = text_[pos_++];
      // Breaks inside the string are counted here, since skip_blank_lines() and end_of_line()
      // never see them; without this, later ranges and errors would name lines too early.
      if (c == '\n') ++line_;
      if (quote == '\'' || c != '\\') {
        out += c;
        continue;
      }
      // A backslash at the end of a line drops the break and the whitespace after it.
      std::size_t j = pos_;
      while (j < text_.size() && (text_[j] == ' ' || text_[j] == '\t'))
        ++j;
      if (j < text_.size() && (text_[j] == '\n' || text_[j] == '\r')) {
        pos_ = j;
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
          if (peek() == '\n') ++line_;
          ++pos_;
        }
        continue;
      }
      if (!escape(out)) return std::nullopt;
    }
  }

  // After a backslash.
  bool escape(std::string& out) {
    if (at_end()) return error("a string ends in `\\`");
    const char c = text_[pos_++];
    switch (c) {
      case 'b':
        out += '\b';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 'e':
        out += '\x1b';
        return true;
      case '"':
        out += '"';
        return true;
      case '\\':
        out += '\\';
        return true;
      case 'u':
      case 'U': {
        const std::size_t digits = c == 'u' ? 4 : 8;
        // Checked before the loop, which reads the digits without looking for the end of the text.
        if (pos_ + digits > text_.size())
          return error("a `\\" + std::string(1, c) + "` escape is cut short");
        char32_t value = 0;
        for (std::size_t i = 0; i < digits; ++i) {
          const char d = text_[pos_ + i];
          // Eight digits fill the 32 bits exactly, so nothing is shifted out before the range is
          // tested.
          value <<= 4;
          if (d >= '0' && d <= '9') {
            value |= static_cast<char32_t>(d - '0');
          } else if (d >= 'a' && d <= 'f') {
            value |= static_cast<char32_t>(d - 'a' + 10);
          } else if (d >= 'A' && d <= 'F') {
            value |= static_cast<char32_t>(d - 'A' + 10);
          } else {
            return error("a `\\" + std::string(1, c) + "` escape needs " + std::to_string(digits) +
                         " hexadecimal digits");
          }
        }
        // Surrogates are refused along with values past the last code point, as UTF-8 can encode
        // neither.
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
          return error("a `\\" + std::string(1, c) + "` escape names no Unicode scalar value");
        }
        pos_ += digits;
        append_utf8(value, out);
        return true;
      }
      default:
        return error("unknown escape `\\" + std::string(1, c) + "` in a string");
    }
  }

  // Nothing but spaces and a comment may follow on the line.
  bool end_of_line() {
    skip_spaces();
    if (peek() == '#') skip_comment();
    // The last line needs no line break, and line_ then stays as it is.
    if (at_end()) return true;
    if (text_.substr(pos_).starts_with("\r\n")) {
      pos_ += 2;
    } else if (peek() == '\n') {
      ++pos_;
    } else {
      return error("expected the end of the line, found `" + std::string(1, peek()) + "`");
    }
    ++line_;
    return true;
  }

  void skip_spaces() {
    while (!at_end() && (peek() == ' ' || peek() == '\t'))
      ++pos_;
  }
  // Stops in front of the line break and leaves it to the caller, which counts the line. The `\r`
  // of a `\r\n` goes with the comment.
  void skip_comment() {
    while (!at_end() && peek() != '\n')
      ++pos_;
  }
  // Also moves past the indentation of the next line that has content, so callers can test the
  // next character directly.
  void skip_blank_lines() {
    for (;;) {
      skip_spaces();
      if (peek() == '#') skip_comment();
      if (text_.substr(pos_).starts_with("\r\n")) {
        pos_ += 2;
      } else if (peek() == '\n') {
        ++pos_;
      } else {
        return;
      }
      ++line_;
    }
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // The zero character at the end matches none of the characters the parser looks for, so most
  // tests need no check of the bounds first. Loops that run until some character appears need
  // at_end() as well.
  char peek() const { return at_end() ? '\0' : text_[pos_]; }

  // Keeps the first error, which is closest to the cause, and drops later ones. It returns false
  // so that a caller can report and fail in one statement.
  bool error(std::string message) {
    if (!error_) error_ = TomlError{line_, std::move(message)};
    return false;
  }
  std::optional<TomlValue> fail_value(std::string message) {
    error(std::move(message));
    return std::nullopt;
  }
  std::optional<std::string> fail_string(std::string message) {
    error(std::move(message));
    return std::nullopt;
  }
  Result<TomlValue, TomlError> fail(std::string message) {
    error(std::move(message));
    return failure();
  }
  // Call it only after error() has run, since it reads error_ without a check.
  Result<TomlValue, TomlError> failure() { return *error_; }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::optional<TomlError> error_;
};

}  // namespace

// Returns null when the key is absent. The pointer leads into this value and is good for as long
// as the value and its keys stay unchanged.
const TomlValue* TomlValue::find(std::string_view key) const {
  for (const auto& [name, value] : keys) {
    if (name == key) return &value;
  }
  return nullptr;
}

// Null means either that the key is absent or that its value is not a string; a caller that must
// tell the two apart needs find().
const std::string* TomlValue::string(std::string_view key) const {
  const TomlValue* value = find(key);
  return value != nullptr && value->kind == Kind::String ? &value->text : nullptr;
}

Result<TomlValue, TomlError> parse_toml(std::string_view text) {
  return Parser(text).document();
}

}  // namespace zindle::cli
