#pragma once
// The workbook's Python part: the numbered scripts that Python cells name,
// read when a workbook is opened and written when it is saved. No script is
// ever run.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/container/package.h"
#include "xlsx/report.h"

namespace quarn_xlsx::python_part {

// Bytes of code that may be handed to cells over one workbook.
inline constexpr std::uint64_t kCodeBudget = 67'108'864;
// The part is read up to this size.
inline constexpr std::uint64_t kPartCap = 67'108'864;
inline constexpr std::size_t kMaxScripts = 1'000'000;
// Characters of one code element read, and kept after decoding.
inline constexpr std::size_t kMaxRawChars = 229'460;
inline constexpr std::size_t kMaxCodeChars = 8'193;

inline constexpr std::string_view kNamespace = "http://schemas.microsoft.com/office/spreadsheetml/2023/python";
inline constexpr std::string_view kPartName = "xl/python.xml";
inline constexpr std::string_view kContentType = "application/vnd.ms-excel.python+xml";
inline constexpr std::string_view kRelType = "http://schemas.microsoft.com/office/2023/09/relationships/Python";

// The scripts of one import, and what the cells could not get.
struct ScriptsIn {
  std::vector<std::string> scripts;  // by script number
  std::uint64_t budget = kCodeBudget;
  std::uint64_t dropped = 0;  // Python cells left without code
  std::uint64_t cells = 0;    // Python cells read

  // The warning about the cells left without code; none when there are none.
  std::optional<std::string> warning() const;
};

// The Python part named by the workbook's relationships; never fails.
ScriptsIn read(ReadReport& report, Package& package, std::span<const Rel> rels);
// The whole part for a list of scripts.
std::string write(std::span<const std::string> scripts);
// A Python cell's formula in a worksheet: _xlfn._xlws.PY(n,k).
std::string file_formula(std::uint64_t n, int k);

}  // namespace quarn_xlsx::python_part
