// Legacy workbooks and password-protected packages through the built
// binary: an .xls converted to XLSX keeps its values, formulas, merges,
// names and sheet order; a protected package opens only through file.open
// with its password, which no output repeats.

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "binary.h"
#include "core/value.h"
#include "engine/io/read.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/container/crypto.h"
#include "xlsx/tests/legacy_support.h"
#include "xlsx/tests/zip_support.h"

namespace quarn_cli::testing {
namespace legacy_e2e_test {
namespace {

namespace lg = quarn_xlsx::testing::legacy;
using lg::Body;
using quarn_core::Value;

// Reads in binary mode, since the result is a zip package. A file that cannot be opened gives an
// empty string, which then fails when it is opened as a workbook.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sheets "Data" (A1 2, A2 =A1*3, B1 "note", A5:B6 merged) and "Notes",
// the name Total (=Data!$A$2), self links for the 3-D reference.
std::string old_book() {
  // The table's single text has index 0, the index the cell B1 refers to in the data sheet.
  std::string globals = lg::sst({"note"});
  globals += lg::rec(0x01AE, Body().u16(2).u16(0x0401)) + lg::rec(0x0017, Body().u16(1).u16(0).u16(0).u16(0));
  // Two lengths are written by hand and must follow any change: 5 is the length of Total, and 7 is
  // the size of the formula after it, one token byte plus three 16-bit fields. Those fields are
  // the link entry 0, row 1 and column 0, both from zero, which give Data!$A$2.
  globals += lg::rec(0x0018, Body()
                                 .u16(0)
                                 .u8(0)
                                 .u8(5)
                                 .u16(7)
                                 .u16(0)
                                 .u16(0)
                                 .u32(0)
                                 .u8(0)
                                 .chars("Total")
                                 .u8(0x3A)
                                 .u16(0)
                                 .u16(1)
                                 .u16(0));  // PtgRef3d Data!$A$2
  std::string data = lg::number(0, 0, 0, 2) + lg::label_sst(0, 1, 0, 0);
  // The tokens are in postfix order: the reference to A1, the integer 3, then the multiplication.
  // The two high bits in 0xC000 mark row and column as relative; without them the text would read
  // $A$1*3. The cached result 6 is 2 * 3, and the test expects it as the value of A2.
  data += lg::formula(1, 0, 0, lg::number_result(6), Body().u8(0x24).u16(0).u16(0xC000).u8(0x1E).u16(3).u8(0x05).str());
  // One range, given as first row, last row, first column, last column from zero: 4 to 5 and 0 to
  // 1 are A5:B6.
  data += lg::rec(0x00E5, Body().u16(1).u16(4).u16(5).u16(0).u16(1));
  // This cell carries its text in its own record, while B1 on the other sheet goes through the
  // shared string table, so both ways of storing text are read.
  const std::string notes = lg::label(0, 0, 0, "second");
  return lg::xls_file(lg::workbook_stream(globals, {{"Data", data}, {"Notes", notes}}));
}

TEST(LegacyE2e, ConvertedXlsKeepsValuesFormulasMergesAndNames) {
  TempDir dir;
  const std::string xls = dir.write("old.xls", old_book());
  const std::string xlsx = dir.path("new.xlsx");
  Outcome conv = run_cli({"convert", xls, xlsx});
  ASSERT_EQ(conv.code, 0) << conv.err;
  // The converted file is read back through the library rather than the binary, which lets the
  // checks look at the model itself: cached values, formula text, merges and names.
  auto opened = quarn_engine::io::open_bytes("new.xlsx", slurp(xlsx));
  ASSERT_TRUE(opened) << opened.error().to_string();
  const auto& wb = opened->workbook;
  // Stops the test here if a sheet is missing, because the lines below index both sheets.
  ASSERT_EQ(wb.sheet_count(), 2u);
  EXPECT_EQ(wb.sheets[0]->name, "Data");
  EXPECT_EQ(wb.sheets[1]->name, "Notes");
  const auto& data = *wb.sheets[0];
  EXPECT_EQ(data.value(0, 0), Value::number(2));
  EXPECT_EQ(data.value(0, 1), Value::text("note"));
  EXPECT_EQ(data.value(1, 0), Value::number(6));
  // Both the cell and its formula may be absent, so they are checked before the formula is
  // dereferenced.
  ASSERT_TRUE(data.cell(1, 0) && data.cell(1, 0)->formula);
  // Relative references are spelled as seen from a cell, so the text is asked for at row 1, column
  // 0, which is A2, the cell holding the formula.
  EXPECT_EQ(data.cell(1, 0)->formula->text_at({1, 0}), "A1*3");
  ASSERT_EQ(data.merges.size(), 1u);
  EXPECT_EQ(data.merges[0], *quarn_core::RangeRef::parse("A5:B6"));
  ASSERT_EQ(wb.names.size(), 1u);
  EXPECT_EQ(wb.names[0].name, "Total");
  EXPECT_EQ(wb.names[0].formula, "Data!$A$2");
  EXPECT_EQ(wb.sheets[1]->value(0, 0), Value::text("second"));

  // The other readers take the file as it is.
  Outcome cat = run_cli({"cat", xls});
  ASSERT_EQ(cat.code, 0) << cat.err;
  // A1 is the first cell printed, so the output has to start with its value. The import notice
  // goes to the error stream and stays out of the printed cells.
  EXPECT_TRUE(cat.out.starts_with("2") && cat.out.find("note") != std::string::npos) << cat.out;
  EXPECT_NE(cat.err.find("Imported from a legacy 97-2003 (.xls) workbook"), std::string::npos) << cat.err;
}

// One small package is encrypted and then tried in turn: by sub-commands that take no password, by
// the MCP server at start, by file.open with a wrong and with the right password, and by calls
// over MCP. At the end it is encrypted again for the write-protected case.
TEST(LegacyE2e, ProtectedPackagesOpenWithTheirPasswordOnly) {
  namespace zt = quarn_xlsx::testing;
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" )"
      R"(Type="http://x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
  // A package of three parts with a single sheet Data and 41 in A1; the sheet name and the one
  // used cell are what later checks look for once it is decrypted.
  const std::string zip = zt::stored_zip(
      {zt::entry("xl/workbook.xml", R"(<workbook><sheets><sheet name="Data" sheetId="1" id="rId1"/></sheets></workbook>)"),
       zt::entry("xl/_rels/workbook.xml.rels", rels),
       zt::entry("xl/worksheets/sheet1.xml",
                 R"(<worksheet><sheetData><row r="1"><c r="A1"><v>41</v></c></row></sheetData></worksheet>)")});
  lg::AgileOptions o;
  o.password = "tr0ub4dor";
  // The spin count is the number of hash rounds used to derive the key, and each attempt to open
  // pays for it again, so a low one keeps the test quick.
  o.spin_count = 100;
  TempDir dir;
  const std::string secret = dir.write("secret.xlsx", lg::agile_encrypt(zip, o));

  // The sub-commands that take no password say how to give one.
  const std::string hint = "secret.xlsx' is password-protected. Open it with its password: quarn-cli run --cmd "
                           "'file.open={\"password\":\"\u2026\",\"path\":\"" +
                           secret + "\"}'";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"cat", secret},
                                               std::vector<std::string>{"info", secret},
                                               std::vector<std::string>{"run", "--in", secret},
                                               std::vector<std::string>{"check", secret}}) {
    Outcome refused = run_cli(args);
    EXPECT_EQ(refused.code, 1) << args[0];
    // Both streams are joined because the sub-commands need not report the refusal on the same
    // one.
    EXPECT_NE((refused.err + refused.out).find(hint), std::string::npos) << refused.err << refused.out;
    EXPECT_EQ((refused.err + refused.out).find("Enter its password"), std::string::npos) << args[0];
  }
  // The MCP server says how to give it one through its own tool.
  Outcome served = run_cli({"mcp", "--in", secret});
  EXPECT_EQ(served.code, 1);
  // Compared whole, not searched, so the server may print nothing else on its error stream when it
  // refuses to start.
  EXPECT_EQ(served.err, "quarn-cli: '" + secret +
                         "' is password-protected. The server takes no password: start `quarn-cli mcp` without --in "
                         "and open it with its password through the execute_command tool: "
                         "{\"command\":\"file.open\",\"params\":{\"password\":\"\u2026\",\"path\":\"" +
                         secret + "\"}}\n");

