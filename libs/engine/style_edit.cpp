/*
 * Applies one style change to a target's areas, and prepares the JSON that describes styles.
 * apply_style_in sorts each area into whole columns, whole rows or a block, and all of them share
 * one StyleMap, which turns an old format id into the derived one and refuses protection changes
 * on a protected sheet. Writes go straight into the context's sheet, so a failure part way leaves
 * the earlier writes there and returns the error. The JSON helpers at the end touch no workbook:
 * they read a colour, convert key spelling and merge nested objects.
 */
#include "engine/style_edit.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::style_edit {

namespace {

using quarn_core::CellRef;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_model::sheet::Sheet;
using quarn_model::style::StyleId;

// Old format id -> derived id, shared by every area of one call, so each
// distinct format costs one derivation however many cells carry it.
class StyleMap {
 public:
  StyleMap(tx::Ctx& ctx, const StyleChange& change, bool protected_sheet)
      : ctx_(ctx), change_(change), protected_(protected_sheet) {}

  // The entry is inserted with a placeholder 0, and the derivation runs just on that first
  // insertion; later calls with the same id return the stored result.
  StyleId derived(StyleId old) {
    auto [it, fresh] = map_.try_emplace(old, 0);
    if (fresh) it->second = ctx_.workbook.styles.derive(old, change_);
    return it->second;
  }

  // On a protected sheet the cell-protection flags must not change.
  Result<void> check(StyleId old, StyleId next) const {
    if (!protected_ || old == next) return {};
    const auto& a = ctx_.workbook.styles.get(old).protection;
    const auto& b = ctx_.workbook.styles.get(next).protection;
    if (a.locked != b.locked || a.hidden != b.hidden)
      return std::unexpected(EngineError::message(std::string(kProtectionChange)));
    return {};
  }

