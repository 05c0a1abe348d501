// Paste special by kind, with operations, blank skipping, transposition,
// links, tiling and trust, and the paste of a cut as a move.

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/value.h"
#include "engine/cmd/edit/clipboard.h"
#include "engine/cmd/edit/paste_special.h"
#include "engine/session.h"
#include "model/features/comment.h"
#include "model/features/hyperlink.h"
#include "model/features/protection.h"
#include "model/features/validation.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace edit_paste_special_test {
namespace {

using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::sheet::Sheet;
using quarn_model::style::Style;
namespace features = quarn_model::features;
namespace ps = cmd::edit::paste_special;

// The result is dereferenced unchecked, so pass literal addresses that are known to parse.
RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }
CellRef C(std::string_view a1) { return *CellRef::parse(a1); }

// The reference points into the workbook the document holds now. A command that changes something
// may install another workbook, so fetch the sheet again after running one.
const Sheet& sheet_of(const Session& s, std::size_t i = 0) { return *s.active_doc()->workbook->sheet(i); }
// Gives the value shown, which includes spilled cells that have no stored content of their own.
Value at(const Session& s, std::string_view a1, std::size_t sheet = 0) {
  return sheet_of(s, sheet).value(C(a1).row, C(a1).col);
}
// Relative references are written out for the cell's own position. The result is empty both for a
// missing cell and for one without a formula, so check the value as well where the difference
// matters.
std::string formula_at(const Session& s, std::string_view a1, std::size_t sheet = 0) {
  const Cell* c = sheet_of(s, sheet).cell(C(a1).row, C(a1).col);
  return c != nullptr && c->formula ? c->formula->text_at(C(a1)) : "";
}
// Style ids belong to one workbook, hence the lookup in the active document's own table.
const Style& style_at(const Session& s, std::string_view a1, std::size_t sheet = 0) {
  return s.active_doc()->workbook->styles.get(sheet_of(s, sheet).style_id(C(a1).row, C(a1).col));
}
// `f` goes in without a leading "=", and the cell gets no value until the workbook is calculated.
void put_formula(Workbook& wb, std::string_view a1, std::string_view f, std::size_t sheet = 0) {
  wb.sheet_mut(sheet)->set_cell(C(a1).row, C(a1).col, Cell::with_formula(Formula::make(f)));
}
// The id is valid in `wb` alone. Only the left border is set, and that is the side the tests look
// at.
quarn_model::style::StyleId styled(Workbook& wb, bool bold, std::string_view code,
                                   quarn_model::style::BorderStyle border = quarn_model::style::BorderStyle::None) {
  Style st;
  st.font.bold = bold;
  st.num_fmt = quarn_model::NumFmt(code);
  st.borders.left.style = border;
  return wb.styles.intern(st);
}
features::Comment note(std::string author, std::string text) {
  features::Comment c;
  c.author = std::move(author);
  c.text = std::move(text);
  return c;
}
// Index 0 is the sheet a new workbook starts with, which formulas call Sheet1; index 1 is Sheet2.
Workbook two_sheets() {
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheet2")));
  return wb;
}

// ---- kinds ----

TEST(PasteSpecial, KindsTakeTheirPart) {
  // One copy is pasted again and again, each kind into a row of its own from row 3 down, so that a
  // result shows what that kind alone did to a boxed 100.
  Workbook wb;
  const auto bold = styled(wb, true, "0.00");
  const auto boxed = styled(wb, false, "General", quarn_model::style::BorderStyle::Thin);
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_cell(0, 0, Cell(Value::number(2), bold));  // A1 = 2, bold 0.00
  sh.set_cell(0, 1, Cell::with_formula(Formula::make("A1*3")));  // B1 = 6
  sh.comments[C("A1")] = note("me", "note");
  sh.hyperlinks[C("A1")] = features::Hyperlink{"https://example.com", std::nullopt, true};
  // Targets in rows 3 and below hold a boxed value each.
  for (std::uint32_t r = 2; r < 12; ++r) sh.set_cell(r, 0, Cell(Value::number(100), boxed));
  sh.comments[C("B3")] = note("them", "keep");
  auto s = open(std::move(wb));
  ok(*s, "edit.copy", {{"range", "A1:B1"}});

  ok(*s, "edit.pasteSpecial", {{"what", 7}, {"at", "A3"}});  // not a string: everything
  EXPECT_EQ(at(*s, "A3"), Value::number(2));
  EXPECT_TRUE(style_at(*s, "A3").font.bold);
  // The formula moves two rows down with its cell, so A1*3 becomes A3*3.
  EXPECT_EQ(formula_at(*s, "B3"), "A3*3");
  EXPECT_EQ(s->active_doc()->workbook->sheet(0)->comments.at(C("A3")).text, "note");
  EXPECT_EQ(s->active_doc()->workbook->sheet(0)->comments.at(C("B3")).text, "keep");  // no source comment
  EXPECT_TRUE(s->active_doc()->workbook->sheet(0)->hyperlinks.contains(C("A3")));

  // Takes the look and leaves the content: A4 turns bold and keeps its 100.
  ok(*s, "edit.pasteSpecial", {{"what", "formats"}, {"at", "A4"}});
  EXPECT_EQ(at(*s, "A4"), Value::number(100));
  EXPECT_TRUE(style_at(*s, "A4").font.bold);

  ok(*s, "edit.pasteSpecial", {{"what", "values"}, {"at", "A5"}});
  // The result of A1*3 with A1 = 2, stored as a plain number.
  EXPECT_EQ(at(*s, "B5"), Value::number(6));
  EXPECT_EQ(formula_at(*s, "B5"), "");
  EXPECT_EQ(style_at(*s, "A5").borders.left.style, quarn_model::style::BorderStyle::Thin);

  // The number format is merged into the target's style: 0.00 comes over, bold does not, and the
  // box stays.
  ok(*s, "edit.pasteSpecial", {{"what", "valuesAndNumberFormats"}, {"at", "A6"}});
  EXPECT_EQ(style_at(*s, "A6").num_fmt.code(), "0.00");
  EXPECT_FALSE(style_at(*s, "A6").font.bold);
  EXPECT_EQ(style_at(*s, "A6").borders.left.style, quarn_model::style::BorderStyle::Thin);

  // The source has no border and the target has one. The thin line surviving beside the bold font
  // shows that borders are taken from the target. Comments and links stay behind with this kind.
  ok(*s, "edit.pasteSpecial", {{"what", "allExceptBorders"}, {"at", "A7"}});
  EXPECT_TRUE(style_at(*s, "A7").font.bold);
  EXPECT_EQ(style_at(*s, "A7").borders.left.style, quarn_model::style::BorderStyle::Thin);
  EXPECT_FALSE(s->active_doc()->workbook->sheet(0)->comments.contains(C("A7")));
  EXPECT_FALSE(s->active_doc()->workbook->sheet(0)->hyperlinks.contains(C("A7")));

  // Brings the comment without touching the value below it.
  ok(*s, "edit.pasteSpecial", {{"what", "notes"}, {"at", "A8"}});
  EXPECT_EQ(at(*s, "A8"), Value::number(100));
  EXPECT_TRUE(s->active_doc()->workbook->sheet(0)->comments.contains(C("A8")));

  ok(*s, "edit.pasteSpecial", {{"what", "formulas"}, {"at", "A9"}});
  // References shift as in a full paste, but the target keeps its own style.
  EXPECT_EQ(formula_at(*s, "B9"), "A9*3");
  EXPECT_FALSE(style_at(*s, "A9").font.bold);

  // Kind names are matched with their case, so "Formulas" is refused although "formulas" works. An
  // unknown string is an error, unlike the value 7 above, which was read as everything.
  const EngineError e = fail(*s, "edit.pasteSpecial", {{"what", "Formulas"}});
  EXPECT_EQ(e.to_string(), "invalid parameters for `edit.pasteSpecial`: unknown `what`: Formulas");
  // Two pastes of one copy both work: the clipboard stays.
  EXPECT_TRUE(s->clipboard);
}

