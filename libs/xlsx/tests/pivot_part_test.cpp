// Pivot table parts as written: value field captions made unique, cache
// texts escaped as stored strings are, and both read back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/features/pivot.h"
#include "xlsx/pivot/read.h"
#include "xlsx/pivot/write.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx {
namespace pivot_part_test {
namespace {

using quarn_model::PivotFunc;
using quarn_model::PivotTable;
using quarn_model::PivotValue;

// The captions of the dataField elements of a table part, in order.
std::vector<std::string> captions(const std::string& part) {
  std::vector<std::string> out;
  constexpr std::string_view kStart = "<dataField name=\"";
  for (auto at = part.find(kStart); at != std::string::npos; at = part.find(kStart, at)) {
    at += kStart.size();
    out.push_back(part.substr(at, part.find('"', at) - at));
  }
  return out;
}

PivotValue value(std::string name, PivotFunc func = PivotFunc::Sum) {
  PivotValue v;
  v.source_col = "Sales";
  v.func = func;
  v.name = std::move(name);
  return v;
}

// Captions are unique ignoring ASCII case: a default caption takes the
// first free number, past the ones given by name, and one cache field of
// each kind is enough to write the part.
TEST(PivotPart, ValueCaptionsAreMadeUnique) {
  pivot::Cache cache;
  pivot::CField sales;
  sales.name = "Sales";
  sales.column = 0;
  cache.fields.push_back(sales);
  const pivot::PivotWriter::FormatLookup none = [](std::string_view) { return std::nullopt; };
  struct Case {
    std::vector<PivotValue> values;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{value(""), value(""), value(" ")}, {"Sum of Sales", "Sum of Sales2", "Sum of Sales3"}},
      {{value("Sum of Sales2"), value(""), value(""), value("")},
       {"Sum of Sales2", "Sum of Sales", "Sum of Sales3", "Sum of Sales4"}},
      {{value("Total"), value("total"), value("TOTAL2")}, {"Total", "total2", "TOTAL22"}},
      {{value("", PivotFunc::CountNumbers), value("Count of Sales")}, {"Count of Sales", "Count of Sales2"}},
      {{value("\xc3\x84"), value("\xc3\xa4")}, {"\xc3\x84", "\xc3\xa4"}},  // Ä and ä are two captions
  };
  for (const auto& c : cases) {
    PivotTable p;
    p.values = c.values;
    EXPECT_EQ(captions(pivot::table_xml(p, cache, none)), c.want);
  }
  // Many value fields of one default caption are numbered in order.
  PivotTable many;
  many.values.assign(3000, value(""));
  const auto got = captions(pivot::table_xml(many, cache, none));
  ASSERT_EQ(got.size(), 3000u);
  EXPECT_EQ(got[1], "Sum of Sales2");
  EXPECT_EQ(got[2999], "Sum of Sales3000");
}

// A text XML cannot carry goes into the cache as "_xHHHH_" and a text that
// looks like such an escape keeps its underscore escaped; the reader gives
// both back.
TEST(PivotPart, CacheTextsAreEscapedAsStoredStrings) {
  const auto ds = quarn_core::date::DateSystem::D1900;
  struct Case {
    std::string text;
    std::string xml;
  };
  const std::vector<Case> cases = {
      {"a\x01" "b", R"(<s v="a_x0001_b"/>)"},
      {"_x0041_", R"(<s v="_x005F_x0041_"/>)"},
      {"tab\there", R"(<s v="tab&#9;here"/>)"},
      {"plain & <simple>", R"(<s v="plain &amp; &lt;simple&gt;"/>)"},
  };
  for (const auto& c : cases) {
    const std::string written = pivot::item_xml(quarn_core::Value::text(c.text), ds, false);
    EXPECT_EQ(written, c.xml);
    auto parsed = xml::parse(written);
    ASSERT_TRUE(parsed) << written;
    EXPECT_EQ(pivot::item_label_el(*parsed, false), c.text);
  }
}

}  // namespace
}  // namespace pivot_part_test
}  // namespace quarn_xlsx
