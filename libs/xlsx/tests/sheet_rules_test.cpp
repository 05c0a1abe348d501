// Conditional formats and data validations of worksheets.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include <fmt/format.h>

#include "xlsx/ooxml/sheet_read/rules.h"
#include "xlsx/tests/book_support.h"

namespace quarn_xlsx::sheet_read::rules {
namespace sheet_rules_test {

using namespace quarn_model::features;  // NOLINT: the rule kinds
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::style::Color;

// A parse failure is recorded as a test failure, yet an empty element still comes back, so the
// calling test runs on instead of dereferencing nothing.
xml::El el(std::string_view text) {
  auto e = xml::parse(text);
  EXPECT_TRUE(e.has_value()) << text;
  return e ? std::move(*e) : xml::El();
}

// Gives each test a fresh import context and an empty sheet. Members are initialised in
// declaration order, so bytes must stay above ctx, which is built from the package opened over it.
struct Rules : ::testing::Test {
  std::string bytes = testing::zip_of({{"x", "y"}});
  read::ImportContext ctx{*Package::open(bytes)};
  Sheet sheet{"S"};

  // Checks index and kind together: at() throws when the rule was dropped, and std::get throws
  // when the rule was read as another kind.
  template <class K>
  const K& rule(std::size_t i) {
    return std::get<K>(sheet.cond_formats.at(i).rule.v);
  }
};

TEST_F(Rules, KindsAndFields) {
  quarn_model::style::Style red;
  red.font.bold = true;
  // One style exists, at index 0. The rule with dxfId 0 therefore gets bold, while dxfId 9 points
  // past the end and leaves the second rule with a default style.
  ctx.dxf_styles = {red};
  rules::read_cf(ctx, el(R"(<conditionalFormatting sqref="A1:A10 C1:C10 nope">
      <cfRule type="cellIs" operator="between" dxfId="0" priority="3" stopIfTrue="1"><formula>1</formula><formula>$B$1</formula></cfRule>
      <cfRule type="cellIs" operator="lessThan" dxfId="9"><formula>5</formula></cfRule>
      <cfRule type="cellIs"/>
      <cfRule type="containsText" text=" ab" operator="containsText"><formula>NOT(ISERROR(SEARCH(" ab",A1)))</formula></cfRule>
      <cfRule type="top10"/><cfRule type="top10" bottom="1" percent="1" rank="3"/>
      <cfRule type="aboveAverage" aboveAverage="0" stdDev="5" equalAverage="1"/>
      <cfRule type="timePeriod"/>
      <cfRule type="colorScale"><colorScale><cfvo type="min"/><cfvo type="percentile" val="50"/><cfvo type="max"/>
        <color rgb="FFFF0000"/><color theme="4"/></colorScale></cfRule>
      <cfRule type="dataBar"><dataBar showValue="0"><cfvo type="min"/></dataBar></cfRule>
      <cfRule type="iconSet"><iconSet reverse="1"><cfvo type="percent" val="0"/><cfvo type="num" val="$A$1"/>
        <cfvo type="autoMax"/></iconSet></cfRule>
      <cfRule type="dataBar"/>
      <cfRule type="colourScale"/><cfRule/>
    </conditionalFormatting>)"),
                 sheet);
  // Fourteen cfRule elements go in and eleven rules come out. The dataBar rule without a dataBar
  // child and the two rules of unknown type are dropped, so the indexes below follow the kept
  // rules.
  ASSERT_EQ(sheet.cond_formats.size(), 11u);
  const auto& cf = sheet.cond_formats[0];
  // The unreadable token "nope" is skipped without losing the ranges beside it.
  EXPECT_EQ(cf.ranges, (std::vector<RangeRef>{*RangeRef::parse("A1:A10"), *RangeRef::parse("C1:C10")}));
  EXPECT_EQ(cf.priority, 3u);
  EXPECT_TRUE(cf.stop_if_true);
  EXPECT_EQ(rule<CfCellIs>(0).op, CfOperator::Between);
  EXPECT_EQ(rule<CfCellIs>(0).b, "$B$1");
  EXPECT_TRUE(rule<CfCellIs>(0).style.font.bold);
  EXPECT_EQ(rule<CfCellIs>(1).op, CfOperator::Less);
  EXPECT_FALSE(rule<CfCellIs>(1).b);
  EXPECT_EQ(rule<CfCellIs>(1).style, quarn_model::style::Style());
  // A cellIs rule with no formula is kept, with empty text as its first operand.
  EXPECT_EQ(rule<CfCellIs>(2).a, "");
  EXPECT_EQ(rule<CfContainsText>(3).text, " ab");
  // 10 is the rank used when the attribute is absent.
  EXPECT_EQ(rule<CfTop10>(4).rank, 10u);
  EXPECT_TRUE(rule<CfTop10>(5).bottom && rule<CfTop10>(5).percent);
  EXPECT_TRUE(rule<CfAboveAverage>(6).below && rule<CfAboveAverage>(6).equal);
  // The stdDev of 5 in the input is brought down to 3.
  EXPECT_EQ(rule<CfAboveAverage>(6).std_dev, 3);
  EXPECT_EQ(rule<CfTimePeriod>(7).period, "today");
  // Value objects and colours are paired by position, so three cfvo with two colors give two stops
  // and the third cfvo is left out.
  ASSERT_EQ(rule<CfColorScale>(8).stops.size(), 2u);
  EXPECT_EQ(rule<CfColorScale>(8).stops[1].first, CfValueKind::percentile(50));
  // The leading FF of the eight-digit rgb is alpha and is not part of the expected colour.
  EXPECT_EQ(rule<CfColorScale>(8).stops[0].second, Color::rgb(0xFF0000));
  // The bar names only its lower end. The upper end, the gradient and the colour come from
  // defaults.
  EXPECT_EQ(rule<CfDataBar>(9).min, CfValueKind::min());
  EXPECT_EQ(rule<CfDataBar>(9).max, CfValueKind::max());
  EXPECT_TRUE(rule<CfDataBar>(9).gradient);
  EXPECT_FALSE(rule<CfDataBar>(9).show_value);
  EXPECT_EQ(rule<CfDataBar>(9).color, Color());
  EXPECT_EQ(rule<CfIconSet>(10).set, "3TrafficLights1");
  // A num threshold whose val is not a number becomes a formula, and autoMax reads the same as
  // max.
  EXPECT_EQ(rule<CfIconSet>(10).thresholds, (std::vector<CfValueKind>{CfValueKind::percent(0),
                                                                      CfValueKind::formula("$A$1"), CfValueKind::max()}));
  EXPECT_TRUE(rule<CfIconSet>(10).reverse);
  // Comparing the whole list also proves that the bad range token, the dxfId out of range and the
  // childless dataBar were passed over without a warning.
  EXPECT_EQ(ctx.report.warnings(), (std::vector<std::string>{"conditional format type \"colourScale\" is not supported",
                                                             "conditional format type \"\" is not supported"}));

  // With no readable range at all, the rule itself is dropped.
  Sheet other("T");
  rules::read_cf(ctx, el(R"(<conditionalFormatting sqref="bad"><cfRule type="expression"><formula>1</formula></cfRule></conditionalFormatting>)"),
                 other);
  EXPECT_TRUE(other.cond_formats.empty());
}

TEST_F(Rules, ValueObjects) {
  struct Case {
    const char* xml;
    CfValueKind kind;
  };
  // A missing type reads as a number, autoMin ignores its val, the _xlfn. prefix is stripped, and
  // the value may sit in an f child. The formula case needs the ~ delimiter because its text holds
  // a bracket followed by a quote, which would end a plain raw string.
  const Case cases[] = {
      {R"(<cfvo type="num" val="$A$1"/>)", CfValueKind::formula("$A$1")},
      {R"(<cfvo type="percent" val="50"/>)", CfValueKind::percent(50)},
      {R"(<cfvo type="autoMax"/>)", CfValueKind::max()},
      {R"(<cfvo type="autoMin" val="3"/>)", CfValueKind::min()},
      {R"(<cfvo val="2.5"/>)", CfValueKind::number(2.5)},
      {R"~(<cfvo type="formula" val="_xlfn.IFS(A1,1)"/>)~", CfValueKind::formula("IFS(A1,1)")},
      {R"(<cfvo type="percentile"><f>10</f></cfvo>)", CfValueKind::percentile(10)},
      {R"(<cfvo type="num"/>)", CfValueKind::formula("")},
  };
  for (const Case& c : cases) EXPECT_EQ(cfvo(el(c.xml)), c.kind) << c.xml;
}

TEST_F(Rules, CellLimitAcrossTheSheet) {
  // 999 one-cell rules, then a rule over 4,001 used cells is the 1,000th
  // and is dropped; a whole column alone is kept.
  sheet.set_value(0, 0, Value::number(1));
  // Row index 4000 is row 4001, so the used range reaches the end of B1:B4001.
  sheet.set_value(4000, 1, Value::number(1));
  std::string many = R"(<conditionalFormatting sqref="A1">)";
  for (int i = 0; i < 999; ++i) many += R"(<cfRule type="containsBlanks"/>)";
  many += "</conditionalFormatting>";
  rules::read_cf(ctx, el(many), sheet);
  // The plain sum of cells is just 5,000. The numbers fit the rule's place times its cells: 1,000
  // x 4,001 = 4,001,000, just past 4,000,000.
  rules::read_cf(ctx, el(R"(<conditionalFormatting sqref="B1:B4001"><cfRule type="containsErrors">
      <extLst><ext uri="x"><id>{X}</id></ext></extLst></cfRule></conditionalFormatting>)"),
                 sheet);
  EXPECT_EQ(sheet.cond_formats.size(), 999u);
  // The dropped rule's id must not be recorded, since it would be paired with the index of a rule
  // that is not there.
  EXPECT_TRUE(ctx.x14_ids.empty());
  EXPECT_EQ(ctx.report.warnings(),
            std::vector<std::string>{"conditional formats past 4000000 kept range cells were dropped"});
  Sheet column("C");
  rules::read_cf(ctx, el(R"(<conditionalFormatting sqref="A:A"><cfRule type="uniqueValues">
      <extLst><ext uri="x"><id> {Y} </id></ext></extLst></cfRule></conditionalFormatting>)"),
                 column);
  EXPECT_EQ(column.cond_formats.size(), 1u);
  // The id is trimmed and paired with the rule's index in its own sheet's list.
  EXPECT_EQ(ctx.x14_ids, (std::vector<std::pair<std::string, std::size_t>>{{"{Y}", 0}}));
}

TEST_F(Rules, WholeColumnsCountTheirUsedCells) {
  // A rule per column from row 4 down, as users write them: each counts the
  // sheet's 1,000 used rows, not the column's million, and all are kept.
  for (std::uint32_t c = 0; c < 26; ++c) sheet.set_value(999, c, Value::number(c));
  // Each of the 26 columns adds five rules, hence the 130 expected below.
  for (char col = 'A'; col <= 'Z'; ++col)
    rules::read_cf(ctx, el(fmt::format(R"(<conditionalFormatting sqref="{0}4:{0}1048576">
        <cfRule type="cellIs" operator="equal"><formula>1</formula></cfRule><cfRule type="containsBlanks"/>
        <cfRule type="containsErrors"/><cfRule type="duplicateValues"/><cfRule type="expression"><formula>A4</formula></cfRule>
        </conditionalFormatting>)",
                                       col)),
                   sheet);
  EXPECT_EQ(sheet.cond_formats.size(), 130u);
  EXPECT_TRUE(ctx.report.warnings().empty());

