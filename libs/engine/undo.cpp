/*
 * Keeps undo history as workbook snapshots, prepares command parameters for the journal, and runs
 * undo groups. push_entry records a snapshot with an estimate of its memory, and trim later works
 * from those stored estimates. group_begin saves the document's state; group_end replaces the
 * entries made since with a single one, and group_rollback puts the saved state back. The journal
 * functions work on their own, leaving out members whose keys name secrets.
 */
#include "engine/undo.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/saturate.h"
#include "core/try.h"
#include "engine/row_loan.h"
#include "engine/base/macros.h"
#include "model/workbook.h"

namespace quarn_engine::undo {

namespace {

using quarn_core::saturate::sat_add;


}  // namespace

std::uint64_t retained_bytes(const Workbook& before, const Workbook& current) {
  std::uint64_t total = kEntryBaseBytes;
  std::vector<const quarn_model::Sheet*> shared;
  shared.reserve(current.sheets.size());
  for (const auto& s : current.sheets) shared.push_back(s.get());
  // Sorted by address for the binary search below. Sheets are matched by identity, so one that
  // merely moved to another position still counts as shared.
  std::sort(shared.begin(), shared.end());
  static const quarn_model::Sheet kEmpty("");
  for (std::size_t i = 0; i < before.sheets.size(); ++i) {
    const quarn_model::Sheet* s = before.sheets[i].get();
    if (s == nullptr || std::binary_search(shared.begin(), shared.end(), s)) continue;
    // A sheet that is not shared is measured against the one at the same index now. Where there is
    // none, the empty sheet stands in and everything it holds counts.
    const quarn_model::Sheet* other = i < current.sheets.size() && current.sheets[i] ? current.sheets[i].get() : &kEmpty;
    total = sat_add(total, kSheetBaseBytes);
    total = sat_add(total, s->cells.retained_bytes_against(other->cells));
    // In-cell pictures are held beside the cells and can be large.
    total = sat_add(total, quarn_model::cell::picture_retained_bytes_against(s->cell_pictures, other->cell_pictures));
  }
  if (!before.macros.shares(current.macros)) total = sat_add(total, macros::estimated_bytes(before.macros));
  return total;
}

void push_entry(History& list, std::string label, WorkbookRef before, const Workbook& current, Selection selection,
                std::uint64_t sheet, std::shared_ptr<RowLoan> lent) {
  // A lender keeps only what the current version cannot give back.
  std::uint64_t bytes = before ? retained_bytes(*before, current) : kEntryBaseBytes;
  // The size is settled before `before` and `lent` are moved into the entry, and it is not
  // measured again when later versions follow.
  if (lent) bytes = sat_add(bytes, lent->bytes());
  list.push_back(HistoryEntry{std::move(label), std::move(selection), std::move(before), bytes, sheet, std::move(lent)});
}

void push_history(History& list, std::string label, WorkbookRef before, const Workbook& current,
                  Selection selection, std::uint64_t sheet) {
  push_entry(list, std::move(label), std::move(before), current, std::move(selection), sheet);
  trim(list);
}

// Entries before `from` are neither counted nor dropped. Of 101 small entries the oldest goes; a
// single entry of 200 MiB stays, because the loop needs n > 1.
void trim(History& list, std::size_t from) {
  if (from >= list.size()) return;
  std::uint64_t total = 0;
  for (std::size_t i = from; i < list.size(); ++i) total = sat_add(total, list[i].bytes);
  std::size_t cut = from;
  std::size_t n = list.size() - from;
  while (n > 1 && (n > kMaxEntries || total > kMaxBytes)) {
    // The total may have saturated and then be less than the true sum, so the subtraction stops at
    // 0 instead of wrapping around.
    total = total >= list[cut].bytes ? total - list[cut].bytes : 0;
    ++cut;
    --n;
  }
  if (cut > from)
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(from), list.begin() + static_cast<std::ptrdiff_t>(cut));
}

bool is_secret_key(std::string_view key) {
  static constexpr std::string_view kWord = "Password";
  // Case matters: "password" must match whole, while "Password" may end a longer key such as
  // "filePassword".
  return key == "password" || key.ends_with(kWord);
}

namespace {
// Deeper trees than the JSON reader's own nesting limit are not walked;
// their content is replaced, so nothing hidden down there gets through.
constexpr std::size_t kFilterDepth = 160;

nlohmann::json filtered(const nlohmann::json& v, std::size_t depth) {
  if (!v.is_object() && !v.is_array()) return v;
  // Plain values have returned already, so only an object or array at this depth turns into null.
  if (depth >= kFilterDepth) return nullptr;
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : v) out.push_back(filtered(e, depth + 1));
    return out;
  }
  nlohmann::json out = nlohmann::json::object();
  for (auto it = v.begin(); it != v.end(); ++it) {
    // The whole member goes, even when its value is an object or array.
    if (is_secret_key(it.key())) continue;
    out[it.key()] = filtered(it.value(), depth + 1);
  }
  return out;
}
// Whether filtered() changes the tree: a secret key or a container past
// the depth limit somewhere in it.
bool needs_filter(const nlohmann::json& v, std::size_t depth) {
  // These tests must stay in step with filtered(). If this missed a case that filtered() removes,
  // journal_text would print the parameters uncut.
  if (!v.is_object() && !v.is_array()) return false;
  if (depth >= kFilterDepth) return true;
  if (v.is_array()) {
    for (const auto& e : v)
      if (needs_filter(e, depth + 1)) return true;
    return false;
  }
  for (auto it = v.begin(); it != v.end(); ++it)
    if (is_secret_key(it.key()) || needs_filter(it.value(), depth + 1)) return true;
  return false;
}
std::optional<std::string> secret_key_at(const nlohmann::json& v, std::size_t depth) {
  if (depth >= kFilterDepth) return std::nullopt;
  if (v.is_array()) {
    for (const auto& e : v)
      if (auto key = secret_key_at(e, depth + 1)) return key;
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      // Only null and "" count as blank; false or 0 under such a key is reported.
      const bool blank = it->is_null() || (it->is_string() && it->get_ref<const std::string&>().empty());
      if (is_secret_key(it.key()) && !blank) return it.key();
      if (auto key = secret_key_at(it.value(), depth + 1)) return key;
    }
  }
  return std::nullopt;
}
}  // namespace

