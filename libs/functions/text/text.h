#pragma once
// Text functions: the category's table of registry rows, the basic text
// functions (joining, slicing, case, trimming, substitution, repetition) and
// the helpers every text function shares. A character is one Unicode scalar
// value; lengths and positions count characters.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::text {

// The category's rows in registry order, built afresh on each call (the
// registry calls it once).
std::vector<FnSpec> specs();

// A joined text is refused as soon as it passes this many bytes: four
// times the character limit, so no text that fits is ever refused.
inline constexpr std::size_t kMaxJoinBytes = 4 * util::kMaxTextChars;
// Counts above this read as this (no slicing allocates for a huge count).
inline constexpr double kMaxCount = 1'000'000'000;

// A built text as a result: #VALUE! beyond 32,767 characters (counted only
// when the bytes exceed that).
util::Outcome check_len(std::string s);

// The first character of the lower-case mapping (U+0130 gives "i").
char32_t lower_char(char32_t c);
// The upper-case mapping when it is one character, else c itself (ß stays).
char32_t upper_char(char32_t c);
// The characters of a text; ill-formed UTF-8 reads as U+FFFD.
std::u32string chars(std::string_view s);
// chars() through lower_char.
std::u32string fold(std::string_view s);
std::string utf8(std::u32string_view cs);

// Whether argument i counts as omitted: beyond the list, or an Empty value
// written in the call (not from a cell).
inline bool omitted(std::span<const Arg> args, std::size_t i) { return !util::given(args, i); }

// A match mode or case flag: util::integer, then #VALUE! unless 0 or 1.
std::expected<bool, CellError> flag_arg(std::span<const Arg> args, std::size_t i);

}  // namespace quarn_functions::text
