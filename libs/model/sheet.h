#pragma once
// One worksheet: its stored cells, the pictures placed in cells, the spilled
// results of dynamic-array formulas, row and column information, view
// settings and every feature definition it carries. A workbook holds its
// sheets behind shared handles (Shared<Sheet>), copied on first write, so a
// snapshot shares every sheet it has not changed.
//
// Geometry is in pixels at 100% zoom, computed in 64-bit floating point from
// the 32-bit sizes; a hidden row or column counts 0 pixels.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/value.h"
#include "model/cell.h"
#include "model/features/anchor.h"
#include "model/features/chart.h"
#include "model/features/comment.h"
#include "model/features/cond_format.h"
#include "model/features/filter.h"
#include "model/features/hyperlink.h"
#include "model/features/ignored_error.h"
#include "model/features/page_setup.h"
#include "model/features/picture.h"
#include "model/features/pivot.h"
#include "model/features/protection.h"
#include "model/features/slicer.h"
#include "model/features/sparkline.h"
#include "model/features/table.h"
#include "model/features/validation.h"
#include "model/lines.h"
#include "model/preserved.h"
#include "model/shared_list.h"
#include "model/store.h"
#include "model/style/color.h"
#include "model/style/style.h"

namespace quarn_model::sheet {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::cell::PictureMap;
using quarn_model::cell::PictureRef;
using quarn_model::features::LineInfo;
using quarn_model::store::CellStore;
using quarn_model::style::StyleId;

// The process-wide source of sheet ids; starts at 1 and only grows. Every
// sheet that comes into being (a new sheet, a sheet read from a document, a
// duplicated sheet) takes the next value; copies of one sheet share its id.
inline std::atomic<std::uint64_t> NEXT_SHEET_UID{1};  // NOLINT: the one shared counter
// Takes the next sheet id.
std::uint64_t next_sheet_uid();

enum class Visibility : std::uint8_t { Visible, Hidden, VeryHidden };
inline constexpr std::string_view kVisibilityNames[] = {"Visible", "Hidden", "VeryHidden"};
std::string_view name(Visibility v);
std::string debug_repr(Visibility v);  // the value's name

enum class SheetViewMode : std::uint8_t { Normal, PageLayout, PageBreakPreview };
// The JSON spellings.
inline constexpr std::string_view kSheetViewModeNames[] = {"normal", "pageLayout", "pageBreakPreview"};
std::string_view name(SheetViewMode m);

// Row or column information by zero-based index, in runs of equal lines.
using lines::LineMap;
using lines::Run;

inline constexpr std::uint32_t kRowCount = quarn_core::addr::kMaxRows;
inline constexpr std::uint32_t kColCount = quarn_core::addr::kMaxCols;

// The line containing offset `p` when lines without an entry are `d` pixels:
// each line covers [top, bottom), so an offset on a boundary belongs to the
// line below and a hidden line never holds one. The result lies in 0..n-1
// whatever p and d are (NaN, negative, huge).
std::uint32_t line_at(const LineMap& lines, double p, double d, std::uint32_t n);

// The size of one line: 0 when hidden, else its own size, else `d`.
float line_size(const LineMap& lines, std::uint32_t index, float d);
// The offset of line `index`'s leading edge from line 0's.
double line_start(const LineMap& lines, std::uint32_t index, float d);

class Sheet;

// The anchors of a sheet's drawing objects, lazily: charts, then images,
// then shapes (equation shapes in their place), then slicers, each list in
// its order. Allocates nothing; any change to those lists invalidates it.
class AnchorIter {
 public:
  using value_type = features::Anchor;
  using reference = const features::Anchor&;
  using difference_type = std::ptrdiff_t;
  using iterator_concept = std::forward_iterator_tag;

