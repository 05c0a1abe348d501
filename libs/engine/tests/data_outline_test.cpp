// The outline: groups derived from the line levels, grouping and
// ungrouping, hiding and showing detail, outline levels, the summary
// settings with their collapsed marks, and subtotals built from them.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include <fmt/format.h>

#include "core/addr.h"
#include "engine/base/outline.h"
#include "engine/cmd/data/grouping.h"
#include "engine/cmd/data/range.h"
#include "engine/recent.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace data_outline_test {
namespace {

using quarn_core::CellRef;
using quarn_engine::ErrorKind;
using quarn_core::RangeRef;
using quarn_model::LineInfo;
using quarn_model::LineMap;
using quarn_model::Sheet;
using outline::groups_with;

// Dereferences the parse result unchecked, so it takes only literals that are valid addresses.
CellRef C(std::string_view a1) { return *CellRef::parse(a1); }

// The reference points into the document's current version. The tests call this again after each
// command instead of keeping it, since an edit can put another version in its place.
const Sheet& sheet_of(const Session& s, std::size_t i = 0) { return *s.active_doc()->workbook->sheet(i); }

// Line levels from `first` on, one per entry.
LineMap levels(std::uint32_t first, const std::vector<int>& lv) {
  LineMap m;
  for (std::size_t i = 0; i < lv.size(); ++i)
    m.update(first + static_cast<std::uint32_t>(i), [&](LineInfo& l) { l.outline = static_cast<std::uint8_t>(lv[i]); });
  return m;
}

// Rows 1..n (one-based): their level, 'h' for hidden and 'c' for collapsed.
std::vector<std::string> rows_of(const Session& s, std::uint32_t n) {
  std::vector<std::string> out;
  // A row that was never given a level or a flag reads "0". The flags follow the level in a fixed
  // order, so a hidden level 1 row that also carries a collapsed mark reads "1hc".
  for (std::uint32_t r = 0; r < n; ++r) {
    const LineInfo l = sheet_of(s).rows.get(r);
    out.push_back(std::to_string(l.outline) + (l.hidden ? "h" : "") + (l.collapsed ? "c" : ""));
  }
  return out;
}

using Rows = std::vector<std::string>;

// The level is stored without a limit, which lets a test plant a 9 as a file might hold it.
LineInfo at_level(int outline, bool hidden = false) {
  LineInfo l;
  l.outline = static_cast<std::uint8_t>(outline);
  l.hidden = hidden;
  return l;
}

TEST(Outline, GroupsAreDerivedFromTheLevels) {
  struct Case {
    LineMap lines;
    bool before;
    std::vector<OutlineGroup> want;
  };
  LineMap hidden = levels(0, {1, 1, 1});
  hidden.update(0, 1, [](LineInfo& l) { l.hidden = true; });
  // Levels past 7 count as 7, so these two lines give seven groups over the same lines, levels 7
  // down to 1.
  LineMap deep = levels(3, {9, 9});
  LineMap run;  // one record for a thousand lines
  run.assign(10, 1009, at_level(2));
  const Case cases[] = {
      {levels(1, {1, 1, 2, 2, 1}), false, {{3, 4, 2, false, false}, {1, 5, 1, false, false}}},
      // A gap or a level 0 ends every group.
      {levels(1, {1, 0, 1}), true, {{1, 1, 1, false, true}, {3, 3, 1, false, true}}},
      {levels(1, {2, 2, 2}), false, {{1, 3, 2, false, false}, {1, 3, 1, false, false}}},
      {hidden, false, {{0, 2, 1, false, false}}},
      {deep, false,
       {{3, 4, 7, false, false}, {3, 4, 6, false, false}, {3, 4, 5, false, false}, {3, 4, 4, false, false},
        {3, 4, 3, false, false}, {3, 4, 2, false, false}, {3, 4, 1, false, false}}},
      {run, false, {{10, 1009, 2, false, false}, {10, 1009, 1, false, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(groups_with(c.lines, c.before), c.want);
  LineMap all_hidden = levels(0, {1, 1});
  all_hidden.update(0, 1, [](LineInfo& l) { l.hidden = true; });
  EXPECT_TRUE(groups_with(all_hidden, false).at(0).hidden);

  // Summary lines: after or before the group, none inside it or off the grid.
  EXPECT_EQ((OutlineGroup{2, 4, 1, false, false}.summary(100)), 5u);
  EXPECT_EQ((OutlineGroup{2, 4, 1, false, true}.summary(100)), 1u);
  EXPECT_EQ((OutlineGroup{0, 4, 1, false, true}.summary(100)), std::nullopt);
  EXPECT_EQ((OutlineGroup{2, 100, 1, false, false}.summary(100)), std::nullopt);
}

TEST(Outline, GroupAndUngroupRaiseAndLowerLevels) {
  auto s = open();
  ok(*s, "data.group", {{"rows", "3:5"}});
  // Grouping the same rows twice nests them, and one ungroup takes off a single level: 0, 1, 2,
  // then back to 1.
  ok(*s, "data.group", {{"rows", "3:5"}});
  EXPECT_EQ(rows_of(*s, 6), (Rows{"0", "0", "2", "2", "2", "0"}));
  ok(*s, "data.ungroup", {{"rows", "3:5"}});
  EXPECT_EQ(rows_of(*s, 6), (Rows{"0", "0", "1", "1", "1", "0"}));
  // Lines back at level 0 become visible; lines never grouped too.
  {
    Workbook wb = s->active_doc()->workbook->clone();
    wb.sheet_mut(0)->rows.update(1, 4, [](LineInfo& l) { l.hidden = true; });
    s = open(std::move(wb));
  }
  ok(*s, "data.ungroup", {{"rows", "2:5"}});
  EXPECT_EQ(rows_of(*s, 6), (Rows{"0", "0", "0", "0", "0", "0"}));

  // A group past level 7 is refused and changes nothing; a level 9 from a
  // file counts as the deepest level too.
  Workbook wb;
  wb.sheet_mut(0)->rows.assign(0, 0, at_level(7));
  wb.sheet_mut(0)->rows.assign(1, 1, at_level(9));
  s = open(std::move(wb));
  EXPECT_EQ(fail(*s, "data.group", {{"rows", "1:2"}}).to_string(),
            "invalid parameters for `data.group`: an outline holds at most 7 levels of groups");
  // Row 2 alone is refused as well: its stored 9 is already past the limit.
  EXPECT_EQ(fail(*s, "data.group", {{"rows", "2:2"}}).kind(), ErrorKind::InvalidParams);
  EXPECT_TRUE(s->active_doc()->undo.empty());
  // The refused command leaves the 9 as stored; it is not cut down to 7.
  EXPECT_EQ(rows_of(*s, 2), (Rows{"7", "9"}));

  // Columns by name, and what the selection means without `rows`/`cols`.
  ok(*s, "data.group", {{"cols", "B:C"}});
  EXPECT_EQ(sheet_of(*s).cols.get(1).outline, 1);
  EXPECT_EQ(sheet_of(*s).cols.get(2).outline, 1);
  struct Pick {
    const char* selection;
    const char* by;
    bool rows;
    std::uint32_t first;
  };
  const Pick picks[] = {{"E:F", nullptr, false, 4}, {"A:XFD", nullptr, true, 0}, {"B2:C9", nullptr, true, 1},
                        {"B2:C9", "cols", false, 1}, {"E:F", "rows", true, 0},  {"B2:C9", "columns", false, 1}};
  for (const Pick& p : picks) {
    s->active_doc()->selection = Selection::range(*RangeRef::parse(p.selection));
    const Json params = p.by ? Json{{"by", p.by}} : Json::object();
    // Called directly and not through a command, so the choice of lines is checked without
    // grouping anything.
    const auto lines = cmd::data::grouping::outline_lines(*s, params);
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->rows, p.rows) << p.selection;
    EXPECT_EQ(lines->start, p.first) << p.selection;
  }
}

TEST(Outline, GroupingAnotherSheetNeedsItsLines) {
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Other")));
  auto s = open(std::move(wb));
  for (const char* id : {"data.group", "data.ungroup"}) {
    const EngineError e = fail(*s, id, {{"sheet", "Other"}});
    EXPECT_EQ(e.to_string(), std::string("invalid parameters for `") + id +
                                 "`: missing `rows` or `cols`: the selection is on the active sheet");
  }
  EXPECT_EQ(s->active_doc()->undo.size(), 0u);
  ok(*s, "data.group", {{"sheet", "Other"}, {"rows", "2:3"}});
  EXPECT_EQ(sheet_of(*s, 1).rows.get(1).outline, 1);
  EXPECT_EQ(sheet_of(*s, 0).rows.get(1).outline, 0);
}

// Rows 3 to 7 at levels 1, 1, 2, 2, 1, summaries below.
std::unique_ptr<Session> nested() {
  Workbook wb;
  // The level 2 group is rows 5 and 6 with row 7 as its summary; the level 1 group is rows 3 to 7
  // with row 8 as its summary. Row 7 is therefore both a summary and a detail row, which the marks
  // below depend on.
  wb.sheet_mut(0)->rows = levels(2, {1, 1, 2, 2, 1});
  return open(std::move(wb));
}

TEST(Outline, HideAndShowDetail) {
  auto s = nested();
  s->active_doc()->selection = Selection::at(5, 0);  // row 6
  // Row 6 lies in both groups. Without a level the innermost one is folded, so rows 5 and 6 hide
  // and row 7 takes the mark.
  ok(*s, "data.hideDetail");
  EXPECT_EQ(rows_of(*s, 8), (Rows{"0", "0", "1", "1", "2h", "2h", "1c", "0"}));
  // The outer group folded and unfolded: the folded inner group stays so.
  ok(*s, "data.hideDetail", {{"level", 1}});
  EXPECT_EQ(rows_of(*s, 8), (Rows{"0", "0", "1h", "1h", "2h", "2h", "1hc", "0c"}));
  // Row 8 loses its mark and rows 3, 4 and 7 come back, while row 7 keeps its own mark and rows 5
  // and 6 stay hidden.
  ok(*s, "data.showDetail", {{"level", 1}});
  EXPECT_EQ(rows_of(*s, 8), (Rows{"0", "0", "1", "1", "2h", "2h", "1c", "0"}));
  ok(*s, "data.showDetail", {{"rows", "5"}});
  EXPECT_EQ(rows_of(*s, 8), (Rows{"0", "0", "1", "1", "2", "2", "1", "0"}));

  // The summary row alone names the group it summarises.
  ok(*s, "data.hideDetail", {{"rows", "8"}});
  // Row 8 is at level 0, in no group, yet it folds rows 3 to 7 as their summary. Row 7 has no mark
  // this time, because the inner group was open when the outer one was folded.
  EXPECT_EQ(rows_of(*s, 8), (Rows{"0", "0", "1h", "1h", "2h", "2h", "1h", "0c"}));

  // No group there, or a level no group has: nothing changes, no undo step.
  const std::size_t steps = s->active_doc()->undo.size();
  // Both commands succeed instead of failing, so the undo count is what shows that nothing was
  // edited.
  ok(*s, "data.hideDetail", {{"rows", "20"}});
  ok(*s, "data.hideDetail", {{"rows", "3"}, {"level", 0}});
  EXPECT_EQ(s->active_doc()->undo.size(), steps);

  // A size of exactly 0 goes when a line is shown again.
  {
    Workbook wb;
    LineInfo zero = at_level(1, true);
    // Clearing the hidden flag alone would leave a row with no height, still not to be seen, so
    // showing it must drop the size too.
    zero.size = 0.0f;
    wb.sheet_mut(0)->rows.assign(1, 2, zero);
    s = open(std::move(wb));
  }
  ok(*s, "data.showDetail", {{"rows", "2"}});
  EXPECT_EQ(sheet_of(*s).rows.get(1).size, std::nullopt);

  // A group from the first row with summaries above has no summary row.
  {
    Workbook wb;
    wb.sheet_mut(0)->summary_below = false;
    s = open(std::move(wb));
  }
  ok(*s, "data.group", {{"rows", "1:2"}});
  ok(*s, "data.hideDetail", {{"rows", "1"}});
  // The mark would belong on the row above row 1. With no such row none is set, and row 3 must not
  // get it instead.
  EXPECT_EQ(rows_of(*s, 3), (Rows{"1h", "1h", "0"}));
}

TEST(Outline, ShowLevels) {
  auto s = nested();
  // Showing level n leaves the lines below level n visible: 2 shows the level 1 rows and hides the
  // level 2 rows, and 9 shows every row here. At 0 the rows outside any group still stay visible.
  ok(*s, "data.showLevels", {{"rows", 0}});
  EXPECT_EQ(rows_of(*s, 8), (Rows{"0", "0", "1h", "1h", "2h", "2h", "1hc", "0c"}));
  ok(*s, "data.showLevels", {{"rows", 2}});
  EXPECT_EQ(rows_of(*s, 8), (Rows{"0", "0", "1", "1", "2h", "2h", "1c", "0"}));
  ok(*s, "data.showLevels", {{"rows", 9}});
  EXPECT_EQ(rows_of(*s, 8), (Rows{"0", "0", "1", "1", "2", "2", "1", "0"}));
  // Neither the text "2" nor a negative number counts as a level, so the command answers as if no
  // level had been given.
  const EngineError e = fail(*s, "data.showLevels", {{"rows", "2"}, {"cols", -1}});
  EXPECT_EQ(e.to_string(),
            "invalid parameters for `data.showLevels`: give `rows` or `cols`: the outline level to show (1 = "
            "top-level summaries only)");
}

TEST(Outline, SummarySettingsMoveTheMarks) {
  auto s = nested();
  const std::size_t steps = s->active_doc()->undo.size();
  // The valid `summaryBelow` next to the bad value is not applied on its own: the whole command is
  // refused.
  EXPECT_EQ(fail(*s, "data.outlineSettings", {{"summaryBelow", true}, {"summaryRight", "no"}}).to_string(),
            "invalid parameters for `data.outlineSettings`: `summaryRight` cannot be \"no\"; it takes: true, false");
  // The answer holds both settings even when one was sent. Setting a value that is already in
  // force adds no undo step.
  EXPECT_EQ(ok(*s, "data.outlineSettings", {{"summaryBelow", true}}),
            (Json{{"summaryBelow", true}, {"summaryRight", true}}));
  EXPECT_EQ(s->active_doc()->undo.size(), steps);

  ok(*s, "data.hideDetail", {{"rows", "5"}});
  EXPECT_EQ(rows_of(*s, 8), (Rows{"0", "0", "1", "1", "2h", "2h", "1c", "0"}));
  EXPECT_EQ(ok(*s, "data.outlineSettings", {{"summaryBelow", false}}),
            (Json{{"summaryBelow", false}, {"summaryRight", true}}));
  // With summaries above, the mark of the folded rows 5 and 6 moves from row 7 to row 4, the line
  // just before the group. The hidden rows themselves do not change.
  EXPECT_EQ(rows_of(*s, 8), (Rows{"0", "0", "1", "1c", "2h", "2h", "1", "0"}));
  EXPECT_FALSE(sheet_of(*s).summary_below);
  ok(*s, "data.outlineSettings", {{"summaryBelow", true}});
  EXPECT_EQ(rows_of(*s, 8), (Rows{"0", "0", "1", "1", "2h", "2h", "1c", "0"}));

  // Ungrouping the folded group takes its mark away.
  ok(*s, "data.ungroup", {{"rows", "5:6"}});
  // Rows 5 and 6 drop from level 2 to level 1 and stay hidden, since ungrouping shows only lines
  // that reach level 0. Their level 2 group is gone, so row 7 has nothing left to mark.
  EXPECT_EQ(rows_of(*s, 8), (Rows{"0", "0", "1", "1", "1h", "1h", "1", "0"}));
}

// ---- subtotals ----

std::unique_ptr<Session> regions(bool header = true) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  const char* keys[] = {"East", "East", "West", "West", "West"};
  std::uint32_t r = 0;
  if (header) {
    sh.set_value(0, 0, Value::text("Region"));
    sh.set_value(0, 1, Value::text("Rep"));
    sh.set_value(0, 2, Value::text("Amount"));
    r = 1;
  }
  // r carries on from the header, so the data is in rows 2 to 6 with a header and rows 1 to 5
  // without. East gets 10 and 20, West 30, 40 and 50.
  for (std::size_t i = 0; i < 5; ++i, ++r) {
    sh.set_value(r, 0, Value::text(keys[i]));
    sh.set_value(r, 1, Value::text("r" + std::to_string(i)));
    sh.set_value(r, 2, Value::number(static_cast<double>(10 * (i + 1))));
  }
  return open(std::move(wb));
}

std::string input(const Session& s, std::string_view a1) {
  // A missing cell reads as empty text, so an expected "" holds for a cell that was never written.
  const quarn_model::Cell* c = sheet_of(s).cell(C(a1).row, C(a1).col);
  return c ? c->input_text(C(a1)) : std::string();
}

TEST(Subtotal, TotalsBelowEveryGroupAndAGrandTotal) {
  auto s = regions();
  EXPECT_EQ(ok(*s, "data.subtotal", {{"range", "A1:C6"}, {"groupBy", "A"}, {"columns", {"C"}}}),
            (Json{{"groups", 2}}));
  // East is rows 2 and 3, so its total goes in at row 4 and pushes West down to rows 5 to 7.
  // West's total follows on row 8 and the grand total on row 9.
  EXPECT_EQ(input(*s, "A4"), "East Total");
  EXPECT_EQ(input(*s, "C4"), "=SUBTOTAL(9,C2:C3)");
  EXPECT_EQ(input(*s, "A8"), "West Total");
  EXPECT_EQ(input(*s, "C8"), "=SUBTOTAL(9,C5:C7)");
  EXPECT_EQ(input(*s, "A9"), "Grand Total");
  EXPECT_EQ(input(*s, "C9"), "=SUBTOTAL(9,C2:C8)");
  // C2:C8 also covers the totals in C4 and C8. SUBTOTAL skips cells that are themselves subtotals,
  // so the result is 30 + 120 = 150 and not 300.
  EXPECT_EQ(sheet_of(*s).value(8, 2), Value::number(150));
  EXPECT_EQ(sheet_of(*s).value(7, 2), Value::number(120));
  EXPECT_EQ(rows_of(*s, 9), (Rows{"0", "1", "1", "0", "1", "1", "1", "0", "0"}));
  const auto& styles = s->active_doc()->workbook->styles;
  // B4 holds no total, yet it is bold: the style goes over the whole width of the range. The grand
  // total row is left plain.
  EXPECT_TRUE(styles.get(sheet_of(*s).style_id(3, 1)).font.bold);
  EXPECT_FALSE(styles.get(sheet_of(*s).style_id(8, 0)).font.bold);
  // The whole report is one edit: one undo step.
  EXPECT_EQ(s->active_doc()->undo.size(), 1u);
  EXPECT_EQ(s->active_doc()->undo.back().label, "Subtotal");
  {
    auto again = regions();
    ok(*again, "data.subtotal", {{"range", "A1:C6"}, {"columns", {"C"}}});
    ok(*again, "edit.undo");
    EXPECT_EQ(input(*again, "A4"), "West");
    EXPECT_EQ(rows_of(*again, 9), (Rows(9, "0")));
  }

  // Running it again adds a second set; the first stays.
  // The earlier total rows are rows like any other: each its own group.
  EXPECT_EQ(ok(*s, "data.subtotal", {{"range", "A1:C9"}, {"columns", {"C"}}}), (Json{{"groups", 5}}));
  EXPECT_EQ(input(*s, "A4"), "East Total");
  EXPECT_EQ(input(*s, "C4"), "=SUBTOTAL(9,C2:C3)");
  EXPECT_EQ(input(*s, "A5"), "East Total");
  EXPECT_EQ(input(*s, "A6"), "East Total Total");
  EXPECT_EQ(input(*s, "C6"), "=SUBTOTAL(9,C5)");
}

TEST(Subtotal, FunctionsColumnsAndHeader) {
  struct Case {
    Json params;
    std::vector<std::pair<const char*, const char*>> want;
  };
  // Columns can be given by letter or by zero-based number, so 1 is column B. An empty column list
  // still writes the labels but no formulas. Grouping by column B, where every key differs, makes
  // five groups of one row: data and totals fill rows 2 to 11 and the grand total lands on row 12.
  const Case cases[] = {
      {{{"range", "A1:C6"}, {"function", "count"}, {"columns", {"C", 1}}},
       {{"A4", "East Count"}, {"C4", "=SUBTOTAL(3,C2:C3)"}, {"B4", "=SUBTOTAL(3,B2:B3)"}, {"A9", "Grand Count"}}},
      {{{"range", "A1:C6"}, {"function", "SUM"}},  // not in the table: a sum, over the last column alone
       {{"A4", "East Total"}, {"C4", "=SUBTOTAL(9,C2:C3)"}, {"B4", ""}}},
      {{{"range", "A1:C6"}, {"function", "average"}, {"columns", Json::array()}},
       {{"A4", "East Average"}, {"C4", ""}, {"A9", "Grand Average"}, {"C9", ""}}},
      {{{"range", "A1:C6"}, {"function", "max"}, {"groupBy", 1}},
       {{"B3", "r0 Max"}, {"C3", "=SUBTOTAL(4,C2)"}, {"C12", "=SUBTOTAL(4,C2:C11)"}}},
  };
  for (const Case& c : cases) {
    auto s = regions();
    ok(*s, "data.subtotal", c.params);
    for (const auto& [cell, text] : c.want) EXPECT_EQ(input(*s, cell), text) << c.params.dump() << " " << cell;
  }

  // Without a header the first row starts the first group.
  auto s = regions(false);
  ok(*s, "data.subtotal", {{"range", "A1:C5"}, {"header", false}});
  // East is rows 1 and 2 with its total on row 3; West is rows 4 to 6 with its total on row 7. The
  // grand total on row 8 therefore starts at C1.
  EXPECT_EQ(input(*s, "C3"), "=SUBTOTAL(9,C1:C2)");
  EXPECT_EQ(input(*s, "C8"), "=SUBTOTAL(9,C1:C7)");

  // Whole columns end with the data.
  s = regions();
  EXPECT_EQ(ok(*s, "data.subtotal", {{"range", "A:C"}}), (Json{{"groups", 2}}));
  EXPECT_EQ(input(*s, "C9"), "=SUBTOTAL(9,C2:C8)");
}

TEST(Subtotal, KeysAndSummarySetting) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::text("Key"));
  sh.set_value(0, 1, Value::text("N"));
  // Keys are compared by their text, with case: "east" and "East" are two groups, while the number
  // 1 and the text "1" are one. That makes five groups from six rows. The blank key is a group
  // too, and its label is " Total" with a leading space.
  const Value keys[] = {Value::text("east"), Value::text("East"), Value(), Value::text("-x"), Value::number(1),
                        Value::text("1")};
  for (std::uint32_t i = 0; i < 6; ++i) {
    sh.set_value(i + 1, 0, keys[i]);
    sh.set_value(i + 1, 1, Value::number(i));
  }
  sh.summary_below = false;
  auto s = open(std::move(wb));
  EXPECT_EQ(ok(*s, "data.subtotal", {{"range", "A1:B7"}}), (Json{{"groups", 5}}));
  // The totals are placed below their groups, so the command switches the setting to match.
  EXPECT_TRUE(sheet_of(*s).summary_below);
  const std::vector<std::string> labels = {input(*s, "A3"), input(*s, "A5"), input(*s, "A7"), input(*s, "A9"),
                                           input(*s, "A12"), input(*s, "A13")};
  EXPECT_EQ(labels, (std::vector<std::string>{"east Total", "East Total", " Total", "-x Total", "1 Total",
                                              "Grand Total"}));
}

// The report built the plain way, one command per step from the last group
// up, each key the text of its cell: what data.subtotal's one edit must equal.
void subtotal_by_steps(Session& s, const std::string& range, std::uint32_t by, const std::vector<std::uint32_t>& cols,
                       const char* label, int number) {
  const RangeRef r = *RangeRef::parse(range);
  // Read only before the first command below, because an edit can replace the version this
  // reference points into.
  const Sheet& sh = sheet_of(s);
  struct Run {
    std::uint32_t first, last;
    std::string key;
  };
  std::vector<Run> runs;
  // Starts one past the header. Only neighbouring rows are joined, so a key that comes back after
  // another one begins a new run.
  for (std::uint32_t row = r.start.row + 1; row <= r.end.row; ++row) {
    std::string key = cmd::data::value_text(sh.value(row, by));
    if (runs.empty() || key != runs.back().key)
      runs.push_back({row, row, std::move(key)});
    else
      runs.back().last = row;
  }
  const auto set = [&](std::uint32_t row, std::uint32_t col, std::string input) {
    ok(s, "cell.set", {{"cell", CellRef{row, col}.a1()}, {"input", std::move(input)}});
  };
  const auto totals = [&](std::uint32_t row, std::uint32_t first, std::uint32_t last) {
    for (const std::uint32_t c : cols)
      set(row, c, fmt::format("=SUBTOTAL({},{})", number, RangeRef{CellRef{first, c}, CellRef{last, c}}.a1()));
  };
  if (!sh.summary_below) ok(s, "data.outlineSettings", {{"summaryBelow", true}});
  // From the last run up, so that an insertion never moves the rows of runs still to be done.
  // Going down, East's total would shift West's rows and make their stored numbers wrong.
  for (auto g = runs.rbegin(); g != runs.rend(); ++g) {
    const std::uint32_t row = g->last + 1;
    ok(s, "home.insertRows", {{"rows", fmt::format("{}:{}", row + 1, row + 1)}});
    std::string text = g->key + " " + label;
    // cell.set reads its input as if typed. The added apostrophe keeps a label such as "=y Total"
    // as text, and a key that itself starts with an apostrophe needs a second one to keep its own.
    if (recent::is_formula_input(text) || text.starts_with('\'')) text.insert(0, 1, '\'');
    set(row, by, text);
    totals(row, g->first, g->last);
    ok(s, "home.bold", {{"range", RangeRef{CellRef{row, r.start.col}, CellRef{row, r.end.col}}.a1()}, {"on", true}});
    ok(s, "data.group", {{"rows", fmt::format("{}:{}", g->first + 1, g->last + 1)}});
  }
  // The list's last zero-based line once each run has added a row. For A1:C6 with two groups it is
  // 5 + 2 = 7, row 8, so the grand total goes on row 9 and sums from row 2 to row 8.
  const auto total = static_cast<std::uint32_t>(r.end.row + runs.size());
  ok(s, "home.insertRows", {{"rows", fmt::format("{}:{}", total + 2, total + 2)}});
  set(total + 1, by, std::string("Grand ") + label);
  totals(total + 1, r.start.row + 1, total);
}

// Everything a report shows: each cell's input, value and boldness, each
// row's outline record.
std::vector<std::string> report_of(const Session& s) {
  const Sheet& sh = sheet_of(s);
  const auto& styles = s.active_doc()->workbook->styles;
  std::vector<std::string> out;
  // The window must hold the largest report: a header, 30 data rows, up to 30 totals and the grand
  // total make 62 rows, and the formulas beside the list are in column H, the eighth.
  for (std::uint32_t r = 0; r < 80; ++r) {
    const LineInfo l = sh.rows.get(r);
    out.push_back(fmt::format("row {}: {}{}{}", r + 1, int{l.outline}, l.hidden, l.collapsed));
    for (std::uint32_t c = 0; c < 8; ++c)
      if (const quarn_model::Cell* cell = sh.cell(r, c))
        out.push_back(fmt::format("{}: {} = {} {}", CellRef{r, c}.a1(), cell->input_text({r, c}), sh.value(r, c).display(),
                                  styles.get(cell->style).font.bold));
  }
  return out;
}

TEST(Subtotal, EqualsTheReportBuiltStepByStep) {
  // Keys whose texts agree or differ in the ways the scan must tell apart:
  // case, 1 and "1", numbers that show alike, blanks, errors, logicals.
  const Value pool[] = {Value::text("East"), Value::text("east"), Value::text("1"), Value::number(1),
                        Value::number(0.3), Value::number(0.1 + 0.2), Value(), Value::boolean(true),
                        Value::text("TRUE"), Value::error(quarn_core::CellError::NA), Value::text("-x"),
                        Value::text("=y")};
  // The fixed start gives the same lists on every run. It must not be 0, from which these shifts
  // would produce nothing but zeros.
  std::uint64_t x = 0x2545F4914F6CDD1Dull;
  const auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  for (int trial = 0; trial < 24; ++trial) {
    Workbook wb;
    Sheet& sh = *wb.sheet_mut(0);
    const auto rows = static_cast<std::uint32_t>(1 + next() % 30);
    sh.set_value(0, 0, Value::text("Key"));
    std::size_t k = 0;
    for (std::uint32_t r = 1; r <= rows; ++r) {
      // The key is drawn again for about one row in three, so neighbouring rows often share one
      // and groups of several rows appear.
      if (next() % 3 == 0) k = next() % std::size(pool);
      sh.set_value(r, 0, pool[k]);
      sh.set_value(r, 2, Value::number(static_cast<double>(next() % 100)));
    }
    sh.summary_below = trial % 5 != 0;
    // Cloned before wb is moved into the first session, so both sessions start from equal
    // workbooks.
    Workbook copy = wb.clone();
    auto fast = open(std::move(wb));
    auto plain = open(std::move(copy));
    // Formulas inside and beside the list follow the inserted rows.
    for (Session* s : {fast.get(), plain.get()}) {
      ok(*s, "cell.set", {{"cell", "B2"}, {"input", "=C2*2"}});
      ok(*s, "cell.set", {{"cell", "H1"}, {"input", fmt::format("=SUM(C2:C{})", rows + 1)}});
      // Refers to the last data row and to the row just below the list, where the grand total is
      // inserted, so a wrong shift at the end of the list shows up.
      ok(*s, "cell.set", {{"cell", "H2"}, {"input", fmt::format("=$C${}+C{}+COUNT(A:A)", rows + 1, rows + 2)}});
    }
    const std::vector<std::uint32_t> cols = trial % 2 == 0 ? std::vector<std::uint32_t>{2} : std::vector<std::uint32_t>{2, 1};
    const std::string range = fmt::format("A1:C{}", rows + 1);
    Json columns = Json::array();
    for (const std::uint32_t c : cols) columns.push_back(std::string(1, static_cast<char>('A' + c)));
    const bool count = trial % 3 == 0;
    ok(*fast, "data.subtotal", {{"range", range}, {"columns", columns}, {"function", count ? "count" : "sum"}});
    // Label and function number must match the name given above: "Count" with 3, "Total" with 9.
    subtotal_by_steps(*plain, range, 0, cols, count ? "Count" : "Total", count ? 3 : 9);
    EXPECT_EQ(report_of(*fast), report_of(*plain)) << "trial " << trial;
    // Compared separately because report_of does not include the setting.
    EXPECT_EQ(sheet_of(*fast).summary_below, sheet_of(*plain).summary_below);
  }
}

TEST(Subtotal, RefusesWhatItCannotBuildAndChangesNothing) {
  // A protected sheet that allows no row insertion; a report that would push
  // cells off the sheet.
  auto s = regions();
  {
    Workbook wb = s->active_doc()->workbook->clone();
    // Protection with its default permissions does not allow inserting rows.
    wb.sheet_mut(0)->protection.emplace();
    auto locked = open(std::move(wb));
    EXPECT_EQ(fail(*locked, "data.subtotal", {{"range", "A1:C6"}}).to_string(),
              "The cell or chart you're trying to change is on a protected sheet.");
    EXPECT_EQ(locked->active_doc()->undo.size(), 0u);
  }
  // A cell in the sheet's last row leaves no room: one inserted row would push it off. The undo
  // count is taken afterwards because this edit adds a step of its own.
  ok(*s, "cell.set", {{"cell", fmt::format("A{}", quarn_core::addr::kMaxRows)}, {"input", "last"}});
  const std::size_t steps = s->active_doc()->undo.size();
  EXPECT_NE(fail(*s, "data.subtotal", {{"range", "A1:C6"}}).to_string().find("loss of data"), std::string::npos);
  EXPECT_EQ(s->active_doc()->undo.size(), steps);
  // West still begins on row 4, so no total row was inserted before the refusal.
  EXPECT_EQ(input(*s, "A4"), "West");
}

TEST(Subtotal, RefusesARangeWithoutDataRows) {
  auto s = regions();
  // The first range is a header alone; the second lies below the data, which ends on row 6.
  for (const Json& p : {Json{{"range", "A1:C1"}}, Json{{"range", "A20:C30"}}}) {
    const EngineError e = fail(*s, "data.subtotal", p);
    EXPECT_EQ(e.to_string(), "The range has no rows of data to subtotal.");
  }
  EXPECT_EQ(s->active_doc()->undo.size(), 0u);
  EXPECT_EQ(rows_of(*s, 7), (Rows{"0", "0", "0", "0", "0", "0", "0"}));
}

}  // namespace
}  // namespace data_outline_test
}  // namespace quarn_engine::testing