 private:
  tx::Ctx& ctx_;
  const StyleChange& change_;
  bool protected_;
  std::unordered_map<StyleId, StyleId> map_;
};

// Whole rows or columns: the line formats, then the cells stored in them.
Result<void> format_lines(tx::Ctx& ctx, std::size_t sheet_index, Sheet& sheet, const RangeRef& area, bool columns,
                          StyleMap& map) {
  auto& lines = columns ? sheet.cols : sheet.rows;
  const std::uint32_t first = columns ? area.start.col : area.start.row;
  const std::uint32_t last = columns ? area.end.col : area.end.row;
  // Once per run of equal lines, so whole columns or rows cost their runs.
  Result<void> checked;
  // The callback cannot return an error, so the first refusal is held in `checked` and the
  // remaining runs pass through untouched. A line without a format of its own derives from id 0.
  lines.update(first, last, [&](quarn_model::LineInfo& line) {
    if (!checked) return;
    const StyleId old = line.style.value_or(0);
    const StyleId next = map.derived(old);
    if (checked = map.check(old, next); checked) line.style = next;
  });
  if (!checked) return checked;
  // Collected first: the store is not walked while it changes.
  std::vector<std::pair<CellRef, StyleId>> stored;
  // Stored cells carry their own style id, which the line format set above does not change, so
  // each is rewritten too.
  for (auto item : sheet.cells.iter_range(area)) stored.emplace_back(item.pos, item.cell.style);
  for (const auto& [at, old] : stored) {
    const StyleId next = map.derived(old);
    if (auto r = map.check(old, next); !r) return r;
    sheet.set_style(at.row, at.col, next);
    ctx.rows.emplace_back(sheet_index, at.row);
  }
  return {};
}

Result<void> format_block(tx::Ctx& ctx, std::size_t sheet_index, Sheet& sheet, const RangeRef& area, StyleMap& map) {
  // Tested before the first write, so an oversized block is refused with nothing changed.
  if (area.cell_count() > kMaxBlockCells)
    return std::unexpected(error::bad("format", "selection too large to format cell by cell"));
  // Rows are listed just for blocks up to kMaxFitRows high; a taller block is still formatted, but
  // adds none of its rows to ctx.rows.
  if (area.height() <= kMaxFitRows)
    for (std::uint32_t r = area.start.row;; ++r) {
      ctx.rows.emplace_back(sheet_index, r);
      if (r == area.end.row) break;
    }
  for (std::uint32_t r = area.start.row;; ++r) {
    for (std::uint32_t c = area.start.col;; ++c) {
      const StyleId old = sheet.style_id(r, c);
      const StyleId next = map.derived(old);
      // A cell whose id comes out the same is not written.
      if (next != old) {
        if (auto res = map.check(old, next); !res) return res;
        sheet.set_style(r, c, next);
      }
      if (c == area.end.col) break;
    }
    if (r == area.end.row) break;
  }
  return {};
}

// A JSON integer that is not negative, as written.
std::optional<std::uint64_t> whole_number(const Json& v) {
  // A float such as 3.0 gives none, even when its value is whole.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

Result<void> apply_style_in(tx::Ctx& ctx, const Targets& t, const StyleChange& change) {
  StyleMap map(ctx, change, t.protected_sheet);
  for (const RangeRef& area : t.areas) {
    auto sheet = ctx.sheet_mut(t.sheet);
    QUARN_TRY(sheet);
    Result<void> r;
    // An area covering the whole sheet passes both tests; columns come first, so it is formatted
    // as columns.
    if (area.start.row == 0 && area.end.row == kLastRow)
      r = format_lines(ctx, t.sheet, **sheet, area, true, map);
    else if (area.start.col == 0 && area.end.col == kLastCol)
      r = format_lines(ctx, t.sheet, **sheet, area, false, map);
    else
      r = format_block(ctx, t.sheet, **sheet, area, map);
    if (!r) return r;
  }
  return {};
}

// None stands both for a missing value and for one of an unusable shape, so a caller cannot tell
// them apart from the result.
std::optional<Color> color_param(const Json* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    namespace uc = quarn_core::unicode;
    if ((text.size() == 4 && (uc::eq_ignore_ascii_case(text, "none") || uc::eq_ignore_ascii_case(text, "auto"))) ||
        (text.size() == 9 && uc::eq_ignore_ascii_case(text, "automatic")))
      return Color::automatic();
    return Color::from_hex(text);
  }
  if (value->is_object()) {
    const auto theme = value->find("theme");
    if (theme == value->end()) return std::nullopt;
    const std::optional<std::uint64_t> index = whole_number(*theme);
    if (!index) return std::nullopt;
    double tint = 0;
    if (const auto t = value->find("tint"); t != value->end() && t->is_number()) tint = t->get<double>();
    tint = std::clamp(tint, -1.0, 1.0);
    // The index is capped before it is narrowed: 300 becomes 11, where a bare cast to eight bits
    // would give 44. The tint is kept in thousandths, so -0.25 is stored as -250.
    return Color::theme(static_cast<std::uint8_t>(std::min<std::uint64_t>(*index, 11)),
                        static_cast<std::int16_t>(tint * 1000.0));
  }
  return std::nullopt;
}

// "fontSize" becomes "font_size", and each capital gets its own underscore: "rowURL" gives
// "row_u_r_l". A key not starting with a lowercase ASCII letter stays as written, though its value
// is still converted. Arrays are returned unchanged, objects inside them included.
Json snake_case_keys(const Json& value) {
  if (!value.is_object()) return value;
  Json out = Json::object();
  // Members come in ascending key order, so a later key of two that convert
  // alike overwrites the earlier one.
  for (const auto& [key, member] : value.items()) {
    std::string name;
    if (!key.empty() && key.front() >= 'a' && key.front() <= 'z') {
      for (char c : key) {
        if (c >= 'A' && c <= 'Z') {
          name += '_';
          name += static_cast<char>(c - 'A' + 'a');
        } else {
          name += c;
        }
      }
    } else {
      name = key;
    }
    out[name] = snake_case_keys(member);
  }
  return out;
}

// Objects merge key by key and anything else is replaced: {"a":{"x":1}} patched with {"a":{"y":2}}
// gives {"a":{"x":1,"y":2}}. A null in the patch is stored as null and does not remove the key.
Json merge_json(Json base, const Json& patch) {
  if (!base.is_object() || !patch.is_object()) return patch;
  for (const auto& [key, member] : patch.items()) {
    auto it = base.find(key);
    Json old = it != base.end() ? std::move(*it) : Json(nullptr);
    base[key] = merge_json(std::move(old), member);
  }
  return base;
}

}  // namespace quarn_engine::style_edit
