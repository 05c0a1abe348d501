// Formulas calling a function the engine cannot compute (a macro function,
// one of another program): a full recalculation leaves the value the file
// cached, so readers of it compute from that value too, until an input of
// the formula changes.

#include <gtest/gtest.h>

#include "recalc_support.h"

namespace recalc_unknown_test {
namespace {

using namespace recalc_test;
using quarn_calc::Calc;

// A formula cell with the value a file cached for it.
void cached(Workbook& wb, std::string_view a1, std::string_view formula, Value v) {
  put(wb, a1, formula);
  const CellRef p = at(a1);
  wb.sheet_mut(0)->cells.get_mut(p.row, p.col)->value = std::move(v);
}

TEST(RecalcUnknownCalls, KeepTheirCachedValueUntilAnInputChanges) {
  Workbook wb = book();
  put(wb, "A1", "2");
  cached(wb, "B1", "=MyMacro(A1)", Value::number(3));
  cached(wb, "B2", "=B1*2", Value::number(0));
  cached(wb, "B3", "=SUM(A1)", Value::number(99));
  cached(wb, "B4", "=LET(f,LAMBDA(x,x+1),f(A1))", Value::number(0));
  cached(wb, "B5", "=NoSuchName+1", Value::number(4));
  cached(wb, "B6", "=IFERROR(Other.Fn(A1),-1)", Value::number(8));
  cached(wb, "B7", "=Unknown(A1)", Value());
  Calc calc;
  calc.recalc_all(wb);
  EXPECT_EQ(val(wb, "B1"), Value::number(3));
  EXPECT_EQ(val(wb, "B2"), Value::number(6));  // reads the kept value
  EXPECT_EQ(val(wb, "B3"), Value::number(2));
  EXPECT_EQ(val(wb, "B4"), Value::number(3));  // a name the formula binds
  EXPECT_TRUE(is_err(val(wb, "B5"), CellError::Name));  // no unknown function
  EXPECT_EQ(val(wb, "B6"), Value::number(-1));  // no #NAME? shown
  EXPECT_TRUE(is_err(val(wb, "B7"), CellError::Name));  // nothing cached
  // The cells whose cached values stand.
  EXPECT_EQ(calc.cached_unknown.size(), 1u);
  EXPECT_TRUE(calc.cached_unknown.contains(key("B1")));
  // Again in full: still the cached value.
  calc.recalc_all(wb);
  EXPECT_EQ(val(wb, "B1"), Value::number(3));

  put(wb, "A1", "5");
  calc.cells_changed(wb, {key("A1")});
  EXPECT_TRUE(is_err(val(wb, "B1"), CellError::Name));
  EXPECT_TRUE(is_err(val(wb, "B2"), CellError::Name));
  EXPECT_TRUE(calc.cached_unknown.empty());
  calc.recalc_all(wb);
  EXPECT_TRUE(is_err(val(wb, "B1"), CellError::Name));
}

}  // namespace
}  // namespace recalc_unknown_test
