#pragma once
// Shared by the feature-record tests: a record's reading error and its
// compact round trip, as texts to compare.

#include <string>
#include <string_view>

#include "core/json.h"

namespace quarn_model::testing {

// The message of the error reading `text` as a T; "(read fine)" when it reads.
template <class T>
std::string read_error(std::string_view text) {
  auto v = quarn_core::json::from_text<T>(text);
  if (v) return "(read fine)";
  return v.error().message;
}

// `text` read as a T and written back compact; "error: ..." when it does not read.
template <class T>
std::string round_trip(std::string_view text) {
  auto v = quarn_core::json::from_text<T>(text);
  if (!v) return "error: " + v.error().text();
  return quarn_core::json::to_text(*v, quarn_core::json::Layout::Compact);
}

}  // namespace quarn_model::testing
