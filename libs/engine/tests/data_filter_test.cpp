// AutoFilter: switching it on and off (and a table's buttons), the criteria
// of one column, clearing and reapplying, custom conditions with wildcards,
// top and average items, and the refusals.

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/autofilter.h"
#include "engine/base/display.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/features/filter.h"
#include "model/features/protection.h"
#include "model/features/table.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace data_filter_test {
namespace {

using quarn_core::CellError;
using quarn_core::RangeRef;
using quarn_model::Sheet;
namespace features = quarn_model::features;

// Runs the filter commands on small in-memory workbooks and checks which rows end up hidden and
// what the sheet stores. Most tests build a workbook with `list`, open a session on it, send
// commands through `ok` or `fail`, and read the outcome back with `sheet_of` and `shown`. The
// sheet keeps its filter from one command to the next, so the steps inside a test depend on their
// order. The last test leaves the session out: it calls `autofilter::apply_filter` on random
// workbooks and compares the rows with the verdicts of `passes_plainly`.
RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }
// Only the name is set; the other fields of the table column keep their defaults.
features::TableColumn column(std::string name) {
  features::TableColumn c;
  c.name = std::move(name);
  return c;
}
// Looks the sheet up again at each call, so a check reads the state after the latest command and
// not a reference taken before it.
const Sheet& sheet_of(const Session& s) { return *s.active_doc()->workbook->sheet(0); }

// A1 "Item", B1 "Qty"; rows 2..: the given items and quantities.
Workbook list(const std::vector<Value>& items, const std::vector<Value>& qty = {}) {
  // Item i goes to sheet row i + 2, below the header. Where `qty` is too short, the quantity is
  // the item's own index, so three items without quantities put 0, 1, 2 in B2:B4.
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::text("Item"));
  sh.set_value(0, 1, Value::text("Qty"));
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    // An empty item leaves no cell in column A, which is what a blank means to the filter; column
    // B still gets its quantity, so the row isn't empty as a whole.
    if (!items[i].is_empty()) sh.set_value(i + 1, 0, items[i]);
    sh.set_value(i + 1, 1, i < qty.size() ? qty[i] : Value::number(i));
  }
  return wb;
}

// Which data rows (1-based from the first data row) are visible.
std::vector<bool> shown(const Session& s, std::uint32_t n) {
  // Starts at row index 1 because the header is expected in the sheet's first row. Element 0 of
  // the result is therefore sheet row 2; a filter with its header further down would be read
  // wrongly here.
  std::vector<bool> out;
  for (std::uint32_t r = 1; r <= n; ++r) out.push_back(!sheet_of(s).is_row_hidden(r));
  return out;
}

TEST(Filter, ToggleInstallsAndRemoves) {
  auto s = open(list({Value::text("a"), Value::text("b"), Value::text("c")}));
  // A single cell inside the list, A3, is enough: without a `range` the command takes the whole
  // block around it, A1:B4.
  s->active_doc()->selection = Selection::at(2, 0);
  EXPECT_EQ(ok(*s, "data.filter"), (Json{{"filter", true}, {"range", "A1:B4"}}));
  ASSERT_TRUE(sheet_of(*s).autofilter);
  // `hiddenRows` counts the rows the criterion hides: "a" and "c" go, "b" stays.
  EXPECT_EQ(ok(*s, "data.filterBy", {{"column", "A"}, {"values", {"b"}}}), (Json{{"hiddenRows", 2}}));
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{false, true, false}));
  // Off again: the rows it hid come back.
  EXPECT_EQ(ok(*s, "data.filter"), (Json{{"filter", false}}));
  EXPECT_FALSE(sheet_of(*s).autofilter);
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{true, true, true}));

  // A header row selected alone takes in the region below it; a one-row
  // `range` stays one row.
  s->active_doc()->selection = Selection::range(R("A1:B1"));
  EXPECT_EQ(ok(*s, "data.filter"), (Json{{"filter", true}, {"range", "A1:B4"}}));
  // Turns the filter off again, so that the next call starts from a sheet without one and installs
  // instead of removing.
  ok(*s, "data.filter");
  EXPECT_EQ(ok(*s, "data.filter", {{"range", "A1:B1"}}), (Json{{"filter", true}, {"range", "A1:B1"}}));
}

