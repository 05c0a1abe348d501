/*
 * Builds a PivotTable from a range, table or selection, and copies the records behind one of its
 * values to a sheet of their own. Creation settles the destination, source text, field names and
 * table name against the current workbook, then runs one transaction that places the fields,
 * stores the table and refreshes it. The source must become text before a sheet goes in, because
 * the new sheet takes over the active index. Commands that insert a sheet also add an entry to the
 * document's kept selections, but only after the transaction has succeeded.
 */
#include "engine/cmd/pivot/create.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "core/workers.h"
#include "core/unicode.h"
#include "engine/cmd/pivot/fields.h"
#include "engine/cmd/pivot/params.h"
#include "engine/base/display.h"
#include "engine/params.h"
#include "engine/pivot/sheets.h"
#include "pivot/compute.h"
#include "engine/base/text_width.h"
#include "engine/pivot/refresh.h"
#include "pivot/source.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/store.h"
#include "model/style/style.h"

namespace quarn_engine::cmd::pivot::create {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_core::unicode::eq_ignore_ascii_case;
using quarn_core::unicode::trim;
using quarn_pivot::range_text;
using quarn_pivot::Source;
using quarn_model::DefinedName;
using quarn_model::PivotCalcField;
using quarn_model::PivotDateGroup;
using quarn_model::PivotField;
using quarn_model::PivotFilter;
using quarn_model::PivotValue;

constexpr std::string_view kId = "insert.pivotTable";
// Limit on the entries taken from one area's list; field_list drops the rest without an error.
constexpr std::size_t kMaxEntries = 512;

// Names are unique across the whole workbook, not per sheet, and ASCII case does not tell them
// apart: once `Sales` exists, `SALES` is taken too.
bool name_taken(const Workbook& wb, std::string_view name) {
  for (const auto& s : wb.sheets)
    for (const PivotTable& p : s->pivots)
      if (eq_ignore_ascii_case(p.name, name)) return true;
  return false;
}

std::string_view sort_word(quarn_model::PivotSort s) {
  // Indexed by the enumerator's number, so the words must stay in the order of PivotSort. A new
  // enumerator needs a word here, or the lookup reads past the array.
  constexpr std::string_view kWords[] = {"asc", "desc", "none"};
  return kWords[static_cast<std::size_t>(s)];
}

// The model's PascalCase name with its first letter lowered.
std::string camel(std::string_view pascal) {
  std::string out(pascal);
  // The test keeps the index valid for an empty name. Only the first letter changes, so
  // `RunningTotal` becomes `runningTotal`.
  if (!out.empty()) out[0] = quarn_core::unicode::ascii_lower(out[0]);
  return out;
}

// A date field grouped at two levels gives two entries with the same `field` and a different
// `group`, in the order they stand on the axis.
Json axis_json(const std::vector<PivotField>& list) {
  Json out = Json::array();
  for (const PivotField& f : list)
    out.push_back(Json{{"collapsed", f.collapsed_items},
                       {"field", f.source_col},
                       {"group", camel(quarn_model::features::name(f.date_group))},
                       {"sort", sort_word(f.sort)}});
  return out;
}

// The defaults describe a new sheet with the table starting at A3, as the indexes count from zero.
// `sheet` has a meaning only when `new_sheet` is false; otherwise the index is known once the
// sheet has been inserted.
struct Destination {
  bool new_sheet = true;
  std::size_t sheet = 0;
  CellRef anchor{2, 0};
};

Result<Destination> destination(const Session& session, const Json& params) {
  // Dereferenced without a test, so the caller must already have made sure that a document is
  // active.
  const DocState& doc = *session.active_doc();
  const Workbook& wb = *doc.workbook;
  auto text = params::text_param(params, "destination");
  // `location` is read only when `destination` is absent. With neither, the text is `new`, and a
  // blank text means the same.
  if (!text) text = params::text_param(params, "location");
  const std::string_view t = trim(text.value_or("new"));
  if (t.empty() || eq_ignore_ascii_case(t, "new")) return Destination{};
  const auto split = quarn_core::addr::split_sheet(t);
  // Text without a sheet name refers to the active sheet, so that is the starting value and a
  // named sheet replaces it below.
  Destination d{false, wb.active_sheet(), {}};
  if (split.sheet) {
    const auto found = ::quarn_engine::params::named_sheet(wb, *split.sheet, kId);
    QUARN_TRY(found);
    d.sheet = *found;
  }
  const auto range = RangeRef::parse(split.rest);
  if (!range) return std::unexpected(bad(kId, fmt::format("not a cell: `{}`", t)));
  // A range is accepted but only its first corner counts: `Sheet2!C5:D9` puts the table at C5 of
  // Sheet2.
  d.anchor = range->start;
  return d;
}

// Places one entry of an area list, with a date grouping for rows and columns.
Result<void> place_entry(PivotTable& p, const Source& source, std::string_view area, const Json& entry) {
  // A plain string carries no function, caption or grouping, so add_to_area picks the defaults.
  if (entry.is_string())
    return fields::add_to_area(p, source, {std::nullopt, kId, entry.get_ref<const std::string&>(), area, {}, {}});
  if (!entry.is_object()) return std::unexpected(bad(kId, "fields are names or {field, func?, name?}"));
  const auto field = params::text_param(entry, "field");
  if (!field) return std::unexpected(bad(kId, "a field object needs `field`"));
  auto func = params::func_text(kId, entry);
  QUARN_TRY(func);
  std::optional<std::string> caption;
  if (const auto name = params::text_param(entry, "name")) caption = std::string(*name);
  // A grouping the command does not know is refused, never dropped.
  std::optional<PivotDateGroup> group;
  // A null `group` counts as absent. Any other value that isn't a string is dumped to text, so
  // grouping_text gets to judge it instead of it being skipped here.
  if (const Json* g = ::quarn_engine::params::member(entry, "group"); g != nullptr && !g->is_null()) {
    auto read = params::grouping_text(kId, g->is_string() ? g->get_ref<const std::string&>() : g->dump());
    QUARN_TRY(read);
    group = *read;
  }
  // An unknown field is not refused yet: `col` stays empty, `grouped` becomes false, and
  // add_to_area below reports the error. A valid grouping takes effect only on the row or column
  // axis and only for a numeric source column; elsewhere the field is placed ungrouped.
  const auto col = source.col(*field);
  const bool grouped = group && *group != PivotDateGroup::None && (area == "rows" || area == "columns") && col &&
                       source.numeric[*col];
  const auto named = [&](const PivotField& f) { return quarn_pivot::same_field(f.source_col, *field); };
  // Another level of a date already grouped on an axis (years, then months)
  // is a field of its own, as files keep it, rather than a move of the first.
  const auto other_level = [&](const PivotField& f) {
    return named(f) && f.date_group != PivotDateGroup::None && f.date_group != *group;
  };
  // `other_level` reads `*group`, so `grouped` has to be tested first. With Date by years in the
  // rows, an entry for Date by months takes this branch and becomes a second field. Repeating
  // years at that point does not, and goes through add_to_area as a move.
  if (grouped && (std::ranges::any_of(p.rows, other_level) || std::ranges::any_of(p.columns, other_level))) {
    const auto same_level = [&](const PivotField& f) { return named(f) && f.date_group == *group; };
    // With two levels already present, asking again for one of them changes nothing, not even its
    // place.
    if (std::ranges::any_of(p.rows, same_level) || std::ranges::any_of(p.columns, same_level)) return {};
    // This branch bypasses add_to_area, so it has to apply the limit on axis fields itself.
    if (p.rows.size() + p.columns.size() >= fields::kMaxAxisFields)
      return std::unexpected(
          other(fmt::format("A PivotTable can have at most {} row and column fields.", fields::kMaxAxisFields)));
    PivotField level;
    // Stored in the source's spelling rather than the caller's, as add_to_area does for the other
    // fields.
    level.source_col = source.names[*col];
    level.date_group = *group;
    fields::insert_axis_field(p, area == "rows", std::move(level), std::nullopt);
    return {};
  }
  // The grouping is not part of the request, so it is set afterwards on the field this call has
  // placed.
  if (auto r = fields::add_to_area(p, source, {std::nullopt, kId, *field, area, caption, *func}); !r) return r;
  if (!grouped) return {};
  // add_to_area takes the field off both axes before inserting it, so at most one match exists and
  // searching the rows first cannot pick a stale one.
  if (auto it = std::ranges::find_if(p.rows, named); it != p.rows.end())
    it->date_group = *group;
  else if (auto jt = std::ranges::find_if(p.columns, named); jt != p.columns.end())
    jt->date_group = *group;
  return {};
}

// The document's kept selections follow the sheet inserted at `pos`.
void keep_selection_at(DocState& doc, std::size_t pos) {
  auto& kept = doc.sheet_selections;
  // The position is clamped to the list's length, so a list holding fewer entries than there are
  // sheets gets the new one at its end. Entries from `pos` on move up by one, in step with their
  // sheets.
  kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(std::min(pos, kept.size())), Selection::a1());
}

}  // namespace

