// Flash fill: tokens, letter cases, learning and the command.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/edit/flash_fill.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace edit_flash_fill_test {
namespace {

using quarn_core::CellRef;
using quarn_engine::fill::Case;
using quarn_engine::fill::Example;
using quarn_engine::fill::Piece;
using quarn_engine::fill::Program;
using quarn_model::cell::Cell;
using quarn_model::sheet::Sheet;
namespace fill = quarn_engine::fill;

TEST(FlashFillParts, TokensAndCases) {
  // An apostrophe inside a word keeps it together, while hyphens, commas and spaces separate.
  // Digits and letters side by side form one token, as in "42x".
  EXPECT_EQ(fill::tokens("  O'Brien, ann-marie 42x "), (std::vector<std::string>{"O'Brien", "ann", "marie", "42x"}));
  EXPECT_TRUE(fill::tokens("-- ,").empty());
  // Letters and digits outside ASCII count too, here an accented letter and an Arabic-Indic digit.
  EXPECT_EQ(fill::tokens("caf\u00e9 \u0663"), (std::vector<std::string>{"caf\u00e9", "\u0663"}));
  EXPECT_EQ(fill::apply_case("mIxED", Case::Title), "Mixed");
  // Upper-casing may lengthen the text: the sharp s becomes "SS", and only the rest is
  // lower-cased.
  EXPECT_EQ(fill::apply_case("\u00dfa", Case::Title), "SSa");
  EXPECT_EQ(fill::apply_case("abc", Case::Upper), "ABC");
  EXPECT_EQ(fill::apply_case("ABC", Case::Lower), "abc");
  EXPECT_EQ(fill::apply_case("aBc", Case::AsIs), "aBc");
}

TEST(FlashFillParts, CandidatesAndLearning) {
  // `front` numbers the tokens from the start, 0 being the first, and `back` from the end, -1
  // being the last. A source without tokens leaves only a literal, and an empty output gives empty
  // programs. AsIs is chosen when the token already fits unchanged.
  struct Case_ {
    std::string_view in, out;
    Program front, back;
  } cases[] = {
      {"john smith", "J. Smith",
       {{Piece::initial(0, Case::Upper), Piece::literal(". "), Piece::token(1, Case::Title)}},
       {{Piece::initial(-2, Case::Upper), Piece::literal(". "), Piece::token(-1, Case::Title)}}},
      {"John Smith", "Smith, John",
       {{Piece::token(1, Case::AsIs), Piece::literal(", "), Piece::token(0, Case::AsIs)}},
       {{Piece::token(-1, Case::AsIs), Piece::literal(", "), Piece::token(-2, Case::AsIs)}}},
      {"ABC", "ABC", {{Piece::token(0, Case::AsIs)}}, {{Piece::token(-1, Case::AsIs)}}},
      {"ann annabel", "annabel", {{Piece::token(1, Case::AsIs)}}, {{Piece::token(-1, Case::AsIs)}}},
      {"--", "x-y", {{Piece::literal("x-y")}}, {{Piece::literal("x-y")}}},
      {"abc", "", {}, {}},
  };
  for (const auto& c : cases) {
    const auto got = fill::candidates(c.in, c.out);
    // This has to be an ASSERT, because the lines below index both entries.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], c.front) << c.in;
    EXPECT_EQ(got[1], c.back) << c.in;
  }
  const auto progs = fill::candidates("John Smith", "Smith, John");
  const std::vector<Example> both = {{"John Smith", "Smith, John"}, {"Mary Ann Jones", "Jones, Ann"}};
  // The second example decides. Counting from the front, "Mary Ann Jones" gives "Ann, Mary";
  // counting from the back it gives "Jones, Ann", so only the back program reproduces both.
  EXPECT_EQ(fill::learn(progs, both), progs[1]);
  const std::vector<Example> contradict = {{"John Smith", "Smith, John"}, {"Mary Ann Jones", "Jones, Mary"}};
  // "Jones, Mary" needs the last token and the first, while "Smith, John" gave programs that count
  // from one end only. Neither fits, so nothing is learned.
  EXPECT_FALSE(fill::learn(progs, contradict));
  // 65 characters that are neither tokens nor initials: cut off, never learned.
  const std::string dashes(65, '-');
  const auto cut = fill::candidates("ab", dashes);
  // The program that was cut off no longer reproduces its own example, and learn accepts only
  // programs that do.
  EXPECT_FALSE(fill::learn(cut, std::vector<Example>{{"ab", dashes}}));
  // "a b" has two tokens, so 3 and -3 both fall outside. Applying then gives no result at all
  // instead of partial text.
  EXPECT_EQ(Program{{Piece::token(3, Case::AsIs)}}.apply("a b"), std::nullopt);
  EXPECT_EQ(Program{{Piece::token(-3, Case::AsIs)}}.apply("a b"), std::nullopt);
}

// Sources in column A from the first row, targets in column B.
std::unique_ptr<Session> column(std::vector<std::string_view> sources, std::vector<std::string_view> targets) {
  Workbook wb;
  Sheet* sh = wb.sheet_mut(0);
  // An empty string leaves the cell unset, which is how a test makes a gap that ends the block.
  for (std::uint32_t r = 0; r < sources.size(); ++r)
    if (!sources[r].empty()) sh->set_value(r, 0, Value::text(sources[r]));
  // Targets may be fewer than sources; the rows left over in column B are the ones to fill.
  for (std::uint32_t r = 0; r < targets.size(); ++r)
    if (!targets[r].empty()) sh->set_value(r, 1, Value::text(targets[r]));
  return open(std::move(wb));
}

Value b(const Session& s, std::uint32_t row) { return s.active_doc()->workbook->sheet(0)->value(row, 1); }

TEST(FlashFill, FillsTheEmptyCellsOfTheBlock) {
  auto s = column({"john smith", "ada lovelace", "alan turing", "", "grace hopper"}, {"J. Smith"});
  // The gap in row 4 ends the block, so B1 is the example and only B2 and B3 are filled.
  EXPECT_EQ(ok(*s, "edit.flashFill", {{"range", "B2"}}), (Json{{"filled", 2}}));
  EXPECT_EQ(b(*s, 1), Value::text("A. Lovelace"));
  EXPECT_EQ(b(*s, 2), Value::text("A. Turing"));
  EXPECT_TRUE(b(*s, 4).is_empty());  // below the gap: another block
  EXPECT_EQ(s->active_doc()->undo.back().label, "Flash Fill");

  // Numbers come out as text; a row without the token stays empty.
  auto t = column({"abc 123", "xyz 456", "lone"}, {"123"});
  // Both programs turn "abc 123" into "123", and the one counting from the front is used. "lone"
  // has no second token, so its row is left out; counting from the end would have returned "lone"
  // itself.
  EXPECT_EQ(ok(*t, "edit.flashFill", {{"range", "B3"}}), (Json{{"filled", 1}}));
  EXPECT_EQ(b(*t, 1), Value::text("456"));
  EXPECT_TRUE(b(*t, 2).is_empty());
}

TEST(FlashFill, FormatOfTheTopRowAndNumbersShown) {
  Workbook wb;
  const auto pct = format(wb, "0%");
  const auto other = format(wb, "0.00");
  Sheet* sh = wb.sheet_mut(0);
  sh->set_value(0, 0, Value::number(0.5));  // shows 0.5
  sh->set_value(1, 0, Value::number(0.25));
  // The example's format matters as well as its text: the filled cell below takes this percent
  // format in place of its own "0.00".
  sh->set_cell(0, 1, Cell(Value::text("0.5!"), pct));
  sh->set_cell(1, 1, Cell(Value(), other));  // format only: empty, its format is replaced
  auto s = open(std::move(wb));
  EXPECT_EQ(ok(*s, "edit.flashFill", {{"range", "B1:B2"}}), (Json{{"filled", 1}}));
  // The source is read as the text the number shows, so 0.25 gives "0.25!" as 0.5 gave "0.5!".
  EXPECT_EQ(b(*s, 1), Value::text("0.25!"));
  EXPECT_EQ(s->active_doc()->workbook->sheet(0)->cell(1, 1)->style, pct);
}

TEST(FlashFill, NoPatternChangesNothing) {
  // The range points at the empty third row, so the contradicting examples above it are the reason
  // for the refusal.
  const Json bad = Json{{"range", "B3"}};
  struct NoPattern {
    std::vector<std::string_view> sources, targets;
    Json params;
  } cases[] = {
      {{"John Smith", "Mary Ann Jones", "Bob Ray"}, {"Smith, John", "Jones, Mary"}, bad},
      {{"a", "b"}, {}, Json{{"range", "B1"}}},                  // no example
      {{"a", "b"}, {"x"}, Json{{"range", "A1"}}},               // first column
      {{"a", "b"}, {"x", "y"}, Json{{"range", "B1"}}},          // nothing empty
  };
  for (const auto& c : cases) {
    auto s = column(c.sources, c.targets);
    const WorkbookRef before = s->active_doc()->workbook;
    EXPECT_EQ(fail(*s, "edit.flashFill", c.params), EngineError::message(std::string(cmd::edit::fill::kNoPattern)));
    // Pointer equality shows that no new workbook was put in place, and the empty undo list that
    // no step was recorded.
    EXPECT_EQ(s->active_doc()->workbook, before);
    EXPECT_TRUE(s->active_doc()->undo.empty());
  }
  auto s = column({"a"}, {});
  // A range that does not parse is a parameter error, kept apart from the message for a missing
  // pattern.
  EXPECT_EQ(fail(*s, "edit.flashFill", {{"range", "B1:"}}).kind(), ErrorKind::InvalidParams);
}

}  // namespace
}  // namespace edit_flash_fill_test
}  // namespace quarn_engine::testing