TEST(Filter, TableButtonsFlipAndProtectionRefuses) {
  Workbook wb = list({Value::text("a"), Value::text("b")});
  features::Table t;
  t.name = "T";
  t.range = R("A1:B3");
  t.columns = {column("Item"), column("Qty")};
  // The table starts with a criterion on its first column so that the test can see the flip empty
  // the list, not just find it empty.
  t.filter = {{0, features::FilterCriterion{}}};
  wb.sheet_mut(0)->tables = {t};
  auto s = open(std::move(wb));
  // B2 lies inside the table, and that decides the case: the table's own buttons flip, while the
  // `range` in the call, D1:E4, is passed over. The result is null and no filter appears on the
  // sheet itself.
  s->active_doc()->selection = Selection::at(1, 1);
  EXPECT_TRUE(ok(*s, "data.filter", {{"range", "D1:E4"}}).is_null());
  EXPECT_FALSE(sheet_of(*s).tables[0].filter_button);
  EXPECT_TRUE(sheet_of(*s).tables[0].filter.empty());
  EXPECT_FALSE(sheet_of(*s).autofilter);

  Workbook locked = list({Value::text("a")});
  locked.sheet_mut(0)->protection = features::SheetProtection{};
  // A filter is already installed, so the refusals below come from the protection and not from
  // there being nothing to filter by.
  locked.sheet_mut(0)->autofilter = features::AutoFilter{R("A1:B2"), {}};
  auto p = open(std::move(locked));
  // Kept to compare pointers afterwards: a refused command must leave the very same workbook
  // object in place, which is stricter than equal contents.
  const auto before = p->active_doc()->workbook;
  const std::string refusal = "Filtering isn't allowed on this protected sheet (Review \u203a Unprotect Sheet).";
  EXPECT_EQ(fail(*p, "data.filter").to_string(), refusal);
  EXPECT_EQ(fail(*p, "data.filterBy", {{"column", "A"}, {"values", {"a"}}}).to_string(), refusal);
  EXPECT_EQ(p->active_doc()->workbook, before);
  // Clearing and reapplying aren't refused on this sheet. Its filter has no criteria, and both
  // commands answer null.
  EXPECT_TRUE(ok(*p, "data.clearFilter").is_null());
  EXPECT_TRUE(ok(*p, "data.reapply").is_null());
}

TEST(Filter, ValuesBlanksAndColumns) {
  // The data rows in order: two spellings of apple, a row with no item, a single space, an error
  // value and a word that begins with a non-ASCII capital. The expectations below list them in
  // this order.
  auto s = open(list({Value::text("Apple"), Value::text("APPLE"), Value(), Value::text(" "),
                      Value::error(CellError::NA), Value::text("\u00c4PPLE")}));
  ok(*s, "data.filter", {{"range", "A1:B7"}});
  ok(*s, "data.filterBy", {{"column", 0}, {"values", {"apple", "#n/a", "\u00e4pple"}}});
  EXPECT_EQ(shown(*s, 6), (std::vector<bool>{true, true, false, false, true, false}));
  ok(*s, "data.filterBy", {{"column", "A"}, {"values", Json::array()}, {"blanks", true}});
  // Only the row without a value counts as blank. The fourth row holds a space, which is text, and
  // stays hidden.
  EXPECT_EQ(shown(*s, 6), (std::vector<bool>{false, false, true, false, false, false}));
  // blanks without values removes the column's criterion.
  ok(*s, "data.filterBy", {{"column", "A"}, {"blanks", true}});
  // Just the criterion goes; the filter stays installed, which is why it can still be dereferenced
  // here.
  EXPECT_TRUE(sheet_of(*s).autofilter->criteria.empty());
  EXPECT_EQ(shown(*s, 6), std::vector<bool>(6, true));

  // C is the first column past A1:B7, so the range check has to exclude its end properly.
  EXPECT_EQ(fail(*s, "data.filterBy", {{"column", "C"}, {"values", {"x"}}}).to_string(),
            "invalid parameters for `data.filterBy`: column outside the filter range");
  EXPECT_EQ(fail(*s, "data.filterBy", {{"values", {"x"}}}).to_string(),
            "invalid parameters for `data.filterBy`: missing `column`");
  // 4294967295 is the largest 32-bit number, and adding one to it would wrap to 0, a column inside
  // the range. It must be refused just as C is.
  EXPECT_EQ(fail(*s, "data.filterBy", {{"column", 4294967295u}}).to_string(),
            "invalid parameters for `data.filterBy`: column outside the filter range");
}

