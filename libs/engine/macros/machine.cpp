// The step machine: one macro run step by step, with Repeat, If and Stop,
// its step, time and parameter limits, and the following of the places it
// holds through each step's structural edits.

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "core/json.h"
#include "core/numtext.h"
#include "core/saturate.h"
#include "core/unicode.h"
#include "engine/io/sandbox.h"
#include "engine/macros/policy.h"
#include "engine/macros/run.h"
#include "formula/adjust.h"
#include "formula/parser.h"
#include "formula/printer.h"
#include "model/sheet.h"

namespace quarn_engine::macros::run {

namespace {

namespace uc = quarn_core::unicode;
namespace ms = quarn_model::macros;
using quarn_core::Value;
using quarn_core::saturate::sat_add;

// Looks at the list's own steps, not at bodies nested in them. A Repeat or If whose body has no
// enabled step pushes no frame, which spares advance() from counting through empty passes.
bool any_enabled(const Steps& steps) {
  return std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.enabled; });
}

// The cell's type decides how a string operand is read: against a number cell "-3.5" becomes the
// number -3.5, against a text cell it stays text. Array and object operands have no cell value and
// give none, which compare() turns into "not equal".
std::optional<Value> operand_value(const Value& cell, const Json& operand) {
  if (operand.is_null()) return Value();
  if (operand.is_boolean()) return Value::boolean(operand.get<bool>());
  if (operand.is_number()) return Value::number(operand.get<double>());
  if (operand.is_string()) {
    const std::string& s = operand.get_ref<const std::string&>();
    if (cell.is_number()) {
      std::string_view t = uc::trim(s);
      // The sign is taken off by hand and put back after parsing, so "+5" gives 5 and "-5" gives
      // -5.
      bool neg = false;
      if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
        neg = t.front() == '-';
        t.remove_prefix(1);
      }
      if (auto d = quarn_core::numtext::parse_decimal(t)) return Value::number(neg ? -*d : *d);
    }
    // Reached for a cell that isn't a number, and for a number cell when the string doesn't parse
    // as one; the comparison is then with text.
    return Value::text(s);
  }
  return std::nullopt;
}

// An error reads as its error text, so Contains can search it; a value that has no text form reads
// as empty.
std::string text_of_cell(const Value& v) {
  if (v.is_error()) return std::string(quarn_core::value::error_text(v.as_error()));
  auto t = v.to_text();
  return t ? *t : std::string();
}

}  // namespace

// ---- helpers ----

std::string child_path(std::string_view prefix, std::size_t index) {
  // Indexes count from 0 and paths from 1: prefix "2.then" with index 0 gives "2.then.1". These
  // paths appear in error messages and are also the keys of the cached bodies.
  if (prefix.empty()) return std::to_string(index + 1);
  return fmt::format("{}.{}", prefix, index + 1);
}

// Three texts a, b, c become "a, b and c", and two become "a and b"; the loop leaves the last one
// for the return.
std::string join_and(const std::vector<std::string>& texts) {
  if (texts.empty()) return {};
  if (texts.size() == 1) return texts.front();
  std::string out;
  for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += texts[i];
  }
  return out + " and " + texts.back();
}

// Builds the sentence and nothing more; no workbook is restored here. Written files are named
// because putting the workbook back doesn't undo them.
std::string rolled_back(const std::vector<std::string>& files) {
  if (files.empty()) return "Nothing was changed.";
  if (files.size() == 1) return fmt::format("The workbook was put back; the file {} wrote stays.", files.front());
  return fmt::format("The workbook was put back; the files {} wrote stay.", join_and(files));
}

