// A small package with one long shared text in many cells: every output that
// repeats the text per cell stops at its limit with a message, having
// written next to nothing, while the outputs that share it stay small.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/value.h"
#include "engine/io/save.h"
#include "model/workbook.h"
#include "quarn-cli/tests/binary.h"

namespace output_limit_e2e_test {
namespace {

namespace fs = std::filesystem;
using quarn_cli::testing::Outcome;
using quarn_cli::testing::run_cli;
using quarn_cli::testing::TempDir;

// 600 cells of one 1 MiB text: 600 MiB wherever the text is written per
// cell, past every 512 MiB limit.
std::string package_with_one_long_text() {
  quarn_model::workbook::Workbook wb;
  const auto text = quarn_core::Value::text(std::string(1'048'576, 'q'));
  for (std::uint32_t r = 0; r < 600; ++r) wb.sheet_mut(0)->set_value(r, 0, text);
  return *quarn_engine::io::save_bytes(wb, "long.xlsx");
}

TEST(OutputLimits, OneLongSharedTextStopsEveryOutputThatRepeatsIt) {
  TempDir dir;
  const std::string book = dir.path("long.xlsx");
  const std::string bytes = package_with_one_long_text();
  ASSERT_LT(bytes.size(), 100'000u);
  dir.write("long.xlsx", bytes);

  struct Case {
    std::vector<std::string> args;
    std::string output;  // the file a conversion would write, if any
    std::string message;
  };
  const std::string read_limit =
      "quarn-cli: invalid parameters for `sheet.read`: range holds more than 512 MiB of text; read it in parts\n";
  const Case cases[] = {
      {{"cat", book}, "", read_limit},
      {{"cat", "--csv", book}, "", read_limit},
      {{"run", "--in", book, "--print", "used", "--quiet"}, "", read_limit},
      {{"convert", book, dir.path("out.json")}, "out.json",
       "quarn-cli: the JSON workbook would be more than 512 MiB, over the limit of 512 MiB; save it as .xlsx "
       "instead\n"},
      {{"convert", book, dir.path("out.html")}, "out.html",
       "quarn-cli: the web page would be more than 512 MiB (stopped at row 5"},
      {{"convert", book, dir.path("out.csv")}, "out.csv", "quarn-cli: the file is too large: the CSV would be more"},
  };
  for (const Case& c : cases) {
    const Outcome r = run_cli(c.args);
    EXPECT_EQ(r.code, 1) << c.args[0] << " " << c.args[1];
    EXPECT_TRUE(r.err.starts_with(c.message)) << r.err.substr(0, 500);
    // Measured by what was written: nothing of the text reached the output.
    EXPECT_LT(r.out.size() + r.err.size(), 4096u) << c.args[1];
    if (!c.output.empty()) {
      EXPECT_FALSE(fs::exists(dir.path(c.output))) << c.output;
    }
  }

  // The outputs that hold the text once stay about as small as the package.
  const Outcome info = run_cli({"info", book});
  EXPECT_EQ(info.code, 0) << info.err;
  const Outcome saved = run_cli({"convert", book, dir.path("again.xlsx")});
  EXPECT_EQ(saved.code, 0) << saved.err;
  EXPECT_LT(fs::file_size(dir.path("again.xlsx")), 100'000u);
}

}  // namespace
}  // namespace output_limit_e2e_test
