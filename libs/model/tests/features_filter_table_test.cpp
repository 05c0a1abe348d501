/*
 * Checks how auto-filters and tables are stored as JSON, and how a table looks up a column and
 * works out its data rows. The JSON tests read text into a record, write it back and compare exact
 * compact text or whole records, so field order and explicit nulls are pinned down as well as
 * values. Malformed text goes through read_error, and a fragment of the expected message is
 * searched for in the result. The lookup and range tests build their tables with sample_table. The
 * tests share no mutable state and can run in any order.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "model/features/filter.h"
#include "model/features/table.h"
#include "record_json_support.h"

namespace features_filter_table_test {

namespace {

namespace json = quarn_core::json;
using quarn_core::RangeRef;
using quarn_model::style::Color;
using quarn_model::features::AutoFilter;
using quarn_model::features::FilterCriterion;
using quarn_model::features::Table;
using quarn_model::features::TableColumn;
using quarn_model::features::TotalsFn;

using quarn_model::testing::read_error;
using quarn_model::testing::round_trip;

// Compares the exact text, so the order of fields counts: bottom, percent, count here, while the
// value tree below sorts them to bottom, count, percent. Either order must read back, because
// fields are matched by name.
TEST(FeaturesFilter, WritesTheDocumentedForm) {
  AutoFilter f;
  // Rows and columns count from zero and the end corner belongs to the range, so this covers 20
  // rows and 4 columns.
  f.range = RangeRef::make({0, 0}, {19, 3});
  // Each criterion is a number paired with its rule. The pair is written as a two-element array
  // such as [1,{...}], not as an object keyed by the number, so the list keeps its order.
  f.criteria.push_back({1, FilterCriterion{FilterCriterion::Values{{"North", "South"}, false}}});
  f.criteria.push_back({3, FilterCriterion{FilterCriterion::Top10{false, false, 10}}});
  const std::string text = json::to_text(f, json::Layout::Compact);
  EXPECT_EQ(text,
            R"({"range":{"start":{"row":0,"col":0},"end":{"row":19,"col":3}},"criteria":[[1,{"Values":{"values":)"
            R"(["North","South"],"blanks":false}}],[3,{"Top10":{"bottom":false,"percent":false,"count":10}}]]})");
  auto back = json::from_text<AutoFilter>(text);
  // ASSERT leaves the test on failure, which keeps the dereference of back below from running on
  // an error.
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, f);
  // A value tree sorts the keys.
  EXPECT_EQ(json::compact(json::to_tree(f.criteria[1].second)),
            R"({"Top10":{"bottom":false,"count":10,"percent":false}})");
}

TEST(FeaturesFilter, EveryVariantRoundTrips) {
  // These texts are already in the form the writer produces, with no spaces, all fields present
  // and fields in written order. That is what lets the loop compare input and output as plain
  // strings. The count 4294967295 is the largest unsigned 32-bit value, and -250 shows that the
  // second Theme number is signed.
  const char* forms[] = {
      R"({"Values":{"values":[],"blanks":false}})",
      R"({"Custom":{"a":[">=","10"],"b":["contains","x"],"and":true}})",
      R"({"Top10":{"bottom":true,"percent":true,"count":4294967295}})",
      R"({"AboveAverage":false})",
      R"({"FillColor":{"Rgb":16711680}})",
      R"({"FontColor":{"Theme":[4,-250]}})",
      R"({"Icon":{"set":"3Arrows","id":2}})",
  };
  for (const char* f : forms) EXPECT_EQ(round_trip<FilterCriterion>(f), f);
}

TEST(FeaturesFilter, DefaultsAndAlternativeForms) {
  // A missing optional field is accepted and comes back as an explicit null: b is left out of the
  // input and appears as "b":null in the output.
  EXPECT_EQ(round_trip<FilterCriterion>(R"({"Custom": {"a": ["=", "x"], "and": false}})"),
            R"({"Custom":{"a":["=","x"],"b":null,"and":false}})");
  // The unknown key zz is skipped together with its array value and is not written back.
  EXPECT_EQ(round_trip<FilterCriterion>(R"({"Icon": {"set": "3Arrows", "zz": [1]}})"),
            R"({"Icon":{"set":"3Arrows","id":null}})");
  // A struct variant may also be given as an array in field order, so [true, false, 5] means
  // bottom, percent, count. Writing turns it back into the object form.
  EXPECT_EQ(round_trip<FilterCriterion>(R"({"Top10": [true, false, 5]})"),
            R"({"Top10":{"bottom":true,"percent":false,"count":5}})");
  // The array form works at each level here: the corners are [row, col], and [["a"], true] stands
  // for values and blanks.
  auto pair = json::from_text<AutoFilter>(
      R"({"range": {"start": [0, 0], "end": [5, 1]}, "criteria": [[2, {"AboveAverage": false}], [900, {"Values": [["a"], true]}]]})");
  ASSERT_TRUE(pair) << pair.error().text();
  ASSERT_EQ(pair->criteria.size(), 2u);
  EXPECT_EQ(pair->criteria[0].first, 2u);
  EXPECT_EQ(pair->criteria[0].second, FilterCriterion{FilterCriterion::AboveAverage{false}});
  EXPECT_EQ(pair->criteria[1].first, 900u);  // beyond the range: not checked
}

TEST(FeaturesFilter, RefusesMalformedInput) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each text breaks one rule. Variant names are case-sensitive, a bare name is not enough for a
  // variant with fields, and nothing may follow the variant inside its object. Arrays that are too
  // short report the length found, as with ["="] and "invalid length 1", while arrays that are too
  // long report trailing characters. The count 4294967296 is one more than 32 bits can hold.
  const Case criteria[] = {
      {R"("Values")", "invalid type: unit variant, expected struct variant"},
      {R"({"values": {"values": [], "blanks": false}})", "unknown variant `values`"},
      {R"({"Values": {"values": []}})", "missing field `blanks`"},
      {R"({"Values": {"values": [], "blanks": false}, "x": 1})", "expected value"},
      {R"({"Custom": {"a": "=x", "and": true}})", "invalid type"},
      {R"({"Custom": {"a": ["="], "and": true}})", "invalid length 1"},
      {R"({"Custom": {"a": ["=", "1", "2"], "and": true}})", "trailing characters"},
      {R"({"Custom": {"a": ["=", "1"], "b": null, "b": null, "and": true}})", "duplicate field `b`"},
      {R"({"Top10": [true, false]})", "invalid length 2, expected struct variant FilterCriterion::Top10 with 3 elements"},
      {R"({"Icon": ["3Arrows"]})", "expected struct variant FilterCriterion::Icon with 2 elements"},
      {R"({"Top10": {"bottom": true, "percent": false, "count": 4294967296}})", "invalid value"},
      {R"({"Values": {"values": null, "blanks": false}})", "invalid type"},
      {R"(5)", "expected value"},
  };
  // The expected text is searched for as a fragment, so wording or a position around it does not
  // matter.
  for (const auto& c : criteria)
    EXPECT_NE(read_error<FilterCriterion>(c.text).find(c.message), std::string::npos)
        << c.text << " -> " << read_error<FilterCriterion>(c.text);

  // The number in a pair must be an unsigned integer: -1 is an integer out of range and so an
  // invalid value, while 2.0 is refused by type although it is whole. A criteria list may be empty
  // but not absent.
  const Case filters[] = {
      {R"({"range": {"start": [0, 0], "end": [1, 1]}})", "missing field `criteria`"},
      {R"({"range": {"start": [0, 0], "end": [1, 1]}, "criteria": [[-1, {"AboveAverage": true}]]})", "invalid value"},
      {R"({"range": {"start": [0, 0], "end": [1, 1]}, "criteria": [[2.0, {"AboveAverage": true}]]})", "invalid type"},
      {R"({"range": {"start": [0, 0], "end": [1, 1]}, "criteria": [[2, {"AboveAverage": true}, 3]]})",
       "trailing characters"},
      {R"([{"start": [0, 0], "end": [1, 1]}])", "expected struct AutoFilter with 2 elements"},
  };
  for (const auto& c : filters)
    EXPECT_NE(read_error<AutoFilter>(c.text).find(c.message), std::string::npos)
        << c.text << " -> " << read_error<AutoFilter>(c.text);
}

// Builds a three-column table whose first two names differ only in case, so a lookup has to choose
// between them. The range is taken as given, without being normalised or checked against the
// number of columns.
Table sample_table(RangeRef range, bool header, bool totals) {
  Table t;
  t.id = 7;
  t.name = "Sales";
  t.range = range;
  t.header_row = header;
  t.totals_row = totals;
  // The third name holds a two-byte UTF-8 letter. Its literal is split after \x9f because a hex
  // escape takes in all hex digits that follow, and the letter e is one.
  t.columns = {TableColumn{"Amount", TotalsFn::Sum, {}, {}, {}, {}}, TableColumn{"amount", TotalsFn::None, {}, {}, {}, {}},
               TableColumn{"Stra\xc3\x9f" "e", TotalsFn::None, {}, {}, {}, {}}};
  return t;
}

TEST(FeaturesTable, ColumnIndexFoldsAsciiOnly) {
  const Table t = sample_table(RangeRef::make({0, 0}, {4, 2}), true, false);
  EXPECT_EQ(t.column_index("AMOUNT"), 0u);  // the first of two equal names
  EXPECT_EQ(t.column_index("amount"), 0u);
  // Only the ASCII letters are folded; the two bytes of the sharp s have to match exactly.
  EXPECT_EQ(t.column_index("STRA\xc3\x9f" "E"), 2u);
  // Names are not trimmed, so a trailing space makes a different name.
  EXPECT_FALSE(t.column_index("Amount "));
  // The empty string gets no special treatment: it misses here because no column has an empty
  // name, and finds column 1 further down once that name is cleared.
  EXPECT_FALSE(t.column_index(""));
  Table accented = t;
  // The capital and small accented letters differ in their second byte, 0x89 against 0xA9. Neither
  // is ASCII, so no folding brings them together.
  accented.columns[2].name = "\xc3\x89t\xc3\xa9";            // Été
  EXPECT_FALSE(accented.column_index("\xc3\xa9t\xc3\xa9"));  // été
  Table empty_name = t;
  empty_name.columns[1].name.clear();
  EXPECT_EQ(empty_name.column_index(""), 1u);
  EXPECT_FALSE(Table{}.column_index("x"));
}

TEST(FeaturesTable, DataRange) {
  struct Case {
    const char* range;
    bool header;
    bool totals;
    const char* want;  // nullptr: none
  };
  // A header removes the first row and a totals row the last. A1:C5 with both leaves rows 2 to 4,
  // and A1:C2 with both leaves nothing, which must give no range rather than a reversed one.
  // Without either, a single row is all data.
  const Case cases[] = {
      {"A1:C5", true, true, "A2:C4"},  {"A1:C2", true, true, nullptr}, {"A1:C1", true, false, nullptr},
      {"A1:C1", false, false, "A1:C1"}, {"A1:C3", false, true, "A1:C2"}, {"A1:C1", false, true, nullptr},
      {"B3:D9", true, false, "B4:D9"},
  };
  for (const auto& c : cases) {
    const Table t = sample_table(*RangeRef::parse(c.range), c.header, c.totals);
    const auto d = t.data_range();
    if (!c.want) {
      EXPECT_FALSE(d) << c.range;
    } else {
      ASSERT_TRUE(d) << c.range;
      EXPECT_EQ(d->a1(), c.want);
    }
  }
  // Corners as written (reversed columns) still give a normalised width;
  // a header row at the last possible row number does not wrap.
  Table odd = sample_table(RangeRef{{0, 5}, {3, 1}}, true, false);
  // Columns 5 and 1 are put in order as B to F. Rows 0 to 3 lose the header row 0, which leaves
  // rows 2 to 4 in A1 notation. The width comes from the range, not from the three columns in the
  // list.
  EXPECT_EQ(odd.data_range()->a1(), "B2:F4");
  // Adding 1 to this start row in 32 bits would give 0, which would look like a start before the
  // end row and produce a huge range.
  odd.range = RangeRef{{UINT32_MAX, 0}, {UINT32_MAX, 0}};
  EXPECT_FALSE(odd.data_range());
}

TEST(FeaturesTable, JsonDefaultsAndRoundTrip) {
  // The first column is an object and the second an array in field order: name, totals,
  // totals_label, formula. Its last two fields, unique_name and xml, are left out and take their
  // defaults. {"Sum": null} is another spelling of "Sum".
  const std::string minimal =
      R"({"id": 3, "name": "T", "range": {"start": [0, 0], "end": [2, 1]}, "header_row": true, "totals_row": false,
          "columns": [{"name": "A", "totals": "Custom", "totals_label": "SUM(T[A])*2"},
                      ["B", {"Sum": null}, null, "[@A]*2"]],
          "style": "", "banded_rows": true, "banded_cols": false, "first_col": false, "last_col": false,
          "filter_button": true})";
  auto t = json::from_text<Table>(minimal);
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_TRUE(t->filter.empty());
  EXPECT_FALSE(t->table_type);
  EXPECT_FALSE(t->connection_id);
  ASSERT_EQ(t->columns.size(), 2u);
  EXPECT_EQ(t->columns[0].totals, TotalsFn::Custom);
  EXPECT_EQ(t->columns[0].totals_label, "SUM(T[A])*2");
  EXPECT_EQ(t->columns[1].totals, TotalsFn::Sum);
  EXPECT_EQ(t->columns[1].formula, "[@A]*2");
  const std::string text = json::to_text(*t, json::Layout::Compact);
  // The writer settles on one form: both columns become objects, {"Sum": null} becomes "Sum", and
  // fields absent from the input appear as null or an empty list.
  EXPECT_EQ(text,
            R"({"id":3,"name":"T","range":{"start":{"row":0,"col":0},"end":{"row":2,"col":1}},"header_row":true,)"
            R"("totals_row":false,"columns":[{"name":"A","totals":"Custom","totals_label":"SUM(T[A])*2","formula":null,)"
            R"("unique_name":null,"xml":null},{"name":"B","totals":"Sum","totals_label":null,"formula":"[@A]*2",)"
            R"("unique_name":null,"xml":null}],"style":"","banded_rows":true,"banded_cols":false,"first_col":false,)"
            R"("last_col":false,"filter_button":true,"filter":[],"table_type":null,"connection_id":null})");
  EXPECT_EQ(*json::from_text<Table>(text), *t);

  // Fills the optional fields that the minimal record leaves empty, so that their values, and not
  // just their nulls, go through writing and reading.
  Table full = *t;
  full.table_type = "xml";
  full.connection_id = 4294967295u;
  full.columns[0].xml = quarn_model::XmlColumnPr{1, "/r/a", "string", true};
  full.columns[0].unique_name = "u";
  full.filter.push_back({0, FilterCriterion{FilterCriterion::FontColor{Color::automatic()}}});
  EXPECT_EQ(*json::from_text<Table>(json::to_text(full)), full);
  const nlohmann::json tree = json::to_tree(full);
  EXPECT_EQ(tree["connection_id"], 4294967295u);
  EXPECT_EQ(tree["columns"][0]["xml"]["denormalized"], true);
}

TEST(FeaturesTable, RefusesMalformedInput) {
  // The record is cut in two around the value of columns. head ends right after that key, and tail
  // starts with a comma and leaves out style, so each case must add style itself unless its
  // absence is what is tested.
  const std::string head = R"({"id": 3, "name": "T", "range": {"start": [0, 0], "end": [2, 1]}, "header_row": true, )"
                           R"("totals_row": false, "columns": )";
  const std::string tail =
      R"(, "banded_rows": true, "banded_cols": false, "first_col": false, "last_col": false, "filter_button": true})";
  struct Case {
    std::string text;
    const char* message;
  };
  // An empty style is allowed but null is not, since the field is required text. A totals name
  // takes no value other than null, so {"Sum": 1} fails. A column array may stop after four
  // elements, as shown above, but not after three.
  const Case cases[] = {
      {head + "[]" + tail, "missing field `style`"},
      {head + R"([{"name": "A", "totals": "sum"}])" + R"(, "style": "")" + tail, "unknown variant `sum`"},
      {head + R"([{"name": "A", "totals": {"Sum": 1}}])" + R"(, "style": "")" + tail, "invalid type"},
      {head + R"([{"name": "A", "totals": "Sum", "xml": {"map_id": 1, "xpath": "/a", "data_type": "string"}}])" +
           R"(, "style": "")" + tail,
       "missing field `denormalized`"},
      {head + R"([["A", "Sum", null]])" + R"(, "style": "")" + tail,
       "invalid length 3, expected struct TableColumn with 6 elements"},
      {head + "[]" + R"(, "style": "", "connection_id": -1)" + tail, "invalid value"},
      {head + "[]" + R"(, "style": null)" + tail, "invalid type"},
      {R"([1, "T"])", "invalid length 2, expected struct Table with 15 elements"},
  };
  for (const auto& c : cases)
    EXPECT_NE(read_error<Table>(c.text).find(c.message), std::string::npos) << c.text << " -> " << read_error<Table>(c.text);
  // Three of the four elements are given, so the last one, denormalized, has no default in the
  // array form either.
  EXPECT_NE(read_error<quarn_model::XmlColumnPr>(R"([1, "/a", "s"])").find("struct XmlColumnPr with 4 elements"),
            std::string::npos);
}

}  // namespace
}  // namespace features_filter_table_test
