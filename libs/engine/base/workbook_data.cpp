/*
 * Keeps application data inside the workbook as defined names whose formulas are quoted strings.
 * Settings are one JSON text in a single literal under an exact name. Keyed items are split by
 * set_many into numbered names, each formula a chain of short literals joined with "&", and get
 * collects the numbers, joins the literals and undoes the escapes. No index is kept: each call
 * scans workbook.names, so the names themselves are the only state. Writers finish building the
 * new text before they erase the old names.
 */
#include "engine/base/workbook_data.h"

#include <algorithm>
#include <map>
#include <string>

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode.h"
#include "core/xml_text.h"

namespace quarn_engine::workbook_data {

// Matches the name exactly, case included. A missing name gives a default result, while a formula
// that is not one quoted string or not valid JSON gives Unreadable.
SettingRead read_setting(const quarn_model::workbook::Workbook& workbook, std::string_view name) {
  const auto it = std::find_if(workbook.names.begin(), workbook.names.end(),
                               [&](const quarn_model::workbook::DefinedName& n) { return n.name == name; });
  if (it == workbook.names.end()) return {};
  // Only the first name of the text counts, however it reads.
  const std::string_view f = it->formula;
  // The length test keeps a lone quote from counting as both the opening and the closing one.
  if (f.size() < 2 || f.front() != '"' || f.back() != '"') return {SettingRead::State::Unreadable, {}};
  std::string text;
  text.reserve(f.size() - 2);
  for (std::size_t i = 1; i + 1 < f.size(); ++i) {
    text += f[i];
    // Skips the second of two doubled quotes, so that `"{""a"":1}"` yields {"a":1}. The bound
    // keeps the closing quote from being taken as half of a pair.
    if (f[i] == '"' && i + 2 < f.size() && f[i + 1] == '"') ++i;
  }
  auto parsed = quarn_core::json::parse(text);
  if (!parsed) return {SettingRead::State::Unreadable, {}};
  return {SettingRead::State::Present, std::move(*parsed)};
}

// Missing and unreadable both come back as an empty object; a caller that has to tell them apart
// needs read_setting.
nlohmann::json get_setting(const quarn_model::workbook::Workbook& workbook, std::string_view name) {
  SettingRead r = read_setting(workbook, name);
  if (r.state != SettingRead::State::Present) return nlohmann::json::object();
  return std::move(r.value);
}

// Every name spelled exactly like this is erased before the new one is added, so a single one
// remains. `name` is read again after the erase and must not view a string held in workbook.names.
void set_setting(quarn_model::workbook::Workbook& workbook, std::string_view name, const nlohmann::json& value) {
  const std::string json = quarn_core::json::compact(value);
  std::string formula;
  formula.reserve(json.size() + 2);
  formula += '"';
  for (char c : json) {
    formula += c;
    if (c == '"') formula += '"';
  }
  formula += '"';
  std::erase_if(workbook.names, [&](const quarn_model::workbook::DefinedName& n) { return n.name == name; });
  workbook.names.push_back({std::string(name), std::nullopt, std::move(formula), std::string(), true});
}

nlohmann::json setting_map(const quarn_model::workbook::Workbook& workbook, std::string_view name) {
  nlohmann::json v = get_setting(workbook, name);
  if (!v.is_object()) return nlohmann::json::object();
  return v;
}

}  // namespace quarn_engine::workbook_data

namespace quarn_engine::workbook_data {

namespace {

namespace uni = quarn_core::unicode;

constexpr std::size_t kMaxKey = 200;
constexpr std::size_t kMaxChars = 4'194'304;
// Counts the UTF-16 units of a literal's content, with a doubled quote as one; the formula limit
// below counts what is written, with quotes and "&" included.
constexpr std::size_t kLiteralUnits = 255;
constexpr std::size_t kFormulaUnits = 8'192;
// No readable item joins to more bytes than this on the way.
constexpr std::size_t kMaxJoinedBytes = 29'360'128;
// A Unicode noncharacter marks an escape and is followed by four hex digits. The mark is itself
// escaped when it occurs in the text, so it survives the round trip.
constexpr char32_t kEscape = 0xFDD0;
constexpr std::string_view kComment = "Quarn data";

bool escaped(char32_t c) { return c == kEscape || quarn_core::xml_text::uncarriable(c); }

bool valid_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKey) return false;
  return std::all_of(key.begin(), key.end(), [](char c) { return uni::is_ascii_alnum(c) || c == '_' || c == '.'; });
}

bool has_prefix_ci(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && uni::eq_ignore_ascii_case(s.substr(0, prefix.size()), prefix);
}

