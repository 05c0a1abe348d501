/*
 * Checks the functions that read command parameters out of a JSON object: plain typed values, the
 * sheet a command works on, lists of areas, single cells, whole rows or columns, and anchor modes.
 * The fixture hands a four-sheet workbook and a selection to these functions as an ActiveDoc, so
 * its tests need no session; the last test runs the same functions on a Session. Cases are mostly
 * kept as tables of input and wanted result, and a refusal is usually compared as a complete
 * EngineError, so its context and its wording must both match.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/params.h"
#include "engine/session.h"
#include "model/workbook.h"

namespace params_test {
namespace {

namespace params = quarn_engine::params;
using nlohmann::json;
using params::ActiveDoc;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_engine::EngineError;
using quarn_engine::ErrorKind;
using quarn_engine::Selection;
using quarn_model::Sheet;
using quarn_model::SheetRef;
using quarn_model::Workbook;
using quarn_model::features::AnchorMode;

// The parse result is dereferenced unchecked, so pass only text that is known to be a valid range.
RangeRef rng(const char* a1) { return *RangeRef::parse(a1); }
// Builds the error a case expects; the context is the parameter the error is blamed on, such as
// `sheet`, `range` or `cell`.
EngineError bad(const char* context, std::string detail) {
  return EngineError::invalid_params(context, std::move(detail));
}

// Sheets "Sheet1", "Data", "My Sheet", "It's"; the third is active.
struct Fixture : ::testing::Test {
  Workbook wb;
  Selection sel = Selection::range(rng("B2:C3"));
  // Holds the addresses of the two members above, so a test that edits `sel` changes what the
  // functions see. The index 2 is given separately and must agree with the active sheet set in the
  // constructor.
  ActiveDoc doc{&wb, &sel, 2};
  // Stands for having no workbook open; a function that needs the document must then answer
  // NoWorkbook.
  ActiveDoc none{};

  Fixture() {
    // The workbook starts with Sheet1 at index 0, so these three become 1, 2 and 3.
    for (const char* n : {"Data", "My Sheet", "It's"}) wb.sheets.push_back(SheetRef::make(Sheet(n)));
    wb.set_active_sheet(2);
    // Makes the selection two areas, B2:C3 and E5, so that a list of areas can be told from its
    // first area.
    sel.ranges.push_back(rng("E5"));
  }
};

using ParamsPlain = Fixture;
using ParamsSheet = Fixture;
using ParamsRanges = Fixture;
using ParamsCell = Fixture;

// A value of the wrong type reads as absent, the same as a missing key; strings are not converted
// to numbers nor numbers to strings.
TEST_F(ParamsPlain, TypedValuesByKey) {
  const json p = json::parse(R"({"s": "x", "b": true, "i": 7, "f": 2.5, "neg": -1, "two": 2.0, "exp": 1e3,
                                 "big": 5000000000, "numstr": "7", "n": null})");
  EXPECT_EQ(params::str_param(p, "s"), "x");
  EXPECT_EQ(params::str_param(p, "i"), std::nullopt);
  EXPECT_EQ(params::bool_param(p, "b"), true);
  EXPECT_EQ(params::bool_param(p, "i"), std::nullopt);
  EXPECT_EQ(params::f64_param(p, "f"), 2.5);
  EXPECT_EQ(params::f64_param(p, "i"), 7.0);
  EXPECT_EQ(params::f64_param(p, "neg"), -1.0);
  EXPECT_EQ(params::f64_param(p, "numstr"), std::nullopt);
  EXPECT_EQ(params::u32_param(p, "i"), 7u);
  // 5000000000 does not fit 32 bits and is clamped to the largest value, 4294967295, instead of
  // being refused or wrapped.
  EXPECT_EQ(params::u32_param(p, "big"), 4294967295u);
  // 2.0 and 1e3 are whole numbers in value, but the JSON parser stores them as floating point, and
  // that is enough for the unsigned reader to refuse them.
  for (const char* k : {"neg", "two", "exp", "numstr", "n", "f", "missing"}) {
    EXPECT_EQ(params::u32_param(p, k), std::nullopt) << k;
  }
  // Parameters that are not an object have no keys.
  for (const json& q : {json(nullptr), json(5), json::array({"s"}), json("s")}) {
    EXPECT_EQ(params::str_param(q, "s"), std::nullopt);
    EXPECT_EQ(params::u32_param(q, "s"), std::nullopt);
  }
  // A tree built in code holds signed integers.
  EXPECT_EQ(params::u32_param(json{{"k", 3}}, "k"), 3u);
  EXPECT_EQ(params::u32_param(json{{"k", -3}}, "k"), std::nullopt);
}

// The sheet is looked for in order: a usable `sheet`, then the prefix of `range`, then the prefix
// of `cell` when `range` is not a string, then the active sheet. A `sheet` that is a fraction,
// negative or a boolean is passed over, so 1.5 with Data!A1 gives sheet 1, and `true` alone gives
// the active sheet 2.
TEST_F(ParamsSheet, ByNameIndexOrReferencePrefix) {
  struct Case {
    const char* params;
    std::size_t want;
  };
  const std::vector<Case> cases = {
      {R"({})", 2},
      {R"({"sheet": 1})", 1},
      {R"({"sheet": 0})", 0},
      {R"({"sheet": "data"})", 1},
      {R"({"sheet": "DATA", "range": "Data!A1"})", 1},
      {R"({"sheet": 1.5, "range": "Data!A1"})", 1},
      {R"({"sheet": true})", 2},
      {R"({"sheet": -1, "cell": "sheet1!B2"})", 0},
      {R"({"range": "'My Sheet'!B2:C3"})", 2},
      {R"({"range": "'It''s'!A1"})", 3},
      {R"({"range": " Data !A1"})", 1},
      {R"({"range": "B2"})", 2},
      {R"({"range": 5, "cell": "Data!A1"})", 1},
      {R"({"range": "A1", "cell": "Data!A1"})", 2},  // only the range counts
  };
  for (const auto& c : cases) {
    auto got = params::target_sheet(doc, json::parse(c.params));
    // Stops the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(got.has_value()) << c.params << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.params;
  }
}

// A `sheet` that is a whole number or a string is binding: if it matches no sheet the call fails
// instead of trying the reference. In a reference the sheet name runs up to the last exclamation
// mark, so Data!A1,Data!B2 asks for a sheet called `Data!A1,Data`.
TEST_F(ParamsSheet, Errors) {
  struct Case {
    const char* params;
    EngineError want;
  };
  const std::vector<Case> cases = {
      // A number past the last sheet says how many there are.
      {R"({"sheet": 4})", bad("sheet", "no such sheet: the workbook has 4 sheets, numbered 0 to 3")},
      {R"({"sheet": 99999999999999})", bad("sheet", "no such sheet: the workbook has 4 sheets, numbered 0 to 3")},
      {R"({"sheet": " Data"})", bad("sheet", "no sheet named ` Data`")},  // not trimmed
      {R"({"range": "'Nope'!A1"})", bad("range", "no sheet named `Nope`")},
      // A reference is blamed under the name it was given.
      {R"({"cell": "Nope!A1"})", bad("cell", "no sheet named `Nope`")},
      {R"({"range": "Data!A1,Data!B2"})", bad("range", "no sheet named `Data!A1,Data`")},
      // A reference on another sheet than `sheet` is neither one's to read.
      {R"({"sheet": "DATA", "range": "Sheet1!A1"})", bad("range", "`Sheet1!A1` for `range` names a sheet other than the one this command works on")},
      {R"({"sheet": 0, "cell": "Data!B2"})", bad("cell", "`Data!B2` for `cell` names a sheet other than the one this command works on")},
  };
  for (const auto& c : cases) {
    auto got = params::target_sheet(doc, json::parse(c.params));
    ASSERT_FALSE(got.has_value()) << c.params;
    EXPECT_EQ(got.error(), c.want) << c.params;
  }
  // With a document, empty parameters mean the active sheet; without one there is no such sheet to
  // fall back on.
  EXPECT_EQ(params::target_sheet(none, json::object()).error().kind(), ErrorKind::NoWorkbook);
}

// Everything up to the last exclamation mark is dropped before the text is split at commas, so
// Sheet2!A1,Sheet3!B2 leaves B2 alone. The dropped name is not looked up: the fixture has no
// Sheet2. A `range` that is not a string gives way to `cell`, and then to the areas of the
// selection.
TEST_F(ParamsRanges, ListsOfAreas) {
  struct Case {
    const char* params;
    std::vector<RangeRef> want;
  };
  const std::vector<Case> cases = {
      {R"({"range": "A1, C3:D4"})", {rng("A1"), rng("C3:D4")}},
      {R"({"range": "Sheet2!A1:C3,E5"})", {rng("A1:C3"), rng("E5")}},
      {R"({"range": "Sheet2!A1,Sheet3!B2"})", {rng("B2")}},
      {R"({"range": "$a$1:b$2"})", {rng("A1:B2")}},
      {R"({"range": "A:C,1:5"})", {rng("A:C"), rng("1:5")}},
      {R"({"cell": "b7"})", {rng("B7")}},
      {R"({"range": 3, "cell": "D4"})", {rng("D4")}},
      {R"({"range": 3})", {rng("B2:C3"), rng("E5")}},
      {R"({})", {rng("B2:C3"), rng("E5")}},
  };
  for (const auto& c : cases) {
    auto got = params::target_ranges(doc, json::parse(c.params));
    ASSERT_TRUE(got.has_value()) << c.params << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.params;
  }
  // One bad piece refuses the whole list, and the message quotes that piece untrimmed. Splitting
  // `A1,,B2` or `A1,` leaves an empty piece, which counts as bad and is not skipped.
  const std::vector<std::pair<const char*, const char*>> refused = {
      {R"({"range": "A1,,B2"})", "not a range: ``"},
      {R"({"range": ""})", "not a range: ``"},
      {R"({"range": "Data!"})", "not a range: ``"},
      {R"({"range": "A1, nope "})", "not a range: ` nope `"},
      {R"({"range": "A1,"})", "not a range: ``"},
  };
  for (const auto& [p, detail] : refused) {
    auto got = params::target_ranges(doc, json::parse(p));
    ASSERT_FALSE(got.has_value()) << p;
    EXPECT_EQ(got.error(), bad("range", detail)) << p;
  }
  // A reference text needs no document; the selection does.
  EXPECT_EQ(params::target_ranges(none, json{{"range", "A1"}}).value(), std::vector<RangeRef>{rng("A1")});
  EXPECT_EQ(params::target_ranges(none, json::object()).error().kind(), ErrorKind::NoWorkbook);
}

// Takes the first area of the list, so C3:D4,A1 gives C3:D4, and B2:C3 comes from the two-area
// selection.
TEST_F(ParamsRanges, FirstRange) {
  EXPECT_EQ(params::target_range(doc, json{{"range", "C3:D4,A1"}}).value(), rng("C3:D4"));
  EXPECT_EQ(params::target_range(doc, json::object()).value(), rng("B2:C3"));
  // A selection without ranges stands for its active cell.
  sel.ranges.clear();
  // Row and column count from zero, so 6 and 3 are D7.
  sel.active = CellRef{6, 3};
  EXPECT_EQ(params::target_range(doc, json::object()).value(), rng("D7"));
  EXPECT_EQ(params::target_range(doc, json{{"range", "x"}}).error(), bad("range", "not a range: `x`"));
}

// The last argument, 3, is the sheet the command works on, here It's. A prefix naming that sheet
// is accepted with or without quotes, and a null value means no cell was given.
TEST_F(ParamsCell, SingleAddresses) {
  struct Case {
    json value;
    std::optional<CellRef> want;
  };
  // XFD1048576 is the last cell of a sheet, which is row 1048575 and column 16383 when counted
  // from zero.
  const std::vector<Case> cases = {
      {"b7", CellRef{6, 1}},
      {"$XFD$1048576", CellRef{1'048'575, 16'383}},
      {"'It''s'!A2", CellRef{1, 0}},
      {"it's!A2", CellRef{1, 0}},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = params::cell_param_on(doc, json{{"at", c.value}}, "at", 3);
    ASSERT_TRUE(got.has_value()) << c.value << ": " << got.error().to_string();
    EXPECT_EQ(*got, c.want) << c.value;
  }
  // A missing key, or parameters that are not an object, is a success without a value, so the
  // caller can tell an absent cell from a bad one.
  EXPECT_EQ(params::cell_param_on(doc, json::object(), "at", 3).value(), std::nullopt);
  EXPECT_EQ(params::cell_param_on(doc, json(5), "at", 3).value(), std::nullopt);
  // Without an explicit sheet the active one is used, so a prefix naming My Sheet is accepted
  // here.
  EXPECT_EQ(params::cell_param(doc, json{{"cell", "C1"}}, "cell").value(), (CellRef{0, 2}));
  EXPECT_EQ(params::cell_param(doc, json{{"cell", "'My Sheet'!C1"}}, "cell").value(), (CellRef{0, 2}));
}

// Spaces around the address, a range and an address beyond the sheet are all refused. XFE1 is one
// column too far and A1048577 one row too far.
TEST_F(ParamsCell, Refusals) {
  // The error's context is `cell` whatever the parameter is called; the key, such as `target`,
  // shows up only in the message.
  const auto invalid = [](const char* shown, const char* key) {
    return bad("cell", std::string("invalid cell reference `") + shown + "` for `" + key + "`");
  };
  const auto other = [](const char* shown, const char* key) {
    return bad("cell", std::string("`") + shown + "` for `" + key +
                           "` names a sheet other than the one this command works on");
  };
  struct Case {
    json value;
    EngineError want;
  };
  // A value that is not a string is quoted as its JSON text, so the array comes out as [1,2]. A
  // prefix naming no sheet at all gets the same answer as one naming another sheet.
  const std::vector<Case> cases = {
      {"B7 ", invalid("B7 ", "target")},
      {" B7", invalid(" B7", "target")},
      {"B7:C8", invalid("B7:C8", "target")},
      {"XFE1", invalid("XFE1", "target")},
      {"A1048577", invalid("A1048577", "target")},
      {"", invalid("", "target")},
      {5, invalid("5", "target")},
      {true, invalid("true", "target")},
      {json::array({1, 2}), invalid("[1,2]", "target")},
      {"Data!A1", other("Data!A1", "target")},
      {"Nope!A1", other("Nope!A1", "target")},
      {"Nope!A1:B2", invalid("Nope!A1:B2", "target")},  // the address is checked first
  };
  for (const auto& c : cases) {
    auto got = params::cell_param_on(doc, json{{"target", c.value}}, "target", 2);
    ASSERT_FALSE(got.has_value()) << c.value;
    EXPECT_EQ(got.error(), c.want) << c.value;
  }
  // The active sheet is needed before the parameter is looked at, so even a missing cell fails
  // without a document.
  EXPECT_EQ(params::cell_param(none, json::object(), "cell").error().kind(), ErrorKind::NoWorkbook);
  // Checking a prefix takes the sheet names of a document; the plain address on the next line does
  // not, and is read without one.
  EXPECT_EQ(params::cell_param_on(none, json{{"c", "Data!A1"}}, "c", 0).error().kind(), ErrorKind::NoWorkbook);
  EXPECT_EQ(params::cell_param_on(none, json{{"c", "A1"}}, "c", 0).value(), (CellRef{0, 0}));
}

// Text counts rows from one and the result from zero, so 2:4 becomes rows 1 to 3 and C:E columns 2
// to 4. A single row or column is a range of one, and text that is neither falls through to an
// ordinary range. Row 1048577 is past the end and gives nothing.
TEST(ParamsLines, RowsAndColumns) {
  struct Case {
    const char* text;
    std::optional<RangeRef> want;
  };
  const std::vector<Case> cases = {
      {"4", RangeRef::rows(3, 3)},
      {"D", RangeRef::cols(3, 3)},
      {"d", RangeRef::cols(3, 3)},
      {"2:4", RangeRef::rows(1, 3)},
      {"C:E", RangeRef::cols(2, 4)},
      {"B2", rng("B2")},
      {"A1:C3", rng("A1:C3")},
      {"4:", std::nullopt},
      {"", std::nullopt},
      {"x y", std::nullopt},
      {"1048577", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(params::parse_lines(c.text), c.want) << c.text;
}

// Spellings are compared without regard to case, spaces, hyphens, underscores and straight
// apostrophes, which is how dont_move_or_size and TwoCell are both recognised. `anchorMode` is
// read when `mode` is not a string; a string that is not recognised gives nothing and does not
// fall back.
TEST(ParamsAnchor, ModesAndSpellings) {
  struct Case {
    json params;
    std::optional<AnchorMode> want;
  };
  const std::vector<Case> cases = {
      {{{"mode", "Move and size with cells"}}, std::nullopt},
      {{{"mode", "move and size and cells"}}, AnchorMode::MoveAndSize},
      {{{"mode", "TwoCell"}}, AnchorMode::MoveAndSize},
      {{{"mode", "moveAndSize"}}, AnchorMode::MoveAndSize},
      {{{"anchorMode", "oneCell"}}, AnchorMode::MoveOnly},
      {{{"mode", "move-only"}}, AnchorMode::MoveOnly},
      {{{"mode", "Move but don't size with cells"}}, AnchorMode::MoveOnly},
      {{{"mode", "Move but don\u2019t size"}}, std::nullopt},  // typographic apostrophe stays
      {{{"mode", "move\tonly"}}, std::nullopt},                // tabs stay
      {{{"mode", 3}, {"anchorMode", "absolute"}}, AnchorMode::Absolute},
      {{{"mode", "NONE"}}, AnchorMode::Absolute},
      {{{"mode", "Don't move or size with cells"}}, AnchorMode::Absolute},
      {{{"mode", "dont_move_or_size"}}, AnchorMode::Absolute},
      {{{"mode", "sideways"}, {"anchorMode", "absolute"}}, std::nullopt},  // a string mode decides
      {json::object(), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(params::anchor_mode_param(c.params), c.want) << c.params;
}

// The same functions accept a Session and take the workbook, selection and active sheet from its
// active document. A new session has none, hence NoWorkbook until a workbook is made.
TEST(ParamsSession, ActiveDocumentOfTheSession) {
  quarn_engine::Session s;
  EXPECT_EQ(params::target_sheet(s, json::object()).error().kind(), ErrorKind::NoWorkbook);
  EXPECT_EQ(params::target_ranges(s, json::object()).error().kind(), ErrorKind::NoWorkbook);
  EXPECT_EQ(params::cell_param(s, json::object(), "cell").error().kind(), ErrorKind::NoWorkbook);
  // The new workbook starts on sheet 0 with A1 selected, which the next two checks rely on.
  s.new_workbook();
  EXPECT_EQ(params::target_sheet(s, json::object()).value(), 0u);
  EXPECT_EQ(params::target_range(s, json::object()).value(), rng("A1"));
  EXPECT_EQ(params::cell_param(s, json{{"cell", "c3"}}, "cell").value(), (CellRef{2, 2}));
  EXPECT_EQ(params::cell_param_on(s, json{{"cell", "Sheet1!c3"}}, "cell", 0).value(), (CellRef{2, 2}));
  EXPECT_EQ(params::target_ranges(s, json{{"range", "A1:B2"}}).value(), std::vector<RangeRef>{rng("A1:B2")});
}

}  // namespace
}  // namespace params_test
