#include "engine/io/save.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "xlsx/container/package.h"
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/base/display.h"
#include "engine/base/macros.h"
#include "engine/io/read.h"
#include "engine/io/sandbox.h"
#include "engine/page/html.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"
#include "xlsx/csv/csv.h"

#include "session_support.h"
#include "temp_dir.h"

namespace quarn_engine::io {
namespace io_save_test {
namespace {

using testing::slurp;
using testing::TempDir;

namespace fs = std::filesystem;
using quarn_core::CellError;
using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::sheet::Sheet;
using quarn_model::style::NumFmt;
using quarn_model::style::Style;
using quarn_model::style::StyleId;


std::string message_of(const EngineError& e) {
  EXPECT_EQ(e.kind(), ErrorKind::Message);
  return e.first();
}

void put(Workbook& wb, std::uint32_t r, std::uint32_t c, Value v, StyleId st = 0) {
  wb.sheet_mut(0)->set_cell(r, c, Cell(std::move(v), st));
}

// A 2 x 2 table of texts: a, b / c, d.
Workbook small_table() {
  Workbook wb;
  put(wb, 0, 0, Value::text("a"));
  put(wb, 0, 1, Value::text("b"));
  put(wb, 1, 0, Value::text("c"));
  put(wb, 1, 1, Value::text("d"));
  return wb;
}

const std::string kLargeMacroRefusal = "This macro is too large to keep in the workbook (4194304 characters at most).";

Workbook with_large_macro() {
  Workbook wb;
  wb.macros.make_mut().push_back(quarn_model::macros::Entry::from_tree(nlohmann::json(std::string(4'194'304, 'x'))));
  return wb;
}

// ---- encoding by kind --------------------------------------------------------

TEST(IoSaveBytes, RefusalsByKindAndName) {
  struct Case {
    const char* path;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"report.pdfx", "report.pdfx: unknown file format. Save as .xlsx, .csv, .tsv, .json or .html."},
      {"/tmp/out/report", "report: unknown file format. Save as .xlsx, .csv, .tsv, .json or .html."},
      {"/tmp/out/", "/tmp/out/: unknown file format. Save as .xlsx, .csv, .tsv, .json or .html."},
      {"dir/\xff.bin", "dir/\xef\xbf\xbd.bin: unknown file format. Save as .xlsx, .csv, .tsv, .json or .html."},
      {"book.xls",
       "Legacy 97-2003 workbooks (.xls) can't be saved. Save as .xlsx or another supported export "
       "format."},
      {"book.XLSB", "XLSB workbooks can't be saved. Save as .xlsx or another supported export format."},
      {"book.ods", "ODS spreadsheets can't be saved. Save as .xlsx or another supported export format."},
  };
  const Workbook wb = small_table();
  for (const auto& c : cases) {
    auto out = save_bytes(wb, c.path);
    ASSERT_FALSE(out.has_value()) << c.path;
    EXPECT_EQ(message_of(out.error()), c.message) << c.path;
  }
}

TEST(IoSaveBytes, XlsxPackagesByFlavour) {
  const Workbook wb = small_table();
  for (const auto& [path, type] : std::vector<std::pair<std::string, std::string>>{
           {"book.xlsx", "spreadsheetml.sheet.main+xml"},
           {"dir/book.XLTM", "ms-excel.template.macroEnabled.main+xml"},
           {"book.xlsm", "ms-excel.sheet.macroEnabled.main+xml"}}) {
    auto out = save_bytes(wb, path);
    ASSERT_TRUE(out.has_value()) << path << ": " << message_of(out.error());
    EXPECT_TRUE(out->starts_with("PK\x03\x04")) << path;
    auto pkg = quarn_xlsx::package::Package::open(*out);
    ASSERT_TRUE(pkg.has_value());
    const auto types = pkg->read("[Content_Types].xml");
    ASSERT_TRUE(types && *types);
    EXPECT_NE((*types)->find(type), std::string::npos) << path;
  }
}

TEST(IoSaveBytes, XlsxChecksMacrosFirst) {
  auto out = save_bytes(with_large_macro(), "book.xlsx");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(message_of(out.error()), kLargeMacroRefusal);
}

TEST(IoSaveBytes, DelimiterMemoryOfCsvAndTabsOfTsv) {
  Workbook fresh = small_table();
  EXPECT_EQ(save_bytes(fresh, "t.csv").value(), "a,b\r\nc,d\r\n");
  EXPECT_EQ(save_bytes(fresh, "t.tsv").value(), "a\tb\r\nc\td\r\n");

  // A workbook read from a semicolon-separated file writes semicolons back.
  auto opened = open_bytes("data.csv", "x;y\n1;2\n");
  ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
  EXPECT_EQ(save_bytes(opened->workbook, "data.csv").value(), "x;y\r\n1;2\r\n");
  EXPECT_EQ(save_bytes(opened->workbook, "data.txt").value(), "x\ty\r\n1\t2\r\n");
}

TEST(IoSaveBytes, OneSheetKindsSaveTheActiveSheet) {
  Workbook wb = small_table();
  wb.sheets.push_back(quarn_model::SheetRef::make("Second"));
  wb.sheet_mut(1)->set_value(0, 0, Value::text("second"));
  wb.set_active_sheet(1);
  EXPECT_EQ(save_bytes(wb, "t.csv").value(), "second\r\n");
  EXPECT_NE(save_bytes(wb, "t.html").value().find("<title>Second</title>"), std::string::npos);

  // An active index that names no sheet gives empty bytes.
  wb.set_active_sheet(7);
  EXPECT_EQ(save_bytes(wb, "t.csv").value(), "");
  EXPECT_EQ(save_bytes(wb, "t.tsv").value(), "");
  EXPECT_EQ(save_bytes(wb, "t.htm").value(), "");
}

TEST(IoSaveBytes, JsonAndHtmlComeFromTheirWriters) {
  const Workbook wb = small_table();
  EXPECT_EQ(save_bytes(wb, "b.json").value(), macros::json_bytes(wb).value());
  EXPECT_EQ(save_bytes(wb, "b.scjson").value(), macros::json_bytes(wb).value());
  EXPECT_EQ(save_bytes(wb, "b.html").value(), to_html(wb, 0).value());
  EXPECT_EQ(save_file_bytes(wb, "/tmp/elsewhere/b.json").value(), macros::json_bytes(wb).value());

  auto refused = save_bytes(with_large_macro(), "b.json");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(message_of(refused.error()), kLargeMacroRefusal);
}

// ---- CSV texts -----------------------------------------------------------------

TEST(IoCsv, DisplayedTextKeepsFullPrecisionUnderGeneral) {
  Workbook wb;
  put(wb, 0, 0, Value::number(1.0 / 3.0));
  put(wb, 0, 1, Value::number(1.0 / 3.0), testing::format(wb, "0.00"));
  put(wb, 0, 2, Value::number(45322), testing::format(wb, "m/d/yyyy"));
  put(wb, 0, 3, Value::boolean(true));
  put(wb, 0, 4, Value::text("x,y"));
  EXPECT_EQ(csv(wb, 0, 0).value(), "0.3333333333333333,0.33,1/31/2024,TRUE,\"x,y\"\r\n");
  EXPECT_EQ(csv(wb, 0, ';').value(), "0.3333333333333333;0.33;1/31/2024;TRUE;x,y\r\n");
  EXPECT_EQ(csv(wb, 3, ',').value(), "");
}

TEST(IoCsv, TooLargeIsRefusedBeforeWriting) {
  Workbook wb;
  put(wb, 1'048'575, 16'383, Value::number(1));
  auto out = csv(wb, 0, ',');
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(message_of(out.error()),
            "the file is too large: the CSV would be at least 16385 MiB (1048576 rows by 16384 columns), over the "
            "limit of 512 MiB; export a smaller range");
}

TEST(IoCsvValues, ValueTexts) {
  struct Case {
    const char* what;
    Value value;
    const char* format;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"date", Value::number(45292), "m/d/yyyy", "2024-01-01"},
      {"iso date format", Value::number(45322), "yyyy-mm-dd", "2024-01-31"},
      {"time", Value::number(0.5729166666666666), "h:mm", "13:45:00"},
      {"date and time", Value::number(45322.5729166666666), "m/d/yyyy h:mm", "2024-01-31T13:45:00"},
      {"milliseconds", Value::number(45322.0 + 0.25 / 86400.0), "m/d/yyyy h:mm:ss", "2024-01-31T00:00:00.250"},
      {"negative under a date format", Value::number(-1), "m/d/yyyy", "-1"},
      {"sum in full precision", Value::number(0.1 + 0.2), "0.00", "0.30000000000000004"},
      {"large number positional", Value::number(1e21), "General", "1000000000000000000000"},
      {"small number positional", Value::number(1.5e-7), "General", "0.00000015"},
      {"true", Value::boolean(true), "General", "TRUE"},
      {"error", Value::error(CellError::Div0), "General", "#DIV/0!"},
      {"text starting with =", Value::text("=A1"), "0.00", "=A1"},
      {"not a number", Value::number(nan), "General", "#NUM!"},
  };
  for (const auto& c : cases) {
    Workbook wb;
    put(wb, 0, 0, c.value, testing::format(wb, c.format));
    auto out = csv_values_bytes(wb);
    ASSERT_TRUE(out.has_value()) << c.what;
    EXPECT_EQ(*out, std::string(c.text) + "\r\n") << c.what;
  }
}

TEST(IoCsvValues, RowFormatAndRememberedDelimiter) {
  Workbook wb;
  wb.csv_delimiter = ';';
  put(wb, 0, 0, Value::number(45292));
  put(wb, 0, 1, Value::text("a;b"));
  // Where no cell is stored (here a spilled value) the row's format applies.
  quarn_model::features::LineInfo row;
  row.style = testing::format(wb, "m/d/yyyy");
  wb.sheet_mut(0)->rows.set(1, row);
  wb.sheet_mut(0)->spill_values[{1, 0}] = Value::number(45292);
  wb.sheet_mut(0)->spill_ranges[{1, 0}] = *quarn_core::RangeRef::parse("A2:A2");
  EXPECT_EQ(csv_values_bytes(wb).value(), "45292;\"a;b\"\r\n2024-01-01;\r\n");

  wb.set_active_sheet(4);
  EXPECT_EQ(csv_values_bytes(wb).value(), "");
}

// Random sheets over several blocks of rows, written by the export and by a
// plain walk asking each position for its text: the same bytes.
TEST(IoCsv, ExportsMatchThePositionWalk) {
  const std::vector<std::string> codes = {"General", "general", "0.00", "yyyy-mm-dd", "m/d/yyyy h:mm", "@",
                                          "0;-0;0;\"t:\"@", "h:mm:ss", "#,##0", "0*x"};
  const std::vector<Value> texts = {Value::text("plain"), Value::text("a,b"), Value::text("say \"hi\""),
                                    Value::text("two\nlines"), Value::text("a;b"), Value::text("=A1")};
  std::mt19937 gen(73);
  auto rng = [&] { return static_cast<std::uint32_t>(gen()); };
  for (int round = 0; round < 6; ++round) {
    Workbook wb;
    std::vector<StyleId> styles;
    for (const auto& code : codes) styles.push_back(testing::format(wb, code));
    Sheet& sheet = *wb.sheet_mut(0);
    const std::uint32_t rows = 500 + rng() % (round < 2 ? 600 : 9000);
    const std::uint32_t cols = 1 + rng() % 6;
    for (std::uint32_t r = 0; r < rows; ++r) {
      if (rng() % 7 == 0) continue;  // rows without cells
      for (std::uint32_t c = 0; c < cols; ++c) {
        const StyleId st = rng() % 3 == 0 ? styles[rng() % styles.size()] : 0;
        Value v;
        switch (rng() % 9) {
          case 0: break;  // a format-only cell, or none
          case 1: v = Value::number(static_cast<double>(rng() % 50000)); break;
          case 2: v = Value::number((static_cast<double>(rng() % 2000000) - 1e6) / 7.0); break;
          case 3: v = Value::number(45000 + static_cast<double>(rng() % 400) + static_cast<double>(rng() % 4) / 8.0); break;
          case 4: v = Value::boolean(rng() % 2 == 0); break;
          case 5: v = Value::error(CellError::Div0); break;
          case 6: v = Value::number(std::numeric_limits<double>::quiet_NaN()); break;
          default: v = texts[rng() % texts.size()]; break;
        }
        if (v.is_empty() && st == 0) continue;
        sheet.set_cell(r, c, Cell(std::move(v), st));
      }
    }
    // A formula still to be calculated, line formats and spilled values.
    sheet.set_cell(rows / 2, 0, Cell::with_formula(quarn_model::Formula::make("=1+1")));
    quarn_model::features::LineInfo line;
    line.style = styles[3];
    sheet.rows.set(rows / 3, line);
    line.style = styles[2];
    sheet.cols.set(cols - 1, line);
    if (round % 2 == 1) {
      sheet.spill_values[{rows / 3, 0}] = Value::number(45292);
      sheet.spill_values[{rows / 3 + 1, cols - 1}] = Value::number(0.125);
      sheet.spill_values[{rows / 4, cols}] = Value::text("past, the cells");
    }

    const std::uint8_t delimiter = round % 3 == 2 ? ';' : ',';
    const auto shown = quarn_xlsx::csv::write_csv_limited(
        sheet, delimiter, quarn_xlsx::csv::kWriteLimit, [&](std::uint32_t r, std::uint32_t c) {
          return quarn_xlsx::csv::displayed_text(wb, sheet, r, c, display::value_text);
        });
    EXPECT_EQ(csv(wb, 0, delimiter).value(), shown.value()) << "round " << round;
    wb.csv_delimiter = delimiter;
    const auto values = quarn_xlsx::csv::write_csv_limited(
        sheet, delimiter, quarn_xlsx::csv::kWriteLimit,
        [&](std::uint32_t r, std::uint32_t c) { return quarn_xlsx::csv::value_text(wb, sheet, r, c); });
    EXPECT_EQ(csv_values_bytes(wb).value(), values.value()) << "round " << round;
  }
}

// ---- Base64 --------------------------------------------------------------------

TEST(IoBase64, EncodeAndDecode) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("A"), "QQ==");
  EXPECT_EQ(base64_encode("AB"), "QUI=");
  EXPECT_EQ(base64_encode(std::string("\x00\xff\xfe", 3)), "AP/+");

  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string long_text = base64_encode(std::string(300, 'z'));
  std::string broken;
  for (std::size_t i = 0; i < long_text.size(); i += 76) broken += long_text.substr(i, 76) + "\r\n";
  const std::vector<Case> cases = {
      {"data:image/png;base64," + base64_encode(png), png},
      {broken, std::string(300, 'z')},
      {"QQ", "A"},
      {"Q", ""},
      {"", ""},
      {" Q Q = = \t\f", "A"},
      {"QU-I", std::nullopt},
      {"QU_I", std::nullopt},
      {"Q\xc3\xa9", std::nullopt},
      // Not a data URL: too short before the comma, or the wrong case.
      {"data,QQ", std::nullopt},
      {"DATA:x,QQ", std::nullopt},
      {"data:,QQ", "A"},
  };
  for (const auto& c : cases) EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
}

