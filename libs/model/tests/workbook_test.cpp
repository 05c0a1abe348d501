/*
 * Checks a workbook record through its public calls: finding and activating sheets, naming them,
 * looking up defined names and tables, handing out object ids, and keeping copies apart once one
 * is written. Tests usually build a workbook with with_sheets, change it through sheet_mut or the
 * public lists, and compare what the lookups return. Sheet naming is checked along two paths:
 * check_sheet_name answers a proposed name with a message or nothing, while sheet_name::unique
 * turns a raw name into a usable one. No test depends on state left by another.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/sheet_name.h"
#include "model/workbook.h"

namespace workbook_test {

namespace {

using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::DefinedName;
using quarn_model::Sheet;
using quarn_model::SheetRef;
using quarn_model::Workbook;
using quarn_model::macros::Entry;

// Names go in unchecked and in the given order, so a test can build workbooks with equal names
// such as "A" and "a", which check_sheet_name would refuse.
Workbook with_sheets(std::vector<std::string> names) {
  std::vector<SheetRef> list;
  for (auto& n : names) list.push_back(SheetRef::make(Sheet(n)));
  return Workbook(std::move(list));
}

TEST(WorkbookRoot, NewWorkbook) {
  Workbook wb;
  ASSERT_EQ(wb.sheet_count(), 1u);
  EXPECT_EQ(wb.sheet(0)->name, "Sheet1");
  EXPECT_EQ(wb.active_sheet(), 0u);
  // Pointer equality: the active sheet is the very object in the list, not a copy of it.
  EXPECT_EQ(wb.active(), wb.sheet(0));
  EXPECT_EQ(wb.calc.mode, quarn_model::CalcMode::Automatic);
  EXPECT_FALSE(wb.calc.iterative);
  EXPECT_EQ(wb.calc.max_iterations, 100u);
  EXPECT_EQ(wb.calc.max_change, 0.001);
  EXPECT_FALSE(wb.calc.precision_as_displayed);
  EXPECT_TRUE(wb.view.show_sheet_tabs);
  EXPECT_TRUE(wb.view.show_horizontal_scroll);
  EXPECT_TRUE(wb.view.show_vertical_scroll);
  EXPECT_EQ(wb.view.tab_ratio, 600u);
  EXPECT_TRUE(wb.view.is_default());
  EXPECT_EQ(wb.date_system, quarn_core::date::DateSystem::D1900);
  EXPECT_EQ(wb.show_objects, quarn_model::ShowObjects::All);
  EXPECT_EQ(wb.props, quarn_model::DocProps{});
  EXPECT_EQ(wb.styles.size(), 1u);
  EXPECT_TRUE(wb.macros.empty());
  EXPECT_TRUE(wb.macro_entries.empty());
  EXPECT_TRUE(wb.kept_macros().empty());
  EXPECT_FALSE(wb.vba_project);
  EXPECT_FALSE(wb.preserved);
  EXPECT_EQ(quarn_model::workbook::name(quarn_model::CalcMode::AutomaticExceptTables), "AutomaticExceptTables");
  EXPECT_EQ(quarn_model::workbook::debug_repr(quarn_model::CalcMode::Manual), "Manual");
  EXPECT_EQ(quarn_model::sheet::debug_repr(quarn_model::Visibility::VeryHidden), "VeryHidden");
}

TEST(WorkbookRoot, ActiveSheetOutOfRangeIsNone) {
  Workbook wb = with_sheets({"A", "B"});
  wb.set_active_sheet(1);
  EXPECT_EQ(wb.active()->name, "B");
  EXPECT_EQ(wb.active_index(), 1u);
  // 2 is the first index past the end. 1 << 40 has its low 32 bits all zero, so an index narrowed
  // to 32 bits before the range check would wrongly select sheet "A".
  for (uint64_t bad : {2ull, 1ull << 40, ~0ull}) {
    wb.set_active_sheet(bad);
    EXPECT_EQ(wb.active_sheet(), bad);  // stored as given
    EXPECT_EQ(wb.active(), nullptr);
    EXPECT_EQ(wb.active_mut(), nullptr);
    EXPECT_FALSE(wb.active_index());
  }
  EXPECT_EQ(wb.sheet(2), nullptr);
  EXPECT_EQ(wb.sheet_mut(2), nullptr);
}

TEST(WorkbookRoot, FirstVisibleSheet) {
  using V = quarn_model::Visibility;
  struct Case {
    std::vector<V> states;
    std::size_t first;
  };
  const Case cases[] = {
      {{V::Visible}, 0},
      {{V::Hidden, V::Visible}, 1},
      {{V::Hidden, V::VeryHidden, V::Visible, V::Visible}, 2},
      {{V::VeryHidden, V::Hidden}, 0},  // none visible
  };
  for (const Case& c : cases) {
    // All sheets share the name "S", which the constructor accepts; only their visibility matters
    // here.
    Workbook wb = with_sheets(std::vector<std::string>(c.states.size(), "S"));
    for (std::size_t i = 0; i < c.states.size(); ++i) wb.sheet_mut(i)->visibility = c.states[i];
    EXPECT_EQ(wb.first_visible_sheet(), c.first);
  }
  // With no sheets the answer is still 0, so a caller can't take the result as proof that a sheet
  // exists there.
  EXPECT_EQ(Workbook(std::vector<SheetRef>{}).first_visible_sheet(), 0u);
}

TEST(WorkbookRoot, CopiesShareSheetsUntilWritten) {
  Workbook a;
  a.sheet_mut(0)->set_value(0, 0, Value::number(1));
  Workbook b = a;
  EXPECT_TRUE(a.sheets[0].same(b.sheets[0]));
  // sheet_mut separates b's sheet from a's before set_value runs, which is why a still reads 1
  // afterwards.
  b.sheet_mut(0)->set_value(0, 0, Value::number(2));
  EXPECT_FALSE(a.sheets[0].same(b.sheets[0]));
  EXPECT_EQ(a.sheet(0)->value(0, 0), Value::number(1));
  EXPECT_EQ(b.sheet(0)->value(0, 0), Value::number(2));
  EXPECT_EQ(a.sheet(0)->id, b.sheet(0)->id);  // one sheet, two snapshots
  // A sheet no longer shared is written in place.
  const Sheet* before = b.sheet(0);
  // Asking for write access is what triggers a copy, even if nothing is then written. Here b is
  // the only holder, so the address must not change.
  b.sheet_mut(0);
  EXPECT_EQ(b.sheet(0), before);
}

TEST(MacroEntry, HoldsOneValueAsCompactText) {
  // Keys in byte order, the last of repeated keys, no white space.
  auto e = Entry::from_json(R"( {"b": 1, "a": [1, 2.5, "x"], "b": {"c": null}} )");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->json(), R"({"a":[1,2.5,"x"],"b":{"c":null}})");
  // An entry rebuilt from its own parsed tree equals the original, so text and tree can be
  // converted back and forth without loss.
  EXPECT_EQ(*e, Entry::from_tree(e->tree()));
  EXPECT_EQ(e->tree()["a"][2], "x");
  // Empty text, an unclosed object, two values in a row, a trailing comma and a cut-off literal
  // each give an empty result instead of an exception.
  for (const char* bad : {"", "{", "1 2", "[1,]", "nul"}) EXPECT_FALSE(Entry::from_json(bad)) << bad;
}

TEST(WorkbookRoot, CopiesShareMacrosAndKeptParts) {
  Workbook a;
  a.macros.make_mut().push_back(Entry::from_tree(nlohmann::json{{"name", "m"}}));
  // The workbook has kept nothing yet, so entries_mut must supply a writable list even from that
  // starting state.
  quarn_model::macros::entries_mut(a.kept_macro_entries).push_back(Entry::from_tree(nlohmann::json(1)));
  a.vba_project = quarn_model::Shared<quarn_model::workbook::Bytes>::make(quarn_model::workbook::Bytes{1, 2});
  a.macro_entries.push_back(Entry::from_tree(nlohmann::json("raw")));
  Workbook b = a;
  EXPECT_TRUE(a.macros.shares(b.macros));
  EXPECT_TRUE(a.kept_macro_entries.same(b.kept_macro_entries));
  EXPECT_TRUE(a.vba_project.same(b.vba_project));
  EXPECT_EQ(b.macro_entries.size(), 1u);
  // make_mut gives b its own list before the push, leaving a with one entry and b with two.
  b.macros.make_mut().push_back(Entry::from_tree(nlohmann::json{{"name", "n"}}));
  EXPECT_EQ(a.macros.size(), 1u);
  EXPECT_EQ(b.macros.size(), 2u);
  EXPECT_FALSE(a.macros.shares(b.macros));
}

// The lowest number whose name is free wins, in any letter case: "SHEET2" blocks 2, so the answer
// is Sheet3, while a lone "Sheet2" leaves 1 open and gives Sheet1.
TEST(WorkbookSheetNames, NextSheetName) {
  EXPECT_EQ(with_sheets({"Sheet1", "SHEET2"}).next_sheet_name(), "Sheet3");
  EXPECT_EQ(with_sheets({"Sheet2"}).next_sheet_name(), "Sheet1");
  EXPECT_EQ(Workbook().next_sheet_name(), "Sheet2");
}

TEST(WorkbookSheetNames, Rules) {
  Workbook wb = with_sheets({"Sheet1", "Data", "Daten"});
  const std::string blank = "A sheet name can't be blank.";
  const std::string too_long = "A sheet name can't be longer than 31 characters.";
  const std::string chars = "A sheet name can't contain any of these characters: : \\ / ? * [ ]";
  const std::string apostrophe = "A sheet name can't begin or end with an apostrophe.";
  const std::string reserved = "\"History\" is a reserved name.";
  const std::string taken = "That name is already taken. Try a different one.";
  struct Case {
    std::string name;
    std::optional<std::string> message;
  };
  std::string e_acute = "\xC3\xA9";
  // 31 two-byte letters fill the limit exactly and are accepted; one more "x" makes 32 and is
  // refused. A limit counted in bytes would already reject the first.
  std::string thirty_one;
  for (int i = 0; i < 31; ++i) thirty_one += e_acute;  // 62 bytes
  // Order matters where a name breaks several rules: "[History]'" has brackets and a closing
  // apostrophe, and the message about characters comes first. A lone apostrophe is both first and
  // last character.
  std::vector<Case> cases = {
      {"", blank},
      {" ", std::nullopt},
      {thirty_one, std::nullopt},
      {thirty_one + "x", too_long},
      {std::string(32, 'a'), too_long},
      {"a:b", chars},
      {"a\\b", chars},
      {"a/b", chars},
      {"a?b", chars},
      {"a*b", chars},
      {"[x", chars},
      {"x]", chars},
      {"a'b", std::nullopt},
      {"'ab", apostrophe},
      {"ab'", apostrophe},
      {"'", apostrophe},
      {"history", reserved},
      {"HISTORY", reserved},
      {"History1", std::nullopt},
      {"[History]'", chars},  // only the first broken rule is named
      {"DATA", taken},
      {"daten", taken},
      {"Dat", std::nullopt},
      {"Sheet1 ", std::nullopt},  // not trimmed
      {"\xFF\xFE", std::nullopt},  // ill-formed bytes are just characters here
  };
  for (const Case& c : cases) EXPECT_EQ(wb.check_sheet_name(c.name), c.message) << c.name;
  // Renaming a sheet to another spelling of its own name.
  EXPECT_EQ(wb.check_sheet_name("DATA", 1), std::nullopt);
  // Excluding sheet 0 doesn't help, because the match is sheet 1, "Data".
  EXPECT_EQ(wb.check_sheet_name("DATA", 0), taken);
}

// A reader naming many sheets gives each the name `unique` gives against
// the names given before it, whatever the names: the numbers it skips are
// those already given, in any letter case, under stems cut to 25 characters.
TEST(WorkbookSheetNames, GivenNamesAgreeWithUnique) {
  namespace sheet_name = quarn_model::sheet_name;
  // The fixed seed, used with a plain remainder instead of a library distribution, gives the same
  // picks on every run and platform, so a failure can be repeated.
  std::mt19937 rng(20261218);
  // The pool is built to collide: spellings differing in case, names that already carry a number,
  // names with nothing usable in them, and long stems. 25 "x" plus " (2)" is exactly what a second
  // copy of the 30 "x" name would be given.
  const std::vector<std::string> pool = {"Dup",     "dup",     "DUP",     "Dup (2)", "dup (3)", "Dup (3) (2)",
                                         "",        " ",       "a/b",     "Sheet2",  "Sheet1",  std::string(30, 'x'),
                                         std::string(25, 'x') + " (2)", std::string(27, 'X'), "Dup (10)"};
  for (int round = 0; round < 20; ++round) {
    sheet_name::Given given;
    std::vector<std::string> names;
    // The plain reference: a scan over all names given so far in this round, against which the
    // bookkeeping inside Given is compared.
    const auto taken = [&](std::string_view n) {
      for (const std::string& t : names)
        if (quarn_model::workbook::same_name(t, n)) return true;
      return false;
    };
    for (std::size_t i = 0; i < 60; ++i) {
      const std::string& raw = pool[rng() % pool.size()];
      const std::string want = sheet_name::unique(raw, i, taken);
      // Stops at the first mismatch, because from there on the two histories differ and later
      // comparisons would mean nothing.
      ASSERT_EQ(given.unique(raw, i), want) << raw << " at " << i;
      names.push_back(want);
    }
  }
  // Thousands of one name are numbered in turn.
  sheet_name::Given dups;
  EXPECT_EQ(dups.unique("Dup", 0), "Dup");
  // Gives out "Dup (2)" to "Dup (2999)", so the next request gets 3000. "Dup (3001)" is then free
  // and kept as it is, which makes the last request skip from 3001 to 3002.
  for (int n = 2; n < 3000; ++n) dups.unique("Dup", static_cast<std::size_t>(n));
  EXPECT_EQ(dups.unique("DUP", 3000), "DUP (3000)");
  EXPECT_EQ(dups.unique("Dup (3001)", 3001), "Dup (3001)");
  EXPECT_EQ(dups.unique("dup", 3002), "dup (3002)");
}

// A sheet name from a file keeps what a workbook file can hold; what it
// cannot (the characters references use, characters XML cannot carry, a
// length past 31, a name another sheet has) is dropped or numbered.
TEST(WorkbookSheetNames, NamesFromFiles) {
  namespace sheet_name = quarn_model::sheet_name;
  Workbook wb = with_sheets({"Data", "data (2)"});
  struct Case {
    std::string raw;
    std::size_t position;
    std::string name;
  };
  // "DATA" gets 3 because "data (2)" already holds 2. A name with only blanks left falls back to
  // its position plus one, so position 3 gives Sheet4. In the last case the control character goes
  // before the cut to 31; cutting first would leave only 30 letters. The reserved name and outer
  // apostrophes are kept here, though check_sheet_name refuses them.
  const Case cases[] = {
      {"Q1/Q2: [plan]", 0, "Q1Q2 plan"},
      {"DATA", 2, "DATA (3)"},
      {"a\x01\tb\x1F", 0, "a\tb"},
      {"x\xEF\xBF\xBEy\xEF\xBF\xBF", 0, "xy"},  // U+FFFE, U+FFFF
      {"'History'", 0, "'History'"},
      {"history", 0, "history"},
      {" \x01* ", 3, "Sheet4"},
      {std::string(28, 'n') + "\x02" + "nnnn", 0, std::string(31, 'n')},
  };
  for (const Case& c : cases) EXPECT_EQ(sheet_name::unique(c.raw, c.position, quarn_model::sheet_name::taken_in(wb)), c.name) << c.raw;
  // A taken name keeps its first 25 characters before the number.
  Workbook long_names = with_sheets({std::string(31, 'd')});
  // The match ignores case, and the result keeps the spelling of the new name, not of the sheet
  // that holds it: 25 letters plus four characters, 29 in all.
  EXPECT_EQ(sheet_name::unique(std::string(31, 'D'), 0, sheet_name::taken_in(long_names)), std::string(25, 'D') + " (2)");

  // Commands refuse what files have dropped; broken bytes only before
  // anything else looks at the name.
  const std::string unstorable = "A sheet name can't contain a character that a workbook file cannot store";
  EXPECT_EQ(wb.check_sheet_name("a\x01"), unstorable + " (U+0001)");
  EXPECT_EQ(wb.check_sheet_name("a\xEF\xBF\xBF"), unstorable + " (U+FFFF)");
  EXPECT_EQ(wb.check_sheet_name("a\tb"), std::nullopt);
  // An ill-formed byte has no code point, so the message ends without one. check_sheet_name lets
  // such bytes through, as the Rules test shows.
  EXPECT_EQ(sheet_name::unstorable_in("a\xFF"), unstorable);
  EXPECT_EQ(sheet_name::unstorable_in("a\x0B"), unstorable + " (U+000B)");
  EXPECT_EQ(sheet_name::unstorable_in("a\r\n"), std::nullopt);
}

TEST(WorkbookSheetNames, Comparison) {
  Workbook wb = with_sheets({"Daten", "\xC3\xA9t\xC3\xA9"});  // "été"
  EXPECT_EQ(wb.sheet_index("DATEN"), 0u);
  // Only the "T" differs in case, and it folds as an ASCII letter; the accented letters match
  // because their bytes are equal.
  EXPECT_EQ(wb.sheet_index("\xC3\xA9T\xC3\xA9"), 1u);
  EXPECT_FALSE(wb.sheet_index("\xC3\x89T\xC3\x89"));  // "ÉTÉ": accented letters do not fold
  EXPECT_FALSE(wb.sheet_index("Date"));
  Workbook two = with_sheets({"A", "a"});
  EXPECT_EQ(two.sheet_index("a"), 0u);  // the first in tab order
}

TEST(WorkbookNames, LocalBeforeWorkbookWide) {
  Workbook wb = with_sheets({"S1", "S2", "S3"});
  // The second field is the scope: a sheet position for a local name, nullopt for one that holds
  // in the whole workbook.
  wb.names.push_back(DefinedName{"Other", 2, "=3", "", false});
  wb.names.push_back(DefinedName{"Rate", 0, "=1", "", false});
  wb.names.push_back(DefinedName{"RATE", std::nullopt, "=2", "", false});
  ASSERT_NE(wb.name("rate", 0), nullptr);
  EXPECT_EQ(wb.name("rate", 0)->formula, "=1");
  // Sheet 1 has no "Rate" of its own, so the lookup falls through to the workbook-wide one.
  EXPECT_EQ(wb.name("rate", 1)->formula, "=2");
  EXPECT_EQ(wb.name("other", 2)->formula, "=3");
  EXPECT_EQ(wb.name("other", 0), nullptr);  // local to another sheet
  EXPECT_EQ(wb.name("missing", 0), nullptr);
}

TEST(WorkbookNames, TablesAcrossSheets) {
  Workbook wb = with_sheets({"S1", "S2"});
  quarn_model::Table t;
  t.name = "Sales";
  // An unnamed table comes first so that "Sales" sits at position 1 of sheet 1. The result pairs
  // the sheet position with the table position.
  wb.sheet_mut(1)->tables.push_back(quarn_model::Table{});
  wb.sheet_mut(1)->tables.push_back(t);
  EXPECT_EQ(wb.table("SALES"), (std::pair<std::size_t, std::size_t>{1, 1}));
  EXPECT_FALSE(wb.table("Sale"));
}

TEST(WorkbookObjectIds, FreeIds) {
  Workbook wb = with_sheets({"S1", "S2"});
  using Ids = std::vector<uint32_t>;
  EXPECT_EQ(wb.free_object_ids(3), (Ids{1, 2, 3}));
  EXPECT_EQ(wb.next_object_id(), 1u);
  EXPECT_TRUE(wb.free_object_ids(0).empty());

  quarn_model::features::Chart c;
  c.id = 1;
  wb.sheet_mut(0)->charts.push_back(c);
  quarn_model::Table t;
  t.id = 2;
  wb.sheet_mut(1)->tables.push_back(t);
  quarn_model::features::Slicer sl;
  sl.id = 5;
  wb.sheet_mut(1)->slicers.push_back(sl);
  // Ids 1, 2 and 5 are in use across both sheets. Numbering continues above the highest, and the
  // gap at 3 and 4 stays unused while there is room above.
  EXPECT_EQ(wb.free_object_ids(3), (Ids{6, 7, 8}));
  EXPECT_EQ(wb.next_object_id(), 6u);

  Workbook top = with_sheets({"S"});
  quarn_model::Image img;
  // One below the largest 32-bit value, so a single id remains above it and the rest must come
  // from the gaps: 1 and 2, then 4, since the shape holds 3. Results are sorted, which puts the
  // high id last.
  img.id = 4'294'967'294u;
  top.sheet_mut(0)->images.push_back(img);
  quarn_model::Shape sh;
  sh.id = 3;
  sh.kind = quarn_model::ShapeKind::Equation;
  top.sheet_mut(0)->shapes.push_back(sh);
  EXPECT_EQ(top.free_object_ids(3), (Ids{1, 2, 4'294'967'295u}));
  EXPECT_EQ(top.free_object_ids(4), (Ids{1, 2, 4, 4'294'967'295u}));
  // With the highest id at the 32-bit limit there is nothing above it, so every id comes from the
  // gaps.
  top.sheet_mut(0)->images[0].id = 4'294'967'295u;
  EXPECT_EQ(top.free_object_ids(2), (Ids{1, 2}));
  EXPECT_EQ(top.next_object_id(), 1u);

  Workbook tiny = with_sheets({"S"});
  img.id = 1;
  tiny.sheet_mut(0)->images.push_back(img);
  tiny.sheet_mut(0)->images.push_back(img);  // a repeated id counts once
  EXPECT_EQ(tiny.free_object_ids(2), (Ids{2, 3}));
}

TEST(WorkbookSettings, MaxIterationsLimits) {
  quarn_model::CalcSettings c;
  struct Case {
    uint32_t in, stored;
  };
  // Covers both ends and the values just outside them: 0 is raised to 1, and anything above 32'767
  // is lowered to it.
  for (Case k : {Case{0, 1}, Case{1, 1}, Case{500, 500}, Case{32'767, 32'767}, Case{40'000, 32'767}, Case{UINT32_MAX, 32'767}}) {
    c.set_max_iterations(k.in);
    EXPECT_EQ(c.max_iterations, k.stored) << k.in;
  }
}

}  // namespace
}  // namespace workbook_test
