/*
 * Reads one sheet substream into a Sheet and its calculation settings. worksheet() checks the
 * opening BOF, walks the records up to the matching EOF and hands those of the sheet itself to
 * SheetState::dispatch(). Values, row and column settings and merges are stored at once. A formula
 * that merely points at a shared or array formula is queued, and finish() resolves the queue after
 * the last record. FORMULA records set last_formula and string_target, through which the STRING,
 * ARRAY and SHRFMLA records that follow find their cell, so record order matters. A formula that
 * can't be converted leaves the cell's saved value and adds a warning.
 */
#include "xlsx/xls/worksheet.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/unicode.h"
#include "formula/printer.h"
#include "model/cell.h"
#include "model/line_size.h"
#include "xlsx/container/binary.h"

namespace quarn_xlsx::xls::worksheet {

namespace {

using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::cell::FormulaRef;
using quarn_model::features::LineInfo;
using quarn_model::workbook::CalcMode;
using quarn_model::workbook::CalcSettings;
using records::Cursor;
using Step = std::expected<void, IoError>;

constexpr std::uint16_t kWorksheetType = 0x0010;
// Column indexes count from 0, so the grid is 256 columns wide. Rows need no such check, because a
// 16-bit row index is always inside it.
constexpr std::uint32_t kLastCol = 255;
constexpr std::size_t kMaxMerges = 100'000;
// Bounds the work of resolve_pending(), where a small file can queue a very large number of cells
// on one long shared formula.
constexpr std::uint32_t kMaxExpansions = 262'144;
// Counted in characters. The first cell whose expanded text passes this keeps its formula, but the
// same master is not expanded again.
constexpr std::size_t kMaxSharedText = 8192;

namespace rec {
constexpr std::uint16_t kFormula = 0x0006;
constexpr std::uint16_t kCalcCount = 0x000C;
constexpr std::uint16_t kCalcMode = 0x000D;
constexpr std::uint16_t kDelta = 0x0010;
constexpr std::uint16_t kIteration = 0x0011;
constexpr std::uint16_t kNote = 0x001C;
constexpr std::uint16_t kColInfo = 0x007D;
constexpr std::uint16_t kWsBool = 0x0081;
constexpr std::uint16_t kSxView = 0x00B0;
constexpr std::uint16_t kMulRk = 0x00BD;
constexpr std::uint16_t kMulBlank = 0x00BE;
constexpr std::uint16_t kMergeCells = 0x00E5;
constexpr std::uint16_t kMsoDrawing = 0x00EC;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kCondFmt = 0x01B0;
constexpr std::uint16_t kDval = 0x01B2;
constexpr std::uint16_t kHlink = 0x01B8;
constexpr std::uint16_t kBlank = 0x0201;
constexpr std::uint16_t kNumber = 0x0203;
constexpr std::uint16_t kLabel = 0x0204;
constexpr std::uint16_t kBoolErr = 0x0205;
constexpr std::uint16_t kString = 0x0207;
constexpr std::uint16_t kRow = 0x0208;
constexpr std::uint16_t kArray = 0x0221;
constexpr std::uint16_t kDefaultRowHeight = 0x0225;
constexpr std::uint16_t kTable = 0x0236;
constexpr std::uint16_t kWindow2 = 0x023E;
constexpr std::uint16_t kRk = 0x027E;
constexpr std::uint16_t kShrFmla = 0x04BC;
constexpr std::uint16_t kCondFmt12 = 0x0879;
// The FORMULA record of the format before BIFF8, which some generators
// still write into BIFF8 streams; from the result on its body is laid out
// as a FORMULA's.
constexpr std::uint16_t kFormulaOld = 0x0406;
// Cell records of the older formats that carry no BIFF8 layout.
constexpr std::uint16_t kOldBlank = 0x0001;
constexpr std::uint16_t kOldInteger = 0x0002;
constexpr std::uint16_t kOldNumber = 0x0003;
constexpr std::uint16_t kOldLabel = 0x0004;
constexpr std::uint16_t kOldBoolErr = 0x0005;
constexpr std::uint16_t kRString = 0x00D6;
constexpr std::uint16_t kOldFormula3 = 0x0206;
}  // namespace rec

// Records that only earn a sentence.
std::string_view unsupported_sentence(std::uint16_t kind) {
  // An empty result means that the record is passed over without a warning.
  switch (kind) {
    case rec::kNote: return "Cell comments in .xls files are not imported yet.";
    case rec::kSxView: return "PivotTables in .xls files are not imported yet; their values were kept.";
    case rec::kMsoDrawing: return "Pictures, charts and shapes in .xls files are not imported yet.";
    case rec::kCondFmt:
    case rec::kCondFmt12: return "Conditional formatting in .xls files is not imported yet.";
    case rec::kDval: return "Data validation in .xls files is not imported yet.";
    case rec::kHlink: return "Hyperlinks in .xls files are not imported yet.";
    case rec::kTable: return "What-if data tables are not supported; their values were kept.";
    case rec::kOldBlank:
    case rec::kOldInteger:
    case rec::kOldNumber:
    case rec::kOldLabel:
    case rec::kOldBoolErr:
    case rec::kRString:
    case rec::kOldFormula3: return "Some cells are stored in records of an older .xls format and were skipped.";
    default: return {};
  }
}

// Infinities and NaN become #NUM!, -0 becomes 0.
Value number(double x) {
  if (!std::isfinite(x)) return Value::error(CellError::Num);
  return Value::number(x == 0.0 ? 0.0 : x);
}

template <class T>
std::unexpected<IoError> pass(std::expected<T, IoError>& r) {
  // Carries a failure over to a function with another value type. The error is moved out, so r
  // must not be used for it afterwards.
  return std::unexpected(std::move(r.error()));
}

// Reads fields in order into the given variables; the first short read
// gives its error.
template <class... T>
Step fields(Cursor& c, T&... out) {
  // The fold at the end calls one() from left to right, which is the order of the fields in the
  // record. After a failure the remaining calls do nothing, so later variables keep the values the
  // caller gave them.
  Step result;
  auto one = [&](auto& v) {
    if (!result) return;
    using V = std::remove_reference_t<decltype(v)>;
    if constexpr (std::is_same_v<V, std::uint8_t>) {
      auto r = c.u8();
      if (r) v = *r; else result = pass(r);
    } else if constexpr (std::is_same_v<V, std::uint16_t>) {
      auto r = c.u16();
      if (r) v = *r; else result = pass(r);
    } else if constexpr (std::is_same_v<V, std::uint32_t>) {
      auto r = c.u32();
      if (r) v = *r; else result = pass(r);
    } else {
      // A variable of any other type fails to compile, so an int can't be read by mistake with a
      // guessed width.
      static_assert(std::is_same_v<V, double>);
      auto r = c.f64();
      if (r) v = *r; else result = pass(r);
    }
  };
  (one(out), ...);
  return result;
}

// An ARRAY record's formula together with the cells it fills.
struct ArrayBody {
  RangeRef range;
  globals::Parsed parsed;
};

// Everything gathered while one sheet is read. It holds references to the globals, the budget and
// the report, which must outlive it; the budget keeps counting from one sheet to the next.
struct SheetState {
  quarn_model::sheet::Sheet sheet;
  // Pairs of a cell and the master cell its formula points to, in file order.
  std::vector<std::pair<CellRef, CellRef>> pending;
  // Views and not copies, so the text behind each one has to stay alive until finish() has
  // reported it.
  std::vector<std::string_view> reasons;
  // The cell and format of a formula whose text result is still to come in a STRING record.
  std::optional<std::pair<CellRef, StyleId>> string_target;
  CalcSettings calc;
  const globals::Globals& globals;
  std::span<const StyleId> xf_styles;
  globals::Budget& budget;
  ReadReport& report;
  // Keyed by the cell of the FORMULA record that the SHRFMLA or ARRAY record followed, which is
  // the cell that the dependent formulas name.
  std::map<CellRef, globals::Parsed> shared;
  std::map<CellRef, ArrayBody> arrays;
  std::uint64_t outside = 0;
  std::optional<CellRef> last_formula;

