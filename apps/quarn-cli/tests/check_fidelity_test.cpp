// The round-trip comparison of two workbooks built here, category by
// category, and the records it fills: the difference collector, the clean
// test and the short text of a value.

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/addr.h"
#include "model/cell.h"
#include "model/features/chart.h"
#include "model/features/cond_format.h"
#include "model/features/table.h"
#include "model/workbook.h"
#include "quarn-cli/check/fidelity.h"
#include "engine/io/read.h"
#include "quarn-cli/tests/check_support.h"
#include "xlsx/tests/corpus/corpus_files.h"

namespace check_fidelity_test {
namespace {

namespace fidelity = quarn_cli::check::fidelity;
using quarn_cli::check::Category;
using quarn_cli::check::Diffs;
using quarn_cli::check::RoundTrip;
using quarn_core::Array;
using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_cli::testing::check_support::at;
using quarn_cli::testing::check_support::defined;
using quarn_cli::testing::check_support::rng;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::workbook::Workbook;
namespace features = quarn_model::features;


// The sheet number counts from zero, and a new workbook already has Sheet1 at 0, so the default
// works without adding a sheet. The result of sheet_mut is dereferenced as it is, so another
// number needs its sheet added first.
void put(Workbook& wb, std::string_view a1, Value v, std::size_t sheet = 0) {
  wb.sheet_mut(sheet)->set_value(at(a1).row, at(a1).col, std::move(v));
}

// Returns a reference into the caller's list, so that list must outlive the result. A missing name
// is recorded as a failure without ending the test, because the fatal gtest macros need a function
// that returns void.
const Category& category(const std::vector<Category>& cats, std::string_view name) {
  for (const Category& c : cats)
    if (c.name == name) return c;
  // Static, so the reference handed back on a miss stays valid after the return; callers then see
  // an empty category and carry on.
  static const Category none;
  ADD_FAILURE() << "no category " << name;
  return none;
}

// Copies the texts out, so the result does not depend on how long the category list lives.
std::vector<std::string> examples(const std::vector<Category>& cats, std::string_view name) {
  return category(cats, name).examples;
}

TEST(CheckRecords, DiffsRoundTripAndValueShow) {
  int built = 0;
  // An example limit of zero separates counting from text building: the three pushes must give a
  // count of 3 while the builder below stays uncalled and built remains 0.
  Diffs none("values", 0);
  for (int i = 0; i < 3; ++i) none.push([&] {
      ++built;
      return std::string("x");
    });
  // finish is called on an rvalue, so the collector is used up here and must not be pushed to
  // afterwards.
  const Category c = std::move(none).finish();
  EXPECT_EQ(c.diffs, 3u);
  EXPECT_TRUE(c.examples.empty());
  EXPECT_EQ(built, 0);

  RoundTrip clean;
  EXPECT_TRUE(clean.is_clean());
  RoundTrip failed;
  // No category is set here, so the error by itself has to make the round trip unclean.
  failed.error = "write failed: x";
  EXPECT_FALSE(failed.is_clean());
  RoundTrip two;
  // The zero count of "sheets" keeps it out of differing(), while the other two come back in the
  // order they were stored.
  two.categories = {{"sheets", 0, {}}, {"values", 2, {}}, {"package", 1, {}}};
  EXPECT_FALSE(two.is_clean());
  EXPECT_EQ(two.differing(), (std::vector<std::string_view>{"values", "package"}));

  EXPECT_EQ(fidelity::value_show(Value()), "(blank)");
  EXPECT_EQ(fidelity::value_show(Value::number(3)), "3");
  EXPECT_EQ(fidelity::value_show(Value::number(0.1)), "0.1");
  // Text is shown in quotes with an inner quote escaped, so a"b reads as "a\"b" and cannot be
  // mistaken for a number or for the blank marker.
  EXPECT_EQ(fidelity::value_show(Value::text("a\"b")), "\"a\\\"b\"");
  EXPECT_EQ(fidelity::value_show(Value::boolean(true)), "TRUE");
  EXPECT_EQ(fidelity::value_show(Value::error(CellError::Div0)), "#DIV/0!");
  // An array is shown by its first element: FALSE and 2 in a row give FALSE.
  EXPECT_EQ(fidelity::value_show(Value::array(Array::row({Value::boolean(false), Value::number(2)}))), "FALSE");
}

TEST(CheckFidelity, EqualWorkbooksHaveNoDifferences) {
  Workbook wb;
  put(wb, "A1", Value::number(1));
  Cell f = Cell::with_formula(Formula::make("A1+1"));
  // The cached result is set by hand to what the formula gives, 1 + 1 = 2.
  f.value = Value::number(2);
  // set_cell takes row then column, both from zero, so 0, 1 is B1.
  wb.sheet_mut(0)->set_cell(0, 1, f);
  wb.names.push_back(defined("Rate", std::nullopt, "0.05"));
  const auto cats = fidelity::diff_workbooks(wb, wb.clone(), 20);
  // Fatal on purpose: the loop below uses the same index for kCategoryNames, which has to match
  // the result in order as well as in length. A full round trip adds "package" after these 13.
  ASSERT_EQ(cats.size(), 13u);
  for (std::size_t i = 0; i < cats.size(); ++i) {
    EXPECT_EQ(cats[i].name, quarn_cli::check::kCategoryNames[i]);
    EXPECT_EQ(cats[i].diffs, 0u) << cats[i].name;
  }
}

TEST(CheckFidelity, CellDifferences) {
  Workbook before, after;
  put(before, "A1", Value::number(1));
  // A number and a boolean differ even where they would count as equal in arithmetic, so 1 against
  // TRUE is reported.
  put(after, "A1", Value::boolean(true));
  put(before, "A2", Value::text("abc"));
  // Two different error values on the two sides, #SPILL! before and #VALUE! after, are not
  // reported: A3 is absent from the expected values.
  put(before, "A3", Value::error(CellError::Spill));
  put(after, "A3", Value::error(CellError::Value));
  // A circular-reference error that comes back as 0 is likewise accepted as equal.
  put(before, "A4", Value::error(CellError::Circ));
  put(after, "A4", Value::number(0));
  // An array is compared by its first element, so the row 4, 5 matches the plain 4 on the other
  // side.
  put(before, "A5", Value::array(Array::row({Value::number(4), Value::number(5)})));
  put(after, "A5", Value::number(4));
  put(after, "C9", Value::text("new"));
  // An empty, unformatted cell on one side and no cell on the other.
  before.sheet_mut(0)->cells.set(6, 0, Cell());
  Cell f = Cell::with_formula(Formula::make("A1+1"));
  // The cached 2 equals the plain number put in B2 of the other workbook, so losing the formula
  // shows under "formulas" and leaves "values" alone.
  f.value = Value::number(2);
  before.sheet_mut(0)->set_cell(1, 1, f);
  put(after, "B2", Value::number(2));
  // derive starts from style 0, applies the change and gives back the id that set_style needs.
  // Column A's first cell thus differs twice, in value and in number format, and each category
  // reports its own part.
  const auto style = before.styles.derive(0, [](auto& s) { s.num_fmt = quarn_model::style::NumFmt("0.00"); });
  before.sheet_mut(0)->set_style(0, 0, style);

  // The third argument caps the examples of a category. At 20 it lies above the counts here, so
  // the lists below are complete.
  const auto cats = fidelity::diff_workbooks(before, after, 20);
  EXPECT_EQ(examples(cats, "values"), (std::vector<std::string>{"Sheet1!A1: 1 \u2192 TRUE",
                                                                 "Sheet1!A2: \"abc\" \u2192 (blank)",
                                                                 "Sheet1!C9: (blank) \u2192 \"new\""}));
  // The other side has no formula, which leaves the text after the arrow empty; the trailing space
  // belongs to the expected string.
  EXPECT_EQ(examples(cats, "formulas"), (std::vector<std::string>{"Sheet1!B2: =A1+1 \u2192 "}));
  EXPECT_EQ(examples(cats, "numFmts"), (std::vector<std::string>{"Sheet1!A1: 0.00 \u2192 General"}));

  // The cap shortens the examples and leaves the count alone: three values differ, two are shown.
  const auto capped = fidelity::diff_workbooks(before, after, 2);
  EXPECT_EQ(category(capped, "values").diffs, 3u);
  EXPECT_EQ(category(capped, "values").examples.size(), 2u);
}

TEST(CheckFidelity, SheetLevelCategories) {
  Workbook before, after;
  before.sheets.push_back(quarn_model::SheetRef::make(quarn_model::sheet::Sheet("Data")));
  put(before, "A1", Value::number(1), 1);  // never compared: after has no second sheet
  auto* sb = before.sheet_mut(0);
  sb->merges.push_back(rng("A1:B2"));
  features::Table t1;
  t1.name = "Sales";
  t1.range = rng("A1:B5");
  t1.columns.resize(2);
  t1.columns[0].name = "Region";
  t1.columns[1].name = "Amount";
  // Copied after the range and columns are filled in, so the two tables differ by name alone.
  features::Table t2 = t1;
  t2.name = "Costs";
  sb->tables = {t1, t2};
  features::CondFormat cf;
  cf.ranges = {rng("A1:A3")};
  cf.rule = features::CfBlanks{};
  sb->cond_formats = {cf, cf, cf};
  sb->validations.resize(2);
  features::Chart chart;
  chart.series.resize(3);
  sb->charts = {chart};
  sb->comments[at("A1")] = features::Comment{};
  // The second argument is the index of the sheet the name belongs to. The other workbook gets an
  // equal name, so this one must not show up in the differences.
  before.names.push_back(defined("Total", 0, "SUM(Sheet1!$B$2:$B$9)"));
  // Sheet index 7 does not exist in a workbook of two sheets. The name must still be compared and
  // described, with '?' standing where the sheet name would be.
  before.names.push_back(defined("Far", 7, "1"));

  auto* sa = after.sheet_mut(0);
  features::Table t3 = t1;
  t3.name = "Sales2";
  features::Table t4 = t2;  // the same table drawn with no style
  t4.style = features::kNoTableStyle;
  sa->tables = {t3, t4};
  sa->cond_formats = {cf, cf};
  // The first workbook already holds its own copy of the chart, so changing the kind here affects
  // the second one alone.
  chart.kind = features::ChartKind::Pie;
  sa->charts = {chart};
  after.names.push_back(defined("Total", 0, "SUM(Sheet1!$B$2:$B$9)"));

  const auto cats = fidelity::diff_workbooks(before, after, 20);
  EXPECT_EQ(examples(cats, "sheets"), (std::vector<std::string>{"[\"Sheet1\", \"Data\"] \u2192 [\"Sheet1\"]"}));
  EXPECT_EQ(category(cats, "values").diffs, 0u);
  EXPECT_EQ(examples(cats, "merges"), (std::vector<std::string>{"Sheet1: lost A1:B2"}));
  // A table is compared by its whole description: name, range, columns and style. A changed style
  // therefore makes Costs both lost and gained. Losses come before gains, and each group is in
  // name order, although Sales was stored first.
  EXPECT_EQ(examples(cats, "tables"),
            (std::vector<std::string>{"Sheet1: lost Costs A1:B5 [Region, Amount] TableStyleMedium2",
                                      "Sheet1: lost Sales A1:B5 [Region, Amount] TableStyleMedium2",
                                      "Sheet1: gained Costs A1:B5 [Region, Amount] None",
                                      "Sheet1: gained Sales2 A1:B5 [Region, Amount] TableStyleMedium2"}));
  // Lists of different length are described by their sizes, here three formats against two.
  EXPECT_EQ(examples(cats, "condFormats"), (std::vector<std::string>{"Sheet1: 3 \u2192 2"}));
  EXPECT_EQ(examples(cats, "validations"), (std::vector<std::string>{"Sheet1: 2 \u2192 0"}));
  EXPECT_EQ(examples(cats, "charts"),
            (std::vector<std::string>{"Sheet1: [\"ColumnClustered (3 series)\"] \u2192 [\"Pie (3 series)\"]"}));
  EXPECT_EQ(examples(cats, "comments"), (std::vector<std::string>{"Sheet1: 1 \u2192 0"}));
  EXPECT_EQ(examples(cats, "names"), (std::vector<std::string>{"workbook: lost '?'!Far=1"}));
  EXPECT_EQ(category(cats, "hyperlinks").diffs, 0u);
  EXPECT_EQ(category(cats, "pivots").diffs, 0u);
}

TEST(CheckFidelity, ConditionalFormatsByPriority) {
  features::CondFormat a, b;
  a.ranges = {rng("A1")};
  a.rule = features::CfBlanks{};
  // The lower number comes first, so b with priority 1 must be list[0] although a is passed first.
  a.priority = 2;
  b.ranges = {rng("B1:B2")};
  b.rule = features::CfExpression{"A1>1", {}};
  b.priority = 1;
  b.stop_if_true = true;
  // Each text starts with the ranges and ends with the stop flag, with the rule between them; the
  // checks below look at these three places.
  const auto list = fidelity::cond_format_list({a, b});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_TRUE(list[0].ends_with(" stopIfTrue=true")) << list[0];
  EXPECT_TRUE(list[0].starts_with("[RangeRef")) << list[0];
  EXPECT_NE(list[0].find("Expression"), std::string::npos) << list[0];
  EXPECT_TRUE(list[1].ends_with(" stopIfTrue=false")) << list[1];

  // Renumbered priorities that keep the order are no difference; a changed
  // rule is, once per sheet.
  Workbook before, after;
  // The sheet stores copies, so the edits to a and b further down reach the second workbook only.
  before.sheet_mut(0)->cond_formats = {a, b};
  // With 5 and 9 in place of 1 and 2, b still sorts before a. The second sheet also stores them
  // the other way round, which must not matter either.
  b.priority = 5;
  a.priority = 9;
  after.sheet_mut(0)->cond_formats = {b, a};
  EXPECT_EQ(category(fidelity::diff_workbooks(before, after, 20), "condFormats").diffs, 0u);
  a.rule = features::CfNoBlanks{};
  // Both formats now differ from the first workbook, one by its rule and one by its flag, yet the
  // sheet still counts as a single difference.
  b.stop_if_true = false;
  after.sheet_mut(0)->cond_formats = {b, a};
  EXPECT_EQ(category(fidelity::diff_workbooks(before, after, 20), "condFormats").diffs, 1u);
}

}  // namespace

namespace {

TEST(CheckFidelity, RoundTripOfAWrittenPackage) {
  Workbook wb;
  put(wb, "A1", Value::number(1.5));
  put(wb, "A2", Value::text("two"));
  Cell f = Cell::with_formula(Formula::make("A1*2"));
  // Matches the formula, 1.5 * 2 = 3, so the cached value is consistent with its input.
  f.value = Value::number(3);
  wb.sheet_mut(0)->set_cell(0, 1, f);
  wb.sheet_mut(0)->merges.push_back(rng("C1:D2"));
  features::Comment note;
  note.author = "me";
  note.text = "a note";
  wb.sheet_mut(0)->comments[at("A1")] = note;
  wb.sheet_mut(0)->hyperlinks[at("A2")] = features::Hyperlink{"https://example.com/", std::nullopt};
  wb.names.push_back(defined("Rate", std::nullopt, "0.05"));
  const quarn_cli::check::Settings settings;
  // The second argument stands for the original file's bytes. These are no archive, and the
  // package category is still expected, with no differences in it.
  const RoundTrip rt = fidelity::round_trip(wb, "not a package", settings);
  // Fatal, because back() on an empty list is undefined.
  ASSERT_FALSE(rt.categories.empty()) << rt.error.value_or("");
  const Category& pkg = rt.categories.back();
  EXPECT_EQ(pkg.name, "package");
  EXPECT_EQ(pkg.diffs, 0u) << (pkg.examples.empty() ? "" : pkg.examples[0]);
  // The message after << is evaluated only when the check fails, which is when the error holds a
  // value to dereference.
  EXPECT_FALSE(rt.error) << *rt.error;
  // The 13 workbook categories plus "package" at the end.
  EXPECT_EQ(rt.categories.size(), 14u);
  EXPECT_TRUE(rt.is_clean()) << (rt.differing().empty() ? "" : rt.differing()[0]);
}

// The package differences of a corpus file's round trip; `fresh` writes a
// new workbook in its place, which holds nothing of the file.
std::vector<std::string> package_examples(const std::filesystem::path& p, bool fresh = false) {
  const std::string bytes = quarn_xlsx::corpus_files::slurp_file(p);
  auto opened = quarn_engine::io::open_bytes_with(p.filename().string(), bytes, std::nullopt, false);
  // Records the failure without returning, since a fatal check cannot be used in a function with a
  // result; the next line then leaves before the empty result is read.
  EXPECT_TRUE(opened.has_value()) << p;
  if (!opened) return {};
  const quarn_cli::check::Settings settings;
  // The file's own bytes are passed in both cases. With an empty workbook written against them,
  // whatever the comparison tracks in the file has to turn up as lost.
  const RoundTrip rt = fidelity::round_trip(fresh ? Workbook() : opened->workbook, bytes, settings);
  EXPECT_FALSE(rt.error) << *rt.error;
  // The package category is the last one; the guard covers a round trip that stopped before
  // filling the list.
  return rt.categories.empty() ? std::vector<std::string>{} : rt.categories.back().examples;
}

bool any_has(const std::vector<std::string>& texts, std::string_view what) {
  return std::ranges::any_of(texts, [&](const std::string& t) { return t.find(what) != std::string::npos; });
}

// A workbook with macros goes round in its own flavour, so its kept macro
// project is not reported lost; document properties are compared, and a
// save that keeps them shows no loss.
TEST(XlsxFiles, CheckRoundTripKeepsFlavourAndProperties) {
  QUARN_NEED_CORPUS(corpus);
  // The name is worked out from the bytes alone, as no file name is passed, so the macro flavour
  // has to be recognised from the package's content.
  EXPECT_EQ(fidelity::round_trip_name(quarn_xlsx::corpus_files::slurp_file(corpus / "calamine-tests/issue281.xlsm")),
            "roundtrip.xlsm");
  EXPECT_EQ(package_examples(corpus / "calamine-tests/issue281.xlsm"), std::vector<std::string>{});

  const auto props = corpus / "xlsxwriter-tests/chart_area04.xlsx";
  EXPECT_EQ(package_examples(props), std::vector<std::string>{});
  // The counterpart of the empty list above: it shows that the properties really are compared, and
  // that silence there means they were kept.
  const auto lost = package_examples(props, true);
  EXPECT_TRUE(any_has(lost, "lost document property lastModifiedBy"));
  EXPECT_TRUE(any_has(lost, "lost document property created"));
  // The Application property is left out of the report even when nothing of the file was carried
  // over.
  EXPECT_FALSE(any_has(lost, "Application"));
}

// Custom properties of sheets and the query tables of tables go round;
// the charts and chart styles of issue_530 (stored under backslashed
// names) are parts nothing in the package leads to, which no reader sees,
// so leaving them out loses nothing, while what the sheet does reach still
// counts.
TEST(XlsxFiles, CheckRoundTripKeepsQueriesAndCustomProperties) {
  QUARN_NEED_CORPUS(corpus);
  for (const char* name : {"poi-test-data/61034.xlsx", "poi-test-data/HsGetVal.xlsx",
                           "poi-test-data/dataValidationTableRange.xlsx", "calamine-tests/issue_530.xlsx"})
    EXPECT_EQ(package_examples(corpus / name), std::vector<std::string>{}) << name;
  // Again a new workbook, to show that an empty list above does not come from skipping the file:
  // the image relationship is missed, and the unreachable charts still are not.
  const auto fresh = package_examples(corpus / "calamine-tests/issue_530.xlsx", true);
  EXPECT_TRUE(any_has(fresh, "lost relationship image"));
  EXPECT_FALSE(any_has(fresh, "chart"));
}

}  // namespace
}  // namespace check_fidelity_test
