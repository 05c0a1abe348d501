#include "engine/session.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <limits>

#include "core/json.h"
#include "core/saturate.h"
#include "engine/cmd/extra/stash.h"
#include "engine/recent.h"
#include "model/workbook.h"

namespace quarn_engine::session {

using quarn_model::workbook::Workbook;

namespace {

using quarn_core::saturate::sat_add;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

constexpr std::size_t kJournalEntries = 10'000;
constexpr std::size_t kJournalKeep = 5'000;
constexpr std::uint64_t kJournalBytes = 67'108'864;
constexpr std::uint64_t kJournalKeepBytes = 33'554'432;

// The bytes of the compact text of [id, params], measured without copying
// the parameters into that array.
std::uint64_t journal_entry_size(const std::string& id, const std::string& params_text) {
  return quarn_core::json::escaped(id).size() + params_text.size() + 3;
}

// Collects the string values held under secret keys, at any depth.
void secret_values(const Json& v, std::vector<std::string>& out, std::size_t depth) {
  if (depth > 160) return;
  if (v.is_array()) {
    for (const auto& e : v) secret_values(e, out, depth + 1);
  } else if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (cmd::is_secret_key(it.key()) && it->is_string() && !it->get_ref<const std::string&>().empty())
        out.push_back(it->get<std::string>());
      else secret_values(*it, out, depth + 1);
    }
  }
}

void mask(std::string& text, const std::vector<std::string>& secrets) {
  for (const auto& s : secrets)
    for (std::size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 3)) text.replace(at, s.size(), "***");
}

// An error text never repeats a password the caller gave.
EngineError scrub(EngineError e, const std::vector<std::string>& secrets) {
  if (secrets.empty()) return e;
  std::string a = e.first(), b = e.second();
  mask(a, secrets);
  mask(b, secrets);
  switch (e.kind()) {
    case ErrorKind::UnknownCommand: return EngineError::unknown_command(a);
    case ErrorKind::NotAvailable: return EngineError::not_available(a, b);
    case ErrorKind::InvalidParams: return EngineError::invalid_params(a, b);
    case ErrorKind::NoWorkbook: return e;
    case ErrorKind::Message: return EngineError::message(a);
    case ErrorKind::Confirm: return EngineError::confirm(a);
    case ErrorKind::Approve: return EngineError::approve(a);
    case ErrorKind::Internal: return EngineError::internal(a, b);
  }
  return e;
}

}  // namespace

std::string_view trust_name(Trust t) { return t == Trust::Local ? "local" : "fromFile"; }

std::string_view mode_name(Mode m) {
  switch (m) {
    case Mode::Ready: return "Ready";
    case Mode::Enter: return "Enter";
    case Mode::Edit: return "Edit";
    case Mode::Point: return "Point";
  }
  return "Ready";
}

Prefs::Prefs() : recent_functions(recent::defaults()) {}

bool scripts_trusted(const Workbook& workbook) {
  // Fails closed: a store that is there but cannot be read, or holds
  // anything but an empty object, counts as keeping scripts.
  const cmd::extra::StashRead store = cmd::extra::stash_read(workbook, "_sc_scripts");
  switch (store.state) {
    case cmd::extra::StashRead::State::Absent: return true;
    case cmd::extra::StashRead::State::Unreadable: return false;
    case cmd::extra::StashRead::State::Present: break;
  }
  return store.value.is_object() && store.value.empty();
}

DocState::DocState(Workbook wb, std::optional<std::string> path_, std::string title_, Trust trust_)
    : path(std::move(path_)), title(std::move(title_)), trust(trust_) {
  calc.recalc_all(wb);
  wb.refresh_equations();
  scripts_trusted = session::scripts_trusted(wb);
  if (const auto* s = wb.active()) selection = Selection::at(s->view_active.row, s->view_active.col);
  workbook = std::make_shared<Workbook>(std::move(wb));
  saved = workbook;
  id = NEXT_UID.fetch_add(1);
}

std::string DocState::display_title() const {
  if (path) {
    const std::filesystem::path p(*path);
    if (p.has_filename()) return p.filename().string();
  }
  return title;
}

