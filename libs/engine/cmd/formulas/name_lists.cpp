/*
 * Makes workbook-level names from the labels along an area's edges, and serves the list of names
 * that can be pasted. For the first, candidates reads the labels, create_from_selection sets aside
 * the refused ones, and a single transaction defines the rest. For the second, paste_name takes
 * its list from pasteable_names and then writes it into the sheet, asks the UI to insert one name,
 * or simply returns it. Refusals are settled before a transaction opens, so a refused request
 * changes nothing.
 */
#include "engine/cmd/formulas/name_lists.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/cmd/formulas/names.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "formula/names.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::formulas::name_lists {

namespace {

namespace uni = quarn_core::unicode;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_core::addr::kLastCol;
using quarn_core::addr::kMaxRows;
using quarn_model::Cell;
using quarn_model::DefinedName;
using quarn_model::Sheet;
using quarn_model::Workbook;
using quarn_model::workbook::same_name;

// `name` has already passed names::valid_name, and `formula` is an absolute, sheet-qualified area
// without a leading "=", the form in which DefinedName stores it.
struct Candidate {
  std::string name;
  std::string formula;
};

bool flag(const Json& params, std::string_view key, bool fallback) {
  return params::bool_param(params, key).value_or(fallback);
}

// A label as a name: trimmed, every character but letters, digits and "."
// turned into "_", and "_" put in front when that is what makes it valid;
// none for an empty label or one that cannot be made valid.
std::optional<std::string> label_name(const Value& v) {
  // Stays empty when the value has no text form, which the final check turns into no name.
  std::string text;
  if (v.is_error()) text = std::string(quarn_core::value::error_text(v.as_error()));
  else if (auto t = v.to_text()) text = std::move(*t);
  const std::string_view trimmed = uni::trim(text);
  std::string out;
  out.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::size_t from = i;
    // decode moves `i` past one whole character, so the bytes from `from` to `i` are copied
    // together, and a rejected multi-byte character becomes one "_" rather than one for each byte.
    const char32_t c = uni::decode(trimmed, i);
    const bool keep = c < 0x80 ? (uni::is_ascii_alnum(static_cast<char>(c)) || c == '.')
                               : (uni::is_alphabetic(c) || uni::is_numeric(c));
    if (keep) out.append(trimmed.substr(from, i - from));
    else out += '_';
  }
  // "Q1 Sales" has become "Q1_Sales" and is left alone, while "2024" and "A1" are refused as they
  // stand and become "_2024" and "_A1".
  if (!out.empty() && !names::valid_name(out)) out.insert(out.begin(), '_');
  // Still fails for an empty label and for one that is too long, which the extra "_" cannot cure.
  if (!names::valid_name(out)) return std::nullopt;
  return out;
}

// Rows and columns count from 0 and are printed from 1: with the prefix Data, {1, 0} and {4, 0}
// give Data!$A$2:$A$5. A single cell is written with both corners.
std::string absolute_area(std::string_view prefix, CellRef a, CellRef b) {
  using quarn_core::addr::col_to_letters;
  return fmt::format("{}!${}${}:${}${}", prefix, col_to_letters(a.col), a.row + 1, col_to_letters(b.col), b.row + 1);
}

