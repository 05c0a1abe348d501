#include "engine/io/read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/base/file_kinds.h"
#include "engine/base/image.h"
#include "engine/base/row_heights.h"
#include "engine/cmd/sheet/lines.h"
#include "engine/io/sandbox.h"
#include "engine/io/save.h"
#include "model/cell.h"
#include "model/document.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "temp_dir.h"
#include "xlsx/container/crypto.h"
#include "xlsx/container/package.h"
#include "xlsx/tests/legacy_support.h"
#include "xlsx/tests/xlsb_support.h"
#include "xlsx/tests/zip_support.h"

namespace quarn_engine::io {
namespace io_read_test {
namespace {

using testing::TempDir;

namespace fs = std::filesystem;
using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;


std::string message_of(const EngineError& e) {
  EXPECT_EQ(e.kind(), ErrorKind::Message);
  return e.first();
}

TEST(IoKinds, FileKindFromPath) {
  struct Case {
    const char* path;
    std::optional<FileKind::Value> kind;
  };
  const Case cases[] = {
      {"Report.XLSM", FileKind::Xlsx},
      {"a/b/book.xltx", FileKind::Xlsx},
      {"old.xls", FileKind::Xls},
      {"old.XLT", FileKind::Xls},
      {"bin.xlsb", FileKind::Xlsb},
      {"open.ods", FileKind::Ods},
      {"data.csv", FileKind::Csv},
      {"notes.txt", FileKind::Tsv},
      {"t.tab", FileKind::Tsv},
      {"t.tsv", FileKind::Tsv},
      {"data.SCJSON", FileKind::Json},
      {"d.json", FileKind::Json},
      {"page.htm", FileKind::Html},
      {"page.HTML", FileKind::Html},
      {".xlsx", std::nullopt},
      {"archive.tar.gz", std::nullopt},
      {"..", std::nullopt},
      {"", std::nullopt},
      {"dir.xlsx/", std::nullopt},
      {"noext", std::nullopt},
      {"x.\xC3\x89XLSX", std::nullopt},  // non-ASCII capitals are not folded
      {"x.xls\xFF", std::nullopt},
      {"..csv", FileKind::Csv},
  };
  for (const auto& c : cases) {
    auto got = FileKind::from_path(c.path);
    ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.path;
    if (got) {
      EXPECT_EQ(*got, *c.kind) << c.path;
    }
  }
}

TEST(IoKinds, FinalComponentAndStem) {
  EXPECT_EQ(final_component("a/b/c.csv"), "c.csv");
  EXPECT_EQ(final_component("c.csv"), "c.csv");
  EXPECT_EQ(final_component("a/"), std::nullopt);
  EXPECT_EQ(final_component(""), std::nullopt);
  EXPECT_EQ(file_stem("dir/sales.tar.gz"), "sales.tar");
  EXPECT_EQ(file_stem(".hidden"), ".hidden");
  EXPECT_EQ(file_stem(".."), "..");
  EXPECT_EQ(file_stem("plain"), "plain");
  EXPECT_EQ(file_stem("dir/"), std::nullopt);
  EXPECT_EQ(extension("dir.x/sales.tar.GZ"), "GZ");
  EXPECT_EQ(extension("sales."), "");
  for (const char* none : {".hidden", "..", "plain", "dir.x/", ""}) EXPECT_EQ(extension(none), std::nullopt) << none;
}

TEST(IoKinds, CellDirection) {
  Sheet ltr("S");
  ltr.set_value(0, 0, Value::number(1));
  ltr.set_value(0, 1, Value::text("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"));  // Hebrew
  ltr.set_value(0, 2, Value::text("hello"));
  Sheet rtl = ltr;
  rtl.right_to_left = true;
  EXPECT_EQ(CellDir::of(rtl, 0, 0, "1"), CellDir::Ltr);
  EXPECT_EQ(CellDir::of(ltr, 0, 0, "1"), CellDir::Inherit);
  EXPECT_EQ(CellDir::of(ltr, 0, 1, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"), CellDir::Auto);
  EXPECT_EQ(CellDir::of(ltr, 0, 2, "hello"), CellDir::Inherit);
  EXPECT_EQ(CellDir::of(rtl, 0, 2, "hello"), CellDir::Auto);
  EXPECT_EQ(CellDir::of(ltr, 5, 5, "\xEF\xBB\xB0"), CellDir::Auto);  // U+FEF0, Arabic presentation form
  EXPECT_EQ(CellDir::of(ltr, 5, 5, "bad \xFF utf-8"), CellDir::Inherit);
}

// read_file_bytes reads what read_file reads, with the same refusals.
Result<std::string> read_file(std::string_view path) {
  auto whole = io::read_file(path);
  auto bytes = read_file_bytes(path);
  EXPECT_EQ(whole.has_value(), bytes.has_value()) << path;
  if (whole && bytes) {
    EXPECT_EQ(*whole, bytes->view()) << path;
  } else if (!whole && !bytes) {
    EXPECT_EQ(whole.error().first(), bytes.error().first()) << path;
  }
  return whole;
}

TEST(IoReadFile, RegularFilesOnly) {
  TempDir dir;
  const std::string data = dir.write("data.csv", std::string("a,b\n\0\xFF", 6));
  auto read = read_file(data);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::string("a,b\n\0\xFF", 6));
  const std::string big(300'000, 'b');
  EXPECT_EQ(read_file(dir.write("big.csv", big)).value(), big);

  auto empty = read_file(dir.write("empty.csv", ""));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const std::string missing = dir.path("missing.csv");
  auto gone = read_file(missing);
  ASSERT_FALSE(gone);
  EXPECT_EQ(message_of(gone.error()), missing + ": No such file or directory");

  const std::string folder = dir.path("folder.xlsx");
  fs::create_directory(folder);
  auto d = read_file(folder);
  ASSERT_FALSE(d);
  EXPECT_EQ(message_of(d.error()), folder + ": only regular files can be opened");

  // A FIFO with no writer: opening it must neither block nor read.
  const std::string fifo = dir.path("pipe.csv");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto f = read_file(fifo);
  ASSERT_FALSE(f);
  EXPECT_EQ(message_of(f.error()), fifo + ": only regular files can be opened");

  // A link is followed to the file it names, as every tool does; what it
  // names must still be a regular file.
  const std::string link = dir.path("link.csv");
  fs::create_symlink(data, link);
  EXPECT_EQ(read_file(link).value(), std::string("a,b\n\0\xFF", 6));
  const std::string chain = dir.path("chain.csv");
  fs::create_symlink("link.csv", chain);
  EXPECT_EQ(read_file(chain).value(), std::string("a,b\n\0\xFF", 6));
  const std::string to_pipe = dir.path("to-pipe.csv");
  fs::create_symlink(fifo, to_pipe);
  EXPECT_EQ(message_of(read_file(to_pipe).error()), to_pipe + ": only regular files can be opened");
  const std::string dangling = dir.path("dangling.csv");
  fs::create_symlink("nowhere.csv", dangling);
  EXPECT_EQ(message_of(read_file(dangling).error()), dangling + ": No such file or directory");

  auto nul = read_file(std::string("x\0y", 3));
  ASSERT_FALSE(nul);
}

TEST(IoReadFile, SystemFoldersAreRefused) {
  TempDir dir;
  // Through a link to a folder of them, too: the process's environment is
  // a regular file to fstat.
  const std::string self = dir.path("self");
  fs::create_directory_symlink("/proc/self", self);
  // Links to files in them stay refused.
  const std::string environ_link = dir.path("environ.csv");
  fs::create_symlink("/proc/self/environ", environ_link);
  const std::string null_link = dir.path("null.csv");
  fs::create_symlink("/dev/null", null_link);
  std::vector<std::string> paths = {"/proc/self/environ", "/proc/self/status", self + "/environ", "/dev/null",
                                    "/sys/kernel/uevent_seqnum", "/proc/../proc/self/cmdline", environ_link,
                                    null_link};
  if (fs::is_directory("/dev/shm")) {
    const std::string shm = fmt::format("/dev/shm/quarn-read-{}", ::getpid());
    std::ofstream(shm) << "x";
    const std::string shm_link = dir.path("shm.csv");
    fs::create_symlink(shm, shm_link);
    paths.push_back(shm_link);
    paths.push_back(shm);
  }
  for (const auto& p : paths) {
    auto r = read_file(p);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(message_of(r.error()), p + ": files under /proc, /sys and /dev can't be opened");
  }
  if (paths.back().starts_with("/dev/shm/")) fs::remove(paths.back());
}

TEST(IoReadFile, SizeLimitCountsBytesRead) {
  TempDir dir;
  const std::string p = dir.write("ten.csv", "0123456789");
  auto exact = detail::read_file_limited(p, 10);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 10u);
  auto over = detail::read_file_limited(p, 9);
  ASSERT_FALSE(over);
  EXPECT_EQ(message_of(over.error()), "files larger than 2 GB aren't supported");
}

TEST(IoSandbox, GuardsNestAndRefuseFileAccess) {
  TempDir dir;
  const std::string p = dir.write("a.csv", "1");
  EXPECT_TRUE(script_sandbox_check(p));
  {
    auto outer = ScriptSandbox::enter();
    {
      auto inner = ScriptSandbox::enter();
      auto moved = std::move(inner);  // a moved guard still stands for one level
    }
    auto refused = script_sandbox_check(p);
    ASSERT_FALSE(refused);
    EXPECT_EQ(message_of(refused.error()),
              p + ": scripts, and macro steps without the permission, can't read or write files");
    auto read = read_file(p);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), refused.error());
  }
  EXPECT_TRUE(script_sandbox_check(p));
  EXPECT_TRUE(read_file(p));
}

// ---- opening bytes --------------------------------------------------------

const std::string kCompoundSignature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";

std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

// A buffer the sniffer takes for an encrypted package: the compound-file
// signature and the UTF-16 stream name, with no readable directory.
std::string encrypted_bytes() { return kCompoundSignature + std::string(64, '\0') + utf16("EncryptedPackage"); }

TEST(IoOpen, DispatchByContentThenName) {
  // Text named .xlsx is read as CSV and the sheet takes the file's stem.
  auto csv = open_bytes("dir/sales.xlsx", "a,b\n1,2\n");
  ASSERT_TRUE(csv) << csv.error().to_string();
  EXPECT_EQ(csv->workbook.sheet(0)->name, "sales");
  EXPECT_EQ(csv->workbook.sheet(0)->value(1, 1), Value::number(2));

  struct Case {
    std::string name;
    std::string bytes;
    std::string message;
  };
  const std::string binary("\x01\x02\x03\x04\x05\x06", 6);
  const std::string zip = std::string("PK\x03\x04", 4) + "broken";
  const Case cases[] = {
      {"sales.xlsx", binary,
       "We can't open 'sales.xlsx': the file is not a valid zip package: invalid Zip archive: Not a zip archive"},
      {"data.csv", zip,
       "We can't open 'data.csv': the file is not a valid zip package: invalid Zip archive: Not a zip archive"},
      {"b.xlsb", "a,b",
       "We can't import 'b.xlsb': the file is not a valid zip package: invalid Zip archive: Not a zip archive"},
      {"o.ods", binary,
       "We can't import 'o.ods': the file is not a valid zip package: invalid Zip archive: Not a zip archive"},
      {"x.doc", kCompoundSignature + std::string(100, '\0'),
       "'x.doc' is a legacy binary file but not a spreadsheet workbook (no workbook stream). Quarn can't open it."},
      {"old.xls", std::string("\x09\x04\x06\x00\x00\x00\x10\x00\x00\x00", 10) + "a,b\n1,2\n",
       "'old.xls' is a BIFF4 file, a legacy binary format older than BIFF5, which Quarn can't open. Save it as .xlsx "
       "or as a BIFF8 .xls in a program that reads it, then try again."},
  };
  for (const auto& c : cases) {
    auto r = open_bytes(c.name, c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(message_of(r.error()), c.message);
  }
  // A name that is not valid UTF-8 is shown with replacement characters.
  auto bad_name = open_bytes("b\xFF.xlsb", "a");
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(message_of(bad_name.error()),
            "We can't import 'b\xEF\xBF\xBD.xlsb': the file is not a valid zip package: invalid Zip archive: Not a zip "
            "archive");
  // Binary bytes with no kind are not read as delimited text.
  auto unnamed = open_bytes("unnamed", binary);
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(message_of(unnamed.error()),
            "We can't open 'unnamed': it seems to be binary data (it holds NUL bytes or other control characters), "
            "not a workbook or delimited text.");
}

TEST(IoOpen, XlsxPackages) {
  namespace zt = quarn_xlsx::testing;
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" )"
      R"(Type="http://x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
  const std::string workbook = R"(<workbook><sheets><sheet name="Data" sheetId="1" id="rId1"/></sheets></workbook>)";
  const std::string sheet = R"(<worksheet><sheetData><row r="1"><c r="A1"><v>4</v></c></row></sheetData></worksheet>)";
  // Sniffed as a package whatever its name; the import's warnings come along.
  auto ok = open_bytes("book.bin", zt::stored_zip({zt::entry("xl/workbook.xml", workbook),
                                                  zt::entry("xl/_rels/workbook.xml.rels", rels),
                                                  zt::entry("xl/worksheets/sheet1.xml", sheet)}));
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(ok->workbook.sheet(0)->name, "Data");
  EXPECT_EQ(ok->workbook.sheet(0)->value(0, 0), Value::number(4));
  EXPECT_EQ(ok->warnings, std::vector<std::string>{"no styles part"});

  // A part declared over 512 MiB is named, with the hint for worksheets.
  auto big = zt::entry("xl/worksheets/sheet1.xml", sheet);
  big.declared_size = 600'000'000u;
  auto refused = open_bytes("big.xlsx", zt::stored_zip({zt::entry("xl/workbook.xml", workbook),
                                                       zt::entry("xl/_rels/workbook.xml.rels", rels), big}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(message_of(refused.error()),
            "We can't open 'big.xlsx': its part xl/worksheets/sheet1.xml unpacks to 572 MB, over Quarn's limit of "
            "512 MB for one part (a guard against damaged or malicious files). To open it, split the data across "
            "several sheets, since the limit applies to each part, or save the sheet as CSV, which keeps only its "
            "values.");
  auto no_workbook = open_bytes("x.xlsx", zt::stored_zip({zt::entry("content.xml", "<x/>")}));
  ASSERT_FALSE(no_workbook);
  EXPECT_EQ(message_of(no_workbook.error()),
            "We can't open 'x.xlsx': the file is not a valid spreadsheet: this is an OpenDocument file, not XLSX");
}

TEST(IoOpen, XlsbAndOdsByContent) {
  namespace zt = quarn_xlsx::testing;
  // A binary workbook and an OpenDocument spreadsheet, each named as an
  // XLSX file, go to their own readers; a damaged one is refused by it.
  quarn_xlsx::xlsb_build::Book book;
  book.sheets[0].data = quarn_xlsx::xlsb_build::row(0) + quarn_xlsx::xlsb_build::rk_cell(1, 0x3FF00000);
  auto xlsb = open_bytes("binary.xlsx", book.package());
  ASSERT_TRUE(xlsb) << xlsb.error().to_string();
  EXPECT_EQ(xlsb->workbook.sheet(0)->value(0, 1), Value::number(1));
  EXPECT_TRUE(xlsb->warnings.at(0).starts_with("XLSB data-only import:"));

  const std::string content =
      R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
      R"( xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"><office:body><office:spreadsheet>)"
      R"(<table:table table:name="T"><table:table-row><table:table-cell office:value-type="float" office:value="2"/>)"
      R"(</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>)";
  const std::string mimetype = "application/vnd.oasis.opendocument.spreadsheet";
  auto ods = open_bytes("open.xlsx", zt::stored_zip({zt::entry("mimetype", mimetype), zt::entry("content.xml", content)}));
  ASSERT_TRUE(ods) << ods.error().to_string();
  EXPECT_EQ(ods->workbook.sheet(0)->name, "T");
  EXPECT_EQ(ods->workbook.sheet(0)->value(0, 0), Value::number(2));
  EXPECT_TRUE(ods->warnings.at(0).starts_with("ODS data-only import:"));

  auto empty = open_bytes("open.ods", zt::stored_zip({zt::entry("mimetype", mimetype)}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(message_of(empty.error()),
            "We can't import 'open.ods': the file is not a valid spreadsheet: ODS content.xml is missing");
}

TEST(IoOpen, EncryptedPackages) {
  namespace zt = quarn_xlsx::testing;
  namespace lg = quarn_xlsx::testing::legacy;
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" )"
      R"(Type="http://x/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";
  const std::string workbook = R"(<workbook><sheets><sheet name="Data" sheetId="1" id="rId1"/></sheets></workbook>)";
  const std::string sheet = R"(<worksheet><sheetData><row r="1"><c r="A1"><v>4</v></c></row></sheetData></worksheet>)";
  const std::string zip = zt::stored_zip({zt::entry("xl/workbook.xml", workbook),
                                          zt::entry("xl/_rels/workbook.xml.rels", rels),
                                          zt::entry("xl/worksheets/sheet1.xml", sheet)});
  lg::AgileOptions o;
  o.password = "s3cret";
  o.spin_count = 100;
  const std::string file = lg::agile_encrypt(zip, o);

  auto opened = open_bytes_with("secret.xlsx", file, "s3cret", false);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->workbook.sheet(0)->value(0, 0), Value::number(4));
  ASSERT_FALSE(opened->warnings.empty());
  EXPECT_EQ(opened->warnings.front(), kPasswordWarning);

  struct Case {
    std::string bytes;
    std::optional<std::string_view> password;
    std::string message;
  };
  lg::EncryptedParts rc4 = lg::standard_parts("x", "pw");
  lg::put32(rc4.info, 4, 0x04);
  const Case cases[] = {
      {file, std::nullopt, "'secret.xlsx' is password-protected. Enter its password to open it."},
      {file, "S3cret", "The password is incorrect. Check that Caps Lock is off and try again."},
      {lg::encrypted_file(rc4), std::nullopt,
       "'secret.xlsx' uses RC4 encryption, which Quarn can't open yet. Remove the password in the program that set "
       "it and try again."},
      {lg::encrypted_file(rc4), "s3cret",
       "'secret.xlsx' uses RC4 encryption, which Quarn can't open yet. Remove the password in the program that set "
       "it and try again."},
      {encrypted_bytes(), "s3cret",
       "We can't open 'secret.xlsx': the encrypted file is damaged (damaged compound file: unsupported sector size)."},
      {lg::agile_encrypt(file, o), "s3cret",
       "We can't open 'secret.xlsx': the encrypted file is damaged (it holds another encrypted file)."},
  };
  for (const Case& c : cases) {
    auto r = open_bytes_with("secret.xlsx", c.bytes, c.password, false);
    ASSERT_FALSE(r) << c.message;
    const std::string text = message_of(r.error());
    EXPECT_EQ(text, c.message);
    // The password is never part of what the user is told.
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
  }
  // A package encrypted with the format's default password only to be
  // write-protected opens without one and says so.
  o.password = std::string(quarn_xlsx::crypto::kWriteProtectionPassword);
  auto marked = open_bytes_with("marked.xlsx", lg::agile_encrypt(zip, o), std::nullopt, false);
  ASSERT_TRUE(marked) << marked.error().to_string();
  EXPECT_EQ(marked->workbook.sheet(0)->value(0, 0), Value::number(4));
  ASSERT_FALSE(marked->warnings.empty());
  EXPECT_EQ(marked->warnings.front(), kWriteProtectedWarning);
  // A password given with a plain file is ignored.
  auto plain = open_bytes_with("plain.csv", "1,2", "pw", false);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->warnings.empty());
}

TEST(IoOpen, DelimitedText) {
  auto csv = open_bytes("notes.csv", "a;b\n1;2\n");
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->workbook.csv_delimiter, std::optional<std::uint8_t>(';'));

  // The tab route: the tab is the delimiter, even when commas abound, and
  // no delimiter is remembered.
  auto tsv = open_bytes("notes.txt", "a,b\tc\n1,5\t2\n");
  ASSERT_TRUE(tsv);
  const Sheet& s = *tsv->workbook.sheet(0);
  EXPECT_EQ(s.name, "notes");
  EXPECT_EQ(s.value(0, 0), Value::text("a,b"));
  EXPECT_EQ(s.value(1, 1), Value::number(2));
  EXPECT_EQ(tsv->workbook.csv_delimiter, std::nullopt);

  auto as_text = open_bytes_with("n.csv", "1,2\n", std::nullopt, true);
  ASSERT_TRUE(as_text);
  EXPECT_EQ(as_text->workbook.sheet(0)->value(0, 0), Value::text("1"));
}

// Bytes that are not text, and documents of other kinds, are refused naming
// what they seem to be; every kind of text still opens as delimited text.
TEST(IoOpen, ForeignBytesAreRefusedAndTextStillOpens) {
  using namespace std::string_literals;
  std::string noise;
  std::uint32_t x = 12345;
  for (int i = 0; i < 3000; ++i) {
    x = x * 1103515245u + 12345u;
    noise += static_cast<char>(x >> 24);
  }
  struct Refused {
    const char* name;
    std::string bytes;
    const char* what;
  };
  const Refused refused[] = {
      {"book.pdf", "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\n", "a PDF document"},
      {"report.xlsx", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"s + noise, "a PDF document"},
      {"page.html", "\xEF\xBB\xBF\n  <!DOCTYPE html><html><body><table><tr><td>1</td></tr></table>", "an HTML page"},
      {"page.csv", "<html><body>a,b</body></html>", "an HTML page"},
      {"pic.png", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s + noise, "a PNG image"},
      {"pic.csv", "\xFF\xD8\xFF\xE0\0\x10JFIF\0"s + noise, "a JPEG image"},
      {"anim.gif", "GIF89a\x01\0\x01\0\0\0\0"s + noise, "an image"},
      {"data.csv.gz", "\x1F\x8B\x08\0\0\0\0\0"s + noise, "a gzip archive"},
      {"data.7z", "7z\xBC\xAF\x27\x1C\0\x04"s + noise, "a 7z archive"},
      {"random.bin", noise, "binary data (it holds NUL bytes or other control characters)"},
      {"nul.csv", "a,b\n1,\0\n"s, "binary data (it holds NUL bytes or other control characters)"},
      {"nul.txt", "a\tb\n1\t\0\n"s, "binary data (it holds NUL bytes or other control characters)"},
  };
  for (const auto& c : refused) {
    auto r = open_bytes(c.name, c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(message_of(r.error()),
              fmt::format("We can't open '{}': it seems to be {}, not a workbook or delimited text.", c.name, c.what));
  }
  struct Opens {
    const char* name;
    std::string bytes;
    Value a1;
  };
  const Opens opens[] = {
      {"utf8.csv", "n\u00e4me,2\n", Value::text("n\u00e4me")},
      {"latin.csv", "caf\xE9,2\n", Value::text("caf\u00e9")},
      {"utf16.csv", "\xFF\xFE" "a\0,\0" "1\0\n\0"s, Value::text("a")},
      {"utf16be.txt", "\xFE\xFF\0x\0\t\0" "2\0\n"s, Value::text("x")},
      {"parts.csv", "P1,P2\nBM,3\n", Value::text("P1")},
      {"empty.csv", "", Value()},
      {"tabbed.csv", "a\tb\n1\t2\n", Value::text("a")},
  };
  for (const auto& c : opens) {
    auto r = open_bytes(c.name, c.bytes);
    ASSERT_TRUE(r) << c.name << ": " << r.error().first();
    EXPECT_EQ(r->workbook.sheet(0)->value(0, 0), c.a1) << c.name;
  }
}

// Released bytes read as zeros from the first whole page before the count
// is reached; a smaller count later releases nothing more.
TEST(IoReadFile, FileBytesReleaseWholePagesBefore) {
  TempDir dir;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::string text(3 * page + 100, 'x');
  auto bytes = read_file_bytes(dir.write("pages.csv", text));
  ASSERT_TRUE(bytes);
  bytes->release(page - 1);  // no whole page yet
  EXPECT_EQ(bytes->view(), text);
  bytes->release(2 * page + 5);
  EXPECT_EQ(bytes->view().substr(0, 2 * page), std::string(2 * page, '\0'));
  EXPECT_EQ(bytes->view().substr(2 * page), text.substr(2 * page));
  bytes->release(page);
  EXPECT_EQ(bytes->view().substr(2 * page), text.substr(2 * page));
  FileBytes moved = std::move(*bytes);
  moved.release(text.size());
  EXPECT_EQ(moved.view().substr(0, 3 * page), std::string(3 * page, '\0'));
  EXPECT_EQ(moved.view().substr(3 * page), text.substr(3 * page));
}

// A CSV long enough to be read on several threads, opened from its file's
// bytes (let go as they are read), gives the workbook the plain bytes give.
TEST(IoOpen, CsvFromFileBytesAsFromBytes) {
  TempDir dir;
  std::string text = "id,date,region,amount\n";
  for (int r = 0; r < 60'000; ++r) text += fmt::format("{},2024-03-{:02},Region {:02},{}.5\n", r, 1 + r % 28, r % 50, r);
  const std::string path = dir.write("orders.csv", text);
  auto bytes = read_file_bytes(path);
  ASSERT_TRUE(bytes);
  auto from_file = open_file_bytes_with(path, *bytes, std::nullopt, false);
  auto plain = open_bytes_with(path, text, std::nullopt, false);
  ASSERT_TRUE(from_file && plain);
  EXPECT_TRUE(from_file->workbook.sheet(0)->cells.same_cells(plain->workbook.sheet(0)->cells));
  EXPECT_EQ(from_file->warnings, plain->warnings);
  // Most of the file's pages are gone.
  EXPECT_EQ(bytes->view().substr(0, text.size() / 2), std::string(text.size() / 2, '\0'));
}

TEST(IoOpen, RenameFirstSheet) {
  struct Case {
    std::string name;
    std::string sheet;
  };
  const Case cases[] = {
      {"'Q1: Sales'.csv", "Q1 Sales"},
      {"history.csv", "Data"},
      {"HISTORY", "Data"},
      {"a/[]?*.csv", "Data"},
      {"dir/", "Sheet1"},
      {"bad\xFF.csv", "Sheet1"},
      {std::string(40, 'x') + ".csv", std::string(31, 'x')},
      {"\xC3\xA9" + std::string(35, 'e') + ".csv", "\xC3\xA9" + std::string(30, 'e')},
      {"''''.csv", "Data"},
  };
  for (const auto& c : cases) {
    Workbook wb;
    wb.sheet_mut(0)->name = "Data";
    rename_first_sheet(wb, c.name);
    EXPECT_EQ(wb.sheet(0)->name, c.sheet) << c.name;
  }
  // Only the workbook being renamed changes; a shared copy keeps its name.
  Workbook wb;
  Workbook copy = wb;
  rename_first_sheet(wb, "q.csv");
  EXPECT_EQ(wb.sheet(0)->name, "q");
  EXPECT_EQ(copy.sheet(0)->name, "Sheet1");
}

TEST(IoOpen, JsonWorkbookDocument) {
  Workbook wb;
  wb.sheet_mut(0)->set_value(2, 1, Value::number(7));
  wb.sheet_mut(0)->set_value(3, 1, Value::number(8));
  const std::string text = quarn_model::document::write_text(wb);
  auto opened = open_bytes("book.json", text);
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(opened->workbook.sheet(0)->value(2, 1), Value::number(7));
  EXPECT_EQ(opened->workbook.sheet(0)->name, "Sheet1");  // JSON keeps its own sheet names
  EXPECT_TRUE(opened->warnings.empty());

  // Move one cell below the last row and the other right of the last
  // column in the text: both are dropped and reported in one warning.
  std::string outside = text;
  const std::pair<std::string, std::string> edits[] = {
      {"\"2\": {\n                \"1\": {", "\"1048576\": {\n                \"1\": {"},
      {"\"3\": {\n                \"1\": {", "\"3\": {\n                \"16384\": {"},
  };
  for (const auto& [from, to] : edits) {
    const auto at = outside.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    outside.replace(at, from.size(), to);
  }
  auto dropped = open_bytes("book.json", outside);
  ASSERT_TRUE(dropped) << dropped.error().to_string();
  EXPECT_EQ(dropped->warnings,
            std::vector<std::string>{"book.json: 2 cells outside the 1,048,576 \u00d7 16,384 grid were dropped"});
  EXPECT_EQ(dropped->workbook.sheet(0)->cells.len(), 0u);

  auto broken = open_bytes("book.json", "{\"sheets\": [");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(message_of(broken.error()).starts_with("not a Quarn JSON workbook: ")) << broken.error().first();
  // Records or rows are data: the message says what a workbook is and how
  // the data is imported, not what the parser expected.
  for (const char* data : {"[{\"a\":1},{\"a\":2}]", " [[1,2]]", "[]"}) {
    auto records = open_bytes("records.json", data);
    ASSERT_FALSE(records) << data;
    EXPECT_EQ(message_of(records.error()),
              "not a Quarn JSON workbook: a workbook document is a JSON object whose `sheets` list holds the sheets, "
              "as saving a workbook as .json writes it, and 'records.json' is a list; to import a list of records "
              "such as [{\"a\":1},{\"a\":2}] into a new sheet, run data.getData {\"path\": \"records.json\"} in a "
              "workbook")
        << data;
  }
}

TEST(IoOpen, JsonWithoutSheetsKeepsMacros) {
  Workbook wb;
  std::string text = quarn_model::document::write_text(wb);
  // An empty sheet list and one macro entry.
  const auto sheets = text.find("\"sheets\"");
  ASSERT_NE(sheets, std::string::npos);
  const auto open_bracket = text.find('[', sheets);
  int depth = 0;
  std::size_t close = open_bracket;
  for (; close < text.size(); ++close) {
    if (text[close] == '[') ++depth;
    if (text[close] == ']' && --depth == 0) break;
  }
  text.replace(open_bracket, close - open_bracket + 1, "[]");
  const auto last = text.rfind('}');
  text.insert(last, ", \"macros\": [{\"name\": \"Go\", \"steps\": []}]\n");
  auto opened = open_bytes("m.scjson", text);
  ASSERT_TRUE(opened) << opened.error().to_string() << "\n" << text;
  ASSERT_EQ(opened->workbook.sheet_count(), 1u);
  EXPECT_EQ(opened->workbook.sheet(0)->name, "Sheet1");
  EXPECT_TRUE(opened->workbook.macro_entries.empty());
  EXPECT_EQ(opened->workbook.macros.list().size() + opened->workbook.kept_macros().size(), 1u);
}

TEST(IoOpen, FitImportedRowsKeepsOrRaises) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  s.set_value(0, 0, Value::number(1));  // fitted to the default, stored 30: keeps 30
  s.rows.edit(0)->size = 30.0f;
  s.set_value(1, 0, Value::number(2));  // nothing stored: stays without a height
  quarn_model::style::Style big;
  big.font.size = 28.0f;
  const auto big_id = wb.styles.intern(big);
  Cell tall(Value::text("Big"), big_id);
  wb.sheet_mut(0)->set_cell(2, 0, tall);  // stored 10, fitted higher: raised
  wb.sheet_mut(0)->rows.edit(2)->size = 10.0f;
  wb.sheet_mut(0)->rows.edit(5)->size = 12.0f;  // no cells: not looked at

  fit_imported_rows(wb);
  const Sheet& r = *wb.sheet(0);
  EXPECT_EQ(r.rows.get(0).size, std::optional<float>(30.0f));
  EXPECT_FALSE(r.rows.get(1).size);
  ASSERT_TRUE(r.rows.get(2).size);
  EXPECT_GT(*r.rows.get(2).size, 10.0f);
  EXPECT_EQ(r.rows.get(5).size, std::optional<float>(12.0f));
}

// ---- small helpers --------------------------------------------------------

// Rows whose heights the file left to the reader go back as the file wrote
// them while nothing changed their height: opening sizes a row of wrapped
// text at its one line (20 px on a 19 px default), which is not the file's.
TEST(IoOpen, RowHeightsLeftToTheReaderAreWrittenBackAsRead) {
  namespace zt = quarn_xlsx::testing;
  const std::string ns = R"(http://schemas.openxmlformats.org/officeDocument/2006/relationships/)";
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type=")" + ns + R"(worksheet" Target="worksheets/sheet1.xml"/>)"
      R"(<Relationship Id="rId2" Type=")" + ns + R"(styles" Target="styles.xml"/></Relationships>)";
  const std::string workbook = R"(<workbook><sheets><sheet name="Data" sheetId="1" id="rId1"/></sheets></workbook>)";
  const std::string styles =
      R"(<styleSheet><fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>)"
      R"(<fills count="1"><fill><patternFill patternType="none"/></fill></fills><borders count="1"><border/></borders>)"
      R"(<cellStyleXfs count="1"><xf/></cellStyleXfs><cellXfs count="2"><xf/>)"
      R"(<xf applyAlignment="1"><alignment wrapText="1"/></xf></cellXfs></styleSheet>)";
  const std::string sheet =
      R"(<worksheet><sheetFormatPr defaultRowHeight="14.25"/><sheetData>)"
      R"(<row r="1"><c r="A1" s="1"><v>1</v></c></row>)"
      R"(<row r="2" ht="15"><c r="A2" s="1"><v>2</v></c></row>)"
      R"(<row r="3" ht="15"><c r="A3"><v>3</v></c></row>)"
      R"(<row r="4" ht="30" customHeight="1"><c r="A4" s="1"><v>4</v></c></row>)"
      R"(<row r="5"><c r="A5" s="1"><v>5</v></c></row>)"
      R"(<row r="6"><c r="A6" s="1"><v>6</v></c></row>)"
      R"(<row r="7"><c r="A7"><v>7</v></c></row>)"
      R"(</sheetData></worksheet>)";
  auto opened = open_bytes("rows.xlsx", zt::stored_zip({zt::entry("xl/workbook.xml", workbook),
                                                       zt::entry("xl/_rels/workbook.xml.rels", rels),
                                                       zt::entry("xl/styles.xml", styles),
                                                       zt::entry("xl/worksheets/sheet1.xml", sheet)}));
  ASSERT_TRUE(opened) << opened.error().to_string();
  Workbook& wb = opened->workbook;
  // The model draws what was read and fitted: a non-custom 15 pt is the
  // row's own beside the 14.25 pt default, wrapped text takes 20 px.
  EXPECT_FLOAT_EQ(wb.sheet(0)->row_height(0), 20.0f);
  EXPECT_FLOAT_EQ(wb.sheet(0)->row_height(2), 20.0f);
  EXPECT_FLOAT_EQ(wb.sheet(0)->row_height(6), 19.0f);
  // Row 5 sized by hand; row 6's text grows to several lines and is refitted.
  wb.sheet_mut(0)->rows.update(4, [](quarn_model::LineInfo& l) {
    l.size = 40.0f;
    l.custom = true;
  });
  wb.sheet_mut(0)->set_value(5, 0, Value::text("one two three four five six seven"));
  row_heights::auto_row_height(wb, 0, 5);
  ASSERT_GT(wb.sheet(0)->row_height(5), 40.0f);

  // The saved worksheet and the start tags of its rows.
  const auto saved = [](const Workbook& book, std::string& xml) {
    std::vector<std::string> rows;
    auto bytes = save_bytes(book, "rows.xlsx");
    if (!bytes) return rows;
    auto package = quarn_xlsx::Package::open(*bytes);
    if (!package) return rows;
    auto part = package->read("xl/worksheets/sheet1.xml");
    if (!part || !*part) return rows;
    xml = **part;
    for (std::size_t at = xml.find("<row "); at != std::string::npos; at = xml.find("<row ", at + 1))
      rows.push_back(xml.substr(at, xml.find('>', at) - at + 1));
    return rows;
  };
  std::string xml;
  const std::vector<std::string> rows = saved(wb, xml);
  ASSERT_EQ(rows.size(), 7u) << xml;
  EXPECT_EQ(rows[0], R"(<row r="1">)");
  EXPECT_EQ(rows[1], R"(<row r="2" ht="15">)");
  EXPECT_EQ(rows[2], R"(<row r="3" ht="15">)");
  EXPECT_EQ(rows[3], R"(<row r="4" ht="30" customHeight="1">)");
  EXPECT_EQ(rows[4], R"(<row r="5" ht="30" customHeight="1">)");
  EXPECT_TRUE(rows[5].starts_with(R"(<row r="6" ht=")") && rows[5].find("customHeight") == std::string::npos)
      << rows[5];
  EXPECT_EQ(rows[6], R"(<row r="7">)");
  EXPECT_NE(xml.find(R"(<sheetFormatPr defaultRowHeight="14.25")"), std::string::npos) << xml;

  // Opened and saved again, the rows stay as they are.
  auto bytes = save_bytes(wb, "rows.xlsx");
  ASSERT_TRUE(bytes);
  auto again = open_bytes("again.xlsx", *bytes);
  ASSERT_TRUE(again);
  std::string xml_again;
  EXPECT_EQ(saved(again->workbook, xml_again), rows);

  // Once rows move, the kept heights no longer name their rows: row 1
  // moved down is written with the height fitting gave it.
  cmd::sheet::open_lines(*wb.sheet_mut(0), structure::Axis::Rows, 0, 1);
  EXPECT_EQ(saved(wb, xml).at(0), R"(<row r="2" ht="15">)") << xml;
}

TEST(IoImageSize, PngAndJpeg) {
  std::string png = "\x89PNG\r\n\x1A\n" + std::string(8, '\0') + std::string("\0\0\x01\x2C\0\0\0\xC8", 8);
  EXPECT_EQ(image::pixel_size(png), (std::pair<std::uint32_t, std::uint32_t>{300, 200}));
  EXPECT_EQ(image::pixel_size(png.substr(0, 23)), std::nullopt);

  // SOI, an APP0 segment, a Huffman table (0xC4, walked past), then a
  // progressive frame header (0xC2) of 640 x 480.
  const std::string app0 = std::string("\xFF\xE0\x00\x10", 4) + std::string(14, 'j');
  const std::string dht = std::string("\xFF\xC4\x00\x05\x01\x02\x03", 7);
  const std::string sof = std::string("\xFF\xC2\x00\x11\x08\x01\xE0\x02\x80\x03", 10) + std::string(8, '\0');
  const std::string jpeg = std::string("\xFF\xD8", 2) + app0 + dht + sof;
  EXPECT_EQ(image::pixel_size(jpeg), (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
  EXPECT_EQ(image::pixel_size(std::string("\xFF\xD8", 2) + app0 + dht), std::nullopt);
  // A segment length pointing far past the end stops the walk.
  EXPECT_EQ(image::pixel_size(std::string("\xFF\xD8\xFF\xE1\xFF\xFF", 6) + std::string(20, '\0')), std::nullopt);
  EXPECT_EQ(image::pixel_size(std::string("\xFF", 1)), std::nullopt);
  EXPECT_EQ(image::pixel_size(std::string("GIF89a")), std::nullopt);
  const std::vector<std::uint8_t> as_bytes(png.begin(), png.end());
  EXPECT_EQ(image::pixel_size(std::span<const std::uint8_t>(as_bytes)), (std::pair<std::uint32_t, std::uint32_t>{300, 200}));
}

TEST(IoSourcePath, AbsolutePathAndFolder) {
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(source_path("a/b.xlsx"), cwd + "/a/b.xlsx");
  EXPECT_EQ(source_dir("a/b.xlsx"), cwd + "/a");
  EXPECT_EQ(source_path("/x/y.csv"), "/x/y.csv");
  EXPECT_EQ(source_dir("/x/y.csv"), "/x");
  EXPECT_EQ(source_path(""), std::nullopt);
  EXPECT_EQ(source_dir(""), std::nullopt);
  EXPECT_EQ(source_dir("/"), std::nullopt);
}

}  // namespace
}  // namespace io_read_test
}  // namespace quarn_engine::io
