/*
 * Checks the parts a Session is built from, mostly one at a time: error texts, the command table,
 * selection geometry, history and journal limits, the recorder, recent functions, windows and the
 * script check. Selection tests work on bare sheets filled by a small helper, while journal and
 * window tests use a Session as the owner of the part and call that part directly. Many cases sit
 * right at a limit, so their numbers follow from the budgets: a count, a byte total, or an edge of
 * the sheet. Rows and columns passed as numbers count from zero, while address texts such as B2
 * count from one.
 */
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "core/json.h"
#include "engine/recent.h"
#include "engine/recorder.h"
#include "engine/selection.h"
#include "engine/session.h"
#include "engine/undo.h"
#include "engine/windows.h"
#include "session_support.h"

namespace quarn_engine::testing {
namespace session_parts_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::Sheet;

// The parse result is unwrapped without a check, so pass only literals that are valid addresses.
RangeRef R(std::string_view a1) { return RangeRef::parse(a1).value(); }
CellRef C(std::string_view a1) { return CellRef::parse(a1).value(); }
// Any value would do; the number only makes the cell count as filled for the region and jump
// tests.
void put(Sheet& s, std::string_view a1) {
  const auto c = C(a1);
  s.set_value(c.row, c.col, Value::number(1));
}

// The wording is compared whole, so a changed text has to be changed here too. The confirm and
// approve kinds each name the flag to send when running the command again, and the two flags
// differ.
TEST(EngineErrors, DisplayTexts) {
  const std::pair<EngineError, std::string_view> cases[] = {
      {EngineError::unknown_command("x.y"), "unknown command `x.y`"},
      {EngineError::not_available("a.b", "why"), "command `a.b` is not available right now: why"},
      {error::bad("range", "not a range: `Q`"), "invalid parameters for `range`: not a range: `Q`"},
      {EngineError::no_workbook(), "no workbook open"},
      {EngineError::message("Plain."), "Plain."},
      {EngineError::confirm("Replace?"), "confirm: Replace? (run again with `overwrite: true`)"},
      {EngineError::approve("Run?"), "approve: Run? (run again with `approve: true`)"},
      {EngineError::internal("c.d", "boom"), "internal error in `c.d` (the workbook was kept as it was): boom"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.to_string(), text);
}

// Every row of the command table has a dotted id of its own, found under
// that id, a label, a handler and an availability test. (Which rows a
// group holds is that group's table; the end-to-end tests hold each group's
// rows to `commands --json`.)
TEST(CommandTable, EveryRowIsWellFormedAndFoundById) {
  // Walks the id once, with start set while a segment still lacks its first character. So "a..b"
  // fails at the second dot, "a." fails at the end because start is still set, and "ab" fails for
  // want of a dot. Each segment has to begin with a lowercase letter; capitals and digits may
  // follow.
  const auto dotted = [](std::string_view id) {
    bool start = true;
    for (const char c : id) {
      if (c == '.') {
        if (start) return false;
        start = true;
        continue;
      }
      const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
      if (start ? !lower : !(lower || upper || digit)) return false;
      start = false;
    }
    return !start && id.find('.') != std::string_view::npos;
  };
  // Holds views into the rows' own ids, not copies, so the rows must stay in place while the set
  // is in use.
  std::set<std::string_view> seen;
  Session none;
  const auto rows = cmd::command_specs();
  ASSERT_FALSE(rows.empty());
  for (const auto& r : rows) {
    EXPECT_TRUE(dotted(r.id)) << r.id;
    EXPECT_TRUE(seen.insert(r.id).second) << r.id << " twice";
    // Compares addresses: the lookup has to hand out the listed row itself, not an equal copy.
    // With two rows of one id, the second would fail here as well.
    EXPECT_EQ(cmd::find_command(r.id), &r) << r.id;
    EXPECT_FALSE(r.label.empty()) << r.id;
    EXPECT_NE(r.handler, nullptr) << r.id;
    ASSERT_NE(r.available, nullptr) << r.id;
  }
  // The table starts with the file group's rows.
  EXPECT_EQ(rows.front().id, "file.new");

  // A few rows the shared builder cannot describe alone.
  EXPECT_TRUE(cmd::find_command("data.validate")->is_query());
  const CommandSpec* ranges = cmd::find_command("review.allowEditRanges");
  EXPECT_TRUE(ranges->undoable && !ranges->recorded);
  EXPECT_EQ(cmd::find_command("data.group")->shortcut_mac, "Cmd+Shift+K");
  EXPECT_EQ(cmd::find_command("data.getData")->file_params, "`path` or `text`");
  // An availability test answers nullopt when the command can run and the reason when it cannot.
  // This row runs even without a workbook.
  EXPECT_EQ(cmd::find_command("formulas.moreFunctions")->available(none), std::nullopt);
  Session s;
  s.new_workbook();
  EXPECT_EQ(cmd::find_command("review.nextComment")->available(s), "there are no comments in this workbook");
  // The same row gives a different reason without a workbook: that check has to come before the
  // search for comments, which needs a document to look in.
  EXPECT_EQ(cmd::find_command("review.nextComment")->available(none), "no workbook open");
  EXPECT_EQ(cmd::not_built("macro.run").to_string(),
            "command `macro.run` is not available right now: this command arrives in a later version of quarn-cli");
}

// The rows whose bodies are small adapters of their tables.
TEST(CommandTable, AdapterRows) {
  Session none;
  EXPECT_EQ(ok(none, "home.addIns"),
            (Json{{"addIns", Json::array()}, {"hint", "Use quarn-cli mcp or Automate \u203a scripts"}}));
  // The row sets the category itself, so the "Logical" passed in is overruled and the answer is
  // the one for "Text". The next check does the same with a number as category, which must not be
  // refused either.
  const Json text = ok(none, "formulas.text", Json{{"category", "Logical"}});
  EXPECT_EQ(text, ok(none, "formulas.functions", Json{{"category", "Text"}}));
  EXPECT_EQ(ok(none, "formulas.moreFunctions", Json{{"category", 5}}),
            ok(none, "formulas.functions", Json{{"category", "Statistical"}}));
  // data.flashFill runs edit.flashFill as a command of its own: the same
  // result, and one undo step of the inner command.
  auto s = open();
  ok(*s, "range.setValues",
     Json{{"range", "A1"}, {"values", Json::parse(R"([["ann smith","Ann"],["bob jones",null]])")}});
  // The second session gets its own clone of the filled workbook, so both runs start from the same
  // data and neither sees the other's changes.
  auto t = open(s->active_doc()->workbook->clone());
  const auto direct = t->execute("edit.flashFill", Json{{"range", "B2"}});
  const auto adapted = s->execute("data.flashFill", Json{{"range", "B2"}});
  // Success or failure is accepted here as long as both ways agree; the branches then compare the
  // results and cell B2, or the errors.
  ASSERT_EQ(adapted.has_value(), direct.has_value());
  if (direct) {
    EXPECT_EQ(*adapted, *direct);
    EXPECT_EQ(s->active_doc()->workbook->sheet(0)->value(1, 1), t->active_doc()->workbook->sheet(0)->value(1, 1));
  } else {
    EXPECT_EQ(adapted.error(), direct.error());
  }
  // An effects preset changes nothing: the same workbook, no undo step.
  const auto before = s->active_doc()->workbook;
  const std::size_t undo_before = s->active_doc()->undo.size();
  auto effects = s->execute("pageLayout.themeEffects", Json{{"name", "Glow"}});
  ASSERT_TRUE(effects) << effects.error().message;
  // The command succeeds with a null result even though it changes nothing; it does not report an
  // error.
  EXPECT_TRUE(effects->is_null());
  EXPECT_EQ(s->active_doc()->workbook, before);
  EXPECT_EQ(s->active_doc()->undo.size(), undo_before);
}

TEST(CommandTable, LookupIsExactAndListingShowsAvailability) {
  ASSERT_NE(cmd::find_command("python.set"), nullptr);
  // Neither case nor surrounding blanks are forgiven: a caller has to pass the id exactly as
  // listed.
  EXPECT_EQ(cmd::find_command("Python.set"), nullptr);
  EXPECT_EQ(cmd::find_command(" python.set"), nullptr);
  EXPECT_EQ(cmd::find_command("python.set "), nullptr);
  EXPECT_EQ(cmd::command_specs().data(), cmd::command_specs().data());  // built once
  // The built-in rows keep their places relative to each other.
  std::vector<std::string_view> ids;
  for (const auto& r : cmd::command_specs()) ids.push_back(r.id);
  const std::vector<std::string_view> builtins = {"insert.equation", "equation.edit", "python.set", "python.output",
                                                  "data.forecastSheet", "data.analysisToolPak"};
  std::vector<std::string_view> seen;
  for (auto id : ids)
    if (std::find(builtins.begin(), builtins.end(), id) != builtins.end()) seen.push_back(id);
  // Equal only if each of these ids occurs exactly once and in this order. Other rows may stand
  // between them, so adding a row elsewhere does not break the check.
  EXPECT_EQ(seen, builtins);

  Session s;
  const auto info = cmd::find_command("python.output")->info(s);
  const Json j = info.to_json();
  EXPECT_EQ(j["disabled_reason"], "no workbook open");
  EXPECT_EQ(j["enabled"], false);
  EXPECT_EQ(j["shortcut"], "Ctrl+Alt+Shift+M");
  // A missing shortcut is written as null, while `disabled_reason` is left out altogether once the
  // command is enabled. Readers have to treat the two cases differently.
  EXPECT_TRUE(j["shortcut_mac"].is_null());
  s.new_workbook();
  const Json k = cmd::find_command("data.analysisToolPak")->info(s).to_json();
  EXPECT_FALSE(k.contains("disabled_reason"));
  EXPECT_TRUE(k["shortcut"].is_null());
  EXPECT_EQ(k["label"], "Data Analysis\u2026");
  // On a new workbook each of these answers with its own reason, while has_doc answers with
  // nothing, which means there is no objection.
  EXPECT_EQ(*cmd::can_undo(s), "nothing to undo");
  EXPECT_EQ(*cmd::can_redo(s), "nothing to redo");
  EXPECT_EQ(*cmd::has_clipboard(s), "the clipboard is empty");
  EXPECT_FALSE(cmd::has_doc(s));

  // Every row of the table is built; the printing rows close it.
  std::vector<std::string_view> later;
  for (const auto& r : cmd::command_specs())
    if (r.arrives_later) later.push_back(r.id);
  EXPECT_EQ(later, std::vector<std::string_view>{});
  EXPECT_EQ(ids.back(), "pageLayout.pageSetup");
  // Listing rows and asking for their availability must not mark the document as changed.
  EXPECT_FALSE(s.active_doc()->dirty());
}

// A lookup builds only the part of the table it walks, yet finds for every
// id the row the listing shows first under it.
TEST(CommandTable, LookupFindsTheListedRow) {
  const auto table = cmd::command_specs();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const CommandSpec& listed = table[i];
    const CommandSpec* found = cmd::find_command(listed.id);
    ASSERT_NE(found, nullptr) << listed.id;
    const bool first = std::none_of(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(i),
                                    [&](const CommandSpec& r) { return r.id == listed.id; });
    // A repeated id is still found, but the lookup stops at the first row under it, so later ones
    // have nothing to be compared with.
    if (!first) continue;
    EXPECT_EQ(found->label, listed.label) << listed.id;
    EXPECT_EQ(found->menu, listed.menu) << listed.id;
    EXPECT_EQ(found->shortcut, listed.shortcut) << listed.id;
    EXPECT_EQ(found->shortcut_mac, listed.shortcut_mac) << listed.id;
    EXPECT_EQ(found->params, listed.params) << listed.id;
    EXPECT_EQ(found->file_params, listed.file_params) << listed.id;
    EXPECT_EQ(found->available, listed.available) << listed.id;
    EXPECT_EQ(found->handler, listed.handler) << listed.id;
    EXPECT_EQ(found->recorded, listed.recorded) << listed.id;
    EXPECT_EQ(found->undoable, listed.undoable) << listed.id;
  }
}

TEST(Selection, CycleExtendAndText) {
  struct Case {
    std::string_view from;
    bool forward, by_row;
    std::string_view to;
  } cases[] = {{"C2", true, true, "B3"}, {"C3", true, true, "B2"}, {"B2", false, true, "C3"},
               {"B3", true, false, "C2"}, {"C3", true, false, "B2"}, {"A9", true, true, "B2"}};
  // The range is B2:C3. Going forward by rows, C2 runs off the end of its row to B3, and C3 wraps
  // to B2; going back, B2 wraps to C3. By columns, B3 continues at C2. An active cell outside the
  // range, such as A9, restarts at B2.
  for (const auto& c : cases) {
    Selection s = Selection::range(R("B2:C3"));
    s.active = C(c.from);
    s.cycle(c.forward, c.by_row);
    EXPECT_EQ(s.active.a1(), c.to) << c.from;
  }
  Selection one = Selection::at(4, 4);
  // A single cell has nowhere to go, so the active cell stays at E5.
  one.cycle(true, true);
  EXPECT_EQ(one.active, C("E5"));

  Selection s{C("B2"), C("B2"), {R("A1"), R("B2")}};
  // Row 4 and column 3 from zero are D5. Only the last range is replaced, by the one spanning the
  // anchor B2 and D5; A1 stays as it is.
  s.extend_to(4, 3);
  EXPECT_EQ(s.text(), "A1,B2:D5");
  s.anchor = C("E6");
  // The anchor now lies below and to the right of the target, so the corners have to be put in
  // order: the range is D5:E6, not E6:D5.
  s.extend_to(4, 3);
  EXPECT_EQ(s.text(), "A1,D5:E6");
  // Whole columns and whole rows keep their short form in the text.
  EXPECT_EQ((Selection{C("A1"), C("A1"), {R("B2"), R("A:C"), R("1:5")}}).text(), "B2,A:C,1:5");
  EXPECT_EQ(Selection::a1().to_json().dump(),
            R"({"active":{"col":0,"row":0},"anchor":{"col":0,"row":0},"ranges":[{"end":{"col":0,"row":0},"start":{"col":0,"row":0}}]})");
}

TEST(Selection, ExpandMerges) {
  Sheet sh("S");
  sh.merges = {R("B3:C3"), R("C1:C2")};
  Selection s = Selection::range(R("B2:B3"));
  s.expand_merges(sh);
  EXPECT_EQ(s.text(), "B1:C3");
  // In this order one pass is not enough. B2:B3 does not touch C1:C2 at first; B3:C3 then widens
  // it to B2:C3, and only now does C1:C2 overlap and pull the top up to row 1. The expansion has
  // to repeat until nothing grows.
  std::reverse(sh.merges.begin(), sh.merges.end());
  Selection t = Selection::range(R("B2:B3"));
  t.expand_merges(sh);
  EXPECT_EQ(t.text(), "B1:C3");
  Selection col = Selection::range(R("A:A"));
  sh.merges = {R("A2:B2")};
  // A whole column is not widened by a merge that crosses its edge; otherwise selecting column A
  // here would give A:B.
  col.expand_merges(sh);
  EXPECT_EQ(col.text(), "A:A");
}

TEST(Selection, CurrentRegion) {
  Sheet sh("S");
  // With nothing filled around it, the region is the cell itself.
  EXPECT_EQ(selection::current_region(sh, 5, 5), R("F6"));
  for (auto a : {"A1", "B1", "A2", "B2", "A3", "B3", "D1"}) put(sh, a);
  // Column C is empty, so D1 is cut off from the block even though it is in the same row as its
  // top.
  EXPECT_EQ(selection::current_region(sh, 0, 0).a1(), "A1:B3");
  // C4 touches B3 only at a corner, which is enough to grow the region to A1:C4. Column D now lies
  // next to it, so D1 joins too and the result is A1:D4.
  put(sh, "C4");
  EXPECT_EQ(selection::current_region(sh, 0, 0).a1(), "A1:D4");
  // A format-only cell is not data.
  Sheet f("F");
  f.set_style(1, 1, 3);
  // The search must not step past the last row or column when it looks at the neighbours of the
  // corner cell.
  EXPECT_EQ(selection::current_region(f, 0, 0), R("A1"));
  EXPECT_EQ(selection::current_region(f, quarn_core::addr::kLastRow, quarn_core::addr::kLastCol),
            RangeRef::cell(CellRef{quarn_core::addr::kLastRow, quarn_core::addr::kLastCol}));
}

TEST(Selection, Jump) {
  Sheet sh("S");
  for (auto a : {"A1", "A2", "A3", "A4", "A5", "A10"}) put(sh, a);
  // The last two arguments are the row and column direction. From inside a filled run the jump
  // stops at its last cell, A5. From that end it crosses the gap to the next filled cell, A10, and
  // with nothing beyond it goes to the last row of the sheet.
  EXPECT_EQ(selection::jump(sh, 0, 0, 1, 0).a1(), "A5");
  EXPECT_EQ(selection::jump(sh, 4, 0, 1, 0).a1(), "A10");
  EXPECT_EQ(selection::jump(sh, 9, 0, 1, 0).a1(), "A1048576");
  // At the edge, or with no direction at all, the jump stays where it is rather than running out
  // of the sheet or looping.
  EXPECT_EQ(selection::jump(sh, 0, 0, -1, 0).a1(), "A1");
  EXPECT_EQ(selection::jump(sh, 3, 0, 0, 0).a1(), "A4");
  EXPECT_EQ(selection::jump(sh, 6, 0, 0, 1).a1(), "XFD7");
  // A formula whose value is empty is not filled.
  sh.set_cell(5, 0, quarn_model::Cell::with_formula(quarn_model::Formula::make("=Z1")));
  EXPECT_EQ(selection::jump(sh, 4, 0, 1, 0).a1(), "A10");
  Sheet empty("E");
  EXPECT_EQ(selection::jump(empty, 3, 3, 0, -1).a1(), "A4");
}

TEST(History, TrimRule) {
  undo::History h;
  // One entry more than the limit of 100, each of them tiny, so only the count can force the cut.
  // The oldest, "0", goes and "1" becomes the front.
  for (int i = 0; i < 101; ++i) h.push_back(HistoryEntry{std::to_string(i), {}, nullptr, 10});
  undo::trim(h);
  ASSERT_EQ(h.size(), 100u);
  EXPECT_EQ(h.front().label, "1");
  // Here the size decides: 200 MiB push out all the older entries, but the newest one stays
  // however large it is.
  h.push_back(HistoryEntry{"big", {}, nullptr, 200ull << 20});
  undo::trim(h);
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h.front().label, "big");
  // A tail bound leaves the entries below it alone.
  undo::History t;
  for (int i = 0; i < 5; ++i) t.push_back(HistoryEntry{std::to_string(i), {}, nullptr, 100ull << 20});
  // Of five entries of 100 MiB, the bound of 3 lets only "3" and "4" be dropped. The newest has to
  // stay, so "3" goes and four entries remain, even though they are far larger together.
  undo::trim(t, 3);
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t.back().label, "4");
}