// ---- writing files ---------------------------------------------------------------

TEST(IoWriteFile, WritesAndReplacesKeepingPermissions) {
  TempDir dir;
  const std::string target = dir.path("book.json");
  ASSERT_TRUE(write_file(target, "first").has_value());
  EXPECT_EQ(slurp(target), "first");

  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  ASSERT_TRUE(write_file(target, "second, longer").has_value());
  EXPECT_EQ(slurp(target), "second, longer");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"book.json"});

  const std::string big(3'000'000, 'q');
  ASSERT_TRUE(write_file(target, big).has_value());
  EXPECT_EQ(slurp(target), big);
  ASSERT_TRUE(write_file(target, "").has_value());
  EXPECT_EQ(slurp(target), "");
}

// Makes a file look as old as a killed save's leftover.
void age(const std::string& path) {
  const timespec long_ago[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), long_ago, 0), 0);
}

// The temporary files in a folder (every name ending in ".sctmp").
std::vector<std::string> temp_names(const TempDir& dir) {
  std::vector<std::string> temps;
  for (const auto& name : dir.names())
    if (name.ends_with(".sctmp")) temps.push_back(name);
  return temps;
}

// What killed saves left is removed by the next save of the target once it
// is old and no process holds its lock; a young one, a locked one and one
// of another target stay. The save itself goes through each time.
TEST(IoWriteFile, StaleTemporaryFilesAreRemovedWhenOldAndUnlocked) {
  TempDir dir;
  const std::string target = dir.write("book.csv", "old");
  const std::string old_plain = dir.write("book.csv.sctmp", "left by an old save");
  const std::string old_random = dir.write("book.csv.0123456789abcdef.sctmp", "left by a killed save");
  const std::string young = dir.write("book.csv.fedcba9876543210.sctmp", "a save just begun");
  const std::string locked = dir.write("book.csv.00000000deadbeef.sctmp", "a paused save's");
  const std::string other = dir.write("other.csv.0123456789abcdef.sctmp", "another target's");
  const std::string not_ours = dir.write("book.csv.notes.sctmp", "no save's name");
  for (const auto& path : {old_plain, old_random, locked, other, not_ours}) age(path);
  const int held = ::open(locked.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  ASSERT_TRUE(write_file(target, "new").has_value());
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(temp_names(dir), (std::vector<std::string>{"book.csv.00000000deadbeef.sctmp", "book.csv.fedcba9876543210.sctmp",
                                                       "book.csv.notes.sctmp", "other.csv.0123456789abcdef.sctmp"}));
  // Once its save has gone, the paused one's file goes with the next save.
  ::close(held);
  ASSERT_TRUE(write_file(target, "newer").has_value());
  EXPECT_FALSE(fs::exists(locked));
  EXPECT_TRUE(fs::exists(young));
  // A target that does not exist yet saves the same.
  const std::string fresh = dir.path("fresh.xlsx");
  age(dir.write("fresh.xlsx.sctmp", ""));
  EXPECT_TRUE(write_file(fresh, "x").has_value());
  EXPECT_FALSE(fs::exists(fresh + ".sctmp"));
}

// Saves running at once onto one target: one that starts and ends while
// another is writing leaves the other's file alone, so each rename puts a
// whole file in place and the last one wins. A save whose file another
// program removed or replaced renames nothing and says so; the file put in
// its place is left to whoever put it there.
TEST(IoWriteFile, ConcurrentSavesNeverTakeEachOthersFile) {
  TempDir dir;
  const std::string target = dir.write("t.xlsx", "before");
  const std::string big(1'000'000, 'b');
  auto first = write_file_with(target, [&](const Sink& sink) -> Result<std::uint64_t> {
    sink(std::string_view(big).substr(0, 1000));
    EXPECT_EQ(temp_names(dir).size(), 1u);
    // A second save, whole, and a third killed halfway (its file left, as
    // a save stopped by a signal leaves it).
    EXPECT_TRUE(write_file(target, "tiny").has_value());
    EXPECT_EQ(slurp(target), "tiny");
    EXPECT_EQ(temp_names(dir).size(), 1u);
    dir.write("t.xlsx.0123456789abcdef.sctmp", "half of a third save");
    sink(std::string_view(big).substr(1000));
    return big.size();
  });
  ASSERT_TRUE(first.has_value()) << first.error().first();
  EXPECT_EQ(slurp(target), big);
  EXPECT_EQ(temp_names(dir), std::vector<std::string>{"t.xlsx.0123456789abcdef.sctmp"});
  fs::remove(dir.path("t.xlsx.0123456789abcdef.sctmp"));

  // This save's file removed, or another file renamed over its name.
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    auto taken = write_file_with(target, [&](const Sink& sink) -> Result<std::uint64_t> {
      sink("mine");
      const auto temps = temp_names(dir);
      EXPECT_EQ(temps.size(), 1u);
      if (temps.size() == 1) {
        const std::string mine = dir.path(temps[0]);
        fs::remove(mine);
        if (replace) dir.write(temps[0], "someone else's");
      }
      return 4;
    });
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(message_of(taken.error()),
              target + ": the temporary file of this save was removed or replaced by another program; "
                       "the file was not saved");
    EXPECT_EQ(slurp(target), big);
    EXPECT_EQ(temp_names(dir).size(), replace ? 1u : 0u);
    for (const auto& name : temp_names(dir)) {
      EXPECT_EQ(slurp(dir.path(name)), "someone else's");
      fs::remove(dir.path(name));
    }
  }
}