Result<std::string> source_param(const Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Workbook& wb = *doc->workbook;
  const std::size_t active = wb.active_sheet();
  // The active index can lie outside the sheet list, and the name on the next line needs an
  // existing sheet.
  if (active >= wb.sheet_count()) return std::unexpected(EngineError::no_workbook());
  const std::string& sheet_name = wb.sheet(active)->name;
  auto given = params::text_param(params, "source");
  // `source` wins over `range` when both are given. Blank text falls through to the selection,
  // just like a missing parameter.
  if (!given) given = params::text_param(params, "range");
  std::string_view text = given ? trim(*given) : std::string_view();
  if (!text.empty()) {
    while (!text.empty() && text.front() == '=') text.remove_prefix(1);
    // Text with a `!` names its own sheet and is passed on as written. A bare `A1:C9` gets the
    // active sheet's name, and text that doesn't parse as a range, such as a table name, is
    // returned unchanged for the reader to resolve.
    if (text.find('!') != std::string_view::npos) return std::string(text);
    if (const auto r = RangeRef::parse(text)) return range_text(sheet_name, *r);
    return std::string(text);
  }
  const auto& sheet = *wb.sheet(active);
  const CellRef at = doc->selection.active;
  // The table's name is stored rather than its range, and this test comes before the selected
  // range, so a selection whose active cell is in a table yields the whole table.
  if (const auto* table = sheet.table_at(at.row, at.col)) return table->name;
  // With several selected ranges the last one is used; with none, the active cell stands in as a
  // range of one cell.
  RangeRef range = doc->selection.ranges.empty() ? RangeRef::cell(at) : doc->selection.ranges.back();
  if (range.start != range.end) {
    // Selecting whole columns would otherwise bring in every row of the sheet. A range that does
    // not meet the used range is left as it is.
    if (const auto used = sheet.used_range())
      if (const auto cut = RangeRef::intersection(range, *used)) range = *cut;
  } else {
    // A single cell stands for the block of data around it.
    range = selection::current_region(sheet, at.row, at.col);
  }
  // One cell is refused only when it is empty; a lone cell with a value goes on to the field
  // reader, which decides.
  if (range.start == range.end && sheet.value(range.start.row, range.start.col).is_empty())
    return std::unexpected(other(
        "The reference isn't valid. Select a cell in a range with labeled columns, or pass `source`."));
  return range_text(sheet_name, range);
}