void DocState::wb_switch_sheet(std::size_t k) {
  const auto current = workbook->active_index();
  if (k >= workbook->sheet_count() || (current && *current == k)) return;
  if (sheet_selections.size() < workbook->sheet_count()) sheet_selections.resize(workbook->sheet_count());
  const std::uint64_t leaving = workbook->active_sheet();
  if (leaving < sheet_selections.size()) sheet_selections[static_cast<std::size_t>(leaving)] = selection;
  undo::set_view_sheet(workbook, k);
  selection = k < sheet_selections.size() ? sheet_selections[k] : Selection::a1();
}

// ---------------------------------------------------------------------------

Session::Session() = default;
Session::~Session() = default;

std::size_t Session::add_document(DocState doc) {
  documents.push_back(std::move(doc));
  if (next_window_id < kMaxU64) ++next_window_id;
  WindowState w;
  w.id = next_window_id;
  w.doc = documents.back().id;
  windows.push_back(std::move(w));
  enter_window(next_window_id, true);
  active = documents.size() - 1;
  return active;
}

std::size_t Session::new_workbook() {
  std::uint64_t n = 1;
  for (bool again = true; again;) {
    again = false;
    const std::string want = "Book" + std::to_string(n);
    for (const auto& d : documents)
      if (!d.path && d.title == want) {
        ++n;
        again = true;
        break;
      }
  }
  Workbook wb;
  wb.props.author = prefs.user_name;
  const std::uint64_t k = std::min<std::uint64_t>(prefs.new_sheets, 255);
  for (std::uint64_t i = 1; i < k; ++i)
    wb.sheets.push_back(quarn_model::SheetRef::make(quarn_model::Sheet(wb.next_sheet_name())));
  return add_document(DocState(std::move(wb), std::nullopt, "Book" + std::to_string(n), Trust::Local));
}

void Session::close_document(std::size_t position) {
  if (position >= documents.size()) return;
  const std::uint64_t id = documents[position].id;
  DocState gone = std::move(documents[position]);
  documents.erase(documents.begin() + static_cast<std::ptrdiff_t>(position));
  std::erase_if(groups, [id](const OpenGroup& g) { return g.doc == id; });
  if (debugger && debugger->holds(id)) debugger.reset();
  std::erase_if(windows, [id](const WindowState& w) { return w.doc == id; });
  if (current_window) {
    if (const WindowState* w = window(*current_window)) {
      if (auto p = document_index(w->doc)) active = *p;
    } else if (auto next = most_recent_window()) {
      enter_window(*next, true);
    } else {
      current_window.reset();
      active = 0;
    }
  }
}

void Session::set_active(std::size_t position) {
  if (position >= documents.size()) return;
  const std::uint64_t id = documents[position].id;
  if (position == active && current_window) {
    const WindowState* w = window(*current_window);
    if (w && w->doc == id) return;
  }
  if (auto w = doc_window(id)) enter_window(*w, true);
}

std::optional<std::size_t> Session::document_index(std::uint64_t id) const {
  for (std::size_t i = 0; i < documents.size(); ++i)
    if (documents[i].id == id) return i;
  return std::nullopt;
}

DocState* Session::find_doc(std::uint64_t id) {
  auto p = document_index(id);
  return p ? &documents[*p] : nullptr;
}

DocState* Session::active_doc() { return active < documents.size() ? &documents[active] : nullptr; }
const DocState* Session::active_doc() const { return active < documents.size() ? &documents[active] : nullptr; }

Result<DocState*> Session::doc() {
  if (DocState* d = active_doc()) return d;
  return std::unexpected(EngineError::no_workbook());
}
Result<const DocState*> Session::doc() const {
  if (const DocState* d = active_doc()) return d;
  return std::unexpected(EngineError::no_workbook());
}

std::vector<CommandInfo> Session::commands() const {
  std::vector<CommandInfo> out;
  for (const auto& row : cmd::command_specs()) out.push_back(row.info(*this));
  return out;
}

// ---- execution ---------------------------------------------------------

Result<Json> Session::execute(std::string_view id, Json params) {
  const CommandSpec* spec = cmd::find_command(id);
  if (spec == nullptr) return std::unexpected(EngineError::unknown_command(std::string(id)));
  return run(*spec, id, std::move(params));
}

Result<Json> Session::execute_spec(const CommandSpec& spec, Json params) {
  return run(spec, spec.id, std::move(params));
}