TEST(History, EntrySizeCountsOnlyUnsharedSheets) {
  Workbook wb;
  for (int i = 1; i < 10; ++i) wb.sheets.push_back(quarn_model::SheetRef::make(Sheet(wb.next_sheet_name())));
  for (std::uint32_t r = 0; r < 200; ++r) wb.sheet_mut(3)->set_value(r, 0, Value::text("some text here"));
  auto before = std::make_shared<Workbook>(wb);
  Workbook after = before->clone();
  // Writing through sheet_mut gives the clone its own copy of sheet 3, while the other sheets
  // remain shared with the older workbook.
  after.sheet_mut(3)->set_value(0, 1, Value::number(1));
  // A changed sheet adds 1024 and the bytes its cells no longer share with the newer version. The
  // 840 is there in any case, as the check with no changed sheet shows.
  const auto expected = 840 + 1024 + before->sheet(3)->cells.retained_bytes_against(after.sheet(3)->cells);
  EXPECT_EQ(undo::retained_bytes(*before, after), expected);
  // A sheet added later shares every old sheet.
  Workbook added = before->clone();
  added.sheets.push_back(quarn_model::SheetRef::make(Sheet("New")));
  EXPECT_EQ(undo::retained_bytes(*before, added), 840u);
}

TEST(Journal, ParamsFilter) {
  const Json p = {{"password", 1}, {"value", 2}, {"sheetPassword", 3}, {"Password", 4}, {"PASSWORD", 5},
                  {"passwordHint", 6}};
  // A key is dropped when it ends in `password` or `Password`. So `sheetPassword` goes, while
  // `PASSWORD` and `passwordHint` stay: the spelling has to match and the word has to come last.
  EXPECT_EQ(undo::journal_params(p), (Json{{"value", 2}, {"PASSWORD", 5}, {"passwordHint", 6}}));
  EXPECT_EQ(undo::journal_params(Json("text")), Json("text"));
  EXPECT_EQ(undo::journal_params(Json::array({Json{{"password", 1}}})), Json::array({Json::object()}));
  // The text form and the filtered tree have to agree for each shape of input, since an entry may
  // be stored in one form and read in the other.
  for (const Json& j : {p, Json("text"), Json::array({Json{{"password", 1}}}), Json{{"values", Json::array({1, "=A1"})}}})
    EXPECT_EQ(undo::journal_text(j), quarn_core::json::compact(undo::journal_params(j)));
}

