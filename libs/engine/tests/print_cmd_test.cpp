// The print commands: PDF export, print and preview of the active document,
// with the written files checked by the PDF clients.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/hash.h"
#include "engine/io/pdf.h"
#include "engine/io/save.h"
#include "engine/page/html.h"
#include "engine/page/pdf.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pdf/tests/pdf_clients.h"
#include "pdf/tests/script_samples.h"
#include "pdf/unicode_font.h"
#include "session_support.h"
#include "temp_dir.h"

namespace quarn_engine::testing {
namespace print_cmd_test {
namespace {

using quarn_model::Sheet;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Names in column A, numbers in B, down `rows` rows.
Workbook sales(std::uint32_t rows) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < rows; ++r) {
    s.set_value(r, 0, Value::text("Item " + std::to_string(r + 1)));
    s.set_value(r, 1, Value::number(r * 1.5));
  }
  return wb;
}

TEST(PrintExport, WritesSoundPdfWithTheCellTexts) {
  Workbook wb = sales(100);
  Sheet& s = *wb.sheet_mut(0);
  s.set_value(0, 2, Value::text("\xe4\xb8\xad\xe6\x96\x87 caf\xc3\xa9 (a\\b)"));
  s.print.gridlines = true;
  s.print.headings = true;
  s.print.header = "&LSales&R&A";
  s.print.footer = "&CPage &P of &N";
  s.print.title_rows = std::pair{0u, 0u};
  s.hyperlinks[{1, 0}] = quarn_model::features::Hyperlink{"https://example.com", std::nullopt, true};
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("sales.pdf");
  const Json r = ok(*session, "file.exportPdf", {{"path", path}});
  EXPECT_EQ(r["pages"], 3);
  EXPECT_EQ(r["path"], path);
  EXPECT_FALSE(r.contains("base64"));
  const std::string bytes = slurp(path);
  EXPECT_EQ(r["bytes"], bytes.size());
  EXPECT_NE(bytes.find("/URI (https://example.com)"), std::string::npos);
  quarn_pdf::testing::expect_sound(path);
  if (const auto text = quarn_pdf::testing::text_of(path)) {
    for (const char* want : {"Item 1", "Item 41", "Item 100", "148.5", "caf\xc3\xa9 (a\\b)", "Page 1 of 3",
                             "Page 3 of 3", "Sales", "Sheet1"})
      EXPECT_NE(text->find(want), std::string::npos) << want << "\n" << *text;
    // The title row repeats on every page.
    std::size_t items1 = 0;
    for (std::size_t at = text->find("Item 1 "); at != std::string::npos; at = text->find("Item 1 ", at + 1)) ++items1;
    EXPECT_EQ(items1, 3u) << *text;
  }
  EXPECT_FALSE(session->active_doc()->workbook->sheet(0)->print.print_area);  // nothing changed
}

// A merged area the sheet lists many times is drawn once: the file is the
// one of the area listed once.
TEST(PrintExport, RepeatedMergesAreDrawnOnce) {
  const auto pdf_of = [](std::size_t copies) {
    Workbook wb = sales(60);
    for (std::size_t i = 0; i < copies; ++i) wb.sheet_mut(0)->merges.push_back(*quarn_core::RangeRef::parse("A2:C40"));
    const auto layouts = pagination::layouts(wb, pagination::PrintOptions{}, nullptr);
    auto pdf = page::render_pdf(wb, layouts, "book", "");
    EXPECT_TRUE(pdf.has_value());
    return pdf ? pdf->first : std::string();
  };
  EXPECT_EQ(pdf_of(500), pdf_of(1));
}

// A PDF that would pass its limit stops at the page that passes it, saying
// so; a file target is left as it was.
TEST(PrintExport, SizeLimitStopsTheWorkEarly) {
  Workbook wb = sales(600);
  const auto layouts = pagination::layouts(wb, pagination::PrintOptions{}, nullptr);
  std::size_t total = 0;
  for (const auto& l : layouts) total += l.pages.size();
  ASSERT_GT(total, 5u);
  auto whole = page::render_pdf(wb, layouts, "book", "");
  ASSERT_TRUE(whole.has_value());
  auto capped = page::render_pdf(wb, layouts, "book", "", nullptr, {}, whole->first.size() / 3);
  ASSERT_FALSE(capped.has_value());
  const std::string message = capped.error().to_string();
  EXPECT_TRUE(message.starts_with("the PDF would be more than 0 MiB (stopped at page ")) << message;
  EXPECT_TRUE(message.ends_with(" of " + std::to_string(total) + "), over the limit of 0 MiB; print a smaller range or fewer sheets"))
      << message;
  const std::size_t stopped = std::stoul(message.substr(message.find("page ") + 5));
  EXPECT_GT(stopped, 1u);
  EXPECT_LT(stopped, total / 2 + 2);
}

// Each script prints in a font that shows it and reads back as the cell's text.
TEST(PrintExport, EveryScriptReadsBack) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  std::uint32_t row = 0;
  for (const auto& sample : quarn_pdf::testing::kScriptSamples) s.set_value(row++, 0, Value::text(sample.text));
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("scripts.pdf");
  const Json r = ok(*session, "file.exportPdf", {{"path", path}});
  EXPECT_FALSE(r.contains("warnings")) << r.dump();
  quarn_pdf::testing::expect_sound(path);
  if (auto text = quarn_pdf::testing::text_of(path)) {
    for (const char* control : {"\xe2\x80\xab", "\xe2\x80\xac"})
      for (std::size_t at; (at = text->find(control)) != std::string::npos;) text->erase(at, 3);
    for (const auto& sample : quarn_pdf::testing::kScriptSamples)
      EXPECT_NE(text->find(sample.text), std::string::npos) << sample.script << "\n" << *text;
  }
}

