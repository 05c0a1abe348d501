/*
 * Looks up function names with array_native and gives_array and compares both answers with one
 * table. The answers are independent: MMULT is true for both, SUMPRODUCT only for the first,
 * SEQUENCE only for the second.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "formula/array_functions.h"

namespace quarn_formula::array_functions {
namespace array_functions_test {
namespace {

TEST(ArrayFunctions, NamesAnswerAtBothEndsOfTheTableAndBetween) {
  struct Case {
    std::string_view name;
    bool native;
    bool gives;
  };
  // Matching is by exact case, so "mmult" misses; unknown and empty names answer false twice.
  for (const Case& c : {Case{"ANCHORARRAY", false, true}, Case{"WRAPROWS", false, true}, Case{"MMULT", true, true},
                        Case{"SUMPRODUCT", true, false}, Case{"MDETERM", true, false}, Case{"SEQUENCE", false, true},
                        Case{"SUM", false, false}, Case{"A", false, false}, Case{"ZZZ", false, false},
                        Case{"mmult", false, false}, Case{"", false, false}}) {
    EXPECT_EQ(array_native(c.name), c.native) << c.name;
    EXPECT_EQ(gives_array(c.name), c.gives) << c.name;
  }
}

}  // namespace
}  // namespace array_functions_test
}  // namespace quarn_formula::array_functions