TEST(Journal, CutsAtTenThousandAndKeepsTheMark) {
  Session s;
  s.journal.set_mark(6000);
  for (int i = 0; i < 10001; ++i) s.journal.append("cell.set", Json{{"i", i}});
  // The 10001st entry goes over the limit and the journal is cut to its newest 5000. That drops
  // 5001 entries, so the front one has i = 5001 and the mark moves from 6000 to 999.
  ASSERT_EQ(s.journal.size(), 5000u);
  EXPECT_EQ((*quarn_core::json::parse(s.journal.front().second))["i"], 5001);
  EXPECT_EQ(*s.journal.mark(), 999u);
  // The byte total is kept beside the single sizes, so each cut has to lower it by exactly what it
  // removes.
  std::uint64_t sum = 0;
  for (auto n : s.journal.sizes()) sum += n;
  EXPECT_EQ(sum, s.journal.bytes());
  s.journal.truncate(10);
  EXPECT_EQ(s.journal.size(), 10u);
  // A mark beyond the new end is pulled back to it: 999 becomes 10.
  EXPECT_EQ(*s.journal.mark(), 10u);
}

TEST(Journal, ByteCut) {
  Session s;
  // Each entry takes a little over 7 MiB. Nine make 63 MiB and stay; the tenth makes 70 and goes
  // over the limit of 64.
  const std::string chunk(7u << 20, 'x');
  for (int i = 0; i < 9; ++i) s.journal.append("cell.set", Json{{"t", chunk}});
  EXPECT_GT(s.journal.bytes(), 56u << 20);  // not yet over 64 MiB
  s.journal.append("cell.set", Json{{"t", chunk}});  // 70 MiB: cut back
  // The cut goes down to 32 MiB, not just below the limit. Four entries of 7 MiB come to 28 and
  // fit, a fifth would make 35.
  EXPECT_LE(s.journal.bytes(), 33'554'432u);
  EXPECT_EQ(s.journal.size(), 4u);
  Session one;
  one.journal.append("x", Json{{"t", std::string(65u << 20, 'y')}});
  // The newest entry is kept even when it exceeds the budget on its own, so the last command can
  // still be read.
  EXPECT_EQ(one.journal.size(), 1u);
}