Result<Json> Session::run(const CommandSpec& spec, std::string_view id_view, Json params) {
  const std::string id(id_view);
  if (params.is_null()) params = Json::object();
  std::vector<std::string> secrets;
  secret_values(params, secrets, 0);

  // 1-2. availability.
  if (spec.available)
    if (auto reason = spec.available(*this)) return std::unexpected(EngineError::not_available(id, *reason));
  // 3. a debug session whose run has ended is over.
  if (id != "macro.debug" && debugger && debugger->ended(*this)) debugger.reset();
  // 4. a paused macro holds the document.
  if (const DocState* d = active_doc(); d && debugger && debugger->holds(d->id)) {
    if (!debugger->step_running() && !debugger->runs_while_locked(id))
      return std::unexpected(EngineError::not_available(id, "Finish or stop the macro first"));
  }

  // 5. snapshot and start values.
  struct Snap {
    std::uint64_t doc;
    WorkbookRef workbook;
    Selection selection;
  };
  struct GroupStart {
    std::uint64_t id;
    std::string label;
    WorkbookRef workbook;
    Selection selection;
  };
  std::optional<Snap> snap;
  std::optional<History> undo_copy, redo_copy;
  std::vector<GroupStart> group_starts;
  std::size_t undo_len = 0;
  bool group_at_start = false;
  if (const DocState* d = active_doc()) {
    snap = Snap{d->id, d->workbook, d->selection};
    undo_len = d->undo.size();
    group_at_start = in_group(d->id);
    if (!spec.is_query()) {
      undo_copy = d->undo;
      redo_copy = d->redo;
    }
    for (const auto& g : groups)
      if (g.doc == d->id) group_starts.push_back({g.id, g.label, g.workbook, g.selection});
  }
  const std::uint64_t start_next_group = next_group_id;
  const std::uint64_t start_group_changes = group_changes;
  const std::uint32_t start_macro_depth = macro_depth;
  const std::size_t start_requests = ui_requests.size();

  // 6. the recorder's view of the moment the command was issued.
  std::optional<RecordedStep> pre;
  if (depth == 0 && recorder) {
    RecordedStep p;
    if (const DocState* d = active_doc()) {
      p.doc = d->id;
      p.sheet = d->workbook->active_sheet();
      if (const auto* s = d->workbook->active()) p.sheet_name = s->name;
      p.selection = d->selection;
    }
    pre = std::move(p);
  }

  // 7-8. the handler, the one place a breakdown is caught.
  if (snap) history_marks.emplace_back(snap->doc, undo_len);
  if (depth < std::numeric_limits<std::uint32_t>::max()) ++depth;
  std::optional<Result<Json>> outcome;
  std::string breakdown;
  try {
    if (spec.handler == nullptr) outcome = std::unexpected(EngineError::message("This command has no handler."));
    else outcome = spec.handler(*this, params);
  } catch (const std::exception& e) {
    breakdown = e.what();
    if (breakdown.empty()) breakdown = "panic";
  } catch (...) {
    breakdown = "panic";
  }
  // 9.
  if (depth > 0) --depth;
  if (snap && !history_marks.empty()) history_marks.pop_back();

  // 10. recovery after a breakdown.
  if (!outcome) {
    std::erase_if(groups, [&](const OpenGroup& g) { return g.id >= start_next_group; });
    if (snap) {
      if (DocState* d = find_doc(snap->doc)) {
        d->workbook = snap->workbook;
        d->selection = snap->selection;
        if (undo_copy) d->undo = std::move(*undo_copy);
        if (redo_copy) d->redo = std::move(*redo_copy);
        if (!in_group(d->id) && !group_starts.empty()) {
          const auto first = std::min_element(group_starts.begin(), group_starts.end(),
                                              [](const auto& a, const auto& b) { return a.id < b.id; });
          if (first->workbook != d->workbook) {
            undo::push_entry(d->undo, first->label, first->workbook, *d->workbook, first->selection);
            d->redo.clear();
          }
        }
        d->calc.rebuild(*d->workbook);
      }
    }
    if (macro_depth != start_macro_depth) {
      macro_depth = start_macro_depth;
      for (auto& d : documents) d.touched_log.reset();
    }
    if (depth == 0) {
      if (debugger && debugger->step_running()) {
        const auto g = debugger->group();
        debugger.reset();
        if (g) (void)group_rollback(*g);
      }
      trim_history();
      group_step.reset();
    }
    return std::unexpected(scrub(EngineError::internal(id, breakdown), secrets));
  }
  Result<Json> result = std::move(*outcome);

  // 11. a failed command takes back the groups it opened.
  if (!result) rollback_groups_from(start_next_group);

  // 12. recorder, journal, recent functions.
  if (spec.recorded && result) {
    const bool changed = [&] {
      if (!snap) return false;
      const DocState* d = find_doc(snap->doc);
      return d && d->workbook != snap->workbook;
    }();
    bool dialog = false;
    for (std::size_t i = start_requests; i < ui_requests.size(); ++i)
      if (std::holds_alternative<UiDialog>(ui_requests[i])) dialog = true;
    std::optional<record::RanList> ran = std::move(ran_steps);
    ran_steps.reset();
    if (pre && (changed || !dialog) && id != "automate.stopAction" && id != "macro.debug" && recorder) {
      Json p = cmd::journal_params(params);
      if (p.is_object()) p = record::with_toggle_state(id, std::move(p), *result);
      pre->id = id;
      pre->params = std::move(p);
      const bool pushed = recorder->push(std::move(*pre));
      if (pushed && ran && !ran->empty() && (id == "macro.run" || id == "automate.runScript")) {
        for (auto& [rid, rparams] : *ran) rparams = cmd::journal_params(rparams);
        recorder->attach_ran(std::move(*ran));
      }
    }
    if (macro_depth == 0) {
      append_journal(id, params);
      recent::note(prefs.recent_functions, id, params);
    }
  }

  // 13. the undo entry, for successful and failed runs alike.
  if (snap && spec.undoable) {
    DocState* d = find_doc(snap->doc);
    if (d && d->workbook != snap->workbook) {
      const std::string label(cmd::undo_label(spec.label));
      const bool group_now = in_group(d->id);
      const bool moved = group_changes != start_group_changes;
      // A new step from `before` to the current version.
      auto push_step = [&](const std::string& lbl, const WorkbookRef& before, const Selection& selection) {
        undo::push_entry(d->undo, lbl, before, *d->workbook, selection);
        d->redo.clear();
        ++d->version;
      };
      const bool step_here = group_step && group_step->doc == d->id;
      if (!group_now && !moved) {
        push_step(label, snap->workbook, snap->selection);
      } else if (!group_now && !group_at_start) {
        std::string lbl = label;
        if (d->undo.size() == undo_len + 1 && d->undo.back().workbook == snap->workbook && step_here &&
            group_step->changed && group_step->workbook == d->workbook)
          lbl = d->undo.back().label;
        if (d->undo.size() > undo_len) d->undo.resize(undo_len);
        push_step(lbl, snap->workbook, snap->selection);
      } else if (!group_now) {
        if (step_here) {
          if (d->undo.size() <= group_step->undo_len && group_step->workbook == d->workbook) {
            ++d->version;
          } else {
            if (d->undo.size() > group_step->undo_len) d->undo.resize(group_step->undo_len);
            push_step(label, group_step->workbook, group_step->selection);
          }
        } else {
          ++d->version;
        }
      } else if (!group_at_start) {
        OpenGroup* first = nullptr;
        for (auto& g : groups)
          if (g.doc == d->id && g.id >= start_next_group && (first == nullptr || g.id < first->id)) first = &g;
        if (first) {
          first->undo_len = undo_len;
          first->workbook = snap->workbook;
          first->selection = snap->selection;
        }
        ++d->version;
      } else {
        ++d->version;
      }
    }
  }

  // 14. finish.
  if (depth == 0) {
    trim_history();
    group_step.reset();
  } else if (snap) {
    bound_nested_tail(snap->doc);
  }

  // 15.
  if (!result) return std::unexpected(scrub(std::move(result.error()), secrets));
  if (!secrets.empty()) return cmd::journal_params(*result);
  return result;
}

