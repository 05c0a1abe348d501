/*
 * Tests how a workbook's macros are loaded, named, saved and read back. Most tests build a
 * workbook through `loaded`, which queues JSON entries and runs `macros::load`; this sorts them
 * into usable macros, newer ones kept aside, and damaged ones that are only counted in a warning.
 * Saving to a package goes through `macros::with_names`, which writes the macros as hidden defined
 * names in a copy of the workbook, and loading takes them out of the names again. The last tests
 * cover the memory estimate and the rules for names and shortcuts.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "engine/base/workbook_data.h"
#include "engine/io/read.h"
#include "engine/io/save.h"
#include "engine/base/macros.h"
#include "engine/base/macro_names.h"
#include "model/workbook.h"
#include "session_support.h"
#include "temp_dir.h"

namespace macros_store_test {
namespace {

using Json = nlohmann::json;
using quarn_model::Workbook;
using quarn_model::macros::Entry;
using quarn_model::workbook::DefinedName;
namespace macros = quarn_engine::macros;
namespace io = quarn_engine::io;

// These are raw strings, so `\"` and `\n` in the first macro are JSON escapes that must survive
// storage, as must the non-ASCII text and the null `params` of the third. The `else` step of the
// second has `command` in place of `type` and `id`, the older shape.
const char* const kMacros[] = {
    R"({"name":"Loop","inputs":[{"name":"Table","header":true,"colTypes":["text","number"]}],
        "steps":[{"type":"repeat","over":"{{Table}}","body":[{"type":"command","id":"cell.set","params":{"ref":"C{{Row}}","value":"x\"\n"}}]}],
        "output":{"anchor":"E1","onConflict":"shiftDown"}})",
    R"({"name":"Check","shortcut":"Ctrl+Shift+M","steps":[{"type":"if","cell":"A1","op":"gt","value":5,
        "then":[{"type":"stop","message":"big","rollback":true}],"else":[{"command":"sheet.insertRows","params":{"at":2}}]}]})",
    R"({"name":"Fails","description":"Stops halfway — über","steps":[{"type":"command","id":"cell.set","params":null},{"type":"stop","message":"no"}]})",
};
// A whole number 7 in `v` marks the entry as newer, so it is kept and not run. A `v` of "2" or
// 2.5, used in a later test, counts as damage instead.
const char* const kNewer = R"({"v":7,"name":"Future","shape":{"z":1,"a":[1,2]}})";

// Lists the usable macros first and the kept ones after them, so comparing two results checks the
// order within each list as well as the text.
std::vector<std::string> texts(const Workbook& wb) {
  std::vector<std::string> out;
  for (const auto& e : wb.macros.list()) out.push_back(e.json());
  for (const auto& e : wb.kept_macros()) out.push_back(e.json());
  return out;
}

// Each entry must be one `Entry::from_json` accepts, because its result is dereferenced unchecked.
// Entries that are valid JSON but no macro, such as `5`, get through here and are refused by
// `macros::load`. `warnings` is replaced, not appended to, so one vector can serve several calls.
Workbook loaded(std::vector<std::string> entries, std::vector<std::string>* warnings = nullptr) {
  Workbook wb;
  for (const auto& e : entries) wb.macro_entries.push_back(*Entry::from_json(e));
  auto w = macros::load(wb);
  if (warnings) *warnings = std::move(w);
  return wb;
}

TEST(MacroStore, SavedAsPackageAndJsonMacrosComeBackByteForByte) {
  std::vector<std::string> warnings;
  Workbook wb = loaded({kMacros[0], kMacros[1], kMacros[2], kNewer}, &warnings);
  ASSERT_EQ(wb.macros.size(), 3u);
  ASSERT_EQ(wb.kept_macros().size(), 1u);
  EXPECT_EQ(warnings, std::vector<std::string>{
                          "1 macro in the workbook was made by a newer version of Quarn: this version can't show or run "
                          "it, and saving keeps it unchanged."});
  // The older step shape reads as a command step.
  EXPECT_NE(wb.macros.list()[1].json().find(R"({"id":"sheet.insertRows","params":{"at":2},"type":"command"})"),
            std::string::npos);
  // The expected texts come from the loaded workbook and not from the literals, since loading
  // rewrites an entry, for example its older step shape.
  const auto before = texts(wb);
  for (const char* path : {"book.xlsx", "book.xlsm", "book.json"}) {
    auto bytes = io::save_bytes(wb, path);
    ASSERT_TRUE(bytes) << path;
    auto opened = io::open_bytes(path, *bytes);
    ASSERT_TRUE(opened) << path;
    EXPECT_EQ(texts(opened->workbook), before) << path;
    // The kept macro is still in the saved file, so opening it gives the same single warning
    // again.
    EXPECT_EQ(opened->warnings.size(), 1u) << path;
    // No data item stays among the names once its macros are read.
    for (const auto& n : opened->workbook.names) EXPECT_FALSE(macros::macro_item(n)) << path << n.name;
  }
}

TEST(MacroStore, SessionSavesAndReopensTheMacros) {
  quarn_engine::testing::TempDir dir;
  auto s = quarn_engine::testing::open(loaded({kMacros[0], kMacros[1], kNewer}));
  const auto before = texts(*s->documents[0].workbook);
  for (const char* name : {"kept.xlsx", "kept.json"}) {
    quarn_engine::testing::ok(*s, "file.saveAs", Json{{"path", dir.path(name)}});
    // A new session shares no documents with the one that saved, so the macros can only come from
    // the file.
    quarn_engine::Session fresh;
    const Json r = quarn_engine::testing::ok(fresh, "file.open", Json{{"path", dir.path(name)}});
    ASSERT_FALSE(fresh.documents.empty()) << name;
    EXPECT_EQ(texts(*fresh.documents.back().workbook), before) << name;
    EXPECT_EQ(r["warnings"].size(), 1u) << name;
  }
}

TEST(MacroStore, DamagedItemsAreCountedAndNothingElseIsLost) {
  Workbook wb = loaded({kMacros[0], kMacros[1], kMacros[2]});
  auto copy = macros::with_names(wb);
  ASSERT_TRUE(copy && *copy);
  auto names = (*copy)->names;
  auto of = [&](std::string_view key) {
    std::vector<DefinedName> out;
    for (const auto& n : names)
      if (n.name.starts_with(key)) out.push_back(n);
    return out;
  };
  // The closing underscore ends the macro's number, so the prefix matches only chunks of macro 0.
  // One match means this short macro fits in a single chunk.
  ASSERT_EQ(of("_gc_macro_0_").size(), 1u);
  // A long macro over several chunks, to lose its middle chunk.
  Json big = Json::parse(kMacros[2]);
  big["name"] = "Big";
  big["description"] = std::string(4000, 'd');
  big["steps"][1]["message"] = std::string(4000, 'm');
  Workbook holder;
  ASSERT_TRUE(quarn_engine::workbook_data::set_many(holder, {{"macro_5", quarn_core::json::compact(big)}}));
  // Two chunks are enough for both cases below: the second alone has no beginning, and the first
  // alone ends in the middle of the JSON.
  ASSERT_GE(holder.names.size(), 2u);

  struct Case {
    const char* what;
    std::vector<DefinedName> damage;
  } cases[] = {
      {"invalid JSON", {{"_gc_macro_7_0", std::nullopt, "\"{not json\"", "Quarn data", true}}},
      {"a missing first chunk", {holder.names[1]}},
      {"a chunk gap that cuts the text", {holder.names[0]}},
      {"a valid JSON value that is no macro", {{"_gc_macro_8_0", std::nullopt, "\"[1,2,3]\"", "Quarn data", true}}},
  };
  for (const auto& c : cases) {
    // The names as a package just read holds them (a save would clear the
    // old items away first).
    Workbook damaged = **copy;
    for (const auto& d : c.damage) damaged.names.push_back(d);
    const auto warnings = macros::load(damaged);
    EXPECT_EQ(texts(damaged), texts(wb)) << c.what;
    // Damaged items leave the names too, although no macro comes of them.
    EXPECT_TRUE(damaged.names.empty()) << c.what;
    EXPECT_EQ(warnings,
              std::vector<std::string>{"1 macro in the workbook couldn't be opened: it is damaged or over the limits "
                                       "(1000 macros, 10000 steps each, Repeat and If nested 4 deep)."})
        << c.what;
  }
}

TEST(MacroStore, LoadNamesLimitsAndOddEntries) {
  std::vector<std::string> warnings;
  Workbook wb = loaded({R"({"name":"Report"})", R"({"name":" report "})", R"({"v":"2","name":"x"})",
                        R"({"v":2.5,"name":"y"})", R"({"steps":[]})", R"({"name":"Deep","steps":[{"type":"repeat","over":"A",
                        "body":[{"type":"repeat","over":"A","body":[{"type":"repeat","over":"A","body":[{"type":"repeat",
                        "over":"A","body":[{"type":"repeat","over":"A","body":[]}]}]}]}]}]})",
                        "5"},
                       &warnings);
  // Only the first two load. The other five have a `v` that is no whole number (two entries), no
  // name, five nested repeats where four are allowed, or a bare number.
  ASSERT_EQ(wb.macros.size(), 2u);
  EXPECT_EQ(macros::entry_name(wb.macros.list()[0]), "Report");
  // The name is trimmed before it is compared without regard to case, so " report " clashes with
  // "Report" and gets a number.
  EXPECT_EQ(macros::entry_name(wb.macros.list()[1]), "report (2)");
  EXPECT_EQ(warnings, std::vector<std::string>{"5 macros in the workbook couldn't be opened: they are damaged or over the "
                                               "limits (1000 macros, 10000 steps each, Repeat and If nested 4 deep)."});
  std::vector<std::string> many(1005, R"({"name":"M"})");
  Workbook full = loaded(many, &warnings);
  EXPECT_EQ(full.macros.size(), 1000u);
  // The first entry stays "M" and the second becomes "M (2)", so the thousandth is "M (1000)". The
  // last 5 of the 1005 are dropped and counted.
  EXPECT_EQ(macros::entry_name(full.macros.list()[999]), "M (1000)");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("5 macros in the workbook couldn't be opened")) << warnings[0];
  EXPECT_EQ(macros::check_room(full), "A workbook can hold at most 1000 macros.");
}

TEST(MacroStore, PackageKeysAvoidVisibleNamesAndOldItemsGo) {
  Workbook wb = loaded({kMacros[2]});
  wb.names.push_back({"_sc_macro_0", std::nullopt, "\"x\"", "", false});
  auto copy = macros::with_names(wb);
  ASSERT_TRUE(copy && *copy);
  EXPECT_EQ((*copy)->names.back().name, "_gc_macro_1_0");
  Workbook old;
  old.names.push_back({"_gc_macro_3_0", std::nullopt, "\"{}\"", "Quarn data", true});
  old.names.push_back({"_gc_macro_abc_0", std::nullopt, "\"{}\"", "Quarn data", true});
  auto cleaned = macros::with_names(old);
  ASSERT_TRUE(cleaned && *cleaned);
  // Old items go even when the workbook has no macros to write. `abc` is not a macro number, so
  // that name is left alone.
  ASSERT_EQ((*cleaned)->names.size(), 1u);
  EXPECT_EQ((*cleaned)->names[0].name, "_gc_macro_abc_0");
}

TEST(MacroStore, MemoryEstimateCountsEveryStep) {
  EXPECT_EQ(macros::estimated_bytes(Workbook().macros), 0u);
  Workbook one = loaded({R"({"name":"M"})"});
  ASSERT_EQ(one.macros.list()[0].json().size(), 105u);
  // 289 is the 105 bytes of JSON plus 184 for the macro itself. The 105 is longer than the input
  // because `json()` writes out more than the name.
  EXPECT_EQ(macros::estimated_bytes(one.macros), 289u);
  Workbook five = loaded({R"({"name":"M","steps":[{"type":"stop"},{"type":"stop"},
      {"type":"repeat","over":"A1:A2","body":[{"type":"stop"},{"type":"stop"}]}]})"});
  // Nested steps count as well: two stops, the repeat and the two stops in its body make 5, at 144
  // bytes each.
  EXPECT_EQ(macros::estimated_bytes(five.macros), 184 + five.macros.list()[0].json().size() + 144 * 5);
}

TEST(MacroNames, FindUniqueAndShortcuts) {
  Workbook wb = loaded({R"({"name":"Macro1"})", R"({"name":"MACRO2","shortcut":"ctrl+shift+m"})"});
  EXPECT_EQ(macros::find(wb, "  macro1 "), 0u);
  EXPECT_EQ(macros::find(wb, "Macro9"), std::nullopt);
  // "MACRO2" takes number 2 despite its case, so the next free name is "Macro3".
  EXPECT_EQ(macros::next_name(wb), "Macro3");
  EXPECT_EQ(macros::check_new_name(wb, "  Sales "), "Sales");
  EXPECT_EQ(macros::check_new_name(wb, "macro2").error(),
            "A macro called \u201cmacro2\u201d already exists. Choose another name.");
  EXPECT_EQ(macros::unique_name(wb, "macro1"), "macro1 (2)");
  // A free name comes back exactly as given, trailing space included, whereas `check_new_name`
  // trims.
  EXPECT_EQ(macros::unique_name(wb, "Fresh Name "), "Fresh Name ");

  macros::Taken taken;
  taken.add("Report");
  EXPECT_EQ(taken.unique("Report"), "Report (2)");
  taken.add("Report (2)");
  taken.add("Report (3)");
  EXPECT_EQ(taken.unique("Report"), "Report (4)");
  EXPECT_EQ(taken.unique(""), "Macro");
  const std::string long_name(255, 'n');
  taken.add(long_name);
  // The base is cut to make room for the 4 characters of " (2)": 251 + 4 keeps the name at 255.
  EXPECT_EQ(taken.unique(long_name), std::string(251, 'n') + " (2)");

  // A letter may stand alone or follow the modifiers in this order only; case and spaces around
  // the letter don't matter, and the result is upper case.
  for (std::string_view yes : {"Ctrl+Shift+k", "CTRL+SHIFT+K", "cmd+shift+ k", "\u2318\u21e7k", "k", " K "})
    EXPECT_EQ(macros::parse_shortcut(yes), 'K') << yes;
  for (std::string_view no : {"Ctrl+K", "Shift+Ctrl+K", "\u21e7\u2318K", "KK", "1", "Ctrl+Shift+", ""})
    EXPECT_EQ(macros::parse_shortcut(no), std::nullopt) << no;
  EXPECT_EQ(macros::shortcut_conflict(wb, "Other", 'f'), "Ctrl+Shift+F is Format Cells (Font) or Filter. Choose another letter.");
  EXPECT_EQ(macros::shortcut_conflict(wb, "Other", 'm'), "Ctrl+Shift+M already runs macro \u201cMACRO2\u201d. Choose another letter.");
  // A macro doesn't conflict with its own shortcut, and its name is matched in any case.
  EXPECT_EQ(macros::shortcut_conflict(wb, "macro2", 'm'), std::nullopt);
}

}  // namespace
}  // namespace macros_store_test
