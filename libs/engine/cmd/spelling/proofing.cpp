/*
 * Runs the spelling commands against the active workbook and the session's own words. A check
 * walks the cells of one sheet, cuts each text into words and collects those that neither the word
 * list nor the session dictionary accepts. A correction then rewrites either one cell, through the
 * `cell.set` command, or every matching cell of the sheet in one transaction. Words added to the
 * session dictionary are consulted by the next check, while suggestions and related words come
 * from the word list alone.
 */
#include "engine/cmd/spelling/proofing.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/history.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "engine/typed_input.h"
#include "model/queries.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::spelling::proofing {

namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::sheet::Sheet;

constexpr std::string_view kNoDictionary =
    "No dictionary is available on this system (Quarn uses the system word list).";

// The word changed as a whole word in every cell of the sheet that holds
// it, as one edit: {replaced}.
Result<Json> change_everywhere(Session& session, std::size_t index, const std::string& word, const std::string& to) {
  DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  // Taken before the edit, so that history::keep_unchanged can be given the earlier workbook if
  // nothing turns out to be replaced.
  const WorkbookRef before = doc->workbook;
  std::uint64_t replaced = 0;
  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    const Sheet* source = ctx.workbook.sheet(index);
    if (source == nullptr) return std::unexpected(EngineError::message("no such sheet"));
    // The new texts are gathered first and written afterwards, so the sheet is not changed while
    // its inputs are being walked, and sheet_mut is not called at all when no cell matches.
    std::vector<std::pair<CellRef, std::string>> changes;
    for (auto& [at, text] : quarn_model::queries::replace_inputs(*source)) {
      const auto* cell = source->cell(at.row, at.col);
      if (cell != nullptr && cell->py) continue;  // code is not prose
      // Passing true changes every whole-word place within the cell, yet the cell adds one entry:
      // "teh teh" becomes "the the" and counts as 1 in `replaced`.
      if (auto next = words::replace_word(text, word, to, true)) changes.emplace_back(at, std::move(*next));
    }
    if (changes.empty()) return {};
    auto s = ctx.sheet_mut(index);
    QUARN_TRY(s);
    for (const auto& [at, text] : changes) {
      // The text goes back in as typed input rather than as a stored value, and the cell is then
      // touched in the transaction.
      typed_input::reenter(ctx.workbook, **s, index, at, text);
      ctx.touch(index, at);
    }
    replaced = changes.size();
    return {};
  });
  QUARN_TRY(done);
  if (replaced == 0) history::keep_unchanged(*session.active_doc(), before);
  return Json{{"replaced", replaced}};
}

}  // namespace

Result<Json> check(Session& session, const Json& params, const words::WordList& list) {
  // Without this test an empty list would report nearly every word as misspelled, so a missing
  // dictionary is an error and not a long list of issues.
  if (list.empty()) return std::unexpected(EngineError::message(std::string(kNoDictionary)));
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  std::optional<RangeRef> area;
  if (params::str_param(params, "range")) {
    auto ranges = params::target_ranges(session, params);
    QUARN_TRY(ranges);
    // Only the first range is checked when several are given.
    if (!ranges->empty()) area = ranges->front();
  }
  const DocState& doc = *session.active_doc();
  const auto* s = doc.workbook->sheet(*index);
  if (s == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  // Without a range the whole used area is checked. A sheet that has none skips the loop and
  // reports no issues, with `done` true.
  if (!area) area = s->used_range();
  Json issues = Json::array();
  if (area) {
    const auto& added = session.prefs.dictionary;
    for (const auto item : s->cells.iter_range(*area)) {
      // Formula results are skipped even when they are text, because correcting the word would
      // mean editing the formula.
      if (item.cell.formula || !item.cell.value.is_text()) continue;
      for (const std::string_view word : words::checked_words(item.cell.value.as_text())) {
        if (words::is_correct(word, list, added)) continue;
        issues.push_back(Json{{"cell", item.pos.a1()}, {"suggestions", words::suggestions(word, list)}, {"word", word}});
      }
      // Tested after a whole cell, so the list can run past the limit: with 498 issues so far, a
      // cell with five wrong words brings it to 503 and the walk stops there.
      if (issues.size() > kMaxIssues) break;
    }
  }
  // Read before `issues` is moved into the result. It is true only when nothing was found, so a
  // walk that stopped at the limit gives false.
  const bool done = issues.empty();
  return Json{{"done", done}, {"issues", std::move(issues)}};
}

// The search itself is in `check`, which takes the list as an argument and so also works with one
// made by WordList::from_text.
Result<Json> spelling(Session& session, const Json& params) { return check(session, params, words::dictionary()); }

Result<Json> add_word(Session& session, const Json& params) {
  auto word = params::str_param(params, "word");
  if (!word) return std::unexpected(bad("review.addToDictionary", "missing `word`"));
  auto& added = session.prefs.dictionary;
  // Compared without ASCII case, as is_correct does, so adding "Quarn" after "quarn" leaves one
  // entry. The answer is null whether or not the word was new.
  if (std::ranges::none_of(added, [&](const std::string& a) { return quarn_core::unicode::eq_ignore_ascii_case(a, *word); }))
    added.push_back(std::move(*word));
  return Json(nullptr);
}

Result<Json> change(Session& session, const Json& params) {
  constexpr std::string_view kId = "review.changeSpelling";
  auto word = params::str_param(params, "word");
  if (!word) return std::unexpected(bad(kId, "missing `word`"));
  auto to = params::str_param(params, "to");
  if (!to) return std::unexpected(bad(kId, "missing `to`"));
  const bool all = params::bool_param(params, "all") == std::optional<bool>(true);
  // A cell is needed only for a single correction; an explicit null counts as missing. With `all`
  // true the parameter is not looked at.
  if (!all && (!params::member(params, "cell") || params::member(params, "cell")->is_null()))
    return std::unexpected(bad(kId, "missing `cell`"));
  auto d = session.doc();
  QUARN_TRY(d);
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  if (all) return change_everywhere(session, *sheet, *word, *to);
  auto cell = params::cell_param_on(session, params, "cell", *sheet);
  QUARN_TRY(cell);
  const auto at = cell->value();
  const auto* s = (*d)->workbook->sheet(*sheet);
  std::string text = s ? s->input_text(at.row, at.col) : std::string();
  // Only the first whole-word place in the cell changes. If the word is no longer there, the text
  // stays as it was and is still sent to `cell.set` below.
  if (auto changed = words::replace_word(text, *word, *to, false)) text = std::move(*changed);
  // Running the ordinary cell command leaves parsing and recording of the new input to it, instead
  // of opening a transaction here as the `all` path does.
  return session.execute("cell.set", Json{{"cell", at.a1()}, {"input", std::move(text)}, {"sheet", *sheet}});
}

Result<Json> thesaurus(Session&, const Json& params) {
  // A missing word becomes the empty string, for which `related` returns an empty list, so the
  // command gives no error.
  const std::string word = params::str_param(params, "word").value_or("");
  return Json(words::related(word, words::dictionary()));
}

}  // namespace quarn_engine::cmd::spelling::proofing
