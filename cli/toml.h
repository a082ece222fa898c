// A reader for the TOML that Cargo manifests and configuration files are written in:
// tables, arrays of tables, dotted and quoted keys, every string form, arrays and inline
// tables. Numbers, booleans and dates are kept as written. What it cannot read is an error
// naming the line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/error/error.h"

namespace zindle::cli {

struct TomlEntry;

struct TomlValue {
  enum class Kind { String, Integer, Float, Boolean, Datetime, Array, Table };
  Kind kind = Kind::Table;
  std::string text;              // a string's value; others as written
  std::vector<TomlValue> items;  // Array
  std::vector<TomlEntry> keys;   // Table, in the order written
  // The lines (1-based, inclusive) the value was written on: a key's whole entry, a table's
  // header to the line before the next header, or each entry of a table made by dotted keys.
  std::vector<std::pair<std::size_t, std::size_t>> lines;

  const TomlValue* find(std::string_view key) const;
  // `find(key)` when it is a string.
  const std::string* string(std::string_view key) const;
  bool is_table() const { return kind == Kind::Table; }
};

// One key of a table and its value.
struct TomlEntry {
  std::string name;
  TomlValue value;
};

struct TomlError {
  std::size_t line = 0;
  std::string message;
};

// The document's root table.
Result<TomlValue, TomlError> parse_toml(std::string_view text);

}  // namespace zindle::cli
