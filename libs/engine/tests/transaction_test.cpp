/*
 * Follows an edit from its body to the active document. The body changes a workbook of its own
 * inside a tx::Ctx and marks touched cells, rows to fit and structural edits; a success then
 * replaces the document's workbook, while a failure, a refusal or an exception must leave the old
 * pointer in place, which is how the tests detect it. Other tests call single stages directly:
 * content comparison, sheet protection, array checks and the fitting of row heights to wrapped
 * text. The last ones compare cells recorded as blocks with the same cells recorded one by one,
 * then run bulk commands whose recalculation, log and table headers depend on those blocks.
 */
#include "engine/transaction.h"

#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/try.h"
#include "core/value.h"
#include "engine/base/row_heights.h"
#include "engine/base/text_width.h"
#include "engine/params.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pdf/font.h"

#include "session_support.h"

namespace quarn_engine {
namespace transaction_test {
namespace {

using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

// Compared as a whole message, so the engine's wording must match this to the letter.
constexpr const char* kProtected = "The cell or chart you're trying to change is on a protected sheet.";


// Changes the current version in place, outside any transaction: nothing is checked or
// recalculated, and the document's workbook pointer stays the same. Meant for test setup, and it
// needs an open document.
Workbook& doc_wb(Session& s) { return const_cast<Workbook&>(*s.active_doc()->workbook); }

// Corners are zero-based, row before column, and both inclusive: rect(0, 0, 2, 0) is A1:A3.
RangeRef rect(std::uint32_t r0, std::uint32_t c0, std::uint32_t r1, std::uint32_t c1) {
  return RangeRef{CellRef{r0, c0}, CellRef{r1, c1}};
}

TEST(Transaction, NoDocumentIsNoWorkbook) {
  Session s;
  auto r = tx::edit(s, [](tx::Ctx&) -> Result<int> { return 1; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::NoWorkbook);
}

TEST(Transaction, SuccessReplacesWorkbookRecalculatesAndLogs) {
  Session s;
  s.new_workbook();
  DocState& d = *s.active_doc();
  // Both logs are optional values; giving them one here makes the edits below record into them.
  d.touched_log.emplace();
  d.edit_log.emplace();
  auto setup = tx::edit(s, [](tx::Ctx& c) -> Result<void> {
    auto sh = c.sheet_mut(0);
    QUARN_TRY(sh);
    (*sh)->set_cell(0, 1, Cell::with_formula(Formula::make("=A1*2")));
    // The setup touches no cell, so this flag is what gets the new formula calculated.
    c.full_recalc = true;
    return {};
  });
  ASSERT_TRUE(setup);
  const WorkbookRef before = d.workbook;
  auto r = tx::edit(s, [](tx::Ctx& c) -> Result<std::string> {
    (*c.sheet_mut(0))->set_value(0, 0, Value::number(5));
    c.touch(0, CellRef{0, 0});
    // The repeat is deliberate: the log does not merge equal touches, so it ends with two entries
    // for A1.
    c.touch(0, CellRef{0, 0});
    c.touch(7, CellRef{1, 1});  // a sheet that does not exist is skipped by the log
    c.edits.emplace_back("Sheet1", quarn_formula::adjust::Edit::insert_lines(false, 3, 1));
    c.selection = Selection::at(4, 2);
    return std::string("done");
  });
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, "done");
  // A successful edit installs a new workbook object, so comparing pointers is enough to tell
  // whether the document changed.
  EXPECT_NE(d.workbook, before);
  EXPECT_TRUE(before->sheet(0)->cell(0, 0) == nullptr) << "the previous version is untouched";
  // B1 is A1*2, so writing 5 gives 10 although only A1 was touched.
  EXPECT_EQ(d.workbook->sheet(0)->cell(0, 1)->value, Value::number(10));
  EXPECT_EQ(d.selection.active, (CellRef{4, 2}));
  ASSERT_EQ(d.touched_log->size(), 2u);  // the setup touched nothing; the missing sheet is skipped
  EXPECT_EQ((*d.touched_log)[1], (std::pair<std::string, CellRef>{"Sheet1", CellRef{0, 0}}));
  ASSERT_EQ(d.edit_log->size(), 1u);
  EXPECT_EQ(d.edit_log->front().first, "Sheet1");
}

// An edit that only redefines a name touches no cell, yet the formulas
// reading through the name are recomputed.
TEST(Transaction, RedefinedNameRecomputesItsReaders) {
  Session s;
  s.new_workbook();
  auto setup = tx::edit(s, [](tx::Ctx& c) -> Result<void> {
    c.workbook.names.push_back({"N", std::nullopt, "Sheet1!$A$1", "", false});
    (*c.sheet_mut(0))->set_value(0, 0, Value::number(1));
    (*c.sheet_mut(0))->set_value(1, 0, Value::number(2));
    (*c.sheet_mut(0))->set_cell(0, 2, Cell::with_formula(Formula::make("=N*10")));
    c.full_recalc = true;
    return {};
  });
  ASSERT_TRUE(setup);
  EXPECT_EQ(s.active_doc()->workbook->sheet(0)->value(0, 2), Value::number(10));
  auto r = tx::edit(s, [](tx::Ctx& c) -> Result<void> {
    // No touch and no full_recalc here: the transaction itself has to notice that the name
    // changed. N moves from A1, holding 1, to A2, holding 2, so N*10 goes from 10 to 20.
    c.workbook.names[0].formula = "Sheet1!$A$2";
    return {};
  });
  ASSERT_TRUE(r);
  EXPECT_EQ(s.active_doc()->workbook->sheet(0)->value(0, 2), Value::number(20));
}

TEST(Transaction, UntouchedSheetsStayShared) {
  Session s;
  s.new_workbook();
  auto r = tx::commit(s, [](tx::Ctx& c) -> Result<void> {
    c.workbook.sheets.push_back(quarn_model::workbook::SheetRef::make(std::string("Other")));
    return {};
  });
  ASSERT_TRUE(r);
  const WorkbookRef before = s.active_doc()->workbook;
  auto w = tx::edit(s, [](tx::Ctx& c) -> Result<void> {
    (*c.sheet_mut(1))->set_value(0, 0, Value::number(3));
    c.touch(1, CellRef{0, 0});
    return {};
  });
  ASSERT_TRUE(w);
  const Workbook& now = *s.active_doc()->workbook;
  // same() tells whether two versions share one sheet object. Writing to the second sheet must
  // copy that sheet alone.
  EXPECT_TRUE(now.sheets[0].same(before->sheets[0]));
  EXPECT_FALSE(now.sheets[1].same(before->sheets[1]));
  EXPECT_EQ(before->sheet(1)->cell(0, 0), nullptr);
}

TEST(Transaction, FailureLeavesDocumentUnchanged) {
  Session s;
  s.new_workbook();
  DocState& d = *s.active_doc();
  d.touched_log.emplace();
  d.edit_log.emplace();
  const WorkbookRef before = d.workbook;
  const Selection sel = d.selection;
  ::testing::internal::CaptureStderr();
  // Profiling is switched on to show that a failed edit prints none of its lines.
  setenv("QUARN_PROFILE", "1", 1);
  // The body does all that a good edit does and fails only at the end, so the workbook, the
  // selection and both logs each have something that could leak into the document.
  auto r = tx::edit(s, [](tx::Ctx& c) -> Result<Json> {
    (*c.sheet_mut(0))->set_value(0, 0, Value::number(5));
    c.touch(0, CellRef{0, 0});
    c.edits.emplace_back("Sheet1", quarn_formula::adjust::Edit::insert_lines(true, 0, 1));
    c.selection = Selection::at(3, 3);
    return std::unexpected(EngineError::message("nope"));
  });
  // Cleared before the first ASSERT can leave the test, because the variable belongs to the whole
  // process and later tests would print as well.
  unsetenv("QUARN_PROFILE");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EngineError::message("nope"));
  EXPECT_EQ(d.workbook, before);
  EXPECT_EQ(d.selection.active, sel.active);
  EXPECT_TRUE(d.touched_log->empty());
  EXPECT_TRUE(d.edit_log->empty());