// A sheet of every script in every way a cell draws text (bold, italic,
// wrapped, shrunk, turned, stacked, right aligned, marks, mirrored
// brackets), exported: the FNV-1a hash of its bytes.
std::uint64_t mixed_script_hash() {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  const std::function<void(quarn_model::style::Style&)> looks[] = {
      [](auto&) {},
      [](auto& st) { st.font.bold = true; },
      [](auto& st) { st.font.italic = true; },
      [](auto& st) { st.align.wrap = true; },
      [](auto& st) { st.align.shrink = true; },
      [](auto& st) { st.align.rotation = 45; },
      [](auto& st) { st.align.rotation = 255; },
      [](auto& st) { st.align.h = quarn_model::style::HAlign::Right; },
  };
  const char* extra[] = {"e\xcc\x81 (\xd7\x90[b]\xd7\x91)", "\xd8\xb3\xd9\x84\xd8\xa7\xd9\x85 (1)",
                         "\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7 \xe0\xb8\x81\xe0\xb9\x88"};
  std::vector<std::string> texts;
  for (const auto& sample : quarn_pdf::testing::kScriptSamples) texts.emplace_back(sample.text);
  texts.insert(texts.end(), std::begin(extra), std::end(extra));
  for (std::uint32_t r = 0; r < 60; ++r)
    for (std::uint32_t c = 0; c < std::size(looks); ++c) {
      quarn_model::style::Style st;
      looks[c](st);
      s.set_value(r, c, Value::text(texts[(r + c) % texts.size()] + " " + std::to_string(r)));
      s.set_style(r, c, wb.styles.intern(st));
    }
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("mixed.pdf");
  ok(*session, "file.exportPdf", {{"path", path}});
  return quarn_core::hash::fnv1a64(slurp(path));
}

// The bytes of that sheet as this system wrote them when the test was
// made: faster drawing must not change a byte. A process of its own draws
// it, as faces are numbered in the order a process meets them. The fonts'
// versions are part of the figure, so a new HarfBuzz or font package
// changes it legitimately.
TEST(PrintExport, MixedScriptBytesAreStable) {
  if (quarn_pdf::unicode_font::system_lookup(U'\u05D0').empty())
    GTEST_SKIP() << "the Unicode fonts are missing (scripts/setup installs them)";
  if (quarn_pdf::unicode_font::shaper_version() != "6.0.0")
    GTEST_SKIP() << "the figure was taken with HarfBuzz 6.0.0, not " << quarn_pdf::unicode_font::shaper_version();
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::fprintf(stderr, "hash %llu\n", static_cast<unsigned long long>(mixed_script_hash()));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "hash 1524208380139988638\n");
}

