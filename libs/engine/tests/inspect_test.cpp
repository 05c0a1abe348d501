/*
 * Checks the queries that describe a workbook as JSON: the document summary, cell ranges, single
 * cells, selection statistics, undo history and the command list. Most tests build a Workbook,
 * hand it to a session with open, send a command id with parameters through run, and compare the
 * JSON that comes back; expected refusals call execute directly to reach the error. Model code
 * counts rows and columns from zero while the JSON speaks in A1 addresses, so CellRef{9, 3} and
 * "D10" are the same cell. State that opening would discard, or that no command here produces, is
 * written straight into the open document after open.
 */
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/value.h"
#include "engine/base/display.h"
#include "engine/cmd/inspect.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace inspect_test {
namespace {

using quarn_core::Array;
using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Workbook;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::sheet::Sheet;
namespace features = quarn_model::features;

// A failed command is recorded as a test failure but does not stop the test: the caller gets a
// null Json and goes on. Use it only where success is expected.
Json run(Session& s, std::string_view id, Json params = Json::object()) {
  auto r = s.execute(id, std::move(params));
  EXPECT_TRUE(r) << id << ": " << (r ? "" : r.error().to_string());
  return r ? *r : Json();
}

// A1:D10 used: numbers down column A, a formula in B2, text in D10.
Workbook data_book() {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 10; ++r) sh.set_value(r, 0, Value::number(r + 1));
  Cell f = Cell::with_formula(Formula::make("=A1*2"));
  // A1 holds 1, so =A1*2 is 2. The result is stored beside the formula so that the cell looks
  // calculated from the start.
  f.value = Value::number(2);
  sh.set_cell(1, 1, f);
  // This lone cell stretches the used range to D10. Ten numbers, one formula and this text make
  // the 12 filled cells that the summary test counts.
  sh.set_value(9, 3, Value::text("end"));
  return wb;
}

TEST(InspectValueJson, EveryKind) {
  using V = std::vector<Value>;
  // The six values fill the 2 by 3 array row by row, so the fourth, an empty value, opens the
  // second row and comes out as null.
  const Value arr = Value::array(*Array::make(2, 3, V{Value::number(1), Value::text("a"), Value::boolean(true),
                                                     Value(), Value::error(CellError::NA), Value::number(6)}));
  // JSON has no infinity or NaN, so both become null, the same as an empty value. An error becomes
  // an object, which keeps it apart from a text that merely reads "#DIV/0!".
  struct Case {
    Value v;
    Json want;
  } cases[] = {
      {Value(), nullptr},
      {Value::number(1.5), 1.5},
      {Value::number(std::numeric_limits<double>::infinity()), nullptr},
      {Value::number(std::nan("")), nullptr},
      {Value::text("hi"), "hi"},
      {Value::boolean(false), false},
      {Value::error(CellError::Div0), Json{{"error", "#DIV/0!"}}},
      {arr, Json::array({Json::array({1.0, "a", true}), Json::array({nullptr, Json{{"error", "#N/A"}}, 6.0})})},
  };
  for (const auto& c : cases) EXPECT_EQ(display::value_json(c.v), c.want) << c.want.dump();
}

// An array read as written may claim a shape far beyond its data: its form
// holds only the rows and columns the data reaches, nulls where it stops.
TEST(InspectValueJson, ArraysBoundedByTheirData) {
  // Builds an array whose stated shape need not match its n values, which are 1, 2, 3 and so on.
  // Array::unchecked takes the shape as given.
  const auto forged = [](std::size_t rows, std::size_t cols, std::size_t n) {
    std::vector<Value> data;
    for (std::size_t i = 0; i < n; ++i) data.push_back(Value::number(static_cast<double>(i + 1)));
    return Value::array(Array::unchecked(rows, cols, std::move(data)));
  };
  // k is 2 to the power 32, so k times k wraps to 0 in a 64-bit size_t. Code that multiplies rows
  // by columns to size its output would get this case wrong.
  const std::size_t k = std::size_t{1} << 32;
  // Rows are bounded by how far the values go: 3 values in 2 columns reach 2 rows, the second
  // filled up with null, whether the array claims 3 rows or k. With a single row reached, the
  // columns are cut as well, so 2 values in k columns give 2. No values, or a side of zero, give
  // an empty array.
  struct Case {
    Value v;
    Json want;
  } cases[] = {
      {forged(k, k, 1), Json::parse("[[1.0]]")},
      {forged(100'000'000, 1, 0), Json::array()},
      {forged(1, k, 2), Json::parse("[[1.0, 2.0]]")},
      {forged(k, 2, 3), Json::parse("[[1.0, 2.0], [3.0, null]]")},
      {forged(3, 2, 3), Json::parse("[[1.0, 2.0], [3.0, null]]")},
      {forged(0, 3, 2), Json::array()},
      {forged(3, 0, 2), Json::array()},
  };
  for (const auto& c : cases) EXPECT_EQ(display::value_json(c.v), c.want) << c.want.dump();
}