  auto bad = tx::commit(s, [](tx::Ctx& c) -> Result<void> {
    // The workbook has one sheet, so index 1 fails. QUARN_TRY returns that error from the body,
    // and commit must pass it on unchanged.
    auto sh = c.sheet_mut(1);
    QUARN_TRY(sh);
    return {};
  });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), EngineError::message("no such sheet"));
}

// The one-sheet helpers: the sheet by index or as the parameters name it;
// a sheet that cannot be found fails as the lookup does, before the rule.
TEST(Transaction, EditSheetFindsTheSheetOrPassesTheFailureOn) {
  Session s;
  // Must be set before new_workbook, which then creates Sheet1 and Sheet2.
  s.prefs.new_sheets = 2;
  s.new_workbook();
  const auto mark = [](std::uint32_t row) {
    // A rule with three parameters is also given the sheet's index; the one further down takes two
    // and does without. Writing the index into the cell shows afterwards which sheet was handed
    // over.
    return [row](tx::Ctx&, Sheet& sheet, std::size_t index) -> Result<std::size_t> {
      sheet.set_value(row, 0, Value::number(static_cast<double>(index)));
      return index;
    };
  };
  auto by_name = tx::edit_sheet(s, Json{{"sheet", "Sheet2"}}, mark(0));
  ASSERT_TRUE(by_name) << by_name.error().to_string();
  EXPECT_EQ(*by_name, 1u);
  auto by_index = tx::commit_sheet(s, std::size_t{0}, mark(1));
  ASSERT_TRUE(by_index) << by_index.error().to_string();
  EXPECT_EQ(*by_index, 0u);
  // Refers to the document's own pointer and so follows later edits. The copy named before is the
  // one that stays fixed for the comparison.
  const WorkbookRef& wb = s.active_doc()->workbook;
  ASSERT_NE(wb->sheet(1)->cell(0, 0), nullptr);
  EXPECT_EQ(wb->sheet(1)->cell(0, 0)->value, Value::number(1));
  ASSERT_NE(wb->sheet(0)->cell(1, 0), nullptr);
  EXPECT_EQ(wb->sheet(0)->cell(1, 0)->value, Value::number(0));

  const WorkbookRef before = wb;
  struct Case {
    Json params;
    std::optional<std::size_t> index;
  };
  // The unknown name and the number 7 go in through the parameters; the index 5, past the two
  // sheets, is passed directly.
  for (const Case& c : {Case{Json{{"sheet", "Nope"}}, std::nullopt}, Case{Json{{"sheet", 7}}, std::nullopt},
                        Case{Json::object(), std::size_t{5}}}) {
    bool ran = false;
    const auto rule = [&ran](tx::Ctx&, Sheet&) -> Result<void> {
      ran = true;
      return {};
    };
    auto r = c.index ? tx::edit_sheet(s, *c.index, rule) : tx::edit_sheet(s, c.params, rule);
    ASSERT_FALSE(r) << c.params.dump();
    // For parameters the expected error is whatever params::target_sheet returns for them, so this
    // test does not repeat its wording.
    if (c.index)
      EXPECT_EQ(r.error(), EngineError::message("no such sheet"));
    else
      EXPECT_EQ(r.error(), params::target_sheet(s, c.params).error()) << c.params.dump();
    EXPECT_FALSE(ran) << c.params.dump();
    EXPECT_EQ(s.active_doc()->workbook, before);
  }
}