  AnchorIter() = default;
  const features::Anchor& operator*() const;
  const features::Anchor* operator->() const { return &**this; }
  AnchorIter& operator++() {
    ++i_;
    settle();
    return *this;
  }
  AnchorIter operator++(int) {
    AnchorIter t = *this;
    ++*this;
    return t;
  }
  friend bool operator==(const AnchorIter& a, const AnchorIter& b) {
    return a.list_ == b.list_ && (a.list_ >= kLists || (a.sheet_ == b.sheet_ && a.i_ == b.i_));
  }
  friend bool operator==(const AnchorIter& it, std::default_sentinel_t) { return it.list_ >= kLists; }

 private:
  friend class Sheet;
  static constexpr std::size_t kLists = 4;
  explicit AnchorIter(const Sheet* s) : sheet_(s), list_(0), i_(0) { settle(); }
  std::size_t list_size() const;
  void settle();  // moves past exhausted lists

  const Sheet* sheet_ = nullptr;
  std::size_t list_ = kLists;
  std::size_t i_ = 0;
};

// The anchor sequence of a sheet (Sheet::object_anchors).
struct ObjectAnchors {
  AnchorIter first;
  AnchorIter begin() const { return first; }
  std::default_sentinel_t end() const { return {}; }
};

// A row whose package left its height to the reader (no `ht`, or one
// without `customHeight`) and that opening sized otherwise: `read` is the
// size the file gave (none: no `ht`), `opened` the size the row held once
// opened. While a row still holds `opened`, the file's height is written.
struct KeptRowHeight {
  std::uint32_t row = 0;
  std::optional<float> read;
  std::optional<float> opened;
  friend bool operator==(const KeptRowHeight&, const KeptRowHeight&) = default;
};

// The settings of the last sort, kept from a package: its range and each
// key's, the other attributes as written (` name="value"`), and a
// fingerprint of the range's cells when read. Written back while the range
// holds those cells; it moves with them on structural edits.
struct KeptSortState {
  RangeRef ref;
  std::string attrs;
  std::vector<std::pair<RangeRef, std::string>> conditions;
  std::uint64_t fingerprint = 0;
  friend bool operator==(const KeptSortState&, const KeptSortState&) = default;
};

// A rich value the model does not hold (the kind and detail of an error
// beyond the ones the format's cell types name), as a package gave it:
// its structure's type, its keys (name, value type) and the values.
struct RichValue {
  std::string type;
  std::vector<std::pair<std::string, std::string>> keys;
  std::vector<std::string> values;
  friend bool operator==(const RichValue&, const RichValue&) = default;
};

// A cell whose value metadata named such a value (shared by every cell
// naming the same one), with the value the cell held once read: the
// metadata is written back while the cell still holds that value.
struct KeptRichValue {
  CellRef cell;
  std::shared_ptr<const RichValue> rich;
  Value value;
  friend bool operator==(const KeptRichValue&, const KeptRichValue&) = default;
};

// A selection inside a PivotTable as written, but for the relationship id
// naming the table: its attributes and content, the table's part while the
// sheet is read, and the table as read. Written, naming that table's
// relationship, while the sheet holds the table unchanged.
struct KeptPivotSelection {
  std::string attrs;
  std::string content;
  std::string part;
  std::optional<features::PivotTable> pivot;
  friend bool operator==(const KeptPivotSelection&, const KeptPivotSelection&) = default;
};

// Settings of a worksheet part the model does not hold, kept from a
// package as written (each attribute text ` name="value"`, each element
// whole) and written back while what they belong to is unchanged.
struct KeptSheetSettings {
  // sheetPr: published, the switch turning off rule evaluation, the
  // transition and scroll-sync flags; pageSetUpPr: automatic page breaks.
  std::string sheet_pr;
  std::string page_setup_pr;
  // The tab colour element as written, while the tab colour is the one
  // read from it (indexed colours and tints in the file's digits).
  std::string tab_color_xml;
  std::optional<style::Color> tab_color;
  // sheetFormatPr: the base width and the thick-border and text-descent
  // hints of rows without a record; its custom-height flag while the
  // default height is the one read with it.
  std::string format_pr;
  std::optional<bool> default_row_custom;
  float default_row_height = 0;
  // The default column width that the base width alone implied: no
  // default width of its own is written while it is still the default.
  std::optional<float> base_col_width;
  // The sheetFormatPr the sheet as read would be written with, when the
  // file had none (readers then take their own defaults): none is written
  // while that is still what it would say.
  std::optional<std::string> absent_format_pr;
  // The zoom of the normal view, while the zoom is the one read with it.
  std::optional<std::uint16_t> zoom_normal;
  std::uint16_t zoom = 100;
  // The view's selections (each pane's, and those inside PivotTables) and
  // a frozen split's state, while the frozen panes and the active cell are
  // those read with them.
  std::string selections;
  std::vector<KeptPivotSelection> pivot_selections;
  bool frozen_split = false;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> freeze;
  CellRef active{};
  // Protection options beyond the model's, while the protection is the
  // one read with them.
  std::string protection_options;
  std::optional<features::SheetProtection> protection;
  // sheetCalcPr, phoneticPr, printOptions' gridLinesSet.
  std::string calc_pr;
  std::string phonetic_pr;
  std::string print_options;
  // The sheet's revision identity; a duplicate is another sheet.
  std::string uid;
  // Selected together with the active sheet: that sheet's id, written
  // selected while that sheet is the active one (a duplicate is not).
  std::optional<std::uint64_t> selected_with;
  std::optional<KeptSortState> sort;

