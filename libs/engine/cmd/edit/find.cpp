/*
 * Finds text in the active sheet or the whole workbook, and replaces it in cell inputs. Both
 * commands read the same options first, which guarantees a search text that is not empty. Finding
 * collects the hits sheet by sheet, then either lists them or moves the selection to the next one
 * after the active cell, wrapping at the end. Replacing filters each sheet's inputs with a matcher
 * and rewrites the matching ones inside one edit transaction. Replacement that ignores case
 * searches a lower-cased copy and cuts the original at the same byte positions, so it depends on
 * folds_in_place.
 */
#include "engine/cmd/edit/find.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/try.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/display.h"
#include "engine/history.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "engine/typed_input.h"
#include "model/find.h"
#include "model/python.h"
#include "model/queries.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::edit::find {

namespace {

namespace unicode = quarn_core::unicode;
namespace mfind = quarn_model::find;
namespace queries = quarn_model::queries;
using quarn_core::CellRef;
using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::python::PyCode;
using quarn_model::sheet::Sheet;

// find() passes the same FinalTilde setting in its own options, so finding and replacing treat a
// final tilde alike.
mfind::Matcher matcher(std::string_view what, bool match_case, bool whole_cell) {
  return mfind::Matcher(what, match_case, whole_cell, mfind::FinalTilde::Dropped);
}

// Every non-overlapping occurrence, left to right, compared exactly.
std::string replace_plain(std::string_view text, std::string_view what, std::string_view with) {
  // An empty search text would hit at every position without moving `at` forward, and the loop
  // would not end.
  if (what.empty()) return std::string(text);
  std::string out;
  std::size_t at = 0;
  // The search resumes behind the hit and never looks at inserted text, so replacing "a" with "aa"
  // ends. "aa" in "aaa" is hit once, at 0, and the last "a" is copied as the tail.
  for (std::size_t hit; (hit = text.find(what, at)) != std::string_view::npos; at = hit + what.size()) {
    out.append(text.substr(at, hit - at));
    out.append(with);
  }
  out.append(text.substr(at));
  return out;
}

// The search text as replace_ci needs it, made once per command.
struct Folded {
  // Only a view: the text it was made from must outlive this struct. In replace() that is the
  // string held by the options.
  std::string_view what;
  std::string lower;
  bool folds = false;
};

Folded folded(std::string_view what) { return Folded{what, unicode::lower(what), folds_in_place(what)}; }

std::string replace_folded(std::string_view text, const Folded& f, std::string_view with) {
  const std::string lower = unicode::lower(text);
  // Equal total length is not proof enough, since one character may shrink while another grows, so
  // both texts are also checked character by character. When positions could shift, the comparison
  // is exact instead.
  if (lower.size() != text.size() || f.lower.empty() || !f.folds || !folds_in_place(text))
    return replace_plain(text, f.what, with);
  // Lower-casing kept every length, so positions in `lower` are positions in `text`.
  std::string out;
  std::size_t at = 0;
  // With "total" and "sum", the text "Total TOTAL" is hit at 0 and 6 and becomes "sum sum".
  for (std::size_t hit; (hit = lower.find(f.lower, at)) != std::string::npos; at = hit + f.lower.size()) {
    out.append(text.substr(at, hit - at));
    out.append(with);
  }
  out.append(text.substr(at));
  return out;
}

// Owns its search text, so views into it stay valid while the command runs.
struct Options {
  std::string what;
  bool match_case = false;
  bool whole_cell = false;
  bool workbook = false;
};

Result<Options> read_options(std::string_view id, const Json& params) {
  auto what = params::str_param(params, "what");
  if (!what || what->empty()) return std::unexpected(bad(id, "missing `what`"));
  Options o;
  o.what = std::move(*what);
  o.match_case = params::bool_param(params, "matchCase").value_or(false);
  o.whole_cell = params::bool_param(params, "wholeCell").value_or(false);
  // An absent or different `within` compares unequal, which keeps the command on the active sheet.
  o.workbook = params::str_param(params, "within") == "workbook";
  return o;
}

// The sheet is an index into the workbook, and `text` becomes `value` in the answer.
struct Hit {
  std::size_t sheet;
  CellRef at;
  std::string text;
};

// (row, column) order, or (column, row) with by_columns.
bool after(const CellRef& a, const CellRef& b, bool by_columns) {
  // Strict in both orders: a cell is not after itself, which sorting needs and which lets a
  // repeated find leave the current hit. By rows A2 comes after B1; by columns B1 comes after A2.
  if (by_columns) return a.col != b.col ? a.col > b.col : a.row > b.row;
  return a.row != b.row ? a.row > b.row : a.col > b.col;
}

}  // namespace

