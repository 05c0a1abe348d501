// Workbooks of the shared corpus whose formulas once came out other than
// their producer computed them: `check` must find every cached value again.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "binary.h"
#include "core/json.h"
#include "xlsx/tests/corpus/corpus_files.h"

namespace quarn_cli::testing {
namespace corpus_recalc_e2e_test {

// Tables whose rows look up the rows above them by name (VLOOKUP over
// ClmCosts, OFFSET and INDEX over named ranges): no circle, so no #CIRC!.
TEST(CorpusRecalc, LookupsDownTheirOwnTableMatchTheCachedValues) {
  QUARN_NEED_CORPUS(corpus);
  const std::string path = (corpus / "poi-test-data" / "15228.xls").string();
  const Outcome r = run_cli({"check", "--json", path});
  EXPECT_EQ(r.code, 0) << r.out.substr(0, 2000);
  auto parsed = quarn_core::json::parse(r.out);
  ASSERT_TRUE(parsed) << r.out.substr(0, 2000);
  const nlohmann::json& calc = (*parsed)["files"][0]["calc"];
  EXPECT_EQ(calc["checked"], 11240);
  EXPECT_EQ(calc["mismatched"], 0) << calc["mismatches"].dump();
}

}  // namespace corpus_recalc_e2e_test
}  // namespace quarn_cli::testing
