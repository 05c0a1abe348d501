#pragma once
// Chart parts. What the workbook reader needs of them so far: the
// reference text of a chart's data as a file stores it.

#include <string>
#include <string_view>

namespace quarn_xlsx::chart {

// A leading "=" dropped and the own-workbook prefix "[0]!" removed.
std::string chart_ref_from_file(std::string_view text);

}  // namespace quarn_xlsx::chart