  SheetState(std::string name, const globals::Globals& g, std::span<const StyleId> xfs, globals::Budget& b,
             ReadReport& r)
      : sheet(std::move(name)), globals(g), xf_styles(xfs), budget(b), report(r) {}

  // An XF index that the globals don't have gives format 0, the workbook's default.
  StyleId style_of(std::uint16_t xf) const { return xf < xf_styles.size() ? xf_styles[xf] : 0; }

  void reason(std::string_view why) {
    if (std::find(reasons.begin(), reasons.end(), why) == reasons.end()) reasons.push_back(why);
  }

  Step put(std::uint32_t row, std::uint32_t col, std::uint16_t xf, Value value) {
    // A cell past the last column is counted for one warning at the end; it doesn't fail the
    // import.
    if (col > kLastCol) {
      ++outside;
      return {};
    }
    const StyleId style = style_of(xf);
    // An empty cell in the default format carries nothing, so it is neither stored nor charged.
    // One with a format is kept for its look.
    if (value.is_empty() && style == 0) return {};
    if (auto counted = budget.cell(); !counted) return counted;
    sheet.cells.set(row, col, Cell(std::move(value), style));
    return {};
  }

  void attach(CellRef at, const globals::Parsed& parsed, formula::DecodeMode mode, std::optional<RangeRef> range) {
    // Relative references are resolved from the position of the cell. Any failure from here on
    // returns before the cell is touched, so its saved value survives.
    auto expr = formula::decode(parsed.formula, parsed.extra, at.row, at.col, mode, globals.links);
    if (!expr) {
      reason(expr.error());
      return;
    }
    std::string text;
    quarn_formula::printer::write_expr(text, *expr, quarn_formula::printer::Notation::a1());
    // The decoded tree is printed and parsed again from its text, so the stored formula is one
    // that the program's own parser accepts.
    Formula f = Formula::make(text);
    if (!f.held_tree()) {
      reason("syntax Quarn can't parse yet");
      return;
    }
    // A plain formula comes from a program without dynamic arrays and
    // intersects implicitly where it takes one value; an array formula
    // computes on arrays and stays an array formula over its range, of one
    // cell too (it shows the first value of its result and never spills).
    if (range) f.array = range;
    if (!range) f.legacy = true;
    FormulaRef handle = FormulaRef::make(std::move(f));
    // formula_cell() has already stored the saved result, so the formula is added to that cell and
    // its value and format stay.
    if (Cell* cell = sheet.cells.get_mut(at.row, at.col)) {
      cell->formula = std::move(handle);
      return;
    }
    sheet.cells.set(at.row, at.col, Cell::with_formula(std::move(handle)));
  }