// Empty, NotEmpty and Contains are settled from the cell's text or emptiness. The other operators
// need an order between the two values, and when there is none only Ne holds.
bool compare(const Value& value, ms::CompareOp op, const Json& operand) {
  using Op = ms::CompareOp;
  // A cell holding the empty text counts as empty, just like one with no value.
  const bool empty = value.is_empty() || (value.is_text() && value.as_text().empty());
  if (op == Op::Empty) return empty;
  if (op == Op::NotEmpty) return !empty;
  // Case is ignored by lowering both sides. Operands that aren't strings are searched as their
  // compact JSON, so the number 12 is found in "A123"; a null operand becomes the empty text,
  // which is found in any cell.
  if (op == Op::Contains) {
    const std::string want = operand.is_string() ? operand.get<std::string>()
                             : operand.is_null() ? std::string()
                                                 : quarn_core::json::compact(operand);
    return uc::lower(text_of_cell(value)).find(uc::lower(want)) != std::string::npos;
  }
  std::optional<std::weak_ordering> order;
  if (value.is_error()) {
    // An error cell is matched by its error text, trimmed on the operand's side and without regard
    // to ASCII case. An operand of another type leaves the order unset.
    if (operand.is_string()) {
      const bool same = uc::eq_ignore_ascii_case(uc::trim(operand.get_ref<const std::string&>()),
                                                 quarn_core::value::error_text(value.as_error()));
      order = same ? std::weak_ordering::equivalent : std::weak_ordering::less;
    }
  } else if (!value.is_array()) {
    if (auto v = operand_value(value, operand)) order = quarn_core::value::compare(value, *v);
  }
  // No order exists for an array cell, for an error cell against an operand that isn't a string,
  // or for an array or object operand.
  if (!order) return op == Op::Ne;
  switch (op) {
    case Op::Eq: return *order == 0;
    case Op::Ne: return *order != 0;
    case Op::Gt: return *order > 0;
    case Op::Ge: return *order >= 0;
    case Op::Lt: return *order < 0;
    case Op::Le: return *order <= 0;
    default: return false;
  }
}

// Estimates the size without writing the JSON: {"a":"xy"} counts 2 + (1 + 3) + (2 + 2) = 10.
// Numbers, booleans and null count a flat 8, and neither escapes nor the commas of arrays are
// counted. Sums saturate, so a huge total can't wrap round to a small one.
std::uint64_t json_bytes(const Json& value) {
  if (value.is_object()) {
    std::uint64_t n = 2;
    for (auto it = value.begin(); it != value.end(); ++it)
      n = sat_add(n, sat_add(it.key().size() + 3, json_bytes(it.value())));
    return n;
  }
  if (value.is_array()) {
    std::uint64_t n = 2;
    for (const auto& e : value) n = sat_add(n, json_bytes(e));
    return n;
  }
  if (value.is_string()) return sat_add(value.get_ref<const std::string&>().size(), 2);
  return 8;
}

// Cuts whole-column and whole-row places to the used range: A:A on a sheet used in A1:C10 becomes
// A1:A10, so a Repeat makes 10 passes. Other ranges keep their size, and so does a whole column or
// row when the sheet is missing, has no used range or doesn't meet it.
Place trim(const Workbook& workbook, const Place& place) {
  if (!place.range.is_whole_cols() && !place.range.is_whole_rows()) return place;
  const auto* sheet = workbook.sheet(place.sheet);
  if (sheet == nullptr) return place;
  const auto used = sheet->used_range();
  if (!used) return place;
  const auto cut = RangeRef::intersection(place.range, *used);
  if (!cut) return place;
  return Place{*cut, place.sheet};
}

// ---- step errors ----

StepError StepError::make(std::string path, std::optional<std::string> command, std::string message) {
  StepError e;
  e.step = std::move(path);
  e.command = std::move(command);
  e.message = std::move(message);
  return e;
}

StepError StepError::resolve(std::string path, std::optional<std::string> command, const resolve::ResolveError& r) {
  // The resolver's edge verdict is carried along so that to_json() can report it beside the
  // message.
  StepError e = make(std::move(path), std::move(command), r.message);
  e.edge = r.edge();
  return e;
}

std::string StepError::describe() const {
  if (command) return fmt::format("Step {} ({}): {}", step, *command, message);
  return fmt::format("Step {}: {}", step, message);
}

// Joins the failed step, its reason and what became of the workbook and files. The confirm flag
// picks the kind of error the caller gets; the text is the same either way.
EngineError StepError::into_engine(std::string_view name) const {
  std::string text = fmt::format("Macro '{}' stopped. {} {}", name, describe(), rolled_back(wrote_files));
  return confirm ? EngineError::confirm(std::move(text)) : EngineError::message(std::move(text));
}

// Optional members are left out when unset, so a missing "edge" or "confirm" means false.
Json StepError::to_json() const {
  Json j = Json::object();
  j["step"] = step;
  if (command) j["command"] = *command;
  j["message"] = message;
  if (edge) j["edge"] = true;
  if (confirm) j["confirm"] = true;
  if (!wrote_files.empty()) j["wrote_files"] = wrote_files;
  return j;
}

