#pragma once
// Which error checks a range of a sheet ignores (the checks that would
// otherwise mark its cells). Read from and written to a package only: the
// record has no JSON form and nothing computes with it.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/addr.h"

namespace quarn_model::features {

// The checks a range can ignore, by their attribute names in a worksheet;
// bit i of `IgnoredError::checks` is check i. The last, a number format
// that misleads, is an attribute of a later namespace (kLaterChecksNs).
inline constexpr std::array<std::string_view, 10> kIgnoredChecks = {
    "evalError",          "twoDigitTextYear",   "numberStoredAsText", "formula",         "formulaRange",
    "unlockedFormula",    "emptyCellReference", "listDataValidation", "calculatedColumn", "misleadingFormat"};
inline constexpr std::size_t kFirstLaterCheck = 9;
inline constexpr std::string_view kLaterChecksNs = "http://schemas.microsoft.com/office/spreadsheetml/2018/08/main";

struct IgnoredError {
  std::vector<quarn_core::RangeRef> ranges;  // follow the cells as a validation's do
  std::uint16_t checks = 0;                  // never 0 in a sheet
  friend bool operator==(const IgnoredError&, const IgnoredError&) = default;
};

}  // namespace quarn_model::features

namespace quarn_model {
using features::IgnoredError;
}  // namespace quarn_model
