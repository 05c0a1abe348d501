/*
 * Answers two yes-or-no questions about a function name from one constant table. Both public
 * functions go through the same binary search and test one bit of the flags it finds, so a
 * function's whole entry is a single row. A name without a row has neither property.
 */
#include "formula/array_functions.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace quarn_formula::array_functions {

namespace {

// Bits that a row combines with |, so a further flag needs an unused power of two.
enum Flag : std::uint8_t { kNative = 1, kGives = 2 };

struct Row {
  std::string_view name;
  std::uint8_t flags;
};

// Sorted by name for the binary search.
constexpr auto kRows = std::to_array<Row>({
    {"ANCHORARRAY", kGives}, {"BYCOL", kGives},      {"BYROW", kGives},           {"CHOOSECOLS", kGives},
    {"CHOOSEROWS", kGives},  {"DROP", kGives},       {"EXPAND", kGives},          {"FILTER", kGives},
    {"FREQUENCY", kNative | kGives},                 {"GROUPBY", kGives},         {"GROWTH", kNative | kGives},
    {"HSTACK", kGives},      {"LINEST", kNative | kGives},                        {"LOGEST", kNative | kGives},
    {"MAKEARRAY", kGives},   {"MAP", kGives},        {"MDETERM", kNative},        {"MINVERSE", kNative | kGives},
    {"MMULT", kNative | kGives},                     {"PIVOTBY", kGives},         {"RANDARRAY", kGives},
    {"SCAN", kGives},        {"SEQUENCE", kGives},   {"SORT", kGives},            {"SORTBY", kGives},
    {"SUMPRODUCT", kNative}, {"TAKE", kGives},       {"TOCOL", kGives},           {"TOROW", kGives},
    {"TRANSPOSE", kNative | kGives},                 {"TREND", kNative | kGives}, {"UNIQUE", kGives},
    {"VSTACK", kGives},      {"WRAPCOLS", kGives},   {"WRAPROWS", kGives},
});

// An entry out of order would make the binary search miss names silently; this stops the build
// instead.
static_assert(std::ranges::is_sorted(kRows, {}, &Row::name));

// lower_bound gives the first name not below the one asked, so the hit must still be compared:
// "SUM" lands on "SUMPRODUCT" and gives 0.
std::uint8_t flags(std::string_view name) {
  const auto* it = std::ranges::lower_bound(kRows, name, {}, &Row::name);
  return it != kRows.end() && it->name == name ? it->flags : 0;
}

}  // namespace

bool array_native(std::string_view name) { return (flags(name) & kNative) != 0; }

bool gives_array(std::string_view name) { return (flags(name) & kGives) != 0; }

}  // namespace quarn_formula::array_functions
