/*
 * Converts a number between measurement units by turning each unit text into a table row and a
 * prefix multiplier. The names of all rows are hashed into a lookup table at compile time, and the
 * build fails if a name occurs twice. convert reads the number and both texts, resolve tries each
 * text whole and then split into prefix and unit, and both units must measure the same quantity.
 * Temperatures then pass through kelvin because their scales have different zero points; other
 * quantities need only a ratio of factors.
 */
#include "functions/engineering/units.h"

#include <cstddef>
#include <expected>

#include "core/hash.h"

namespace quarn_functions::engineering::units {

namespace {

using Q = Quantity;
using P = Prefixes;
using Err = std::unexpected<CellError>;

// Factors are the stored doubles in their shortest exact decimal form.
constexpr std::array<Unit, 103> kUnits = {{
    {"g", Q::Mass, 1.0, P::Decimal},
    {"sg", Q::Mass, 14593.9029372064, P::None},
    {"lbm", Q::Mass, 453.59237, P::None},
    {"u", Q::Mass, 1.6605390666e-24, P::Decimal},
    {"ozm", Q::Mass, 28.349523125, P::None},
    {"grain", Q::Mass, 0.06479891, P::None},
    {"cwt shweight", Q::Mass, 45359.237, P::None},
    {"uk_cwt lcwt hweight", Q::Mass, 50802.34544, P::None},
    {"stone", Q::Mass, 6350.29318, P::None},
    {"ton", Q::Mass, 907184.74, P::None},
    {"uk_ton LTON brton", Q::Mass, 1016046.9088, P::None},
    {"m", Q::Distance, 1.0, P::Decimal},
    {"mi", Q::Distance, 1609.344, P::None},
    {"Nmi", Q::Distance, 1852.0, P::None},
    {"in", Q::Distance, 0.0254, P::None},
    {"ft", Q::Distance, 0.3048, P::None},
    {"yd", Q::Distance, 0.9144, P::None},
    {"ang", Q::Distance, 1e-10, P::Decimal},
    {"ell", Q::Distance, 1.143, P::None},
    {"ly", Q::Distance, 9460730472580800.0, P::Decimal},
    {"parsec pc", Q::Distance, 3.085677581491367e+16, P::Decimal},
    {"Picapt Pica", Q::Distance, 0.00035277777777777776, P::None},
    {"pica", Q::Distance, 0.004233333333333333, P::None},
    {"survey_mi", Q::Distance, 1609.347218694437, P::None},
    {"yr", Q::Time, 31557600.0, P::None},
    {"day d", Q::Time, 86400.0, P::None},
    {"hr", Q::Time, 3600.0, P::None},
    {"mn min", Q::Time, 60.0, P::None},
    {"sec s", Q::Time, 1.0, P::Decimal},
    {"Pa p", Q::Pressure, 1.0, P::Decimal},
    {"atm at", Q::Pressure, 101325.0, P::Decimal},
    {"mmHg", Q::Pressure, 133.322387415, P::Decimal},
    {"psi", Q::Pressure, 6894.75729316836, P::None},
    {"Torr", Q::Pressure, 133.32236842105263, P::None},
    {"N", Q::Force, 1.0, P::Decimal},
    {"dyn dy", Q::Force, 1e-05, P::Decimal},
    {"lbf", Q::Force, 4.4482216152605, P::None},
    {"pond", Q::Force, 0.00980665, P::Decimal},
    {"J", Q::Energy, 1.0, P::Decimal},
    {"e", Q::Energy, 1e-07, P::Decimal},
    {"c", Q::Energy, 4.184, P::Decimal},
    {"cal", Q::Energy, 4.1868, P::Decimal},
    {"eV ev", Q::Energy, 1.602176634e-19, P::Decimal},
    {"HPh hh", Q::Energy, 2684519.53769617, P::None},
    {"Wh wh", Q::Energy, 3600.0, P::Decimal},
    {"flb", Q::Energy, 1.3558179483314, P::None},
    {"BTU btu", Q::Energy, 1055.05585262, P::None},
    {"W w", Q::Power, 1.0, P::Decimal},
    {"HP h", Q::Power, 745.6998715822702, P::None},
    {"PS", Q::Power, 735.49875, P::None},
    {"T", Q::Magnetism, 1.0, P::Decimal},
    {"ga", Q::Magnetism, 0.0001, P::Decimal},
    {"C cel", Q::Temperature, 1.0, P::None},
    {"F fah", Q::Temperature, 1.0, P::None},
    {"K kel", Q::Temperature, 1.0, P::Decimal},
    {"Rank", Q::Temperature, 1.0, P::None},
    {"Reau", Q::Temperature, 1.0, P::None},
    {"l L lt", Q::Volume, 0.001, P::Decimal},
    {"tsp", Q::Volume, 4.9289215937500005e-06, P::None},
    {"tspm", Q::Volume, 5e-06, P::None},
    {"tbs", Q::Volume, 1.478676478125e-05, P::None},
    {"oz", Q::Volume, 2.95735295625e-05, P::None},
    {"cup", Q::Volume, 0.0002365882365, P::None},
    {"pt us_pt", Q::Volume, 0.000473176473, P::None},
    {"uk_pt", Q::Volume, 0.00056826125, P::None},
    {"qt", Q::Volume, 0.000946352946, P::None},
    {"uk_qt", Q::Volume, 0.0011365225, P::None},
    {"gal", Q::Volume, 0.003785411784, P::None},
    {"uk_gal", Q::Volume, 0.00454609, P::None},
    {"m3", Q::Volume, 1.0, P::Decimal, 3},
    {"mi3", Q::Volume, 4168181825.44058, P::None},
    {"Nmi3", Q::Volume, 6352182208.0, P::None},
    {"yd3", Q::Volume, 0.764554857984, P::None},
    {"ft3", Q::Volume, 0.028316846592000004, P::None},
    {"in3", Q::Volume, 1.6387064e-05, P::None},
    {"ang3", Q::Volume, 1e-30, P::Decimal, 3},
    {"ly3", Q::Volume, 8.467866646237152e+47, P::None},
    {"Picapt3 Pica3", Q::Volume, 4.3903956618655683e-11, P::None},
    {"barrel", Q::Volume, 0.158987294928, P::None},
    {"bushel", Q::Volume, 0.03523907016688, P::None},
    {"MTON", Q::Volume, 1.13267386368, P::None},
    {"GRT regton", Q::Volume, 2.8316846592, P::None},
    {"m2", Q::Area, 1.0, P::Decimal, 2},
    {"ha", Q::Area, 10000.0, P::None},
    {"ar", Q::Area, 100.0, P::Decimal},
    {"ft2", Q::Area, 0.09290304, P::None},
    {"in2", Q::Area, 0.00064516, P::None},
    {"yd2", Q::Area, 0.83612736, P::None},
    {"mi2", Q::Area, 2589988.110336, P::None},
    {"Nmi2", Q::Area, 3429904.0, P::None},
    {"ang2", Q::Area, 1e-20, P::Decimal, 2},
    {"ly2", Q::Area, 8.950542107481893e+31, P::None},
    {"Picapt2 Pica2", Q::Area, 1.2445216049382715e-07, P::None},
    {"uk_acre", Q::Area, 4046.8564224, P::None},
    {"us_acre", Q::Area, 4046.872609874252, P::None},
    {"Morgen", Q::Area, 2500.0, P::None},
    {"bit", Q::Information, 1.0, P::Binary},
    {"byte", Q::Information, 8.0, P::Binary},
    {"m/s m/sec", Q::Speed, 1.0, P::Decimal},
    {"m/h m/hr", Q::Speed, 0.0002777777777777778, P::Decimal},
    {"mph", Q::Speed, 0.44704, P::None},
    {"kn", Q::Speed, 0.5144444444444445, P::None},
    {"admkn", Q::Speed, 0.5147733333333334, P::None},
}};

// A prefix spelling and its factor. has_prefix compares two characters at most, so a longer
// spelling would be matched on its first two alone.
struct Prefix {
  std::string_view text;
  double factor;
};

// Tried in this order: "da" before "d", so "dam" is ten metres.
constexpr std::array<Prefix, 21> kDecimalPrefixes = {{
    {"da", 10},   {"Y", 1e24},  {"Z", 1e21}, {"E", 1e18}, {"P", 1e15},  {"T", 1e12},  {"G", 1e9},
    {"M", 1e6},   {"k", 1e3},   {"h", 100},  {"e", 10},   {"d", 0.1},   {"c", 0.01},  {"m", 0.001},
    {"u", 1e-6},  {"n", 1e-9},  {"p", 1e-12}, {"f", 1e-15}, {"a", 1e-18}, {"z", 1e-21}, {"y", 1e-24},
}};

// Powers of 1024, all exact in a double. They are tried before the decimal prefixes and only on
// units marked Binary: "kibyte" is 1024 bytes, while "kbyte" falls through to the decimal list and
// is 1000.
constexpr std::array<Prefix, 8> kBinaryPrefixes = {{
    {"ki", 1024.0},
    {"Mi", 1048576.0},
    {"Gi", 1073741824.0},
    {"Ti", 1099511627776.0},
    {"Pi", 1125899906842624.0},
    {"Ei", 1152921504606846976.0},
    {"Zi", 1180591620717411303424.0},
    {"Yi", 1208925819614629174706176.0},
}};

// Every name in an open-addressing hash table built at compile time, so
// that a lookup hashes a few bytes, compares one or two names and
// allocates nothing.
struct Slot {
  std::string_view name;  // empty: a free slot
  // Index into kUnits. One byte is enough for 103 rows; past 256 rows the cast in build_slots
  // would wrap.
  uint8_t row = 0;
};

// The power of two lets a mask replace a modulo. Free slots must remain, because building and
// searching both probe until they meet one and would otherwise loop for ever.
constexpr std::size_t kSlots = 512;  // a power of two, under a third full

// Shared by build_slots and find_name; a name is found only if both start from the same slot.
constexpr uint32_t name_hash(std::string_view s) { return quarn_core::hash::fnv1a32(s); }

// Byte comparison inlined for these short names (a memcmp call costs more
// than the compare).
constexpr bool same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

constexpr auto build_slots() {
  std::array<Slot, kSlots> slots{};
  for (std::size_t r = 0; r < kUnits.size(); ++r) {
    // Each alias gets a slot of its own that points to the same row, so "day" and "d" resolve to
    // the same Unit address.
    for (std::size_t k = 0; k < kUnits[r].name_count(); ++k) {
      const std::string_view name = kUnits[r].name(k);
      // Linear probing: when the slot is taken the name moves to the next free one, wrapping from
      // 511 to 0.
      std::size_t i = name_hash(name) & (kSlots - 1);
      while (!slots[i].name.empty()) i = (i + 1) & (kSlots - 1);
      slots[i] = {name, static_cast<uint8_t>(r)};
    }
  }
  return slots;
}

// Computed by the compiler, so lookups depend on no start-up code or initialisation order.
constexpr auto kSlotTable = build_slots();

// find_name stops at the first match, so a repeated name would hide one of its rows. Testing only
// slot i for emptiness is enough, since an empty name cannot equal a non-empty one.
constexpr bool names_unique() {
  for (std::size_t i = 0; i < kSlots; ++i)
    for (std::size_t j = i + 1; j < kSlots; ++j)
      if (!kSlotTable[i].name.empty() && same(kSlotTable[i].name, kSlotTable[j].name)) return false;
  return true;
}
static_assert(names_unique(), "every unit name names one unit");

const Unit* find_name(std::string_view name) {
  for (std::size_t i = name_hash(name) & (kSlots - 1);; i = (i + 1) & (kSlots - 1)) {
    const Slot& slot = kSlotTable[i];
    // A free slot proves the name absent: insertion follows the same path and would have used it,
    // and nothing is removed later. This test also keeps an empty name from matching.
    if (slot.name.empty()) return nullptr;
    if (same(slot.name, name)) return &kUnits[slot.row];
  }
}

// Whether s begins with a prefix of one or two characters.
bool has_prefix(std::string_view s, std::string_view p) {
  // The strict size test leaves at least one character for the unit, and makes s[1] valid when the
  // prefix has two.
  return s.size() > p.size() && s[0] == p[0] && (p.size() == 1 || s[1] == p[1]);
}

// No unit text is longer once "^2" and "^3" are read (two prefix
// characters and the longest name, with room to spare).
constexpr std::size_t kMaxUnitText = 16;

// Raises a prefix to the dimension of its unit by repeated multiplication: kilo on "m3" gives 1000
// * 1000 * 1000 = 1e9. A power of 0 or 1 returns the factor unchanged.
double prefix_power(double factor, uint8_t power) {
  double m = factor;
  for (uint8_t i = 1; i < power; ++i) m *= factor;
  return m;
}

// The unit text the argument holds: a text value viewed in place, anything
// else through its text form in `holder`.
std::expected<std::string_view, CellError> unit_text(std::span<const Arg> args, std::size_t i, std::string& holder) {
  if (i >= args.size()) return Err(CellError::Value);
  // Nested arrays are followed down to a first element. An empty array stops the walk and is left
  // to util::text.
  const Value* v = &args[i].value;
  while (v->is_array() && !v->as_array().data().empty()) v = &v->as_array().data()[0];
  if (v->is_text()) return v->as_text();
  auto t = util::text(args, i);
  if (!t) return Err(t.error());
  // The returned view points into holder, so the caller must keep that string alive and unchanged
  // while it uses the view.
  holder = std::move(*t);
  return std::string_view(holder);
}

}  // namespace

std::span<const Unit> table() { return kUnits; }

std::optional<Resolved> resolve(std::string_view text) {
  // Holds the text with carets removed, without allocating. The result points into kUnits and not
  // into this buffer, so it stays valid after the return.
  std::array<char, kMaxUnitText> buf{};
  std::size_t len = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // The caret is dropped only before 2 or 3: "m^2" becomes "m2", whereas "m^4" keeps it and
    // matches nothing.
    if (c == '^' && i + 1 < text.size() && (text[i + 1] == '2' || text[i + 1] == '3')) c = text[++i];
    // Overlong text is refused rather than cut, because a cut text might match a unit that was not
    // written.
    if (len == buf.size()) return std::nullopt;
    buf[len++] = c;
  }
  const std::string_view s(buf.data(), len);