  // Where the used range spans the rows, whole columns count them all and
  // the limit holds.
  Sheet tall("T");
  tall.set_value(0, 0, Value::number(1));
  // Two values are enough: the used range runs from the first to the last of the 1,048,576 rows,
  // whatever lies between.
  tall.set_value(1048575, 0, Value::number(1));
  for (int i = 0; i < 5; ++i)
    rules::read_cf(ctx, el(R"(<conditionalFormatting sqref="A:A"><cfRule type="containsBlanks"/></conditionalFormatting>)"),
                   tall);
  // Three rules of 1,048,576 cells make 3,145,728, which fits. A fourth would make 4,194,304, so
  // the fourth and fifth are dropped under a single warning.
  EXPECT_EQ(tall.cond_formats.size(), 3u);
  EXPECT_EQ(ctx.report.warnings(),
            std::vector<std::string>{"conditional formats past 4000000 kept range cells were dropped"});
}

TEST(Validations, BaseAndExtensionForms) {
  auto v = read_validation(el(R"(<dataValidation type="list" sqref="A1:A5 C3" showDropDown="1" allowBlank="1"
      showErrorMessage="1" errorStyle="information" promptTitle=" t" prompt="p" errorTitle="e" error="m">
      <formula1>$D$1:$D$5</formula1><formula2>   </formula2></dataValidation>)"));
  ASSERT_TRUE(v);
  EXPECT_EQ(v->ranges, (std::vector<RangeRef>{*RangeRef::parse("A1:A5"), *RangeRef::parse("C3")}));
  EXPECT_EQ(v->kind, ValidationKind::List);
  // The reference behind a list gains a leading "=", while the formulas of the whole-number
  // validation below stay as they were written.
  EXPECT_EQ(v->f1, "=$D$1:$D$5");
  // A formula of nothing but spaces counts as absent.
  EXPECT_FALSE(v->f2);
  // The file's flag is inverted: showDropDown="1" hides the arrow, and leaving it out, as in the
  // next case, shows it.
  EXPECT_FALSE(v->in_cell_dropdown);
  EXPECT_TRUE(v->allow_blank && v->show_error);
  // A prompt text alone does not switch the input message on, because its flag is missing here.
  EXPECT_FALSE(v->show_input);
  EXPECT_EQ(v->error_style, ErrorStyle::Information);
  EXPECT_EQ(v->input_title, " t");
  EXPECT_EQ(v->error_message, "m");

  // The extension form keeps its ranges in a sqref child and wraps each formula in an f element.
  // Both forms go through the same function.
  auto ext = read_validation(el(R"(<dataValidation type="whole" operator="greaterThan">
      <formula1><f>10</f></formula1><formula2><f>Sheet2!$A$1</f></formula2><sqref>B1:B3</sqref></dataValidation>)"));
  ASSERT_TRUE(ext);
  EXPECT_EQ(ext->ranges, std::vector<RangeRef>{*RangeRef::parse("B1:B3")});
  EXPECT_EQ(ext->f1, "10");
  EXPECT_EQ(ext->f2, "Sheet2!$A$1");
  EXPECT_EQ(ext->op, CfOperator::Greater);
  EXPECT_TRUE(ext->in_cell_dropdown);

  auto literal = read_validation(el(R"(<dataValidation type="none" errorStyle="Information" sqref="A1">
      <formula1>"a,b"</formula1></dataValidation>)"));
  ASSERT_TRUE(literal);
  EXPECT_EQ(literal->f1, "\"a,b\"");
  EXPECT_EQ(literal->kind, ValidationKind::Any);
  // Style names are matched by exact case, so "Information" falls back to Stop.
  EXPECT_EQ(literal->error_style, ErrorStyle::Stop);
  EXPECT_EQ(literal->op, CfOperator::Between);
  EXPECT_FALSE(read_validation(el(R"(<dataValidation sqref="nothing here"/>)")));
  // An sqref attribute that is present but empty wins over the child element, so no range is left
  // and nothing is returned.
  EXPECT_FALSE(read_validation(el(R"(<dataValidation sqref=""><sqref>A1</sqref></dataValidation>)")));
}

}  // namespace sheet_rules_test
}  // namespace quarn_xlsx::sheet_read::rules
