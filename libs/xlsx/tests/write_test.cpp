/*
 * Tests the building blocks under the workbook writer: relationship lists, the Out collector of
 * parts, shared strings and images, the step that assembles the zip, and number text. Parts go
 * into an Out in whatever order a test likes, `assemble` turns them into archive bytes in a fixed
 * order, and `entries` or Package reads those bytes back. Output must be reproducible, so entry
 * stamps and repeated builds are compared too. The number test stands apart and sets the fast
 * formatter against the general one.
 */
#include "xlsx/ooxml/write.h"

#include <gtest/gtest.h>

#include <zip.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/numtext.h"
#include "xlsx/container/package.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::write {
namespace write_test {
namespace {

// Entry names and DOS stamps of an archive, in directory order.
struct EntryInfo {
  std::string name;
  std::uint16_t method = 0;
  bool stamped_1980 = false;
};

// Reads the archive with libzip rather than with the project's own reader, so the compression
// method and time stamp can be seen. The source borrows `bytes`, which must outlive the call to
// `zip_discard`.
std::vector<EntryInfo> entries(const std::string& bytes) {
  std::vector<EntryInfo> out;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* za = zip_open_from_source(src, ZIP_RDONLY, &err);
  EXPECT_NE(za, nullptr);
  if (za == nullptr) {
    // A failed open leaves the source with the caller, so it is freed here.
    zip_source_free(src);
    return out;
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
    // 1980-01-01 00:00:00 local time, as libzip turns the DOS stamp into time_t.
    struct tm tm {};
    tm.tm_year = 80;
    tm.tm_mday = 1;
    // A negative value lets `mktime` work out daylight saving for that date, so the comparison
    // holds in the local time zone.
    tm.tm_isdst = -1;
    out.push_back({st.name, st.comp_method, st.mtime == mktime(&tm)});
  }
  // Drops the archive without writing; the names were copied into strings before this point.
  zip_discard(za);
  zip_error_fini(&err);
  return out;
}

// One counter numbers the relationships whichever method adds them. `add` builds the type address
// from the short kind, with other bases for vbaProject and core-properties; `add_uri` and
// `add_raw` take the address as given. The ampersands check escaping in both Target and Type.
TEST(WriteRels, IdsTypesAndEscaping) {
  Rels rels;
  EXPECT_EQ(rels.add("worksheet", "worksheets/sheet1.xml"), "rId1");
  EXPECT_EQ(rels.add("vbaProject", "vbaProject.bin"), "rId2");
  EXPECT_EQ(rels.add_external("hyperlink", "http://x/?a=1&b=2"), "rId3");
  EXPECT_EQ(rels.add_uri("http://u/python", "python.xml"), "rId4");
  EXPECT_EQ(rels.add_raw("http://u/t?a&b", "kept.xml", false), "rId5");
  EXPECT_EQ(rels.add("core-properties", "docProps/core.xml"), "rId6");
  EXPECT_EQ(rels.xml(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
            "Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" "
            "Type=\"http://schemas.microsoft.com/office/2006/relationships/vbaProject\" Target=\"vbaProject.bin\"/>"
            "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
            "hyperlink\" Target=\"http://x/?a=1&amp;b=2\" TargetMode=\"External\"/><Relationship Id=\"rId4\" "
            "Type=\"http://u/python\" Target=\"python.xml\"/><Relationship Id=\"rId5\" Type=\"http://u/t?a&amp;b\" "
            "Target=\"kept.xml\"/><Relationship Id=\"rId6\" "
            "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
            "Target=\"docProps/core.xml\"/></Relationships>");
  // With no relationships the root element closes itself.
  EXPECT_EQ(Rels().xml(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>");
}

TEST(WriteOut, SharedStringsImagesAndContentTypes) {
  Out out;
  EXPECT_EQ(out.sst.index("a"), 0u);
  EXPECT_EQ(out.sst.index("A"), 1u);
  // A repeated string gets its first index back but still counts as a use: three calls, two
  // distinct strings.
  EXPECT_EQ(out.sst.index("a"), 0u);
  EXPECT_EQ(out.sst.count(), 3u);
  EXPECT_EQ(out.sst.strings().size(), 2u);

  EXPECT_EQ(out.image_part("png", "PNGDATA"), "image1.png");
  EXPECT_EQ(out.image_part("png", "PNGDATA"), "image1.png");
  // Images are shared only when extension and bytes both match, so the same bytes as jpeg make a
  // new part. The number runs on across extensions: image2.jpeg, then image3.png.
  EXPECT_EQ(out.image_part("jpeg", "PNGDATA"), "image2.jpeg");
  EXPECT_EQ(out.image_part("png", "OTHER"), "image3.png");
  EXPECT_EQ(out.parts.size(), 3u);

  out.default_type("xml", "application/xml");
  out.default_type("png", "image/png");
  // The first type registered for an extension wins, so png stays image/png. The defaults come out
  // sorted by extension, not in the order added.
  out.default_type("png", "image/other");
  out.default_type("jpeg", "image/jpeg");
  out.part("xl/workbook.xml", "application/wb", "<w/>");
  EXPECT_EQ(out.content_types_xml(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<Types "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"><Default Extension=\"jpeg\" "
            "ContentType=\"image/jpeg\"/><Default Extension=\"png\" ContentType=\"image/png\"/><Default "
            "Extension=\"xml\" ContentType=\"application/xml\"/><Override PartName=\"/xl/workbook.xml\" "
            "ContentType=\"application/wb\"/></Types>");
  EXPECT_EQ(person_guid(0), "{00000000-0000-4000-8002-000000000000}");
  // The index goes into the last digits in upper-case hex: 26 is 1A.
  EXPECT_EQ(person_guid(26), "{00000000-0000-4000-8002-00000000001A}");
}

TEST(WriteOut, AssemblesInEntryOrderWithFixedOptions) {
  auto build = [] {
    Out out;
    // The parts are added out of order on purpose. Assembling puts the content types, the
    // relationships and the workbook first and the docProps parts last; within a group the order
    // of adding stays, which is why custom.xml precedes core.xml.
    out.part("docProps/custom.xml", "c", "<c/>");
    out.part("xl/styles.xml", "s", "<s/>");
    out.part("xl/workbook.xml", "w", "<w/>");
    out.part("docProps/core.xml", "c", "<core/>");
    out.part("xl/_rels/workbook.xml.rels", std::nullopt, "<r/>");
    out.part("_rels/.rels", std::nullopt, "<r/>");
    out.part("xl/theme/theme1.xml", "t", std::string(10000, 't'));
    return assemble(out);
  };
  auto bytes = build();
  ASSERT_TRUE(bytes.has_value()) << bytes.error().message();
  std::vector<std::string> names;
  for (const EntryInfo& e : entries(*bytes)) {
    names.push_back(e.name);
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    EXPECT_TRUE(e.stamped_1980) << e.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels",
                                             "xl/workbook.xml", "xl/styles.xml", "xl/theme/theme1.xml",
                                             "docProps/custom.xml", "docProps/core.xml"}));
  // The same content gives the same bytes, and the package reads back.
  EXPECT_EQ(build().value(), *bytes);
  auto pkg = Package::open(*bytes);
  ASSERT_TRUE(pkg.has_value());
  EXPECT_EQ(pkg->read("xl/theme/theme1.xml").value(), std::string(10000, 't'));
}

TEST(WriteOut, RepeatedPartNameFailsTheSave) {
  Out out;
  out.part("xl/a.xml", std::nullopt, "1");
  // Adding a repeated name is accepted here; the error appears when the archive is assembled.
  out.part("xl/a.xml", std::nullopt, "2");
  auto bytes = assemble(out);
  ASSERT_FALSE(bytes.has_value());
  EXPECT_EQ(bytes.error(), IoError::zip("invalid Zip archive: Duplicate filename: xl/a.xml"));
}

// Uses ZipOut directly, so no content types entry is added and the count is truly 0.
TEST(WriteOut, EmptyArchive) {
  auto zip = ZipOut::create();
  ASSERT_TRUE(zip.has_value());
  auto bytes = zip->finish();
  ASSERT_TRUE(bytes.has_value());
  auto pkg = Package::open(*bytes);
  ASSERT_TRUE(pkg.has_value());
  EXPECT_EQ(pkg->entry_count(), 0u);
}

// Cell numbers take a shortcut for values with a few decimals; the text must
// stay the shortest round-trip digits, as the general path gives them.
TEST(WriteNumbers, ShortcutGivesTheShortestRoundTripDigits) {
  // The reference text. Whole numbers come back without a point, so ".0" is added to match the
  // form the cell writer uses.
  const auto general = [](double v) {
    std::string s = quarn_core::numtext::plain_shortest(v);
    if (s.find('.') == std::string::npos) s += ".0";
    return s;
  };
  // A fixed seed gives the same values on each run, so a failure can be repeated.
  std::mt19937_64 rng(20261215);
  std::vector<double> values = {0.25, -0.25, 0.1, 0.3, 0.1 + 0.2, 1e-4, 0.00012, 100003.25, 123456.789, 9.999999999,
                                1125899906842.5, 112589990684.25, 1e15 + 0.5, 0.999999999, 5e-4 + 1e-12};
  for (int i = 0; i < 20000; ++i) {
    const int k = static_cast<int>(rng() % 12);
    const double whole = static_cast<double>(rng() % 100'000'000'000ULL);
    // Makes a decimal with up to 11 places, for example 12345 with k = 3 gives 12.345. The other
    // two thirds of the rounds change or replace this value.
    double v = whole / std::pow(10.0, k);
    if (i % 3 == 1) v = std::nextafter(v, 1e300);  // one step off a short decimal
    if (i % 3 == 2) {
      // Random fraction bits under an exponent field of 1010 to 1049. With the bias of 1023 that
      // spans 2^-13, about 0.00012, to just under 2^27, about 134 million; the sign bit stays 0
      // until the push below.
      const std::uint64_t bits = (rng() % (1ULL << 52)) | (static_cast<std::uint64_t>(1010 + rng() % 40) << 52);
      std::memcpy(&v, &bits, sizeof v);  // any double from about 1e-4 to 1e8
    }
    values.push_back(rng() % 2 ? -v : v);
  }
  for (double v : values) {
    const double mag = std::fabs(v);
    // Leaves out magnitudes outside 1e-4 to 1e16 and whole numbers below 1e15; the comparison with
    // `general` is not made for them.
    if (!(mag >= 1e-4 && mag < 1e16) || (mag < 1e15 && v == std::trunc(v))) continue;
    // Hexfloat prints the exact double, so a mismatch in the last bit can be reproduced.
    ASSERT_EQ(xml::num(v), general(v)) << std::hexfloat << v;
  }
}

}  // namespace
}  // namespace write_test
}  // namespace quarn_xlsx::write
