// The dry run: a macro run for real inside a throw-away undo group, its
// footprint taken by comparing the workbook before and after, and the
// document and the session put back exactly.

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/macros/run.h"
#include "model/cell.h"
#include "model/sheet.h"

namespace quarn_engine::macros::run {

using quarn_model::cell::Cell;
using quarn_model::cell::Formula;

namespace {

namespace uc = quarn_core::unicode;
using quarn_model::workbook::SheetRef;

// Caps the texts `ranges` returns. The counts in a footprint are taken from the cell lists
// themselves, so they stay exact when the list of ranges is cut short.
constexpr std::size_t kMaxRangeTexts = 500;
// A change log this long or longer marks the footprint `log_full`, and `shift_refusal` then turns
// down any shift.
constexpr std::size_t kChangeLogCap = 1'000'000;

// The differing ids of one kind of object between two sheets' lists.
template <class T>
void count_objects(const std::vector<T>& before, const std::vector<T>& after, Footprint& fp) {
  // Objects are matched by id, so a new position in the list is no change. An id on one side alone
  // is an addition or a removal, and an id on both sides counts as changed when the objects
  // compare unequal.
  for (const auto& a : after)
    if (std::none_of(before.begin(), before.end(), [&](const T& b) { return b.id == a.id; })) ++fp.objects_added;
  for (const auto& b : before) {
    const auto it = std::find_if(after.begin(), after.end(), [&](const T& a) { return a.id == b.id; });
    if (it == after.end()) ++fp.objects_removed;
    else if (!(*it == b)) ++fp.objects_changed;
  }
}

// `sheet` is a position in the workbook as it was before the run, because `compare_sheets` passes
// its before index.
bool inside_inputs(const std::vector<InputPlace>& inputs, std::size_t sheet, CellRef c) {
  return std::any_of(inputs.begin(), inputs.end(),
                     [&](const InputPlace& in) { return in.place.sheet == sheet && in.place.range.contains(c); });
}

}  // namespace

// Decides whether writing over a cell can lose anything. A formula or `py` counts even while its
// value is empty; a plain cell holding the empty text counts as blank, the same as a missing cell.
bool holds_data(const Cell* cell) {
  if (cell == nullptr) return false;
  if (cell->formula || cell->py) return true;
  if (cell->value.is_empty()) return false;
  return !(cell->value.is_text() && cell->value.as_text().empty());
}

// Not symmetric: a missing `before` has nothing to lose and gives false, while a missing `after`
// gives true if the old cell held data. Formula is tested first, then `py`, then the plain value,
// so a formula turned into its own result differs, but a formula that merely computes a new result
// doesn't. Style is ignored.
bool content_differs(const Cell* before, const Cell* after, CellRef at) {
  if (before == nullptr) return false;
  if (after == nullptr) return holds_data(before);
  if (before->formula)
    return !after->formula || !Formula::same_text_at(*before->formula, *after->formula, at);
  if (after->formula) return true;
  if (before->py) return !after->py || before->py->code != after->py->code || before->py->object != after->py->object;
  if (after->py) return true;
  return !before->value.eq(after->value);
}

// True when two differing cells have the same style and the same formula or `py` source, which
// leaves the computed result as what moved. The callers use it to drop cells that depend on
// something the macro wrote. A missing cell on either side gives false.
bool recalculated_only(const Cell* before, const Cell* after, CellRef at) {
  if (before == nullptr || after == nullptr || before->style != after->style) return false;
  if (before->formula && after->formula)
    return Formula::same_text_at(*before->formula, *after->formula, at) &&
           before->formula->array == after->formula->array;
  if (!before->formula && !after->formula && before->py && after->py)
    return before->py->code == after->py->code && before->py->object == after->py->object;
  // Two plain values, or cells of different kinds, can't differ through recalculation, so they
  // count as real changes.
  return false;
}

// Pairs by name first, ignoring ASCII case, then gives the leftovers to each other in order, which
// reads them as renames. Before {A, B, C} and after {A, X, C, D}: A and C pair by name, B takes X,
// and D is added. A before sheet with no partner left stays empty in `pairs` and counts as
// removed.
SheetPairs pair_sheets(const std::vector<SheetRef>& before, const std::vector<SheetRef>& after) {
  SheetPairs out;
  out.pairs.assign(before.size(), std::nullopt);
  std::vector<bool> claimed(after.size(), false);
  for (std::size_t i = 0; i < before.size(); ++i)
    for (std::size_t j = 0; j < after.size(); ++j)
      if (!claimed[j] && before[i]->name.size() == after[j]->name.size() &&
          uc::eq_ignore_ascii_case(before[i]->name, after[j]->name)) {
        out.pairs[i] = j;
        claimed[j] = true;
        break;
      }
  // The cursor moves forward past claimed sheets alone, so everything in front of it is claimed
  // and the search for added sheets can begin there.
  std::size_t cursor = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (out.pairs[i]) continue;
    while (cursor < after.size() && claimed[cursor]) ++cursor;
    if (cursor >= after.size()) continue;
    out.pairs[i] = cursor;
    claimed[cursor] = true;
    ++cursor;
  }
  for (std::size_t j = cursor; j < after.size(); ++j)
    if (!claimed[j]) out.added.push_back(j);
  return out;
}

