/*
 * Drives the review commands through a session and checks their answers, their refusal texts and
 * the workbook they leave behind. Most tests open a two-sheet workbook, send commands that must
 * succeed or fail, then read the current workbook version back. States that are awkward to reach
 * by command are planted by swapping in an edited clone. Order matters within a test: edit ranges
 * are added before the sheet is protected, and an unlock is kept on the open document, apart from
 * the range itself. The tests that send the shared password end by searching the journal and the
 * written document for it.
 */
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/value.h"
#include "engine/cmd/review.h"
#include "engine/command.h"
#include "engine/session.h"
#include "model/document.h"
#include "model/features/comment.h"
#include "model/features/password.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace review_cmd_test {
namespace {

using quarn_model::PasswordHash;
using quarn_model::Workbook;
using quarn_model::sheet::Sheet;

// Distinctive enough that finding it in the journal or the written document means the password
// itself was kept, not that some other text happened to match.
constexpr std::string_view kSecret = "s3cret-Pa55";
// Sheets, the workbook structure and edit ranges share this one refusal for a wrong password.
const EngineError kWrong = EngineError::message("The password you supplied is not correct.");
const EngineError kLocked = EngineError::message("The cell or chart you're trying to change is on a protected sheet.");

// A new workbook already has one sheet, `Sheet1`, at index 0. `Data` is added at index 1, and
// `Sheet1` is the one that commands without a `sheet` parameter act on.
std::unique_ptr<Session> two_sheets() {
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Data")));
  return open(std::move(wb));
}

// The reference belongs to the workbook version current at the call. Read it again after a command
// that may put a new version in place.
const Sheet& sheet(Session& s, std::size_t i = 0) { return *s.doc().value()->workbook->sheet(i); }

// Changes the current version in place of a file read.
template <class F>
void edit_model(Session& s, F&& f) {
  // The edit goes to a clone, which then replaces the current version, so a test that still holds
  // the earlier one sees it unchanged. No command runs, so protection isn't consulted and nothing
  // is sent through the journal.
  Workbook next = s.doc().value()->workbook->clone();
  f(next);
  s.doc().value()->workbook = std::make_shared<Workbook>(std::move(next));
}

// Nothing the session keeps or answers may hold the password.
void expect_no_secret(Session& s) {
  for (const auto& [id, params] : s.journal) EXPECT_EQ(params.find(kSecret), std::string::npos) << id;
  // Covers the stored side: a protected sheet, workbook or range may write out a hash of the
  // password, but not its text.
  EXPECT_EQ(quarn_model::document::write_text(*s.doc().value()->workbook).find(kSecret), std::string::npos);
}

TEST(ReviewRows, ElevenRowsInTableOrder) {
  // Recorded and undoable are separate flags. Stepping between comments is recorded but has no
  // undo, while editing the allowed ranges can be undone but isn't recorded.
  struct Want {
    std::string_view id, label, group;
    bool recorded, undoable;
  };
  const Want want[] = {
      {"review.protectSheet", "Protect Sheet\u2026", "Protect", true, true},
      {"review.unprotectSheet", "Unprotect Sheet", "Protect", true, true},
      {"review.protectWorkbook", "Protect Workbook", "Protect", true, true},
      {"review.workbookStatistics", "Workbook Statistics", "Proofing", false, false},
      {"review.allowEditRanges", "Allow Edit Ranges\u2026", "Protect", false, true},
      {"review.checkAccessibility", "Check Accessibility", "Accessibility", false, false},
      {"review.previousComment", "Previous Comment", "Comments", true, false},
      {"review.nextComment", "Next Comment", "Comments", true, false},
      {"review.showComments", "Show Comments", "Comments", false, false},
      {"review.showAllNotes", "Show All Notes", "Notes", false, false},
      {"review.convertToComments", "Convert to Comments", "Notes", true, true},
  };
  const auto rows = cmd::review::specs();
  // The sizes must agree before the loop, which uses one index for both lists.
  ASSERT_EQ(rows.size(), std::size(want));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(rows[i].id, want[i].id);
    EXPECT_EQ(rows[i].label, want[i].label);
    // The menu path has two levels: the Review tab, then the group.
    EXPECT_EQ(rows[i].menu, (std::vector<std::string_view>{"Review", want[i].group}));
    EXPECT_EQ(rows[i].recorded, want[i].recorded);
    EXPECT_EQ(rows[i].undoable, want[i].undoable);
    EXPECT_FALSE(rows[i].shortcut);
  }
}

