#pragma once
// The worksheet reader: one worksheet part of a package into a Sheet.
//
// The rows of `sheetData` are streamed: the events of each `row` element go
// to a `RowReader`, which gathers the row's cells and reads them when the
// row closes, so memory follows the model and not the markup. The other top-level elements are read from
// the tree afterwards, in document order, each by its own handler (view and
// columns, protection, links and merges here; page setup in
// `xlsx/parts/page_setup.h`, which chart sheets read too; conditional
// formats and validations in `rules`; filters, comments and tables in
// `parts`). Only a missing part, a damaged container and the size guards
// fail a sheet; everything else is skipped, at most with a warning.
//
//   auto sheet = sheet_read::read_sheet(ctx, "xl/worksheets/sheet1.xml", "Data");

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/date.h"
#include "formula/ast.h"
#include "formula/shape.h"
#include "model/features/password.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/store.h"
#include "xlsx/container/package.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/parts/datetime.h"
#include "xlsx/parts/page_setup.h"
#include "xlsx/report.h"
#include "xlsx/ooxml/sheet_read/array_ranges.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::sheet_read {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::date::DateSystem;
using quarn_formula::Expr;
using quarn_model::features::PasswordHash;
using quarn_model::sheet::Sheet;

// Array ranges of a Python cell at most this large spill their cached values.
inline constexpr std::uint64_t kMaxSpillCells = 1'000'000;
// Column assignments one sheet's `cols` elements may expand to.
inline constexpr std::uint64_t kColumnAllowance = 1'000'000;
// Per `hyperlinks` element: cells stored and bytes of target and tooltip.
inline constexpr std::uint32_t kMaxHyperlinkCells = 10'000;
inline constexpr std::uint64_t kMaxHyperlinkBytes = 8'388'608;
inline constexpr std::uint64_t kSheetPartCap = 536'870'912;

// A shared formula's master: its text, and its record placed (followers
// whose references stay on the grid hold that very record).
struct Shared {
  std::string text;
  CellRef anchor;
  quarn_model::cell::FormulaRef placed;  // null when the text does not parse
};

// One `c` element of the row being gathered: what the cell reader needs of
// its attributes and of its first `v`, `f` and `is` children.
struct CellXml {
  enum class Type : std::uint8_t { Number, InlineStr, Str, Bool, Error, Shared, Date };
  enum class FormulaKind : std::uint8_t { Normal, Array, Shared, DataTable };
  bool has_r = false;
  std::optional<CellRef> r;  // none when `r` does not read as an address
  std::optional<std::uint32_t> s;
  Type type = Type::Number;
  bool has_vm = false;
  bool vm_zero = false;  // "0" exactly
  std::optional<std::uint64_t> vm;
  bool cm = false;
  bool has_v = false;
  std::string v;
  bool has_f = false;
  FormulaKind f_kind = FormulaKind::Normal;
  std::optional<RangeRef> f_ref;  // `ref` when it reads as a range
  std::optional<std::uint32_t> f_si;
  std::string f;
  bool has_is = false;
  std::string is;  // the texts of its runs, still encoded
  // Formatting runs of the inline string (xml::rich_runs), gathered once
  // a run has properties; `is_from` is where the open run's text starts
  // in `is`, `first_run` where the first run's did.
  bool is_formatted = false;
  std::string is_runs;
  std::size_t is_from = 0;
  std::size_t first_run = 0;
};

// The `row` element being gathered, read once it closes (a row the part
// breaks off inside is never read).
struct RowXml {
  std::optional<std::uint32_t> r;
  std::optional<double> ht;
  std::optional<bool> custom_height, hidden, collapsed, custom_format, thick_top, thick_bottom;
  std::optional<std::uint32_t> outline, s;
  std::optional<double> descent;
  std::vector<CellXml> cells;  // the first `used` are this row's; the rest keep their storage
  std::size_t used = 0;
  // Where the events are: the open element at each depth that matters.
  enum class At : std::uint8_t { Other, Cell, V, F, Is, IsT, IsR, IsRT, IsRPr };
  std::array<At, 6> at{};
  std::string scratch;
};

// Columns of formulas whose last parse the row reader remembers.
inline constexpr std::size_t kFormulaColumns = 64;