  // The cells that named rich values, by position.
  std::vector<KeptRichValue> rich_values;

  friend bool operator==(const KeptSheetSettings&, const KeptSheetSettings&) = default;
};

class Sheet {
 public:
  // A new sheet with the given name (not checked: the naming rules are the
  // workbook's) and the next sheet id.
  explicit Sheet(std::string name);

  // Copies keep the id: a sheet and its snapshots are one sheet. Shared
  // parts (cell bands, pictures, texts, the preserved handle) stay shared.
  // Defined out of line (sheet.cpp, sheet_copy.cpp): they reach every
  // feature record, and compiling them in each file that copies or drops a
  // sheet cost seconds per file.
  Sheet(const Sheet&);
  Sheet(Sheet&&) noexcept;
  Sheet& operator=(const Sheet&);
  Sheet& operator=(Sheet&&) noexcept;
  ~Sheet();

  Sheet clone() const { return *this; }
  // A copy that is a sheet of its own: same content, a fresh id (what
  // duplicating a sheet makes).
  Sheet duplicate() const;
  // Gives this record a fresh id (the JSON reader completes a sheet so).
  void take_fresh_id() { id = next_sheet_uid(); }

  // ---- the record (fields marked "runtime" are not saved) ----
  std::string name;
  std::uint64_t id = 0;          // runtime: process-unique identity
  std::uint32_t sheet_id = 0;    // runtime: the sheetId of the package it came from, 0 otherwise
  CellStore cells;
  PictureMap cell_pictures;
  std::map<CellRef, Value> spill_values;     // runtime
  std::map<CellRef, RangeRef> spill_ranges;  // runtime: anchor -> covered range
  LineMap cols;
  LineMap rows;
  float default_col_width = 64.0f;
  // Runtime: the default width a file gave, in its own units, written back
  // while `default_col_width` is still the pixels it reads as.
  std::optional<double> file_default_col_width;
  float default_row_height = 20.0f;
  std::vector<RangeRef> merges;
  // (frozen rows, frozen columns): the first cell outside the frozen panes.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> freeze;
  std::optional<style::Color> tab_color;
  Visibility visibility = Visibility::Visible;
  bool show_gridlines = true;
  bool show_headings = true;
  bool show_formulas = false;
  bool show_zeros = true;
  bool show_outline_symbols = true;
  bool summary_below = true;
  bool summary_right = true;
  bool right_to_left = false;
  std::uint16_t zoom = 100;  // percent
  std::vector<features::CondFormat> cond_formats;
  std::vector<features::KeptCondFormat> kept_cond_formats;  // runtime: read from and written to a package
  std::vector<features::Validation> validations;
  std::vector<features::IgnoredError> ignored_errors;  // runtime: read from and written to a package
  // Shared between versions: an edit that leaves the tables alone copies
  // none of them.
  SharedList<features::Table> tables;
  std::optional<features::AutoFilter> autofilter;  // the sheet's own; tables carry theirs
  std::map<CellRef, features::Comment> comments;
  std::map<CellRef, features::Hyperlink> hyperlinks;
  std::vector<features::Chart> charts;
  std::vector<features::Image> images;
  std::vector<features::Shape> shapes;  // equation objects are shapes of kind Equation
  std::vector<features::Sparkline> sparklines;
  std::vector<features::Slicer> slicers;
  std::vector<features::PivotTable> pivots;
  std::optional<features::SheetProtection> protection;
  std::vector<features::EditRange> edit_ranges;
  features::PrintSettings print;
  CellRef view_active{};
  CellRef view_top_left{};
  SheetViewMode view = SheetViewMode::Normal;
  PreservedRef preserved;  // runtime: kept worksheet content of a package
  // Runtime, kept from a package as written (an empty element each):
  // the split (not frozen) pane of the view, written while the sheet has
  // no frozen panes, with the pane its selection is in; and the protection
  // options of a sheet read unprotected, written while it stays so.
  std::string split_pane;
  std::string split_active_pane;
  std::string unprotected_options;
  // Runtime, kept from a package as written and no edit changes them: the
  // view's and the outline's settings the model does not hold (gridline
  // colour, window protection, the zooms of the other views, rulers;
  // automatic outline styles and symbols), each ` name="value"`, and the
  // settings of the page layout view (an extension element).
  std::string view_options;
  std::string outline_options;
  std::string layout_view;
  KeptSheetSettings kept;  // runtime
  // Runtime, kept from opening: the rows of KeptRowHeight, ascending;
  // dropped when rows move.
  std::shared_ptr<const std::vector<KeptRowHeight>> kept_row_heights;
  // The sheet's name in the workbook's VBA project; empty: none. A
  // duplicate is another object of the project and takes none.
  std::string code_name;

