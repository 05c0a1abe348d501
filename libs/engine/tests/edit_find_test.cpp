// The wildcard matcher, find and replace through the session.

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/edit/find.h"
#include "engine/session.h"
#include "model/features/protection.h"
#include "model/find.h"
#include "model/python.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace edit_find_test {
namespace {

using quarn_core::CellRef;
using quarn_model::cell::Cell;
using quarn_model::sheet::Sheet;
namespace find = cmd::edit::find;

// The wildcard rule Find, AutoFilter and the advanced filter share.
bool wildcard(std::string_view text, std::string_view pattern) {
  // Dropped decides what a lone tilde at the very end of a pattern means: it falls away, so "a~"
  // matches "a" and not "a~".
  return quarn_model::find::Wildcard(pattern, quarn_model::find::FinalTilde::Dropped).matches(text);
}

// The parse result is dereferenced without a check, so pass only well-formed A1 references.
CellRef C(std::string_view a1) { return *CellRef::parse(a1); }
const Sheet& sheet_at(const Session& s, std::size_t k = 0) { return *s.active_doc()->workbook->sheet(k); }
Value at(const Session& s, std::string_view a1, std::size_t k = 0) {
  return sheet_at(s, k).value(C(a1).row, C(a1).col);
}

// The sheet at index k must already exist: push extra sheets first. It edits a workbook directly,
// before a session opens it, so it adds no undo step.
void put_text(Workbook& wb, std::size_t k, std::string_view a1, std::string_view text) {
  wb.sheet_mut(k)->set_value(C(a1).row, C(a1).col, Value::text(text));
}

// ---- the wildcard matcher ----

TEST(Wildcard, Cases) {
  // A tilde makes a following star, question mark or tilde literal, and drops out before another
  // character, so "~a" matches "a". A question mark takes one whole code point, not one byte:
  // U+1F600 is four bytes in UTF-8 and still matches a single "?". The rows with several stars
  // force the matcher to go back and let a star take more text.
  struct Case {
    std::string_view text, pattern;
    bool match;
  } cases[] = {
      {"", "", true},        {"", "*", true},       {"", "**", true},      {"", "?", false},
      {"a", "a~", true},     {"a~", "a~", false},   {"~", "~~", true},     {"*", "~*", true},
      {"x", "~*", false},    {"?", "~?", true},     {"x", "~?", false},    {"a", "~a", true},
      {"bca", "*a", true},   {"ab", "*a", false},   {"aXbYc", "a*b*c", true}, {"abc", "a*b*c", true},
      {"ab", "?b", true},    {"b", "?b", false},    {"abb", "?b", false},  {"a", "A", false},
      {"\u00e9", "?", true}, {"\U0001F600", "?", true}, {"\U0001F600x", "??", true},
      {"aaaaaaaaab", "*a*a*a*b", true}, {"aaaaaaaaaa", "*a*a*a*b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard(c.text, c.pattern), c.match) << c.text << " / " << c.pattern;
}

// The lambda takes itself as the argument `self`, because a lambda declared with auto cannot name
// itself inside its own body.
TEST(Wildcard, AgreesWithABacktrackingMatcher) {
  // A slow recursive matcher over the same alphabet, as the reference.
  auto slow = [](std::string_view t, std::string_view p, auto& self) -> bool {
    // A used-up pattern matches only if the text is used up too, which is what anchors the match
    // at the end.
    if (p.empty()) return t.empty();
    // A star either ends here, matching nothing more, or swallows one character and stays in
    // place. With "ab" and "*b", dropping the star fails on "a"; swallowing "a" and then dropping
    // it leaves "b" against "b".
    if (p[0] == '*') return self(t, p.substr(1), self) || (!t.empty() && self(t.substr(1), p, self));
    // This has to come after the star branch, since a star can match empty text, and before the
    // next line, which reads t[0].
    if (t.empty()) return false;
    return (p[0] == '?' || p[0] == t[0]) && self(t.substr(1), p.substr(1), self);
  };
  // The fixed seed gives the same sequence on each run, so a mismatch can be reproduced.
  std::mt19937 rng(24);
  // The tilde is left out because the reference matcher has no escape rule and would disagree on
  // it.
  const std::string_view alphabet = "ab*?";
  for (int i = 0; i < 3000; ++i) {
    std::string t, p;
    // Texts have 0 to 7 characters and patterns 0 to 5, short enough for the exponential reference
    // and with empty strings included. Texts hold just "a" and "b", so the reference may step by
    // bytes.
    for (auto n = rng() % 8; n > 0; --n) t += "ab"[rng() % 2];
    for (auto n = rng() % 6; n > 0; --n) p += alphabet[rng() % alphabet.size()];
    EXPECT_EQ(wildcard(t, p), slow(t, p, slow)) << t << " / " << p;
  }
}

TEST(Wildcard, MatchesAndCaseFolding) {
  // The third argument is match case, the fourth whole cell. Without whole cell the pattern may
  // match anywhere inside the text.
  EXPECT_TRUE(find::matches("abc", "B", false, false));
  EXPECT_FALSE(find::matches("abc", "B", true, false));
  EXPECT_TRUE(find::matches("Bob", "b*", false, true));
  // With whole cell the pattern has to start at the first character, and "a bob" starts with "a";
  // the next line finds the same pattern further in.
  EXPECT_FALSE(find::matches("a bob", "b*", false, true));
  EXPECT_TRUE(find::matches("a bob", "b*", false, false));
  EXPECT_TRUE(find::matches("x~y", "~", false, false));  // no star or question mark: plain
  // An escaped star still makes this a pattern, so the tilde is removed and a literal star is
  // looked for; "23" has none.
  EXPECT_TRUE(find::matches("2*3", "~*", false, false));
  EXPECT_FALSE(find::matches("23", "~*", false, false));
  // 5,000 stars and a long text stay quick: a run of stars is one star.
  EXPECT_TRUE(find::matches(std::string(20'000, 'a'), std::string(5'000, '*'), false, true));
  // The failing match is the costly one: no "b" exists, so there is no early success, and trying
  // each star separately would explode.
  EXPECT_FALSE(find::matches(std::string(20'000, 'a'), std::string(5'000, '*') + "b", false, true));

  // The search ignores case but the text around a hit keeps its own: "Concatenate" keeps its "Con"
  // and "enate". The replacement goes in as given, without copying the case of the hit.
  EXPECT_EQ(find::replace_ci("Cat and CAT", "cat", "dog"), "dog and dog");
  EXPECT_EQ(find::replace_ci("Concatenate", "CAT", "dog"), "Condogenate");
  // Both cases of this letter take two bytes in UTF-8, so a position found in the lower-cased text
  // is also right in the original.
  EXPECT_EQ(find::replace_ci("\u00c9t\u00c9", "\u00e9", "e"), "ete");
  // U+0130 lower-cases to two characters: plain, case-sensitive replacement.
  EXPECT_EQ(find::replace_ci("\u0130i", "i", "x"), "\u0130x");
  // Replacing without regard to case relies on lower-casing that leaves byte positions alone. The
  // Ohm sign shrinks from three bytes to two, so offsets after it would point at the wrong place.
  EXPECT_TRUE(find::folds_in_place("ABC \u00c9"));
  EXPECT_FALSE(find::folds_in_place("\u0130"));
  EXPECT_FALSE(find::folds_in_place("\u2126"));  // Ohm sign lower-cases to a two-byte omega
}

// ---- find ----

Workbook find_book() {
  // A new workbook already has Sheet1 at index 0, so these become 1 and 2. Sheet2 stays empty so
  // that a workbook search has a sheet to skip.
  Workbook wb;
  wb.sheets.push_back(quarn_model::cell::Shared<Sheet>::make(Sheet("Sheet2")));
  wb.sheets.push_back(quarn_model::cell::Shared<Sheet>::make(Sheet("Sheet3")));
  // Ignoring case, "b" occurs in three cells here and in "Bill" on Sheet3, hence the counts 3 and
  // 4 below. With match case only "abc" and "bob" remain.
  put_text(wb, 0, "A1", "abc");
  put_text(wb, 0, "B2", "B");
  put_text(wb, 0, "A3", "bob");
  put_text(wb, 2, "C5", "Bill");
  return wb;
}

TEST(Find, StepsListsAndWraps) {
  auto s = open(find_book());
  // The search starts after the active cell, so A1 comes last although it contains a "b". The
  // count is the total number of hits, not the position of this one.
  EXPECT_EQ(ok(*s, "edit.find", {{"what", "b"}}),
            (Json{{"cell", "B2"}, {"sheet", 0}, {"value", "B"}, {"count", 3}}));
  EXPECT_EQ(ok(*s, "edit.find", {{"what", "b"}})["cell"], "A3");
  EXPECT_EQ(ok(*s, "edit.find", {{"what", "b"}})["cell"], "A1");  // wrapped
  EXPECT_EQ(ok(*s, "edit.find", {{"what", "b"}, {"matchCase", true}}), (Json{{"cell", "A3"}, {"sheet", 0}, {"value", "bob"}, {"count", 2}}));
  // Column order: from A1, A3 comes before B2.
  ok(*s, "selection.set", {{"cell", "A1"}});
  EXPECT_EQ(ok(*s, "edit.find", {{"what", "b"}, {"byColumns", true}})["cell"], "A3");

  // The workbook: from the last hit of a sheet to the next sheet with one.
  ok(*s, "selection.set", {{"cell", "A3"}});
  // A3 is the last hit on Sheet1 in row order and Sheet2 has none, so the search lands on index 2.
  EXPECT_EQ(ok(*s, "edit.find", {{"what", "b"}, {"within", "workbook"}}),
            (Json{{"cell", "C5"}, {"sheet", 2}, {"value", "Bill"}, {"count", 4}}));
  // A hit on another sheet also makes that sheet active, and the next search continues from there.
  EXPECT_EQ(s->active_doc()->active_index(), 2u);
  EXPECT_EQ(ok(*s, "edit.find", {{"what", "b"}, {"within", "workbook"}})["cell"], "A1");
  EXPECT_EQ(s->active_doc()->active_index(), 0u);

  // Whole cell drops "abc", which does not start with "b", leaving three hits. A listing gives the
  // sheet by name, where a single hit gives its index.
  const Json listed = ok(*s, "edit.find", {{"what", "b*"}, {"wholeCell", true}, {"all", true}, {"within", "workbook"}});
  EXPECT_EQ(listed, (Json{{"count", 3},
                          {"results",
                           {Json{{"sheet", "Sheet1"}, {"cell", "B2"}, {"value", "B"}},
                            Json{{"sheet", "Sheet1"}, {"cell", "A3"}, {"value", "bob"}},
                            Json{{"sheet", "Sheet3"}, {"cell", "C5"}, {"value", "Bill"}}}}}));
  EXPECT_EQ(s->active_doc()->selection.active, C("A1"));  // listing does not move
  // The parameters are remembered for a listing as well, exactly as they were passed.
  EXPECT_EQ(*s->state<find::LastFind>().params, (Json{{"what", "b*"}, {"wholeCell", true}, {"all", true}, {"within", "workbook"}}));
  EXPECT_FALSE(s->active_doc()->dirty());
}

TEST(Find, FormulasValuesAndBadInput) {
  Workbook wb;
  const auto fmt = format(wb, "0.00");
  // The find for "*" below counts this cell: A1, A2, A3, B1 and F6 make 5.
  wb.sheet_mut(0)->set_cell(5, 5, Cell(Value(), fmt));  // F6: a format only
  auto s = open(std::move(wb));
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", {{1}, {2}, {3}}}});
  ok(*s, "cell.set", {{"cell", "B1"}, {"input", "=SUM(A1:A3)"}});
  // By default a formula cell is searched by its formula text, so "SUM" finds B1 while its result
  // 6 does not. Looking in values reverses both outcomes.
  EXPECT_EQ(ok(*s, "edit.find", {{"what", "SUM"}})["cell"], "B1");
  const std::string none = "We couldn't find what you were looking for: ";
  EXPECT_EQ(fail(*s, "edit.find", {{"what", "SUM"}, {"lookIn", "values"}}), EngineError::message(none + "SUM"));
  EXPECT_EQ(ok(*s, "edit.find", {{"what", "6"}, {"lookIn", "values"}})["cell"], "B1");
  EXPECT_EQ(fail(*s, "edit.find", {{"what", "6"}}), EngineError::message(none + "6"));
  // Every stored cell, the format-only one too.
  EXPECT_EQ(ok(*s, "edit.find", {{"what", "*"}, {"all", true}})["count"], 5);
  // Showing formulas: the formula text, never the value.
  Workbook shown = *s->active_doc()->workbook;
  // The flag is set on a copy that then replaces the document's workbook, so the one the session
  // shares is not changed in place.
  shown.sheet_mut(0)->show_formulas = true;
  s->active_doc()->workbook = std::make_shared<Workbook>(std::move(shown));
  EXPECT_EQ(fail(*s, "edit.find", {{"what", "6"}, {"lookIn", "values"}}), EngineError::message(none + "6"));

  // An absent, empty or non-string `what`, and parameters that are not an object, all give the
  // same error.
  for (const Json& p : {Json::object(), Json{{"what", ""}}, Json{{"what", 5}}, Json::array()})
    EXPECT_EQ(fail(*s, "edit.find", p), EngineError::invalid_params("edit.find", "missing `what`")) << p.dump();
  const std::string long_text(10'000, 'q');
  EXPECT_EQ(fail(*s, "edit.find", {{"what", long_text}}), EngineError::message(none + long_text));
  EXPECT_EQ(fail(*s, "edit.find", {{"what", std::string(5'000, '*') + "zz"}}).kind(), ErrorKind::Message);
  Session empty;
  empty.state<find::LastFind>().params.reset();
  EXPECT_EQ(empty.execute("edit.find", {{"what", "x"}}).error().kind(), ErrorKind::NotAvailable);
}

// ---- replace ----

TEST(Replace, TextsNumbersAndCase) {
  auto s = open();
  // Each block below undoes its replace, so the next one starts from these six cells again.
  ok(*s, "range.setValues", {{"range", "A1"}, {"values", {{"Cat and CAT", 1, "Concatenate"}, {10, 0.1, "cat"}}}});
  // The count is of cells, not occurrences: A1 contains the word twice but adds one, with C1 and
  // C2 making 3.
  EXPECT_EQ(ok(*s, "edit.replace", {{"what", "cat"}, {"with", "dog"}}), (Json{{"replaced", 3}}));
  EXPECT_EQ(at(*s, "A1"), Value::text("dog and dog"));
  EXPECT_EQ(at(*s, "C1"), Value::text("Condogenate"));
  EXPECT_EQ(s->active_doc()->undo.back().label, "Replace");
  ok(*s, "edit.undo");

  EXPECT_EQ(ok(*s, "edit.replace", {{"what", "1"}, {"with", "2"}, {"wholeCell", true}}), (Json{{"replaced", 1}}));
  // The edited text is read back as input, so a number cell stays a number instead of becoming the
  // text "2".
  EXPECT_EQ(at(*s, "B1"), Value::number(2));
  EXPECT_EQ(at(*s, "A2"), Value::number(10));
  ok(*s, "edit.undo");
  // Without whole cell the digit is replaced inside the number's text: 1 becomes 2, 10 becomes 20
  // and 0.1 becomes 0.2.
  EXPECT_EQ(ok(*s, "edit.replace", {{"what", "1"}, {"with", "2"}}), (Json{{"replaced", 3}}));
  EXPECT_EQ(at(*s, "A2"), Value::number(20));
  EXPECT_EQ(at(*s, "B2"), Value::number(0.2));
  ok(*s, "edit.undo");
  // Case-sensitive: only the exact occurrences.
  EXPECT_EQ(ok(*s, "edit.replace", {{"what", "CAT"}, {"with", "x"}, {"matchCase", true}}), (Json{{"replaced", 1}}));
  EXPECT_EQ(at(*s, "A1"), Value::text("Cat and x"));
  ok(*s, "edit.undo");
  // `with` absent deletes; a cell left empty without a format goes.
  EXPECT_EQ(ok(*s, "edit.replace", {{"what", "cat"}, {"wholeCell", true}}), (Json{{"replaced", 1}}));
  EXPECT_EQ(sheet_at(*s).cell(1, 2), nullptr);
  // A wildcard chooses the cells; only literal occurrences are replaced.
  ok(*s, "edit.undo");
  // The pattern selects A1, C1 and C2, and all three are counted although none contains the
  // literal text "c?t".
  EXPECT_EQ(ok(*s, "edit.replace", {{"what", "c?t"}, {"with", "x"}}), (Json{{"replaced", 3}}));
  EXPECT_EQ(at(*s, "A1"), Value::text("Cat and CAT"));
}

TEST(Replace, ActiveCellOnlyFormulasAndRefusedInput) {
  Workbook wb;
  wb.sheets.push_back(quarn_model::cell::Shared<Sheet>::make(Sheet("Sheet2")));
  put_text(wb, 0, "A1", "ab");
  put_text(wb, 0, "B1", "ab");
  put_text(wb, 1, "A1", "ab");
  auto s = open(std::move(wb));
  // With `all` false only the active cell's position is edited, but on each sheet in scope: A1 on
  // both sheets, while B1 stays.
  EXPECT_EQ(ok(*s, "edit.replace", {{"what", "a"}, {"with", "x"}, {"all", false}, {"within", "workbook"}}),
            (Json{{"replaced", 2}}));
  EXPECT_EQ(at(*s, "A1"), Value::text("xb"));
  EXPECT_EQ(at(*s, "B1"), Value::text("ab"));
  EXPECT_EQ(at(*s, "A1", 1), Value::text("xb"));

  ok(*s, "cell.set", {{"cell", "C1"}, {"input", "=SUM(1,2)"}});
  EXPECT_EQ(ok(*s, "edit.replace", {{"what", "SUM"}, {"with", "MAX"}}), (Json{{"replaced", 1}}));
  EXPECT_EQ(sheet_at(*s).cell(0, 2)->formula->text_at({0, 2}), "MAX(1,2)");
  // Typing would refuse the new text: it is stored as plain text.
  EXPECT_EQ(ok(*s, "edit.replace", {{"what", "MAX(1,2)"}, {"with", "1+*"}}),
            (Json{{"replaced", 1}}));
  // The replace works on the text with its equals sign, so "=MAX(1,2)" turns into "=1+*", which
  // does not parse as a formula.
  EXPECT_EQ(at(*s, "C1"), Value::text("=1+*"));
  EXPECT_FALSE(sheet_at(*s).cell(0, 2)->formula);

  // Nothing matches: a success that leaves no undo step.
  const auto steps = s->active_doc()->undo.size();
  // Unlike edit.find, which reports an error when nothing is found, replace succeeds with a count
  // of 0.
  EXPECT_EQ(ok(*s, "edit.replace", {{"what", "zzz"}}), (Json{{"replaced", 0}}));
  EXPECT_EQ(s->active_doc()->undo.size(), steps);
  EXPECT_EQ(fail(*s, "edit.replace", {{"what", ""}}), EngineError::invalid_params("edit.replace", "missing `what`"));
}

TEST(Replace, PythonCodeAndProtection) {
  Workbook wb;
  Cell py(Value::number(5));
  py.py = quarn_model::cell::PyCodeRef::make(quarn_model::python::PyCode::make("x = 1\ny = x"));
  wb.sheet_mut(0)->set_cell(0, 0, py);
  Cell big(Value::number(6));
  // Replacing each "x" with "xyz" would grow this code from 4,000 to 12,000 characters. It is the
  // one cell reported as skipped, and its code stays whole.
  big.py = quarn_model::cell::PyCodeRef::make(quarn_model::python::PyCode::make(std::string(4'000, 'x')));
  wb.sheet_mut(0)->set_cell(1, 0, big);
  put_text(wb, 0, "B1", "x");
  auto s = open(std::move(wb));
  EXPECT_EQ(ok(*s, "edit.replace", {{"what", "x"}, {"with", "xyz"}}), (Json{{"replaced", 2}, {"skipped", 1}}));
  const Cell* a1 = sheet_at(*s).cell(0, 0);
  EXPECT_EQ(a1->py->code, "xyz = 1\ny = xyz");
  // The old result 5 belonged to the old code, so changing the code replaces it with the Blocked
  // error.
  EXPECT_EQ(a1->value, Value::error(quarn_core::CellError::Blocked));
  EXPECT_EQ(sheet_at(*s).cell(1, 0)->py->code.size(), 4'000u);
  // Line breaks are normalised before comparing: unchanged code is not counted.
  EXPECT_EQ(ok(*s, "edit.replace", {{"what", "\n"}, {"with", "\r\n"}}), (Json{{"replaced", 0}}));

  // A protected sheet refuses the whole replace.
  Workbook locked = *s->active_doc()->workbook;
  locked.sheet_mut(0)->protection = quarn_model::features::SheetProtection{};
  s->active_doc()->workbook = std::make_shared<Workbook>(std::move(locked));
  const WorkbookRef before = s->active_doc()->workbook;
  const auto steps = s->active_doc()->undo.size();
  // "xyz" does occur in A1's code and in B1, so the failure comes from the protection and not from
  // a lack of matches.
  EXPECT_EQ(fail(*s, "edit.replace", {{"what", "xyz"}, {"with", "q"}}).kind(), ErrorKind::Message);
  // This compares pointers: a refused replace must leave the very same workbook object in place,
  // not an equal copy.
  EXPECT_EQ(s->active_doc()->workbook, before);
  EXPECT_EQ(s->active_doc()->undo.size(), steps);
}

}  // namespace
}  // namespace edit_find_test
}  // namespace quarn_engine::testing