bool matches(std::string_view text, std::string_view what, bool match_case, bool whole_cell) {
  return matcher(what, match_case, whole_cell)(text);
}

std::string replace_ci(std::string_view text, std::string_view what, std::string_view with) {
  return replace_folded(text, folded(what), with);
}

// True if each character lower-cases to exactly one character of the same UTF-8 length, and for
// empty text. The Kelvin sign fails: it takes three bytes and its lower case "k" takes one.
bool folds_in_place(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    // Decoding moves `i` past the character, so i - start is its length in bytes.
    const char32_t c = unicode::decode(text, i);
    char32_t out[3];
    if (unicode::to_lower(c, out) != 1) return false;
    std::string enc;
    unicode::append_utf8(enc, out[0]);
    if (enc.size() != i - start) return false;
  }
  return true;
}

Result<Json> find(Session& session, const Json& params) {
  auto opts = read_options("edit.find", params);
  QUARN_TRY(opts);
  const bool look_in_values = params::str_param(params, "lookIn") == "values";
  const bool by_columns = params::bool_param(params, "byColumns").value_or(false);
  const bool all = params::bool_param(params, "all").value_or(false);
  // Stored as soon as the options are valid, so a search that finds nothing is remembered too.
  session.state<LastFind>().params = params;
  DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const quarn_model::Workbook& wb = *doc->workbook;
  const std::size_t active = doc->active_index().value_or(0);

  const queries::FindOptions search{opts->what, opts->match_case, opts->whole_cell, look_in_values,
                                    mfind::FinalTilde::Dropped};
  std::vector<Hit> hits;
  // Sheets are visited in index order, and the choice of the next hit below relies on that
  // grouping.
  for (std::size_t k = 0; k < wb.sheet_count(); ++k) {
    if (!opts->workbook && k != active) continue;
    const Sheet& sheet = *wb.sheet(k);
    // The search in the model gets the display rules as callbacks. They borrow the workbook and
    // the sheet, which both outlive the call.
    const queries::FindDisplay shown{
        [&](std::uint32_t r, std::uint32_t c) { return display::formula_hidden(wb, sheet, r, c); },
        [&](std::uint32_t r, std::uint32_t c) { return display::cell_text(wb, sheet, r, c); }};
    auto found = queries::find_matches(sheet, search, shown);
    // Marks where this sheet's hits begin, so that sorting by columns reorders them alone and
    // leaves earlier sheets in place.
    const std::size_t first = hits.size();
    for (auto& [at, text] : found) hits.push_back(Hit{k, at, std::move(text)});
    if (by_columns)
      std::stable_sort(hits.begin() + static_cast<std::ptrdiff_t>(first), hits.end(),
                       [](const Hit& a, const Hit& b) { return after(b.at, a.at, true); });
  }
  if (hits.empty())
    return std::unexpected(
        EngineError::message(fmt::format("We couldn't find what you were looking for: {}", opts->what)));

  // Listing leaves the selection alone and names each sheet, while the single answer below gives
  // the sheet's index.
  if (all) {
    Json results = Json::array();
    for (const Hit& h : hits)
      results.push_back(Json{{"sheet", wb.sheet(h.sheet)->name}, {"cell", h.at.a1()}, {"value", h.text}});
    return Json{{"count", hits.size()}, {"results", std::move(results)}};
  }
  const CellRef from = doc->selection.active;
  // Takes the first hit strictly after the active cell, or on a later sheet. With hits in A1 and
  // C3 and A1 active, this picks C3.
  auto next = std::find_if(hits.begin(), hits.end(), [&](const Hit& h) {
    return h.sheet > active || (h.sheet == active && after(h.at, from, by_columns));
  });
  // Wraps to the first hit, which exists because an empty list has already returned. A lone hit
  // under the active cell is therefore found again.
  if (next == hits.end()) next = hits.begin();
  doc->wb_switch_sheet(next->sheet);
  doc->selection = Selection::at(next->at.row, next->at.col);
  return Json{{"cell", next->at.a1()}, {"sheet", next->sheet}, {"value", next->text}, {"count", hits.size()}};
}

