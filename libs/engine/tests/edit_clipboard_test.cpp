// Copy, cut, the clipboard record, multi-area composition and edit.paste of
// outside text and HTML.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/value.h"
#include "engine/cmd/edit/clipboard.h"
#include "engine/cmd/edit/format_painter.h"
#include "engine/session.h"
#include "model/features/comment.h"
#include "model/features/protection.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace edit_clipboard_test {
namespace {

using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;
using quarn_model::sheet::Sheet;
namespace clipboard = cmd::edit::clipboard;

// Both parsers' results are dereferenced unchecked, so R and C take only well-formed A1 text
// written in the tests themselves.
RangeRef R(std::string_view a1) { return *RangeRef::parse(a1); }
CellRef C(std::string_view a1) { return *CellRef::parse(a1); }

// The reference points into the workbook version that is active at the time of the call. Commands
// can put another version in its place, so the checks fetch the sheet again after each command
// instead of holding on to it.
const Sheet& sheet_of(const Session& s, std::size_t i = 0) { return *s.active_doc()->workbook->sheet(i); }
Value at(const Session& s, std::string_view a1, std::size_t sheet = 0) {
  return sheet_of(s, sheet).value(C(a1).row, C(a1).col);
}
// A cell stores only a style id. The format code comes from looking that id up in the style table
// of the same workbook, which also works for a cell whose value is empty but whose style remains.
std::string code_at(const Session& s, std::string_view a1) {
  const auto& wb = *s.active_doc()->workbook;
  return wb.styles.get(sheet_of(s).style_id(C(a1).row, C(a1).col)).num_fmt.code();
}
// Writes straight into the model before a session owns the workbook, so the setup leaves no undo
// step and passes no command checks.
void put(Workbook& wb, std::string_view a1, Value v, std::size_t sheet = 0) {
  wb.sheet_mut(sheet)->set_value(C(a1).row, C(a1).col, std::move(v));
}
// The formula text is given without its leading equals sign, unlike the input of `cell.set` or
// pasted text.
void put_formula(Workbook& wb, std::string_view a1, std::string_view f, std::size_t sheet = 0) {
  wb.sheet_mut(sheet)->set_cell(C(a1).row, C(a1).col, Cell::with_formula(Formula::make(f)));
}

// ---- copy and cut ----

TEST(Copy, WholeLinesShrinkToTheUsedRange) {
  Workbook wb;
  // The single value in C10 makes the used range A1:C10. Column A is therefore cut to ten rows,
  // and rows 5:6 are cut to three columns.
  put(wb, "C10", Value::number(1));
  auto s = open(std::move(wb));
  EXPECT_EQ(ok(*s, "edit.copy", {{"range", "A:A"}})["range"], "A1:A10");
  // The record keeps the range as it was asked for; only the reported range is cut.
  EXPECT_EQ(s->clipboard->origin, R("A:A"));
  EXPECT_EQ(ok(*s, "edit.copy", {{"range", "5:6"}})["range"], "A5:C6");
  auto empty = open();
  // With no used range to cut to, whole rows shrink to their first cell instead of to nothing.
  EXPECT_EQ(ok(*empty, "edit.copy", {{"range", "5:6"}})["range"], "A5");
}

TEST(Copy, TextFormQuotesHiddenRowsAndFormulas) {
  Workbook wb;
  put(wb, "A1", Value::text("a\tb"));
  put(wb, "B1", Value::text("say \"hi\""));
  put(wb, "A2", Value::text("hidden"));
  put(wb, "A4", Value::text("x\ry"));
  put(wb, "A3", Value::number(1.5));
  put_formula(wb, "B3", "SUM(A3:A3)");
  // Row indexes count from 0, so this hides row 2. Its text must be missing from the copied text,
  // although the reported range still spans A1:B3.
  wb.sheet_mut(0)->rows.edit(1)->hidden = true;
  auto s = open(std::move(wb));
  Json r = ok(*s, "edit.copy", {{"range", "A1:B3"}});
  // A field holding a tab or a quote is wrapped in quotes and its inner quotes are doubled. B3
  // gives its computed 1.5, not its formula, and every row ends in a newline, the last one
  // included.
  EXPECT_EQ(r["text"], "\"a\tb\"\t\"say \"\"hi\"\"\"\n1.5\t1.5\n");
  EXPECT_FALSE(r.contains("html"));
  EXPECT_EQ(r["range"], "A1:B3");
  // A sheet that shows formulas copies them, unless protection hides them.
  {
    auto d = s->doc().value();
    // The document's workbook is shared, so the flag is set on a clone that then replaces it.
    // Changing it in place would also alter whatever else holds the same version.
    Workbook w = d->workbook->clone();
    w.sheet_mut(0)->show_formulas = true;
    d->workbook = std::make_shared<Workbook>(std::move(w));
  }
  EXPECT_EQ(ok(*s, "edit.copy", {{"range", "B3"}})["text"], "=SUM(A3:A3)\n");
  // A lone carriage return does not cause quoting, unlike the tab in A1.
  EXPECT_EQ(ok(*s, "edit.copy", {{"range", "A4"}})["text"], "x\ry\n");
}

TEST(Copy, HtmlOnlyWhenAskedAndSmall) {
  Workbook wb;
  put(wb, "A1", Value::number(1));
  wb.sheet_mut(0)->merges = {R("A1:B2")};
  auto s = open(std::move(wb));
  Json r = ok(*s, "edit.copy", {{"range", "A1:C3"}, {"html", true}});
  ASSERT_TRUE(r.contains("html"));
  const std::string html = r["html"];
  // The merge A1:B2 becomes one cell spanning two rows and two columns.
  EXPECT_NE(html.find("rowspan=\"2\" colspan=\"2\""), std::string::npos);
  // The string "true" is not converted to a boolean; the parameter must be a JSON boolean.
  EXPECT_EQ(fail(*s, "edit.copy", {{"range", "A1:C3"}, {"html", "true"}}).to_string(),
            "invalid parameters for `edit.copy`: `html` cannot be \"true\"; it takes: true, false");
  EXPECT_FALSE(ok(*s, "edit.copy", {{"range", "A1:C3"}}).contains("html"));
  // A range that is too big for HTML still copies. The result leaves the key out instead of
  // failing, so callers have to test for it.
  EXPECT_FALSE(ok(*s, "edit.copy", {{"range", "A1:A10001"}, {"html", true}}).contains("html"));
}

TEST(Copy, SnapshotOutlivesLaterEdits) {
  Workbook wb;
  put(wb, "A1", Value::number(1));
  auto s = open(std::move(wb));
  ok(*s, "edit.copy", {{"range", "A1"}});
  // A1 changes after the copy. Pasting 1 into B1 proves that the clipboard holds the workbook as
  // it was then and does not read the live cell.
  ok(*s, "cell.set", {{"cell", "A1"}, {"input", "99"}});
  ok(*s, "edit.pasteSpecial", {{"at", "B1"}});
  EXPECT_EQ(at(*s, "B1"), Value::number(1));
  EXPECT_EQ(s->clipboard->doc, s->active_doc()->id);
  EXPECT_FALSE(s->clipboard->cut);
}

TEST(Copy, CutOfSeveralAreasIsRefusedAndKeepsTheClipboard) {
  auto s = open();
  ok(*s, "edit.copy", {{"range", "B2"}});
  const auto before = s->clipboard;
  EXPECT_EQ(fail(*s, "edit.cut", {{"range", "A1,C1"}}).to_string(), clipboard::kMultipleSelections);
  // The refusal has to come before the record is replaced, so the earlier copy of B2 can still be
  // pasted.
  EXPECT_EQ(s->clipboard, before);
  ok(*s, "edit.cut", {{"range", "A1"}});
  EXPECT_TRUE(s->clipboard->cut);
}

TEST(Copy, ClearClipboardEmptiesBothSlots) {
  auto s = open();
  // Clearing an empty clipboard is allowed and returns null, while pasting from one is refused as
  // unavailable, as the last check shows.
  EXPECT_TRUE(ok(*s, "edit.clearClipboard").is_null());
  ok(*s, "edit.copy");
  ok(*s, "edit.formatPainter");
  ok(*s, "edit.clearClipboard");
  EXPECT_FALSE(s->clipboard);
  EXPECT_FALSE(s->state<cmd::edit::FormatPainter>().pick);
  EXPECT_EQ(fail(*s, "edit.pasteSpecial").to_string(), "command `edit.pasteSpecial` is not available right now: the clipboard is empty");
}

// ---- several areas ----

TEST(MultiArea, SideBySideAndStacked) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 6; ++r) {
    // Each value names its source cell: column A holds 1 to 6, B the tens and C the hundreds. A
    // 200 in the result can only have come from C2.
    sh.set_value(r, 0, Value::number(r + 1));
    sh.set_value(r, 1, Value::number(10 * (r + 1)));
    sh.set_value(r, 2, Value::number(100 * (r + 1)));
  }
  sh.cols.edit(2)->size = 99.0f;
  sh.rows.edit(4)->size = 33.0f;
  sh.rows.edit(5)->hidden = true;
  sh.merges = {R("C1:C2"), R("C3:D3")};
  sh.comments[C("C2")] = quarn_model::features::Comment{};

  // The areas are given right to left, yet A1:A3 still comes first: they are joined by position on
  // the sheet, not by the order of selection. Column C closes up to become column B and brings its
  // width along.
  const auto side = clipboard::slide_together(wb, 0, std::vector{R("C1:C3"), R("A1:A3")});
  ASSERT_TRUE(side);
  EXPECT_EQ(side->second, R("A1:B3"));
  const Sheet& a = *side->first.sheet(0);
  EXPECT_EQ(a.value(0, 1), Value::number(100));
  EXPECT_EQ(a.value(1, 1), Value::number(200));
  EXPECT_EQ(a.col_width(1), 99.0f);
  // C1:C2 arrives as B1:B2; C3:D3 crosses the area's edge and is not carried.
  EXPECT_EQ(a.merges, (std::vector<RangeRef>{R("C1:C2"), R("C3:D3"), R("B1:B2")}));
  EXPECT_TRUE(a.comments.contains(C("B2")));
  EXPECT_EQ(wb.sheet(0)->value(0, 1), Value::number(10));  // the source is untouched

  // Rows 5 and 6 close up to rows 3 and 4. The height of row 5 is then found at index 2 and the
  // hidden state of row 6 at index 3.
  const auto stacked = clipboard::slide_together(wb, 0, std::vector{R("A1:B2"), R("A5:B6")});
  ASSERT_TRUE(stacked);
  EXPECT_EQ(stacked->second, R("A1:B4"));
  const Sheet& b = *stacked->first.sheet(0);
  EXPECT_EQ(b.value(2, 0), Value::number(5));
  EXPECT_EQ(b.row_height(2), 33.0f);
  EXPECT_TRUE(b.is_row_hidden(3));

  // Three cases without a result: areas whose rows only partly match, areas that overlap in column
  // B, and no areas at all.
  EXPECT_FALSE(clipboard::slide_together(wb, 0, std::vector{R("A1:A3"), R("C2:C4")}));
  EXPECT_FALSE(clipboard::slide_together(wb, 0, std::vector{R("A1:B3"), R("B1:C3")}));
  EXPECT_FALSE(clipboard::slide_together(wb, 0, std::vector<RangeRef>{}));
  // The areas meet at the leftmost one, so the two last columns of the grid move to C1:D1 and
  // nothing runs past the edge.
  const auto edge = clipboard::slide_together(wb, 0, std::vector{R("XFC1:XFD1"), R("A1:B1")});
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->second, R("A1:D1"));
}