// Without a font for a script the export says so once, naming it.
TEST(PrintExport, MissingFontWarnsOnce) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  s.set_value(0, 0, Value::text("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"));
  s.set_value(5, 1, Value::text("\xd7\x90 b"));
  auto session = open(std::move(wb));
  quarn_pdf::unicode_font::set_lookup([](char32_t c) {
    return c >= 0x0590 && c <= 0x05FF ? std::vector<quarn_pdf::unicode_font::FontFile>{}
                                      : quarn_pdf::unicode_font::system_lookup(c);
  });
  const Json r = ok(*session, "file.exportPdf", Json::object());
  quarn_pdf::unicode_font::set_lookup({});
  ASSERT_TRUE(r.contains("warnings")) << r.dump();
  ASSERT_EQ(r["warnings"].size(), 1u);
  EXPECT_EQ(r["warnings"][0], "No font on this system shows Hebrew text; its characters were printed as \"?\".");
}

TEST(PrintExport, ResultsWithoutPathAndBadRequests) {
  auto session = open(sales(3));
  Json r = ok(*session, "file.exportPdf", {{"path", ""}});
  EXPECT_EQ(r["pages"], 1);
  ASSERT_TRUE(r.contains("base64"));
  EXPECT_EQ(r["base64"].get<std::string>().substr(0, 8), "JVBERi0x");  // "%PDF-1"
  EXPECT_FALSE(r.contains("path"));
  TempDir dir;
  r = ok(*session, "file.print", {{"path", dir.path("p.pdf")}});
  EXPECT_TRUE(r.contains("base64"));
  EXPECT_EQ(r["path"], dir.path("p.pdf"));
  EXPECT_EQ(fail(*session, "file.exportPdf", {{"path", dir.path("missing/x.pdf")}}).kind(), ErrorKind::Message);
  EXPECT_EQ(fail(*session, "file.print", {{"sheets", "some"}}).to_string(),
            "invalid parameters for `file.print`: `sheets` cannot be \"some\"; it takes: active, all");
  EXPECT_EQ(fail(*session, "file.exportPdf", {{"range", "B2:"}}).to_string(),
            "invalid parameters for `file.exportPdf`: not a range: `B2:`");
}

// An export to a file is drawn page by page into it and is the same
// document file.print gives as Base64, its go-to links to a later page too.
TEST(PrintExport, FileAndBase64AreTheSameDocument) {
  Workbook wb = sales(100);
  Sheet& s = *wb.sheet_mut(0);
  s.hyperlinks[{0, 0}] = quarn_model::features::Hyperlink{"#Sheet1!A95", std::nullopt, false};
  s.hyperlinks[{94, 0}] = quarn_model::features::Hyperlink{"#A1", std::nullopt, false};
  s.hyperlinks[{2, 0}] = quarn_model::features::Hyperlink{"#Nowhere!A1", std::nullopt, false};
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("linked.pdf");
  const Json r = ok(*session, "file.exportPdf", {{"path", path}});
  const Json printed = ok(*session, "file.print", Json::object());
  const std::string bytes = slurp(path);
  EXPECT_EQ(r["pages"], 3);
  EXPECT_EQ(r["bytes"], bytes.size());
  EXPECT_EQ(io::base64_decode(printed["base64"].get<std::string>()), bytes);
  EXPECT_EQ(quarn_pdf::testing::occurrences(bytes, "/Dest ["), 2u);
  quarn_pdf::testing::expect_sound(path);
}

