/*
 * Edits the list of sheets in a workbook and the links that depend on it: adding, deleting,
 * renaming, moving, copying, colouring, hiding and switching tabs. Most commands check structure
 * protection, then change `ctx.workbook` inside one transaction; switching tabs acts directly on
 * the document state. Defined-name scopes and the active sheet are stored as positions, so a
 * change of order has to renumber them in the same transaction. Formulas refer to sheets by name,
 * so deleting and renaming send one tree mapping through the `structure::rewrite_*` passes. The
 * selections kept per sheet lie in `DocState`, outside the workbook, and insertion and deletion
 * adjust them after the commit has succeeded.
 */
#include "engine/cmd/sheet/tabs.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/structure/rewrite.h"
#include "engine/structure/table_names.h"
#include "engine/style_edit.h"
#include "engine/transaction.h"
#include "formula/adjust.h"
#include "formula/parser.h"
#include "formula/printer.h"
#include "model/sheet.h"
#include "model/sheet_name.h"
#include "model/sheet_objects.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::sheet::tabs {

namespace {

namespace adjust = quarn_formula::adjust;

using quarn_formula::Expr;
using quarn_model::DefinedName;
using quarn_model::Sheet;
using quarn_model::SheetRef;
using quarn_model::Visibility;
using quarn_model::Workbook;

// Called before the transaction opens, so a protected workbook is refused with nothing changed.
// Setting a tab colour and switching sheets do without this check.
Result<void> refuse_if_protected(const DocState& doc) {
  if (doc.workbook->protected_structure)
    return std::unexpected(EngineError::message(std::string(kStructureProtected)));
  return {};
}

// Empty sheet references are not counted. Deleting and hiding ask for a count of at least two, so
// that one visible sheet is left afterwards.
std::size_t visible_count(const Workbook& wb) {
  return static_cast<std::size_t>(std::count_if(wb.sheets.begin(), wb.sheets.end(), [](const SheetRef& s) {
    return s && s->visibility == Visibility::Visible;
  }));
}

// The document's kept selections follow sheet positions.
void keep_selection_at(DocState& doc, std::size_t pos, bool inserted) {
  // The list may be shorter than the sheet list: an insertion past its end is appended, and a
  // removal past its end does nothing.
  auto& kept = doc.sheet_selections;
  if (inserted)
    kept.insert(kept.begin() + static_cast<std::ptrdiff_t>(std::min(pos, kept.size())), Selection::a1());
  else if (pos < kept.size())
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(pos));
}

// The name a copy of a sheet takes: "Name (2)", "Name (3)", ... cut so the
// whole stays within 31 characters.
std::string copy_name(const Workbook& wb, const std::string& source) {
  // Counts up until no sheet has the candidate name, so copying "Data" beside an existing "Data
  // (2)" gives "Data (3)".
  for (std::uint64_t n = 2;; ++n) {
    const std::string suffix = fmt::format(" ({})", n);
    constexpr std::size_t kMax = quarn_model::sheet_name::kMaxChars;
    // The suffix is kept whole and the source name gives way: " (2)" leaves 27 of the 31
    // characters, " (10)" leaves 26. The inner minimum keeps the unsigned subtraction from
    // wrapping.
    const std::size_t room = kMax - std::min<std::size_t>(quarn_core::unicode::length(suffix), kMax);
    const std::string_view base = quarn_model::sheet_name::first_chars(source, room);
    // The cut can fall just after a blank, which would leave two blanks before the bracket.
    std::string name = std::string(quarn_core::unicode::trim_end(base)) + suffix;
    if (!wb.sheet_index(name)) return name;
  }
}

// A rename mapping over one formula text; unchanged when it does not parse.
std::string renamed_formula(const std::string& text, std::string_view from, std::string_view to) {
  // A text that parses is printed anew even if it never names the sheet, so its spelling may
  // change.
  auto tree = quarn_formula::parser::parse_top(text, false, true);
  if (!tree) return text;
  std::string out;
  quarn_formula::printer::write_expr(out, adjust::rename_sheet(std::move(*tree), from, to),
                                     quarn_formula::printer::Notation::a1());
  return out;
}