  // ---- geometry ----
  float row_height(std::uint32_t row) const { return line_size(rows, row, default_row_height); }
  float col_width(std::uint32_t col) const { return line_size(cols, col, default_col_width); }
  double row_top(std::uint32_t row) const { return line_start(rows, row, default_row_height); }
  double col_left(std::uint32_t col) const { return line_start(cols, col, default_col_width); }
  std::uint32_t row_at(double y) const { return line_at(rows, y, default_row_height, kRowCount); }
  std::uint32_t col_at(double x) const { return line_at(cols, x, default_col_width, kColCount); }
  bool is_row_hidden(std::uint32_t row) const;
  bool is_col_hidden(std::uint32_t col) const;
  // Hidden and inside the data rows of a filtering autofilter or table.
  bool is_row_filtered(std::uint32_t row) const;
  // The first merge, in list order, holding the position.
  std::optional<RangeRef> merge_at(std::uint32_t row, std::uint32_t col) const;
  // The first table, in list order, whose range holds the position.
  const features::Table* table_at(std::uint32_t row, std::uint32_t col) const;
  // Pixels taken by a filter drop-down button in the cell (0 without one);
  // grows as the zoom falls below 100%.
  float filter_button_space(std::uint32_t row, std::uint32_t col) const;
  // The stored cell's own format (even 0), else the row's, else the
  // column's, else 0.
  StyleId style_id(std::uint32_t row, std::uint32_t col) const;
  // The format a new cell takes where none is stored: the row's, else the
  // column's, else 0.
  StyleId line_style(std::uint32_t row, std::uint32_t col) const;

