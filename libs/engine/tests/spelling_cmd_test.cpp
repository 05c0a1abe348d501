/*
 * Tests the spelling code at three levels: the word functions that split, judge, suggest and
 * replace, the checker that lists a sheet's issues, and the commands that change cells or extend
 * the dictionary. Expectations rest on a small word list built in memory and handed straight to
 * the checker, so they do not depend on the list installed on the machine. The commands run
 * through a session instead, and the tests then read the sheet, the preferences and the undo stack
 * to see what changed and what was left alone.
 */
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cmd/spelling.h"
#include "engine/cmd/spelling/proofing.h"
#include "engine/cmd/spelling/words.h"
#include "engine/command.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"
#include "temp_dir.h"

namespace quarn_engine::testing {
namespace spelling_cmd_test {
namespace {

namespace words = cmd::spelling::words;
namespace proofing = cmd::spelling::proofing;

const words::WordList& list() {
  // The raw text mixes a CRLF ending, padding around `Tech` and blank lines. The suggestion `tech`
  // expected further down shows that entries are trimmed and lower-cased.
  static const words::WordList l = words::WordList::from_text(
      "cat\nthe\r\ntea\nten\nteeth\nwalk\nbake\ncarry\nqwertz\n  Tech \ntechnic\ntechnical\ntechnology\ntechno\n\n");
  return l;
}

// Writes the rows from A1 through a command, so a string such as `="teh"` is entered as a formula
// and not as text.
std::unique_ptr<Session> cells(Json values) {
  auto s = open();
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", std::move(values)}});
  return s;
}

Json check(Session& s, Json params = Json::object()) {
  // Calls the checker directly, since that is the way to pass it the fixed list. A failure is
  // recorded with its error text and gives a null Json.
  auto r = proofing::check(s, params, list());
  EXPECT_TRUE(r) << (r ? "" : r.error().to_string());
  return r ? *r : Json();
}

TEST(SpellingRows, FourRows) {
  const auto rows = cmd::spelling::specs();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].id, "review.spelling");
  EXPECT_EQ(rows[0].shortcut, std::optional<std::string_view>("F7"));
  EXPECT_EQ(rows[1].id, "review.addToDictionary");
  // The added word lands in the session's preferences, not in a document, which fits a command
  // that is recorded but cannot be undone.
  EXPECT_TRUE(rows[1].recorded && !rows[1].undoable);
  EXPECT_EQ(rows[2].id, "review.changeSpelling");
  EXPECT_TRUE(rows[2].undoable);
  EXPECT_EQ(rows[3].id, "review.thesaurus");
  EXPECT_EQ(rows[3].menu, (std::vector<std::string_view>{"Review", "Proofing"}));
}

TEST(SpellingWords, WhatCountsAsAWordAndAsCorrect) {
  // Digits and hyphens split words, so `abc123def` gives two. An apostrophe stays inside `don't`
  // but is cut from the ends of `'quoted'`. Left out are the single letters `I` and `x`, the
  // all-capitals `NASA`, and `café` as a whole, with no fragment `caf`.
  EXPECT_EQ(words::checked_words("teh cat, abc123def I NASA don't 'quoted' caf\u00e9 x-ray"),
            (std::vector<std::string_view>{"teh", "cat", "abc", "def", "don't", "quoted", "ray"}));
  const std::vector<std::string> none;
  // Endings are undone before the lookup: `walks` leads to walk, `baked` to bake and `carries` to
  // carry, none of which is listed in its inflected form.
  for (std::string_view good : {"cat", "Cat", "walks", "walked", "baked", "carries", "Tech"})
    EXPECT_TRUE(words::is_correct(good, list(), none)) << good;
  for (std::string_view bad : {"teh", "cats's", "tes", "xyzzy"}) EXPECT_FALSE(words::is_correct(bad, list(), none)) << bad;
  // A stem of two bytes is not rescued by an ending.
  EXPECT_FALSE(words::is_correct("tes", list(), none));
  // Words of the personal dictionary match whatever their case: `Zork` is accepted because of
  // `zORK`.
  EXPECT_TRUE(words::is_correct("Zork", list(), std::vector<std::string>{"zORK"}));
}

TEST(SpellingWords, SuggestionsAndRelatedWords) {
  // Each suggestion is one edit away: a letter changed (tea, ten), one added (tech) or two
  // neighbours swapped (the). `teeth` needs two additions and is absent. The result is in
  // alphabetical order, and a leading capital carries over to it.
  EXPECT_EQ(words::suggestions("teh", list()), (std::vector<std::string>{"tea", "tech", "ten", "the"}));
  EXPECT_EQ(words::suggestions("Teh", list()), (std::vector<std::string>{"Tea", "Tech", "Ten", "The"}));
  EXPECT_TRUE(words::suggestions(std::string(65, 'a'), list()).empty());
  EXPECT_EQ(words::related("technics", list()), (std::vector<std::string>{"technic", "technical"}));
  EXPECT_TRUE(words::related("te", list()).empty());
  // The word itself is not among its relatives, and the longer `technical` and `technology` are
  // left out too.
  EXPECT_EQ(words::related("tech", list()), (std::vector<std::string>{"technic", "techno"}));
}

TEST(SpellingWords, ReadsAtMostTwoMillionLines) {
  std::string text;
  // Fills the limit exactly, so `beyond` is the first line past it and must not be read. The CRLF
  // endings also show that no `\r` stays on an entry.
  for (std::size_t i = 0; i < words::kMaxLines; ++i) text += "a\r\n";
  text += "beyond\n";
  const auto l = words::WordList::from_text(text);
  EXPECT_TRUE(l.contains("a"));
  EXPECT_FALSE(l.contains("beyond"));
  EXPECT_FALSE(l.contains("a\r"));
}

TEST(SpellingCheck, ReportsTextCellsInOrder) {
  // Four issues come out row by row: teh in A1, Teh and qwerty in A2, ok in B2. The formula in B1
  // shows `teh` but is not checked, nor is the number in C1.
  auto s = cells(Json::parse(R"([["teh cat", "=\"teh\"", 5], ["Teh qwerty", "NASA ok"]])"));
  const Json r = check(*s);
  EXPECT_FALSE(r["done"].get<bool>());
  ASSERT_EQ(r["issues"].size(), 4u);
  EXPECT_EQ(r["issues"][0], (Json{{"cell", "A1"}, {"suggestions", Json::array({"tea", "tech", "ten", "the"})}, {"word", "teh"}}));
  EXPECT_EQ(r["issues"][1]["cell"], "A2");
  EXPECT_EQ(r["issues"][1]["suggestions"][0], "Tea");
  EXPECT_EQ(r["issues"][2]["word"], "qwerty");
  EXPECT_EQ(r["issues"][3]["word"], "ok");