// Takes the sheet out first, so `to` is the position in the finished list, and anything past the
// end means last. The caller has checked `source`, which also makes `n - 1` valid. With sheets A B
// C D, moving 0 to 2 gives B C A D.
Result<void> move_body(tx::Ctx& ctx, std::size_t source, std::uint32_t to) {
  Workbook& wb = ctx.workbook;
  const std::size_t n = wb.sheet_count();
  const std::size_t dest = std::min<std::size_t>(to, n - 1);
  SheetRef moving = std::move(wb.sheets[source]);
  wb.sheets.erase(wb.sheets.begin() + static_cast<std::ptrdiff_t>(source));
  wb.sheets.insert(wb.sheets.begin() + static_cast<std::ptrdiff_t>(dest), std::move(moving));
  // Scopes follow the sheets between the two positions. In that example A's names go from 0 to 2,
  // B's from 1 to 0 and C's from 2 to 1, while D's stay at 3. A move from 3 to 1 takes the last
  // branch instead, and 1 and 2 become 2 and 3. Names without a scope are left alone.
  for (DefinedName& name : wb.names) {
    if (!name.scope) continue;
    std::size_t& sc = *name.scope;
    if (sc == source)
      sc = dest;
    else if (sc > source && sc <= dest)
      --sc;
    else if (sc >= dest && sc < source)
      ++sc;
  }
  wb.set_active_sheet(dest);
  ctx.full_recalc = true;
  return {};
}

// The copy's tables under names of their own (and the given ids), its
// slicers following them; the (old, new) name pairs.
std::vector<std::pair<std::string, std::string>> rename_copied_tables(const Workbook& wb, Sheet& copy,
                                                                      std::span<const std::uint32_t> ids) {
  // Needs at least one id per table, as `ids[i]` is not checked. The returned pairs let the caller
  // rename the same tables in the copy's formulas.
  std::vector<std::pair<std::string, std::string>> renames;
  if (copy.tables.empty()) return renames;
  // Names given to earlier tables of the copy count as taken too.
  std::vector<std::string> given;
  auto& tables = copy.tables.mut();
  for (std::size_t i = 0; i < tables.size(); ++i) {
    // The copy is not in the workbook yet, so `wb` alone cannot show the names its earlier tables
    // have just received.
    std::string name = table_names::free_table_name(wb, tables[i].name, given);
    renames.emplace_back(tables[i].name, name);
    given.push_back(name);
    tables[i].name = std::move(name);
    tables[i].id = ids[i];
  }
  for (auto& slicer : copy.slicers)
    for (const auto& [from, now] : renames)
      if (quarn_core::unicode::eq_ignore_ascii_case(slicer.table, from)) {
        slicer.table = now;
        // Stops at the first match, as the slicer now holds a new name that must not be compared
        // with the later pairs.
        break;
      }
  return renames;
}

// Builds the copy completely before putting it into the workbook. A shortage of object ids is
// therefore reported while the sheet list and the names are still unchanged.
Result<void> copy_body(tx::Ctx& ctx, std::size_t source, std::uint32_t to) {
  Workbook& wb = ctx.workbook;
  const std::size_t n = wb.sheet_count();
  const Sheet& original = *wb.sheets[source];
  Sheet copy = original.duplicate();
  copy.name = copy_name(wb, original.name);
  copy.sheet_id = 0;
  copy.preserved.reset();
  if (!copy.tables.empty())
    for (auto& table : copy.tables.mut()) table.preserved.reset();
  // This sum has to cover each object `each_object` visits plus the tables, because the ids are
  // handed out below without a bounds check. With two charts, an image and a table, four ids are
  // taken: the first three go to the objects and the fourth to the table.
  const std::size_t objects =
      copy.charts.size() + copy.images.size() + copy.shapes.size() + copy.slicers.size() + copy.tables.size();
  const auto ids = wb.free_object_ids(objects);
  if (ids.size() < objects)
    return std::unexpected(bad("sheet.move", "no free object ids are left for the copied objects"));
  std::size_t next = 0;
  quarn_model::sheet::each_object(copy, [&](auto& o) { o.id = ids[next++]; });
  const auto renames = rename_copied_tables(wb, copy, std::span(ids).subspan(next));
  // The copy adds a sheet, so `n` itself is a valid position here, one further than for a move.
  const std::size_t dest = std::min<std::size_t>(to, n);
  std::vector<DefinedName> copied;
  // Collected before any scope is shifted, since the test compares with the source's old position.
  // Workbook-wide names have no scope and are not copied.
  for (const DefinedName& name : wb.names) {
    if (name.scope != source) continue;
    DefinedName c = name;
    c.scope = dest;
    // References to the original sheet inside its own names turn to the copy.
    c.formula = renamed_formula(name.formula, original.name, copy.name);
    copied.push_back(std::move(c));
  }
  // Makes room at `dest`. The copied names already carry their final scope, so they are appended
  // only afterwards; otherwise this loop would push them one sheet too far.
  for (DefinedName& name : wb.names)
    if (name.scope && *name.scope >= dest) ++*name.scope;
  wb.names.insert(wb.names.end(), std::make_move_iterator(copied.begin()), std::make_move_iterator(copied.end()));
  wb.sheets.insert(wb.sheets.begin() + static_cast<std::ptrdiff_t>(dest), SheetRef::make(std::move(copy)));
  // The copy's formulas read the copy's tables.
  table_names::rename_tables_in_formulas(wb, renames, dest);
  wb.set_active_sheet(dest);
  ctx.full_recalc = true;
  return {};
}

}  // namespace