// Three sources that cannot all travel as they are: a relative reference, a formula that does not
// parse, and an array formula of which one cell is copied.
TEST(PasteSpecial, FormulasMoveAndDegradeAsTheyShould) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_cell(0, 1, Cell::with_formula(Formula::make("A1")));  // B1 =A1
  Cell broken(Value::number(7));
  broken.formula = quarn_model::FormulaRef::make(Formula::make("SUM(("));  // does not parse
  sh.set_cell(0, 2, broken);
  Formula arr = Formula::make("{1,2}");
  // The array covers D1:E1, yet the formula is stored in D1 alone.
  arr.array = R("D1:E1");
  sh.set_cell(0, 3, Cell::with_formula(arr));
  auto s = open(std::move(wb));
  ok(*s, "edit.copy", {{"range", "B1"}});
  ok(*s, "edit.pasteSpecial", {{"at", "D5"}});
  // A reference one column to the left stays one column to the left: A1 seen from B1 is C5 seen
  // from D5.
  EXPECT_EQ(formula_at(*s, "D5"), "C5");
  ok(*s, "edit.copy", {{"range", "C1"}});
  ok(*s, "edit.pasteSpecial", {{"at", "C5"}});
  // A formula that cannot be parsed cannot be shifted either, so its last value, 7, is pasted in
  // its place.
  EXPECT_EQ(formula_at(*s, "C5"), "");
  EXPECT_EQ(at(*s, "C5"), Value::number(7));
  // The copy holds the array's first cell but not E1. The formula still goes over, without the
  // array range, which would otherwise claim a cell that was not copied.
  ok(*s, "edit.copy", {{"range", "D1"}});
  ok(*s, "edit.pasteSpecial", {{"at", "D8"}});
  const Cell* c = sheet_of(*s).cell(7, 3);
  ASSERT_TRUE(c && c->formula);
  EXPECT_FALSE(c->formula->array);
}

TEST(PasteSpecial, TransposeTilesAndTheGridEdge) {
  Workbook wb;
  for (std::uint32_t c = 0; c < 3; ++c) wb.sheet_mut(0)->set_value(0, c, Value::number(c + 1));
  auto s = open(std::move(wb));
  ok(*s, "edit.copy", {{"range", "A1:C1"}});
  // One row of three turns into one column of three.
  EXPECT_EQ(ok(*s, "edit.pasteSpecial", {{"transpose", true}, {"at", "E1"}})["pasted"], "E1:E3");
  EXPECT_EQ(at(*s, "E3"), Value::number(3));
  // XFD is the last column, so two of the three copied columns fit; the third is dropped and the
  // paste still succeeds.
  ok(*s, "edit.pasteSpecial", {{"at", "XFC5"}});
  EXPECT_EQ(at(*s, "XFD5"), Value::number(2));

  ok(*s, "edit.copy", {{"range", "A1:B1"}});
  // Tiling takes its target from the selection, which is why the pastes below give no "at".
  ok(*s, "selection.set", {{"range", "A10:D12"}});  // 3 x 4: two tiles across, three down
  EXPECT_EQ(ok(*s, "edit.pasteSpecial")["pasted"], "A10:D12");
  // D is the second column of the second tile, so it repeats the 2 from B1.
  EXPECT_EQ(at(*s, "D12"), Value::number(2));
  // Three columns are no multiple of two, so the block goes in once at the top left and C20 is
  // left alone.
  ok(*s, "selection.set", {{"range", "A20:C20"}});  // not a multiple: pasted once
  EXPECT_EQ(ok(*s, "edit.pasteSpecial")["pasted"], "A20:B20");
  EXPECT_TRUE(at(*s, "C20").is_empty());
}

// A skipped position is left whole: A7 keeps its value, its style and its comment, even though the
// blank source cell A2 is bold.
TEST(PasteSpecial, SkipBlanksLeavesTargetsAlone) {
  Workbook wb;
  const auto bold = styled(wb, true, "General");
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::number(1));
  sh.set_cell(1, 0, Cell(Value(), bold));  // format only: blank
  sh.set_value(5, 0, Value::number(8));
  sh.set_value(6, 0, Value::number(9));
  sh.comments[C("A7")] = note("x", "stay");
  auto s = open(std::move(wb));
  ok(*s, "edit.copy", {{"range", "A1:A2"}});
  ok(*s, "edit.pasteSpecial", {{"skipBlanks", true}, {"at", "A6"}});
  EXPECT_EQ(at(*s, "A6"), Value::number(1));
  EXPECT_EQ(at(*s, "A7"), Value::number(9));
  EXPECT_FALSE(style_at(*s, "A7").font.bold);
  EXPECT_EQ(s->active_doc()->workbook->sheet(0)->comments.at(C("A7")).text, "stay");
}

