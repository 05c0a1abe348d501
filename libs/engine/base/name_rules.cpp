/*
 * Matches a text against the R1C1 spelling in one pass from the left: an optional row part, then a
 * column part that must use up the rest.
 */
#include "engine/base/name_rules.h"

#include <algorithm>
#include <cstddef>

#include "core/unicode.h"

namespace quarn_engine::name_rules {

namespace uni = quarn_core::unicode;

bool is_r1c1(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  if (text[0] == 'R' || text[0] == 'r') {
    ++i;
    while (i < text.size() && uni::is_ascii_digit(text[i])) ++i;
    if (i == text.size()) return true;
  }
  // An R that ends the text has returned already, so i is still a valid index here.
  if (text[i] != 'C' && text[i] != 'c') return false;
  const std::string_view digits = text.substr(i + 1);
  return std::all_of(digits.begin(), digits.end(), [](char c) { return uni::is_ascii_digit(c); });
}

}  // namespace quarn_engine::name_rules
