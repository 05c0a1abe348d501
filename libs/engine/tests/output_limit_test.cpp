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

TEST(OutputLimits, OneLongSharedTextStopsEveryOutputThatRepeatsIt) {
  const quarn_model::Workbook wb = one_long_text(), quotes = one_long_text('"');
  struct Case {
    const char* path;
    const quarn_model::Workbook& wb;
    const char* message;
  };
  const Case cases[] = {
      {"out.json", wb, "the JSON workbook would be more than 512 MiB, over the limit of 512 MiB; save it as .xlsx instead"},
      {"out.html", quotes, "the web page would be more than 512 MiB (stopped at row 86)"},
      {"out.csv", wb, "the file is too large: the CSV would be more than 512 MiB"},
  };
  for (const Case& c : cases) {
    auto bytes = io::save_bytes(c.wb, c.path);
    ASSERT_FALSE(bytes) << c.path << ": " << bytes->size() << " bytes";
    EXPECT_TRUE(bytes.error().to_string().starts_with(c.message)) << bytes.error().to_string();
  }
  auto xlsx = io::save_bytes(wb, "out.xlsx");
  ASSERT_TRUE(xlsx) << xlsx.error().to_string();
  EXPECT_LT(xlsx->size(), 100'000u);

  auto s = open(one_long_text());
  for (const bool formatted : {false, true}) {
    EXPECT_EQ(fail(*s, "sheet.read", Json{{"formatted", formatted}}).to_string(),
              "invalid parameters for `sheet.read`: range holds more than 512 MiB of text; read it in parts")
        << formatted;
  }
}

}  // namespace
}  // namespace output_limit_test
}  // namespace quarn_engine::testing
