// Cell pictures in rich data, and the Python part.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xlsx/parts/python_part.h"
#include "xlsx/ooxml/richdata.h"
#include "xlsx/tests/book_support.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/tests/kept_support.h"

namespace quarn_xlsx {
namespace richdata_python_test {

using testing::Book;

// Writes v high byte first, the order PNG uses for its sizes: 8192 is 0x2000 and becomes 00 00 20
// 00.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// Builds the 8-byte signature, the IHDR chunk's length and name, both sizes and 13 zero bytes, 37
// bytes in all. The literal holds NUL bytes, so its length of 16 is passed explicitly; without it
// the string would end at the first NUL.
std::string png(std::uint32_t w, std::uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16) + be32(w) + be32(h) + std::string(13, '\0');
}

// SOI, an APP0 and a DHT segment, then a baseline frame header.
std::string jpeg(std::uint16_t w, std::uint16_t h, bool scan_first = false) {
  // The lengths given with the literals keep the NUL bytes inside them. A segment's length field
  // counts its own two bytes, so 00 04 is followed by two bytes of payload.
  std::string out("\xFF\xD8", 2);
  out += std::string("\xFF\xE0\x00\x04xx", 6);
  // C4 lies among the C0 to CF markers that mostly mean frame headers, so a reader that takes the
  // whole span for frames would read sizes from this table.
  out += std::string("\xFF\xFF\xC4\x00\x03x", 6);  // with a fill byte
  // A start-of-scan marker ahead of the frame header, so the sizes that follow come too late to
  // count.
  if (scan_first) out += std::string("\xFF\xDA\x00\x02", 4);
  out += std::string("\xFF\xC0\x00\x11\x08", 5);
  // JPEG stores the height before the width, each as two bytes with the high one first.
  out += {static_cast<char>(h >> 8), static_cast<char>(h), static_cast<char>(w >> 8), static_cast<char>(w)};
  out += std::string(12, '\0');
  return out;
}

TEST(CellPictures, ImageTypes) {
  using T = std::optional<std::pair<std::string_view, std::string_view>>;
  // The expected values are a MIME type and a file extension; nullopt stands for bytes that are
  // refused.
  const T png_t = std::pair{std::string_view("image/png"), std::string_view("png")};
  const T jpeg_t = std::pair{std::string_view("image/jpeg"), std::string_view("jpeg")};
  // The pixel limit is on the product: 8192 * 1953 = 15,998,976 passes, while one more row gives
  // 16,007,168 and is refused.
  EXPECT_EQ(richdata::image_type(png(8192, 1953)), png_t);
  EXPECT_EQ(richdata::image_type(png(8192, 1954)), std::nullopt);
  // Only 8193 pixels in all, so it is the limit per side that refuses this one.
  EXPECT_EQ(richdata::image_type(png(8193, 1)), std::nullopt);
  EXPECT_EQ(richdata::image_type(png(0, 1)), std::nullopt);
  // The IHDR chunk with its checksum ends at byte 33. With 32 bytes both sizes can still be read,
  // yet the header is incomplete and refused.
  EXPECT_EQ(richdata::image_type(png(1, 1).substr(0, 32)), std::nullopt);
  EXPECT_EQ(richdata::image_type(jpeg(640, 480)), jpeg_t);
  EXPECT_EQ(richdata::image_type(jpeg(640, 480, true)), std::nullopt);
  // The frame marker starts at byte 14 and the height at byte 19, so a cut at 20 leaves half of
  // the height.
  EXPECT_EQ(richdata::image_type(jpeg(640, 480).substr(0, 20)), std::nullopt);
  // The 40 bytes of padding make the input long enough for a header, so the signature is what
  // fails.
  EXPECT_EQ(richdata::image_type("GIF89a" + std::string(40, '\0')), std::nullopt);
}

// A workbook whose rich data names the given images (target, alt text)
// and whose sheet shows value-metadata blocks 1..n in A1, B1, ...
Book picture_book(const std::vector<std::pair<std::string, std::string>>& images, std::string_view types) {
  Book b;
  std::string cells;
  std::string rvs, rels, bks, vbks, image_rels;
  for (std::size_t i = 0; i < images.size(); ++i) {
    // vm counts from 1 while the indexes inside the metadata count from 0. The column is a single
    // letter, so the helper serves at most 26 images. The error value is what a cell shows when
    // its picture can't be loaded.
    cells += fmt::format(R"(<c r="{}1" t="e" vm="{}"><v>#VALUE!</v></c>)", static_cast<char>('A' + i), i + 1);
    // The values match the keys of structure 0 by position: the index of the picture's relation,
    // the origin, and the alt text. The alt text goes in unescaped, so callers must pass text that
    // is valid in XML.
    rvs += fmt::format(R"(<rv s="0"><v>{}</v><v>5</v><v>{}</v></rv>)", i, images[i].second);
    rels += fmt::format(R"(<rel r:id="rId{}"/>)", i + 1);
    // Block i of the future metadata points at rich value i. Doubled braces are how fmt writes a
    // literal brace.
    bks += fmt::format(R"(<bk><extLst><ext uri="{{3e2802c4-a4d2-4d8b-9148-e3be6c30e623}}"><xlrd:rvb i="{}"/></ext></extLst></bk>)", i);
    // t is the 1-based place of the type in metadataTypes and v the 0-based block of the future
    // metadata. The fixed t of 2 means a picture resolves only if XLRICHVALUE stands second in
    // types.
    vbks += fmt::format(R"(<bk><rc t="2" v="{}"/></bk>)", i);
    // Targets are relative to xl/richData, so ../media/a.png names xl/media/a.png.
    image_rels += fmt::format(R"(<Relationship Id="rId{}" Type="http://x/image" Target="{}"/>)", i + 1, images[i].first);
  }
  b.sheet("P", fmt::format("<sheetData><row r=\"1\">{}</row></sheetData>", cells));
  b.rel("sheetMetadata", "metadata.xml");
  b.rel("rdRichValue", "richData/rdrichvalue.xml");
  b.rel("rdRichValueStructure", "richData/rdrichvaluestructure.xml");
  b.rel("richValueRel", "richData/richValueRel.xml");
  b.part("xl/metadata.xml",
         fmt::format(R"(<metadata><metadataTypes count="2">{}</metadataTypes>
             <futureMetadata name="XLRICHVALUE" count="{}">{}</futureMetadata>
             <valueMetadata count="{}">{}</valueMetadata></metadata>)",
                     types, images.size(), bks, images.size(), vbks));
  b.part("xl/richData/rdrichvalue.xml", fmt::format(R"(<rvData count="{}">{}</rvData>)", images.size(), rvs));
  b.part("xl/richData/rdrichvaluestructure.xml",
         R"(<rvStructures count="1"><s t="_localImage"><k n="_rvRel:LocalImageIdentifier" t="i"/>
             <k n="CalcOrigin" t="i"/><k n="Text" t="s"/></s></rvStructures>)");
  b.part("xl/richData/richValueRel.xml", "<richValueRels xmlns:r=\"r\">" + rels + "</richValueRels>");
  b.part("xl/richData/_rels/richValueRel.xml.rels",
         "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" + image_rels +
             "</Relationships>");
  return b;
}

// XLRICHVALUE is second here, to match the t="2" that picture_book writes.
constexpr std::string_view kTwoTypes = R"(<metadataType name="XLDAPR"/><metadataType name="XLRICHVALUE"/>)";

TEST(CellPictures, ReadThroughTheChain) {
  // A1 and B1 agree in target and alt text, C1 differs from them in the alt text alone, D1 names a
  // GIF and E1 a part that is not in the package.
  Book b = picture_book({{"../media/a.png", "one"}, {"../media/a.png", "one"}, {"../media/a.png", "two"},
                         {"../media/gif.png", ""}, {"../media/none.png", ""}},
                        kTwoTypes);
  b.part("xl/media/a.png", png(2, 2));
  b.part("xl/media/gif.png", "GIF89a" + std::string(40, '\0'));
  auto r = testing::open_book(b);
  const auto& s = *r.workbook.sheets.at(0);
  ASSERT_NE(s.picture(0, 0), nullptr);
  EXPECT_EQ(s.picture(0, 0)->alt, "one");
  EXPECT_EQ(s.picture(0, 0)->mime, "image/png");
  // Comparing addresses shows that one record serves both cells, which equal contents would not
  // prove.
  EXPECT_EQ(s.cell_pictures.at({0, 0}).get(), s.cell_pictures.at({0, 1}).get());  // shared
  EXPECT_EQ(s.picture(0, 2)->alt, "two");
  EXPECT_EQ(s.picture(0, 3), nullptr);
  EXPECT_EQ(s.picture(0, 4), nullptr);
  EXPECT_EQ(s.value(0, 3), quarn_core::Value::error(quarn_core::CellError::Value));  // the stored fallback
  const auto& w = r.report.warnings();
  EXPECT_NE(std::find(w.begin(), w.end(),
                      "a cell picture is not a supported PNG/JPEG or exceeds 8192 pixels per side / 16 million "
                      "pixels; kept its scalar fallback"),
            w.end());
  // find compares whole strings, so the text must end after the colon: a missing part adds no
  // detail.
  EXPECT_NE(std::find(w.begin(), w.end(), "missing, damaged or oversized cell picture xl/media/none.png: "), w.end());
}

TEST(CellPictures, BrokenChains) {
  struct Case {
    std::string types;
    std::string warning;  // empty: no picture and no warning about it
  };
  // Without an XLRICHVALUE type the blocks have nothing to resolve to. With two of them the choice
  // would be ambiguous, so no picture is loaded and the report says why.
  const Case cases[] = {
      {R"(<metadataType name="XLDAPR"/>)", ""},
      {R"(<metadataType name="XLRICHVALUE"/><metadataType name="XLRICHVALUE"/>)",
       "duplicate XLRICHVALUE metadata types; cell pictures were not loaded"},
  };
  for (const Case& c : cases) {
    Book b = picture_book({{"../media/a.png", ""}}, c.types);
    b.part("xl/media/a.png", png(2, 2));
    auto r = testing::open_book(b);
    EXPECT_EQ(r.workbook.sheets.at(0)->picture(0, 0), nullptr) << c.types;
    const auto& w = r.report.warnings();
    if (!c.warning.empty()) {
      EXPECT_NE(std::find(w.begin(), w.end(), c.warning), w.end()) << c.types;
    }
  }
  // The metadata types say the rich values are type 1, but the blocks name type 2.
  Book first = picture_book({{"../media/a.png", ""}}, R"(<metadataType name="XLRICHVALUE"/>)");
  first.part("xl/media/a.png", png(2, 2));
  EXPECT_EQ(testing::open_book(first).workbook.sheets.at(0)->picture(0, 0), nullptr);

  // Too many records is an error of the chain, which the import turns into a warning.
  Book many = picture_book({}, kTwoTypes);
  std::string blocks;
  // The blocks are empty, so it is their number that stops the read and not their content.
  for (int i = 0; i < 100001; ++i) blocks += "<bk/>";
  many.part("xl/metadata.xml", fmt::format(R"(<metadata><metadataTypes>{}</metadataTypes>
      <futureMetadata name="XLRICHVALUE">{}</futureMetadata></metadata>)",
                                           kTwoTypes, blocks));
  auto r = testing::open_book(many);
  // The chain's error is wrapped in a warning and the import still gives a workbook.
  EXPECT_EQ(r.report.warnings()[0],
            "cell-picture data could not be read (the file is too large: too many cell-picture metadata records); "
            "scalar fallbacks were retained");
}

