#include <gtest/gtest.h>

#include <set>
#include <string>

#include "functions/database/database.h"
#include "math_calls.h"

namespace database_functions_test {
namespace {

using namespace math_test;
using CE = CellError;

// Name, Amount, Year: five records.
Value table() {
  return arr(6, 3,
             {txt("Name"), txt("Amount"), num(2024),                     //
              txt("Apple"), num(10), num(1),                             //
              txt("application"), num(20), txt("5"),                     //
              txt("pineapple"), num(5), boolean(true),                   //
              txt("app"), txt(""), num(4),                               //
              txt("Banana"), num(30), empty()});
}

// A criteria range of a header row and the rows below it.
Arg crit(std::size_t rows, std::size_t cols, std::vector<Value> cells) { return ref(arr(rows, cols, std::move(cells))); }

TEST(DatabaseTable, Rows) {
  const auto rows = quarn_functions::database::specs();
  std::set<std::string_view> names;
  for (const auto& r : rows) {
    EXPECT_TRUE(names.insert(r.name).second) << r.name << " twice";
    EXPECT_TRUE(r.name.starts_with("D")) << r.name;
    EXPECT_EQ(r.category, quarn_functions::Category::Database) << r.name;
    EXPECT_EQ(r.min_args, 3u) << r.name;
    EXPECT_EQ(r.max_args, 3u) << r.name;
    EXPECT_EQ(r.kind_at(0), quarn_functions::kWhole) << r.name;
    EXPECT_FALSE(r.is_volatile) << r.name;
  }
  for (std::string_view name : {"DSUM", "DGET", "DVARP"}) EXPECT_TRUE(names.contains(name)) << name;
}

TEST(DatabaseSelect, CriteriaForms) {
  const Arg db = ref(table());
  const Arg amount = s("Amount");
  run_cases({
      // A header alone selects every record.
      {"DSUM", {db, amount, crit(1, 1, {txt("Name")})}, n(65)},
      // An empty criteria row selects every record whatever the others say.
      {"DSUM", {db, amount, crit(3, 1, {txt("Name"), txt("zzz"), empty()})}, n(65)},
      // A plain text is a prefix, case ignored: Apple, application, app.
      {"DSUM", {db, amount, crit(2, 1, {txt("Name"), txt("app")})}, n(30)},
      {"DCOUNTA", {db, val(empty()), crit(2, 1, {txt("Name"), txt("app")})}, n(3)},
      {"DSUM", {db, amount, crit(2, 1, {txt("Name"), txt("=app")})}, n(0)},
      {"DCOUNTA", {db, s("Name"), crit(2, 1, {txt("Name"), txt("=APP")})}, n(1)},
      {"DSUM", {db, amount, crit(2, 1, {txt("Name"), txt("*apple")})}, n(15)},
      {"DSUM", {db, amount, crit(2, 1, {txt("Amount"), txt(">=10")})}, n(60)},
      {"DSUM", {db, amount, crit(2, 1, {txt("Amount"), txt("10")})}, n(10)},  // a number, not a prefix
      {"DSUM", {db, amount, crit(2, 1, {txt("Amount"), num(20)})}, n(20)},
      {"DSUM", {db, amount, crit(2, 1, {txt("2024"), boolean(true)})}, n(5)},  // a number header by its text
      {"DSUM", {db, amount, crit(2, 1, {num(2024), num(4)})}, n(0)},
      // Two conditions in one row must both hold; two rows are alternatives.
      {"DSUM", {db, amount, crit(2, 2, {txt("Name"), txt("Amount"), txt("a"), txt("<15")})}, n(10)},
      {"DSUM", {db, amount, crit(3, 1, {txt("Name"), txt("Banana"), txt("pine")})}, n(35)},
      // A condition under an empty header is computed; without an answer nothing matches.
      {"DCOUNT", {db, val(empty()), crit(2, 1, {empty(), txt("x")})}, n(0)},
      {"DCOUNT", {db, val(empty()), crit(2, 1, {txt("Nope"), txt("x")})}, n(0)},
  });
}

TEST(DatabaseSelect, FieldArgument) {
  const Arg db = ref(table());
  const Arg all = crit(1, 1, {txt("Name")});
  run_cases({
      {"DSUM", {db, a(2.9), all}, n(65)},
      {"DSUM", {db, a(0.9), all}, e(CE::Value)},
      {"DSUM", {db, a(4), all}, e(CE::Value)},
      {"DSUM", {db, s("  amount "), all}, n(65)},
      {"DSUM", {db, s("2024"), all}, n(5)},
      {"DSUM", {db, s("Missing"), all}, e(CE::Value)},
      {"DSUM", {db, b(true), all}, e(CE::Value)},
      {"DSUM", {db, er(CE::NA), all}, e(CE::NA)},
      {"DSUM", {db, val(empty()), all}, e(CE::Value)},
      // A field of several cells names no column; one cell of a range does.
      {"DSUM", {db, ra({2, 1}), all}, e(CE::Value)},
      {"DCOUNT", {db, ra({2, 1}), all}, e(CE::Value)},
      {"DSUM", {db, ra({2}), all}, n(65)},
      {"DSUM", {er(CE::Ref), s("Amount"), er(CE::NA)}, e(CE::Ref)},
      {"DSUM", {db, er(CE::Div0), er(CE::NA)}, e(CE::NA)},
  });
}

TEST(DatabaseFolds, EveryFunction) {
  const Arg db = ref(table());
  const Arg all = crit(1, 1, {txt("Name")});
  const Arg none = crit(2, 1, {txt("Name"), txt("zzz")});
  const Arg year = s("2024");
  // Amounts: 10, 20, 5, "", 30 (numbers 10, 20, 5, 30).
  run_cases({
      {"DAVERAGE", {db, s("Amount"), all}, n(16.25)},
      {"DMAX", {db, s("Amount"), all}, n(30)},
      {"DMIN", {db, s("Amount"), all}, n(5)},
      {"DPRODUCT", {db, s("Amount"), all}, n(30000)},
      {"DVARP", {db, s("Amount"), all}, n(92.1875)},
      {"DVAR", {db, s("Amount"), all}, n(92.1875 * 4 / 3)},
      {"DSTDEVP", {db, s("Amount"), all}, n(std::sqrt(92.1875))},
      {"DSTDEV", {db, s("Amount"), all}, n(std::sqrt(92.1875 * 4 / 3))},
      {"DCOUNT", {db, val(empty()), all}, n(5)},
      {"DCOUNT", {db, ref(empty()), all}, n(5)},
      {"DCOUNT", {db, year, all}, n(2)},  // TRUE and the text 5 are not numbers
      {"DCOUNTA", {db, year, all}, n(4)},
      {"DCOUNTA", {db, s("Amount"), all}, n(5)},  // the empty text counts
      {"DAVERAGE", {db, s("Amount"), none}, e(CE::Div0)},
      {"DSUM", {db, s("Amount"), none}, n(0)},
      {"DMAX", {db, s("Amount"), none}, n(0)},
      {"DPRODUCT", {db, s("Amount"), none}, n(0)},
      {"DVAR", {db, s("Amount"), crit(2, 1, {txt("Name"), txt("Banana")})}, e(CE::Div0)},
      {"DVARP", {db, s("Amount"), crit(2, 1, {txt("Name"), txt("Banana")})}, n(0)},
      {"DSTDEVP", {db, s("Amount"), none}, e(CE::Div0)},
      {"DMAX", {db, val(empty()), all}, e(CE::Value)},
      {"DGET", {db, s("Amount"), crit(2, 1, {txt("Name"), txt("Banana")})}, n(30)},
      {"DGET", {db, s("Amount"), crit(2, 1, {txt("Name"), txt("=app")})}, e(CE::Value)},  // blank field
      {"DGET", {db, s("Amount"), crit(3, 1, {txt("Name"), txt("=app"), txt("pine")})}, n(5)},
      {"DGET", {db, s("Amount"), all}, e(CE::Num)},
      {"DGET", {db, s("Name"), crit(2, 1, {txt("Amount"), num(20)})}, t("application")},
      {"DSUM", {ref(arr(2, 1, {txt("x"), num(1e308)})), a(1), crit(3, 1, {txt("x"), num(1e308), num(1e308)})},
       n(1e308)},
      {"DSUM", {ref(arr(3, 1, {txt("x"), num(1e308), num(1e308)})), a(1), crit(1, 1, {txt("x")})}, e(CE::Num)},
  });
  // A database of its header row alone is refused by every function.
  const Arg header = ref(txt("Amount"));
  const Arg header_row = ref(arr(1, 2, {txt("Amount"), txt("Year")}));
  run_cases({
      {"DSUM", {header, a(1), all}, e(CE::Value)},
      {"DCOUNT", {header, a(1), all}, e(CE::Value)},
      {"DCOUNTA", {header_row, val(empty()), all}, e(CE::Value)},
      {"DGET", {header, a(1), all}, e(CE::Value)},
      {"DVAR", {header_row, a(1), all}, e(CE::Value)},
      {"DVARP", {header_row, a(1), all}, e(CE::Value)},
      {"DSTDEV", {header_row, s("Year"), all}, e(CE::Value)},
      {"DSTDEVP", {header_row, s("Year"), all}, e(CE::Value)},
  });
}

TEST(DatabaseSelect, LogicalHeadersReadAsTheirWord) {
  // Headers: TRUE, 1, "true"; the first header that reads "true" wins.
  const Value db = arr(4, 4,
                       {boolean(true), num(1), txt("true"), txt("V"),  //
                        txt("a"), txt("b"), txt("b"), num(10),         //
                        txt("b"), txt("a"), txt("b"), num(20),         //
                        txt("A"), txt("b"), txt("a"), num(40)});
  run_cases({
      {"DSUM", {ref(db), s("V"), crit(2, 1, {boolean(true), txt("a")})}, n(50)},
      {"DSUM", {ref(db), s("V"), crit(2, 1, {txt("TRUE"), txt("<>a")})}, n(20)},
      {"DSUM", {ref(db), s("V"), crit(2, 1, {num(1), txt("a")})}, n(20)},
      {"DVAR", {ref(db), s("V"), crit(2, 1, {boolean(true), txt("a")})}, n(450)},
      {"DGET", {ref(db), s("true"), crit(2, 1, {txt("V"), num(40)})}, t("A")},
      {"DSUM", {ref(db), s("V"), crit(2, 1, {boolean(false), txt("a")})}, n(0)},
  });
}

// A context answering computed criteria: a record passes when its Amount
// (column 1) is above 12.
class ComputedCtx : public fn_test::FixedCtx {
 public:
  std::optional<bool> computed_criterion(std::size_t row, std::size_t col, const Array& database,
                                         std::size_t record) override {
    seen.push_back({row, col, record});
    const Value* v = database.at(record, 1);
    return v && v->is_number() && v->as_number() > 12;
  }
  struct Seen {
    std::size_t row, col, record;
  };
  std::vector<Seen> seen;
};

TEST(DatabaseSelect, ComputedCriteriaAskTheContext) {
  ComputedCtx ctx;
  const std::vector<Arg> args = {ref(table()), s("Amount"), crit(2, 2, {txt("Name"), empty(), txt("a"), txt("=x")})};
  const auto sel = quarn_functions::database::select(args, ctx);
  ASSERT_TRUE(sel);
  // Names beginning with "a" (records 1, 2, 4), then the computed test: 20 only.
  EXPECT_EQ(sel->records, (std::vector<std::size_t>{2}));
  // The computed condition is asked only for records whose first condition held.
  ASSERT_EQ(ctx.seen.size(), 3u);
  EXPECT_EQ(ctx.seen[0].row, 1u);
  EXPECT_EQ(ctx.seen[0].col, 1u);
  EXPECT_EQ(ctx.seen[2].record, 4u);
  EXPECT_EQ(quarn_functions::database::find_column(table().as_array(), "2024"), std::optional<std::size_t>(2));
  EXPECT_EQ(quarn_functions::database::find_column(table().as_array(), "2024.0"), std::nullopt);
}

}  // namespace
}  // namespace database_functions_test
