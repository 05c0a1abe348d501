#pragma once
// The macro recorder: the commands run since a recording started, each with
// the document, sheet and selection it was issued in. Bounded by 100,000
// steps and 64 MiB of step JSON; once a step is refused, every later one is
// refused too and counted.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/selection.h"

namespace quarn_engine::record {

inline constexpr std::size_t kMaxSteps = 100'000;
inline constexpr std::uint64_t kMaxBytes = 67'108'864;

// Recording ids, unique in the process; the first recording is 1.
inline std::atomic<std::uint64_t> NEXT_RECORDING{1};  // NOLINT: the one shared counter

using RanList = std::vector<std::pair<std::string, nlohmann::json>>;

struct RecordedStep {
  std::uint64_t doc = 0;
  std::uint64_t sheet = 0;
  std::string sheet_name;
  Selection selection;
  std::string id;
  nlohmann::json params;

  // {"doc", "sheet", "sheetName", "selection", "id", "params"}
  nlohmann::json to_json() const;
  // Bytes of the compact JSON form.
  std::uint64_t size() const;
};

class Recorder {
 public:
  explicit Recorder(std::uint64_t recording) : recording_(recording) {}

  // Records the step, or refuses it (false) past a limit.
  bool push(RecordedStep step);
  // Attaches the commands a macro or script run executed to the last step.
  void attach_ran(RanList commands);
  // Removes the steps of `doc` that a rolled-back group recorded.
  void cut_back(std::optional<std::pair<std::uint64_t, std::uint64_t>> mark, std::uint64_t doc);

  // (recording id, next step number): where an undo group starts.
  std::pair<std::uint64_t, std::uint64_t> mark() const { return {recording_, next_number_}; }

  const std::vector<RecordedStep>& steps() const { return steps_; }
  const std::vector<std::uint64_t>& step_numbers() const { return step_numbers_; }
  const std::map<std::size_t, RanList>& ran() const { return ran_; }
  std::uint64_t dropped() const { return dropped_; }
  std::uint64_t bytes() const { return bytes_; }
  std::uint64_t recording() const { return recording_; }

 private:
  std::vector<RecordedStep> steps_;
  std::vector<std::uint64_t> step_numbers_;
  std::uint64_t dropped_ = 0;
  std::uint64_t bytes_ = 0;
  std::map<std::size_t, RanList> ran_;
  std::uint64_t recording_ = 0;
  std::uint64_t next_number_ = 0;
};

// Bytes of the compact JSON form of a ran list ([[id, params], ...]).
std::uint64_t ran_size(const RanList& commands);

// The parameters of a toggle command with the state its result reports
// written in ("on", or "mode" for python.output) unless already given.
nlohmann::json with_toggle_state(std::string_view id, nlohmann::json params, const nlohmann::json& result);

}  // namespace quarn_engine::record

namespace quarn_engine {
using record::RecordedStep;
using record::Recorder;
}  // namespace quarn_engine