// The row reader's state over one worksheet part.
struct RowState {
  ArrayRanges array_ranges;  // multi-cell array ranges, in the order met
  std::unordered_map<std::uint32_t, Shared> shared;
  std::uint64_t dropped = 0;      // rows and cells off the grid or unreadable
  std::uint64_t rows_seen = 0;
  std::uint32_t next_row = 0;  // the row a `row` without `r` takes
  // The cells met so far: rows read in order are gathered band by band.
  std::optional<quarn_model::StoreBuilder> cells;
  RowXml row;
  // Formulas of their own, so a column of one shape is parsed once: each
  // remembered formula (by the memo's value), placed when a later cell
  // first takes it, that record then shared down the column.
  quarn_formula::shape::Memo formulas{kFormulaColumns};
  struct Remembered {
    Expr tree;
    quarn_model::cell::FormulaRef own;
    CellRef at;
    quarn_model::cell::FormulaRef placed;
  };
  std::vector<Remembered> remembered;
  std::size_t next_remembered = 0;
  quarn_model::cell::FormulaTextTest python{&quarn_model::python::is_py_formula};
  std::string scratch;  // a formula's text printed, reused
  // Rows whose `ht` without `customHeight` came within half a pixel of a
  // new sheet's default, as (row, pixels): whether they differ from the
  // file's own default is known only once `sheetFormatPr` is applied.
  std::vector<std::pair<std::uint32_t, float>> near_default;
  // The row information read last, stored once the next row's differs, so
  // rows alike (a hint on every row) cost one record per run.
  std::optional<quarn_model::lines::Run> pending;
  // The rows the part lists, as runs (first, last) in the order met: in a
  // sheet whose rows are hidden by default, the others are hidden.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> listed;
  // Where the part wrote an empty cell of format 0, which the store does
  // not keep, in the order met.
  std::vector<CellRef> bare;
};

// ---- the worksheet ----

std::expected<Sheet, IoError> read_sheet(read::ImportContext& ctx, std::string_view part, std::string_view name);

// ---- rows and cells ----

// Rows of sheetData gathered apart from the sheet (on another thread), to
// be read into it later in order: the first `used` of `rows`; the rest keep
// their storage for the next block.
struct GatheredRows {
  std::vector<RowXml> rows;
  std::size_t used = 0;
  // Set by the closing mark (RowReader::kBlockEnd): nothing may follow it.
  bool ended = false;
  bool mark_closed = false;
  // Something the rows of a sheet never hold met: the mark inside a row,
  // or an element other than `row` beside them.
  bool refused = false;
};

// The events of the `row` elements of sheetData (an xml::Handler): each
// row is read into the sheet as it closes, or gathered for later.
class RowReader {
 public:
  RowReader(read::ImportContext& ctx, Sheet& sheet, RowState& state)
      : ctx_(&ctx), sheet_(&sheet), state_(&state), row_(&state.row) {}
  // Gathers the rows of a run of them, which ends with the element
  // kBlockEnd (watched beside `row`), into `into`.
  explicit RowReader(GatheredRows& into) : into_(&into) {}
  xml::SinkResult operator()(const xml::Item& item);
  // A cell written as most are, `<c ...><v>...</v></c>` or `<c .../>`, read
  // straight from the text; anything else is left to the events.
  xml::Taken take(std::string_view text);
  // Reads a row gathered by another reader into the sheet.
  void read(const RowXml& row);

  // The element that closes a run of gathered rows.
  static constexpr std::string_view kBlockEnd = "_rows_end_";

 private:
  read::ImportContext* ctx_ = nullptr;
  Sheet* sheet_ = nullptr;
  RowState* state_ = nullptr;
  GatheredRows* into_ = nullptr;
  RowXml* row_ = nullptr;  // the row being gathered
};
// Puts the rows still pending into the sheet's store; after the last row.
void finish_rows(Sheet& sheet, RowState& state);

// ---- protection ----

// `name` with the prefix in front and its first letter upper-cased.
std::string password_attr(std::string_view prefix, std::string_view name);
std::optional<PasswordHash> read_password(const xml::El& el, std::string_view prefix);
// The ranges of a list separated by white space; unreadable pieces left out.
std::vector<RangeRef> parse_sqref(std::optional<std::string_view> text);
void read_sheet_protection(const xml::El& el, Sheet& sheet);
void read_protected_ranges(const xml::El& el, Sheet& sheet);

// ---- view, rows and columns ----

void read_sheet_pr(const read::ImportContext& ctx, const xml::El& el, Sheet& sheet);
// `rels`: the sheet's relationships, which selections inside PivotTables name.
void read_sheet_views(const xml::El& el, Sheet& sheet, std::span<const Rel> rels = {});
// The settings of the page layout view, from the extension `ext` holding
// them in `plv`.
void read_layout_view(const xml::El& ext, const xml::El& plv, Sheet& sheet);
void read_sheet_format(const xml::El& el, Sheet& sheet);
std::expected<void, IoError> read_cols(const read::ImportContext& ctx, const xml::El& el, Sheet& sheet,
                                       std::uint64_t& allowance);

// ---- links, merges, sparklines ----

void read_hyperlinks(read::ImportContext& ctx, const xml::El& el, Sheet& sheet, std::span<const Rel> rels);
void read_merges(const xml::El& el, Sheet& sheet);
// The error checks ranges ignore; an entry that ignores none or names no
// readable range is left out.
void read_ignored_errors(const xml::El& el, Sheet& sheet);
void read_sparklines(const read::ImportContext& ctx, const xml::El& el, Sheet& sheet);

}  // namespace quarn_xlsx::sheet_read
