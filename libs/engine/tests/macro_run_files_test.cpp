// A workbook of five macros (a loop over a table, an If on a cell, a
// structural edit mid-run, a run that fails halfway, one of a newer format)
// runs, and its packages open in openpyxl and soffice with the macro data
// hidden and the VBA project unchanged.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/io/read.h"
#include "engine/io/save.h"
#include "engine/base/macros.h"
#include "engine/macros/run.h"
#include "model/macros.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "session_support.h"
#include "temp_dir.h"
#include "xlsx/tests/corpus/corpus_files.h"
#include "engine/tests/shell_support.h"

namespace macro_run_files_test {
namespace {

using Json = nlohmann::json;
using quarn_core::Value;
using quarn_model::Workbook;
namespace io = quarn_engine::io;
namespace macros = quarn_engine::macros;
namespace t = quarn_engine::testing;
using quarn_engine::testing::shell;

// Four macros stand here; five() adds kNewer as the fifth. In Loop, Row is only two columns wide,
// so Row.cell(1,3) reaches one column past the table, and the braces turn the input into a formula
// such as =B2*2.
const char* const kFive[] = {
    R"js({"name":"Loop","steps":[{"type":"repeat","over":"Name:Sales","of":"rows","body":[
        {"type":"command","id":"cell.set","params":{"cell":"Row.cell(1,3)","input":"={{Row.cell(1,2)}}*2"}}]}]})js",
    R"js({"name":"Branch","steps":[{"type":"if","cell":"B2","op":"gt","value":"5",
        "then":[{"type":"command","id":"cell.set","params":{"cell":"E1","input":"big"}}],
        "else":[{"type":"command","id":"cell.set","params":{"cell":"E1","input":"small"}}]}]})js",
    R"js({"name":"Shift","inputs":[{"name":"Input","defaultRef":"G1:G2"}],"steps":[
        {"type":"command","id":"home.insertRows","params":{"rows":"1:2"}},
        {"type":"command","id":"cell.set","params":{"cell":"Input.cell(1,1)","input":"moved"}}],
        "output":{"onConflict":"overwrite"}})js",
    R"js({"name":"Halfway","steps":[{"type":"command","id":"cell.set","params":{"cell":"H1","input":"1"}},
        {"type":"command","id":"cell.set","params":{"cell":{"$ref":"Nowhere!A1"},"input":"2"}}]})js",
};
// Its fields aren't those of the other macros, so it can only be carried along as it stands, not
// run.
const char* const kNewer = R"js({"v":7,"name":"Future","shape":{"z":1,"a":[1,2]}})js";

Workbook five() {
  Workbook wb;
  auto* s = wb.sheet_mut(0);
  s->set_value(0, 0, Value::text("Item"));
  s->set_value(0, 1, Value::text("Qty"));
  // The quantities are 3, 6 and 9 in B2:B4. Branch tests B2 against 5, and Loop writes the doubles
  // into C2:C4, so changing them changes the results expected below.
  for (std::uint32_t r = 1; r <= 3; ++r) {
    s->set_value(r, 0, Value::text("i" + std::to_string(r)));
    s->set_value(r, 1, Value::number(r * 3));
  }
  quarn_model::features::Table table;
  table.name = "Sales";
  table.range = *quarn_core::RangeRef::parse("A1:B4");
  // The column names repeat the header cells, so the table agrees with the sheet it covers.
  for (const char* head : {"Item", "Qty"}) {
    quarn_model::features::TableColumn column;
    column.name = head;
    table.columns.push_back(column);
  }
  s->tables.mut().push_back(table);
  for (const char* m : kFive) wb.macro_entries.push_back(*quarn_model::macros::Entry::from_json(m));
  wb.macro_entries.push_back(*quarn_model::macros::Entry::from_json(kNewer));
  // One of the five entries is reported, which fits kNewer: the reopened files hold four macros.
  EXPECT_EQ(macros::load(wb).size(), 1u);
  // The Python script below prints these bytes as hex, so its expected string must change with
  // them. The zero near the end would expose a copy that stops at a zero byte.
  wb.vba_project = quarn_model::cell::Shared<quarn_model::workbook::Bytes>::make(
      quarn_model::workbook::Bytes{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 7, 0, 42});
  return wb;
}