// An entry over the whole budget on its own is kept as a tree until read:
// every read must see it as if it had been printed when it came.
TEST(Journal, AnEntryOverTheBudgetReadsAsIfPrinted) {
  const std::string chunk(1u << 20, 'z');
  Json big = Json::object();
  big["password"] = "hunter2";
  big["rows"] = Json::array();
  // 66 rows of 1 MiB of text each put this single entry over the 64 MiB budget.
  for (int i = 0; i < 66; ++i) big["rows"].push_back(Json::array({chunk, i, 2.5, nullptr, true}));
  const std::string text = undo::journal_text(big);

  Session s;
  s.journal.append("cell.set", Json{{"i", 1}});
  s.journal.append("cell.set", Json{{"i", 2}});
  s.journal.set_mark(1);
  s.journal.append("range.setValues", big);
  ASSERT_EQ(s.journal.size(), 1u);
  // Both small entries are dropped to make room. The mark stood between them, so it ends at the
  // start of what is left.
  EXPECT_EQ(*s.journal.mark(), 0u);
  EXPECT_EQ(s.journal.back().first, "range.setValues");
  EXPECT_EQ(s.journal.back().second, text);
  EXPECT_EQ(s.journal.back().second.find("hunter2"), std::string::npos);
  // The size of ["range.setValues",text].
  EXPECT_EQ(s.journal.sizes(), std::vector<std::uint64_t>{text.size() + 20});
  EXPECT_EQ(s.journal.bytes(), text.size() + 20);

  // Unread, it is cut by the next entry as it would be once printed, and
  // with any cut of the journal.
  Session t;
  t.journal.append("range.setValues", big);
  t.journal.append("cell.set", Json{{"i", 3}});
  ASSERT_EQ(t.journal.size(), 1u);
  EXPECT_EQ(t.journal[0].second, R"({"i":3})");
  // The total must now hold the small entry alone, so the large one has to be subtracted by its
  // full size although its text was never read.
  EXPECT_EQ(t.journal.bytes(), t.journal.sizes()[0]);
  t.journal.append("range.setValues", std::move(big));
  t.journal.truncate(0);
  EXPECT_TRUE(t.journal.empty());
  EXPECT_EQ(t.journal.bytes(), 0u);
}

