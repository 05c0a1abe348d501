/*
 * Condenses a round trip's categories: an error alone makes it not clean, while the list of
 * differing names ignores the error.
 */
#include "quarn-cli/check/records.h"

namespace quarn_cli::check {

bool RoundTrip::is_clean() const {
  if (error) return false;
  for (const Category& c : categories)
    if (c.diffs > 0) return false;
  return true;
}

std::vector<std::string_view> RoundTrip::differing() const {
  std::vector<std::string_view> names;
  for (const Category& c : categories)
    if (c.diffs > 0) names.push_back(c.name);
  return names;
}

}  // namespace quarn_cli::check
