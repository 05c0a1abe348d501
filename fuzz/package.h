#pragma once
// Small OOXML packages around fuzzed parts, zipped by the project's own
// writer, so that a part reader reads them from a package, with their
// relationships, as it reads a file's.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/value.h"
#include "model/sheet.h"
#include "xlsx/container/package.h"

namespace quarn_fuzz {

inline constexpr std::string_view kRelTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// A relationships part: each entry is (type's last segment, target), with
// ids rId1, rId2, ... in order.
inline std::string rels_part(const std::vector<std::pair<std::string_view, std::string_view>>& rels) {
  std::string out = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  for (std::size_t i = 0; i < rels.size(); ++i)
    out += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}{}\" Target=\"{}\"/>", i + 1, kRelTypes, rels[i].first,
                       rels[i].second);
  return out + "</Relationships>";
}

// A package of the given parts, or none when the writer refuses them.
inline std::optional<std::string> package_of(const std::vector<std::pair<std::string, std::string>>& parts) {
  auto out = quarn_xlsx::ZipOut::create(1);
  if (!out) return std::nullopt;
  for (const auto& [name, bytes] : parts)
    if (!out->add(name, bytes)) return std::nullopt;
  auto bytes = out->finish();
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

// A worksheet, "Sheet1", holding a small table (a header row and three rows
// of text and numbers) in A1:C4, as a part reader gets the sheet it reads
// into.
inline quarn_model::sheet::Sheet table_sheet() {
  quarn_model::sheet::Sheet sheet{"Sheet1"};
  using quarn_core::Value;
  const Value cells[4][3] = {{Value::text("Region"), Value::text("Item"), Value::text("Sales")},
                             {Value::text("East"), Value::text("Pen"), Value::number(10)},
                             {Value::text("West"), Value::text("Ink"), Value::number(2.5)},
                             {Value::text("East"), Value::text("Ink"), Value::number(-7)}};
  for (std::uint32_t r = 0; r < 4; ++r)
    for (std::uint32_t c = 0; c < 3; ++c) sheet.set_value(r, c, cells[r][c]);
  return sheet;
}

}  // namespace quarn_fuzz