  // ---- records ----

  Step formula_cell(Cursor& c) {
    std::uint16_t row = 0, col = 0, xf = 0;
    if (auto s = fields(c, row, col, xf); !s) return s;
    std::uint8_t result[8] = {};
    for (auto& b : result) {
      auto v = c.u8();
      if (!v) return pass(v);
      b = *v;
    }
    // These six bytes go unused; skipping them puts the cursor at the formula length, where
    // parsed() has to start.
    if (auto s = c.skip(6); !s) return s;
    auto parsed = globals::parsed(c);
    if (!parsed) return pass(parsed);

    Value value;
    bool text_follows = false;
    // With both top bytes 0xFF the eight bytes would be a NaN as a double, so the format uses that
    // pattern for results that aren't numbers. Byte 0 then gives the type and byte 2 the value: 01
    // 00 01 00 00 00 FF FF is TRUE. Unknown types leave the value empty.
    if (result[6] == 0xFF && result[7] == 0xFF) {
      switch (result[0]) {
        case 0: text_follows = true; break;
        case 1: value = Value::boolean(result[2] != 0); break;
        case 2: value = Value::error(formula::cell_error(result[2])); break;
        case 3: value = Value::text(""); break;
        default: break;
      }
    } else {
      value = number(std::bit_cast<double>(binary::le64(result, 0)));
    }
    if (col > kLastCol) {
      ++outside;
      return {};
    }
    // Charged even when the result is empty, because the cell is stored in any case for the
    // formula to attach to.
    if (auto counted = budget.cell(); !counted) return counted;
    const StyleId style = style_of(xf);
    const CellRef at{row, col};
    sheet.cells.set(row, col, Cell(std::move(value), style));
    last_formula = at;
    if (text_follows) string_target = {at, style};

    const std::string& tokens = parsed->formula;
    // A lone 0x01 token with a row and a column says that the formula is kept at another cell: 01
    // 04 00 02 00 points at row 4, column 2, which is C5. It can't be resolved yet, as the
    // master's ARRAY or SHRFMLA record comes after the master's own FORMULA record.
    if (tokens.size() == 5 && static_cast<std::uint8_t>(tokens[0]) == 0x01) {
      pending.emplace_back(at, CellRef{binary::le16(tokens, 1), binary::le16(tokens, 3)});
      return {};
    }
    attach(at, *parsed, formula::DecodeMode::Cell, std::nullopt);
    return {};
  }