  // The whole text wins over any split, so "pc" is the parsec and not pico applied to "c".
  if (const Unit* u = find_name(s)) return Resolved{u, 1.0};
  if (s.size() >= 2) {
    for (const Prefix& p : kBinaryPrefixes) {
      if (!has_prefix(s, p.text)) continue;
      const Unit* u = find_name(s.substr(p.text.size()));
      // A remainder that is unknown or not a binary unit does not end the search; the decimal
      // prefixes still get their turn.
      if (u != nullptr && u->prefixes == Prefixes::Binary) return Resolved{u, p.factor};
    }
  }
  for (const Prefix& p : kDecimalPrefixes) {
    if (!has_prefix(s, p.text)) continue;
    const Unit* u = find_name(s.substr(p.text.size()));
    // An unusable split moves on to the next prefix: "dar" fails as "da" with "r", then succeeds
    // as "d" with "ar".
    if (u == nullptr || u->prefixes == Prefixes::None) continue;
    // The prefix of a decimal unit is raised to the unit's power, so "km2" has the multiplier 1e6.
    // Only binary units reach the other branch, which takes the factor as it is.
    const double m = u->prefixes == Prefixes::Decimal ? prefix_power(p.factor, u->power) : p.factor;
    return Resolved{u, m};
  }
  return std::nullopt;
}