// Saves pictures and a dynamic formula together, reads the package back and compares, then adds a
// picture that must make the save fail.
TEST(CellPictures, SaveAndReadBack) {
  quarn_model::Workbook wb;
  auto& s = *wb.sheet_mut(0);
  quarn_model::CellPicture pic;
  const std::string bytes = png(3, 2);
  pic.data.assign(bytes.begin(), bytes.end());
  pic.mime = "image/gif";  // the bytes decide
  pic.alt = "a <b>";
  // A1 and A2 hold the same record, while A3 gets a second record with equal contents. The save
  // writes one media part per record, hence cellImage1 and cellImage2 but no cellImage3.
  const auto shared = quarn_model::PictureRef::make(pic);
  s.set_picture(0, 0, shared);
  s.set_picture(1, 0, shared);
  s.set_picture(2, 0, quarn_model::PictureRef::make(pic));
  // The formula in C1 shares the save with the pictures, so its dynamic flag and the pictures must
  // both survive the round trip.
  auto f = quarn_model::Formula::make("SEQUENCE(2)");
  f.dynamic = true;
  s.set_cell(0, 2, quarn_model::Cell::with_formula(std::move(f)));
  auto saved = write::write_xlsx_named(wb, XlsxKind::Xlsx, std::nullopt);
  ASSERT_TRUE(saved) << saved.error().message();
  auto pkg = Package::open(*saved);
  ASSERT_TRUE(pkg);
  EXPECT_TRUE(pkg->has("xl/media/cellImage1.png") && pkg->has("xl/media/cellImage2.png"));
  EXPECT_FALSE(pkg->has("xl/media/cellImage3.png"));
  // The reserved keys' flags go with the values, as readers of the chain expect.
  auto types = pkg->read("xl/richData/rdRichValueTypes.xml");
  // The read can fail, and it can also succeed without finding the part; both are ruled out before
  // the text is used.
  ASSERT_TRUE(types && *types);
  EXPECT_NE((*types)->find(R"(<key name="_Self"><flag name="ExcludeFromFile" value="1"/>)"), std::string::npos);
  EXPECT_EQ(kept_support::package_faults(kept_support::entries_of(*saved)), std::vector<std::string>{});
  auto back = read::read_xlsx(*saved, nullptr);
  ASSERT_TRUE(back) << back.error().message();
  const auto& r = *back->workbook.sheets.at(0);
  ASSERT_NE(r.picture(0, 0), nullptr);
  // The model said image/gif; the type read back follows the PNG signature.
  EXPECT_EQ(r.picture(0, 0)->mime, "image/png");
  EXPECT_EQ(r.picture(0, 0)->alt, "a <b>");
  EXPECT_EQ(r.picture(0, 0)->data, pic.data);
  EXPECT_EQ(r.cell_pictures.at({0, 0}).get(), r.cell_pictures.at({1, 0}).get());
  ASSERT_NE(r.picture(2, 0), nullptr);
  ASSERT_TRUE(r.cell(0, 2) && r.cell(0, 2)->formula);
  EXPECT_TRUE(r.cell(0, 2)->formula->dynamic);
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(back->report.warnings().empty()) << back->report.warnings().front();

  // Six letters G match no image signature. This one picture in A4 makes the whole save fail,
  // rather than being left out of it.
  pic.data.assign(6, 'G');
  s.set_picture(3, 0, quarn_model::PictureRef::make(pic));
  auto refused = write::write_xlsx_named(wb, XlsxKind::Xlsx, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), IoError::invalid("cell pictures must be PNG/JPEG with at most 8192 pixels per side and 16 "
                                              "million pixels"));
}

