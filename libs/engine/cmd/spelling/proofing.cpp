#include "engine/cmd/spelling/proofing.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/unicode.h"
#include "engine/params.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::spelling::proofing {

namespace {

using quarn_core::RangeRef;

constexpr std::string_view kNoDictionary =
    "No dictionary is available on this system (Quarn uses the system word list).";

}  // namespace

Result<Json> check(Session& session, const Json& params, const words::WordList& list) {
  if (list.empty()) return std::unexpected(EngineError::message(std::string(kNoDictionary)));
  auto index = params::target_sheet(session, params);
  if (!index) return std::unexpected(index.error());
  std::optional<RangeRef> area;
  if (params::str_param(params, "range")) {
    auto ranges = params::target_ranges(session, params);
    if (!ranges) return std::unexpected(ranges.error());
    if (!ranges->empty()) area = ranges->front();
  }
  const DocState& doc = *session.active_doc();
  const auto* s = doc.workbook->sheet(*index);
  if (s == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  if (!area) area = s->used_range();
  Json issues = Json::array();
  if (area) {
    const auto& added = session.prefs.dictionary;
    for (const auto item : s->cells.iter_range(*area)) {
      if (item.cell.formula || !item.cell.value.is_text()) continue;
      for (const std::string_view word : words::checked_words(item.cell.value.as_text())) {
        if (words::is_correct(word, list, added)) continue;
        issues.push_back(Json{{"cell", item.pos.a1()}, {"suggestions", words::suggestions(word, list)}, {"word", word}});
      }
      if (issues.size() > kMaxIssues) break;
    }
  }
  const bool done = issues.empty();
  return Json{{"done", done}, {"issues", std::move(issues)}};
}

Result<Json> spelling(Session& session, const Json& params) { return check(session, params, words::dictionary()); }

Result<Json> add_word(Session& session, const Json& params) {
  auto word = params::str_param(params, "word");
  if (!word) return std::unexpected(bad("review.addToDictionary", "missing `word`"));
  auto& added = session.prefs.dictionary;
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
  if (params::bool_param(params, "all") == std::optional<bool>(true))
    return session.execute("edit.replace",
                           Json{{"what", *word}, {"with", *to}, {"matchCase", true}, {"all", true}});
  if (!params::member(params, "cell") || params::member(params, "cell")->is_null())
    return std::unexpected(bad(kId, "missing `cell`"));
  auto d = session.doc();
  if (!d) return std::unexpected(d.error());
  const auto& wb = *(*d)->workbook;
  const std::size_t sheet = wb.active_index().value_or(0);
  auto cell = params::cell_param_on(session, params, "cell", sheet);
  if (!cell) return std::unexpected(cell.error());
  const auto at = cell->value();
  const auto* s = wb.sheet(sheet);
  std::string text = s ? s->input_text(at.row, at.col) : std::string();
  if (const auto pos = text.find(*word); pos != std::string::npos && !word->empty()) text.replace(pos, word->size(), *to);
  return session.execute("cell.set", Json{{"cell", at.a1()}, {"input", std::move(text)}});
}

Result<Json> thesaurus(Session&, const Json& params) {
  const std::string word = params::str_param(params, "word").value_or("");
  return Json(words::related(word, words::dictionary()));
}

}  // namespace quarn_engine::cmd::spelling::proofing