// The target's old value is the left operand and the pasted one the right: 6 subtract 2 gives 4.
// Blanks count as 0, so 6 divided by a blank is #DIV/0!. Numeric text such as " 3 " is converted.
// Other text and errors in the target stay, pasted text replaces the number, and a boolean target
// is not treated as 1: TRUE add 2 gives 2, not 3. A misspelt operation pastes the value as it is
// over a number, but text in the target is kept even then.
TEST(PasteSpecial, ApplyOperation) {
  struct Case {
    Value old;
    Value pasted;
    std::string_view op;
    Value want;
  };
  const Value n = Value::number(6);
  const Case cases[] = {
      {Value(), Value(), "add", Value::number(0)},
      {n, Value(), "divide", Value::error(CellError::Div0)},
      {n, Value(), "multiply", Value::number(0)},
      {n, Value::number(2), "subtract", Value::number(4)},
      {Value::text(" 3 "), Value::number(2), "multiply", Value::number(6)},
      {Value::text("n/a"), Value::number(2), "add", Value::text("n/a")},
      {Value::error(CellError::NA), Value::number(2), "add", Value::error(CellError::NA)},
      {n, Value::text("t"), "add", Value::text("t")},
      {Value::boolean(true), Value::number(2), "add", Value::number(2)},
      {n, Value::number(2), "Add", Value::number(2)},
      {Value::text("n/a"), Value::number(2), "nonsense", Value::text("n/a")},
      {Value::number(1e308), Value::number(1e308), "add", Value::error(CellError::Num)},
      {Value::number(2), Value::number(-2), "add", Value::number(0)},
  };
  for (const Case& c : cases) {
    Cell old(c.old);
    Cell next(c.pasted);
    // `next` goes in holding the pasted cell and comes out holding the result; `old` is only
    // compared against.
    ps::apply_operation(c.op, &old, {}, next, quarn_core::DateSystem::D1900);
    EXPECT_EQ(next.value, c.want) << c.op << " " << c.old.display() << " " << c.pasted.display();
    // Rejects negative zero, which compares equal to 0 and would slip through the check above.
    // Results that are not numbers pass as 1.0. A case with a negative answer would need this line
    // changed.
    EXPECT_FALSE(std::signbit(next.value.is_number() ? next.value.as_number() : 1.0));
  }
  // A formula in the target is extended rather than calculated: it goes into parentheses, so that
  // the operation applies to its whole result, and the value is left empty.
  Cell old = Cell::with_formula(Formula::make("A1*2"));
  Cell next(Value::number(10));
  ps::apply_operation("add", &old, {}, next, quarn_core::DateSystem::D1900);
  ASSERT_TRUE(next.formula);
  EXPECT_EQ(next.formula->text_at({}), "(A1*2)+10");
  EXPECT_TRUE(next.value.is_empty());
}

TEST(PasteSpecial, OperationsThroughTheCommand) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::number(10));
  sh.set_value(0, 2, Value::number(5));
  // D1 holds a picture instead of a number, to serve as a target that cannot be calculated with.
  sh.set_picture(0, 3, quarn_model::PictureRef::make(quarn_model::CellPicture{{1, 2}, "image/png", ""}));
  auto s = open(std::move(wb));
  ok(*s, "edit.copy", {{"range", "A1"}});
  // 5 in the target times the copied 10 gives 50.
  ok(*s, "edit.pasteSpecial", {{"what", "values"}, {"operation", "multiply"}, {"at", "C1"}});
  EXPECT_EQ(at(*s, "C1"), Value::number(50));
  // Adding to a picture gives #VALUE!, and the picture is removed, as it would otherwise remain in
  // a cell that now holds an error.
  ok(*s, "edit.pasteSpecial", {{"operation", "add"}, {"at", "D1"}});
  EXPECT_EQ(at(*s, "D1"), Value::error(CellError::Value));
  EXPECT_EQ(sheet_of(*s).picture(0, 3), nullptr);
}

TEST(PasteSpecial, LinksAndValidationAndColumnWidths) {
  Workbook wb = two_sheets();
  // The space in the name forces quotes around it in references from other sheets, which the link
  // checked below depends on.
  wb.sheets[0].make_mut().name = "Sales 2024";
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(1, 1, Value::number(4));
  sh.cols.edit(1)->size = 120.0f;
  features::Validation rule;
  // The rule's formula is written for the first cell of its range, B2.
  rule.ranges = {R("B2:B3")};
  rule.kind = features::ValidationKind::Custom;
  rule.f1 = "B2>0";
  sh.validations = {rule};
  auto s = open(std::move(wb));
  ok(*s, "edit.copy", {{"range", "B2"}});
  // A link on the same sheet names just the cell; the sheet name is added when the target lies on
  // another sheet.
  ok(*s, "edit.pasteSpecial", {{"link", true}, {"at", "D4"}});
  EXPECT_EQ(formula_at(*s, "D4"), "B2");
  ok(*s, "edit.pasteSpecial", {{"link", true}, {"at", "A1"}, {"sheet", "Sheet2"}});
  EXPECT_EQ(formula_at(*s, "A1", 1), "'Sales 2024'!B2");
  EXPECT_EQ(at(*s, "A1", 1), Value::number(4));

  ok(*s, "edit.pasteSpecial", {{"what", "validation"}, {"at", "B3"}});
  // Read the rules before the next command runs, as that may replace the workbook this reference
  // points into.
  const auto& rules = sheet_of(*s).validations;
  ASSERT_EQ(rules.size(), 2u);
  EXPECT_EQ(rules[0].ranges, (std::vector<RangeRef>{R("B2")}));  // B3 cut out
  EXPECT_EQ(rules[1].ranges, (std::vector<RangeRef>{R("B3")}));
  // The copied rule's formula moves with it: one row down, B2>0 becomes B3>0.
  EXPECT_EQ(rules[1].f1, "B3>0");

  ok(*s, "edit.pasteSpecial", {{"what", "columnWidths"}, {"at", "F1"}});
  // Index 5 is column F, which takes the width of column B.
  EXPECT_EQ(sheet_of(*s).col_width(5), 120.0f);
  EXPECT_TRUE(at(*s, "F1").is_empty());
}

TEST(PasteSpecial, MergesTravelWithAllAndFormats) {
  Workbook wb;
  wb.sheet_mut(0)->merges = {R("A1:B1"), R("E5:F5")};
  auto s = open(std::move(wb));
  ok(*s, "edit.copy", {{"range", "A1:B2"}});
  ok(*s, "edit.pasteSpecial", {{"at", "E4"}});  // E5:F5 lies inside the pasted area: replaced
  // The paste covers E4:F5. The source merge A1:B1 arrives as E4:F4, and the new merge is listed
  // after those that were there.
  EXPECT_EQ(sheet_of(*s).merges, (std::vector<RangeRef>{R("A1:B1"), R("E4:F4")}));
  ok(*s, "edit.pasteSpecial", {{"at", "E5"}});  // E5:F5 gives way
  // This paste covers E5:F6, so E4:F4 lies outside it and stays.
  EXPECT_EQ(sheet_of(*s).merges, (std::vector<RangeRef>{R("A1:B1"), R("E4:F4"), R("E5:F5")}));
  ok(*s, "edit.pasteSpecial", {{"at", "H1"}, {"transpose", true}});
  // A transposed paste carries no merges, so the count does not change.
  EXPECT_EQ(sheet_of(*s).merges.size(), 3u);
}

