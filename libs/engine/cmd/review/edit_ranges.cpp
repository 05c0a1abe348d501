/*
 * Lists, adds, changes, deletes and unlocks the titled ranges of a sheet, all through one handler
 * that picks its path by the `action` parameter. Listing and unlocking also work while the sheet
 * is protected; the three changing actions are refused there. Adding and modifying first build the
 * finished entry, with its title checked and its password hashed, and then pass a short edit to
 * `change`, which runs it in a sheet transaction and answers the new list. Unlocks are kept in the
 * document state as pairs of sheet name and range title, so unlocking needs no transaction.
 */
#include "engine/cmd/review/edit_ranges.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/cmd/review/protection.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::review::edit_ranges {

namespace {

namespace uni = quarn_core::unicode;
using quarn_model::EditRange;
using quarn_model::Sheet;
using Unlocked = std::vector<std::pair<std::string, std::string>>;

constexpr std::string_view kId = "review.allowEditRanges";

// A title parameter trimmed; blank counts as absent.
std::optional<std::string> title_param(const Json& params, std::string_view key) {
  auto text = params::str_param(params, key);
  if (!text) return std::nullopt;
  const std::string_view trimmed = uni::trim(*text);
  if (trimmed.empty()) return std::nullopt;
  // The trimmed view points into the local `text`, so a copy has to leave the function.
  return std::string(trimmed);
}

// The comparison is exact, unlike the one in `find_title`. That works because `unlock` records the
// title as the range spells it, not as the caller typed it. A range that gets a new title no
// longer matches its old pair.
bool is_unlocked(const Unlocked& unlocked, std::string_view sheet, std::string_view title) {
  return std::ranges::any_of(unlocked, [&](const auto& p) { return p.first == sheet && p.second == title; });
}

Json listing(const Sheet& s, const Unlocked& unlocked) {
  Json out = Json::array();
  // A range without a password reports `unlocked` as true with no entry in the list. Of the
  // password, only its presence is answered.
  for (const auto& r : s.edit_ranges)
    out.push_back(Json{{"password", r.password.has_value()},
                       {"range", range_text(r)},
                       {"title", r.title},
                       {"unlocked", !r.password || is_unlocked(unlocked, s.name, r.title)}});
  return out;
}

// The first range titled so, ASCII case aside, other than `except`.
std::optional<std::size_t> find_title(const Sheet& s, std::string_view title,
                                      std::optional<std::size_t> except = std::nullopt) {
  // An empty `except` differs from every index, so without one no range is skipped.
  for (std::size_t i = 0; i < s.edit_ranges.size(); ++i)
    if (i != except && uni::eq_ignore_ascii_case(s.edit_ranges[i].title, title)) return i;
  return std::nullopt;
}

// The index answered here is used later on the transaction's own list, so nothing may reorder the
// ranges between the two.
Result<std::size_t> titled(const Sheet& s, const std::optional<std::string>& title) {
  if (!title) return std::unexpected(bad(kId, "missing `title`"));
  if (auto i = find_title(s, *title)) return *i;
  return std::unexpected(bad(kId, fmt::format("no range titled `{}`", *title)));
}

EngineError taken(std::string_view title) { return bad(kId, fmt::format("a range titled `{}` already exists", title)); }

std::string hash_context(std::string_view sheet, std::string_view title) {
  std::string out(sheet);
  // The NUL keeps the two parts apart: without it, sheet "AB" with title "C" and sheet "A" with
  // title "BC" would give the same context.
  out += '\0';
  out += title;
  return out;
}

// Runs the change on the sheet's list, then answers the list.
template <class F>
Result<Json> change(Session& session, std::size_t index, F&& body) {
  auto done = tx::edit_sheet(session, index, [&](tx::Ctx&, tx::Sheet& s) -> Result<void> {
    body(s.edit_ranges);
    return {};
  });
  QUARN_TRY(done);
  // The document is looked up again because the edit has replaced its workbook; the answer must
  // come from the new version.
  const DocState& doc = *session.active_doc();
  return listing(*doc.workbook->sheet(index), doc.unlocked_ranges);
}

Result<Json> add(Session& session, const DocState& doc, const Sheet& s, std::size_t index, const Json& params) {
  std::string title;
  if (auto given = title_param(params, "title")) {
    title = std::move(*given);
  } else {
    // Takes the lowest free number: with "Range1" and "Range3" present the new title is "Range2".
    // The list is finite, so the loop ends.
    for (std::size_t n = 1;; ++n) {
      title = fmt::format("Range{}", n);
      if (!find_title(s, title)) break;
    }
  }
  if (find_title(s, title)) return std::unexpected(taken(title));
  auto ranges = params::target_ranges(session, params);
  QUARN_TRY(ranges);
  EditRange r{title, std::move(*ranges), std::nullopt, std::nullopt};
  // An empty password counts as none, and the range is then open to editing without one.
  if (auto password = params::str_param(params, "password"); password && !password->empty()) {
    auto hash = protection::new_password_hash(doc, hash_context(s.name, title), *password);
    QUARN_TRY(hash);
    r.password = std::move(*hash);
  }
  return change(session, index, [&](std::vector<EditRange>& list) { list.push_back(std::move(r)); });
}

Result<Json> modify(Session& session, const DocState& doc, const Sheet& s, std::size_t index, const Json& params) {
  auto at = titled(s, title_param(params, "title"));
  QUARN_TRY(at);
  // The changes are gathered in a copy, so a taken title, a failed hash or a bad range leaves the
  // sheet as it was.
  EditRange r = s.edit_ranges[*at];
  if (auto renamed = title_param(params, "newTitle")) {
    // The range itself is left out of the search, so a change of case alone, such as "sales" to
    // "Sales", is accepted.
    if (find_title(s, *renamed, *at)) return std::unexpected(taken(*renamed));
    r.title = std::move(*renamed);
  }
  // Three cases: no `password` keeps the stored hash, an empty one removes it, and other text
  // replaces it. This comes after the renaming because the hash context uses the new title.
  if (auto password = params::str_param(params, "password")) {
    if (password->empty()) {
      r.password.reset();
    } else {
      auto hash = protection::new_password_hash(doc, hash_context(s.name, r.title), *password);
      QUARN_TRY(hash);
      r.password = std::move(*hash);
    }
  }
  // Tested by presence, so that a call without `range` keeps the stored rectangles whatever
  // `target_ranges` would answer for it.
  if (params::member(params, "range") != nullptr) {
    auto ranges = params::target_ranges(session, params);
    QUARN_TRY(ranges);
    r.ranges = std::move(*ranges);
  }
  return change(session, index, [&](std::vector<EditRange>& list) { list[*at] = std::move(r); });
}

Result<Json> unlock(DocState& doc, const Sheet& s, const Json& params) {
  auto at = titled(s, title_param(params, "title"));
  QUARN_TRY(at);
  const EditRange& r = s.edit_ranges[*at];
  // A range without a password needs no unlocking: the call succeeds and records nothing. Where
  // there is one, a missing `password` parameter is checked as the empty text.
  if (r.password) {
    auto ok = protection::check_password(*r.password, params::str_param(params, "password").value_or(""));
    QUARN_TRY(ok);
    if (!is_unlocked(doc.unlocked_ranges, s.name, r.title)) doc.unlocked_ranges.emplace_back(s.name, r.title);
  }
  return listing(s, doc.unlocked_ranges);
}

}  // namespace

