#pragma once
// Setting, replacing and clearing the data-validation rules of a sheet: the
// command turns its parameters into a stored rule, and a new rule takes its
// cells away from the rules already there. Rules restrict nothing on
// entry; checking values against them is validate.h.

#include <optional>
#include <string>
#include <string_view>

#include "engine/command.h"
#include "model/features/cond_format.h"

namespace quarn_engine::cmd::data::validation {

using quarn_model::features::CfOperator;

// data.validation: {range?, sheet?, type, operator?, formula1, formula2?,
// ignoreBlank?, dropdown?, inputTitle?, inputMessage?, errorStyle?,
// errorTitle?, errorMessage?, clear?} → null; without `type` (and without
// `clear`) it asks the user interface for its dialog.
Result<Json> validation(Session& session, const Json& params);

// An operator name ("greater" or "greaterThan", ...); none and any other
// text give Between.
CfOperator op_param(std::optional<std::string_view> text);

// The f1 a list rule stores for its `formula1`: a literal list becomes one
// string literal (quotes doubled inside), a source formula loses its
// leading "=" signs.
std::string list_source(std::string_view text);

// Whether list text is a literal list rather than a source formula: a
// quoted text, or anything but one reference or one name (a text naming
// another sheet is always a source).
bool is_literal_list(std::string_view text);

// The list text of a stored literal list: the text between its outer
// quotes with doubled quotes made single, else the text with its leading
// and trailing quotes removed.
std::string literal_list_text(std::string_view f1);

}  // namespace quarn_engine::cmd::data::validation
