// The small top-level elements of a worksheet: protection, view, default
// sizes and columns, page setup, hyperlinks, merges and sparklines. Values
// are converted to the model's units and clamped to its ranges; nothing
// here warns except the hyperlink caps, nothing fails except `cols`.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/saturate.h"
#include "core/numtext.h"
#include "core/unicode.h"
#include "model/line_size.h"
#include "xlsx/ooxml/sheet_read.h"
#include "xlsx/parts/styles.h"

namespace quarn_xlsx::sheet_read {

namespace uc = quarn_core::unicode;
namespace line_size = quarn_model::line_size;
using quarn_model::features::EditRange;
using quarn_model::features::Hyperlink;
using quarn_model::features::IteratedHash;
using quarn_model::features::LineInfo;
using quarn_model::features::Orientation;
using quarn_model::features::PageOrder;
using quarn_model::features::SheetProtection;
using quarn_model::features::Sparkline;
using quarn_model::features::SparklineKind;
using quarn_model::sheet::SheetViewMode;
using quarn_model::style::StyleId;

namespace {

// Zero-based index of the last row. As the ceiling for a frozen split it leaves at least one row
// outside the frozen part; kLastCol does the same for columns.
constexpr std::uint32_t kLastRow = quarn_core::addr::kMaxRows - 1;
constexpr std::uint32_t kLastCol = quarn_core::addr::kMaxCols - 1;

using xml::is_space;

// A missing attribute and text that is no cell reference both come back empty, so callers keep the
// position they already have.
std::optional<CellRef> cell_attr(const xml::El& el, std::string_view key) {
  auto v = el.attr(key);
  return v ? CellRef::parse(*v) : std::nullopt;
}

// A hexadecimal unsigned 16-bit number: optional "+", one or more digits.
std::optional<std::uint16_t> parse_hex16(std::string_view t) {
  // "+CC1A" gives 0xCC1A, while a lone "+" is empty once the sign is gone and gives nothing. The
  // narrowing cast at the end relies on the 0xFFFF bound handed to the parser.
  t = uc::trim(t);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  const auto v = uc::parse_hex(t, 0xFFFF);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

}  // namespace

// ---- protection ----

std::string password_attr(std::string_view prefix, std::string_view name) {
  // An empty name returns before name[0] is read. With a prefix the two join in camel case:
  // "workbook" and "hashValue" give "workbookHashValue", and without one the name stands as it is.
  if (name.empty()) return {};
  if (prefix.empty()) return std::string(name);
  std::string out(prefix);
  const char first = name[0];
  out.push_back(first >= 'a' && first <= 'z' ? static_cast<char>(first - 32) : first);
  out.append(name.substr(1));
  return out;
}

// Tries the iterated form first: either algorithmName or hashValue is enough to choose it, and the
// short password attribute is then not looked at. An empty result means the element has no
// password attribute of either form.
std::optional<PasswordHash> read_password(const xml::El& el, std::string_view prefix) {
  auto algorithm = el.attr(password_attr(prefix, "algorithmName"));
  auto hash = el.attr(password_attr(prefix, "hashValue"));
  if (algorithm || hash) {
    IteratedHash h;
    h.algorithm = std::string(algorithm.value_or(""));
    h.hash = std::string(hash.value_or(""));
    h.salt = std::string(el.attr(password_attr(prefix, "saltValue")).value_or(""));
    h.spin_count = el.attr_u32(password_attr(prefix, "spinCount")).value_or(0);
    return PasswordHash::iterated(std::move(h));
  }
  // A short hash that can't be read still returns a password, a default-made iterated one, so the
  // caller can tell it from an element that has no password at all.
  if (auto legacy = el.attr(password_attr(prefix, "password"))) {
    if (auto v = parse_hex16(*legacy)) return PasswordHash::legacy(*v);
    return PasswordHash::iterated(IteratedHash{});
  }
  return std::nullopt;
}

// Splits on whitespace and drops each piece that is no range while keeping the others, so one bad
// entry doesn't lose the list. Absent text gives an empty list, which callers test for.
std::vector<RangeRef> parse_sqref(std::optional<std::string_view> text) {
  std::vector<RangeRef> out;
  if (!text) return out;
  std::string_view s = *text;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    // With "A1 B2 " the pieces are [0,2) and [3,5). The trailing space then takes i to the end, j
    // equals i, and the empty piece isn't parsed.
    std::size_t j = i;
    while (j < s.size() && !is_space(s[j])) ++j;
    if (j > i)
      if (auto r = RangeRef::parse(s.substr(i, j - i))) out.push_back(*r);
    i = j;
  }
  return out;
}

// Without a true "sheet" attribute the sheet is not protected, so the element is only stored as
// text and sheet.protection is left untouched.
void read_sheet_protection(const xml::El& el, Sheet& sheet) {
  if (!is_true(el, "sheet")) {
    sheet.unprotected_options = xml::empty_element(el);
    return;
  }
  sheet.kept.protection_options = kept_settings(el, {{"insertHyperlinks", 0, 1}, {"pivotTables", 0, 1}});
  SheetProtection p;
  p.password = read_password(el, "");
  // These attributes are prohibitions, so they are inverted: an absent selectLockedCells means
  // that selecting locked cells is allowed.
  p.select_locked = !is_true(el, "selectLockedCells");
  p.select_unlocked = !is_true(el, "selectUnlockedCells");
  // The remaining actions are forbidden unless the file says otherwise. Only an explicit false
  // allows one: formatCells="0" gives true, while an absent attribute compares as empty and gives
  // false.
  auto allowed = [&](std::string_view key) { return el.attr_bool(key) == std::optional<bool>(false); };
  p.format_cells = allowed("formatCells");
  p.format_columns = allowed("formatColumns");
  p.format_rows = allowed("formatRows");
  p.insert_columns = allowed("insertColumns");
  p.insert_rows = allowed("insertRows");
  p.delete_columns = allowed("deleteColumns");
  p.delete_rows = allowed("deleteRows");
  p.sort = allowed("sort");
  p.autofilter = allowed("autoFilter");
  sheet.protection = std::move(p);
  // Copied from the sheet because p has been moved from by now. It holds the protection as read,
  // next to the one that can change.
  sheet.kept.protection = sheet.protection;
}

void read_protected_ranges(const xml::El& el, Sheet& sheet) {
  for (const xml::El& pr : el.kids("protectedRange")) {
    auto ranges = parse_sqref(pr.attr("sqref"));
    // An entry without one readable range would cover no cells, so it is skipped along with its
    // title and password.
    if (ranges.empty()) continue;
    EditRange e;
    e.title = std::string(pr.attr("name").value_or(""));
    e.ranges = std::move(ranges);
    e.password = read_password(pr, "");
    if (auto sd = pr.attr("securityDescriptor")) e.security_descriptor = std::string(*sd);
    sheet.edit_ranges.push_back(std::move(e));
  }
}

// ---- view, rows and columns ----

void read_sheet_pr(const read::ImportContext& ctx, const xml::El& el, Sheet& sheet) {
  sheet.code_name = std::string(el.attr("codeName").value_or(""));
  sheet.kept.sheet_pr = kept_settings(el, {{"published", 0, 1},
                                           {"enableFormatConditionsCalculation", 0, 1},
                                           {"syncHorizontal", 0, 0},
                                           {"syncVertical", 0, 0},
                                           {"transitionEvaluation", 0, 0},
                                           {"transitionEntry", 0, 0}});
  if (const xml::El* setup = el.child("pageSetUpPr"))
    sheet.kept.page_setup_pr = kept_settings(*setup, {{"autoPageBreaks", 0, 1}});
  if (const xml::El* tab = el.child("tabColor")) {
    // The colour is resolved through the palette for the model, and the element's own text is
    // stored with the resolved colour it stood for.
    sheet.tab_color = styles::read_color(*tab, ctx.palette);
    sheet.kept.tab_color_xml = xml::empty_element(*tab);
    sheet.kept.tab_color = sheet.tab_color;
  }
  if (const xml::El* outline = el.child("outlinePr")) {
    // Absent attributes count as true here, so an outlinePr that names neither puts summaries
    // below and to the right.
    sheet.summary_below = not_false(*outline, "summaryBelow");
    sheet.summary_right = not_false(*outline, "summaryRight");
    sheet.outline_options = kept_settings(*outline, {{"applyStyles", 0, 0}});
    // Hidden here or in the view, the symbols are hidden.
    if (!not_false(*outline, "showOutlineSymbols")) sheet.show_outline_symbols = false;
  }
}

void read_layout_view(const xml::El& ext, const xml::El& plv, Sheet& sheet) {
  constexpr std::string_view kMacNs = "http://schemas.microsoft.com/office/mac/excel/2008/main";
  // The uri is picked from two constants and the file's own text is never copied: the Mac
  // namespace if the extension used it, the fixed identifier for anything else.
  const std::string_view uri = ext.attr("uri") == kMacNs ? kMacNs : "{64002731-A6B0-56B0-2670-7721B7C09600}";
  sheet.layout_view = fmt::format(R"(<ext uri="{}" xmlns:mx="{}"><mx:PLV{}/></ext>)", uri, kMacNs,
                                  kept_settings(plv, {{"Mode", 255, std::nullopt}, {"OnePage", 0, std::nullopt}, {"WScale", 0, std::nullopt}}));
}

void read_sheet_views(const xml::El& el, Sheet& sheet, std::span<const Rel> rels) {
  const xml::El* view = el.child("sheetView");
  // Without a sheetView every view field keeps its earlier value, including the copies under
  // sheet.kept.
  if (!view) return;
  const xml::El& v = *view;
  sheet.show_gridlines = not_false(v, "showGridLines");
  sheet.show_headings = not_false(v, "showRowColHeaders");
  sheet.show_formulas = is_true(v, "showFormulas");
  sheet.show_zeros = not_false(v, "showZeros");
  // Combined with the present value instead of assigned, because read_sheet_pr may already have
  // turned the symbols off. Since both functions can only turn them off, their order doesn't
  // matter.
  sheet.show_outline_symbols = sheet.show_outline_symbols && not_false(v, "showOutlineSymbols");
  sheet.right_to_left = is_true(v, "rightToLeft");
  // Its own id until the workbook reader knows the active sheet.
  if (is_true(v, "tabSelected")) sheet.kept.selected_with = sheet.id;
  sheet.view_options = kept_settings(v, {{"windowProtection", 0, 0},
                                         {"defaultGridColor", 0, 1},
                                         {"colorId", 64, 64},
                                         {"showRuler", 0, 1},
                                         {"showWhiteSpace", 0, 1},
                                         {"zoomScalePageLayoutView", 400, 0},
                                         {"zoomScaleSheetLayoutView", 400, 0}});
  const std::string_view mode = v.attr("view").value_or("");
  // An absent or unknown view name falls back to the normal view.
  sheet.view = mode == "pageBreakPreview" ? SheetViewMode::PageBreakPreview
               : mode == "pageLayout"     ? SheetViewMode::PageLayout
                                          : SheetViewMode::Normal;
  // Out-of-range zooms are clamped, so 5 becomes 10 and 1000 becomes 400. An absent one leaves the
  // sheet's zoom alone.
  if (auto zoom = v.attr_u32("zoomScale")) sheet.zoom = static_cast<std::uint16_t>(std::clamp<std::uint32_t>(*zoom, 10, 400));
  sheet.kept.zoom = sheet.zoom;
  // Unlike zoomScale, a value outside 10 to 400 is ignored here, not clamped.
  if (auto normal = v.attr_u32("zoomScaleNormal"); normal && *normal >= 10 && *normal <= 400)
    sheet.kept.zoom_normal = static_cast<std::uint16_t>(*normal);
  // May be replaced further down: a frozen pane's own topLeftCell takes precedence over the
  // view's.
  if (auto tl = cell_attr(v, "topLeftCell")) sheet.view_top_left = *tl;

  const xml::El* pane = v.child("pane");
  if (pane) {
    const std::string_view state = pane->attr("state").value_or("");
    if (state == "frozen" || state == "frozenSplit") {
      // For a frozen pane the split is a count of rows or columns. The negated test sends NaN as
      // well as zero and negatives to 0, and the ceiling is applied before the cast because
      // converting an oversized double to an integer is undefined. A split of 2.7 gives 2.
      auto split = [&](std::string_view key, double ceiling) -> std::uint32_t {
        const double x = attr_float(*pane, key).value_or(0);
        if (!(x > 0)) return 0;
        return static_cast<std::uint32_t>(std::trunc(std::min(x, ceiling)));
      };
      const std::uint32_t cols = split("xSplit", kLastCol);
      const std::uint32_t rows = split("ySplit", kLastRow);
      if (cols != 0 || rows != 0) {
        // The pair is rows first, then columns, the reverse of the xSplit and ySplit reading
        // order. If both counts are zero nothing is frozen.
        sheet.freeze = std::pair{rows, cols};
        sheet.kept.frozen_split = state == "frozenSplit";
        if (auto tl = cell_attr(*pane, "topLeftCell")) sheet.view_top_left = *tl;
      }
    } else if (state.empty() || state == "split") {
      // A split that isn't frozen is stored as text, with its active pane apart. An absent state
      // is treated as a split.
      sheet.split_pane = xml::empty_element(*pane);
      sheet.split_active_pane = std::string(pane->attr("activePane").value_or(""));
    }
  }
  // Picks the selection that supplies the active cell: the first whose pane equals the pane
  // element's activePane or, when there is no activePane, the first without a pane attribute. If
  // none fits, the last selection is used.
  const xml::El* chosen = nullptr;
  const xml::El* last = nullptr;
  auto active = pane ? pane->attr("activePane") : std::nullopt;
  for (const xml::El& sel : v.kids("selection")) {
    last = &sel;
    if (chosen) continue;
    auto p = sel.attr("pane");
    if (active ? (p && *p == *active) : !p) chosen = &sel;
  }
  if (!chosen) chosen = last;
  if (chosen)
    if (auto cell = cell_attr(*chosen, "activeCell")) sheet.view_active = *cell;
  // Every selection is stored as text, including those not chosen above, since the model takes
  // only one active cell.
  for (const xml::El& sel : v.kids("selection")) sheet.kept.selections += xml::element(sel);
  // The PivotTable each names is known once the sheet's tables are read.
  for (const xml::El& sel : v.kids("pivotSelection")) {
    const auto id = sel.attr("id");
    const auto rel = id ? std::ranges::find(rels, *id, &Rel::id) : rels.end();
    // The end test must come first, as the other two dereference the iterator. Only a relationship
    // inside the package that leads to a PivotTable is followed.
    if (rel == rels.end() || rel->kind != "pivotTable" || rel->external) continue;
    quarn_model::sheet::KeptPivotSelection kept;
    // The id is left out because it only has meaning within this sheet's relationships; the target
    // part stored below identifies the table instead.
    for (const auto& [name, value] : sel.attrs)
      if (name != "id") kept.attrs += fmt::format(R"( {}="{}")", name, xml::esc_attr(value));
    for (const xml::El& c : sel.children) kept.content += xml::element(c);
    kept.part = rel->target;
    sheet.kept.pivot_selections.push_back(std::move(kept));
  }
  // Taken last, once the pane and the selections have settled both values.
  sheet.kept.freeze = sheet.freeze;
  sheet.kept.active = sheet.view_active;
}

void read_sheet_format(const xml::El& el, Sheet& sheet) {
  if (auto h = attr_float(el, "defaultRowHeight"); h && std::isfinite(*h) && *h > 0) {
    const auto px = static_cast<float>(line_size::points_to_pixels(*h));
    // Tested again after conversion, since a tiny positive height can become zero as a float.
    if (px > 0) sheet.default_row_height = px;
  }
  // Absent: the rows take the height their text needs.
  sheet.kept.default_row_custom = el.attr_bool("customHeight").value_or(false);
  sheet.kept.default_row_height = sheet.default_row_height;
  sheet.kept.format_pr = kept_settings(el, {{"thickTop", 0, 0}, {"thickBottom", 0, 0}});
  // The base width is stored as attribute text whether or not it also sets the default width at
  // the end of this function.
  if (auto b = attr_float(el, "baseColWidth"); b && std::isfinite(*b) && *b >= 0 && *b <= 255)
    sheet.kept.format_pr += fmt::format(R"( baseColWidth="{}")", xml::num(*b));
  if (auto d = attr_float(el, "dyDescent"); d && std::isfinite(*d))
    sheet.kept.format_pr += fmt::format(R"( x14ac:dyDescent="{}")", xml::num(*d));
  // A finite defaultColWidth decides alone and returns early, even when it is negative and
  // therefore sets nothing. baseColWidth is used only if it is absent or not finite.
  auto w = attr_float(el, "defaultColWidth");
  if (w && std::isfinite(*w)) {
    // Zero: columns without a width of their own are hidden.
    if (*w >= 0) {
      const auto px = static_cast<float>(line_size::width_to_pixels(*w));
      // Zero pixels are accepted only for a width of exactly 0. A tiny width that converts to zero
      // is ignored, so it can't hide every column by accident.
      if (px >= 0 && (px > 0 || *w == 0)) {
        sheet.default_col_width = px;
        sheet.file_default_col_width = *w;
      }
    }
    return;
  }
  if (auto b = attr_float(el, "baseColWidth"); b && std::isfinite(*b)) {
    sheet.default_col_width = static_cast<float>(line_size::base_width_pixels(*b));
    sheet.kept.base_col_width = sheet.default_col_width;
  }
}

// The allowance belongs to the caller and is reduced by each range stored. On failure, the ranges
// assigned before the failing one stay in the sheet.
std::expected<void, IoError> read_cols(const read::ImportContext& ctx, const xml::El& el, Sheet& sheet,
                                       std::uint64_t& allowance) {
  for (const xml::El& col : el.kids("col")) {
    auto lo = col.attr_u32("min");
    auto hi = col.attr_u32("max");
    // The numbers are 1-based and inclusive. A range that is incomplete, reversed or starts past
    // the last column is skipped; one that only ends past it is cut short.
    if (!lo || !hi || *lo < 1 || *lo > quarn_core::addr::kMaxCols || *lo > *hi) continue;
    const std::uint32_t last = std::min<std::uint32_t>(*hi, quarn_core::addr::kMaxCols);
    LineInfo info;
    if (auto w = attr_float(col, "width")) {
      const auto px = static_cast<float>(std::isfinite(*w) && *w > 0 ? line_size::width_to_pixels(*w) : 0.0);
      // A width equal to the default is not stored unless marked custom. The comparison needs
      // sheet.default_col_width to be final, so read_sheet_format has to run before this.
      if (is_true(col, "customWidth") || px != sheet.default_col_width) info.size = px;
      if (px > 0) info.file_width = *w;
    }
    info.hidden = is_true(col, "hidden");
    info.collapsed = is_true(col, "collapsed");
    info.best_fit = info.file_width && is_true(col, "bestFit");
    info.outline = static_cast<std::uint8_t>(std::min<std::uint32_t>(col.attr_u32("outlineLevel").value_or(0), 7));
    // The index is checked against the style table before use, and an entry that maps to style 0
    // leaves the column without a style of its own.
    if (auto s = col.attr_u32("style"); s && *s < ctx.xf_styles.size() && ctx.xf_styles[*s] != 0)
      info.style = ctx.xf_styles[*s];
    // Columns that say nothing beyond the defaults are dropped before they are charged to the
    // allowance. A best-fit mark alone doesn't keep one.
    if (!info.size && !info.style && !info.hidden && !info.collapsed && info.outline == 0) continue;
    const std::uint64_t n = last - *lo + 1;
    // Compared before subtracting because the allowance is unsigned and would wrap. Both ends
    // count: min 3 and max 5 cost 3 and are assigned as indices 2 to 4.
    if (n > allowance)
      return std::unexpected(IoError::too_large(
          fmt::format("sheet \"{}\": more than {} expanded column assignments", sheet.name, kColumnAllowance)));
    allowance -= n;
    sheet.cols.assign(*lo - 1, last - 1, info);
  }
  return {};
}

// ---- links, merges, sparklines ----

void read_hyperlinks(read::ImportContext& ctx, const xml::El& el, Sheet& sheet, std::span<const Rel> rels) {
  // Both totals run across all links of this call and count expanded cells, not hyperlink
  // elements.
  std::uint32_t cells = 0;
  std::uint64_t bytes = 0;
  for (const xml::El& link : el.kids("hyperlink")) {
    if (link.attrs.empty()) continue;
    auto ref = link.attr("ref");
    auto range = ref ? RangeRef::parse(*ref) : std::nullopt;
    if (!range) continue;
    std::string target;
    std::string_view rel_target;
    bool from_rel = false;
    if (auto id = link.attr("id"))
      for (const Rel& r : rels)
        if (r.id == *id) {
          // A relationship with an empty target is treated as none, so the link can still become
          // an internal one through its location, or is dropped below.
          if (!r.target.empty()) {
            target = r.target;
            rel_target = r.target;
            from_rel = true;
          }
          break;
        }
    if (auto loc = link.attr("location"); loc && !loc->empty()) {
      if (from_rel) {
        // An external link joins the two parts, as in "book.xlsx#Sheet2!A1". An internal one uses
        // the location alone without leading "#" signs.
        target = fmt::format("{}#{}", target, *loc);
      } else {
        std::string_view l = *loc;
        while (!l.empty() && l.front() == '#') l.remove_prefix(1);
        target = std::string(l);
      }
    }
    if (target.empty()) continue;
    Hyperlink h;
    h.target = std::move(target);
    h.external = from_rel;
    // If the relationship's target has a "#" itself, the joined text no longer shows where the
    // address ended, as in "a.xlsx#b#c", so the address is stored separately. For internal links
    // rel_target is empty and never matches.
    if (rel_target.find('#') != std::string_view::npos) h.file_address = std::string(rel_target);
    if (auto tip = link.attr("tooltip")) h.tooltip = std::string(*tip);
    // The shown text is paired with the target it was read with, so h.target has to be set first.
    if (auto shown = link.attr("display")) h.display.emplace(h.target, std::string(*shown));
    // Charged once per cell, because each cell gets its own copy: a 50-byte target over 10 by 10
    // cells costs 5000 bytes.
    const std::uint64_t each = h.target.size() + (h.tooltip ? h.tooltip->size() : 0);
    for (std::uint32_t r = range->start.row; r <= range->end.row; ++r) {
      for (std::uint32_t c = range->start.col; c <= range->end.col; ++c) {
        // Reaching either cap ends the whole function, so there is at most one warning, and the
        // cells linked so far keep their links.
        if (cells >= kMaxHyperlinkCells) {
          ctx.warn(fmt::format("sheet \"{}\": hyperlinks past the first {} cells were dropped", sheet.name,
                               kMaxHyperlinkCells));
          return;
        }
        bytes = quarn_core::saturate::sat_add(bytes, each);
        if (bytes > kMaxHyperlinkBytes) {
          ctx.warn(fmt::format("sheet \"{}\": hyperlink targets past {} bytes were dropped", sheet.name,
                               kMaxHyperlinkBytes));
          return;
        }
        ++cells;
        // Where ranges overlap the later link replaces the earlier, yet the cell is counted again
        // towards both caps.
        sheet.hyperlinks.insert_or_assign(CellRef{r, c}, h);
      }
    }
  }
}

void read_merges(const xml::El& el, Sheet& sheet) {
  for (const xml::El& m : el.kids("mergeCell")) {
    auto ref = m.attr("ref");
    auto range = ref ? RangeRef::parse(*ref) : std::nullopt;
    // A range of one cell merges nothing and is left out.
    if (range && range->start != range->end) sheet.merges.push_back(*range);
  }
}

void read_ignored_errors(const xml::El& el, Sheet& sheet) {
  for (const xml::El& e : el.kids("ignoredError")) {
    quarn_model::IgnoredError ie;
    // Bit i stands for the name at position i in kIgnoredChecks, so the third name sets 4.
    // Reordering that table changes what stored masks mean.
    for (std::size_t i = 0; i < quarn_model::features::kIgnoredChecks.size(); ++i)
      if (e.flag(quarn_model::features::kIgnoredChecks[i], false)) ie.checks |= static_cast<std::uint16_t>(1u << i);
    ie.ranges = parse_sqref(e.attr("sqref"));
    // An entry is useful only with at least one check and one readable range.
    if (ie.checks != 0 && !ie.ranges.empty()) sheet.ignored_errors.push_back(std::move(ie));
  }
}

void read_sparklines(const read::ImportContext& ctx, const xml::El& el, Sheet& sheet) {
  for (const xml::El& group : el.kids("sparklineGroup")) {
    const std::string_view type = group.attr("type").value_or("");
    // The file's "stacked" type is the win/loss kind; an absent or unknown type gives a line.
    const SparklineKind kind = type == "stacked" ? SparklineKind::WinLoss
                               : type == "column" ? SparklineKind::Column
                                                  : SparklineKind::Line;
    const xml::El* series = group.child("colorSeries");
    const auto color = series ? styles::read_color(*series, ctx.palette) : quarn_model::style::Color();
    const bool markers = is_true(group, "markers");
    for (const xml::El& list : group.kids("sparklines")) {
      for (const xml::El& line : list.kids("sparkline")) {
        const xml::El* sq = line.child("sqref");
        if (!sq) continue;
        auto p = quarn_core::addr::parse_a1_prefix(uc::trim(sq->text));
        // The whole text must be one cell: with "C5" nothing is left over, while anything after
        // the reference drops the sparkline.
        if (!p || !p->rest.empty()) continue;
        const xml::El* f = line.child("f");
        Sparkline s;
        s.cell = CellRef{p->row, p->col};
        // A missing formula doesn't drop the sparkline; it is stored with an empty source.
        s.source = f ? std::string(uc::trim(f->text)) : std::string();
        s.kind = kind;
        // Kind, colour and markers belong to the group and are copied into each of its sparklines,
        // so the model needs no group.
        s.color = color;
        s.markers = markers;
        sheet.sparklines.push_back(std::move(s));
      }
    }
  }
}

}  // namespace quarn_xlsx::sheet_read
