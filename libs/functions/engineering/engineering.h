#pragma once
// Engineering functions: the category's table of registry rows, and the
// conversions between binary, octal, decimal and hexadecimal that several
// of its rows share. Units, complex numbers and the Bessel functions have
// modules of their own beside this one.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::engineering {

// The category's rows in registry order, built afresh on each call (the
// registry calls it once).
std::vector<FnSpec> specs();

// BIN2*, OCT2* and HEX2*: the text at position 0 read in radix `from` (2,
// 8 or 16; ten digits at most, ten-digit texts in two's complement) and
// written in radix `to` (2, 8, 16, or 10 for a number), with the optional
// places at position 1.
util::Outcome convert_base(std::span<const Arg> args, int from, int to);
// DEC2BIN, DEC2OCT, DEC2HEX: the number at position 0 (truncated, at most
// 1e15 in magnitude) written in radix `to`, with the optional places.
util::Outcome dec_to(std::span<const Arg> args, int to);
// The text form of v in radix 2 (10 bits), 8 (30 bits) or 16 (40 bits):
// negative values as ten digits of two's complement, others padded with
// zeros to `places` (1 to 10); #NUM! outside the radix's range or when the
// digits do not fit the places.
std::expected<std::string, CellError> format_base(int64_t v, int radix, std::optional<double> places);
// The digits of v >= 0 in a radix up to 16, upper case, "0" for zero.
std::string to_radix(int64_t v, int radix);
// The places argument at position 1: none when not given (fewer than two
// arguments, or an empty place in the call), a logical value #VALUE!,
// anything else read as a number.
std::expected<std::optional<double>, CellError> places_arg(std::span<const Arg> args);

}  // namespace quarn_functions::engineering
