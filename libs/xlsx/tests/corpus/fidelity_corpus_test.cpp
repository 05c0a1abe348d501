// Named real files whose look or metadata a save used to lose: each is
// read, written and looked at in the written package (and read back where
// the model holds what was lost).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "model/features/sparkline.h"
#include "model/features/table.h"
#include "xlsx/container/package.h"
#include "xlsx/drawing/chart_look.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/xml/xml.h"
#include "../kept_support.h"
#include "corpus_files.h"

namespace quarn_xlsx {
namespace fidelity_corpus_test {
namespace {

namespace fs = std::filesystem;
using kept_support::Entries;

struct Saved {
  Entries entries;
  std::string bytes;
};

// The corpus file read and written again under its own name.
// With `rebuilt`, every chart is written from the model as a changed one
// is, with the look it kept.
Saved saved(const fs::path& p, bool rebuilt = false) {
  const std::string bytes = corpus_files::slurp_file(p);
  auto first = read::read_xlsx(bytes, nullptr);
  EXPECT_TRUE(first.has_value()) << p;
  if (!first) return {};
  if (rebuilt)
    for (std::size_t i = 0; i < first->workbook.sheet_count(); ++i)
      for (auto& chart : first->workbook.sheet_mut(i)->charts)
        if (chart.look.pieces) {
          auto pieces = std::make_shared<std::vector<quarn_model::features::ChartLookPiece>>(*chart.look.pieces);
          std::erase_if(*pieces, [](const auto& piece) { return piece.key == "part"; });
          chart.look.pieces = std::move(pieces);
        }
  auto written = write_xlsx_named(first->workbook, XlsxKind::from_path(p.string()), p.filename().string());
  EXPECT_TRUE(written.has_value()) << p;
  if (!written) return {};
  Saved out{kept_support::entries_of(*written), std::move(*written)};
  EXPECT_EQ(kept_support::package_faults(out.entries), std::vector<std::string>{}) << p;
  return out;
}

std::string part(const Saved& s, std::string_view name) {
  const std::string* text = s.entries.find(name);
  return text ? *text : std::string();
}

bool has(const std::string& text, std::string_view what) { return text.find(what) != std::string::npos; }

// Who saved last and when the file was made and changed are not the
// model's, yet a save keeps them; so it does the extended properties that
// describe the document rather than the sheets.
TEST(FidelityCorpus, DocumentPropertiesSurviveASave) {
  QUARN_NEED_CORPUS_PART(dir, "xlsxwriter-tests");
  const Saved s = saved(dir / "chart_area04.xlsx");
  const std::string core = part(s, "docProps/core.xml");
  EXPECT_TRUE(has(core, "<cp:lastModifiedBy> John</cp:lastModifiedBy>")) << core;
  EXPECT_TRUE(has(core, R"(<dcterms:created xsi:type="dcterms:W3CDTF">2012-09-03T17:15:26Z</dcterms:created>)"))
      << core;
  EXPECT_TRUE(has(core, R"(<dcterms:modified xsi:type="dcterms:W3CDTF">2012-09-03T16:17:16Z</dcterms:modified>)"))
      << core;
  const std::string app = part(s, "docProps/app.xml");
  EXPECT_TRUE(has(app, "<DocSecurity>0</DocSecurity>")) << app;
  EXPECT_TRUE(has(app, "<Application>Quarn</Application>")) << app;
  // The source program's own name is not kept beside ours.
  EXPECT_EQ(app.find("<Application>", app.find("<Application>") + 1), std::string::npos) << app;
  EXPECT_FALSE(has(app, "TitlesOfParts")) << app;

  // Read back and saved again, the same properties.
  auto back = read::read_xlsx(s.bytes, nullptr);
  ASSERT_TRUE(back.has_value());
  auto again = write_xlsx_named(back->workbook, XlsxKind::from_path("a.xlsx"), "a.xlsx");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*kept_support::entries_of(*again).find("docProps/core.xml"), core);
}

// Buttons drawn only in the legacy drawing, with no control element in the
// sheet: the drawing and its link from the sheet survive, beside the notes
// the model writes itself when the sheet has both.
TEST(FidelityCorpus, ButtonsOfTheLegacyDrawingSurviveASave) {
  QUARN_NEED_CORPUS_PART(dir, "xlsxwriter-tests");
  for (const char* name : {"button01.xlsx", "button08.xlsx", "button12.xlsx"}) {
    SCOPED_TRACE(name);
    const Saved s = saved(dir / name);
    std::size_t buttons = 0;
    for (const auto& [key, text] : s.entries.by_key)
      if (key.ends_with(".vml") && has(text, "ObjectType=\"Button\"")) ++buttons;
    EXPECT_GE(buttons, 1u);
    bool linked = false;
    for (const auto& [key, text] : s.entries.by_key)
      if (key.starts_with("xl/worksheets/sheet") && has(text, "<legacyDrawing ")) linked = true;
    EXPECT_TRUE(linked);
  }
  // The button and the note of one sheet share its one drawing.
  const Saved s = saved(dir / "button12.xlsx");
  bool both = false;
  for (const auto& [key, text] : s.entries.by_key)
    if (key.ends_with(".vml") && has(text, "ObjectType=\"Button\"") && has(text, "ObjectType=\"Note\"")) both = true;
  EXPECT_TRUE(both);
}

// Tables without a style stay without one: no blue banding appears, and
// every other table keeps its own style.
TEST(FidelityCorpus, TablesWithoutAStyleKeepNone) {
  QUARN_NEED_CORPUS_PART(dir, "poi-test-data");
  const fs::path file = dir / "ConditionalFormattingSamples.xlsx";
  const Saved s = saved(file);
  std::size_t plain = 0;
  for (const auto& [key, text] : s.entries.by_key) {
    if (!key.starts_with("xl/tables/")) continue;
    EXPECT_FALSE(has(text, "TableStyleMedium2")) << key;
    if (has(text, "<tableStyleInfo showFirstColumn")) ++plain;
  }
  EXPECT_EQ(plain, 3u);
  auto first = read::read_xlsx(corpus_files::slurp_file(file), nullptr);
  auto back = read::read_xlsx(s.bytes, nullptr);
  ASSERT_TRUE(first.has_value() && back.has_value());
  std::size_t none = 0;
  for (std::size_t i = 0; i < first->workbook.sheet_count(); ++i) {
    const auto& before = first->workbook.sheet(i)->tables;
    const auto& after = back->workbook.sheet(i)->tables;
    ASSERT_EQ(before.size(), after.size());
    for (std::size_t t = 0; t < before.size(); ++t) {
      EXPECT_EQ(after[t].style, before[t].style) << before[t].name;
      if (before[t].style == quarn_model::features::kNoTableStyle) ++none;
    }
  }
  EXPECT_EQ(none, 3u);
}

std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The chart parts of a saved package joined, in entry order.
std::string chart_parts(const Saved& s) {
  std::string out;
  for (const std::string& name : s.entries.names)
    if (name.starts_with("xl/charts/chart")) out += *s.entries.find(name);
  return out;
}

// Gradient fills, axis number formats, a pie's own point colours and a
// title's font are the file's, not the writer's defaults; an edit of what
// the model holds still wins.
TEST(FidelityCorpus, ChartLooksSurviveASave) {
  QUARN_NEED_CORPUS_PART(dir, "poi-test-data");
  const fs::path file = dir / "123233_charts.xlsx";
  const Saved s = saved(file);
  const std::string charts = chart_parts(s);
  EXPECT_EQ(count(charts, "</a:gradFill>"), 5u);
  EXPECT_EQ(count(charts, R"x(formatCode="[$$-409]#,##0.00;\([$$-409]#,##0.00\)")x"), 3u);
  EXPECT_EQ(count(charts, "<c:dPt>"), 5u);
  EXPECT_GE(count(charts, R"(<a:latin typeface="Andale WT"/>)"), 1u);
  EXPECT_TRUE(has(charts, R"(<c:firstSliceAng val="90"/>)"));

  // A retitled chart and a recoloured series take the model's look.
  auto book = read::read_xlsx(corpus_files::slurp_file(file), nullptr);
  ASSERT_TRUE(book.has_value());
  std::size_t titled = 0;
  for (std::size_t i = 0; i < book->workbook.sheet_count(); ++i)
    for (auto& chart : book->workbook.sheet_mut(i)->charts) {
      if (chart.title) {
        chart.title = "Mine";
        ++titled;
      }
      for (auto& series : chart.series) series.color = quarn_model::style::Color::rgb(0x010203);
    }
  auto written = write_xlsx_named(book->workbook, XlsxKind::from_path("a.xlsx"), "a.xlsx");
  ASSERT_TRUE(written.has_value());
  const std::string edited = chart_parts(Saved{kept_support::entries_of(*written), {}});
  EXPECT_GT(titled, 0u);
  EXPECT_EQ(count(edited, "<a:r><a:t>Mine</a:t></a:r>"), titled);
  EXPECT_TRUE(has(edited, R"(<a:srgbClr val="010203"/>)"));
  EXPECT_EQ(count(edited, R"x(formatCode="[$$-409]#,##0.00;\([$$-409]#,##0.00\)")x"), 3u);
}

// Links on pictures and shapes are read onto their records and written
// back: an outside address as an external relationship, a place in the
// workbook as its "#" target.
TEST(FidelityCorpus, LinksOnPicturesAndShapesSurviveASave) {
  QUARN_NEED_CORPUS_PART(dir, "xlsxwriter-tests");
  struct Case {
    const char* file;
    bool picture;
    const char* link;
    const char* rel;
  };
  for (const Case& c : {Case{"hyperlink36.xlsx", true, "https://github.com/jmcnamara",
                             R"(Target="https://github.com/jmcnamara" TargetMode="External")"},
                        Case{"hyperlink38.xlsx", true, "#Sheet1!A1", R"(Target="#Sheet1!A1")"},
                        Case{"textbox36.xlsx", false, "https://github.com/jmcnamara",
                             R"(Target="https://github.com/jmcnamara" TargetMode="External")"}}) {
    SCOPED_TRACE(c.file);
    auto first = read::read_xlsx(corpus_files::slurp_file(dir / c.file), nullptr);
    ASSERT_TRUE(first.has_value());
    const auto& sheet = *first->workbook.sheets[0];
    const std::optional<std::string> read_link =
        c.picture ? (sheet.images.empty() ? std::nullopt : sheet.images[0].link)
                  : (sheet.shapes.empty() ? std::nullopt : sheet.shapes[0].link);
    EXPECT_EQ(read_link, std::optional<std::string>(c.link));
    const Saved s = saved(dir / c.file);
    const std::string drawing = part(s, "xl/drawings/drawing1.xml");
    EXPECT_TRUE(has(drawing, "<a:hlinkClick r:id=")) << drawing;
    EXPECT_TRUE(has(part(s, "xl/drawings/_rels/drawing1.xml.rels"), c.rel));
    auto back = read::read_xlsx(s.bytes, nullptr);
    ASSERT_TRUE(back.has_value());
    const auto& again = *back->workbook.sheets[0];
    EXPECT_EQ(c.picture ? (again.images.empty() ? std::nullopt : again.images[0].link)
                        : (again.shapes.empty() ? std::nullopt : again.shapes[0].link),
              read_link);
  }
}

// Objects keep the anchor element they came in: a one-cell anchor keeps
// its size as a size, so it does not grow in programs whose columns are
// wider; a two-cell anchor stays one.
TEST(FidelityCorpus, AnchorsKeepTheirKind) {
  QUARN_NEED_CORPUS(corpus);
  const Saved one = saved(corpus / "poi-test-data/123233_charts.xlsx");
  const std::string d1 = part(one, "xl/drawings/drawing1.xml");
  EXPECT_EQ(count(d1, "<xdr:oneCellAnchor>"), 4u) << d1;
  EXPECT_EQ(count(d1, R"(<xdr:ext cx="4867275" cy="3390900"/>)"), 4u) << d1;
  EXPECT_FALSE(has(d1, "twoCellAnchor"));
  const Saved two = saved(corpus / "xlsxwriter-tests/image01.xlsx");
  EXPECT_TRUE(has(part(two, "xl/drawings/drawing1.xml"), R"(<xdr:twoCellAnchor editAs="oneCell">)"));
}

// A chart's style and colour parts are written back with it, and a title
// linked to a cell stays linked.
TEST(FidelityCorpus, ChartStylePartsAndLinkedTitlesSurviveASave) {
  QUARN_NEED_CORPUS_PART(dir, "poi-test-data");
  const fs::path file = dir / "chartTitle_withTitleFormula.xlsx";
  const Entries source = kept_support::entries_of(corpus_files::slurp_file(file));
  const Saved s = saved(file);
  EXPECT_EQ(part(s, "xl/charts/style1.xml"), *source.find("xl/charts/style1.xml"));
  EXPECT_EQ(part(s, "xl/charts/colors1.xml"), *source.find("xl/charts/colors1.xml"));
  const std::string rels = part(s, "xl/charts/_rels/chart1.xml.rels");
  EXPECT_TRUE(has(rels, "chartStyle") && has(rels, "chartColorStyle")) << rels;
  EXPECT_TRUE(has(chart_parts(s), "<c:tx><c:strRef><c:f>Sheet1!$E$1</c:f>"));
}

// Series fed by defined names keep the points the file cached for them, so
// other programs draw them; the title linked to a cell stays linked.
TEST(FidelityCorpus, SeriesOfDefinedNamesKeepTheirPoints) {
  QUARN_NEED_CORPUS_PART(dir, "poi-test-data");
  const fs::path file = dir / "dataValidationTableRange.xlsx";
  const Saved s = saved(file);
  const std::string charts = chart_parts(s);
  const std::string source = *kept_support::entries_of(corpus_files::slurp_file(file)).find("xl/charts/chart1.xml");
  EXPECT_TRUE(has(charts, "<c:f>[0]!graph_values</c:f><c:numCache")) << charts.substr(0, 4000);
  EXPECT_TRUE(has(charts, "<c:f>[0]!graph_names</c:f><c:strCache"));
  EXPECT_EQ(count(charts, "<c:pt idx="), count(source, "<c:pt idx="));
  EXPECT_TRUE(has(charts, "<c:strRef><c:f>'County Ranking'!$B$7</c:f>"));
}

// A chart no command changed is saved as it was read, colours by the
// chart's style number and all, what a missing element means written out.
TEST(FidelityCorpus, UnchangedChartsAreSavedAsRead) {
  QUARN_NEED_CORPUS_PART(dir, "xlsxwriter-tests");
  for (const char* name : {"chart_bar01.xlsx", "chart_pie01.xlsx", "chart_combined05.xlsx", "chart_data_labels10.xlsx"}) {
    const fs::path file = dir / name;
    const std::string source = chart_look::explicit_defaults(
        *kept_support::entries_of(corpus_files::slurp_file(file)).find("xl/charts/chart1.xml"));
    std::string part = chart_parts(saved(file));
    const auto body = [](std::string_view t) { return std::string(t.substr(t.find("<c:chartSpace"))); };
    EXPECT_EQ(body(part).substr(0, body(source).size()), body(source)) << name;
  }
}

// Series with no colour of their own are written with the colours the
// renderer gives them, so programs that would colour them by the chart's
// style number show the same chart; a pie's points each get theirs.
TEST(FidelityCorpus, SeriesWithoutColoursGetThePalette) {
  QUARN_NEED_CORPUS_PART(dir, "xlsxwriter-tests");
  const std::string bars = chart_parts(saved(dir / "chart_bar01.xlsx", true));
  EXPECT_EQ(count(bars, "<c:ser>"), 2u);
  EXPECT_TRUE(has(bars, R"(<c:spPr><a:solidFill><a:srgbClr val="4F81BD"/></a:solidFill></c:spPr>)")) << bars;
  EXPECT_TRUE(has(bars, R"(<c:spPr><a:solidFill><a:srgbClr val="C0504D"/></a:solidFill></c:spPr>)"));
  const std::string pie = chart_parts(saved(dir / "chart_pie01.xlsx", true));
  EXPECT_EQ(count(pie, "<c:dPt>"), 3u) << pie;
  EXPECT_TRUE(has(pie, R"(<c:dPt><c:idx val="2"/><c:bubble3D val="0"/><c:spPr><a:solidFill><a:srgbClr val="9BBB59"/>)"));
}

// The parts the relationships of `owner` lead to by that kind, in order.
std::vector<std::string> related(const Entries& e, std::string_view owner, std::string_view kind) {
  std::vector<std::string> out;
  const std::string* rels = e.find(package::rels_name(owner));
  if (!rels) return out;
  auto root = xml::parse(*rels);
  if (!root) return out;
  const std::string folder(package::split_dir(owner).first);
  for (const xml::El& r : root->kids("Relationship"))
    if (r.attr("Type").value_or("").ends_with(fmt::format("/{}", kind)))
      out.push_back(package::resolve(folder, r.attr("Target").value_or("")));
  return out;
}

// The bytes of those parts, sorted: what a save must hand on unchanged.
std::vector<std::string> related_bytes(const Entries& e, std::string_view owner, std::string_view kind) {
  std::vector<std::string> out;
  for (const std::string& name : related(e, owner, kind)) {
    const std::string* bytes = e.find(name);
    out.push_back(bytes ? *bytes : std::string("(missing)"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The custom properties add-ins store on a sheet (one binary part each,
// named by the sheet's customProperties element) come back unchanged, the
// element where the format puts it.
TEST(FidelityCorpus, CustomPropertiesOfSheetsSurviveASave) {
  QUARN_NEED_CORPUS_PART(dir, "poi-test-data");
  for (const auto& [name, props] : {std::pair{"61034.xlsx", std::size_t{8}}, std::pair{"HsGetVal.xlsx", std::size_t{11}}}) {
    SCOPED_TRACE(name);
    const Entries source = kept_support::entries_of(corpus_files::slurp_file(dir / name));
    const Saved s = saved(dir / name);
    const std::string sheet = part(s, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(count(sheet, "<customPr "), props) << sheet;
    // After the page setup (the sources have margins and no pageSetup).
    const auto at = sheet.find("<customProperties");
    EXPECT_TRUE(at != std::string::npos && at > sheet.find("<pageMargins")) << sheet;
    EXPECT_EQ(sheet.find("<pageSetup"), std::string::npos) << sheet;
    const auto kept = related_bytes(s.entries, "xl/worksheets/sheet1.xml", "customProperty");
    EXPECT_EQ(kept.size(), props);
    EXPECT_EQ(kept, related_bytes(source, "xl/worksheets/sheet1.xml", "customProperty"));
  }
}

// The query tables behind the tables of a sheet filled from a data
// connection stay with their tables, the column ids they name intact;
// a table whose columns changed goes without its query.
TEST(FidelityCorpus, QueryTablesStayWithTheirTables) {
  QUARN_NEED_CORPUS_PART(dir, "poi-test-data");
  const fs::path file = dir / "dataValidationTableRange.xlsx";
  const Entries source = kept_support::entries_of(corpus_files::slurp_file(file));
  const Saved s = saved(file);
  std::vector<std::string> before;
  std::vector<std::string> after;
  std::size_t typed = 0;
  for (const auto* e : {&source, &s.entries})
    for (const std::string& name : e->names) {
      if (!package::normalize(name).starts_with("xl/tables/table") || name.ends_with(".rels")) continue;
      for (const std::string& q : related_bytes(*e, name, "queryTable")) (e == &source ? before : after).push_back(q);
      if (e == &s.entries && has(*e->find(name), R"(tableType="queryTable")")) {
        ++typed;
        // Each field of the query names a column the table has.
        for (const std::string& q : related(*e, name, "queryTable")) {
          auto root = xml::parse(*e->find(q));
          ASSERT_TRUE(root.has_value());
          for (const xml::El& f : root->path({"queryTableRefresh", "queryTableFields"})->kids("queryTableField"))
            EXPECT_TRUE(has(*e->find(name), fmt::format(R"(<tableColumn id="{}")", f.attr("tableColumnId").value_or(""))))
                << name;
        }
      }
    }
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(before.size(), 10u);
  EXPECT_EQ(after, before);
  EXPECT_EQ(typed, 10u);

  auto book = read::read_xlsx(corpus_files::slurp_file(file), nullptr);
  ASSERT_TRUE(book.has_value());
  auto& tables = book->workbook.sheet_mut(0)->tables;
  ASSERT_FALSE(tables.empty());
  tables[0].columns[0].name = "Renamed";
  auto written = write_xlsx_named(book->workbook, XlsxKind::from_path("a.xlsx"), "a.xlsx");
  ASSERT_TRUE(written.has_value());
  const Entries edited = kept_support::entries_of(*written);
  EXPECT_EQ(kept_support::package_faults(edited), std::vector<std::string>{});
  std::size_t queries = 0;
  for (const std::string& name : edited.names)
    if (package::normalize(name).starts_with("xl/tables/table") && !name.ends_with(".rels"))
      queries += related(edited, name, "queryTable").size();
  EXPECT_EQ(queries, before.size() - 1);
}

// Sparklines are written with the whole set of colours and the line
// weight, as other producers write them (no corpus file holds any: one is
// added to a real one).
TEST(FidelityCorpus, SparklinesCarryTheirColours) {
  QUARN_NEED_CORPUS_PART(dir, "xlsxwriter-tests");
  auto book = read::read_xlsx(corpus_files::slurp_file(dir / "chart_bar01.xlsx"), nullptr);
  ASSERT_TRUE(book.has_value());
  quarn_model::features::Sparkline line;
  line.cell = quarn_core::CellRef{0, 5};
  line.source = "Sheet1!A1:A5";
  book->workbook.sheet_mut(0)->sparklines.push_back(line);
  auto written = write_xlsx_named(book->workbook, XlsxKind::from_path("a.xlsx"), "a.xlsx");
  ASSERT_TRUE(written.has_value());
  const std::string sheet = *kept_support::entries_of(*written).find("xl/worksheets/sheet1.xml");
  EXPECT_TRUE(has(sheet, R"(<x14:sparklineGroup lineWeight="0.75")")) << sheet;
  for (const char* colour : {"colorNegative", "colorAxis", "colorMarkers", "colorFirst", "colorLast", "colorHigh",
                             "colorLow"})
    EXPECT_TRUE(has(sheet, fmt::format("<x14:{} ", colour))) << colour;
}

}  // namespace
}  // namespace fidelity_corpus_test
}  // namespace quarn_xlsx