  Step string_record(Cursor& c) {
    // A STRING record that no formula is waiting for is ignored without reading it.
    if (!string_target) return {};
    const auto [at, style] = *string_target;
    // Cleared before the text is read, so a second STRING record can't replace the first one's
    // text.
    string_target.reset();
    auto text = c.string();
    if (!text) return pass(text);
    if (auto charged = budget.text(text->size()); !charged) return charged;
    if (Cell* cell = sheet.cells.get_mut(at.row, at.col)) {
      // Changing the value alone keeps the formula that attach() may already have put on the cell.
      cell->value = Value::text(*text);
      return {};
    }
    sheet.cells.set(at.row, at.col, Cell(Value::text(*text), style));
    return {};
  }

  Step array_record(Cursor& c) {
    std::uint16_t r1 = 0, r2 = 0;
    std::uint8_t c1 = 0, c2 = 0;
    if (auto s = fields(c, r1, r2, c1, c2); !s) return s;
    if (auto s = c.skip(6); !s) return s;
    auto parsed = globals::parsed(c);
    if (!parsed) return pass(parsed);
    // With no formula before it, the record has no cell to belong to and is dropped.
    if (!last_formula) return {};
    // The end corner is never allowed before the start: rows 5 to 3 become the single row 5, so
    // later range checks can rely on the order.
    const RangeRef range{{r1, c1}, {std::max(r1, r2), static_cast<std::uint32_t>(std::max(c1, c2))}};
    arrays.insert_or_assign(*last_formula, ArrayBody{range, std::move(*parsed)});
    return {};
  }

  Step shared_record(Cursor& c) {
    // The range in these bytes isn't needed, since each dependent cell names its master itself.
    if (auto s = c.skip(8); !s) return s;
    auto parsed = globals::parsed(c);
    if (!parsed) return pass(parsed);
    if (last_formula) shared.insert_or_assign(*last_formula, std::move(*parsed));
    return {};
  }

  Step cell_value(std::uint16_t kind, Cursor& c) {
    // These cell records share the same first six bytes; what follows depends on the kind.
    std::uint16_t row = 0, col = 0, xf = 0;
    if (auto s = fields(c, row, col, xf); !s) return s;
    switch (kind) {
      case rec::kBlank: return put(row, col, xf, Value());
      case rec::kNumber: {
        double x = 0;
        if (auto s = fields(c, x); !s) return s;
        return put(row, col, xf, number(x));
      }
      case rec::kRk: {
        std::uint32_t rk = 0;
        if (auto s = fields(c, rk); !s) return s;
        return put(row, col, xf, number(binary::rk_number(rk)));
      }
      case rec::kLabel: {
        auto text = c.string();
        if (!text) return pass(text);
        if (auto charged = budget.text(text->size()); !charged) return charged;
        return put(row, col, xf, Value::text(*text));
      }
      case rec::kLabelSst: {
        std::uint32_t index = 0;
        if (auto s = fields(c, index); !s) return s;
        // A bad index costs one cell and not the import. The cell isn't stored, so its format is
        // lost as well.
        if (index >= globals.sst.size()) {
          report.warn(std::string_view("Some cells refer to missing shared strings and were left empty."));
          return {};
        }
        return put(row, col, xf, globals.sst[index]);
      }
      case rec::kBoolErr: {
        std::uint8_t v = 0, is_error = 0;
        if (auto s = fields(c, v, is_error); !s) return s;
        // One byte serves for both meanings, and the second byte tells them apart: an error code
        // when it is set, otherwise a boolean.
        return put(row, col, xf, is_error != 0 ? Value::error(formula::cell_error(v)) : Value::boolean(v != 0));
      }
      default: return {};
    }
  }

