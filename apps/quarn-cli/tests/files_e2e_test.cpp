// The sub-commands that open, print and write workbook files, end to end
// through the built binary on workbooks written by the tests.

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary.h"
#include "core/value.h"
#include "model/cell.h"
#include "model/document.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"
#include "pdf/tests/pdf_clients.h"
#include "quarn-cli/cli.h"

namespace quarn_cli::testing {
namespace files_e2e_test {
namespace {

using quarn_core::CellError;
using quarn_core::Value;
using quarn_model::Workbook;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;

// Sheet "Data": A1 12.5, A2 "ab", B2 7, A3 0.12 shown as 12%, B3 #DIV/0!,
// B4 =A1*2; sheet "Second": A1 "second"; hidden sheet "Hidden"; the name
// Rate; "Data" active.
Workbook book() {
  Workbook wb;
  // A new workbook already has a sheet at index 0, which is renamed here. The other two are added
  // behind it, so Second is 1 and Hidden is 2, the numbers that --sheet takes.
  auto& data = *wb.sheet_mut(0);
  data.name = "Data";
  data.set_value(0, 0, Value::number(12.5));
  data.set_value(1, 0, Value::text("ab"));
  data.set_value(1, 1, Value::number(7));
  quarn_model::style::Style pct;
  pct.num_fmt = quarn_model::style::NumFmt("0%");
  data.set_value(2, 0, Value::number(0.12));
  // The style is put in the workbook's shared table and the cell refers to it. The value stays
  // 0.12; only its display becomes 12%.
  data.set_style(2, 0, wb.styles.intern(pct));
  data.set_value(2, 1, Value::error(CellError::Div0));
  // No result is given with the formula. The tests expect 25 for it, twice the 12.5 in A1.
  data.set_cell(3, 1, Cell::with_formula(Formula::make("=A1*2")));
  wb.sheets.push_back(quarn_model::workbook::SheetRef::make(std::string("Second")));
  wb.sheet_mut(1)->set_value(0, 0, Value::text("second"));
  wb.sheets.push_back(quarn_model::workbook::SheetRef::make(std::string("Hidden")));
  wb.sheet_mut(2)->visibility = quarn_model::sheet::Visibility::Hidden;
  wb.names.push_back(quarn_model::DefinedName{"Rate", std::nullopt, "Data!$A$1", "", false});
  return wb;
}

// Gives each test its own folder with a fresh copy of the workbook at `path`, since googletest
// builds a new fixture object per test. Tests can therefore write beside it under fixed names
// without meeting each other's files.
class FilesE2e : public ::testing::Test {
 protected:
  void SetUp() override { path = dir.write("book.json", quarn_model::document::write_text(book())); }
  TempDir dir;
  std::string path;
};

TEST_F(FilesE2e, InfoTextAndJson) {
  Outcome r = run_cli({"info", path});
  ASSERT_EQ(r.code, 0) << r.err;
  // The star marks the active sheet. The used range is the smallest box around the content, while
  // the count takes filled cells only: A1:B4 has eight places, but B1 and A4 are empty, which
  // leaves 6.
  EXPECT_EQ(r.out,
            "book.json\n"
            "* Data: used A1:B4, 6 cells\n"
            "  Second: used A1, 1 cells\n"
            "  Hidden (Hidden): used (empty), 0 cells\n"
            "names:\n"
            "  Rate =Data!$A$1\n");
  Outcome j = run_cli({"info", "--json", path});
  ASSERT_EQ(j.code, 0) << j.err;
  EXPECT_TRUE(j.out.starts_with("{\n  \"activeCell\": \"A1\",\n  \"activeSheet\": 0,\n")) << j.out;
  EXPECT_TRUE(j.out.ends_with("\n}\n"));
  // A failure gives code 1 and a prefixed message on standard error, and leaves standard output
  // empty so that a reading program gets no half result.
  Outcome missing = run_cli({"info", dir.path("none.json")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.starts_with("quarn-cli: ")) << missing.err;
  EXPECT_EQ(missing.out, "");
}

// A path is a path: "-" is a file of that name, and a link opens the file
// it names unless that lies in the system's folders.
TEST_F(FilesE2e, DashIsAFileAndLinksAreFollowed) {
  // The message is that of a missing file, which shows that standard input is not read. It relies
  // on the working folder holding no file named "-".
  for (const char* sub : {"cat", "info"}) {
    Outcome dash = run_cli({sub, "-"});
    EXPECT_EQ(dash.code, 1) << sub;
    EXPECT_EQ(dash.err, "quarn-cli: -: No such file or directory\n") << sub;
  }
  const std::string link = dir.path("linked.json");
  std::filesystem::create_symlink(path, link);
  EXPECT_EQ(run_cli({"cat", link}).out, run_cli({"cat", path}).out);
  const std::string csv = dir.path("linked.csv");
  ASSERT_EQ(run_cli({"convert", link, csv}).code, 0);
  EXPECT_TRUE(std::filesystem::is_regular_file(csv));
  // The link itself lies in the test's folder, so the refusal has to come from where it leads. The
  // message still names the path as it was given.
  const std::string environ_link = dir.path("environ.csv");
  std::filesystem::create_symlink("/proc/self/environ", environ_link);
  EXPECT_EQ(run_cli({"cat", environ_link}).err,
            "quarn-cli: " + environ_link + ": files under /proc, /sys and /dev can't be opened\n");
}

TEST_F(FilesE2e, CatForms) {
  Outcome table = run_cli({"cat", path});
  ASSERT_EQ(table.code, 0) << table.err;
  // Columns are as wide as their longest shown text, 4 for "12.5" and 7 for "#DIV/0!", with two
  // spaces between. Text goes left and numbers go right, so 7 ends at character 13 (4 + 2 + 7).
  // The first row has no trailing blanks for the empty B1.
  EXPECT_EQ(table.out,
            "12.5\n"
            "ab          7\n"
            " 12%  #DIV/0!\n"
            "           25\n");
  Outcome csv = run_cli({"cat", path, "--csv", "--range", "A2:B3"});
  ASSERT_EQ(csv.code, 0) << csv.err;
  // CSV carries the text a cell shows, so 0.12 comes out as 12%.
  EXPECT_EQ(csv.out, "ab,7\n12%,#DIV/0!\n");
  Outcome formulas = run_cli({"cat", path, "--formulas", "--range", "B1:B4"});
  ASSERT_EQ(formulas.code, 0) << formulas.err;
  // B1 is empty but lies in the requested range, so it still gets a line. Cells without a formula
  // show their value.
  EXPECT_EQ(formulas.out, "\n7\n#DIV/0!\n=A1*2\n");
  // Sheet names match whatever their case: "second" finds "Second".
  Outcome second = run_cli({"cat", path, "--sheet", "second"});
  EXPECT_EQ(second.out, "second\n");
  // A number is taken as a zero-based index, so 1 is the second sheet.
  Outcome by_index = run_cli({"cat", path, "--sheet", "1"});
  EXPECT_EQ(by_index.out, "second\n") << by_index.err;
  // A range on another sheet than --sheet is refused, as a cell is.
  Outcome other = run_cli({"cat", path, "--sheet", "second", "--range", "Data!A1:B2"});
  EXPECT_EQ(other.code, 1);
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err, "quarn-cli: invalid parameters for `range`: `Data!A1:B2` for `range` names a sheet other than "
                       "the one this command works on\n");
  // Naming a sheet in the range is fine when it is the one the command already works on.
  EXPECT_EQ(run_cli({"cat", path, "--sheet", "second", "--range", "Second!A1"}).out, "second\n");
  Outcome past_end = run_cli({"cat", path, "--sheet", "7"});
  // The hidden sheet counts in the total and has a number as well.
  EXPECT_EQ(past_end.err,
            "quarn-cli: invalid parameters for `sheet`: no such sheet: the workbook has 3 sheets, numbered 0 to 2\n");
  Outcome bad = run_cli({"cat", path, "--range", "A1:B2:C"});
  EXPECT_EQ(bad.code, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_TRUE(bad.err.starts_with("quarn-cli: ")) << bad.err;
}

TEST_F(FilesE2e, ConvertByExtension) {
  // The input does not exist, yet the message is about the output: the format is checked before
  // the input is opened.
  Outcome docx = run_cli({"convert", dir.path("not-there.xlsx"), dir.path("x.docx")});
  EXPECT_EQ(docx.code, 1);
  EXPECT_EQ(docx.err, "quarn-cli: " + dir.path("x.docx") +
                          ": unknown output format (use .xlsx, .csv, .tsv, .json, .html or .pdf)\n");
  // A missing argument brings the usage text with it, while the surplus argument two lines down is
  // named without it.
  EXPECT_EQ(run_cli({"convert", path}).err, "quarn-cli: missing <out>\n" + std::string(kUsage) + "\n");
  EXPECT_EQ(run_cli({"convert"}).err, "quarn-cli: missing <in>\n" + std::string(kUsage) + "\n");
  EXPECT_EQ(run_cli({"convert", "a", "b.csv", "c"}).err, "quarn-cli: unexpected argument `c`\n");

  const std::string csv = dir.path("out.csv");
  Outcome c = run_cli({"convert", path, csv, "--sheet", "1"});
  ASSERT_EQ(c.code, 0) << c.err;
  // Read back so that the expected message can use the file's real size instead of a fixed number.
  const std::string csv_text = slurp(csv);
  // A kind of one sheet names the sheets it leaves out.
  EXPECT_EQ(c.err, "Warning: " + csv + " holds one sheet: `Second` was written and `Data`, `Hidden` were left out\n"
                   "wrote " + csv + " (" + std::to_string(csv_text.size()) + " bytes)\n");
  // Delimited text of a sheet with formulas says they become values.
  const std::string tsv = dir.path("data.tsv");
  const Outcome t = run_cli({"convert", path, tsv});
  // Data gets a second warning because it holds a formula and a percent format. Second has
  // neither, so its conversion above gave only the warning about left-out sheets.
  EXPECT_EQ(t.err,
            "Warning: " + tsv + " holds one sheet: `Data` was written and `Second`, `Hidden` were left out\n"
            "Warning: " + tsv + " holds text only: formulas are written as the values they show and the cells' "
            "formatting is dropped\n"
            "wrote " + tsv + " (" + std::to_string(slurp(tsv).size()) + " bytes)\n");
  // Warnings and the "wrote" line go to standard error, and standard output stays empty.
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(csv_text.substr(0, 6), "second");

  const std::string json = dir.path("copy.json");
  Outcome j = run_cli({"convert", path, json});
  ASSERT_EQ(j.code, 0) << j.err;
  Outcome back = run_cli({"cat", json, "--csv"});
  // Empty cells keep their separators: B1 leaves a comma at the end of the first row and A4 one at
  // the start of the last.
  EXPECT_EQ(back.out, "12.5,\nab,7\n12%,#DIV/0!\n,25\n");

  // The capitals here, and in the PDF's name below, check that the extension is matched without
  // regard to case.
  const std::string html = dir.path("page.HTML");
  Outcome h = run_cli({"convert", path, html});
  ASSERT_EQ(h.code, 0) << h.err;
  EXPECT_NE(slurp(html).find("#DIV/0!"), std::string::npos);

  // PDF goes through the export command: the active sheet's pages.
  const std::string pdf_path = dir.path("out.PDF");
  Outcome pdf = run_cli({"convert", path, pdf_path});
  ASSERT_EQ(pdf.code, 0) << pdf.err;
  EXPECT_EQ(pdf.err, "Warning: " + pdf_path + " holds one sheet: `Data` was written and `Second`, `Hidden` were left "
                     "out\nwrote " + pdf_path + " (" + std::to_string(slurp(pdf_path).size()) + " bytes, 1 pages)\n");
  quarn_pdf::testing::expect_sound(pdf_path);
  // The words are checked only when text could be taken from the PDF; without it the soundness
  // check above stands alone.
  if (const auto text = quarn_pdf::testing::text_of(pdf_path)) {
    for (const char* want : {"12.5", "ab", "12%", "#DIV/0!", "25"})
      EXPECT_NE(text->find(want), std::string::npos) << want << "\n" << *text;
  }

  Outcome no_sheet = run_cli({"convert", path, csv, "--sheet", "9"});
  EXPECT_EQ(no_sheet.code, 1);
  EXPECT_TRUE(no_sheet.err.starts_with("quarn-cli: ")) << no_sheet.err;
}

// A workbook's terminal controls reach a person's console escaped (the
// grid, info, messages), and the machine forms as they are.
TEST_F(FilesE2e, ConsoleShowsControlsRatherThanObeyingThem) {
  const std::string hostile = "\x1b]0;owned\x07\x1b[2J\x1b[31m";
  const std::string shown = "\\u001B]0;owned\\u0007\\u001B[2J\\u001B[31m";
  Workbook wb;
  wb.sheet_mut(0)->set_value(0, 0, Value::text(hostile));
  wb.sheet_mut(0)->set_value(0, 1, Value::number(2));
  // The workbook is stored as a JSON document. It is the --csv switch, not the kind of input, that
  // decides whether the output is escaped.
  const std::string csv = dir.write("steer.json", quarn_model::document::write_text(wb));
  Outcome grid = run_cli({"cat", csv});
  ASSERT_EQ(grid.code, 0) << grid.err;
  EXPECT_EQ(grid.out, shown + "  2\n");
  Outcome plain = run_cli({"cat", csv, "--csv"});
  // CSV is meant for other programs, so the bytes must come through unaltered; escaping them would
  // change the data.
  EXPECT_EQ(plain.out, hostile + ",2\n");
  Outcome eval = run_cli({"eval", "=A1", "--in", csv});
  EXPECT_EQ(eval.out, shown + "\n");
  Outcome json = run_cli({"eval", "=A1", "--in", csv, "--json"});
  EXPECT_EQ(json.out.find("\x1b[2J"), std::string::npos);  // JSON escapes it its own way
  // Here the controls come from the command line instead of the workbook, and the error message
  // that repeats them must escape them too.
  Outcome sheet = run_cli({"cat", csv, "--sheet", "\x1b[2J"});
  EXPECT_EQ(sheet.code, 1);
  EXPECT_NE(sheet.err.find("\\u001B[2J"), std::string::npos) << sheet.err;
  EXPECT_EQ(sheet.err.find('\x1b'), std::string::npos) << sheet.err;
}

// A FIFO or a device in the output's place stays as it is, whichever way
// the program writes: convert to each kind, run --out, and MCP's save.
TEST_F(FilesE2e, OutputsNeverReplaceWhatIsNoFile) {
  // One name per kind of output, so that the check is seen to hold for the workbook, text and PDF
  // kinds alike.
  for (const char* name : {"out.xlsx", "out.csv", "out.pdf"}) {
    const std::string pipe = dir.path(name);
    // Opening a FIFO for writing normally waits for a reader, and there is none, so the refusal
    // has to come before the output is opened.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    Outcome c = run_cli({"convert", path, pipe});
    EXPECT_EQ(c.code, 1);
    EXPECT_EQ(c.err, "quarn-cli: " + pipe + ": only regular files can be replaced by a save\n");
    EXPECT_TRUE(std::filesystem::is_fifo(pipe));
    // Refused before the input is even read.
    Outcome early = run_cli({"convert", dir.path("no-such.xlsx"), pipe});
    EXPECT_EQ(early.code, 1);
    EXPECT_EQ(early.err, c.err);
  }
  // This is a new name under /dev and not the null device, so the refusal rests on the folder and
  // not on what is there.
  Outcome dev = run_cli({"convert", path, "/dev/null.xlsx"});
  EXPECT_EQ(dev.code, 1);
  EXPECT_EQ(dev.err, "quarn-cli: /dev/null.xlsx: files under /proc, /sys and /dev can't be written\n");
  // Uses the out.xlsx FIFO left by the loop above, this time through the save at the end of `run`.
  Outcome run = run_cli({"run", "--in", path, "--out", dir.path("out.xlsx"), "--quiet"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find(dir.path("out.xlsx") + ": only regular files can be replaced by a save"), std::string::npos)
      << run.err;
  // One JSON-RPC request on a line of its own, which is passed to the server as its input.
  const std::string calls =
      dir.write("in.jsonl", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"save_workbook",)"
                            R"("arguments":{"path":"/dev/book.xlsx"}}})"
                            "\n");
  Outcome mcp = run_cli({"mcp", "--in", path}, calls);
  // A refused tool call does not end the server with an error: it answers with isError set and
  // exits with 0 once its input is used up.
  EXPECT_EQ(mcp.code, 0) << mcp.err;
  EXPECT_NE(mcp.out.find("/dev/book.xlsx: files under /proc, /sys and /dev can't be written"), std::string::npos)
      << mcp.out;
  EXPECT_NE(mcp.out.find(R"("isError":true)"), std::string::npos) << mcp.out;
  EXPECT_TRUE(std::filesystem::is_fifo(dir.path("out.xlsx")));
}

TEST_F(FilesE2e, EvalAgainstAFile) {
  Outcome r = run_cli({"eval", "--in", path, "A1*2+B2"});
  ASSERT_EQ(r.code, 0) << r.err;
  // 12.5 * 2 + 7 gives 32.
  EXPECT_EQ(r.out, "32\n");
  Outcome s = run_cli({"eval", "--in", path, "--sheet", "Second", "A1"});
  ASSERT_EQ(s.code, 0) << s.err;
  EXPECT_EQ(s.out, "second\n");
  Outcome j = run_cli({"eval", "--in", path, "--json", "A2:B2"});
  ASSERT_EQ(j.code, 0) << j.err;
  // A range becomes a list of rows, even when it has one row. The number is written as 7.0.
  EXPECT_EQ(j.out, "[[\"ab\",7.0]]\n");
}

// Arrays read as written whose claimed shape is far beyond their data: every
// path costs what the data holds. Before, each of these ran for minutes and
// took gigabytes.
TEST_F(FilesE2e, ArraysClaimingShapesBeyondTheirData) {
  // Each entry claims more elements than its data holds. In the first, 2^32 rows by 2^32 columns
  // make 2^64, which wraps to 0 in a 64-bit size, so a check on the product alone would miss it.
  // The second claims 100,000,000 rows with no data at all.
  struct Doc {
    std::size_t rows, cols;
    std::vector<Value> data;
    const char* table;
    const char* cell_json;
  } docs[] = {
      {std::size_t{1} << 32, std::size_t{1} << 32, {Value::number(1)}, "1  b\n", "[[1.0]]"},
      {100'000'000, 1, {}, "  b\n", "[]"},
  };
  for (const auto& d : docs) {
    Workbook wb;
    wb.sheet_mut(0)->set_value(0, 0, Value::array(quarn_core::Array::unchecked(d.rows, d.cols, d.data)));
    wb.sheet_mut(0)->set_value(0, 1, Value::text("b"));
    const std::string in = dir.write("forged.json", quarn_model::document::write_text(wb));
    Outcome cat = run_cli({"cat", in});
    EXPECT_EQ(cat.code, 0) << cat.err;
    // The grid shows the array's first element in A1, or nothing when there is no data. An empty
    // column has width 0, and the two separating spaces remain before "b".
    EXPECT_EQ(cat.out, d.table);
    Outcome read = run_cli({"run", "--in", in, "--cmd", R"(cell.get={"cell": "A1"})"});
    // The closing brace ties down the end of the value, so an array padded out to its claimed
    // shape would not match.
    EXPECT_NE(read.out.find(std::string("\"value\":") + d.cell_json + "}"), std::string::npos) << read.out;
    // Formulas see no array beyond the cell limit.
    for (const char* f : {"=A1", "=A1+1", "=BYROW(A1,LAMBDA(r,ROWS(r)))", "=REDUCE(0,A1,LAMBDA(a,b,a+1))"}) {
      Outcome e = run_cli({"eval", "--in", in, f});
      EXPECT_EQ(e.code, 0) << f << e.err;
      // Only the size of the answer is checked: eight bytes, line end included, leave no room for
      // a spilled array.
      EXPECT_LE(e.out.size(), 8u) << f;
    }
    // Saving keeps the array as it was written.
    const std::string out = dir.path("saved.json");
    Outcome conv = run_cli({"convert", in, out});
    EXPECT_EQ(conv.code, 0) << conv.err;
    const auto back = quarn_model::document::read_workbook(slurp(out));
    // Stops the test here when the saved file can't be read, because the next lines look inside
    // the result.
    ASSERT_TRUE(back);
    const Value a1 = back->sheet(0)->value(0, 0);
    ASSERT_TRUE(a1.is_array());
    EXPECT_EQ(a1.as_array().rows(), d.rows);
    EXPECT_EQ(a1.as_array().cols(), d.cols);
    // Shape and data must both survive; filling the data up to the shape would change what was
    // written.
    EXPECT_EQ(a1.as_array().data().size(), d.data.size());
  }
}

TEST_F(FilesE2e, RunEditsSavesAndPrints) {
  const std::string out = dir.path("edited.json");
  // The edit runs first, then the save and the prints, so C1 is printed with its new formula
  // worked out.
  Outcome r = run_cli({"run", "--in", path, "--cmd", R"(cell.set={"cell": "C1", "input": "=A1+1"})", "--out", out,
                       "--print", "C1", "--print", "A1:A2", "--csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("{\"command\":\"cell.set\",\"result\":")) << r.out;
  // Prints follow the step's result in the order they were asked for: C1 as 12.5 + 1, then A1 and
  // A2 on a line each.
  EXPECT_TRUE(r.out.ends_with("\n13.5\n12.5\nab\n")) << r.out;
  EXPECT_EQ(r.err, "wrote " + out + " (" + std::to_string(slurp(out).size()) + " bytes)\n");
  Outcome back = run_cli({"cat", out, "--range", "C1", "--formulas"});
  // The saved cell keeps the formula and not just its result.
  EXPECT_EQ(back.out, "=A1+1\n");

  // A failing step stops the run before anything is saved.
  const std::string never = dir.path("never.json");
  // The first step succeeds and only the second is unknown, so the missing output shows that a
  // part-done run leaves no file. The message counts steps from 1.
  Outcome failed = run_cli({"run", "--in", path, "--cmd", "cell.set={\"cell\": \"A1\", \"input\": \"5\"}", "--cmd",
                            "no.such", "--out", never});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err, "quarn-cli: step 2 (--cmd, no.such): unknown command `no.such`\n");
  EXPECT_FALSE(std::filesystem::exists(never));

  // The result of cell.get is hidden by --quiet, but what --print asks for is still shown.
  Outcome quiet = run_cli({"run", "--in", path, "--quiet", "--cmd", "cell.get={\"cell\": \"A1\"}", "--print", "A1"});
  EXPECT_EQ(quiet.code, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "12.5\n");

  Outcome missing = run_cli({"run", "--in", dir.path("none.json")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(missing.err.starts_with("quarn-cli: ")) << missing.err;
}

TEST_F(FilesE2e, RunWithoutInputSavesANewWorkbook) {
  const std::string out = dir.path("new.json");
  // With neither --in nor --sample the run starts from a new workbook.
  Outcome r = run_cli({"run", "--quiet", "--cmd", R"(cell.set={"cell": "B2", "input": "hello"})", "--out", out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  Outcome back = run_cli({"cat", out});
  EXPECT_EQ(back.out, "hello\n");  // the used range is B2 alone
}

TEST_F(FilesE2e, ClosedStdoutEndsQuietly) {
  // A large table into a reader that has already gone away.
  std::string csv = "n,text\n";
  // The 20,000 rows come to about 298,000 bytes, well beyond the 64 KiB a Linux pipe holds by
  // default, so the output could not simply fit into a buffer.
  for (int i = 0; i < 20000; ++i) csv += std::to_string(i) + ",row " + std::to_string(i) + "\n";
  const std::string big = dir.write("big.csv", csv);
  // A reader that leaves early counts as a normal end, as when output is piped into a command that
  // takes only the first lines.
  EXPECT_EQ(run_closed_stdout({"cat", big}), 0);
}

TEST_F(FilesE2e, ImportWarningsGoToStandardError) {
  // In both dates the first two numbers are 12 or less, so either could be the month, and no row
  // in the column settles it.
  const std::string csv = dir.write("dates.csv", "d\n01/02/2024\n03/04/2024\n");
  const std::string warning = "Warning: column A: every date is ambiguous, so it was read month first (01/02/2024)\n";
  Outcome cat = run_cli({"cat", csv});
  ASSERT_EQ(cat.code, 0) << cat.err;
  EXPECT_EQ(cat.err, warning);
  EXPECT_TRUE(cat.out.starts_with("d\n")) << cat.out;
  // --quiet hides step results only.
  Outcome quiet = run_cli({"run", "--quiet", "--in", csv, "--cmd", "cell.get", "--print", "A1"});
  ASSERT_EQ(quiet.code, 0) << quiet.err;
  // The import warning is still given under --quiet, because it concerns how the data was read and
  // not what a step returned.
  EXPECT_EQ(quiet.err, warning);
  EXPECT_EQ(quiet.out, "d\n");
}

TEST_F(FilesE2e, SamplesGoThroughFileNew) {
  Outcome unknown = run_cli({"run", "--sample", "no-such-sample"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_NE(unknown.err.find("no-such-sample"), std::string::npos) << unknown.err;
  // The input file exists, so the clash between the two options is the only thing to report.
  EXPECT_EQ(run_cli({"run", "--sample", "sales", "--in", path}).err, "quarn-cli: give --in or --sample, not both\n");
}

TEST_F(FilesE2e, BinaryAndEmptyInputsFailCleanly) {
  // The length is passed because the first byte is zero; without it the text would be read as a C
  // string and come out empty, the same as the next case.
  const std::string bin = dir.write("junk.json", std::string("\x00\xff{\x01", 4));
  const std::string empty = dir.write("empty.json", "");
  for (const std::string& f : {bin, empty}) {
    Outcome r = run_cli({"cat", f});
    EXPECT_EQ(r.code, 1) << f;
    EXPECT_TRUE(r.err.starts_with("quarn-cli: ")) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace files_e2e_test
}  // namespace quarn_cli::testing