// An entry whose text a producer makes reads as the tree it stands for,
// printed at once under the budget and only when read over it; cut unread,
// its text is never made.
TEST(Journal, AProducedEntryReadsAsItsTree) {
  const std::string chunk(1u << 20, 'z');
  const Json big = [&] {
    Json rows = Json::array();
    for (int i = 0; i < 66; ++i) rows.push_back(Json::array({chunk, i, nullptr}));
    return Json{{"values", std::move(rows)}};
  }();
  // The small tree contains a quote that has to be escaped, so its printed length differs from its
  // raw length.
  const Json small = {{"range", "A1"}, {"values", Json::array({Json::array({"a\"b", 1.5, true})})}};
  for (const Json* params : {&small, &big}) {
    const std::string text = undo::journal_text(*params);
    int made = 0;
    // Counts its calls through the reference, while the text is held by value so that each
    // producer copy has its own.
    auto produce = [&made, text] {
      ++made;
      return text;
    };
    Session tree, produced;
    for (Session* s : {&tree, &produced}) {
      s->journal.append("cell.set", Json{{"i", 1}});
      s->journal.set_mark(1);
    }
    tree.journal.append("range.setValues", *params);
    // The size given with the producer is 20 bytes short of the text, and for the big tree still
    // above the budget. The sizes checked below must equal those of the printed tree all the same.
    produced.journal.append("range.setValues", produce, text.size() - 20);
    EXPECT_EQ(made, params == &small ? 1 : 0);
    EXPECT_EQ(*produced.journal.mark(), *tree.journal.mark());
    EXPECT_EQ(produced.journal.sizes(), tree.journal.sizes());
    EXPECT_EQ(produced.journal.bytes(), tree.journal.bytes());
    ASSERT_EQ(produced.journal.size(), tree.journal.size());
    for (std::size_t i = 0; i < tree.journal.size(); ++i) EXPECT_EQ(produced.journal[i], tree.journal[i]);
    // The loop has read the entry by now. For the big tree that is what made the text, and further
    // reads have to use the same text instead of calling the producer again.
    EXPECT_EQ(made, 1);
    // Unread, it goes with the next entry as the tree does.
    produced.journal.append("range.setValues", produce, text.size() - 20);
    tree.journal.append("range.setValues", *params);
    produced.journal.append("cell.set", Json{{"i", 2}});
    tree.journal.append("cell.set", Json{{"i", 2}});
    // The small text is printed on arrival, so its second append raises the count to 2. The big
    // one is pushed out unread by the next entry, and its count stays at 1.
    EXPECT_EQ(made, params == &small ? 2 : 1);
    EXPECT_EQ(produced.journal.sizes(), tree.journal.sizes());
    ASSERT_EQ(produced.journal.size(), tree.journal.size());
    EXPECT_EQ(produced.journal.back(), tree.journal.back());
  }
}

