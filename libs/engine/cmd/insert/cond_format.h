#pragma once
// Adding conditional-format rules: a loose JSON description of a rule (its
// type, operands and a format given as an object or as the name of a
// ready-made look) becomes the model's rule, every formula it carries is
// checked, and the rule goes in front of the sheet's rules. How rules show
// on cells is the conditional-format evaluation's business, how they are
// saved the file writer's.

#include <string_view>

#include "core/date.h"
#include "engine/command.h"
#include "model/features/cond_format.h"
#include "model/style/style.h"

namespace quarn_engine::cmd::insert {

// The format of a rule's `style` object: its colours read as colour
// parameters, then laid over the default format.
Result<quarn_model::style::Style> cf_style_json(const Json& style);

// A ready-made look by name; an unknown name (or a value that is not a
// string) gives the light red fill with dark red text.
quarn_model::style::Style cf_preset(const Json* preset);

// The rule a description builds, with its formulas checked; a date typed
// as a comparison value is read in the date system `ds`.
Result<quarn_model::features::CfRule> build_cf_rule(const Json& rule, quarn_core::DateSystem ds);

// Nothing when the text (one leading "=" dropped) parses as a formula, else
// the refusal naming what the formula is for (`label`).
Result<void> check_cf_formula(std::string_view label, std::string_view text);

// home.conditionalFormat: {range?, sheet?, rule} → {"rules": n}; without a
// `rule` it asks the user interface for the rule dialog and answers null.
Result<Json> add_cf(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::insert