// ---- the machine ----

Machine Machine::make(const Prepared& prepared, bool dry_run) {
  Machine m;
  m.output = prepared.output;
  m.name = prepared.macro.name;
  m.inputs = prepared.inputs;
  m.permissions = prepared.macro.permissions;
  m.doc = prepared.doc;
  m.from_file = prepared.trust == Trust::FromFile;
  m.dry = dry_run;
  m.start = std::chrono::steady_clock::now();
  Frame top;
  // The frame shares ownership of its own copy of the steps, so running doesn't depend on
  // `prepared` staying alive.
  top.steps = std::make_shared<const Steps>(prepared.macro.steps);
  m.frames.push_back(std::move(top));
  // Skips leading disabled steps, so the machine starts out on an enabled step, or with no frames
  // when there is nothing to run.
  m.advance();
  return m;
}

// Restores the rule the other methods rely on: either no frames are left and the run is over, or
// the top frame's index is at an enabled step. A finished frame starts its next pass or is popped,
// and its parent then goes on from its own index.
void Machine::advance() {
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.index < f.steps->size()) {
      if ((*f.steps)[f.index].enabled) return;
      ++f.index;
      continue;
    }
    // With a count of 3 the passes are iterations 0, 1 and 2; at 2 the test 2 + 1 < 3 fails and
    // the frame is popped. The check against the maximum comes first so that the addition can't
    // wrap to 0.
    if (f.kind != Frame::Kind::Plain && f.iteration < std::numeric_limits<std::uint32_t>::max() &&
        f.iteration + 1 < f.count) {
      ++f.iteration;
      f.index = 0;
      continue;
    }
    frames.pop_back();
  }
}

// Steps are copied once per path and then shared, so an If inside a Repeat of 1000 rows doesn't
// copy its branch on each pass. This needs a path to stand for the same list during the whole run.
std::shared_ptr<const Steps> Machine::body(const std::string& path, const Steps& list) {
  auto& slot = bodies[path];
  if (!slot) slot = std::make_shared<const Steps>(list);
  return slot;
}

resolve::RunScope Machine::env(const Workbook& workbook) const {
  resolve::RunScope ctx;
  ctx.output = output;
  ctx.workbook = &workbook;
  ctx.inputs = &inputs;
  // A default taken from the workbook; run_step() and run_command() replace it with the document's
  // own active sheet.
  ctx.current_sheet = static_cast<std::size_t>(workbook.active_sheet());
  // Searches from the innermost frame outwards, so a nested Repeat hides the one around it. Plain
  // frames, such as the branches of an If, are passed over, which lets their steps see the Repeat
  // they sit in.
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if (it->kind == Frame::Kind::Plain) continue;
    Place item = it->range;
    const std::uint64_t big = std::numeric_limits<std::uint32_t>::max();
    if (it->kind == Frame::Kind::Rows) {
      // Narrows the range to the current row while keeping its columns: A5:C9 at iteration 2 gives
      // A7:C7. The sum is made in 64 bits and capped before it is cut to 32.
      const auto r = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{item.range.start.row} + it->iteration, big));
      item.range.start.row = item.range.end.row = r;
      ctx.repeat = resolve::RepeatItem{ms::RepeatOf::Rows, item};
    } else {
      const auto c = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{item.range.start.col} + it->iteration, big));
      item.range.start.col = item.range.end.col = c;
      ctx.repeat = resolve::RepeatItem{ms::RepeatOf::Columns, item};
    }
    break;
  }
  return ctx;
}

