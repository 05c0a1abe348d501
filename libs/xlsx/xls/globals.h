#pragma once
// What the workbook-globals substream of a legacy workbook gives the sheets
// and formulas: the sheet directory, shared strings, number formats,
// defined names and link tables, the style records, and the budget that
// bounds one whole import.
//
//   xls::globals::Budget budget;              // shared by the globals and every sheet
//   auto sst = xls::globals::shared_strings(cursor, budget);
//
// Limits are checked before what they guard is stored; a count equal to a
// limit is accepted, only passing it fails.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "core/value.h"
#include "xlsx/report.h"
#include "xlsx/xls/formula.h"
#include "xlsx/xls/records.h"
#include "xlsx/xls/styles.h"

namespace quarn_xlsx::xls::globals {

template <class T>
using Result = std::expected<T, IoError>;

inline constexpr std::uint64_t kMaxCells = 4'000'000;
inline constexpr std::uint64_t kMaxTextBytes = 268'435'456;
inline constexpr std::uint64_t kMaxRecords = 40'000'000;
inline constexpr std::uint32_t kMaxSharedStrings = 4'000'000;
inline constexpr std::size_t kMaxSheets = 4096;
inline constexpr std::size_t kMaxLabels = 65'536;
inline constexpr std::size_t kMaxExternNames = 65'536;

inline constexpr std::uint16_t kBof = 0x0809;
inline constexpr std::uint16_t kEof = 0x000A;
inline constexpr std::uint16_t kBiff8 = 0x0600;
inline constexpr std::uint16_t kBiff5 = 0x0500;

// The limits of one import, shared by the globals and all sheets.
struct Budget {
  std::uint64_t cells = 0;
  std::uint64_t text_bytes = 0;
  std::uint64_t records = 0;
  std::uint64_t max_records = kMaxRecords;

  Result<void> cell();
  Result<void> text(std::uint64_t bytes);
  Result<void> record();
};

struct BoundSheet {
  std::string name;
  std::uint32_t offset = 0;      // the sheet's BOF in the Workbook stream
  std::uint8_t visibility = 0;   // 0 visible, 1 hidden, 2 very hidden
  std::uint8_t kind = 0;         // 0 worksheet or dialog, 1 macro, 2 chart, 6 VBA module
};

struct Lbl {
  std::string name;
  std::string formula;  // token bytes
  std::string extra;    // the bytes after them
  std::optional<std::uint8_t> builtin;
  std::uint16_t sheet = 0;  // 0 workbook scope, n the n-th BOUNDSHEET
  bool hidden = false;
  bool is_macro = false;  // a function or procedure name
};

// A formula cut out of a FORMULA, ARRAY or SHRFMLA record.
struct Parsed {
  std::string formula;
  std::string extra;
};

struct Globals {
  std::vector<BoundSheet> sheets;
  styles::StyleRecords styles;
  std::vector<quarn_core::Value> sst;  // shared texts
  formula::Links links;
  std::vector<Lbl> labels;
  styles::Formats formats;
  bool date1904 = false;
  bool precision_as_displayed = false;
};

struct Bof {
  std::uint16_t version = 0;
  std::uint16_t type = 0;
};

// The version and substream type of a BOF record.
Result<Bof> bof(const records::Record& record);
Result<std::vector<quarn_core::Value>> shared_strings(records::Cursor& c, Budget& budget);
Result<Lbl> label(records::Cursor& c);
// The cursor stands at the 16-bit formula length.
Result<Parsed> parsed(records::Cursor& c);

}  // namespace quarn_xlsx::xls::globals
