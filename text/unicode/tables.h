// The generated Unicode tables (tables.cpp, written by tools/unicode/generate.mjs). Every
// table is sorted so that a binary search finds an entry.
#pragma once

#include <cstdint>
#include <span>

namespace zindle::unicode::tables {

// Binary properties as boundaries: the starts of the ranges of the set and the code points
// just after their ends, in order. A code point is in the set when an odd number of
// boundaries is at or below it.
extern const std::span<const std::uint32_t> uppercase;
extern const std::span<const std::uint32_t> cased;
extern const std::span<const std::uint32_t> case_ignorable;
extern const std::span<const std::uint32_t> grapheme_extend;
extern const std::span<const std::uint32_t> xid_start;
extern const std::span<const std::uint32_t> xid_continue;

// The general category of each ASCII character, in the order of GeneralCategory.
extern const std::span<const std::uint8_t> ascii_category;

// Runs of equal values, one entry where the value changes: (start << 5) | category for the
// general category (in the order of GeneralCategory), (start << 8) | class for the
// canonical combining class. The first run starts at 0.
extern const std::span<const std::uint32_t> general_category;
extern const std::span<const std::uint32_t> combining_class;

// Single-character case mappings as runs: `count` code points from `start`, `spacing`
// (1 or 2) apart, each mapping to itself plus `offset`. `*_starts` holds the starts and
// `*_info` the rest as (offset << 9) | (spacing - 1) << 8 | (count - 1). Code points in no
// run map to themselves, unless `*_multi` lists them: groups of four, the code point and
// the three characters of its mapping, zero-padded.
extern const std::span<const std::uint32_t> upper_starts;
extern const std::span<const std::int32_t> upper_info;
extern const std::span<const std::uint32_t> upper_multi;
extern const std::span<const std::uint32_t> lower_starts;
extern const std::span<const std::int32_t> lower_info;
extern const std::span<const std::uint32_t> lower_multi;

// Canonical decompositions (Hangul syllables excepted) as groups of three: the code point,
// the first character and the second (0 when it decomposes to one character).
extern const std::span<const std::uint32_t> decomposition;
// The primary composites as indexes of groups in `decomposition`, ordered by their first
// and then their second character.
extern const std::span<const std::uint16_t> composition;

}  // namespace zindle::unicode::tables
