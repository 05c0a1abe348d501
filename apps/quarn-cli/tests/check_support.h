#pragma once
// What the check tool's tests build workbooks with: addresses from A1 text
// and defined names.

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/addr.h"
#include "model/workbook.h"

namespace quarn_cli::testing::check_support {

inline quarn_core::CellRef at(std::string_view a1) { return *quarn_core::CellRef::parse(a1); }
inline quarn_core::RangeRef rng(std::string_view a1) { return *quarn_core::RangeRef::parse(a1); }

inline quarn_model::DefinedName defined(std::string_view name, std::optional<std::size_t> scope,
                                        std::string_view formula) {
  quarn_model::DefinedName d;
  d.name = name;
  d.scope = scope;
  d.formula = formula;
  return d;
}

}  // namespace quarn_cli::testing::check_support
