#include "engine/sample.h"

#include <array>
#include <utility>

namespace quarn_engine::sample {

namespace {
struct Entry {
  std::string_view name;
  std::string_view sheet;
  std::string_view title;
};
constexpr std::array<Entry, 3> kSamples{{
    {"budget", "Budget", "Household Budget"},
    {"sales", "Sales", "Quarterly Sales Dashboard"},
    {"grades", "Grades", "Gradebook"},
}};
}  // namespace

std::optional<quarn_model::workbook::Workbook> build(std::string_view name) {
  // The builders that fill the samples come with the commands they use;
  // until then no name yields a workbook, so `file.new` refuses every
  // sample instead of handing out an empty one.
  (void)name;
  return std::nullopt;
}

std::string_view title(std::string_view name) {
  for (const auto& e : kSamples)
    if (e.name == name) return e.title;
  return "Sample";
}

}  // namespace quarn_engine::sample