TEST(MultiArea, CopyComposesAndRefusesWhatCannotBeComposed) {
  Workbook wb;
  put(wb, "A1", Value::number(1));
  put_formula(wb, "C1", "A1*3");
  auto s = open(std::move(wb));
  Json r = ok(*s, "edit.copy", {{"range", "A1,C1"}});
  EXPECT_EQ(r["text"], "1\t3\n");
  // The reported range is that of the joined block, while the record still lists the two areas it
  // came from.
  EXPECT_EQ(r["range"], "A1:B1");
  EXPECT_EQ(s->clipboard->areas.size(), 2u);
  EXPECT_EQ(fail(*s, "edit.copy", {{"range", "A1,C2"}}).to_string(), clipboard::kMultipleSelections);
  // A link paste is refused for several areas even though their copy succeeded. Neither refusal
  // harms the record: the plain paste that follows still uses the first copy.
  EXPECT_EQ(fail(*s, "edit.pasteSpecial", {{"link", true}, {"at", "E1"}}).to_string(), clipboard::kMultipleSelections);
  ok(*s, "edit.pasteSpecial", {{"at", "E1"}});
  EXPECT_EQ(at(*s, "F1"), Value::number(3));  // the formula arrives as its value
  EXPECT_FALSE(sheet_of(*s).cell(0, 5)->formula);
}