TEST(ReviewProtectSheet, PermissionsAndDefaults) {
  auto s = two_sheets();
  // The sheet name is matched without regard to case, so `data` finds `Data`. A permission counts
  // only when it is a real boolean: the text `yes` raises no error and leaves sorting forbidden.
  EXPECT_TRUE(ok(*s, "review.protectSheet", {{"sheet", "data"}, {"formatCells", true}, {"sort", "yes"}}).is_null());
  const auto& p = *sheet(*s, 1).protection;
  EXPECT_TRUE(p.format_cells);
  EXPECT_FALSE(p.sort);
  // Selecting locked cells is allowed unless the call says otherwise, unlike the other
  // permissions.
  EXPECT_TRUE(p.select_locked);
  EXPECT_FALSE(p.password);
  EXPECT_FALSE(sheet(*s, 0).protection);

  // Protected again without a password: selection flags kept, the rest cleared.
  ok(*s, "review.protectSheet", {{"sheet", 1}, {"selectLockedCells", false}});
  // An empty password means none. As the sheet had no password before either, it can be protected
  // again without being unprotected first.
  ok(*s, "review.protectSheet", {{"sheet", 1}, {"deleteRows", true}, {"password", ""}});
  const auto& q = *sheet(*s, 1).protection;
  EXPECT_FALSE(q.select_locked);
  EXPECT_FALSE(q.format_cells);
  EXPECT_TRUE(q.delete_rows);
  EXPECT_FALSE(q.password);
  // With no password stored there is nothing to check, so whatever is supplied is accepted.
  EXPECT_TRUE(ok(*s, "review.unprotectSheet", {{"sheet", 1}, {"password", "anything"}}).is_null());
  EXPECT_FALSE(sheet(*s, 1).protection);
  // Unprotecting a sheet that isn't protected succeeds and changes nothing.
  EXPECT_TRUE(ok(*s, "review.unprotectSheet", {{"sheet", 1}}).is_null());
  EXPECT_EQ(fail(*s, "review.protectSheet", {{"sheet", "Nowhere"}}).kind(), ErrorKind::InvalidParams);
}

