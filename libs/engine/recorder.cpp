/*
 * Holds a recording's steps within its limits and takes back those of a rolled-back group.
 * `steps_` and `step_numbers_` run in parallel, `ran_` is keyed by a step's position, and `bytes_`
 * totals both steps and ran lists, so a change to one must keep the others in line.
 */
#include "engine/recorder.h"

#include <limits>

#include "core/json.h"
#include "core/saturate.h"
#include "engine/params.h"

namespace quarn_engine::record {

namespace {

using quarn_core::saturate::sat_add;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
}  // namespace

nlohmann::json RecordedStep::to_json() const {
  return nlohmann::json{{"doc", doc},         {"sheet", sheet}, {"sheetName", sheet_name},
                        {"selection", selection.to_json()}, {"id", id},       {"params", params}};
}

std::uint64_t RecordedStep::size() const { return quarn_core::json::compact(to_json()).size(); }

std::uint64_t ran_size(const RanList& commands) {
  // "[" and "]", a comma between entries, each entry ["id",params]: the
  // parameters are measured where they are, not copied into a list.
  std::uint64_t n = commands.empty() ? 2 : commands.size() + 1;
  // The 3 bytes are an entry's own brackets and comma: [["a",{}]] counts 2 + 3 + 2 + 3 = 10.
  for (const auto& [id, params] : commands)
    n = sat_add(n, quarn_core::json::escaped(id).size() + quarn_core::json::compact(params).size() + 3);
  return n;
}

bool Recorder::push(RecordedStep step) {
  // Testing `dropped_` first keeps a small later step from slipping in after a gap.
  if (dropped_ > 0 || steps_.size() >= kMaxSteps) {
    if (dropped_ < kMax) ++dropped_;
    return false;
  }
  const std::uint64_t n = step.size();
  if (sat_add(bytes_, n) > kMaxBytes) {
    dropped_ = 1;
    return false;
  }
  bytes_ += n;
  steps_.push_back(std::move(step));
  // Numbers keep counting when steps are removed, whereas positions shift, so marks are made of
  // numbers.
  step_numbers_.push_back(next_number_);
  if (next_number_ < kMax) ++next_number_;
  return true;
}

void Recorder::attach_ran(RanList commands) {
  if (steps_.empty()) return;
  const std::uint64_t n = ran_size(commands);
  // A list that is too large is left out, but its step stays and `dropped_` doesn't change.
  if (sat_add(bytes_, n) > kMaxBytes) return;
  const std::size_t last = steps_.size() - 1;
  if (auto it = ran_.find(last); it != ran_.end()) {
    // The list it replaces no longer counts.
    const std::uint64_t old = ran_size(it->second);
    bytes_ = bytes_ >= old ? bytes_ - old : 0;
  }
  bytes_ = sat_add(bytes_, n);
  ran_[last] = std::move(commands);
}

void Recorder::cut_back(std::optional<std::pair<std::uint64_t, std::uint64_t>> mark, std::uint64_t doc) {
  // A mark from another recording says nothing about these numbers; the threshold 0 then takes all
  // of the document's steps.
  const std::uint64_t threshold = mark && mark->first == recording_ ? mark->second : 0;
  bool any = false;
  for (std::size_t i = 0; i < steps_.size(); ++i)
    if (steps_[i].doc == doc && step_numbers_[i] >= threshold) any = true;
  if (!any) return;
  std::vector<RecordedStep> steps;
  std::vector<std::uint64_t> numbers;
  std::map<std::size_t, RanList> ran;
  for (std::size_t i = 0; i < steps_.size(); ++i) {
    if (steps_[i].doc == doc && step_numbers_[i] >= threshold) continue;
    // `steps.size()` is the step's new position, so this must run before the step is added. If
    // step 1 of 0 to 2 goes, the list of step 2 moves to key 1.
    if (auto it = ran_.find(i); it != ran_.end()) ran[steps.size()] = std::move(it->second);
    steps.push_back(std::move(steps_[i]));
    numbers.push_back(step_numbers_[i]);
  }
  steps_ = std::move(steps);
  step_numbers_ = std::move(numbers);
  ran_ = std::move(ran);
  // `dropped_` is left as it is, so freed bytes don't reopen a recording that has refused a step.
  bytes_ = 0;
  for (const auto& s : steps_) bytes_ = sat_add(bytes_, s.size());
  for (const auto& [pos, list] : ran_) bytes_ = sat_add(bytes_, ran_size(list));
}

nlohmann::json with_toggle_state(std::string_view id, nlohmann::json params, const nlohmann::json& result) {
  const bool python = id == "python.output";
  const char* from = python ? "output" : "on";
  const char* key = python ? "mode" : "on";
  if (!result.is_object()) return params;
  const auto it = result.find(from);
  // A missing state or one of another type leaves the parameters unchanged.
  if (it == result.end() || (python ? !it->is_string() : !it->is_boolean())) return params;
  if (params.is_null()) return nlohmann::json{{key, *it}};
  // A key holding null counts as not given and is overwritten.
  if (params.is_object() && !params::given(params, key)) params[key] = *it;
  return params;
}

}  // namespace quarn_engine::record
