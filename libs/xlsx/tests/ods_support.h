#pragma once
// A digest of what an OpenDocument import gave: the sheets' names, every
// cell's position, value and number format, the merges, the count of
// formats and the warnings; or of the refusal's sentence. Two reads that
// give the same digest read the same workbook.
//
//   EXPECT_EQ(ods_support::digest(read->workbook, read->report), 0x5be2...);

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/hash.h"
#include "core/value.h"
#include "model/workbook.h"
#include "xlsx/report.h"

namespace quarn_xlsx::ods_support {

// FNV-1a over the bytes.
inline std::uint64_t digest(std::string_view text) { return quarn_core::hash::fnv1a64(text); }

inline std::string value_text(const quarn_core::Value& v) {
  if (v.is_number()) return fmt::format("n{}", v.as_number());
  if (v.is_text()) return fmt::format("t{}:{}", v.as_text().size(), v.as_text());
  if (v.is_bool()) return v.as_bool() ? "b1" : "b0";
  if (v.is_error()) return fmt::format("e{}", quarn_core::value::error_text(v.as_error()));
  return v.is_empty() ? "-" : "?";
}

inline std::uint64_t digest(const quarn_model::Workbook& wb, const ReadReport& report) {
  std::string dump;
  for (const auto& sheet : wb.sheets) {
    fmt::format_to(std::back_inserter(dump), "sheet {}\n", sheet->name);
    for (const auto& item : sheet->cells.iter()) {
      fmt::format_to(std::back_inserter(dump), "{} {} {}\n", item.pos.a1(), value_text(item.cell.value),
                     wb.styles.get(item.cell.style).num_fmt.code());
      if (item.cell.formula) dump += "formula\n";
    }
    for (const auto& m : sheet->merges) fmt::format_to(std::back_inserter(dump), "merge {}\n", m.a1());
  }
  fmt::format_to(std::back_inserter(dump), "styles {}\n", wb.styles.size());
  for (const std::string& w : report.warnings()) fmt::format_to(std::back_inserter(dump), "warn {}\n", w);
  return digest(dump);
}

}  // namespace quarn_xlsx::ods_support