TEST(IoWriteFile, FailuresLeaveTargetAndFolderAsTheyWere) {
  TempDir dir;
  // A missing folder: the target named with the system's text, no file made.
  const std::string missing = dir.path("no/such/book.csv");
  auto out = write_file(missing, "x");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(message_of(out.error()), missing + ": No such file or directory");
  EXPECT_TRUE(dir.names().empty());

  // A folder in the target's place cannot be replaced by a file.
  fs::create_directory(dir.path("taken"));
  out = write_file(dir.path("taken"), "x");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(message_of(out.error()), dir.path("taken") + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(dir.path("taken")));
  EXPECT_EQ(dir.names(), std::vector<std::string>{"taken"});

  // Odd path texts are refused without touching anything.
  EXPECT_FALSE(write_file("", "x").has_value());
  EXPECT_FALSE(write_file(dir.path(std::string("a\0b", 3)), "x").has_value());
  EXPECT_EQ(dir.names(), std::vector<std::string>{"taken"});
}

// A save onto a symbolic link writes the file at the end of the link chain
// and leaves the links in place; the temporary file sits beside the target.
TEST(IoWriteFile, SavesThroughSymbolicLinks) {
  TempDir dir;
  fs::create_directory(dir.path("real"));
  const std::string target = dir.path("real/book.json");
  ASSERT_EQ(::chmod(dir.write("real/book.json", "old").c_str(), 0640), 0);
  fs::create_symlink("real/book.json", dir.path("relative.json"));
  fs::create_symlink(dir.path("relative.json"), dir.path("chain.json"));
  for (const char* name : {"relative.json", "chain.json"}) {
    ASSERT_TRUE(write_file(dir.path(name), name).has_value()) << name;
    EXPECT_EQ(slurp(target), name);
    EXPECT_TRUE(fs::is_symlink(dir.path(name))) << name;
  }
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"chain.json", "real", "relative.json"}));

  // A link to a file not there yet creates that file.
  fs::create_symlink("real/new.json", dir.path("dangling.json"));
  ASSERT_TRUE(write_file(dir.path("dangling.json"), "made").has_value());
  EXPECT_EQ(slurp(dir.path("real/new.json")), "made");
  EXPECT_TRUE(fs::is_symlink(dir.path("dangling.json")));

  // A loop of links is an error that leaves the links as they were.
  fs::create_symlink("loop-b", dir.path("loop-a"));
  fs::create_symlink("loop-a", dir.path("loop-b"));
  auto out = write_file(dir.path("loop-a"), "x");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(message_of(out.error()), dir.path("loop-a") + ": Too many levels of symbolic links");
  EXPECT_TRUE(fs::is_symlink(dir.path("loop-a")));
}

