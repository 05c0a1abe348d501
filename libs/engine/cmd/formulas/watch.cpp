/*
 * Keeps the watched cells as a list of address texts in the workbook's settings and turns each
 * into a row with its current formula and value. A call reads the list, applies `add` and
 * `remove`, writes it back if either was given, and then builds the rows from the updated list.
 * Addresses are resolved anew on each call, so an entry follows its text and not the cell it once
 * meant.
 */
#include "engine/cmd/formulas/watch.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/addr.h"
#include "core/try.h"
#include "core/value.h"
#include "engine/base/workbook_data.h"
#include "engine/history.h"
#include "engine/params.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::formulas::watch {

namespace {

using quarn_core::CellRef;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

// The settings key is part of the stored data: under another key, existing lists would no longer
// be found.
constexpr std::string_view kWatch = "_sc_watch";

// Tolerates any stored shape: a non-array gives an empty list and items that are not strings are
// dropped. The next add or remove writes the filtered list back.
std::vector<std::string> watch_list(const Workbook& wb) {
  std::vector<std::string> out;
  const Json stored = workbook_data::get_setting(wb, kWatch);
  if (!stored.is_array()) return out;
  for (const Json& item : stored)
    if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

// One row of the Watch Window: unreadable texts show A1 of the active sheet.
Json watch_row(const Workbook& wb, std::size_t active, const std::string& text) {
  std::size_t index = active;
  std::string_view at = text;
  if (const auto split = quarn_core::addr::split_sheet(text); split.sheet) {
    // An unknown sheet name leaves the active sheet in place, while the address after it is still
    // used.
    if (const auto found = params::find_sheet(wb, *split.sheet)) index = *found;
    at = split.rest;
  }
  CellRef cell{};
  // The whole text must be one cell address. "B2:C3" leaves a rest after B2, so the cell stays at
  // A1.
  if (const auto parsed = quarn_core::addr::parse_a1_prefix(at); parsed && parsed->rest.empty())
    cell = CellRef{parsed->row, parsed->col};
  const Sheet* sheet = wb.sheet(index);
  Json row{{"cell", text}, {"formula", nullptr}, {"value", nullptr}};
  if (sheet == nullptr) return row;
  const quarn_core::Value v = sheet->value(cell.row, cell.col).scalar();
  if (v.is_error())
    row["value"] = std::string(quarn_core::value::error_text(v.as_error()));
  else
    row["value"] = v.to_text().value_or(std::string());
  if (const auto* c = sheet->cell(cell.row, cell.col); c != nullptr && c->formula)
    row["formula"] = "=" + c->formula->text_at(cell);
  return row;
}

}  // namespace

Result<Json> watch_window(Session& session, const Json& params) {
  auto found = session.doc();
  QUARN_TRY(found);
  DocState& doc = **found;
  std::vector<std::string> list = watch_list(*doc.workbook);
  const auto add = params::str_param(params, "add");
  const auto remove = params::str_param(params, "remove");
  // Entries are compared as exact text, so two spellings of one cell are two entries. Adding runs
  // before removing: the same text in both ends up off the list.
  if (add && std::find(list.begin(), list.end(), *add) == list.end()) list.push_back(*add);
  if (remove) std::erase(list, *remove);
  // A call with neither parameter only lists and leaves the stored setting untouched.
  if (add || remove) {
    Json stored = Json::array();
    for (const auto& entry : list) stored.push_back(entry);
    history::change_view_state(
        doc, [&](Workbook& wb) { workbook_data::set_setting(wb, kWatch, stored); }, false);
  }
  Json rows = Json::array();
  const std::size_t active = static_cast<std::size_t>(doc.active_sheet);
  for (const auto& entry : list) rows.push_back(watch_row(*doc.workbook, active, entry));
  return rows;
}

}  // namespace quarn_engine::cmd::formulas::watch