  // ---- cells, pictures and spills ----
  const Cell* cell(std::uint32_t row, std::uint32_t col) const { return cells.get(row, col); }
  // The current value: the stored value when the cell has a value or a
  // formula, else the value a spill shows there, else Empty.
  Value value(std::uint32_t row, std::uint32_t col) const;
  const Value* value_ref(std::uint32_t row, std::uint32_t col) const;
  // The same for the cell a walk already read there (`stored`, null when
  // the store holds none): the store is not searched again.
  const Value* value_ref_of(const Cell* stored, std::uint32_t row, std::uint32_t col) const;
  // style_id() for the cell a walk already read there.
  StyleId style_id_of(const Cell* stored, std::uint32_t row, std::uint32_t col) const {
    return stored != nullptr ? stored->style : line_style(row, col);
  }
  // Every write that replaces or removes a cell drops its picture first.
  void set_cell(std::uint32_t row, std::uint32_t col, Cell cell);
  // A plain value with the position's effective format; formula and code go.
  void set_value(std::uint32_t row, std::uint32_t col, Value v);
  // The format only; content and picture stay.
  void set_style(std::uint32_t row, std::uint32_t col, StyleId style);
  std::optional<Cell> remove_cell(std::uint32_t row, std::uint32_t col);
  // What set_cell and remove_cell do besides storing, for a write whose
  // cells reach the store in a block (StoreBuilder).
  void drop_picture(std::uint32_t row, std::uint32_t col) { cell_pictures.erase(CellRef{row, col}); }
  // Removes the range's pictures and cells; the cells in row-major order.
  std::vector<std::pair<CellRef, Cell>> take_cells(const RangeRef& range);
  // The cell becomes #VALUE! (keeping its effective format) and holds `p`.
  void set_picture(std::uint32_t row, std::uint32_t col, PictureRef p);
  const cell::CellPicture* picture(std::uint32_t row, std::uint32_t col) const;
  // What re-enters the cell when it is edited; empty for a picture cell or
  // a position without a stored cell.
  std::string input_text(std::uint32_t row, std::uint32_t col) const;
  // A hash of the values and formulas the range's stored cells hold, by
  // their place in it: a block moved whole keeps it, and an edit of its
  // cells (almost surely) changes it.
  std::uint64_t fingerprint(const RangeRef& range) const;
  // The stored cells' used range widened by every spill range.
  std::optional<RangeRef> used_range() const;
  // Turns the spill of one anchor into stored values where the cells hold
  // no content of their own, and forgets that spill.
  void settle_spill(std::uint32_t anchor_row, std::uint32_t anchor_col);
  // Forgets the spilled values inside the range (spill_ranges untouched).
  void clear_spill(const RangeRef& range);
  // The anchor of a spill covering the position, the anchor itself excepted.
  std::optional<CellRef> spill_anchor(std::uint32_t row, std::uint32_t col) const;

  // ---- drawing objects ----
  // Charts, images, shapes, slicers: the same order on every walk over an
  // unchanged set of objects, so two walks pair up by position.
  ObjectAnchors object_anchors() const { return {AnchorIter(this)}; }
  // The first object the reference selects: by id in the list its kind
  // names; the kind Equation selects only shapes of kind Equation, the kind
  // Shape any shape.
  features::Anchor* object_anchor_mut(const features::ObjRef& ref);
  bool has_object(const features::ObjRef& ref) const;
  // Removes every object the reference selects; true when one was removed.
  bool remove_object(const features::ObjRef& ref);

 private:
  friend class AnchorIter;
};

}  // namespace quarn_model::sheet

namespace quarn_model {
using sheet::LineMap;
using sheet::Sheet;
using sheet::SheetViewMode;
using sheet::Visibility;
using SheetRef = cell::Shared<sheet::Sheet>;
}  // namespace quarn_model
