/*
 * Turns a command's JSON parameters into typed values and settles which sheet and which ranges the
 * command works on. The plain readers give nothing both for an absent key and for a value of the
 * wrong type, while the readers returning a Result refuse bad input with an error naming a
 * context. Sheet and areas are read apart: target_sheet resolves a sheet prefix in the reference,
 * and target_ranges drops it, so a command needing both calls both. The session overloads build an
 * ActiveDoc and forward to the forms that do the work.
 */
#include "engine/params.h"

#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/json.h"
#include "core/numtext.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/session.h"
#include "engine/windows.h"
#include "model/workbook.h"

namespace quarn_engine::params {

namespace addr = quarn_core::addr;
namespace unicode = quarn_core::unicode;

namespace {

// A value of another type counts as absent, so after one null test callers may take the text by
// reference without checking its type again.
const Json* string_member(const Json& params, std::string_view key) {
  const Json* v = member(params, key);
  return v != nullptr && v->is_string() ? v : nullptr;
}

// The text of `range`, else of `cell`, when one holds a string.
const Json* reference_text(const Json& params) {
  // `range` wins when both hold strings; a `range` of another type does not block `cell`.
  if (const Json* r = string_member(params, "range")) return r;
  return string_member(params, "cell");
}

}  // namespace

// The pointer leads into `params` and lasts only as long as that object stays unchanged. A key
// holding JSON null still gives a pointer, so callers that treat null as absent test for it
// themselves.
const Json* member(const Json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

// The unsigned test comes first because the library also counts unsigned values as integers, and
// reading one above the signed maximum as int64 would turn it negative. Numbers stored as floating
// point, even 3.0, give nothing.
std::optional<std::uint64_t> whole_number(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

// The result borrows the workbook and selection from the session's document, so it must not
// outlive them. Without a document or a workbook it is empty, which the functions below test with
// `!doc`.
ActiveDoc active_doc(const session::Session& session) {
  const session::DocState* doc = session.active_doc();
  if (doc == nullptr || !doc->workbook) return {};
  return {doc->workbook.get(), &doc->selection, doc->active_index()};
}

std::optional<std::string> str_param(const Json& params, std::string_view key) {
  const Json* v = string_member(params, key);
  if (v == nullptr) return std::nullopt;
  return v->get<std::string>();
}

// Unlike str_param this copies nothing: the view points into `params` and must not outlive it.
std::optional<std::string_view> text_param(const Json& params, std::string_view key) {
  const Json* v = string_member(params, key);
  if (v == nullptr) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

std::optional<bool> bool_param(const Json& params, std::string_view key) {
  const Json* v = member(params, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

std::optional<double> f64_param(const Json& params, std::string_view key) {
  const Json* v = member(params, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

// Too large a number is capped, not refused: 4294967296 gives 4294967295. Negative and fractional
// numbers give nothing.
std::optional<std::uint32_t> u32_param(const Json& params, std::string_view key) {
  const Json* v = member(params, key);
  if (v == nullptr) return std::nullopt;
  const std::optional<std::uint64_t> n = whole_number(*v);
  if (!n) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(*n < kMax ? *n : kMax);
}

std::optional<std::uint64_t> whole_param(const Json& params, std::string_view key) {
  const Json* v = member(params, key);
  return v == nullptr ? std::nullopt : whole_number(*v);
}

bool given(const Json& params, std::string_view key) {
  const Json* v = member(params, key);
  return v != nullptr && !v->is_null();
}

// Success holding nothing means absent or null; any other value that is not a number within the
// limits is an error. Both ends are allowed: with a `max` of 100, 0 and 100 pass and 100.5 is
// refused.
Result<std::optional<double>> size_param(const Json& params, std::string_view key, double max) {
  const Json* v = member(params, key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (v->is_number()) {
    const double size = v->get<double>();
    if (size >= 0 && size <= max) return size;
  }
  return std::unexpected(error::bad(
      key, fmt::format("must be a number of points from 0 to {}", quarn_core::numtext::number_to_text(max))));
}

std::optional<std::size_t> find_sheet(const Workbook& workbook, std::string_view name) {
  return workbook.sheet_index(name);
}

std::string no_such_sheet(std::size_t count) {
  if (count == 1) return "no such sheet: the workbook has one sheet, number 0";
  return fmt::format("no such sheet: the workbook has {} sheets, numbered 0 to {}", count, count - 1);
}

// `context` is what the error is filed under, so one lookup can blame `sheet`, `range` or `cell`,
// whichever carried the name.
Result<std::size_t> named_sheet(const Workbook& workbook, std::string_view name, std::string_view context) {
  if (const auto i = find_sheet(workbook, name)) return *i;
  return std::unexpected(error::bad(context, fmt::format("no sheet named `{}`", name)));
}

// `sheet` is the index the command works on, and a prefix in the text may only repeat it. The
// document is needed just to look up that prefix, so a reference without one is read even when
// `doc` is empty. Errors are filed under `cell`, with the real key in the message.
Result<std::optional<CellRef>> cell_param_on(const ActiveDoc& doc, const Json& params, std::string_view key,
                                             std::size_t sheet) {
  const Json* v = member(params, key);
  if (v == nullptr || v->is_null()) return std::optional<CellRef>{};
  if (!v->is_string()) {
    return std::unexpected(
        error::bad("cell", fmt::format("invalid cell reference `{}` for `{}`", quarn_core::json::compact(*v), key)));
  }
  const std::string& text = v->get_ref<const std::string&>();
  const addr::SheetSplit split = addr::split_sheet(text);
  const std::optional<addr::A1Prefix> a1 = addr::parse_a1_prefix(split.rest);
  // The whole text must be one cell: anything left after the reference, as in `B2:C3`, is refused.
  if (!a1 || !a1->rest.empty()) {
    return std::unexpected(error::bad("cell", fmt::format("invalid cell reference `{}` for `{}`", text, key)));
  }
  if (split.sheet) {
    if (!doc) return std::unexpected(EngineError::no_workbook());
    // An unknown sheet name finds no index, which compares unequal to every number, so it gets
    // this same refusal.
    if (find_sheet(*doc.workbook, *split.sheet) != sheet) {
      return std::unexpected(error::bad(
          "cell", fmt::format("`{}` for `{}` names a sheet other than the one this command works on", text, key)));
    }
  }
  return std::optional<CellRef>{CellRef{a1->row, a1->col}};
}

// Checks a prefix against the active sheet, or sheet 0 when none is active. A `sheet` member is
// not consulted here; cell_param_on takes the index of another sheet.
Result<std::optional<CellRef>> cell_param(const ActiveDoc& doc, const Json& params, std::string_view key) {
  if (!doc) return std::unexpected(EngineError::no_workbook());
  return cell_param_on(doc, params, key, doc.sheet.value_or(0));
}

namespace {

// The sheet `sheet` names, none without one.
Result<std::optional<std::size_t>> sheet_member(const Workbook& wb, const Json& params) {
  const Json* s = member(params, "sheet");
  if (s == nullptr) return std::nullopt;
  if (s->is_string()) {
    auto named = named_sheet(wb, s->get_ref<const std::string&>(), "sheet");
    QUARN_TRY(named);
    return std::optional<std::size_t>(*named);
  }
  if (const std::optional<std::uint64_t> i = whole_number(*s)) {
    // Compared in 64 bits before the cast, so a huge number cannot be narrowed into a valid index.
    if (*i < wb.sheets.size()) return std::optional<std::size_t>(static_cast<std::size_t>(*i));
    return std::unexpected(error::bad("sheet", no_such_sheet(wb.sheets.size())));
  }
  // Null, a negative number or a fraction ends here and counts as no sheet named.
  return std::nullopt;
}

}  // namespace

// The order is the reference's prefix, then `sheet`, then the active sheet, then 0. `sheet` is
// resolved first even when a prefix follows, so a bad one is refused in either case and the two
// can be compared.
Result<std::size_t> target_sheet(const ActiveDoc& doc, const Json& params) {
  if (!doc) return std::unexpected(EngineError::no_workbook());
  const Workbook& wb = *doc.workbook;
  auto named = sheet_member(wb, params);
  QUARN_TRY(named);
  if (const Json* ref = reference_text(params)) {
    const std::string& text = ref->get_ref<const std::string&>();
    const addr::SheetSplit split = addr::split_sheet(text);
    // The reference is blamed by the name it was given under.
    const std::string_view key = string_member(params, "range") ? "range" : "cell";
    if (split.sheet) {
      auto prefixed = named_sheet(wb, *split.sheet, key);
      QUARN_TRY(prefixed);
      // Both may be given if they agree: with `Data` at index 1, `sheet` 1 beside `Data!A1`
      // passes, and `sheet` 2 is refused.
      if (*named && **named != *prefixed)
        return std::unexpected(error::bad(
            key, fmt::format("`{}` for `{}` names a sheet other than the one this command works on", text, key)));
      return *prefixed;
    }
  }
  if (*named) return **named;
  return doc.sheet.value_or(0);
}

// A reference text is read without needing a document; only the fallback to the selection does.
// That selection may hold no ranges, which target_range handles.
Result<std::vector<RangeRef>> target_ranges(const ActiveDoc& doc, const Json& params) {
  const Json* ref = reference_text(params);
  if (ref == nullptr) {
    if (!doc) return std::unexpected(EngineError::no_workbook());
    return doc.selection->ranges;
  }
  return range_areas(ref->get_ref<const std::string&>());
}

std::string not_a_range(std::string_view text) { return fmt::format("not a range: `{}`", text); }

// `A1:B2,D4` gives two areas in the order written. One bad piece refuses the whole text, and the
// error quotes that piece alone.
Result<std::vector<RangeRef>> range_areas(std::string_view text) {
  // The sheet is target_sheet's business; only the areas are read here.
  std::string_view rest = addr::split_sheet(text).rest;
  std::vector<RangeRef> out;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    const std::optional<RangeRef> r = RangeRef::parse(piece);
    if (!r) return std::unexpected(error::bad("range", not_a_range(piece)));
    out.push_back(*r);
    // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be cut and the
    // loop would never end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// Gives the first area only; further ones are dropped without an error.
Result<RangeRef> target_range(const ActiveDoc& doc, const Json& params) {
  Result<std::vector<RangeRef>> ranges = target_ranges(doc, params);
  QUARN_TRY(ranges);
  if (!ranges->empty()) return ranges->front();
  // Only a selection gives no ranges, and then it means its active cell.
  return RangeRef::cell(doc ? doc.selection->active : CellRef{});
}

Result<std::optional<CellRef>> cell_param_on(const session::Session& session, const Json& params,
                                             std::string_view key, std::size_t sheet) {
  return cell_param_on(active_doc(session), params, key, sheet);
}
Result<std::optional<CellRef>> cell_param(const session::Session& session, const Json& params, std::string_view key) {
  return cell_param(active_doc(session), params, key);
}
Result<std::size_t> target_sheet(const session::Session& session, const Json& params) {
  return target_sheet(active_doc(session), params);
}
Result<std::vector<RangeRef>> target_ranges(const session::Session& session, const Json& params) {
  return target_ranges(active_doc(session), params);
}
Result<RangeRef> target_range(const session::Session& session, const Json& params) {
  return target_range(active_doc(session), params);
}

std::optional<RangeRef> parse_lines(std::string_view text) {
  if (auto r = RangeRef::parse(text)) return r;
  // Text that already has a colon and failed is not a lone row or column, so doubling it is not
  // tried.
  if (text.find(':') != std::string_view::npos) return std::nullopt;
  // "3" is row 3 and "C" column C: the text read as "3:3" or "C:C".
  return RangeRef::parse(fmt::format("{}:{}", text, text));
}

std::string_view anchor_mode_word(AnchorMode mode) {
  switch (mode) {
    case AnchorMode::MoveAndSize: return "moveAndSize";
    case AnchorMode::MoveOnly: return "moveOnly";
    case AnchorMode::Absolute: return "absolute";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers that
  // check enum switches can point out a newly added mode.
  return "moveAndSize";
}

// `anchorMode` is read only when `mode` holds no string; an unknown word in `mode` does not fall
// back to it. Nothing is returned for an unknown word as for an absent one. Case, spaces, hyphens,
// underscores and straight apostrophes are ignored: `Don't move or size` becomes `dontmoveorsize`,
// which is Absolute.
std::optional<AnchorMode> anchor_mode_param(const Json& params) {
  const Json* v = string_member(params, "mode");
  if (v == nullptr) v = string_member(params, "anchorMode");
  if (v == nullptr) return std::nullopt;
  std::string norm;
  for (char c : v->get_ref<const std::string&>()) {
    if (c == ' ' || c == '\'' || c == '-' || c == '_') continue;
    norm += unicode::ascii_lower(c);
  }
  // Names must be written as the loop above leaves them, in lower case without separators, or they
  // never match. The size must equal the number of rows: a larger one would add a row with an
  // empty name, which an empty `mode` would match.
  static constexpr std::array<std::pair<std::string_view, AnchorMode>, 11> kNames = {{
      {"moveandsize", AnchorMode::MoveAndSize},
      {"twocell", AnchorMode::MoveAndSize},
      {"moveandsizeandcells", AnchorMode::MoveAndSize},
      {"moveonly", AnchorMode::MoveOnly},
      {"onecell", AnchorMode::MoveOnly},
      {"movebutdontsize", AnchorMode::MoveOnly},
      {"movebutdontsizewithcells", AnchorMode::MoveOnly},
      {"absolute", AnchorMode::Absolute},
      {"none", AnchorMode::Absolute},
      {"dontmoveorsize", AnchorMode::Absolute},
      {"dontmoveorsizewithcells", AnchorMode::Absolute},
  }};
  for (const auto& [name, mode] : kNames) {
    if (norm == name) return mode;
  }
  return std::nullopt;
}

// Reading the target and finding its window can each fail; both errors are turned into text and
// filed under the caller's `id`.
Result<std::uint64_t> window_param(const session::Session& session, std::string_view id, const Json& params) {
  auto target = windows::target_from_json(params);
  if (!target) return std::unexpected(error::bad(id, target.error().to_string()));
  auto w = session.documents.target_window(*target);
  if (!w) return std::unexpected(error::bad(id, w.error().to_string()));
  return *w;
}

}  // namespace quarn_engine::params
