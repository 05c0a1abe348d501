// Session::execute and its headless forms: a command run in named steps
// around the handler (refusals, the start state, the handler behind the one
// exception boundary, the recovery after a breakdown, the recorder and the
// journal, the undo entry, the finish).

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "core/json.h"
#include "core/profile.h"
#include "core/try.h"
#include "engine/param_schema.h"
#include "engine/params.h"
#include "engine/row_loan.h"
#include "engine/recent.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "model/workbook.h"

namespace quarn_engine::session {

namespace execution {
namespace {

// ---- the start of a run ------------------------------------------------------

// The active document as the command found it.
struct Snapshot {
  std::uint64_t doc = 0;
  WorkbookRef workbook;
  Selection selection;
  std::uint64_t sheet = 0;
};

// An undo group open on that document when the command began.
struct GroupStart {
  std::uint64_t id = 0;
  std::string label;
  WorkbookRef workbook;
  Selection selection;
  std::uint64_t sheet = 0;
};

// What one call saw when it began: the steps after the handler compare
// against it.
struct Start {
  std::optional<Snapshot> snap;
  // The undo and redo lists of a command that is not a query, put back
  // after a breakdown.
  std::optional<History> undo_copy, redo_copy;
  std::vector<GroupStart> groups;
  std::size_t undo_len = 0;
  bool group_open = false;
  std::uint64_t next_group = 0;
  std::uint64_t group_changes = 0;
  std::uint32_t macro_depth = 0;
  std::size_t requests = 0;
  // The recorder's view of the moment the command was issued.
  std::optional<RecordedStep> pre;

