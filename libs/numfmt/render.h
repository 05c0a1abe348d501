#pragma once
// Section renderers: numbers (plain, scientific, fractions), dates and
// times, text sections and sections holding General. None of them prints a
// minus sign; the caller passes the absolute value and decides.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "numfmt/number_format.h"
#include "numfmt/parse.h"

namespace quarn_numfmt::render {

struct Out {
  std::string text;
  std::optional<Formatted::Fill> fill;  // the fill character is not in text
  bool all_zero = false;                // every digit shown is 0

  void prepend(std::string_view s);
};

// x >= 0.
Out render_number(const parse::Section& section, double x);
// x >= 0; none when x cannot be shown as a date or time.
std::optional<Out> render_date(const parse::Section& section, double x, DateSystem ds);
Out render_text(const parse::Section& section, std::string_view text);
// x >= 0.
Out render_general(const parse::Section& section, double x, std::size_t width);

}  // namespace quarn_numfmt::render