TEST(Filter, CustomConditions) {
  // The value and its shown text are passed separately since both take part: the value tells
  // numbers from texts, and the text is what a wildcard is matched against.
  struct Case {
    std::string op, operand;
    Value v;
    std::string text;
    bool ok;
  };
  // A numeric operand compares with numbers alone, so the text "12" isn't greater than 10. Texts
  // compare without regard to case: "Z" is above "m", though its character code is lower. A
  // wildcard reads the shown text, so "1*" takes the number 100. Blanks around an operand are
  // dropped, and " 10 " then equals the number 10 but not the text "10". An empty operand with "="
  // matches an empty cell, and a tilde before an ordinary letter stands for itself.
  const Case cases[] = {
      {">", "10", Value::number(12), "12", true},       {">", "10", Value::number(10), "10", false},
      {">", "10", Value::text("12"), "12", false},      {">", "m", Value::text("n"), "n", true},
      {">", "m", Value::text("Z"), "Z", true},          {">", "m", Value::text("a"), "a", false},
      {"=", "1*", Value::number(100), "100", true},     {"=", "1*", Value::text("1a"), "1a", true},
      {"=", "1*", Value::number(21), "21", false},      {"<>", "1*", Value::number(21), "21", true},
      {"=", "", Value(), "", true},                     {"<>", "", Value::text("x"), "x", true},
      {"=", " 10 ", Value::number(10), "10", true},     {"=", " 10 ", Value::text("10"), "10", false},
      {"contains", "AN", Value::text("banana"), "banana", true},
      {"!=", "q", Value::text("x"), "x", true},         {"=", "a~b", Value::text("a~b"), "a~b", true},
      {"beginsWith", "BA", Value::text("banana"), "banana", true},
      {"endsWith", "x", Value::text("banana"), "banana", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(autofilter::custom_ok(c.v, c.text, c.op, c.operand, quarn_core::DateSystem::D1900), c.ok)
        << c.op << " " << c.operand << " " << c.text;

  auto s = open(list({Value::text("banana"), Value::text("apple"), Value::text("cherry")},
                     {Value::number(5), Value::number(15), Value::number(25)}));
  ok(*s, "data.filter", {{"range", "A1:B4"}});
  // With `and` false one condition is enough: 5 is below 10 and 25 is above 20, while 15 meets
  // neither and its row is hidden.
  ok(*s, "data.filterBy", {{"column", "B"}, {"custom", {{"op", "<"}, {"value", 10}, {"op2", ">"}, {"value2", 20},
                                                        {"and", false}}}});
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{true, false, true}));
  // Criteria on two columns: a row must pass both.
  ok(*s, "data.filterBy", {{"column", "A"}, {"custom", {{"op", "contains"}, {"value", "an"}}}});
  // The cherry row passes on column B with 25 but has no "an" in column A, so it goes. The apple
  // row had already failed on B.
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{true, false, false}));
  // Values changed: shown as they were until reapplied.
  ok(*s, "cell.set", {{"cell", "B4"}, {"input", "7"}});
  // The last row now holds "mango" and 7 and would pass both criteria, but editing a cell doesn't
  // run the filter again, so it stays hidden.
  ok(*s, "cell.set", {{"cell", "A4"}, {"input", "mango"}});
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{true, false, false}));
  // Tests the stored criteria against the present values: 7 is below 10 and "mango" contains "an",
  // so the last row returns.
  ok(*s, "data.reapply");
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{true, false, true}));
  // Clearing drops the criteria and shows the rows again but leaves the filter itself on the
  // sheet, unlike `data.filter`, which takes it off.
  ok(*s, "data.clearFilter");
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{true, true, true}));
  EXPECT_TRUE(sheet_of(*s).autofilter->criteria.empty());
  // One undo step per command.
  ok(*s, "edit.undo");
  // The undo takes back the clearing alone. What returns is the state after the reapply, with
  // mango shown, and not the one before the cells were edited.
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{true, false, true}));
}