std::string next_pivot_name(const Workbook& workbook) {
  // Takes the lowest free number, so with PivotTable1 and PivotTable3 present the result is
  // PivotTable2. The loop ends because a workbook holds finitely many tables.
  for (std::uint64_t n = 1;; ++n) {
    std::string name = fmt::format("PivotTable{}", n);
    if (!name_taken(workbook, name)) return name;
  }
}

std::uint32_t next_pivot_id(const Workbook& workbook) {
  constexpr std::uint32_t kTop = std::numeric_limits<std::uint32_t>::max();
  // Kept optional to tell a workbook without PivotTables, which starts at 1, from one whose
  // highest id is 0.
  std::optional<std::uint32_t> highest;
  for (const auto& s : workbook.sheets)
    for (const PivotTable& p : s->pivots) highest = std::max(highest.value_or(0), p.id);
  // One above the highest id, held at the top value because adding one there would wrap to 0.
  const std::uint32_t candidate = !highest ? 1 : (*highest == kTop ? kTop : *highest + 1);
  const auto free = workbook.free_object_ids(1);
  // The larger of the two candidates is used: with highest id 7 and 5 as the first free object id
  // the result is 8, and with 12 free it is 12.
  return free.empty() ? kTop : std::max(free.front(), candidate);
}

std::size_t insert_sheet_before_active(Workbook& workbook) {
  // The active index itself is not changed. Inserting at that index is what makes the new sheet
  // active and moves the former one to the right.
  const std::size_t k = std::min<std::size_t>(workbook.active_sheet(), workbook.sheet_count());
  workbook.sheets.insert(workbook.sheets.begin() + static_cast<std::ptrdiff_t>(k),
                         quarn_model::SheetRef::make(quarn_model::sheet::Sheet(workbook.next_sheet_name())));
  // Sheet-scoped names store an index, so those at or after the insertion move with their sheets.
  // With a sheet inserted at 1, scopes 1 and 2 become 2 and 3, while scope 0 stays.
  for (DefinedName& n : workbook.names)
    if (n.scope && *n.scope >= k) ++*n.scope;
  return k;
}