// Undoes the escapes of chunked text.
std::string unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = uni::decode(text, i);
    // `i` already stands past the mark here. When four hex digits do not follow, the mark is
    // copied as it is and the next characters are read as plain text.
    if (c == kEscape && i + 4 <= text.size()) {
      std::uint32_t code = 0;
      bool hex = true;
      for (std::size_t k = 0; k < 4; ++k) {
        const char h = text[i + k];
        const int d = uni::hex_digit_value(h);
        if (d < 0) hex = false;
        code = code * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
      }
      // Surrogate codes have no UTF-8 form, so such a sequence stays as written.
      if (hex && !(code >= 0xD800 && code <= 0xDFFF)) {
        uni::append_utf8(out, code);
        i += 4;
        continue;
      }
    }
    out.append(text.substr(at, i - at));
  }
  return out;
}

}  // namespace

// The chunk number follows the last underscore, since keys may hold underscores too: "_gc_a_b_12"
// is key "a_b", chunk 12. Leading zeros are refused so that a number has one spelling, and nine
// digits at most cannot overflow 32 bits. A "_sc_" name carries the whole text with no number.
std::optional<ItemName> parse_name(std::string_view name) {
  if (has_prefix_ci(name, "_gc_")) {
    const std::string_view rest = name.substr(4);
    const auto cut = rest.rfind('_');
    if (cut == std::string_view::npos || cut == 0) return std::nullopt;
    const std::string_view digits = rest.substr(cut + 1);
    if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
    std::uint32_t n = 0;
    for (char c : digits) {
      if (!uni::is_ascii_digit(c)) return std::nullopt;
      n = n * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return ItemName{std::string(rest.substr(0, cut)), n};
  }
  if (has_prefix_ci(name, "_sc_") && name.size() > 4) return ItemName{std::string(name.substr(4)), std::nullopt};
  return std::nullopt;
}

// Names scoped to a sheet are never items. A chunk must also be hidden; a visible name of that
// form counts as the user's own, and set_many refuses to write over it.
std::optional<ItemName> item_of(const DefinedName& name) {
  if (name.scope) return std::nullopt;
  auto item = parse_name(name.name);
  if (item && item->chunk && !name.hidden) return std::nullopt;
  return item;
}

// Judges by the spelling alone, without the scope and hidden checks of item_of. The lower-case key
// can be compared directly.
std::optional<std::string> item_key(std::string_view name) {
  auto item = parse_name(name);
  if (!item) return std::nullopt;
  return uni::ascii_lower(item->key);
}

bool holds_item(const Workbook& workbook, std::string_view name) {
  return std::any_of(workbook.names.begin(), workbook.names.end(), [&](const DefinedName& n) {
    return uni::eq_ignore_ascii_case(n.name, name) && item_of(n);
  });
}

// Empty text gives no formulas at all. A full literal takes 257 units with its quotes, so 31 of
// them and 30 "&" make 7,997 units and a 32nd would pass the limit: 8,000 plain letters become one
// formula of 7,905 and another of 95.
std::vector<std::string> chunk_formulas(std::string_view text) {
  std::vector<std::string> out;
  std::string formula;
  std::size_t formula_units = 0;
  std::string literal = "\"";
  std::size_t literal_units = 0;  // text units of the open literal
  std::size_t written_units = 1;  // units of the open literal, quotes included
  auto close = [&] {
    literal += '"';
    ++written_units;
    // The 1 is for the joining "&". Even a literal of 255 doubled quotes takes only 512 units, so
    // one literal always fits an empty formula.
    if (!formula.empty() && formula_units + 1 + written_units > kFormulaUnits) {
      out.push_back(std::move(formula));
      formula.clear();
      formula_units = 0;
    }
    if (!formula.empty()) {
      formula += '&';
      ++formula_units;
    }
    formula += literal;
    formula_units += written_units;
    literal.clear();  // not `= "\""`: GCC 12 at -O2 misreads that copy's bound
    literal += '"';
    literal_units = 0;
    written_units = 1;
  };
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = uni::decode(text, i);
    const std::size_t cost = escaped(c) ? 5 : uni::utf16_units(c);
    // Closing before the character is added keeps an escape, or a character of two units, whole
    // within one literal.
    if (literal_units + cost > kLiteralUnits) close();
    literal_units += cost;
    if (escaped(c)) {
      uni::append_utf8(literal, kEscape);
      literal += fmt::format("{:04X}", static_cast<std::uint32_t>(c));
      written_units += 5;
    } else if (c == U'"') {
      literal += "\"\"";
      written_units += 2;
    } else {
      literal.append(text.substr(at, i - at));
      written_units += cost;
    }
  }
  if (literal_units > 0) close();
  if (!formula.empty()) out.push_back(std::move(formula));
  return out;
}

