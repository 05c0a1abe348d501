/*
 * Turns one sheet of the workbook model into worksheet XML, returned as a list of text pieces plus
 * the relationships it refers to. write_sheet drives the work: prepare settles tables, header
 * texts and spill values first, then small helpers append elements in the order the worksheet
 * schema fixes. Text kept from the read file goes back out only while the model still matches what
 * was read; otherwise the element is built from the fields. Shared numbering and differential
 * styles live in write::Out. write_pivot_selections is a second step, run once the caller knows
 * the pivot relationship ids.
 */
#include "xlsx/ooxml/sheet_write.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include <fmt/format.h>

#include "core/unicode.h"
#include "model/line_size.h"
#include "xlsx/passthrough/sheet_kept.h"
#include "xlsx/ooxml/sheet_write/parts.h"
#include "xlsx/ooxml/sheet_write/rules.h"
#include "xlsx/parts/styles.h"
#include "xlsx/parts/tables.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::sheet_write {
namespace {

namespace f = quarn_model::features;
using quarn_model::features::LineInfo;

using write::kX14Ns;
constexpr std::string_view kXmNs = "http://schemas.microsoft.com/office/excel/2006/main";
constexpr std::string_view kMcNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::string_view kX14acNs = "http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac";
constexpr std::string_view kXrNs = "http://schemas.microsoft.com/office/spreadsheetml/2014/revision";
constexpr std::uint64_t kSpillWalk = 1'000'000;

// Edges count as inside, so a range contains itself.
bool contains(const RangeRef& outer, const RangeRef& inner) {
  return inner.start.row >= outer.start.row && inner.end.row <= outer.end.row && inner.start.col >= outer.start.col &&
         inner.end.col <= outer.end.col;
}

// Two ranges meet when neither ends before the other starts, on both axes. Sharing a single edge
// cell is enough: A1:B2 and B2:C3 overlap.
bool overlaps(const RangeRef& a, const RangeRef& b) {
  return a.start.row <= b.end.row && b.start.row <= a.end.row && a.start.col <= b.end.col && b.start.col <= a.end.col;
}

// ---- the frame ----------------------------------------------------------------

void sheet_pr(const Sheet& s, std::string& x) {
  const bool outline = !s.summary_below || !s.summary_right || !s.outline_options.empty() || !s.show_outline_symbols;
  // The sheet's filter holds criteria: readers show it as filtering.
  const bool filtering = s.autofilter && !s.autofilter->criteria.empty();
  const bool setup = s.print.fit_to || !s.kept.page_setup_pr.empty();
  // Nothing is written when there is nothing to say. A new attribute or child added below must
  // join this test too, or it is lost on sheets that have nothing else set.
  if (!s.tab_color && !outline && !setup && s.code_name.empty() && !filtering && s.kept.sheet_pr.empty()) return;
  x += "<sheetPr";
  if (!s.code_name.empty()) x += " codeName=\"" + xml::esc_attr(s.code_name) + '"';
  if (filtering) x += R"( filterMode="1")";
  x += s.kept.sheet_pr;
  // Only the tab colour, the outline flags and the page setup flags are child elements; with none
  // of them the element closes itself. This test has to agree with the three blocks that follow.
  if (!s.tab_color && !outline && !setup) {
    x += "/>";
    return;
  }
  x += '>';
  // The colour's own XML is reused while the colour equals the one read, and is rebuilt from the
  // model after a change.
  if (s.tab_color && s.tab_color == s.kept.tab_color)
    x += s.kept.tab_color_xml;
  else if (s.tab_color)
    x += fmt::format("<tabColor {}/>", styles::color_attrs(*s.tab_color));
  if (outline) {
    x += "<outlinePr";
    if (!s.summary_below) x += R"( summaryBelow="0")";
    if (!s.summary_right) x += R"( summaryRight="0")";
    x += s.outline_options;
    // Readers take either flag for the sheet's, as the view's.
    if (!s.show_outline_symbols) x += R"( showOutlineSymbols="0")";
    x += "/>";
  }
  if (setup) x += fmt::format("<pageSetUpPr{}{}/>", s.print.fit_to ? R"( fitToPage="1")" : "", s.kept.page_setup_pr);
  x += "</sheetPr>";
}

// The reference covers stored cells, spilled values and table header cells, since the last two may
// lie where no cell is stored. A sheet with none of them gets A1.
void dimension(const Sheet& s, const Prepared& p, std::string& x) {
  std::optional<RangeRef> r = s.cells.used_range();
  const auto take = [&r](CellRef c) { r = r ? RangeRef::union_of(*r, RangeRef::cell(c)) : RangeRef::cell(c); };
  for (const auto& [c, v] : p.spilled) take(c);
  for (const auto& [c, n] : p.headers) take(c);
  x += fmt::format(R"(<dimension ref="{}"/>)", r ? r->a1() : std::string("A1"));
}

// Leaves the sheetView element open on purpose: write_sheet closes it at the start of a later
// piece, so that pivot selections can still be put inside it.
void sheet_views(const Sheet& s, bool selected, std::string& x) {
  x += "<sheetViews><sheetView";
  if (selected) x += R"( tabSelected="1")";
  if (!s.show_gridlines) x += R"( showGridLines="0")";
  if (!s.show_headings) x += R"( showRowColHeaders="0")";
  if (s.show_formulas) x += R"( showFormulas="1")";
  if (!s.show_zeros) x += R"( showZeros="0")";
  if (!s.show_outline_symbols) x += R"( showOutlineSymbols="0")";
  if (s.right_to_left) x += R"( rightToLeft="1")";
  if (s.view == quarn_model::SheetViewMode::PageLayout) x += R"( view="pageLayout")";
  if (s.view == quarn_model::SheetViewMode::PageBreakPreview) x += R"( view="pageBreakPreview")";
  // A zoom outside 10 to 400, the range the format allows, is left out, and so is 100, which is
  // the default.
  if (s.zoom != 100 && s.zoom >= 10 && s.zoom <= 400) x += fmt::format(R"( zoomScale="{}")", s.zoom);
  // The normal view's zoom as read while the zoom is; none where the file
  // gave none (another view's zoom is not the normal view's).
  if (s.kept.zoom_normal && s.zoom == s.kept.zoom)
    x += fmt::format(R"( zoomScaleNormal="{}")", *s.kept.zoom_normal);
  else if (s.zoom != s.kept.zoom && s.zoom != 100 && s.zoom >= 10 && s.zoom <= 400)
    x += fmt::format(R"( zoomScaleNormal="{}")", s.zoom);
  // With frozen panes the scroll position belongs to the scrolling pane, so it goes on the pane
  // element below instead of here.
  if (s.view_top_left != CellRef{} && !s.freeze) x += fmt::format(R"( topLeftCell="{}")", s.view_top_left.a1());
  x += s.view_options;
  x += R"( workbookViewId="0">)";
  const std::string active = s.view_active.a1();
  // The selections read, while the panes and the active cell are as read.
  const bool kept = !s.kept.selections.empty() && s.freeze == s.kept.freeze && s.view_active == s.kept.active;
  if (s.freeze && (s.freeze->first > 0 || s.freeze->second > 0)) {
    const auto [r, c] = *s.freeze;
    // The scrolling pane cannot start inside the frozen part, so the larger of scroll position and
    // split wins, held to the sheet's last row and column. Freezing 2 rows and 1 column of an
    // unscrolled sheet gives B3.
    const CellRef tl{std::min(std::max(s.view_top_left.row, r), quarn_core::addr::kLastRow),
                     std::min(std::max(s.view_top_left.col, c), quarn_core::addr::kLastCol)};
    // The active pane is the one that scrolls: only columns frozen gives topRight, only rows gives
    // bottomLeft, both give bottomRight.
    const std::string_view pane = r == 0 ? "topRight" : c == 0 ? "bottomLeft" : "bottomRight";
    x += "<pane";
    if (c > 0) x += fmt::format(R"( xSplit="{}")", c);
    if (r > 0) x += fmt::format(R"( ySplit="{}")", r);
    x += fmt::format(R"( topLeftCell="{}" activePane="{}" state="{}"/>)", tl.a1(), pane,
                     s.kept.frozen_split && s.freeze == s.kept.freeze ? "frozenSplit" : "frozen");
    if (kept)
      x += s.kept.selections;
    else
      x += fmt::format(R"(<selection pane="{}" activeCell="{}" sqref="{}"/>)", pane, active, active);
  } else if (kept) {
    x += s.split_pane;
    x += s.kept.selections;
  } else if (!s.split_pane.empty()) {
    x += s.split_pane;
    x += "<selection";
    if (!s.split_active_pane.empty()) x += " pane=\"" + xml::esc_attr(s.split_active_pane) + '"';
    x += fmt::format(R"( activeCell="{}" sqref="{}"/>)", active, active);
  } else {
    x += fmt::format(R"(<selection activeCell="{}" sqref="{}"/>)", active, active);
  }
}

// The kept selections inside PivotTables that go with the view written:
// the panes and the active cell are as read, and so is each one's table.
std::vector<std::pair<const quarn_model::sheet::KeptPivotSelection*, std::size_t>> pivot_selections_of(const Sheet& s) {
  std::vector<std::pair<const quarn_model::sheet::KeptPivotSelection*, std::size_t>> out;
  if (s.freeze != s.kept.freeze || s.view_active != s.kept.active) return out;
  for (const auto& k : s.kept.pivot_selections)
    for (std::size_t t = 0; t < s.pivots.size(); ++t)
      if (k.pivot && s.pivots[t].id == k.pivot->id && s.pivots[t] == *k.pivot) out.emplace_back(&k, t);
  return out;
}

// The namespaces of kept hints and the sheet's revision identity, which a
// reader that does not know them may ignore.
void root_extras(const Sheet& s, std::string& x) {
  // The x14ac prefix is declared when a row carries a descent or the kept format attributes use
  // it. An undeclared prefix would make the whole part unreadable as XML.
  const bool descent = s.kept.format_pr.find("x14ac:") != std::string::npos ||
                       std::ranges::any_of(s.rows, [](const quarn_model::lines::Run& r) { return r.info.descent.has_value(); });
  const bool uid = !s.kept.uid.empty();
  if (!descent && !uid) return;
  // Ignorable is a space-separated list of prefixes: "x14ac xr" with both, one name alone
  // otherwise. Each prefix listed here must also be declared on the same element, which the two
  // lines below do.
  x += fmt::format(R"( xmlns:mc="{}" mc:Ignorable="{}{}{}")", kMcNs, descent ? "x14ac" : "", descent && uid ? " " : "",
                   uid ? "xr" : "");
  if (descent) x += fmt::format(R"( xmlns:x14ac="{}")", kX14acNs);
  if (uid) x += fmt::format(R"( xmlns:xr="{}" xr:uid="{}")", kXrNs, xml::esc_attr(s.kept.uid));
}

std::uint8_t max_outline(const quarn_model::LineMap& lines) {
  std::uint8_t m = 0;
  for (const quarn_model::lines::Run& r : lines) m = std::max(m, r.info.outline);
  return m;
}

// Whether a width read from a file still gives `px`, so that it is written
// back with its own digits rather than from the pixels.
bool kept_width(const std::optional<double>& file_width, float px) {
  return file_width && static_cast<float>(quarn_model::line_size::width_to_pixels(*file_width)) == px;
}

}  // namespace

