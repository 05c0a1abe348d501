/*
 * Drives insert.link and link.open through a live session and checks what they leave in the
 * workbook, the selection and the queue of UI requests. The tests start from book(), whose sheets,
 * name and table give link targets something to resolve to, then run commands through ok(), fail()
 * or execute() and read the outcome back with sheet() and look(). A workbook pointer taken before
 * a command and compared afterwards shows whether the command changed anything. Where a loop
 * checks the UI requests, it clears them first so that the count belongs to one case. Rows and
 * columns in the checks count from zero, so B4 is {3, 1}.
 */
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "engine/command.h"
#include "engine/links.h"
#include "engine/session.h"
#include "model/features/hyperlink.h"
#include "model/sheet.h"
#include "model/style/style.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace insert_links_test {
namespace {

using quarn_core::CellRef;
using quarn_model::Hyperlink;
using quarn_model::style::Color;
using quarn_model::style::Style;
using quarn_model::style::Underline;

// A theme colour rather than a fixed RGB value, so it compares equal only if the command also
// stores a theme reference.
const Color kLinkColor = Color::theme(10, 0);

// Sheet1 and Sheet2, a name "Sales", a table "Orders" on Sheet1 D1:E3.
std::unique_ptr<Session> book() {
  auto s = open();
  ok(*s, "home.insertSheet", {{"name", "Sheet2"}});
  // Makes Sheet1 the active sheet before the ranges below are used: D1 and D1:E3 name no sheet and
  // would otherwise depend on which one insertSheet left active.
  ok(*s, "selection.set", {{"sheet", 0}, {"range", "A1"}});
  ok(*s, "formulas.defineName", {{"name", "Sales"}, {"refersTo", "=Sheet1!$A$1:$A$3"}});
  ok(*s, "range.setValues", Json::parse(R"({"range": "D1", "values": [["Item", "Qty"], ["a", 1], ["b", 2]]})"));
  ok(*s, "insert.table", {{"range", "D1:E3"}, {"name", "Orders"}});
  ok(*s, "selection.set", {{"range", "A1"}});
  return s;
}

// Looks the workbook up again on each call, so a check made after a command reads the current
// workbook and not one held from before it.
const quarn_model::Sheet& sheet(Session& s, std::size_t i = 0) { return *s.doc().value()->workbook->sheet(i); }
// A cell stores only a style id; the style itself comes from the table of the same workbook, so
// both lookups must use one workbook. Reads the first sheet only.
const Style& look(Session& s, std::uint32_t row, std::uint32_t col) {
  const auto& wb = *s.doc().value()->workbook;
  return wb.styles.get(wb.sheet(0)->style_id(row, col));
}

TEST(InsertLinks, TargetsInsideAndOutsideTheWorkbook) {
  auto s = book();
  const auto& wb = *s->doc().value()->workbook;
  struct Case {
    const char* target;
    bool outside;
  };
  // Whether a target is inside depends mostly on its form: "Nowhere!B3" counts as inside although
  // no such sheet exists. Names and tables match despite case and outer spaces, as "  orders "
  // shows. An exclamation mark isn't enough: "Sheet2!NotACell" has no reference after it, and a
  // workbook or directory in front makes even a valid A1 outside.
  const std::vector<Case> cases = {
      {"#Anything at all", false},  {"Sales", false},           {"  orders ", false},
      {"B7", false},                {"$A$1:C3", false},         {"Sheet2!B3", false},
      {"'sheet2'!A1:B2", false},    {"Nowhere!B3", false},      {"'My Sheet'!A1", false},
      {"Sheet2!NotACell", true},    {"[Book.xlsx]Sheet1!A1", true}, {"C:\\docs\\x.xlsx!A1", true},
      {"dir/Book.xlsx!A1", true},   {"Book.xlsx", true},        {"https://example.com/a!b", true},
      {"mailto:a@example.com", true}, {"javascript:alert(1)", true}, {"file:///etc/passwd", true},
  };
  for (const Case& c : cases) EXPECT_EQ(links::outside(wb, 0, c.target), c.outside) << c.target;
}

TEST(InsertLinks, WithoutATargetTheDialogIsAsked) {
  auto s = book();
  const auto before = s->doc().value()->workbook;
  // A missing target and one of the wrong type are treated alike, as are parameters that aren't an
  // object. All succeed with null and ask for the dialog instead of failing.
  for (const Json& params : {Json::object(), Json(nullptr), Json::array({1}), Json{{"cell", "B2"}},
                             Json{{"cell", "B2"}, {"target", 5}}}) {
    s->ui_requests.clear();
    auto r = s->execute("insert.link", params);
    ASSERT_TRUE(r) << params;
    EXPECT_EQ(*r, Json(nullptr));
    ASSERT_EQ(s->ui_requests.size(), 1u) << params;
    const auto* dialog = std::get_if<session::UiDialog>(&s->ui_requests[0]);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->kind, "insertLink");
    // The cell B2 given in two of the cases isn't handed to the dialog.
    EXPECT_EQ(dialog->params, Json::object());
  }
  EXPECT_EQ(s->doc().value()->workbook, before);
}