// What a paste writes from cells shown but not stored (spilled values whose
// formula stays behind), from a list with hidden rows (left out, as the
// copied text leaves them out) and transposed (references turn with the
// block), by kind: each case gives the cells expected after the paste,
// "=..." for a formula, "" for an empty cell.
TEST(PasteSpecial, ShownCellsHiddenRowsAndTransposedReferences) {
  struct Case {
    const char* what;
    const char* copy;
    Json params;
    const char* pasted;
    std::vector<std::pair<const char*, Value>> values;
    std::vector<std::pair<const char*, const char*>> formulas;
  };
  const auto n = [](double x) { return Value::number(x); };
  // A2:A3 lacks A1, the cell with the SEQUENCE formula, so its numbers go over as plain values
  // even when formulas are asked for. A1:A3 includes it: the formula goes to C1 and spills anew
  // into C2 and C3. In the transposed cases relative references turn with the block, so J1+K1
  // becomes N1+N2, while an absolute one keeps its address.
  const Case cases[] = {
      {"part of a spill, all", "A2:A3", {{"at", "C1"}}, "C1:C2", {{"C1", n(2)}, {"C2", n(3)}}, {{"C1", ""}, {"C2", ""}}},
      {"part of a spill, formulas", "A2:A3", {{"what", "formulas"}, {"at", "C1"}}, "C1:C2", {{"C1", n(2)}, {"C2", n(3)}}, {}},
      {"part of a spill, values", "A2:A3", {{"what", "values"}, {"at", "C1"}}, "C1:C2", {{"C1", n(2)}, {"C2", n(3)}}, {}},
      {"part of an array formula, all", "B2:B3", {{"at", "C1"}}, "C1:C2", {{"C1", n(20)}, {"C2", n(30)}}, {{"C1", ""}}},
      {"a whole spill spills again", "A1:A3", {{"at", "C1"}}, "C1:C3", {{"C2", n(2)}, {"C3", n(3)}}, {{"C1", "SEQUENCE(3)"}, {"C2", ""}}},
      {"hidden rows left out", "E5:F8", {{"at", "H1"}}, "H1:I2", {{"H1", n(1)}, {"H2", n(4)}, {"H3", Value()}, {"I2", n(8)}},
       {{"I1", "H1*2"}, {"I2", "H2*2"}}},
      {"hidden rows left out, values", "E5:E8", {{"what", "values"}, {"at", "H1"}}, "H1:H2", {{"H1", n(1)}, {"H2", n(4)}, {"H3", Value()}}, {}},
      {"hidden rows left out, transposed", "E5:E8", {{"transpose", true}, {"at", "H1"}}, "H1:I1", {{"H1", n(1)}, {"I1", n(4)}, {"H2", Value()}}, {}},
      {"transposed references", "J1:L1", {{"transpose", true}, {"at", "N1"}}, "N1:N3", {{"N3", n(3)}},
       {{"N3", "N1+N2"}}},
      {"transposed absolute reference", "J3:L3", {{"transpose", true}, {"at", "N1"}}, "N1:N3", {{"N3", n(3)}},
       {{"N3", "$J$1+N2"}}},
  };
  for (const Case& c : cases) {
    // Built anew for each case, because the targets share cells: several cases paste at C1, others
    // at H1 or N1.
    Workbook wb;
    Sheet& sh = *wb.sheet_mut(0);
    put_formula(wb, "A1", "SEQUENCE(3)");
    Formula arr = Formula::make("{10;20;30}");
    // B2 and B3 show 20 and 30 from the formula stored in B1.
    arr.array = R("B1:B3");
    sh.set_cell(0, 1, Cell::with_formula(arr));
    // Fills E5:E8 with 1 to 4 and F5:F8 with formulas that double them.
    for (std::uint32_t r = 0; r < 4; ++r) {
      sh.set_value(r + 4, 4, Value::number(r + 1));
      put_formula(wb, "F" + std::to_string(r + 5), "E" + std::to_string(r + 5) + "*2");
    }
    // Indexes 5 and 6 are rows 6 and 7, so the list shows 1 and 4 with their doubles 2 and 8.
    sh.rows.edit(5)->hidden = true;
    sh.rows.edit(6)->hidden = true;
    // J1, K1 and L1 show 1, 2 and 3; pasted as a column, the sum must still be 3.
    sh.set_value(0, 9, Value::number(1));
    sh.set_value(0, 10, Value::number(2));
    put_formula(wb, "L1", "J1+K1");
    // J3 differs from J1 on purpose. If the absolute reference turned with the block, N3 would add
    // 9 and 2 and show 11 instead of 1 + 2 = 3.
    sh.set_value(2, 9, Value::number(9));
    sh.set_value(2, 10, Value::number(2));
    put_formula(wb, "L3", "$J$1+K3");
    auto s = open(std::move(wb));
    const Json copied = ok(*s, "edit.copy", {{"range", c.copy}});
    EXPECT_EQ(ok(*s, "edit.pasteSpecial", c.params)["pasted"], c.pasted) << c.what;
    for (const auto& [cell, v] : c.values) EXPECT_EQ(at(*s, cell), v) << c.what << " " << cell;
    for (const auto& [cell, f] : c.formulas) EXPECT_EQ(formula_at(*s, cell), f) << c.what << " " << cell;
    // The rows pasted are the rows of the copied text.
    if (std::string_view(c.what) == "hidden rows left out") {
      EXPECT_EQ(copied["text"], "1\t2\n4\t8\n");
    }
  }
}

// A paste of everything over a merged block: the pasted cells' merges
// replace the target's merges inside the pasted area; one reaching out of
// it stays (see AcrossMergedAreaOfTheTarget); "values" leaves merges alone.
TEST(PasteSpecial, PastedMergesReplaceTheTargetsMerges) {
  // `merges` lists what should stand after A1:B1, which no case touches. Order counts in the
  // comparison: merges that stay come first, pasted ones last.
  struct Case {
    const char* what;
    Json params;
    const char* copy;
    std::vector<RangeRef> merges;
  };
  const Case cases[] = {
      {"all over a merged block", {{"at", "D1"}}, "A3:B4", {R("G1:H1")}},
      {"all bringing a merge", {{"at", "D1"}}, "A1:B2", {R("G1:H1"), R("D1:E1")}},
      {"formats over a merged block", {{"what", "formats"}, {"at", "D1"}}, "A3:B4", {R("G1:H1")}},
      {"values over a merged block", {{"what", "values"}, {"at", "D1"}}, "A3:B4", {R("D1:E2"), R("G1:H1")}},
      {"transposed over a merged block", {{"transpose", true}, {"at", "D1"}}, "A1:B2", {R("G1:H1")}},
  };
  for (const Case& c : cases) {
    Workbook wb;
    Sheet& sh = *wb.sheet_mut(0);
    // Fills A1:B4 with 1 to 8, so A3:B4 is a source block without a merge and A1:B2 one with a
    // merge.
    for (std::uint32_t r = 0; r < 4; ++r)
      for (std::uint32_t col = 0; col < 2; ++col) sh.set_value(r, col, Value::number(r * 2 + col + 1));
    // One merge in the source, one wholly inside the pasted area D1:E2, and one beside it that has
    // to survive.
    sh.merges = {R("A1:B1"), R("D1:E2"), R("G1:H1")};
    auto s = open(std::move(wb));
    ok(*s, "edit.copy", {{"range", c.copy}});
    ok(*s, "edit.pasteSpecial", c.params);
    std::vector<RangeRef> want = {R("A1:B1")};
    want.insert(want.end(), c.merges.begin(), c.merges.end());
    EXPECT_EQ(sheet_of(*s).merges, want) << c.what;
  }
  // All four pasted values show: none is hidden under the old merge.
  Workbook wb;
  for (std::uint32_t r = 0; r < 2; ++r)
    for (std::uint32_t col = 0; col < 2; ++col) wb.sheet_mut(0)->set_value(r, col, Value::number(r * 2 + col + 1));
  wb.sheet_mut(0)->merges = {R("D1:E2")};
  auto s = open(std::move(wb));
  ok(*s, "edit.copy", {{"range", "A1:B2"}});
  // Goes through the plain paste command, so the rule is checked there as well.
  ok(*s, "edit.paste", {{"at", "D1"}});
  EXPECT_TRUE(sheet_of(*s).merges.empty());
  // E2 was covered by the old merge, so its 4 shows that the last of the four values was written
  // and the merge is gone.
  EXPECT_EQ(at(*s, "E2"), Value::number(4));
}