// Runs one step and leaves the machine at the next. No error comes back both after a step that
// went well and when the run is already over, so callers tell the end by the empty frames.
std::optional<StepError> Machine::step(Session& session) {
  if (frames.empty()) return std::nullopt;
  Frame& top = frames.back();
  // Running the step may push a frame or clear them all, which invalidates `top` and may release
  // its steps; holding the list keeps `s` valid throughout.
  const auto list = top.steps;  // kept alive while frames change
  const Step& s = (*list)[top.index];
  const std::string path = child_path(top.path, top.index);
  // Moved on before the step runs, because `top` can't be used afterwards. A body pushed by this
  // step thus returns to the step after it.
  ++top.index;
  std::optional<StepError> failure;
  // Repeat, If and Stop steps count towards the limit as commands do, once for each pass; disabled
  // steps never get here.
  ++steps;
  if (steps > kMaxSteps) {
    failure = StepError::make(path, std::nullopt,
                              fmt::format("The macro ran more than {} steps and was stopped.", kMaxSteps));
  } else {
    const auto now = std::chrono::steady_clock::now();
    const double elapsed = now < start ? 0.0 : std::chrono::duration<double, std::milli>(now - start).count();
    // Time is looked at between steps, so a long command isn't interrupted; the step after it
    // fails instead.
    if (elapsed > time_limit_ms) {
      failure = StepError::make(path, std::nullopt,
                                fmt::format("The macro ran longer than {} seconds and was stopped.",
                                            std::llround(time_limit_ms / 1000.0)));
    } else if (const auto pos = session.documents.index(doc); !pos) {
      failure = StepError::make(path, std::nullopt, "The workbook was closed.");
    } else {
      // The document's position is looked up anew for each step and made active, since commands
      // work on the active document and an earlier step may have changed which one that is.
      session.set_active(*pos);
      failure = run_step(session, s, path);
    }
  }
  if (failure) {
    // Files written by earlier steps go into the error too, as its text has to name what stays
    // after the workbook is put back.
    failure->wrote_files = wrote_files;
    frames.clear();
    return failure;
  }
  advance();
  return std::nullopt;
}

std::optional<StepError> Machine::run_step(Session& session, const Step& step, const std::string& path) {
  if (const auto* c = std::get_if<ms::CommandStep>(&step.kind)) return run_command(session, *c, path);
  if (const auto* stop = std::get_if<ms::StopStep>(&step.kind)) {
    // Stopping is not a failure: the message and the rollback wish are left in `stopped` for the
    // caller, and clearing the frames ends the run.
    stopped = std::make_pair(stop->message, stop->rollback);
    frames.clear();
    return std::nullopt;
  }
  auto d = session.doc();
  if (!d) return StepError::make(path, std::nullopt, d.error().to_string());
  const Workbook& wb = *(*d)->workbook;
  resolve::RunScope ctx = env(wb);
  ctx.current_sheet = static_cast<std::size_t>((*d)->active_sheet);
  if (const auto* rep = std::get_if<ms::RepeatStep>(&step.kind)) {
    auto place = resolve::resolve_ref(rep->over, ctx);
    if (!place) return StepError::resolve(path, std::nullopt, place.error());
    // The range is resolved once, on entry. Later passes use this stored place, which follow()
    // moves along with structural edits.
    const Place range = trim(wb, *place);
    const bool rows = rep->of == ms::RepeatOf::Rows;
    const std::uint64_t count = rows ? range.range.height() : range.range.width();
    // The step's own maximum can lower the general limit but not raise it. Since the limit has 32
    // bits, a count that passes the check below fits the frame's 32-bit field.
    const std::uint32_t limit = std::min(rep->max, kMaxRepeat);
    if (count > limit)
      return StepError::make(path, std::nullopt,
                             fmt::format("Repeat over {} has {} {}, more than its limit of {}.", range.range.a1(),
                                         count, rows ? "rows" : "columns", limit));
    if (count > 0 && any_enabled(rep->body)) {
      Frame f;
      f.path = path;
      f.range = range;
      f.count = static_cast<std::uint32_t>(count);
      f.kind = rows ? Frame::Kind::Rows : Frame::Kind::Columns;
      f.steps = body(path, rep->body);
      frames.push_back(std::move(f));
    }
    return std::nullopt;
  }
  const auto& cond = std::get<ms::IfStep>(step.kind);
  auto place = resolve::resolve_ref(cond.cell, ctx);
  if (!place) return StepError::resolve(path, std::nullopt, place.error());
  if (place->range.cell_count() != 1)
    return StepError::make(path, std::nullopt,
                           fmt::format("If looks at one cell; {} is {} cells.", place->range.a1(),
                                       place->range.cell_count()));
  const auto* sheet = wb.sheet(place->sheet);
  // A missing sheet reads as an empty cell, so the condition is still decided.
  const Value v = sheet ? sheet->value(place->range.start.row, place->range.start.col) : Value();
  const bool yes = compare(v, cond.op, cond.value);
  const Steps& chosen = yes ? cond.then_steps : cond.else_steps;
  if (any_enabled(chosen)) {
    Frame f;
    // The branch is part of the path, giving steps such as "3.then.1", and keeps the two branches
    // apart in the cache of bodies.
    f.path = path + (yes ? ".then" : ".else");
    f.steps = body(f.path, chosen);
    frames.push_back(std::move(f));
  }
  return std::nullopt;
}

