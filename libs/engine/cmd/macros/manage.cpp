/*
 * Reads and changes the macro list of the active workbook. A request's name is resolved to a
 * position in the list, and the entry there is turned from its JSON tree into a Macro when its
 * contents are needed. Changes run inside tx::edit and reach the list through the context's
 * workbook, where a Macro is turned back into an entry. A position holds only until the list
 * changes, so each handler looks it up afresh and uses it within the same call. Entries that do
 * not read as macros stay in the list but are left out of listings.
 */
#include "engine/cmd/macros/manage.h"

#include <utility>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/macro_names.h"
#include "engine/base/macros.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"

namespace quarn_engine::cmd::macros::manage {

namespace {

namespace uni = quarn_core::unicode;
namespace mac = quarn_engine::macros;
using quarn_model::macros::Entry;
using quarn_model::macros::Macro;
using quarn_model::workbook::Workbook;

// The "name" parameter as given, when it is a text that is not blank.
Result<std::string> name_param(std::string_view id, const Json& params, std::string_view key = "name") {
  // Only the blank test trims; the text is returned with its outer spaces, so a caller that stores
  // it must trim it, as rename does.
  auto name = params::str_param(params, key);
  if (!name || uni::trim(*name).empty()) return std::unexpected(bad(id, fmt::format("missing `{}`", key)));
  return std::move(*name);
}

EngineError no_macro(std::string_view name) {
  return EngineError::message(fmt::format("There is no macro called '{}'.", name));
}

// decode moves `i` past each character, so the loop has no step of its own. The ranges cover
// U+0000 to U+001F and U+007F to U+009F, both ends included: "A\tB" is caught at its second
// character, 0x09.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = uni::decode(text, i);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

// The inverse of stored(): entries are held as JSON trees, so a Macro goes back through to_json
// before it enters the list.
Entry entry_of(const Macro& macro) { return Entry::from_tree(quarn_model::macros::to_json(macro)); }

// The active document's workbook and the position of the named macro.
struct Found {
  // Borrowed from the active document and meant for reading before an edit. Edits take only the
  // index along and use ctx.workbook.
  const Workbook* workbook;
  std::size_t index;
};
Result<Found> find_macro(Session& session, const std::string& name) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  const Workbook& wb = *(*doc)->workbook;
  auto index = mac::find(wb, name);
  if (!index) return std::unexpected(no_macro(name));
  return Found{&wb, *index};
}

// `shortcut` is left out when the macro has none, and inputs are cut down to their names. `steps`
// is a count, not the steps themselves.
Json listing(const Macro& m) {
  Json row = Json::object();
  row["name"] = m.name;
  row["description"] = m.description;
  if (m.shortcut) row["shortcut"] = *m.shortcut;
  row["steps"] = m.step_count();
  Json inputs = Json::array();
  for (const auto& in : m.inputs) inputs.push_back(in.name);
  row["inputs"] = std::move(inputs);
  row["onConflict"] = quarn_model::macros::on_conflict_name(m.output.on_conflict);
  row["permissions"] = m.permissions;
  return row;
}

}  // namespace

// None has two causes, a position past the end and an entry that does not parse, and callers can't
// tell them apart.
std::optional<Macro> stored(const Workbook& workbook, std::size_t index) {
  const auto& list = workbook.macros.list();
  if (index >= list.size()) return std::nullopt;
  auto m = quarn_model::macros::macro_from_json(list[index].tree());
  if (!m) return std::nullopt;
  return std::move(*m);
}

Result<std::string> name_of(std::string_view id, const Json& params) { return name_param(id, params); }

std::string taken_by_kept(std::string_view name) {
  return fmt::format(
      "A macro called '{}' made by a newer version of Quarn is kept in this workbook; this version can't change it. "
      "Choose another name.",
      name);
}

// Unreadable entries are skipped, so a row's place in the reply is not a position in the
// workbook's list.
Result<Json> list(Session& session, const Json&) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  const Workbook& wb = *(*doc)->workbook;
  Json rows = Json::array();
  for (std::size_t i = 0; i < wb.macros.size(); ++i)
    if (auto m = stored(wb, i)) rows.push_back(listing(*m));
  return rows;
}