// Builds the element as one string, so that the caller can compare it with the kept text before
// deciding to write it.
std::string format_pr_xml(const Sheet& s) {
  std::string x = "<sheetFormatPr";
  if (kept_width(s.file_default_col_width, s.default_col_width))
    x += fmt::format(R"( defaultColWidth="{}")", xml::num(*s.file_default_col_width));
  else if (s.kept.base_col_width != s.default_col_width && std::fabs(s.default_col_width - 64.0f) > 0.01f)
    x += fmt::format(R"( defaultColWidth="{}")", width_text(s.default_col_width));
  x += fmt::format(R"( defaultRowHeight="{}")", height_text(s.default_row_height));
  // The flag the file gave while the height is the one it came with.
  const bool custom = s.kept.default_row_custom && s.default_row_height == s.kept.default_row_height
                          ? *s.kept.default_row_custom
                          : std::fabs(s.default_row_height - 20.0f) > 0.01f;
  if (custom) x += R"( customHeight="1")";
  if (rows_hidden_by_default(s)) x += R"( zeroHeight="1")";
  x += s.kept.format_pr;
  if (const auto m = max_outline(s.rows); m > 0) x += fmt::format(R"( outlineLevelRow="{}")", m);
  if (const auto m = max_outline(s.cols); m > 0) x += fmt::format(R"( outlineLevelCol="{}")", m);
  return x + "/>";
}