TEST(InsertLinks, SettingWritesTheShownTextAndTheLook) {
  auto s = book();
  // B1, B2 and B3 cover the kinds of content a link can land on: a number, a formula and text with
  // its own formatting. Bold and red on B3 later tell which parts of a style the link overrides.
  ok(*s, "cell.set", {{"cell", "B1"}, {"input", "5"}});
  ok(*s, "cell.set", {{"cell", "B2"}, {"input", "=1+1"}});
  ok(*s, "cell.set", {{"cell", "B3"}, {"input", "bold"}});
  ok(*s, "home.bold", {{"range", "B3"}, {"on", true}});
  ok(*s, "home.fontColor", {{"range", "B3"}, {"color", "#FF0000"}});

  // An empty cell shows the target.
  ok(*s, "insert.link", {{"cell", "A1"}, {"target", "Sheet2!B3"}, {"tooltip", "Go"}});
  EXPECT_EQ(sheet(*s).value(0, 0), quarn_core::Value::text("Sheet2!B3"));
  // The last member is false for a target inside the workbook and true for one outside, in line
  // with links::outside.
  EXPECT_EQ(sheet(*s).hyperlinks.at({0, 0}), (Hyperlink{"Sheet2!B3", "Go", false}));
  // A value stays; only its look changes.
  ok(*s, "insert.link", {{"cell", "B1"}, {"target", "https://example.com"}, {"tooltip", 3}});
  EXPECT_EQ(sheet(*s).value(0, 1).as_number(), 5.0);
  // The tooltip 3 isn't a string, so it is dropped without an error.
  EXPECT_EQ(sheet(*s).hyperlinks.at({0, 1}), (Hyperlink{"https://example.com", std::nullopt, true}));
  // A text replaces a formula.
  ok(*s, "insert.link", {{"cell", "B2"}, {"target", "Sales"}, {"text", "Totals"}});
  EXPECT_FALSE(sheet(*s).cell(1, 1)->formula);
  EXPECT_EQ(sheet(*s).value(1, 1), quarn_core::Value::text("Totals"));
  ok(*s, "insert.link", {{"cell", "B3"}, {"target", "Book.xlsx"}});
  EXPECT_EQ(sheet(*s).value(2, 1), quarn_core::Value::text("bold"));

  for (std::uint32_t row = 0; row < 3; ++row) {
    EXPECT_EQ(look(*s, row, 1).font.color, kLinkColor) << row;
    EXPECT_EQ(look(*s, row, 1).font.underline, Underline::Single) << row;
  }
  EXPECT_EQ(look(*s, 0, 0).font.color, kLinkColor);
  // The link look is laid over the existing style: B3 loses its red to the link colour but keeps
  // its bold.
  EXPECT_TRUE(look(*s, 2, 1).font.bold);

  // A new link replaces the old one; an empty text empties the cell's text.
  ok(*s, "insert.link", {{"cell", "A1"}, {"target", "mailto:x@y.z"}, {"text", ""}});
  // An empty text is not the same as none. Without "text" the old content "Sheet2!B3" would have
  // stayed, as B1 and B3 kept theirs.
  EXPECT_EQ(sheet(*s).value(0, 0), quarn_core::Value::text(""));
  // The old tooltip "Go" is gone too: the new link replaces the whole entry and doesn't merge with
  // it.
  EXPECT_EQ(sheet(*s).hyperlinks.at({0, 0}), (Hyperlink{"mailto:x@y.z", std::nullopt, true}));

  // Formulas that read the cell see the new text; one step undoes it.
  ok(*s, "cell.set", {{"cell", "C1"}, {"input", "=LEN(A1)"}});
  ok(*s, "insert.link", {{"cell", "A1"}, {"target", "B2"}, {"text", "abc"}});
  EXPECT_EQ(sheet(*s).value(0, 2).as_number(), 3.0);
  // Undo takes back the text and the link together, so LEN(A1) falls from 3 to 0 because A1 holds
  // "" again, and the mailto link returns.
  ok(*s, "edit.undo");
  EXPECT_EQ(sheet(*s).value(0, 2).as_number(), 0.0);
  EXPECT_EQ(sheet(*s).hyperlinks.at({0, 0}).target, "mailto:x@y.z");
}

