#pragma once
// Which commands a macro step may run: the one place that decides it for a
// command id and its parameters. A macro runs as one undoable step on one
// workbook, so undo, windows, workbook files, scripts and other macros are
// refused; a command that reads or writes a file on disk needs its id in
// the macro's permissions.

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quarn_engine::macros::policy {

struct Policy {
  enum class Kind { Allowed, NeedsApproval, NeedsPermission, Refused };
  Kind kind = Kind::Allowed;
  std::string reason;  // empty when allowed
  friend bool operator==(const Policy&, const Policy&) = default;
};

// `from_file`: the document came with a workbook opened from a file.
Policy macro_policy(std::string_view id, const nlohmann::json& params, bool from_file);
// Whether the command writes a file with these parameters.
bool writes_file(std::string_view id, const nlohmann::json& params);

}  // namespace quarn_engine::macros::policy
