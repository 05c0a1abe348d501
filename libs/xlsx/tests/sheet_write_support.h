// Helpers shared by the worksheet writer's tests.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "xlsx/ooxml/sheet_write.h"
#include "xlsx/ooxml/sheet_write/parts.h"

namespace quarn_xlsx::sheet_write::test_support {

namespace f = quarn_model::features;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::cell::FormulaRef;

inline RangeRef rr(const char* a1) { return *RangeRef::parse(a1); }
inline CellRef cr(const char* a1) { return *CellRef::parse(a1); }

inline Sheet& first(Workbook& wb) { return *wb.sheet_mut(0); }

inline std::string write(const Workbook& wb, write::Out& out, std::size_t index = 0, bool selected = false) {
  return pieces::joined(write_sheet(wb, index, selected, out).xml);
}
inline std::string write(const Workbook& wb) {
  write::Out out;
  return write(wb, out);
}

// From the first `from` up to and including the first `to` after it; empty
// when `from` does not occur.
inline std::string slice(const std::string& xml, std::string_view from, std::string_view to) {
  const auto a = xml.find(from);
  if (a == std::string::npos) return {};
  const auto b = xml.find(to, a);
  return b == std::string::npos ? std::string() : xml.substr(a, b + to.size() - a);
}

inline bool has(const std::string& xml, std::string_view part) { return xml.find(part) != std::string::npos; }

// Parts other than worksheets are written whole, in one piece.
inline const std::string* part_of(const write::Out& out, std::string_view name) {
  for (const auto& [n, bytes] : out.parts)
    if (n == name) return bytes.size() == 1 ? &bytes.front() : nullptr;
  return nullptr;
}

inline void put_formula(Sheet& s, const char* at, const char* text, Value cached, std::optional<RangeRef> array = {},
                 bool dynamic = false, bool legacy = false) {
  Formula fm = Formula::make(text);
  fm.array = array;
  fm.dynamic = dynamic;
  fm.legacy = legacy;
  Cell c = Cell::with_formula(std::move(fm));
  c.value = std::move(cached);
  const CellRef p = cr(at);
  s.set_cell(p.row, p.col, std::move(c));
}

}  // namespace quarn_xlsx::sheet_write::test_support
