/*
 * Checks that a workbook written as JSON reads back as the same record, by comparing the text
 * written again as well as single fields. Documents take two routes: a direct text with keys in
 * declared order, and a value tree whose keys come out sorted. Reading has two levels as well: the
 * record reader takes what is written, while opening also repairs cells, builds the style index
 * and loads macros. Many cases splice edits into a freshly written document, so they depend on its
 * exact spacing and on which keys it leaves out.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "model/tests/document_fixture.h"

namespace document_roundtrip_test {

namespace {

using namespace document_fixture;
namespace document = quarn_model::document;

// Uses the record reader, not open, so nothing is repaired or completed. A failure is recorded but
// does not stop the test: the caller goes on with a default workbook. The error text is only
// evaluated when the check fails.
Workbook read_ok(std::string_view text) {
  auto wb = document::read_workbook(text);
  EXPECT_TRUE(wb) << wb.error().text();
  return wb ? std::move(*wb) : Workbook{};
}

// The top-level keys of a document in the order they stand.
std::vector<std::string> top_keys(std::string_view text) {
  // Walks the object one key at a time. The value has to be skipped before the next key can be
  // asked for, and the loop ends both on a read error and at the end of the object.
  json::Reader r(text);
  std::vector<std::string> keys;
  EXPECT_TRUE(r.begin_object());
  for (;;) {
    auto k = r.next_key();
    if (!k || !*k) break;
    keys.emplace_back(**k);
    EXPECT_TRUE(r.skip_value());
  }
  return keys;
}

TEST(DocumentRoundTrip, NewWorkbookLayout) {
  const std::string text = document::write_text(Workbook{});
  // Twelve of the record's 18 fields. The other six (show_objects, view, structure_password,
  // phonetics, csv_delimiter and macros) are left out of a new workbook's text.
  EXPECT_EQ(top_keys(text), (std::vector<std::string>{"sheets", "names", "styles", "theme", "date_system", "calc",
                                                       "active_sheet", "props", "protected_structure", "custom_lists",
                                                       "cell_styles", "vba_project"}));
  EXPECT_TRUE(text.starts_with("{\n  \"sheets\": [\n    {\n      \"name\": \"Sheet1\",\n"));
  EXPECT_NE(text.find("\n  \"names\": [],\n"), std::string::npos);
  // Compared character for character, so indentation, key order and the missing final newline are
  // all part of the expected format.
  const std::string tail = R"(  "date_system": "D1900",
  "calc": {
    "mode": "Automatic",
    "iterative": false,
    "max_iterations": 100,
    "max_change": 0.001,
    "precision_as_displayed": false
  },
  "active_sheet": 0,
  "props": {
    "title": "",
    "subject": "",
    "author": "",
    "company": "",
    "keywords": "",
    "description": ""
  },
  "protected_structure": false,
  "custom_lists": [],
  "cell_styles": [],
  "vba_project": null
})";
  EXPECT_TRUE(text.ends_with(tail)) << text.substr(text.size() > 600 ? text.size() - 600 : 0);
  // A new sheet writes neither cell_pictures nor edit_ranges and reads back
  // with none of them.
  EXPECT_EQ(text.find("cell_pictures"), std::string::npos);
  EXPECT_EQ(text.find("edit_ranges"), std::string::npos);
  EXPECT_EQ(document::write_text(read_ok(text)), text);
}

// The fixture sets the keys that a new workbook omits, so this covers their written form too.
// Comparing the rewritten text is the broad check; the field checks after it show which part was
// lost and cover state that the text does not hold.
TEST(DocumentRoundTrip, VariedWorkbookThroughTextAndTree) {
  const Workbook wb = varied_workbook();
  const std::string text = document::write_text(wb);
  for (const char* key : {"show_objects", "view", "structure_password", "phonetics", "csv_delimiter", "cell_pictures",
                          "edit_ranges"})
    EXPECT_NE(text.find(fmt::format("\"{}\":", key)), std::string::npos) << key;
  EXPECT_EQ(text.find("\"macros\""), std::string::npos);

  const Workbook back = read_ok(text);
  EXPECT_EQ(document::write_text(back), text);
  ASSERT_EQ(back.sheet_count(), 3u);
  EXPECT_EQ(back.active_sheet(), 1u);
  EXPECT_EQ(back.names, wb.names);
  EXPECT_EQ(back.styles.styles().size(), wb.styles.styles().size());
  // The record reader leaves the style lookup index unbuilt; it is opening a document that builds
  // it.
  EXPECT_FALSE(back.styles.index_built());
  EXPECT_EQ(back.phonetics, wb.phonetics);
  // A fatal check, because the next line dereferences the pointer.
  ASSERT_TRUE(back.vba_project);
  EXPECT_EQ(*back.vba_project, *wb.vba_project);
  EXPECT_EQ(back.csv_delimiter, wb.csv_delimiter);
  EXPECT_EQ(back.view, wb.view);
  EXPECT_EQ(back.calc, wb.calc);
  EXPECT_EQ(back.props, wb.props);
  const Sheet& s = *back.sheet(0);
  EXPECT_EQ(s.name, wb.sheet(0)->name);
  EXPECT_EQ(s.cols, wb.sheet(0)->cols);
  EXPECT_EQ(s.rows, wb.sheet(0)->rows);
  EXPECT_EQ(s.comments.size(), 2u);
  ASSERT_EQ(s.cell_pictures.size(), 1u);
  // Both sides are dereferenced so that the pictures' contents are compared, not the handles that
  // hold them.
  EXPECT_EQ(*s.cell_pictures.begin()->second, *wb.sheet(0)->cell_pictures.begin()->second);
  EXPECT_EQ(s.print, wb.sheet(0)->print);
  EXPECT_EQ(s.view, SheetViewMode::PageBreakPreview);
  EXPECT_EQ(back.sheet(1)->visibility, Visibility::VeryHidden);
  // Runtime state is not carried: fresh ids, no spills.
  EXPECT_NE(s.id, wb.sheet(0)->id);
  // Even two reads of one text give different sheet ids, so an id cannot serve to match sheets
  // across reads.
  EXPECT_NE(s.id, read_ok(text).sheet(0)->id);
  EXPECT_TRUE(s.spill_values.empty());
  EXPECT_EQ(s.sheet_id, 0u);

  // Through the value tree: keys in byte order, the same records.
  const nlohmann::json tree = document::write_tree(wb);
  // The tree sorts its keys, so active_sheet comes first here and sheets first in the direct text.
  // Reading the sorted form and writing it directly must give the original text, which shows that
  // the reader does not depend on key order.
  const std::string tree_text = json::pretty(tree);
  EXPECT_TRUE(tree_text.starts_with("{\n  \"active_sheet\": 1,\n  \"calc\": {"));
  EXPECT_EQ(document::write_text(read_ok(tree_text)), text);
}

// Two versions hold the same record exactly when the document would write
// them alike (the stored active sheet aside) and their runtime parts agree.
TEST(DocumentRoundTrip, SameRecordComparesWhatIsWritten) {
  const Workbook wb = varied_workbook();
  Workbook copy = wb.clone();
  EXPECT_TRUE(document::same_record(wb, copy));
  // A sheet copied for writing but left as it was is still the same.
  (void)copy.sheet_mut(0);
  EXPECT_TRUE(document::same_record(wb, copy));
  copy.set_active_sheet(wb.active_sheet() + 1);
  EXPECT_TRUE(document::same_record(wb, copy)) << "the stored active sheet is view state";

  // Each change is made to a new clone, so a difference can only come from that change and not
  // from an earlier one.
  const auto differs = [&](const char* what, auto&& change) {
    Workbook other = wb.clone();
    change(other);
    EXPECT_FALSE(document::same_record(wb, other)) << what;
  };
  differs("a cell", [](Workbook& w) { w.sheet_mut(0)->set_value(40, 3, Value::number(1)); });
  // Both ends of assign are inclusive, so 50 to 50 is a single row.
  differs("a row height", [](Workbook& w) {
    features::LineInfo tall;
    tall.size = 99.0f;
    w.sheet_mut(0)->rows.assign(50, 50, tall);
  });
  differs("a merge", [](Workbook& w) { w.sheet_mut(1)->merges.push_back(*RangeRef::parse("H1:H2")); });
  // The id is never written, yet it counts as a runtime part of the record, so a new one makes the
  // two differ.
  differs("a sheet's id", [](Workbook& w) { w.sheet_mut(0)->take_fresh_id(); });
  differs("a name", [](Workbook& w) { w.names.push_back(w.names.empty() ? DefinedName{} : w.names.front()); });
  differs("a sheet more", [](Workbook& w) { w.sheets.push_back(w.sheets.front()); });
}

// Direct text puts 2 before 10, in number order. Tree keys are strings, and "10" sorts before "2"
// because '1' comes before '2'. Both forms must read into the same columns.
TEST(DocumentRoundTrip, LineMapsOrderedByIndexInTextAndByKeyInTree) {
  Workbook wb;
  wb.sheet_mut(0)->cols.set(2, LineInfo{10.0f, false, 0, false, std::nullopt, false});
  wb.sheet_mut(0)->cols.set(10, LineInfo{20.0f, false, 0, false, std::nullopt, false});
  const std::string text = document::write_text(wb);
  EXPECT_LT(text.find("\"2\": {"), text.find("\"10\": {"));
  const std::string tree_text = json::pretty(document::write_tree(wb));
  EXPECT_GT(tree_text.find("\"2\": {"), tree_text.find("\"10\": {"));
  EXPECT_EQ(read_ok(tree_text).sheet(0)->cols, wb.sheet(0)->cols);
}

// A long run of lines is one entry, keyed by its first and last index,
// however many lines it spans; short runs keep a key per line.
TEST(DocumentRoundTrip, LongRunsOfLinesAreOneEntry) {
  Workbook wb;
  // All 16384 columns share one setting and become the single key "0-16383". The two rows below
  // are too short a run for that and keep the keys "4" and "5".
  wb.sheet_mut(0)->cols.assign(0, 16383, LineInfo{20.0f, true, 0, false, std::nullopt, false});
  wb.sheet_mut(0)->rows.assign(4, 5, LineInfo{30.0f, false, 0, false, std::nullopt, true});
  const std::string text = document::write_text(wb);
  EXPECT_NE(text.find("\"0-16383\": {"), std::string::npos);
  EXPECT_NE(text.find("\"4\": {"), std::string::npos);
  EXPECT_NE(text.find("\"5\": {"), std::string::npos);
  // A key for each column would add far more than 1000 characters, so this bound fails if the run
  // is ever written line by line.
  EXPECT_LT(text.size(), document::write_text(Workbook()).size() + 1000);
  const Workbook back = read_ok(text);
  EXPECT_EQ(back.sheet(0)->cols, wb.sheet(0)->cols);
  EXPECT_EQ(back.sheet(0)->rows, wb.sheet(0)->rows);
  EXPECT_EQ(read_ok(json::pretty(document::write_tree(wb))).sheet(0)->cols, wb.sheet(0)->cols);
  // Documents with one key per line read into the same runs.
  std::string per_line = text;
  const std::string info = R"({"size":20.0,"hidden":true,"outline":0,"collapsed":false,"style":null,"custom":false})";
  const auto at = per_line.find("\"0-16383\"");
  // The 9 characters replaced are the quoted key alone. Its value stays behind and now belongs to
  // "16383", giving three touching entries (0, 1 to 16382, and 16383) with equal settings that
  // must merge into one run.
  per_line.replace(at, 9, "\"0\": " + info + ", \"1-16382\": " + info + ", \"16383\"");
  EXPECT_EQ(read_ok(per_line).sheet(0)->cols, wb.sheet(0)->cols);
}

TEST(DocumentRoundTrip, OmittedKeysAndTheirDefaults) {
  Workbook wb;
  // One field that differs from the default brings out the whole view with all four fields, not
  // just the changed one.
  wb.view.tab_ratio = 500;
  std::string text = document::write_text(wb);
  EXPECT_NE(text.find("\"view\": {\n    \"show_sheet_tabs\": true,\n    \"show_horizontal_scroll\": true,\n"
                      "    \"show_vertical_scroll\": true,\n    \"tab_ratio\": 500\n  }"),
            std::string::npos);
  wb.view = {};
  wb.show_objects = ShowObjects::All;
  text = document::write_text(wb);
  EXPECT_EQ(text.find("show_objects"), std::string::npos);
  // The line break and two spaces tie the search to a top-level key, so a key of that name deeper
  // in the document would not match.
  EXPECT_EQ(text.find("\n  \"view\""), std::string::npos);

  // A DefinedName without scope, or with null, is workbook-wide and writes null.
  const auto at = text.find("\"names\": []");
  // Stops the test here if the text is missing; otherwise replace would be given npos and throw.
  ASSERT_NE(at, std::string::npos);
  std::string with_names = text;
  // The 11 characters are the whole of "names": [] with its quotes. The first name has no scope
  // key and the second has a null one.
  with_names.replace(at, 11,
                     R"("names": [{"name":"a","formula":"1","comment":"","hidden":false},)"
                     R"({"name":"b","scope":null,"formula":"2","comment":"","hidden":false}])");
  const Workbook named = read_ok(with_names);
  ASSERT_EQ(named.names.size(), 2u);
  EXPECT_FALSE(named.names[0].scope);
  EXPECT_FALSE(named.names[1].scope);
  EXPECT_NE(document::write_text(named).find("\"scope\": null"), std::string::npos);
}

TEST(DocumentRoundTrip, ReadingVariants) {
  const std::string base = document::write_text(Workbook{});
  // The text ends in a line break and a closing brace, so two characters from the end is just
  // after the last value. The keys added below are ones a new workbook leaves out, so none stands
  // twice.
  auto with = [&](std::string_view extra) {
    std::string t = base;
    t.insert(t.size() - 2, std::string(",\n") + std::string(extra));
    return t;
  };
  // Enumerations as one-key objects with a null value; partial views.
  Workbook a = read_ok(with(R"("show_objects": {"None": null}, "view": {"tab_ratio": 700})"));
  EXPECT_EQ(a.show_objects, ShowObjects::None);
  // Only tab_ratio was given; the three switches take their default of true.
  EXPECT_EQ(a.view, (WorkbookView{true, true, true, 700}));
  // Unknown keys with any well-formed value are skipped.
  Workbook b = read_ok(with(R"("later_key": {"a": [1, {"b": null}], "c": "d"}, "csv_delimiter": 59)"));
  EXPECT_EQ(b.csv_delimiter, std::optional<std::uint8_t>(';'));
  // macros: null, a bare object, an array of two.
  EXPECT_TRUE(read_ok(with(R"("macros": null)")).macro_entries.empty());
  EXPECT_EQ(read_ok(with(R"("macros": {"name": "m"})")).macro_entries.size(), 1u);
  // An entry does not have to be an object: the array [1, 2] is kept as an entry as well.
  const Workbook two = read_ok(with(R"("macros": [{"name": "m"}, [1, 2]])"));
  ASSERT_EQ(two.macro_entries.size(), 2u);
  EXPECT_EQ(two.macro_entries[0].tree()["name"], "m");
  EXPECT_TRUE(two.macro_entries[1].tree().is_array());
  // max_iterations is held to the setter's limits.
  for (const auto& [written, held] : {std::pair{"0", 1u}, {"250", 250u}, {"32768", 32767u}, {"4294967295", 32767u}}) {
    std::string t = base;
    t.replace(t.find("\"max_iterations\": 100"), 21, std::string("\"max_iterations\": ") + written);
    EXPECT_EQ(read_ok(t).calc.max_iterations, held) << written;
  }
  // active_sheet is taken as written.
  std::string far = base;
  // The workbook has one sheet, so index 7 points past the end; the record reader does not check
  // it against the sheet list.
  far.replace(far.find("\"active_sheet\": 0"), 17, "\"active_sheet\": 7");
  EXPECT_EQ(read_ok(far).active_sheet(), 7u);
  // An empty sheet list is accepted by the record reader.
  std::string none = base;
  const auto s0 = none.find("\"sheets\": [");
  const auto s1 = none.find("\n  ],\n  \"names\"");
  // The end mark starts with a line break, two spaces and the bracket, so adding 4 cuts just after
  // the old list and leaves its comma in place.
  none.replace(s0, s1 + 4 - s0, "\"sheets\": []");
  EXPECT_TRUE(read_ok(none).sheets.empty());
}

TEST(DocumentRoundTrip, ArrayForms) {
  const Workbook wb = varied_workbook();
  nlohmann::json tree = document::write_tree(wb);
  // The workbook as an array of its first 14 values, in declared order.
  const char* order[] = {"sheets", "names", "styles", "theme", "date_system", "calc", "show_objects", "active_sheet",
                         "view", "props", "protected_structure", "structure_password", "custom_lists", "cell_styles"};
  nlohmann::json arr = nlohmann::json::array();
  // Position alone tells the reader which field a value is, so the list must follow the declared
  // order. The tree is not const, so a key the fixture did not set would be added as null here
  // instead of failing.
  for (const char* k : order) arr.push_back(tree[k]);
  const Workbook back = read_ok(json::compact(arr));
  EXPECT_TRUE(back.phonetics.empty());
  EXPECT_FALSE(back.vba_project);
  EXPECT_FALSE(back.csv_delimiter);
  EXPECT_EQ(back.names, wb.names);
  // Dropping cell_styles leaves 13 values. Only the last four of the 18 fields may be missing from
  // an array, so this one is refused.
  arr.erase(arr.size() - 1);
  auto short_one = document::read_workbook(json::compact(arr));
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error().message, "invalid length 13, expected struct Workbook with 18 elements");
}

// Without kept entries a save gives the same text as the direct writer. One kept entry is enough
// to switch the whole document to the sorted tree form, which is why it then starts with
// active_sheet and why "b" comes before "version" within the entry.
TEST(DocumentRoundTrip, KeptMacroEntriesGoThroughTheTree) {
  Workbook wb;
  auto saved = document::save(wb);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, document::write_text(wb));

  macros::entries_mut(wb.kept_macro_entries).push_back(macros::Entry::from_tree(nlohmann::json{{"version", 99}, {"b", 1}}));
  saved = document::save(wb);
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->starts_with("{\n  \"active_sheet\": 0,\n  \"calc\": {"));
  EXPECT_NE(saved->find("\"macros\": [\n    {\n      \"b\": 1,\n      \"version\": 99\n    }\n  ]"),
            std::string::npos)
      << *saved;
  // With macros of its own the kept entries come after them.
  wb.macros.make_mut().push_back(macros::Entry::from_tree(nlohmann::json{{"name", "first"}}));
  auto opened = document::open(*document::save(wb));
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->workbook.macros.size(), 2u);
  EXPECT_EQ(opened->workbook.macros.list()[0].tree()["name"], "first");
  EXPECT_EQ(opened->workbook.macros.list()[1].tree()["version"], 99);

  // A macro that fails its check fails the save with that message.
  auto refused = document::save(wb, [](const macros::Entry& e) -> std::optional<std::string> {
    // The check returns a message to refuse an entry and nullopt to accept it. Only the workbook's
    // own macro has a "name", so that is the one refused here.
    if (e.tree().contains("name")) return std::string("Macro `first` is not valid.");
    return std::nullopt;
  });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Macro `first` is not valid.");
}

TEST(DocumentRoundTrip, OpenCompletesTheWorkbook) {
  // Band keys and counts are taken as filed, then repaired: a cell filed in
  // the wrong band comes back at its own row, and the count is recounted.
  std::string text = document::write_text(Workbook{});
  // Has to match the written indentation exactly, since it is searched for as plain text.
  const std::string empty_cells = R"("cells": {
        "bands": {},
        "len": 0
      })";
  const auto at = text.find(empty_cells);
  ASSERT_NE(at, std::string::npos) << text.substr(0, 400);
  text.replace(at, empty_cells.size(),
               R"("cells": {"bands": {"5": {"rows": {"2": {"1": {"value": {"t": "Number", "v": 4.0}, "formula": null, "style": 0}}}}}, "len": 9})");
  auto opened = document::open(text);
  ASSERT_TRUE(opened) << opened.error();
  const Sheet& s = *opened->workbook.sheet(0);
  // One cell was filed with a stated count of 9: the count becomes 1, and the cell is found at row
  // 2, column 1, whatever its band key said.
  EXPECT_EQ(s.cells.len(), 1u);
  ASSERT_NE(s.cells.get(2, 1), nullptr);
  EXPECT_TRUE(opened->workbook.styles.index_built());

  // No sheets: a new workbook that keeps only the macro entries.
  std::string none = document::write_text(Workbook{});
  const auto s0 = none.find("\"sheets\": [");
  const auto s1 = none.find("\n  ],\n  \"names\"");
  none.replace(s0, s1 + 4 - s0, "\"sheets\": []");
  // D1904 is put in so that the D1900 expected below proves the document's own setting was dropped
  // with the rest of the workbook.
  none.replace(none.find("\"date_system\": \"D1900\""), 22, "\"date_system\": \"D1904\"");
  none.insert(none.size() - 2, ",\n  \"macros\": [{\"name\": \"kept\"}]");
  auto fresh = document::open(none);
  ASSERT_TRUE(fresh) << fresh.error();
  ASSERT_EQ(fresh->workbook.sheet_count(), 1u);
  EXPECT_EQ(fresh->workbook.sheet(0)->name, "Sheet1");
  EXPECT_EQ(fresh->workbook.date_system, DateSystem::D1900);
  // The default loader has turned the raw entry into a macro and emptied the raw list.
  ASSERT_EQ(fresh->workbook.macros.size(), 1u);
  EXPECT_TRUE(fresh->workbook.macro_entries.empty());

  // A custom loader gets the entries and gives the warnings.
  auto loaded = document::open(none, [](Workbook& w) {
    std::vector<std::string> warnings{fmt::format("{} entries", w.macro_entries.size())};
    w.macro_entries.clear();
    return warnings;
  });
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->warnings, std::vector<std::string>{"1 entries"});
  EXPECT_TRUE(loaded->workbook.macros.empty());

  auto bad = document::open("{}");
  ASSERT_FALSE(bad);
  // The error is raised at the closing brace, column 2, when the object ends without its first
  // required field.
  EXPECT_EQ(bad.error(), "not a Quarn JSON workbook: missing field `sheets` at line 1 column 2");
}

}  // namespace
}  // namespace document_roundtrip_test
