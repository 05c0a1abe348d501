#pragma once
// Workbooks made through the binary and the XLSX files it saved read back
// into the model, for the end-to-end tests of the command groups.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "binary.h"
#include "model/workbook.h"
#include "xlsx/ooxml/read.h"

namespace quarn_cli::testing {

// `quarn-cli run --quiet` over the commands, on the file `in` (empty: a new
// workbook), saved to `out`; gives `out` back.
inline std::string run_and_save_to(const std::string& in, const std::vector<std::string>& cmds,
                                   const std::string& out) {
  std::vector<std::string> args = {"run", "--quiet"};
  if (!in.empty()) {
    args.push_back("--in");
    args.push_back(in);
  }
  args.push_back("--out");
  args.push_back(out);
  for (const auto& c : cmds) {
    args.push_back("--cmd");
    args.push_back(c);
  }
  const Outcome r = run_cli(args);
  EXPECT_EQ(r.code, 0) << r.err;
  return out;
}

// The saved package read back; with `quietly`, a warning of the reader fails
// the test too.
inline quarn_model::workbook::Workbook read_saved_xlsx(const std::string& path, bool quietly = false) {
  auto read = quarn_xlsx::read::read_xlsx(slurp(path), [](std::string_view) { return true; });
  EXPECT_TRUE(read.has_value());
  if (quietly && read && !read->report.warnings().empty()) ADD_FAILURE() << read->report.warnings().front();
  return read ? std::move(read->workbook) : quarn_model::workbook::Workbook();
}

}  // namespace quarn_cli::testing