// A formats paste changes formats only: one whose merged area would cover
// cells holding values beside its top-left cell is refused, as merging
// them would discard the values, and changes nothing; over cells that hold
// nothing there it merges. A multi-cell array formula cannot lose a part
// that way either.
TEST(PasteSpecial, FormatsPastedMergesCoverNoValues) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::text("x"));
  // The source is merged and holds nothing but the text in A1, so pasting its formats brings a 2
  // by 2 merge along.
  sh.merges = {R("A1:B2")};
  sh.set_value(0, 3, Value::number(1));
  sh.set_value(0, 4, Value::number(2));
  sh.set_value(1, 3, Value::number(3));
  // A formula over the threatened cells: it would drop from 6 to 1 if E1 and D2 were emptied.
  put_formula(wb, "G1", "SUM(D1:E2)");
  auto s = open(std::move(wb));
  // G1 needs its value first, or the comparison after the refusal would have nothing to hold
  // against.
  ok(*s, "formulas.calculateNow");
  ASSERT_EQ(at(*s, "G1"), Value::number(6));
  ok(*s, "edit.copy", {{"range", "A1:B2"}});
  // The workbook is held by pointer, so equality below means that no new version was put in place,
  // which is stricter than comparing a few cells.
  const auto before = s->active_doc()->workbook;
  EXPECT_EQ(fail(*s, "edit.pasteSpecial", {{"what", "formats"}, {"at", "D1"}}).to_string(),
            "Merging cells only keeps the upper-left value and discards other values.");
  EXPECT_EQ(s->active_doc()->workbook, before);
  EXPECT_EQ(at(*s, "E1"), Value::number(2));
  EXPECT_EQ(at(*s, "G1"), Value::number(6));

  // D4:E5 is empty, so the same paste goes through.
  ok(*s, "edit.pasteSpecial", {{"what", "formats"}, {"at", "D4"}});
  EXPECT_EQ(sheet_of(*s).merges, (std::vector<RangeRef>{R("A1:B2"), R("D4:E5")}));

  // The array formula is entered over the selection, hence E8:F8 is selected before E8 is set.
  s->active_doc()->selection = Selection::range(R("E8:F8"));
  ok(*s, "cell.set", {{"cell", "E8"}, {"input", "={1,2}"}, {"array", true}});
  ASSERT_EQ(at(*s, "F8"), Value::number(2));
  const auto arrays = s->active_doc()->workbook;
  // The merge would cover D7:E8, which takes in E8 but not F8, the other half of the array.
  EXPECT_EQ(fail(*s, "edit.pasteSpecial", {{"what", "formats"}, {"at", "D7"}}).to_string(),
            "You can't change part of an array.");
  EXPECT_EQ(s->active_doc()->workbook, arrays);
}

// A document's trust follows formulas, not values. Pasting the result 2 leaves the target Local;
// pasting the formula 1+1 from a document marked FromFile marks the target FromFile too.
TEST(PasteSpecial, TrustFollowsPastedFormulas) {
  Workbook src;
  put_formula(src, "A1", "1+1");
  auto s = open();
  // The added document becomes the active one, so the copy below reads from Book2; set_active(0)
  // then returns to the first.
  s->add_document(DocState(std::move(src), std::nullopt, "Book2", Trust::FromFile));
  ok(*s, "edit.copy", {{"range", "A1"}});
  s->set_active(0);
  ok(*s, "edit.pasteSpecial", {{"what", "values"}, {"at", "B1"}});
  EXPECT_EQ(s->active_doc()->trust, Trust::Local);
  EXPECT_EQ(at(*s, "B1"), Value::number(2));
  ok(*s, "edit.pasteSpecial", {{"at", "C1"}});
  EXPECT_EQ(s->active_doc()->trust, Trust::FromFile);
  EXPECT_EQ(formula_at(*s, "C1"), "1+1");
}

TEST(PasteSpecial, FormatsCrossDocumentsOnce) {
  Workbook src;
  const auto bold = styled(src, true, "0.0");
  // All fifty cells share a single style id in the source workbook.
  for (std::uint32_t r = 0; r < 50; ++r) src.sheet_mut(0)->set_cell(r, 0, Cell(Value::number(r), bold));
  auto s = open();
  s->add_document(DocState(std::move(src), std::nullopt, "Book2", Trust::Local));
  ok(*s, "edit.copy", {{"range", "A1:A50"}});
  s->set_active(0);
  const auto before = s->active_doc()->workbook->styles.size();
  ok(*s, "edit.pasteSpecial", {{"at", "B1"}});
  // The source style is entered into the target's table once and shared by the fifty pasted cells,
  // so the table grows by one and not by fifty.
  EXPECT_EQ(s->active_doc()->workbook->styles.size(), before + 1);
  EXPECT_TRUE(style_at(*s, "B50").font.bold);
}

// ---- the walk ----

