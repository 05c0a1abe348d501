// The view and page-layout commands: frozen panes, display flags, zoom,
// page setup, breaks, headers and footers, and themes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/cmd/view/header_footer.h"
#include "engine/cmd/view/themes.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "session_support.h"

namespace quarn_engine::testing {
namespace view_cmd_test {
namespace {

using quarn_model::Sheet;
using quarn_model::features::Orientation;
using quarn_model::features::PrintSettings;

// Runs commands by id against a session and checks the JSON reply, the error text or the model
// behind the session. `ok` yields the reply of a call that succeeds and `fail` the error of one
// that must be refused; `parse` turns expected JSON text into a value to compare with. The tests
// with a session create their own, and the calls inside a test build on the state left by earlier
// ones, so moving, adding or dropping a call can change later expectations, undo counts among
// them. The header/footer code test needs no session and calls the text functions directly.
Json parse(std::string_view text) { return Json::parse(text); }

// Puts Sheet2 behind the sheet a new Workbook already has, so Sheet2 has index 1 and index 0 stays
// the active sheet.
std::unique_ptr<Session> two_sheets() {
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Sheet2")));
  return open(std::move(wb));
}
// Looks the sheet up through the session at the time of the call and returns a reference into the
// workbook. The tests call it again after a command instead of holding on to an earlier result.
const Sheet& sheet(const Session& s, std::size_t i = 0) { return *s.active_doc()->workbook->sheet(i); }
const PrintSettings& print(const Session& s) { return sheet(s).print; }

TEST(ViewFreeze, CellsTogglesAndOtherSheets) {
  auto s = two_sheets();
  // The pair is rows first, then columns, counted above and to the left of the cell: B2 has one of
  // each, while A3 has two rows above it and no column to its left.
  EXPECT_EQ(ok(*s, "view.freezePanes", {{"cell", "B2"}}), parse(R"({"freeze":[1,1]})"));
  EXPECT_EQ(ok(*s, "view.freezePanes", {{"cell", "A3"}}), parse(R"({"freeze":[2,0]})"));
  // No `cell` on a frozen sheet unfreezes; on an unfrozen one it freezes at the active cell.
  EXPECT_EQ(ok(*s, "view.freezePanes"), parse(R"({"freeze":null})"));
  // Selection::at takes a zero-based row and column, so the active cell has four rows above it and
  // three columns to its left, which is the pair the next call reports.
  s->active_doc()->selection = Selection::at(4, 3);
  EXPECT_EQ(ok(*s, "view.freezePanes"), parse(R"({"freeze":[4,3]})"));
  // A null `cell` is no cell but still a key: it freezes at the active cell.
  EXPECT_EQ(ok(*s, "view.freezePanes", {{"cell", nullptr}}), parse(R"({"freeze":[4,3]})"));
  // A1 has nothing above it or to its left, so freezing there leaves the sheet unfrozen, and the
  // model holds an empty optional rather than a pair of zeros.
  EXPECT_EQ(ok(*s, "view.freezePanes", {{"cell", "A1"}}), parse(R"({"freeze":null})"));
  EXPECT_FALSE(sheet(*s).freeze);

  // Sheet2 is not frozen yet, so the call would have to freeze at the active cell, which belongs
  // to another sheet. Once Sheet2 is frozen, the same call works below, because unfreezing needs
  // no cell.
  EXPECT_EQ(fail(*s, "view.freezePanes", {{"sheet", "Sheet2"}}).to_string(),
            "invalid parameters for `view.freezePanes`: missing `cell`: the selection is on the active sheet");
  EXPECT_EQ(ok(*s, "view.freezePanes", {{"cell", "Sheet2!C4"}}), parse(R"({"freeze":[3,2]})"));
  EXPECT_EQ(ok(*s, "view.freezePanes", {{"sheet", "Sheet2"}}), parse(R"({"freeze":null})"));
  EXPECT_EQ(ok(*s, "view.freezeTopRow", {{"sheet", 1}}), parse(R"({"freeze":[1,0]})"));
  // Freezing the first column replaces the frozen top row instead of adding to it: the result is
  // [0,1], not [1,1].
  EXPECT_EQ(ok(*s, "view.freezeFirstColumn", {{"sheet", 1}}), parse(R"({"freeze":[0,1]})"));
  EXPECT_EQ(ok(*s, "view.unfreezePanes", {{"sheet", 1}}), parse(R"({"freeze":null})"));
  EXPECT_FALSE(fail(*s, "view.freezePanes", {{"cell", "B2:C3"}}).to_string().empty());
  // Each change is one undo step.
  ok(*s, "edit.undo");
  // The undo takes back unfreezePanes, the last call that changed anything. The refused B2:C3 call
  // after it left no step of its own, otherwise the freeze would still be empty here.
  EXPECT_EQ(sheet(*s, 1).freeze, (std::pair<std::uint32_t, std::uint32_t>{0, 1}));
}

// Without `on` a flag command flips the current value; with a boolean it sets that value, and
// setting it twice is harmless.
TEST(ViewFlags, SetToggleAndCountAsChanges) {
  auto s = open();
  EXPECT_EQ(ok(*s, "view.gridlines"), parse(R"({"on":false})"));
  EXPECT_EQ(ok(*s, "view.gridlines"), parse(R"({"on":true})"));
  EXPECT_EQ(ok(*s, "view.gridlines", {{"on", false}}), parse(R"({"on":false})"));
  EXPECT_EQ(ok(*s, "view.gridlines", {{"on", false}}), parse(R"({"on":false})"));
  // Text is accepted here rather than refused. The flag is off before the call, so true is also
  // what a plain toggle would give.
  EXPECT_EQ(ok(*s, "view.gridlines", {{"on", "yes"}}), parse(R"({"on":true})"));
  EXPECT_TRUE(s->active_doc()->dirty());
  const std::vector<std::pair<const char*, bool Sheet::*>> sheet_flags = {
      {"view.headings", &Sheet::show_headings},
      {"view.showZeros", &Sheet::show_zeros},
      {"view.showOutlineSymbols", &Sheet::show_outline_symbols},
      {"view.rightToLeft", &Sheet::right_to_left},
  };
  // The value before the call is read from the model, so the loop holds whatever default a flag
  // has. Reply and field are both checked, which would catch a command that reports one flag and
  // changes another.
  for (const auto& [id, field] : sheet_flags) {
    const bool before = sheet(*s).*field;
    EXPECT_EQ(ok(*s, id), (Json{{"on", !before}})) << id;
    EXPECT_EQ(sheet(*s).*field, !before) << id;
  }
  EXPECT_EQ(ok(*s, "pageLayout.printGridlines"), parse(R"({"on":true})"));
  EXPECT_EQ(ok(*s, "pageLayout.printHeadings", {{"on", true}}), parse(R"({"on":true})"));
  EXPECT_TRUE(print(*s).gridlines && print(*s).headings);

  // Placeholders turn into none; then objects are shown again.
  Workbook wb;
  wb.show_objects = quarn_model::ShowObjects::Placeholders;
  auto p = open(std::move(wb));
  // Placeholders count as on, so the first toggle goes to off, and the second goes to on rather
  // than back to placeholders.
  EXPECT_EQ(ok(*p, "view.showObjects"), parse(R"({"on":false})"));
  EXPECT_EQ(p->active_doc()->workbook->show_objects, quarn_model::ShowObjects::None);
  EXPECT_EQ(ok(*p, "view.showObjects"), parse(R"({"on":true})"));
  EXPECT_EQ(ok(*p, "view.showObjects", {{"on", false}}), parse(R"({"on":false})"));
}

// Zoom drops the fraction and keeps the result within 10 to 400: 399.99 gives 399 and not 400,
// 1000 gives 400, and -3 gives 10.
TEST(ViewZoom, ClampsAndKeepsACleanDocumentClean) {
  auto s = open();
  const std::vector<std::pair<Json, int>> cases = {{5, 10}, {399.99, 399}, {150.9, 150}, {1000, 400}, {-3, 10}};
  for (const auto& [percent, zoom] : cases) {
    EXPECT_EQ(ok(*s, "view.zoom", {{"percent", percent}}), (Json{{"zoom", zoom}})) << percent;
    EXPECT_EQ(sheet(*s).zoom, zoom);
  }
  // Five zoom changes have run by now and the document still counts as unchanged, unlike after the
  // flag commands.
  EXPECT_FALSE(s->active_doc()->dirty());
  // A number given as text is reported as if `percent` were absent; it is not converted.
  EXPECT_EQ(fail(*s, "view.zoom", {{"percent", "150"}}).to_string(),
            "invalid parameters for `view.zoom`: missing `percent`");
  EXPECT_EQ(ok(*s, "view.zoom100"), parse(R"({"zoom":100})"));
  // A document with changes keeps them.
  ok(*s, "view.gridlines");
  ok(*s, "view.zoom", {{"percent", 120}});
  EXPECT_TRUE(s->active_doc()->dirty());

  // Default columns 64 and rows 20 pixels wide and high.
  struct Fit {
    const char* selection;
    Json params;
    int zoom;
  };
  // The tighter direction decides, rounded down. A1:T40 is 20 columns by 40 rows, 1280 by 800
  // pixels; in a view of 800 by 600 the width allows 62.5 percent and the height 75, so the zoom
  // is 62. A1 alone would need far more than the limit and stops at 400. The last selection gives
  // the same 87 as A1:T40 by itself, so its small first area does not decide the zoom.
  const std::vector<Fit> fits = {{"B2:E11", Json::object(), 350},
                                 {"A1:T40", Json::object(), 87},
                                 {"A1:T40", {{"viewWidth", 800}, {"viewHeight", 600}}, 62},
                                 {"A1", Json::object(), 400},
                                 {"A1:A2,A1:T40", Json::object(), 87}};
  for (const auto& f : fits) {
    ok(*s, "selection.set", {{"range", f.selection}});
    EXPECT_EQ(ok(*s, "view.zoomToSelection", f.params), (Json{{"zoom", f.zoom}})) << f.selection;
  }
}

TEST(ViewPrefs, NeedNoDocument) {
  // A bare session with no workbook open: the preference commands still work on it, while
  // `view.zoom` at the end is refused.
  Session s;
  EXPECT_EQ(ok(s, "view.formulaBar"), parse(R"({"on":false})"));
  EXPECT_EQ(ok(s, "view.formulaBar", {{"on", true}}), parse(R"({"on":true})"));
  // The reply lists all six entries, not just those passed in. `sum` is switched off, and the text
  // given for `count` does not switch that off.
  EXPECT_EQ(
      ok(s, "view.statusBar", {{"sum", false}, {"count", "no"}}),
      parse(R"({"average":true,"count":true,"maximum":false,"minimum":false,"numericalCount":false,"sum":false})"));
  EXPECT_EQ(fail(s, "view.zoom", {{"percent", 100}}).to_string(),
            "command `view.zoom` is not available right now: no workbook open");
}

TEST(PageSetup, NoValueIsRefused) {
  auto s = open();
  ok(*s, "pageLayout.orientation", {{"orientation", "landscape"}});
  EXPECT_EQ(print(*s).orientation, Orientation::Landscape);
  // Names are matched by exact case, so "Landscape" falls back to Portrait just as a missing value
  // does. The second pass finds Portrait already set, which matters for the undo count at the end.
  for (const Json& p : {Json{{"orientation", "Landscape"}}, Json::object()}) {
    EXPECT_TRUE(ok(*s, "pageLayout.orientation", p).is_null());
    EXPECT_EQ(print(*s).orientation, Orientation::Portrait);
  }
  ok(*s, "pageLayout.size", {{"paper", "a4"}});
  EXPECT_EQ(print(*s).paper, "a4");
  // A paper that is not text falls back to Letter instead of keeping the a4 set before.
  ok(*s, "pageLayout.size", {{"paper", 4}});
  EXPECT_EQ(print(*s).paper, "Letter");

  using M = std::array<double, 6>;
  // The preset is applied first and single margins override it. The array starts with left, right,
  // top and bottom, so `left` 2 changes the first entry of the wide preset.
  ok(*s, "pageLayout.margins", {{"preset", "wide"}, {"left", 2}});
  EXPECT_EQ(print(*s).margins, (M{2, 1, 1, 1, 0.5, 0.5}));
  // Nothing here is refused: "Wide" does not match the preset in lower case, so the current
  // margins stay as the base, -1 is raised to 0, 25 is lowered to 20, and the text given for
  // `header` is ignored.
  ok(*s, "pageLayout.margins", {{"preset", "Wide"}, {"top", -1}, {"bottom", 25}, {"header", "1"}});
  EXPECT_EQ(print(*s).margins, (M{2, 1, 0, 20, 0.5, 0.5}));
  ok(*s, "pageLayout.margins", {{"preset", "narrow"}});
  EXPECT_EQ(print(*s).margins, (M{0.25, 0.25, 0.75, 0.75, 0.3, 0.3}));

  using Fit = std::optional<std::pair<std::uint16_t, std::uint16_t>>;
  struct Scale {
    Json params;
    std::uint16_t scale;
    Fit fit;
  };
  // The rows run in order on one sheet. A scale without width or height clears the fit, while a
  // width or height alone keeps the scale, which is why 99 carries over. In a fit, a side that is
  // missing, negative or fractional becomes 0, and 40000 is cut to 32767.
  const std::vector<Scale> scales = {
      {{{"scale", 5}}, 10, std::nullopt},         {{{"scale", 99.99}}, 99, std::nullopt},
      {{{"width", 1}}, 99, Fit({1, 0})},
      {{{"height", 40000}}, 99, Fit({0, 32767})}, {{{"width", -1}, {"height", 1.5}}, 99, Fit({0, 0})},
      {{{"scale", 1000}}, 400, std::nullopt},     {{{"scale", 80}, {"width", 1}, {"height", 2}}, 80, Fit({1, 2})},
  };
  for (const auto& c : scales) {
    ok(*s, "pageLayout.scaleToFit", c.params);
    EXPECT_EQ(print(*s).scale, c.scale) << c.params.dump();
    EXPECT_EQ(print(*s).fit_to, c.fit) << c.params.dump();
  }
  // A scale given as text is refused rather than ignored.
  EXPECT_EQ(fail(*s, "pageLayout.scaleToFit", {{"scale", "90"}}).to_string(),
            "invalid parameters for `pageLayout.scaleToFit`: `scale` must be a number");
  // Every change is one undo step; a call that leaves the setup as it was
  // (Portrait a second time, a scale it already has) leaves none.
  EXPECT_EQ(s->active_doc()->undo.size(), 14u);
}

TEST(PageSetup, PrintAreaAndTitles) {
  auto s = two_sheets();
  // Reads the area afresh at each call, with "none" for an empty optional, so a single string
  // comparison covers both cases.
  const auto area = [&] { return print(*s).print_area ? print(*s).print_area->a1() : std::string("none"); };
  ok(*s, "pageLayout.printArea", {{"range", "A1:F50"}});
  EXPECT_EQ(area(), "A1:F50");
  // Only the first area of the list is kept, and it lands on the active sheet although the text
  // names Sheet2.
  ok(*s, "pageLayout.printArea", {{"range", "Sheet2!A1:C3,E1:E4"}});
  EXPECT_EQ(area(), "A1:C3");
  // `range` is checked even when `clear` is given, so a bad range fails the call and the old area
  // survives.
  EXPECT_EQ(fail(*s, "pageLayout.printArea", {{"clear", true}, {"range", "1-2"}}).to_string(),
            "invalid parameters for `range`: not a range: `1-2`");
  EXPECT_EQ(area(), "A1:C3");
  ok(*s, "selection.set", {{"range", "B2:D4"}});
  EXPECT_EQ(fail(*s, "pageLayout.printArea", {{"clear", "yes"}}).to_string(),
            "invalid parameters for `pageLayout.printArea`: `clear` cannot be \"yes\"; it takes: true, false");
  // With no parameters the selection becomes the print area, here the B2:D4 selected above.
  ok(*s, "pageLayout.printArea");
  EXPECT_EQ(area(), "B2:D4");
  ok(*s, "pageLayout.printArea", {{"clear", true}});
  EXPECT_EQ(area(), "none");

  using Span = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  // Titles are stored as zero-based first and last index, so "1:1" is {0, 0}. A key left out keeps
  // its current value: setting `cols` next does not disturb the rows.
  ok(*s, "pageLayout.printTitles", {{"rows", "1:1"}});
  EXPECT_EQ(print(*s).title_rows, Span({0, 0}));
  EXPECT_EQ(print(*s).title_cols, Span());
  ok(*s, "pageLayout.printTitles", {{"cols", "$A:$B"}});
  EXPECT_EQ(print(*s).title_cols, Span({0, 1}));
  EXPECT_EQ(fail(*s, "pageLayout.printTitles", {{"rows", 1}}).to_string(),
            "invalid parameters for `pageLayout.printTitles`: `rows` must be text like \"1:2\" or \"A:A\"");
  // Both texts are checked before either is stored. The valid "3:4" must not get through when
  // `cols` fails, and the rows are still {0, 0} below.
  EXPECT_EQ(fail(*s, "pageLayout.printTitles", {{"rows", "3:4"}, {"cols", "1-2"}}).to_string(),
            "invalid parameters for `pageLayout.printTitles`: `cols` is not a range: `1-2`");
  EXPECT_EQ(fail(*s, "pageLayout.printTitles", {{"rows", "Sheet2!A1:C3"}}).to_string(),
            "invalid parameters for `pageLayout.printTitles`: `rows` is not a range: `Sheet2!A1:C3`");
  EXPECT_EQ(print(*s).title_rows, Span({0, 0}));
  // A cell range serves too: for `rows` just its row part is used, so A2:C3 gives rows 2 to 3,
  // stored as {1, 2}.
  ok(*s, "pageLayout.printTitles", {{"rows", "A2:C3"}});
  EXPECT_EQ(print(*s).title_rows, Span({1, 2}));
  // Blank text and null both clear a title, in contrast to leaving the key out.
  ok(*s, "pageLayout.printTitles", {{"rows", "  "}, {"cols", nullptr}});
  EXPECT_EQ(print(*s).title_rows, Span());
  EXPECT_EQ(print(*s).title_cols, Span());
}

TEST(PageSetup, Breaks) {
  auto s = open();
  using V = std::vector<std::uint32_t>;
  ok(*s, "pageLayout.breaks", {{"cell", "C3"}});
  // The same cell a second time adds nothing, so the lists hold no duplicates. C3 is stored as
  // zero-based row 2 and column 2.
  ok(*s, "pageLayout.breaks", {{"cell", "C3"}});
  EXPECT_EQ(print(*s).row_breaks, V{2});
  EXPECT_EQ(print(*s).col_breaks, V{2});
  EXPECT_EQ(fail(*s, "pageLayout.breaks", {{"cell", "C10"}, {"remove", "yes"}}).to_string(),
            "invalid parameters for `pageLayout.breaks`: `remove` cannot be \"yes\"; it takes: true, false");
  ok(*s, "pageLayout.breaks", {{"cell", "C10"}});
  // `insert` wins when both flags are set, so E4 adds row 3 and column 4. A1 then adds no break at
  // all, and row 3 is listed before 9 although it came later, because the lists stay sorted.
  ok(*s, "pageLayout.breaks", {{"cell", "E4"}, {"insert", true}, {"remove", true}});
  ok(*s, "pageLayout.breaks", {{"cell", "A1"}});
  EXPECT_EQ(print(*s).row_breaks, (V{2, 3, 9}));
  EXPECT_EQ(print(*s).col_breaks, (V{2, 4}));
  s->active_doc()->selection = Selection::at(3, 4);
  // A null cell means the active cell, here E4 again, and removal takes out both its row and its
  // column break.
  ok(*s, "pageLayout.breaks", {{"cell", nullptr}, {"remove", true}});
  EXPECT_EQ(print(*s).row_breaks, (V{2, 9}));
  EXPECT_EQ(print(*s).col_breaks, V{2});
  EXPECT_EQ(fail(*s, "pageLayout.breaks", {{"cell", 5}}).to_string(),
            "invalid parameters for `cell`: invalid cell reference `5` for `cell`");
  // A bad cell fails the call even with `reset`; with valid parameters, `reset` takes precedence
  // over `insert` in the call after it.
  EXPECT_FALSE(fail(*s, "pageLayout.breaks", {{"reset", true}, {"cell", "not a cell"}}).to_string().empty());
  ok(*s, "pageLayout.breaks", {{"reset", true}, {"insert", true}});
  EXPECT_TRUE(print(*s).row_breaks.empty() && print(*s).col_breaks.empty());
}

TEST(HeaderFooter, CodesSplitAndJoin) {
  namespace hf = cmd::view::header_footer;
  const std::vector<std::pair<std::string, std::string>> codes = {
      {"Page &[Page] of &[Pages]", "Page &P of &N"},
      {"&[Date]&[Time]&[Path]&[File]&[Tab]&[Picture]", "&D&T&Z&F&A&G"},
      {"&[pages] && x&", "&[pages] && x&&"},
  };
  // Field names match by exact case, so "&[pages]" stays as it is. An escaped "&&" is kept, and a
  // lone "&" at the end is doubled so that it reads as a literal ampersand.
  for (const auto& [in, out] : codes) EXPECT_EQ(hf::fields_to_codes(in), out) << in;
  // Sections are ordered left, center, right. Text before the first section code belongs to the
  // center, the codes work in lower case, "&&" and a quoted font stay inside their section, and a
  // lone "&" at the end is dropped.
  EXPECT_EQ(hf::split_header_footer("x&lA&&B&\"Arial,Bold\"C&rR&"), (hf::Sections{"A&&B&\"Arial,Bold\"C", "x", "R"}));
  EXPECT_EQ(hf::split_header_footer("&\"open"), (hf::Sections{"", "&\"open", ""}));
  // An empty section leaves no code behind, so there is no "&L" in the result.
  EXPECT_EQ(hf::join_header_footer({"", "Page &P", "&D"}), "&CPage &P&R&D");
  // The output is capped at 10,000 characters.
  EXPECT_EQ(hf::fields_to_codes(std::string(20'000, 'a')).size(), 10'000u);
}

TEST(HeaderFooter, WholeAndSectionForms) {
  auto s = two_sheets();
  const Json fresh = ok(*s, "pageLayout.headerFooter");
  EXPECT_EQ(fresh, parse(R"({"alignWithMargins":true,"differentFirst":false,"differentOddEven":false,"evenFooter":"",
                             "evenHeader":"","firstFooter":"","firstHeader":"","footer":"","header":"","scaleWithDoc":true})"));
  EXPECT_TRUE(ok(*s, "pageLayout.headerFooter", {{"header", "&C&[Page]"}, {"differentFirst", true}})["differentFirst"]);
  // The whole form takes field names as a section's text does.
  EXPECT_EQ(print(*s).header, "&C&P");
  EXPECT_EQ(ok(*s, "pageLayout.headerFooter", {{"footer", "&CPage &[Page] of &[Pages]"}})["footer"], "&CPage &P of &N");
  // The "&&" is an escaped ampersand, so the "[Page]" after it is plain text and must not become a
  // page code.
  EXPECT_EQ(ok(*s, "pageLayout.headerFooter", {{"evenHeader", "&L&[Tab]&R&[Date] &&[Page]"}})["evenHeader"],
            "&L&A&R&D &&[Page]");

  ok(*s, "pageLayout.headerFooter", {{"footer", "&LReport&CPage &P"}});
  // The section form splits the stored text, replaces one section and joins it again, leaving the
  // left and center parts alone.
  ok(*s, "pageLayout.headerFooter", {{"part", "footer"}, {"section", "right"}, {"text", "&[Date]"}});
  EXPECT_EQ(print(*s).footer, "&LReport&CPage &P&R&D");
  // Without `text` the section is emptied.
  const Json r = ok(*s, "pageLayout.headerFooter", {{"part", "footer"}, {"section", "left"}});
  EXPECT_EQ(r["footer"], "&CPage &P&R&D");
  // The whole form first, then the section.
  ok(*s, "pageLayout.headerFooter", {{"part", "header"}, {"section", "center"}, {"text", "T"}, {"header", "&LA"}});
  EXPECT_EQ(print(*s).header, "&LA&CT");
  ok(*s, "pageLayout.headerFooter", {{"header", "plain"}});
  // The stored "plain" has no section code and so counts as center. The "&" ending the new left
  // text has to be doubled: joined as "&LX&&Cplain", it would pair with the "&" of "&C" and
  // swallow the section break.
  ok(*s, "pageLayout.headerFooter", {{"section", "left"}, {"text", "X&"}});
  EXPECT_EQ(print(*s).header, "&LX&&&Cplain");
  // A `part` that is not text is taken as header, and "centre" is accepted as a spelling of
  // center.
  ok(*s, "pageLayout.headerFooter", {{"part", 3}, {"section", "centre"}, {"page", "first"}, {"text", "F"}});
  EXPECT_EQ(print(*s).first_header, "&CF");
  EXPECT_FALSE(print(*s).different_odd_even);
  // Without part and section, text and page are not looked at.
  const std::string before = print(*s).header;
  ok(*s, "pageLayout.headerFooter", {{"text", "X"}, {"page", "sideways"}});
  EXPECT_EQ(print(*s).header, before);
  // Long texts are cut to 255 characters.
  const std::string long_text(150, 'a');
  // The limit counts characters, not bytes: 150 letters, the accented one and 104 more make 255,
  // though the accented letter takes two bytes in UTF-8.
  EXPECT_EQ(ok(*s, "pageLayout.headerFooter", {{"evenFooter", long_text + "\u00e9" + long_text}})["evenFooter"],
            long_text + "\u00e9" + std::string(104, 'a'));

  // Either `part` or `section` alone is enough to select the section form, and its words are
  // matched by exact case.
  const std::vector<std::pair<Json, std::string>> refusals = {
      {{{"part", "Header"}}, "`part` must be header or footer, not `Header`"},
      {{{"part", "header"}, {"section", "middle"}}, "`section` must be left, center or right, not `middle`"},
      {{{"section", "left"}, {"page", "last"}}, "`page` must be odd, even or first, not `last`"},
  };
  for (const auto& [params, detail] : refusals)
    EXPECT_EQ(fail(*s, "pageLayout.headerFooter", params).to_string(),
              "invalid parameters for `pageLayout.headerFooter`: " + detail);
  // The sheet is looked up before `part` is checked, so its error is the one reported.
  EXPECT_EQ(fail(*s, "pageLayout.headerFooter", {{"sheet", "Nope"}, {"part", "x"}}).to_string(),
            "invalid parameters for `sheet`: no sheet named `Nope`");
  ok(*s, "pageLayout.headerFooter", {{"sheet", "Sheet2"}, {"header", "two"}});
  EXPECT_EQ(sheet(*s, 1).print.header, "two");
}

TEST(Themes, BuiltInCustomAndFonts) {
  auto s = open();
  const auto& theme = [&]() -> const quarn_model::style::Theme& { return s->active_doc()->workbook->theme; };
  const auto builtins = cmd::view::themes::builtin_themes();
  ASSERT_EQ(builtins.size(), 7u);
  EXPECT_EQ(builtins[0].colors, quarn_model::style::Theme{}.colors);

  // Built-in names are found whatever their case, but the theme keeps the spelling it was given.
  EXPECT_TRUE(ok(*s, "pageLayout.theme", {{"name", "oCEAN"}}).is_null());
  EXPECT_EQ(theme().name, "oCEAN");
  EXPECT_EQ(theme().colors, builtins[4].colors);
  EXPECT_EQ(theme().major_font, "Calibri");
  ok(*s, "pageLayout.theme", {{"name", 5}});
  EXPECT_EQ(theme().name, "Craft");
  EXPECT_EQ(fail(*s, "pageLayout.theme", {{"name", "Custom"}}).to_string(),
            "invalid parameters for `pageLayout.theme`: unknown theme `Custom`");

  // Leading "#" signs, case and a "+" read alike; empty texts and "#" are skipped.
  const Json twelve = parse(R"(["#ffffff","##000000","+e8e8e8","0E2841","", "#", 5, "156082","E97132","196b24",
                              "0F9ED5","A02B93","4EA72E","467886","#96607D"])");
  // The number 5 in the list is skipped as well, which leaves exactly twelve colours of the
  // fifteen entries. With twelve colours the name need not be a built-in one, so "Custom" passes
  // here although it was refused above.
  ok(*s, "pageLayout.theme", {{"name", "Custom"}, {"colors", twelve}, {"majorFont", "Cambria"}});
  EXPECT_EQ(theme().name, "Custom");
  EXPECT_EQ(theme().colors, builtins[0].colors);
  EXPECT_EQ(theme().major_font, "Cambria");
  // Eleven readable colours and one that is not: the name decides.
  Json eleven = Json::array();
  for (int i = 0; i < 11; ++i) eleven.push_back("123456");
  eleven.push_back("zz");
  ok(*s, "pageLayout.theme", {{"name", "Ocean"}, {"colors", eleven}});
  EXPECT_EQ(theme().colors, builtins[4].colors);

  // The colour and font commands run pageLayout.theme with the current theme.
  ok(*s, "pageLayout.theme", {{"name", "Slate"}});
  // Slate now carries colours that are not its own. `themeColors` passes on just the name, so the
  // built-in Slate colours come back; with the unknown name "Mine" the same route fails, and the
  // error names `pageLayout.theme`.
  ok(*s, "pageLayout.theme", {{"name", "Slate"}, {"colors", twelve}});
  ok(*s, "pageLayout.themeColors");
  EXPECT_EQ(theme().name, "Slate");
  EXPECT_EQ(theme().colors, builtins[1].colors);
  ok(*s, "pageLayout.theme", {{"name", "Mine"}, {"colors", twelve}});
  EXPECT_EQ(fail(*s, "pageLayout.themeColors").to_string(),
            "invalid parameters for `pageLayout.theme`: unknown theme `Mine`");
  const std::size_t steps = s->active_doc()->undo.size();
  // The current colours are passed along with the fonts, so the unknown name "Mine" is no obstacle
  // here. A minor font that is not text leaves Calibri in place, and running one command through
  // another still adds a single undo step.
  ok(*s, "pageLayout.themeFonts", {{"major", "Georgia"}, {"minor", 12}});
  EXPECT_EQ(s->active_doc()->undo.size(), steps + 1);
  EXPECT_EQ(theme().name, "Mine");
  EXPECT_EQ(theme().colors, builtins[0].colors);
  EXPECT_EQ(theme().major_font, "Georgia");
  EXPECT_EQ(theme().minor_font, "Calibri");
  // One undo step takes a font change back.
  ok(*s, "edit.undo");
  // Cambria was set with the "Custom" theme and has survived the later theme calls, since a call
  // without `majorFont` keeps the current font.
  EXPECT_EQ(theme().major_font, "Cambria");
}

}  // namespace
}  // namespace view_cmd_test
}  // namespace quarn_engine::testing