// The candidates of the area's labelled edges, in the order top, bottom,
// left, right. Labels outside the used range are empty, so only lines that
// reach it are read.
std::vector<Candidate> candidates(const Sheet& s, const RangeRef& area, bool top, bool left, bool bottom, bool right) {
  std::vector<Candidate> out;
  // The bounds of the data inside the labels. For A1:C4 with top and left labels they are rows 1
  // to 3 and columns 1 to 2, so B1 names B2:B4 and A2 names B2:C2. Signed 64-bit values let an end
  // of 0 less a label row become -1 instead of wrapping to a huge row.
  const std::int64_t r0 = std::int64_t{area.start.row} + (top ? 1 : 0);
  const std::int64_t r1 = std::int64_t{area.end.row} - (bottom ? 1 : 0);
  const std::int64_t c0 = std::int64_t{area.start.col} + (left ? 1 : 0);
  const std::int64_t c1 = std::int64_t{area.end.col} - (right ? 1 : 0);
  const auto used = s.used_range();
  // Labels that take up the whole area leave no data to name.
  if (r0 > r1 || c0 > c1 || !used) return out;
  const std::string prefix = quarn_core::addr::quote_sheet(s.name);
  auto u32 = [](std::int64_t v) { return static_cast<std::uint32_t>(v); };
  auto edge_cols = [&](std::uint32_t label_row) {
    // Only the search for labels is clipped to the used range; the named area keeps its full
    // height from r0 to r1, empty cells included.
    const std::int64_t first = std::max<std::int64_t>(c0, used->start.col);
    const std::int64_t last = std::min<std::int64_t>(c1, used->end.col);
    for (std::int64_t c = first; c <= last; ++c)
      if (auto name = label_name(s.value(label_row, u32(c))))
        out.push_back({std::move(*name), absolute_area(prefix, {u32(r0), u32(c)}, {u32(r1), u32(c)})});
  };
  auto edge_rows = [&](std::uint32_t label_col) {
    const std::int64_t first = std::max<std::int64_t>(r0, used->start.row);
    const std::int64_t last = std::min<std::int64_t>(r1, used->end.row);
    for (std::int64_t r = first; r <= last; ++r)
      if (auto name = label_name(s.value(u32(r), label_col)))
        out.push_back({std::move(*name), absolute_area(prefix, {u32(r), u32(c0)}, {u32(r), u32(c1)})});
  };
  if (top) edge_cols(area.start.row);
  if (bottom) edge_cols(area.end.row);
  if (left) edge_rows(area.start.col);
  if (right) edge_rows(area.end.col);
  return out;
}

// A sheet's own name of the same spelling does not count, since the new names are workbook-level
// and can stand beside it.
bool has_workbook_name(const Workbook& wb, std::string_view name) {
  return std::ranges::any_of(wb.names, [&](const DefinedName& n) { return !n.scope && same_name(n.name, name); });
}

Json rows_json(const std::vector<std::pair<std::string, std::string>>& list) {
  Json rows = Json::array();
  for (const auto& [name, refers] : list) rows.push_back(Json{{"name", name}, {"refersTo", refers}});
  return rows;
}

Result<Json> paste_list(Session& session, const Json& params, const std::vector<std::pair<std::string, std::string>>& list,
                        Json rows) {
  if (list.empty()) return std::unexpected(EngineError::message("This workbook has no names to paste."));
  // paste_name gets here only after session.doc() has succeeded.
  const DocState& doc = *session.active_doc();
  const std::size_t sheet = doc.workbook->active_index().value_or(0);
  auto at_param = params::cell_param_on(session, params, "at", sheet);
  QUARN_TRY(at_param);
  const CellRef at = at_param->value_or(doc.selection.active);
  // The list is two columns wide, so it cannot start in the last column. Three names fit when the
  // first goes to row index kMaxRows - 3, but not one row lower; the sum is taken in 64 bits so
  // that it cannot wrap.
  if (at.col >= kLastCol || std::uint64_t{at.row} + list.size() > kMaxRows)
    return std::unexpected(EngineError::message("There isn't room on the sheet for the list of names."));

  auto done = tx::edit_sheet(session, sheet, [&](tx::Ctx& ctx, tx::Sheet& sh) -> Result<void> {
    auto put = [&](std::uint32_t row, std::uint32_t col, const std::string& text) {
      // Stored as a text value, so "=Data!$A$2" shows as written instead of becoming a formula;
      // the cell keeps its style.
      sh.set_cell(row, col, Cell(Value::text(text), sh.style_id(row, col)));
      ctx.touch(sheet, CellRef{row, col});
    };
    std::uint32_t row = at.row;
    for (const auto& [name, refers] : list) {
      put(row, at.col, name);
      put(row, at.col + 1, refers);
      ++row;
    }
    return {};
  });
  QUARN_TRY(done);
  // The list is known not to be empty here, so the subtraction cannot wrap: three names pasted at
  // B2 give B2:C4.
  const RangeRef written{at, CellRef{at.row + static_cast<std::uint32_t>(list.size()) - 1, at.col + 1}};
  return Json{{"names", std::move(rows)}, {"range", written.a1()}};
}

}  // namespace