std::string range_text(const EditRange& range) {
  std::string out;
  for (const auto& r : range.ranges) {
    if (!out.empty()) out += ',';
    out += r.a1();
  }
  return out;
}

Result<Json> allow_edit_ranges(Session& session, const Json& params) {
  auto index = params::target_sheet(session, params);
  QUARN_TRY(index);
  auto d = session.doc();
  QUARN_TRY(d);
  DocState& doc = **d;
  // The document's current version stays alive while a change replaces it.
  const auto version = doc.workbook;
  // `s` points into `version`, which must therefore outlive the calls below that still read the
  // sheet.
  const Sheet* s = version->sheet(*index);
  if (s == nullptr) return std::unexpected(EngineError::message("no such sheet"));
  const std::string action = params::str_param(params, "action").value_or("list");

  if (action == "list") return listing(*s, doc.unlocked_ranges);
  if (action == "unlock") return unlock(doc, *s, params);
  // Unknown actions are turned away before the protection check, so a misspelt action gets its own
  // message on a protected sheet too.
  if (action != "add" && action != "modify" && action != "delete")
    return std::unexpected(bad(kId, fmt::format("unknown action `{}`", action)));
  if (s->protection) return std::unexpected(EngineError::message("Unprotect the sheet to change its edit ranges."));
  if (action == "add") return add(session, doc, *s, *index, params);
  if (action == "modify") return modify(session, doc, *s, *index, params);
  auto at = titled(*s, title_param(params, "title"));
  QUARN_TRY(at);
  return change(session, *index, [&](std::vector<EditRange>& list) {
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(*at));
  });
}

}  // namespace quarn_engine::cmd::review::edit_ranges