std::vector<Json> field_list(const Json* param) {
  if (param == nullptr) return {};
  // A single string is treated as a list of one. An object, number or other type gives an empty
  // list, so the area is left empty rather than refused.
  if (param->is_string()) return {*param};
  if (!param->is_array()) return {};
  const std::size_t n = std::min(param->size(), kMaxEntries);
  return std::vector<Json>(param->begin(), param->begin() + static_cast<std::ptrdiff_t>(n));
}

Result<Json> insert_pivot(Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Workbook& now = *doc->workbook;
  // Not unwrapped yet: a bad destination is reported only after problems with the source and the
  // name, while a protected structure is reported before them.
  auto dest = destination(session, params);
  if (dest && dest->new_sheet && now.protected_structure)
    return std::unexpected(other("The workbook is protected and cannot be changed."));
  auto source_text = source_param(session, params);
  // Must run before the transaction: a bare range is tied here to the sheet that is active now,
  // not to the empty one inserted later.
  QUARN_TRY(source_text);
  // The fields are checked here; the refresh reads the rows.
  auto source = quarn_engine::pivot::read_fields(now, *source_text, now.active_sheet());
  if (!source) return std::unexpected(other(std::move(source.error())));
  std::string name;
  // A name of blanks only counts as not given and gets a generated one, while a given name that is
  // taken is refused rather than numbered.
  if (const auto given = params::text_param(params, "name"); given && !trim(*given).empty()) {
    name = std::string(trim(*given));
    if (name_taken(now, name)) return std::unexpected(other("A PivotTable with that name already exists."));
  } else {
    name = next_pivot_name(now);
  }
  QUARN_TRY(dest);
  const bool replace = params::replace_param(params);
  const auto member = [&](std::string_view key) { return ::quarn_engine::params::member(params, key); };
  // The order decides where a repeated field ends up, since placing it on an axis or in the
  // filters takes it off the axes. A field listed in both `rows` and `filters` finishes in the
  // filters. Values leave the axes alone, so a field can be on an axis and summarised at once.
  const std::pair<std::string_view, std::vector<Json>> areas[] = {{"rows", field_list(member("rows"))},
                                                                  {"columns", field_list(member("columns"))},
                                                                  {"values", field_list(member("values"))},
                                                                  {"filters", field_list(member("filters"))}};
  // Set inside the transaction and read after it, so the kept selections are touched only when a
  // sheet went in.
  std::optional<std::size_t> inserted;
  const auto body = [&](tx::Ctx& ctx) -> Result<Json> {
    Workbook& wb = ctx.workbook;
    PivotTable p;
    p.id = next_pivot_id(wb);
    // For a new sheet this is replaced by the index that insert_sheet_before_active returns.
    std::size_t sheet = dest->sheet;
    if (dest->new_sheet) {
      sheet = insert_sheet_before_active(wb);
      inserted = sheet;
    }
    p.name = name;
    p.source = *source_text;
    p.anchor = dest->anchor;
    // The first entry that is refused ends the command with its error, before the table is stored
    // on a sheet.
    for (const auto& [area, entries] : areas)
      for (const Json& entry : entries)
        if (auto r = place_entry(p, *source, area, entry); !r) return std::unexpected(r.error());
    auto s = ctx.sheet_mut(sheet);
    QUARN_TRY(s);
    (*s)->pivots.push_back(std::move(p));
    // refresh finds the table by sheet and index, so it has to be stored first. As it was just
    // appended, its index is the last one.
    auto range = quarn_engine::pivot::refresh(wb, sheet, (*s)->pivots.size() - 1, replace);
    if (!range) return std::unexpected(other(std::move(range.error())));
    ctx.selection = Selection::at(dest->anchor.row, dest->anchor.col);
    ctx.full_recalc = true;
    return Json{{"anchor", dest->anchor.a1()},
                {"fields", source->names},
                {"id", wb.sheet(sheet)->pivots.back().id},
                {"name", name},
                {"range", range->a1()},
                {"sheet", wb.sheet(sheet)->name},
                {"source", *source_text}};
  };
  // A call that adds a sheet goes through tx::commit, and one that writes to an existing sheet
  // goes through tx::edit.
  auto out = dest->new_sheet ? tx::commit(session, body) : tx::edit(session, body);
  if (!out) return out;
  if (inserted) keep_selection_at(*session.active_doc(), *inserted);
  return out;
}

