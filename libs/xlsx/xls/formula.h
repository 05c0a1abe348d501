#pragma once
// BIFF8 parsed formulas to formula trees: a stack machine over the
// reverse-Polish tokens of a FORMULA, ARRAY, SHRFMLA or NAME record, with
// the workbook's sheet, name and link tables. A formula the system does not
// take over gives a short reason instead ("what-if data tables"), which the
// callers put in their warnings; the cell keeps its saved result.
//
//   auto e = xls::formula::decode(tokens, extra, row, col, DecodeMode::Cell, links);
//   if (!e) report(e.error());   // a lower-case phrase without a full stop
//
// Pure: it reads its inputs and keeps nothing. Bounded: 16,384 token bytes,
// 16,384 operands, depth 256, 65,536 array elements.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "formula/ast.h"
#include "formula/file_names.h"

namespace quarn_xlsx::xls::formula {

using quarn_core::CellError;
using quarn_formula::Expr;

enum class DecodeMode : std::uint8_t {
  Cell,    // a cell's own formula, or an array formula at its top-left cell
  Shared,  // a shared-formula body decoded for one member cell
  Name,    // a defined name's formula
};

struct SupBook {
  std::vector<std::string> names;  // the EXTERNNAME texts after it
  bool is_self = false;            // the workbook's own sheets
  bool is_addin = false;           // add-in functions
};

struct Xti {
  std::uint16_t sup_book = 0;
  std::int16_t first = 0;  // negative: no sheet
  std::int16_t last = 0;
};

// What a 3-D reference names.
struct SheetPick {
  enum class Kind : std::uint8_t { NoSheet, One, Span };
  Kind kind = Kind::NoSheet;
  std::string first;
  std::string last;
};

struct Links {
  std::vector<std::string> sheets;  // every BOUNDSHEET's name, in file order
  std::vector<std::string> names;   // every NAME's name, in file order
  // Per NAME: its formula is not empty and does not decode. Absent while
  // the names themselves are decoded.
  std::optional<std::vector<bool>> name_skipped;
  std::vector<SupBook> sup_books;
  std::vector<Xti> xtis;

  std::expected<SheetPick, std::string_view> sheet_sel(std::size_t xti) const;
};

// The built-in function table lives with the other file spellings of
// function names.
using quarn_formula::file_names::function;
using quarn_formula::file_names::Function;
// The call name for a function named by a name token: "_xlfn." or
// "_xlws." dropped, ASCII upper-cased.
std::string function_name(std::string_view text);
// A BIFF8 error code; any other code gives #N/A.
CellError cell_error(std::uint8_t code);

std::expected<Expr, std::string_view> decode(std::string_view tokens, std::string_view extra, std::uint32_t base_row,
                                             std::uint32_t base_col, DecodeMode mode, const Links& links);

}  // namespace quarn_xlsx::xls::formula