// A workbook whose file kept a chart sheet between its two worksheets: a
// column chart of Sheet1's numbers titled "Regional sales", its second
// bar red by a look of its own; `setup` is the chart sheet's page setup XML.
Workbook with_chart_sheet(quarn_model::sheet::Visibility state, const std::string& setup = {}) {
  Workbook wb = sales(3);
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Other")));
  wb.sheet_mut(1)->set_value(0, 0, Value::text("Other page"));
  const auto part = [](std::string name, std::string xml, std::vector<quarn_model::PreservedRel> rels) {
    return quarn_model::PreservedPart{std::move(name), "application/xml", std::move(rels),
                                      std::make_shared<const std::string>(std::move(xml))};
  };
  const std::string rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
  const std::string c_ns = "http://schemas.openxmlformats.org/drawingml/2006/chart";
  quarn_model::Preserved record;
  record.rels.push_back({"rId9", rel_ns + "/chartsheet", "xl/chartsheets/sheet1.xml", false});
  record.sheets.push_back({"Chart1", "rId9", 1, 3, state});
  record.parts.push_back(part("xl/chartsheets/sheet1.xml",
                              "<chartsheet xmlns:r=\"" + rel_ns + "\">" + setup + "<drawing r:id=\"rId1\"/></chartsheet>",
                              {{"rId1", rel_ns + "/drawing", "xl/drawings/drawing1.xml", false}}));
  record.parts.push_back(part("xl/drawings/drawing1.xml",
                              "<wsDr xmlns:c=\"" + c_ns + "\" xmlns:r=\"" + rel_ns +
                                  "\"><absoluteAnchor><graphicFrame><graphic><graphicData><c:chart r:id=\"rId1\"/>"
                                  "</graphicData></graphic></graphicFrame></absoluteAnchor></wsDr>",
                              {{"rId1", rel_ns + "/chart", "xl/charts/chart1.xml", false}}));
  record.parts.push_back(part(
      "xl/charts/chart1.xml",
      "<c:chartSpace xmlns:c=\"" + c_ns + "\" xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\">"
          "<c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Regional sales</a:t></a:r></a:p></c:rich></c:tx></c:title>"
          "<c:plotArea><c:barChart><c:barDir val=\"col\"/><c:ser><c:idx val=\"0\"/><c:order val=\"0\"/>"
          "<c:dPt><c:idx val=\"1\"/><c:spPr><a:solidFill><a:srgbClr val=\"C00000\"/></a:solidFill></c:spPr></c:dPt>"
          "<c:cat><c:strRef><c:f>Sheet1!$A$1:$A$3</c:f></c:strRef></c:cat>"
          "<c:val><c:numRef><c:f>Sheet1!$B$1:$B$3</c:f></c:numRef></c:val></c:ser></c:barChart></c:plotArea>"
          "</c:chart></c:chartSpace>",
      {}));
  wb.preserved = std::make_shared<const quarn_model::Preserved>(std::move(record));
  return wb;
}

// A chart sheet prints as a landscape page of its own chart among the
// worksheets when every sheet prints, and is a web page of its chart alone.
TEST(PrintExport, ChartSheetsPrintAsPagesOfTheirChart) {
  TempDir dir;
  const std::string path = dir.path("charts.pdf");
  auto session = open(with_chart_sheet(quarn_model::sheet::Visibility::Visible));
  Json r = ok(*session, "file.exportPdf", {{"path", path}, {"sheets", "all"}});
  EXPECT_EQ(r["pages"], 3);
  const std::string bytes = slurp(path);
  EXPECT_EQ(quarn_pdf::testing::occurrences(bytes, "/MediaBox [0 0 792 612]"), 1u);
  quarn_pdf::testing::expect_sound(path);
  if (const auto text = quarn_pdf::testing::text_of(path)) {
    const std::size_t chart = text->find("Regional sales");
    ASSERT_NE(chart, std::string::npos) << *text;
    EXPECT_LT(text->find("Item 3"), chart);
    EXPECT_GT(text->find("Other page"), chart);
  }
  // The preview lists the chart's page in its place.
  const Json preview = ok(*session, "file.printPreview", {{"sheets", "all"}})["pageList"];
  ASSERT_EQ(preview.size(), 3u);
  EXPECT_EQ(preview[1], (Json{{"page", 2}, {"sheet", "Chart1"}, {"chart", true}, {"paper", "Letter"},
                              {"orientation", "landscape"}, {"width", 792.0}, {"height", 612.0}}));
  EXPECT_EQ(preview[2]["sheet"], "Other");
  // The active sheet alone, or a hidden chart sheet, prints no chart page.
  EXPECT_EQ(ok(*session, "file.exportPdf", Json::object())["pages"], 1);
  auto hidden = open(with_chart_sheet(quarn_model::sheet::Visibility::Hidden));
  EXPECT_EQ(ok(*hidden, "file.exportPdf", {{"sheets", "all"}})["pages"], 2);

  const Workbook& wb = *session->active_doc()->workbook;
  const auto charts = quarn_xlsx::passthrough::chart_sheets(wb);
  ASSERT_EQ(charts.size(), 1u);
  const std::string page = io::chart_sheet_html(wb, charts[0]);
  EXPECT_NE(page.find("<title>Chart1</title>"), std::string::npos);
  EXPECT_NE(page.find("<svg"), std::string::npos);
  EXPECT_NE(page.find("Regional sales"), std::string::npos);
  EXPECT_NE(page.find("width=\"921.6\" height=\"672\""), std::string::npos) << page.substr(0, 400);
}