Result<Json> summarize_table(Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const Workbook& wb = *doc->workbook;
  std::string table;
  if (const auto given = params::text_param(params, "table")) {
    // A given name that matches no table leaves `table` empty and leads to the error below; there
    // is no fallback to the selection.
    if (const auto found = wb.table(*given)) table = std::as_const(wb.sheet(found->first)->tables)[found->second].name;
  } else if (wb.active_sheet() < wb.sheet_count()) {
    const CellRef at = doc->selection.active;
    if (const auto* t = wb.sheet(wb.active_sheet())->table_at(at.row, at.col)) table = t->name;
  }
  if (table.empty()) return std::unexpected(EngineError::not_available("table.summarizePivot", "select a cell in a table"));
  // The table replaces any `source` the caller passed, and source_param prefers `source` to
  // `range`, so neither can redirect the command.
  Json next = with(params, "source", table);
  next.erase("table");
  return insert_pivot(session, next);
}

Result<Json> options(Session& session, const Json& params) {
  auto at = find_pivot(session, params);
  QUARN_TRY(at);
  // Stays empty when the parameter is absent or null, which turns the call into a plain read.
  std::optional<bool> wanted;
  if (const Json* v = ::quarn_engine::params::member(params, "enableShowDetails"); v != nullptr && !v->is_null()) {
    if (!v->is_boolean()) return std::unexpected(bad("pivot.options", "`enableShowDetails` must be true or false"));
    wanted = v->get<bool>();
  }
  const auto [sheet, index] = *at;
  auto found = pivot_at(*session.active_doc()->workbook, *at);
  QUARN_TRY(found);
  const bool current = (*found)->enable_show_details;
  // A read, or a write of the value already set, returns here and opens no transaction.
  if (!wanted || *wanted == current) return Json{{"enableShowDetails", current}};
  return tx::edit_sheet(session, sheet, [&](tx::Ctx&, tx::Sheet& s) -> Result<Json> {
    s.pivots[index].enable_show_details = *wanted;
    return Json{{"enableShowDetails", *wanted}};
  });
}