TEST(Transaction, ProfilingPrintsThreeLines) {
  Session s;
  s.new_workbook();
  ::testing::internal::CaptureStderr();
  setenv("QUARN_PROFILE", "", 1);
  auto r = tx::edit(s, [](tx::Ctx& c) -> Result<void> {
    (*c.sheet_mut(0))->set_value(0, 0, Value::number(1));
    c.touch(0, CellRef{0, 0});
    c.touch(0, CellRef{0, 0});
    return {};
  });
  unsetenv("QUARN_PROFILE");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r);
  std::vector<std::string> lines;
  // Cuts the captured text at line feeds. A last line without one fails the test, since the search
  // would otherwise return npos.
  for (std::size_t at = 0; at < err.size();) {
    std::size_t lf = err.find('\n', at);
    ASSERT_NE(lf, std::string::npos);
    // The calculation engine adds its own profiling lines; only the
    // transaction's are counted here.
    if (err.compare(at, 7, "commit:") == 0) lines.push_back(err.substr(at, lf - at));
    at = lf + 1;
  }
  // The order is fixed: the body's edit, then recalculation, then row fitting.
  ASSERT_EQ(lines.size(), 3u) << err;
  EXPECT_TRUE(lines[0].starts_with("commit: edit ")) << lines[0];
  // Both touches of A1 are counted, so the figure is the number of touches and not of different
  // cells.
  EXPECT_TRUE(lines[0].ends_with(", 2 changed")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("commit: + recalc ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("commit: + rows ")) << lines[2];
}

TEST(Transaction, DurationText) {
  struct Case {
    std::uint64_t ns;
    const char* text;
  };
  // The largest unit that gives at least 1 is used and trailing zeros are dropped: 999 stays in
  // nanoseconds, 1'000 becomes 1µs, and 1'050'000'000 becomes 1.05s.
  const Case cases[] = {{0, "0ns"},          {7, "7ns"},         {1'500'000, "1.5ms"}, {1'000, "1µs"},
                        {2'000'000'000, "2s"}, {1'234'567, "1.234567ms"}, {999, "999ns"}, {1'050'000'000, "1.05s"}};
  for (const Case& c : cases) EXPECT_EQ(tx::duration_text(c.ns), c.text) << c.ns;
}

TEST(Transaction, SameContent) {
  // A cell with a format but no value has the same content as no cell at all.
  Cell empty_fmt(Value{}, 3);
  Cell five(Value::number(5));
  Cell five_fmt(Value::number(5), 2);
  Cell text(Value::text("5"));
  Cell f1 = Cell::with_formula(Formula::make("=1+1"));
  Cell f1v = f1;
  // The same formula with its result filled in: a calculated value is not part of the content, so
  // recalculation alone does not count as a change.
  f1v.value = Value::number(2);
  Formula fa = Formula::make("=1+1");
  // The text equals that of f1, but covering an array area makes it a different formula.
  fa.array = RangeRef{CellRef{0, 0}, CellRef{1, 0}};
  Cell f2 = Cell::with_formula(fa);
  struct Case {
    const Cell* a;
    const Cell* b;
    bool same;
  };
  const Case cases[] = {
      {nullptr, nullptr, true}, {nullptr, &empty_fmt, true}, {&five, nullptr, false}, {&five, &five_fmt, true},
      {&five, &text, false},    {&f1, &f1v, true},           {&f1, &f2, false},       {&f1, &five, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(tx::same_content(cases[i].a, cases[i].b, {}), cases[i].same) << "case " << i;
}

TEST(Transaction, ProtectionCheck) {
  Workbook prev;
  Sheet* p = prev.sheet_mut(0);
  p->set_value(0, 0, Value::number(1));  // locked (format 0)
  // Both formats are added before the cases clone prev, so their ids are valid in every clone.
  const auto unlocked_id = prev.styles.derive(0, [](auto& st) { st.protection.locked = false; });
  // Changes the look and leaves the cell locked, for the case where a format change alone is
  // allowed.
  const auto filled_id = prev.styles.derive(0, [](auto& st) { st.fill = decltype(st.fill){}; st.font.bold = true; });
  p->set_cell(1, 0, Cell(Value::number(2), unlocked_id));
  p->protection.emplace();

  struct Case {
    const char* what;
    // The lambdas below capture nothing, so they convert to this plain function pointer. That is
    // why the two format ids are passed as arguments.
    void (*change)(Workbook&, quarn_model::style::StyleId, quarn_model::style::StyleId);
    bool refused;
  };
  // Content in a locked cell may not change, while a mere format may, except that clearing the
  // lock itself counts as a change. F6 in the last case has no cell and so the default format,
  // which is locked.
  const Case cases[] = {
      {"locked value", [](Workbook& w, auto, auto) { w.sheet_mut(0)->set_value(0, 0, Value::number(9)); }, true},
      {"locked, format only",
       [](Workbook& w, auto, auto filled) { w.sheet_mut(0)->set_style(0, 0, filled); }, false},
      {"unlocking", [](Workbook& w, auto unl, auto) { w.sheet_mut(0)->set_style(0, 0, unl); }, true},
      {"unlocked cell", [](Workbook& w, auto, auto) { w.sheet_mut(0)->set_value(1, 0, Value::number(7)); }, false},
      {"protection removed",
       [](Workbook& w, auto, auto) {
         // The check looks at the protection in the new version too, so an edit that removes it
         // may also write to locked cells.
         w.sheet_mut(0)->protection.reset();
         w.sheet_mut(0)->set_value(0, 0, Value::number(9));
       },
       false},
      {"case-only rename still matched",
       [](Workbook& w, auto, auto) {
         // Sheets of the two versions are paired by name without regard to case; if SHEET1 were
         // taken for a new sheet, the write would pass.
         w.sheet_mut(0)->name = "SHEET1";
         w.sheet_mut(0)->set_value(0, 0, Value::number(9));
       },
       true},
      {"new empty position", [](Workbook& w, auto, auto) { w.sheet_mut(0)->set_value(5, 5, Value::number(3)); }, true},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh clone, so no change carries over to the next one.
    Workbook next = prev.clone();
    c.change(next, unlocked_id, filled_id);
    auto r = tx::check_protection(prev, next, {});
    EXPECT_EQ(!r, c.refused) << c.what;
    if (!r) {
      EXPECT_EQ(r.error(), EngineError::message(kProtected)) << c.what;
    }
  }

  // A sheet protected by the same edit is not checked.
  Workbook open;
  Workbook closed = open.clone();
  // Together with the removal case above, this shows that a sheet is checked when it is protected
  // both before and after the edit.
  closed.sheet_mut(0)->protection.emplace();
  closed.sheet_mut(0)->set_value(0, 0, Value::number(1));
  EXPECT_TRUE(tx::check_protection(open, closed, {}));
}

TEST(Transaction, AllowEditRanges) {
  Workbook wb;
  Sheet& sheet = *wb.sheet_mut(0);
  sheet.name = "Data";
  const auto hash = quarn_model::features::PasswordHash::legacy(0x1234);
  // A range without a password opens its cells at once, so A1 needs no entry in the list of opened
  // ranges.
  sheet.edit_ranges.push_back({"Open", {rect(0, 0, 0, 0)}, std::nullopt, std::nullopt});
  // First covers F6 and A2:A3, and Second covers A3:A4, so A3 lies in both.
  sheet.edit_ranges.push_back({"First", {rect(5, 5, 5, 5), rect(1, 0, 2, 0)}, hash, std::nullopt});
  sheet.edit_ranges.push_back({"Second", {rect(2, 0, 3, 0)}, hash, std::nullopt});
  const std::string first =
      "The range \"First\" needs its password before it can be changed (Review › Allow Edit Ranges).";
  std::vector<std::pair<std::string, std::string>> none;
  // An opened range is a pair of sheet name and range name.
  std::vector<std::pair<std::string, std::string>> first_open{{"Data", "First"}};
  // The sheet name has to match exactly here, unlike in the protection check, where Sheet1 and
  // SHEET1 are the same sheet.
  std::vector<std::pair<std::string, std::string>> wrong_case{{"data", "First"}};
  EXPECT_EQ(tx::locked_cell_error(sheet, 0, 0, none), std::nullopt);
  EXPECT_EQ(tx::locked_cell_error(sheet, 2, 0, none), first);  // both cover it: the first is named
  EXPECT_EQ(tx::locked_cell_error(sheet, 1, 0, first_open), std::nullopt);
  EXPECT_EQ(tx::locked_cell_error(sheet, 1, 0, wrong_case), first);
  // One opened range is enough for A3, although Second covers it too and is still closed.
  EXPECT_EQ(tx::locked_cell_error(sheet, 2, 0, first_open), std::nullopt);
  EXPECT_EQ(tx::locked_cell_error(sheet, 3, 0, first_open),
            "The range \"Second\" needs its password before it can be changed (Review › Allow Edit Ranges).");
  // J10 lies in no range, so the general message for protected sheets is given.
  EXPECT_EQ(tx::locked_cell_error(sheet, 9, 9, none), kProtected);
}

TEST(Transaction, ProtectionThroughTheTransaction) {
  Session s;
  s.new_workbook();
  Workbook& wb = doc_wb(s);
  // Set in place, so the document is protected before the pointer is saved and the refused edit
  // has to leave that same pointer.
  wb.sheet_mut(0)->protection.emplace();
  const WorkbookRef before = s.active_doc()->workbook;
  auto write = [](tx::Ctx& c) -> Result<void> {
    (*c.sheet_mut(0))->set_value(0, 0, Value::number(1));
    c.touch(0, CellRef{0, 0});
    return {};
  };
  auto r = tx::edit(s, write);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), EngineError::message(kProtected));
  EXPECT_EQ(s.active_doc()->workbook, before);
  auto skipped = tx::edit(s, [&](tx::Ctx& c) -> Result<void> {
    // The body itself sets the flag on its context, so the check must read it after the body has
    // run.
    c.skip_protection = true;
    return write(c);
  });
  EXPECT_TRUE(skipped);
}

TEST(Transaction, ArrayCheck) {
  Workbook prev;
  Sheet* p = prev.sheet_mut(0);
  // The fixed array fills A1:A3; the dynamic formula in C1 spills over C1:C3.
  Formula arr = Formula::make("={1;2;3}");
  arr.array = rect(0, 0, 2, 0);
  p->set_cell(0, 0, Cell::with_formula(arr));
  Formula dyn = Formula::make("=SEQUENCE(3)");
  dyn.dynamic = true;
  p->set_cell(0, 2, Cell::with_formula(dyn));
  // Spill values and ranges are filled in by hand, since no calculation runs in this test to
  // produce them.
  for (std::uint32_t r = 0; r < 3; ++r) {
    p->spill_values[CellRef{r, 0}] = Value::number(r + 1);
    p->spill_values[CellRef{r, 2}] = Value::number(r + 1);
  }
  p->spill_ranges[CellRef{0, 0}] = rect(0, 0, 2, 0);
  p->spill_ranges[CellRef{0, 2}] = rect(0, 2, 2, 2);

  struct Case {
    const char* what;
    CellRef at;
    bool refused;
  };
  // A2 belongs to the fixed array and may not be changed alone. Writing to A1 replaces the whole
  // array formula, and C2 may be overwritten because the area of a dynamic formula is not held as
  // one unit.
  const Case cases[] = {
      {"inside an array formula", {1, 0}, true},
      {"the anchor itself", {0, 0}, false},
      {"spill area of a dynamic formula", {1, 2}, false},
      {"outside every spill", {5, 5}, false},
  };
  for (const Case& c : cases) {
    Workbook next = prev.clone();
    next.sheet_mut(0)->set_value(c.at.row, c.at.col, Value::number(42));
    auto r = tx::check_arrays(prev.sheets, next);
    EXPECT_EQ(!r, c.refused) << c.what;
    if (!r) {
      EXPECT_EQ(r.error(), EngineError::message("You can't change part of an array.")) << c.what;
    }
  }
  // Only a format there: no content, no refusal.
  Workbook next = prev.clone();
  // The format is derived in next, the workbook whose cell will refer to it.
  next.sheet_mut(0)->set_style(1, 0, next.styles.derive(0, [](auto& st) { st.font.bold = true; }));
  EXPECT_TRUE(tx::check_arrays(prev.sheets, next));
}

TEST(Transaction, RefuseUnlessAllowed) {
  Session none;
  // Picks the one permission of the protection that decides about this action.
  auto sorting = [](const quarn_model::SheetProtection& sp) { return sp.sort; };
  EXPECT_EQ(tx::refuse_unless_allowed(none, 0, "Sorting", sorting).error().kind(), ErrorKind::NoWorkbook);
  Session s;
  s.new_workbook();
  EXPECT_TRUE(tx::refuse_unless_allowed(s, 0, "Sorting", sorting));
  doc_wb(s).sheet_mut(0)->protection.emplace();
  // Sheet 4 does not exist, and this is no refusal: the function judges permissions only, so
  // finding the sheet is left to others.
  EXPECT_TRUE(tx::refuse_unless_allowed(s, 4, "Sorting", sorting));
  // The label opens the message, so it has to read well before "isn't allowed".
  auto r = tx::refuse_unless_allowed(s, 0, "Filtering", [](const quarn_model::SheetProtection& sp) {
    return sp.autofilter;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            EngineError::message("Filtering isn't allowed on this protected sheet (Review › Unprotect Sheet)."));
  // Permissions start switched off when protection is added; the same question passes once sort is
  // on.
  doc_wb(s).sheet_mut(0)->protection->sort = true;
  EXPECT_TRUE(tx::refuse_unless_allowed(s, 0, "Sorting", sorting));
}

// Rows fitted: those of the touched cells while there are at most 200,000
// touches, and always those the body listed.
TEST(Transaction, RowsFittedAfterEdit) {
  for (const std::size_t touches : {std::size_t{200'000}, std::size_t{200'001}}) {
    Session s;
    s.new_workbook();
    // Row 3 is known only through touches and row 8 only through the body's own list, so the two
    // heights show separately which source was used.
    auto r = tx::edit(s, [&](tx::Ctx& c) -> Result<void> {
      const auto big = c.workbook.styles.derive(0, [](auto& st) { st.font.size = 12; });
      Sheet* sh = *c.sheet_mut(0);
      sh->set_cell(3, 0, Cell(Value::number(1), big));
      sh->set_cell(8, 0, Cell(Value::number(1), big));
      // The same cell each time: the limit counts touches, not different cells or rows.
      for (std::size_t i = 0; i < touches; ++i) c.touch(0, CellRef{3, 0});
      c.rows.emplace_back(0, 8);
      return {};
    });
    ASSERT_TRUE(r);
    const Sheet& sh = *s.active_doc()->workbook->sheet(0);
    EXPECT_EQ(sh.row_height(8), 22.0f) << touches;
    // At 200,000 touches the row is fitted to its 12-point text; at 200,001 it keeps the default
    // height of 20.
    EXPECT_EQ(sh.row_height(3), touches <= 200'000 ? 22.0f : 20.0f) << touches;
  }
}

// The width in pixels a printed page gives a text in the default font
// (Calibri at 11 points), which row fitting wraps by.
double printed_px(std::string_view text) {
  const quarn_model::style::Font font;
  // The font measures in points, and a pixel is 0.75 points (72 / 96), so a width of 30 points
  // becomes 40 pixels.
  return quarn_pdf::font::text_width(quarn_pdf::font::typeface(font.name, false, false), font.size, text) / 0.75;
}

TEST(RowHeights, WrappedLines) {
  const quarn_model::style::Font font;
  // The cases add or take half a pixel, which puts the column just above or just below the width
  // at which both words fit on one line.
  const double two = printed_px("xxxx xxxx");
  struct Case {
    const char* text;
    double width;
    std::uint64_t lines;
  };
  // Empty and blank texts still take one line, and each line feed adds one. A word wider than the
  // column is cut, but it first moves to a line of its own, hence three lines for the short word
  // followed by the long one.
  const Case cases[] = {
      {"", two, 1},
      {"xxxx", two, 1},
      {"xxxx xxxx", two + 0.5, 1},
      {"xxxx xxxx xxxx", two + 0.5, 2},
      {"xxxx xxxx", two - 0.5, 2},
      {"a\nb", two, 2},
      {"a\n\nb", two, 3},
      {"a\nb\n", two, 3},  // the empty line after the last line feed prints too
      {"  \t ", two, 1},
      {"xxxxxxxxxxxxxxxx", printed_px("xxxxxxxxxxxxxxxx") / 2 + 1, 2},    // one word cut in two
      {"x xxxxxxxxxxxxxxxx", printed_px("xxxxxxxxxxxxxxxx") / 2 + 1, 3},  // a new line first, then two
      {"xxxx\u3000xxxx", printed_px("xxxx\u3000") + 0.5, 2},  // the ideographic space separates words
  };
  for (const Case& c : cases) EXPECT_EQ(row_heights::wrapped_lines(c.text, c.width, font), c.lines) << c.text;
}

// A text written without spaces between words breaks between dictionary
// words, as it prints: three Thai words of which no two fit a line take
// three lines (cut by its width alone it took two).
TEST(RowHeights, WrappedLinesBreakBetweenWordsOfThai) {
  const std::string words[] = {"\u0e20\u0e32\u0e29\u0e32", "\u0e44\u0e17\u0e22", "\u0e40\u0e1b\u0e47\u0e19"};
  double widest = 0, narrowest_pair = 1e9;
  // Finds the widest single word and the narrowest pair of neighbours. Only 0-1 and 1-2 are
  // measured, because words 0 and 2 never stand side by side in the text.
  for (int i = 0; i < 3; ++i) {
    widest = std::max(widest, printed_px(words[i]));
    if (i > 0) narrowest_pair = std::min(narrowest_pair, printed_px(words[i - 1] + words[i]));
  }
  // Without this gap no width could hold every word and yet refuse every pair, and the count of
  // three would prove nothing.
  ASSERT_LT(widest, narrowest_pair);
  const double width = (widest + narrowest_pair) / 2;
  EXPECT_EQ(row_heights::wrapped_lines(words[0] + words[1] + words[2], width, quarn_model::style::Font{}), 3u);
}

// A wrapped text takes as many lines in its row as on the printed page: one
// the page prints on one line keeps the row one line high, however the
// approximate widths of autofit measure it.
TEST(RowHeights, WrappedTextFitsTheLinesThePagePrints) {
  const quarn_model::style::Font font;
  // Room for the text on one printed line, where the estimate needs two.
  const std::string text = "Total amount";
  const double room = printed_px(text) + 1;
  // The test means something only where the estimate is wider than the room; otherwise both ways
  // of measuring would agree on one line.
  ASSERT_GT(text_width::approx_text_width(text, font.size, false), room);
  Workbook wb;
  Sheet* sh = wb.sheet_mut(0);
  const auto wrapped = wb.styles.derive(0, [](auto& st) { st.align.wrap = true; });
  sh->set_cell(0, 0, Cell(Value::text(text), wrapped));
  sh->cols.edit(0)->size = static_cast<float>(room + 4);  // 2 pixels a side
  row_heights::auto_row_height(wb, 0, 0);
  // One line fits the default height, so no entry for the row may appear.
  EXPECT_FALSE(wb.sheet(0)->rows.find(0));
  // wrap_lines takes its width in points, hence the room in pixels times 0.75.
  const auto lines = text_width::wrap_lines(text, quarn_pdf::font::typeface(font.name, false, false), font.size,
                                            static_cast<float>(room * 0.75));
  EXPECT_EQ(lines.size(), 1u);
}

// The defaults describe a row of plain 11-point text, which needs no height of its own, and each
// case sets only what differs. Designated initialisers must follow the order of declaration, so
// keep the fields in this order.
struct RowCase {
  const char* what;
  float size = 11;
  bool wrap = false;
  const char* text = "x";
  bool empty = false;
  std::optional<float> col_width = std::nullopt;
  bool col_hidden = false;
  bool custom = false;
  std::optional<float> before = std::nullopt;
  std::optional<RangeRef> merge = std::nullopt;
  std::optional<float> expect = std::nullopt;  // none: the row keeps no height
};

TEST(RowHeights, Fitting) {
  // Wrapped rows at 11 points take 11 * 96 / 72 * 1.22 pixels a line plus 5, rounded up: two lines
  // give 41 and three give 59. One line scales the default 20 by size / 11, so 14 points give
  // 25.45, while 10 points would give 18.2 and 11.2 points 20.4, neither of which is stored. At
  // 400 points the cap of 546 applies.
  const RowCase cases[] = {
      {.what = "plain row", .expect = std::nullopt},
      {.what = "plain row loses automatic height", .before = 30.0f, .expect = std::nullopt},
      {.what = "custom kept", .size = 20, .custom = true, .before = 15.0f, .expect = 15.0f},
      {.what = "12 points", .size = 12, .expect = 22.0f},
      {.what = "14 points", .size = 14, .expect = static_cast<float>(20.0 * 14 / 11)},
      {.what = "400 points capped", .size = 400, .expect = 546.0f},
      {.what = "empty at 16 points", .size = 16, .empty = true, .expect = static_cast<float>(20.0 * 16 / 11)},
      {.what = "empty at 10 points", .size = 10, .empty = true, .expect = std::nullopt},
      {.what = "wrapped three lines", .wrap = true, .text = "xxxx\nxxxx\nxxxx", .col_width = 70.0f,
       .expect = 59.0f},
      {.what = "wrapped one line", .wrap = true, .text = "xx", .col_width = 70.0f, .expect = std::nullopt},
      // A line is never narrower than the font size, on the page as here:
      // "ab" is a little wider than 11 points.
      {.what = "hidden column wraps at the font size", .wrap = true, .text = "ab", .col_hidden = true,
       .expect = static_cast<float>(std::ceil(11 * 96.0 / 72 * 1.22 * 2 + 5))},
      {.what = "long word in narrow column", .wrap = true, .text = "xxxxxxxxxxxxxxxx", .col_width = 70.0f,
       .expect = static_cast<float>(std::ceil(11 * 96.0 / 72 * 1.22 * 2 + 5))},
      {.what = "merged across columns ignored", .size = 30, .merge = rect(2, 0, 2, 1), .expect = std::nullopt},
      {.what = "one-cell merge counts", .size = 12, .merge = rect(2, 0, 2, 0), .expect = 22.0f},
      {.what = "within tolerance", .size = 11.2f, .expect = std::nullopt},
  };
  for (const RowCase& c : cases) {
    Workbook wb;
    Sheet* sh = wb.sheet_mut(0);
    const auto id = wb.styles.derive(0, [&](auto& st) {
      st.font.size = c.size;
      st.align.wrap = c.wrap;
    });
    sh->set_cell(2, 0, Cell(c.empty ? Value{} : Value::text(c.text), id));
    if (c.col_width) sh->cols.edit(0)->size = *c.col_width;
    if (c.col_hidden) sh->cols.edit(0)->hidden = true;
    // The row gets an entry beforehand only where a case asks for one, so the others also show
    // that fitting adds none without need.
    if (c.before || c.custom) {
      sh->rows.edit(2)->size = c.before;
      sh->rows.edit(2)->custom = c.custom;
    }
    if (c.merge) sh->merges.push_back(*c.merge);
    row_heights::auto_row_height(wb, 0, 2);
    const Sheet& out = *wb.sheet(0);
    const auto* info = out.rows.find(2);
    if (c.expect) {
      ASSERT_TRUE(info) << c.what;
      ASSERT_TRUE(info->size) << c.what;
      // The height is stored as a float while the expected value may come from a division in
      // double, so the two are compared with a small tolerance.
      EXPECT_NEAR(*info->size, *c.expect, 1e-4) << c.what;
    } else {
      EXPECT_TRUE(!info || !info->size) << c.what;
      if (!c.custom) {
        EXPECT_FALSE(info) << c.what << ": an all-default entry is removed";
      }
    }
  }
  Workbook wb;
  row_heights::auto_row_height(wb, 5, 0);  // no such sheet: nothing happens
  EXPECT_TRUE(wb.sheet(0)->rows.empty());
}

TEST(RowHeights, PlainRowKeepsOtherFieldsAndSharing) {
  Workbook wb;
  wb.sheet_mut(0)->rows.edit(4)->size = 40.0f;
  // Goes to the same entry as the size above, so row 4 has a field to lose and one to keep.
  wb.sheet_mut(0)->rows.edit(4)->hidden = true;
  Workbook copy = wb.clone();
  row_heights::auto_row_height(copy, 0, 9);  // nothing to clear: the sheet stays shared
  EXPECT_TRUE(copy.sheets[0].same(wb.sheets[0]));
  row_heights::auto_row_height(copy, 0, 4);
  ASSERT_TRUE(copy.sheet(0)->rows.find(4));
  // The size is dropped, but the entry must survive because it still hides the row.
  EXPECT_FALSE(copy.sheet(0)->rows.get(4).size);
  EXPECT_TRUE(copy.sheet(0)->rows.get(4).hidden);
  // The clone was changed while it shared its sheet, so the source must still have its height.
  EXPECT_EQ(wb.sheet(0)->rows.get(4).size, 40.0f);
}

// A command whose transaction body writes a cell and then breaks down.
Result<nlohmann::json> write_in_transaction_then_throw(Session& s, const nlohmann::json&) {
  auto r = tx::edit(s, [](tx::Ctx& c) -> Result<void> {
    (*c.sheet_mut(0))->set_value(0, 0, Value::number(99));
    c.touch(0, CellRef{0, 0});
    // The exception leaves tx::edit and this handler without reaching QUARN_TRY; execute_spec is
    // where it becomes an error of kind Internal.
    throw std::runtime_error("midway");
  });
  QUARN_TRY(r);
  return nlohmann::json::object();
}

TEST(Transaction, BreakdownInsideTheBodyLeavesTheDocumentAsItWas) {
  Session s;
  s.new_workbook();
  // Puts a 1 in A1 first, so the 99 from the broken command would be seen if it got through.
  ASSERT_TRUE(tx::edit(s, [](tx::Ctx& c) -> Result<void> {
    (*c.sheet_mut(0))->set_value(0, 0, Value::number(1));
    c.touch(0, CellRef{0, 0});
    return {};
  }));
  DocState& d = *s.active_doc();
  const WorkbookRef before = d.workbook;
  CommandSpec spec;
  spec.id = "test.txThrow";
  spec.label = "Doomed";
  spec.available = cmd::has_doc;
  spec.handler = write_in_transaction_then_throw;
  spec.recorded = true;
  // An undoable command would normally leave an undo step, so the empty undo list at the end shows
  // that the failed one added nothing. The tx::edit above adds none either, as it runs outside a
  // command.
  spec.undoable = true;
  auto r = s.execute_spec(spec, nlohmann::json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Internal);
  EXPECT_EQ(d.workbook, before);
  EXPECT_EQ(d.workbook->sheet(0)->cell(0, 0)->value, Value::number(1));
  EXPECT_TRUE(d.undo.empty());
}

// Commands that write a block of cells row by row record it as blocks,
// which must recalculate, synchronise table headers and log exactly as the
// cells one by one would.

double number(const Session& s, std::uint32_t row, std::uint32_t col) {
  const auto v = s.active_doc()->workbook->sheet(0)->value(row, col);
  // -1 stands for a cell without a number; the results expected in these tests are positive, so
  // the two cannot be confused.
  return v.is_number() ? v.as_number() : -1;
}

// Cells met row by row with gaps, repeats and steps back: the blocks read
// row by row give back the cells in their order.
TEST(TouchNext, BlocksGiveTheCellsInOrder) {
  // A fixed seed gives the same cells on each run, so the round named in a failure can be
  // repeated.
  std::mt19937 rng(20261216);
  for (int round = 0; round < 50; ++round) {
    tx::Ctx ctx(Workbook(), Selection{});
    std::vector<std::pair<std::size_t, CellRef>> cells;
    std::uint32_t row = 0, col = 0;
    for (int i = 0; i < 400; ++i) {
      // Out of 100 draws, 15 start a new row, 5 leave a gap, 1 steps back a row and 2 repeat a
      // cell; the others go on to the next column.
      const auto pick = rng() % 100;
      if (pick < 15) {
        ++row;
        col = static_cast<std::uint32_t>(rng() % 3);
      } else if (pick < 20) {
        col += 2;  // a gap
      } else if (pick == 20 && row > 0) {
        --row;  // out of order
      } else if (pick > 97 && col > 0) {
        // col has already moved past the last cell, so one step back names that cell again.
        --col;  // the same cell again
      }
      const std::size_t sheet = pick == 50 ? 1 : 0;
      cells.emplace_back(sheet, CellRef{row, col});
      ctx.touch_next(sheet, CellRef{row, col});
      ++col;
    }
    std::vector<std::pair<std::size_t, CellRef>> back;
    // Reading each block row by row must rebuild the exact list, repeats included, so cells may be
    // joined into a block only where this keeps their order.
    for (const auto& [sheet, block] : ctx.touched_blocks)
      for (CellRef at : block.iter()) back.emplace_back(sheet, at);
    ASSERT_EQ(back, cells) << "round " << round;
    EXPECT_EQ(ctx.touched_count(), cells.size());
  }
  // A full rectangle met row by row must end as one block: 100 rows of columns 2 to 4 are C1:E100.
  tx::Ctx rect(Workbook(), Selection{});
  for (std::uint32_t r = 0; r < 100; ++r)
    for (std::uint32_t c = 2; c < 5; ++c) rect.touch_next(0, CellRef{r, c});
  ASSERT_EQ(rect.touched_blocks.size(), 1u);
  EXPECT_EQ(rect.touched_blocks[0].second.a1(), "C1:E100");
}

// Runs of a row touched at once leave the very blocks their cells touched
// one by one leave: rows under rows of the same or other stretches, gaps,
// repeats, steps back and another sheet.
TEST(TouchNext, RowsAtOnceAsCellByCell) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 200; ++round) {
    tx::Ctx one(Workbook(), Selection{}), runs(Workbook(), Selection{});
    std::uint32_t row = 0;
    for (int i = 0; i < 60; ++i) {
      const auto pick = rng() % 10;
      // Six draws in ten go down a row and one goes up. The other three stay on the row, and the
      // draw of 9 goes to the second sheet.
      if (pick < 6) ++row;
      else if (pick == 6 && row > 0) --row;
      const std::size_t sheet = pick == 9 ? 1 : 0;
      // Both ends are inclusive, so a stretch holds one to five cells and starts in one of the
      // first four columns.
      const auto first = static_cast<std::uint32_t>(rng() % 4), last = first + static_cast<std::uint32_t>(rng() % 5);
      for (std::uint32_t c = first; c <= last; ++c) one.touch_next(sheet, CellRef{row, c});
      runs.touch_row(sheet, row, first, last);
      // Compared after every step, so a failure names the first stretch where the two ways part.
      ASSERT_EQ(runs.touched_blocks, one.touched_blocks) << "round " << round << " step " << i;
    }
  }
}

// Formulas reading a written block, formulas inside it, a formula it
// replaces with a value, and undo.
TEST(BulkWrite, SetValuesRecalculatesWhatReadsTheBlock) {
  auto s = testing::open();
  // A formula that the block will overwrite with a plain 5, while E1 keeps reading it.
  testing::ok(*s, "cell.set", {{"cell", "A5"}, {"input", "=100"}});
  testing::ok(*s, "cell.set", {{"cell", "D1"}, {"input", "=SUM(A1:A200)"}});
  testing::ok(*s, "cell.set", {{"cell", "D2"}, {"input", "=A150*2"}});
  testing::ok(*s, "cell.set", {{"cell", "E1"}, {"input", "=A5+1"}});
  ASSERT_EQ(number(*s, 0, 3), 100);
  Json values = Json::array();
  // Column A gets 1 to 200. Column B gets "x", except in B10, where r is 9 and a formula reads a
  // cell of the same block.
  for (int r = 0; r < 200; ++r) values.push_back(Json::array({r + 1, r == 9 ? Json("=A10*3") : Json("x")}));
  testing::ok(*s, "range.setValues", {{"range", "A1"}, {"values", values}});
  // The sum of 1 to 200 is 200 * 201 / 2 = 20100. A150 gives 300, A5 now holds 5 and gives 6, and
  // A10 holds 10 and gives 30.
  EXPECT_EQ(number(*s, 0, 3), 20100);
  EXPECT_EQ(number(*s, 1, 3), 300);
  EXPECT_EQ(number(*s, 0, 4), 6);
  EXPECT_EQ(number(*s, 9, 1), 30);
  // The formula written inside the block follows its precedent; the one
  // the block replaced no longer counts.
  testing::ok(*s, "cell.set", {{"cell", "A10"}, {"input", "7"}});
  EXPECT_EQ(number(*s, 9, 1), 21);
  EXPECT_FALSE(s->active_doc()->workbook->sheet(0)->cell(4, 0)->formula);
  // Two steps take back the change to A10 and then the block, so A5 is =100 again and E1 gives
  // 101.
  testing::ok(*s, "edit.undo", {{"steps", 2}});
  EXPECT_EQ(number(*s, 0, 3), 100);
  EXPECT_EQ(number(*s, 0, 4), 101);
}

TEST(BulkWrite, TextToColumnsRecalculatesAndLogsExactly) {
  auto s = testing::open();
  Json values = Json::array();
  // Row r holds r and 2 * r with a comma between them, except row 50, which has a single piece and
  // so nothing for column B.
  for (int r = 1; r <= 100; ++r) values.push_back(Json::array({r == 50 ? "50" : std::to_string(r) + "," + std::to_string(2 * r)}));
  testing::ok(*s, "range.setValues", {{"range", "A1"}, {"values", values}, {"parse", false}});
  testing::ok(*s, "cell.set", {{"cell", "B50"}, {"input", "7"}});
  testing::ok(*s, "cell.set", {{"cell", "D1"}, {"input", "=SUM(B1:B100)"}});
  testing::ok(*s, "data.textToColumns", {{"range", "A1:A100"}, {"delimiters", {","}}});
  // The doubles of 1 to 100 sum to 10100. Row 50 contributes the 7 typed earlier instead of 100,
  // which gives 10007.
  EXPECT_EQ(number(*s, 0, 3), 10100 - 100 + 7);  // row 50 had one piece: B50 kept
  EXPECT_EQ(number(*s, 49, 0), 50);

  // An empty piece over nothing touches nothing; the log keeps the order.
  s->active_doc()->touched_log.emplace();
  testing::ok(*s, "range.setValues", {{"range", "F1"}, {"values", {{"a,,b"}, {"c,d,e"}}}, {"parse", false}});
  // Writing F1:F2 was logged as well, so the log is emptied to hold the split alone.
  s->active_doc()->touched_log->clear();
  testing::ok(*s, "data.textToColumns", {{"range", "F1:F2"}, {"delimiters", {","}}});
  std::vector<std::string> logged;
  for (const auto& [sheet, at] : *s->active_doc()->touched_log) logged.push_back(at.a1());
  // The empty middle piece of "a,,b" leaves G1 out, and the cells of the first row come before
  // those of the second.
  EXPECT_EQ(logged, (std::vector<std::string>{"F1", "H1", "F2", "G2", "H2"}));
}

TEST(BulkWrite, SetValuesOverHeaderRowRenamesTableColumns) {
  auto s = testing::open();
  Json values = Json::array();
  values.push_back(Json::array({"a", "b", "c"}));
  for (int r = 1; r < 100; ++r) values.push_back(Json::array({r, r, r}));
  testing::ok(*s, "range.setValues", {{"range", "A1"}, {"values", values}});
  testing::ok(*s, "insert.table", {{"range", "A1:C100"}, {"header", true}});
  // Only the first row differs, but the whole range is written again, so the sync has to find the
  // three header cells within a block of 100 rows.
  values[0] = Json::array({"Id", "Name", "Qty"});
  testing::ok(*s, "range.setValues", {{"range", "A1"}, {"values", values}});
  const auto& tables = s->active_doc()->workbook->sheet(0)->tables;
  ASSERT_EQ(tables.size(), 1u);
  std::vector<std::string> names;
  for (const auto& c : tables.front().columns) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Id", "Name", "Qty"}));
}

}  // namespace
}  // namespace transaction_test
}  // namespace quarn_engine