// A chart sheet's page takes its paper and orientation from its page
// setup, through the worksheets' paper table, in the preview and the PDF.
TEST(PrintExport, ChartSheetPagesTakeTheirPaper) {
  struct Case {
    const char* setup;
    const char* paper;
    const char* orientation;
    double width, height;
  };
  const Case cases[] = {
      {"", "Letter", "landscape", 792, 612},
      {R"(<pageSetup orientation="portrait"/>)", "Letter", "portrait", 612, 792},
      {R"(<pageSetup paperSize="9"/>)", "A4", "landscape", 841.8900146484375, 595.280029296875},
      {R"(<pageSetup paperSize="9" orientation="portrait"/>)", "A4", "portrait", 595.280029296875, 841.8900146484375},
      {R"(<pageSetup paperSize="5" orientation="landscape"/>)", "Legal", "landscape", 1008, 612},
      {R"(<pageSetup paperSize="8" orientation="default"/>)", "A3", "landscape", 1190.550048828125, 841.8900146484375},
      {R"(<pageSetup paperSize="999" orientation="portrait"/>)", "Letter", "portrait", 612, 792},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    auto session = open(with_chart_sheet(quarn_model::sheet::Visibility::Visible, c.setup));
    const Json page = ok(*session, "file.printPreview", {{"sheets", "all"}, {"page", 2}})["page"];
    EXPECT_EQ(page, (Json{{"page", 2}, {"sheet", "Chart1"}, {"chart", true}, {"paper", c.paper},
                          {"orientation", c.orientation}, {"width", c.width}, {"height", c.height}}));
  }
  TempDir dir;
  const std::string path = dir.path("a4.pdf");
  auto session = open(with_chart_sheet(quarn_model::sheet::Visibility::Visible, cases[3].setup));
  ok(*session, "file.exportPdf", {{"path", path}, {"sheets", "all"}});
  const std::string bytes = slurp(path);
  EXPECT_EQ(quarn_pdf::testing::occurrences(bytes, "/MediaBox [0 0 595.28 841.89]"), 1u) << bytes.substr(0, 2000);
  quarn_pdf::testing::expect_sound(path);
  // The web page of the chart fills the A4 page inside its margins.
  const Workbook& wb = *session->active_doc()->workbook;
  const std::string html = io::chart_sheet_html(wb, quarn_xlsx::passthrough::chart_sheets(wb).at(0));
  EXPECT_NE(html.find("width=\"659.31\" height=\"978.52\""), std::string::npos) << html.substr(0, 400);
}

