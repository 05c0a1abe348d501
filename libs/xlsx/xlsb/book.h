#pragma once
// The binary parts of a binary workbook: the workbook part (its sheet list
// and date system), the shared strings and the worksheets, read for their
// values and merged ranges.
//
//   auto sheets = xlsb::workbook(part, wb, report);            // SheetInfo list
//   auto texts = xlsb::shared_strings(part, counts, report);
//   auto sheet = xlsb::worksheet(part, "Data", *texts, counts, report);

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/xlsb/records.h"

namespace quarn_xlsx::xlsb {

// One entry of the workbook's sheet list.
struct SheetInfo {
  std::string name;
  std::optional<std::string> rel_id;  // none: the null string
  std::uint32_t state = 0;            // 0 visible, 1 hidden, 2 very hidden
};

inline constexpr std::size_t kMaxSheets = 1024;
inline constexpr std::uint32_t kMaxSharedStrings = 1'000'000;
inline constexpr std::size_t kMaxMerges = 100'000;

// The sheet list in file order; sets the workbook's date system.
Result<std::vector<SheetInfo>> workbook(std::string_view part, quarn_model::Workbook& wb, ReadReport& report);
// The shared texts by index, each a text value whose characters cells share.
Result<std::vector<quarn_core::Value>> shared_strings(std::string_view part, ImportCounts& counts,
                                                      ReadReport& report);
// One worksheet: its cells (values only, format 0) and merged ranges.
Result<quarn_model::Sheet> worksheet(std::string_view part, std::string name, const std::vector<quarn_core::Value>& texts,
                                     ImportCounts& counts, ReadReport& report);

}  // namespace quarn_xlsx::xlsb
