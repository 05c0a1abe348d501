#include "engine/command.h"

#include <mutex>

#include "engine/cmd/data.h"
#include "engine/cmd/draw.h"
#include "engine/cmd/edit.h"
#include "engine/cmd/extra.h"
#include "engine/cmd/file.h"
#include "engine/cmd/format.h"
#include "engine/cmd/formulas.h"
#include "engine/cmd/insert.h"
#include "engine/cmd/inspect.h"
#include "engine/cmd/macros.h"
#include "engine/cmd/pivot.h"
#include "engine/cmd/print.h"
#include "engine/cmd/python.h"
#include "engine/cmd/review.h"
#include "engine/cmd/sheet.h"
#include "engine/cmd/slicer.h"
#include "engine/cmd/solver.h"
#include "engine/cmd/spelling.h"
#include "engine/cmd/view.h"
#include "engine/cmd/whatif.h"
#include "engine/session.h"

namespace quarn_engine::cmd {

namespace {

std::vector<CommandSpec> build_table() {
  std::vector<CommandSpec> t;
  // Room for every row at once (with some to spare; untouched room costs
  // nothing), so the rows are moved once instead of at every doubling: a
  // short run such as `eval` builds this table for its one command.
  t.reserve(1024);
  auto add = [&t](std::vector<CommandSpec> rows) {
    for (auto& r : rows) t.push_back(std::move(r));
  };
  add(file::specs());
  add(edit::specs());
  add(format::specs());
  add(sheet::specs());
  add(insert::specs());
  t.push_back(row("insert.equation", "Equation", {"Insert", "Symbols"}, {}, has_doc, Kind::Undoable, "",
                  later<"insert.equation">));
  t.push_back(row("equation.edit", "Edit Equation", {}, {}, has_doc, Kind::Undoable, "", later<"equation.edit">));
  add(data::specs());
  add(formulas::specs());
  add(review::specs());
  add(view::specs());
  add(inspect::specs());
  add(extra::specs());
  add(macros::specs());
  add(draw::specs());
  add(spelling::specs());
  add(solver::specs());
  add(pivot::specs());
  add(python::specs());
  add(slicer::specs());
  add(whatif::specs());
  t.push_back(row("data.forecastSheet", "Forecast Sheet", {"Data", "Forecast"}, {}, has_doc, Kind::Undoable, "",
                  later<"data.forecastSheet">));
  t.push_back(row("data.analysisToolPak", "Data Analysis\u2026", {"Data", "Analysis"}, {}, has_doc, Kind::Undoable,
                  "", later<"data.analysisToolPak">));
  add(print::specs());
  return t;
}

}  // namespace

CommandSpec row(std::string_view id, std::string_view label, std::vector<std::string_view> menu,
                std::optional<std::string_view> shortcut, Availability available, Kind kind, std::string_view params,
                Handler handler) {
  CommandSpec c;
  c.id = id;
  c.label = label;
  c.menu = std::move(menu);
  c.shortcut = shortcut;
  c.params = params;
  c.available = available;
  c.handler = handler;
  c.recorded = kind == Kind::Recorded || kind == Kind::Undoable;
  c.undoable = kind == Kind::Undoable || kind == Kind::Unrecorded;
  return c;
}

CommandSpec asking_for(std::string_view file_params, CommandSpec row) {
  row.file_params = file_params;
  return row;
}

CommandSpec with_mac(CommandSpec row, std::string_view shortcut_mac) {
  row.shortcut_mac = shortcut_mac;
  return row;
}

EngineError not_built(std::string_view id) {
  return EngineError::not_available(std::string(id), std::string(kLaterReason));
}

std::span<const CommandSpec> command_specs() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

const CommandSpec* find_command(std::string_view id) {
  for (const auto& spec : command_specs())
    if (spec.id == id) return &spec;
  return nullptr;
}

CommandInfo CommandSpec::info(const Session& session) const {
  CommandInfo i;
  i.id = std::string(id);
  i.label = std::string(label);
  for (auto m : menu) i.menu.emplace_back(m);
  if (shortcut) i.shortcut = std::string(*shortcut);
  if (shortcut_mac) i.shortcut_mac = std::string(*shortcut_mac);
  i.params = std::string(params);
  if (available) i.disabled_reason = available(session);
  i.enabled = !i.disabled_reason.has_value();
  return i;
}

Json CommandInfo::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["label"] = label;
  j["menu"] = menu;
  j["shortcut"] = shortcut ? Json(*shortcut) : Json(nullptr);
  j["shortcut_mac"] = shortcut_mac ? Json(*shortcut_mac) : Json(nullptr);
  j["params"] = params;
  j["enabled"] = enabled;
  if (!enabled && disabled_reason) j["disabled_reason"] = *disabled_reason;
  return j;
}

std::optional<std::string> always(const Session&) { return std::nullopt; }

std::optional<std::string> has_doc(const Session& s) {
  if (s.active_doc() == nullptr) return std::string("no workbook open");
  return std::nullopt;
}

std::optional<std::string> has_clipboard(const Session& s) {
  if (s.active_doc() == nullptr) return std::string("no workbook open");
  if (!s.clipboard) return std::string("the clipboard is empty");
  return std::nullopt;
}

namespace {
std::optional<std::string> history_test(const Session& s, bool undo) {
  const DocState* d = s.active_doc();
  if (d == nullptr) return std::string("no workbook open");
  if (s.in_group(d->id)) return std::string("finish or stop the running action first (automate.stopAction)");
  if ((undo ? d->undo : d->redo).empty()) return std::string(undo ? "nothing to undo" : "nothing to redo");
  return std::nullopt;
}
}  // namespace

std::optional<std::string> can_undo(const Session& s) { return history_test(s, true); }
std::optional<std::string> can_redo(const Session& s) { return history_test(s, false); }

std::string_view undo_label(std::string_view label) {
  static constexpr std::string_view kEllipsis = "\u2026";
  while (label.ends_with(kEllipsis)) label.remove_suffix(kEllipsis.size());
  return label;
}

}  // namespace quarn_engine::cmd
