#pragma once
// Running a macro: the step machine, a run by name as one undo step, the
// dry run and its footprint, the following of structural edits, the write
// guard, output conflicts and the macro check. Every command step runs
// through Session::execute like a command a user typed; a run that fails
// anywhere is rolled back whole by its undo group.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/value.h"
#include "engine/base/error.h"
#include "engine/macros/resolve.h"
#include "engine/session.h"
#include "model/macro_record.h"
#include "model/workbook.h"

namespace quarn_model::cell {
struct Cell;
}

namespace quarn_engine::macros::run {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::macros::Macro;
using quarn_model::macros::OnConflict;
using quarn_model::macros::Step;
using quarn_model::macros::Steps;
using quarn_model::workbook::Workbook;
using resolve::InputPlace;
using resolve::Place;
using Json = nlohmann::json;
using EditLog = std::vector<std::pair<std::string, quarn_formula::adjust::Edit>>;

inline constexpr std::uint64_t kMaxSteps = 100'000;
inline constexpr std::uint64_t kMaxParamBytes = 268'435'456;
inline constexpr std::uint32_t kMaxRepeat = 100'000;
inline constexpr std::uint64_t kMaxCheckedCells = 1'000'000;

// A run whose inputs and output anchor are resolved and checked.
struct Prepared {
  std::optional<Place> output;
  Macro macro;
  std::vector<InputPlace> inputs;
  std::uint64_t doc = 0;
  Trust trust = Trust::Local;

  // Input name to the A1 text of its place.
  Json inputs_json(const Workbook& workbook) const;
};

// The report of a failed step.
struct StepError {
  std::string step;
  std::optional<std::string> command;
  std::string message;
  bool edge = false;
  bool confirm = false;
  std::vector<std::string> wrote_files;

  static StepError make(std::string path, std::optional<std::string> command, std::string message);
  static StepError resolve(std::string path, std::optional<std::string> command, const resolve::ResolveError& e);
  // "Step {}: {}" or "Step {} ({}): {}".
  std::string describe() const;
  // "Macro '{}' stopped. {} {}"; a confirmation request when `confirm`.
  EngineError into_engine(std::string_view name) const;
  Json to_json() const;
};

// The write guard a run holds to what its check saw.
struct Guard {
  // Per sheet of the workbook as of the last step checked: the same
  // sheet's index in `baseline`, none for a sheet the run created.
  std::vector<std::optional<std::size_t>> map;
  std::optional<std::string> stopped_at;
  WorkbookRef baseline;
  bool confirm = false;

  static Guard over(WorkbookRef baseline, std::optional<std::string> stopped_at, bool confirm);
  // What the step wrote over that held data when the check ran; empty
  // when the step is allowed.
  std::string check(const Workbook& before, const Workbook& after, const std::vector<InputPlace>& inputs);
};

struct Frame {
  enum class Kind : std::uint8_t { Rows = 0, Columns = 1, Plain = 2 };
  std::string path;
  Place range;
  std::uint32_t iteration = 0;
  std::uint32_t count = 0;
  Kind kind = Kind::Plain;
  std::shared_ptr<const Steps> steps;
  std::size_t index = 0;
};

// The step machine of one run.
class Machine {
 public:
  static Machine make(const Prepared& prepared, bool dry_run);

  bool ended() const { return frames.empty(); }
  // Runs the next step; after a failure the machine has ended.
  std::optional<StepError> step(Session& session);
  resolve::RunScope env(const Workbook& workbook) const;
  std::shared_ptr<const Steps> body(const std::string& path, const Steps& list);
  // Moves inputs, output anchor and Repeat ranges through a step's
  // structural edits; the failure text when one was deleted or resized.
  std::optional<std::string> follow(const Workbook& before, const Workbook& after, const EditLog& log);
  // The debugger's view of the next step; null once ended.
  Json current_json(const Workbook& workbook) const;

  std::optional<Place> output;
  std::string name;
  std::vector<InputPlace> inputs;
  std::vector<std::string> permissions;
  std::vector<Frame> frames;
  std::vector<std::string> wrote_files;
  std::optional<std::pair<std::string, bool>> stopped;       // message, rollback
  std::optional<std::pair<std::string, std::string>> check_stop;  // path, note
  std::optional<Guard> guard;
  std::chrono::steady_clock::time_point start;
  std::map<std::string, std::shared_ptr<const Steps>> bodies;
  std::uint64_t doc = 0;
  std::uint64_t steps = 0;
  double time_limit_ms = 60'000.0;
  std::uint64_t param_bytes = 0;
  // The resolved parameters of the last command step run, kept only when
  // `keep_params` is set (the debugger shows them).
  Json last_params;
  bool keep_params = false;
  bool from_file = false;
  bool dry = false;

