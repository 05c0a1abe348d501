// Importing delimited text, JSON arrays and ranges into new sheets as
// tables, and listing the workbook's tables.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/data/data_import.h"
#include "engine/io/sandbox.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "session_support.h"
#include "temp_dir.h"
#include "xlsx/csv/csv.h"

namespace quarn_engine::testing {
namespace data_import_test {
namespace {

using quarn_core::Value;
using quarn_model::Sheet;

// Imports delimited text, JSON and cell ranges through the session's commands and checks the new
// sheet, its table, the warnings and the refusals. The earlier tests state their expected cells
// outright. The later ones compare two routes to the same result: the rows an import hands on
// against the sheet the text reader builds, and rows written as a typed block against the same
// rows written as JSON. For this the helpers turn sheets and journals into JSON, text or pairs
// that can be compared whole.
const Workbook& wb(const Session& s) { return *s.active_doc()->workbook; }
// An import adds its sheet at the end of `sheets`, so right after a command this is the imported
// one. The workbook must have a sheet, or the subtraction wraps.
const Sheet& last_sheet(const Session& s) { return *wb(s).sheet(wb(s).sheets.size() - 1); }

// The values of the sheet's block from A1 as JSON rows, for comparing.
Json block(const Sheet& sheet, std::uint32_t rows, std::uint32_t cols) {
  // Errors turn into null just as empty cells do, so a comparison through this helper can't tell
  // the two apart.
  Json out = Json::array();
  for (std::uint32_t r = 0; r < rows; ++r) {
    Json row = Json::array();
    for (std::uint32_t c = 0; c < cols; ++c) {
      const Value v = sheet.value(r, c);
      if (v.is_number())
        row.push_back(v.as_number());
      else if (v.is_text())
        row.push_back(std::string(v.as_text()));
      else if (v.is_bool())
        row.push_back(v.as_bool());
      else
        row.push_back(nullptr);
    }
    out.push_back(std::move(row));
  }
  return out;
}

TEST(Import, TextAndJsonBecomeTables) {
  struct Case {
    const char* name;
    Json params;
    std::uint32_t rows, cols;
    const char* values;  // the block from A1
  };
  // The separator is guessed from the first line alone, so the tab in "a,b\nx\ty,z" stays inside
  // its field. Empty rows and columns ahead of the data are dropped. JSON objects are merged over
  // all their keys, with null where an object lacks one, and the columns come out as a, b, c
  // though b is written first. Elements that aren't objects each take a row but leave it empty
  // under Column1. A text starting with "=" is entered as a formula, so "=1+2" arrives as 3.
  const std::vector<Case> cases = {
      {"comma", {{"text", "Name,Age\nAnn,34\nBob,29\n"}}, 3, 2, R"([["Name","Age"],["Ann",34],["Bob",29]])"},
      {"tab guessed", {{"text", "Name\tAge\r\nAnn\t34\r\n"}}, 2, 2, R"([["Name","Age"],["Ann",34]])"},
      {"tab only later", {{"text", "a,b\nx\ty,z\n"}}, 2, 2, R"([["a","b"],["x\ty","z"]])"},
      {"semicolon", {{"text", "a;b\n1;2\n"}, {"delimiter", ";"}}, 2, 2, R"([["a","b"],[1,2]])"},
      {"leading blanks cut", {{"text", "\n,,\n,p,q\n,1,2\n"}}, 2, 2, R"([["p","q"],[1,2]])"},
      {"json objects",
       {{"text", R"(  [{"b": 1, "a": 2}, {"c": 3}])"}},
       3,
       3,
       R"([["a","b","c"],[2,1,null],[null,null,3]])"},
      {"json non-objects", {{"text", "[1, 2]"}}, 3, 1, R"([["Column1"],[null],[null]])"},
      {"json empty", {{"text", "[]"}}, 1, 1, R"([["Column1"]])"},
      {"json formula", {{"text", R"([{"x": "=1+2"}])"}}, 2, 1, R"([["x"],[3]])"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh session for each case keeps the new sheet's name at Sheet2 and its position at the
    // end.
    auto s = open();
    const Json r = ok(*s, "data.fromTextCsv", c.params);
    EXPECT_EQ(r["rows"], c.rows);
    EXPECT_EQ(r["cols"], c.cols);
    EXPECT_EQ(r["sheet"], "Sheet2");
    EXPECT_FALSE(r.contains("warnings"));
    ASSERT_EQ(wb(*s).sheets.size(), 2u);
    const Sheet& sheet = last_sheet(*s);
    EXPECT_EQ(block(sheet, c.rows, c.cols), Json::parse(c.values));
    ASSERT_EQ(sheet.tables.size(), 1u);
    // The table covers exactly the imported block, header included, with no spare row or column.
    EXPECT_EQ(sheet.tables[0].range, quarn_core::RangeRef::make({0, 0}, {c.rows - 1, c.cols - 1}));
    EXPECT_TRUE(sheet.tables[0].header_row);
  }
}

TEST(Import, ColumnsAreFittedAndOneUndoTakesItBack) {
  auto s = open();
  ok(*s, "data.getData", {{"text", "Name,Description\nAnn,a rather long description of Ann\n"}});
  // Used only before the undo, which takes this sheet away and would leave the reference without
  // its object.
  const Sheet& sheet = last_sheet(*s);
  EXPECT_GT(sheet.col_width(1), sheet.col_width(0));
  // Comparing with the default width as well shows that the column was widened, not that its
  // neighbour was narrowed.
  EXPECT_GT(sheet.col_width(1), sheet.default_col_width);
  // Adding the sheet, writing the values, making the table and fitting the columns all go back in
  // this one step.
  ok(*s, "edit.undo");
  EXPECT_EQ(wb(*s).sheets.size(), 1u);
}

TEST(Import, SheetNames) {
  TempDir dir;
  // Two dots in the name: only the last ending is removed, and the sheet is called "sales.2024".
  const std::string path = dir.write("sales.2024.csv", "a,b\n1,2\n");
  const std::string long_path = dir.write(std::string(40, 'n') + ".csv", "a\n1\n");
  auto s = open();
  EXPECT_EQ(ok(*s, "data.fromTextCsv", {{"path", path}})["sheet"], "sales.2024");
  // The name is taken now: the default name instead.
  EXPECT_EQ(ok(*s, "data.fromTextCsv", {{"path", path}})["sheet"], "Sheet2");
  // A file name that is too long is cut to 31 characters. A `sheet` parameter of 32 characters,
  // tried below, isn't cut but given up for the default name.
  EXPECT_EQ(ok(*s, "data.fromTextCsv", {{"path", long_path}})["sheet"], std::string(31, 'n'));
  // `path` names the sheet even when `text` is the data.
  EXPECT_EQ(ok(*s, "data.fromTextCsv", {{"text", "z\n1\n"}, {"path", "/x/from-text.csv"}})["sheet"], "from-text");
  // A name the sheet rules refuse gets the default name.
  EXPECT_EQ(ok(*s, "data.fromTextCsv", {{"text", "z\n1\n"}, {"sheet", std::string(32, 's')}})["sheet"], "Sheet3");
  EXPECT_EQ(ok(*s, "data.fromTextCsv", {{"text", "z\n1\n"}, {"sheet", "Mine"}})["sheet"], "Mine");
}

TEST(Import, RefusalsChangeNothing) {
  TempDir dir;
  const std::string fifo = dir.path("pipe.csv");
  // Opening a pipe to read waits until someone writes to it. The import has to notice that it
  // isn't a regular file before that, or this test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // One byte over the limit: 2 shifted left by 30 is 2,147,483,648, and the file is made one
  // longer. The refusal has to come from the size, as reading the content would fill memory.
  const std::string huge = dir.path("huge.json");
  {
    // A sparse file just over 2 GB: nothing is written to disk.
    std::filesystem::resize_file(dir.write("huge.json", "["), (std::uintmax_t{2} << 30) + 1);
  }
  // An empty `error` means that only the end of the message is compared, which the case of the
  // oversized file uses.
  struct Case {
    const char* name;
    const char* id;
    Json params;
    std::string error;
  };
  // The JSON errors name `data.getData` even when the call was `data.fromTextCsv`. Their columns
  // count from 1: "[1," ends at column 3, and in "[1] x" the stray x is at column 5. Text made
  // only of separators and line ends counts as empty.
  const std::vector<Case> cases = {
      {"empty text", "data.fromTextCsv", {{"text", ""}}, "The file is empty."},
      {"only separators", "data.fromTextCsv", {{"text", ",,\n,\n"}}, "The file is empty."},
      {"bad json", "data.fromTextCsv", {{"text", "[1,"}},
       "invalid parameters for `data.getData`: EOF while parsing a value at line 1 column 3"},
      {"json trailing", "data.getData", {{"text", "[1] x"}},
       "invalid parameters for `data.getData`: trailing characters at line 1 column 5"},
      {"fifo", "data.fromTextCsv", {{"path", fifo}}, fifo + ": only regular files can be opened"},
      {"missing file", "data.getData", {{"path", dir.path("none.csv")}},
       dir.path("none.csv") + ": No such file or directory"},
      {"over 2 GB", "data.getData", {{"path", huge}}, ""},
      {"wide delimiter", "data.fromTextCsv", {{"text", "a\u2192b"}, {"delimiter", "\u2192"}},
       "invalid parameters for `delimiter`: `\u2192` can't separate fields: give one character such as a comma, a "
       "semicolon or a tab"},
      {"no data headless", "data.fromTextCsv", Json::object(),
       "invalid parameters for `data.fromTextCsv`: missing `path` or `text`: programmatic calls never open dialogs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = open();
    // Compared by address after the call: a refusal has to leave the same workbook object in
    // place, not an equal copy.
    const auto* before = s->active_doc()->workbook.get();
    const EngineError e = fail(*s, c.id, c.params);
    if (c.error.empty())
      EXPECT_TRUE(e.to_string().ends_with("files larger than 2 GB aren't supported")) << e.to_string();
    else
      EXPECT_EQ(e.to_string(), c.error);
    EXPECT_EQ(s->active_doc()->workbook.get(), before);
    EXPECT_EQ(wb(*s).sheets.size(), 1u);
  }
}

// One array element for each row of the grid, plus the header row, makes one row too many. Such
// JSON is refused as a whole, whereas delimited text that is too tall is cut and reported.
TEST(Import, TooManyJsonRows) {
  std::string text = "[";
  for (std::uint32_t i = 0; i < quarn_core::addr::kMaxRows; ++i) text += "0,";
  // The last comma becomes the closing bracket, which keeps the array valid JSON.
  text.back() = ']';
  auto s = open();
  EXPECT_EQ(fail(*s, "data.getData", {{"text", text}}).to_string(), "Nothing to import.");
  EXPECT_EQ(wb(*s).sheets.size(), 1u);
}

TEST(Import, DialogAndSandbox) {
  auto s = open();
  // Calls `execute` directly, since `ok` and `fail` count as programmatic calls, which never open
  // dialogs. Here the missing path isn't an error: the command queues a request for an open dialog
  // and returns null.
  auto r = s->execute("data.getData", Json::object());
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->is_null());
  ASSERT_EQ(s->ui_requests.size(), 1u);
  const auto* dialog = std::get_if<session::UiDialog>(&s->ui_requests[0]);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->kind, "open");

  TempDir dir;
  const std::string path = dir.write("a.csv", "a\n1\n");
  // The restriction lasts as long as `guard` lives, which is to the end of the test, so the calls
  // below both run under it.
  auto guard = io::ScriptSandbox::enter();
  EXPECT_EQ(fail(*s, "data.fromTextCsv", {{"path", path}}).to_string(),
            path + ": scripts, and macro steps without the permission, can't read or write files");
  // Inline text needs no file access.
  EXPECT_EQ(ok(*s, "data.fromTextCsv", {{"text", "a\n1\n"}})["rows"], 2);
}

TEST(Import, BytesThatAreNotUtf8) {
  TempDir dir;
  auto s = open();
  // Delimited text falls back to a single-byte code page; JSON keeps what it
  // can and marks the rest.
  ok(*s, "data.fromTextCsv", {{"path", dir.write("latin.csv", "caf\xe9,x\n1,2\n")}});
  EXPECT_EQ(last_sheet(*s).value(0, 0).as_text(), "caf\u00e9");
  ok(*s, "data.fromTextCsv", {{"path", dir.write("bad.json", "[{\"k\": \"a\xff\"}]")}});
  // FF can't occur in UTF-8 at all. It becomes the replacement character U+FFFD and the import
  // still goes through. The value is in row index 1, below the header "k".
  EXPECT_EQ(last_sheet(*s).value(1, 0).as_text(), "a\ufffd");
}

TEST(Import, WhatDoesNotFitTheGridIsReported) {
  // Past the last column: cut, and the import says so.
  std::string wide;
  // The loop includes `kMaxCols` itself, so it writes the fields h0 to h16384, one more than the
  // grid has columns.
  for (std::uint32_t c = 0; c <= quarn_core::addr::kMaxCols; ++c) wide += "h" + std::to_string(c) + ",";
  wide += "\n";
  auto s = open();
  const Json r = ok(*s, "data.fromTextCsv", {{"text", wide}});
  // The count is what was kept, not what the text held.
  EXPECT_EQ(r["cols"], quarn_core::addr::kMaxCols);
  EXPECT_EQ(r["warnings"],
            Json::array({"the fields after column XFD were left out: a sheet holds at most 16,384 columns"}));

  // Past the last row: the reader keeps the grid's rows and warns; empty
  // lines after them are no loss.
  std::string tall(quarn_core::addr::kMaxRows, '\n');
  // Overwriting the first line end leaves kMaxRows - 1 of them after the 1, so the text stops at
  // the start of the grid's last row. Adding "\n\n" finishes that row and one empty row beyond it.
  // Adding "\n2\n" puts the 2 on row 1,048,577, which is lost and must be reported.
  tall[0] = '1';
  quarn_xlsx::csv::CsvOptions options;
  auto fits = quarn_xlsx::csv::read_csv_with_report(tall + "\n\n", options);
  ASSERT_TRUE(fits);
  EXPECT_TRUE(fits->report.empty());
  auto cut = quarn_xlsx::csv::read_csv_with_report(tall + "\n2\n", options);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->report.warnings(), std::vector<std::string>{"the rows after row 1,048,576 were left out: a sheet "
                                                             "holds at most 1,048,576 rows"});
}

TEST(Import, FromTableRangeAndQueries) {
  auto s = open();
  ok(*s, "range.setValues", {{"range", "B2"}, {"values", Json::parse(R"([["Item","Price"],["Pen",1.5],["Ink",3]])")}});
  // The prices now show as 1.50 and 3.00. The copy is made from these texts, and typing them in
  // again gives 1.5 and 3, as checked below.
  ok(*s, "home.numberFormat", {{"range", "C3:C4"}, {"code", "0.00"}});
  // C3 is inside the block, and the command below, given no range, takes the whole block around
  // it, B2:C4.
  ok(*s, "selection.set", {{"cell", "C3"}});
  // `rows` counts the header here and gives 3; the list of queries at the end gives 2 for the same
  // table, its data rows alone.
  const Json r = ok(*s, "data.fromTableRange");
  // The raw string needs its own delimiter because the sheet name ends in a bracket followed by a
  // quote, which would close a plain one.
  EXPECT_EQ(r, Json::parse(R"~({"cols": 2, "rows": 3, "sheet": "Sheet1 (2)"})~"));
  // The displayed texts are what is copied, read again as typed input.
  EXPECT_EQ(block(last_sheet(*s), 3, 2), Json::parse(R"([["Item","Price"],["Pen",1.5],["Ink",3]])"));
  // The same sheet again: that name is taken.
  ok(*s, "sheet.activate", {{"sheet", "Sheet1"}});
  // "Sheet1 (2)" exists by now, and the name falls back to the next default instead of counting on
  // to a third copy.
  EXPECT_EQ(ok(*s, "data.fromTableRange", {{"range", "B2:B4"}})["sheet"], "Sheet2");

  // New sheets go before the active one; the list follows the tabs.
  EXPECT_EQ(ok(*s, "data.queriesConnections"), Json::parse(R"~([
      {"name": "Table2", "range": "A1:A3", "rows": 2, "sheet": "Sheet2"},
      {"name": "Table1", "range": "A1:B3", "rows": 2, "sheet": "Sheet1 (2)"}])~"));
}

// The rows of the sheet the delimited-text reader makes, read from its
// used range cell by cell: what the import hands on must be the same.
Json rows_of_sheet(std::string_view text, std::uint8_t delimiter) {
  quarn_xlsx::csv::CsvOptions options;
  options.delimiter = delimiter;
  auto read = quarn_xlsx::csv::read_csv_with_report(text, options);
  // Null stands for nothing to import, whether the reader failed or left no used cell. The callers
  // test for it before they use the rows.
  if (!read) return nullptr;
  const Sheet& sheet = *read->workbook.sheet(0);
  // The used range may begin below or to the right of A1. For ",x" it starts in column B, so the
  // row has one field and not two.
  const auto used = sheet.used_range();
  if (!used) return nullptr;
  // Errors are written out as their text, unlike in `block`, since the import's rows are expected
  // to carry them too.
  Json rows = Json::array();
  for (std::uint32_t r = used->start.row; r <= used->end.row; ++r) {
    Json row = Json::array();
    for (std::uint32_t c = used->start.col; c <= used->end.col; ++c) {
      const Value v = sheet.value(r, c);
      if (v.is_number()) row.push_back(v.as_number());
      else if (v.is_text()) row.push_back(std::string(v.as_text()));
      else if (v.is_bool()) row.push_back(v.as_bool());
      else if (v.is_error()) row.push_back(std::string(quarn_core::value::error_text(v.as_error())));
      else row.push_back(nullptr);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

TEST(Import, DelimitedRowsAreTheReadersUsedRange) {
  std::mt19937 rng(44);
  // Picked for the ways a field can be read: quoted commas, leading apostrophes, blanks, dates
  // valid and not, error names, formulas. The unquoted "1,234" counts as two fields once it is in
  // a line.
  const std::vector<std::string> fields = {"",      "",    "x",  "12", "-3.5", "TRUE", "#N/A", "1/2/2024",
                                           "5/13/2024", "\"a,b\"", "'7", "1,234", "  ", "=1+2", "\"\"",
                                           "Item 7",    "'",         "'abc", "march", "Jan 5 2024", "true ", "x\ty"};
  for (int n = 0; n < 300; ++n) {
    std::string text;
    const auto lines = 1 + rng() % 6;
    for (std::uint32_t l = 0; l < lines; ++l) {
      // A width of 0 gives an empty line, and empty fields are likely, so used ranges that start
      // late or don't exist at all come up.
      const auto width = rng() % 5;
      for (std::uint32_t c = 0; c < width; ++c) {
        if (c > 0) text += ',';
        text += fields[rng() % fields.size()];
      }
      // One line in four ends in CR LF, so both kinds of line end mix within one text.
      text += rng() % 4 == 0 ? "\r\n" : "\n";
    }
    const Json want = rows_of_sheet(text, ',');
    auto got = cmd::data::data_import::rows_from_delimited(text, U',', quarn_core::DateSystem::D1900);
    // Both sides must agree that there is nothing: where the reader's sheet has no used range, the
    // import's function must return an error and not an empty block.
    if (want.is_null()) {
      ASSERT_FALSE(got.has_value()) << text;
      continue;
    }
    ASSERT_TRUE(got.has_value()) << text;
    ASSERT_NE(got->block, nullptr) << text;
    EXPECT_EQ(got->block->to_json(), want) << text;
    // `front` is valid here since a used range has at least one row, and each row is as wide as
    // the range.
    EXPECT_EQ(got->cols, want.front().size()) << text;
  }
}

// Every cell of the sheet's first rows and columns, with its value, format
// and formula, and the columns' widths and the tables, for comparing.
std::string sheet_dump(const Workbook& book, const Sheet& sheet, std::uint32_t rows, std::uint32_t cols) {
  std::string out;
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < cols; ++c) {
      const quarn_model::Cell* cell = sheet.cell(r, c);
      // A missing cell gets its own mark, so it differs from a cell that holds only a format.
      if (cell == nullptr) {
        out += "-|";
        continue;
      }
      const auto& style = book.styles.get(cell->style);
      const Value& v = cell->value;
      // Numbers are printed by fmt in the shortest form that reads back to the same double, so a
      // small difference or the sign of -0 shows. The kind comes first, which keeps the text "12"
      // apart from the number 12.
      out += fmt::format("{}:{}:{}:{}:{}|", static_cast<int>(v.kind()),
                         v.is_number() ? fmt::format("{}", v.as_number()) : v.display(), style.num_fmt.code(),
                         style.align.wrap, cell->formula ? cell->formula->text_at({r, c}) : "");
    }
    out += '\n';
  }
  for (std::uint32_t c = 0; c < cols; ++c) out += fmt::format("{};", sheet.col_width(c));
  for (const auto& t : sheet.tables) out += fmt::format("\n{} {} {}", t.name, t.range.a1(), t.header_row);
  return out;
}

// Copies the entries out, so that a test can drop some of them without touching the session's
// journal.
std::vector<std::pair<std::string, std::string>> journal_of(const Session& s) {
  return {s.journal.begin(), s.journal.end()};
}

// The import hands range.setValues its rows typed, as a block of cells; the
// same steps run with the rows as JSON (the reader's cells on a sheet, as
// another test holds them to the import's rows) must leave the same cells,
// formats, widths, table, journal and recently used functions.
TEST(Import, TypedRowsWriteWhatJsonRowsWrite) {
  // Written by hand for what random fields rarely hit: doubled quotes, a line break inside a
  // field, an empty row, 1e400, which is beyond a double, and dates whose day and month can't be
  // swapped. The second text has its tab after an empty first line, so the comma is guessed; the
  // third has one in its first line.
  std::vector<std::string> texts = {
      "Name,Amount,When,Note\n"
      "\"Smith, Ann\",12.5,2024-03-05,'=1\n"
      "Bob,'123,3/4/2024,=SUM(B2:B3)\n"
      ",,,\n"
      "Zo\u00eb \u65e5\u672c,-0,5/13/2024 10:30,\"two\nlines\"\n"
      "TRUE,#N/A,50%,'\n"
      "\"\"\"quoted\"\"\",$1,234,-x,+A1\n"
      "\"=ROUND(B2,0)+MAX(1,2)\",1e400,Jan 5 2024,'abc\n",
      "\n\n,,a\tb\n,x,\"\"\n,,=AVERAGE(1,2)\n",
      "k\tv\n1\t2/3/2024\n2\t13/2/2024\n3\t=IF(1,2,3)\n",
  };
  std::mt19937 rng(5);
  const std::vector<std::string> fields = {"", "x", "12", "-3.5", "TRUE", "#DIV/0!", "1/2/2024", "'7", "=1+2",
                                           "\"=SUM(1,2)\"", "\"a,b\"", "caf\u00e9", "'", "Item 7", "  ", "1,5", "-y"};
  for (int n = 0; n < 20; ++n) {
    std::string text;
    // `lines` is drawn once, in the loop's initializer. Drawn in the condition, it would change on
    // each pass.
    for (std::uint64_t l = 0, lines = 2 + rng() % 12; l < lines; ++l) {
      for (std::uint64_t c = 0, width = 1 + rng() % 5; c < width; ++c) {
        if (c > 0) text += ',';
        text += fields[rng() % fields.size()];
      }
      text += '\n';
    }
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    // The import guesses a tab from the first line, else a comma.
    const char delimiter = text.substr(0, text.find('\n')).find('\t') != std::string::npos ? '\t' : ',';
    const Json rows = rows_of_sheet(text, static_cast<std::uint8_t>(delimiter));
    // A text without any content has no table to compare, and the import refuses it.
    if (rows.is_null()) continue;
    const auto height = static_cast<std::uint32_t>(rows.size());
    const auto width = static_cast<std::uint32_t>(rows.front().size());

    auto typed = open();
    const Json r = ok(*typed, "data.fromTextCsv", {{"text", text}});
    // The second session runs by hand the steps that the import takes by itself: insert a sheet,
    // set the values, make a table with a header, fit the columns. Their order matters, as the
    // journals are compared entry by entry.
    auto plain = open();
    ok(*plain, "home.insertSheet", {{"name", nullptr}});
    ok(*plain, "range.setValues", {{"range", "A1"}, {"values", rows}});
    const auto block = quarn_core::RangeRef::make({0, 0}, {height - 1, width - 1});
    ok(*plain, "insert.table", {{"range", block.a1()}, {"header", true}});
    ok(*plain, "home.autofitColumnWidth",
           {{"cols", fmt::format("A:{}", quarn_core::addr::col_to_letters(width - 1))}});

    EXPECT_EQ(r["rows"], height);
    // One row and one column more than the block are dumped, so that something written past its
    // edge shows.
    EXPECT_EQ(sheet_dump(wb(*typed), last_sheet(*typed), height + 1, width + 1),
              sheet_dump(wb(*plain), last_sheet(*plain), height + 1, width + 1));
    // The import journals its inner steps first and itself last. With that last entry removed, the
    // rest must equal the journal of the steps run by hand.
    auto journal = journal_of(*typed);
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(journal.back().first, "data.fromTextCsv");
    journal.pop_back();
    EXPECT_EQ(journal, journal_of(*plain));
    // The running byte count must agree too, less the size of the import's own entry. A typed
    // block thus has to be charged as much as its JSON text.
    EXPECT_EQ(typed->journal.bytes() - typed->journal.sizes().back(), plain->journal.bytes());
    EXPECT_EQ(typed->prefs.recent_functions, plain->prefs.recent_functions);
    ok(*typed, "edit.undo");
    EXPECT_EQ(wb(*typed).sheets.size(), 1u);
  }
}

// A block written over formatted cells (text, percent, a wrapped column)
// types its texts as the same rows in JSON do, down to what the result
// lists as converted.
TEST(Import, TypedRowsOverFormatsTypeAsJsonRows) {
  Workbook base;
  {
    Sheet& sheet = *base.sheet_mut(0);
    const auto text_fmt = format(base, "@");
    const auto percent = format(base, "0%");
    // Formats rows 2 to 6 of columns B and C. The block is written at B2, nine rows by three
    // columns, so its upper part meets formatted cells and the lower part and column D do not.
    for (std::uint32_t r = 1; r < 6; ++r) {
      sheet.set_cell(r, 1, quarn_model::Cell(Value(), text_fmt));
      sheet.set_cell(r, 2, quarn_model::Cell(Value(), percent));
    }
  }
  // Kept in a shared pointer as the same block is handed to two calls below and must come out of
  // the first unchanged.
  auto blocked = std::make_shared<session::CellBlock>();
  blocked->cols = 3;
  for (const char* t : {"word", "12", "=SUM(1,2)", "two\nlines", "5", "TRUE", "", "'9", "50", "#N/A", "x y", "7%",
                        "=B2", "Zo\u00eb", "-1", "1e3", "x\"q"})
    blocked->cells.push_back(Value::text(t));
  for (const double d : {-0.0, 0.0, 5.0, 0.5, 1e300, -1e-7, 123456.789})
    blocked->cells.push_back(Value::number(d));
  blocked->cells.push_back(Value());
  blocked->cells.push_back(Value::boolean(false));
  blocked->cells.push_back(Value::boolean(true));
  const Json rows = blocked->to_json();
  // The block writes its JSON by a path of its own, and that has to match the ordinary compact
  // form byte for byte.
  EXPECT_EQ(blocked->json_text(), quarn_core::json::compact(rows));
  // The lower bound may fall short of the real length but never exceed it.
  EXPECT_LE(blocked->text_lower_bound(), blocked->json_text().size());

  // 17 texts, 7 numbers, one empty value and two booleans make 27, nine full rows of three. A cell
  // added to the lists above without two more would leave the last row short.
  ASSERT_EQ(blocked->cells.size(), 27u);
  // Without `parse` texts are typed; with it off only formulas are.
  for (const Json& parse : {Json(nullptr), Json(false)}) {
    SCOPED_TRACE(parse.dump());
    // Each session gets its own clone, so what one call writes can't reach the other or the next
    // pass.
    auto typed = open(base.clone());
    auto plain = open(base.clone());
    auto got = typed->execute_block("range.setValues", Json{{"range", "B2"}, {"parse", parse}}, blocked);
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    const Json want = ok(*plain, "range.setValues", {{"range", "B2"}, {"parse", parse}, {"values", rows}});
    // Equal answers, not only equal sheets: the result also lists the texts that were converted.
    EXPECT_EQ(*got, want);
    // The block ends at D10, so 11 rows and 5 columns take in a margin on each side of it.
    EXPECT_EQ(sheet_dump(wb(*typed), *wb(*typed).sheet(0), 11, 5),
              sheet_dump(wb(*plain), *wb(*plain).sheet(0), 11, 5));
    EXPECT_EQ(journal_of(*typed), journal_of(*plain));
    EXPECT_EQ(typed->prefs.recent_functions, plain->prefs.recent_functions);
  }
  auto typed = open(base.clone());
  auto plain = open(base.clone());
  // The block goes to the call it is handed to alone.
  EXPECT_EQ(typed->take_block(), nullptr);
  // With no block at hand and no `values` either, the call must fail with the same words in both
  // sessions.
  EXPECT_EQ(fail(*typed, "range.setValues", {{"range", "A1"}}).to_string(),
            fail(*plain, "range.setValues", {{"range", "A1"}}).to_string());
}

TEST(Import, NoWorkbook) {
  // A session with no document. Whether the command is available is settled before its parameters
  // are read, so the same `text` can go to all three, even those with no use for it.
  Session s;
  for (const char* id : {"data.fromTextCsv", "data.fromTableRange", "data.queriesConnections"})
    EXPECT_EQ(fail(s, id, {{"text", "a"}}).to_string(),
              fmt::format("command `{}` is not available right now: no workbook open", id));
}

}  // namespace
}  // namespace data_import_test
}  // namespace quarn_engine::testing