TEST(InsertLinks, RemovingTakesOnlyTheLink) {
  auto s = book();
  ok(*s, "insert.link", {{"cell", "A2"}, {"target", "https://example.com"}});
  const auto steps = s->doc().value()->undo.size();
  const auto before = s->doc().value()->workbook;
  // A3 has no link, so removing does nothing: the workbook stays the same and no empty undo step
  // is added.
  ok(*s, "insert.link", {{"cell", "A3"}, {"remove", true}});
  EXPECT_EQ(s->doc().value()->workbook, before);
  EXPECT_EQ(s->doc().value()->undo.size(), steps);

  // "remove" wins over a target given with it. The text that inserting wrote into the empty A2
  // stays, and so does the link look.
  ok(*s, "insert.link", {{"cell", "A2"}, {"remove", true}, {"target", "ignored"}});
  EXPECT_TRUE(sheet(*s).hyperlinks.empty());
  EXPECT_EQ(sheet(*s).value(1, 0), quarn_core::Value::text("https://example.com"));
  EXPECT_EQ(look(*s, 1, 0).font.color, kLinkColor);
}

TEST(InsertLinks, ProtectedAndMissingSheetsRefuse) {
  auto s = book();
  EXPECT_EQ(fail(*s, "insert.link", {{"sheet", "Other"}, {"target", "B1"}}),
            error::bad("sheet", "no sheet named `Other`"));
  // A sheet named inside the cell address must agree with the "sheet" parameter; here Sheet2
  // clashes with index 0.
  EXPECT_EQ(fail(*s, "insert.link", {{"cell", "Sheet2!A1"}, {"sheet", 0}, {"target", "B1"}}),
            error::bad("cell", "`Sheet2!A1` for `cell` names a sheet other than the one this command works on"));
  ok(*s, "review.protectSheet");
  const auto before = s->doc().value()->workbook;
  // Only the kind of error is checked here, not its wording, along with the workbook being left
  // alone.
  const auto e = fail(*s, "insert.link", {{"cell", "B9"}, {"target", "https://example.com"}});
  EXPECT_EQ(e.kind(), ErrorKind::Message);
  EXPECT_EQ(s->doc().value()->workbook, before);
}

