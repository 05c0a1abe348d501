// The Python cell commands through the session.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/python.h"
#include "engine/session.h"
#include "model/features/table.h"
#include "model/python.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace python_cmd_test {
namespace {

using quarn_model::cell::Cell;
using quarn_model::python::PyCode;
using quarn_model::python::PyOutput;

// Row and column count from zero, so A1 is (0, 0) and B2 is (1, 1). The pointer reaches into the
// workbook version that is current at the call, so the tests fetch the cell again after each
// command instead of keeping it.
const Cell* cell_at(const Session& s, std::uint32_t row, std::uint32_t col) {
  return s.active_doc()->workbook->sheet(0)->cell(row, col);
}

// The value answered for a Python cell that holds code but no cached result.
const Json kBlocked = Json{{"error", "#BLOCKED!"}};

TEST(PythonTable, Rows) {
  const auto rows = cmd::python::specs();
  // Stops the test here on a wrong count, because the lines below index the rows directly.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "python.set");
  EXPECT_EQ(rows[0].label, "Set Python Code");
  EXPECT_FALSE(rows[0].shortcut);
  EXPECT_EQ(rows[1].id, "python.output");
  EXPECT_EQ(rows[1].shortcut, "Ctrl+Alt+Shift+M");
  for (const auto& r : rows) {
    EXPECT_TRUE(r.recorded && r.undoable) << r.id;
    EXPECT_TRUE(r.menu.empty());
    EXPECT_FALSE(r.shortcut_mac);
  }
}

TEST(PythonSet, StoresCodeKindAndFormat) {
  Workbook wb;
  const auto pct = format(wb, "0%");
  // The format is put on B2 before the session opens, so that the later steps can show it
  // outliving both a formula and Python code.
  wb.sheet_mut(0)->set_cell(1, 1, Cell(Value::number(3), pct));
  auto s = open(std::move(wb));
  // The code mixes a CRLF with a lone CR. Both are stored as a single line feed, which gives three
  // lines.
  EXPECT_EQ(ok(*s, "python.set", {{"cell", "A1"}, {"code", "x = 1\r\ny = 2\rz"}}),
            (Json{{"cell", "A1"}, {"value", kBlocked}}));
  const Cell* a1 = cell_at(*s, 0, 0);
  ASSERT_TRUE(a1->py);
  EXPECT_EQ(a1->py->code, "x = 1\ny = 2\nz");
  EXPECT_FALSE(a1->py->object);
  EXPECT_EQ(s->active_doc()->undo.back().label, "Set Python Code");

  // New code over a formula cell: the format stays, the formula goes.
  ok(*s, "cell.set", {{"cell", "B2"}, {"input", "=1+1"}});
  // Empty code is accepted, and the upper-case `OBJECT` shows that the output kind is matched
  // without regard to case.
  ok(*s, "python.set", {{"cell", "B2"}, {"code", ""}, {"output", "OBJECT"}});
  const Cell* b2 = cell_at(*s, 1, 1);
  EXPECT_FALSE(b2->formula);
  EXPECT_TRUE(b2->py->object);
  EXPECT_EQ(b2->style, pct);

  // The same code and kind again keep a cached result and the value.
  Workbook ran = *s->active_doc()->workbook;
  // The finished run is made by hand: the cell and its code are copied, given an output of 7 and a
  // stale mark, and put back in a copied workbook that then becomes the current version.
  Cell done = *ran.sheet(0)->cell(0, 0);
  PyCode code = *done.py;
  code.output = PyOutput{Value::number(7), "int", "7", true};
  code.stale = true;
  done.py = quarn_model::cell::PyCodeRef::make(code);
  done.value = Value::number(7);
  ran.sheet_mut(0)->set_cell(0, 0, done);
  s->active_doc()->workbook = std::make_shared<Workbook>(std::move(ran));
  // This spelling has a CRLF where the stored code has a line feed, so it counts as the same code
  // only if line endings are made uniform before the comparison. The answer is then the cached 7,
  // not the blocked error.
  EXPECT_EQ(ok(*s, "python.set", {{"cell", "A1"}, {"code", "x = 1\r\ny = 2\nz"}}), (Json{{"cell", "A1"}, {"value", 7}}));
  EXPECT_TRUE(cell_at(*s, 0, 0)->py->output);
  EXPECT_TRUE(cell_at(*s, 0, 0)->py->stale);
  // Another kind drops it.
  EXPECT_EQ(ok(*s, "python.set", {{"cell", "A1"}, {"code", "x = 1\ny = 2\nz"}, {"output", "object"}})["value"], kBlocked);
  EXPECT_FALSE(cell_at(*s, 0, 0)->py->output);
}

TEST(PythonSet, Refusals) {
  Workbook wb;
  quarn_model::features::Table t;
  t.name = "T";
  // The table's header is row 3, so D3 is refused below while D4, the first data row, is accepted.
  t.range = *quarn_core::RangeRef::parse("C3:D6");
  wb.sheet_mut(0)->tables.push_back(t);
  auto s = open(std::move(wb));
  const WorkbookRef before = s->active_doc()->workbook;
  // The limit applies to the written formula, not to the typed code. A quote inside a formula
  // string is written twice, so 8,192 quotes become 16,384 characters before the wrapper is added.
  const std::string too_long =
      "invalid parameters for `python.set`: the code doesn't fit in one cell: written as PY(\u2026) it would be "
      "longer than the file format's formula limit of 8,192 characters";
  struct Case {
    Json params;
    std::string text;
  } cases[] = {
      {Json::object(), "invalid parameters for `python.set`: missing `code`"},
      {{{"code", 5}}, "invalid parameters for `python.set`: `code` must be text"},
      {{{"code", "x"}, {"output", 1}}, "invalid parameters for `python.set`: `output` is `object` or `value`"},
      {{{"code", "x"}, {"output", "obj"}}, "invalid parameters for `python.set`: `output` is `object` or `value`, not `obj`"},
      {{{"code", std::string(8'193, 'x')}}, too_long},
      // 8,192 characters of code whose written formula is longer.
      {{{"code", std::string(8'192, '"')}}, too_long},
      {{{"cell", "D3"}, {"code", "x"}}, "D3 is a table header; Python cells can't go in a table's header row"},
      {{{"cell", "A1:B2"}, {"code", "x"}}, "invalid parameters for `cell`: invalid cell reference `A1:B2` for `cell`"},
  };
  for (const auto& c : cases) {
    // The parameters are cut to 60 characters in the failure message, as two of the cases carry
    // over 8,000 characters of code.
    EXPECT_EQ(fail(*s, "python.set", c.params).to_string(), c.text) << c.params.dump().substr(0, 60);
    EXPECT_EQ(s->active_doc()->workbook, before);
  }
  EXPECT_TRUE(s->active_doc()->undo.empty());
  // The first data row is fine.
  EXPECT_EQ(ok(*s, "python.set", {{"cell", "D4"}, {"code", "x"}, {"output", nullptr}})["cell"], "D4");
}

TEST(PythonOutput, TogglesAndSets) {
  auto s = open();
  EXPECT_EQ(fail(*s, "python.output").to_string(), "A1 isn't a Python cell, so it has no Python output to change");
  // No cell is named, so the code goes to the active cell, A1.
  ok(*s, "python.set", {{"code", "1"}});
  EXPECT_EQ(ok(*s, "python.output"), (Json{{"cell", "A1"}, {"output", "object"}, {"value", kBlocked}}));
  EXPECT_TRUE(cell_at(*s, 0, 0)->py->object);
  EXPECT_EQ(ok(*s, "python.output"), (Json{{"cell", "A1"}, {"output", "value"}, {"value", kBlocked}}));
  EXPECT_EQ(cell_at(*s, 0, 0)->py->code, "1");
  // The kind it already has: nothing changes, no undo step.
  const auto steps = s->active_doc()->undo.size();
  const WorkbookRef before = s->active_doc()->workbook;
  // `Value` matches in any case. Asking for the current kind still answers in full, but it keeps
  // the same workbook version, so undo doesn't fill with empty steps.
  EXPECT_EQ(ok(*s, "python.output", {{"mode", "Value"}}), (Json{{"cell", "A1"}, {"output", "value"}, {"value", kBlocked}}));
  EXPECT_EQ(s->active_doc()->workbook, before);
  EXPECT_EQ(s->active_doc()->undo.size(), steps);
  EXPECT_EQ(fail(*s, "python.output", {{"mode", "x"}}).to_string(),
            "invalid parameters for `python.output`: `mode` is `object` or `value`, not `x`");
}

}  // namespace
}  // namespace python_cmd_test
}  // namespace quarn_engine::testing
