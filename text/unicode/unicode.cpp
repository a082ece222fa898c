#include "text/unicode/unicode.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "text/unicode/tables.h"
#include "text/unicode/utf8.h"

namespace zindle::unicode {

namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;

// The number of entries of the sorted `table` that are at or below `key`. Written out
// rather than taken from <algorithm>, which costs the build more than the whole of this
// file's own code.
std::size_t count_up_to(std::span<const std::uint32_t> table, std::uint32_t key) {
  std::size_t low = 0, high = table.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (table[mid] <= key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

bool in_set(std::span<const std::uint32_t> boundaries, char32_t c) {
  return count_up_to(boundaries, c) % 2 == 1;
}

// The value of the run that holds `c` in a table of (start << bits) | value entries.
std::uint32_t run_value(std::span<const std::uint32_t> runs, char32_t c, int bits) {
  const std::uint32_t mask = (std::uint32_t{1} << bits) - 1;
  const std::uint32_t key = ((c < kMaxCodePoint ? c : kMaxCodePoint) << bits) | mask;
  return runs[count_up_to(runs, key) - 1] & mask;
}

// The group of `Width` entries whose first entry is `c`, or null.
template <std::size_t Width>
const std::uint32_t* find_group(std::span<const std::uint32_t> table, char32_t c) {
  std::size_t low = 0, high = table.size() / Width;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const std::uint32_t key = table[mid * Width];
    if (key == c) return &table[mid * Width];
    if (key < c) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return nullptr;
}

// Appends the case mapping of a non-ASCII `c` from one set of case tables.
void append_mapped(char32_t c, std::span<const std::uint32_t> starts,
                   std::span<const std::int32_t> info, std::span<const std::uint32_t> multi,
                   std::string& out) {
  if (const std::size_t below = count_up_to(starts, c); below > 0) {
    const std::size_t i = below - 1;
    const std::uint32_t offset = c - starts[i];
    const std::int32_t packed = info[i];
    const std::uint32_t count = static_cast<std::uint32_t>(packed & 0xFF) + 1;
    const std::uint32_t spacing = static_cast<std::uint32_t>((packed >> 8) & 1) + 1;
    if (offset % spacing == 0 && offset / spacing < count) {
      utf8::append(static_cast<char32_t>(static_cast<std::int32_t>(c) + (packed >> 9)), out);
      return;
    }
  }
  if (const std::uint32_t* group = find_group<4>(multi, c)) {
    for (int k = 1; k < 4 && group[k] != 0; ++k)
      utf8::append(group[k], out);
    return;
  }
  utf8::append(c, out);
}

// Whether the first character that is not case-ignorable, reading from `pos` in the given
// direction, is cased; false when there is none.
bool cased_after_ignorables(std::string_view text, std::size_t pos, bool forward) {
  while (forward ? pos < text.size() : pos > 0) {
    char32_t c;
    if (forward) {
      c = utf8::decode(text, pos);
    } else {
      std::size_t start = pos - 1;
      while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        --start;
      pos = start;
      c = utf8::decode(text, start);
    }
    if (!is_case_ignorable(c)) return is_cased(c);
  }
  return false;
}

// --- Normalization ------------------------------------------------------------------------

constexpr char32_t kHangulBase = 0xAC00;
constexpr char32_t kLeadBase = 0x1100;
constexpr char32_t kVowelBase = 0x1161;
constexpr char32_t kTrailBase = 0x11A7;
constexpr char32_t kLeadCount = 19;
constexpr char32_t kVowelCount = 21;
constexpr char32_t kTrailCount = 28;
constexpr char32_t kHangulCount = kLeadCount * kVowelCount * kTrailCount;

// Characters below U+0300 are starters that never combine with what follows.
constexpr char32_t kFirstCombining = 0x300;

std::uint8_t combining_class(char32_t c) {
  if (c < kFirstCombining) return 0;
  return static_cast<std::uint8_t>(run_value(tables::combining_class, c, 8));
}

void decompose(char32_t c, std::vector<char32_t>& out) {
  if (c >= kHangulBase && c < kHangulBase + kHangulCount) {
    const char32_t s = c - kHangulBase;
    out.push_back(kLeadBase + s / (kVowelCount * kTrailCount));
    out.push_back(kVowelBase + (s % (kVowelCount * kTrailCount)) / kTrailCount);
    if (s % kTrailCount != 0) out.push_back(kTrailBase + s % kTrailCount);
    return;
  }
  const std::uint32_t* group = c < 0xC0 ? nullptr : find_group<3>(tables::decomposition, c);
  if (group == nullptr) {
    out.push_back(c);
    return;
  }
  decompose(group[1], out);
  if (group[2] != 0) decompose(group[2], out);
}

// The primary composite of `first` and `second`, or 0.
char32_t compose(char32_t first, char32_t second) {
  if (first >= kLeadBase && first < kLeadBase + kLeadCount && second >= kVowelBase &&
      second < kVowelBase + kVowelCount) {
    return kHangulBase + ((first - kLeadBase) * kVowelCount + (second - kVowelBase)) * kTrailCount;
  }
  if (first >= kHangulBase && first < kHangulBase + kHangulCount &&
      (first - kHangulBase) % kTrailCount == 0 && second > kTrailBase &&
      second < kTrailBase + kTrailCount) {
    return first + (second - kTrailBase);
  }
  // The first composite whose pair is not below (first, second).
  const auto group_of = [](std::size_t index) {
    return &tables::decomposition[std::size_t{tables::composition[index]} * 3];
  };
  std::size_t low = 0, high = tables::composition.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const std::uint32_t* group = group_of(mid);
    if (group[1] < first || (group[1] == first && group[2] < second)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  if (low == tables::composition.size()) return 0;
  const std::uint32_t* group = group_of(low);
  return group[1] == first && group[2] == second ? group[0] : 0;
}

}  // namespace

GeneralCategory general_category(char32_t c) {
  if (c < 0x80) return static_cast<GeneralCategory>(tables::ascii_category[c]);
  if (c > kMaxCodePoint) return GeneralCategory::Cn;
  return static_cast<GeneralCategory>(run_value(tables::general_category, c, 5));
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return in_set(tables::uppercase, c);
}

bool is_cased(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return in_set(tables::cased, c);
}

bool is_case_ignorable(char32_t c) {
  if (c < 0x80) return c == '\'' || c == '.' || c == ':' || c == '^' || c == '`';
  return in_set(tables::case_ignorable, c);
}

bool is_grapheme_extend(char32_t c) {
  if (c < kFirstCombining) return false;
  return in_set(tables::grapheme_extend, c);
}

bool is_xid_start(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return in_set(tables::xid_start, c);
}

bool is_xid_continue(char32_t c) {
  if (c < 0x80) return is_xid_start(c) || (c >= '0' && c <= '9') || c == '_';
  return in_set(tables::xid_continue, c);
}

void append_upper(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c));
    return;
  }
  append_mapped(c, tables::upper_starts, tables::upper_info, tables::upper_multi, out);
}