// A custom condition whose operator the filter does not test is refused,
// naming those it does, and nothing is filtered.
TEST(Filter, UnknownOperatorsAreRefused) {
  auto s = open(list({Value::text("banana"), Value::text("apple"), Value::text("cherry")},
                     {Value::number(5), Value::number(15), Value::number(25)}));
  ok(*s, "data.filter", {{"range", "A1:B4"}});
  // The tail shared by the refusals below. Its wording and order belong to the expected message,
  // so an operator added to the filter has to be added here too.
  const std::string takes = "; it takes: =, <>, >, <, >=, <=, contains, notContains, beginsWith, endsWith";
  struct Case {
    Json custom;
    std::string refusal;
  };
  // An unknown word, a stray character, an operator that isn't text (quoted back as a bare 5), and
  // a bad second operator behind a good first one. The last shows that `op2` is checked as
  // strictly as `op` and named in its own right.
  const Case cases[] = {
      {{{"op", "greaterThan"}, {"value", "1"}}, "`custom.op` cannot be \"greaterThan\"" + takes},
      {{{"op", "~"}, {"value", "1"}}, "`custom.op` cannot be \"~\"" + takes},
      {{{"op", 5}, {"value", "1"}}, "`custom.op` cannot be 5" + takes},
      {{{"op", ">"}, {"value", "1"}, {"op2", "lessThan"}, {"value2", "9"}}, "`custom.op2` cannot be \"lessThan\"" + takes},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fail(*s, "data.filterBy", {{"column", "B"}, {"custom", c.custom}}).to_string(),
              "invalid parameters for `data.filterBy`: " + c.refusal);
  // The refusals share one session, so a criterion stored by any of them before it failed would
  // still be here.
  EXPECT_TRUE(sheet_of(*s).autofilter->criteria.empty());
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{true, true, true}));
  // Without an operator the condition is "=".
  ok(*s, "data.filterBy", {{"column", "B"}, {"custom", {{"value", 15}}}});
  EXPECT_EQ(shown(*s, 3), (std::vector<bool>{false, true, false}));
}

TEST(Filter, TopItemsAndAverages) {
  // Puts the numbers in column B and the same text, "x", in column A. A criterion on A therefore
  // meets texts alone, which the end of the test uses.
  const auto numbers = [](std::vector<double> v) {
    std::vector<Value> items(v.size(), Value::text("x")), qty;
    for (double d : v) qty.push_back(Value::number(d));
    return open(list(items, qty));
  };
  auto s = numbers({5, 5, 5, 1});
  ok(*s, "data.filter", {{"range", "A1:B5"}});
  ok(*s, "data.filterBy", {{"column", "B"}, {"top", {{"count", 2}}}});
  // The second largest of 5, 5, 5, 1 is 5, and each row that reaches it passes. Ties can thus show
  // more rows than were asked for: three for a count of 2.
  EXPECT_EQ(shown(*s, 4), (std::vector<bool>{true, true, true, false}));
  ok(*s, "data.filterBy", {{"column", "B"}, {"top", {{"count", 2}, {"bottom", true}}}});
  // From the bottom the second smallest value is 5, and all four numbers are at or below it, so
  // nothing is hidden.
  EXPECT_EQ(shown(*s, 4), (std::vector<bool>(4, true)));
  // A count of 5.5 or -1 reads as 10.
  ok(*s, "data.filterBy", {{"column", "B"}, {"top", {{"count", 5.5}}}});
  // Index 0 is enough since a new criterion on B replaces the one before it; were they added up,
  // the first would still say 2. `std::get` throws if the criterion is of another kind.
  EXPECT_EQ(std::get<features::FilterTop10>(sheet_of(*s).autofilter->criteria[0].second.v).count, 10u);

  std::vector<double> fifteen;
  for (int i = 1; i <= 15; ++i) fifteen.push_back(i);
  auto p = numbers(fifteen);
  ok(*p, "data.filter", {{"range", "A1:B16"}});
  // Ten percent of 15 rows is 1.5, and two rows are expected, those with 14 and 15: the share
  // isn't cut down to one.
  ok(*p, "data.filterBy", {{"column", "B"}, {"top", {{"count", 10}, {"percent", true}}}});
  std::vector<bool> want(15, false);
  // Position 13 holds the number 14 and position 14 the number 15, as the positions count from 0.
  want[13] = want[14] = true;
  EXPECT_EQ(shown(*p, 15), want);
  ok(*p, "data.filterBy", {{"column", "B"}, {"top", {{"count", 0}}}});
  // A count of 0 still shows one row, the largest number, and doesn't hide the whole list.
  want[13] = false;
  EXPECT_EQ(shown(*p, 15), want);

  auto a = numbers({1, 2, 3});
  ok(*a, "data.filter", {{"range", "A1:B4"}});
  ok(*a, "data.filterBy", {{"column", "B"}, {"aboveAverage", true}});
  // The average of 1, 2, 3 is 2. The comparison is strict both ways, so the row with 2 is shown
  // neither here nor by the opposite criterion below.
  EXPECT_EQ(shown(*a, 3), (std::vector<bool>{false, false, true}));
  ok(*a, "data.filterBy", {{"column", "B"}, {"aboveAverage", false}});
  EXPECT_EQ(shown(*a, 3), (std::vector<bool>{true, false, false}));
  // Texts never pass a numeric criterion.
  ok(*a, "data.filterBy", {{"column", "A"}, {"top", {{"count", 3}}}});
  EXPECT_EQ(shown(*a, 3), (std::vector<bool>{false, false, false}));
}