// A chart sheet's page prints its header and footer with the worksheets'
// codes (its name, the page number among all pages, the count), the
// different first page's when it asks for one, at its own margins; and its
// chart keeps the colours of its look.
TEST(PrintExport, ChartSheetPagesPrintTheirHeaderAndFooter) {
  struct Case {
    const char* setup;
    std::vector<std::string> shown, hidden;
  };
  const Case cases[] = {
      {R"(<headerFooter><oddHeader>&amp;LLeft side&amp;CChart &amp;A</oddHeader>)"
       R"(<oddFooter>&amp;RPage &amp;P of &amp;N</oddFooter></headerFooter>)",
       {"Left side", "Chart Chart1", "Page 2 of 3"},
       {}},
      {R"(<headerFooter differentFirst="1"><oddHeader>Every page</oddHeader><firstHeader>First &amp;A</firstHeader>)"
       R"(</headerFooter>)",
       {"First Chart1"},
       {"Every page"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setup);
    TempDir dir;
    const std::string path = dir.path("hf.pdf");
    auto session = open(with_chart_sheet(quarn_model::sheet::Visibility::Visible,
                                         std::string(R"(<pageMargins left="0.7" right="0.7" top="1" bottom="1" )"
                                                     R"(header="0.5" footer="0.5"/>)") +
                                             c.setup));
    ok(*session, "file.exportPdf", {{"path", path}, {"sheets", "all"}});
    quarn_pdf::testing::expect_sound(path);
    const auto text = quarn_pdf::testing::text_of(path);
    if (!text) continue;
    const std::size_t chart = text->find("Regional sales");
    ASSERT_NE(chart, std::string::npos) << *text;
    const std::size_t page_end = text->find('\f', chart);
    const std::size_t page_start = text->rfind('\f', chart);
    ASSERT_NE(page_start, std::string::npos);
    const std::string page = text->substr(page_start, page_end - page_start);
    for (const std::string& want : c.shown) EXPECT_NE(page.find(want), std::string::npos) << want << "\n" << page;
    for (const std::string& not_want : c.hidden) EXPECT_EQ(page.find(not_want), std::string::npos) << not_want;
  }
  // A chart sheet's page alone names the document's path, not the file
  // it is written to.
  {
    TempDir dir;
    const std::string path = dir.path("alone.pdf");
    auto alone = open(with_chart_sheet(quarn_model::sheet::Visibility::Visible,
                                       "<headerFooter><oddHeader>&amp;LAt &amp;Z&amp;R&amp;F</oddHeader></headerFooter>"));
    const Workbook& wb = *alone->active_doc()->workbook;
    ASSERT_TRUE(io::write_chart_sheet_pdf(wb, quarn_xlsx::passthrough::chart_sheets(wb).at(0), "book.xlsx",
                                          "/data/book.xlsx", path));
    if (const auto text = quarn_pdf::testing::text_of(path)) {
      EXPECT_NE(text->find("At /data/book.xlsx"), std::string::npos) << *text;
      EXPECT_EQ(text->find("alone.pdf"), std::string::npos) << *text;
    }
  }
  // The second bar's own red of the file, in the web page's drawing too.
  auto session = open(with_chart_sheet(quarn_model::sheet::Visibility::Visible));
  const Workbook& wb = *session->active_doc()->workbook;
  const std::string html = io::chart_sheet_html(wb, quarn_xlsx::passthrough::chart_sheets(wb).at(0));
  EXPECT_NE(html.find("fill=\"#c00000\""), std::string::npos) << html;
}

// Odd page setups still give sound files.
TEST(PrintExport, OddSettingsNeverDamageTheFile) {
  Workbook wb = sales(5);
  Sheet& s = *wb.sheet_mut(0);
  s.print.margins = {30, 30, 30, 30, 30, 30};
  s.print.scale = 0;
  s.print.header = std::string(10'000, 'x') + "&Q&\"Bold&99";
  s.print.footer = "&P-9&K00ff00&";
  s.print.paper = "unknown";
  s.set_value(2, 2, Value::text("\xf0\x9f\x98\x80 emoji \x01"));
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("odd.pdf");
  const Json r = ok(*session, "file.exportPdf", {{"path", path}, {"range", "A:C"}});
  // No scale prints at 100%: the inch of room left holds few cells a page.
  EXPECT_EQ(r["pages"], 6);
  quarn_pdf::testing::expect_sound(path);
}

// Charts print in place with the primitives the SVG writer draws: bars,
// a pie's wedges and their texts.
TEST(PrintExport, ChartsDrawOnTheirPage) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  const char* names[] = {"North", "South", "East"};
  s.set_value(0, 1, Value::text("Q1"));
  for (std::uint32_t r = 0; r < 3; ++r) {
    s.set_value(r + 1, 0, Value::text(names[r]));
    s.set_value(r + 1, 1, Value::number(10.0 * (r + 1)));
  }
  auto session = open(std::move(wb));
  ok(*session, "insert.chart", {{"range", "A1:B4"}, {"title", "Takings"}, {"at", "A6"}});
  ok(*session, "insert.chart", {{"range", "A1:B4"}, {"type", "pie"}, {"at", "A22"}});
  TempDir dir;
  const std::string path = dir.path("charts.pdf");
  const Json r = ok(*session, "file.exportPdf", {{"path", path}});
  EXPECT_EQ(r["pages"], 1);
  const std::string bytes = slurp(path);
  EXPECT_NE(bytes.find(" re f\n"), std::string::npos);
  quarn_pdf::testing::expect_sound(path);
  if (const auto text = quarn_pdf::testing::text_of(path)) {
    for (const char* want : {"Takings", "North", "East"})
      EXPECT_NE(text->find(want), std::string::npos) << want << "\n" << *text;
  }
  // The column chart's box, from A6 down, is not blank.
  if (const auto png = quarn_pdf::testing::gray_page(path)) {
    EXPECT_GT(png->dark(30, 70, 200, 160, 240), 500);
  }
}

TEST(PrintPreview, PageListAndOnePage) {
  Workbook wb = sales(100);
  wb.sheet_mut(0)->print.paper = "A4";
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Other")));
  wb.sheet_mut(1)->set_value(0, 0, Value::number(1));
  auto session = open(std::move(wb));
  const Json all = ok(*session, "file.printPreview", {{"sheets", "all"}});
  EXPECT_EQ(all["pages"], 4);
  ASSERT_EQ(all["pageList"].size(), 4u);
  const Json& first = all["pageList"][0];
  EXPECT_EQ(first["range"], "A1:B48");
  EXPECT_EQ(first["rows"], "1:48");
  EXPECT_EQ(first["columns"], "A:B");
  EXPECT_EQ(first["paper"], "A4");
  EXPECT_EQ(first["width"], 595.280029296875);
  EXPECT_EQ(first["scale"], 100);
  EXPECT_EQ(first["orientation"], "portrait");
  EXPECT_EQ(first["pageOrder"], "downThenOver");
  EXPECT_EQ(all["pageList"][3]["sheet"], "Other");
  EXPECT_EQ(all["pageList"][3]["page"], 4);
  EXPECT_EQ(ok(*session, "file.printPreview", {{"page", 0}}), ok(*session, "file.printPreview", {{"page", 1}}));
  EXPECT_EQ(fail(*session, "file.printPreview", {{"page", 9}}).to_string(),
            "invalid parameters for `file.printPreview`: there are only 3 pages");
  for (const Json& ignored : {Json("2"), Json(-1), Json(2.5)})
    EXPECT_TRUE(ok(*session, "file.printPreview", {{"page", ignored}}).contains("pageList")) << ignored;
}

// Title rows that fill the page are cut to what fits beside a row of data:
// every row prints, and the result says what still repeats.
TEST(PrintExport, TitlesThatFillThePageAreCutWithAWarning) {
  Workbook wb = sales(120);
  wb.sheet_mut(0)->print.title_rows = std::pair{0u, 59u};
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("titles.pdf");
  const Json r = ok(*session, "file.exportPdf", {{"path", path}});
  EXPECT_EQ(r["pages"], 1 + 120 - 45);
  EXPECT_EQ(r["warnings"],
            Json::array({"The rows to repeat at the top of Sheet1 fill the page; only rows 1 to 44 repeat."}));
  EXPECT_FALSE(r.contains("truncated"));
  if (const auto text = quarn_pdf::testing::text_of(path)) {
    using quarn_pdf::testing::occurrences;
    EXPECT_EQ(occurrences(*text, "Item 120"), 1u);
    EXPECT_EQ(occurrences(*text, "Item 44"), 76u);  // on every page
    EXPECT_EQ(occurrences(*text, "Item 45"), 1u);   // the first title row that did not fit
  }
}

// A range naming a sheet prints that sheet, whichever is active, alone or
// among all sheets; a name no sheet has is refused.
TEST(PrintPreview, ARangeOnAnotherSheetPrintsThatSheet) {
  Workbook wb = sales(100);
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Other sheet")));
  wb.sheet_mut(1)->set_value(0, 0, Value::text("elsewhere"));
  auto session = open(std::move(wb));
  const Json one = ok(*session, "file.printPreview", {{"range", "'Other sheet'!A1:C5"}});
  ASSERT_EQ(one["pages"], 1);
  EXPECT_EQ(one["pageList"][0]["sheet"], "Other sheet");
  EXPECT_EQ(one["pageList"][0]["range"], "A1:C5");
  const Json all = ok(*session, "file.printPreview", {{"range", "'Other sheet'!A1:C5"}, {"sheets", "all"}});
  ASSERT_EQ(all["pages"], 4);
  EXPECT_EQ(all["pageList"][3]["range"], "A1:C5");
  EXPECT_EQ(fail(*session, "file.exportPdf", {{"range", "Missing!A1:C5"}}).to_string(),
            "invalid parameters for `file.exportPdf`: no sheet named `Missing`");
  TempDir dir;
  const std::string path = dir.path("other.pdf");
  ok(*session, "file.exportPdf", {{"range", "'Other sheet'!A1:C5"}, {"path", path}});
  if (const auto text = quarn_pdf::testing::text_of(path)) {
    EXPECT_NE(text->find("elsewhere"), std::string::npos) << *text;
    EXPECT_EQ(text->find("Item 1"), std::string::npos) << *text;
  }
}

}  // namespace
}  // namespace print_cmd_test
}  // namespace quarn_engine::testing