 private:
  void advance();
  std::optional<StepError> run_step(Session& session, const Step& step, const std::string& path);
  std::optional<StepError> run_command(Session& session, const quarn_model::macros::CommandStep& c,
                                       const std::string& path);
};

// ---- small helpers ----
std::string child_path(std::string_view prefix, std::size_t index);
std::string join_and(const std::vector<std::string>& texts);
std::string rolled_back(const std::vector<std::string>& files);
bool compare(const quarn_core::Value& value, quarn_model::macros::CompareOp op, const Json& operand);
std::uint64_t json_bytes(const Json& value);
Place trim(const Workbook& workbook, const Place& place);

// ---- footprints ----
struct SheetFootprint {
  std::string sheet;
  std::vector<std::string> cells;
  std::uint64_t changed = 0;
  std::vector<std::string> conflicts;
  std::uint64_t conflict_count = 0;
  std::optional<std::string> bounds;
  std::size_t index = 0;
  std::optional<RangeRef> area;
};

struct Footprint {
  bool log_full = false;
  std::vector<SheetFootprint> sheets;
  std::vector<std::string> sheets_added;
  std::vector<std::string> sheets_removed;
  std::uint64_t objects_added = 0;
  std::uint64_t objects_changed = 0;
  std::uint64_t objects_removed = 0;
  std::optional<std::pair<std::string, std::string>> partial;  // step, reason
  std::optional<StepError> error;
  std::optional<std::string> stopped;
  std::uint64_t steps = 0;
  std::uint64_t param_bytes = 0;
  bool rolls_back = false;

  // Conflict cells, removed sheets and removed objects.
  std::uint64_t conflicts() const;
  std::string describe_conflicts() const;
  Json to_json() const;
};

// The dry run: the macro run for real inside a throw-away undo group,
// everything put back after. `tmpl`'s clock, limit and counters carry on.
Result<Footprint> footprint(Session& session, const Prepared& prepared, const Machine& tmpl);

struct SheetPairs {
  std::vector<std::optional<std::size_t>> pairs;  // per sheet before: its index after
  std::vector<std::size_t> added;                 // indices after no pair claims
};
SheetPairs pair_sheets(const std::vector<quarn_model::workbook::SheetRef>& before,
                       const std::vector<quarn_model::workbook::SheetRef>& after);
// The cells (sorted in place) merged into at most 500 A1 range texts.
std::vector<std::string> ranges(std::vector<CellRef>& cells);
// Both of two cells held at `at`.
bool content_differs(const quarn_model::cell::Cell* before, const quarn_model::cell::Cell* after, CellRef at);
bool recalculated_only(const quarn_model::cell::Cell* before, const quarn_model::cell::Cell* after, CellRef at);
// A formula, Python code, or a value neither empty nor an empty text.
bool holds_data(const quarn_model::cell::Cell* cell);

// ---- starting a run ----
struct Begun {
  Prepared prepared;
  Macro macro;
  Json inputs;
  double time_limit_ms = 60'000.0;
  OnConflict rule = OnConflict::Ask;
};

// The macro.run body.
Result<Json> run(Session& session, std::string_view name, const Json& params);
Result<Begun> begin(Session& session, std::string_view name, const Json& params);
// The macro of that name in the active workbook.
Result<Macro> find_macro(Session& session, std::string_view name);
Result<void> check_params(const Json& params, const Macro& macro);
Result<std::vector<std::string>> gate(const Macro& macro, Trust trust);
void walk_enabled(const Steps& steps, std::string_view prefix,
                  const std::function<void(const quarn_model::macros::CommandStep&, const std::string&)>& visit);
// Whether the run may go ahead, and true when it does so on an approval
// given now, which the caller keeps once the run's checks have passed.
Result<bool> approve(Session& session, const Macro& macro, std::uint64_t doc, const std::vector<std::string>& notes,
                     bool approve);
Result<Prepared> prepare(Session& session, const Macro& macro, const Json* inputs);
double time_limit(const Json& params);

// ---- output conflicts ----
enum class Direction { Down, Right };
Result<OnConflict> conflict_rule(const Json& params, OnConflict own);
struct Way {
  Machine machine;
  bool shifted = false;
};
Result<Way> make_way(Session& session, const Begun& begun);
Result<void> make_room(Session& session, const Footprint& fp, const std::vector<InputPlace>& inputs, Direction d);
std::optional<std::string> shift_refusal(const Workbook& workbook, const Footprint& fp,
                                         const std::vector<InputPlace>& inputs, Direction d);
Result<std::optional<std::string>> shifted_conflicts(Session& session, const Footprint& fp, const Prepared& prepared,
                                                     const Machine& tmpl, Direction d);

// ---- the macro check ----
Result<Json> check(Session& session, std::string_view name, const Json& params);

}  // namespace quarn_engine::macros::run