// For example, 212 in "F" gives (212 - 32) * 5 / 9 + 273.15 = 373.15. A name without a branch is
// taken as kelvin already, so a new temperature unit needs a branch here and in from_kelvin.
double to_kelvin(std::string_view name, double x) {
  if (name == "C" || name == "cel") return x + 273.15;
  if (name == "F" || name == "fah") return (x - 32) * 5 / 9 + 273.15;
  if (name == "Rank") return x * 5 / 9;
  if (name == "Reau") return x * 1.25 + 273.15;
  return x;
}

// Undoes to_kelvin by reversing its steps, offset before scale: 373.15 to "Reau" is 100 / 1.25 =
// 80.
double from_kelvin(std::string_view name, double k) {
  if (name == "C" || name == "cel") return k - 273.15;
  if (name == "F" || name == "fah") return (k - 273.15) * 9 / 5 + 32;
  if (name == "Rank") return k * 9 / 5;
  if (name == "Reau") return (k - 273.15) / 1.25;
  return k;
}

util::Num convert(std::span<const Arg> args) {
  const util::Num number = util::num(args, 0);
  if (!number) return Err(number.error());
  // The views returned by unit_text may point into these strings, so they must live until both
  // texts are resolved, and each text needs its own.
  std::string from_holder;
  std::string to_holder;
  const auto from_text = unit_text(args, 1, from_holder);
  if (!from_text) return Err(from_text.error());
  const auto to_text = unit_text(args, 2, to_holder);
  if (!to_text) return Err(to_text.error());

  const std::optional<Resolved> from = resolve(*from_text);
  if (!from) return Err(CellError::NA);
  const std::optional<Resolved> to = resolve(*to_text);
  // An unknown unit and a mismatch of quantities, such as "g" to "m", give the same error.
  if (!to || from->unit->quantity != to->unit->quantity) return Err(CellError::NA);

  double result = 0;
  if (from->unit->quantity != Quantity::Temperature) {
    // Scales to the quantity's base unit, then down to the target: 5 "km" to "mi" is 5000 /
    // 1609.344, about 3.107.
    result = ((from->multiplier * *number) * from->unit->factor) / (to->multiplier * to->unit->factor);
  } else if (from->unit == to->unit && from->multiplier == to->multiplier) {
    // Returns the number untouched, since a trip through kelvin could alter its last digits.
    // Comparing addresses is enough because aliases share a row.
    result = *number;
  } else {
    // Passing name(0) makes the formula independent of the alias typed. The source prefix is
    // multiplied in before the offset and the target prefix divided out after it: 1 "kK" to "C" is
    // 1000 - 273.15 = 726.85.
    const double k = to_kelvin(from->unit->name(0), *number * from->multiplier);
    result = from_kelvin(to->unit->name(0), k) / to->multiplier;
  }
  return result;
}

}  // namespace quarn_functions::engineering::units