  Step mul_rk(Cursor& c) {
    std::uint16_t row = 0, first = 0;
    if (auto s = fields(c, row, first); !s) return s;
    // Each cell takes 6 bytes and the last column number takes 2 at the end. With 20 bytes left
    // there are (20 - 2) / 6 = 3 cells. The count comes from the length, so the stored last column
    // is not consulted.
    const std::size_t n = c.remaining() < 8 ? 0 : (c.remaining() - 2) / 6;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint16_t xf = 0;
      std::uint32_t rk = 0;
      if (auto s = fields(c, xf, rk); !s) return s;
      // The column is widened to 32 bits, so a run past column 255 reaches the check in put()
      // instead of wrapping round to the left edge.
      if (auto s = put(row, static_cast<std::uint32_t>(first + i), xf, number(binary::rk_number(rk))); !s) return s;
    }
    return {};
  }

  Step mul_blank(Cursor& c) {
    std::uint16_t row = 0, first = 0;
    if (auto s = fields(c, row, first); !s) return s;
    // As in mul_rk(), but with a 2-byte XF per cell: 8 bytes left mean (8 - 2) / 2 = 3 cells.
    const std::size_t n = c.remaining() < 2 ? 0 : (c.remaining() - 2) / 2;
    for (std::size_t i = 0; i < n; ++i) {
      std::uint16_t xf = 0;
      if (auto s = fields(c, xf); !s) return s;
      if (auto s = put(row, static_cast<std::uint32_t>(first + i), xf, Value()); !s) return s;
    }
    return {};
  }

  Step col_info(Cursor& c) {
    std::uint16_t first = 0, last = 0, width = 0, xf = 0, flags = 0;
    if (auto s = fields(c, first, last, width, xf, flags); !s) return s;
    // A range may run past the grid; 3 to 256 is cut to 3 to 255. One that starts outside it is
    // dropped below.
    const std::uint32_t capped = std::min<std::uint32_t>(last, kLastCol);
    if (first > capped) return {};
    LineInfo info;
    // The width is in 1/256 of a character, so 2560 means 10 characters.
    const auto px = static_cast<float>(quarn_model::line_size::width_to_pixels(width / 256.0));
    // The size is stored when the file marks it as set or when it differs from the sheet's
    // default; otherwise the column goes on following that default.
    if ((flags & 0x0002) != 0 || px != sheet.default_col_width) info.size = px;
    info.hidden = (flags & 0x0001) != 0;
    info.outline = static_cast<std::uint8_t>((flags >> 8) & 0x07);
    info.collapsed = (flags & 0x1000) != 0;
    if (const StyleId s = style_of(xf); s != 0) info.style = s;
    // Settings that say nothing new are not stored, which keeps the column list short.
    if (info == LineInfo{}) return {};
    sheet.cols.assign(first, capped, info);
    return {};
  }

