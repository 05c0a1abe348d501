#include "engine/cmd/insert/hyperlinks.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/try.h"
#include "engine/cmd/edit/go_to.h"
#include "engine/cmd/insert/cell_edit.h"
#include "engine/links.h"
#include "engine/params.h"
#include "engine/session.h"
#include "model/features/hyperlink.h"
#include "model/sheet.h"
#include "model/style/style.h"

namespace quarn_engine::cmd::insert::hyperlinks {

namespace {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_model::features::Hyperlink;
using quarn_model::style::Color;
using quarn_model::style::Style;
using quarn_model::style::ThemeSlot;
using quarn_model::style::Underline;

Json ask_for_dialog(Session& session) {
  session.request_ui(session::UiDialog{"insertLink", Json::object()});
  return Json(nullptr);
}

// The cell's effective format in the theme's hyperlink colour, underlined.
quarn_model::style::StyleId link_look(tx::Ctx& ctx, const tx::Sheet& sheet, CellRef at) {
  return ctx.workbook.styles.derive(sheet.style_id(at.row, at.col), [](Style& s) {
    s.font.color = Color::theme(static_cast<std::uint8_t>(ThemeSlot::Hyperlink), 0);
    s.font.underline = Underline::Single;
  });
}

Result<Json> set_link(Session& session, std::size_t sheet, CellRef at, Hyperlink link,
                      const std::optional<std::string>& text) {
  auto done = cell_edit::edit_sheet(session, sheet, [&](tx::Ctx& ctx, tx::Sheet& s) -> Result<bool> {
    const auto look = link_look(ctx, s, at);
    // A given text replaces whatever the cell held, a formula included; an
    // empty cell shows the target; otherwise only the look changes.
    std::optional<std::string> shown = text;
    if (!shown && s.value(at.row, at.col).is_empty()) shown = link.target;
    if (shown) {
      quarn_model::cell::Cell c;
      c.value = Value::text(*shown);
      c.style = look;
      s.set_cell(at.row, at.col, std::move(c));
    } else {
      s.set_style(at.row, at.col, look);
    }
    s.hyperlinks.insert_or_assign(at, std::move(link));
    ctx.touch(sheet, at);
    return true;
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Json> remove_link(Session& session, std::size_t sheet, CellRef at) {
  auto done = cell_edit::edit_sheet(session, sheet,
                                    [&](tx::Ctx&, tx::Sheet& s) -> Result<bool> { return s.hyperlinks.erase(at) > 0; });
  QUARN_TRY(done);
  return Json(nullptr);
}

// `url`, else `target`, else the link of the cell the call names.
Result<std::string> text_to_follow(const Session& session, const Json& params) {
  if (auto url = params::str_param(params, "url")) return std::move(*url);
  if (auto target = params::str_param(params, "target")) return std::move(*target);
  auto at = cell_edit::sheet_cell(session, params);
  QUARN_TRY(at);
  const auto* sheet = (*session.doc())->workbook->sheet(at->first);
  const auto it = sheet->hyperlinks.find(at->second);
  if (it == sheet->hyperlinks.end()) return std::unexpected(EngineError::message("There's no hyperlink in this cell."));
  return it->second.target;
}

}  // namespace

Result<Json> insert_link(Session& session, const Json& params) {
  auto at = cell_edit::sheet_cell(session, params);
  QUARN_TRY(at);
  if (!params.is_object() || params.empty()) return ask_for_dialog(session);
  if (params::bool_param(params, "remove") == true) return remove_link(session, at->first, at->second);
  auto target = params::str_param(params, "target");
  if (!target) return ask_for_dialog(session);
  const bool external = links::outside(*(*session.doc())->workbook, at->first, *target);
  Hyperlink link{std::move(*target), params::str_param(params, "tooltip"), external};
  return set_link(session, at->first, at->second, std::move(link), params::str_param(params, "text"));
}

Result<Json> open_link(Session& session, const Json& params) {
  auto text = text_to_follow(session, params);
  QUARN_TRY(text);
  const LinkTarget kind = links::classify(*text);
  if (const auto* refused = std::get_if<links::Refused>(&kind))
    return std::unexpected(EngineError::message(refused->message));
  if (const auto* address = std::get_if<links::Link>(&kind)) {
    // The user interface asks before it opens anything.
    session.request_ui(session::UiOpenUrl{address->text});
    return Json{{"opened", address->text}};
  }
  std::string_view place = std::get<links::Place>(kind).text;
  while (place.starts_with('#')) place.remove_prefix(1);
  return edit::go_to::go_to(session, Json{{"reference", place}});
}

}  // namespace quarn_engine::cmd::insert::hyperlinks
