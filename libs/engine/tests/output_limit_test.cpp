// A workbook with one long text shared by many cells: every output that
// writes the text per cell (sheet.read, which cat and run --print use; HTML
// pages; JSON workbooks; CSV) stops at its limit with a message instead of
// growing with every cell, while XLSX output holds the text once.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "core/value.h"
#include "engine/io/save.h"
#include "engine/session.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace output_limit_test {
namespace {

// 600 cells of one 1 MiB text: 600 MiB wherever the text is written per
// cell, past every 512 MiB limit. A text of quotes, which a page writes as
// 6 bytes each, passes the page's limit after a sixth of the cells (and of
// the work under the sanitizers); CSV quotes it character by character,
// which is slower than writing plain letters whole.
quarn_model::Workbook one_long_text(char fill = 'q') {
  quarn_model::Workbook wb;
  const auto text = quarn_core::Value::text(std::string(1'048'576, fill));
  for (std::uint32_t r = 0; r < 600; ++r) wb.sheet_mut(0)->set_value(r, 0, text);
  return wb;
}

// One output per case, so that the cases (each writes half a gigabyte
// before it stops) run in different shares of the suite.
struct Output {
  const char* name;
  const char* path;  // none: sheet.read, plain and formatted
  char fill;
  const char* message;
};

class OutputLimits : public ::testing::TestWithParam<Output> {};

TEST_P(OutputLimits, OneLongSharedTextStopsEveryOutputThatRepeatsIt) {
  const Output& c = GetParam();
  const quarn_model::Workbook wb = one_long_text(c.fill);
  if (c.path == nullptr) {
    auto s = open(wb);
    for (const bool formatted : {false, true})
      EXPECT_EQ(fail(*s, "sheet.read", Json{{"formatted", formatted}}).to_string(), c.message) << formatted;
    return;
  }
  auto bytes = io::save_bytes(wb, c.path);
  ASSERT_FALSE(bytes) << c.path << ": " << bytes->size() << " bytes";
  EXPECT_TRUE(bytes.error().to_string().starts_with(c.message)) << bytes.error().to_string();
  // XLSX holds the text once.
  auto xlsx = io::save_bytes(wb, "out.xlsx");
  ASSERT_TRUE(xlsx) << xlsx.error().to_string();
  EXPECT_LT(xlsx->size(), 100'000u);
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, OutputLimits,
    ::testing::Values(
        Output{"json", "out.json", 'q',
               "the JSON workbook would be more than 512 MiB, over the limit of 512 MiB; save it as .xlsx instead"},
        Output{"html", "out.html", '"', "the web page would be more than 512 MiB (stopped at row 86)"},
        Output{"csv", "out.csv", 'q', "the file is too large: the CSV would be more than 512 MiB"},
        Output{"read", nullptr, 'q',
               "A1:A600 holds more than the 512 MiB of text one read takes: read it in parts of at most 512 rows, "
               "such as A1:A512"}),
    [](const ::testing::TestParamInfo<Output>& output) { return std::string(output.param.name); });

}  // namespace
}  // namespace output_limit_test
}  // namespace quarn_engine::testing