TEST(InspectRows, SixQueriesInOrder) {
  const auto rows = cmd::inspect::specs();
  ASSERT_EQ(rows.size(), 6u);
  // Both the ids and their order are checked, so adding or moving a query means changing this list
  // too.
  const char* ids[] = {"document.inspect", "sheet.read", "cell.get", "selection.stats", "history.list",
                       "app.commands"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, ids[i]);
    EXPECT_TRUE(rows[i].is_query());
    EXPECT_TRUE(rows[i].menu.empty());
    EXPECT_FALSE(rows[i].shortcut);
  }
  Session s;
  for (const char* id : ids) {
    auto r = s.execute(id, Json::object());
    // Listing the commands needs no document, so this one query succeeds in a session without a
    // workbook.
    if (std::string_view(id) == "app.commands") {
      EXPECT_TRUE(r);
      continue;
    }
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().kind(), ErrorKind::NotAvailable) << id;
    EXPECT_EQ(r.error().second(), "no workbook open");
    // Called directly, read does not pass through execute and its availability check, so it has to
    // notice the absent workbook itself and reports it with another kind of error.
    EXPECT_EQ(cmd::inspect::read(s, Json::object()).error().kind(), ErrorKind::NoWorkbook);
  }
}

TEST(InspectRead, RangesAndTrimming) {
  auto s = open(data_book());
  Workbook other;
  auto e = open(other);
  // Whole columns and rows are cut to the used range: on the filled book C:C stops at row 10 and
  // 2:3 at column D. Z:Z lies outside it and shrinks to its first cell. A range with both corners
  // given is not cut, and on an empty sheet there is nothing to cut to, so 5:5 keeps its 16,384
  // columns. Of several areas only the first is read. A1:E200000 is exactly 1,000,000 cells, the
  // most one read takes.
  struct Case {
    Session* s;
    Json params;
    std::string range;  // empty: the null range
    std::size_t rows, cols;
  } cases[] = {
      {s.get(), Json::object(), "A1:D10", 10, 4},
      {s.get(), Json{{"range", "A1:B2,D4"}}, "A1:B2", 2, 2},
      {s.get(), Json{{"range", "C:C"}}, "C1:C10", 10, 1},
      {s.get(), Json{{"range", "Z:Z"}}, "Z1", 1, 1},
      {s.get(), Json{{"range", "2:3"}}, "A2:D3", 2, 4},
      {e.get(), Json::object(), "", 0, 0},
      {e.get(), Json{{"range", "A1:B2"}}, "A1:B2", 2, 2},
      {e.get(), Json{{"range", "5:5"}}, "5:5", 1, 16'384},
      {e.get(), Json{{"range", "A1:E200000"}}, "A1:E200000", 200'000, 5},
  };
  for (const auto& c : cases) {
    const Json r = run(*c.s, "sheet.read", c.params);
    SCOPED_TRACE(c.params.dump());
    if (c.range.empty()) {
      // The whole object is compared, so the answer for an empty sheet carries no `sheet` key.
      EXPECT_EQ(r, (Json{{"range", nullptr}, {"values", Json::array()}}));
      continue;
    }
    EXPECT_EQ(r["range"], c.range);
    EXPECT_EQ(r["sheet"], "Sheet1");
    ASSERT_EQ(r["values"].size(), c.rows);
    EXPECT_EQ(r["values"][0].size(), c.cols);
  }
  const Json all = run(*s, "sheet.read");
  EXPECT_EQ(all["values"][0], Json::array({1.0, nullptr, nullptr, nullptr}));
  EXPECT_EQ(all["values"][1][1], 2.0);
  EXPECT_EQ(all["values"][9][3], "end");
  EXPECT_EQ(run(*e, "sheet.read", Json{{"range", "A1:B2"}})["values"],
            Json::array({Json::array({nullptr, nullptr}), Json::array({nullptr, nullptr})}));

  // The advised part is 1,000,000 divided by the number of columns, rounded down. B to XFD is
  // 16,383 columns, which gives 61 rows, and 61 rows from row 3 end at row 63. These cases use the
  // empty book, where A:A is not cut to a used range and so really is too large.
  struct Bad {
    Session* s;
    Json params;
    std::string text;
  } bads[] = {
      // Too large a read says how large a part one read takes.
      {e.get(), Json{{"range", "A:A"}},
       "A:A is 1,048,576 cells, more than the 1,000,000 one read takes: read it in parts of at most 1,000,000 rows, "
       "such as A1:A1000000"},
      {e.get(), Json{{"range", "A1:E200001"}},
       "A1:E200001 is 1,000,005 cells, more than the 1,000,000 one read takes: read it in parts of at most 200,000 "
       "rows, such as A1:E200000"},
      {e.get(), Json{{"range", "B3:XFD1000"}},
       "B3:XFD1000 is 16,350,234 cells, more than the 1,000,000 one read takes: read it in parts of at most 61 rows, "
       "such as B3:XFD63"},
      {s.get(), Json{{"sheet", "Nope"}}, ""},
      {s.get(), Json{{"range", "not a range"}}, ""},
      // A range that is no text is refused rather than read as the used range.
      {s.get(), Json{{"range", 5}}, "invalid parameters for `range`: not a range: `5`"},
  };
  for (const auto& b : bads) {
    auto r = b.s->execute("sheet.read", b.params);
    ASSERT_FALSE(r) << b.params.dump();
    // A read that is too large has valid parameters and is refused with a plain message; the other
    // cases are parameter errors. The wording tells the two apart.
    const bool too_large = r.error().to_string().find(" one read takes") != std::string::npos;
    EXPECT_EQ(r.error().kind(), too_large ? ErrorKind::Message : ErrorKind::InvalidParams) << r.error().to_string();
    // An empty text means that only the kind of error is checked.
    if (!b.text.empty()) {
      EXPECT_EQ(r.error().to_string(), b.text);
    }
  }
}

TEST(InspectRead, FormulasAndFormatted) {
  auto s = open(data_book());
  const Json p = Json{{"range", "A2:C2"}};
  // `formulas` wins over `formatted` in a cell that has a formula, while its neighbours still
  // follow `formatted`. Formatted cells are texts, so an empty one gives "" instead of null.
  struct Case {
    bool formulas, formatted;
    Json want;
  } cases[] = {
      {false, false, Json::array({2.0, 2.0, nullptr})},
      {true, false, Json::array({2.0, "=A1*2", nullptr})},
      {false, true, Json::array({"2", "2", ""})},
      {true, true, Json::array({"2", "=A1*2", ""})},
  };
  for (const auto& c : cases) {
    Json q = p;
    q["formulas"] = c.formulas;
    q["formatted"] = c.formatted;
    EXPECT_EQ(run(*s, "sheet.read", q)["values"][0], c.want) << q.dump();
  }
  // Only JSON true switches a flag on.
  EXPECT_EQ(run(*s, "sheet.read", Json{{"range", "B2"}})["values"][0][0], 2.0);
  // The number 1 is refused outright instead of being taken as true or quietly ignored.
  EXPECT_EQ(s->execute("sheet.read", Json{{"range", "B2"}, {"formulas", 1}}).error().to_string(),
            "invalid parameters for `sheet.read`: `formulas` cannot be 1; it takes: true, false");
}

TEST(InspectCell, EmptyFormulaSpillPictureCommentLink) {
  Workbook wb = data_book();
  Sheet& sh = *wb.sheet_mut(0);
  // Zero-based corners again: this is E5:F6.
  sh.merges.push_back(RangeRef::make(CellRef{4, 4}, CellRef{5, 5}));
  quarn_model::cell::CellPicture pic;
  pic.data = {1, 2, 3};
  pic.mime = "image/png";
  pic.alt = "dot";
  sh.set_picture(6, 6, quarn_model::cell::PictureRef::make(pic));
  features::Hyperlink link;
  link.target = "https://example.com";
  sh.hyperlinks[CellRef{0, 0}] = link;
  // `sh` points into `wb`, so the edits through it have to be done before the workbook is moved
  // away.
  auto s = open(std::move(wb));
  {
    // Spills are runtime state that opening recalculates away: put one in
    // place afterwards, as the calculation would.
    auto& doc = *s->doc().value();
    // Changes a copy and then swaps it in. The workbook is held by shared pointer, and undo
    // entries can hold the same one, so editing it in place could change them too.
    Workbook next = doc.workbook->clone();
    Sheet& ns = *next.sheet_mut(0);
    // A21 is the cell the spill starts from and A21:A23 the area it fills. The value of a covered
    // cell is kept apart from the stored cells, here 7 for A22.
    ns.spill_ranges[CellRef{20, 0}] = RangeRef::make(CellRef{20, 0}, CellRef{22, 0});
    ns.spill_values[CellRef{21, 0}] = Value::number(7);
    doc.workbook = std::make_shared<Workbook>(std::move(next));
  }

  const Json empty = run(*s, "cell.get", Json{{"cell", "H8"}});
  for (const char* k : {"value", "formula", "picture", "spilledFrom", "spill", "merge", "comment", "hyperlink",
                        "python"})
    EXPECT_TRUE(empty[k].is_null()) << k;
  EXPECT_EQ(empty["type"], "empty");
  EXPECT_EQ(empty["input"], "");
  EXPECT_EQ(empty["cell"], "H8");
  EXPECT_TRUE(empty["style"].is_object());
  // Facts that do not apply are present as null, not left out. The nine nulls above with cell,
  // type, input, text and style make 14 keys, so a new key in the answer fails here until it is
  // counted.
  EXPECT_EQ(empty.size(), 14u);

  const Json f = run(*s, "cell.get", Json{{"cell", "B2"}});
  EXPECT_EQ(f["formula"], "=A1*2");
  EXPECT_EQ(f["input"], "=A1*2");
  EXPECT_EQ(f["value"], 2.0);
  EXPECT_EQ(f["type"], "number");
  EXPECT_EQ(f["text"], "2");

  // The starting cell reports the area in `spill` and a covered cell reports its start in
  // `spilledFrom`; the other key is null in each case.
  EXPECT_EQ(run(*s, "cell.get", Json{{"cell", "A21"}})["spill"], "A21:A23");
  EXPECT_TRUE(run(*s, "cell.get", Json{{"cell", "A21"}})["spilledFrom"].is_null());
  const Json covered = run(*s, "cell.get", Json{{"cell", "A22"}});
  EXPECT_EQ(covered["spilledFrom"], "A21");
  EXPECT_TRUE(covered["spill"].is_null());
  EXPECT_EQ(covered["value"], 7.0);

  // F6 is the far corner of the merged area, so the area is found from a cell other than its
  // first.
  EXPECT_EQ(run(*s, "cell.get", Json{{"cell", "F6"}})["merge"], "E5:F6");
  const Json p = run(*s, "cell.get", Json{{"cell", "G7"}});
  EXPECT_EQ(p["type"], "picture");
  // `bytes` is the length of the picture's data, 3 here, not the data itself.
  EXPECT_EQ(p["picture"], (Json{{"mime", "image/png"}, {"alt", "dot"}, {"bytes", 3}}));
  EXPECT_EQ(p["input"], "");
  EXPECT_EQ(run(*s, "cell.get", Json{{"cell", "A1"}})["hyperlink"]["target"], "https://example.com");

  // Without `cell`: the active cell, on the named sheet.
  s->doc().value()->selection = Selection::at(9, 3);
  EXPECT_EQ(run(*s, "cell.get")["value"], "end");

  // Several cells, an unreadable address and a sheet that is no text are parameter errors; none of
  // them falls back to the active cell or sheet.
  for (const Json& bad : {Json{{"cell", "B2:C3"}}, Json{{"cell", "??"}}, Json{{"sheet", 7}}}) {
    auto r = s->execute("cell.get", bad);
    ASSERT_FALSE(r) << bad.dump();
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidParams) << r.error().to_string();
  }
}

TEST(InspectCell, PythonCell) {
  Workbook wb;
  Cell c;
  c.py = quarn_model::cell::PyCodeRef::make(quarn_model::python::PyCode::make("1 + 1"));
  wb.sheet_mut(0)->set_cell(0, 0, c);
  auto s = open(std::move(wb));
  const Json py = run(*s, "cell.get", Json{{"cell", "A1"}})["python"];
  EXPECT_EQ(py["code"], "1 + 1");
  EXPECT_EQ(py["output"], "value");
  // The cell holds code but no result, so the result's type and preview are null, and that alone
  // does not make it stale.
  EXPECT_TRUE(py["typeName"].is_null());
  EXPECT_TRUE(py["preview"].is_null());
  EXPECT_EQ(py["stale"], false);
}

TEST(InspectStatsHistoryCommands, Views) {
  auto s = open(data_book());
  // The selection is A1:A3, holding 1, 2 and 3: the sum is 6 and the average 2.
  s->doc().value()->selection = Selection::range(RangeRef::make(CellRef{0, 0}, CellRef{2, 0}));
  const Json st = run(*s, "selection.stats");
  EXPECT_EQ(st["count"], 3);
  EXPECT_EQ(st["sum"], 6.0);
  EXPECT_EQ(st["average"], 2.0);

  EXPECT_EQ(run(*s, "history.list"), (Json{{"grouping", false}, {"redo", Json::array()}, {"undo", Json::array()}}));
  auto& doc = *s->doc().value();
  // Entries are pushed straight onto the stack, the newest at its end. The queries list them
  // newest first, so "Edit 24" leads.
  for (int i = 0; i < 25; ++i)
    doc.undo.push_back(undo::HistoryEntry{"Edit " + std::to_string(i), Selection{}, doc.workbook, 0});
  doc.redo.push_back(undo::HistoryEntry{"Later", Selection{}, doc.workbook, 0});
  const Json h = run(*s, "history.list");
  ASSERT_EQ(h["undo"].size(), 25u);
  EXPECT_EQ(h["undo"][0], "Edit 24");
  EXPECT_EQ(h["redo"], Json::array({"Later"}));
  const Json sum = run(*s, "document.inspect");
  // The summary shows at most 20 undo labels, from "Edit 24" down to "Edit 5", while history.list
  // gives the full 25.
  ASSERT_EQ(sum["undo"].size(), 20u);
  EXPECT_EQ(sum["undo"][0], "Edit 24");
  EXPECT_EQ(sum["undo"][19], "Edit 5");
  ASSERT_TRUE(s->group_begin("Group"));
  EXPECT_EQ(run(*s, "history.list")["grouping"], true);

  const auto total = run(*s, "app.commands").size();
  EXPECT_EQ(total, s->commands().size());
  // A search that is empty or not a text does not filter at all, so the full list comes back.
  EXPECT_EQ(run(*s, "app.commands", Json{{"search", 5}}).size(), total);
  EXPECT_EQ(run(*s, "app.commands", Json{{"search", ""}}).size(), total);
  // Upper-case "REA" has to find sheet.read, so case is ignored.
  const Json found = run(*s, "app.commands", Json{{"search", "REA"}});
  bool saw_read = false;
  for (const auto& c : found) {
    const std::string id = c["id"], label = c["label"];
    saw_read = saw_read || id == "sheet.read";
    EXPECT_TRUE(c.contains("enabled"));
  }
  EXPECT_TRUE(saw_read);
  EXPECT_TRUE(run(*s, "app.commands", Json{{"search", "\u00e9zzz-none"}}).empty());
}

TEST(InspectSummary, NewAndFeatureBook) {
  auto fresh = open(Workbook());
  const Json n = run(*fresh, "document.inspect");
  EXPECT_EQ(n["title"], "Book1");
  EXPECT_TRUE(n["path"].is_null());
  EXPECT_EQ(n["dirty"], false);
  EXPECT_EQ(n["trust"], "local");
  EXPECT_EQ(n["mode"], "Ready");
  EXPECT_EQ(n["calcMode"], "Automatic");
  EXPECT_EQ(n["selection"], "A1");
  EXPECT_EQ(n["activeCell"], "A1");
  ASSERT_EQ(n["sheets"].size(), 1u);
  const Json& s0 = n["sheets"][0];
  EXPECT_EQ(s0["name"], "Sheet1");
  // Things a new sheet lacks are null, while things that are counted are 0. A caller can therefore
  // rely on the keys being there.
  for (const char* k : {"usedRange", "freeze", "autofilter", "tabColor"}) EXPECT_TRUE(s0[k].is_null()) << k;
  for (const char* k : {"cells", "images", "shapes", "conditionalFormats", "validations", "comments"})
    EXPECT_EQ(s0[k], 0) << k;
  EXPECT_EQ(s0["protected"], false);
  EXPECT_EQ(s0["zoom"], 100);
  EXPECT_TRUE(n["undo"].empty() && n["redo"].empty() && n["names"].empty());

  Workbook wb = data_book();
  Sheet& sh = *wb.sheet_mut(0);
  sh.freeze = std::pair<std::uint32_t, std::uint32_t>{2, 1};
  sh.tab_color = quarn_model::style::Color::rgb(0x12ab34);
  features::Chart chart;
  chart.id = 3;
  chart.anchor.cell = CellRef{1, 2};
  features::Series series;
  // The first series has two trendlines, the second left at its default kind, which reads
  // "Linear"; the next series has one. The summary joins them into a single list in series order,
  // three labels for two series.
  series.trendlines.push_back(features::Trendline{});
  series.trendlines.back().kind = features::TrendlineKind::moving_average(3);
  series.trendlines.push_back(features::Trendline{});
  features::Series poly;
  poly.trendlines.push_back(features::Trendline{});
  poly.trendlines.back().kind = features::TrendlineKind::polynomial(2);
  chart.series = {series, poly};
  sh.charts.push_back(chart);
  // Names are stored without the equals sign and `refersTo` puts it in front. A name without a
  // scope reports null.
  wb.names.push_back(quarn_model::workbook::DefinedName{"Local", 1, "Sheet1!$A$1", "", false});
  wb.names.push_back(quarn_model::workbook::DefinedName{"Wide", std::nullopt, "1+1", "", true});
  auto s = open(std::move(wb));
  const Json r = run(*s, "document.inspect");
  const Json& f = r["sheets"][0];
  EXPECT_EQ(f["usedRange"], "A1:D10");
  EXPECT_EQ(f["cells"], 12);
  EXPECT_EQ(f["freeze"], Json::array({2, 1}));
  EXPECT_EQ(f["tabColor"], "#12AB34");
  ASSERT_EQ(f["charts"].size(), 1u);
  const Json& c = f["charts"][0];
  EXPECT_TRUE(c["title"].is_null());
  EXPECT_TRUE(c["dataTable"].is_null());
  EXPECT_EQ(c["at"], "C2");
  EXPECT_EQ(c["id"], 3);
  EXPECT_EQ(c["series"], 2);
  EXPECT_EQ(c["kind"], "ColumnClustered");
  EXPECT_EQ(c["trendlines"], Json::array({"MovingAverage(3)", "Linear", "Polynomial(2)"}));
  EXPECT_EQ(r["names"], Json::parse(R"([{"name":"Local","refersTo":"=Sheet1!$A$1","scope":1},
                                        {"name":"Wide","refersTo":"=1+1","scope":null}])"));
  // The summary changes nothing.
  EXPECT_EQ(s->doc().value()->dirty(), false);
  EXPECT_TRUE(s->journal.empty());
}

TEST(InspectCell, HiddenFormulaOnProtectedSheet) {
  Workbook wb = data_book();
  quarn_model::style::Style hidden = wb.styles.get(0);
  // The formula counts as hidden only with both parts set: this flag in the cell's style and the
  // protection put on the sheet below.
  hidden.protection.hidden = true;
  const auto id = wb.styles.intern(hidden);
  Sheet& sh = *wb.sheet_mut(0);
  Cell f = *sh.cell(1, 1);
  f.style = id;
  sh.set_cell(1, 1, f);
  sh.protection = features::SheetProtection{};
  // The sheet is set to show formulas, yet the formatted text of the hidden one stays "2". The
  // `formula` key of cell.get still gives its source.
  sh.show_formulas = true;
  auto s = open(std::move(wb));
  const Json c = run(*s, "cell.get", Json{{"cell", "B2"}});
  EXPECT_EQ(c["formula"], "=A1*2");
  EXPECT_EQ(c["text"], "2");
  // A visible formula shows as formula text where the sheet shows formulas.
  EXPECT_EQ(run(*s, "sheet.read", Json{{"range", "B2"}, {"formatted", true}})["values"][0][0], "2");
}

TEST(InspectSummary, ThemeTabColours) {
  using quarn_model::style::Color;
  Workbook wb;
  // A new workbook starts with the same theme, so the one taken here also gives the expected
  // colours for the workbooks built in the loop.
  const auto theme = wb.theme;
  // Tints count in thousandths, so 500 is a tint of 0.5. Theme index 12 gives that tint applied to
  // a default-built colour, and an automatic colour gives null.
  struct Case {
    Color color;
    Json want;
  } cases[] = {
      {Color::automatic(), nullptr},
      {Color::theme(4, 400), *Color::theme(4, 400).hex(theme)},
      {Color::theme(12, 500), quarn_model::style::hex_text(quarn_model::style::apply_tint({}, 0.5))},
  };
  for (const auto& c : cases) {
    Workbook b;
    b.sheet_mut(0)->tab_color = c.color;
    auto s = open(std::move(b));
    EXPECT_EQ(run(*s, "document.inspect")["sheets"][0]["tabColor"], c.want) << c.want.dump();
  }
}

}  // namespace
}  // namespace inspect_test
}  // namespace quarn_engine::testing
