/*
 * Turns a stretch of user commands into a saved macro. `record` decides from the parameters and
 * from whether a recording runs whether to start, stop or cancel. Two pieces of session state
 * belong together: the recorder in session.macros and the RecordingStart in Recording, which keeps
 * the document, name, shortcut and description chosen at the start. Stopping takes both out,
 * converts the recorded steps, trims the result to its limits and saves it with macro.save on the
 * document where recording began. Two early refusals put both pieces back so that the recording
 * goes on.
 */
#include "engine/cmd/macros/recording.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/saturate.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/macro_names.h"
#include "engine/base/macros.h"
#include "engine/cmd/macros/manage.h"
#include "engine/macros/recorder.h"
#include "engine/params.h"
#include "engine/session.h"
#include "model/sheet_name.h"

namespace quarn_engine::cmd::macros::recording {

namespace {

namespace uni = quarn_core::unicode;
namespace mac = quarn_engine::macros;
using quarn_core::saturate::sat_add;

constexpr std::string_view kId = "macro.record";
// The most steps a recorded macro keeps; those after are counted as dropped.
constexpr std::size_t kMaxSteps = 10'000;
// Starting refuses a longer description, while stopping cuts it to this length so that the
// recording is not lost over it.
constexpr std::size_t kMaxDescription = 4096;

// The member when it is present and not null.
const Json* given(const Json& params, std::string_view key) {
  const Json* v = params::member(params, key);
  return v && !v->is_null() ? v : nullptr;
}

// Reads the value as a bool without testing it, so misfit's type checks must come first. An absent
// or null flag gives none, which callers treat differently from false.
std::optional<bool> flag(const Json& params, std::string_view key) {
  const Json* v = given(params, key);
  return v ? std::optional<bool>(v->get<bool>()) : std::nullopt;
}

// The type of every parameter, then how they go together.
std::optional<EngineError> misfit(const Json& params, bool running) {
  for (std::string_view key : {"stop", "cancel", "relative"})
    if (const Json* v = given(params, key); v && !v->is_boolean())
      return bad(kId, fmt::format("`{}` must be true or false", key));
  for (std::string_view key : {"name", "description", "shortcut"})
    if (const Json* v = given(params, key); v && !v->is_string())
      return bad(kId, fmt::format("`{}` must be text", key));
  const auto stop = flag(params, "stop");
  // Any other non-null member is refused beside `cancel: true`, even `stop: false`. `cancel:
  // false` falls through and acts as if absent.
  if (flag(params, "cancel") == true) {
    for (std::string_view key : {"stop", "relative", "name", "description", "shortcut"})
      if (given(params, key))
        return bad(kId, fmt::format("`cancel: true` ends the recording without saving it, so `{}` would be ignored", key));
    return std::nullopt;
  }
  if (stop == false && running)
    return bad(kId,
               "a recording is in progress, and this call stops it: pass `stop: true`, or `cancel: true` to end it "
               "unsaved");
  // Both cases mean the call is a stop: an explicit one, or a toggle while a recording runs.
  if (stop == true || (running && !stop)) {
    for (std::string_view key : {"relative", "shortcut"})
      if (given(params, key)) return bad(kId, fmt::format("`{}` is chosen when recording starts", key));
  }
  return std::nullopt;
}

// ---- starting ----------------------------------------------------------------

Result<Json> start(Session& session, const Json& params, bool relative) {
  // Every check comes before start_recording, so a refusal leaves no recording begun and no start
  // stored.
  auto doc = session.doc();
  QUARN_TRY(doc);
  const auto& wb = *(*doc)->workbook;
  std::optional<std::string> name;
  if (auto n = params::str_param(params, "name"); n && !uni::trim(*n).empty()) {
    auto checked = mac::check_new_name(wb, *n);
    if (!checked) return std::unexpected(bad(kId, std::move(checked.error())));
    name = std::move(*checked);
  }
  std::optional<std::string> shortcut;
  if (auto s = params::str_param(params, "shortcut"); s && !uni::trim(*s).empty()) {
    const auto letter = mac::parse_shortcut(*s);
    if (!letter) return std::unexpected(bad(kId, "`shortcut` must be one letter from A to Z (used as Ctrl+Shift+letter)"));
    if (auto taken = mac::shortcut_conflict(wb, name.value_or(""), *letter))
      return std::unexpected(bad(kId, std::move(*taken)));
    // Kept in the form shortcut_text gives; stop parses it again to repeat the conflict check.
    shortcut = mac::shortcut_text(*letter);
  }
  auto description = params::str_param(params, "description");
  if (description && uni::length(*description) > kMaxDescription)
    return std::unexpected(bad(kId, fmt::format("`description` can be at most {} characters long", kMaxDescription)));

  auto begun = std::make_shared<RecordingStart>(RecordingStart::of(**doc, relative));
  begun->name = name;
  begun->shortcut = std::move(shortcut);
  begun->description = std::move(description);
  session.macros.start_recording();
  session.state<Recording>().start = begun;

  Json reply = Json{{"recording", true}, {"relative", relative}};
  if (relative) reply["input"] = begun->block().a1();
  if (name) reply["name"] = *name;
  return reply;
}

// ---- stopping ----------------------------------------------------------------

// Runs macro.save on the recording's document, then makes the document that
// was active before active again.
Result<Json> save_on(Session& session, std::size_t position, const quarn_model::macros::Macro& macro) {
  // macro.save works on the active document, so the recording's document is made active for the
  // call. The result is returned only after switching back, so a failed save restores the user's
  // document too.
  const std::size_t before = session.active_position();
  if (before != position) session.set_active(position);
  auto saved =
      session.execute("macro.save", Json{{"macro", quarn_model::macros::to_json(macro)}, {"replace", false}});
  if (session.active_position() != before && before < session.documents.size()) session.set_active(before);
  return saved;
}

Result<Json> stop(Session& session, const Json& params) {
  // Taking the recorder out ends the recording before macro.save is executed further down.
  std::optional<Recorder> recorder = session.macros.stop_recording();
  std::shared_ptr<RecordingStart> begun = std::move(session.state<Recording>().start);
  session.state<Recording>().start.reset();
  // Moves the recorder back into the session, so the caller must return at once and not use
  // `recorder` again.
  auto put_back = [&](std::shared_ptr<RecordingStart> start) {
    session.macros.resume(std::move(recorder));
    session.state<Recording>().start = std::move(start);
  };

  DocState* doc = nullptr;
  if (begun) {
    doc = session.documents.find(begun->doc);
    // Nothing is put back here: with its document gone, the recording ends unsaved.
    if (doc == nullptr)
      return std::unexpected(EngineError::message(
          "The workbook where recording started was closed, so the recording was not saved."));
  } else {
    doc = session.active_doc();
    if (doc == nullptr) {
      put_back(nullptr);
      return std::unexpected(EngineError::no_workbook());
    }
  }
  // The debugger's hold is temporary, so the recording resumes and can be stopped again later.
  if (session.macros.debugger() && session.macros.debugger()->holds(doc->id)) {
    put_back(std::move(begun));
    return std::unexpected(EngineError::not_available(std::string(kId), "Finish or stop the macro first"));
  }
  if (!begun) begun = std::make_shared<RecordingStart>(RecordingStart::of(*doc, true));
  const auto& wb = *doc->workbook;

  // A name given now beats the one from the start, and with neither next_name picks one.
  // unique_name runs at this point because the name may have been taken since recording began.
  std::optional<std::string> wanted = begun->name;
  if (auto n = params::str_param(params, "name"); n && !uni::trim(*n).empty()) wanted = std::string(uni::trim(*n));
  std::string name = wanted ? mac::unique_name(wb, *wanted) : mac::next_name(wb);

  static const Recorder kEmpty(0);
  const Recorder& rec = recorder ? *recorder : kEmpty;
  auto converted = mac::recorder::convert(name, *begun, rec.steps(), rec.ran());
  auto& macro = converted.macro;
  std::uint64_t dropped = sat_add(converted.dropped, rec.dropped());
  // With 10,250 converted steps the last 250 are cut and added to `dropped`, on top of those the
  // recorder and the conversion already counted.
  if (macro.steps.size() > kMaxSteps) {
    dropped = sat_add(dropped, macro.steps.size() - kMaxSteps);
    macro.steps.resize(kMaxSteps);
  }
  auto description = params::str_param(params, "description");
  if (!description) description = begun->description;
  if (description) macro.description = std::string(quarn_model::sheet_name::first_chars(*description, kMaxDescription));
  dropped = sat_add(dropped, mac::fit_size(macro));

  std::optional<std::string> shortcut_dropped;
  if (begun->shortcut) {
    // Another macro may have taken the letter during the recording. The macro is then saved
    // without a shortcut and the reply reports it, rather than the save being refused.
    const auto letter = mac::parse_shortcut(*begun->shortcut);
    if (letter && !mac::shortcut_conflict(wb, name, *letter)) macro.shortcut = begun->shortcut;
    else shortcut_dropped = begun->shortcut;
  }

  // The id is kept so that the document can be looked up afresh after the save instead of through
  // `doc`.
  const std::uint64_t doc_id = doc->id;
  auto saved = save_on(session, *session.documents.index(doc_id), macro);
  QUARN_TRY(saved);
  // The approval uses the fingerprint of the macro read back from the workbook, so it matches what
  // macro.save stored. If a lookup finds nothing, the macro simply stays unapproved.
  if (const DocState* d = session.documents.find(doc_id))
    if (auto at = mac::find(*d->workbook, name))
      if (auto kept = manage::stored(*d->workbook, *at))
        session.macros.approve(doc_id, mac::fingerprint(*kept));

  Json inputs = Json::array();
  for (const auto& in : macro.inputs) inputs.push_back(in.name);
  Json reply = Json{{"dropped", dropped},   {"inputs", std::move(inputs)},
                    {"recording", false},   {"saved", name},
                    {"skipped", converted.skipped}, {"steps", (*saved)["steps"]}};
  if (shortcut_dropped) reply["shortcutDropped"] = *shortcut_dropped;
  return reply;
}

Json cancel(Session& session) {
  // Read before stop_recording, which would make it false. With nothing running the call still
  // succeeds and answers `cancelled: false`.
  const bool running = session.macros.recording();
  (void)session.macros.stop_recording();
  session.state<Recording>().start.reset();
  return Json{{"cancelled", running}, {"recording", false}};
}

}  // namespace

Result<Json> record(Session& session, const Json& params) {
  const bool running = session.macros.recording();
  // Parameters that are empty or not an object make the call a plain toggle, starting with
  // relative references.
  if (!params.is_object() || params.empty())
    return running ? stop(session, Json::object()) : start(session, Json::object(), true);
  // Must precede the flag() calls below, and it also turns away `stop: false` during a recording,
  // so the `running` branch below can only mean a stop.
  if (auto refused = misfit(params, running)) return std::unexpected(std::move(*refused));
  if (flag(params, "cancel") == true) return cancel(session);
  const auto stop_flag = flag(params, "stop");
  // Stopping when nothing runs is answered, not refused.
  if (stop_flag == true && !running) return Json{{"recording", false}};
  if (running) return stop(session, params);
  return start(session, params, flag(params, "relative").value_or(true));
}

}  // namespace quarn_engine::cmd::macros::recording