TEST(PythonPart, ReadAndWrite) {
  // The scripts cover escaping, an empty one that must keep its place in the list, and plain text.
  const std::vector<std::string> scripts = {"a<b", "", std::string(10, 'x')};
  const std::string part = python_part::write(scripts);
  EXPECT_TRUE(part.find("<pythonScript><code>a&lt;b</code></pythonScript>") != std::string::npos);
  EXPECT_EQ(python_part::file_formula(3, 1), "_xlfn._xlws.PY(3,1)");

  // Puts content into a package as its only part, reached through a relation of the given kind.
  // The pair holds both lists by value, so they outlive the local report.
  auto read = [](std::string_view content, std::string kind = "python") {
    const std::string bytes = testing::zip_of({{"xl/python.xml", std::string(content)}});
    auto pkg = Package::open(bytes);
    ReadReport report;
    const std::vector<Rel> rels = {{"rId1", kind, "xl/python.xml", false}};
    auto in = python_part::read(report, *pkg, rels);
    return std::pair{in.scripts, report.warnings()};
  };
  EXPECT_EQ(read(part).first, scripts);
  // The relation's kind is matched without regard to case but as a whole, so "pythonish" finds no
  // part.
  EXPECT_EQ(read(part, "PYTHON").first, scripts);
  EXPECT_TRUE(read(part, "pythonish").first.empty());
  const std::string code(10000, 'c');
  // Both CR LF and a lone CR come back as LF, and the code of 10,000 characters is cut to its
  // first 8,193.
  EXPECT_EQ(read(python_part::write({{"one\r\ntwo\rthree", code}})).first,
            (std::vector<std::string>{"one\ntwo\nthree", std::string(8193, 'c')}));
  auto wrong_root = read("<scripts><pythonScripts><pythonScript><code>x</code></pythonScript></pythonScripts></scripts>");
  EXPECT_TRUE(wrong_root.first.empty());
  EXPECT_EQ(wrong_root.second,
            std::vector<std::string>{"the Python part has the root <scripts>; Python cells kept only their values"});
  // The script is closed before the unfinished comment breaks the XML, so it is kept and the
  // damage becomes a warning.
  auto damaged = read("<python><pythonScripts><pythonScript><code>x</code></pythonScript><!--");
  EXPECT_EQ(damaged.first, std::vector<std::string>{"x"});
  ASSERT_EQ(damaged.second.size(), 1u);
  // Only the start and end of the warning are compared; the middle is the XML parser's own
  // message.
  EXPECT_TRUE(damaged.second[0].starts_with("the Python part is damaged (the file contains invalid XML: "));
  EXPECT_TRUE(damaged.second[0].ends_with("); kept 1 scripts"));

  python_part::ScriptsIn in;
  EXPECT_FALSE(in.warning());
  in.dropped = 2;
  EXPECT_EQ(in.warning(), "2 Python cell(s) name code the file's Python part doesn't hold (or holds too much of); "
                          "they kept only their values");
}

}  // namespace richdata_python_test
}  // namespace quarn_xlsx
