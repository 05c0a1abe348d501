#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"
#include "quarn-cli/print.h"

namespace quarn_cli {
namespace print_test {
namespace {

using Json = nlohmann::json;
using quarn_core::CellError;
using quarn_core::Value;
using quarn_model::Workbook;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::sheet::Sheet;

using Lines = std::vector<std::string>;

TEST(NumberText, Forms) {
  struct Case {
    double x;
    const char* want;
  } cases[] = {
      {3.0, "3"},
      {-42.0, "-42"},
      {-0.0, "0"},
      {1e15, "1e+15"},
      {999999999999999.0, "999999999999999"},
      {-2.5e20, "-2.5e+20"},
      {0.1, "0.1"},
      {12.375, "12.375"},
      {0.000001, "1e-6"},
      {0.00001, "0.00001"},
      {-0.00001, "-0.00001"},
      {1.5e-7, "1.5e-7"},
      {123456789.125, "123456789.125"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(number_text(c.x), c.want) << c.want;
}

TEST(ValueText, EveryKind) {
  struct Case {
    Json v;
    const char* want;
  } cases[] = {
      {nullptr, ""},
      {true, "TRUE"},
      {false, "FALSE"},
      {2, "2"},
      {2.5, "2.5"},
      {"text", "text"},
      {Json{{"error", "#N/A"}}, "#N/A"},
      {Json{{"error", 5}}, "{\"error\":5}"},
      {Json{{"b", 1}, {"a", "x"}}, "{\"a\":\"x\",\"b\":1}"},
      {Json::array({Json::array({1, 2}), Json::array({3, 4})}), "1\t2\n3\t4"},
      {Json::array({1, "a", Json::array({true, nullptr})}), "1\na\nTRUE\t"},
      {Json::array(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(value_text(c.v), c.want) << c.v.dump();
}

TEST(CsvField, QuotingRules) {
  struct Case {
    const char* text;
    char32_t sep;
    const char* want;
  } cases[] = {
      {"plain", U',', "plain"},
      {"", U',', ""},
      {"x,y", U',', "\"x,y\""},
      {"a\"b", U',', "\"a\"\"b\""},
      {"a\nb", U',', "\"a\nb\""},
      {"\r", U',', "\"\r\""},
      {"a\tb", U',', "a\tb"},
      {"x;y", U';', "\"x;y\""},
      {"x,y", U';', "x,y"},
      {"a\u00a7b", U'\u00a7', "\"a\u00a7b\""},
  };
  for (const auto& c : cases) EXPECT_EQ(csv_field(c.text, c.sep), c.want) << c.text;
}

Json read_of(Json rows) { return Json{{"range", "A1"}, {"sheet", "Sheet1"}, {"values", std::move(rows)}}; }

TEST(TableLines, AlignsNumbersRightFromTheRawRead) {
  // A1 12.5, B1 empty, A2 "ab", B2 7.
  const Json raw = read_of(Json::array({Json::array({12.5, nullptr}), Json::array({"ab", 7})}));
  const Json shown = read_of(Json::array({Json::array({"12.5", ""}), Json::array({"ab", "7"})}));
  EXPECT_EQ(table_lines(raw, shown, false), (Lines{"12.5", "ab    7"}));
  // With formulas every column is left-aligned.
  const Json raw2 = read_of(Json::array({Json::array({1}), Json::array({100})}));
  const Json shown2 = read_of(Json::array({Json::array({"1"}), Json::array({"=A1*100"})}));
  EXPECT_EQ(table_lines(raw2, shown2, false), (Lines{"      1", "=A1*100"}));
  EXPECT_EQ(table_lines(raw2, shown2, true), (Lines{"1", "=A1*100"}));
}

// A cell's terminal controls are shown escaped in the table, and the
// columns are as wide as what is shown; the CSV form carries them as they are.
TEST(TableLines, ControlsAreShownNotObeyed) {
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J\x1b[31m";
  const std::string shown_text = "\\u001B]0;owned\\u0007\\u001B[2J\\u001B[31m";
  const std::string c1 = "a\u009bb";  // a C1 control, CSI, in UTF-8
  const Json raw = read_of(Json::array({Json::array({hostile, "x"}), Json::array({c1, "y"})}));
  const Lines lines = table_lines(raw, raw, false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], shown_text + "  x");
  EXPECT_EQ(lines[1], "a\\u009Bb" + std::string(shown_text.size() - 8, ' ') + "  y");
  EXPECT_EQ(csv_lines(raw), (Lines{hostile + ",x", c1 + ",y"}));
}

TEST(TableLines, WidthsTabsAndTrailingSpace) {
  const std::string long_text(75, 'x');
  // Column 0 is capped at 60; the long text is printed whole.
  const Json raw = read_of(Json::array({Json::array({long_text, "b"}), Json::array({"a\tb", "c"}),
                                        Json::array({"l\nf", "d"}), Json::array({"\r", nullptr})}));
  const Json shown = read_of(Json::array({Json::array({long_text, "b"}), Json::array({"a\tb", "c"}),
                                          Json::array({"l\nf", "d"}), Json::array({"\r", ""})}));
  const Lines lines = table_lines(raw, shown, false);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], long_text + "  b");
  EXPECT_EQ(lines[1], "a b" + std::string(57, ' ') + "  c");
  EXPECT_EQ(lines[2], "l f" + std::string(57, ' ') + "  d");
  EXPECT_EQ(lines[3], "\\u000D");  // a carriage return is shown, not obeyed
  // Widths count terminal cells, not bytes: a wide character takes two, a
  // combining mark none.
  const Json u = read_of(Json::array({Json::array({"\u00e9\u00e9", "x"}), Json::array({"a", "y"})}));
  EXPECT_EQ(table_lines(u, u, false), (Lines{"\u00e9\u00e9  x", "a   y"}));
  const Json cjk = read_of(Json::array({Json::array({"\u6771\u4eac", "x"}), Json::array({"ab", "y"}),
                                        Json::array({"e\u0301", "z"})}));
  EXPECT_EQ(table_lines(cjk, cjk, false), (Lines{"\u6771\u4eac  x", "ab    y", "e\u0301     z"}));
  // Forty wide characters are 80 cells: past the cap of 60, so not padded.
  std::string forty;
  for (int i = 0; i < 40; ++i) forty += "\u6771";
  const Json capped = read_of(Json::array({Json::array({std::string(60, 'x'), "b"}), Json::array({forty, "c"})}));
  EXPECT_EQ(table_lines(capped, capped, false), (Lines{std::string(60, 'x') + "  b", forty + "  c"}));
}

TEST(TableLines, RaggedAndOddShapes) {
  // Rows that are not lists have no cells; non-string cells go through value_text;
  // a missing raw value aligns left.
  const Json shown = read_of(Json::array({Json::array({"a", "bb", "c"}), 5, Json::array({1, true})}));
  const Json raw = read_of(Json::array({Json::array({"a"})}));
  EXPECT_EQ(table_lines(raw, shown, false), (Lines{"a  bb    c", "", "1  TRUE"}));
  EXPECT_EQ(table_lines(Json(), Json::object(), false), Lines{});
  EXPECT_EQ(table_lines(Json(), Json{{"values", "no"}}, false), Lines{});
}

TEST(CsvLines, FieldsJoinedByCommas) {
  const Json shown = read_of(Json::array({Json::array({"x,y", "a\"b", "", "plain"}), Json::array(),
                                          Json::array({"a\tb", "l\nf"})}));
  EXPECT_EQ(csv_lines(shown), (Lines{"\"x,y\",\"a\"\"b\",,plain", "", "a\tb,\"l\nf\""}));
}

// A session whose one document is `wb`.
std::unique_ptr<quarn_engine::Session> session_of(Workbook wb) {
  auto s = std::make_unique<quarn_engine::Session>();
  s->add_document(quarn_engine::DocState(std::move(wb), std::nullopt, "Book1", quarn_engine::Trust::Local));
  return s;
}

Workbook sample_book() {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::number(12.5));
  sh.set_value(1, 0, Value::text("ab"));
  sh.set_value(1, 1, Value::number(7));
  quarn_model::style::Style pct;
  pct.num_fmt = quarn_model::style::NumFmt("0%");
  sh.set_value(2, 0, Value::number(0.12));
  sh.set_style(2, 0, wb.styles.intern(pct));
  sh.set_value(2, 1, Value::error(CellError::Div0));
  Cell f = Cell::with_formula(Formula::make("=A1*2"));
  f.value = Value::number(25);
  sh.set_cell(3, 1, f);
  return wb;
}

TEST(RangeLines, ThroughTheSheetRead) {
  auto s = session_of(sample_book());
  auto table = range_lines(*s, std::nullopt, std::nullopt, false, false);
  ASSERT_TRUE(table) << table.error();
  // A formatted number is still right-aligned; an error text is not.
  EXPECT_EQ(*table, (Lines{"12.5", "ab          7", " 12%  #DIV/0!", "           25"}));

  auto formulas = range_lines(*s, std::string("A1:B4"), std::nullopt, true, false);
  ASSERT_TRUE(formulas) << formulas.error();
  EXPECT_EQ(formulas->back(), "      =A1*2");
  EXPECT_EQ((*formulas)[1], "ab    7");

  auto csv = range_lines(*s, std::string("A3:B4"), std::string("Sheet1"), false, true);
  ASSERT_TRUE(csv) << csv.error();
  EXPECT_EQ(*csv, (Lines{"12%,#DIV/0!", ",25"}));
}

TEST(RangeLines, EmptySheetAndErrors) {
  auto s = session_of(Workbook());
  auto empty = range_lines(*s, std::nullopt, std::nullopt, false, false);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(range_lines(*s, std::nullopt, std::string("Nope"), false, false).error(),
            "invalid parameters for `sheet`: no sheet named `Nope`");
  quarn_engine::Session none;
  EXPECT_EQ(range_lines(none, std::nullopt, std::nullopt, false, false).error(),
            "command `sheet.read` is not available right now: no workbook open");
}

// A range beyond what one read takes (1,000,000 cells) is read in parts
// and printed whole: aligned as one table, or as CSV (a test each, as each
// reads a million cells twice).
std::unique_ptr<quarn_engine::Session> session_past_one_read() {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::number(1));
  sh.set_value(0, 1, Value::text("x"));
  sh.set_value(500'000, 0, Value::number(70));
  sh.set_value(500'000, 1, Value::text("end"));
  return session_of(std::move(wb));  // used range A1:B500001, 1,000,002 cells
}

TEST(RangeLines, LargeRangesAreReadInParts) {
  auto s = session_past_one_read();
  auto table = range_lines(*s, std::nullopt, std::nullopt, false, false);
  ASSERT_TRUE(table) << table.error();
  ASSERT_EQ(table->size(), 500'001u);
  EXPECT_EQ(table->front(), " 1  x");
  EXPECT_EQ((*table)[250'000], "");
  EXPECT_EQ(table->back(), "70  end");
}

TEST(RangeLines, LargeRangesAreReadInPartsAsCsv) {
  auto s = session_past_one_read();
  auto csv = range_lines(*s, std::string("A1:B500001"), std::nullopt, false, true);
  ASSERT_TRUE(csv) << csv.error();
  ASSERT_EQ(csv->size(), 500'001u);
  EXPECT_EQ(csv->front(), "1,x");
  EXPECT_EQ((*csv)[1], ",");
  EXPECT_EQ(csv->back(), "70,end");
}

// A range past the cells one print walks is refused before any read, for
// the table and CSV alike and for a named range as for the used range,
// with a part that can be printed; a tiny file storing its two corner
// cells answers at once.
TEST(RangeLines, RangesPastThePrintBudgetAreRefusedWithAPart) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::number(1));
  sh.set_value(1'048'575, 16'383, Value::text("far"));
  auto s = session_of(std::move(wb));
  const std::string whole =
      "A1:XFD1048576 is 17,179,869,184 cells, more than the 50,000,000 one print takes: print it in parts with "
      "--range of at most 3,051 rows, such as 1:3051";
  for (const bool csv : {false, true}) {
    auto out = range_lines(*s, std::nullopt, std::nullopt, false, csv);
    ASSERT_FALSE(out) << csv;
    EXPECT_EQ(out.error(), whole);
  }
  auto columns = range_lines(*s, std::string("A:XFD"), std::nullopt, false, true);
  ASSERT_FALSE(columns);
  EXPECT_EQ(columns.error(), whole);
  // A part prints, the far cell in it.
  auto part = range_lines(*s, std::string("XFA1048570:XFD1048576"), std::nullopt, false, true);
  ASSERT_TRUE(part) << part.error();
  ASSERT_EQ(part->size(), 7u);
  EXPECT_EQ(part->back(), ",,,far");
}

}  // namespace
}  // namespace print_test
}  // namespace quarn_cli