  // The snapshot document when it is still open.
  DocState* doc(Session& s) const { return snap ? s.documents.find(snap->doc) : nullptr; }
  // Whether the command replaced the snapshot document's workbook.
  bool changed(Session& s) const {
    const DocState* d = doc(s);
    return d != nullptr && d->workbook != snap->workbook;
  }
};

// Availability, the end of a finished debug session and the paused-macro
// lock; nothing when the command may run.
std::optional<EngineError> refusal(Session& s, const CommandSpec& spec, const std::string& id) {
  if (spec.available)
    if (auto reason = spec.available(s)) return EngineError::not_available(id, *reason);
  if (id != "macro.debug" && s.macros.debugger() && s.macros.debugger()->ended(s)) s.macros.end_debugger();
  if (const DocState* d = s.active_doc(); d && s.macros.debugger() && s.macros.debugger()->holds(d->id)) {
    if (!s.macros.debugger()->step_running() && !s.macros.debugger()->runs_while_locked(id))
      return EngineError::not_available(id, "Finish or stop the macro first");
  }
  return std::nullopt;
}

Start take_start(const Session& s, const CommandSpec& spec) {
  Start start;
  if (const DocState* d = s.active_doc()) {
    start.snap = Snapshot{d->id, d->workbook, d->selection, d->active_sheet};
    start.undo_len = d->undo.size();
    start.group_open = s.groups.open_on(d->id);
    if (!spec.is_query()) {
      start.undo_copy = d->undo;
      start.redo_copy = d->redo;
    }
    for (const auto& g : s.groups.open())
      if (g.doc == d->id) start.groups.push_back({g.id, g.label, g.workbook, g.selection, g.sheet});
  }
  start.next_group = s.groups.next_id();
  start.group_changes = s.groups.changes();
  start.macro_depth = s.macro_depth();
  start.requests = s.ui_requests.size();
  if (s.call_depth() == 0 && s.macros.recording()) {
    RecordedStep p;
    if (const DocState* d = s.active_doc()) {
      p.doc = d->id;
      p.sheet = d->active_sheet;
      if (const auto* sheet = d->active()) p.sheet_name = sheet->name;
      p.selection = d->selection;
    }
    start.pre = std::move(p);
  }
  return start;
}

// The rows `before` lent to an edit of the command running on `d`, taken
// out of the document: the command's undo step keeps them, or whatever
// shows `before` again first gives them back.
std::shared_ptr<undo::RowLoan> take_lent(DocState& d, const WorkbookRef& before) {
  if (!d.pending_lent || d.pending_lent->lender != before) return nullptr;
  return std::move(d.pending_lent);
}

// ---- the handler ------------------------------------------------------------

// The handler's result, or the text of its breakdown.
using Outcome = std::variant<Result<Json>, std::string>;

// Calls the handler one level deeper, the one place a breakdown is caught.
Outcome call_handler(Session& s, const CommandSpec& spec, const Start& start, const Json& params) {
  if (start.snap) s.groups.mark(start.snap->doc, start.undo_len);
  const WorkbookRef* const outer_start = std::exchange(s.call_start, start.snap ? &start.snap->workbook : nullptr);
  s.enter_call();
  Outcome outcome = std::string("panic");
  try {
    if (spec.handler == nullptr)
      outcome = Result<Json>(std::unexpected(EngineError::message("This command has no handler.")));
    else outcome = spec.handler(s, params);
  } catch (const std::exception& e) {
    if (*e.what() != '\0') outcome = std::string(e.what());
  } catch (...) {
  }
  s.leave_call();
  s.call_start = outer_start;
  if (start.snap) s.groups.unmark();
  return outcome;
}

// Trims the histories at the end of a top-level call; bounds what a nested
// call added to its document's undo list.
void finish(Session& s, const Start& start) {
  if (s.call_depth() == 0) {
    s.trim_history();
    s.groups.clear_step();
  } else if (DocState* d = start.doc(s)) {
    undo::trim(d->undo, std::min(s.groups.bound_tail(d->id), d->undo.size()));
  }
}

// After a breakdown: the groups the call opened are dropped, the document
// gets its snapshot back (and, for a command that is not a query, its
// histories), and the calculation state is rebuilt.
EngineError recover(Session& s, Start& start, const std::string& id, const std::string& breakdown) {
  s.groups.drop_from(start.next_group);
  if (DocState* d = start.doc(s)) {
    if (auto lent = take_lent(*d, start.snap->workbook)) lent->give_back();
    d->workbook = start.snap->workbook;
    d->selection = start.snap->selection;
    d->active_sheet = start.snap->sheet;
    d->sync_active_sheet();
    if (start.undo_copy) d->undo = std::move(*start.undo_copy);
    if (start.redo_copy) d->redo = std::move(*start.redo_copy);
    if (!s.groups.open_on(d->id) && !start.groups.empty()) {
      const auto first = std::min_element(start.groups.begin(), start.groups.end(),
                                          [](const auto& a, const auto& b) { return a.id < b.id; });
      if (first->workbook != d->workbook) {
        undo::push_entry(d->undo, first->label, first->workbook, *d->workbook, first->selection, first->sheet);
        d->redo.clear();
      }
    }
    d->calc.rebuild(*d->workbook);
  }
  if (s.macro_depth() != start.macro_depth) {
    s.restore_macro_depth(start.macro_depth);
    for (auto& d : s.documents) d.touched_log.reset();
  }
  if (s.call_depth() == 0) {
    if (s.macros.debugger() && s.macros.debugger()->step_running()) {
      const auto g = s.macros.debugger()->group();
      s.macros.end_debugger();
      if (g) (void)s.group_rollback(*g);
    }
    finish(s, start);
  }
  return EngineError::internal(id, breakdown);
}

// ---- a call handed a block of cells ------------------------------------------

constexpr std::string_view kValuesKey = "values";

// The parameters with the block's rows as their `values`; a copy only a
// rare reader (the recorder) asks for.
Json with_values(const Json& params, const CellBlock& block) {
  Json p = params.is_object() ? params : Json::object();
  p[std::string(kValuesKey)] = block.to_json();
  return p;
}

// The journal text of the call: its parameters' members in key order with
// the block's rows as `values`, as the parameters holding those rows print.
std::string block_call_text(const Json& params, const CellBlock& block) {
  const Json kept = undo::journal_params(params);
  if (!kept.is_object()) return quarn_core::json::compact(kept);
  std::string out = "{";
  bool placed = false;
  auto next = [&] {
    if (out.size() > 1) out += ',';
  };
  auto place_rows = [&] {
    next();
    quarn_core::json::append_escaped(out, kValuesKey);
    out += ':';
    out += block.json_text();
    placed = true;
  };
  for (auto it = kept.begin(); it != kept.end(); ++it) {
    if (it.key() == kValuesKey) continue;  // the block stands in its place
    if (!placed && std::string_view(it.key()) > kValuesKey) place_rows();
    next();
    quarn_core::json::append_escaped(out, it.key());
    out += ':';
    out += quarn_core::json::compact(it.value());
  }
  if (!placed) place_rows();
  out += '}';
  return out;
}

// Updates the recently used functions from the block's formula texts, read
// newest first as the walk over the rows of `values` reads them.
void note_block_formulas(Session& s, const std::string& id, const Json& params, const CellBlock& block) {
  std::vector<std::string> texts;
  for (auto it = block.cells.rbegin(); it != block.cells.rend() && texts.size() < recent::kMaxTexts; ++it)
    if (it->is_text() && recent::is_formula_input(it->as_text())) texts.emplace_back(it->as_text());
  Json p = params.is_object() ? params : Json::object();
  // One row, oldest first: the walk reads it backwards.
  Json row = Json::array();
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) row.push_back(std::move(*it));
  p[std::string(kValuesKey)] = Json::array({std::move(row)});
  recent::note(s.prefs.recent_functions, id, p);
}

// ---- after success: recorder, journal, recently used functions ---------------

// The journal takes the parameters: a large edit's are never copied.
void note_success(Session& s, Start& start, const std::string& id, Json params, const Json& result,
                  const std::shared_ptr<const CellBlock>& block) {
  bool dialog = false;
  for (std::size_t i = start.requests; i < s.ui_requests.size(); ++i)
    if (std::holds_alternative<UiDialog>(s.ui_requests[i])) dialog = true;
  std::optional<record::RanList> ran = s.macros.take_ran();
  // A command that only asked for a dialog is not a step of a macro.
  if (start.pre && (start.changed(s) || !dialog) && id != "automate.stopAction" && id != "macro.debug" &&
      s.macros.recording()) {
    Json p = undo::journal_params(block ? with_values(params, *block) : params);
    if (p.is_object()) p = record::with_toggle_state(id, std::move(p), result);
    start.pre->id = id;
    start.pre->params = std::move(p);
    const bool pushed = s.macros.recorder()->push(std::move(*start.pre));
    if (pushed && ran && !ran->empty() && (id == "macro.run" || id == "automate.runScript")) {
      for (auto& [rid, rparams] : *ran) rparams = undo::journal_params(rparams);
      s.macros.recorder()->attach_ran(std::move(*ran));
    }
  }
  if (s.macro_depth() == 0 && block) {
    note_block_formulas(s, id, params, *block);
    // `{"values":}` around the rows, and the other members' text at least.
    const std::uint64_t bound = block->text_lower_bound() + 11;
    s.journal.append(
        id, [params = std::move(params), block] { return block_call_text(params, *block); }, bound);
  } else if (s.macro_depth() == 0) {
    recent::note(s.prefs.recent_functions, id, params);
    s.journal.append(id, std::move(params));
  }
}

// ---- the undo entry -----------------------------------------------------------

// The undo entry a command that replaced its document's workbook leaves,
// for successful and failed runs alike. Undo groups opened, ended or still
// open around the call decide which entry that is.
class UndoRecorder {
 public:
  UndoRecorder(Session& s, const Start& start, DocState& d, std::string label)
      : s_(s), start_(start), d_(d), label_(std::move(label)) {}