// Sorts the caller's list in place, joins neighbours in a row into runs, then stacks runs with the
// same columns into rectangles. A1, B1, A2, B2 become the runs A1:B1 and A2:B2, and then A1:B2.
// Cells should come once each, since a duplicate would open a second range.
std::vector<std::string> ranges(std::vector<CellRef>& cells) {
  if (!std::is_sorted(cells.begin(), cells.end())) std::sort(cells.begin(), cells.end());
  std::vector<RangeRef> rects;
  std::optional<RangeRef> run;
  auto place = [&](const RangeRef& r) {
    // Looks back over the last 64 rectangles at most, to keep large scattered lists cheap. A row
    // with more separate runs than that gives more ranges than needed, but they still cover the
    // same cells.
    const std::size_t look = std::min<std::size_t>(rects.size(), 64);
    for (std::size_t k = 0; k < look; ++k) {
      RangeRef& x = rects[rects.size() - 1 - k];
      if (x.start.col == r.start.col && x.end.col == r.end.col && x.end.row + 1 == r.start.row) {
        x.end.row = r.start.row;
        return;
      }
    }
    rects.push_back(r);
  };
  for (CellRef c : cells) {
    if (run && run->start.row == c.row && run->end.col + 1 == c.col) {
      run->end.col = c.col;
      continue;
    }
    // A gap or a new row ends the run. The final run has no cell after it to close it, hence the
    // extra `place` behind the loop.
    if (run) place(*run);
    run = RangeRef::cell(c);
  }
  if (run) place(*run);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < rects.size() && i < kMaxRangeTexts; ++i) out.push_back(rects[i].a1());
  return out;
}

// Adds up `conflict_count` and not the length of `conflicts`, which holds merged and capped
// ranges.
std::uint64_t Footprint::conflicts() const {
  std::uint64_t n = sheets_removed.size() + objects_removed;
  for (const auto& s : sheets) n += s.conflict_count;
  return n;
}

// Names at most three ranges a sheet, with an ellipsis for the rest, as in "A1:B2, D4 on Sheet1;
// the sheet Old; 1 object". Without conflicts the text is empty.
std::string Footprint::describe_conflicts() const {
  std::vector<std::string> parts;
  for (const auto& s : sheets) {
    if (s.conflict_count == 0) continue;
    const auto shown = std::min<std::size_t>(s.conflicts.size(), 3);
    parts.push_back(fmt::format("{}{} on {}", fmt::join(s.conflicts.begin(), s.conflicts.begin() + shown, ", "),
                                s.conflicts.size() > 3 ? ", \u2026" : "", s.sheet));
  }
  for (const auto& name : sheets_removed) parts.push_back("the sheet " + name);
  if (objects_removed > 0) parts.push_back(fmt::format("{} object{}", objects_removed, objects_removed == 1 ? "" : "s"));
  return fmt::format("{}", fmt::join(parts, "; "));
}

