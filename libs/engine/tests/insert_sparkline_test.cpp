// Sparklines recorded for a cell, one per cell, and symbols appended to the
// active cell's entry through cell.set.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/session.h"
#include "model/features/sparkline.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace insert_sparkline_test {
namespace {

using quarn_core::CellRef;
using quarn_model::Sheet;
using quarn_model::features::Sparkline;
using quarn_model::features::SparklineKind;
using quarn_model::style::Color;

// Looks the sheet up through the active document at each call. A document holds its workbook by
// pointer and another can be put in its place, so call this again after a command instead of
// keeping the reference.
const Sheet& sheet_of(const Session& s, std::size_t i = 0) { return *s.active_doc()->workbook->sheet(i); }

TEST(Sparkline, OnePerCellInInsertionOrder) {
  auto s = open();
  EXPECT_EQ(ok(*s, "insert.sparkline", {{"range", "B2:M2"}, {"location", "N2"}}), Json(nullptr));
  // CellRef counts from zero, so N2 is row 1, column 13. Without `type` and `markers` the
  // sparkline is a line with its markers off.
  const Sparkline first{CellRef{1, 13}, "B2:M2", SparklineKind::Line, Color::theme(4, 0), false};
  EXPECT_EQ(sheet_of(*s).sparklines, (std::vector<Sparkline>{first}));

  ok(*s, "insert.sparkline", {{"range", "B3:M3"}, {"location", "N3"}, {"type", "winLoss"}, {"markers", true}});
  // N2 again, this time with its sheet named: the earlier N2 entry goes and the new one joins the
  // end, so the list now reads N3, N2.
  ok(*s, "insert.sparkline", {{"range", "B2:M2"}, {"location", "Sheet1!N2"}, {"type", "column"}});
  const auto& list = sheet_of(*s).sparklines;
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].kind, SparklineKind::WinLoss);
  EXPECT_TRUE(list[0].markers);
  EXPECT_EQ(list[1].cell, (CellRef{1, 13}));
  EXPECT_EQ(list[1].kind, SparklineKind::Column);

  // Only the exact words choose a kind; the range text is kept as given.
  struct Case {
    Json type;
    SparklineKind kind;
  };
  const std::vector<Case> kinds = {{"Column", SparklineKind::Line},  {"WINLOSS", SparklineKind::Line},
                                   {"bar", SparklineKind::Line},     {7, SparklineKind::Line},
                                   {"line", SparklineKind::Line},    {"winLoss", SparklineKind::WinLoss}};
  for (const auto& c : kinds) {
    // Each pass writes to P1 and so replaces the pass before it, which leaves three entries after
    // the loop: N3, N2 and P1. `markers` given as text does not switch them on.
    ok(*s, "insert.sparkline", {{"range", "not a range"}, {"location", "P1"}, {"type", c.type}, {"markers", "yes"}});
    EXPECT_EQ(sheet_of(*s).sparklines.back().kind, c.kind) << c.type.dump();
    EXPECT_EQ(sheet_of(*s).sparklines.back().source, "not a range");
    EXPECT_FALSE(sheet_of(*s).sparklines.back().markers);
  }
  EXPECT_EQ(sheet_of(*s).sparklines.size(), 3u);

  // One undo step each.
  ok(*s, "edit.undo");
  // The last pass made P1 a win/loss sparkline, so one step back gives the line of the pass
  // before. Had the whole loop been undone, N2's column kind would stand at the end instead.
  EXPECT_EQ(sheet_of(*s).sparklines.back().kind, SparklineKind::Line);
}

// Without `sheet` on the active sheet; told a sheet, on that one, the
// active sheet staying active.
TEST(Sparkline, OnTheActiveSheetOrTheOneItIsTold) {
  auto s = open();
  ok(*s, "home.insertSheet", {{"name", "Data"}});
  ok(*s, "insert.sparkline", {{"range", "A1:A5"}, {"location", "B1"}});
  // The inserted sheet is the active one, at index 1, and already has a sparkline at B1. The same
  // address on Sheet1 is another cell: one per cell counts within a sheet.
  ok(*s, "insert.sparkline", {{"range", "A1:A5"}, {"location", "B1"}, {"sheet", "Sheet1"}});
  EXPECT_EQ(sheet_of(*s, 1).sparklines.size(), 1u);
  EXPECT_EQ(sheet_of(*s, 0).sparklines.size(), 1u);
  EXPECT_EQ(s->active_doc()->active_sheet, 1u);
}

