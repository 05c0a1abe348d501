#pragma once
// Find and replace over the active sheet or the whole workbook: find steps
// to the next hit after the active cell or lists every hit; replace
// re-enters each matching cell's edited text through typed input, and
// edits a Python cell's code in place. The search pattern is read once per
// command, never per cell.

#include <optional>
#include <string>
#include <string_view>

#include "core/addr.h"
#include "engine/command.h"

namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_model::sheet {
class Sheet;
}

namespace quarn_engine::cmd::edit::find {

// The parameters of the session's last edit.find call (Session::state).
struct LastFind {
  std::optional<Json> params;
};

// The match rule of find and replace (see quarn_model::find::Matcher).
bool matches(std::string_view text, std::string_view what, bool match_case, bool whole_cell);
// Every occurrence of `what`, found without regard to case, replaced by
// `with`; the unmatched parts keep their case.
std::string replace_ci(std::string_view text, std::string_view what, std::string_view with);
// Lower-casing the text keeps every character's encoded length.
bool folds_in_place(std::string_view text);

// edit.find: {what, matchCase?, wholeCell?, lookIn?, byColumns?, all?,
// within?} → {cell, sheet, value, count} or {count, results}.
Result<Json> find(Session& session, const Json& params);
// edit.replace: {what, with?, matchCase?, wholeCell?, all?, within?} →
// {replaced, skipped?}.
Result<Json> replace(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::edit::find