namespace {

// Writes one col element per run of equal columns. The body is collected first because an empty
// cols element is not allowed by the schema.
void cols(const Sheet& s, std::uint64_t style_count, std::string& x) {
  std::string body;
  for (const quarn_model::lines::Run& run : s.cols.overlapping(0, quarn_core::addr::kMaxCols - 1)) {
    const LineInfo& info = run.info;
    const std::uint32_t first = run.first;
    const std::uint32_t last = std::min(run.last, quarn_core::addr::kMaxCols - 1);
    const float px = info.size.value_or(s.default_col_width);
    // The model counts columns from 0 and the file from 1, so a run from 0 to 2 becomes min 1, max
    // 3. A width is required here, so a run with no size of its own takes the sheet's default
    // width.
    body += fmt::format(R"(<col min="{}" max="{}" width="{}")", first + 1, last + 1,
                        kept_width(info.file_width, px) ? xml::num(*info.file_width) : width_text(px));
    // A style index past the end of the workbook's table falls back to style 0, as readers may
    // reject a file with an index that does not exist.
    if (info.style) body += fmt::format(R"( style="{}")", *info.style < style_count ? *info.style : 0);
    if (info.hidden) body += R"( hidden="1")";
    // Best fit describes the width that was read, so the flag goes once the width in pixels has
    // changed.
    if (info.best_fit && kept_width(info.file_width, px)) body += R"( bestFit="1")";
    if (info.size) body += R"( customWidth="1")";
    // The format knows outline levels up to 7; deeper ones are held to that.
    if (info.outline > 0) body += fmt::format(R"( outlineLevel="{}")", std::min<int>(info.outline, 7));
    if (info.collapsed) body += R"( collapsed="1")";
    body += "/>";
  }
  if (!body.empty()) x += "<cols>" + body + "</cols>";
}

// ---- protection, filter, merges ---------------------------------------------------

void protection(const Sheet& s, std::string& x) {
  if (!s.protection) {
    x += s.unprotected_options;
    return;
  }
  const f::SheetProtection& p = *s.protection;
  x += R"(<sheetProtection sheet="1" objects="1" scenarios="1")";
  // The attributes say what is locked, while the model says what is allowed. These nine are locked
  // by default, so an allowed action is written as "0". The two selection flags below work the
  // other way round: selecting is allowed by default, and forbidding it is written as "1".
  const std::pair<bool, std::string_view> flags[] = {
      {p.format_cells, "formatCells"},     {p.format_columns, "formatColumns"}, {p.format_rows, "formatRows"},
      {p.insert_columns, "insertColumns"}, {p.insert_rows, "insertRows"},       {p.delete_columns, "deleteColumns"},
      {p.delete_rows, "deleteRows"},       {p.sort, "sort"},                    {p.autofilter, "autoFilter"}};
  for (const auto& [on, name] : flags)
    if (on) x += fmt::format(R"( {}="0")", name);
  if (!p.select_locked) x += R"( selectLockedCells="1")";
  if (!p.select_unlocked) x += R"( selectUnlockedCells="1")";
  if (p.password) x += parts::password_attrs(*p.password, "");
  // Kept options go out only while the whole protection equals the one read, so an edited
  // protection is described by its fields alone.
  if (s.protection == s.kept.protection) x += s.kept.protection_options;
  x += "/>";
}

// An edit range without cells is skipped, as sqref must name at least one cell. The list element
// appears only if a range is left.
void protected_ranges(const Sheet& s, std::string& x) {
  std::string body;
  for (const auto& e : s.edit_ranges) {
    if (e.ranges.empty()) continue;
    body += fmt::format(R"(<protectedRange name="{}" sqref="{}")", xml::esc_attr(e.title), sqref(e.ranges));
    if (e.password) body += parts::password_attrs(*e.password, "");
    if (e.security_descriptor) body += fmt::format(R"( securityDescriptor="{}")", xml::esc_attr(*e.security_descriptor));
    body += "/>";
  }
  if (!body.empty()) x += "<protectedRanges>" + body + "</protectedRanges>";
}

void sheet_autofilter(const Sheet& s, write::Out& out, std::string& x) {
  // A filter that belongs to a table is written in the table's part, where prepare has copied it.
  // Writing it here as well would give the same cells two filters.
  if (autofilter_place(s) != FilterPlace::Sheet) return;
  x += parts::autofilter_xml(s.autofilter->range, s.autofilter->criteria, out.dxfs);
}

// The last sort's settings, while the range holds the cells it held.
void sort_state(const Sheet& s, std::string& x) {
  const auto& kept = s.kept.sort;
  // The fingerprint is taken afresh over the sorted range and compared with the one stored at
  // reading, so an edit that changes it drops the sort settings as a whole.
  if (!kept || s.fingerprint(kept->ref) != kept->fingerprint) return;
  x += fmt::format(R"(<sortState ref="{}"{}>)", kept->ref.a1(), kept->attrs);
  for (const auto& [ref, attrs] : kept->conditions) x += fmt::format(R"(<sortCondition ref="{}"{}/>)", ref.a1(), attrs);
  x += "</sortState>";
}

void ignored_errors(const Sheet& s, std::string& x) {
  if (s.ignored_errors.empty()) return;
  x += "<ignoredErrors>";
  for (const auto& ie : s.ignored_errors) {
    x += fmt::format(R"(<ignoredError sqref="{}")", sqref(ie.ranges));
    // Bit i of the mask stands for entry i of kIgnoredChecks, so a mask of 5 selects entries 0 and
    // 2. Checks from kFirstLaterCheck on need a namespace prefix, which is declared just before
    // the second loop and only if one of them is set.
    for (std::size_t i = 0; i < f::kFirstLaterCheck; ++i)
      if (ie.checks & (1u << i)) x += fmt::format(R"( {}="1")", f::kIgnoredChecks[i]);
    if (ie.checks >> f::kFirstLaterCheck) x += fmt::format(R"( xmlns:x16r3="{}")", f::kLaterChecksNs);
    for (std::size_t i = f::kFirstLaterCheck; i < f::kIgnoredChecks.size(); ++i)
      if (ie.checks & (1u << i)) x += fmt::format(R"( x16r3:{}="1")", f::kIgnoredChecks[i]);
    x += "/>";
  }
  x += "</ignoredErrors>";
}

void merges(const Sheet& s, std::string& x) {
  std::size_t n = 0;
  std::string body;
  for (const auto& m : s.merges) {
    // A merge of one cell merges nothing and is left out. The count is taken after this test, so
    // it agrees with the elements written.
    if (m.cell_count() <= 1) continue;
    ++n;
    body += fmt::format(R"(<mergeCell ref="{}"/>)", m.a1());
  }
  if (n > 0) x += fmt::format(R"(<mergeCells count="{}">{}</mergeCells>)", n, body);
}

// ---- rules and links -----------------------------------------------------------------

std::vector<std::uint32_t> priorities(const Sheet& s) {
  std::vector<std::size_t> order(s.cond_formats.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return s.cond_formats[a].priority < s.cond_formats[b].priority; });
  std::vector<std::uint32_t> prio(order.size());
  // Kept extension rules carry the priorities they were read with, from the
  // same numbering: distinct stored priorities stay, so none is shared.
  bool stored = !s.kept_cond_formats.empty();
  // In sorted order duplicates are neighbours, so comparing with the one before finds them all.
  // With kept rules present, stored priorities 3, 1, 2 stay as they are; 2, 2, 5 contain a
  // duplicate and are renumbered 1, 2, 3. A zero also forces renumbering.
  for (std::size_t k = 0; stored && k < order.size(); ++k) {
    const std::uint32_t p = s.cond_formats[order[k]].priority;
    stored = p != 0 && (k == 0 || p != s.cond_formats[order[k - 1]].priority);
  }
  for (std::size_t k = 0; k < order.size(); ++k)
    prio[order[k]] = stored ? s.cond_formats[order[k]].priority : static_cast<std::uint32_t>(k + 1);
  return prio;
}