TEST(ReviewProtectSheet, PasswordsAreHashedAndChecked) {
  auto s = two_sheets();
  ok(*s, "review.protectSheet", {{"password", std::string(kSecret)}});
  // A copy, not a reference, because it is compared with a second hash after the sheet has been
  // unprotected and protected again.
  const auto hash = sheet(*s).protection->password;
  ASSERT_TRUE(hash);
  EXPECT_EQ(hash->iterated_value().algorithm, "SHA-512");
  EXPECT_EQ(hash->iterated_value().spin_count, 100'000u);
  // Once a password is stored, protecting again is refused. Otherwise a plain call with no
  // password could replace the stored protection.
  EXPECT_EQ(fail(*s, "review.protectSheet", Json::object()),
            EngineError::message(
                "The sheet is protected with a password. Unprotect it first (Review \u203a Unprotect Sheet)."));
  // Held so that the failed guesses can be shown to leave the very same workbook version in place.
  const auto before = s->doc().value()->workbook;
  // The refusal reads the same whatever the wrong password spells.
  for (const char* guess : {"wrong", "e", "password", "The", "not correct"})
    EXPECT_EQ(fail(*s, "review.unprotectSheet", {{"password", guess}}), kWrong) << guess;
  // Leaving the password out reads the same as getting it wrong.
  EXPECT_EQ(fail(*s, "review.unprotectSheet", Json::object()), kWrong);
  EXPECT_EQ(s->doc().value()->workbook, before);
  expect_no_secret(*s);
  ok(*s, "review.unprotectSheet", {{"password", std::string(kSecret)}});
  EXPECT_FALSE(sheet(*s).protection);

  // The same password twice: two salts, both verify.
  ok(*s, "review.protectSheet", {{"password", std::string(kSecret)}});
  const auto again = sheet(*s).protection->password;
  // Each hash gets a fresh salt, so equal passwords can't be spotted by comparing stored hashes.
  // Verifying uses the salt kept with the hash, so both still accept the password.
  EXPECT_NE(again->iterated_value().salt, hash->iterated_value().salt);
  EXPECT_TRUE(again->verify(kSecret).value());
  EXPECT_TRUE(hash->verify(kSecret).value());
  expect_no_secret(*s);
}

TEST(ReviewProtectSheet, StoredHashesThatCannotBeCheckedAreRefused) {
  auto s = two_sheets();
  // Replaces the first sheet's whole protection with one that holds the given hash, so each case
  // starts clean of the one before.
  auto with_hash = [&](PasswordHash h) {
    edit_model(*s, [&](Workbook& w) {
      quarn_model::SheetProtection p;
      p.password = std::move(h);
      w.sheet_mut(0)->protection = p;
    });
  };
  // One above the limit of 10,000,000. The spin count comes from the stored hash, so a huge one
  // could otherwise keep the check running for a very long time.
  with_hash(PasswordHash::iterated({"SHA-512", "AAAA", "AAAA", 10'000'001}));
  EXPECT_EQ(fail(*s, "review.unprotectSheet", {{"password", "x"}}),
            EngineError::message("the password uses a spin count of 10000001, more than the 10000000 allowed"));
  // An unknown algorithm gets its own message instead of the wrong-password one, since no password
  // could be checked against it.
  with_hash(PasswordHash::iterated({"MD5", "AAAA", "AAAA", 1}));
  EXPECT_EQ(fail(*s, "review.unprotectSheet", {{"password", "x"}}),
            EngineError::message("passwords hashed with MD5 aren't supported"));
  // The short legacy hash is still checked: `new` is refused and `old` unprotects the sheet.
  with_hash(PasswordHash::legacy(quarn_model::password::legacy_hash("old")));
  EXPECT_EQ(fail(*s, "review.unprotectSheet", {{"password", "new"}}), kWrong);
  ok(*s, "review.unprotectSheet", {{"password", "old"}});

  // The older 64-bit number: protecting again is refused, the number is checked.
  edit_model(*s, [&](Workbook& w) {
    quarn_model::SheetProtection p;
    // This number sits in a field apart from `password`. Both must count as a password, or a sheet
    // that carries only the number could be protected anew or opened without a check.
    p.password_hash = 12345;
    w.sheet_mut(0)->protection = p;
  });
  EXPECT_EQ(fail(*s, "review.protectSheet", Json::object()).kind(), ErrorKind::Message);
  EXPECT_EQ(fail(*s, "review.unprotectSheet", {{"password", "x"}}), kWrong);
}

TEST(ReviewProtectWorkbook, TogglesAndGuardsTheStructure) {
  auto s = two_sheets();
  // Without `on` the command flips the state, so this first call turns protection on and stores
  // the password.
  EXPECT_EQ(ok(*s, "review.protectWorkbook", {{"password", std::string(kSecret)}}), (Json{{"on", true}}));
  const auto stored = s->doc().value()->workbook->structure_password;
  ASSERT_TRUE(stored);
  // Protection is already on, so asking for on changes nothing: `other` is ignored and the first
  // password stays stored.
  EXPECT_EQ(ok(*s, "review.protectWorkbook", {{"on", true}, {"password", "other"}}), (Json{{"on", true}}));
  EXPECT_EQ(s->doc().value()->workbook->structure_password, stored);
  // With no `on` this would turn protection off, so the stored password is required, just as with
  // an explicit `on` of false.
  EXPECT_EQ(fail(*s, "review.protectWorkbook", Json::object()), kWrong);
  EXPECT_EQ(fail(*s, "review.protectWorkbook", {{"on", false}, {"password", "nope"}}), kWrong);
  EXPECT_EQ(ok(*s, "review.protectWorkbook", {{"password", std::string(kSecret)}}), (Json{{"on", false}}));
  EXPECT_FALSE(s->doc().value()->workbook->structure_password);
  // Protection can be on with no password stored, so an empty `structure_password` doesn't mean
  // that the structure is open. Turning it off again then needs no password.
  EXPECT_EQ(ok(*s, "review.protectWorkbook"), (Json{{"on", true}}));
  EXPECT_FALSE(s->doc().value()->workbook->structure_password);
  EXPECT_EQ(ok(*s, "review.protectWorkbook"), (Json{{"on", false}}));
  expect_no_secret(*s);
}

TEST(ReviewAllowEditRanges, AddModifyDeleteWhileUnprotected) {
  auto s = two_sheets();
  const std::string id = "review.allowEditRanges";
  // With no action the command only lists the ranges. The other actions answer with the whole list
  // as it stands afterwards.
  EXPECT_EQ(ok(*s, id), Json::array());
  ok(*s, id, {{"action", "add"}, {"title", "range1"}, {"range", "A1:B5,D2"}});
  // A missing title is made up by the command: with `range1` already there, it becomes `Range2`. A
  // range without a password is reported as unlocked from the start.
  Json list = ok(*s, id, {{"action", "add"}, {"range", "C1"}});
  EXPECT_EQ(list[1], (Json{{"password", false}, {"range", "C1"}, {"title", "Range2"}, {"unlocked", true}}));
  EXPECT_EQ(list[0]["range"], "A1:B5,D2");
  // Spaces around the title are trimmed, so `  Budget ` is stored as `Budget`.
  list = ok(*s, id, {{"action", "add"}, {"title", "  Budget "}, {"range", "E1"}, {"password", std::string(kSecret)}});
  EXPECT_EQ(list[2], (Json{{"password", true}, {"range", "E1"}, {"title", "Budget"}, {"unlocked", false}}));
  // Titles clash without regard to case. The clash is what gets reported, even though this call
  // names no range either.
  EXPECT_EQ(fail(*s, id, {{"action", "add"}, {"title", "budget"}}),
            error::bad(id, "a range titled `budget` already exists"));
  // The range being renamed isn't compared with itself, so a change of case alone is allowed.
  list = ok(*s, id, {{"action", "modify"}, {"title", "budget"}, {"newTitle", "BUDGET"}});
  EXPECT_EQ(list[2], (Json{{"password", true}, {"range", "E1"}, {"title", "BUDGET"}, {"unlocked", false}}));
  EXPECT_EQ(fail(*s, id, {{"action", "modify"}, {"title", "budget"}, {"newTitle", "Range2"}}),
            error::bad(id, "a range titled `Range2` already exists"));
  // On a modify, an empty password removes the stored one, and the range is unlocked as a result.
  list = ok(*s, id, {{"action", "modify"}, {"title", "BUDGET"}, {"password", ""}, {"range", "F1:F2"}});
  EXPECT_EQ(list[2], (Json{{"password", false}, {"range", "F1:F2"}, {"title", "BUDGET"}, {"unlocked", true}}));
  // Fields left out of a modify keep their values: only the password changes here, and the range
  // stays F1:F2.
  list = ok(*s, id, {{"action", "modify"}, {"title", "BUDGET"}, {"password", "x"}});
  EXPECT_EQ(list[2]["range"], "F1:F2");
  // Three ranges less one leaves two.
  EXPECT_EQ(ok(*s, id, {{"action", "delete"}, {"title", "range2"}}).size(), 2u);
  // An action that isn't text is treated as missing, so this just lists.
  EXPECT_EQ(ok(*s, id, {{"action", 5}}).size(), 2u);

  // Action names are matched exactly, unlike titles: `Add` is not `add`.
  EXPECT_EQ(fail(*s, id, {{"action", "Add"}}), error::bad(id, "unknown action `Add`"));
  EXPECT_EQ(fail(*s, id, {{"action", "delete"}}), error::bad(id, "missing `title`"));
  EXPECT_EQ(fail(*s, id, {{"action", "delete"}, {"title", "nope"}}), error::bad(id, "no range titled `nope`"));
  EXPECT_EQ(fail(*s, id, {{"action", "add"}, {"range", "!!"}}).kind(), ErrorKind::InvalidParams);
  expect_no_secret(*s);
}

TEST(ReviewAllowEditRanges, LockedCellsRefusedUnlessARangeLetsThemChange) {
  auto s = two_sheets();
  const std::string id = "review.allowEditRanges";
  // Both ranges must exist before the sheet is protected, because protection also locks the list
  // of ranges.
  ok(*s, id, {{"action", "add"}, {"title", "Free"}, {"range", "A1"}});
  ok(*s, id, {{"action", "add"}, {"title", "Guarded"}, {"range", "B1:B3"}, {"password", std::string(kSecret)}});
  ok(*s, "review.protectSheet");
  EXPECT_EQ(fail(*s, id, {{"action", "delete"}, {"title", "Free"}}),
            EngineError::message("Unprotect the sheet to change its edit ranges."));

  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "1"}});
  // C1 lies in no range and gets the general refusal. B2 lies in `Guarded`, so its refusal names
  // the range whose password would help.
  EXPECT_EQ(fail(*s, "cell.set", {{"cell", "C1"}, {"input", "1"}}), kLocked);
  EXPECT_EQ(fail(*s, "cell.set", {{"cell", "B2"}, {"input", "1"}}),
            EngineError::message(
                "The range \"Guarded\" needs its password before it can be changed (Review \u203a Allow Edit Ranges)."));
  EXPECT_EQ(fail(*s, id, {{"action", "unlock"}, {"title", "guarded"}, {"password", "not-it"}}), kWrong);
  EXPECT_TRUE(s->doc().value()->unlocked_ranges.empty());
  // `Free` has no password, so unlocking it succeeds but leaves nothing to remember.
  ok(*s, id, {{"action", "unlock"}, {"title", "Free"}});
  EXPECT_TRUE(s->doc().value()->unlocked_ranges.empty());
  const Json list = ok(*s, id, {{"action", "unlock"}, {"title", "guarded"}, {"password", std::string(kSecret)}});
  EXPECT_TRUE(list[1]["unlocked"].get<bool>());
  // Unlocking the same range again, this time with its title in another case, must not add a
  // second entry.
  ok(*s, id, {{"action", "unlock"}, {"title", "Guarded"}, {"password", std::string(kSecret)}});
  EXPECT_EQ(s->doc().value()->unlocked_ranges.size(), 1u);
  ok(*s, "cell.set", {{"cell", "B2"}, {"input", "2"}});
  EXPECT_EQ(sheet(*s).value(1, 1), quarn_core::Value::number(2));

  // A renamed range is locked again.
  ok(*s, "review.unprotectSheet");
  const Json renamed = ok(*s, id, {{"action", "modify"}, {"title", "Guarded"}, {"newTitle", "Kept"}});
  EXPECT_FALSE(renamed[1]["unlocked"].get<bool>());
  expect_no_secret(*s);
}