// Joins the contents of the string literals and ignores whatever stands between them:
// `"ab"&"c""d"` gives abc"d.
std::string string_literals(std::string_view formula) {
  std::string out;
  bool inside = false;
  for (std::size_t i = 0; i < formula.size(); ++i) {
    const char c = formula[i];
    if (!inside) {
      inside = c == '"';
    } else if (c != '"') {
      out += c;
    } else if (i + 1 < formula.size() && formula[i + 1] == '"') {
      out += '"';
      ++i;
    } else {
      inside = false;
    }
  }
  return out;
}

// All checks run before the workbook is touched, so an error leaves it as it was. An item with
// empty text produces no chunks and therefore just deletes the key.
Result<void> set_many(Workbook& workbook, const std::vector<std::pair<std::string, std::string>>& items) {
  std::vector<DefinedName> fresh;
  std::vector<std::string> keys;
  for (const auto& [key, text] : items) {
    if (!valid_key(key))
      return std::unexpected(
          EngineError::message(fmt::format("`{}` can't name workbook data: use letters, digits, `_` and `.`", key)));
    // UTF-8 text never has more characters than bytes, so the count is needed only when the byte
    // size is over the limit.
    if (text.size() > kMaxChars && uni::length(text) > kMaxChars)
      return std::unexpected(
          EngineError::message(fmt::format("The data is too large to keep in the workbook ({} MB at most).", 4)));
    const std::string lower = uni::ascii_lower(key);
    if (std::find(keys.begin(), keys.end(), lower) != keys.end())
      return std::unexpected(EngineError::message(fmt::format("`{}` is given twice.", key)));
    keys.push_back(lower);
    auto formulas = chunk_formulas(text);
    for (std::size_t n = 0; n < formulas.size(); ++n)
      fresh.push_back({fmt::format("_gc_{}_{}", key, n), std::nullopt, std::move(formulas[n]), std::string(kComment), true});
  }
  for (const auto& n : workbook.names) {
    // A hidden workbook-wide name equal to a new one parses to the same key, so the erase below
    // takes it away; only visible names can clash.
    if (n.scope || n.hidden) continue;
    for (const auto& f : fresh)
      if (uni::eq_ignore_ascii_case(n.name, f.name))
        return std::unexpected(EngineError::message(fmt::format(
            "The workbook has a defined name '{}', which Quarn needs for its own data. Rename it first.", n.name)));
  }
  // Removes both forms of an item and all its old chunks. If a shorter text left a later chunk
  // behind, get could join it on as a stale tail.
  std::erase_if(workbook.names, [&](const DefinedName& n) {
    auto item = item_of(n);
    return item && std::find(keys.begin(), keys.end(), uni::ascii_lower(item->key)) != keys.end();
  });
  for (auto& f : fresh) workbook.names.push_back(std::move(f));
  return {};
}

// Chunks win over a single name as long as chunk 0 exists. The map puts them in number order
// wherever they stand in the list, and only chunked text is unescaped.
std::optional<std::string> get(const Workbook& workbook, std::string_view key) {
  const DefinedName* single = nullptr;
  std::map<std::uint32_t, const DefinedName*> chunks;
  for (const auto& n : workbook.names) {
    auto item = item_of(n);
    if (!item || !uni::eq_ignore_ascii_case(item->key, key)) continue;
    if (item->chunk) chunks.emplace(*item->chunk, &n);  // the first of a number counts
    else if (!single) single = &n;
  }
  std::string text;
  if (chunks.contains(0)) {
    std::string joined;
    std::uint32_t next = 0;
    for (const auto& [number, name] : chunks) {
      // With chunks 0, 1 and 3, the text is made of 0 and 1.
      if (number != next++) break;  // the text stops before a missing chunk
      joined += string_literals(name->formula);
      // An escaped character takes 7 bytes, 3 for the mark and 4 digits, so the cap is seven times
      // the character limit.
      if (joined.size() > kMaxJoinedBytes) return std::nullopt;
    }
    text = unescape(joined);
  } else if (single) {
    text = string_literals(single->formula);
  } else {
    return std::nullopt;
  }
  if (text.size() > kMaxChars && uni::length(text) > kMaxChars) return std::nullopt;
  return text;
}

// Text that is not valid JSON gives the same empty result as a missing key.
std::optional<nlohmann::json> get_json(const Workbook& workbook, std::string_view key) {
  auto text = get(workbook, key);
  if (!text) return std::nullopt;
  auto parsed = quarn_core::json::parse(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

}  // namespace quarn_engine::workbook_data
