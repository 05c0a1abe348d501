// Every worksheet function this system computes has a spelling in the files
// it reads and writes: a BIFF8 function number (the functions of the older
// format, which files store by plain name) or the "_xlfn." prefix of the
// newer ones. A function in neither table would be written so that other
// programs take it for an unknown name.

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "calc/eval/special.h"
#include "formula/file_names.h"
#include "functions/registry.h"
#include "xlsx/xls/formula.h"

namespace quarn_engine::testing {
namespace function_file_names_test {
namespace {

std::set<std::string, std::less<>> biff_names() {
  std::set<std::string, std::less<>> names;
  for (std::uint32_t n = 0; n <= 0xFFFF; ++n)
    if (const auto row = quarn_xlsx::xls::formula::function(static_cast<std::uint16_t>(n)))
      names.emplace(row->name);
  return names;
}

std::vector<std::string> computed_functions() {
  std::vector<std::string> names;
  for (const auto& row : quarn_functions::all()) names.emplace_back(row.name);
  for (const std::string_view name : quarn_calc::eval::special::kSpecialForms) names.emplace_back(name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

TEST(FunctionFileNames, EveryComputedFunctionHasAFileSpelling) {
  const auto biff = biff_names();
  const auto names = quarn_formula::file_names::plain_newer_names();
  const auto plain = std::set<std::string_view>(names.begin(), names.end());
  std::vector<std::string> unclassified, doubly;
  for (const auto& name : computed_functions()) {
    const bool old = biff.contains(name) || plain.contains(name);
    const bool prefixed = quarn_formula::file_names::file_function_name(name).has_value();
    if (!old && !prefixed) unclassified.push_back(name);
    if (old && prefixed) doubly.push_back(name);
  }
  EXPECT_TRUE(unclassified.empty()) << "no file spelling: " << ::testing::PrintToString(unclassified);
  EXPECT_TRUE(doubly.empty()) << "both plain and prefixed: " << ::testing::PrintToString(doubly);
}

// The plain names besides the numbered set name only functions this
// system computes and the older format does not number, so that they cannot
// hide a name that needs a prefix; the numbered set is found by name too.
TEST(FunctionFileNames, PlainListsNameComputedFunctionsOnly) {
  const auto biff = biff_names();
  for (const std::string& name : biff) EXPECT_TRUE(quarn_formula::file_names::numbered(name)) << name;
  EXPECT_FALSE(quarn_formula::file_names::numbered("XLOOKUP"));
  for (const std::string_view name : quarn_formula::file_names::plain_newer_names()) {
    EXPECT_NE(quarn_functions::lookup(name), nullptr) << name;
    EXPECT_FALSE(biff.contains(name)) << name;
  }
}

}  // namespace
}  // namespace function_file_names_test
}  // namespace quarn_engine::testing