TEST(Filter, FilterByInstallsOnATableAndRowsTypedBelowGrowIt) {
  Workbook wb = list({Value::text("a"), Value::text("b")});
  features::Table t;
  t.name = "T";
  // The table's last row, row 4, is its totals row. The filter made from the table must end at row
  // 3, or the totals could be hidden along with the data.
  t.range = R("A1:B4");
  t.totals_row = true;
  t.columns = {column("Item"), column("Qty")};
  wb.sheet_mut(0)->tables = {t};
  auto s = open(std::move(wb));
  s->active_doc()->selection = Selection::at(1, 0);
  // No `data.filter` came before this call: `data.filterBy` installs the filter itself, taking its
  // range from the table around the selected cell.
  EXPECT_EQ(ok(*s, "data.filterBy", {{"column", "A"}, {"values", {"a"}}}), (Json{{"hiddenRows", 1}}));
  EXPECT_EQ(sheet_of(*s).autofilter->range, R("A1:B3"));

  auto g = open(list({Value::text("a")}));
  ok(*g, "data.filter", {{"range", "A1:B2"}});
  // A4 leaves row 3 empty between itself and the filter, so the range doesn't follow.
  ok(*g, "cell.set", {{"cell", "A4"}, {"input", "far"}});
  EXPECT_EQ(sheet_of(*g).autofilter->range, R("A1:B2"));
  // B3 touches the range's last row and extends it by one. It stops at row 3 although A4 is
  // filled, and a value in either column will do.
  ok(*g, "cell.set", {{"cell", "B3"}, {"input", "near"}});
  EXPECT_EQ(sheet_of(*g).autofilter->range, R("A1:B3"));
}

// A criterion reads the text a cell shows, so equal values under other
// formats decide apart, and repeated values and texts decide alike however
// often they come.
TEST(Filter, EqualValuesUnderOtherFormatsDecideByTheirText) {
  Workbook wb;
  quarn_model::style::Style whole;
  // The format "0" shows no decimals, so both 1.5 and 2.4 read "2" under it, while without it they
  // read as they are.
  whole.num_fmt = quarn_model::NumFmt("0");
  const auto rounded = wb.styles.intern(whole);
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::text("N"));
  // Each pair is a number and whether it gets the rounding format. The shown texts are 1.5, 2, 2,
  // 1.5, 2.4, 2: the same number appears with two texts and the same text with two numbers, so a
  // decision remembered by value alone would be wrong.
  const std::vector<std::pair<double, bool>> rows = {{1.5, false}, {1.5, true}, {2.4, true}, {1.5, false},
                                                     {2.4, false}, {1.5, true}};
  for (std::uint32_t i = 0; i < rows.size(); ++i)
    sh.set_cell(i + 1, 0, quarn_model::Cell(Value::number(rows[i].first), rows[i].second ? rounded : 0));
  auto s = open(std::move(wb));
  ok(*s, "data.filter", {{"range", "A1:A7"}});
  ok(*s, "data.filterBy", {{"column", "A"}, {"custom", {{"op", "beginsWith"}, {"value", "2"}}}});
  EXPECT_EQ(shown(*s, 6), (std::vector<bool>{false, true, true, false, true, true}));
  ok(*s, "data.filterBy", {{"column", "A"}, {"values", {"2"}}});
  // Only the row showing "2.4" changes its verdict: it begins with 2 but isn't equal to the listed
  // "2".
  EXPECT_EQ(shown(*s, 6), (std::vector<bool>{false, true, true, false, false, true}));
}