TEST(ReviewStatistics, CountsTheActiveSheetAndTheWorkbook) {
  auto s = two_sheets();
  // An empty sheet has no last cell, so `endOfSheet` is null instead of A1.
  EXPECT_EQ(ok(*s, "review.workbookStatistics"), Json::parse(R"({
      "sheet":{"cellsWithData":0,"charts":0,"comments":0,"endOfSheet":null,"formulas":0,"name":"Sheet1","tables":0},
      "workbook":{"cellsWithData":0,"charts":0,"names":0,"sheets":2,"tables":0}})"));
  // The two values fill B2 with 1 and C2 with a formula: two cells with data, one of them a
  // formula.
  ok(*s, "range.setValues", {{"range", "B2"}, {"values", Json::parse(R"([[1,"=B2*2"]])")}});
  ok(*s, "home.bold", {{"range", "D9"}});
  ok(*s, "formulas.defineName", {{"name", "N"}, {"refersTo", "=1"}});
  const Json r = ok(*s, "review.workbookStatistics");
  EXPECT_EQ(r["sheet"]["cellsWithData"], 2);
  EXPECT_EQ(r["sheet"]["formulas"], 1);
  // D9 holds only a bold format, yet it moves the end of the sheet out to row 9 and column D. The
  // sheet's count of cells with data stays at 2.
  EXPECT_EQ(r["sheet"]["endOfSheet"], "D9");
  EXPECT_EQ(r["workbook"]["cellsWithData"], 3);
  EXPECT_EQ(r["workbook"]["names"], 1);
}

