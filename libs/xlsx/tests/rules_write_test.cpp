/*
 * Compares the XML written for conditional formats and data validations with exact expected
 * strings. The small helpers build model rules, and cf_rule_xml turns each into a cfRule element
 * from the rule, a priority and a list of differential formats. That list is shared state: a rule
 * with a format adds it or reuses an equal entry, and dxfId is its index there, while scales, bars
 * and icon sets leave the list alone. Validations go through validation_xml and need no such list.
 */
#include "xlsx/ooxml/sheet_write/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/addr.h"

namespace quarn_xlsx::sheet_write::rules {
namespace rules_write_test {
namespace {

namespace f = quarn_model::features;
using quarn_core::RangeRef;

// The parse result is dereferenced unchecked, so a1 must be a valid reference; a single cell such
// as C3 will do.
RangeRef rr(const char* a1) { return *RangeRef::parse(a1); }

// Two calls give equal styles, which is what lets rules built apart share one differential format.
Style bold() {
  Style s;
  s.font.bold = true;
  return s;
}

// Leaving ranges out gives A1:A5, but an explicit empty list stays empty, as the endsWith case
// needs.
CondFormat cf(f::CfRule rule, std::vector<RangeRef> ranges = {rr("A1:A5")}, bool stop = false) {
  CondFormat c;
  c.ranges = std::move(ranges);
  c.rule = std::move(rule);
  c.stop_if_true = stop;
  return c;
}

TEST(RulesXml, FormattedKindsWithGeneratedFormulas) {
  struct Case {
    f::CfRule rule;
    std::vector<RangeRef> ranges;
    std::string want;
  };
  // The generated formulas are written for the anchor cell. For B3:D9 with F2:G4 the smallest
  // column is B and the smallest row 2, giving B2, a cell in neither range; with no ranges the
  // anchor is A1. Attributes at their defaults are left out, so the plain top10 has neither
  // percent nor bottom. The last7Days formula allows a difference of up to 6 days, which with
  // today makes seven.
  const std::vector<Case> cases = {
      {{f::CfCellIs{f::CfOperator::Between, "1", "10", bold()}},
       {rr("A1:A5")},
       R"(<cfRule type="cellIs" dxfId="0" priority="3" operator="between"><formula>1</formula><formula>10</formula></cfRule>)"},
      {{f::CfExpression{"A1>B1", bold()}},
       {rr("A1:A5")},
       R"(<cfRule type="expression" dxfId="0" priority="3"><formula>A1&gt;B1</formula></cfRule>)"},
      // The anchor is the top-left over all ranges; quotes are doubled in
      // the formula and escaped in the attribute.
      {{f::CfContainsText{"a\"b", bold()}},
       {rr("B3:D9"), rr("F2:G4")},
       R"(<cfRule type="containsText" dxfId="0" priority="3" operator="containsText" text="a&quot;b"><formula>NOT(ISERROR(SEARCH("a""b",B2)))</formula></cfRule>)"},
      {{f::CfEndsWith{"x", bold()}},
       {},
       R"(<cfRule type="endsWith" dxfId="0" priority="3" operator="endsWith" text="x"><formula>RIGHT(A1,LEN("x"))="x"</formula></cfRule>)"},
      {{f::CfNoBlanks{bold()}},
       {rr("C2:C9")},
       R"(<cfRule type="notContainsBlanks" dxfId="0" priority="3"><formula>LEN(TRIM(C2))&gt;0</formula></cfRule>)"},
      {{f::CfDuplicate{bold()}}, {rr("A1:A5")}, R"(<cfRule type="duplicateValues" dxfId="0" priority="3"></cfRule>)"},
      {{f::CfTop10{true, true, 5, bold()}},
       {rr("A1:A5")},
       R"(<cfRule type="top10" dxfId="0" priority="3" percent="1" bottom="1" rank="5"></cfRule>)"},
      {{f::CfTop10{false, false, 10, bold()}},
       {rr("A1:A5")},
       R"(<cfRule type="top10" dxfId="0" priority="3" rank="10"></cfRule>)"},
      {{f::CfAboveAverage{true, true, 2, bold()}},
       {rr("A1:A5")},
       R"(<cfRule type="aboveAverage" dxfId="0" priority="3" aboveAverage="0" equalAverage="1" stdDev="2"></cfRule>)"},
      {{f::CfAboveAverage{false, false, 0, bold()}},
       {rr("A1:A5")},
       R"(<cfRule type="aboveAverage" dxfId="0" priority="3"></cfRule>)"},
      {{f::CfTimePeriod{"last7Days", bold()}},
       {rr("A1:A5")},
       R"(<cfRule type="timePeriod" dxfId="0" priority="3" timePeriod="last7Days"><formula>AND(TODAY()-FLOOR(A1,1)&lt;=6,FLOOR(A1,1)&lt;=TODAY())</formula></cfRule>)"},
      // An unknown period keeps its name and gets the formula of "today".
      {{f::CfTimePeriod{"someday", bold()}},
       {rr("A1:A5")},
       R"(<cfRule type="timePeriod" dxfId="0" priority="3" timePeriod="someday"><formula>FLOOR(A1,1)=TODAY()</formula></cfRule>)"},
  };
  for (const auto& c : cases) {
    // A new list for each case, so the format lands at index 0 and every expected string can say
    // dxfId="0".
    std::vector<Style> dxfs;
    EXPECT_EQ(cf_rule_xml(cf(c.rule, c.ranges), 3, dxfs), c.want);
    EXPECT_EQ(dxfs.size(), 1u);
  }
  // The stop attribute stands before the extra attributes; equal formats
  // share one differential format.
  std::vector<Style> dxfs;
  // Without a second operand only one formula element is written.
  EXPECT_EQ(cf_rule_xml(cf({f::CfCellIs{f::CfOperator::Greater, "0", std::nullopt, bold()}}, {rr("A1")}, true), 1, dxfs),
            R"(<cfRule type="cellIs" dxfId="0" priority="1" stopIfTrue="1" operator="greaterThan"><formula>0</formula></cfRule>)");
  // The first 42 characters reach just past dxfId, which is the point here: the second rule gets
  // index 0 again, and the list still holds one format afterwards.
  EXPECT_EQ(cf_rule_xml(cf({f::CfErrors{bold()}}), 2, dxfs).substr(0, 42), R"(<cfRule type="containsErrors" dxfId="0" pr)");
  EXPECT_EQ(dxfs.size(), 1u);
}

TEST(RulesXml, ScalesBarsAndIconSets) {
  // One list serves the whole test and must still be empty after the scales and bars, which carry
  // no dxfId.
  std::vector<Style> dxfs;
  // All thresholds are written first and then all colours, so a stop's two halves are matched by
  // position. An RGB colour gains an opaque alpha byte: 0xFF0000 becomes FFFF0000.
  const f::CfColorScale scale{{{CfValueKind::min(), quarn_model::Color::rgb(0xFF0000)},
                               {CfValueKind::percentile(50), quarn_model::Color::theme(4, 0)},
                               {CfValueKind::max(), quarn_model::Color::rgb(0x00FF00)}}};
  EXPECT_EQ(cf_rule_xml(cf({scale}), 2, dxfs),
            R"(<cfRule type="colorScale" priority="2"><colorScale><cfvo type="min"/><cfvo type="percentile" val="50"/><cfvo type="max"/>)"
            R"(<color rgb="FFFF0000"/><color theme="4"/><color rgb="FF00FF00"/></colorScale></cfRule>)");
  // A scale without stops still gives a well-formed, empty element.
  EXPECT_EQ(cf_rule_xml(cf({f::CfColorScale{}}), 2, dxfs),
            R"(<cfRule type="colorScale" priority="2"><colorScale></colorScale></cfRule>)");

  f::CfDataBar bar;
  EXPECT_EQ(cf_rule_xml(cf({bar}), 1, dxfs),
            R"(<cfRule type="dataBar" priority="1"><dataBar><cfvo type="min"/><cfvo type="max"/><color rgb="FF638EC6"/></dataBar></cfRule>)");
  // A solid fill can't be said in the basic dataBar element, so the rule gets an extension with an
  // id. The id ends in the rule's priority, here 7, so priorities must differ for the ids to
  // differ. The formula threshold loses its leading equals sign.
  bar.gradient = false;
  bar.show_value = false;
  bar.min = CfValueKind::formula("=$B$1");
  EXPECT_EQ(cf_rule_xml(cf({bar}), 7, dxfs),
            R"(<cfRule type="dataBar" priority="7"><dataBar showValue="0"><cfvo type="formula" val="$B$1"/><cfvo type="max"/><color rgb="FF638EC6"/></dataBar>)"
            R"(<extLst><ext uri="{B025F937-C7B1-47D3-B67F-A62EFF666E3E}" xmlns:x14="http://schemas.microsoft.com/office/spreadsheetml/2009/9/main"><x14:id>{00000000-0000-0000-0000-000000000007}</x14:id></ext></extLst></cfRule>)");
  EXPECT_TRUE(dxfs.empty());

  // Four icons: three stored thresholds get the first default in front;
  // two stored ones are replaced by the four defaults.
  f::CfIconSet icons{"4Arrows", {CfValueKind::percent(10), CfValueKind::percent(20), CfValueKind::number(30)}, true, false};
  EXPECT_EQ(cf_rule_xml(cf({icons}), 1, dxfs),
            R"(<cfRule type="iconSet" priority="1"><iconSet iconSet="4Arrows" reverse="1" showValue="0"><cfvo type="percent" val="0"/>)"
            R"(<cfvo type="percent" val="10"/><cfvo type="percent" val="20"/><cfvo type="num" val="30"/></iconSet></cfRule>)");
  // Two thresholds for four icons are too few to fill up with a single 0, so the stored 10 and 20
  // go and 0, 25, 50 and 75 are written.
  icons.thresholds.resize(2);
  icons.reverse = false;
  icons.show_value = true;
  EXPECT_EQ(cf_rule_xml(cf({icons}), 1, dxfs),
            R"(<cfRule type="iconSet" priority="1"><iconSet iconSet="4Arrows"><cfvo type="percent" val="0"/><cfvo type="percent" val="25"/>)"
            R"(<cfvo type="percent" val="50"/><cfvo type="percent" val="75"/></iconSet></cfRule>)");
  // A set named with a letter first has three icons.
  f::CfIconSet lettered{"Arrows", {CfValueKind::percent(0), CfValueKind::percent(40), CfValueKind::percent(80)}};
  // Three thresholds are just enough for three icons, so the stored 40 is kept instead of a
  // default.
  EXPECT_NE(cf_rule_xml(cf({lettered}), 1, dxfs).find(R"(<cfvo type="percent" val="40"/>)"), std::string::npos);

  // The x14 form holds a threshold's value in an xm:f child, where the basic form uses a val
  // attribute; min has no value and so no child.
  EXPECT_EQ(x14_cfvo(CfValueKind::min()), R"(<x14:cfvo type="min"/>)");
  EXPECT_EQ(x14_cfvo(CfValueKind::number(2.5)), R"(<x14:cfvo type="num"><xm:f>2.5</xm:f></x14:cfvo>)");
  EXPECT_EQ(x14_cfvo(CfValueKind::formula("A1<3")), R"(<x14:cfvo type="formula"><xm:f>A1&lt;3</xm:f></x14:cfvo>)");
  // The same form of id as in the solid bar's extension above, made from the number alone.
  EXPECT_EQ(solid_bar_id(3), "{00000000-0000-0000-0000-000000000003}");
}

TEST(RulesXml, ValidationElement) {
  Validation v;
  // Several ranges are joined by a space in sqref.
  v.ranges = {rr("A1:A5"), rr("C3")};
  v.kind = f::ValidationKind::Whole;
  v.f1 = "1";
  v.f2 = "10";
  // These three flags are written only when true, so none of them shows up here. The default
  // operator and error style are left out as well.
  v.allow_blank = false;
  v.show_input = false;
  v.show_error = false;
  EXPECT_EQ(validation_xml(v),
            R"(<dataValidation type="whole" sqref="A1:A5 C3"><formula1>1</formula1><formula2>10</formula2></dataValidation>)");

  // A list never writes an operator; a hidden in-cell list writes
  // showDropDown; texts in their order, escaped; a literal list as stored.
  Validation list;
  list.ranges = {rr("B2")};
  list.kind = f::ValidationKind::List;
  list.op = f::CfOperator::Equal;
  // The outer spaces are trimmed, while the quotes stay because they mark a literal list. The
  // empty f2 gives no formula2.
  list.f1 = "  \"a,b<c\" ";
  list.f2 = "";
  // showDropDown has the reverse sense in the file format: 1 hides the arrow, so false here writes
  // 1.
  list.in_cell_dropdown = false;
  list.error_style = f::ErrorStyle::Warning;
  list.error_title = "T\"";
  list.input_message = "pick";
  EXPECT_EQ(validation_xml(list),
            R"(<dataValidation type="list" errorStyle="warning" allowBlank="1" showDropDown="1" showInputMessage="1" showErrorMessage="1" )"
            R"(errorTitle="T&quot;" prompt="pick" sqref="B2"><formula1>"a,b&lt;c"</formula1></dataValidation>)");

  Validation dec;
  dec.ranges = {rr("D1")};
  dec.kind = f::ValidationKind::Decimal;
  dec.op = f::CfOperator::GreaterOrEqual;
  // Trimming comes before the equals sign is removed; otherwise the leading space would hide it.
  // What is left, A1>0, is then escaped.
  dec.f1 = " =A1>0 ";
  dec.error_style = f::ErrorStyle::Information;
  EXPECT_EQ(validation_xml(dec),
            R"(<dataValidation type="decimal" errorStyle="information" operator="greaterThanOrEqual" allowBlank="1" showInputMessage="1" )"
            R"(showErrorMessage="1" sqref="D1"><formula1>A1&gt;0</formula1></dataValidation>)");
  EXPECT_EQ(validation_formula("=$A$1:$A$5"), "$A$1:$A$5");
  // Newer functions such as SEQUENCE carry the _xlfn. prefix in the file, so the formula is
  // translated and not only stripped.
  EXPECT_EQ(validation_formula("=SEQUENCE(3)"), "_xlfn.SEQUENCE(3)");
}

}  // namespace
}  // namespace rules_write_test
}  // namespace quarn_xlsx::sheet_write::rules