  ok(*s, "review.addToDictionary", {{"word", "Qwerty"}});
  // The same word in other letters is not added twice; the first spelling stays. With it accepted,
  // A2 has only `Teh` left to report.
  ok(*s, "review.addToDictionary", {{"word", "qwerty"}});
  EXPECT_EQ(s->prefs.dictionary, (std::vector<std::string>{"Qwerty"}));
  EXPECT_EQ(check(*s, {{"range", "A2"}})["issues"].size(), 1u);
  EXPECT_EQ(check(*s, {{"range", "C1:D9"}}), (Json{{"done", true}, {"issues", Json::array()}}));
  EXPECT_EQ(fail(*s, "review.addToDictionary", Json::object()), error::bad("review.addToDictionary", "missing `word`"));
}

TEST(SpellingCheck, StopsPastFiveHundredIssues) {
  Json rows = Json::array();
  // Each row holds three issues, two in A and one in B. After 166 rows there are 498; A167 adds
  // two and makes 500, where the check stops although 900 exist.
  for (int i = 0; i < 300; ++i) rows.push_back(Json::array({"teh teh", "teh"}));
  auto s = cells(rows);
  // The cell that passes 499 keeps all of its issues.
  EXPECT_EQ(check(*s)["issues"].size(), 500u);
}

TEST(SpellingCheck, NoWordListNoChecking) {
  TempDir dir;
  const std::string missing = dir.path("missing");
  const std::string bad_utf8 = dir.write("latin1", "caf\xe9\n");
  const std::string folder = dir.root().string();
  // The array holds views, so the paths are kept in named strings that outlive it. A missing file,
  // one with invalid UTF-8 and a folder are each passed over.
  const std::array<std::string_view, 3> paths{missing, bad_utf8, folder};
  const auto none = words::WordList::load_first(paths);
  EXPECT_TRUE(none.empty());
  auto s = cells(Json::parse(R"([["teh"]])"));
  // With an empty list the check is an error; otherwise every word would be reported as wrong.
  auto r = proofing::check(*s, Json::object(), none);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            EngineError::message("No dictionary is available on this system (Quarn uses the system word list)."));
  EXPECT_TRUE(words::related("technical", none).empty());

  const std::string good = dir.write("words", "alpha\nBeta\n");
  const std::array<std::string_view, 2> found{missing, good};
  EXPECT_TRUE(words::WordList::load_first(found).contains("beta"));
}