Result<Json> show_details(Session& session, const Json& params) {
  constexpr std::string_view kShowId = "pivot.showDetails";
  // Column widths are measured on this many records at most, which bounds the work when a value
  // covers a large source.
  constexpr std::size_t kWidthRows = 1'000;
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  auto given = ::quarn_engine::params::cell_param(session, params, "cell");
  QUARN_TRY(given);
  const CellRef at = given->value_or(doc->selection.active);
  const Workbook& now = *doc->workbook;
  const std::size_t sheet = now.active_sheet();
  const auto refuse = [&] {
    return std::unexpected(EngineError::not_available(std::string(kShowId), "select a value cell in a PivotTable"));
  };
  if (sheet >= now.sheet_count()) return std::unexpected(EngineError::no_workbook());
  const PivotTable* pivot = nullptr;
  for (const PivotTable& p : now.sheet(sheet)->pivots)
    if (p.last_range && p.last_range->contains(at)) {
      pivot = &p;
      break;
    }
  if (pivot == nullptr) return refuse();
  // The cell is passed relative to the table's top left corner: for a table at A3, cell C5 becomes
  // row 2, column 2.
  auto found = quarn_engine::pivot::detail_records(now, *pivot, sheet, at.row - pivot->last_range->start.row,
                                                   at.col - pivot->last_range->start.col);
  // A failed read, a cell that is no value cell and a value cell are three different results. A
  // label or blank cell gets the hint to select a value even when Show Details is off; with it
  // off, the remaining cases get the message about the setting.
  const bool no_value_cell = found && !*found;
  if (!pivot->enable_show_details && !no_value_cell)
    return std::unexpected(other("Show Details is turned off for this PivotTable."));
  if (!found) return std::unexpected(other(std::move(found.error())));
  if (!*found) return refuse();
  if (now.protected_structure) return std::unexpected(other("The workbook is protected and cannot be changed."));
  // Refers into `found`, which must stay alive until the transaction below has run.
  const quarn_pivot::DetailRecords& details = **found;
  std::size_t inserted = 0;
  auto out = tx::commit(session, [&](tx::Ctx& ctx) -> Result<Json> {
    Workbook& wb = ctx.workbook;
    inserted = insert_sheet_before_active(wb);
    // Each column's style is style 0 with only the number format replaced, so the records look as
    // in the source without taking over its fonts or fills.
    const quarn_model::style::Style base = wb.styles.get(0);
    const auto& src = details.source;
    std::vector<quarn_model::style::StyleId> ids;
    for (std::size_t c = 0; c < src.names.size(); ++c) {
      quarn_model::style::Style st = base;
      st.num_fmt = quarn_model::NumFmt(src.format(c));
      ids.push_back(wb.styles.intern(st));
    }
    auto s = ctx.sheet_mut(inserted);
    QUARN_TRY(s);
    quarn_model::Sheet& out_sheet = **s;
    const std::size_t width = src.names.size();
    for (std::size_t c = 0; c < width; ++c) {
      const auto col = static_cast<std::uint32_t>(c);
      // The header is measured first, so a column of empty records is still sized for its name.
      double w = text_width::approx_text_width(src.names[c], base.font.size, false);
      for (std::size_t i = 0; i < details.records.size() && i < kWidthRows; ++i) {
        const Value& v = src.records[details.records[i]][c];
        if (!v.is_empty())
          w = std::max<double>(w, text_width::approx_text_width(display::value_text_as(wb, v, src.format(c)), base.font.size, false));
      }
      // Adds 14 as margin and stops at 320: a text width of 50 gives 64, and one of 400 gives 320.
      // Columns are only widened, never made narrower than they already are.
      const auto size = static_cast<float>(std::min(w + 14.0, 320.0));
      if (size > out_sheet.col_width(col)) out_sheet.cols.update(col, [&](quarn_model::LineInfo& l) { l.size = size; });
    }
    // The sheet is new: its bands of rows (the header, then a row per
    // record) are made on several threads and filed in order, the same
    // store whatever the threads.
    using quarn_model::store::kBandRows;
    // One more than the records, for the header. The division rounds up, so one row more than
    // kBandRows makes two bands.
    const std::size_t rows = details.records.size() + 1;
    const std::size_t bands = (rows + kBandRows - 1) / kBandRows;
    // Sized before the threads start, so each task writes to its own slot only. That is why no
    // lock is needed and why the order of completion does not matter.
    std::vector<quarn_model::CellStore::BandEntry> filed(bands);
    std::vector<std::uint64_t> counts(bands, 0);
    quarn_core::workers::run(bands, quarn_core::workers::count(0), [&](std::size_t b, std::size_t) {
      std::vector<quarn_model::Band::RowCount> row_cells;
      std::vector<std::uint32_t> cols;
      std::vector<quarn_model::cell::Cell> cells;
      for (std::size_t r = b * kBandRows; r < std::min(rows, (b + 1) * kBandRows); ++r) {
        const std::size_t before = cells.size();
        for (std::size_t c = 0; c < width; ++c) {
          const auto col = static_cast<std::uint32_t>(c);
          if (r == 0) {
            cells.emplace_back(Value::text(src.names[c]), out_sheet.style_id(0, col));
          } else {
            // `details.records` holds indexes into the source's records, and sheet row r shows
            // entry r - 1 because of the header.
            const auto record = src.records[details.records[r - 1]];
            // A record may hold fewer values than there are names; its remaining cells stay out of
            // the store.
            if (c >= record.size()) break;
            // Skips an empty value in a column with style 0. With another style the cell is made
            // first and the test below decides whether it is kept.
            if (record[c].is_empty() && ids[c] == 0) continue;
            cells.emplace_back(record[c], ids[c]);
          }
          if (cells.back().is_empty()) {
            cells.pop_back();
            continue;
          }
          // Runs only for a cell that stays, so `cols` and `cells` keep equal lengths and the same
          // order.
          cols.push_back(col);
        }
        // Rows are counted relative to the band's first row, and a row without cells gets no
        // entry.
        if (cells.size() > before) {
          row_cells.push_back({static_cast<std::uint32_t>(r - b * kBandRows),
                               static_cast<std::uint32_t>(cells.size() - before)});
        }
      }
      counts[b] = cells.size();
      // A band without cells leaves its slot as default-constructed, and such slots are removed
      // after the threads finish.
      if (cells.empty()) return;
      filed[b] = {static_cast<std::int64_t>(b * kBandRows),
                  quarn_model::BandRef::make(quarn_model::Band::of_rows(row_cells, std::move(cols), std::move(cells)))};
    });
    // The store wants the total number of cells, which is summed here from the counts per band.
    std::uint64_t len = 0;
    for (const std::uint64_t n : counts) len += n;
    // erase_if keeps the order of what remains, so the bands still ascend by first row when the
    // store takes them.
    std::erase_if(filed, [](const auto& e) { return !e.band; });
    out_sheet.cells = quarn_model::CellStore::from_parts(std::move(filed), len);
    ctx.selection = Selection::a1();
    ctx.full_recalc = true;
    return Json{{"records", details.records.size()}, {"sheet", out_sheet.name}};
  });
  if (!out) return out;
  // Waits for success, as a failed transaction leaves no new sheet for the entry to belong to.
  keep_selection_at(*session.active_doc(), inserted);
  return out;
}