// Joins the sheet and the pivot name in the form `parse_chart_link` takes apart. `rename_sheet`
// relies on the two matching when it replaces the sheet part.
std::string chart_link(std::string_view sheet, std::string_view pivot) {
  return quarn_core::addr::quote_sheet(sheet) + "!" + std::string(pivot);
}

// Gives nothing for a link without a sheet part, so callers must test the result before using it.
std::optional<std::pair<std::string, std::string>> parse_chart_link(std::string_view link) {
  auto split = quarn_core::addr::split_sheet(link);
  if (!split.sheet) return std::nullopt;
  return std::make_pair(std::move(*split.sheet), std::string(split.rest));
}

// Returns the trimmed name, which is the one to store, or the reason for refusal as plain text
// that the callers wrap in an `EngineError`. Renaming passes the sheet's own index as `except`.
std::expected<std::string, std::string> new_sheet_name(const Workbook& workbook, std::string_view given,
                                                       std::optional<std::size_t> except) {
  // Looked at before trimming: U+000B and U+000C are blanks that a trim
  // would take off the ends.
  if (auto unstorable = quarn_model::sheet_name::unstorable_in(given)) return std::unexpected(std::move(*unstorable));
  std::string name(quarn_core::unicode::trim(given));
  if (auto broken = workbook.check_sheet_name(name, except)) return std::unexpected(std::move(*broken));
  return name;
}

// The name is settled before the transaction, the position inside it. Without `name` the workbook
// proposes the next one, which goes through the same checks.
Result<Json> insert_sheet(Session& session, const Json& params) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  if (auto r = refuse_if_protected(**doc); !r) return std::unexpected(r.error());
  const Workbook& now = *(*doc)->workbook;
  auto named = new_sheet_name(now, params::str_param(params, "name").value_or(now.next_sheet_name()));
  if (!named) return std::unexpected(EngineError::message(std::move(named.error())));
  const std::string name = std::move(*named);
  const auto before = params::u32_param(params, "before");
  auto pos = tx::commit(session, [&](tx::Ctx& ctx) -> Result<std::size_t> {
    Workbook& wb = ctx.workbook;
    // Without `before` the sheet goes right after the active one: with sheet 1 active it lands at
    // 2. A `before` past the end appends.
    std::size_t at = before ? std::size_t{*before} : wb.active_index().value_or(0) + 1;
    at = std::min(at, wb.sheet_count());
    wb.sheets.insert(wb.sheets.begin() + static_cast<std::ptrdiff_t>(at), SheetRef::make(Sheet(name)));
    // Names scoped to the sheets that have just moved up by one follow them.
    for (DefinedName& n : wb.names)
      if (n.scope && *n.scope >= at) ++*n.scope;
    wb.set_active_sheet(at);
    ctx.selection = Selection::a1();
    ctx.full_recalc = true;
    return at;
  });
  QUARN_TRY(pos);
  // Waits for the commit, as a failed one must leave the kept selections matching the old sheet
  // list.
  if (DocState* d = session.active_doc()) keep_selection_at(*d, *pos, true);
  return Json{{"index", *pos}, {"name", name}};
}