// The kept extension of the rule, while the rule is as it was read.
const f::KeptCondFormat* kept_extension(const Sheet& s, const f::CondFormat& cf) {
  for (const auto& kept : s.kept_cond_formats)
    if (kept.base && *kept.base == cf) return &kept;
  return nullptr;
}

// A kept extension's text with its formulas as they now stand.
std::string kept_rule_xml(const f::KeptCondFormat& kept) {
  constexpr std::string_view kOpen = "<xm:f>", kClose = "</xm:f>";
  std::string out;
  std::size_t from = 0;
  for (const std::string& formula : kept.formulas) {
    const std::size_t open = kept.xml.find(kOpen, from);
    const std::size_t close = open == std::string::npos ? open : kept.xml.find(kClose, open);
    if (close == std::string::npos) break;
    out.append(kept.xml, from, open + kOpen.size() - from);
    xml::push_esc(out, formula);
    from = close;
  }
  out.append(kept.xml, from);
  return out;
}

// The id of the one rule a kept extension holds.
std::string_view kept_id(const f::KeptCondFormat& kept) {
  xml::Reader r(kept.xml);
  for (auto ev = r.next(); ev != xml::Event::Eof && ev != xml::Event::Error; ev = r.next())
    if (ev == xml::Event::Start || ev == xml::Event::Empty)
      return xml::find_attr(r.content(), "id").value_or(std::string_view());
  return {};
}

