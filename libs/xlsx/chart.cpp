/*
 * Turns chart reference text from a file into plain form; with the steps below, "=[0]!Total" comes
 * out as "Total".
 */
#include "xlsx/chart.h"

namespace quarn_xlsx::chart {

std::string chart_ref_from_file(std::string_view text) {
  // Drops one "=" at most, so a second one stays in the result.
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // Near the end substr gives fewer than four characters, which can't match, so the comparison
    // needs no bounds check.
    if (text.substr(i, 4) == "[0]!") {
      i += 4;
      continue;
    }
    out.push_back(text[i++]);
  }
  return out;
}

}  // namespace quarn_xlsx::chart
