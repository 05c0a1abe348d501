#pragma once
// What the names and structured references of a formula stand for. The
// evaluator and the dependency graph's view of a formula share it, so that
// the graph registers the cells an evaluation reads through them.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "calc/eval/host.h"

namespace quarn_model::workbook {
struct DefinedName;
}

namespace quarn_calc::eval::resolve {

using quarn_model::workbook::DefinedName;

// A name as a formula on some sheet writes it ("Rate", "Sheet2!Rate").
// Neither field set: no such name (or its sheet prefix names no sheet), or
// a table without data rows.
struct NameTarget {
  const DefinedName* defined = nullptr;
  std::size_t sheet = 0;     // with `defined`: the sheet its definition reads from
  std::optional<Area> table; // else the data rows of the table of that name
};
NameTarget name(const Workbook& workbook, std::size_t sheet, std::string_view text);

// A defined name's definition as a formula at (row, col) reads it: relative
// references move with the formula. None when the text does not parse.
std::optional<Expr> definition(const DefinedName& name, uint32_t row, uint32_t col);

// The rectangle a structured reference names for a formula at (sheet, row,
// col); the error the evaluation gives when it names none.
std::expected<Area, CellError> structured(const Workbook& workbook, std::size_t sheet, uint32_t row, uint32_t col,
                                          const quarn_formula::StructRef& ref);

}  // namespace quarn_calc::eval::resolve
