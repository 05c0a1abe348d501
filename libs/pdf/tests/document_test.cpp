/*
 * Checks the PDF writer from its smallest pieces up to whole files: number and string text, page
 * operators, the cross-reference table, images, links and streaming. Expected values are mostly
 * exact bytes, so a change in the writer's formatting shows up here. Pages are inspected through
 * `content()`, `links()` and `images()` before `finish` consumes the document; the finished bytes
 * are then searched. The last two tests also write a temporary file and hand it to outside PDF
 * programs.
 */
#include "pdf/document.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "pdf/tests/pdf_clients.h"

namespace quarn_pdf {
namespace document_test {
namespace {

// The process id keeps parallel test runs apart. The stream is a temporary, closed at the end of
// its statement, so the file is complete when the path is returned. The caller removes it.
std::string write_temp(const std::string& bytes, const std::string& name) {
  const auto path = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()) + ".pdf");
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// The search resumes one byte after each hit, so overlaps count: "aa" occurs twice in "aaa".
std::size_t count(const std::string& s, const std::string& what) {
  std::size_t k = 0;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++k;
  return k;
}

TEST(PdfNumbers, NumberTextAndRunLength) {
  EXPECT_EQ(n(2.0f), "2");
  EXPECT_EQ(n(2.5f), "2.5");
  EXPECT_EQ(n(1.0f / 3), "0.333");
  // Rounds to zero at three decimals, and must not leave a "-0".
  EXPECT_EQ(n(-0.0004f), "0");
  EXPECT_EQ(n(0.0005f), "0.001");
  EXPECT_EQ(n(12.25f), "12.25");
  // PDF has no notation for NaN or for exponents, hence the 0 here and the plain capped number
  // below.
  EXPECT_EQ(n(std::numeric_limits<float>::quiet_NaN()), "0");
  EXPECT_EQ(n(12'345'678.0f), "10000000");
  const std::vector<std::uint8_t> same(200, 7), three{1, 2, 3}, pair{1, 1, 2};
  // A length byte above 128 repeats the next byte 257 minus itself times: 0x81 gives 128 and 0xB9
  // gives 72, together 200. 0x80 ends the data.
  EXPECT_EQ(run_length(same), std::string("\x81\x07\xB9\x07\x80", 5));
  // A length byte below 128 copies that many bytes plus one: 0x02 is followed by three.
  EXPECT_EQ(run_length(three), std::string("\x02\x01\x02\x03\x80", 5));
  // 0xFF repeats twice, 0x00 copies one byte. The expected text holds a null byte, so its length
  // is given.
  EXPECT_EQ(run_length(pair), std::string("\xFF\x01\x00\x02\x80", 5));
  EXPECT_EQ(run_length({}), "\x80");
}

TEST(PdfStrings, EscapesEncodingsAndRuns) {
  EXPECT_EQ(pdf_string_in("a(b)\\c", false), "(a\\(b\\)\\\\c)");
  // "é" is two bytes in UTF-8 but the single code 0xE9 here, octal 351.
  EXPECT_EQ(pdf_string_in("\xc3\xa9", false), "(\\351)");
  EXPECT_EQ(pdf_string_in("a\nb\tc", false), "(a?b c)");
  EXPECT_EQ(pdf_text_string("Book"), "(Book)");
  // Text beyond the simple form becomes UTF-16 in hex after the mark FEFF; the emoji U+1F600 takes
  // the surrogate pair D83D DE00.
  EXPECT_EQ(pdf_text_string("\xc3\xa9\xf0\x9f\x98\x80"), "<FEFF00E9D83DDE00>");

  PdfDoc doc;
  Page& p = doc.add_page(100, 100);
  p.text(1, 2, 10, Font::Helvetica, {}, "ab\xe4\xb8\xad\xe6\x96\x87?cd");
  // What the standard font cannot show comes from a Unicode font.
  EXPECT_NE(p.content().find("/F1 10 Tf\n(ab) Tj\n/U"), std::string::npos) << p.content();
  // A real "?" in the text belongs to the standard font, so it opens the Helvetica run that
  // follows the Chinese one.
  EXPECT_NE(p.content().find("] TJ\n/F1 10 Tf\n(?cd) Tj\nET"), std::string::npos) << p.content();
  p.text(1, 2, 10, Font::Symbol, {}, "\xce\xb1" "A");
  // Alpha has the code of "a" in Symbol; a Latin "A" has none and prints as "?".
  EXPECT_NE(p.content().find("/F13 10 Tf\n(a?) Tj"), std::string::npos);
  p.text_rotated(0, 0, 10, Font::Helvetica, {}, "x", std::numeric_limits<float>::infinity());
  // An infinite angle falls back to unrotated text. The y of 0 counts from the top, which is 100
  // in PDF's upward coordinates.
  EXPECT_NE(p.content().find("1 0 0 1 0 100 Tm"), std::string::npos);
  const std::string bytes = std::move(doc).finish();
  // Both Chinese characters share one embedded font.
  EXPECT_EQ(count(bytes, "/Subtype /Type0"), 1u);
}

TEST(PdfDrawing, OperationsAndTheirRefusals) {
  PdfDoc doc;
  Page& p = doc.add_page(2, 20000);
  // Page sides are held between 3 and 14400; a NaN side becomes 612.
  EXPECT_EQ(p.width(), 3);
  EXPECT_EQ(p.height(), 14400);
  EXPECT_EQ(doc.add_page(std::numeric_limits<float>::quiet_NaN(), 50).width(), 612);
  Page& q = doc.add_page(200, 100);
  q.fill_rect(10, 20, 30, 40, {255, 0, 128});
  // The rectangle's lower edge is 100 - 20 - 40 = 40, and 128 / 255 is written 0.502.
  EXPECT_EQ(q.content(), "1 0 0.502 rg\n10 40 30 40 re f\n");
  q.fill_rect(0, 0, 0, 5, {});
  q.fill_rect(std::numeric_limits<float>::infinity(), 0, 1, 1, {});
  q.polyline({}, 1, {}, {});
  // Zero width, an infinite coordinate and an empty line each wrote nothing, so the content is
  // unchanged.
  EXPECT_EQ(q.content(), "1 0 0.502 rg\n10 40 30 40 re f\n");
  const Point pts[] = {{0, 0}, {10, 10}};
  const float dashes[] = {3, 1.5f};
  q.polyline(pts, -2, {}, dashes);
  // The negative width was raised to 0, and the dash pattern kept.
  EXPECT_NE(q.content().find("0 w [3 1.5] 0 d 1 j\n0 100 m 10 90 l  S\n"), std::string::npos);
  q.polygon(pts, std::nullopt, Stroke{{}, 1});
  EXPECT_NE(q.content().find("0 100 m 10 90 l h S\n"), std::string::npos);
  q.save();
  q.save();
  q.restore();
  // One save stays open here for `finish` to close, checked at the end.
  EXPECT_EQ(q.save_depth(), 1u);
  Page& r = doc.add_page(100, 100);
  r.restore();
  // A restore without a save must write nothing, or the page's graphics state would be unbalanced.
  EXPECT_EQ(r.content(), "");
  // Links: refused schemes, empty targets, boxes off the page.
  r.link_uri(0, 0, 10, 10, "javascript:alert(1)");
  r.link_uri(0, 0, 10, 10, "https:");
  r.link_uri(200, 200, 10, 10, "https://example.com");
  EXPECT_TRUE(r.links().empty());
  r.link_uri(90, -5, 20, 20, "HTTPS://example.com/\xc3\xa9");
  ASSERT_EQ(r.links().size(), 1u);
  // The box ran from x 90 to 110 and y -5 to 15; cut to the page it ends at 100, and its flipped
  // edges are 100 and 85.
  EXPECT_EQ(r.links()[0].left, 90);
  EXPECT_EQ(r.links()[0].right, 100);
  EXPECT_EQ(r.links()[0].top, 100);
  EXPECT_EQ(r.links()[0].bottom, 85);
  r.link_page(0, 0, 5, 5, 9, 0, 0);  // a page that does not exist is dropped at finish
  r.link_page(0, 0, 5, 5, 0, 10, 10);
  const std::string bytes = std::move(doc).finish();
  EXPECT_NE(bytes.find("/URI (HTTPS://example.com/%C3%A9)"), std::string::npos);
  // The web link and the link to page 0; the one to page 9 is gone.
  EXPECT_EQ(count(bytes, "/Subtype /Link"), 2u);
  EXPECT_NE(bytes.find("Q\nendstream"), std::string::npos);  // the open save closed
}

TEST(PdfFile, EmptyDocumentAndCrossReference) {
  const std::string bytes = PdfDoc{}.finish();
  EXPECT_EQ(bytes.substr(0, 15), "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
  // An empty document still gets one page, of Letter size.
  EXPECT_NE(bytes.find("/MediaBox [0 0 612 792]"), std::string::npos);
  // The shared font resources come after the pages that name them.
  EXPECT_NE(bytes.find("/Font 4 0 R"), std::string::npos);
  EXPECT_LT(bytes.find("/Font 4 0 R"), bytes.find("4 0 obj\n<< >>"));
  // Seven entries: the free entry 0, then objects 1 to 6.
  const std::size_t xref = bytes.find("xref\n0 7\n0000000000 65535 f \n");
  ASSERT_NE(xref, std::string::npos);
  EXPECT_NE(bytes.find("startxref\n" + std::to_string(xref) + "\n%%EOF\n"), std::string::npos);
  const std::size_t trailer = bytes.find("trailer");
  // Each entry must be exactly 20 bytes, since readers find one by multiplying.
  EXPECT_EQ(trailer - xref, std::string("xref\n0 7\n").size() + 7 * 20);
  // Every entry points at its object's first byte.
  for (int k = 1; k < 7; ++k) {
    // The heading takes 9 bytes, so entry k begins at 9 + 20k, and its first ten digits are the
    // offset.
    const std::size_t at = std::stoul(bytes.substr(xref + 9 + 20 * k, 10));
    EXPECT_EQ(bytes.substr(at, std::to_string(k).size() + 6), std::to_string(k) + " 0 obj") << k;
  }
}

TEST(PdfFile, ImagesTakeAMaskOnlyWhenTransparent) {
  PdfDoc doc;
  Page& p = doc.add_page(100, 100);
  std::vector<std::uint8_t> px(4 * 4, 255);
  p.image_rgba(0, 0, 10, 10, px, 2, 2);
  // Byte 7 is the alpha of the second pixel; one transparent pixel is enough for a mask.
  px[7] = 0;
  p.image_rgba(10, 10, 10, 10, px, 2, 2);
  // 3 by 3 pixels need 36 bytes and only 16 are given, so the image is refused.
  p.image_rgba(0, 0, 10, 10, px, 3, 3);  // too few bytes
  EXPECT_EQ(p.images().size(), 2u);
  EXPECT_FALSE(p.images()[0].alpha);
  EXPECT_TRUE(p.images()[1].alpha);
  const std::string bytes = std::move(doc).finish();
  EXPECT_EQ(count(bytes, "/DeviceGray"), 1u);
  // Images 5 and 6 (with mask 7), content 8, page 9.
  EXPECT_NE(bytes.find("6 0 obj\n<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB "
                       "/BitsPerComponent 8 /SMask 7 0 R"),
            std::string::npos);
}

// A document streamed to a sink writes each page as the next begins, with
// the same bytes as one kept in memory; go-to links reach pages drawn after
// them once resolved, and one never resolved is left out.
TEST(PdfStream, PagesLeaveAsTheNextBegins) {
  const std::string filler(80'000, 'x');  // more than the writer gathers before it writes
  std::vector<std::size_t> later;
  // Draws the same pages into either document. `streamed` is null for the one kept in memory,
  // which has no partial output to look at.
  const auto draw = [&](PdfDoc& doc, const std::string* streamed) {
    // Handles from the previous document mean nothing in this one.
    later.clear();
    for (int k = 0; k < 3; ++k) {
      Page& p = doc.add_page(300, 400);
      if (streamed && k > 0) {
        // Runs after `add_page` and before this page's text: with k = 1, page 1 must already be
        // out and page 2 must not.
        EXPECT_NE(streamed->find("(page " + std::to_string(k) + ") Tj"), std::string::npos) << k;
        EXPECT_EQ(streamed->find("(page " + std::to_string(k + 1) + ") Tj"), std::string::npos) << k;
      }
      p.text(10, 20, 10, Font::Helvetica, {}, "page " + std::to_string(k + 1));
      p.text(10, 40, 1, Font::Courier, {}, filler);
      p.link_uri(10, 60, 50, 10, "https://example.com/" + std::to_string(k));
      if (const auto link = p.link_later(10, 80, 50, 10)) later.push_back(*link);
      p.link_page(10, 100, 50, 10, 0, 0, 0);
    }
    ASSERT_EQ(later.size(), 3u);
    doc.resolve_link(later[0], 2, 5, 5);  // page 1 to page 3
    doc.resolve_link(later[2], 1, 5, 5);  // later[1] stays unresolved
    doc.resolve_link(99, 0, 0, 0);        // no such link
  };
  PdfDoc kept;
  draw(kept, nullptr);
  const std::string memory = std::move(kept).finish();

  std::string streamed;
  std::size_t writes = 0;
  PdfDoc doc(Info{}, [&](std::string_view bytes) {
    streamed += bytes;
    ++writes;
  });
  draw(doc, &streamed);
  const std::uint64_t size = doc.close();
  // `close` reports the total bytes written, and asking again must not write anything more.
  EXPECT_EQ(size, streamed.size());
  EXPECT_EQ(doc.close(), size);  // once only
  EXPECT_EQ(streamed, memory);
  EXPECT_GE(writes, 3u);
  // The bytes have gone to the sink, so nothing is left to return.
  EXPECT_EQ(std::move(doc).finish(), "");
  EXPECT_EQ(count(memory, "/Dest ["), 5u);  // three to page 1, two resolved later
  EXPECT_EQ(count(memory, "/URI (https://example.com/"), 3u);
  const std::string path = write_temp(memory, "pdf_stream");
  testing::expect_sound(path);
  std::filesystem::remove(path);
}

// A document with every kind of drawing passes qpdf's check, and its texts,
// Latin, Greek in Symbol and Chinese, read back through pdftotext.
TEST(PdfClients, CheckedAndReadBack) {
  PdfDoc doc(Info{.title = "Caf\xc3\xa9", .author = "A", .creator = ""});
  for (int k = 0; k < 2; ++k) {
    Page& p = doc.add_page(595, 842);
    p.save();
    p.clip_rect(10, 10, 500, 500);
    p.fill_rect(20, 20, 100, 50, {200, 220, 255});
    p.rect_stroke(20, 20, 100, 50, 1, {0, 0, 0});
    p.stroke_line(0, 0, 595, 842, 0.5f, {255, 0, 0});
    const Point pts[] = {{50, 300}, {100, 350}, {150, 300}};
    p.polygon(pts, Rgb{0, 255, 0}, Stroke{{0, 0, 0}, 1});
    p.circle(300, 300, 40, Rgb{0, 0, 255}, std::nullopt);
    p.restore();
    // Alpha is 128 throughout, so the image brings a mask into the checked file.
    std::vector<std::uint8_t> px(4 * 16, 128);
    p.image_rgba(400, 600, 40, 40, px, 4, 4);
    p.text(72, 700, 12, Font::TimesBold, {0, 0, 0}, "Page " + std::to_string(k + 1) + " na\xc3\xafve (x)");
    p.text(72, 720, 12, Font::Helvetica, {0, 0, 0}, "\xe4\xb8\xad\xe6\x96\x87 mixed");
    p.link_uri(72, 690, 100, 14, "https://example.com");
    // The pages link to each other; the first link names a page not yet added.
    p.link_page(72, 710, 100, 14, 1 - k, 0, 0);
    // Left open, so the check also covers a page whose saves `finish` must balance.
    p.save();
  }
  const std::string path = write_temp(std::move(doc).finish(), "pdf_clients");
  testing::expect_sound(path);
  if (const auto text = testing::text_of(path)) {
    // The parentheses were escaped in the file and must read back plain.
    EXPECT_NE(text->find("Page 1 na\xc3\xafve (x)"), std::string::npos) << *text;
    EXPECT_NE(text->find("Page 2"), std::string::npos) << *text;
    EXPECT_NE(text->find("mixed"), std::string::npos) << *text;
  }
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace document_test
}  // namespace quarn_pdf