// What a paste leaves on a sheet, for comparing two pastes.
struct Outcome {
  std::vector<std::pair<CellRef, Cell>> cells;
  std::map<CellRef, features::Comment> comments;
  std::map<CellRef, features::Hyperlink> links;
  // Each rule with the cells it covers: the same cells may be cut into
  // different ranges.
  std::vector<std::pair<features::Validation, std::vector<CellRef>>> rules;
  quarn_model::LineMap cols;
  std::vector<RangeRef> merges;
  // Positions only; the pictures themselves are not compared.
  std::vector<CellRef> pictures;
  // Compares all members, so a new field takes part by itself, provided `outcome_of` fills it.
  bool operator==(const Outcome&) const = default;
};
Outcome outcome_of(const Sheet& sh) {
  // The initialisers follow the order of the fields in Outcome; a field added in the middle shifts
  // the ones after it.
  Outcome o{{}, sh.comments, sh.hyperlinks, {}, sh.cols, sh.merges, {}};
  // Taken by value, because the ranges are emptied below and the sheet must keep its own.
  for (features::Validation rule : sh.validations) {
    std::vector<CellRef> covered;
    for (const RangeRef& area : rule.ranges)
      for (CellRef p : area.iter()) covered.push_back(p);
    // Two pastes may cut a rule into ranges in a different order; sorting makes the same cells
    // compare equal.
    std::sort(covered.begin(), covered.end());
    // With the ranges gone, the list of covered cells alone says where the rule applies.
    rule.ranges.clear();
    o.rules.emplace_back(std::move(rule), std::move(covered));
  }
  for (const auto item : sh.cells.iter()) o.cells.emplace_back(item.pos, item.cell);
  for (const auto& [at, pic] : sh.cell_pictures) o.pictures.push_back(at);
  return o;
}

// A paste visits only the positions that hold something on the source or
// the target side; it leaves what a walk over every position leaves, for
// every kind, with and without blanks skipped, transposed, tiled, across
// sheets and as a move.
TEST(PasteSpecial, StoredWalkLeavesWhatEveryPositionLeaves) {
  // A fixed seed gives the same rounds on each run of a build, so a failure can be found again by
  // its round number.
  std::mt19937 gen(20250611);
  // Gives 0 to n - 1, so `n` must not be 0.
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(gen() % n); };
  const char* kinds[] = {"all",        "formulas",     "values",           "formats",
                         "comments",   "validation",   "allExceptBorders", "columnWidths",
                         "formulasAndNumberFormats", "valuesAndNumberFormats"};
  // "none" stands three times to make plain pastes the common case; "bogus" is an unknown
  // operation. The pick(10) and pick(5) below must match the lengths of these two lists.
  const char* operations[] = {"none", "none", "none", "bogus", "add"};
  for (int round = 0; round < 160; ++round) {
    Workbook wb = two_sheets();
    const auto bold = styled(wb, true, "0.0");
    const auto boxed = styled(wb, false, "General", quarn_model::style::BorderStyle::Thin);
    // Both sheets get content, as either may be the target.
    for (std::size_t k = 0; k < 2; ++k) {
      Sheet& sh = *wb.sheet_mut(k);
      for (int n = 0; n < 14; ++n) {
        // Keeps content within A1:G9, close enough together that source and target areas often
        // overlap.
        const std::uint32_t r = pick(9), c = pick(7);
        const auto style = std::array<quarn_model::style::StyleId, 3>{0, bold, boxed}[pick(3)];
        switch (pick(6)) {
          case 0: sh.set_cell(r, c, Cell(Value::number(pick(50)), style)); break;
          case 1: sh.set_cell(r, c, Cell(Value::text("t"), style)); break;
          // Mixes a relative with a half absolute reference, so that a wrong shift or turn shows
          // in the formula text.
          case 2: sh.set_cell(r, c, Cell::with_formula(Formula::make("A1+B$2"))); break;
          case 3: sh.set_style(r, c, style); break;
          case 4: sh.comments[CellRef{r, c}] = note("a", "note"); break;
          default: sh.hyperlinks[CellRef{r, c}] = features::Hyperlink{"#A1", std::nullopt, false};
        }
      }
      // Spills three rows down column G, which gives cells that show a value but are not stored.
      if (pick(2)) sh.set_cell(pick(3), 6, Cell::with_formula(Formula::make("SEQUENCE(3)")));
      if (pick(2)) sh.set_picture(pick(9), pick(7), quarn_model::PictureRef::make(quarn_model::CellPicture{{1}, "image/png", ""}));
      if (pick(2)) {
        features::Validation rule;
        // Starts in rows and columns 0 to 3 and ends from 4 on, so the range cannot come out
        // reversed.
        rule.ranges = {RangeRef{CellRef{pick(4), pick(4)}, CellRef{4 + pick(4), 4 + pick(3)}}};
        rule.kind = features::ValidationKind::Custom;
        rule.f1 = "A1>0";
        sh.validations.push_back(rule);
      }
      if (pick(2)) {
        const std::uint32_t first = pick(7);
        quarn_model::lines::LineInfo wide;
        wide.size = 90.0f + static_cast<float>(pick(40));
        sh.cols.assign(first, first + pick(3), wide);  // a run of columns
      }
      if (pick(3) == 0) sh.merges.push_back(RangeRef{CellRef{1, 1}, CellRef{1, 2}});
    }
    // The first corner lies in rows and columns 0 to 3, the second from row 4 and column 3 on, so
    // the block has at least two rows and one column.
    const RangeRef copied{CellRef{pick(4), pick(4)}, CellRef{4 + pick(5), 3 + pick(4)}};
    const bool cut = pick(4) == 0;
    Json params{{"what", kinds[pick(10)]}, {"operation", operations[pick(5)]}, {"skipBlanks", pick(3) == 0},
                {"transpose", pick(3) == 0}};
    if (pick(2)) params["sheet"] = "Sheet2";
    const bool tiled = pick(3) == 0;
    // Without "at" the paste goes by the selection, which `run` sets to a whole number of tiles.
    if (!tiled) params["at"] = CellRef{pick(6), pick(6)}.a1();
    // Three rows and four columns remain from here to the grid's last cell, so larger blocks run
    // over the edge. It also replaces the tiled target.
    if (pick(8) == 0) params["at"] = CellRef{1'048'573, 16'380}.a1();  // the grid's edge

    auto run = [&](ps::Walk walk) {
      // Works on a clone in a session of its own, so that both walks start from the same state.
      auto s = open(wb.clone());
      ok(*s, cut ? "edit.cut" : "edit.copy", {{"range", copied.a1()}});
      if (tiled) {
        // Transposing swaps the sides of a tile. A copied block of 5 rows by 3 columns needs a
        // selection of 10 by 9, or of 6 by 15 when transposed.
        const bool across = params["transpose"].get<bool>();
        const auto h = static_cast<std::uint32_t>(across ? copied.width() : copied.height());
        const auto w = static_cast<std::uint32_t>(across ? copied.height() : copied.width());
        s->active_doc()->selection = Selection::range(RangeRef{CellRef{2, 2}, CellRef{2 + 2 * h - 1, 2 + 3 * w - 1}});
      }
      // Called directly instead of as a command, so that the test can choose the walk.
      auto r = ps::paste_special(*s, params, walk);
      // A refusal counts as an outcome too: the message takes the place of the result, and both
      // walks must refuse in the same words.
      return std::make_tuple(r ? quarn_core::json::compact(*r) : r.error().to_string(),
                             outcome_of(sheet_of(*s, 0)), outcome_of(sheet_of(*s, 1)),
                             s->active_doc()->selection, s->clipboard != nullptr);
    };
    // The walk over all positions is the plain reference that the shorter one is measured against.
    const auto every = run(ps::Walk::Every);
    const auto stored = run(ps::Walk::Stored);
    EXPECT_EQ(std::get<0>(stored), std::get<0>(every)) << round << " " << params.dump() << " " << copied.a1();
    // Compared inside EXPECT_TRUE, so a failure names the round and its parameters rather than
    // printing whole sheets.
    EXPECT_TRUE(std::get<1>(stored) == std::get<1>(every)) << round << " " << params.dump() << " " << copied.a1();
    EXPECT_TRUE(std::get<2>(stored) == std::get<2>(every)) << round << " " << params.dump() << " " << copied.a1();
    EXPECT_EQ(std::get<3>(stored), std::get<3>(every)) << round;
    EXPECT_EQ(std::get<4>(stored), std::get<4>(every)) << round;
  }
}

