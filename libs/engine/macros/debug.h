#pragma once
// The step debugger: a macro started like macro.run (same checks, same undo
// group) that pauses before each step. Later calls step once, continue to a
// breakpoint, run to a step, report the state or stop, keeping the changes
// as one undo step or rolling them back. While it is paused, the workbooks
// it has changed run only the commands `runs_while_locked` lets through.
//
// One thread: a step's commands go back through Session::execute while the
// debugger is still in the session, so the step machine is moved out of the
// debugger for the duration of the step; every session hook leaves a run
// alone while its machine is out.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/base/error.h"
#include "engine/macros/run.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "model/macro_record.h"
#include "model/workbook.h"

namespace quarn_engine::macros::debug {

using Json = nlohmann::json;
using Paths = std::set<std::string>;

inline constexpr std::size_t kMaxBreakpoints = 10'000;
inline constexpr std::size_t kMaxChanged = 500;

// The selection and sheet of the run's document when the run last paused;
// put back before the next step, undoing a user's navigation meanwhile.
struct View {
  Selection selection;
  std::vector<Selection> sheet_selections;
  std::uint64_t sheet = 0;
};

// How far an action runs.
struct Mode {
  enum class Kind : std::uint8_t { Step, Continue, RunTo };
  Kind kind = Kind::Step;
  std::string target;  // RunTo
};

// The session's one debug run.
class Run final : public session::Debugger {
 public:
  bool holds(std::uint64_t id) const override { return touched.contains(id); }
  bool step_running() const override { return !machine.has_value(); }
  bool runs_while_locked(std::string_view id) const override;
  bool ended(const Session& session) const override;
  std::optional<std::uint64_t> group() const override;

  std::optional<std::pair<std::uint64_t, std::uint64_t>> undo_group;  // group id, document id
  std::optional<run::Machine> machine;
  std::string name;
  std::optional<View> view;
  WorkbookRef before;
  Paths breakpoints;
  Paths all_paths;
  std::set<std::uint64_t> touched;
  std::optional<std::string> shifted;
  std::uint64_t doc = 0;
  std::uint64_t base = 0;
  std::size_t journal = 0;
  bool breakpoints_only = false;
};

// The handler of macro.debug.
Result<Json> debug(Session& session, const Json& params);

// Whether a command may run on a workbook a paused run holds: every query
// except macro.check, and the navigation, view and control commands.
bool runs_while_locked(std::string_view id, bool query);

// The session's debug run, or null.
Run* current(Session& session);
// Drops a paused run whose undo group was closed outside the debugger,
// keeping and rolling back nothing: its macro name.
std::optional<std::string> drop_if_ended(Session& session);
// Stop Action on a document: the paused run on it is removed (its group is
// the caller's to roll back): its macro name and the files its steps wrote.
std::optional<std::pair<std::string, std::vector<std::string>>> end_stopped(Session& session, std::uint64_t doc);

// ---- step paths ----
// Every step's path: "3", "2.1", "4.then.1".
Paths all_paths(const quarn_model::macros::Steps& steps, std::string_view parent);
// A non-negative integer or a non-blank text as a path.
std::optional<std::string> path_of(const Json& value);
Result<Paths> paths_param(const Json& value, const Paths& all, std::string_view macro_name);

// ---- what the run changed ----
struct Changed {
  std::vector<std::string> list;  // at most kMaxChanged
  std::uint64_t cells = 0;
};
Changed changed(const Session& session, const quarn_model::workbook::Workbook& before, std::uint64_t doc);

}  // namespace quarn_engine::macros::debug
