// Unicode character data (Unicode 17.0), from the generated tables in tables.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zindle::unicode {

// The two-letter general categories of the Unicode Character Database.
// clang-format off
enum class GeneralCategory : std::uint8_t {
  Lu, Ll, Lt, Lm, Lo, Mn, Mc, Me, Nd, Nl, No, Pc, Pd, Ps, Pe, Pi, Pf, Po,
  Sm, Sc, Sk, So, Zs, Zl, Zp, Cc, Cf, Cs, Co, Cn,
};
// clang-format on

GeneralCategory general_category(char32_t c);
bool is_uppercase(char32_t c);        // derived property Uppercase
bool is_cased(char32_t c);            // derived property Cased
bool is_case_ignorable(char32_t c);   // derived property Case_Ignorable
bool is_grapheme_extend(char32_t c);  // derived property Grapheme_Extend
bool is_xid_start(char32_t c);
bool is_xid_continue(char32_t c);

// Full (unconditional) case mapping of one character, appended as UTF-8.
void append_upper(char32_t c, std::string& out);
void append_lower(char32_t c, std::string& out);

// Full case mapping of a whole UTF-8 text; `to_lower` applies the Final_Sigma rule to
// capital sigma, as Rust's `str::to_lowercase` does.
std::string to_upper(std::string_view text);
std::string to_lower(std::string_view text);

// The text in Normalization Form C.
std::string to_nfc(std::string_view text);

}  // namespace zindle::unicode
