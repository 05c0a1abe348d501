/*
 * Tests the file, window and options commands through a Session, from the command table to the
 * files they leave on disk. Most tests open or make a document, run a command and then look at its
 * JSON answer, the document's path, dirty state and undo history, and the requests queued for the
 * user interface. Several steps build on the state left by the ones before, so their order
 * matters.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/cmd/file.h"
#include "engine/io/save.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "session_support.h"
#include "temp_dir.h"

namespace quarn_engine::testing {
namespace file_cmd_test {
namespace {

namespace fs = std::filesystem;
using quarn_model::Sheet;

// Writes `value` as an ordinary edit, which also leaves an undo step. ASSERT_TRUE only leaves this
// helper, so a test goes on after a failed write.
void make_dirty(Session& s, double value = 7) { ASSERT_TRUE(s.execute_spec(kWrite, Json{{"value", value}})); }

// Gives null when there is no request at `i` or when it isn't a dialog, so check before using it.
// The pointer goes into `ui_requests` and is no longer valid once that list is cleared.
const session::UiDialog* dialog(const Session& s, std::size_t i = 0) {
  if (i >= s.ui_requests.size()) return nullptr;
  return std::get_if<session::UiDialog>(&s.ui_requests[i]);
}

// A fresh folder per test, removed afterwards.
class FileCmd : public ::testing::Test {
 protected:
  std::string at(std::string_view name) const { return dir_.path(name); }
  std::string write(std::string_view name, std::string_view text) const { return dir_.write(name, text); }

  TempDir dir_;
};

// Fixes the whole table of file commands: a changed label, menu, shortcut or flag, or a new row,
// has to be entered here as well.
TEST(FileSpecs, RowsInTableOrder) {
  struct Row {
    std::string_view id, label;
    std::vector<std::string_view> menu;
    std::optional<std::string_view> shortcut;
    bool always, recorded, undoable;
  };
  const Row want[] = {
      {"file.new", "New Workbook", {"File"}, "Cmd+N", true, true, false},
      {"file.open", "Open\u2026", {"File"}, "Cmd+O", true, true, false},
      {"file.save", "Save", {"File"}, "Cmd+S", false, true, false},
      {"file.saveAs", "Save As\u2026", {"File"}, "Cmd+Shift+S", false, true, false},
      {"file.saveBytes", "Encode Workbook", {}, std::nullopt, false, false, false},
      {"file.close", "Close", {"File"}, "Cmd+W", false, true, false},
      {"file.exportCsv", "Export as CSV", {"File", "Export"}, std::nullopt, false, true, false},
      {"file.exportHtml", "Save as Web Page", {"File", "Export"}, std::nullopt, false, true, false},
      {"file.properties", "Properties", {"File"}, std::nullopt, false, true, true},
      {"file.options", "Options", {"File"}, std::nullopt, true, false, false},
      {"window.activate", "Switch Window", {"Window"}, std::nullopt, false, true, false},
      {"window.close", "Close Window", {"Window"}, std::nullopt, false, true, false},
      {"window.list", "Windows", {"Window"}, std::nullopt, true, false, false},
  };
  // The size is checked before the loop because `want` is indexed along with `rows`.
  const auto rows = cmd::file::specs();
  ASSERT_EQ(rows.size(), std::size(want));
  const auto table = cmd::command_specs();
  Session none;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    SCOPED_TRACE(r.id);
    EXPECT_EQ(r.id, want[i].id);
    // The file commands must also come first in the full command table, in this same order.
    EXPECT_EQ(table[i].id, want[i].id);
    EXPECT_EQ(r.label, want[i].label);
    EXPECT_EQ(r.menu, want[i].menu);
    EXPECT_EQ(r.shortcut, want[i].shortcut);
    EXPECT_FALSE(r.shortcut_mac);
    EXPECT_EQ(r.recorded, want[i].recorded);
    EXPECT_EQ(r.undoable, want[i].undoable);
    EXPECT_NE(r.handler, nullptr);
    EXPECT_FALSE(r.params.empty());
    // `available` gives a value when the command can't run. With no document open, a row marked
    // `always` must therefore give none.
    EXPECT_EQ(r.available(none).has_value(), !want[i].always);
  }
  // Only the first 27 characters are compared, so the rest of the text may change freely.
  EXPECT_EQ(rows[1].params.substr(0, 27), "{path} | {name, base64}, pl");
  EXPECT_EQ(rows[4].params, "{format?: xlsx|csv|tsv|json|html} \u2192 {base64}");
  // Every kind a save writes is named, PDF included.
  EXPECT_EQ(rows[2].params, "{path?} (xlsx by default; .csv/.tsv/.json/.html/.pdf by extension)");
  EXPECT_EQ(rows[3].params, "{path} (.xlsx, .csv, .tsv, .json, .html, or .pdf: a PDF of the active sheet)");
}

// ---- opening ----

TEST_F(FileCmd, OpensCsvAndReplacesTheUntouchedBlank) {
  const std::string path = write("data.csv", "a,b\n1,2\n");
  Session s;
  s.new_workbook();
  const Json r = ok(s, "file.open", Json{{"path", path}});
  // Index 0 and a single document show that the blank Book1 was replaced, not kept beside the new
  // one. The sheet is named after the file without its extension.
  EXPECT_EQ(r, (Json{{"index", 0}, {"title", "data.csv"}, {"sheets", {"data"}}, {"warnings", Json::array()}}));
  ASSERT_EQ(s.documents.size(), 1u);
  const DocState& d = s.documents[0];
  EXPECT_EQ(d.path, path);
  EXPECT_EQ(d.trust, Trust::FromFile);
  EXPECT_FALSE(d.dirty());
  // Row 1, column 1 from zero is B2, the 2 in the second line of the file.
  EXPECT_EQ(d.workbook->sheet(0)->value(1, 1).as_number(), 2.0);
  EXPECT_EQ(d.workbook->source_path, fs::path(path));
  EXPECT_EQ(d.workbook->source_dir, dir_.root());
  EXPECT_EQ(s.documents.windows().size(), 1u);

  // The same text again activates it; another spelling opens a second one.
  ok(s, "file.new");
  // The new workbook has become the active one, so getting position 0 back shows that the open
  // document was activated, with nothing read again.
  EXPECT_EQ(ok(s, "file.open", Json{{"path", path}}), (Json{{"alreadyOpen", true}, {"index", 0}}));
  EXPECT_EQ(s.active_position(), 0u);
  EXPECT_EQ(s.documents.size(), 2u);
  // The added "." leads to the same file by another text. Paths are compared as text, so this
  // opens a third document at index 2.
  const std::string other = (dir_.root() / "." / "data.csv").string();
  EXPECT_EQ(ok(s, "file.open", Json{{"path", other}})["index"], 2);
  EXPECT_EQ(s.documents.size(), 3u);
}

// Opening a file replaces the only document just when it is an untouched blank. Each case breaks
// one of the conditions for that, so the document must stay.
TEST_F(FileCmd, TouchedBlankWorkbooksStay) {
  const std::string path = write("data.csv", "1\n");
  struct Case {
    const char* what;
    void (*touch)(Session&);
  };
  const Case cases[] = {
      {"dirty", [](Session& s) { make_dirty(s); }},
      {"undo history", [](Session& s) {
         make_dirty(s);
         auto& d = s.documents[0];
         // Making the current workbook the saved one clears the dirty state but keeps the history,
         // so this case rests on the undo step alone.
         d.saved = d.workbook;
       }},
      {"has a path", [](Session& s) { s.documents[0].path = "elsewhere.xlsx"; }},
      {"holds a cell", [](Session& s) {
         Workbook wb;
         wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheet2")));
         // The cell is on the second sheet, so looking at the first sheet only would take the
         // workbook for a blank one. The old document is closed first; otherwise having two
         // documents would be enough to keep it.
         wb.sheet_mut(1)->set_value(3, 3, Value::text("x"));
         s.close_document(0);
         s.add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));
       }},
      {"two documents", [](Session& s) { s.new_workbook(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.new_workbook();
    c.touch(s);
    const std::size_t before = s.documents.size();
    // The opened file goes after the documents already there, so its index equals their former
    // count.
    EXPECT_EQ(ok(s, "file.open", Json{{"path", path}})["index"], before);
    EXPECT_EQ(s.documents.size(), before + 1);
  }
}

// A round trip: the value saved from one session must come back in another that shares nothing
// with it but the file.
TEST_F(FileCmd, OpensJsonWrittenBySave) {
  Session s;
  s.new_workbook();
  make_dirty(s, 42);
  const std::string path = at("book.json");
  const Json saved = ok(s, "file.save", Json{{"path", path}});
  EXPECT_EQ(saved["path"], path);
  EXPECT_EQ(saved["bytes"], slurp(path).size());
  // Saving in a format that can be opened again makes the file the document's own: the path is
  // set, the title follows and the document is no longer dirty.
  EXPECT_FALSE(s.documents[0].dirty());
  EXPECT_EQ(s.documents[0].path, path);
  EXPECT_EQ(s.documents[0].display_title(), "book.json");

  Session t;
  const Json r = ok(t, "file.open", Json{{"path", path}});
  EXPECT_EQ(r["title"], "book.json");
  EXPECT_EQ(r["sheets"], Json::array({"Sheet1"}));
  EXPECT_EQ(a1(t.documents[0]), 42.0);
}

TEST_F(FileCmd, OpenFromBase64) {
  const std::string text = io::base64_encode("x,y\n3,4\n");
  Session s;
  Json r = ok(s, "file.open", Json{{"base64", text}, {"name", "t.csv"}});
  EXPECT_EQ(r["title"], "t.csv");
  EXPECT_FALSE(s.documents[0].path);
  EXPECT_EQ(s.documents[0].trust, Trust::FromFile);
  EXPECT_FALSE(s.documents[0].workbook->source_dir);
  // The given name is kept as the source path, but there is no folder, so `source_dir` stays empty
  // and the document has no path to save to.
  EXPECT_EQ(s.documents[0].workbook->source_path, fs::path("t.csv"));

  // Without a name the title is Book.xlsx. The text is still read as the comma-separated lines it
  // holds, whatever that name says.
  EXPECT_EQ(ok(s, "file.open", Json{{"base64", text}})["title"], "Book.xlsx");
  // A path beside the Base64 text is neither read nor checked, only kept.
  const std::string missing = at("nowhere.csv");
  r = ok(s, "file.open", Json{{"base64", text}, {"name", "t.csv"}, {"path", missing}});
  EXPECT_EQ(s.documents[r["index"].get<std::size_t>()].path, missing);
  // When both are given, the title comes from the path and not from `name`.
  EXPECT_EQ(r["title"], "nowhere.csv");

  EXPECT_EQ(fail(s, "file.open", Json{{"base64", "no*base64"}}).to_string(), "invalid parameters for `file.open`: invalid base64");
  EXPECT_EQ(fail(s, "file.open", Json{{"path", 5}}).to_string(),
            "invalid parameters for `file.open`: missing `path` or `base64`: programmatic calls never open dialogs");
  // The three successful opens account for all the documents: neither failure left one behind.
  EXPECT_EQ(s.documents.size(), 3u);
}

TEST_F(FileCmd, CsvAsTextAndThePasswordKeptOutOfTheJournal) {
  const std::string path = write("codes.csv", "007,1\n");
  Session s;
  ok(s, "file.open", Json{{"path", path}, {"csvAsText", true}, {"password", "hunter2"}});
  // With `csvAsText` the leading zeros survive as text. The same line opened without it, at the
  // end of this test, becomes the number 7.
  EXPECT_EQ(s.documents[0].workbook->sheet(0)->value(0, 0), Value::text("007"));
  ASSERT_FALSE(s.journal.empty());
  EXPECT_EQ(s.journal.back().first, "file.open");
  // The journal keeps parameters as JSON text. The key must be gone, and the next check looks for
  // the password anywhere in the entry, in case it was copied under another key.
  EXPECT_FALSE(quarn_core::json::parse(s.journal.back().second)->contains("password"));
  EXPECT_EQ(s.journal.back().second.find("hunter2"), std::string::npos);

  ok(s, "file.open", Json{{"path", write("typed.csv", "007,1\n")}});
  EXPECT_EQ(s.documents[1].workbook->sheet(0)->value(0, 0).as_number(), 7.0);
}

TEST_F(FileCmd, ImportsAreTitledAndKeepNoPath) {
  // Text under a legacy name still reads (by content), but it is an import
  // of a format that is not written back.
  const std::string path = write("legacy.xls", "1,2\n");
  Session s;
  const Json r = ok(s, "file.open", Json{{"path", path}});
  EXPECT_EQ(r["title"], "legacy (imported).xlsx");
  EXPECT_FALSE(s.documents[0].path);
  // The import left the document without a path, so a plain save has nowhere to go and must ask
  // for one.
  EXPECT_EQ(fail(s, "file.save").to_string(),
            "invalid parameters for `file.save`: missing `path`: programmatic calls never open dialogs");
  // Not being open under its path, the same file opens again.
  EXPECT_EQ(ok(s, "file.open", Json{{"path", path}})["index"], 1);
  // A name without a final component still gives a title.
  EXPECT_EQ(ok(s, "file.open", Json{{"base64", io::base64_encode("5\n")}, {"name", "dir/"}})["title"], "Book");
}

TEST_F(FileCmd, OpenFailuresChangeNothing) {
  Session s;
  s.new_workbook();
  const std::string missing = at("missing.csv");
  const std::string error = fail(s, "file.open", Json{{"path", missing}}).to_string();
  // `rfind` from position 0 is a test for the start of the text: the message has to begin with the
  // path that couldn't be read.
  EXPECT_EQ(error.rfind(missing + ": ", 0), 0u) << error;
  // The blank workbook would have been replaced by a successful open, so it must be given up only
  // once the file has been read.
  ASSERT_EQ(s.documents.size(), 1u);
  EXPECT_EQ(s.documents[0].title, "Book1");

  // Interactive callers get the dialog request and a null result.
  auto r = s.execute("file.open", Json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json(nullptr));
  ASSERT_NE(dialog(s), nullptr);
  EXPECT_EQ(dialog(s)->kind, "open");
}

TEST_F(FileCmd, ImportWarningsBecomeOneNotice) {
  // Every column of ambiguous day/month dates gives one warning.
  const std::string row = "01/02/2020,03/04/2020,05/06/2020,07/08/2020,09/10/2020,11/12/2020,02/03/2021\n";
  // The row is written twice, yet the warnings are counted by column: seven columns give seven,
  // not fourteen.
  const std::string path = write("dates.csv", row + row);
  Session s;
  auto r = s.execute("file.open", Json{{"path", path}});
  ASSERT_TRUE(r) << r.error().to_string();
  const auto& warnings = (*r)["warnings"];
  ASSERT_EQ(warnings.size(), 7u) << warnings.dump();
  ASSERT_EQ(s.ui_requests.size(), 1u);
  const auto* notice = std::get_if<session::UiNotice>(&s.ui_requests[0]);
  ASSERT_NE(notice, nullptr);
  std::vector<std::string> all;
  for (const auto& w : warnings) all.push_back(w.get<std::string>());
  EXPECT_EQ(notice->text, cmd::file::import_notice(all));
  // Five of the seven warnings are shown in full, which leaves two for the closing count.
  EXPECT_TRUE(notice->text.ends_with("\n\n2 additional import warnings.")) << notice->text;
}

TEST(FileImportNotice, FiveShownThenACount) {
  using cmd::file::import_notice;
  // This one text is left out of the notice wherever it stands in the list. With nothing else to
  // tell, there is no notice at all.
  const std::string pw = "This workbook was password-protected. Quarn saves it without the password.";
  EXPECT_EQ(import_notice({}), std::nullopt);
  EXPECT_EQ(import_notice({pw}), std::nullopt);
  EXPECT_EQ(import_notice({"one", pw}), "one");
  EXPECT_EQ(import_notice({"a", "b"}), "a\n\nb");
  EXPECT_EQ(import_notice({"1", "2", "3", "4", "5"}), "1\n\n2\n\n3\n\n4\n\n5");
  // Eight texts less the password one are seven: five are shown and two are counted. Had the
  // dropped text been counted, the last line would say three.
  EXPECT_EQ(import_notice({"1", "2", pw, "3", "4", "5", "6", "7"}),
            "1\n\n2\n\n3\n\n4\n\n5\n\n2 additional import warnings.");
}

// ---- saving ----

TEST_F(FileCmd, SaveKindsAndDirtyState) {
  Session s;
  s.new_workbook();
  make_dirty(s);
  // The reference stays good because this test neither adds nor closes a document.
  DocState& d = s.documents[0];

  // CSV output leaves path and dirty state alone.
  EXPECT_EQ(ok(s, "file.save", Json{{"path", at("data.csv")}})["path"], at("data.csv"));
  EXPECT_EQ(slurp(at("data.csv")), io::save_bytes(*d.workbook, "data.csv").value());
  // A CSV can't hold the whole workbook, so writing one doesn't count as saving it. That is also
  // why the plain save after it still has no path.
  EXPECT_TRUE(d.dirty());
  EXPECT_FALSE(d.path);
  EXPECT_EQ(fail(s, "file.save").to_string(),
            "invalid parameters for `file.save`: missing `path`: programmatic calls never open dialogs");

  ok(s, "file.save", Json{{"path", at("book.json")}});
  EXPECT_FALSE(d.dirty());
  EXPECT_EQ(d.path, at("book.json"));
  EXPECT_EQ(d.workbook->source_path, fs::path(at("book.json")));
  // Saving keeps the undo history, so the one edit can still be taken back.
  EXPECT_TRUE(d.undo.size() == 1u);

  // Without `path`, the document's own.
  make_dirty(s, 8);
  EXPECT_EQ(ok(s, "file.save")["path"], at("book.json"));
  EXPECT_FALSE(d.dirty());

  // saveAs always asks without `path`, even with a path of its own.
  s.ui_requests.clear();
  auto r = s.execute("file.saveAs", Json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Json(nullptr));
  ASSERT_NE(dialog(s), nullptr);
  EXPECT_EQ(dialog(s)->kind, "saveAs");
  s.ui_requests.clear();
  EXPECT_EQ(ok(s, "file.saveAs", Json{{"path", at("copy.json")}})["path"], at("copy.json"));
  // After a save under another name the document belongs to the new file, and later plain saves go
  // there.
  EXPECT_EQ(d.path, at("copy.json"));

  const std::string unknown = fail(s, "file.save", Json{{"path", at("notes.doc")}}).to_string();
  // Every kind a save can write is named, the PDF export too.
  EXPECT_EQ(unknown, "notes.doc: unknown file format. Save as .xlsx, .csv, .tsv, .json, .html or .pdf.");
  EXPECT_EQ(fail(s, "file.saveAs", Json{{"path", at("notes.doc")}}).to_string(), unknown);
}

// A save whose target ends in .pdf, in capitals or not, is passed to the PDF export, whose answer
// has a page count.
TEST_F(FileCmd, PdfTargetsGoToThePdfExport) {
  Session s;
  s.new_workbook();
  make_dirty(s);
  for (const char* name : {"report.PDF", "report.pdf"}) {
    const Json r = ok(s, "file.save", Json{{"path", at(name)}});
    EXPECT_EQ(r["pages"], 1);
    EXPECT_EQ(r["path"], at(name));
    EXPECT_TRUE(fs::exists(at(name)));
  }
  // A PDF is an export: the workbook is still unsaved and keeps no path.
  EXPECT_TRUE(s.documents[0].dirty());
  EXPECT_FALSE(s.documents[0].path);
  // A leading "." alone is no extension.
  EXPECT_FALSE(fail(s, "file.save", Json{{"path", at(".pdf")}}).to_string().empty());
  EXPECT_FALSE(fs::exists(at(".pdf")));
}

TEST_F(FileCmd, ExtensionlessPackageSavesBackAsWhatItWas) {
  // A package opened from a name without an extension remembers its kind;
  // only a save to that same path text falls back to it.
  Session s;
  s.new_workbook();
  DocState& d = s.documents[0];
  // Path and kind are set by hand to stand for a document opened from such a file.
  d.path = at("package");
  d.source_kind = io::FileKind::Xlsx;
  make_dirty(s, 6);
  // The encoder's own result is the yardstick: if it can write this workbook, the save must
  // succeed with as many bytes; if it can't, the save must give the same error.
  const auto as_xlsx = io::save_bytes_as(*d.workbook, at("package"), io::FileKind::Xlsx);
  auto r = s.execute_headless("file.save", Json::object());
  if (as_xlsx) {
    ASSERT_TRUE(r) << r.error().to_string();
    EXPECT_EQ((*r)["path"], at("package"));
    EXPECT_EQ(slurp(at("package")).size(), as_xlsx->size());
    EXPECT_FALSE(d.dirty());
  } else {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), as_xlsx.error());
  }
  // The remembered kind belongs to the document's own path. Another name without an extension has
  // nothing to tell its format and is refused.
  EXPECT_EQ(fail(s, "file.save", Json{{"path", at("other")}}).to_string(),
            "other: unknown file format. Save as .xlsx, .csv, .tsv, .json, .html or .pdf.");
}

// Encodes the workbook into the answer and writes no file, so the document keeps its dirty state.
TEST_F(FileCmd, SaveBytesNamesTheFormat) {
  Session s;
  s.add_document(DocState(Workbook(), std::nullopt, "Budget.xlsx", Trust::Local));
  make_dirty(s, 3);
  const Json r = ok(s, "file.saveBytes", Json{{"format", "csv"}});
  // The extension of the title is replaced by the requested format, so Budget.xlsx becomes
  // Budget.csv.
  EXPECT_EQ(r["name"], "Budget.csv");
  const std::string csv = io::save_bytes(*s.documents[0].workbook, "Budget.csv").value();
  EXPECT_EQ(io::base64_decode(r["base64"].get<std::string>()), csv);
  EXPECT_EQ(r["bytes"], csv.size());
  EXPECT_TRUE(s.documents[0].dirty());
  // PDF is not among the formats here, and unlike the message of `file.save` this one leaves it
  // out.
  EXPECT_EQ(fail(s, "file.saveBytes", Json{{"format", "pdf"}}).to_string(),
            "Budget.pdf: unknown file format. Save as .xlsx, .csv, .tsv, .json or .html.");
  // The format is matched without regard to case, but the name keeps the spelling of the request.
  EXPECT_EQ(ok(s, "file.saveBytes", Json{{"format", "JSON"}})["name"], "Budget.JSON");
}

// ---- exporting ----

// Every command that writes a file refuses a FIFO in the target's place,
// naming it, and leaves it there.
TEST_F(FileCmd, EveryWriterRefusesATargetThatIsNoFile) {
  Session s;
  s.new_workbook();
  make_dirty(s);
  for (const char* name : {"book.xlsx", "out.csv", "page.html", "report.pdf"})
    ASSERT_EQ(::mkfifo(at(name).c_str(), 0600), 0) << name;
  struct Case {
    const char* command;
    const char* target;
    Json extra;
  };
  const Case cases[] = {{"file.save", "book.xlsx", Json::object()},
                        {"file.saveAs", "book.xlsx", Json::object()},
                        {"file.saveAs", "out.csv", Json::object()},
                        {"file.saveAs", "report.pdf", Json::object()},
                        {"file.exportCsv", "out.csv", Json::object()},
                        {"file.exportCsv", "out.csv", Json{{"values", true}}},
                        {"file.exportHtml", "page.html", Json::object()},
                        {"file.exportPdf", "report.pdf", Json::object()},
                        {"file.print", "report.pdf", Json::object()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.target);
    Json params = c.extra;
    params["path"] = at(c.target);
    EXPECT_EQ(fail(s, c.command, params).to_string(), at(c.target) + ": only regular files can be replaced by a save");
    EXPECT_TRUE(fs::is_fifo(at(c.target)));
  }
  // Files in the system folders are refused by their path alone, with a message of their own.
  EXPECT_EQ(fail(s, "file.saveAs", Json{{"path", "/dev/book.xlsx"}}).to_string(),
            "/dev/book.xlsx: files under /proc, /sys and /dev can't be written");
  // None of the refused saves may pass for a finished one.
  EXPECT_TRUE(s.documents[0].dirty());
}

// The target is refused before the workbook is encoded or its pages laid
// out: a CSV larger than its cap and print options that are no good come
// second.
TEST_F(FileCmd, WritersRefuseTheTargetBeforeMakingAnything) {
  Workbook wb;
  // Row 1,048,575 and column 16,383 from zero are the last cell of the sheet. As CSV the rectangle
  // up to it needs 16,383 commas in each of 1,048,576 rows, about 17 billion bytes, while the
  // limit is 512 MiB.
  wb.sheet_mut(0)->set_value(1'048'575, 16'383, Value::number(1));
  Session s;
  s.add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));
  for (const char* name : {"out.csv", "report.pdf"}) ASSERT_EQ(::mkfifo(at(name).c_str(), 0600), 0) << name;
  // Two areas: a range printing can't take.
  const Json bad_range{{"range", "A1:B2,D4"}};
  struct Case {
    const char* command;
    const char* target;
    Json extra;
  };
  const Case cases[] = {{"file.saveAs", "out.csv", Json::object()},
                        {"file.exportCsv", "out.csv", Json::object()},
                        {"file.exportCsv", "out.csv", Json{{"values", true}}},
                        {"file.exportPdf", "report.pdf", bad_range},
                        {"file.print", "report.pdf", bad_range}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.target);
    Json params = c.extra;
    params["path"] = at(c.target);
    // Each case has two faults, and the message must be about the target. An error about the size
    // or the range would mean that work had begun before the target was checked.
    EXPECT_EQ(fail(s, c.command, params).to_string(), at(c.target) + ": only regular files can be replaced by a save");
  }
  // To a file that can be written, the encoder and the options speak.
  EXPECT_NE(fail(s, "file.exportCsv", Json{{"path", at("fine.csv")}}).to_string().find("over the limit of 512 MiB"),
            std::string::npos);
  // The same bad range as above, now with a target that could be written, so the range itself is
  // reported.
  const Json fine_pdf{{"path", at("fine.pdf")}, {"range", "A1:B2,D4"}};
  EXPECT_NE(fail(s, "file.exportPdf", fine_pdf).to_string().find("not a range"), std::string::npos);
}

TEST_F(FileCmd, ExportCsvPathsSheetsAndValues) {
  Workbook wb;
  // One third is shown rounded but has more digits as a value, so the shown text and the `values`
  // export can be told apart.
  wb.sheet_mut(0)->set_value(0, 0, Value::number(1.0 / 3.0));
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Other")));
  wb.sheet_mut(1)->set_value(0, 0, Value::text("second"));
  Session s;
  s.add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));

  struct Case {
    std::string path, written;
  };
  // The extension is added unless the name already ends in exactly `.csv`; `out.CSV` in capitals
  // therefore becomes `out.CSV.csv`. The answer gives the path really written.
  const Case cases[] = {{at("out"), at("out.csv")}, {at("out.CSV"), at("out.CSV.csv")}, {at("b.csv"), at("b.csv")}};
  const Workbook& wb0 = *s.documents[0].workbook;
  const std::string shown = io::save_bytes(wb0, "x.csv").value();
  for (const auto& c : cases) {
    const Json r = ok(s, "file.exportCsv", Json{{"path", c.path}});
    EXPECT_EQ(r["path"], c.written);
    EXPECT_EQ(slurp(c.written), shown);
    EXPECT_EQ(r["bytes"], shown.size());
  }
  ok(s, "file.exportCsv", Json{{"path", at("v")}, {"values", true}});
  EXPECT_EQ(slurp(at("v.csv")), io::csv_values_bytes(wb0).value());
  // The sheet is found without regard to case: `other` means Other. The check for 0.3 makes sure
  // that the first sheet's data is not in the file too.
  ok(s, "file.exportCsv", Json{{"path", at("o")}, {"sheet", "other"}});
  EXPECT_NE(slurp(at("o.csv")).find("second"), std::string::npos);
  EXPECT_EQ(slurp(at("o.csv")).find("0.3"), std::string::npos);
  // The document itself is untouched.
  EXPECT_EQ(s.documents[0].active_sheet, 0u);
  EXPECT_FALSE(s.documents[0].dirty());
  EXPECT_FALSE(s.documents[0].path);

  EXPECT_EQ(fail(s, "file.exportCsv", Json{{"path", at("n")}, {"sheet", "Nope"}}).to_string(),
            "invalid parameters for `sheet`: no sheet named `Nope`");
  // The sheet is looked up before any file is made, so the failed export leaves nothing behind.
  EXPECT_FALSE(fs::exists(at("n.csv")));
  // Both exports name the command as `file.export` in this error, not by their own ids.
  EXPECT_EQ(fail(s, "file.exportCsv").to_string(), "invalid parameters for `file.export`: missing `path`");
  EXPECT_EQ(fail(s, "file.exportHtml").to_string(), "invalid parameters for `file.export`: missing `path`");

  const Json h = ok(s, "file.exportHtml", Json{{"path", at("page")}});
  EXPECT_EQ(h["path"], at("page.html"));
  EXPECT_NE(slurp(at("page.html")).find("0.3"), std::string::npos);
}

// ---- closing ----

TEST(FileClose, WindowsDirtyAndForce) {
  Session s;
  s.new_workbook();
  make_dirty(s);
  // A second window on the same document, so the first close below has another window to leave
  // open.
  const auto second = s.documents.new_window();
  ASSERT_TRUE(second);
  // Another window shows the document: only the current window goes.
  EXPECT_EQ(ok(s, "file.close"), (Json{{"closed", true}, {"document", false}}));
  EXPECT_EQ(s.documents.windows().size(), 1u);
  EXPECT_EQ(s.documents.size(), 1u);

  // Drops requests from earlier steps so that `dialog` finds the one this close makes.
  s.ui_requests.clear();
  auto r = s.execute("file.close", Json::object());
  ASSERT_TRUE(r);
  // The last window of a dirty document isn't closed: the answer says why, the question is queued
  // and the document stays until a later call. `force` skips the question.
  EXPECT_EQ(*r, (Json{{"closed", false}, {"dirty", true}}));
  ASSERT_NE(dialog(s), nullptr);
  EXPECT_EQ(dialog(s)->kind, "saveChanges");
  EXPECT_EQ(dialog(s)->params, (Json{{"title", "Book1"}}));
  EXPECT_EQ(s.documents.size(), 1u);

  EXPECT_EQ(ok(s, "file.close", Json{{"force", true}}), (Json{{"closed", true}}));
  EXPECT_TRUE(s.documents.empty());
  EXPECT_TRUE(s.documents.windows().empty());
  // With no document left the command is refused as unavailable before it looks at its parameters.
  EXPECT_EQ(fail(s, "file.close").to_string(), "command `file.close` is not available right now: no workbook open");
}

TEST(FileClose, WholeDocumentWithItsWindows) {
  Session s;
  s.new_workbook();
  ASSERT_TRUE(s.documents.new_window());
  s.new_workbook();
  // Goes back to Book1, the document with two windows. Both must go at once because `document` is
  // set, which leaves Book2 alone at position 0.
  ok(s, "window.activate", Json{{"index", 0}});
  EXPECT_EQ(ok(s, "file.close", Json{{"document", true}}), (Json{{"closed", true}}));
  ASSERT_EQ(s.documents.size(), 1u);
  EXPECT_EQ(s.documents[0].title, "Book2");
  EXPECT_EQ(s.documents.windows().size(), 1u);
  EXPECT_EQ(s.active_position(), 0u);
}

// ---- properties and options ----

TEST(FileProperties, TextsReplaceOthersLeave) {
  Session s;
  s.new_workbook();
  // The company is a number and not a text, so it is left as it was, and the answer shows it
  // empty. The answer lists all the properties, changed or not.
  const Json all = ok(s, "file.properties", Json{{"title", "T"}, {"subject", "S"}, {"company", 3}});
  EXPECT_EQ(all, (Json{{"author", "Quarn User"},
                       {"company", ""},
                       {"description", ""},
                       {"keywords", ""},
                       {"subject", "S"},
                       {"title", "T"}}));
  EXPECT_EQ(s.documents[0].workbook->props.title, "T");
  // Title and subject were changed by one call, so one undo step takes both back.
  ASSERT_EQ(s.documents[0].undo.size(), 1u);
  EXPECT_EQ(s.documents[0].undo[0].label, "Properties");
  EXPECT_TRUE(s.documents[0].dirty());

  // Null is no text and leaves the title alone, while the empty text is one and clears it.
  EXPECT_EQ(ok(s, "file.properties", Json{{"title", nullptr}})["title"], "T");
  EXPECT_EQ(ok(s, "file.properties", Json{{"title", ""}})["title"], "");
  EXPECT_EQ(s.documents[0].workbook->props.title, "");
}

TEST(FileOptions, CalculationSettings) {
  Session s;
  auto r = s.execute("file.options", Json::object());
  ASSERT_TRUE(r);
  // The options can be asked for with no workbook open; there are no calculation settings to show
  // then, so the answer holds null.
  EXPECT_EQ(*r, (Json{{"calculation", nullptr}}));
  ASSERT_NE(dialog(s), nullptr);
  EXPECT_EQ(dialog(s)->kind, "options");

  Workbook wb;
  wb.calc.mode = quarn_model::workbook::CalcMode::AutomaticExceptTables;
  wb.calc.iterative = true;
  wb.calc.max_iterations = 50;
  wb.calc.max_change = 0.5;
  s.add_document(DocState(std::move(wb), std::nullopt, "Book1", Trust::Local));
  EXPECT_EQ(ok(s, "file.options"), (Json{{"calculation",
                                          {{"iterative", true},
                                           {"maxChange", 0.5},
                                           {"maxIterations", 50},
                                           {"mode", "automaticExceptTables"}}}}));
  // The workbook is held as const, so its settings can't be edited in place; a new one is built
  // and put in its place.
  s.documents[0].workbook = std::make_shared<const Workbook>([] {
    Workbook w;
    w.calc.mode = quarn_model::workbook::CalcMode::Manual;
    w.calc.max_change = std::numeric_limits<double>::infinity();
    return w;
  }());
  const Json c = ok(s, "file.options")["calculation"];
  EXPECT_EQ(c["mode"], "manual");
  // JSON has no number for infinity, so the setting is given as null.
  EXPECT_EQ(c["maxChange"], Json(nullptr));
  // Reading the options must not leave an undo step.
  EXPECT_FALSE(s.documents[0].undo.size());
}

}  // namespace
}  // namespace file_cmd_test
}  // namespace quarn_engine::testing
