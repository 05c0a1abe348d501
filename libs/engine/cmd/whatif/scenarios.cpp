/*
 * Keeps what-if scenarios as one JSON list inside a workbook-level defined name and answers the
 * commands that list, add, show and delete them. Each command loads the whole list from that name
 * afresh, so the workbook is the only state. Adding and deleting change the loaded copy and write
 * the complete list back in one tx::edit; showing writes the stored values into the cells and
 * leaves the list as it is. Reading is all or nothing: one record that does not fit yields an
 * empty list.
 */
#include "engine/cmd/whatif/scenarios.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/cell_args.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/base/workbook_data.h"
#include "engine/transaction.h"
#include "engine/typed_input.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::whatif::scenarios {

using quarn_core::CellRef;
using quarn_core::Value;

namespace {

using quarn_core::unicode::eq_ignore_ascii_case;
using quarn_model::workbook::DefinedName;

constexpr std::size_t kPieceChars = 250;
constexpr std::string_view kAdd = "data.scenarioAdd";
constexpr std::string_view kShow = "data.scenarioShow";
constexpr std::string_view kDelete = "data.scenarioDelete";

// A sheet-scoped name with the same text does not count as the store; ASCII case is ignored.
bool is_store(const DefinedName& n) { return !n.scope && eq_ignore_ascii_case(n.name, kStoreName); }

// One stored scenario; none when a required field is missing or of
// another type.
std::optional<Scenario> read_one(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> const std::string* {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* name = text("name");
  const std::string* sheet = text("sheet");
  const std::string* changing = text("changing");
  const auto values = j.find("values");
  if (!name || !sheet || !changing || values == j.end() || !values->is_array()) return std::nullopt;
  // Values are taken whatever their JSON type, and their count is not compared with the cells in
  // `changing`; scenario_show copes with a difference.
  Scenario s{*name, *sheet, *changing, std::vector<Json>(values->begin(), values->end()), {}};
  if (const auto c = j.find("comment"); c != j.end()) {
    if (!c->is_string()) return std::nullopt;
    s.comment = c->get<std::string>();
  }
  return s;
}

// The JSON text, or none when it does not read or an object repeats a key.
std::optional<Json> parse_strict(const std::string& text) {
  // One set of seen keys per object still open, innermost last, so a key is compared only with its
  // own object's keys: {"a":{"a":1}} passes, {"a":1,"a":2} does not.
  std::vector<std::unordered_set<std::string>> keys;
  bool repeated = false;
  Json parsed = Json::parse(
      text,
      [&](int, Json::parse_event_t event, Json& j) {
        if (event == Json::parse_event_t::object_start) keys.emplace_back();
        else if (event == Json::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        else if (event == Json::parse_event_t::key && !keys.empty() && !keys.back().insert(j.get<std::string>()).second)
          repeated = true;
        return true;
      },
      false);
  if (parsed.is_discarded() || repeated) return std::nullopt;
  return parsed;
}

std::string active_name(const quarn_model::Workbook& wb) {
  const auto* s = wb.active();
  return s != nullptr ? s->name : std::string();
}

// The scenario `name` of the parameters names: the active sheet's first,
// else the first of any sheet.
Result<std::pair<std::vector<Scenario>, std::size_t>> find_scenario(const quarn_model::Workbook& wb,
                                                                    const Json& params, std::string_view context) {
  const Json* name = params::member(params, "name");
  if (name == nullptr || !name->is_string()) return std::unexpected(bad(context, "missing `name`"));
  const std::string& wanted = name->get_ref<const std::string&>();
  auto list = load_scenarios(wb.names);
  const std::string sheet = active_name(wb);
  std::optional<std::size_t> found;
  // With `Best` stored on Sheet1 and Sheet2 and Sheet2 active, this pass picks Sheet2's. With
  // Sheet3 active it finds nothing, and the next pass takes whichever is stored first.
  for (std::size_t i = 0; i < list.size() && !found; ++i)
    if (eq_ignore_ascii_case(list[i].name, wanted) && eq_ignore_ascii_case(list[i].sheet, sheet)) found = i;
  for (std::size_t i = 0; i < list.size() && !found; ++i)
    if (eq_ignore_ascii_case(list[i].name, wanted)) found = i;
  if (!found) return std::unexpected(bad(context, "no scenario named `" + wanted + "`"));
  return std::pair{std::move(list), *found};
}

Result<void> store_in_edit(session::Session& session, const std::vector<Scenario>& list) {
  return tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    store_scenarios(ctx.workbook, list);
    return {};
  });
}

}  // namespace