// Fills in the parameters, asks the policy, runs the command while logging its structural edits,
// then moves the held places and lets the guard compare the workbook before and after. Each early
// return before the execution leaves the workbook as it was.
std::optional<StepError> Machine::run_command(Session& session, const ms::CommandStep& c, const std::string& path) {
  using PK = policy::Policy::Kind;
  auto fail = [&](std::string message) { return StepError::make(path, c.id, std::move(message)); };
  auto d = session.doc();
  if (!d) return fail(d.error().to_string());
  Json resolved;
  {
    resolve::RunScope ctx = env(*(*d)->workbook);
    ctx.current_sheet = static_cast<std::size_t>((*d)->active_sheet);
    auto r = resolve::resolve_params(c.params, ctx);
    if (!r) return StepError::resolve(path, c.id, r.error());
    resolved = std::move(*r);
  }
  // The policy is asked about the parameters as written and as filled in, because references in
  // them can resolve to something that changes the answer. A refusal of either one stops the
  // macro.
  const auto p1 = policy::macro_policy(c.id, c.params, from_file);
  const auto p2 = policy::macro_policy(c.id, resolved, from_file);
  if (p2.kind == PK::Refused) return fail(fmt::format("{} can't run in a macro: {}.", c.id, p2.reason));
  if (p1.kind == PK::Refused) return fail(fmt::format("{} can't run in a macro: {}.", c.id, p1.reason));
  const bool permitted = p2.kind == PK::NeedsPermission;
  if (permitted) {
    if (std::find(permissions.begin(), permissions.end(), c.id) == permissions.end())
      return fail(fmt::format("{} {}. Add it to the macro's permissions to allow it.", c.id, p2.reason));
    // A listed permission isn't enough when the need for it shows only in the filled-in
    // parameters: the written step must already have called for it.
    if (p1.kind != PK::NeedsPermission)
      return fail(fmt::format("{} {} only once its parameters are filled in, so it wasn't approved.", c.id, p2.reason));
    if (dry) {
      // A dry run ends here without an error, and `check_stop` records the step's path and the
      // reason it went no further.
      check_stop = std::make_pair(path, c.id + " " + p2.reason);
      frames.clear();
      return std::nullopt;
    }
  } else if (dry && c.id == "data.solver") {
    check_stop = std::make_pair(path, c.id + " can't be previewed");
    frames.clear();
    return std::nullopt;
  }
  // The total runs over the whole macro and is checked before the command executes, so many modest
  // steps in a Repeat can reach the limit together.
  param_bytes = sat_add(param_bytes, json_bytes(resolved));
  if (param_bytes > kMaxParamBytes)
    return fail(fmt::format("The macro passed more than {} MB of parameters to its steps and was stopped.",
                            kMaxParamBytes / (1024 * 1024)));
  const bool writes = policy::writes_file(c.id, resolved);
  WorkbookRef before;
  if (DocState* doc_state = session.documents.find(doc)) {
    // An emplaced log makes the document's structural edits available to follow(); `before` keeps
    // the workbook reference from ahead of the command for the comparison.
    doc_state->edit_log.emplace();
    before = doc_state->workbook;
  }
  // Marks the end of the requests already waiting, so that those the command adds can be told
  // apart from them.
  const std::size_t queued = session.ui_requests.size();
  Result<Json> result;
  {
    std::optional<io::ScriptSandbox> sandbox;
    // Commands that needed no permission run inside the sandbox, which lasts until the end of this
    // block; a permitted one runs without it.
    if (!permitted) sandbox.emplace(io::ScriptSandbox::enter());
    // Copied first, since the call below moves `resolved` away.
    if (keep_params) last_params = resolved;
    result = session.execute(c.id, std::move(resolved));
  }
  // The log is taken and switched off before any result is looked at, so a failed command doesn't
  // leave the document logging.
  EditLog log;
  if (DocState* doc_state = session.documents.find(doc)) {
    if (doc_state->edit_log) log = std::move(*doc_state->edit_log);
    doc_state->edit_log.reset();
  }
  std::optional<std::string> ui_message;
  if (session.ui_requests.size() > queued) {
    std::vector<UiRequest> taken(std::make_move_iterator(session.ui_requests.begin() + static_cast<std::ptrdiff_t>(queued)),
                                 std::make_move_iterator(session.ui_requests.end()));
    // The command's own requests leave the queue, and notices alone are put back. A dialog or a
    // web page becomes the step's failure, as a macro doesn't wait for an answer.
    session.ui_requests.resize(queued);
    for (auto& req : taken) {
      if (const auto* dlg = std::get_if<session::UiDialog>(&req))
        ui_message = fmt::format("{} would open the {} dialog; give the step the parameters it needs.", c.id, dlg->kind);
      else if (std::holds_alternative<session::UiOpenUrl>(req))
        ui_message = fmt::format("{} would open a web page, which macros don't do.", c.id);
      else if (std::holds_alternative<session::UiNotice>(req))
        session.ui_requests.push_back(std::move(req));
    }
  }
  if (!result) return fail(result.error().to_string());
  // Recorded ahead of the remaining checks: should one of them fail, the error still names the
  // file this step wrote.
  if (writes) wrote_files.push_back(fmt::format("step {} ({})", path, c.id));
  if (ui_message) return fail(*ui_message);
  // Looked up again because the command itself may have closed the document.
  DocState* after = session.documents.find(doc);
  if (after == nullptr) return fail("The workbook was closed.");
  if (before) {
    // Must come before the guard, which is handed `inputs` and needs them at their new places.
    if (auto moved = follow(*before, *after->workbook, log)) return fail(*moved);
    if (guard) {
      const std::string over = guard->check(*before, *after->workbook, inputs);
      if (!over.empty()) {
        StepError e = fail(guard->stopped_at
                               ? fmt::format("It would write over data ({}); the check before the run stopped at {} "
                                             "and couldn't see this.",
                                             over, *guard->stopped_at)
                               : fmt::format("It would write over data ({}); the check before the run didn't see "
                                             "this write.",
                                             over));
        e.confirm = guard->confirm;
        return e;
      }
    }
  }
  return std::nullopt;
}