  void record() {
    const bool group_now = s_.groups.open_on(d_.id);
    const bool moved = s_.groups.changes() != start_.group_changes;
    if (!group_now && !moved) push_step(label_, start_.snap->workbook, start_.snap->selection, start_.snap->sheet);
    else if (!group_now && !start_.group_open) collapse_own_groups();
    else if (!group_now) close_ended_group();
    else if (!start_.group_open) rebase_opened_group();
    else ++d_.version;  // the open group collapses the changes when it ends
  }

 private:
  // A new step from `before` to the current version.
  void push_step(const std::string& label, const WorkbookRef& before, const Selection& selection,
                 std::uint64_t sheet) {
    const auto start = std::chrono::steady_clock::now();
    undo::push_entry(d_.undo, label, before, *d_.workbook, selection, sheet, take_lent(d_, before));
    const auto pushed = std::chrono::steady_clock::now();
    d_.redo.clear();
    if (quarn_core::profile::enabled()) {
      const auto ns = [](auto d) { return static_cast<std::uint64_t>(std::chrono::nanoseconds(d).count()); };
      quarn_core::profile::line(fmt::format("history: step weighed in {}, redo freed in {}",
                                            tx::duration_text(ns(pushed - start)),
                                            tx::duration_text(ns(std::chrono::steady_clock::now() - pushed))));
    }
    ++d_.version;
  }
  const GroupStep* step_here() const {
    const auto& step = s_.groups.step();
    return step && step->doc == d_.id ? &*step : nullptr;
  }
  // The command opened and ended groups of its own: their entries become
  // one, named after the only group when that group made the change.
  void collapse_own_groups() {
    std::string label = label_;
    const GroupStep* step = step_here();
    if (d_.undo.size() == start_.undo_len + 1 && d_.undo.back().workbook == start_.snap->workbook && step &&
        step->changed && step->workbook == d_.workbook)
      label = d_.undo.back().label;
    if (d_.undo.size() > start_.undo_len) d_.undo.resize(start_.undo_len);
    push_step(label, start_.snap->workbook, start_.snap->selection, start_.snap->sheet);
  }
  // The command ended the group that was open when it began.
  void close_ended_group() {
    const GroupStep* step = step_here();
    if (step == nullptr || (d_.undo.size() <= step->undo_len && step->workbook == d_.workbook)) {
      ++d_.version;
      return;
    }
    const GroupStep kept = *step;
    if (d_.undo.size() > kept.undo_len) d_.undo.resize(kept.undo_len);
    push_step(label_, kept.workbook, kept.selection, kept.sheet);
  }
  // The command opened a group that stays open: the first of them starts
  // where the command did, so the command's own changes belong to it.
  void rebase_opened_group() {
    if (OpenGroup* first = s_.groups.first_from(d_.id, start_.next_group)) {
      if (auto lent = take_lent(d_, start_.snap->workbook)) lent->give_back();
      first->undo_len = start_.undo_len;
      first->workbook = start_.snap->workbook;
      first->selection = start_.snap->selection;
      first->sheet = start_.snap->sheet;
    }
    ++d_.version;
  }