// A name that is found but whose entry does not read as a macro gets the same answer as an unknown
// name.
Result<Json> get(Session& session, const Json& params) {
  auto name = name_param("macro.get", params);
  QUARN_TRY(name);
  auto found = find_macro(session, *name);
  QUARN_TRY(found);
  auto m = stored(*found->workbook, found->index);
  if (!m) return std::unexpected(no_macro(*name));
  return quarn_model::macros::to_json(*m);
}

Result<Json> save(Session& session, const Json& params) {
  constexpr std::string_view kId = "macro.save";
  const Json* given = params::member(params, "macro");
  // A `macro` that is an object wins; otherwise the parameters themselves are parsed as the macro.
  // `replace` is read from the outer parameters in both forms.
  const Json& value = given && given->is_object() ? *given : params;
  auto macro = mac::parse_macro(value);
  if (!macro) return std::unexpected(bad(kId, macro.error()));
  bool replace = false;
  if (const Json* r = params::member(params, "replace"); r && !r->is_null()) {
    if (!r->is_boolean()) return std::unexpected(bad(kId, "`replace` must be true or false"));
    replace = r->get<bool>();
  }
  const auto steps = macro->step_count();
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    Workbook& wb = ctx.workbook;
    // Tested before the search for an existing macro, so `replace: true` can't overwrite a kept
    // entry.
    if (auto kept = mac::kept_name(wb, macro->name)) return std::unexpected(EngineError::message(taken_by_kept(*kept)));
    if (auto at = mac::find(wb, macro->name)) {
      if (!replace) {
        // The message quotes the name as the existing entry holds it, and the requested one only
        // if the entry gives none.
        const auto old = mac::entry_name(wb.macros.list()[*at]);
        return std::unexpected(EngineError::message(fmt::format(
            "A macro called '{}' already exists. Pass `replace: true` to replace it.", old ? *old : macro->name)));
      }
      // Overwriting in place keeps the macro's position in the list.
      wb.macros.make_mut()[*at] = entry_of(*macro);
      return {};
    }
    // Only an append needs room, since a replacement leaves the list's length unchanged.
    if (auto full = mac::check_room(wb)) return std::unexpected(EngineError::message(std::move(*full)));
    wb.macros.make_mut().push_back(entry_of(*macro));
    return {};
  });
  QUARN_TRY(done);
  return Json{{"name", macro->name}, {"steps", steps}};
}

Result<Json> remove(Session& session, const Json& params) {
  auto name = name_param("macro.delete", params);
  QUARN_TRY(name);
  auto found = find_macro(session, *name);
  QUARN_TRY(found);
  const std::size_t index = found->index;
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    auto& list = ctx.workbook.macros.make_mut();
    // Later entries move down by one: after position 1 of three is erased, the former position 2
    // is position 1.
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(index));
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Json> rename(Session& session, const Json& params) {
  constexpr std::string_view kId = "macro.rename";
  auto name = name_param(kId, params);
  QUARN_TRY(name);
  auto found = find_macro(session, *name);
  QUARN_TRY(found);
  auto to = name_param(kId, params, "to");
  QUARN_TRY(to);
  const std::string new_name(uni::trim(*to));
  if (has_control(new_name))
    return std::unexpected(bad(kId, "a macro name can't hold line breaks or other control characters"));
  const Workbook& wb = *found->workbook;
  // A match at the macro's own position is no conflict, so a new name that still resolves to the
  // same macro is accepted.
  if (auto other = mac::find(wb, new_name); other && *other != found->index)
    return std::unexpected(EngineError::message(fmt::format("A macro called '{}' already exists.", new_name)));
  if (auto kept = mac::kept_name(wb, new_name)) return std::unexpected(EngineError::message(taken_by_kept(*kept)));
  auto macro = stored(wb, found->index);
  if (!macro) return std::unexpected(no_macro(*name));
  macro->name = new_name;
  const std::size_t index = found->index;
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    // The whole macro is checked under its new name before make_mut is called, so a refusal comes
    // before the list is touched.
    if (auto e = mac::check(*macro)) return std::unexpected(EngineError::message(std::move(*e)));
    ctx.workbook.macros.make_mut()[index] = entry_of(*macro);
    return {};
  });
  QUARN_TRY(done);
  return Json{{"name", new_name}};
}

}  // namespace quarn_engine::cmd::macros::manage