std::vector<Scenario> load_scenarios(const std::vector<DefinedName>& names) {
  const auto it = std::ranges::find_if(names, is_store);
  if (it == names.end()) return {};
  const auto parsed = parse_strict(workbook_data::string_literals(it->formula));
  if (!parsed || !parsed->is_array()) return {};
  std::vector<Scenario> out;
  for (const Json& j : *parsed) {
    auto s = read_one(j);
    if (!s) return {};
    out.push_back(std::move(*s));
  }
  return out;
}

// Put together by hand because a Json object sorts its keys, which would place `changing` and
// `comment` before `name`. Each part still goes through dump(), which quotes and escapes it.
std::string list_text(const std::vector<Scenario>& list) {
  std::string out = "[";
  for (const Scenario& s : list) {
    if (out.size() > 1) out += ',';
    out += "{\"name\":" + Json(s.name).dump() + ",\"sheet\":" + Json(s.sheet).dump() +
           ",\"changing\":" + Json(s.changing).dump() + ",\"values\":" + Json(s.values).dump() +
           ",\"comment\":" + Json(s.comment).dump() + "}";
  }
  return out + "]";
}

// Counts UTF-8 characters, not bytes, and cuts only where one starts, so no character is split
// between two literals. 251 letters become a literal of 250 joined to a literal of one.
std::string stored_formula(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool starts_char = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (starts_char) {
      // At character 0 this opens the first literal; at 250, 500 and so on it closes one and opens
      // the next. Testing before counting means a text of exactly 250 characters gets no empty
      // second literal.
      if (chars % kPieceChars == 0) out += chars == 0 ? "\"" : "\"&\"";
      ++chars;
    }
    out += c;
    // A quote inside a formula literal is written twice. The second one is not counted, so a piece
    // can be longer than 250 characters as written.
    if (c == '"') out += '"';
  }
  if (chars == 0) out += '"';
  return out + '"';
}

void store_scenarios(quarn_model::Workbook& workbook, const std::vector<Scenario>& list) {
  // Every matching name is removed first, so storing again never leaves a second one that
  // load_scenarios would pass over.
  std::erase_if(workbook.names, is_store);
  if (list.empty()) return;
  workbook.names.push_back(
      DefinedName{std::string(kStoreName), std::nullopt, stored_formula(list_text(list)), std::string(kStoreComment), true});
}

Json scenario_json(const Scenario& s) {
  Json j = Json::object();
  j["name"] = s.name;
  j["sheet"] = s.sheet;
  j["changing"] = s.changing;
  j["values"] = s.values;
  j["comment"] = s.comment;
  return j;
}

Result<Json> scenario_list(session::Session& session, const Json& params) {
  const session::DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto& wb = *doc->workbook;
  // Without a `sheet` parameter only the active sheet's scenarios are listed; `*` lists all,
  // including those whose sheet is gone.
  std::string filter = active_name(wb);
  if (auto sheet = params::str_param(params, "sheet")) filter = std::move(*sheet);
  Json out = Json::array();
  for (const Scenario& s : load_scenarios(wb.names))
    if (filter == "*" || eq_ignore_ascii_case(s.sheet, filter)) out.push_back(scenario_json(s));
  return Json{{"scenarios", std::move(out)}};
}