  Session& s_;
  const Start& start_;
  DocState& d_;
  std::string label_;
};

// ---- the sheet a command is told to work on ---------------------------------

// The sheet that a `sheet` its row's text does not list names: every command
// takes one, and works there as if that sheet were shown. None when the row
// lists `sheet` (its handler reads it), passes its parameters on unchecked,
// or no `sheet` is given; an unknown sheet, or a range on another sheet, is
// refused before anything runs.
Result<std::optional<std::size_t>> implied_sheet(Session& s, const CommandSpec& spec, const Json& params) {
  const Json* given = params::member(params, "sheet");
  const param_schema::Object* schema = spec.schema();
  if (given == nullptr || given->is_null() || !schema || schema->find("sheet") != nullptr)
    return std::nullopt;
  if (s.active_doc() == nullptr) return std::nullopt;
  if (!given->is_string() && !params::whole_number(*given))
    return std::unexpected(error::bad("sheet", "`sheet` takes a sheet's name or its index from 0"));
  auto index = params::target_sheet(s, params);
  QUARN_TRY(index);
  return std::optional<std::size_t>(*index);
}

// Shows the sheet a command was told to work on while it runs, with that
// sheet's own selection, as if the caller had gone there first, and the
// sheet shown before once it is done, unless the command showed another
// itself.
class ShownWhileRunning {
 public:
  ShownWhileRunning(Session& s, std::optional<std::size_t> sheet) : s_(s) {
    DocState* d = s.active_doc();
    if (!sheet || d == nullptr || d->active_sheet == *sheet) return;
    doc_ = d->id;
    before_ = d->active_sheet;
    shown_ = *sheet;
    d->wb_switch_sheet(*sheet);
  }
  ShownWhileRunning(const ShownWhileRunning&) = delete;
  ShownWhileRunning& operator=(const ShownWhileRunning&) = delete;
  ~ShownWhileRunning() {
    if (!doc_) return;
    DocState* d = s_.active_doc();
    if (d == nullptr || d->id != *doc_ || d->active_sheet != shown_ || before_ >= d->workbook->sheet_count()) return;
    d->wb_switch_sheet(static_cast<std::size_t>(before_));
  }

