/*
 * Describes the active document as one JSON object, working through const references only. The
 * path starts in summarize, which takes the document from the session, walks its sheets in
 * workbook order and hands each to sheet_json. That in turn builds the nested tables and charts,
 * with trendlines reduced to short strings. Optional values that are absent are written as null
 * instead of being left out, so a reader finds the same keys whatever the document holds. The
 * helpers share no state, and each returns a finished value that is moved into its parent.
 */
#include "engine/summary.h"

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "core/try.h"
#include "engine/session.h"
#include "model/features/chart.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::summary {

namespace {

using Json = nlohmann::json;
using quarn_model::features::Chart;
using quarn_model::features::Table;
using quarn_model::features::TrendlineKind;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

// Only the two kinds that carry a number get it in brackets: a polynomial of order 3 gives the
// kind's name followed by "(3)".
std::string trendline_text(const TrendlineKind& k) {
  const auto base = std::string(quarn_model::features::name(k.type()));
  switch (k.type()) {
    case TrendlineKind::Type::Polynomial: return fmt::format("{}({})", base, static_cast<unsigned>(k.order()));
    case TrendlineKind::Type::MovingAverage: return fmt::format("{}({})", base, k.period());
    default: return base;
  }
}

Json table_json(const Table& t) {
  Json cols = Json::array();
  for (const auto& c : t.columns) cols.push_back(c.name);
  return Json{{"name", t.name}, {"range", t.range.a1()}, {"style", t.style}, {"totals", t.totals_row},
              {"columns", std::move(cols)}};
}

// The trendlines of all series go into one flat list in series order, so two series with one
// trendline each give two strings that do not say which series they came from.
Json chart_json(const Chart& c) {
  Json trend = Json::array();
  for (const auto& s : c.series)
    for (const auto& t : s.trendlines) trend.push_back(trendline_text(t.kind));
  Json data_table = nullptr;
  if (c.data_table)
    data_table = Json{{"showKeys", c.data_table->show_keys},
                      {"horizontalBorder", c.data_table->horizontal_border},
                      {"verticalBorder", c.data_table->vertical_border},
                      {"outline", c.data_table->outline}};
  return Json{{"id", c.id},
              {"kind", std::string(quarn_model::features::name(c.kind))},
              {"title", c.title ? Json(*c.title) : Json(nullptr)},
              {"at", c.anchor.cell.a1()},
              {"series", static_cast<std::uint64_t>(c.series.size())},
              {"dataTable", std::move(data_table)},
              {"trendlines", std::move(trend)}};
}

// The workbook is needed beside the sheet because a tab colour may depend on the theme.
Json sheet_json(const Workbook& wb, const Sheet& sh) {
  Json merges = Json::array();
  for (const auto& m : sh.merges) merges.push_back(m.a1());
  Json tables = Json::array();
  for (const auto& t : sh.tables) tables.push_back(table_json(t));
  Json charts = Json::array();
  for (const auto& c : sh.charts) charts.push_back(chart_json(c));
  const auto used = sh.used_range();
  // A pane split at the first row and column freezes nothing.
  Json freeze = nullptr;
  // One non-zero part is enough: a split of (1, 0) is written as [1, 0], while (0, 0) stays null.
  if (sh.freeze && (sh.freeze->first != 0 || sh.freeze->second != 0))
    freeze = Json::array({sh.freeze->first, sh.freeze->second});
  Json tab = nullptr;
  // Two steps can leave the value null: the sheet has no tab colour, or the colour yields no hex
  // text under this theme.
  if (sh.tab_color)
    if (auto hex = sh.tab_color->hex(wb.theme)) tab = *hex;
  // Merges, tables and charts are listed in full, whereas images, shapes, conditional formats,
  // validations and comments appear only as counts.
  return Json{{"name", sh.name},
              {"visibility", std::string(quarn_model::sheet::name(sh.visibility))},
              {"usedRange", used ? Json(used->a1()) : Json(nullptr)},
              {"cells", static_cast<std::uint64_t>(sh.cells.len())},
              {"freeze", std::move(freeze)},
              {"merges", std::move(merges)},
              {"tables", std::move(tables)},
              {"charts", std::move(charts)},
              {"images", static_cast<std::uint64_t>(sh.images.size())},
              {"shapes", static_cast<std::uint64_t>(sh.shapes.size())},
              {"conditionalFormats", static_cast<std::uint64_t>(sh.cond_formats.size())},
              {"validations", static_cast<std::uint64_t>(sh.validations.size())},
              {"comments", static_cast<std::uint64_t>(sh.comments.size())},
              {"autofilter", sh.autofilter ? Json(sh.autofilter->range.a1()) : Json(nullptr)},
              {"protected", sh.protection.has_value()},
              {"tabColor", std::move(tab)},
              {"zoom", static_cast<std::uint64_t>(sh.zoom)}};
}

// The newest labels first, at most kMaxLabels.
Json labels(const undo::History& h) {
  Json out = Json::array();
  // The history grows at its back, hence the reverse walk: with 25 entries and a limit of 20, the
  // 25th comes first and the 6th last.
  for (auto it = h.rbegin(); it != h.rend() && out.size() < kMaxLabels; ++it) out.push_back(it->label);
  return out;
}

}  // namespace

// A session that gives no document ends here with the error passed on by QUARN_TRY, before
// anything is built.
Result<Json> summarize(const session::Session& session) {
  auto d = session.doc();
  QUARN_TRY(d);
  const session::DocState& doc = **d;
  const Workbook& wb = *doc.workbook;

  Json sheets = Json::array();
  // An index whose sheet pointer is null adds no entry to the list.
  for (std::size_t i = 0; i < wb.sheet_count(); ++i)
    if (const Sheet* sh = wb.sheet(i)) sheets.push_back(sheet_json(wb, *sh));

  Json names = Json::array();
  // The equals sign is put in front here, so a stored formula A1+1 is shown as =A1+1. A name
  // without a scope gets null, otherwise the scope's number.
  for (const auto& n : wb.names)
    names.push_back(Json{{"name", n.name},
                         {"refersTo", "=" + n.formula},
                         {"scope", n.scope ? Json(static_cast<std::uint64_t>(*n.scope)) : Json(nullptr)}});

  return Json{{"title", doc.display_title()},
              {"path", doc.path ? Json(*doc.path) : Json(nullptr)},
              {"dirty", doc.dirty()},
              {"trust", std::string(session::trust_name(doc.trust))},
              {"activeSheet", doc.active_sheet},
              {"sheets", std::move(sheets)},
              {"selection", doc.selection.text()},
              {"activeCell", doc.selection.active.a1()},
              {"names", std::move(names)},
              {"calcMode", std::string(quarn_model::workbook::name(wb.calc.mode))},
              {"undo", labels(doc.undo)},
              {"redo", labels(doc.redo)},
              {"theme", wb.theme.name},
              {"mode", std::string(session::mode_name(session.mode))}};
}

}  // namespace quarn_engine::summary