TEST(ReviewAccessibility, PicturesMergesAndSheetNames) {
  Workbook wb;
  // The name check looks for a leading `Sheet` in that exact case. `Sheetland` is therefore
  // reported along with `Sheet1`, while the lower-case `sheet1` is not.
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheetland")));
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("sheet1")));
  Sheet& first = *wb.sheet_mut(0);
  for (std::uint32_t id : {7u, 8u, 9u}) {
    quarn_model::features::Image image;
    image.id = id;
    // Only picture 8 has alternative text, so pictures 7 and 9 are reported, each named by its id.
    image.alt = id == 8 ? "a chart of sales" : "";
    first.images.push_back(image);
  }
  // Merges A1:B1, A3:B3 and A5:B5. They are reported as one entry for the sheet with a count of 3,
  // not one by one.
  for (std::uint32_t r = 0; r < 3; ++r) first.merges.push_back({{r * 2, 0}, {r * 2, 1}});
  auto s = open(std::move(wb));
  EXPECT_EQ(ok(*s, "review.checkAccessibility"), Json::parse(R"([
      {"issue":"Missing alternative text","object":"Picture 7","sheet":"Sheet1"},
      {"issue":"Missing alternative text","object":"Picture 9","sheet":"Sheet1"},
      {"count":3,"issue":"Merged cells","sheet":"Sheet1"},
      {"issue":"Default sheet name","sheet":"Sheet1"},
      {"issue":"Default sheet name","sheet":"Sheetland"}])"));
}

