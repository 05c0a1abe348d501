#include "engine/cmd/macros/running.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "core/try.h"
#include "engine/base/macro_names.h"
#include "engine/cmd/macros/manage.h"
#include "engine/macros/recorder.h"
#include "engine/macros/run.h"
#include "engine/session.h"

namespace quarn_engine::cmd::macros::running {

namespace {

namespace mac = quarn_engine::macros;
namespace ms = quarn_model::macros;

// The commands a recording takes in place of a run of the named macro: its
// enabled command steps, when it takes no inputs, has no output anchor and
// holds nothing but command steps at the top; none otherwise.
Result<std::optional<record::RanList>> inlined(Session& session, const std::string& name) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  const auto& wb = *(*doc)->workbook;
  const auto index = mac::find(wb, name);
  if (!index) return std::optional<record::RanList>();
  const auto m = manage::stored(wb, *index);
  if (!m || !m->inputs.empty() || m->output.anchor) return std::optional<record::RanList>();
  const bool plain = std::all_of(m->steps.begin(), m->steps.end(), [](const ms::Step& s) {
    return std::holds_alternative<ms::CommandStep>(s.kind);
  });
  if (!plain) return std::optional<record::RanList>();
  return std::optional(mac::recorder::inline_steps(m->steps));
}

}  // namespace

Result<Json> run(Session& session, const Json& params) {
  auto name = manage::name_of("macro.run", params);
  QUARN_TRY(name);
  std::optional<record::RanList> ran;
  const bool recording = session.macros.recording();
  if (recording) {
    auto list = inlined(session, *name);
    QUARN_TRY(list);
    ran = std::move(*list);
  }
  auto reply = mac::run::run(session, *name, params);
  if (reply && recording) session.macros.hand_ran(std::move(ran));
  return reply;
}

Result<Json> check(Session& session, const Json& params) {
  auto name = manage::name_of("macro.check", params);
  QUARN_TRY(name);
  return mac::run::check(session, *name, params);
}

}  // namespace quarn_engine::cmd::macros::running