  Step row_record(Cursor& c) {
    std::uint16_t row = 0, height = 0;
    std::uint32_t flags = 0;
    if (auto s = fields(c, row); !s) return s;
    // The first and last used column are not needed, as the cells show them. The second skip below
    // passes over four more unused bytes.
    if (auto s = c.skip(4); !s) return s;
    if (auto s = fields(c, height); !s) return s;
    if (auto s = c.skip(4); !s) return s;
    if (auto s = fields(c, flags); !s) return s;
    LineInfo info;
    info.hidden = (flags & 0x20) != 0;
    info.custom = (flags & 0x40) != 0;
    info.outline = static_cast<std::uint8_t>(flags & 0x07);
    info.collapsed = (flags & 0x10) != 0;
    // The height sits in the low 15 bits, in twips; 300 is 15 points.
    const float px = height_pixels(height & 0x7FFFu);
    // A difference of up to half a pixel is taken as rounding and not as a height of its own. The
    // comparison uses the default known at this point, so a default read later doesn't affect rows
    // already stored.
    if (info.custom || std::fabs(static_cast<double>(px) - static_cast<double>(sheet.default_row_height)) > 0.5)
      info.size = px;
    // The XF index in bits 16 to 27 counts only when this flag is set; without it the row has no
    // format of its own.
    if ((flags & 0x80) != 0) {
      if (const StyleId s = style_of(static_cast<std::uint16_t>((flags >> 16) & 0x0FFF)); s != 0) info.style = s;
    }
    if (info == LineInfo{}) return {};
    sheet.rows.set(row, info);
    return {};
  }

  Step merge_cells(Cursor& c) {
    std::uint16_t count = 0;
    if (auto s = fields(c, count); !s) return s;
    // Each range takes 8 bytes, so a count larger than the record is cut to the ranges that are
    // present.
    const std::size_t n = std::min<std::size_t>(count, c.remaining() / 8);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint16_t r1 = 0, r2 = 0, c1 = 0, c2 = 0;
      if (auto s = fields(c, r1, r2, c1, c2); !s) return s;
      // Reversed ranges and those past the last column are skipped, and the rest of the list is
      // still read.
      if (r2 < r1 || c2 < c1 || c2 > kLastCol) continue;
      // Unlike a bad range, too many of them ends the import with an error.
      if (sheet.merges.size() >= kMaxMerges) return std::unexpected(IoError::too_large("XLS: too many merged ranges"));
      // A range of one cell merges nothing.
      if (r1 == r2 && c1 == c2) continue;
      sheet.merges.push_back(RangeRef{{r1, c1}, {r2, c2}});
    }
    return {};
  }

  Step window2(Cursor& c) {
    // A shorter record leaves the sheet's view settings at their defaults.
    if (c.remaining() < 10) return {};
    std::uint16_t flags = 0;
    if (auto s = fields(c, flags); !s) return s;
    sheet.show_formulas = (flags & 0x01) != 0;
    sheet.show_gridlines = (flags & 0x02) != 0;
    sheet.show_headings = (flags & 0x04) != 0;
    sheet.show_zeros = (flags & 0x10) != 0;
    sheet.right_to_left = (flags & 0x40) != 0;
    return {};
  }

  Step calc_record(std::uint16_t kind, Cursor& c) {
    // The largest change is a double, while the other calculation records hold a 16-bit number, so
    // it is read separately.
    if (kind == rec::kDelta) {
      double x = 0;
      if (auto s = fields(c, x); !s) return s;
      // A negative limit is taken by its size; an infinity or NaN leaves the default in place.
      if (std::isfinite(x)) calc.max_change = std::fabs(x);
      return {};
    }
    std::uint16_t v = 0;
    if (auto s = fields(c, v); !s) return s;
    switch (kind) {
      // A count of zero is raised to one, so an iterative calculation makes at least one pass.
      case rec::kCalcCount: calc.set_max_iterations(v == 0 ? 1 : v); break;
      case rec::kCalcMode:
        // 0 is manual and 0xFFFF, which is -1 as a signed number, excludes data tables. Any other
        // value counts as automatic.
        calc.mode = v == 0 ? CalcMode::Manual : v == 0xFFFF ? CalcMode::AutomaticExceptTables : CalcMode::Automatic;
        break;
      case rec::kIteration: calc.iterative = v == 1; break;
      default: break;
    }
    return {};
  }