// A save never replaces what is not a file: a FIFO, a device node (made
// where the system lets this process make one), a link to either, or
// anything under /dev, /proc and /sys, each named in the message and left
// as it was, with no temporary file beside it.
TEST(IoWriteFile, RefusesTargetsThatAreNoRegularFiles) {
  TempDir dir;
  const std::string not_file = ": only regular files can be replaced by a save";
  const std::string system = ": files under /proc, /sys and /dev can't be written";
  ASSERT_EQ(::mkfifo(dir.path("pipe.csv").c_str(), 0600), 0);
  fs::create_symlink("pipe.csv", dir.path("to-pipe.csv"));
  std::vector<std::pair<std::string, std::string>> refused = {
      {dir.path("pipe.csv"), not_file}, {dir.path("to-pipe.csv"), not_file}, {"/dev/null", system},
      {"/proc/self/comm", system},      {"/sys/kernel/new.csv", system},     {"/dev/quarn-new.xlsx", system}};
  // A private copy of /dev/null's node: only a process allowed to make one.
  const bool device = ::mknod(dir.path("null.xlsx").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  if (device) refused.emplace_back(dir.path("null.xlsx"), not_file);
  if (fs::is_directory("/dev/shm")) refused.emplace_back(fmt::format("/dev/shm/quarn-save-{}.csv", ::getpid()), system);
  fs::create_symlink("/dev/null", dir.path("to-null.csv"));
  refused.emplace_back(dir.path("to-null.csv"), system);
  for (const auto& [path, why] : refused) {
    SCOPED_TRACE(path);
    auto out = write_file(path, "a,b\n");
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(message_of(out.error()), path + why);
    EXPECT_FALSE(fs::exists(path + ".sctmp"));
  }
  EXPECT_TRUE(fs::is_fifo(dir.path("pipe.csv")));
  EXPECT_TRUE(fs::is_symlink(dir.path("to-pipe.csv")));
  if (device) {
    EXPECT_TRUE(fs::is_character_file(dir.path("null.xlsx")));
  }
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_FALSE(fs::exists("/dev/quarn-new.xlsx"));
  // The streamed kinds refuse the same way.
  Workbook wb = small_table();
  auto streamed = save_file(wb, dir.path("pipe.csv"));
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(message_of(streamed.error()), dir.path("pipe.csv") + not_file);
  EXPECT_TRUE(fs::is_fifo(dir.path("pipe.csv")));
}

// A target no save may replace is refused before any byte is made: the
// producer never runs, and an encoder that would fail (a JSON document
// over its limit, a CSV larger than its cap) is not reached, so its
// error does not come first. Elsewhere the encoder's error still does.
TEST(IoWriteFile, RefusedTargetIsCheckedBeforeAnyByteIsMade) {
  TempDir dir;
  const std::string not_file = ": only regular files can be replaced by a save";
  const std::string system = ": files under /proc, /sys and /dev can't be written";
  for (const char* name : {"pipe.csv", "pipe.json"})
    ASSERT_EQ(::mkfifo(dir.path(name).c_str(), 0600), 0) << name;
  int made = 0;
  auto streamed = write_file_with(dir.path("pipe.csv"), [&](const Sink& sink) -> Result<std::uint64_t> {
    ++made;
    sink("a,b\n");
    return 4;
  });
  ASSERT_FALSE(streamed);
  EXPECT_EQ(message_of(streamed.error()), dir.path("pipe.csv") + not_file);
  EXPECT_EQ(made, 0);

  Workbook far;
  put(far, 1'048'575, 16'383, Value::number(1));
  const Workbook macro = with_large_macro();
  ASSERT_FALSE(save_file_bytes(macro, dir.path("book.json")));
  struct Case {
    std::string target;
    std::function<Result<std::uint64_t>()> save;
    std::string why;
  };
  const std::vector<Case> cases = {
      {dir.path("pipe.csv"), [&] { return save_file(far, dir.path("pipe.csv")); }, not_file},
      {dir.path("pipe.csv"), [&] { return export_file(far, dir.path("pipe.csv"), true); }, not_file},
      {dir.path("pipe.csv"), [&] { return export_file(far, dir.path("pipe.csv"), false); }, not_file},
      {dir.path("pipe.json"), [&] { return save_file(macro, dir.path("pipe.json")); }, not_file},
      {dir.path("pipe.json"), [&] { return save_file(macro, dir.path("pipe.json"), FileKind::Json); }, not_file},
      {"/dev/quarn-new.json", [&] { return save_file(macro, "/dev/quarn-new.json"); }, system},
      {"/proc/self/far.csv", [&] { return export_file(far, "/proc/self/far.csv", true); }, system},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto out = c.save();
    ASSERT_FALSE(out);
    EXPECT_EQ(message_of(out.error()), c.target + c.why);
    auto early = check_target(c.target);
    ASSERT_FALSE(early);
    EXPECT_EQ(message_of(early.error()), c.target + c.why);
  }
  EXPECT_TRUE(fs::is_fifo(dir.path("pipe.json")));
  // What the write alone refuses is no business of the early look.
  for (const std::string& fine : {dir.path("new.csv"), dir.path("no/such/new.csv"), dir.path("."), std::string()})
    EXPECT_TRUE(check_target(fine)) << fine;
  {
    auto guard = ScriptSandbox::enter();
    EXPECT_TRUE(check_target(dir.path("pipe.csv")));
  }
}

TEST(IoWriteFile, RefusedInsideTheScriptSandbox) {
  TempDir dir;
  const std::string target = dir.path("book.json");
  {
    auto guard = ScriptSandbox::enter();
    auto out = write_file(target, "x");
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(message_of(out.error()),
              target + ": scripts, and macro steps without the permission, can't read or write files");
    EXPECT_TRUE(dir.names().empty());
  }
  EXPECT_TRUE(write_file(target, "x").has_value());
}

// A CSV or TSV saved as it is made holds the bytes saved whole; the
// errors come as they would, the encoder's before the file's.
TEST(IoSaveFile, StreamedTextKindsMatchTheBytes) {
  TempDir dir;
  Workbook wb;
  for (std::uint32_t r = 0; r < 9'000; ++r) put(wb, r, r % 4, Value::text(fmt::format("row {}", r)));
  for (const char* name : {"rows.csv", "rows.tsv", "rows.html"}) {
    const std::string target = dir.path(name);
    auto written = save_file(wb, target);
    ASSERT_TRUE(written) << name;
    const std::string want = save_file_bytes(wb, target).value();
    EXPECT_EQ(*written, want.size()) << name;
    EXPECT_EQ(slurp(target), want) << name;
  }
  auto values = export_file(wb, dir.path("values.csv"), true);
  ASSERT_TRUE(values);
  EXPECT_EQ(slurp(dir.path("values.csv")), csv_values_bytes(wb).value());

  Workbook far;
  put(far, 1'048'575, 16'383, Value::number(1));
  const std::string too_large = csv(far, 0, ',').error().first();
  // The encoder's error before the sandbox's, a stale temporary file's and
  // the folder's; the stale file stays for the next save.
  {
    auto guard = ScriptSandbox::enter();
    EXPECT_EQ(message_of(save_file(far, dir.path("far.csv")).error()), too_large);
  }
  dir.write("far.csv.sctmp", "left");
  EXPECT_EQ(message_of(save_file(far, dir.path("far.csv")).error()), too_large);
  EXPECT_EQ(slurp(dir.path("far.csv.sctmp")), "left");
  EXPECT_EQ(message_of(save_file(far, dir.path("no/such/far.csv")).error()), too_large);
  EXPECT_EQ(message_of(save_file(wb, dir.path("no/such/rows.csv")).error()),
            dir.path("no/such/rows.csv") + ": No such file or directory");
}

// A producer that fails after handing on some bytes leaves the target as
// it was and no temporary file behind.
TEST(IoWriteFile, FailingProducerLeavesTheTarget) {
  TempDir dir;
  const std::string target = dir.write("book.csv", "old");
  auto out = write_file_with(target, [](const Sink& sink) -> Result<std::uint64_t> {
    sink("new, ");
    sink("half");
    return std::unexpected(EngineError::message("stopped"));
  });
  ASSERT_FALSE(out);
  EXPECT_EQ(message_of(out.error()), "stopped");
  EXPECT_EQ(slurp(target), "old");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"book.csv"});
  auto done = write_file_with(target, [](const Sink& sink) -> Result<std::uint64_t> {
    sink("new, ");
    sink("whole");
    return 10;
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, 10u);
  EXPECT_EQ(slurp(target), "new, whole");
}

TEST(IoWriteFile, RefusedEncodingWritesNothing) {
  TempDir dir;
  const std::string target = dir.path("book.json");
  auto bytes = save_file_bytes(with_large_macro(), target);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_TRUE(dir.names().empty());
}

}  // namespace
}  // namespace io_save_test
}  // namespace quarn_engine::io