void rules_and_links(const Sheet& s, const std::vector<std::uint32_t>& prio, write::Out& out, write::Rels& rels,
                     std::string& x) {
  // The index i also picks the rule's priority, so rules without ranges are skipped inside the
  // loop and not filtered out beforehand. Kept rules pass their id along, since the id is what
  // ties the rule here to its extension in extensions.
  for (std::size_t i = 0; i < s.cond_formats.size(); ++i) {
    const auto& cf = s.cond_formats[i];
    if (cf.ranges.empty()) continue;
    const f::KeptCondFormat* kept = kept_extension(s, cf);
    x += fmt::format(R"(<conditionalFormatting sqref="{}">{}</conditionalFormatting>)", sqref(cf.ranges),
                     rules::cf_rule_xml(cf, prio[i], out.dxfs, kept ? kept_id(*kept) : std::string_view()));
  }
  std::size_t nv = 0;
  std::string vals;
  for (const auto& v : s.validations) {
    if (v.ranges.empty()) continue;
    ++nv;
    vals += rules::validation_xml(v);
  }
  if (nv > 0) x += fmt::format(R"(<dataValidations count="{}">{}</dataValidations>)", nv, vals);

  std::string links;
  for (const auto& [cell, link] : s.hyperlinks) {
    // Decides on the trimmed target whether a link leaves the workbook. An outside address needs a
    // relationship, while a place inside the workbook is written as a plain location. A target
    // that is blank after trimming gives no element.
    const std::string_view t = quarn_core::unicode::trim(link.target);
    if (t.empty()) continue;
    const auto starts = [t](std::string_view p) {
      return t.size() >= p.size() && quarn_core::unicode::eq_ignore_ascii_case(t.substr(0, p.size()), p);
    };
    const bool outside =
        link.external || t.find("://") != std::string_view::npos || starts("mailto:") || starts("file:") || t.starts_with("\\\\");
    links += fmt::format(R"(<hyperlink ref="{}")", cell.a1());
    // The display text read, while the link leads where it did.
    const bool shown = link.display && link.display->first == link.target;
    if (outside) {
      std::string_view address = t;
      std::optional<std::string_view> location;
      std::size_t hash = t.find('#');
      // An address read with a "#" of its own splits where the file had it.
      if (const auto& read = link.file_address;
          read && t.starts_with(*read) && (t.size() == read->size() || t[read->size()] == '#'))
        hash = t.size() == read->size() ? std::string_view::npos : read->size();
      // A "#" in first place leaves no address in front of it, so such a target is kept whole.
      if (hash != std::string_view::npos && hash > 0) {
        address = t.substr(0, hash);
        location = t.substr(hash + 1);
      }
      links += fmt::format(R"( r:id="{}")", rels.add_external("hyperlink", address));
      if (location) links += fmt::format(R"( location="{}")", xml::esc_attr(*location));
      if (shown) links += fmt::format(R"( display="{}")", xml::esc_attr(link.display->second));
    } else {
      // The location attribute takes the reference without "#", so "#Sheet1!A1" becomes
      // "Sheet1!A1". The same text serves as display text when none was kept or the link has
      // moved.
      std::string_view loc = t;
      while (loc.starts_with('#')) loc.remove_prefix(1);
      links += fmt::format(R"( location="{}" display="{}")", xml::esc_attr(loc),
                           xml::esc_attr(shown ? std::string_view(link.display->second) : loc));
    }
    if (link.tooltip) links += fmt::format(R"( tooltip="{}")", xml::esc_attr(*link.tooltip));
    links += "/>";
  }
  if (!links.empty()) x += "<hyperlinks>" + links + "</hyperlinks>";
}

// `more`: extension elements written elsewhere (the slicer list).
void extensions(const Sheet& s, const std::vector<std::uint32_t>& prio, std::string_view more, std::string& x) {
  std::string bars;
  for (std::size_t i = 0; i < s.cond_formats.size(); ++i) {
    const auto& cf = s.cond_formats[i];
    const auto* bar = std::get_if<f::CfDataBar>(&cf.rule.v);
    // Only solid bars need an extension, as the base format has no way to turn the gradient off. A
    // bar with a kept extension is left to the next loop, which would otherwise write it a second
    // time.
    if (cf.ranges.empty() || !bar || bar->gradient || kept_extension(s, cf)) continue;
    bars += fmt::format(
        R"(<x14:conditionalFormatting><x14:cfRule type="dataBar" id="{}"><x14:dataBar gradient="0">{}{})"
        R"(</x14:dataBar></x14:cfRule><xm:sqref>{}</xm:sqref></x14:conditionalFormatting>)",
        rules::solid_bar_id(prio[i]), rules::x14_cfvo(bar->min), rules::x14_cfvo(bar->max), sqref(cf.ranges));
  }
  for (const auto& kept : s.kept_cond_formats)
    if (!kept.ranges.empty() && (!kept.base || std::ranges::find(s.cond_formats, *kept.base) != s.cond_formats.end()))
      bars += fmt::format(R"(<x14:conditionalFormatting>{}<xm:sqref>{}</xm:sqref></x14:conditionalFormatting>)",
                          kept_rule_xml(kept), sqref(kept.ranges));
  // Covers all that may go into the list, as an extLst without content should not be written. An
  // additional extension has to be added to this test.
  if (bars.empty() && s.sparklines.empty() && more.empty() && s.layout_view.empty()) return;
  x += "<extLst>";
  if (!bars.empty())
    x += fmt::format(
        R"(<ext uri="{{78C0D931-6437-407d-A8EE-F0AAD7539E65}}" xmlns:x14="{}" xmlns:xm="{}"><x14:conditionalFormattings>{}</x14:conditionalFormattings></ext>)",
        kX14Ns, kXmNs, bars);
  if (!s.sparklines.empty()) {
    x += fmt::format(R"(<ext uri="{{05C60535-1F16-4fd2-B633-F4F36F0B64E0}}" xmlns:x14="{}"><x14:sparklineGroups xmlns:xm="{}">)",
                     kX14Ns, kXmNs);
    for (const auto& sp : s.sparklines) {
      const std::string_view type = sp.kind == f::SparklineKind::Column   ? R"( type="column")"
                                    : sp.kind == f::SparklineKind::WinLoss ? R"( type="stacked")"
                                                                           : "";
      const std::string color = sp.color.is_auto() ? std::string(R"(rgb="FF376092")") : styles::color_attrs(sp.color);
      // The formula needs a sheet name to be understood in the extension, so a source without "!"
      // gets this sheet's quoted name in front.
      const std::string source = sp.source.find('!') != std::string::npos
                                     ? sp.source
                                     : quarn_core::addr::quote_sheet(s.name) + "!" + sp.source;
      // The whole set of colours and the line weight: a reader that fills in
      // defaults of its own for the missing ones draws other sparklines.
      x += fmt::format(
          R"(<x14:sparklineGroup lineWeight="0.75" displayEmptyCellsAs="gap"{}{}><x14:colorSeries {}/>)"
          R"(<x14:colorNegative rgb="FFD00000"/><x14:colorAxis rgb="FF000000"/><x14:colorMarkers rgb="FFD00000"/>)"
          R"(<x14:colorFirst rgb="FFD00000"/><x14:colorLast rgb="FFD00000"/><x14:colorHigh rgb="FFD00000"/>)"
          R"(<x14:colorLow rgb="FFD00000"/><x14:sparklines><x14:sparkline><xm:f>{}</xm:f><xm:sqref>{}</xm:sqref>)"
          R"(</x14:sparkline></x14:sparklines></x14:sparklineGroup>)",
          type, sp.markers ? R"( markers="1")" : "", color, xml::esc(source), sp.cell.a1());
    }
    x += "</x14:sparklineGroups></ext>";
  }
  x += more;
  x += s.layout_view;
  x += "</extLst>";
}