// Optional parts are written when set and otherwise left out, so a reader has to test for the key.
// `steps`, `param_bytes` and `rolls_back` stay internal.
Json Footprint::to_json() const {
  Json j = Json::object();
  if (log_full) j["logFull"] = true;
  Json list = Json::array();
  for (const auto& s : sheets) {
    Json e = Json::object();
    e["sheet"] = s.sheet;
    e["cells"] = s.cells;
    e["changed"] = s.changed;
    e["conflicts"] = s.conflicts;
    e["conflictCount"] = s.conflict_count;
    if (s.bounds) e["bounds"] = *s.bounds;
    list.push_back(std::move(e));
  }
  j["sheets"] = std::move(list);
  j["sheetsAdded"] = sheets_added;
  j["sheetsRemoved"] = sheets_removed;
  j["objectsAdded"] = objects_added;
  j["objectsChanged"] = objects_changed;
  j["objectsRemoved"] = objects_removed;
  if (partial) j["partial"] = Json{{"step", partial->first}, {"reason", partial->second}};
  if (error) j["error"] = error->to_json();
  if (stopped) j["stopped"] = *stopped;
  return j;
}

// ---- the session snapshot ----

// Everything a command can change that the undo group does not put back.
struct Saved {
  session::Documents::Arrangement arrangement;
  std::uint64_t doc = 0;
  bool had_doc = false;
  WorkbookRef saved;
  std::uint64_t version = 0;
  std::vector<Selection> sheet_selections;
  std::vector<std::pair<std::string, std::string>> unlocked_ranges;
  std::vector<std::string> goto_recent;
  Trust trust = Trust::Local;
  bool scripts_trusted = true;
  Prefs prefs;
  std::shared_ptr<Clipboard> clipboard;
  session::GroupStates group_states;
  Mode mode = Mode::Ready;
  // For the journal and the UI requests a length is enough: `restore` cuts off what was appended
  // after it.
  std::size_t journal = 0;
  std::size_t requests = 0;

  static Saved take(Session& s, std::uint64_t doc);
  void restore(Session& s) const;
};

// Also switches the session into its dry run as the last act, so a snapshot that is taken must be
// followed by `restore`, which switches it back. Snapshots nest: `shifted_conflicts` holds one
// while `footprint` takes another.
Saved Saved::take(Session& s, std::uint64_t doc) {
  Saved v;
  v.arrangement = s.documents.arrangement();
  v.doc = doc;
  if (const DocState* d = s.documents.find(doc)) {
    v.had_doc = true;
    v.saved = d->saved;
    v.version = d->version;
    v.sheet_selections = d->sheet_selections;
    v.unlocked_ranges = d->unlocked_ranges;
    v.goto_recent = d->goto_recent;
    v.trust = d->trust;
    v.scripts_trusted = d->scripts_trusted;
  }
  v.prefs = s.prefs;
  v.clipboard = s.clipboard;
  v.group_states = s.group_states();
  v.mode = s.mode;
  v.journal = s.journal.size();
  v.requests = s.ui_requests.size();
  s.enter_dry_run();
  return v;
}

// Has to come after the group's rollback, so that whatever the rollback does to the version, the
// selections or the journal is overwritten with the saved state.
void Saved::restore(Session& s) const {
  // The arrangement goes back first, because the document is then looked up in it by id.
  s.documents.restore(arrangement);
  if (DocState* d = s.documents.find(doc)) {
    if (saved) d->saved = saved;
    if (had_doc) d->version = version;
    d->sheet_selections = sheet_selections;
    d->unlocked_ranges = unlocked_ranges;
    d->goto_recent = goto_recent;
    d->trust = trust;
    d->scripts_trusted = scripts_trusted;
  }
  s.prefs = prefs;
  s.clipboard = clipboard;
  s.group_states() = group_states;
  s.mode = mode;
  // Taking the smaller length covers a journal that is already shorter than when the snapshot was
  // taken.
  s.journal.truncate(std::min(journal, s.journal.size()));
  if (s.ui_requests.size() > requests) s.ui_requests.resize(requests);
  s.leave_dry_run();
}

// ---- the dry run ----