// ---- paste ----

TEST(Paste, SplitText) {
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(clipboard::split_text("a\tb\nc"), (Rows{{"a", "b"}, {"c"}}));
  // A newline inside quotes belongs to the field, and the one that ends the text opens no further
  // row.
  EXPECT_EQ(clipboard::split_text("\"x\ny\"\tz\n"), (Rows{{"x\ny", "z"}}));
  EXPECT_EQ(clipboard::split_text("x\"y"), (Rows{{"x\"y"}}));
  // Text after the closing quote is joined to the field: the quoted part gives a"b, and the c
  // follows it.
  EXPECT_EQ(clipboard::split_text("\"a\"\"b\"c"), (Rows{{"a\"bc"}}));
  EXPECT_EQ(clipboard::split_text("\n\nx"), (Rows{{""}, {""}, {"x"}}));
  EXPECT_EQ(clipboard::split_text("a\r\nb\r\n"), (Rows{{"a"}, {"b"}}));
  // Empty text has no rows at all, not one row with an empty field. A blank line, as in the case
  // with two leading newlines, does count as a row.
  EXPECT_EQ(clipboard::split_text(""), Rows{});
  EXPECT_EQ(clipboard::split_text("\"open"), (Rows{{"open"}}));
}

TEST(Paste, OwnTextIsAnInternalPaste) {
  Workbook wb;
  put_formula(wb, "A1", "B1*2");
  put(wb, "B1", Value::number(4));
  auto s = open(std::move(wb));
  const std::string text = ok(*s, "edit.copy", {{"range", "A1:B1"}})["text"];
  // The copied text comes back with its last newline turned into a carriage return and newline. It
  // must still be recognized as the session's own; otherwise A3 would get a typed 8 instead of the
  // formula B3*2.
  Json r = ok(*s, "edit.paste", {{"at", "A3"}, {"text", text.substr(0, text.size() - 1) + "\r\n"}});
  EXPECT_EQ(r, (Json{{"pasted", "A3:B3"}}));
  EXPECT_EQ(sheet_of(*s).cell(2, 0)->formula->text_at({2, 0}), "B3*2");
  EXPECT_EQ(at(*s, "A3"), Value::number(8));
  // No text at all pastes the clipboard too.
  ok(*s, "edit.paste", {{"at", "A5"}});
  EXPECT_EQ(at(*s, "A5"), Value::number(8));
  EXPECT_EQ(s->active_doc()->undo.back().label, "Paste");
}

