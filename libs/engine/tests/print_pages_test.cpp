// Whole printed documents: header and footer codes on each page, links to
// places in the workbook, the sample workbooks and a long sheet with print
// titles paginated as the page arithmetic says.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/base/display.h"
#include "engine/page/header_footer.h"
#include "engine/sample.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pdf/font.h"
#include "pdf/tests/pdf_clients.h"
#include "session_support.h"
#include "temp_dir.h"

namespace quarn_engine::testing {
namespace print_pages_test {
namespace {

using quarn_model::Sheet;
namespace hf = page::header_footer;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(PrintHeaderFooter, ExpansionOfCodes) {
  const hf::HfContext ctx{
      .sheet = "Data", .file = "book.xlsx", .path = "/tmp/book.xlsx", .date = "1/2/2026", .time = "9:05 AM",
      .page = 3, .pages = 5};
  struct Case {
    const char* codes;
    hf::HfSection left, centre, right;
  };
  const auto text = [](const char* t) { return hf::HfSection{t, std::nullopt, false, false}; };
  const Case cases[] = {
      {"&LPage &P of &N&R&D", text("Page 3 of 5"), {}, text("1/2/2026")},
      {"&P+10", {}, text("13"), {}},
      {"&P-5", {}, text("-2"), {}},
      {"&P+x", {}, text("3+x"), {}},
      {"&B&BText", {}, text("Text"), {}},
      {"&BOne&BTwo", {}, text("OneTwo"), {}},
      {"&\"Arial,Bold Italic\"X", {}, {"X", std::nullopt, true, true}, {}},
      {"&\"Times,Oblique\"X", {}, {"X", std::nullopt, false, true}, {}},
      {"&14Big", {}, {"Big", 14.0f, false, false}, {}},
      {"&1000", {}, {"0", 100.0f, false, false}, {}},
      {"&0x", {}, {"x", 1.0f, false, false}, {}},
      {"&KFF0000Red", {}, text("Red"), {}},
      {"&GLogo", {}, text("Logo"), {}},
      {"&UUnderlined", {}, text("Underlined"), {}},
      {"&lA&cB&rC", text("A"), text("B"), text("C")},
      {"AT&&T &Z &F &A &T", {}, text("AT&T /tmp/book.xlsx book.xlsx Data 9:05 AM"), {}},
      {"trailing&", {}, text("trailing"), {}},
  };
  for (const Case& c : cases) {
    const auto got = hf::expand_header_footer(c.codes, ctx);
    EXPECT_EQ(got[0], c.left) << c.codes;
    EXPECT_EQ(got[1], c.centre) << c.codes;
    EXPECT_EQ(got[2], c.right) << c.codes;
  }
  // Only the first 10,000 characters count.
  EXPECT_EQ(hf::expand_header_footer(std::string(10'000, 'x') + "&P", ctx)[1].text.size(), 10'000u);
}

TEST(PrintHeaderFooter, FirstAndEvenPages) {
  Workbook wb;
  for (std::uint32_t r = 0; r < 100; ++r) wb.sheet_mut(0)->set_value(r, 0, quarn_core::Value::number(r));
  Sheet& s = *wb.sheet_mut(0);
  s.print.header = "Every &P";
  s.print.different_first = true;  // and no first header: page 1 has none
  s.print.different_odd_even = true;
  s.print.even_header = "Even &P";
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("hf.pdf");
  EXPECT_EQ(ok(*session, "file.exportPdf", {{"path", path}})["pages"], 3);
  quarn_pdf::testing::expect_sound(path);
  if (const auto txt = quarn_pdf::testing::text_of(path)) {
    EXPECT_EQ(txt->find("Every 1"), std::string::npos) << *txt;
    EXPECT_NE(txt->find("Even 2"), std::string::npos) << *txt;
    EXPECT_NE(txt->find("Every 3"), std::string::npos) << *txt;
  }
}

// Page numbers start where a sheet's page setup says, and count on over the
// sheets after it that say nothing; the page count stays the pages printed.
TEST(PrintHeaderFooter, PageNumbersStartWhereTheSheetSays) {
  Workbook wb;
  wb.sheets.push_back(quarn_model::SheetRef::make(Sheet("Next")));
  for (std::size_t i = 0; i < 2; ++i) {
    Sheet& s = *wb.sheet_mut(i);
    for (std::uint32_t r = 0; r < 60; ++r) s.set_value(r, 0, quarn_core::Value::number(r));
    s.print.footer = "&CPage &P of &N";
  }
  wb.sheet_mut(0)->print.first_page_number = 5;
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("numbers.pdf");
  EXPECT_EQ(ok(*session, "file.exportPdf", {{"path", path}, {"sheets", "all"}})["pages"], 4);
  if (const auto txt = quarn_pdf::testing::text_of(path)) {
    for (const char* want : {"Page 5 of 4", "Page 6 of 4", "Page 7 of 4", "Page 8 of 4"})
      EXPECT_NE(txt->find(want), std::string::npos) << want << "\n" << *txt;
    EXPECT_EQ(txt->find("Page 1 of"), std::string::npos) << *txt;
  }
}

TEST(PrintHeaderFooter, LongSectionsStayOnThePage) {
  pagination::SheetLayout l;
  l.margins[0] = l.margins[1] = 50.4f;
  const std::string wide(255, 'W');
  for (const char* codes : {"&C", "&L", "&R"}) {
    l.settings.header = codes + wide;
    quarn_pdf::Page page(l.page_width, l.page_height);
    hf::draw_header_footer(page, l, hf::HfContext{}, true);
    // "a b c d e f Tm" places the text, "/Fk s Tf" sizes it.
    const std::string& out = page.content();
    const std::size_t tm = out.find(" Tm\n"), tf = out.find(" Tf\n");
    ASSERT_NE(tm, std::string::npos) << out;
    std::istringstream place(out.substr(out.rfind("BT", tm), tm)), sized(out.substr(out.rfind('/', tf), tf));
    std::string op, font;
    float a, b, c, d, x, y, size;
    place >> op >> op >> op >> op >> op >> a >> b >> c >> d >> x >> y;  // BT, then the colour "r g b rg"
    sized >> font >> size;
    const float width = quarn_pdf::font::text_width(quarn_pdf::Font::Helvetica, size, wide);
    // The size is written with three decimals: the width read back is that close.
    EXPECT_GE(x, 50.4f - 0.1f) << codes << "\n" << out;
    EXPECT_LE(x + width, l.page_width - 50.4f + 0.1f) << codes << "\n" << out;
    EXPECT_LT(size, 10.0f) << codes;
  }
}

// A link to a cell printed on a later page becomes a go-to link; one to a
// missing sheet or a cell that never printed gets none.
TEST(PrintLinks, PlacesInTheWorkbookResolveToTheirPage) {
  Workbook wb;
  wb.sheet_mut(0)->name = "My Sheet";
  Sheet& s = *wb.sheet_mut(0);
  for (std::uint32_t r = 0; r < 150; ++r) s.set_value(r, 0, quarn_core::Value::text("Row " + std::to_string(r + 1)));
  using quarn_model::features::Hyperlink;
  s.hyperlinks[{0, 0}] = Hyperlink{"#'my sheet'!$A$120", std::nullopt, false};
  s.hyperlinks[{1, 0}] = Hyperlink{"Nowhere!A1", std::nullopt, false};
  s.hyperlinks[{2, 0}] = Hyperlink{"Z9000", std::nullopt, false};
  s.hyperlinks[{3, 0}] = Hyperlink{"https://example.com/a", std::nullopt, true};
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("links.pdf");
  EXPECT_EQ(ok(*session, "file.exportPdf", {{"path", path}})["pages"], 4);
  quarn_pdf::testing::expect_sound(path);
  const std::string bytes = slurp(path);
  EXPECT_EQ(quarn_pdf::testing::occurrences(bytes, "/Dest ["), 1u);
  // Row 120 is the 30th row of page 3 (45 rows a page): its top is 29
  // rows of 15 points below the top margin.
  EXPECT_NE(bytes.find("/XYZ 50.4 " + quarn_pdf::n(792 - 54 - 29 * 15) + " null]"), std::string::npos);
  EXPECT_NE(bytes.find("/URI (https://example.com/a)"), std::string::npos);
}

// On a right-to-left sheet, printed mirrored, a link jumps to where its
// target cell is printed: column B stands left of column A, both of 48
// points from the right margin at 612 - 50.4 points; the link's own box
// is A1's, at the right.
TEST(PrintLinks, AMirroredPageLinksToTheMirroredCell) {
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  s.right_to_left = true;
  for (std::uint32_t r = 0; r < 150; ++r) s.set_value(r, 0, quarn_core::Value::text("Row " + std::to_string(r + 1)));
  s.set_value(119, 1, quarn_core::Value::number(1));
  s.hyperlinks[{0, 0}] = quarn_model::features::Hyperlink{"#Sheet1!$B$120", std::nullopt, false};
  auto session = open(std::move(wb));
  TempDir dir;
  const std::string path = dir.path("mirrored.pdf");
  ok(*session, "file.exportPdf", {{"path", path}});
  quarn_pdf::testing::expect_sound(path);
  const std::string bytes = slurp(path);
  const float right = 612 - 50.4f;
  EXPECT_NE(bytes.find("/XYZ " + quarn_pdf::n(right - 96) + " " + quarn_pdf::n(792 - 54 - 29 * 15) + " null]"),
            std::string::npos)
      << bytes.substr(bytes.find("/Dest"), 80);
  EXPECT_NE(bytes.find("/Rect [" + quarn_pdf::n(right - 48) + " "), std::string::npos);
}

// The sample workbooks print whole, and a long sheet with a title row cuts
// into pages as the arithmetic says: Letter less its 0.75 inch margins
// holds 912 px, so 45 rows of 20 px on the first page and 44 below the
// repeated title on every other.
TEST(PrintPages, SamplesAndALongSheetWithTitles) {
  TempDir dir;
  for (const char* name : {"budget", "sales", "grades"}) {
    auto wb = sample::build(name);
    ASSERT_TRUE(wb) << name;
    auto session = open(std::move(*wb));
    const std::string path = dir.path(std::string(name) + ".pdf");
    const Json all = ok(*session, "file.printPreview", {{"sheets", "all"}});
    const Json r = ok(*session, "file.exportPdf", {{"path", path}, {"sheets", "all"}});
    EXPECT_EQ(r["pages"], all["pages"]) << name;
    EXPECT_GE(r["pages"].get<int>(), 1) << name;
    quarn_pdf::testing::expect_sound(path);
    if (const auto pages = quarn_pdf::testing::page_count(path)) {
      EXPECT_EQ(*pages, r["pages"].get<int>()) << name;
    }
    if (const auto txt = quarn_pdf::testing::text_of(path)) {
      const Sheet& first = *session->active_doc()->workbook->sheet(0);
      EXPECT_NE(txt->find(display::cell_text(*session->active_doc()->workbook, first, 0, 0)), std::string::npos)
          << name << "\n" << *txt;
    }
  }
  Workbook wb;
  Sheet& s = *wb.sheet_mut(0);
  s.set_value(0, 0, quarn_core::Value::text("Heading"));
  for (std::uint32_t r = 1; r < 10'000; ++r) s.set_value(r, 0, quarn_core::Value::text("Item " + std::to_string(r + 1)));
  s.print.title_rows = std::pair{0u, 0u};
  s.print.footer = "Page &P of &N";
  auto session = open(std::move(wb));
  const std::string path = dir.path("long.pdf");
  const int expected = 1 + (10'000 - 45 + 43) / 44;
  EXPECT_EQ(ok(*session, "file.exportPdf", {{"path", path}})["pages"], expected);
  quarn_pdf::testing::expect_sound(path);
  if (const auto pages = quarn_pdf::testing::page_count(path)) {
    EXPECT_EQ(*pages, expected);
  }
  if (const auto txt = quarn_pdf::testing::text_of(path)) {
    EXPECT_EQ(quarn_pdf::testing::occurrences(*txt, "Heading"), static_cast<std::size_t>(expected));
    EXPECT_NE(txt->find("Item 10000"), std::string::npos);
    EXPECT_NE(txt->find("Page 228 of 228"), std::string::npos);
  }
}

}  // namespace
}  // namespace print_pages_test
}  // namespace quarn_engine::testing