namespace {

// Sorted, each cell once.
// Writes and store differences mostly come in row-major order already.
void settle(std::vector<CellRef>& cells) {
  if (!std::is_sorted(cells.begin(), cells.end())) std::sort(cells.begin(), cells.end());
  cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
}

// `bi` and `ai` are the sheet's positions before and after, and `logged` must already be sorted
// without duplicates. A logged write counts as changed even if it put back the same content: 5
// written over 5 is a change but no conflict.
void compare_sheets(const Workbook& before, const Workbook& after, std::size_t bi, std::size_t ai,
                    const std::vector<CellRef>& logged, const Prepared& prepared, Footprint& fp) {
  const auto& b = *before.sheets[bi];
  const auto& a = *after.sheets[ai];
  count_objects(b.charts, a.charts, fp);
  count_objects(b.images, a.images, fp);
  count_objects(b.shapes, a.shapes, fp);
  std::vector<CellRef> diffed;
  if (!before.sheets[bi].same(after.sheets[ai])) {
    diffed = b.cells.diff(a.cells);
    settle(diffed);
  }
  std::vector<CellRef> changed, conflicts;
  quarn_model::store::CellCursor read_before(b.cells), read_after(a.cells);
  // The two sorted lists walked side by side: every candidate once, in
  // row-major order, knowing whether the log holds it.
  std::size_t i = 0, j = 0;
  while (i < diffed.size() || j < logged.size()) {
    CellRef c;
    bool was_logged = false;
    // A cell in both lists goes to the other branch, which steps past it in both. With A1, B1
    // differing and B1, C1 logged, the walk gives A1 as unlogged, then B1 and C1 as logged.
    if (j >= logged.size() || (i < diffed.size() && diffed[i] < logged[j])) {
      c = diffed[i++];
    } else {
      c = logged[j++];
      was_logged = true;
      if (i < diffed.size() && diffed[i] == c) ++i;
    }
    // Cells inside the macro's own inputs are neither changes nor conflicts.
    if (inside_inputs(prepared.inputs, bi, c)) continue;
    const Cell* cb = read_before.get(c.row, c.col);
    const Cell* ca = read_after.get(c.row, c.col);
    // Applies to unlogged cells alone: a formula the macro wrote again itself still belongs to its
    // footprint.
    if (!was_logged && recalculated_only(cb, ca, c)) continue;
    changed.push_back(c);
    // A change of style by itself lands in `changed` but not here, as the content survives.
    if (holds_data(cb) && content_differs(cb, ca, c)) conflicts.push_back(c);
  }
  // The object counts were added above, so they reach the footprint even when no cell changed.
  if (changed.empty()) return;
  SheetFootprint sf;
  // Name and index come from the workbook before the run, which is the one `shift_refusal` and
  // `make_room` work on; a sheet the macro renames is listed under its old name.
  sf.sheet = b.name;
  sf.index = bi;
  sf.changed = changed.size();
  sf.conflict_count = conflicts.size();
  // The first cell in row-major order needn't be the top left corner: for B1 and A2 the area is
  // A1:B2. So the columns need their minimum taken too.
  RangeRef area = RangeRef::cell(changed.front());
  for (CellRef c : changed) {
    area.start.row = std::min(area.start.row, c.row);
    area.start.col = std::min(area.start.col, c.col);
    area.end.row = std::max(area.end.row, c.row);
    area.end.col = std::max(area.end.col, c.col);
  }
  sf.cells = ranges(changed);
  sf.conflicts = ranges(conflicts);
  sf.area = area;
  sf.bounds = area.a1();
  fp.sheets.push_back(std::move(sf));
}

}  // namespace

