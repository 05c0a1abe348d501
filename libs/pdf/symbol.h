#pragma once
// The Symbol font's built-in encoding: Greek letters, mathematical signs and
// the ASCII punctuation it shares.

#include <cstdint>
#include <optional>

namespace quarn_pdf::symbol {

// The character's code in the Symbol font, or none.
std::optional<std::uint8_t> symbol_code(char32_t c);

}  // namespace quarn_pdf::symbol
