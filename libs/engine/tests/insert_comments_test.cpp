/*
 * Runs the note and comment commands in an in-memory session and checks both the JSON they answer
 * with and the records they leave on a sheet, keyed by cell. Each test opens its own session, puts
 * records in by command or by swapping in an edited workbook, and then runs commands through `ok`
 * or `fail`. Stored records are mostly compared whole, so a field changed by accident fails as
 * well. Where nothing may change, the workbook pointer taken beforehand must still be the one
 * held.
 */
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/command.h"
#include "engine/session.h"
#include "model/features/comment.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace insert_comments_test {
namespace {

using quarn_core::CellRef;
using quarn_model::Comment;
using quarn_model::NoteBox;
using quarn_model::Workbook;

// The selection goes back to A1 of the first sheet after the insert, so commands given no cell act
// there and not on Sheet2.
std::unique_ptr<Session> two_sheets() {
  auto s = open();
  ok(*s, "home.insertSheet", {{"name", "Sheet2"}});
  ok(*s, "selection.set", {{"sheet", 0}, {"range", "A1"}});
  return s;
}

// The reference points into the workbook held at the time of the call. Fetch it again after a
// command or `place` instead of keeping it, since the session may hold another workbook by then.
const std::map<CellRef, Comment>& comments(Session& s, std::size_t sheet = 0) {
  return s.doc().value()->workbook->sheet(sheet)->comments;
}

// Puts a record in place as a file read would, boxes and dates included.
void place(Session& s, CellRef at, Comment c, std::size_t sheet = 0) {
  // Edits a clone and swaps the pointer, so a workbook pointer taken earlier keeps its old
  // content. No command runs, so this adds nothing to the undo list.
  Workbook next = s.doc().value()->workbook->clone();
  next.sheet_mut(sheet)->comments[at] = std::move(c);
  s.doc().value()->workbook = std::make_shared<Workbook>(std::move(next));
}

// Fills the fields with values that are not empty, so a command that drops one of them fails the
// comparison with the whole record.
Comment from_file(bool threaded) {
  Comment c;
  c.author = "Ann";
  c.text = "old";
  c.replies = {{"Bob", "re"}};
  c.threaded = threaded;
  c.resolved = true;
  c.visible = true;
  c.dates = {"2024-01-02T03:04:05"};
  c.note_box = NoteBox{{1, 0, -1, 0}, {3, 5, 4, 0}, std::pair{96.0, 55.5}};
  return c;
}

TEST(InsertComments, NewRecordsAtTheActiveCellWithTheSessionAuthor) {
  auto s = two_sheets();
  EXPECT_EQ(ok(*s, "review.newNote", {{"text", "Check"}}), (Json{{"cell", "A1"}}));
  Comment want;
  want.author = "Quarn User";
  want.text = "Check";
  EXPECT_EQ(comments(*s).at({0, 0}), want);

  // No text is the empty text; a non-string author is no author.
  s->prefs.user_name = "Dana";
  EXPECT_EQ(ok(*s, "review.newComment", {{"cell", "$C$2"}, {"author", 7}}), (Json{{"cell", "C2"}}));
  want = Comment{};
  want.author = "Dana";
  want.threaded = true;
  // Cells are row then column, both from 0, so C2 is {1, 2}. The dollar signs of `$C$2` are gone
  // from the answer.
  EXPECT_EQ(comments(*s).at({1, 2}), want);

  // The sheet comes from the cell's prefix; the result never names it.
  EXPECT_EQ(ok(*s, "review.newNote", {{"cell", "sheet2!B3"}, {"text", "x"}, {"author", "Eve"}}), (Json{{"cell", "B3"}}));
  // The prefix finds Sheet2 in spite of its lower-case s, and the author named in the call wins
  // over the session's Dana.
  EXPECT_EQ(comments(*s, 1).at({2, 1}).author, "Eve");
  EXPECT_EQ(comments(*s).size(), 2u);

  // One creation is one undo step.
  ok(*s, "edit.undo");
  EXPECT_TRUE(comments(*s, 1).empty());
}

TEST(InsertComments, SameKindRewritesAndTheOtherKindReplaces) {
  auto s = open();
  // One record of each kind, so both creating commands meet first their own kind and then the
  // other.
  place(*s, {0, 0}, from_file(false));
  place(*s, {1, 0}, from_file(true));

  // A note again: text and named author change, the rest stays.
  ok(*s, "review.newNote", {{"cell", "A1"}, {"text", "new"}, {"author", "Cy"}});
  Comment want = from_file(false);
  want.text = "new";
  want.author = "Cy";
  EXPECT_EQ(comments(*s).at({0, 0}), want);

  // A comment again without an author keeps the author; a missing text
  // empties the text.
  ok(*s, "review.newComment", {{"cell", "A2"}});
  want = from_file(true);
  want.text = "";
  EXPECT_EQ(comments(*s).at({1, 0}), want);

  // The other kind replaces the record whole: replies, marks, dates and box go.
  ok(*s, "review.newComment", {{"cell", "A1"}, {"text", "thread"}});
  want = Comment{};
  // Cy, the author set above, is not carried over to the new kind; with no author named, the
  // session's name is used.
  want.author = "Quarn User";
  want.text = "thread";
  want.threaded = true;
  EXPECT_EQ(comments(*s).at({0, 0}), want);
  ok(*s, "review.newNote", {{"cell", "A2"}, {"text", "note"}, {"author", "Al"}});
  EXPECT_FALSE(comments(*s).at({1, 0}).threaded);
  EXPECT_TRUE(comments(*s).at({1, 0}).replies.empty());
}

TEST(InsertComments, RepliesMarksAndBoxes) {
  auto s = open();
  place(*s, {0, 0}, from_file(false));
  ok(*s, "review.replyComment", {{"cell", "A1"}, {"text", "second"}});
  ok(*s, "review.replyComment", {{"cell", "A1"}, {"author", "Zed"}});
  Comment want = from_file(false);
  // New replies go after Bob's in call order. The first call names no author and gets the
  // session's, the second has no text and gets an empty one.
  want.replies.emplace_back("Quarn User", "second");
  want.replies.emplace_back("Zed", "");
  EXPECT_EQ(comments(*s).at({0, 0}), want);

  struct Mark {
    Json params;
    bool resolved;
  };
  // The steps build on one another. The record starts resolved, false reopens it, null resolves it
  // again, a missing value leaves it resolved, and false reopens it once more. Null and missing
  // therefore both mean true.
  for (const Mark& m : {Mark{{{"resolved", false}}, false}, Mark{{{"resolved", nullptr}}, true},
                        Mark{Json::object(), true}, Mark{{{"resolved", false}}, false}}) {
    ok(*s, "review.resolveComment", m.params);
    EXPECT_EQ(comments(*s).at({0, 0}).resolved, m.resolved) << m.params;
  }

  EXPECT_EQ(fail(*s, "review.resolveComment", {{"resolved", "no"}}).to_string(),
            "invalid parameters for `review.resolveComment`: `resolved` cannot be \"no\"; it takes: true, false");
  // The command flips the mark: the record starts visible, so the first call hides it and the
  // second shows it. The box keeps its place through both.
  ok(*s, "review.showNote");
  EXPECT_FALSE(comments(*s).at({0, 0}).visible);
  ok(*s, "review.showNote");
  EXPECT_TRUE(comments(*s).at({0, 0}).visible);
  EXPECT_EQ(comments(*s).at({0, 0}).note_box, from_file(false).note_box);
}

TEST(InsertComments, ConvertedNotesAreThreadsWithoutTheirBoxShown) {
  auto s = open();
  ok(*s, "review.newNote", {{"text", "shown"}});
  ok(*s, "review.showNote");
  ok(*s, "review.newComment", {{"cell", "B1"}, {"text", "thread"}});
  ok(*s, "review.showNote", {{"cell", "B1"}});
  // Only the note in A1 counts as converted; B1 is a thread already.
  EXPECT_EQ(ok(*s, "review.convertToComments"), (Json{{"converted", 1}}));
  EXPECT_TRUE(comments(*s).at({0, 0}).threaded);
  EXPECT_FALSE(comments(*s).at({0, 0}).visible);
  EXPECT_EQ(comments(*s).at({0, 0}).text, "shown");
  // A thread that was already one keeps its mark.
  EXPECT_TRUE(comments(*s).at({0, 1}).visible);
  // Replying to the converted note continues its thread.
  ok(*s, "review.replyComment", {{"text", "answer"}});
  EXPECT_EQ(comments(*s).at({0, 0}).replies.size(), 1u);
}

TEST(InsertComments, NothingInReachChangesNothing) {
  auto s = open();
  place(*s, {0, 0}, from_file(true));
  const auto before = s->doc().value()->workbook;
  const auto steps = s->doc().value()->undo.size();
  // A reply needs a record to go to and fails without one, while the other commands answer null
  // when they find none.
  EXPECT_EQ(fail(*s, "review.replyComment", {{"cell", "B2"}, {"text", "x"}}),
            EngineError::message("There's no comment in this cell."));
  EXPECT_EQ(ok(*s, "review.resolveComment", {{"cell", "B2"}}), Json(nullptr));
  EXPECT_EQ(ok(*s, "review.showNote", {{"cell", "B2"}}), Json(nullptr));
  EXPECT_EQ(ok(*s, "review.deleteComment", {{"range", "C1:D9"}}), Json(nullptr));
  // Resolving what is already resolved is no change either.
  EXPECT_EQ(ok(*s, "review.resolveComment", {{"cell", "A1"}}), Json(nullptr));
  // Compares pointers, so even an equal copy of the workbook would fail here.
  EXPECT_EQ(s->doc().value()->workbook, before);
  EXPECT_EQ(s->doc().value()->undo.size(), steps);
}

TEST(InsertComments, DeleteTakesEveryRecordInsideTheAreas) {
  auto s = open();
  const std::vector<CellRef> cells = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 2}, {3, 3}};
  // Columns A and C get threads, B and D notes, so the deletion has to take both kinds.
  for (CellRef c : cells) place(*s, c, from_file(c.col % 2 == 0));
  ok(*s, "review.deleteComment", {{"range", "A1:B2,D4"}});
  ASSERT_EQ(comments(*s).size(), 1u);
  EXPECT_TRUE(comments(*s).contains({2, 2}));

  // Without range or cell: every selected area of the active sheet.
  for (CellRef c : cells) place(*s, c, from_file(true));
  ok(*s, "selection.set", {{"range", "A1,C3:D4"}});
  ok(*s, "review.deleteComment");
  // A1, C3 and D4 go, which leaves A2, B1 and B2 of the six.
  EXPECT_EQ(comments(*s).size(), 3u);
  EXPECT_FALSE(comments(*s).contains({2, 2}));
  EXPECT_FALSE(comments(*s).contains({3, 3}));

  ok(*s, "review.deleteComment", {{"cell", "B1"}});
  EXPECT_FALSE(comments(*s).contains({0, 1}));
}

