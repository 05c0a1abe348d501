/*
 * Records a sparkline for a cell, or adds a symbol to what the active cell already holds. The
 * sparkline goes straight into the sheet's list within one transaction, whereas the symbol goes
 * through the cell.set command, so that command's own rules decide how the new entry is taken.
 */
#include "engine/cmd/insert/sparklines.h"

#include <string>
#include <utility>

#include "core/try.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/features/sparkline.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::insert::sparklines {

namespace {

using quarn_model::features::Sparkline;
using quarn_model::features::SparklineKind;

constexpr std::string_view kSparkline = "insert.sparkline";

// Only the exact words choose another kind; anything else draws a line.
SparklineKind kind_param(const Json& params) {
  const auto word = params::str_param(params, "type");
  // A missing `type` is an empty optional, which equals neither word and so falls through to a
  // line.
  if (word == "column") return SparklineKind::Column;
  if (word == "winLoss") return SparklineKind::WinLoss;
  return SparklineKind::Line;
}

}  // namespace

Result<Json> insert_sparkline(Session& session, const Json& params) {
  auto source = params::str_param(params, "range");
  if (!source) return std::unexpected(bad(kSparkline, "missing `range`"));
  auto doc = session.doc();
  QUARN_TRY(doc);
  // Past the last sheet, the transaction refuses with "no such sheet".
  const std::size_t sheet = (*doc)->active_index().value_or((*doc)->workbook->sheet_count());
  auto location = params::cell_param_on(session, params, "location", sheet);
  QUARN_TRY(location);
  // The location is required; the active cell does not stand in for it.
  if (!*location) return std::unexpected(bad(kSparkline, "missing `location`"));
  Sparkline line;
  line.cell = **location;
  // The range is kept as text and is not parsed or checked here.
  line.source = std::move(*source);
  line.kind = kind_param(params);
  line.color = quarn_model::style::Color::theme(4, 0);
  line.markers = params::bool_param(params, "markers").value_or(false);
  auto done = tx::edit_sheet(session, sheet, [&](tx::Ctx&, tx::Sheet& s) -> Result<void> {
    auto& list = s.sparklines;
    // The old entry goes before the new one is added, or it would be erased along with it. The
    // comparison also needs line.cell before the move below.
    std::erase_if(list, [&](const Sparkline& old) { return old.cell == line.cell; });
    list.push_back(std::move(line));
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Json> insert_symbol(Session& session, const Json& params) {
  const std::string symbol = params::str_param(params, "char").value_or("");
  auto doc = session.doc();
  QUARN_TRY(doc);
  const quarn_core::CellRef at = (*doc)->selection.active;
  std::string input;
  if (const auto* sheet = (*doc)->active()) {
    // An entry of 12 and the symbol % give 12%. An empty cell gives the symbol alone, and a
    // missing `char` sets the same entry again.
    if (const auto* cell = sheet->cell(at.row, at.col)) input = cell->input_text(at);
  }
  input += symbol;
  return session.execute("cell.set", Json{{"cell", at.a1()}, {"input", std::move(input)}});
}

}  // namespace quarn_engine::cmd::insert::sparklines