// One criterion decided the plain way: the row's value and shown text read
// afresh, without anything kept between rows.
bool passes_plainly(const Workbook& wb, const Sheet& s, const features::FilterCriterion& fc, std::uint32_t row,
                    std::uint32_t col) {
  const Value v = s.value(row, col);
  const std::string t = display::cell_text(wb, s, row, col);
  if (const auto* vals = std::get_if<features::FilterCriterion::Values>(&fc.v)) {
    // Blanks are settled first and by the flag alone. An empty text counts as blank just like a
    // missing value, so an empty string in the list makes no difference.
    if (v.is_empty() || (v.is_text() && v.as_text().empty())) return vals->blanks;
    // The value's text without its number format. A 100 shown as $100.00 can thus be picked by
    // either "$100.00" or "100".
    const std::string raw =
        v.is_error() ? std::string(quarn_core::value::error_text(v.as_error())) : v.to_text().value_or("");
    return std::ranges::any_of(vals->values, [&](const std::string& x) {
      return quarn_core::unicode::eq_ignore_ascii_case(x, t) || quarn_core::unicode::eq_ignore_ascii_case(x, raw);
    });
  }
  // Only lists of values and custom conditions are handled. Any other kind of criterion makes this
  // `std::get` throw, so the random test below must not create one.
  const auto& c = std::get<features::FilterCriterion::Custom>(fc.v);
  const bool one = autofilter::custom_ok(v, t, c.a.first, c.a.second, quarn_core::DateSystem::D1900);
  // Without a second condition `both` has no meaning and must not be looked at.
  if (!c.b) return one;
  const bool two = autofilter::custom_ok(v, t, c.b->first, c.b->second, quarn_core::DateSystem::D1900);
  return c.both ? one && two : one || two;
}