// ---- page setup ---------------------------------------------------------------------

// `kept`: settings kept from the file (gridLinesSet).
void print_options(const f::PrintSettings& p, std::string_view kept, std::string& x) {
  if (!p.center_h && !p.center_v && !p.headings && !p.gridlines && kept.empty()) return;
  x += "<printOptions";
  if (p.center_h) x += R"( horizontalCentered="1")";
  if (p.center_v) x += R"( verticalCentered="1")";
  if (p.headings) x += R"( headings="1")";
  if (p.gridlines) x += R"( gridLines="1")";
  x += kept;
  x += "/>";
}

// An id of 0 would be a break before the first row or column and is skipped. The span given as max
// is the last index across the break: the last column for row breaks, the last row for column
// breaks. All breaks written are manual, which is why both counts are the same number.
void breaks(std::string_view name, const std::vector<std::uint32_t>& ids, std::string_view max, std::string& x) {
  std::size_t n = 0;
  std::string body;
  for (std::uint32_t id : ids) {
    if (id == 0) continue;
    ++n;
    body += fmt::format(R"(<brk id="{}" max="{}" man="1"/>)", id, max);
  }
  if (n > 0) x += fmt::format(R"(<{0} count="{1}" manualBreakCount="{1}">{2}</{0}>)", name, n, body);
}

// Fields of the model come first and attributes kept from the file fill in the rest. The order
// matters: a name in `written` blocks the kept attribute, and an attribute given twice would make
// the XML invalid.
void page_setup(const f::PrintSettings& p, const f::SourcePageSetup* src, bool landscape,
                const std::optional<std::string>& setup_id, std::string& x) {
  x += "<pageSetup";
  // The attributes written from the fields, for the kept ones to give way.
  std::vector<std::string_view> written;
  const auto put = [&](std::string_view name, auto value) {
    x += fmt::format(R"( {}="{}")", name, value);
    written.push_back(name);
  };
  if (const auto code = tables::paper_id(p.paper); code && *code != 1) put("paperSize", *code);
  if (p.scale != 100 && p.scale >= 10 && p.scale <= 400) put("scale", p.scale);
  if (p.fit_to) {
    put("fitToWidth", p.fit_to->first);
    put("fitToHeight", p.fit_to->second);
  }
  if (p.page_order == f::PageOrder::OverThenDown) put("pageOrder", "overThenDown");
  if (landscape) put("orientation", "landscape");
  else if (!src || src->orientation) put("orientation", "portrait");
  if (src) {
    const bool same_paper = p.paper == src->paper;
    for (const auto& [name, value] : src->attrs) {
      if (std::find(written.begin(), written.end(), name) != written.end()) continue;
      // The kept paper attributes describe the paper that was read, so all three are dropped once
      // another paper is chosen. Otherwise an old custom size could stand beside the new one.
      if (!same_paper && (name == "paperSize" || name == "paperHeight" || name == "paperWidth")) continue;
      x += ' ' + name + "=\"" + xml::esc_attr(value) + '"';
    }
  }
  if (setup_id) x += fmt::format(R"( r:id="{}")", *setup_id);
  x += "/>";
}

void header_footer(const f::PrintSettings& p, std::string& x) {
  const bool texts = !p.header.empty() || !p.footer.empty() || !p.first_header.empty() || !p.first_footer.empty() ||
                     !p.even_header.empty() || !p.even_footer.empty();
  // The last two flags are on by default in the format, so turning either off is enough to need
  // the element, even without any text.
  if (texts || p.different_first || p.different_odd_even || !p.hf_scale_with_doc || !p.hf_align_with_margins) {
    x += "<headerFooter";
    if (p.different_odd_even) x += R"( differentOddEven="1")";
    if (p.different_first) x += R"( differentFirst="1")";
    if (!p.hf_scale_with_doc) x += R"( scaleWithDoc="0")";
    if (!p.hf_align_with_margins) x += R"( alignWithMargins="0")";
    std::string kids;
    // The order of this list is the order the schema demands for the child elements.
    const std::pair<std::string_view, const std::string*> items[] = {
        {"oddHeader", &p.header},        {"oddFooter", &p.footer},         {"evenHeader", &p.even_header},
        {"evenFooter", &p.even_footer}, {"firstHeader", &p.first_header}, {"firstFooter", &p.first_footer}};
    for (const auto& [name, text] : items)
      if (!text->empty()) kids += fmt::format("<{0}>{1}</{0}>", name, xml::esc(*text));
    x += kids.empty() ? "/>" : ">" + kids + "</headerFooter>";
  }
}