TEST(InsertComments, RefusalsComeBeforeAnyChange) {
  auto s = two_sheets();
  struct Case {
    const char* id;
    Json params;
    EngineError want;
  };
  const std::vector<Case> cases = {
      {"review.newNote",
       {{"sheet", "Sheet1"}, {"cell", "Sheet2!A1"}},
       error::bad("cell", "`Sheet2!A1` for `cell` names a sheet other than the one this command works on")},
      {"review.newComment", {{"cell", "A1:B2"}}, error::bad("cell", "invalid cell reference `A1:B2` for `cell`")},
      {"review.showNote", {{"sheet", "Nope"}}, error::bad("sheet", "no sheet named `Nope`")},
      {"review.replyComment",
       {{"sheet", 5}},
       error::bad("sheet", "no such sheet: the workbook has 2 sheets, numbered 0 to 1")},
      {"review.deleteComment", {{"range", "A1,zz"}}, error::bad("range", "not a range: `zz`")},
  };
  const auto before = s->doc().value()->workbook;
  // The cases share one session, so the pointer check after the loop covers them all. In `A1,zz`
  // the good first area must not be acted on before the bad one is refused.
  for (const Case& c : cases) EXPECT_EQ(fail(*s, c.id, c.params), c.want) << c.id << " " << c.params;
  EXPECT_EQ(s->doc().value()->workbook, before);

  Session empty;
  EXPECT_EQ(fail(empty, "review.newNote", {{"text", "x"}}),
            EngineError::not_available("review.newNote", "no workbook open"));
}

}  // namespace
}  // namespace insert_comments_test
}  // namespace quarn_engine::testing