TEST(Journal, SizesAreThoseOfTheCompactText) {
  const Json p = {{"text", "tab\t \"quoted\" \u00e9"}, {"list", Json::array({1.5, nullptr, true})}};
  Session s;
  s.journal.append("cell.set\u00e9", p);
  ASSERT_EQ(s.journal.sizes().size(), 1u);
  // Sizes count the bytes of the printed pair of id and parameters, so escaped tabs and quotes and
  // characters of several bytes count as they appear in the text.
  EXPECT_EQ(s.journal.sizes()[0], quarn_core::json::compact(Json::array({"cell.set\u00e9", p})).size());

  record::Recorder r(9);
  ASSERT_TRUE(r.push(RecordedStep{}));
  const std::uint64_t step = r.bytes();
  r.attach_ran({});
  // An empty list costs the two bytes of its brackets.
  EXPECT_EQ(r.bytes(), step + 2);
  const record::RanList ran = {{"a\"b", p}, {"c", Json::object()}};
  r.attach_ran(ran);
  const Json list = Json::array({Json::array({"a\"b", p}), Json::array({"c", Json::object()})});
  // The new list replaces the empty one attached before: its full printed size is added to the
  // bare step, not on top of those two bytes.
  EXPECT_EQ(r.bytes(), step + quarn_core::json::compact(list).size());
}