TEST(ReviewComments, StepsThroughCommentsAndSwitchesPanes) {
  auto s = two_sheets();
  EXPECT_EQ(fail(*s, "review.nextComment"),
            EngineError::not_available("review.nextComment", "there are no comments in this workbook"));
  // A note alone gives nothing to step to.
  edit_model(*s, [](Workbook& w) { w.sheet_mut(0)->comments[{1, 1}] = quarn_model::features::Comment{}; });
  EXPECT_EQ(fail(*s, "review.nextComment"),
            EngineError::not_available("review.nextComment", "there are no comments in this workbook"));
  edit_model(*s, [](Workbook& w) {
    quarn_model::features::Comment thread;
    thread.threaded = true;
    // This thread is on B5, below the note on B2, so the first step from A1 has to pass over the
    // note to reach it.
    w.sheet_mut(0)->comments[{4, 1}] = thread;
    w.sheet_mut(1)->comments[{0, 0}] = thread;
    // Threads on a hidden sheet are passed over.
    Sheet hidden("Hidden");
    hidden.visibility = quarn_model::sheet::Visibility::Hidden;
    hidden.comments[{2, 2}] = thread;
    w.sheets.push_back(quarn_model::SheetRef::make(std::move(hidden)));
  });
  EXPECT_EQ(ok(*s, "review.nextComment"), (Json{{"cell", "B5"}, {"sheet", "Sheet1"}}));
  EXPECT_EQ(ok(*s, "review.nextComment"), (Json{{"cell", "A1"}, {"sheet", "Data"}}));
  // Stepping wraps round: after the last thread, on `Data`, comes the first one on `Sheet1`. The
  // step back from there wraps the other way.
  EXPECT_EQ(ok(*s, "review.nextComment"), (Json{{"cell", "B5"}, {"sheet", "Sheet1"}}));
  EXPECT_EQ(ok(*s, "review.previousComment"), (Json{{"cell", "A1"}, {"sheet", "Data"}}));
  EXPECT_EQ(ok(*s, "review.showComments"), (Json{{"on", true}}));
  // An explicit `on` sets the state instead of flipping it, so the pane stays open.
  EXPECT_EQ(ok(*s, "review.showComments", {{"on", true}}), (Json{{"on", true}}));
  EXPECT_EQ(ok(*s, "review.showAllNotes"), (Json{{"on", true}}));
  // The last step ended on `Data`, yet the note on `Sheet1` is converted, so the command isn't
  // limited to the sheet stepped to. Threads don't count, which leaves one conversion now and none
  // the second time.
  EXPECT_EQ(ok(*s, "review.convertToComments"), (Json{{"converted", 1}}));
  EXPECT_TRUE(sheet(*s, 0).comments.at({1, 1}).threaded);
  EXPECT_EQ(ok(*s, "review.convertToComments"), (Json{{"converted", 0}}));
}

}  // namespace
}  // namespace review_cmd_test
}  // namespace quarn_engine::testing