void Session::bound_nested_tail(std::uint64_t doc) {
  DocState* d = find_doc(doc);
  if (d == nullptr) return;
  undo::trim(d->undo, std::min(bound_tail(doc), d->undo.size()));
}

Result<Json> Session::execute_headless(std::string_view id, Json params) {
  const std::size_t queued_before = ui_requests.size();
  Result<Json> r = execute(id, std::move(params));
  return headless_finish(id, std::move(r), queued_before);
}

Result<Json> Session::execute_spec_headless(const CommandSpec& spec, Json params) {
  const std::size_t queued_before = ui_requests.size();
  Result<Json> r = execute_spec(spec, std::move(params));
  return headless_finish(spec.id, std::move(r), queued_before);
}

Result<Json> Session::headless_finish(std::string_view id, Result<Json> r, std::size_t queued_before) {
  std::vector<UiRequest> taken = std::move(ui_requests);
  ui_requests.clear();
  // Only a dialog this call asked for fails it: requests left over from an
  // earlier interactive call are dropped with the rest, but they do not turn
  // a command that needed no dialog into an error.
  const UiDialog* file_dialog = nullptr;
  for (std::size_t i = std::min(queued_before, taken.size()); i < taken.size(); ++i)
    if (const auto* dlg = std::get_if<UiDialog>(&taken[i]); dlg && (dlg->kind == "open" || dlg->kind == "saveAs")) {
      file_dialog = dlg;
      break;
    }
  if (file_dialog && r) {
    std::string_view what = "`path`";
    if (id == "file.open") what = "`path` or `base64`";
    else if (id == "data.getData" || id == "data.fromTextCsv") what = "`path` or `text`";
    return std::unexpected(cmd::bad(id, "missing " + std::string(what) + ": programmatic calls never open dialogs"));
  }
  return r;
}

