#pragma once
// What the session keeps for recording, approving and debugging macros:
// the recorder while a recording runs, the commands the macro or script run
// that is finishing ran (for the recorder's step of that run), the macros a
// user approved, and the step debugger, of which there is at most one.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "engine/recorder.h"

namespace quarn_engine::session {

class Session;

// The macro debugger, as the session sees it. Implemented by the macro
// commands.
class Debugger {
 public:
  virtual ~Debugger() = default;
  // Whether the debugger holds this document (a paused macro locks it).
  virtual bool holds(std::uint64_t doc) const = 0;
  // A debugged step is running right now (its step machine is out).
  virtual bool step_running() const = 0;
  // Whether the command may run while a paused macro holds the document.
  virtual bool runs_while_locked(std::string_view id) const = 0;
  // The run has ended or its document is gone: the debug session is over.
  virtual bool ended(const Session& session) const = 0;
  // The undo group the debug session keeps open, if any.
  virtual std::optional<std::uint64_t> group() const = 0;
};

class MacroState {
 public:
  // ---- the recording ----
  bool recording() const { return recorder_.has_value(); }
  // The recorder while a recording runs, else null.
  Recorder* recorder() { return recorder_ ? &*recorder_ : nullptr; }
  const Recorder* recorder() const { return recorder_ ? &*recorder_ : nullptr; }
  // Starts a recording with the next recording id, dropping one running.
  void start_recording();
  // Ends the recording and hands it over (none when none ran); `resume`
  // puts back one a stop could not save.
  std::optional<Recorder> stop_recording();
  void resume(std::optional<Recorder> recorder) { recorder_ = std::move(recorder); }
  // The commands a macro or script run ran, handed over by the run and
  // taken once by the step that records it.
  void hand_ran(std::optional<record::RanList> ran) { ran_ = std::move(ran); }
  std::optional<record::RanList> take_ran();

  // ---- approvals ----
  // Macros a user approved or recorded in this session, by document id and
  // macro fingerprint (its compact text): they run again without asking.
  bool approved(std::uint64_t doc, const std::string& fingerprint) const;
  void approve(std::uint64_t doc, std::string fingerprint);

  // ---- the debugger ----
  Debugger* debugger() const { return debugger_.get(); }
  void set_debugger(std::unique_ptr<Debugger> debugger) { debugger_ = std::move(debugger); }
  std::unique_ptr<Debugger> take_debugger() { return std::move(debugger_); }
  void end_debugger() { debugger_.reset(); }

 private:
  std::optional<Recorder> recorder_;
  std::optional<record::RanList> ran_;
  std::unique_ptr<Debugger> debugger_;
  std::set<std::pair<std::uint64_t, std::string>> approvals_;
};

}  // namespace quarn_engine::session