TEST(MacroRunFiles, FiveMacrosRunAndTravel) {
  auto s = t::open(five());
  namespace run = macros::run;
  // All three share one session, and Shift must come last: its two new rows move the cells that
  // the others wrote.
  for (const char* name : {"Loop", "Branch", "Shift"}) {
    auto r = run::run(*s, name, Json());
    ASSERT_TRUE(r) << name << ": " << r.error().to_string();
  }
  const auto& wb = *s->documents[0].workbook;
  // The loop doubled each quantity beside it; the branch saw 3 (not above 5);
  // the input followed the inserted rows. All below the two inserted rows.
  EXPECT_EQ(wb.sheet(0)->value(3, 2).as_number(), 6.0);
  // C4 held 9 * 2 = 18 and now lies in C6, which is (5, 2) counted from 0.
  EXPECT_EQ(wb.sheet(0)->value(5, 2).as_number(), 18.0);
  EXPECT_EQ(wb.sheet(0)->value(2, 4).as_text(), "small");
  EXPECT_EQ(wb.sheet(0)->value(2, 6).as_text(), "moved");
  // Halfway's first step writes H1 before the second fails, so equal bytes afterwards show that
  // the write was undone.
  const auto before = macros::json_bytes(wb);
  auto failed = run::run(*s, "Halfway", Json());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(),
            "Macro 'Halfway' stopped. Step 2 (cell.set): There is no sheet named 'Nowhere'. Nothing was changed.");
  // Read through the session again, not through wb, which was bound before the failed run.
  EXPECT_EQ(macros::json_bytes(*s->documents[0].workbook), before);

  const bool python = shell("/usr/bin/python3 -c 'import openpyxl' >/dev/null 2>&1").second == 0;
  const bool soffice = shell("command -v soffice >/dev/null 2>&1").second == 0;
  // Elsewhere a missing tool just skips its part of the test; under CI it is a failure, so the gap
  // can't go unnoticed.
  if ((!python || !soffice) && quarn_xlsx::corpus_files::under_ci()) GTEST_FAIL() << "openpyxl or soffice is missing";
  t::TempDir dir;
  // A fresh workbook, so the runs above have no effect on what is saved.
  const Workbook saved = five();
  for (const char* name : {"five.xlsx", "five.xlsm"}) {
    auto bytes = io::save_bytes(saved, name);
    ASSERT_TRUE(bytes) << name;
    dir.write(name, *bytes);
    auto back = io::open_bytes(name, *bytes);
    ASSERT_TRUE(back);
    // Only four come back as macros, yet the package still carries five hidden items, as the
    // script below counts.
    ASSERT_EQ(back->workbook.macros.size(), 4u);
    if (std::string_view(name).ends_with(".xlsm")) {
      ASSERT_TRUE(back->workbook.vba_project.get());
      EXPECT_EQ(*back->workbook.vba_project.get(), *saved.vba_project.get());
    }
  }
  if (python) {
    // openpyxl has offered defined names both as an object with a definedName list and as a
    // mapping, so the script handles either form.
    dir.write("names.py", R"js(import sys, zipfile, openpyxl
for path in sys.argv[1:]:
    wb = openpyxl.load_workbook(path, keep_vba=path.endswith(".xlsm"))
    dn = wb.defined_names
    names = list(dn.definedName) if hasattr(dn, "definedName") else list(dn.values())
    data = [n for n in names if n.name.startswith("_gc_")]
    print(path.rsplit("/", 1)[-1], "items", len(data), "hidden", sum(1 for n in data if n.hidden))
    if path.endswith(".xlsm"):
        print("vba", zipfile.ZipFile(path).read("xl/vbaProject.bin").hex())
)js");
    const auto [out, status] =
        shell("/usr/bin/python3 " + dir.path("names.py") + " " + dir.path("five.xlsx") + " " + dir.path("five.xlsm") + " 2>&1");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("five.xlsx items 5 hidden 5"), std::string::npos) << out;
    EXPECT_NE(out.find("five.xlsm items 5 hidden 5"), std::string::npos) << out;
    EXPECT_NE(out.find("vba d0cf11e0a1b11ae107002a"), std::string::npos) << out;
  }
  if (soffice) {
    // A profile of its own keeps soffice away from the user's settings and from an instance that
    // is already running.
    const std::string profile = "-env:UserInstallation=file://" + dir.path("profile");
    // The status is that of the final ls, so the test judges by whether the CSV exists, not by
    // soffice's own exit code.
    const auto [log, status] = shell("cd " + dir.root().string() + " && timeout 180 soffice " + profile +
                                     " --headless --convert-to csv five.xlsx five.xlsm >/dev/null 2>&1; ls five.csv");
    EXPECT_EQ(status, 0) << log;
    std::ifstream csv(dir.path("five.csv"));
    std::string first;
    std::getline(csv, first);
    EXPECT_EQ(first, "Item,Qty");
  }
}

}  // namespace
}  // namespace macro_run_files_test