std::vector<std::pair<std::string, std::string>> pasteable_names(const Workbook& wb) {
  const auto active = wb.active_index();
  std::vector<const DefinedName*> picked;
  // The scope is tested for presence first because two empty optionals compare equal: with no
  // active sheet, workbook-level names would otherwise be taken for local ones.
  for (const auto& n : wb.names)
    if (!n.hidden && n.scope && n.scope == active) picked.push_back(&n);
  // Marks where the local names end, as the next loop appends workbook names to the same vector.
  // The search there starts from begin() each time because an append may move the storage.
  const std::size_t locals = picked.size();
  for (const auto& n : wb.names) {
    if (n.hidden || n.scope) continue;
    const bool hidden_by_local = std::any_of(picked.begin(), picked.begin() + static_cast<std::ptrdiff_t>(locals),
                                             [&](const DefinedName* l) {
                                               return quarn_formula::fold_name(l->name) == quarn_formula::fold_name(n.name);
                                             });
    if (!hidden_by_local) picked.push_back(&n);
  }
  std::vector<std::pair<std::string, const DefinedName*>> keyed;
  keyed.reserve(picked.size());
  for (const auto* n : picked) keyed.emplace_back(uni::lower(n->name), n);
  // The folded keys are built once and used only for ordering; the output keeps each name's own
  // spelling. Names with equal keys stay in the order they were picked.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(keyed.size());
  for (const auto& [key, n] : keyed) out.emplace_back(n->name, "=" + n->formula);
  return out;
}

Result<Json> create_from_selection(Session& session, const Json& params) {
  auto d = session.doc();
  QUARN_TRY(d);
  auto ranges = params::target_ranges(session, params);
  QUARN_TRY(ranges);
  // Only the first range is used. The single-cell fallback yields no names, as any label in it
  // leaves no data.
  const RangeRef area = ranges->empty() ? RangeRef::cell(CellRef{}) : ranges->front();
  const Workbook& wb = *(*d)->workbook;
  const Sheet* sheet = wb.active();
  if (sheet == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  const bool replace = flag(params, "replace", false);
  const bool force = flag(params, "force", false);

  std::vector<Candidate> defined;
  Json skipped = Json::array();
  for (auto& c : candidates(*sheet, area, flag(params, "top", true), flag(params, "left", false),
                            flag(params, "bottom", false), flag(params, "right", false))) {
    // `force` and `replace` lift separate refusals. A name that holds Quarn's data is also an
    // existing workbook name, so redefining it takes both.
    const bool refused =
        (!force && names::holds_quarn_data(wb, c.name)) || (!replace && has_workbook_name(wb, c.name));
    if (refused) skipped.push_back(c.name);
    else defined.push_back(std::move(c));
  }

  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    // Formulas anywhere may read these names, so cells that were not edited can change value.
    ctx.full_recalc = true;
    auto& list = ctx.workbook.names;
    for (const auto& c : defined) {
      // Erasing before each append keeps one workbook-level entry per spelling; if two labels give
      // the same name, the later one in candidates' order stays. The comment of a replaced name is
      // lost, since the new entry starts with an empty one.
      std::erase_if(list, [&](const DefinedName& n) { return !n.scope && same_name(n.name, c.name); });
      list.push_back(DefinedName{c.name, std::nullopt, c.formula, std::string(), false});
    }
    return {};
  });
  QUARN_TRY(done);
  return Json{{"created", defined.size()}, {"skipped", std::move(skipped)}};
}

Result<Json> paste_name(Session& session, const Json& params) {
  auto d = session.doc();
  QUARN_TRY(d);
  const auto list = pasteable_names(*(*d)->workbook);
  Json rows = rows_json(list);
  // `list` takes precedence: when it is true, `name` is not looked at.
  if (params::bool_param(params, "list") == std::optional<bool>(true))
    return paste_list(session, params, list, std::move(rows));

  const auto given = params::str_param(params, "name");
  const std::string_view wanted = given ? uni::trim(*given) : std::string_view();
  // A missing or blank name is no error and just returns the list.
  if (!wanted.empty()) {
    const auto it =
        std::ranges::find_if(list, [&](const auto& entry) { return quarn_formula::same_name(entry.first, wanted); });
    if (it == list.end()) return std::unexpected(EngineError::message(fmt::format("There's no name \"{}\" to paste.", wanted)));
    // Inserts the spelling of the definition, not the one asked for: "sales" inserts "Sales" if
    // that is how it was defined.
    session.request_ui(session::UiInsertText{it->first});
  }
  return Json{{"names", std::move(rows)}};
}

}  // namespace quarn_engine::cmd::formulas::name_lists