std::optional<std::string> secret_key_in(const nlohmann::json& params) { return secret_key_at(params, 0); }

nlohmann::json journal_params(const nlohmann::json& params) { return filtered(params, 0); }

std::string journal_text(const nlohmann::json& params) {
  // A large edit's parameters are printed as they are rather than copied
  // first, unless there is something to take out.
  if (!needs_filter(params, 0)) return quarn_core::json::compact(params);
  return quarn_core::json::compact(filtered(params, 0));
}

}  // namespace quarn_engine::undo

// ---- undo groups (session operations) --------------------------------------

#include "engine/session.h"

namespace quarn_engine::session {

Result<std::pair<std::uint64_t, std::uint64_t>> Session::group_begin(std::string_view label) {
  DocState* d = active_doc();
  if (d == nullptr) return std::unexpected(EngineError::no_workbook());
  OpenGroup g;
  if (const Recorder* r = macros.recorder()) g.recorder_mark = r->mark();
  g.label = std::string(cmd::undo_label(label));
  g.selection = d->selection;
  // Commands inside the group may clear the redo list, so a copy is held for group_rollback.
  g.redo = d->redo;
  g.workbook = d->workbook;
  g.sheet = d->active_sheet;
  g.doc = d->id;
  g.undo_len = d->undo.size();
  return std::make_pair(groups.begin(std::move(g)), d->id);
}

// Suppose the group began with 5 undo entries and its commands added 3: the list is cut from 8
// back to 5, then one entry for the whole group makes it 6.
Result<bool> Session::group_end(std::uint64_t id) {
  auto g = groups.take(id);
  QUARN_TRY(g);
  DocState* d = documents.find(g->doc);
  if (d == nullptr) return false;
  if (d->undo.size() >= g->undo_len) d->undo.resize(g->undo_len);
  // Compares version handles, not contents: a new version counts as a change even if its cells are
  // equal.
  const bool changed = d->workbook != g->workbook;
  // With another group still open on this document nothing is recorded here; that group's own end
  // covers these changes from its earlier starting point.
  if (groups.open_on(d->id)) return changed;
  if (changed) {
    // push_entry does not trim, so the history may exceed its limits until the trim below, which
    // waits for depth_ to be 0.
    undo::push_entry(d->undo, g->label, g->workbook, *d->workbook, g->selection, g->sheet);
    d->redo.clear();
    ++d->version;
  }
  groups.set_step(GroupStep{d->selection, d->workbook, d->active_sheet, d->id, d->undo.size(), changed});
  if (depth_ == 0) trim_history();
  return changed;
}

Result<void> Session::group_rollback(std::uint64_t id) {
  auto g = groups.take(id);
  QUARN_TRY(g);
  DocState* d = documents.find(g->doc);
  if (d == nullptr) return {};
  if (d->workbook != g->workbook) {
    d->workbook = g->workbook;
    // The calculation state follows the workbook, so it is rebuilt only when another version was
    // put back.
    d->calc.rebuild(*d->workbook);
  }
  d->selection = g->selection;
  d->active_sheet = g->sheet;
  // Needs the restored workbook and active sheet in place, so it comes after both.
  d->sync_active_sheet();
  if (d->undo.size() > g->undo_len) d->undo.resize(g->undo_len);
  d->redo = std::move(g->redo);
  ++d->version;
  if (Recorder* r = macros.recorder()) r->cut_back(g->recorder_mark, d->id);
  const auto& step = groups.step();
  // An existing step that already matches this state is left alone, which preserves its `changed`
  // flag. If a group that changed something ended and the next one is rolled back, the step still
  // says changed.
  const bool described =
      step && step->doc == d->id && step->undo_len == g->undo_len && step->workbook == d->workbook;
  if (!described && !groups.open_on(d->id))
    groups.set_step(GroupStep{d->selection, d->workbook, d->active_sheet, d->id, g->undo_len, false});
  return {};
}

void Session::rollback_groups_from(std::uint64_t first_id) {
  // The ids are collected first because group_rollback takes groups out of the list being read.
  // Each is checked again before its rollback, and a failure does not stop the rest.
  std::vector<std::uint64_t> ids;
  for (const auto& g : groups.open())
    if (g.id >= first_id) ids.push_back(g.id);
  for (auto gid : ids)
    if (groups.is_open(gid)) (void)group_rollback(gid);
}

}  // namespace quarn_engine::session