Result<Json> delete_sheet(Session& session, const Json& params) {
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  auto doc = session.doc();
  QUARN_TRY(doc);
  if (auto r = refuse_if_protected(**doc); !r) return std::unexpected(r.error());
  if (visible_count(*(*doc)->workbook) < 2) return std::unexpected(EngineError::message(std::string(kLastVisible)));
  // The names in their order before the deletion, empty for an empty reference. The mapping needs
  // them after the sheet has left the workbook, so they are copied here.
  std::vector<std::string> names;
  for (const SheetRef& s : (*doc)->workbook->sheets) names.push_back(s ? s->name : std::string());
  const std::string gone = names[*index];

  auto done = tx::commit(session, [&](tx::Ctx& ctx) -> Result<void> {
    Workbook& wb = ctx.workbook;
    const std::size_t pos = *index;
    // Erased before the rewrites, so they run over the remaining sheets only.
    wb.sheets.erase(wb.sheets.begin() + static_cast<std::ptrdiff_t>(pos));
    const auto mapping = [&](Expr tree, std::string_view) { return adjust::delete_sheet(std::move(tree), gone, names); };
    structure::rewrite_cell_formulas(wb, mapping);
    // This pass can refuse, and its error then ends the whole deletion.
    if (auto r = structure::rewrite_python_refs(wb, mapping); !r) return r;
    structure::rewrite_cell_links(wb, mapping);
    structure::rewrite_rules_and_sources(wb, mapping);
    // The deleted sheet's names go before the later scopes drop by one. In the other order, names
    // of the next sheet would arrive at `pos` and be erased too.
    std::erase_if(wb.names, [&](const DefinedName& n) { return n.scope == pos; });
    for (DefinedName& n : wb.names)
      if (n.scope && *n.scope > pos) --*n.scope;
    structure::rewrite_names(wb, mapping, false);
    const std::uint64_t active = wb.active_sheet();
    const std::uint64_t last = wb.sheet_count() - 1;
    // Keeps the same sheet active when an earlier one goes: with 3 active, deleting 1 makes it 2.
    // Deleting the active sheet itself leaves the index on its successor, or steps back to the new
    // last sheet if it was at the end.
    if (active > last || pos < active) wb.set_active_sheet(std::min(active > 0 ? active - 1 : 0, last));
    ctx.selection = Selection::a1();
    ctx.full_recalc = true;
    return {};
  });
  QUARN_TRY(done);
  if (DocState* d = session.active_doc()) keep_selection_at(*d, *index, false);
  return Json(nullptr);
}

