/*
 * Turns the records of three kinds of part into a sheet list, a vector of text values and a filled
 * Sheet. The three entry points share one shape: the first record must be the part's begin record,
 * a loop then switches on record type, and success is returned only from the end record's case, so
 * a part that stops early is an error. Fields are decoded through Bytes, which consumes a payload
 * in order and fails when it runs short. Shared strings have to be read before the worksheets,
 * whose cells refer to them by index, and one ImportCounts passed to all of these calls makes the
 * text limit cover them together.
 */
#include "xlsx/xlsb/book.h"

#include <cmath>
#include <utility>

#include "core/addr.h"
#include "core/try.h"
#include "model/cell.h"
#include "model/store.h"
#include "xlsx/container/binary.h"

namespace quarn_xlsx::xlsb {

namespace {

using quarn_core::CellError;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_core::date::DateSystem;
using quarn_model::Cell;
using quarn_model::Sheet;

// Record types of the workbook part.
constexpr std::uint16_t kBeginBook = 131;
constexpr std::uint16_t kEndBook = 132;
constexpr std::uint16_t kBeginSheets = 143;
constexpr std::uint16_t kEndSheets = 144;
constexpr std::uint16_t kWbProp = 153;
constexpr std::uint16_t kBundleSheet = 156;

// Record types of the shared-string part.
constexpr std::uint16_t kSstItem = 19;
constexpr std::uint16_t kBeginSst = 159;
constexpr std::uint16_t kEndSst = 160;

// Record types of a worksheet part.
constexpr std::uint16_t kRowHeader = 0;
// Types 1 to 11 are contiguous, and the code relies on it: is_cell_record tests them as one range,
// and cell_record tests 8 to 11 as the formula cells.
constexpr std::uint16_t kCellBlank = 1;
constexpr std::uint16_t kCellRk = 2;
constexpr std::uint16_t kCellError = 3;
constexpr std::uint16_t kCellBool = 4;
constexpr std::uint16_t kCellReal = 5;
constexpr std::uint16_t kCellSt = 6;
constexpr std::uint16_t kCellIsst = 7;
constexpr std::uint16_t kFmlaString = 8;
constexpr std::uint16_t kFmlaNum = 9;
constexpr std::uint16_t kFmlaBool = 10;
constexpr std::uint16_t kFmlaError = 11;
constexpr std::uint16_t kCellRString = 62;
constexpr std::uint16_t kBeginSheet = 129;
constexpr std::uint16_t kEndSheet = 130;
constexpr std::uint16_t kBeginSheetData = 145;
constexpr std::uint16_t kEndSheetData = 146;
constexpr std::uint16_t kMergeCell = 176;

// Rows and columns count from zero, so these are the last valid indexes, not the sizes.
constexpr std::uint32_t kLastRow = 1'048'575;
constexpr std::uint32_t kLastCol = 16'383;
constexpr std::uint32_t kMaxRowSpans = 16;
// Measured in bytes: skip_formula passes the count straight to Bytes::skip.
constexpr std::uint32_t kMaxFormulaTokens = 16'384;

// For the markers that open and close a list or the cell data. They carry no fields here, so a
// marker with bytes in it is refused rather than ignored.
Result<void> empty_payload(const Record& rec) {
  if (!rec.payload.empty()) return std::unexpected(invalid("unexpected bytes after record payload"));
  return {};
}

// The reads follow the field order of the record, so none can be moved or dropped without
// misreading the ones after it. The sheet ID is only range-checked and is not kept.
Result<SheetInfo> sheet_entry(const Record& rec) {
  Bytes b(rec.payload);
  SheetInfo info;
  QUARN_TRY_LET(state, b.u32());
  if (state > 2) return std::unexpected(invalid("invalid sheet visibility"));
  info.state = state;
  QUARN_TRY_LET(id, b.u32());
  if (id == 0 || id > 65535) return std::unexpected(invalid("invalid worksheet ID"));
  // Here a length of 0xFFFFFFFF means no relationship ID and gives an empty optional. The name
  // below is read with text(), where that same length fails as too long.
  QUARN_TRY_LET(rel_id, b.string(kRelIdUnits, true));
  QUARN_TRY_LET(name, b.text(kNameUnits));
  QUARN_TRY(b.finish());
  info.rel_id = std::move(rel_id);
  info.name = std::move(name);
  return info;
}

// A workbook part without this record leaves the date system as the caller set it.
Result<void> workbook_props(const Record& rec, quarn_model::Workbook& wb) {
  Bytes b(rec.payload);
  QUARN_TRY_LET(flags, b.u32());
  // The value is not used, but reading it moves the cursor on to the code name.
  QUARN_TRY(b.u32());
  QUARN_TRY(b.text(kNameUnits));  // the code name
  QUARN_TRY(b.finish());
  // Bit 0 alone decides: flags of 0x21 give the 1904 system, 0x20 the 1900 one.
  wb.date_system = (flags & 1u) != 0 ? DateSystem::D1904 : DateSystem::D1900;
  return {};
}

// ---- worksheet values ----

Result<double> rk_number(std::uint32_t r) {
  // An RK can hold the top bits of a double, so infinity and NaN can be encoded and are refused
  // here, as real() does for full doubles.
  const double v = binary::rk_number(r);
  if (!std::isfinite(v)) return std::unexpected(invalid("nonfinite RK number"));
  return v;
}

Result<double> real(Bytes& b) {
  QUARN_TRY_LET(v, b.f64());
  if (!std::isfinite(v)) return std::unexpected(invalid("nonfinite numeric value"));
  return v;
}

Result<bool> boolean(Bytes& b) {
  QUARN_TRY_LET(v, b.u8());
  if (v >= 2) return std::unexpected(invalid("invalid boolean value"));
  return v == 1;
}

Result<CellError> error_code(Bytes& b) {
  QUARN_TRY_LET(v, b.u8());
  if (auto e = binary::error_code(v)) return *e;
  return std::unexpected(invalid("unknown cell error code"));
}

// The formula after a formula cell's saved result, skipped whole.
Result<void> skip_formula(Bytes& b) {
  // Two bytes of flags, a token length and that many bytes, then a second length and its bytes.
  // With 5 token bytes and no extra data this consumes 2 + 4 + 5 + 4 = 15 bytes. The second length
  // has no cap of its own; skip refuses it if it runs past the payload.
  QUARN_TRY(b.u16());
  QUARN_TRY_LET(tokens, b.u32());
  if (tokens == 0 || tokens > kMaxFormulaTokens) return std::unexpected(invalid("invalid formula token length"));
  QUARN_TRY(b.skip(tokens));
  QUARN_TRY_LET(extra, b.u32());
  QUARN_TRY(b.skip(extra));
  return {};
}

// Charges the decoded size to the import's text limit before the value is made, so text over the
// limit ends the import.
Result<Value> text_value(std::string text, ImportCounts& counts) {
  QUARN_TRY(counts.add_text(text.size()));
  return Value::text(text);
}

// The value of a cell record after its column and format fields; empty for
// a blank cell.
Result<Value> cell_value(std::uint16_t type, Bytes& b, const std::vector<Value>& texts, ImportCounts& counts) {
  // A formula cell shares its case with the plain cell of the same kind because its saved result
  // has the same layout. The formula bytes after it stay unread in b, and cell_record skips them.
  switch (type) {
    case kCellBlank: return Value();
    case kCellRk: {
      QUARN_TRY_LET(r, b.u32());
      QUARN_TRY_LET(v, rk_number(r));
      return Value::number(v);
    }
    case kCellError:
    case kFmlaError: {
      QUARN_TRY_LET(e, error_code(b));
      return Value::error(e);
    }
    case kCellBool:
    case kFmlaBool: {
      QUARN_TRY_LET(v, boolean(b));
      return Value::boolean(v);
    }
    case kCellReal:
    case kFmlaNum: {
      QUARN_TRY_LET(v, real(b));
      return Value::number(v);
    }
    case kCellSt:
    case kFmlaString: {
      QUARN_TRY_LET(t, b.text(kTextUnits));
      return text_value(std::move(t), counts);
    }
    case kCellIsst: {
      QUARN_TRY_LET(i, b.u32());
      // With 3 shared texts the valid indexes are 0 to 2. The text is not charged to the counts
      // again, since shared_strings did that once when it read the item.
      if (i >= texts.size()) return std::unexpected(invalid("shared-string index is out of bounds"));
      return texts[i];
    }
    case kCellRString: {
      QUARN_TRY_LET(t, rich_string(b));
      return text_value(std::move(t), counts);
    }
    // Not reached from cell_record while is_cell_record accepts just the types listed above; a
    // type added there needs a case here too, or its cells come out blank.
    default: return Value();
  }
}

// Type 0, the row header, falls just below the range and is handled by the worksheet loop.
bool is_cell_record(std::uint16_t type) { return (type >= kCellBlank && type <= kFmlaError) || type == kCellRString; }

// Where a worksheet part's reading stands.
struct SheetState {
  // Stays true after the data ends, which is how a second data block is recognised; in_data holds
  // only between the two markers.
  bool data_seen = false;
  bool in_data = false;
  bool row_seen = false;
  // Meaningful only once row_seen is set. Without that flag a first row of 0 would look like a
  // repeat of this initial value; last_col and col_seen work the same way.
  std::uint32_t row = 0;
  bool col_seen = false;
  std::uint32_t last_col = 0;
};

// Merges may come before or after the cell data but not within it.
Result<void> merge_record(const Record& rec, const SheetState& st, Sheet& sheet, ReadReport& report) {
  if (st.in_data) return std::unexpected(invalid("merge inside worksheet data"));
  Bytes b(rec.payload);
  QUARN_TRY_LET(r0, b.u32());
  QUARN_TRY_LET(r1, b.u32());
  QUARN_TRY_LET(c0, b.u32());
  QUARN_TRY_LET(c1, b.u32());
  QUARN_TRY(b.finish());
  // Checking the last row and column is enough, because the first ones may not exceed them. A bad
  // range costs only a warning and is dropped, while a truncated record fails the whole sheet.
  if (c1 > kLastCol || r1 > kLastRow || r1 < r0 || c1 < c0) {
    report.warn(std::string_view("Invalid XLSB merged ranges were skipped."));
    return {};
  }
  if (sheet.merges.size() >= kMaxMerges) return std::unexpected(IoError::too_large("XLSB exceeds 100000 merges"));
  // The record gives both rows and then both columns, while RangeRef takes two corners: 2, 4, 0, 3
  // becomes rows 2 to 4 and columns 0 to 3, which is A3:D5.
  sheet.merges.push_back(RangeRef{{r0, c0}, {r1, c1}});
  return {};
}

// Row numbers must rise strictly, so a repeated row is an error. A record with one span is 4 + 9 +
// 4 + 8 = 25 bytes, and finish refuses other lengths for that span count.
Result<void> row_record(const Record& rec, SheetState& st) {
  if (!st.in_data) return std::unexpected(invalid("row outside worksheet data"));
  Bytes b(rec.payload);
  QUARN_TRY_LET(row, b.u32());
  if (row > kLastRow || (st.row_seen && row <= st.row)) return std::unexpected(invalid("row is out of bounds or unordered"));
  QUARN_TRY(b.skip(9));
  QUARN_TRY_LET(spans, b.u32());
  if (spans > kMaxRowSpans) return std::unexpected(invalid("too many row spans"));
  QUARN_TRY(b.skip(8 * static_cast<std::size_t>(spans)));
  QUARN_TRY(b.finish());
  st.row = row;
  st.row_seen = true;
  // Column order starts afresh in each row, so the next cell may be in column 0 again.
  st.col_seen = false;
  return {};
}

// Places one cell in the row opened by the latest row header; the record itself holds only a
// column.
Result<void> cell_record(const Record& rec, SheetState& st, quarn_model::StoreBuilder& cells,
                         const std::vector<Value>& texts, ImportCounts& counts) {
  if (!st.in_data) return std::unexpected(invalid("cell outside worksheet data"));
  if (!st.row_seen) return std::unexpected(invalid("cell before row header"));
  Bytes b(rec.payload);
  QUARN_TRY_LET(col, b.u32());
  if (col > kLastCol || (st.col_seen && col <= st.last_col))
    return std::unexpected(invalid("column is out of bounds or unordered"));
  // Steps over the format field, as only values are imported.
  QUARN_TRY(b.skip(4));
  QUARN_TRY_LET(value, cell_value(rec.type, b, texts, counts));
  // Has to follow cell_value, which leaves b at the start of the formula; without it finish would
  // reject the formula bytes as trailing.
  if (rec.type >= kFmlaString && rec.type <= kFmlaError) QUARN_TRY(skip_formula(b));
  QUARN_TRY(b.finish());
  st.last_col = col;
  st.col_seen = true;
  // A blank cell is neither stored nor counted against the limit, yet it has already moved
  // last_col, so it still takes part in the order check.
  if (value.is_empty()) return {};
  QUARN_TRY(counts.add_cell());
  // The checks on rows and columns mean that cells reach the builder in row-major order with no
  // position twice.
  cells.set(st.row, col, Cell(std::move(value)));
  return {};
}

}  // namespace

// Record types without a case are passed over, so only the sheet list and the date system are
// taken from the part.
Result<std::vector<SheetInfo>> workbook(std::string_view part, quarn_model::Workbook& wb, ReadReport& report) {
  Records records(part);
  QUARN_TRY_LET(first, records.next(report));
  if (!first || first->type != kBeginBook || !first->payload.empty())
    return std::unexpected(invalid("missing part begin record"));
  std::vector<SheetInfo> sheets;
  bool list_seen = false, in_list = false;
  while (true) {
    QUARN_TRY_LET(rec, records.next(report));
    if (!rec) return std::unexpected(invalid("missing workbook end record"));
    switch (rec->type) {
      case kBeginSheets:
        // list_seen is not cleared when the list ends, so a second list is refused even after the
        // first has closed.
        if (list_seen) return std::unexpected(invalid("duplicate worksheet list"));
        QUARN_TRY(empty_payload(*rec));
        list_seen = in_list = true;
        break;
      case kEndSheets:
        if (!in_list) return std::unexpected(invalid("unexpected worksheet list end"));
        QUARN_TRY(empty_payload(*rec));
        in_list = false;
        break;
      case kWbProp:
        QUARN_TRY(workbook_props(*rec, wb));
        break;
      case kBundleSheet: {
        if (!in_list) return std::unexpected(invalid("worksheet outside the worksheet list"));
        if (sheets.size() >= kMaxSheets) return std::unexpected(IoError::too_large("XLSB exceeds 1024 sheets"));
        QUARN_TRY_LET(info, sheet_entry(*rec));
        sheets.push_back(std::move(info));
        break;
      }
      case kEndBook:
        // Refuses both a part with no sheet list and one whose list was never closed. An empty
        // list passes.
        if (!list_seen || in_list) return std::unexpected(invalid("incomplete worksheet list"));
        // The payload size goes in as the trailing count, so an end record with bytes in it fails
        // like one followed by more records.
        QUARN_TRY(records.end(rec->payload.size(), report));
        return sheets;
      default:
        break;
    }
  }
}

Result<std::vector<Value>> shared_strings(std::string_view part, ImportCounts& counts, ReadReport& report) {
  Records records(part);
  QUARN_TRY_LET(first, records.next(report));
  if (!first || first->type != kBeginSst) return std::unexpected(invalid("missing shared-string begin record"));
  Bytes head(first->payload);
  QUARN_TRY_LET(total, head.u32());
  QUARN_TRY_LET(unique, head.u32());
  QUARN_TRY(head.finish());
  // The check comes before reserve, so a false count in the file cannot ask for more than
  // kMaxSharedStrings entries. A total of 3 with 4 unique texts is refused as well.
  if (total < unique || unique > kMaxSharedStrings)
    return std::unexpected(IoError::too_large("invalid or oversized shared-string count"));
  std::vector<Value> texts;
  texts.reserve(unique);
  while (true) {
    QUARN_TRY_LET(rec, records.next(report));
    if (!rec) return std::unexpected(invalid("missing shared-string end record"));
    switch (rec->type) {
      case kSstItem: {
        if (texts.size() >= unique) return std::unexpected(invalid("too many shared-string items"));
        Bytes b(rec->payload);
        QUARN_TRY_LET(text, rich_string(b));
        QUARN_TRY(b.finish());
        // Charged once per item, however many cells use it later.
        QUARN_TRY(counts.add_text(text.size()));
        texts.push_back(Value::text(text));
        break;
      }
      case kEndSst:
        QUARN_TRY(records.end(rec->payload.size(), report));
        if (texts.size() != unique) return std::unexpected(invalid("shared-string count does not match records"));
        return texts;
      default:
        // Stricter than the other two loops, which pass over types they do not know.
        return std::unexpected(invalid("unexpected shared-string record"));
    }
  }
}

Result<Sheet> worksheet(std::string_view part, std::string name, const std::vector<Value>& texts,
                        ImportCounts& counts, ReadReport& report) {
  Records records(part);
  QUARN_TRY_LET(first, records.next(report));
  if (!first || first->type != kBeginSheet || !first->payload.empty())
    return std::unexpected(invalid("missing part begin record"));
  Sheet sheet(std::move(name));
  // Writes into sheet.cells, so it must be flushed before the sheet is returned.
  quarn_model::StoreBuilder cells(sheet.cells);
  SheetState st;
  while (true) {
    QUARN_TRY_LET(rec, records.next(report));
    if (!rec) return std::unexpected(invalid("missing worksheet end record"));
    const std::uint16_t type = rec->type;
    // Cell records are taken out before the switch, which therefore needs no cases for them.
    if (is_cell_record(type)) {
      QUARN_TRY(cell_record(*rec, st, cells, texts, counts));
      continue;
    }
    switch (type) {
      case kRowHeader:
        QUARN_TRY(row_record(*rec, st));
        break;
      case kMergeCell:
        QUARN_TRY(merge_record(*rec, st, sheet, report));
        break;
      case kBeginSheetData:
        if (st.data_seen) return std::unexpected(invalid("duplicate worksheet data"));
        QUARN_TRY(empty_payload(*rec));
        st.data_seen = st.in_data = true;
        break;
      case kEndSheetData:
        if (!st.in_data) return std::unexpected(invalid("unexpected worksheet data end"));
        QUARN_TRY(empty_payload(*rec));
        st.in_data = false;
        break;
      case kEndSheet:
        // Refuses a sheet that has no cell data block or leaves it open; a block with no rows in
        // it is accepted.
        if (!st.data_seen || st.in_data) return std::unexpected(invalid("incomplete worksheet data"));
        QUARN_TRY(records.end(rec->payload.size(), report));
        cells.flush();
        return sheet;
      default:
        break;
    }
  }
}

#undef XLSB_LET
#undef XLSB_TRY

}  // namespace quarn_xlsx::xlsb
