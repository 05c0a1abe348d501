#include "engine/undo.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/saturate.h"
#include "core/try.h"
#include "engine/row_loan.h"
#include "engine/macros/macros.h"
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
  std::sort(shared.begin(), shared.end());
  static const quarn_model::Sheet kEmpty("");
  for (std::size_t i = 0; i < before.sheets.size(); ++i) {
    const quarn_model::Sheet* s = before.sheets[i].get();
    if (s == nullptr || std::binary_search(shared.begin(), shared.end(), s)) continue;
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
  if (lent) bytes = sat_add(bytes, lent->bytes());
  list.push_back(HistoryEntry{std::move(label), std::move(selection), std::move(before), bytes, sheet, std::move(lent)});
}

void push_history(History& list, std::string label, WorkbookRef before, const Workbook& current,
                  Selection selection, std::uint64_t sheet) {
  push_entry(list, std::move(label), std::move(before), current, std::move(selection), sheet);
  trim(list);
}

void trim(History& list, std::size_t from) {
  if (from >= list.size()) return;
  std::uint64_t total = 0;
  for (std::size_t i = from; i < list.size(); ++i) total = sat_add(total, list[i].bytes);
  std::size_t cut = from;
  std::size_t n = list.size() - from;
  while (n > 1 && (n > kMaxEntries || total > kMaxBytes)) {
    total = total >= list[cut].bytes ? total - list[cut].bytes : 0;
    ++cut;
    --n;
  }
  if (cut > from)
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(from), list.begin() + static_cast<std::ptrdiff_t>(cut));
}

bool is_secret_key(std::string_view key) {
  static constexpr std::string_view kWord = "Password";
  return key == "password" || key.ends_with(kWord);
}

namespace {
// Deeper trees than the JSON reader's own nesting limit are not walked;
// their content is replaced, so nothing hidden down there gets through.
constexpr std::size_t kFilterDepth = 160;

nlohmann::json filtered(const nlohmann::json& v, std::size_t depth) {
  if (!v.is_object() && !v.is_array()) return v;
  if (depth >= kFilterDepth) return nullptr;
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : v) out.push_back(filtered(e, depth + 1));
    return out;
  }
  nlohmann::json out = nlohmann::json::object();
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (is_secret_key(it.key())) continue;
    out[it.key()] = filtered(it.value(), depth + 1);
  }
  return out;
}
// Whether filtered() changes the tree: a secret key or a container past
// the depth limit somewhere in it.
bool needs_filter(const nlohmann::json& v, std::size_t depth) {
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
  if (recorder) g.recorder_mark = recorder->mark();
  g.label = std::string(cmd::undo_label(label));
  g.selection = d->selection;
  g.redo = d->redo;
  g.workbook = d->workbook;
  g.sheet = d->active_sheet;
  g.id = next_group_id_;
  g.doc = d->id;
  g.undo_len = d->undo.size();
  if (next_group_id_ < std::numeric_limits<std::uint64_t>::max()) ++next_group_id_;
  ++group_changes_;
  groups.push_back(std::move(g));
  return std::make_pair(groups.back().id, d->id);
}

Result<OpenGroup> Session::take_group(std::uint64_t id) {
  const auto it = std::find_if(groups.begin(), groups.end(), [id](const OpenGroup& g) { return g.id == id; });
  if (it == groups.end()) return std::unexpected(EngineError::message("That undo group has already ended."));
  OpenGroup taken = std::move(*it);
  std::vector<OpenGroup> later;
  for (auto j = it + 1; j != groups.end(); ++j)
    if (j->doc != taken.doc) later.push_back(std::move(*j));
  groups.erase(it, groups.end());
  for (auto& g : later) groups.push_back(std::move(g));
  ++group_changes_;
  return taken;
}

Result<bool> Session::group_end(std::uint64_t id) {
  auto g = take_group(id);
  QUARN_TRY(g);
  DocState* d = documents.find(g->doc);
  if (d == nullptr) return false;
  if (d->undo.size() >= g->undo_len) d->undo.resize(g->undo_len);
  const bool changed = d->workbook != g->workbook;
  if (in_group(d->id)) return changed;
  if (changed) {
    undo::push_entry(d->undo, g->label, g->workbook, *d->workbook, g->selection, g->sheet);
    d->redo.clear();
    ++d->version;
  }
  group_step = GroupStep{d->selection, d->workbook, d->active_sheet, d->id, d->undo.size(), changed};
  if (depth_ == 0) trim_history();
  return changed;
}

Result<void> Session::group_rollback(std::uint64_t id) {
  auto g = take_group(id);
  QUARN_TRY(g);
  DocState* d = documents.find(g->doc);
  if (d == nullptr) return {};
  if (d->workbook != g->workbook) {
    d->workbook = g->workbook;
    d->calc.rebuild(*d->workbook);
  }
  d->selection = g->selection;
  d->active_sheet = g->sheet;
  d->sync_active_sheet();
  if (d->undo.size() > g->undo_len) d->undo.resize(g->undo_len);
  d->redo = std::move(g->redo);
  ++d->version;
  if (recorder) recorder->cut_back(g->recorder_mark, d->id);
  const bool described = group_step && group_step->doc == d->id && group_step->undo_len == g->undo_len &&
                         group_step->workbook == d->workbook;
  if (!described && !in_group(d->id))
    group_step = GroupStep{d->selection, d->workbook, d->active_sheet, d->id, g->undo_len, false};
  return {};
}

bool Session::in_group(std::uint64_t doc) const {
  return std::any_of(groups.begin(), groups.end(), [doc](const OpenGroup& g) { return g.doc == doc; });
}

bool Session::group_is_open(std::uint64_t id) const {
  return std::any_of(groups.begin(), groups.end(), [id](const OpenGroup& g) { return g.id == id; });
}

void Session::rollback_groups_from(std::uint64_t first_id) {
  std::vector<std::uint64_t> ids;
  for (const auto& g : groups)
    if (g.id >= first_id) ids.push_back(g.id);
  for (auto gid : ids)
    if (group_is_open(gid)) (void)group_rollback(gid);
}

std::size_t Session::bound_tail(std::uint64_t doc) const {
  std::size_t bound = 0;
  for (const auto& [d, len] : history_marks)
    if (d == doc) bound = std::max(bound, len);
  for (const auto& g : groups)
    if (g.doc == doc) bound = std::max(bound, g.undo_len);
  if (group_step && group_step->doc == doc) bound = std::max(bound, group_step->undo_len);
  return bound;
}

}  // namespace quarn_engine::session