Result<Json> scenario_add(session::Session& session, const Json& params) {
  const Json* name = params::member(params, "name");
  const std::string_view trimmed =
      name != nullptr && name->is_string() ? quarn_core::unicode::trim(name->get_ref<const std::string&>()) : "";
  if (trimmed.empty()) return std::unexpected(bad(kAdd, "missing `name`"));
  if (quarn_core::unicode::length(trimmed) > 255)
    return std::unexpected(bad(kAdd, "the name is too long (255 characters max)"));
  const Json* changing = params::member(params, "changing");
  if (changing == nullptr || !changing->is_string()) return std::unexpected(bad(kAdd, "missing `changing`"));
  const session::DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto& wb = *doc->workbook;
  auto cells = cell_args::cell_list(wb, changing->get_ref<const std::string&>(), kAdd, kMaxChanging);
  QUARN_TRY(cells);
  if (cells->cells.empty()) return std::unexpected(bad(kAdd, "no changing cells"));
  const auto* sheet = wb.sheet(cells->sheet);
  Scenario s;
  s.name = std::string(trimmed);
  s.sheet = sheet != nullptr ? sheet->name : std::string();
  for (const CellRef& c : cells->cells) {
    if (!s.changing.empty()) s.changing += ',';
    s.changing += c.a1();
  }
  // Given values must match the cells one for one: three values for four cells are refused.
  // Without an array, the values the cells hold now are captured in the same order.
  if (const Json* v = params::member(params, "values"); v != nullptr && v->is_array()) {
    if (v->size() != cells->cells.size())
      return std::unexpected(bad(kAdd, std::to_string(v->size()) + " values for " +
                                           std::to_string(cells->cells.size()) + " changing cells"));
    s.values.assign(v->begin(), v->end());
  } else {
    for (const CellRef& c : cells->cells)
      s.values.push_back(cell_args::value_json(sheet != nullptr ? sheet->value(c.row, c.col) : Value()));
  }
  s.comment = params::str_param(params, "comment").value_or("");
  const bool replace = params::bool_param(params, "replace").value_or(false);
  auto list = load_scenarios(wb.names);
  const auto same = std::ranges::find_if(list, [&](const Scenario& o) {
    return eq_ignore_ascii_case(o.name, s.name) && eq_ignore_ascii_case(o.sheet, s.sheet);
  });
  // Name and sheet together identify a scenario, so two sheets may each have a `Best`. Replacing
  // keeps the entry's place in the list and also works when the list is full, because only a new
  // entry is held against the limit.
  if (same != list.end()) {
    if (!replace)
      return std::unexpected(EngineError::message("A scenario named '" + s.name + "' already exists on this sheet."));
    *same = s;
  } else {
    if (list.size() >= kMaxScenarios) return std::unexpected(bad(kAdd, "too many scenarios"));
    list.push_back(s);
  }
  auto done = store_in_edit(session, list);
  QUARN_TRY(done);
  return scenario_json(s);
}

Result<Json> scenario_show(session::Session& session, const Json& params) {
  const session::DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto& wb = *doc->workbook;
  auto found = find_scenario(wb, params, kShow);
  QUARN_TRY(found);
  const Scenario s = found->first[found->second];
  std::optional<std::size_t> index;
  // The record keeps a sheet name and no index, so the index is looked up here. All writes below
  // go to this sheet, even when another one is active.
  for (std::size_t i = 0; i < wb.sheet_count() && !index; ++i)
    if (eq_ignore_ascii_case(wb.sheet(i)->name, s.sheet)) index = i;
  if (!index) return std::unexpected(bad(kShow, "the scenario's sheet `" + s.sheet + "` no longer exists"));
  auto cells = cell_args::cell_list(wb, s.changing, kShow, kMaxChanging);
  QUARN_TRY(cells);
  // The stored text may hold more cells than values or the reverse, and only complete pairs are
  // written: three cells with two values leave the third cell untouched.
  const std::size_t n = std::min(cells->cells.size(), s.values.size());
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    for (std::size_t i = 0; i < n; ++i) {
      const CellRef c = cells->cells[i];
      const Json& v = s.values[i];
      // A number is written directly, with the cell's present style and no detour through text.
      // Everything else becomes input text and takes the typed-input path.
      if (v.is_number()) {
        auto sheet = ctx.sheet_mut(*index);
        QUARN_TRY(sheet);
        const auto style = (*sheet)->style_id(c.row, c.col);
        (*sheet)->set_cell(c.row, c.col, quarn_model::cell::Cell(Value::number(v.get<double>()), style));
      } else {
        auto cell = typed_input::input_to_cell(typed_input::json_to_input(v), *index, c.row, c.col, ctx.workbook);
        QUARN_TRY(cell);
        auto sheet = ctx.sheet_mut(*index);
        QUARN_TRY(sheet);
        // Input that yields no cell clears the target, so a value from before does not stay
        // behind.
        if (*cell)
          (*sheet)->set_cell(c.row, c.col, std::move(**cell));
        else
          (*sheet)->remove_cell(c.row, c.col);
      }
      ctx.touch(*index, c);
    }
    return {};
  });
  QUARN_TRY(done);
  return scenario_json(s);
}

Result<Json> scenario_delete(session::Session& session, const Json& params) {
  const session::DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  auto found = find_scenario(*doc->workbook, params, kDelete);
  QUARN_TRY(found);
  auto& [list, at] = *found;
  // Copied before the erase, after which a reference would point at another entry or past the end.
  const std::string name = list[at].name;
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
  auto done = store_in_edit(session, list);
  QUARN_TRY(done);
  return Json{{"deleted", name}};
}

}  // namespace quarn_engine::cmd::whatif::scenarios