TEST(Recent, NoteAndPush) {
  Session s;
  EXPECT_EQ(s.prefs.recent_functions, recent::defaults());
  auto& l = s.prefs.recent_functions;
  recent::note(l, "cell.set", Json{{"input", "=round(A1,0)+_xlfn.IFS(TRUE,1)+SUM(1)"}});
  // The functions of one formula go to the front in the order they are written, in capitals and
  // without the `_xlfn.` prefix. TRUE has no parenthesis after it and is no function call. SUM was
  // listed already and moves up instead of appearing twice, and the list is cut to ten.
  EXPECT_EQ(l, (std::vector<std::string>{"ROUND", "IFS", "SUM", "AVERAGE", "IF", "COUNT", "MAX", "MIN", "SUMIF",
                                         "XLOOKUP"}));
  // None of these calls a function: plain text, a number, a negative number that merely starts
  // like a formula, and a formula that uses a name.
  for (auto t : {"hello", "42", "-5", "=MyName+1"}) {
    const auto copy = l;
    recent::note(l, "cell.set", Json{{"input", t}});
    EXPECT_EQ(l, copy) << t;
  }
  // A leading plus sign starts a formula just as an equals sign does.
  recent::note(l, "cell.set", Json{{"input", "+ABS(1.5)"}});
  EXPECT_EQ(l.front(), "ABS");
  recent::note(l, "range.setValues",
               Json{{"values", Json::array({Json::array({"=A1", "=SUM(1)"}), Json::array({"=MAX(1)"})})}});
  // The cells are noted one after another, so the function of the last cell, MAX, ends up in front
  // of SUM from the cell before it.
  EXPECT_EQ(l[0], "MAX");
  EXPECT_EQ(l[1], "SUM");
  const auto copy = l;
  // Evaluating a formula writes no cell, so it leaves the list alone even though it calls ABS.
  recent::note(l, "formulas.evaluate", Json{{"formula", "=ABS(1)"}});
  EXPECT_EQ(l, copy);
  EXPECT_EQ(l.size(), 10u);
}

TEST(Recorder, LimitsCutBackAndToggles) {
  record::Recorder r(7);
  RecordedStep st;
  st.id = "cell.set";
  st.doc = 1;
  EXPECT_TRUE(r.push(st));
  st.doc = 2;
  EXPECT_TRUE(r.push(st));
  const auto mark = r.mark();
  st.doc = 1;
  EXPECT_TRUE(r.push(st));
  r.attach_ran({{"cell.set", Json::object()}});
  st.doc = 2;
  EXPECT_TRUE(r.push(st));
  r.attach_ran({{"a", 1}});
  // Removes what document 1 recorded since the mark, which is step 2. Steps 0 and 1 lie before the
  // mark and step 3 belongs to document 2, so these stay under their own numbers.
  r.cut_back(mark, 1);
  ASSERT_EQ(r.steps().size(), 3u);
  EXPECT_EQ(r.step_numbers(), (std::vector<std::uint64_t>{0, 1, 3}));
  ASSERT_EQ(r.ran().size(), 1u);
  // The attached lists are found by position, not by step number: step 3 has moved to position 2
  // and its list has to move with it.
  EXPECT_TRUE(r.ran().contains(2));
  // Without a mark the whole recording is searched, so both steps of document 2 go and only the
  // first step is left.
  r.cut_back(std::nullopt, 2);  // a group from before the recording
  EXPECT_EQ(r.steps().size(), 1u);

  record::Recorder big(8);
  RecordedStep huge;
  huge.params = std::string(67'108'864, 'x');
  EXPECT_FALSE(big.push(huge));
  EXPECT_EQ(big.dropped(), 1u);
  // Once a step has been refused for its size, even an empty one is refused. The recording stops
  // there instead of going on with a gap, and each refusal is counted.
  EXPECT_FALSE(big.push(RecordedStep{}));
  EXPECT_EQ(big.dropped(), 2u);

  using record::with_toggle_state;
  // A toggle called without a state is recorded with the state it reached, so a replay sets that
  // state rather than flipping whatever it finds. A state given by the caller wins, and a result
  // that is not a boolean is ignored.
  EXPECT_EQ(with_toggle_state("home.bold", Json::object(), Json{{"on", true}}), (Json{{"on", true}}));
  EXPECT_EQ(with_toggle_state("home.bold", Json{{"on", false}}, Json{{"on", true}}), (Json{{"on", false}}));
  EXPECT_EQ(with_toggle_state("home.bold", nullptr, Json{{"on", true}}), (Json{{"on", true}}));
  EXPECT_EQ(with_toggle_state("home.bold", Json::object(), Json{{"on", 1}}), Json::object());
  // Here the result's `output` is recorded under the parameter name `mode`.
  EXPECT_EQ(with_toggle_state("python.output", Json::object(), Json{{"output", "object"}}),
            (Json{{"mode", "object"}}));
}

TEST(Windows, TitlesViewsAndClosing) {
  Session s;
  s.new_workbook();
  DocState* d = s.doc().value();
  const auto w1 = *s.documents.current_window();
  EXPECT_EQ(*s.documents.window_title(w1), "Book1");
  const auto w2 = s.documents.new_window().value();
  // The number after the title appears only when the workbook has more than one window.
  EXPECT_EQ(*s.documents.window_title(w1), "Book1:1");
  EXPECT_EQ(*s.documents.window_title(w2), "Book1:2");
  d->selection = Selection::at(4, 4);
  // The document holds the selection of its live window. Activating another window puts that
  // selection aside and loads the other's, here still A1, and coming back restores E5.
  s.documents.activate_window(w1);
  EXPECT_EQ(d->selection, Selection::a1());
  s.documents.activate_window(w2);
  EXPECT_EQ(d->selection, Selection::at(4, 4));
  EXPECT_FALSE(d->dirty());
  s.documents.hide_window(w2);
  EXPECT_EQ(*s.documents.current_window(), w1);
  s.documents.hide_window(w1);
  EXPECT_EQ(*s.documents.current_window(), w1);  // every window hidden: no change
  s.documents.unhide_window(w2);
  s.close_window(w2);  // the live window: the other's view comes back
  EXPECT_EQ(d->selection, Selection::a1());
  EXPECT_EQ(s.documents.window_list().size(), 1u);
  // The document goes with its last window, so d must not be used after this line.
  s.close_window(w1);
  EXPECT_TRUE(s.documents.empty());
  EXPECT_FALSE(s.documents.current_window());
  EXPECT_FALSE(s.doc());
}

