/*
 * Checks how pivot table definitions and their parts are read from JSON, written back and
 * compared. Reading is lenient about what is absent, since missing keys and short arrays take
 * defaults, and strict about what is present, since wrong types, unknown variant names and
 * repeated keys are refused. Writing gives the full set of keys, so the default output doubles as
 * a list of the fields in order. Round trips go through text and through a value tree, and the
 * closing tests try damaged, deeply nested and very long input.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "mangle_support.h"
#include "model/features/pivot.h"

namespace features_pivot_test {
namespace {

namespace json = quarn_core::json;
using quarn_model::features::PivotCalcField;
using quarn_model::features::PivotDateGroup;
using quarn_model::features::PivotField;
using quarn_model::features::PivotFilter;
using quarn_model::features::PivotFunc;
using quarn_model::features::PivotLayout;
using quarn_model::features::PivotShowAs;
using quarn_model::features::PivotSort;
using quarn_model::features::PivotTable;
using quarn_model::features::PivotValue;

// Gives the error message for a text read as T, or "(read)" if the reading succeeds. None of the
// expected messages occur in "(read)", so wrongly accepted input is noticed. T can't be deduced
// from the argument and has to be named in the call.
template <class T>
std::string error_of(const std::string& text) {
  auto r = json::from_text<T>(text);
  return r ? "(read)" : r.error().message;
}

TEST(FeaturesPivot, EmptyRecordsReadAsDefaultsAndWriteEveryKey) {
  EXPECT_EQ(json::to_text(json::from_text<PivotField>("{}").value(), json::Layout::Compact),
            R"({"source_col":"","sort":"Asc","date_group":"None","collapsed_items":[],"item_order":[]})");
  EXPECT_EQ(json::to_text(json::from_text<PivotValue>("{}").value(), json::Layout::Compact),
            R"({"source_col":"","func":"Sum","name":"","show_as":"Normal","number_format":null})");
  EXPECT_EQ(json::to_text(json::from_text<PivotFilter>("{}").value(), json::Layout::Compact),
            R"({"source_col":"","selected":null})");
  EXPECT_EQ(json::to_text(json::from_text<PivotCalcField>("{}").value(), json::Layout::Compact),
            R"({"name":"","formula":""})");

  // The written text fixes names, order and defaults of the members at once, so a new or renamed
  // member or a changed default has to be carried over here and into the count of 28 below.
  auto t = json::from_text<PivotTable>("{}");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(*t, PivotTable::defaults());
  EXPECT_EQ(json::to_text(*t, json::Layout::Compact),
            R"({"id":0,"name":"PivotTable1","source":"","anchor":{"row":0,"col":0},"rows":[],"columns":[],)"
            R"("values":[],"filters":[],"layout":"Compact","enable_show_details":true,"grand_totals_rows":true,)"
            R"("grand_totals_cols":true,"subtotals":true,"subtotals_top":true,"style":"PivotStyleLight16",)"
            R"("show_headers":true,"last_range":null,"calculated_fields":[],"values_on_rows":false,)"
            R"("values_position":null,"row_header_caption":null,"col_header_caption":null,)"
            R"("grand_total_caption":null,"data_caption":null,"all_caption":null,"multiple_items_caption":null,)"
            R"("item_total_caption":null,"values_row":false})");
  EXPECT_EQ(json::to_tree(*t).size(), 28u);
}

TEST(FeaturesPivot, FieldsAndEnumerations) {
  // An unknown key is skipped with its whole value, even when nested, and is not kept for writing.
  auto f = json::from_text<PivotField>(R"({"source_col": "Region", "sort": "Desc", "extra": [1, {"a": 2}]})");
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(f->source_col, "Region");
  EXPECT_EQ(f->sort, PivotSort::Desc);
  EXPECT_EQ(json::to_text(*f).find("extra"), std::string::npos);

  // A variant without contents may also be written as an object with a null value. The cases below
  // show that any other content, such as 1, is refused.
  EXPECT_EQ(json::from_text<PivotField>(R"({"sort": {"Desc": null}})").value().sort, PivotSort::Desc);
  // Elements are taken in the order source column, sort, date group, collapsed items, item order.
  // The array ends after two, so the other three keep their defaults.
  auto arr = json::from_text<PivotField>(R"(["Region", "Desc"])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->source_col, "Region");
  EXPECT_EQ(arr->sort, PivotSort::Desc);
  EXPECT_EQ(arr->date_group, PivotDateGroup::None);
  EXPECT_TRUE(arr->collapsed_items.empty());

  auto v = json::from_text<PivotValue>(
      R"({"source_col": "Sales", "func": "StdDevP", "name": "Spread", "show_as": "Rank", "number_format": "0.0%"})");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->func, PivotFunc::StdDevP);
  EXPECT_EQ(v->show_as, PivotShowAs::Rank);
  EXPECT_EQ(v->number_format, "0.0%");
  EXPECT_EQ(json::from_text<PivotValue>(json::to_text(*v)).value(), *v);

  struct Case {
    const char* text;
    const char* message;
  };
  // Variant names are matched with their case. The last two arrays differ in where the 5 stands:
  // as the sixth element it is one too many, as the fifth it is read as the item order, which has
  // to be a list.
  const Case cases[] = {
      {R"({"sort": "asc"})", "unknown variant `asc`, expected one of `Asc`, `Desc`, `None`"},
      {R"({"sort": 1})", "expected value"},
      {R"({"sort": {"Desc": 1}})", "invalid type"},
      {R"({"date_group": "months"})", "unknown variant `months`"},
      {R"({"collapsed_items": "a"})", "invalid type"},
      {R"({"collapsed_items": [1]})", "invalid type"},
      {R"(["a", "Asc", "None", [], [], 5])", "trailing characters"},
      {R"(["a", "Asc", "None", [], 5])", "invalid type"},
      {R"("Region")", "expected struct PivotField"},
  };
  for (const auto& c : cases) {
    const std::string m = error_of<PivotField>(c.text);
    EXPECT_NE(m.find(c.message), std::string::npos) << c.text << " -> " << m;
  }
  // A repeated key is an error. The later value doesn't silently replace the earlier one.
  EXPECT_NE(error_of<PivotValue>(R"({"name": "Margin", "name": "Sales"})").find("duplicate field `name`"),
            std::string::npos);
  EXPECT_NE(error_of<PivotValue>(R"({"func": "sum"})").find("unknown variant"), std::string::npos);
  EXPECT_NE(error_of<PivotValue>("5").find("expected struct PivotValue"), std::string::npos);
  EXPECT_NE(error_of<PivotCalcField>("true").find("expected struct PivotCalcField"), std::string::npos);
}

TEST(FeaturesPivot, FilterSelectionKeepsEmptyApartFromNone) {
  auto empty = json::from_text<PivotFilter>(R"({"source_col": "Region", "selected": []})");
  ASSERT_TRUE(empty);
  // The first check asks whether a selection is present, the next one whether it holds items. A
  // present but empty list must stay "[]" when written, since null would turn it into no selection
  // at all.
  ASSERT_TRUE(empty->selected);
  EXPECT_TRUE(empty->selected->empty());
  EXPECT_EQ(json::to_text(*empty, json::Layout::Compact), R"({"source_col":"Region","selected":[]})");
  // Three ways to say that nothing is selected explicitly: null, a left out key, and an array that
  // ends before the selection.
  for (const char* all : {R"({"selected": null})", "{}", R"(["Region"])"}) {
    auto f = json::from_text<PivotFilter>(all);
    ASSERT_TRUE(f) << all;
    EXPECT_FALSE(f->selected) << all;
  }
  auto some = json::from_text<PivotFilter>(R"(["Region", ["East", "West"]])");
  ASSERT_TRUE(some);
  EXPECT_EQ(some->selected, (std::vector<std::string>{"East", "West"}));
}

TEST(FeaturesPivot, DateGroupMembership) {
  const std::vector<PivotDateGroup> none;
  // The call has no namespace in front and no using line names it; it is found through the type of
  // its arguments. An empty list contains nothing, not even the group None.
  EXPECT_FALSE(contains(none, PivotDateGroup::None));
  const std::vector<PivotDateGroup> months = {PivotDateGroup::Years, PivotDateGroup::Months};
  EXPECT_TRUE(contains(months, PivotDateGroup::Months));
  EXPECT_FALSE(contains(months, PivotDateGroup::Days));
}

TEST(FeaturesPivot, DefinitionKeepsDefaultsForAbsentKeys) {
  auto t = json::from_text<PivotTable>(R"({"name": "Sales", "layout": "Tabular", "subtotals_top": false})");
  ASSERT_TRUE(t) << t.error().text();
  // Starts from a default table and changes just the three members named in the text, so the
  // comparison covers all other members as well.
  PivotTable expected;
  expected.name = "Sales";
  expected.layout = PivotLayout::Tabular;
  expected.subtotals_top = false;
  EXPECT_EQ(*t, expected);
  EXPECT_TRUE(t->grand_totals_rows && t->grand_totals_cols);

  EXPECT_EQ(json::from_text<PivotTable>(R"({"layout": {"Outline": null}})").value().layout, PivotLayout::Outline);
  EXPECT_FALSE(json::from_text<PivotTable>(R"({"last_range": null})").value().last_range);

  // The array form may stop early.
  auto arr = json::from_text<PivotTable>(R"([5, "P", "Table1", [2, 3]])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->id, 5u);
  // The pair [2, 3] is read as row first, then column.
  EXPECT_EQ(arr->anchor.row, 2u);
  EXPECT_EQ(arr->anchor.col, 3u);
  EXPECT_EQ(arr->style, "PivotStyleLight16");
}

TEST(FeaturesPivot, FullDefinitionRoundTrips) {
  PivotTable p;
  p.id = 3;
  p.name = "Sales by region";
  p.source = "Sheet1!$A$1:$E$200";
  p.anchor = {4, 7};
  // Members are filled by position: source column, sort, date group, collapsed items, item order.
  // A change of their order would shift these values.
  p.rows.push_back({"Region", PivotSort::Desc, PivotDateGroup::None, {"East"}, {}});
  p.columns.push_back({"Date", PivotSort::None, PivotDateGroup::Quarters, {}, {}});
  p.values.push_back({"Sales", PivotFunc::Average, "Average of Sales", PivotShowAs::PercentOfRowTotal, "0.00"});
  // One filter has a selection and the other has none, so the round trip covers both states of the
  // optional member.
  p.filters.push_back({"Year", std::vector<std::string>{"2024"}});
  p.filters.push_back({"Rep", std::nullopt});
  p.calculated_fields.push_back({"Margin", "=Sales*0.1"});
  p.last_range = quarn_core::RangeRef{{4, 7}, {20, 12}};
  // This and the two lines after it set values that differ from the defaults, so a member lost on
  // the way can't be hidden by its default.
  p.values_on_rows = true;
  p.values_position = 1;
  p.enable_show_details = false;

  const std::string text = json::to_text(p);
  auto back = json::from_text<PivotTable>(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, p);
  // A value tree is a second way in and out, so a rule kept only by the text reader would show up
  // here.
  auto from_tree = json::from_tree<PivotTable>(json::to_tree(p));
  ASSERT_TRUE(from_tree) << from_tree.error().text();
  EXPECT_EQ(*from_tree, p);

  // A copy is independent.
  PivotTable copy = p;
  EXPECT_EQ(copy, p);
  // Changes a list inside an existing row first and then the list of rows itself. The original
  // must keep one row with one collapsed item, so neither level may be shared.
  copy.rows[0].collapsed_items.push_back("West");
  copy.rows.push_back({});
  EXPECT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].collapsed_items.size(), 1u);
  EXPECT_NE(copy, p);
}

TEST(FeaturesPivot, DefinitionRefusesBadValues) {
  struct Case {
    const char* text;
    const char* message;
  };
  // 4294967296 is the first number beyond 32 bits, and 1.0 is refused although it is whole,
  // because it is written as a floating point number. The long array holds valid values for all 28
  // members and then a 1, so just that extra element is at fault.
  const Case cases[] = {
      {R"({"id": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"id": 1.0})", "invalid type: floating point `1.0`, expected u32"},
      {R"({"layout": "tabular"})", "unknown variant `tabular`, expected one of `Compact`, `Outline`, `Tabular`"},
      {R"({"grand_totals_rows": 0})", "invalid type: integer `0`, expected a boolean"},
      {R"({"values_position": -2})", "invalid value"},
      {R"({"values_position": 1.5})", "invalid type"},
      {R"({"last_range": {"start": {"row": 0, "col": 0}}})", "missing field `end`"},
      {R"({"rows": [{"sort": "Up"}]})", "unknown variant `Up`"},
      {R"({"values": {}})", "invalid type"},
      {R"({"name": "a", "name": "b"})", "duplicate field `name`"},
      {R"("PivotTable1")", "expected struct PivotTable"},
      {R"([0, "a", "", {"row": 0, "col": 0}, [], [], [], [], "Compact", true, true, true, true, true, "s", true,
          null, [], false, null, null, null, null, null, null, null, null, false, 1])",
       "trailing characters"},
      {R"({"name": "unterminated)", "EOF"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<PivotTable>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << c.text << " -> " << r.error().message;
    // Each refusal must also say where in the text it happened, even for a missing field or for
    // text that ends too soon.
    EXPECT_TRUE(r.error().has_position()) << c.text;
  }
  // Same names and ids on one sheet are data like any other, and unknown keys are dropped.
  auto list = json::from_text<std::vector<PivotTable>>(
      R"([{"name": "P", "id": 1, "zzz": {"deep": [[]]}}, {"name": "P", "id": 1}])");
  ASSERT_TRUE(list) << list.error().text();
  // Stops the test before the two elements are indexed if the list has another length.
  ASSERT_EQ(list->size(), 2u);
  // The first table had an unknown key and the second had none, so their equality shows that the
  // key left no trace.
  EXPECT_EQ((*list)[0], (*list)[1]);
  EXPECT_EQ(json::to_text(*list).find("zzz"), std::string::npos);
}

}  // namespace

namespace {


TEST(FeaturesPivot, MangledDefinitionsAreRefusedOrRoundTrip) {
  // Fills the nested lists and optional members so that the starting text holds objects, arrays,
  // names and numbers that can be damaged. The text comes from the writer and is valid at the
  // start.
  PivotTable p;
  p.rows.push_back({"Region", PivotSort::Desc, PivotDateGroup::Months, {"East"}, {}});
  p.values.push_back({"Sales", PivotFunc::Count, "N", PivotShowAs::RunningTotal, std::nullopt});
  p.filters.push_back({"Year", std::vector<std::string>{"2024"}});
  p.calculated_fields.push_back({"M", "=Sales/2"});
  p.last_range = quarn_core::RangeRef{{0, 0}, {5, 5}};
  p.values_position = 0;
  quarn_model::testing::read_mangled<PivotTable>(json::to_text(p, json::Layout::Compact), 31, 1500);
}

TEST(FeaturesPivot, DeepNestingAndBadTextAreRefused) {
  // The 100000 opening brackets are all closed again, so depth is the reason for the refusal and
  // not broken syntax. They stand under an unknown key, which shows that skipped values are held
  // to the nesting limit too. A reader that recursed without a limit could run out of stack here.
  const std::string deep = R"({"unknown": )" + std::string(100000, '[') + std::string(100000, ']') + "}";
  auto r = json::from_text<PivotTable>(deep);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().has_position());
  // The bytes 0xFF and 0xFE can't occur in UTF-8, so a string holding them is refused instead of
  // being passed on or repaired.
  EXPECT_FALSE(json::from_text<PivotTable>("{\"name\": \"\xff\xfe\"}"));
  EXPECT_FALSE(json::from_text<PivotTable>(""));
  // A long name is data like any other.
  const std::string long_name(200000, 'x');
  auto big = json::from_text<PivotTable>(R"({"name": ")" + long_name + R"("})");
  ASSERT_TRUE(big);
  // Compares the length alone, which is enough to show that the name wasn't cut off.
  EXPECT_EQ(big->name.size(), long_name.size());
}

}  // namespace
}  // namespace features_pivot_test
