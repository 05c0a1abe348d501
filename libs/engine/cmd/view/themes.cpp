/*
 * Sets the workbook's theme: its name, colours and fonts. One command does the writing; the colour
 * and font commands fill in what the caller left out from the current theme and run that command
 * by its name through the session. Colours come from a usable list if there is one, else from the
 * built-in theme with the given name. They are settled before the transaction opens, so an unknown
 * name changes nothing.
 */
#include "engine/cmd/view/themes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::view::themes {

namespace {

using Colors = std::array<std::uint32_t, quarn_model::style::kThemeColorCount>;

// Colours are 0xRRGGBB, in the slot order of the workbook's theme, since the array is copied there
// whole. `theme` falls back to the name "Craft", so renaming that row means changing the default
// as well.
constexpr std::array<BuiltinTheme, 7> kThemes = {{
    {"Craft", {0xFFFFFF, 0x000000, 0xE8E8E8, 0x0E2841, 0x156082, 0xE97132, 0x196B24, 0x0F9ED5, 0xA02B93, 0x4EA72E,
               0x467886, 0x96607D}},
    {"Slate", {0xFFFFFF, 0x1F2328, 0xEEF1F4, 0x3B4652, 0x4F6D8A, 0x8AA1B8, 0xC27C4C, 0x6F9A72, 0x9D6C9B, 0xD3B25A,
               0x2F6FB0, 0x7A5C8F}},
    {"Meadow", {0xFFFFFF, 0x16241A, 0xEEF4EA, 0x2E4A33, 0x4D8B3F, 0x9BC53D, 0xE4B33A, 0x2E8C83, 0xC4643C, 0x7B6A9E,
                0x2B7A57, 0x6E7F3A}},
    {"Ember", {0xFFFFFF, 0x2A1A14, 0xF6EEE8, 0x5A2E1E, 0xD9532B, 0xF2994A, 0xF2C94C, 0x8C3B2E, 0x4A6FA5, 0x6F8F4E,
               0xB5472A, 0x8C6A5A}},
    {"Ocean", {0xFFFFFF, 0x0B1E2D, 0xE8F1F7, 0x123A5A, 0x1F78B4, 0x33A6CC, 0x52C7B8, 0x3B5BA5, 0xF2A65A, 0x8E6CB8,
               0x1A6FA8, 0x6A7FB0}},
    {"Orchid", {0xFFFFFF, 0x24152B, 0xF3EDF6, 0x4B2C5E, 0x8E44AD, 0xC56CF0, 0xF78FB3, 0x3DC1D3, 0xF5CD79, 0x63CDDA,
                0x7E3FA0, 0xB066B0}},
    {"Graphite", {0xFFFFFF, 0x111111, 0xEDEDED, 0x333333, 0x595959, 0x7F7F7F, 0xA5A5A5, 0x3C78D8, 0xCC4125, 0x6AA84F,
                  0x3C78D8, 0x8E7CC3}},
}};

// "#RRGGBB", "RRGGBB" (any number of leading "#", one optional "+"), a
// value of 32 bits at most.
std::optional<std::uint32_t> hex_color(std::string_view text) {
  while (text.starts_with('#')) text.remove_prefix(1);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // The number of digits is not checked, so "#FFF" is read as 0x000FFF and not widened to white.
  const auto value = quarn_core::unicode::parse_hex(text, 0xFFFF'FFFFu);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

// Twelve readable colours of a list, else none.
std::optional<Colors> given_colors(const Json& params) {
  const Json* list = params::member(params, "colors");
  if (list == nullptr || !list->is_array()) return std::nullopt;
  // A vector, because the count is not known until the unreadable items have been skipped.
  // Thirteen items with one unreadable still give twelve; twelve with one unreadable give eleven
  // and the list is refused.
  std::vector<std::uint32_t> read;
  for (const Json& item : *list)
    if (item.is_string())
      if (const auto c = hex_color(item.get_ref<const std::string&>())) read.push_back(*c);
  if (read.size() != std::tuple_size_v<Colors>) return std::nullopt;
  Colors out{};
  std::copy(read.begin(), read.end(), out.begin());
  return out;
}

}  // namespace

// The span points at an array with static storage, so it stays valid for the whole run.
std::span<const BuiltinTheme> builtin_themes() { return kThemes; }

// A usable colour list wins over the name, which is then just a label: "Mine" with twelve colours
// is accepted. An unusable list raises no error by itself; the name is looked up instead.
Result<Json> theme(Session& session, const Json& params) {
  const std::string name = params::str_param(params, "name").value_or("Craft");
  std::optional<Colors> colors = given_colors(params);
  if (!colors)
    for (const auto& t : kThemes)
      if (quarn_core::unicode::eq_ignore_ascii_case(t.name, name)) colors = t.colors;
  if (!colors) return std::unexpected(bad("pageLayout.theme", fmt::format("unknown theme `{}`", name)));
  const auto major = params::str_param(params, "majorFont");
  const auto minor = params::str_param(params, "minorFont");
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    auto& t = ctx.workbook.theme;
    // Stored as the caller spelled it, so "ocean" finds the Ocean colours but is kept in lower
    // case.
    t.name = name;
    t.colors = *colors;
    // A font that was not given keeps its present value.
    if (major) t.major_font = *major;
    if (minor) t.minor_font = *minor;
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Json> theme_colors(Session& session, const Json& params) {
  Json copy = params.is_object() ? params : Json::object();
  // Without this the theme command would fall back to "Craft" and rename the theme. With "Slate"
  // current, a request holding twelve colours changes these and keeps the name.
  if (!copy.contains("name")) {
    const DocState* doc = session.active_doc();
    if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
    copy["name"] = doc->workbook->theme.name;
  }
  return session.execute("pageLayout.theme", std::move(copy));
}

// Sends the current colours along with the fonts. By name alone, the theme command would bring
// back a built-in theme's own colours over edited ones, or refuse a name it does not know.
Result<Json> theme_fonts(Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto& current = doc->workbook->theme;
  Json colors = Json::array();
  // Padded to six digits, so 0x0E2841 becomes "#0E2841"; `hex_color` reads the same number back.
  for (const auto c : current.colors) colors.push_back(fmt::format("#{:06X}", c));
  auto font = [&](std::string_view key) {
    const Json* v = params::member(params, key);
    return v != nullptr ? *v : Json(nullptr);
  };
  // The arguments are built in full before the command runs, so `current` is no longer read once
  // the theme starts to change.
  return session.execute("pageLayout.theme", Json{{"name", current.name},
                                                  {"colors", std::move(colors)},
                                                  {"majorFont", font("major")},
                                                  {"minorFont", font("minor")}});
}

}  // namespace quarn_engine::cmd::view::themes
