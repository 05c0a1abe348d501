/*
 * Carries out the sheet's work on line geometry, formats, cells, pictures, spills and drawing
 * objects. A position's content can sit in three places: the cell store, the picture map beside
 * it, and the spilled values, which belong to the ranges in spill_ranges. Reads prefer stored
 * content and fall back to a spilled value, while writes that replace a cell also drop its picture
 * so the two stay in step. Rows and columns are runs of lines sharing one record, and lines
 * without a run have the default size. Drawing objects live in four lists, which AnchorIter walks
 * as one sequence.
 */
#include "model/sheet.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

#include "core/hash.h"

namespace quarn_model::sheet {

namespace {

// The largest 32-bit unsigned number, which a double holds exactly.
constexpr double kMaxIndex = 4294967295.0;

// floor(q) held within 0..4,294,967,295; NaN counts as 0.
std::uint64_t clamp_index(double q) {
  const double f = std::floor(q);
  // The negated test catches NaN as well as zero and negative numbers.
  if (!(f > 0)) return 0;
  // Checked before the cast, because converting a double that does not fit the integer type is
  // undefined; infinity ends here too.
  if (f >= kMaxIndex) return static_cast<std::uint64_t>(kMaxIndex);
  return static_cast<std::uint64_t>(f);
}

// Holds an index within 0 to n - 1: 12 with n = 10 gives 9. An n of 0 gives 0 instead of wrapping
// around.
std::uint32_t limit(std::uint64_t v, std::uint32_t n) {
  const std::uint64_t last = n == 0 ? 0 : n - 1;
  return static_cast<std::uint32_t>(std::min(v, last));
}

// The size of a line that has an entry.
double entry_size(const LineInfo& info, double d) {
  // Hidden is tested before the size, so a hidden line takes no space even when it has a size of
  // its own.
  if (info.hidden) return 0.0;
  if (info.size) return static_cast<double>(*info.size);
  return d;
}

bool contains(const RangeRef& r, std::uint32_t row, std::uint32_t col) { return r.contains(CellRef{row, col}); }

}  // namespace

// Relaxed order is enough: the numbers only have to differ, and no other memory is published with
// them.
std::uint64_t next_sheet_uid() { return NEXT_SHEET_UID.fetch_add(1, std::memory_order_relaxed); }

// The table is indexed without a bounds check, so v must be one of its enumerators.
std::string_view name(Visibility v) { return kVisibilityNames[static_cast<std::size_t>(v)]; }
std::string debug_repr(Visibility v) { return std::string(name(v)); }
std::string_view name(SheetViewMode m) { return kSheetViewModeNames[static_cast<std::size_t>(m)]; }

// ---- geometry ----

float line_size(const LineMap& lines, std::uint32_t index, float d) {
  // An entry may hold only a format; without a size of its own the line falls back to d.
  const LineInfo* info = lines.find(index);
  if (!info) return d;
  if (info->hidden) return 0.0f;
  return info->size.value_or(d);
}

double line_start(const LineMap& lines, std::uint32_t index, float d) {
  const double dd = static_cast<double>(d);
  // Starts as if all lines had the default size, then adds each run's difference. With d = 20 and
  // rows 2 to 4 at 30, row 10 starts at 200 + 3 * 10 = 230.
  double at = static_cast<double>(index) * dd;
  for (auto it = lines.begin(); it != lines.end() && it->first < index; ++it) {
    // Lines of the run above index: a run 8 to 12 with index 10 counts 2. The loop condition makes
    // index at least 1 here, so index - 1 cannot wrap.
    const std::uint64_t before = std::min<std::uint64_t>(it->last, index - 1) - it->first + 1;
    at += static_cast<double>(before) * (entry_size(it->info, dd) - dd);
  }
  return at;
}

// The reverse of line_start. With d = 20 and rows 2 to 4 at 30, p = 75 falls in the run (40 to
// 130) at 2 + floor(35 / 30) = row 3; p = 150 lies past it at 5 + floor(20 / 20) = row 6.
std::uint32_t line_at(const LineMap& lines, double p, double d, std::uint32_t n) {
  if (!(p > 0)) return 0;
  double pos = 0.0;
  std::uint64_t next = 0;
  for (const Run& run : lines) {
    const double top = pos + static_cast<double>(run.first - next) * d;
    // The point lies in the default lines before this run. That gap then has a height, so d is not
    // zero in the division.
    if (top > p) return limit(next + clamp_index((p - pos) / d), n);
    // A hidden run has size 0, so its bottom equals its top and the test below fails. This avoids
    // dividing by zero and hands the point to the next line with a height.
    const double size = entry_size(run.info, d);
    const double bottom = top + static_cast<double>(run.count()) * size;
    // Lines of one size: the offset's share of the run, never past its end.
    if (bottom > p) return limit(std::min<std::uint64_t>(run.first + clamp_index((p - top) / size), run.last), n);
    pos = bottom;
    // Widened before adding 1, since a run may end at the largest 32-bit index.
    next = std::uint64_t{run.last} + 1;
  }
  // Default lines without height leave nothing to divide by, so the first line after the runs is
  // the answer.
  if (!(d > 0)) return limit(next, n);
  const double q = static_cast<double>(next) + std::floor((p - pos) / d);
  // Compared as doubles, before any conversion, so a point far past the end gives the last line.
  if (q >= static_cast<double>(n)) return limit(n, n);
  return limit(clamp_index(q), n);
}

// ---- the record ----

Sheet::Sheet(std::string sheet_name) : name(std::move(sheet_name)), id(next_sheet_uid()) {}

// The copy is in sheet_copy.cpp.
Sheet::Sheet(Sheet&&) noexcept = default;
Sheet& Sheet::operator=(Sheet&&) noexcept = default;
Sheet::~Sheet() = default;

// Good only within one run of the program: std::hash may give other numbers in the next, so do not
// store the result.
std::uint64_t Sheet::fingerprint(const RangeRef& range) const {
  // FNV-1a over each cell's offset and its formula text, or its value
  // when it has none: a recalculation leaves it as it is.
  std::uint64_t h = quarn_core::hash::kFnv64Basis;
  const auto mix = [&h](std::uint64_t v) { h = quarn_core::hash::fnv1a64_word(h, v); };
  std::string scratch;
  for (const auto& item : cells.iter_range(range)) {
    // Offsets count from the range's start, so where the range lies does not enter here. The row
    // sits above bit 20: offset (2, 3) gives 2 * 1,048,576 + 3. Format-only cells are mixed in as
    // well, though their format is not.
    mix((std::uint64_t{item.pos.row - range.start.row} << 20) | (item.pos.col - range.start.col));
    if (item.cell.formula) {
      mix(std::hash<std::string_view>{}(item.cell.formula->text_view(item.pos, scratch)));
      continue;
    }
    const Value& v = item.cell.value;
    // The kind goes in first, so that values of different kinds with equal bits, such as FALSE and
    // the number 0, differ.
    mix(static_cast<std::uint64_t>(v.kind()));
    if (v.is_number()) mix(std::bit_cast<std::uint64_t>(v.as_number()));
    if (v.is_text()) mix(std::hash<std::string_view>{}(v.as_text()));
    if (v.is_bool()) mix(v.as_bool() ? 1 : 0);
    if (v.is_error()) mix(static_cast<std::uint64_t>(v.as_error()));
  }
  return h;
}

// Copies the whole sheet, then clears what must not be held by two sheets. The name is not changed
// here, so a caller needing distinct names must set one.
Sheet Sheet::duplicate() const {
  Sheet copy = *this;
  copy.take_fresh_id();
  copy.code_name.clear();
  copy.kept.uid.clear();
  copy.kept.selected_with.reset();
  return copy;
}

bool Sheet::is_row_hidden(std::uint32_t row) const {
  const LineInfo* info = rows.find(row);
  return info && info->hidden;
}

bool Sheet::is_col_hidden(std::uint32_t col) const {
  const LineInfo* info = cols.find(col);
  return info && info->hidden;
}

bool Sheet::is_row_filtered(std::uint32_t row) const {
  // A filter hides rows through the same flag as hiding by hand, so a row hidden by hand inside a
  // filtered range also counts as filtered.
  if (!is_row_hidden(row)) return false;
  // The first row of an autofilter is its header and is never filtered.
  if (autofilter && !autofilter->criteria.empty() && autofilter->range.start.row < row &&
      row <= autofilter->range.end.row)
    return true;
  for (const features::Table& t : tables) {
    if (t.filter.empty()) continue;
    // Narrowed to the data rows: a table on rows 3 to 10 with header and totals leaves 4 to 9. A
    // table of just a header row ends with first above last and matches nothing.
    std::uint64_t first = t.range.start.row;
    std::uint64_t last = t.range.end.row;
    if (t.header_row) ++first;
    if (t.totals_row) {
      if (last == 0) continue;  // no data row can lie above row 0
      --last;
    }
    if (first <= row && row <= last) return true;
  }
  return false;
}

std::optional<RangeRef> Sheet::merge_at(std::uint32_t row, std::uint32_t col) const {
  for (const RangeRef& m : merges)
    if (contains(m, row, col)) return m;
  return std::nullopt;
}

// The pointer leads into the table list and holds only until that list changes.
const features::Table* Sheet::table_at(std::uint32_t row, std::uint32_t col) const {
  for (const features::Table& t : tables)
    if (contains(t.range, row, col)) return &t;
  return nullptr;
}

float Sheet::filter_button_space(std::uint32_t row, std::uint32_t col) const {
  bool button = false;
  if (autofilter && autofilter->range.start.row == row && autofilter->range.start.col <= col &&
      col <= autofilter->range.end.col)
    button = true;
  for (auto it = tables.begin(); !button && it != tables.end(); ++it)
    button = it->filter_button && it->header_row && it->range.start.row == row && it->range.start.col <= col &&
             col <= it->range.end.col;
  if (!button) return 0.0f;
  // The space grows as the zoom shrinks, so the button keeps its width on screen: 100% gives about
  // 16.7, 50% about 33.3. Above 100% it stays at 16.7, and below 10% it stops growing.
  const float scale = std::clamp(static_cast<float>(zoom) / 100.0f, 0.1f, 1.0f);
  return 16.666666f / scale;
}

// The row's format wins over the column's; 0 is the id used when neither has one.
StyleId Sheet::line_style(std::uint32_t row, std::uint32_t col) const {
  if (const LineInfo* r = rows.find(row); r && r->style) return *r->style;
  if (const LineInfo* c = cols.find(col); c && c->style) return *c->style;
  return 0;
}

StyleId Sheet::style_id(std::uint32_t row, std::uint32_t col) const { return style_id_of(cells.get(row, col), row, col); }

// ---- cells, pictures and spills ----

const Value* Sheet::value_ref(std::uint32_t row, std::uint32_t col) const {
  return value_ref_of(cells.get(row, col), row, col);
}

const Value* Sheet::value_ref_of(const Cell* stored, std::uint32_t row, std::uint32_t col) const {
  // A formula hides a spilled value even while its own result is empty; a format-only cell lets
  // the spilled value show through.
  if (stored && (!stored->value.is_empty() || stored->formula)) return &stored->value;
  if (auto it = spill_values.find(CellRef{row, col}); it != spill_values.end()) return &it->second;
  return nullptr;
}

Value Sheet::value(std::uint32_t row, std::uint32_t col) const {
  const Value* v = value_ref(row, col);
  return v ? *v : Value();
}

void Sheet::set_cell(std::uint32_t row, std::uint32_t col, Cell c) {
  drop_picture(row, col);
  cells.set(row, col, std::move(c));
}

void Sheet::set_value(std::uint32_t row, std::uint32_t col, Value v) {
  // Read before the write, as the new cell replaces the stored one together with its format and
  // formula.
  const StyleId f = style_id(row, col);
  drop_picture(row, col);
  cells.set(row, col, Cell(std::move(v), f));
}

void Sheet::set_style(std::uint32_t row, std::uint32_t col, StyleId s) {
  const Cell* stored = cells.get(row, col);
  // Working on a copy keeps the value and formula. A picture stays too, since the content does not
  // change.
  Cell c = stored ? *stored : Cell();
  c.style = s;
  cells.set(row, col, std::move(c));
}

std::optional<Cell> Sheet::remove_cell(std::uint32_t row, std::uint32_t col) {
  drop_picture(row, col);
  return cells.remove(row, col);
}

// The returned cells do not carry their pictures, so a caller that wants to restore those must
// save them first.
std::vector<std::pair<CellRef, Cell>> Sheet::take_cells(const RangeRef& range) {
  if (!range.is_inverted()) {
    // Keys are row-major, so the pictures of the range lie between its
    // corners; those outside its columns are passed over.
    auto it = cell_pictures.lower_bound(range.start);
    // Keys are ordered, so the first one behind the range's last corner ends the walk.
    while (it != cell_pictures.end() && !(range.end < it->first)) {
      if (range.contains(it->first))
        it = cell_pictures.erase(it);
      else
        ++it;
    }
  }
  return cells.take_range(range);
}

void Sheet::set_picture(std::uint32_t row, std::uint32_t col, PictureRef p) {
  const StyleId f = style_id(row, col);
  // The picture itself lives in cell_pictures; value reads of this position see #VALUE!.
  cells.set(row, col, Cell(Value::error(quarn_core::CellError::Value), f));
  cell_pictures.insert_or_assign(CellRef{row, col}, std::move(p));
}

const cell::CellPicture* Sheet::picture(std::uint32_t row, std::uint32_t col) const {
  auto it = cell_pictures.find(CellRef{row, col});
  return it == cell_pictures.end() ? nullptr : it->second.get();
}

std::string Sheet::input_text(std::uint32_t row, std::uint32_t col) const {
  // Tested first, or the #VALUE! stored under a picture would appear as typed input.
  if (cell_pictures.contains(CellRef{row, col})) return {};
  const Cell* c = cells.get(row, col);
  return c ? c->input_text(CellRef{row, col}) : std::string();
}

std::optional<RangeRef> Sheet::used_range() const {
  std::optional<RangeRef> held = cells.used_range();
  // Spilled results count as used although no cell is stored for them: cells in A1:B3 and a spill
  // over D2:D9 give A1:D9.
  for (const auto& [anchor, r] : spill_ranges) {
    if (!held) {
      held = r;
      continue;
    }
    held->start.row = std::min(held->start.row, r.start.row);
    held->start.col = std::min(held->start.col, r.start.col);
    held->end.row = std::max(held->end.row, r.end.row);
    held->end.col = std::max(held->end.col, r.end.col);
  }
  return held;
}

// Turns a spill's values into ordinary stored cells and forgets the spill. Without a spill at this
// anchor nothing happens.
void Sheet::settle_spill(std::uint32_t anchor_row, std::uint32_t anchor_col) {
  const CellRef anchor{anchor_row, anchor_col};
  auto found = spill_ranges.find(anchor);
  if (found == spill_ranges.end()) return;
  // Copied out because erasing the entry below ends the life of what found points to.
  const RangeRef range = found->second;
  spill_ranges.erase(found);
  if (range.is_inverted()) return;

  auto it = spill_values.lower_bound(range.start);
  while (it != spill_values.end() && !(range.end < it->first)) {
    if (!range.contains(it->first)) {
      ++it;
      continue;
    }
    // Position and value are taken out before the erase, which destroys the entry and gives the
    // next one.
    const CellRef pos = it->first;
    Value v = std::move(it->second);
    it = spill_values.erase(it);
    // The anchor keeps its own cell, and empty values need none; both have already left
    // spill_values.
    if (pos == anchor || v.is_empty()) continue;
    if (Cell* stored = cells.get_mut(pos.row, pos.col)) {
      // Stored content wins; a format-only cell takes the value.
      if (!stored->has_content()) stored->value = std::move(v);
      continue;
    }
    // Where no cell was stored, the new one takes the row or column format so the position keeps
    // its look.
    cells.set(pos.row, pos.col, Cell(std::move(v), line_style(pos.row, pos.col)));
  }
}

// Removes only the values; the entries in spill_ranges stay and are the caller's concern.
void Sheet::clear_spill(const RangeRef& range) {
  if (range.is_inverted() || spill_values.empty()) return;
  // Each side is at most 2^32, so the product may not fit: saturate.
  const std::uint64_t h = static_cast<std::uint64_t>(range.end.row) - range.start.row + 1;
  const std::uint64_t w = static_cast<std::uint64_t>(range.end.col) - range.start.col + 1;
  const std::uint64_t n = h > UINT64_MAX / w ? UINT64_MAX : h * w;
  // Takes the shorter way: a 3 x 2 range among 10,000 spilled values needs six look-ups, while a
  // whole column with 50 spilled values is quicker to settle by walking the map.
  if (n <= spill_values.size()) {
    for (std::uint64_t r = range.start.row; r <= range.end.row; ++r)
      for (std::uint64_t c = range.start.col; c <= range.end.col; ++c)
        spill_values.erase(CellRef{static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)});
    return;
  }
  auto it = spill_values.lower_bound(range.start);
  while (it != spill_values.end() && !(range.end < it->first)) {
    if (range.contains(it->first))
      it = spill_values.erase(it);
    else
      ++it;
  }
}

