// Saving workbooks as packages through the binary: convert writes a package,
// a refused save and a save killed at any moment leave the old file as it
// was, byte for byte; rich error values come back as other programs read them.

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary.h"
#include "xlsx/tests/zip_support.h"

namespace quarn_cli::testing {
namespace xlsx_save_e2e_test {
namespace {

// Starts the binary on `args` with both streams discarded.
pid_t spawn(std::vector<std::string> args) {
  // The parent returns at once while the child is still running, so the caller can kill it midway.
  // The caller also has to wait for the returned pid, or the child stays behind as a zombie.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Opened for reading and writing because the one descriptor also replaces standard input,
    // which then reads as empty.
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    exec_cli(args);
  }
  return pid;
}

// The content depends on the row count alone, so repeated conversions start from equal input. Row
// 1000 reads 1000,item 23,1250.000000,2024-01-21, since 1000 % 977 = 23 and 1000 % 28 = 20. Days
// stay within 1 to 28 and are not padded to two digits.
std::string big_csv(int rows) {
  std::string csv = "id,name,amount,when\n";
  for (int i = 0; i < rows; ++i) csv += std::to_string(i) + ",item " + std::to_string(i % 977) + "," +
                                        std::to_string(i * 1.25) + ",2024-01-" + std::to_string(1 + i % 28) + "\n";
  return csv;
}

TEST(XlsxSaveE2e, ConvertWritesAPackageAndRefusalsKeepTheTarget) {
  TempDir dir;
  const std::string csv = dir.write("in.csv", "a,b\n1,x\n");
  const std::string out = dir.path("out.xlsx");
  const auto r = run_cli({"convert", csv, out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("out.xlsx"), std::string::npos);
  // Kept to prove later that the refused save did not touch this file.
  const std::string bytes = slurp(out);
  ASSERT_GE(bytes.size(), 4u);
  // A zip file with entries begins with these two letters.
  EXPECT_EQ(bytes.substr(0, 2), "PK");

  // A sheet name the format cannot carry: the save is refused with the
  // writer's text and the old file stays.
  const std::string doc = dir.path("doc.json");
  // The JSON document form is plain text, which lets the test give the sheet a name with a colon
  // in it.
  ASSERT_EQ(run_cli({"convert", csv, doc}).code, 0);
  std::string json = slurp(doc);
  // The searched text is 9 characters long, so inserting at + 9 puts "a:" at the front of the
  // name's value. The first match has to be the sheet's name; the error text expected below
  // confirms it.
  const auto at = json.find("\"name\": \"");
  ASSERT_NE(at, std::string::npos);
  json.insert(at + 9, "a:");
  dir.write("doc.json", json);
  // The target is the good package written above, so the refusal has something to damage.
  const auto refused = run_cli({"convert", doc, out});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("the file is not a valid spreadsheet: sheet name \"a:"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("; rename the sheet before saving as XLSX"), std::string::npos);
  EXPECT_EQ(slurp(out), bytes);
  // A refused save must not leave its temporary file beside the target either.
  for (const auto& e : std::filesystem::directory_iterator(dir.root()))
    EXPECT_EQ(e.path().string().find(".sctmp"), std::string::npos) << e.path();
}

TEST(XlsxSaveE2e, KilledSavesLeaveTheOldFileOrTheWholeNewOne) {
  TempDir dir;
  // 40,000 rows stretch the conversion, so that a kill can land while it is still at work.
  const std::string csv = dir.write("big.csv", big_csv(40'000));
  const std::string out = dir.path("out.xlsx");
  // Not a package at all, which does not matter, as the target is compared by its bytes and
  // convert only writes to it.
  const std::string old_bytes = "the previous content of out.xlsx";

  // A full run gives the new bytes (saves are deterministic) and the time
  // the kills are spread over.
  const std::string fresh = dir.path("fresh.xlsx");
  // The measured time covers the whole process, from start and CSV reading to the finished file,
  // just as the delays before the kills do.
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run_cli({"convert", csv, fresh}).code, 0);
  const auto full = std::chrono::steady_clock::now() - t0;
  const std::string new_bytes = slurp(fresh);
  ASSERT_FALSE(new_bytes.empty());

  int kept_old = 0;
  // The shares crowd towards the end of the run, where the output is written and put in place.
  for (const double share : {0.2, 0.5, 0.8, 0.9, 0.95, 0.99}) {
    // Restores the old content each round, because an earlier round may have finished its save
    // before the kill.
    dir.write("out.xlsx", old_bytes);
    const pid_t pid = spawn({"convert", csv, out});
    // Multiplying by a double gives a fractional duration, while nanosleep takes whole numbers.
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(full * share);
    // The nanosecond field must stay below one billion, so whole seconds are split off: 1.35 s
    // becomes 1 and 350,000,000.
    timespec ts{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
    ::nanosleep(&ts, nullptr);
    ::kill(pid, SIGKILL);
    // Waiting makes sure the process is gone before the file is read. The status is not checked,
    // as the child may have finished first; the kill is then harmless, because an unreaped child
    // keeps its pid.
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string now = slurp(out);
    // A truncated, empty or mixed file equals neither content and fails here.
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << "share " << share << ": " << now.size() << " bytes";
    if (now == old_bytes) ++kept_old;
  }
  // At least the early kills land before the new file is in place.
  EXPECT_GE(kept_old, 1);
}

// A package whose A1 holds #CALC! and A2 #SPILL! as rich error values
// (their cells written #VALUE!), beside a number and a formula reading A1.
std::string rich_error_book() {
  namespace zt = quarn_xlsx::testing;
  // Both prefixes end in a slash so that a relationship type can be appended. The workbook's r
  // namespace is the same text without that slash, which is why it is cut off below.
  const std::string office = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  const std::string rd = "http://schemas.microsoft.com/office/2017/06/relationships/";
  // A part gets its content type from its own Override or else from the Default for its extension,
  // so the .rels parts need no entry of their own.
  const std::string types =
      R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
      R"(<Default Extension="xml" ContentType="application/xml"/>)"
      R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
      R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
      R"(<Override PartName="/xl/metadata.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheetMetadata+xml"/>)"
      R"(<Override PartName="/xl/richData/rdrichvalue.xml" ContentType="application/vnd.ms-excel.rdrichvalue+xml"/>)"
      R"(<Override PartName="/xl/richData/rdrichvaluestructure.xml" ContentType="application/vnd.ms-excel.rdrichvaluestructure+xml"/>)"
      R"(</Types>)";
  const std::string root_rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type=")" + office + R"(officeDocument" Target="xl/workbook.xml"/></Relationships>)";
  // rId1 is the id the sheet element in workbook.xml refers to. The other three tie the metadata
  // and rich value parts to the workbook.
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type=")" + office + R"(worksheet" Target="worksheets/sheet1.xml"/>)"
      R"(<Relationship Id="rId2" Type=")" + office + R"(sheetMetadata" Target="metadata.xml"/>)"
      R"(<Relationship Id="rId3" Type=")" + rd + R"(rdRichValue" Target="richData/rdrichvalue.xml"/>)"
      R"(<Relationship Id="rId4" Type=")" + rd + R"(rdRichValueStructure" Target="richData/rdrichvaluestructure.xml"/>)"
      R"(</Relationships>)";
  const std::string main = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  const std::string rich = R"(xmlns="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata")";
  // Two blocks, pointing at rich values 0 and 1 in that order.
  std::string future;
  for (int i = 0; i < 2; ++i)
    future += R"(<bk><extLst><ext uri="{3e2802c4-a4d2-4d8b-9148-e3be6c30e623}"><xlrd:rvb i=")" + std::to_string(i) +
              R"("/></ext></extLst></bk>)";
  // A1 reaches its error in steps: vm="1" counts from one and picks the first valueMetadata block;
  // its v="0" counts from zero and picks the first futureMetadata block; that holds i="0", the
  // first rv, with errorType 13. A2 goes the same way through vm="2", v="1" and i="1" to errorType
  // 8. Changing the order in one part therefore means changing the others. C1 has no vm, just the
  // stored #VALUE!.
  return zt::stored_zip(
      {zt::entry("[Content_Types].xml", types), zt::entry("_rels/.rels", root_rels),
       zt::entry("xl/workbook.xml",
                 "<workbook " + main + R"( xmlns:r=")" + office.substr(0, office.size() - 1) +
                     R"("><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>)"),
       zt::entry("xl/_rels/workbook.xml.rels", rels),
       zt::entry("xl/worksheets/sheet1.xml",
                 "<worksheet " + main +
                     R"(><sheetData><row r="1"><c r="A1" t="e" vm="1"><v>#VALUE!</v></c><c r="B1"><v>4</v></c>)"
                     R"(<c r="C1" t="e"><f>A1</f><v>#VALUE!</v></c></row>)"
                     R"(<row r="2"><c r="A2" t="e" vm="2"><v>#VALUE!</v></c></row></sheetData></worksheet>)"),
       zt::entry("xl/metadata.xml",
                 "<metadata " + main +
                     R"( xmlns:xlrd="http://schemas.microsoft.com/office/spreadsheetml/2017/richdata">)"
                     R"(<metadataTypes count="1"><metadataType name="XLRICHVALUE" minSupportedVersion="120000"/></metadataTypes>)"
                     R"(<futureMetadata name="XLRICHVALUE" count="2">)" +
                     future +
                     R"(</futureMetadata><valueMetadata count="2"><bk><rc t="1" v="0"/></bk><bk><rc t="1" v="1"/></bk>)"
                     R"(</valueMetadata></metadata>)"),
       zt::entry("xl/richData/rdrichvalue.xml",
                 "<rvData " + rich + R"( count="2"><rv s="0"><v>13</v><v>0</v></rv><rv s="0"><v>8</v><v>0</v></rv></rvData>)"),
       zt::entry("xl/richData/rdrichvaluestructure.xml",
                 "<rvStructures " + rich +
                     R"( count="1"><s t="_error"><k n="errorType" t="i"/><k n="subType" t="i"/></s></rvStructures>)")});
}

