#pragma once
// The workbook's Python part: the numbered scripts that Python cells name.

#include <cstdint>
#include <string>
#include <vector>

namespace quarn_xlsx::python_part {

// Bytes of code that may be handed to cells over one workbook.
inline constexpr std::uint64_t kCodeBudget = 67'108'864;

// The scripts of one import, and what the cells could not get.
struct ScriptsIn {
  std::vector<std::string> scripts;  // by script number
  std::uint64_t budget = kCodeBudget;
  std::uint64_t dropped = 0;  // Python cells left without code
};

}  // namespace quarn_xlsx::python_part
