#pragma once
// Financial functions: the category's table of registry rows, the
// payment-timing and currency readers the rows share, and EUROCONVERT.

#include <array>
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "core/try.h"
#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::financial {

// The category's rows in registry order, built afresh on each call (the
// registry calls it once).
std::vector<FnSpec> specs();

// Number arguments first .. first + N - 1, read in order; the first error
// ends the reading.
template <std::size_t N>
std::expected<std::array<double, N>, CellError> numbers(std::span<const Arg> args, std::size_t first) {
  std::array<double, N> out{};
  for (std::size_t k = 0; k < N; ++k) {
    const util::Num x = util::num(args, first + k);
    QUARN_TRY(x);
    out[k] = *x;
  }
  return out;
}

// The payment-timing argument i (default 0): 1 for any value but 0.
util::Num type_arg(std::span<const Arg> args, std::size_t i);

// One of the currencies with a fixed euro rate.
struct Currency {
  std::string_view code;
  double per_euro;  // units of the currency per euro
  int decimals;     // places amounts in it are rounded to
};
// The currency named by argument i (trimmed, ASCII case ignored); #VALUE!
// for a name that is not in the table.
std::expected<const Currency*, CellError> euro_currency(std::span<const Arg> args, std::size_t i);

util::Num euroconvert(std::span<const Arg> args);

}  // namespace quarn_functions::financial