// The saved copy keeps the rich values, openpyxl opens it, and soffice
// shows the same values as for the original.
TEST(XlsxSaveE2e, RichErrorValuesAsOtherProgramsReadThem) {
  TempDir dir;
  // The file name matters: soffice names its output after the input, so errors.csv is read further
  // down.
  const std::string original = dir.write("errors.xlsx", rich_error_book());
  const std::string saved = dir.path("saved.xlsx");
  Outcome converted = run_cli({"convert", original, saved});
  ASSERT_EQ(converted.code, 0) << converted.err;
  // The conversion must not print a message about metadata, for instance that it was dropped.
  EXPECT_EQ(converted.err.find("metadata"), std::string::npos) << converted.err;
  Outcome info = run_cli({"cat", saved});
  ASSERT_EQ(info.code, 0) << info.err;
  // The cell text is #VALUE! in the source, so these names can appear only if the rich values were
  // read and written back.
  EXPECT_NE(info.out.find("#CALC!"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("#SPILL!"), std::string::npos) << info.out;

  QUARN_REQUIRE_OPENPYXL();
  // openpyxl does not interpret rich values, so it shows the #VALUE! written in the cells. Without
  // data_only it gives a formula as its text, hence =A1 for C1.
  const std::string py = run_shell(
      "/usr/bin/python3 -c \"import openpyxl,sys\n"
      "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]\n"
      "print(ws['A1'].value, ws['A2'].value, ws['B1'].value, ws['C1'].value)\" " +
      saved + " 2>&1");
  EXPECT_EQ(py, "#VALUE! #VALUE! 4 =A1\n");

  QUARN_REQUIRE_PROGRAM("soffice");
  // The two exports go to separate folders, and the original sets the expected result, so no
  // soffice output is spelled out here.
  const std::string before = soffice_convert(dir, original, "csv", "before");
  const std::string after = soffice_convert(dir, saved, "csv", "after");
  const std::string seen = slurp(dir.path("before") + "/errors.csv");
  // Without this, two failed conversions could compare equal as empty text.
  ASSERT_FALSE(seen.empty()) << before;
  EXPECT_EQ(slurp(dir.path("after") + "/saved.csv"), seen) << after;
}

}  // namespace
}  // namespace xlsx_save_e2e_test
}  // namespace quarn_cli::testing