TEST(SpellingChange, OneCellOrEverywhere) {
  auto s = cells(Json::parse(R"([["teh teh", "teh"]])"));
  // Without `all`, only the first match in the cell changes: `teh teh` becomes `the teh`.
  ok(*s, "review.changeSpelling", {{"cell", "A1"}, {"word", "teh"}, {"to", "the"}});
  const auto& sh = *s->doc().value()->workbook->active();
  EXPECT_EQ(sh.value(0, 0), quarn_core::Value::text("the teh"));
  EXPECT_EQ(fail(*s, "review.changeSpelling", {{"word", "teh"}, {"to", "the"}}),
            error::bad("review.changeSpelling", "missing `cell`"));
  EXPECT_EQ(fail(*s, "review.changeSpelling", {{"word", "teh"}}), error::bad("review.changeSpelling", "missing `to`"));
  const Json all = ok(*s, "review.changeSpelling", {{"word", "teh"}, {"to", "the"}, {"all", true}});
  EXPECT_GE(all["replaced"].get<int>(), 1);
  EXPECT_EQ(s->doc().value()->workbook->active()->value(0, 1), quarn_core::Value::text("the"));
}

// A word is changed where it stands whole, never inside another word.
TEST(SpellingWords, ReplacesWholeWordsOnly) {
  // With `all` false only the first whole match is replaced. `out` is empty when nothing matched,
  // which differs from returning the text unchanged. Letters, accented ones included, and an
  // apostrophe followed by a letter join a word; a digit does not, so `1teh` becomes `1the`.
  struct Case {
    std::string_view text;
    bool all;
    std::optional<std::string> out;
  };
  const Case cases[] = {
      {"Steh teh", false, "Steh the"},
      {"teh, teh.", false, "the, teh."},
      {"teh, teh.", true, "the, the."},
      {"'teh' tehs teh's", true, "'the' tehs teh's"},
      {"caf\u00e9teh 1teh", true, "caf\u00e9teh 1the"},
      {"Steh xteh", true, std::nullopt},
      {"", true, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(words::replace_word(c.text, "teh", "the", c.all), c.out) << c.text;
  EXPECT_EQ(words::replace_word("teh", "", "x", true), std::nullopt);
}

// The change reaches the sheet it is given, whole words only, in one cell
// or in every cell of that sheet; the other sheets stay as they were.
TEST(SpellingChange, WholeWordsOfTheGivenSheet) {
  auto s = cells(Json::parse(R"([["Steh teh", "teh teh"]])"));
  ok(*s, "home.insertSheet", {{"name", "Sheet2"}, {"before", 1}});
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", Json::parse(R"([["Steh teh", "teh"]])")}, {"sheet", "Sheet2"}});
  // Makes Sheet1 active, so that the edits below reach Sheet2 only through their `sheet`
  // parameter.
  ok(*s, "sheet.activate", {{"sheet", "Sheet1"}});
  const auto value = [&](std::size_t sheet, std::uint32_t col) {
    return s->doc().value()->workbook->sheet(sheet)->value(0, col);
  };
  ok(*s, "review.changeSpelling", {{"cell", "A1"}, {"word", "teh"}, {"to", "the"}, {"sheet", "Sheet2"}});
  EXPECT_EQ(value(1, 0), Value::text("Steh the"));
  EXPECT_EQ(value(0, 0), Value::text("Steh teh"));
  EXPECT_EQ(ok(*s, "review.changeSpelling", {{"word", "teh"}, {"to", "the"}, {"all", true}, {"sheet", "Sheet2"}}),
            (Json{{"replaced", 1}}));
  EXPECT_EQ(value(1, 1), Value::text("the"));
  EXPECT_EQ(value(0, 1), Value::text("teh teh"));
  // The count is of cells, not of matches: A1 holds one match and B1 two, yet the result is 2.
  // Without `sheet` the active sheet is used.
  EXPECT_EQ(ok(*s, "review.changeSpelling", {{"word", "teh"}, {"to", "the"}, {"all", true}}), (Json{{"replaced", 2}}));
  EXPECT_EQ(value(0, 0), Value::text("Steh the"));
  EXPECT_EQ(value(0, 1), Value::text("the the"));
  // Nothing to change: no undo step.
  const auto steps = s->doc().value()->undo.size();
  EXPECT_EQ(ok(*s, "review.changeSpelling", {{"word", "teh"}, {"to", "the"}, {"all", true}}), (Json{{"replaced", 0}}));
  EXPECT_EQ(s->doc().value()->undo.size(), steps);
}

}  // namespace
}  // namespace spelling_cmd_test
}  // namespace quarn_engine::testing