// A block of 4,000 by 4,000 positions with content in two corners is pasted
// by visiting its content, not its 16,000,000 positions.
TEST(PasteSpecial, LargeSparseBlockTouchesItsContentOnly) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::number(1));
  // Zero-based 3999, 3999 is EWV4000, the far corner of the copied block.
  sh.set_cell(3999, 3999, Cell::with_formula(Formula::make("A1*2")));
  sh.set_value(4000, 0, Value::number(7));  // the target's only cell, inside the pasted area
  auto s = open(std::move(wb));
  ok(*s, "edit.copy", {{"range", "A1:EWV4000"}});
  // Started after the copy, so it records the cells the paste touches and nothing before.
  s->active_doc()->touched_log.emplace();
  ok(*s, "edit.pasteSpecial", {{"at", "A4001"}});
  EXPECT_EQ(s->active_doc()->touched_log->size(), 2u);  // the two corners, one over the target's cell
  EXPECT_EQ(at(*s, "A4001"), Value::number(1));
  // Four thousand rows down and no columns across: A1*2 becomes A4001*2.
  EXPECT_EQ(formula_at(*s, "EWV8000"), "A4001*2");
  EXPECT_EQ(at(*s, "EWV8000"), Value::number(2));
  // Two source cells and two pasted ones; the target's 7 in A4001 was overwritten and adds none.
  EXPECT_EQ(sheet_of(*s).cells.len(), 4u);
  EXPECT_EQ(s->active_doc()->selection.text(), "A4001:EWV8000");
}

// Column widths of whole columns go over as runs: a whole sheet of sized
// columns pastes visiting what it holds and stays a few runs.
TEST(PasteSpecial, ColumnWidthsOfWholeColumnsGoByRuns) {
  Workbook wb = two_sheets();
  quarn_model::lines::LineInfo wide, narrow;
  wide.size = 120.0f;
  narrow.size = 20.0f;
  wb.sheet_mut(0)->cols.assign(0, 16383, wide);
  // Narrowing C and D splits the single run into three: A:B, C:D and E:XFD.
  wb.sheet_mut(0)->cols.assign(2, 3, narrow);
  wb.sheet_mut(0)->set_value(1'048'575, 16'383, Value::number(1));  // the whole sheet is in use
  auto s = open(std::move(wb));
  ok(*s, "edit.copy", {{"range", "A:XFD"}});
  s->active_doc()->touched_log.emplace();
  ok(*s, "edit.pasteSpecial", {{"what", "columnWidths"}, {"sheet", "Sheet2"}, {"at", "A1"}});
  EXPECT_LT(s->active_doc()->touched_log->size(), 10u);
  const auto& cols = sheet_of(*s, 1).cols;
  // Equal run for run, so the paste neither split the runs nor left out a column.
  EXPECT_EQ(cols, sheet_of(*s, 0).cols);
  EXPECT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols.get(3).size, 20.0f);

  ok(*s, "edit.copy", {{"range", "B:D"}});  // shifted by four columns
  ok(*s, "edit.pasteSpecial", {{"what", "columnWidths"}, {"sheet", "Sheet2"}, {"at", "F1"}});
  // Read anew, since the paste may have replaced the workbook `cols` pointed into.
  const auto& moved = sheet_of(*s, 1).cols;
  EXPECT_EQ(moved.get(5).size, 120.0f);
  EXPECT_EQ(moved.get(6).size, 20.0f);
  EXPECT_EQ(moved.get(7).size, 20.0f);
  EXPECT_EQ(moved.get(8).size, 120.0f);
}

// ---- moves ----

TEST(PasteOfCut, MovesCellsAndReferencesFollow) {
  // The target A2:A4 overlaps the source A1:A3. Writing cell by cell from the top would overwrite
  // A2 and A3 before they were read, so the 3 arriving in A4 shows that the block moves as a
  // whole.
  Workbook wb = two_sheets();
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::number(1));
  sh.set_value(1, 0, Value::number(2));
  sh.set_value(2, 0, Value::number(3));
  sh.set_cell(0, 2, Cell::with_formula(Formula::make("A3*10")));     // C1 refers into the block
  sh.set_cell(1, 2, Cell::with_formula(Formula::make("SUM(A1:A3)"))); // C2 refers to all of it
  sh.set_cell(0, 5, Cell::with_formula(Formula::make("Sheet1!A1"))); // F1 by name
  wb.sheet_mut(1)->set_cell(0, 0, Cell::with_formula(Formula::make("Sheet1!A2")));
  auto s = open(std::move(wb));
  ok(*s, "edit.cut", {{"range", "A1:A3"}});
  EXPECT_EQ(ok(*s, "edit.pasteSpecial", {{"at", "A2"}})["pasted"], "A2:A4");
  EXPECT_TRUE(at(*s, "A1").is_empty());
  EXPECT_EQ(at(*s, "A4"), Value::number(3));
  // References into the block follow it one row down, whether they name one cell, the whole range
  // or the sheet, and also from another sheet.
  EXPECT_EQ(formula_at(*s, "C1"), "A4*10");
  EXPECT_EQ(at(*s, "C1"), Value::number(30));
  EXPECT_EQ(formula_at(*s, "C2"), "SUM(A2:A4)");
  EXPECT_EQ(formula_at(*s, "F1"), "Sheet1!A2");
  EXPECT_EQ(formula_at(*s, "A1", 1), "Sheet1!A3");
  // A move uses up the clipboard, so a second paste has nothing to work with and is refused as not
  // available.
  EXPECT_FALSE(s->clipboard);
  EXPECT_EQ(fail(*s, "edit.pasteSpecial").kind(), ErrorKind::NotAvailable);
  EXPECT_EQ(s->active_doc()->undo.back().label, "Paste Special");
}

