/*
 * Words each error kind as the text front ends display, and builds the common invalid-parameter
 * error.
 */
#include "engine/base/error.h"

#include <fmt/format.h>

namespace quarn_engine::error {

// The switch has no default label, so compilers can warn when a new kind lacks its text.
std::string EngineError::to_string() const {
  switch (kind_) {
    case ErrorKind::UnknownCommand: return fmt::format("unknown command `{}`", first_);
    case ErrorKind::NotAvailable: return fmt::format("command `{}` is not available right now: {}", first_, second_);
    case ErrorKind::InvalidParams: return fmt::format("invalid parameters for `{}`: {}", first_, second_);
    case ErrorKind::NoWorkbook: return "no workbook open";
    case ErrorKind::Message: return first_;
    case ErrorKind::Confirm: return fmt::format("confirm: {} (run again with `overwrite: true`)", first_);
    case ErrorKind::Approve: return fmt::format("approve: {} (run again with `approve: true`)", first_);
    case ErrorKind::Internal:
      return fmt::format("internal error in `{}` (the workbook was kept as it was): {}", first_, second_);
  }
  // Every listed kind has returned by now; this only gives the function a result for a value
  // outside the enumeration.
  return first_;
}

// The header's overloads for string views and literals copy their detail into a string and end
// here.
EngineError bad(std::string_view context, std::string detail) {
  return EngineError::invalid_params(std::string(context), std::move(detail));
}

}  // namespace quarn_engine::error