// Random sheets (texts, numbers, errors, gaps, formats on cells and rows,
// spilled values, formulas shown or not, rows sized, grouped or hidden by
// hand) filtered by values and custom criteria: every data row ends as a
// row-by-row reading decides, and every other piece of row information,
// inside the range or outside it, stays as it was.
TEST(Filter, DecisionsAgreeWithARowByRowReading) {
  // A fixed seed gives the same sheets on each run, so the round printed by a failure can be
  // reached again.
  std::mt19937 rng(20261216);
  const auto pick = [&](std::size_t n) { return static_cast<std::uint32_t>(rng() % n); };
  const std::vector<std::string> words = {"apple", "Apple", "APPLE", "banana", "item 1", "item 12", "Item 2", "",
                                          " ", "~x", "1a", "100", "äpple"};
  const std::vector<std::string> operands = {"item 1*", "*an*", "?pple", "a", "10", "", "100", "~*", "1*", "äp*"};
  const std::vector<std::string> ops = {"=", "<>", ">", "<", ">=", "<=", "contains", "notContains",
                                        "beginsWith", "endsWith"};
  constexpr std::uint32_t kRows = 40, kCols = 3;
  for (int round = 0; round < 200; ++round) {
    Workbook wb;
    quarn_model::style::Style whole, money;
    whole.num_fmt = quarn_model::NumFmt("0");
    money.num_fmt = quarn_model::NumFmt("$0.00");
    // Entry 0 is the default style. Code that needs a real format picks from entry 1 on or tests
    // for 0.
    const std::uint32_t formats[] = {0, wb.styles.intern(whole), wb.styles.intern(money)};
    Sheet& sh = *wb.sheet_mut(0);
    sh.show_formulas = pick(3) == 0;
    for (std::uint32_t r = 0; r < kRows; ++r)
      for (std::uint32_t c = 0; c < kCols; ++c) {
        const std::uint32_t f = formats[pick(3)];
        // Two outcomes in eight are plain texts; the default branch leaves the place without a
        // cell.
        switch (pick(8)) {
          case 0:
          case 1:
            sh.set_cell(r, c, quarn_model::Cell(Value::text(words[pick(words.size())]), f));
            break;
          case 2:
            // Gives 99.5, 100, 100.5 or 101. Under the money format 100 reads $100.00, one of the
            // texts the criteria may list.
            sh.set_cell(r, c, quarn_model::Cell(Value::number(99.5 + 0.5 * pick(4)), f));
            break;
          case 3:
            sh.set_cell(r, c, quarn_model::Cell(Value::error(CellError::NA), f));
            break;
          case 4: {
            // The stored value is a random word, not what the formula would give; the two differ
            // visibly when the sheet shows its formulas.
            quarn_model::Cell cell(Value::text(words[pick(words.size())]), f);
            cell.formula = quarn_model::FormulaRef::make(quarn_model::Formula::make("A1&\"\""));
            sh.set_cell(r, c, std::move(cell));
            break;
          }
          case 5:
            // The value goes into `spill_values` alone, with no cell stored at that position, so a
            // filter that walked only the stored cells would miss it.
            sh.spill_values[{r, c}] = Value::number(100);
            break;
          case 6:
            if (f != 0) sh.set_cell(r, c, quarn_model::Cell(Value(), f));  // a format without a value
            break;
          default:
            break;
        }
      }
    for (int k = 0; k < 6; ++k) {
      quarn_model::LineInfo l;
      l.hidden = pick(2) == 0;
      if (pick(2) == 0) l.size = 30;
      if (pick(3) == 0) l.style = formats[1 + pick(2)];
      l.outline = static_cast<std::uint8_t>(pick(2));
      // The span may begin past the last data row and may overlap an earlier one, so rows outside
      // the filter also carry information that must survive.
      const std::uint32_t a = pick(kRows + 4);
      sh.rows.assign(a, a + pick(6), l);
    }
    // `bottom` may equal `top`, which leaves a range of just its header and no row to decide.
    const std::uint32_t top = pick(kRows), bottom = std::min(kRows - 1, top + pick(kRows));
    features::AutoFilter af{RangeRef{{top, 0}, {bottom, kCols - 1}}, {}};
    // One or two criteria, possibly on the same column. A row has to pass both even then.
    for (std::uint32_t k = 1 + pick(2); k > 0; --k) {
      if (pick(2) == 0) {
        features::FilterCriterion::Values v;
        for (std::uint32_t i = pick(3); i > 0; --i) v.values.push_back(words[pick(words.size())]);
        if (pick(3) == 0) v.values.push_back("#n/a");
        if (pick(3) == 0) v.values.push_back("$100.00");
        v.blanks = pick(2) == 0;
        af.criteria.emplace_back(pick(kCols), features::FilterCriterion(std::move(v)));
      } else {
        features::FilterCriterion::Custom c;
        c.a = {ops[pick(ops.size())], operands[pick(operands.size())]};
        if (pick(2) == 0) c.b = features::FilterCriterion::Condition{ops[pick(ops.size())], operands[pick(operands.size())]};
        c.both = pick(2) == 0;
        af.criteria.emplace_back(pick(kCols), features::FilterCriterion(std::move(c)));
      }
    }
    // A copy goes to the sheet; `af` stays at hand for working out the expected rows.
    sh.autofilter = af;

    std::vector<quarn_model::LineInfo> want;
    // The spans set above reach row 43 + 5 = 48 at the furthest, so 50 rows cover them and the
    // untouched rows behind.
    for (std::uint32_t r = 0; r < kRows + 10; ++r) {
      quarn_model::LineInfo l = sh.rows.get(r);
      // The header row and the rows outside the range keep their state. Inside it `hidden` is
      // overwritten both ways, so a row hidden by hand that passes is shown again.
      if (r > top && r <= bottom)
        l.hidden = !std::ranges::all_of(af.criteria, [&](const features::FilterColumn& fc) {
          return passes_plainly(wb, sh, fc.second, r, fc.first);
        });
      want.push_back(l);
    }
    // Changes the rows in place, which is why the expected ones had to be collected before this
    // call.
    autofilter::apply_filter(wb, 0);
    for (std::uint32_t r = 0; r < want.size(); ++r)
      ASSERT_EQ(wb.sheet(0)->rows.get(r), want[r]) << "round " << round << " row " << r;
  }
}

}  // namespace
}  // namespace data_filter_test
}  // namespace quarn_engine::testing