TEST(OpenLinks, PlacesAreSelectedAndAddressesQueued) {
  auto s = book();
  // Both leading # signs are dropped before the place is resolved, and the jump switches the
  // active sheet as well as the cell.
  ok(*s, "link.open", {{"url", "##Sheet2!B4"}});
  EXPECT_EQ(s->doc().value()->workbook->active_sheet(), 1u);
  EXPECT_EQ(s->doc().value()->selection.active, (CellRef{3, 1}));

  struct Case {
    Json params;
    std::string opened;
  };
  // Outer spaces are trimmed, the scheme is matched without regard to case but the address keeps
  // its own spelling, and "target" works in place of "url".
  const std::vector<Case> cases = {
      {{{"url", "  https://example.com/x?y=1  "}}, "https://example.com/x?y=1"},
      {{{"url", "HTTP://EXAMPLE.COM"}}, "HTTP://EXAMPLE.COM"},
      {{{"target", "mailto:a@example.com"}}, "mailto:a@example.com"},
  };
  for (const Case& c : cases) {
    s->ui_requests.clear();
    auto r = s->execute("link.open", c.params);
    ASSERT_TRUE(r) << c.params << r.error().to_string();
    EXPECT_EQ(*r, (Json{{"opened", c.opened}}));
    ASSERT_EQ(s->ui_requests.size(), 1u);
    EXPECT_EQ(std::get<session::UiOpenUrl>(s->ui_requests[0]).url, c.opened);
  }

  // The cell's own link, on the sheet the cell names.
  ok(*s, "insert.link", {{"cell", "Sheet2!C3"}, {"target", "Sheet1!A5"}});
  ok(*s, "link.open", {{"cell", "Sheet2!C3"}});
  EXPECT_EQ(s->doc().value()->workbook->active_sheet(), 0u);
  EXPECT_EQ(s->doc().value()->selection.active, (CellRef{4, 0}));
  // A table name selects its data without the header: Orders covers D1:E3, so the active cell is
  // D2, {1, 3}.
  ok(*s, "link.open", {{"url", "Orders"}});
  EXPECT_EQ(s->doc().value()->selection.active, (CellRef{1, 3}));
}

TEST(OpenLinks, RefusalsOpenNothing) {
  auto s = book();
  // The refusal names the scheme in lower case however it was typed, so "JavaScript:" and
  // "javascript:" expect the same message.
  const auto scheme = [](const char* name) {
    return EngineError::message(std::string("Links of type \"") + name +
                                ":\" aren't opened. Only http, https and mailto links are allowed.");
  };
  const EngineError network = EngineError::message("Links to network locations aren't opened.");
  struct Case {
    Json params;
    EngineError want;
  };
  // A drive letter reads as a scheme, so "C:\\x.xlsx" is refused as type "c". Even allowed schemes
  // are refused when nothing but spaces follows the colon. Text without a scheme is tried as a
  // place in the workbook, hence the reference error for "Book.xlsx". In the last case the url 5
  // isn't a string, so the cell is used, and Z1:Z2 is a range and not one cell.
  const std::vector<Case> cases = {
      {{{"url", "ftp://example.com/f"}}, scheme("ftp")},
      {{{"url", "C:\\x.xlsx"}}, scheme("c")},
      {{{"url", "mailto:"}}, scheme("mailto")},
      {{{"url", "https:  "}}, scheme("https")},
      {{{"url", "javascript:alert(1)"}}, scheme("javascript")},
      {{{"url", "JavaScript:alert(1)"}}, scheme("javascript")},
      {{{"url", "file:///etc/passwd"}}, scheme("file")},
      {{{"url", "data:text/html,x"}}, scheme("data")},
      {{{"url", "\\\\server\\share\\x.xlsx"}}, network},
      {{{"url", "//server/x"}}, network},
      {{{"url", "https://a\tb"}}, EngineError::message("The link contains control characters.")},
      {{{"url", "Book.xlsx"}}, EngineError::message("Reference isn't valid.")},
      {{{"cell", "B2"}}, EngineError::message("There's no hyperlink in this cell.")},
      {{{"url", 5}, {"cell", "Z1:Z2"}}, error::bad("cell", "invalid cell reference `Z1:Z2` for `cell`")},
  };
  // A stored link that may not be followed is refused the same way.
  ok(*s, "insert.link", {{"cell", "A9"}, {"target", "file:///etc/passwd"}});
  // Taken after the insert above, because insert.link accepts the file: target and changes the
  // workbook; the refusal comes only when the link is opened.
  const auto before = s->doc().value()->workbook;
  const auto selection = s->doc().value()->selection.active;
  for (const Case& c : cases) {
    s->ui_requests.clear();
    auto r = s->execute("link.open", c.params);
    ASSERT_FALSE(r) << c.params;
    EXPECT_EQ(r.error(), c.want) << c.params;
    EXPECT_TRUE(s->ui_requests.empty()) << c.params;
  }
  EXPECT_EQ(fail(*s, "link.open", {{"cell", "A9"}}), scheme("file"));
  EXPECT_EQ(s->doc().value()->workbook, before);
  EXPECT_EQ(s->doc().value()->selection.active, selection);
}

}  // namespace
}  // namespace insert_links_test
}  // namespace quarn_engine::testing