  Step default_row_height(Cursor& c) {
    std::uint16_t flags = 0, height = 0;
    if (auto s = fields(c, flags, height); !s) return s;
    // The height is taken only if bit 1 of the flags is clear and the value isn't zero; otherwise
    // the sheet keeps its own default.
    if ((flags & 0x0002) == 0 && height != 0) sheet.default_row_height = height_pixels(height);
    return {};
  }

  Step dispatch(std::uint16_t kind, Cursor& c) {
    // Formula records and their followers are handled in file order, because each handler relies
    // on what the one before it left in this state.
    switch (kind) {
      case rec::kFormula:
      case rec::kFormulaOld: return formula_cell(c);
      case rec::kString: return string_record(c);
      case rec::kArray: return array_record(c);
      case rec::kShrFmla: return shared_record(c);
      case rec::kBlank:
      case rec::kNumber:
      case rec::kRk:
      case rec::kLabel:
      case rec::kLabelSst:
      case rec::kBoolErr: return cell_value(kind, c);
      case rec::kMulRk: return mul_rk(c);
      case rec::kMulBlank: return mul_blank(c);
      case rec::kColInfo: return col_info(c);
      case rec::kRow: return row_record(c);
      case rec::kMergeCells: return merge_cells(c);
      case rec::kWindow2: return window2(c);
      case rec::kCalcCount:
      case rec::kCalcMode:
      case rec::kDelta:
      case rec::kIteration: return calc_record(kind, c);
      case rec::kDefaultRowHeight: return default_row_height(c);
      default:
        if (auto sentence = unsupported_sentence(kind); !sentence.empty()) report.warn(sentence);
        return {};
    }
  }

  // ---- after the last record ----

  void resolve_pending() {
    std::map<CellRef, bool> failed;  // shared masters whose expansion failed once
    std::uint32_t expansions = 0;
    for (const auto& [cell, master] : pending) {
      // Arrays are looked up first. The master cell gets the formula with its range; the other
      // cells are left to blank_array_followers().
      if (auto a = arrays.find(master); a != arrays.end()) {
        if (cell == master) attach(cell, a->second.parsed, formula::DecodeMode::Cell, a->second.range);
        continue;
      }
      auto s = shared.find(master);
      // The cell keeps its saved value, and the user is told why.
      if (s == shared.end()) {
        reason("a shared formula that is missing from the file");
        continue;
      }
      // One failed or overlong expansion settles it for the master, so thousands of dependent
      // cells don't repeat the same costly work.
      if (failed.contains(master) || expansions >= kMaxExpansions) continue;
      attach(cell, s->second, formula::DecodeMode::Shared, std::nullopt);
      ++expansions;
      // attach() reports no result, so success is read off the cell: no formula there means that
      // decoding or parsing failed.
      const Cell* stored = sheet.cells.get(cell.row, cell.col);
      if (stored == nullptr || !stored->formula || quarn_core::unicode::length(stored->formula->text_at(cell)) > kMaxSharedText)
        failed[master] = true;
    }
    if (expansions >= kMaxExpansions) reason("more shared formulas than the expansion cap; some formulas kept their values");
  }

  StyleId effective_style(CellRef at) const {
    // The cell's own format comes first, then the row's, then the column's. A stored cell decides
    // even when its format is the default 0.
    if (const Cell* cell = sheet.cells.get(at.row, at.col)) return cell->style;
    if (const LineInfo* r = sheet.rows.find(at.row); r && r->style) return *r->style;
    if (const LineInfo* c = sheet.cols.find(at.col); c && c->style) return *c->style;
    return 0;
  }