Result<Json> replace(Session& session, const Json& params) {
  auto opts = read_options("edit.replace", params);
  QUARN_TRY(opts);
  // Without `with` the matched text is deleted.
  const std::string with = params::str_param(params, "with").value_or(std::string());
  // Unlike in find(), `all` defaults to true; false limits the candidates to the active cell's
  // address.
  const bool all = params::bool_param(params, "all").value_or(true);
  DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const CellRef active = doc->selection.active;
  const WorkbookRef before = doc->workbook;

  const mfind::Matcher match = matcher(opts->what, opts->match_case, opts->whole_cell);
  const Folded fold = folded(opts->what);
  std::uint64_t replaced = 0, skipped = 0;
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    const std::size_t current = ctx.workbook.active_index().value_or(0);
    for (std::size_t k = 0; k < ctx.workbook.sheet_count(); ++k) {
      if (!opts->workbook && k != current) continue;
      auto candidates = queries::replace_inputs(*ctx.workbook.sheet(k));
      std::erase_if(candidates, [&](const auto& c) { return !((all || c.first == active) && match(c.second)); });
      // Leaves before asking for a writable sheet, so sheets without a match are not opened for
      // change.
      if (candidates.empty()) continue;
      auto s = ctx.sheet_mut(k);
      QUARN_TRY(s);
      Sheet& sheet = **s;
      for (auto& [at, text] : candidates) {
        // A whole-cell match covers the entire input, so the new text simply takes its place.
        std::string next = opts->whole_cell  ? with
                           : opts->match_case ? replace_plain(text, opts->what, with)
                                              : replace_folded(text, fold, with);
        // Points at the cell as it is before the write; its code, object setting and style are
        // read before set_cell replaces it.
        const Cell* old = sheet.cell(at.row, at.col);
        if (old != nullptr && old->py) {
          PyCode code;
          code.code = quarn_model::python::normalize_code(next);
          // Compared after normalizing, so code that comes out the same is neither touched nor
          // counted.
          if (code.code == old->py->code) continue;
          code.object = old->py->object;
          // Code that does not fit leaves its cell as it was and is counted, and the run goes on
          // with the next candidate.
          if (!code.fits()) {
            ++skipped;
            continue;
          }
          // The old result belonged to the old code, so the cell holds the Blocked error instead,
          // while its style is kept.
          Cell cell(Value::error(quarn_core::CellError::Blocked), old->style);
          cell.py = quarn_model::cell::PyCodeRef::make(std::move(code));
          sheet.set_cell(at.row, at.col, std::move(cell));
        } else {
          // Other cells have the new text entered as input rather than stored here as a plain
          // string.
          typed_input::reenter(ctx.workbook, sheet, k, at, next);
        }
        ctx.touch(k, at);
        ++replaced;
      }
    }
    return {};
  });
  QUARN_TRY(done);
  // Skipped cells do not count as changes, so a run that only skipped leaves no undo step either.
  if (replaced == 0)
    if (DocState* now = session.active_doc()) history::keep_unchanged(*now, before);
  // Caps only the reported numbers, at 2,147,483,647; the counting itself uses 64 bits.
  constexpr std::uint64_t kMaxCount = std::numeric_limits<std::int32_t>::max();
  Json out{{"replaced", std::min(replaced, kMaxCount)}};
  if (skipped > 0) out["skipped"] = std::min(skipped, kMaxCount);
  return out;
}

}  // namespace quarn_engine::cmd::edit::find
