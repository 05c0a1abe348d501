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

// TEXT over durations (negative ones keep their sign, "h" beside "[h]"
// counts the whole hours, "m" after "s" reads minutes) and General with a
// minus sign outside its eleven characters give what the producers cached.
TEST(CorpusRecalc, TextOfDurationsAndGeneralMatchTheCachedValues) {
  QUARN_NEED_CORPUS(corpus);
  const auto calc_of = [&](const std::filesystem::path& path) {
    const Outcome r = run_cli({"check", "--json", path.string()});
    auto parsed = quarn_core::json::parse(r.out);
    EXPECT_TRUE(parsed) << r.out.substr(0, 2000);
    return parsed ? (*parsed)["files"][0]["calc"] : nlohmann::json();
  };
  const nlohmann::json elapsed = calc_of(corpus / "poi-test-data" / "ElapsedFormatTests.xlsx");
  EXPECT_EQ(elapsed["checked"], 234);
  EXPECT_EQ(elapsed["mismatched"], 0) << elapsed["mismatches"].dump();
  const nlohmann::json text = calc_of(corpus / "ironcalc-tests" / "calc_tests" / "TEXT" / "TEXT.xlsx");
  ASSERT_TRUE(text["mismatches"].is_array());
  for (const nlohmann::json& m : text["mismatches"]) EXPECT_NE(m["cell"], "NUMBERS!H7") << m.dump();
}

}  // namespace corpus_recalc_e2e_test
}  // namespace quarn_cli::testing
