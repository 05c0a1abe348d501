/*
 * Moves the session's macro state in and out: the recorder and the ran list are each handed over
 * once, leaving their slot empty, while approvals are only added.
 */
#include "engine/macro_state.h"

namespace quarn_engine::session {

void MacroState::start_recording() { recorder_.emplace(record::NEXT_RECORDING.fetch_add(1)); }

std::optional<Recorder> MacroState::stop_recording() {
  std::optional<Recorder> out = std::move(recorder_);
  // A moved-from optional still holds a value, so without the reset recording() would stay true.
  recorder_.reset();
  return out;
}

std::optional<record::RanList> MacroState::take_ran() {
  std::optional<record::RanList> out = std::move(ran_);
  ran_.reset();
  return out;
}

bool MacroState::approved(std::uint64_t doc, const std::string& fingerprint) const {
  return approvals_.contains(std::make_pair(doc, fingerprint));
}

void MacroState::approve(std::uint64_t doc, std::string fingerprint) { approvals_.emplace(doc, std::move(fingerprint)); }

}  // namespace quarn_engine::session
