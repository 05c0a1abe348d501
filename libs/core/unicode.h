#pragma once
// Every character question the system asks, answered from tables generated
// from the Unicode Character Database (see unicode_tables.cpp).

#include <cstdint>
#include <string>
#include <string_view>

namespace quarn_core::unicode {

bool is_white_space(char32_t c);
bool is_alphabetic(char32_t c);
// General categories Nd, Nl, No.
bool is_numeric(char32_t c);
bool is_lowercase(char32_t c);
bool is_uppercase(char32_t c);
bool is_printable(char32_t c);
bool is_grapheme_extend(char32_t c);
// Full case mappings applied without context; at most three characters.
// Returns the number written to out.
int to_lower(char32_t c, char32_t out[3]);
int to_upper(char32_t c, char32_t out[3]);

std::string lower(std::string_view s);
std::string upper(std::string_view s);

// UTF-8 decoding. decode() reads one character at s[i], advances i and gives
// U+FFFD for an ill-formed sequence (advancing by at least one byte).
char32_t decode(std::string_view s, std::size_t& i);
void append_utf8(std::string& out, char32_t c);
bool valid_utf8(std::string_view s);
// Replaces ill-formed sequences with U+FFFD.
std::string to_valid_utf8(std::string_view s);
// Number of code points.
std::size_t length(std::string_view s);

// Trims White_Space characters from both ends / the start / the end.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// ASCII-only helpers (no locale anywhere in the system).
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace quarn_core::unicode