void append_lower(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c));
    return;
  }
  append_mapped(c, tables::lower_starts, tables::lower_info, tables::lower_multi, out);
}

std::string to_upper(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();)
    append_upper(utf8::decode(text, pos), out);
  return out;
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = utf8::decode(text, pos);
    if (c != U'\u03A3') {
      append_lower(c, out);
      continue;
    }
    // Final_Sigma: a word-final capital sigma becomes the final form.
    const bool final =
        cased_after_ignorables(text, start, false) && !cased_after_ignorables(text, pos, true);
    utf8::append(final ? U'\u03C2' : U'\u03C3', out);
  }
  return out;
}

std::string to_nfc(std::string_view text) {
  // Bytes below 0xCC only encode characters below U+0300, which are already in NFC.
  bool plain = true;
  for (const char b : text)
    plain = plain && static_cast<unsigned char>(b) < 0xCC;
  if (plain) return std::string(text);

  std::vector<char32_t> chars;
  chars.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();)
    decompose(utf8::decode(text, pos), chars);

  // Canonical order: each run of non-starters sorted by combining class, stably. An
  // insertion sort, as the runs are a few marks long; a starter (class 0) is never moved
  // past, so each run is sorted on its own.
  std::vector<std::uint8_t> classes(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i)
    classes[i] = combining_class(chars[i]);
  for (std::size_t i = 1; i < chars.size(); ++i) {
    const std::uint8_t klass = classes[i];
    if (klass == 0) continue;
    const char32_t c = chars[i];
    std::size_t k = i;
    for (; k > 0 && classes[k - 1] > klass; --k) {
      classes[k] = classes[k - 1];
      chars[k] = chars[k - 1];
    }
    classes[k] = klass;
    chars[k] = c;
  }

  // Canonical composition: a character joins the last starter unless something between
  // them blocks it (a starter, or a mark of the same or a higher class).
  std::vector<char32_t> composed;
  composed.reserve(chars.size());
  std::size_t starter = 0;
  bool have_starter = false;
  int last_class = -1;  // class of the last character kept after the starter; -1: none
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    const int klass = classes[i];
    if (have_starter && last_class < klass) {
      if (const char32_t joined = compose(composed[starter], c)) {
        composed[starter] = joined;
        continue;
      }
    }
    if (klass == 0) {
      starter = composed.size();
      have_starter = true;
      last_class = -1;
    } else {
      last_class = klass;
    }
    composed.push_back(c);
  }
  std::string out;
  out.reserve(text.size());
  for (const char32_t c : composed)
    utf8::append(c, out);
  return out;
}

}  // namespace zindle::unicode