 private:
  Session& s_;
  std::optional<std::uint64_t> doc_;
  std::uint64_t before_ = 0;
  std::uint64_t shown_ = 0;
};

}  // namespace
}  // namespace execution

Json CellBlock::to_json() const {
  Json out = Json::array();
  auto& rows_out = out.get_ref<Json::array_t&>();
  rows_out.reserve(rows());
  for (std::size_t at = 0; at + cols <= cells.size(); at += cols) {
    Json::array_t row;
    row.reserve(cols);
    for (std::size_t c = at; c < at + cols; ++c) {
      const quarn_core::Value& v = cells[c];
      if (v.is_number()) row.emplace_back(v.as_number());
      else if (v.is_bool()) row.emplace_back(v.as_bool());
      else if (v.is_text()) row.emplace_back(std::string(v.as_text()));
      else row.emplace_back(nullptr);
    }
    rows_out.emplace_back(std::move(row));
  }
  return out;
}

std::string CellBlock::json_text() const {
  std::string out;
  out.reserve(static_cast<std::size_t>(text_lower_bound()));
  out += '[';
  for (std::size_t at = 0; at + cols <= cells.size(); at += cols) {
    if (at > 0) out += ',';
    out += '[';
    for (std::size_t c = at; c < at + cols; ++c) {
      if (c > at) out += ',';
      const quarn_core::Value& v = cells[c];
      if (v.is_number()) out += quarn_core::json::compact(Json(v.as_number()));
      else if (v.is_bool()) out += v.as_bool() ? "true" : "false";
      else if (v.is_text()) quarn_core::json::append_escaped(out, v.as_text());
      else out += "null";
    }
    out += ']';
  }
  out += ']';
  return out;
}

std::uint64_t CellBlock::text_lower_bound() const {
  // A text takes its bytes and quotes at least, any other cell three bytes
  // ("0.0", "null", "true"); a row its brackets and commas.
  std::uint64_t bytes = rows() == 0 ? 2 : 1 + std::uint64_t{rows()} * (cols + 2);
  for (const quarn_core::Value& v : cells) bytes += v.is_text() ? v.as_text().size() + 2 : 3;
  return bytes;
}

Result<Json> Session::execute(std::string_view id, Json params) { return execute_block(id, std::move(params), nullptr); }

Result<Json> Session::execute_block(std::string_view id, Json params, std::shared_ptr<const CellBlock> block) {
  const CommandSpec* spec = cmd::find_command(id);
  if (spec == nullptr) return std::unexpected(EngineError::unknown_command(std::string(id)));
  return run(*spec, id, std::move(params), std::move(block));
}

Result<Json> Session::execute_spec(const CommandSpec& spec, Json params) {
  return run(spec, spec.id, std::move(params));
}

Result<Json> Session::run(const CommandSpec& spec, std::string_view id_view, Json params,
                          std::shared_ptr<const CellBlock> block) {
  const std::string id(id_view);
  if (params.is_null()) params = Json::object();
  if (auto refused = execution::refusal(*this, spec, id)) return std::unexpected(std::move(*refused));
  if (auto refused = cmd::check_params(spec, params)) return std::unexpected(std::move(*refused));
  auto sheet = execution::implied_sheet(*this, spec, params);
  if (!sheet) return std::unexpected(std::move(sheet.error()));
  const execution::ShownWhileRunning shown(*this, *sheet);

  execution::Start start = execution::take_start(*this, spec);
  // Only this call's handler sees the block, never a call it makes.
  block_ = block;
  execution::Outcome outcome = execution::call_handler(*this, spec, start, params);
  block_.reset();
  if (auto* breakdown = std::get_if<std::string>(&outcome))
    return std::unexpected(execution::recover(*this, start, id, *breakdown));
  Result<Json> result = std::move(std::get<Result<Json>>(outcome));

  if (!result) rollback_groups_from(start.next_group);
  if (spec.recorded && result) execution::note_success(*this, start, id, std::move(params), *result, block);
  if (spec.undoable && start.changed(*this))
    execution::UndoRecorder(*this, start, *start.doc(*this), std::string(cmd::undo_label(spec.label))).record();
  // Rows lent that no undo step took belong to a version nothing shows
  // again (an open group keeps its own start).
  if (DocState* d = start.doc(*this)) d->pending_lent.reset();
  execution::finish(*this, start);

  return result;
}