TEST(Paste, NothingToPaste) {
  auto s = open();
  EXPECT_EQ(fail(*s, "edit.paste").to_string(), clipboard::kNothingToPaste);
  // Giving empty text differs from giving none: it succeeds and writes no cells, whereas a missing
  // text falls back on the clipboard, which is empty here.
  EXPECT_EQ(ok(*s, "edit.paste", {{"text", ""}}), (Json{{"cols", 0}, {"rows", 0}}));
}

TEST(Paste, OutsideTextIsTyped) {
  Workbook wb;
  // The id stands for the number format 0.0, which the later check on A2 expects to survive the
  // paste.
  const auto bold_id = format(wb, "0.0");
  wb.sheet_mut(0)->set_cell(1, 0, Cell(Value::number(5), bold_id));
  put(wb, "C2", Value::text("keep"));
  auto s = open(std::move(wb));
  // The rows hold two, two and three fields. The reported width is that of the widest row, and the
  // formula in B1 reads the newly pasted A1, giving a!.
  Json r = ok(*s, "edit.paste", {{"at", "A1"}, {"text", "a\t=A1&\"!\"\n\tc\n12%\t1/2/2025\tTRUE"}});
  EXPECT_EQ(r, (Json{{"cols", 3}, {"rows", 3}}));
  EXPECT_EQ(at(*s, "A1"), Value::text("a"));
  EXPECT_EQ(at(*s, "B1"), Value::text("a!"));
  EXPECT_TRUE(at(*s, "A2").is_empty());             // the empty field empties the cell
  EXPECT_EQ(code_at(*s, "A2"), "0.0");              // but the format stays
  EXPECT_EQ(at(*s, "C2"), Value::text("keep"));     // a shorter row writes fewer cells
  EXPECT_EQ(at(*s, "A3"), Value::number(0.12));
  EXPECT_EQ(code_at(*s, "A3"), "0%");
  EXPECT_TRUE(at(*s, "B3").is_number());
  EXPECT_EQ(at(*s, "C3"), Value::boolean(true));
  // A typed Python formula is kept as text; a paste at the edge drops what leaves the grid.
  ok(*s, "edit.paste", {{"at", "XFD1"}, {"text", "=PY(\"1\")\tlost"}});
  EXPECT_EQ(at(*s, "XFD1"), Value::text("=PY(\"1\")"));
}