  // The password is pasted into the JSON as it is, so it may not contain quotes or backslashes.
  auto open_with = [&](const std::string& password) {
    return run_cli({"run", "--cmd", R"(file.open={"path":")" + secret + R"(","password":")" + password + R"("})"});
  };
  // Differs from the real password only in the case of its first letter, so this also shows that
  // the comparison is case-sensitive.
  Outcome wrong = open_with("Tr0ub4dor");
  EXPECT_NE(wrong.code, 0);
  EXPECT_NE((wrong.out + wrong.err).find("The password is incorrect. Check that Caps Lock is off and try again."),
            std::string::npos)
      << wrong.out << wrong.err;
  Outcome right = open_with(o.password);
  ASSERT_EQ(right.code, 0) << right.err;
  // The sheet list can only come from the decrypted package.
  EXPECT_NE(right.out.find(R"("sheets":["Data"])"), std::string::npos) << right.out;
  EXPECT_NE(right.err.find("This workbook was password-protected. Quarn saves it without the password."),
            std::string::npos)
      << right.err;
  // Over MCP, open_workbook takes no password and says which call does.
  const std::string lines = dir.write(
      "mcp.jsonl", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"open_workbook","arguments":{"path":")" +
                       secret + "\"}}}\n" +
                       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"execute_command","arguments":{"command":"file.open","params":{"path":")" +
                       secret + R"(","password":"tr0ub4dor"}}}})" + "\n");
  // The exit code is 0 although the first call is refused: a failed call is answered with an error
  // reply and the server goes on to the next line.
  Outcome mcp = run_cli({"mcp"}, lines);
  ASSERT_EQ(mcp.code, 0) << mcp.err;
  const std::string told = "open_workbook: '" + secret +
                           "' is password-protected. Open it with its password through execute_command: "
                           R"({\"command\":\"file.open\",\"params\":{\"password\":\")" "\u2026"
                           R"(\",\"path\":\")" +
                           secret + R"(\"}})";
  EXPECT_NE(mcp.out.find(told), std::string::npos) << mcp.out;
  // The reply with id 2 has to carry a result that starts with the workbook's index, which shows
  // that file.open worked in the same session right after the refusal.
  EXPECT_NE(mcp.out.find(R"("id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\"index\")"), std::string::npos)
      << mcp.out;
  // The right password must appear in neither stream of either run. The mistyped one is searched
  // for in the error streams as well, since an error message could easily quote what was typed.
  for (const Outcome* r : {&wrong, &right}) {
    EXPECT_EQ(r->out.find("tr0ub4dor"), std::string::npos) << r->out;
    EXPECT_EQ(r->err.find("tr0ub4dor"), std::string::npos) << r->err;
    EXPECT_EQ(r->err.find("Tr0ub4dor"), std::string::npos) << r->err;
  }

  // Encrypted with the format's default password only to be write-protected:
  // `info` opens it and says so.
  o.password = std::string(quarn_xlsx::crypto::kWriteProtectionPassword);
  // Same package and spin count as before; only the password differs, so any change in behaviour
  // comes from that password alone.
  const std::string marked = dir.write("marked.xlsx", lg::agile_encrypt(zip, o));
  Outcome info = run_cli({"info", marked});
  ASSERT_EQ(info.code, 0) << info.err;
  // Finding the used cell shows that the package was really decrypted, with no password given on
  // the command line.
  EXPECT_NE(info.out.find("Data: used A1, 1 cells"), std::string::npos) << info.out;
  EXPECT_NE(info.err.find("Warning: This workbook was write-protected."), std::string::npos) << info.err;
}

}  // namespace
}  // namespace legacy_e2e_test
}  // namespace quarn_cli::testing