Result<Json> Session::execute_headless(std::string_view id, Json params) {
  const std::size_t queued_before = ui_requests.size();
  const CommandSpec* spec = cmd::find_command(id);
  Result<Json> r = spec ? run(*spec, id, std::move(params))
                        : std::unexpected(EngineError::unknown_command(std::string(id)));
  return headless_finish(spec, id, std::move(r), queued_before);
}

Result<Json> Session::execute_spec_headless(const CommandSpec& spec, Json params) {
  const std::size_t queued_before = ui_requests.size();
  Result<Json> r = execute_spec(spec, std::move(params));
  return headless_finish(&spec, spec.id, std::move(r), queued_before);
}

Result<Json> Session::headless_finish(const CommandSpec* spec, std::string_view id, Result<Json> r,
                                      std::size_t queued_before) {
  std::vector<UiRequest> taken = std::move(ui_requests);
  ui_requests.clear();
  // Only a dialog this call asked for fails it: requests left over from an
  // earlier interactive call are dropped with the rest, but they do not turn
  // a command that needed no dialog into an error.
  // The dialogs that ask for what the call left out: without a user
  // interface the call fails, naming the parameters (the row's
  // `file_params`).
  static constexpr std::string_view kAsking[] = {
      "open",     "saveAs",      "solver",       "sort",       "dataValidation",  "insertPicture",
      "insertLink", "formatCells", "newFormattingRule", "defineName", "insertFunction", "analysisToolPak",
      "pivotCalculatedField", "unhideSheet"};
  bool dialog = false;
  for (std::size_t i = std::min(queued_before, taken.size()); i < taken.size() && !dialog; ++i)
    if (const auto* dlg = std::get_if<UiDialog>(&taken[i]);
        dlg && std::ranges::find(kAsking, std::string_view(dlg->kind)) != std::end(kAsking))
      dialog = true;
  if (dialog && r) {
    const std::string_view what = spec ? spec->file_params : cmd::kPathParam;
    return std::unexpected(error::bad(id, fmt::format("missing {}: programmatic calls never open dialogs", what)));
  }
  return r;
}

std::expected<std::vector<Json>, Session::StepFailure> Session::execute_headless_all(
    const std::optional<Target>& target, std::string_view label, std::vector<std::pair<std::string, Json>> steps) {
  std::optional<std::uint64_t> previous = documents.current_window();
  if (target) {
    auto w = documents.target_window(target);
    if (!w) return std::unexpected(StepFailure{0, std::move(w.error())});
    documents.enter_window(*w, true);
  }
  const std::optional<std::uint64_t> entered = documents.current_window();
  // Without a document the first command fails on its own, with nothing to
  // take back.
  std::optional<std::uint64_t> group;
  if (auto g = group_begin(label)) group = g->first;
  const std::size_t journal_len = journal.size();
  std::vector<Json> results;
  std::optional<StepFailure> failure;
  for (std::size_t i = 0; i < steps.size() && !failure; ++i) {
    auto r = execute_headless(steps[i].first, std::move(steps[i].second));
    if (r) results.push_back(std::move(*r));
    else failure = StepFailure{i, std::move(r.error())};
  }
  if (group && groups.is_open(*group)) {
    if (failure) {
      (void)group_rollback(*group);
      journal.truncate(std::min(journal_len, journal.size()));
    } else {
      (void)group_end(*group);
    }
  }
  // The group's last state is only for the command that ended it.
  groups.clear_step();
  if (previous && *previous != entered && documents.current_window() == entered &&
      documents.window(*previous) != nullptr)
    documents.enter_window(*previous, true);
  if (failure) return std::unexpected(std::move(*failure));
  return results;
}

Result<Json> Session::execute_headless_in(const std::optional<Target>& target, std::string_view id, Json params) {
  if (!target) return execute_headless(id, std::move(params));
  auto w = documents.target_window(target);
  QUARN_TRY(w);
  const std::optional<std::uint64_t> previous = documents.current_window();
  documents.enter_window(*w, true);
  Result<Json> r = execute_headless(id, std::move(params));
  if (previous && *previous != *w && documents.current_window() == *w && documents.window(*previous) != nullptr)
    documents.enter_window(*previous, true);
  return r;
}

}  // namespace quarn_engine::session