// A macro that fails is still a successful check, with the failure in `Footprint::error`, which
// callers must test. An unexpected result means the check itself couldn't be made or rolled back.
Result<Footprint> footprint(Session& session, const Prepared& prepared, const Machine& tmpl) {
  const auto pos = session.documents.index(prepared.doc);
  if (!pos) return std::unexpected(EngineError::no_workbook());
  // Done before the snapshot, so `restore` doesn't undo it and the macro's document stays active
  // afterwards.
  session.set_active(*pos);
  const WorkbookRef before = session.documents[*pos].workbook;
  auto group = session.group_begin("Check Macro");
  QUARN_TRY(group);
  const Saved saved = Saved::take(session, prepared.doc);
  session.documents[*pos].touched_log.emplace();
  Machine m = Machine::make(prepared, true);
  // The check goes on from the template's start time, step count and parameter bytes, so that it
  // draws on the same limits as the run it is made for.
  m.start = tmpl.start;
  m.time_limit_ms = tmpl.time_limit_ms;
  m.steps = tmpl.steps;
  m.param_bytes = tmpl.param_bytes;
  std::optional<StepError> error;
  while (!m.ended() && !error) error = m.step(session);
  std::vector<std::pair<std::string, CellRef>> log;
  // If the run left the document closed, `after` stays equal to `before` and no differences are
  // found.
  WorkbookRef after = before;
  if (DocState* d = session.documents.find(prepared.doc)) {
    // Log and workbook are picked up before the rollback takes the changes away, and the log is
    // switched off so the rollback adds nothing to it.
    if (d->touched_log) log = std::move(*d->touched_log);
    d->touched_log.reset();
    after = d->workbook;
  }
  const auto rolled = session.group_rollback(group->first);
  // Runs before the rollback's result is tested, so a failed rollback can't leave the session in
  // its dry run.
  saved.restore(session);
  QUARN_TRY(rolled);

  Footprint fp;
  fp.log_full = log.size() >= kChangeLogCap;
  // A macro that stops and asks for a rollback leaves nothing behind, so the workbook is compared
  // with itself and the log dropped.
  if (m.stopped && m.stopped->second) {
    after = before;
    log.clear();
  }
  // The log by sheet name; a run writes a sheet's cells one after another,
  // so the last sheet's list is tried first.
  std::map<std::string, std::vector<CellRef>> logged;
  // These pointers stay valid while sheets are added, since a `std::map` doesn't move its entries
  // on insertion.
  std::vector<CellRef>* last = nullptr;
  const std::string* last_name = nullptr;
  for (const auto& [sheet, cell] : log) {
    if (last_name == nullptr || *last_name != sheet) {
      auto it = logged.try_emplace(sheet).first;
      last = &it->second;
      last_name = &it->first;
    }
    last->push_back(cell);
  }
  for (auto& [name, cells] : logged) settle(cells);
  const SheetPairs pairs = pair_sheets(before->sheets, after->sheets);
  for (std::size_t j : pairs.added) fp.sheets_added.push_back(after->sheets[j]->name);
  for (std::size_t i = 0; i < pairs.pairs.size(); ++i) {
    if (!pairs.pairs[i]) {
      fp.sheets_removed.push_back(before->sheets[i]->name);
      continue;
    }
    const std::size_t j = *pairs.pairs[i];
    std::vector<CellRef> mine;
    if (auto it = logged.find(after->sheets[j]->name); it != logged.end()) {
      mine = std::move(it->second);
      logged.erase(it);
    }
    // An unchanged sheet is skipped unless the log names it, because rewritten cells count as
    // changed even when their content is the same.
    if (before->sheets[i].same(after->sheets[j]) && mine.empty()) continue;
    compare_sheets(*before, *after, i, j, mine, prepared, fp);
  }
  if (m.check_stop) fp.partial = m.check_stop;
  fp.error = std::move(error);
  if (m.stopped) {
    fp.stopped = m.stopped->first;
    fp.rolls_back = m.stopped->second;
  }
  fp.steps = m.steps;
  fp.param_bytes = m.param_bytes;
  return fp;
}

// Tries the shift and a second check inside its own group, then takes both back. An empty optional
// means the shift would make room, a text says why it wouldn't, and an error means the group
// couldn't be opened or rolled back.
Result<std::optional<std::string>> shifted_conflicts(Session& session, const Footprint& fp, const Prepared& prepared,
                                                     const Machine& tmpl, Direction d) {
  auto group = session.group_begin("Check Macro");
  QUARN_TRY(group);
  const Saved saved = Saved::take(session, prepared.doc);
  auto shifted = make_room(session, fp, prepared.inputs, d);
  // A refused or failed shift is carried along as an error and not returned at once, so that the
  // rollback and `restore` below still happen.
  Result<Footprint> second = shifted ? footprint(session, prepared, tmpl) : std::unexpected(shifted.error());
  const auto rolled = session.group_rollback(group->first);
  saved.restore(session);
  QUARN_TRY(rolled);
  if (!second) return std::optional<std::string>(second.error().to_string());
  if (second->error) return std::optional<std::string>(second->error->describe());
  if (second->conflicts() > 0)
    return std::optional<std::string>(
        fmt::format("Shifting the data doesn't make room ({}).", second->describe_conflicts()));
  return std::optional<std::string>();
}

}  // namespace quarn_engine::macros::run
