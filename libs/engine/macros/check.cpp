// The macro check: what a run with these parameters would do, found by a
// dry run and reported instead of raised; nothing stays changed.

#include <fmt/format.h>

#include "core/saturate.h"
#include "core/try.h"
#include "engine/base/macros.h"
#include "engine/macros/run.h"
#include "engine/params.h"

namespace quarn_engine::macros::run {

// The reply is filled in as the check goes on, with ok false until the last lines. What a user can
// act on comes back inside the reply as errors; an unknown macro or a failed dry run is returned
// as an error of the call itself. Parameters that are no object count as an empty one.
Result<Json> check(Session& session, std::string_view name, const Json& raw) {
  static const Json kEmpty = Json::object();
  const Json& params = raw.is_object() ? raw : kEmpty;
  auto macro = find_macro(session, name);
  QUARN_TRY(macro);
  Json reply = Json::object();
  reply["macro"] = macro->name;
  reply["ok"] = false;
  reply["onConflict"] = quarn_model::macros::on_conflict_name(macro->output.on_conflict);
  // Answers with what the reply holds so far plus this one error, so a late failure still shows
  // the inputs and output found before it.
  auto answer_with = [&](const EngineError& e) -> Result<Json> {
    reply["errors"] = Json::array({e.to_string()});
    return reply;
  };
  if (auto c = check_params(params, *macro); !c) return answer_with(c.error());
  auto rule = conflict_rule(params, macro->output.on_conflict);
  if (!rule) return answer_with(rule.error());
  // Replaces the macro's own rule, set above, with the one these parameters ask for.
  reply["onConflict"] = quarn_model::macros::on_conflict_name(*rule);
  const DocState& doc = **session.doc();
  auto notes = gate(*macro, doc.trust);
  if (!notes) return answer_with(notes.error());
  const bool needs_approval =
      !notes->empty() && !session.macros.approved(doc.id, macros::fingerprint(*macro));
  if (needs_approval) reply["needsApproval"] = *notes;
  auto prepared = prepare(session, *macro, params::member(params, "inputs"));
  if (!prepared) return answer_with(prepared.error());
  {
    // Held in a local so that wb stays valid through the block.
    const WorkbookRef viewed = (*session.doc())->viewed();
    const Workbook& wb = *viewed;
    reply["inputs"] = prepared->inputs_json(wb);
    if (prepared->output) {
      resolve::RunScope ctx;
      ctx.workbook = &wb;
      ctx.current_sheet = static_cast<std::size_t>(wb.active_sheet());
      reply["output"] = resolve::a1(*prepared->output, ctx);
    }
  }
  // Without approval the dry run is skipped: ok stays false, and the reply has neither errors nor
  // a footprint.
  if (needs_approval) return reply;
  Machine tmpl = Machine::make(*prepared, false);
  tmpl.time_limit_ms = time_limit(params);
  auto fp = footprint(session, *prepared, tmpl);
  QUARN_TRY(fp);
  std::vector<std::string> errors;
  if (fp->error) errors.push_back(fp->error->describe());
  if (fp->rolls_back && fp->stopped)
    errors.push_back(fmt::format("A Stop step ends the run and rolls it back: {}", *fp->stopped));
  const std::uint64_t total = fp->conflicts();
  const bool shifting = *rule == OnConflict::ShiftDown || *rule == OnConflict::ShiftRight;
  if (total > 0) {
    const std::string described = fp->describe_conflicts();
    if (*rule == OnConflict::Ask) {
      errors.push_back(fmt::format("It would write over cells that hold data ({}); the run asks first.", described));
    } else if (*rule == OnConflict::Fail) {
      errors.push_back(fmt::format("It would write over cells that hold data ({}).", described));
    } else if (shifting) {
      auto d = session.doc();
      QUARN_TRY(d);
      const Direction dir = *rule == OnConflict::ShiftDown ? Direction::Down : Direction::Right;
      if (auto refusal = shift_refusal(*(*d)->workbook, *fp, prepared->inputs, dir)) {
        errors.push_back(*refusal);
      } else {
        // Nothing refuses the shift, so the conflicts are looked for once more as they would stand
        // after it.
        auto shifted = shifted_conflicts(session, *fp, *prepared, tmpl, dir);
        QUARN_TRY(shifted);
        if (*shifted) errors.push_back(**shifted);
      }
    }
  }
  // How many times the steps count against the limits: once for Overwrite, which needs no check
  // before it, twice with that check, and three times when a shift has conflicts to clear. A
  // footprint of 400 steps then counts as 400, 800 or 1200. The product saturates, so a huge count
  // can't wrap around to below the limit.
  std::uint64_t factor = 2;
  if (*rule == OnConflict::Overwrite) factor = 1;
  else if (shifting) factor = total == 0 ? 2 : 3;
  using quarn_core::saturate::sat_mul;
  if (sat_mul(factor, fp->steps) > kMaxSteps)
    errors.push_back(fmt::format("The run would execute more than {} steps, counting the check before it ({} here).",
                                 kMaxSteps, fp->steps));
  if (sat_mul(factor, fp->param_bytes) > kMaxParamBytes)
    errors.push_back(fmt::format("The run would pass more than {} MB of parameters, counting the check before it.",
                                 kMaxParamBytes / (1024 * 1024)));
  reply["ok"] = errors.empty();
  reply["conflicts"] = total;
  if (!errors.empty()) reply["errors"] = errors;
  reply["footprint"] = fp->to_json();
  return reply;
}

}  // namespace quarn_engine::macros::run