  void blank_array_followers() {
    // The other cells of an array hold saved copies of its results, which are cleared here because
    // the array formula at the master now covers them. Their formats are kept.
    for (const auto& [cell, master] : pending) {
      if (cell == master) continue;
      const Cell* anchor = sheet.cells.get(master.row, master.col);
      // If the array formula couldn't be attached, its cells keep their saved values, as nothing
      // would compute them again.
      if (anchor == nullptr || !anchor->formula || !anchor->formula->array) continue;
      const RangeRef& r = *anchor->formula->array;
      // A cell that names the master but lies outside the array's range is not covered by the
      // formula, so its value stays.
      if (cell.row < r.start.row || cell.row > r.end.row || cell.col < r.start.col || cell.col > r.end.col) continue;
      sheet.cells.set(cell.row, cell.col, Cell(Value(), effective_style(cell)));
    }
  }

  void finish() {
    // The order matters: blanking looks for array formulas on the master cells, and they are put
    // there by the step before.
    resolve_pending();
    blank_array_followers();
    if (outside != 0) report.warn(fmt::format("{} cells outside the grid were skipped.", outside));
    for (std::string_view why : reasons)
      report.warn(fmt::format("Some formulas use {}; their saved results were kept as values.", why));
  }
};

}  // namespace

// A twip is a twentieth of a point, so 300 twips are 15 points before the conversion to pixels.
float height_pixels(std::uint32_t twips) {
  return static_cast<float>(quarn_model::line_size::points_to_pixels(static_cast<double>(twips) / 20.0));
}

std::expected<std::optional<SheetRead>, IoError> worksheet(std::string_view stream, const globals::BoundSheet& entry,
                                                           const globals::Globals& globals,
                                                           std::span<const StyleId> xf_styles,
                                                           globals::Budget& budget, ReadReport& report) {
  using Out = std::optional<SheetRead>;
  // The offset comes from the sheet directory in the file, so it is checked before the reader
  // starts there.
  if (entry.offset >= stream.size())
    return std::unexpected(invalid(fmt::format("sheet '{}' points outside the Workbook stream", entry.name)));
  records::Records rs(stream, entry.offset);
  auto first = rs.next_record();
  if (!first) return pass(first);
  if (!*first) return std::unexpected(invalid("missing sheet substream"));
  auto bof = globals::bof(**first);
  if (!bof) return pass(bof);
  // Another version or another kind of sheet gives an empty result and not an error, which lets
  // the caller go on to the next sheet.
  if (bof->version != globals::kBiff8 || bof->type != kWorksheetType) return Out();

  SheetState state(entry.name, globals, xf_styles, budget, report);
  // Counts the open substreams, starting with the sheet's own BOF read above. A chart inside the
  // sheet takes it to 2 and its EOF back to 1; the sheet's EOF takes it to 0 and ends the loop.
  std::uint32_t level = 1;
  while (true) {
    auto next = rs.next_record();
    if (!next) return pass(next);
    // A stream that ends without the closing EOF is accepted with what was read so far.
    if (!*next) break;
    const records::Record& r = **next;
    // Charged before any filtering, so nested and ignored records also use up the budget.
    if (auto counted = budget.record(); !counted) return pass(counted);
    if (r.kind == globals::kBof) {
      ++level;
      continue;
    }
    if (r.kind == globals::kEof) {
      if (--level == 0) break;
      continue;
    }
    if (level > 1) continue;  // inside an embedded chart
    Cursor c(r.parts);
    if (r.kind == rec::kWsBool) {
      auto flags = c.u8();
      if (!flags) return pass(flags);
      // Everything read so far is thrown away with the state, but what it charged to the budget
      // stays spent.
      if ((*flags & 0x10) != 0) return Out();  // a dialog sheet
    }
    // A text result may be separated from its formula by one of these records alone. Any other
    // kind ends the wait, so a stray STRING later can't overwrite the cell. This has to run before
    // dispatch(), where a new FORMULA sets its own target.
    if (r.kind != rec::kString && r.kind != rec::kArray && r.kind != rec::kTable && r.kind != rec::kShrFmla)
      state.string_target.reset();
    if (auto s = state.dispatch(r.kind, c); !s) return pass(s);
  }
  // Must run after the last record, when all shared and array formulas are known, and before the
  // sheet is moved out.
  state.finish();
  return Out(SheetRead{std::move(state.sheet), state.calc});
}

}  // namespace quarn_xlsx::xls::worksheet