Json pivot_json(const std::vector<quarn_model::SheetRef>& sheets, std::size_t sheet, const PivotTable& p) {
  // `name` is the caption and `field` the source column, so several value fields may share one
  // `field`.
  Json values = Json::array();
  for (const PivotValue& v : p.values)
    values.push_back(Json{{"field", v.source_col},
                          {"func", camel(quarn_model::features::name(v.func))},
                          {"name", v.name},
                          {"numberFormat", v.number_format ? Json(*v.number_format) : Json(nullptr)},
                          {"showAs", camel(quarn_model::features::name(v.show_as))}});
  // A filter whose field is also on an axis narrows that axis and has `report` false; otherwise it
  // stands in the filters area. A null `selected` means that no selection is stored, which differs
  // from an empty list.
  Json filters = Json::array();
  for (const PivotFilter& f : p.filters)
    filters.push_back(Json{{"field", f.source_col},
                           {"report", !fields::in_axes(p, f.source_col)},
                           {"selected", f.selected ? Json(*f.selected) : Json(nullptr)}});
  Json calculated = Json::array();
  for (const PivotCalcField& c : p.calculated_fields) calculated.push_back(Json{{"formula", c.formula}, {"name", c.name}});
  // An index outside `sheets` gives an empty sheet name instead of failing, and `range` is null as
  // long as the table has no last range.
  return Json{{"anchor", p.anchor.a1()},
              {"calculatedFields", std::move(calculated)},
              {"columns", axis_json(p.columns)},
              {"enableShowDetails", p.enable_show_details},
              {"filters", std::move(filters)},
              {"grandTotalsCols", p.grand_totals_cols},
              {"grandTotalsRows", p.grand_totals_rows},
              {"id", p.id},
              {"layout", camel(quarn_model::features::name(p.layout))},
              {"name", p.name},
              {"range", p.last_range ? Json(p.last_range->a1()) : Json(nullptr)},
              {"rows", axis_json(p.rows)},
              {"showHeaders", p.show_headers},
              {"sheet", sheet < sheets.size() ? sheets[sheet]->name : std::string()},
              {"source", p.source},
              {"style", p.style},
              {"subtotals", !p.subtotals ? "none" : (p.subtotals_top ? "top" : "bottom")},
              {"values", std::move(values)},
              {"valuesOnRows", p.values_on_rows},
              {"valuesPosition", p.values_position ? Json(*p.values_position) : Json(nullptr)}};
}

}  // namespace quarn_engine::cmd::pivot::create
