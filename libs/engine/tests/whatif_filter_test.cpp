// Advanced Filter and Consolidate: criteria of every kind, in place and
// copied, unique records, consolidation by position and by labels, and the
// refusals leaving the document as it was.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace whatif_filter_test {
namespace {

using quarn_core::CellError;
using quarn_core::CellRef;

// The address is dereferenced unchecked, so it must be well formed. `sheet` is a zero-based index,
// and each call reads the document's current workbook, so a value read after a command reflects
// that command.
Value at(const Session& s, std::string_view a1, std::size_t sheet = 0) {
  const auto c = *CellRef::parse(a1);
  return s.active_doc()->workbook->sheet(sheet)->value(c.row, c.col);
}

// Compares the workbook pointer from before and after, not the contents: a refused command must
// leave the very same workbook object in place, and an equal rebuilt copy would fail the check.
EngineError refused(Session& s, std::string_view id, const Json& params) {
  const auto before = s.active_doc()->workbook;
  EngineError e = fail(s, id, params);
  EXPECT_EQ(s.active_doc()->workbook, before) << id;
  return e;
}

// A1:C7: Name, Qty, Price.
std::unique_ptr<Session> list() {
  auto s = open();
  // Each row serves a case: row 3's price is a hair above 100, row 5 has no price, row 6 repeats
  // row 2 in full, and the apostrophe makes row 7's price the text 5.
  ok(*s, "range.setValues", {{"range", "A1"},
                             {"values", Json::parse(R"([["Name","Qty","Price"],["apple",5,100],["Apricot",12,
                              100.0000000000001],["banana",7,50],["ABCD",1,null],["apple",5,100],["Zebra",3,"'5"]])")}});
  return s;
}

// The data rows (2..7) shown after an in-place filter.
std::vector<int> shown(const Session& s) {
  std::vector<int> out;
  // `r` is zero-based, so 1 to 6 stand for sheet rows 2 to 7, and `r + 1` gives the number a user
  // would see. The label row is not reported.
  for (std::uint32_t r = 1; r <= 6; ++r)
    if (!s.active_doc()->workbook->sheet(0)->is_row_hidden(r)) out.push_back(static_cast<int>(r + 1));
  return out;
}

// Types the criteria at H1, beside the list, filters in place and returns the rows left visible.
// `criteria` must be a non-empty array of equally long rows, since its first row sets the width.
std::vector<int> filter_by(Session& s, const Json& criteria, bool unique = false) {
  ok(s, "range.setValues", {{"range", "H1"}, {"values", criteria}});
  const auto rows = criteria.size(), cols = criteria[0].size();
  // Column 7, counted from zero, is H. Two criteria columns over two rows give 7 + 2 - 1 = 8,
  // which is I, so the range is H1:I2.
  const std::string range = "H1:" + quarn_core::addr::col_to_letters(static_cast<std::uint32_t>(7 + cols - 1)) +
                            std::to_string(rows);
  ok(s, "data.advancedFilter", {{"range", "A1:C7"}, {"criteria", range}, {"unique", unique}});
  // The criteria go before the hidden rows are read, so the filter's result has to outlast the
  // cells it was based on.
  ok(s, "edit.clearAll", {{"range", "H1:L9"}});
  return shown(s);
}

// One session serves the whole table, so a filter must also bring back rows that the previous case
// hid: the `<>5` case expects all six rows right after one that left only 2 and 6.
TEST(AdvancedFilter, CriteriaKinds) {
  auto s = list();
  // A criterion starting with "=" is typed with an apostrophe to stay text.
  struct Case {
    // The grid as typed from H1 down: labels in the first row, conditions below.
    Json criteria;
    std::vector<int> rows;
  };
  // A plain text criterion matches beginnings, while a leading `=` asks for the whole text, so
  // `=a*d` finds ABCD alone. A plain 100 accepts row 3's 100.0000000000001, and `=100` does not.
  // The label `x` names no column, which lets a formula serve as the condition: `=B2>6` is written
  // for the first data row and moves down with each one, so 12 in row 3 and 7 in row 4 pass.
  // `=$B$2>6` tests the 5 in B2 for each row, so none pass.
  for (const Case& c : std::vector<Case>{
           {Json::parse(R"([["name"]])"), {2, 3, 4, 5, 6, 7}},                    // header only
           {Json::parse(R"([[" NAME "],["a"]])"), {2, 3, 5, 6}},                  // begins with, any case
           {Json::parse(R"([["Name"],["'=abcd"]])"), {5}},                         // exactly
           {Json::parse(R"([["Name"],["'=a*d"]])"), {5}},
           {Json::parse(R"([["Name"],["ap?le"]])"), {2, 6}},
           {Json::parse(R"([["Name"],[">m"]])"), {7}},
           {Json::parse(R"([["Price"],[100]])"), {2, 3, 6}},                      // relative tolerance
           {Json::parse(R"([["Price"],["'=100"]])"), {2, 6}},                      // exact
           {Json::parse(R"([["Price"],["<>5"]])"), {2, 3, 4, 5, 6, 7}},           // text 5 has no order
           {Json::parse(R"([["Price"],["'="]])"), {5}},
           {Json::parse(R"([["Price"],["<>"]])"), {2, 3, 4, 6, 7}},
           {Json::parse(R"([["Qty","Price"],[">4","<=60"]])"), {4}},              // AND across
           {Json::parse(R"([["Qty"],[">10"],["<2"]])"), {3, 5}},                   // OR down
           {Json::parse(R"([["Qty"],[">10"],[null]])"), {2, 3, 4, 5, 6, 7}},       // a blank row takes all
           {Json::parse(R"([["x"],["=B2>6"]])"), {3, 4}},                          // computed, relative
           {Json::parse(R"([["x"],["=$B$2>6"]])"), {}},                            // computed, absolute
       })
    EXPECT_EQ(filter_by(*s, c.criteria), c.rows) << c.criteria.dump();
  // A label with no condition matches every row, so the only row to go is 6, the full repeat of
  // row 2.
  EXPECT_EQ(filter_by(*s, Json::parse(R"([["Name"]])"), true), (std::vector<int>{2, 3, 4, 5, 7}));
  // With no criteria at all everything matches, and row 6, hidden by the line above, is shown
  // again. `matched` counts data rows without the label row.
  const Json r = ok(*s, "data.advancedFilter", {{"range", "A1:C7"}});
  EXPECT_EQ(r, Json::parse(R"({"hiddenRows":0,"matched":6})"));
  // Showing rows again must leave no row records behind, not merely records marked as visible.
  EXPECT_TRUE(s->active_doc()->workbook->sheet(0)->rows.empty());
}

TEST(AdvancedFilter, CopyToAndRefusals) {
  auto s = list();
  ok(*s, "range.setValues", {{"range", "H1"}, {"values", Json::parse(R"([["Qty"],[">4"]])")}});
  // No `range` is given, so the command has to find the list itself. Quantities above 4 are in
  // rows 2, 3, 4 and 6; unique drops row 6, leaving three. With the labels that makes four rows,
  // K3:M6: only the top left cell of `copyTo` counts, not its size.
  const Json r = ok(*s, "data.advancedFilter", {{"criteria", "H1:H2"}, {"copyTo", "K3:Z9"}, {"unique", true}});
  EXPECT_EQ(r, Json::parse(R"({"matched":3,"range":"K3:M6"})"));
  EXPECT_EQ(at(*s, "K3").as_text(), "Name");
  // The copy keeps the list's order: apple, Apricot, banana.
  EXPECT_EQ(at(*s, "K6").as_text(), "banana");
  EXPECT_TRUE(s->active_doc()->workbook->sheet(0)->rows.empty());  // nothing hidden
  const auto bad = [](std::string detail) { return error::bad("data.advancedFilter", std::move(detail)); };
  struct Case {
    Json params;
    EngineError error;
  };
  // Well formed criteria whose label is not in the list. The message quotes the label in lower
  // case.
  ok(*s, "range.setValues", {{"range", "P1"}, {"values", Json::parse(R"([["Colour"],["red"]])")}});
  // The limits are crossed narrowly. Seven rows copied to A1048574 would end at row 1048580. GJI
  // is column 5,001, one more than the largest list allows at 10,000 rows. H1:AMR2 is 1,025
  // columns wide and H1:H10001 is 10,001 rows tall, so width and height are each tried.
  for (const Case& c : std::vector<Case>{
           {{{"range", "A1:C7"}, {"criteria", "P1:P2"}},
            EngineError::message("The criteria label `colour` doesn't match a column of the list.")},
           {{{"range", ""}}, bad("not a range: ``")},
           {{{"range", "A1:C7"}, {"copyTo", "B5"}}, EngineError::message("The extract range can't overlap the list range.")},
           {{{"range", "A1:C7"}, {"copyTo", "A1048574"}}, bad("the extract range exceeds the worksheet")},
           {{{"range", "A1:GJI10000"}}, bad("the list range is too large")},
           {{{"range", "A1:C7"}, {"criteria", "H1:AMR2"}}, bad("the criteria range is too large")},
           {{{"range", "A1:C7"}, {"criteria", "H1:H10001"}}, bad("the criteria range is too large")},
       })
    EXPECT_EQ(refused(*s, "data.advancedFilter", c.params), c.error) << c.params.dump();
  // 10,000 x 5,000 is the largest list taken; below the list is allowed.
  EXPECT_EQ(ok(*s, "data.advancedFilter", {{"range", "A1:C7"}, {"copyTo", "A9"}})["range"], "A9:C15");
}

TEST(Consolidate, ByPositionAndByLabels) {
  auto s = open();
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", Json::parse(R"([[1,2,3],[4,5,6],[7,8,9]])")}});
  // The new sheet becomes the active one, so the unqualified addresses that follow, the
  // destination included, mean Sheet2.
  ok(*s, "home.insertSheet");
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", Json::parse(R"([[10,20],[30,40],[1,1],[2,2],[3,3]])")}});
  // The result is as large as the sources' greatest extents: three columns from Sheet1 and five
  // rows from Sheet2. With no `function` given, values are summed.
  const Json r = ok(*s, "data.consolidate", {{"sources", {"Sheet1!A1:C3", "Sheet2!A1:B5"}}, {"destination", "E1"}});
  EXPECT_EQ(r, Json::parse(R"({"columns":3,"range":"E1:G5","rows":5})"));
  // 1 from Sheet1 plus 10 from Sheet2.
  EXPECT_EQ(at(*s, "E1", 1).as_number(), 11);
  // Sheet2's source has no third column, so Sheet1's 9 stands alone.
  EXPECT_EQ(at(*s, "G3", 1).as_number(), 9);
  // Neither source reaches this position, so it stays empty and does not become 0.
  EXPECT_TRUE(at(*s, "G5", 1).is_empty());

  auto l = open();
  // The row labelled with spaces counts as unlabelled, so its 9s must not appear anywhere in the
  // result.
  ok(*l, "range.setValues", {{"range", "A1"}, {"values", Json::parse(R"([[null,"Q1","Q2"],["Apples",1,2],["Pears",3,"x"],["  ",9,9]])")}});
  // Labels here differ from the first block only in case, and must join its Q2 and Apples.
  ok(*l, "range.setValues", {{"range", "A6"}, {"values", Json::parse(R"([[null,"q2","Q3"],["apples",10,-5],["Plums",4,null]])")}});
  // A single string may hold several sources split by semicolons. `columns` and `rows` count the
  // merged labels, Q1 to Q3 and Apples, Pears, Plums, while the range also covers the label row
  // and column.
  const Json lr = ok(*l, "data.consolidate", {{"sources", "A1:C4;A6:C8"}, {"destination", "F1"}, {"topRow", true},
                                              {"leftColumn", true}, {"function", "max"}});
  EXPECT_EQ(lr, Json::parse(R"({"columns":3,"range":"F1:I4","rows":3})"));
  EXPECT_EQ(at(*l, "G1").as_text(), "Q1");
  EXPECT_EQ(at(*l, "I1").as_text(), "Q3");
  // The spelling met first is kept.
  EXPECT_EQ(at(*l, "F2").as_text(), "Apples");
  EXPECT_EQ(at(*l, "H2").as_number(), 10);  // Q2 of Apples: max(2, 10)
  // The only value for Apples in Q3 is negative, so a maximum that started from 0 would be wrong
  // here.
  EXPECT_EQ(at(*l, "I2").as_number(), -5);
  EXPECT_EQ(at(*l, "H3").as_number(), 0);   // only text met
  EXPECT_TRUE(at(*l, "F1").is_empty());     // the corner is left alone
  struct Fn {
    std::string name;
    // Expected value of H3, Pears in Q2, whose only source cell holds the text "x".
    Value pears_q2;
  };
  // The text is no number to add or average, so the sum is 0 and the average divides by zero.
  // `count` includes it, `countnums` does not.
  for (const Fn& f : std::vector<Fn>{{"average", Value::error(CellError::Div0)},
                                     {"sum", Value::number(0)},
                                     {"count", Value::number(1)},
                                     {"countnums", Value::number(0)}}) {
    ok(*l, "data.consolidate", {{"sources", "A1:C4;A6:C8"}, {"destination", "F1"}, {"topRow", true},
                                {"leftColumn", true}, {"function", f.name}});
    EXPECT_EQ(at(*l, "H3"), f.pears_q2) << f.name;
  }
  // A destination inside the sources reads them before writing.
  ok(*s, "data.consolidate", {{"sources", {"A1:B2", "A1:B2"}}, {"destination", "A1"}});
  // The same range given twice is counted twice: 10 + 10 here, 40 + 40 in B2.
  EXPECT_EQ(at(*s, "A1", 1).as_number(), 20);
  EXPECT_EQ(at(*s, "B2", 1).as_number(), 80);
}

TEST(Consolidate, Refusals) {
  auto s = open();
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", Json::parse(R"([[1,2],[3,4]])")}});
  const auto bad = [](std::string detail) { return error::bad("data.consolidate", std::move(detail)); };
  Json many = Json::array();
  // One source over the limit. Repeats of the same cell still count.
  for (int i = 0; i < 256; ++i) many.push_back("A1");
  struct Case {
    Json params;
    EngineError error;
  };
  // Function names are case sensitive, and a trailing semicolon leaves an empty source that is
  // refused, not skipped. The two large sources come to 3,000,000 and 2,000,002 cells, added
  // together. In the last case the label row and two data rows from row 1048575 would end at
  // 1048577.
  for (const Case& c : std::vector<Case>{
           {{{"sources", {"A1:B2"}}, {"function", "Sum"}}, bad("unknown function `Sum`")},
           {Json::object(), bad("give at least one source range in `sources`")},
           {{{"sources", Json::array({1, true})}}, bad("give at least one source range in `sources`")},
           {{{"sources", many}}, bad("too many sources (255 max)")},
           {{{"sources", "A1:B2;"}}, bad("not a range: ``")},
           {{{"sources", {"A1:C1000000", "D1:E1000001"}}}, bad("the sources are too large")},
           {{{"sources", {"A1:B3"}}, {"destination", "C1048575"}, {"topRow", true}},
            EngineError::message("The consolidated data doesn't fit below and right of the destination.")},
       })
    EXPECT_EQ(refused(*s, "data.consolidate", c.params), c.error) << c.params.dump();
  // Nothing consolidated: all labels blank.
  const Json none = ok(*s, "data.consolidate",
                       {{"sources", {"D1:E3"}}, {"destination", "G5"}, {"topRow", true}, {"leftColumn", true}});
  // This is a success, not a refusal: both counts are 0 and the range is just the destination
  // cell.
  EXPECT_EQ(none, Json::parse(R"({"columns":0,"range":"G5","rows":0})"));
}

}  // namespace
}  // namespace whatif_filter_test
}  // namespace quarn_engine::testing
