#pragma once
// CONVERT: the unit table, unit names with decimal and binary prefixes,
// and the temperature scales.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::engineering::units {

// Two units convert only within one quantity.
enum class Quantity : uint8_t {
  Mass,
  Distance,
  Time,
  Pressure,
  Force,
  Energy,
  Power,
  Magnetism,
  Temperature,
  Volume,
  Area,
  Information,
  Speed,
};

// Which prefixes a unit takes: Binary units take the binary and the
// decimal ones.
enum class Prefixes : uint8_t { None, Decimal, Binary };

struct Unit {
  // Its names separated by single spaces, each matched exactly, case
  // included. The first is the one the temperature scales go by.
  std::string_view names;
  Quantity quantity;
  // The unit's size in its quantity's base unit (temperatures: unused).
  double factor;
  Prefixes prefixes;
  // The exponent of a decimal prefix's factor (square and cubic units).
  uint8_t power = 1;

  constexpr std::size_t name_count() const {
    std::size_t n = 1;
    for (char c : names) n += c == ' ' ? 1 : 0;
    return n;
  }
  // Name k (0 <= k < name_count()).
  constexpr std::string_view name(std::size_t k) const {
    std::string_view rest = names;
    for (; k > 0; --k) rest.remove_prefix(rest.find(' ') + 1);
    return rest.substr(0, rest.find(' '));
  }
};

// A unit text read: the unit and what its prefix multiplies it by.
struct Resolved {
  const Unit* unit;
  double multiplier;
};

// The unit table in its fixed order.
std::span<const Unit> table();

// The unit a text names ("^2" and "^3" read as "2" and "3"): an exact name
// first, then a binary prefix on a binary unit, then the decimal prefixes
// in their order ("da" before "d"). None when the text names no unit.
std::optional<Resolved> resolve(std::string_view text);

// CONVERT(number, from_unit, to_unit): #N/A for a text that names no unit
// or units of two quantities.
util::Num convert(std::span<const Arg> args);

// A temperature in kelvin from the scale named by a unit's first name
// ("C", "F", "K", "Rank", "Reau"; "cel" and "fah" too), and back. Any other
// name counts as kelvin.
double to_kelvin(std::string_view name, double x);
double from_kelvin(std::string_view name, double k);

}  // namespace quarn_functions::engineering::units