// A moved formula keeps meaning the same cells. B1 stayed behind and is now written as Sheet1!B1,
// while A2 moved along and is written as Sheet2!C4; the sum is still 5 + 1 = 6.
TEST(PasteOfCut, ToAnotherSheetKeepsPointingHome) {
  Workbook wb = two_sheets();
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 1, Value::number(5));                              // B1, stays
  sh.set_cell(0, 0, Cell::with_formula(Formula::make("B1+A2")));    // A1, moved
  sh.set_value(1, 0, Value::number(1));                              // A2, moved
  sh.set_cell(4, 4, Cell::with_formula(Formula::make("A1")));       // E5 follows
  auto s = open(std::move(wb));
  ok(*s, "edit.cut", {{"range", "A1:A2"}});
  ok(*s, "edit.pasteSpecial", {{"at", "C3"}, {"sheet", "Sheet2"}});
  EXPECT_EQ(formula_at(*s, "C3", 1), "Sheet1!B1+Sheet2!C4");
  EXPECT_EQ(at(*s, "C3", 1), Value::number(6));
  EXPECT_EQ(formula_at(*s, "E5"), "Sheet2!C3");
  EXPECT_TRUE(at(*s, "A1").is_empty());
}

TEST(PasteOfCut, CarriesCommentsLinksPicturesAndInnerMerges) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::number(1));
  sh.comments[C("A1")] = note("a", "moving");
  sh.hyperlinks[C("B1")] = features::Hyperlink{"#A1", std::nullopt, false};
  sh.set_picture(1, 0, quarn_model::PictureRef::make(quarn_model::CellPicture{{9}, "image/png", ""}));
  // A1:B1 lies inside the cut block and moves; B2:C2 reaches out of it and stays where it is.
  sh.merges = {R("A1:B1"), R("B2:C2")};
  features::Validation rule;
  rule.ranges = {R("A1")};
  sh.validations = {rule};
  auto s = open(std::move(wb));
  ok(*s, "edit.cut", {{"range", "A1:B2"}});
  ok(*s, "edit.pasteSpecial", {{"at", "E5"}});
  const Sheet& out = sheet_of(*s);
  EXPECT_TRUE(out.comments.contains(C("E5")));
  EXPECT_FALSE(out.comments.contains(C("A1")));
  EXPECT_TRUE(out.hyperlinks.contains(C("F5")));
  EXPECT_FALSE(out.hyperlinks.contains(C("B1")));
  // Row 5, column 4 is E6, where the picture from A2 arrives after the shift by four rows and four
  // columns.
  EXPECT_NE(out.picture(5, 4), nullptr);
  EXPECT_EQ(out.picture(1, 0), nullptr);
  EXPECT_EQ(out.merges, (std::vector<RangeRef>{R("B2:C2"), R("E5:F5")}));
  ASSERT_EQ(out.validations.size(), 2u);  // copied, and kept at the source
  EXPECT_EQ(out.validations[0].ranges, (std::vector<RangeRef>{R("A1")}));
}

TEST(PasteOfCut, RefusalsKeepEverything) {
  Workbook wb;
  wb.sheet_mut(0)->set_value(0, 0, Value::number(1));
  auto s = open(std::move(wb));
  ok(*s, "edit.cut", {{"range", "A1:A3"}});
  // Held to compare pointers: an unchanged one means the refused paste put no new workbook in
  // place.
  const auto version = s->active_doc()->workbook;
  // Two rows remain from row 1048575 on and three were cut. A copy is clipped at the edge, but a
  // move would lose the cells that do not fit, so it is refused.
  EXPECT_EQ(fail(*s, "edit.pasteSpecial", {{"at", "A1048575"}}).to_string(), ps::kCutDoesNotFit);
  EXPECT_EQ(s->active_doc()->workbook, version);
  ASSERT_TRUE(s->clipboard);
  // A copy-kind paste of a cut is a copy and keeps the source and the clipboard.
  ok(*s, "edit.pasteSpecial", {{"what", "values"}, {"at", "C1"}});
  EXPECT_EQ(at(*s, "A1"), Value::number(1));
  EXPECT_TRUE(s->clipboard);
  // A protected sheet refuses the move whole.
  {
    auto d = s->doc().value();
    // Protection is set on a clone that then replaces the workbook, so holders of the earlier
    // version do not see it change.
    Workbook w = d->workbook->clone();
    w.sheet_mut(0)->protection = features::SheetProtection{};
    d->workbook = std::make_shared<Workbook>(std::move(w));
  }
  EXPECT_EQ(fail(*s, "edit.pasteSpecial", {{"at", "D1"}}).kind(), ErrorKind::Message);
  // The refusal comes before the source is emptied, so the cut can still be pasted elsewhere.
  EXPECT_EQ(at(*s, "A1"), Value::number(1));
  EXPECT_TRUE(s->clipboard);
}

// A cut pasted over cells that formulas name: those references lose their
// cells (#REF!), while references into the moved block follow it and a
// range reaching past the overwritten cells stays.
TEST(PasteOfCut, ReferencesToOverwrittenCellsBecomeRefErrors) {
  Workbook wb;
  wb.sheet_mut(0)->set_value(0, 0, Value::number(5));  // A1
  wb.sheet_mut(0)->set_value(0, 2, Value::number(9));  // C1
  put_formula(wb, "E1", "C1");
  put_formula(wb, "E2", "A1+1");
  put_formula(wb, "E3", "SUM(C1:C2)");
  auto s = open(std::move(wb));
  ok(*s, "edit.cut", {{"range", "A1"}});
  ok(*s, "edit.pasteSpecial", {{"at", "C1"}});
  // E1 named the old C1, which the move overwrote. Although A1's content now stands there, the
  // reference does not pass over to it.
  EXPECT_EQ(formula_at(*s, "E1"), "#REF!");
  EXPECT_EQ(at(*s, "E1"), Value::error(CellError::Ref));
  // E2 pointed at the moved cell and follows it to C1, so 5 + 1 gives 6.
  EXPECT_EQ(formula_at(*s, "E2"), "C1+1");
  EXPECT_EQ(at(*s, "E2"), Value::number(6));
  EXPECT_EQ(formula_at(*s, "E3"), "SUM(C1:C2)");
  // The range keeps its text and now sums the moved 5 in place of the old 9.
  EXPECT_EQ(at(*s, "E3"), Value::number(5));
}

TEST(PasteOfCut, AcrossMergedAreaOfTheTarget) {
  Workbook wb;
  wb.sheet_mut(0)->set_value(0, 0, Value::number(1));
  wb.sheet_mut(0)->merges = {R("C1:D2")};
  auto s = open(std::move(wb));
  ok(*s, "edit.copy", {{"range", "A1:A2"}});
  // A plain paste into part of a merged area writes its cells; the merge stays.
  ok(*s, "edit.pasteSpecial", {{"at", "D1"}});
  EXPECT_EQ(at(*s, "D1"), Value::number(1));
  EXPECT_EQ(sheet_of(*s).merges, (std::vector<RangeRef>{R("C1:D2")}));
}

}  // namespace
}  // namespace edit_paste_special_test
}  // namespace quarn_engine::testing