TEST(Paste, HtmlNumbersStayNumbers) {
  Workbook wb;
  const auto text_fmt = format(wb, "@");
  // Index 3 is column D: D1 is empty but formatted as text before the paste.
  wb.sheet_mut(0)->set_cell(0, 3, Cell(Value(), text_fmt));
  auto s = open(std::move(wb));
  const std::string html =
      "<table><tr><td x:num=\"1234.5\">1.234,50</td><td x:num=\"1234.5\">USD 1,234.50</td>"
      "<td x:num=\"9\">other</td><td x:num=\"5\">5,0</td></tr></table>";
  // A number from the HTML is used only where the cell's text in both forms agrees. A1 and B1
  // match and become 1234.5; C1 reads 9,0 against other, so the plain text is typed instead.
  ok(*s, "edit.paste", {{"at", "A1"}, {"text", "1.234,50\tUSD 1,234.50\t9,0\t5,0"}, {"html", html}});
  EXPECT_EQ(at(*s, "A1"), Value::number(1234.5));
  EXPECT_EQ(code_at(*s, "A1"), "General");
  EXPECT_EQ(at(*s, "B1"), Value::number(1234.5));
  EXPECT_EQ(code_at(*s, "B1"), "\"USD \"#,##0.00");
  EXPECT_EQ(at(*s, "C1"), Value::text("9,0"));  // the texts differ
  EXPECT_EQ(at(*s, "D1"), Value::text("5,0"));  // a text-formatted cell
}

TEST(Paste, ProtectedSheetRefusesTheWholePaste) {
  Workbook wb;
  wb.sheet_mut(0)->protection = quarn_model::features::SheetProtection{};
  auto s = open(std::move(wb));
  // Holds the shared pointer itself, so the later comparison proves that no new workbook version
  // was put in place, not merely that the cells look equal.
  const auto version = s->active_doc()->workbook;
  const EngineError e = fail(*s, "edit.paste", {{"at", "A1"}, {"text", "1\t2"}});
  EXPECT_EQ(e.kind(), ErrorKind::Message);
  EXPECT_EQ(s->active_doc()->workbook, version);
  // The workbook has no Sheet2, and a target naming it fails as a bad parameter, not with the
  // protection message.
  EXPECT_EQ(fail(*s, "edit.paste", {{"at", "Sheet2!A1"}, {"text", "1"}}).kind(), ErrorKind::InvalidParams);
}

}  // namespace
}  // namespace edit_clipboard_test
}  // namespace quarn_engine::testing
