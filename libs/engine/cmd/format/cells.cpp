/*
 * Carries out the font, colour, alignment and number-format commands. Most of them read their
 * parameters into a plain value and hand apply_style a small change to run on the formats of the
 * targets. Commands that toggle or step first read the active cell and derive one result from it,
 * which all targets then receive, whatever their own state was. The number-format commands end in
 * set_fmt, and format_cells works by patching the JSON form of a style.
 */
#include "engine/cmd/format/cells.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "core/json.h"
#include "core/numtext.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/cmd/format/apply.h"
#include "engine/param_schema.h"
#include "engine/params.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/style/style_json.h"
#include "model/workbook.h"
#include "numfmt/parse.h"

namespace quarn_engine::cmd::format {

namespace {

using quarn_model::style::NumFmt;
using quarn_model::style::PatternType;
using quarn_model::style::Underline;

// A missing colour and an unreadable one give the same error, under the id of the calling command.
Result<Color> required_color(const Json& params, std::string_view id) {
  if (auto c = color_param(params::member(params, "color"))) return *c;
  return std::unexpected(error::bad(id, param_schema::missing_or_invalid("color")));
}

// Must stay in ascending order: next_font_step takes the first larger entry going up and the first
// smaller one going down.
constexpr std::array<float, 15> kFontSteps = {8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 36, 48, 72, 96};
constexpr float kMinFont = 1.0f;
constexpr float kMaxFont = 409.0f;

// The names are compared exactly, case included; an unknown one counts as a single underline.
Underline underline_kind(const Json& params) {
  const std::optional<std::string> s = params::str_param(params, "style");
  if (!s) return Underline::Single;
  if (*s == "none") return Underline::None;
  if (*s == "double") return Underline::Double;
  if (*s == "singleAccounting") return Underline::SingleAccounting;
  if (*s == "doubleAccounting") return Underline::DoubleAccounting;
  return Underline::Single;
}

std::int16_t rotation_of(const Json& params) {
  const Json* a = params::member(params, "angle");
  if (a == nullptr) return 0;
  // Clamped first and then cut toward zero: 45.9 gives 45 and -120 gives -90.
  if (a->is_number()) return static_cast<std::int16_t>(std::trunc(std::clamp(a->get<double>(), -90.0, 90.0)));
  if (!a->is_string()) return 0;
  const std::string& t = a->get_ref<const std::string&>();
  if (t == "up") return 90;
  if (t == "down") return -90;
  if (t == "counterclockwise") return 45;
  if (t == "clockwise") return -45;
  // Outside the -90 to 90 that a numeric angle can give, so only the word "vertical" leads to this
  // value.
  if (t == "vertical") return 255;
  return 0;
}

// A Style read back from a patched JSON form; the reader's message on a
// mismatch.
quarn_core::json::Result<Style> patched(const Style& s, const Json& patch) {
  // The style is written out as JSON, merged with the patch and read again, so the reader is what
  // judges the patch's field types and values.
  return quarn_core::json::from_tree<Style>(merge_json(quarn_core::json::to_tree(s), patch));
}

// The symbol is placed inside a quoted part of a number format, where a quote would end that part
// early. The ranges cover the control characters on both sides of printable ASCII.
bool forbidden_in_symbol(char32_t c) { return c == U'"' || c == U'\\' || c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// One section of a code with a decimal more or fewer.
std::string adjust_section(std::string section, bool add) {
  // Finds the last digit placeholder and the first decimal point outside quotes and brackets.
  // Adding turns 0.00 into 0.000 and 0% into 0.0%; removing turns 0.00 into 0.0.
  bool quoted = false;
  bool bracketed = false;
  std::size_t last_digit = std::string::npos;
  std::size_t point = std::string::npos;
  for (std::size_t i = 0; i < section.size(); ++i) {
    const char c = section[i];
    if (c == '"') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && c == '[') {
      bracketed = true;
      continue;
    }
    if (!quoted && c == ']') {
      bracketed = false;
      continue;
    }
    if (quoted || bracketed) continue;
    if (c == '#' || c == '0' || c == '?') {
      last_digit = i;
    } else if (c == '.') {
      if (point == std::string::npos) point = i;
    } else if (c == 'E' || c == 'e') {
      // Digits after the E belong to the exponent, so the scan ends here: 0.00E+00 with one more
      // decimal becomes 0.000E+00.
      break;
    }
  }
  // A section without digit placeholders, such as @, has no decimals to change.
  if (last_digit == std::string::npos) return section;
  if (add) {
    section.insert(last_digit + 1, point != std::string::npos ? "0" : ".0");
  } else if (point != std::string::npos && last_digit > point) {
    section.erase(last_digit, 1);
    // When the last decimal goes, the point goes with it: 0.0 becomes 0 and not "0.".
    if (last_digit == point + 1) section.erase(point, 1);
  }
  return section;
}

}  // namespace

// ---- colours ----

Result<Json> font_color(Session& session, const Json& params) {
  auto color = required_color(params, "home.fontColor");
  QUARN_TRY(color);
  const Color c = *color;
  return apply_style(session, params, [c](Style& s) { s.font.color = c; });
}

Result<Json> fill_color(Session& session, const Json& params) {
  auto color = required_color(params, "home.fillColor");
  QUARN_TRY(color);
  const Color c = *color;
  return apply_style(session, params, [c](Style& s) {
    // Choosing the automatic colour removes the fill; any other colour makes it solid, replacing
    // whatever pattern was there.
    s.fill.pattern = c.is_auto() ? PatternType::None : PatternType::Solid;
    s.fill.fg = c;
    s.fill.bg = Color::automatic();
  });
}

// ---- fonts ----

Result<Json> font_name(Session& session, const Json& params) {
  std::optional<std::string> name = params::str_param(params, "name");
  if (!name) return std::unexpected(error::bad("home.fontName", "missing `name`"));
  return apply_style(session, params, [&](Style& s) {
    s.font.name = *name;
    // Character set and family described the previous font, so they are dropped along with its
    // name.
    s.font.charset.reset();
    s.font.family.reset();
  });
}

Result<Json> font_size(Session& session, const Json& params) {
  const std::optional<double> size = params::f64_param(params, "size");
  if (!size) return std::unexpected(error::bad("home.fontSize", "missing `size`"));
  if (*size < kMinFont || *size > kMaxFont)
    return std::unexpected(EngineError::message("The number must be between 1 and 409."));
  // Rounds to the nearest half point: 10.3 becomes 20.6, then 21, then 10.5. Both limits are whole
  // numbers, so a size that passed the check cannot round out of range.
  const auto points = static_cast<float>(std::round(*size * 2.0) / 2.0);
  return apply_style(session, params, [points](Style& s) { s.font.size = points; });
}

// Sizes between steps move to the nearest step in the given direction: 13 goes up to 14 or down to
// 12. Beyond the table the limits take over: 96 goes up to 409 and 8 goes down to 1.
float next_font_step(float size, bool up) {
  if (up) {
    if (size >= kFontSteps.back()) return kMaxFont;
    for (float step : kFontSteps)
      if (step > size) return step;
    return kMaxFont;
  }
  if (size > kMaxFont) return kMaxFont;
  for (auto it = kFontSteps.rbegin(); it != kFontSteps.rend(); ++it)
    if (*it < size) return *it;
  return kMinFont;
}

Result<Json> step_font(Session& session, const Json& params, bool up) {
  auto st = active_style(session);
  QUARN_TRY(st);
  // Stepped from the active cell alone, so a selection of mixed sizes ends up with a single size.
  const float size = next_font_step(st->font.size, up);
  auto r = apply_style(session, params, [size](Style& s) { s.font.size = size; });
  if (!r) return r;
  return Json{{"size", size}};
}

Result<Json> underline(Session& session, const Json& params) {
  const Underline wanted = underline_kind(params);
  auto st = active_style(session);
  QUARN_TRY(st);
  // Without `on`, asking for the kind the active cell already has removes it, while asking for
  // another kind switches to it. A double underline requested on a singly underlined cell gives
  // double, not none.
  const bool on = params::bool_param(params, "on").value_or(wanted != st->font.underline);
  const Underline kind = on ? wanted : Underline::None;
  auto r = apply_style(session, params, [kind](Style& s) { s.font.underline = kind; });
  if (!r) return r;
  return Json{{"on", on}};
}

Result<Json> double_underline(Session& session, const Json& params) {
  Json p = params.is_object() ? params : Json::object();
  p["style"] = "double";
  return underline(session, p);
}

// ---- alignment ----

Result<Json> halign(Session& session, const Json& params, HAlign value) {
  // Choosing the alignment the active cell already has returns the targets to General, which makes
  // the command a toggle.
  auto st = active_style(session);
  QUARN_TRY(st);
  // Only the presence of `on` asks to apply again.
  if (st->align.h == value && params::member(params, "on") == nullptr) value = HAlign::General;
  return apply_style(session, params, [value](Style& s) { s.align.h = value; });
}

Result<Json> valign(Session& session, const Json& params, VAlign value) {
  return apply_style(session, params, [value](Style& s) { s.align.v = value; });
}

Result<Json> indent(Session& session, const Json& params, int step) {
  return apply_style(session, params, [step](Style& s) {
    const int n = static_cast<int>(s.align.indent) + step;
    // The sum is formed as an int, so stepping below zero cannot wrap, and the upper limit of 250
    // fits the 8-bit field.
    s.align.indent = static_cast<std::uint8_t>(std::clamp(n, 0, 250));
    // Tests the sum before clamping: when no indent remains, the horizontal alignment is left
    // alone.
    if (n < 1) return;
    // These alignments switch to Left once there is an indent; the others keep their value.
    switch (s.align.h) {
      case HAlign::General: case HAlign::Center: case HAlign::Fill: case HAlign::Justify: case HAlign::CenterAcross:
        s.align.h = HAlign::Left;
        break;
      default: break;
    }
  });
}

Result<Json> orientation(Session& session, const Json& params) {
  const std::int16_t rotation = rotation_of(params);
  return apply_style(session, params, [rotation](Style& s) { s.align.rotation = rotation; });
}

// ---- Format Cells ----

Result<Json> format_cells(Session& session, const Json& params) {
  const Json* style = params::member(params, "style");
  // Without a style the command only asks for the dialog and changes no cell.
  if (style == nullptr) {
    session.request_ui(session::UiDialog{"formatCells", Json::object()});
    return Json(nullptr);
  }
  const Json patch = snake_case_keys(*style);
  auto active = active_style(session);
  QUARN_TRY(active);
  // Checked against the active cell's format only; a target over which the
  // patch does not read keeps its format.
  if (auto checked = patched(*active, patch); !checked)
    return std::unexpected(error::bad("home.formatCells", checked.error().message));
  return apply_style(session, params, [&patch](Style& s) {
    // Each target is patched from its own format, so properties the patch does not name may still
    // differ between cells afterwards.
    if (auto next = patched(s, patch)) s = std::move(*next);
  });
}

// ---- number formats ----

Result<Json> set_fmt(Session& session, const Json& params, std::string_view code) {
  // Built once and copied into each target's style, instead of parsing the code again for every
  // format.
  const NumFmt shared(code);
  return apply_style(session, params, [&shared](Style& s) { s.num_fmt = shared; });
}

namespace {

constexpr std::pair<std::string_view, std::string_view> kNamedFormats[] = {
      {"General", "General"},
      {"Number", "0.00"},
      {"Currency", "\"$\"#,##0.00"},
      {"Accounting", kAccountingCode},
      {"Short Date", "m/d/yyyy"},
      {"Long Date", "[$-F800]dddd, mmmm dd, yyyy"},
      {"Time", "[$-F400]h:mm:ss AM/PM"},
      {"Percentage", "0.00%"},
      {"Fraction", "# ?/?"},
      {"Scientific", "0.00E+00"},
      {"Text", "@"},
      {"Comma", kCommaCode},
};

}  // namespace

// A name outside the table comes back unchanged, to be treated as a format code.
std::string format_code_for(std::string_view name) {
  for (const auto& [n, code] : kNamedFormats)
    if (n == name) return std::string(code);
  return std::string(name);
}

Result<Json> number_format(Session& session, const Json& params) {
  // `code` wins over `format` and is not looked up among the names.
  std::optional<std::string> code = params::str_param(params, "code");
  if (!code) {
    if (auto name = params::str_param(params, "format")) code = format_code_for(*name);
  }
  if (!code) return std::unexpected(error::bad("home.numberFormat", "missing `format` or `code`"));
  // A misspelled name arrives here as a code, which is why the message lists the named formats as
  // well.
  if (!quarn_numfmt::parse::well_formed(*code)) {
    std::string names;
    for (const auto& [n, c] : kNamedFormats) names += (names.empty() ? "" : ", ") + std::string(n);
    return std::unexpected(
        error::bad("home.numberFormat",
                   fmt::format("`{}` is neither a number format code nor one of the named formats: {}", *code, names)));
  }
  return set_fmt(session, params, *code);
}

Result<Json> accounting(Session& session, const Json& params) {
  const std::string symbol = params::str_param(params, "symbol").value_or("$");
  // The loop has no increment of its own; decode moves i on to the next character.
  for (std::size_t i = 0; i < symbol.size();) {
    if (forbidden_in_symbol(quarn_core::unicode::decode(symbol, i)))
      return std::unexpected(
          error::bad("home.accounting", "the symbol can't contain a quote, a backslash or a control character"));
  }
  std::string code(kAccountingCode);
  const std::string quoted = "\"" + symbol + "\"";
  // The search resumes after the inserted text. With the symbol "$" the replacement equals the
  // pattern, and searching again from the same place would never end.
  for (std::size_t at = code.find("\"$\""); at != std::string::npos; at = code.find("\"$\"", at + quoted.size()))
    code.replace(at, 3, quoted);
  return set_fmt(session, params, code);
}

Result<Json> decimals(Session& session, const Json& params, int delta) {
  const DocState* doc = session.active_doc();
  if (!doc) return std::unexpected(EngineError::no_workbook());
  const quarn_model::sheet::Sheet* sheet = doc->active();
  if (!sheet) return std::unexpected(EngineError::no_workbook());
  const auto at = doc->selection.active;
  // The new code comes from the active cell's format and value and then goes to all targets,
  // replacing their own codes.
  const std::string code =
      adjust_decimals(doc->workbook->styles.get(sheet->style_id(at.row, at.col)).num_fmt.code(),
                      sheet->value(at.row, at.col), delta);
  return set_fmt(session, params, code);
}

std::string adjust_decimals(std::string_view code, const quarn_core::Value& value, int delta) {
  if (code == "General") {
    // General has no fixed number of decimals, so the digits of the value are counted: 3.14 shows
    // two, and one more gives 0.000. Anything but a number counts as zero decimals, so one more
    // gives 0.0.
    const std::string text = value.is_number() ? quarn_core::numtext::number_to_text(value.as_number()) : "";
    const std::size_t point = text.find('.');
    const auto shown = static_cast<long>(point == std::string::npos ? 0 : text.size() - point - 1);
    const long k = shown + delta;
    if (k <= 0) return "0";
    return "0." + std::string(static_cast<std::size_t>(k), '0');
  }
  std::string out;
  std::size_t start = 0;
  // Each section between semicolons is adjusted separately, so positive and negative numbers keep
  // matching decimals: 0.00;(0.00) becomes 0.000;(0.000). On the last section the length runs past
  // the end, and substr cuts it there.
  while (true) {
    const std::size_t semi = code.find(';', start);
    out += adjust_section(std::string(code.substr(start, semi - start)), delta >= 1);
    if (semi == std::string_view::npos) break;
    out += ';';
    start = semi + 1;
  }
  return out;
}

}  // namespace quarn_engine::cmd::format