// Changes the name first and then whatever refers to it, all in one transaction. Positions stay as
// they are, so neither scopes nor kept selections need renumbering.
Result<Json> rename_sheet(Session& session, const Json& params) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  if (auto r = refuse_if_protected(**doc); !r) return std::unexpected(r.error());
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  const auto given = params::str_param(params, "name");
  if (!given) return std::unexpected(bad("sheet.rename", "missing `name`"));
  auto named = new_sheet_name(*(*doc)->workbook, *given, *index);
  if (!named) return std::unexpected(EngineError::message(std::move(named.error())));
  const std::string name = std::move(*named);

  auto done = tx::commit(session, [&](tx::Ctx& ctx) -> Result<void> {
    Workbook& wb = ctx.workbook;
    auto got = ctx.sheet_mut(*index);
    QUARN_TRY(got);
    // A copy, because the next line overwrites the name while the mapping and the chart links
    // still have to recognise the old one.
    const std::string old = (*got)->name;
    (*got)->name = name;
    const auto mapping = [&](Expr tree, std::string_view) { return adjust::rename_sheet(std::move(tree), old, name); };
    structure::rewrite_cell_formulas(wb, mapping);
    // A chart's pivot link is a plain text of sheet and pivot name, so it is replaced here and not
    // by the formula mapping. Only sheets holding such a chart are opened for writing.
    for (std::size_t si = 0; si < wb.sheet_count(); ++si) {
      const Sheet* s = wb.sheet(si);
      const auto follows = [&](const quarn_model::features::Chart& c) {
        if (!c.pivot) return false;
        auto link = parse_chart_link(*c.pivot);
        return link && quarn_model::workbook::same_name(link->first, old);
      };
      if (s == nullptr || std::none_of(s->charts.begin(), s->charts.end(), follows)) continue;
      for (auto& chart : wb.sheet_mut(si)->charts)
        if (follows(chart)) chart.pivot = chart_link(name, parse_chart_link(*chart.pivot)->second);
    }
    structure::rewrite_cell_links(wb, mapping);
    structure::rewrite_rules_and_sources(wb, mapping);
    structure::rewrite_names(wb, mapping, true);
    if (auto r = structure::rewrite_python_refs(wb, mapping); !r) return r;
    ctx.full_recalc = true;
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

// Moves the sheet, or with `copy` duplicates it. The two read `to` differently at the end of the
// list: among three sheets, 3 is cut to 2 for a move but stays 3 for a copy.
Result<Json> move_sheet(Session& session, const Json& params) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  if (auto r = refuse_if_protected(**doc); !r) return std::unexpected(r.error());
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  const bool copy = params::bool_param(params, "copy").value_or(false);
  const auto to = params::u32_param(params, "to");
  if (!to) return std::unexpected(bad("sheet.move", "missing `to`"));
  auto done = tx::commit(session, [&](tx::Ctx& ctx) -> Result<void> {
    // Both bodies index the sheet list with this value unchecked.
    if (*index >= ctx.workbook.sheet_count()) return std::unexpected(bad("sheet.move", "no such sheet"));
    return copy ? copy_body(ctx, *index, *to) : move_body(ctx, *index, *to);
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

// A missing colour and the automatic one both clear the tab's colour.
Result<Json> tab_color(Session& session, const Json& params) {
  const auto color = style_edit::color_param(params::member(params, "color"));
  auto done = tx::commit_sheet(session, params, [&](tx::Ctx&, tx::Sheet& sheet) -> Result<void> {
    if (color && !color->is_auto())
      sheet.tab_color = *color;
    else
      sheet.tab_color.reset();
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Json> hide_sheet(Session& session, const Json& params) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  if (auto r = refuse_if_protected(**doc); !r) return std::unexpected(r.error());
  auto done = tx::commit_sheet(session, params, [&](tx::Ctx& ctx, tx::Sheet& sheet, std::size_t index) -> Result<void> {
    // Refused inside the transaction, before the sheet is touched.
    if (visible_count(*(*doc)->workbook) < 2) return std::unexpected(EngineError::message(std::string(kLastVisible)));
    sheet.visibility = Visibility::Hidden;
    Workbook& wb = ctx.workbook;
    // Comes after the visibility change, so the search for the first visible sheet does not find
    // the one being hidden.
    if (wb.active_sheet() == index) wb.set_active_sheet(wb.first_visible_sheet());
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

// With a `sheet` it shows that sheet and makes it active. Without one it changes nothing in the
// workbook and asks the user interface for a dialog listing the hidden sheets.
Result<Json> unhide_sheet(Session& session, const Json& params) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  if (auto r = refuse_if_protected(**doc); !r) return std::unexpected(r.error());
  if (params::member(params, "sheet") == nullptr) {
    Json hidden = Json::array();
    // Lists sheets in any state other than visible, not just `Hidden`.
    for (const SheetRef& s : (*doc)->workbook->sheets)
      if (s && s->visibility != Visibility::Visible) hidden.push_back(s->name);
    if (hidden.empty()) return std::unexpected(EngineError::message("No sheets are hidden."));
    session.request_ui(session::UiDialog{"unhideSheet", Json{{"sheets", std::move(hidden)}}});
    return Json(nullptr);
  }
  auto done = tx::commit_sheet(session, params, [&](tx::Ctx& ctx, tx::Sheet& sheet, std::size_t index) -> Result<void> {
    sheet.visibility = Visibility::Visible;
    ctx.workbook.set_active_sheet(index);
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

// Opens no transaction, so switching sheets is not recorded as an edit here. The reply names the
// sheet that is active after the switch.
Result<Json> activate(Session& session, const Json& params) {
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  auto doc = session.doc();
  QUARN_TRY(doc);
  DocState& d = **doc;
  d.wb_switch_sheet(*index);
  const auto* active = d.active();
  return Json{{"sheet", *index}, {"name", active ? active->name : std::string()}};
}

// Walks from the active sheet in the direction of `step`, passing over sheets that are not
// visible. It does not wrap: if no visible sheet is left that way, the active one stays. With
// sheet 1 hidden, a step of 1 from sheet 0 reaches sheet 2.
Result<Json> step_sheet(Session& session, int step) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  DocState& d = **doc;
  const Workbook& wb = *d.workbook;
  // Signed, so that stepping back from the first sheet gives -1 and ends the walk.
  std::int64_t at = static_cast<std::int64_t>(wb.active_index().value_or(0));
  while (true) {
    at += step;
    if (at < 0 || at >= static_cast<std::int64_t>(wb.sheet_count())) return Json(nullptr);
    if (wb.sheet(static_cast<std::size_t>(at))->visibility == Visibility::Visible) break;
  }
  d.wb_switch_sheet(static_cast<std::size_t>(at));
  return Json(nullptr);
}

Result<Json> next_sheet(Session& session, const Json&) { return step_sheet(session, 1); }
Result<Json> previous_sheet(Session& session, const Json&) { return step_sheet(session, -1); }

}  // namespace quarn_engine::cmd::sheet::tabs