TEST(Sparkline, Refusals) {
  auto s = open();
  struct Case {
    Json params;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Json::array(), "invalid parameters for `insert.sparkline`: missing `range`"},
      {{{"range", 5}, {"location", "N2"}}, "invalid parameters for `insert.sparkline`: missing `range`"},
      {{{"location", "N2"}}, "invalid parameters for `insert.sparkline`: missing `range`"},
      {{{"range", "B2:M2"}}, "invalid parameters for `insert.sparkline`: missing `location`"},
      {{{"range", "B2:M2"}, {"location", nullptr}}, "invalid parameters for `insert.sparkline`: missing `location`"},
      {{{"range", "B2:M2"}, {"location", "N2:N5"}},
       "invalid parameters for `cell`: invalid cell reference `N2:N5` for `location`"},
      {{{"range", "B2:M2"}, {"location", "Other!N2"}},
       "invalid parameters for `cell`: `Other!N2` for `location` names a sheet other than the one this command "
       "works on"},
  };
  // Comparing the pointer, not the contents, shows that a refused command leaves the very same
  // workbook in place rather than an equal copy.
  const auto* before = s->active_doc()->workbook.get();
  for (const auto& c : cases) {
    EXPECT_EQ(fail(*s, "insert.sparkline", c.params).to_string(), c.message) << c.params.dump();
    EXPECT_EQ(s->active_doc()->workbook.get(), before);
  }
  // The parameters are valid here, so the refusal can only come from the session having no
  // workbook.
  Session none;
  EXPECT_EQ(fail(none, "insert.sparkline", {{"range", "A1"}, {"location", "B1"}}).to_string(),
            "command `insert.sparkline` is not available right now: no workbook open");
}

TEST(Symbol, AppendsToTheEntryAsTyped) {
  auto s = open();
  auto at = [&](std::string_view a1) {
    const CellRef c = *CellRef::parse(a1);
    return sheet_of(*s).value(c.row, c.col);
  };
  // insert.symbol is given no address and works on the active cell, so each step below has to set
  // the selection first.
  auto select = [&](std::string_view a1) {
    const CellRef c = *CellRef::parse(a1);
    s->active_doc()->selection = Selection::at(c.row, c.col);
  };
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "abc"}});
  ok(*s, "cell.set", {{"cell", "A2"}, {"input", "12"}});
  ok(*s, "cell.set", {{"cell", "A3"}, {"input", "=1+2"}});

  select("A1");
  ok(*s, "insert.symbol", {{"char", "\u20ac"}});
  EXPECT_EQ(at("A1"), Value::text("abc\u20ac"));
  select("B5");
  ok(*s, "insert.symbol", {{"char", "\u03a9\u03a9"}});
  EXPECT_EQ(at("B5"), Value::text("\u03a9\u03a9"));
  select("A2");
  // The entry is extended and read again as if typed: "12" and "%" make "12%", which is 0.12.
  ok(*s, "insert.symbol", {{"char", "%"}});
  EXPECT_EQ(at("A2"), Value::number(0.12));
  select("A3");
  // The formula's text grows, not its result: "=1+2*3" is 7, where 3 times the shown 3 would be 9.
  ok(*s, "insert.symbol", {{"char", "*3"}});
  EXPECT_EQ(at("A3"), Value::number(7));
  // The cell.set it ran is the undo step.
  ok(*s, "edit.undo");
  EXPECT_EQ(sheet_of(*s).cell(2, 0)->formula->text_at({2, 0}), "1+2");
  ok(*s, "insert.symbol", {{"char", 9}});  // not a string: nothing appended
  EXPECT_EQ(sheet_of(*s).cell(2, 0)->formula->text_at({2, 0}), "1+2");

  // A formula that no longer parses is refused and the cell keeps its own.
  const auto* before = s->active_doc()->workbook.get();
  // A3 is still the active cell, and "=1+2+" ends in an operator with nothing after it.
  const auto err = fail(*s, "insert.symbol", {{"char", "+"}});
  EXPECT_NE(err.to_string().find("There's a problem with this formula"), std::string::npos) << err.to_string();
  EXPECT_EQ(s->active_doc()->workbook.get(), before);
}

}  // namespace
}  // namespace insert_sparkline_test
}  // namespace quarn_engine::testing