// A sheet read from a package writes the pageMargins and pageSetup it had,
// and one it had not only once its settings leave the defaults; a sheet
// made here writes both.
void page_elements(const f::PrintSettings& p, const std::optional<std::string>& setup_id, std::string& x) {
  const f::PrintSettings defaults;
  const f::SourcePageSetup* src = p.source ? &*p.source : nullptr;
  const auto& m = p.margins;
  if (!src || src->margins || m != defaults.margins)
    x += fmt::format(R"(<pageMargins left="{}" right="{}" top="{}" bottom="{}" header="{}" footer="{}"/>)",
                     xml::num(m[f::kMarginLeft]), xml::num(m[f::kMarginRight]), xml::num(m[f::kMarginTop]),
                     xml::num(m[f::kMarginBottom]), xml::num(m[f::kMarginHeader]), xml::num(m[f::kMarginFooter]));
  const bool landscape = p.orientation == f::Orientation::Landscape;
  const bool settings = p.paper != defaults.paper || p.scale != defaults.scale || p.fit_to ||
                        p.page_order != defaults.page_order || landscape;
  // A relationship id alone is reason enough to write pageSetup, as the id is one of its
  // attributes and would have no other place to go.
  if (!src || src->setup || settings || setup_id) page_setup(p, src, landscape, setup_id, x);
  header_footer(p, x);
  breaks("rowBreaks", p.row_breaks, "16383", x);
  breaks("colBreaks", p.col_breaks, "1048575", x);
}

}  // namespace

// Joins references with single spaces, for example "A1:B2 D4". No ranges give an empty string, so
// most callers here test for that before they write an element.
std::string sqref(std::span<const RangeRef> ranges) {
  std::string out;
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (i > 0) out += ' ';
    out += ranges[i].a1();
  }
  return out;
}

// Compares with a record in which hidden is the only setting, so a hidden row that also has a
// height, a style or an outline level does not count.
bool hidden_only(const LineInfo& info) {
  LineInfo hidden;
  hidden.hidden = true;
  return info == hidden;
}

// True when the rows that are hidden and nothing else outnumber the rows with no record. Of
// 1,048,576 rows with 600,000 recorded, all merely hidden, 448,576 are left, so the sheet hides by
// default. Runs must not overlap or pass the sheet's end, because the subtraction is unsigned and
// would wrap.
bool rows_hidden_by_default(const Sheet& sheet) {
  std::uint64_t recorded = 0, hidden = 0;
  for (const quarn_model::lines::Run& r : sheet.rows) {
    recorded += r.count();
    if (hidden_only(r.info)) hidden += r.count();
  }
  return hidden > 0 && hidden > quarn_model::sheet::kRowCount - recorded;
}

std::string width_text(float px) { return xml::num(quarn_model::line_size::pixels_to_width(px)); }

std::string height_text(float px) { return xml::num(quarn_model::line_size::pixels_to_points(px)); }

namespace {

// A table the save writes, with an `autoFilter` element of its own.
bool written(const f::Table& t) { return !(t.totals_row && t.range.height() < 2); }
bool shows_buttons(const f::Table& t) { return written(t) && t.header_row && t.filter_button; }

}  // namespace

// Finds the table that can take over the sheet's filter: it must show filter buttons, have no
// criteria of its own and contain the filter's whole range. The first match wins. prepare compares
// the returned address with its loop variable, so the result must point into sheet.tables.
const f::Table* autofilter_table(const Sheet& sheet) {
  const auto& af = sheet.autofilter;
  if (!af) return nullptr;
  for (const auto& t : sheet.tables)
    if (shows_buttons(t) && t.filter.empty() && contains(t.range, af->range)) return &t;
  return nullptr;
}

// A filter that touches a table with buttons but cannot be handed to it is not written at all,
// because a sheet filter may not overlap a table's. The table test has to come first, since a
// table that holds the filter overlaps it as well.
FilterPlace autofilter_place(const Sheet& sheet) {
  if (!sheet.autofilter) return FilterPlace::None;
  if (autofilter_table(sheet)) return FilterPlace::Table;
  for (const auto& t : sheet.tables)
    if (shows_buttons(t) && overlaps(t.range, sheet.autofilter->range)) return FilterPlace::None;
  return FilterPlace::Sheet;
}

// Gathers what the cell writer and the table writer must agree on. Tables are copied, so the
// filter moved into one changes the copy and leaves the workbook as it was.
Prepared prepare(const Sheet& sheet) {
  Prepared p;
  const f::Table* holder = autofilter_table(sheet);
  for (const auto& t : sheet.tables) {
    if (!written(t)) continue;
    auto copy = t;
    if (&t == holder) {
      // The table counts its columns from its own first one.
      const std::uint32_t shift = sheet.autofilter->range.start.col - t.range.start.col;
      copy.filter = sheet.autofilter->criteria;
      for (auto& [column, criterion] : copy.filter) column += shift;
    }
    auto names = parts::table_columns(copy);
    p.tables.emplace_back(std::move(copy), std::move(names));
  }
  for (const auto& [t, names] : p.tables) {
    if (!t.header_row) continue;
    for (std::size_t i = 0; i < names.size(); ++i)
      p.headers.emplace(CellRef{t.range.start.row, t.range.start.col + static_cast<std::uint32_t>(i)}, names[i]);
  }
  for (const auto& [anchor, range] : sheet.spill_ranges) {
    if (range.cell_count() <= 1) continue;
    const auto* c = sheet.cells.get(anchor.row, anchor.col);
    // Records spills whose anchor holds Python code or a formula without array data of its own.
    // Spills of one cell are passed over, as there is nothing beside the anchor.
    if (c && (c->py || (c->formula && !c->formula->array))) p.kept_spills.emplace(anchor, range);
  }
  // The spill values inside each range, walked row by row over at most a
  // million positions of the range.
  for (const auto& [anchor, range] : sheet.spill_ranges) {
    if (range.cell_count() <= 1) continue;
    const std::uint64_t w = range.width();
    for (std::uint32_t r = range.start.row; r <= range.end.row; ++r) {
      const std::uint64_t row_base = (std::uint64_t{r} - range.start.row) * w;
      // Positions are counted across the range's full width, whether or not they hold a value. In
      // a range 16,384 columns wide, row offset 61 starts at position 999,424 and is still walked
      // for 576 columns; offset 62 starts at 1,015,808 and ends the walk.
      if (row_base >= kSpillWalk) break;
      for (auto it = sheet.spill_values.lower_bound(CellRef{r, range.start.col});
           it != sheet.spill_values.end() && it->first.row == r && it->first.col <= range.end.col; ++it) {
        if (row_base + (it->first.col - range.start.col) >= kSpillWalk) break;
        if (it->first == anchor) continue;
        const auto* c = sheet.cells.get(r, it->first.col);
        // A cell with a formula or value of its own wins over the spill. A cell that is empty
        // apart from, say, a style still takes the spilled value.
        if (c && (c->formula || !c->value.is_empty())) continue;
        p.spilled.insert_or_assign(it->first, it->second);
      }
      if (r == quarn_core::addr::kLastRow) break;
    }
  }
  return p;
}