Result<Json> Session::execute_headless_in(const std::optional<Target>& target, std::string_view id, Json params) {
  if (!target) return execute_headless(id, std::move(params));
  auto w = target_window(target);
  if (!w) return std::unexpected(std::move(w.error()));
  const std::optional<std::uint64_t> previous = current_window;
  enter_window(*w, true);
  Result<Json> r = execute_headless(id, std::move(params));
  if (previous && *previous != *w && current_window == *w && window(*previous) != nullptr)
    enter_window(*previous, true);
  return r;
}

// ---- history and journal -------------------------------------------------

void Session::trim_history() {
  for (auto& d : documents)
    if (!in_group(d.id)) undo::trim(d.undo);
}

void Session::append_journal(std::string id, const Json& params) {
  if (journal_sizes.size() != journal.size()) {
    journal_sizes.clear();
    journal_bytes = 0;
    for (const auto& [jid, jp] : journal) {
      journal_sizes.push_back(journal_entry_size(jid, jp));
      journal_bytes = sat_add(journal_bytes, journal_sizes.back());
    }
  }
  std::string text = cmd::journal_text(params);
  const std::uint64_t size = journal_entry_size(id, text);
  journal.emplace_back(std::move(id), std::move(text));
  journal_sizes.push_back(size);
  journal_bytes = sat_add(journal_bytes, size);

  const std::size_t n = journal.size();
  std::size_t c = n > kJournalEntries ? n - kJournalKeep : 0;
  std::uint64_t remaining = journal_bytes;
  for (std::size_t i = 0; i < c; ++i) remaining = remaining >= journal_sizes[i] ? remaining - journal_sizes[i] : 0;
  if (journal_bytes > kJournalBytes) {
    while (remaining > kJournalKeepBytes && c + 1 < n) {
      remaining = remaining >= journal_sizes[c] ? remaining - journal_sizes[c] : 0;
      ++c;
    }
  }
  if (c > 0) {
    journal.erase(journal.begin(), journal.begin() + static_cast<std::ptrdiff_t>(c));
    journal_sizes.erase(journal_sizes.begin(), journal_sizes.begin() + static_cast<std::ptrdiff_t>(c));
    journal_bytes = remaining;
    if (script_mark) *script_mark = *script_mark >= c ? *script_mark - c : 0;
  }
}

void Session::truncate_journal(std::size_t length) {
  if (journal_sizes.size() == journal.size()) {
    if (journal_sizes.size() > length) journal_sizes.resize(length);
    journal_bytes = 0;
    for (auto s : journal_sizes) journal_bytes = sat_add(journal_bytes, s);
  }
  if (journal.size() > length) journal.resize(length);
  if (script_mark) *script_mark = std::min(*script_mark, journal.size());
}

void Session::start_recording() { recorder.emplace(record::NEXT_RECORDING.fetch_add(1)); }

}  // namespace quarn_engine::session