std::optional<CellRef> Sheet::spill_anchor(std::uint32_t row, std::uint32_t col) const {
  const CellRef pos{row, col};
  for (const auto& [anchor, r] : spill_ranges) {
    // A spill does not count as covering its own anchor, so asking at an anchor gives none unless
    // another spill's range holds it.
    if (anchor == pos) continue;
    if (r.contains(pos)) return anchor;
  }
  return std::nullopt;
}

}  // namespace quarn_model::sheet

// ---- drawing objects ----

namespace quarn_model::sheet {

namespace {

// Equations are kept in the shape list and told apart by kind alone.
bool is_equation_shape(const features::Shape& s) { return s.kind == features::ShapeKind::Equation; }

template <class T, class Pred>
bool erase_matching(std::vector<T>& list, Pred pred) {
  return std::erase_if(list, pred) > 0;
}

}  // namespace

// The list numbers must agree with those in operator*, and kLists must match their count.
std::size_t AnchorIter::list_size() const {
  switch (list_) {
    case 0: return sheet_->charts.size();
    case 1: return sheet_->images.size();
    case 2: return sheet_->shapes.size();
    case 3: return sheet_->slicers.size();
    default: return 0;
  }
}

// Moves past used-up and empty lists, so the iterator rests on an object or at the end. With no
// charts and two images, (0, 0) becomes (1, 0).
void AnchorIter::settle() {
  while (list_ < kLists && i_ >= list_size()) {
    ++list_;
    i_ = 0;
  }
}

// Needs a settled iterator that is not at the end, as the index is not checked.
const features::Anchor& AnchorIter::operator*() const {
  switch (list_) {
    case 0: return sheet_->charts[i_].anchor;
    case 1: return sheet_->images[i_].anchor;
    case 2: return sheet_->shapes[i_].anchor;
    default: return sheet_->slicers[i_].anchor;
  }
}

// The anchor of the first object the reference selects, for a writable or
// a read-only sheet alike.
template <class S>
auto* select_anchor(S& sheet, const features::ObjRef& ref) {
  using AnchorPtr = decltype(&sheet.charts.front().anchor);
  // The return type is spelled out because nullptr and an anchor's address would otherwise be
  // deduced as different types. AnchorPtr is const for a read-only sheet, and its decltype is not
  // evaluated, so an empty chart list does no harm.
  auto first = [&ref](auto& list, auto extra) -> AnchorPtr {
    for (auto& o : list)
      if (o.id == ref.id && extra(o)) return &o.anchor;
    return nullptr;
  };
  auto any = [](const auto&) { return true; };
  switch (ref.kind) {
    // Ids are compared only within the list the kind names, so the kind matters as much as the id.
    case features::ObjKind::Chart: return first(sheet.charts, any);
    case features::ObjKind::Image: return first(sheet.images, any);
    case features::ObjKind::Shape: return first(sheet.shapes, any);
    case features::ObjKind::Slicer: return first(sheet.slicers, any);
    case features::ObjKind::Equation: return first(sheet.shapes, is_equation_shape);
  }
  return AnchorPtr{nullptr};
}

// Null when nothing matches. The pointer holds only until that object's list changes.
features::Anchor* Sheet::object_anchor_mut(const features::ObjRef& ref) { return select_anchor(*this, ref); }

bool Sheet::has_object(const features::ObjRef& ref) const { return select_anchor(*this, ref) != nullptr; }

// Removes all objects of that kind with the id, and tells whether there were any.
bool Sheet::remove_object(const features::ObjRef& ref) {
  const std::uint32_t wanted = ref.id;
  auto same_id = [wanted](const auto& o) { return o.id == wanted; };
  switch (ref.kind) {
    case features::ObjKind::Chart: return erase_matching(charts, same_id);
    case features::ObjKind::Image: return erase_matching(images, same_id);
    case features::ObjKind::Shape: return erase_matching(shapes, same_id);
    case features::ObjKind::Slicer: return erase_matching(slicers, same_id);
    case features::ObjKind::Equation:
      // The kind is tested too, so an equation reference does not remove an ordinary shape with
      // the same id. A Shape reference makes no such distinction and also removes an equation.
      return erase_matching(shapes, [wanted](const features::Shape& s) { return s.id == wanted && is_equation_shape(s); });
  }
  return false;
}

}  // namespace quarn_model::sheet