// Fills the piece that write_sheet set aside, so it must run after it and only once, as it
// appends. The ids are taken by the table's position in sheet.pivots. A table with no id, or an
// empty one, loses its selection, since the element cannot do without the relationship.
void write_pivot_selections(const Sheet& sheet, std::span<const std::string> ids, SheetOut& res) {
  if (!res.pivot_piece) return;
  std::string& x = res.xml[*res.pivot_piece];
  for (const auto& [kept, t] : pivot_selections_of(sheet))
    if (t < ids.size() && !ids[t].empty())
      x += fmt::format(R"(<pivotSelection{} r:id="{}">{}</pivotSelection>)", kept->attrs, ids[t], kept->content);
}

// Call order here is the element order of the worksheet schema, so moving a call makes a file that
// readers may refuse. An index past the last sheet returns an empty result.
SheetOut write_sheet(const Workbook& workbook, std::size_t index, bool selected, write::Out& out) {
  SheetOut res;
  if (index >= workbook.sheets.size()) return res;
  const Sheet& s = *workbook.sheets[index];
  const Prepared prep = prepare(s);
  const std::uint64_t style_count = workbook.styles.size();
  res.xml.emplace_back();
  std::string& head = res.xml.back();
  head += write::kXmlDecl;
  head += fmt::format(R"(<worksheet xmlns="{}" xmlns:r="{}")", write::kMainNs, write::kOfficeRelNs);
  root_extras(s, head);
  head += '>';
  sheet_pr(s, head);
  dimension(s, prep, head);
  sheet_views(s, selected, head);
  // The selections inside PivotTables name the tables' relationships, which
  // the caller adds after this: they take a piece of their own it fills.
  if (!pivot_selections_of(s).empty()) {
    // The position is stored and not a reference, since adding further pieces can move the
    // strings. Two pieces are added: the one to be filled later and the one that carries on after
    // it.
    res.pivot_piece = res.xml.size();
    res.xml.emplace_back();
    res.xml.emplace_back();
  }
  std::string& frame = res.xml.back();
  frame += "</sheetView></sheetViews>";
  // Compared as finished text, so a change in a single attribute is enough to have the element
  // written.
  if (std::string format = format_pr_xml(s); format != s.kept.absent_format_pr) frame += format;
  cols(s, style_count, frame);
  // Over the cap, the pieces end without the closing tag and are no complete sheet, so the caller
  // has to look at over_cap before using them.
  if (!write_sheet_data(s, workbook, index, prep, out, res.xml, out.part_cap)) {
    res.over_cap = true;
    return res;
  }
  // Fetched anew because write_sheet_data is given the list of pieces and may have added to it;
  // `frame` must not be used from here on.
  std::string& x = res.xml.back();
  x += s.kept.calc_pr;
  protection(s, x);
  protected_ranges(s, x);
  sheet_autofilter(s, out, x);
  sort_state(s, x);
  merges(s, x);
  x += s.kept.phonetic_pr;
  // Worked out once and handed to both rules_and_links and extensions, which derive matching ids
  // from it.
  const auto prio = priorities(s);
  rules_and_links(s, prio, out, res.rels, x);
  print_options(s.print, s.kept.print_options, x);
  // Runs before page_elements because the page setup needs the relationship id it yields. The same
  // object supplies the other kept elements further down, each at its own place in the order.
  const auto kept = passthrough::SheetKept::write(s, res.rels, out);
  page_elements(s.print, kept.page_setup_id(), x);
  x += kept.custom_properties();
  ignored_errors(s, x);
  // Planned before the drawing and the tables are written, with the table counter as it stands
  // now. The drawing and the slicer list both work from this one plan.
  const auto slicers = parts::plan_slicers(workbook, s, prep.tables, out.table_ids + 1, out);
  std::string drawing = parts::write_drawing(workbook, index, out, res.rels, slicers);
  // A drawing made from the model replaces the kept one; the kept text is used only when there is
  // nothing new to draw.
  x += drawing.empty() ? kept.drawing() : drawing;
  if (!s.comments.empty()) {
    x += parts::write_notes(s, index, out, res.rels, kept);
  } else if (const auto vml = kept.lone_vml(res.rels, out)) {
    x += fmt::format(R"(<legacyDrawing r:id="{}"/>)", *vml);
  }
  x += kept.elements();
  x += parts::write_tables(prep.tables, out, res.rels);
  const std::string slicer_list = parts::write_slicers(slicers, out, res.rels);
  extensions(s, prio, slicer_list, x);
  x += "</worksheet>";
  return res;
}

}  // namespace quarn_xlsx::sheet_write