// ---- following structural edits ----

namespace {

// The place moved through the log; none when its cells are gone.
std::optional<Place> follow_place(const Place& place, const Workbook& before, const Workbook& after,
                                  const SheetPairs& pairs, const EditLog& log) {
  // Carries the place as reference text through the formula adjuster, edit by edit, so it moves as
  // a formula's reference would: with a row inserted above, Sheet1!B2:B5 becomes Sheet1!B3:B6. An
  // empty pair means the sheet is gone.
  if (place.sheet >= pairs.pairs.size() || !pairs.pairs[place.sheet]) return std::nullopt;
  const std::string& name_before = before.sheets[place.sheet]->name;
  std::string current = after.sheets[*pairs.pairs[place.sheet]]->name;
  std::string text = resolve::quote_sheet(current) + "!" + place.range.a1();
  resolve::RunScope ctx;
  ctx.workbook = &after;
  ctx.current_sheet = std::numeric_limits<std::size_t>::max();
  for (const auto& [sheet, edit] : log) {
    // Edits may be logged under the sheet's name from before or after a rename, so both are
    // accepted; edits to other sheets don't touch this place.
    if (sheet != current && sheet != name_before) continue;
    auto e = quarn_formula::parser::parse_top(text, false, false);
    if (!e) return std::nullopt;
    text = quarn_formula::printer::print(quarn_formula::adjust::adjust(std::move(*e), "", sheet, edit));
    // The adjuster leaves this marker when the cells referred to were deleted.
    if (text.find("#REF!") != std::string::npos) return std::nullopt;
    auto r = resolve::resolve_ref(text, ctx);
    if (!r || r->sheet >= after.sheets.size()) return std::nullopt;
    current = after.sheets[r->sheet]->name;
  }
  std::erase(text, '$');
  auto r = resolve::resolve_ref(text, ctx);
  if (!r) return std::nullopt;
  return *r;
}

// Sheets are compared by name and position, so adding, deleting, renaming or reordering one counts
// as a change.
bool same_layout(const Workbook& a, const Workbook& b) {
  if (a.sheets.size() != b.sheets.size()) return false;
  for (std::size_t i = 0; i < a.sheets.size(); ++i)
    if (a.sheets[i]->name != b.sheets[i]->name) return false;
  return true;
}

}  // namespace