TEST(Windows, NewWorkbookNumbersAndSheets) {
  Session s;
  s.new_workbook();
  s.new_workbook();
  s.new_workbook();
  EXPECT_EQ(s.documents[2].title, "Book3");
  s.documents[0].path = "/tmp/x.xlsx";
  // Once a path is set, the file name takes the place of the title.
  EXPECT_EQ(s.documents[0].display_title(), "x.xlsx");
  s.prefs.new_sheets = 1000;
  s.new_workbook();
  // The first document now shows as x.xlsx, so the name Book1 is free to be given out again.
  EXPECT_EQ(s.documents.back().title, "Book1");
  // The 1000 sheets asked for in the preferences are cut to 255.
  EXPECT_EQ(s.documents.back().workbook->sheet_count(), 255u);
  // Closing a document that is not current keeps the current window.
  const auto cur = *s.documents.current_window();
  // Closing the first document moves the others down by one position. The current window is known
  // by id and stays the same, while the active position has to follow to the new last place.
  s.close_document(0);
  EXPECT_EQ(*s.documents.current_window(), cur);
  EXPECT_EQ(s.active_position(), s.documents.size() - 1);
}

TEST(Windows, SwitchingSheetsKeepsSelectionsAndStaysClean) {
  Session s;
  s.prefs.new_sheets = 2;
  s.new_workbook();
  DocState& d = *s.doc().value();
  d.selection = Selection::at(2, 2);
  d.wb_switch_sheet(1);
  EXPECT_EQ(d.selection, Selection::a1());
  // There is no sheet 5, so the call changes nothing and sheet 1 stays active.
  d.wb_switch_sheet(5);
  EXPECT_EQ(d.active_sheet, 1u);
  d.wb_switch_sheet(0);
  // Each sheet gets back the selection it had when it was left, and moving between sheets does not
  // count as a change to the workbook.
  EXPECT_EQ(d.selection, Selection::at(2, 2));
  EXPECT_FALSE(d.dirty());
}

TEST(Windows, Targets) {
  using windows::target_from_json;
  // A bad `doc` is an error even though `window` is valid on its own, so both keys are checked
  // before one is chosen.
  auto a = target_from_json(Json{{"window", 3}, {"doc", "x"}});
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().to_string(), "`doc` must be a window or workbook id number");
  auto b = target_from_json(Json{{"window", nullptr}, {"doc", 2}});
  // Two layers: the outer one tells whether the input was valid, the inner one whether it named a
  // target. A null `window` counts as not given, so `doc` decides.
  ASSERT_TRUE(b && *b);
  EXPECT_EQ(std::get<windows::TargetDoc>(**b).id, 2u);
  // Ids have to be whole numbers of zero or more; 3.0 is refused although its value is whole.
  EXPECT_FALSE(target_from_json(Json{{"window", 3.0}}));
  EXPECT_FALSE(target_from_json(Json{{"window", -1}}));
  // No key at all is valid and means no target.
  EXPECT_FALSE(*target_from_json(Json::object()));
  // The prefix counts with its dot, so "window" alone does not match. The row `view.hideWindow`
  // lacks the prefix and is recognized all the same.
  EXPECT_TRUE(windows::is_window_command("window."));
  EXPECT_FALSE(windows::is_window_command("window"));
  EXPECT_TRUE(windows::is_window_command("view.hideWindow"));
  Session s;
  EXPECT_EQ(s.documents.target_window(std::nullopt).error().to_string(), "no workbook open");
  EXPECT_EQ(s.documents.target_window(windows::TargetWindow{9}).error().to_string(), "no open window has id 9");
  EXPECT_EQ(s.documents.target_window(windows::TargetDoc{9}).error().to_string(), "no open workbook has id 9");
}

// The answer is yes when the workbook has no `_sc_scripts` name, or when that name is a quoted
// text holding an empty JSON object. An object with a key, an array, broken JSON and a formula
// that is no text literal all give no. Inside the literal a quote is written twice, so {""a"":1}
// stands for an object with the key a.
TEST(ScriptTrust, FailsClosed) {
  struct Case {
    std::optional<std::string> formula;
    bool trusted;
  } cases[] = {{std::nullopt, true},
               {R"("{}")", true},
               {R"("{""a"":1}")", false},
               {R"("[1]")", false},
               {R"("{bad")", false},
               {"1+2", false}};
  for (const auto& c : cases) {
    Workbook wb;
    if (c.formula) wb.names.push_back(quarn_model::DefinedName{"_sc_scripts", std::nullopt, *c.formula, "", true});
    EXPECT_EQ(session::scripts_trusted(wb), c.trusted) << c.formula.value_or("(none)");
  }
}

}  // namespace
}  // namespace session_parts_test
}  // namespace quarn_engine::testing
