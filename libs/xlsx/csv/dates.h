#pragma once
// The numeric dates of a delimited text: what a sample of its first
// records shows about each column's order of day and month. Internal to the
// CSV reader; the field-level pieces are in csv.h.

#include <string_view>
#include <vector>

#include "xlsx/csv/csv.h"
#include "xlsx/report.h"

namespace quarn_xlsx::csv {

// The date rules of the sampled columns, with their warnings.
std::vector<DateRule> sample_rules(std::string_view text, char32_t delimiter, char32_t quote, DateSystem ds,
                                   ReadReport& report);

}  // namespace quarn_xlsx::csv