std::optional<std::string> Machine::follow(const Workbook& before, const Workbook& after, const EditLog& log) {
  // With no logged edits and the same sheets in the same order, the held places are still right,
  // and the parsing is skipped.
  if (log.empty() && same_layout(before, after)) return std::nullopt;
  const SheetPairs pairs = pair_sheets(before.sheets, after.sheets);
  auto deleted = [](std::string_view label) { return fmt::format("It deleted the cells of {}.", label); };
  // Inputs, the output anchor and the ranges of running Repeats are moved in place. A failure
  // midway leaves the earlier ones moved, which doesn't matter because step() then ends the run.
  for (auto& in : inputs) {
    auto p = follow_place(in.place, before, after, pairs, log);
    if (!p) return deleted(in.name);
    in.place = *p;
  }
  if (output) {
    auto p = follow_place(*output, before, after, pairs, log);
    if (!p) return deleted("the output anchor");
    output = *p;
  }
  for (auto& f : frames) {
    if (f.kind == Frame::Kind::Plain) continue;
    auto p = follow_place(f.range, before, after, pairs, log);
    if (!p) return deleted(fmt::format("the range Repeat {} goes over", f.path));
    // A range may move but not grow or shrink: the pass count was fixed on entry, so 10 planned
    // passes would no longer fit a range that now has 11 rows.
    if (p->range.height() != f.range.range.height() || p->range.width() != f.range.range.width())
      return fmt::format("It changed the size of the range Repeat {} goes over.", f.path);
    f.range = *p;
  }
  return std::nullopt;
}

// ---- the debugger's view ----

Json Machine::current_json(const Workbook& workbook) const {
  // Null once the run is over. Otherwise the step shown is the one about to run, and the index is
  // in range because advance() left it at an enabled step.
  if (frames.empty()) return Json();
  const Frame& top = frames.back();
  const Step& s = (*top.steps)[top.index];
  Json j = Json::object();
  j["step"] = child_path(top.path, top.index);
  j["breakpoint"] = s.breakpoint;
  if (!s.note.empty()) j["note"] = s.note;
  const resolve::RunScope ctx = env(workbook);
  if (const auto* c = std::get_if<ms::CommandStep>(&s.kind)) {
    j["kind"] = "command";
    j["command"] = c->id;
    // A reference that doesn't resolve is shown as its message instead of failing the view; the
    // run itself is not affected.
    if (auto r = resolve::resolve_params(c->params, ctx)) j["params"] = std::move(*r);
    else j["paramsError"] = r.error().message;
  } else if (const auto* rep = std::get_if<ms::RepeatStep>(&s.kind)) {
    j["kind"] = "repeat";
    // Trimmed as run_step() does it, so the range shown for a whole column is the one the Repeat
    // would go over.
    if (auto r = resolve::resolve_ref(rep->over, ctx)) j["over"] = resolve::a1(trim(workbook, *r), ctx);
    else j["over"] = r.error().message;
    j["of"] = rep->of == ms::RepeatOf::Rows ? "rows" : "columns";
  } else if (const auto* cond = std::get_if<ms::IfStep>(&s.kind)) {
    j["kind"] = "if";
    if (auto r = resolve::resolve_ref(cond->cell, ctx)) j["cell"] = resolve::a1(*r, ctx);
    else j["cell"] = r.error().message;
  } else {
    j["kind"] = "stop";
    j["message"] = std::get<ms::StopStep>(s.kind).message;
  }
  for (auto it = frames.rbegin(); it != frames.rend(); ++it)
    if (it->kind != Frame::Kind::Plain) {
      // Reports the innermost running Repeat, counted from 1: iteration 0 of 5 is shown as at 1 of
      // 5. Outside any Repeat the member is absent.
      j["iteration"] = Json{{"at", std::uint64_t{it->iteration} + 1}, {"of", it->count}};
      break;
    }
  return j;
}

}  // namespace quarn_engine::macros::run
