#include "xlsx/container/sniff.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "xlsx/container/cfb.h"
#include "xlsx/formats.h"
#include "xlsx/ods/ods.h"
#include "xlsx/xls/xls.h"
#include "xlsx/xlsb/xlsb.h"

namespace sniff_test {
namespace {

using quarn_xlsx::SniffedKind;
using quarn_xlsx::sniff;
using quarn_xlsx::XlsxKind;

using Entries = std::vector<std::pair<std::string, std::string>>;

// A zip archive of the given entries, built in memory.
std::string make_zip(const Entries& entries) {
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &err);
  EXPECT_NE(buffer, nullptr);
  zip_source_keep(buffer);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &err);
  EXPECT_NE(za, nullptr);
  for (const auto& [name, data] : entries) {
    zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
    EXPECT_GE(zip_file_add(za, name.c_str(), s, ZIP_FL_ENC_UTF_8), 0);
  }
  EXPECT_EQ(zip_close(za), 0);
  std::string out;
  EXPECT_EQ(zip_source_open(buffer), 0);
  char chunk[4096];
  zip_int64_t got = 0;
  while ((got = zip_source_read(buffer, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<std::size_t>(got));
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&err);
  return out;
}

const std::string kTypesHead =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)";

std::string content_types(const std::string& main_type) {
  return kTypesHead + R"(<Override PartName="/XL/Workbook.bin" ContentType=")" + main_type + R"("/></Types>)";
}

std::string package_rels(int office_documents) {
  std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (int k = 0; k < office_documents; ++k) {
    rels += "<Relationship Id=\"rId" + std::to_string(k + 1) +
            R"(" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument")"
            R"( Target="xl/workbook.bin"/>)";
  }
  return rels + "</Relationships>";
}

std::string ods_zip(const std::string& mimetype) {
  return make_zip({{"mimetype", mimetype}, {"content.xml", "<office:document-content/>"}});
}

std::string xlsb_zip(const std::string& main_type, int office_documents = 1) {
  return make_zip({{"[Content_Types].xml", content_types(main_type)},
                   {"_rels/.rels", package_rels(office_documents)},
                   {"xl/workbook.bin", std::string("\x83\x01\x00", 3)}});
}

TEST(Sniff, ZipPackages) {
  EXPECT_EQ(sniff(ods_zip("application/vnd.oasis.opendocument.spreadsheet")), SniffedKind::Ods);
  // Another OpenDocument type, or a mimetype with a trailing line feed, is
  // no spreadsheet.
  EXPECT_EQ(sniff(ods_zip("application/vnd.oasis.opendocument.text")), SniffedKind::Xlsx);
  EXPECT_EQ(sniff(ods_zip("application/vnd.oasis.opendocument.spreadsheet\n")), SniffedKind::Xlsx);
  EXPECT_EQ(sniff(make_zip({{"MimeType", "application/vnd.oasis.opendocument.spreadsheet"}})), SniffedKind::Xlsx);

  EXPECT_EQ(sniff(xlsb_zip("application/vnd.ms-excel.sheet.binary.macroEnabled.main")), SniffedKind::Xlsb);
  EXPECT_EQ(sniff(xlsb_zip("application/vnd.ms-excel.main")), SniffedKind::Xlsb);
  EXPECT_EQ(sniff(xlsb_zip("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml")),
            SniffedKind::Xlsx);
  EXPECT_EQ(sniff(xlsb_zip("application/vnd.ms-excel.sheet.binary.macroEnabled.main", 2)), SniffedKind::Xlsx);
  EXPECT_EQ(sniff(xlsb_zip("application/vnd.ms-excel.sheet.binary.macroEnabled.main", 0)), SniffedKind::Xlsx);

  // A damaged package still counts as a package; the reader reports it.
  EXPECT_EQ(sniff(std::string("PK\x03\x04") + "garbage that is no archive"), SniffedKind::Xlsx);
  EXPECT_EQ(sniff(std::string("PK\x05\x06", 4)), SniffedKind::Xlsx);
  // Too short for a signature: the 03 is a control byte.
  EXPECT_EQ(sniff(std::string("PK\x03", 3)), SniffedKind::Unknown);
}

TEST(Sniff, BinaryWorkbookMetadataDetails) {
  const auto xlsb_package = &quarn_xlsx::xlsb::is_xlsb;
  const std::string binary = "application/vnd.ms-excel.sheet.binary.macroEnabled.main";
  // A Default entry matched by extension in another letter case.
  const std::string by_default =
      kTypesHead + R"(<Default Extension="BIN" ContentType=")" + binary + R"("/></Types>)";
  EXPECT_TRUE(xlsb_package(make_zip({{"[Content_Types].xml", by_default}, {"_rels/.rels", package_rels(1)}})));
  // Prefixed root in the right namespace.
  const std::string prefixed =
      R"(<ct:Types xmlns:ct="http://schemas.openxmlformats.org/package/2006/content-types">)"
      R"(<ct:Override PartName="/xl/workbook.bin" ContentType=")" +
      binary + R"("/></ct:Types>)";
  EXPECT_TRUE(xlsb_package(make_zip({{"[Content_Types].xml", prefixed}, {"_rels/.rels", package_rels(1)}})));
  // Strict metadata refusals: root in no namespace, a DOCTYPE, text after
  // the root, a missing relationships part.
  const std::string no_ns = R"(<Types><Override PartName="/xl/workbook.bin" ContentType=")" + binary + R"("/></Types>)";
  EXPECT_FALSE(xlsb_package(make_zip({{"[Content_Types].xml", no_ns}, {"_rels/.rels", package_rels(1)}})));
  EXPECT_FALSE(xlsb_package(
      make_zip({{"[Content_Types].xml", "<!DOCTYPE x>" + content_types(binary)}, {"_rels/.rels", package_rels(1)}})));
  EXPECT_FALSE(xlsb_package(
      make_zip({{"[Content_Types].xml", content_types(binary) + "junk"}, {"_rels/.rels", package_rels(1)}})));
  EXPECT_TRUE(xlsb_package(
      make_zip({{"[Content_Types].xml", content_types(binary) + "\n  "}, {"_rels/.rels", package_rels(1)}})));
  EXPECT_FALSE(xlsb_package(make_zip({{"[Content_Types].xml", content_types(binary)}})));
  // An external officeDocument relationship is no binary workbook.
  const std::string external =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument")"
      R"( Target="xl/workbook.bin" TargetMode="External"/></Relationships>)";
  EXPECT_FALSE(xlsb_package(make_zip({{"[Content_Types].xml", content_types(binary)}, {"_rels/.rels", external}})));
  // A target with "./" and a fragment still names the declared part.
  const std::string dotted =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="r1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument")"
      R"( Target="/./xl/../xl/workbook.bin#frag"/></Relationships>)";
  EXPECT_TRUE(xlsb_package(make_zip({{"[Content_Types].xml", content_types(binary)}, {"_rels/.rels", dotted}})));
}

// ---- compound files -------------------------------------------------------

void put16(std::string& b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>(v >> 8);
}
void put32(std::string& b, std::size_t off, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[off + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

void put_entry(std::string& b, std::size_t off, const std::string& name, std::uint8_t kind, std::uint32_t child) {
  for (std::size_t k = 0; k < name.size(); ++k) put16(b, off + 2 * k, static_cast<std::uint8_t>(name[k]));
  put16(b, off + 64, static_cast<std::uint16_t>(2 * name.size() + 2));
  b[off + 66] = static_cast<char>(kind);
  put32(b, off + 68, 0xFFFFFFFF);
  put32(b, off + 72, 0xFFFFFFFF);
  put32(b, off + 76, child);
  put32(b, off + 116, 0xFFFFFFFE);
}

// A version-3 compound file: the header, one FAT sector (sector 0) and one
// directory sector (sector 1) with the root entry and one stream.
std::string make_compound(const std::string& stream, std::uint8_t kind = 2) {
  std::string b(3 * 512, '\0');
  const std::uint8_t sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  for (std::size_t k = 0; k < 8; ++k) b[k] = static_cast<char>(sig[k]);
  put16(b, 24, 0x3E);
  put16(b, 26, 3);
  put16(b, 28, 0xFFFE);
  put16(b, 30, 9);
  put16(b, 32, 6);
  put32(b, 44, 1);
  put32(b, 48, 1);
  put32(b, 56, 4096);
  put32(b, 60, 0xFFFFFFFE);
  put32(b, 68, 0xFFFFFFFE);
  for (std::size_t k = 0; k < 109; ++k) put32(b, 76 + 4 * k, 0xFFFFFFFF);
  put32(b, 76, 0);
  for (std::size_t k = 0; k < 128; ++k) put32(b, 512 + 4 * k, 0xFFFFFFFF);
  put32(b, 512, 0xFFFFFFFD);
  put32(b, 516, 0xFFFFFFFE);
  put_entry(b, 1024, "Root Entry", 5, 1);
  put_entry(b, 1024 + 128, stream, kind, 0xFFFFFFFF);
  return b;
}

TEST(Sniff, CompoundFiles) {
  EXPECT_EQ(sniff(make_compound("EncryptionInfo")), SniffedKind::Encrypted);
  EXPECT_EQ(sniff(make_compound("encryptedpackage")), SniffedKind::Encrypted);
  EXPECT_EQ(sniff(make_compound("Workbook")), SniffedKind::Xls);
  EXPECT_EQ(sniff(make_compound("WORKBOOK")), SniffedKind::Xls);
  EXPECT_EQ(sniff(make_compound("Book")), SniffedKind::Xls);
  EXPECT_EQ(sniff(make_compound("WordDocument")), SniffedKind::OtherCompound);
  // A storage named Workbook is not the workbook stream.
  EXPECT_EQ(sniff(make_compound("Workbook", 1)), SniffedKind::OtherCompound);

  // The directory chain points outside the file: the lenient walk gives up
  // and the UTF-16 name anywhere in the bytes decides.
  std::string broken = make_compound("EncryptedPackage");
  put32(broken, 48, 40);
  EXPECT_EQ(sniff(broken), SniffedKind::Encrypted);
  std::string broken_xls = make_compound("Workbook");
  put32(broken_xls, 48, 40);
  EXPECT_EQ(sniff(broken_xls), SniffedKind::OtherCompound);

  // A directory that points to itself in the FAT must not loop.
  std::string loop = make_compound("Workbook");
  put32(loop, 516, 1);
  EXPECT_EQ(sniff(loop), SniffedKind::OtherCompound);
  // A root child cycle is bounded too.
  std::string tree = make_compound("Other");
  put32(tree, 1024 + 128 + 68, 1);
  EXPECT_EQ(sniff(tree), SniffedKind::OtherCompound);

  // Only the signature: too short for any header field.
  EXPECT_EQ(sniff(make_compound("Workbook").substr(0, 40)), SniffedKind::OtherCompound);
  auto names = quarn_xlsx::cfb::directory_names(make_compound("Workbook"));
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, (std::vector<std::string>{"Root Entry", "Workbook"}));
}

// Files of the binary formats before BIFF5 are a bare record stream that
// starts with its beginning-of-file record: known by that record, never
// taken for text.
TEST(Sniff, FormatsBeforeBiff5) {
  struct Case {
    std::string bytes;
    SniffedKind kind;
    int version;
  };
  const std::string dimensions("\x00\x02\x08\x00\x00\x00\x05\x00\x00\x00\x03\x00", 12);
  const Case cases[] = {
      {std::string("\x09\x00\x04\x00\x02\x00\x10\x00", 8) + dimensions, SniffedKind::OldXls, 2},
      {std::string("\x09\x02\x06\x00\x00\x00\x10\x00\x00\x00", 10) + dimensions, SniffedKind::OldXls, 3},
      {std::string("\x09\x04\x06\x00\x00\x00\x00\x01\x00\x00", 10) + dimensions, SniffedKind::OldXls, 4},
      // A stream type no such file has, a body too short, a BIFF5 record.
      {std::string("\x09\x04\x06\x00\x00\x00\x07\x00\x00\x00", 10), SniffedKind::Unknown, 0},
      {std::string("\x09\x04\x02\x00\x00\x00", 6), SniffedKind::Unknown, 0},
      {std::string("\x09\x08\x08\x00\x00\x05\x10\x00\x00\x00\x00\x00", 12), SniffedKind::Unknown, 0},
      // A record longer than the bytes.
      {std::string("\x09\x04\x06\x00\x00\x00", 6), SniffedKind::Unknown, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sniff(c.bytes), c.kind);
    EXPECT_EQ(quarn_xlsx::xls::old_biff_version(c.bytes).value_or(0), c.version);
  }
}

// Damaged containers: every truncation and a bounded set of random byte
// changes must give an answer without reading outside the buffer.
TEST(Sniff, DamagedContainersNeverFail) {
  const std::string compound = make_compound("Workbook");
  for (std::size_t n = 0; n <= compound.size(); ++n) (void)sniff(std::string_view(compound).substr(0, n));
  const std::string zip = xlsb_zip("application/vnd.ms-excel.sheet.binary.macroEnabled.main");
  for (std::size_t n = 0; n <= zip.size(); n += 7) (void)sniff(std::string_view(zip).substr(0, n));

  std::mt19937 rng(20261215);
  for (const std::string* original : {&compound, &zip}) {
    for (int round = 0; round < 300; ++round) {
      std::string b = *original;
      const int changes = 1 + static_cast<int>(rng() % 8);
      for (int k = 0; k < changes; ++k) {
        // Keep the signature so the container readers are reached.
        const std::size_t at = 8 + rng() % (b.size() - 8);
        b[at] = static_cast<char>(rng() & 0xFF);
      }
      const SniffedKind kind = sniff(b);
      if (original == &compound) {
        EXPECT_TRUE(kind == SniffedKind::Xls || kind == SniffedKind::OtherCompound || kind == SniffedKind::Encrypted);
      } else {
        EXPECT_TRUE(kind == SniffedKind::Xlsx || kind == SniffedKind::Xlsb);
      }
    }
  }
}

TEST(Sniff, TextAndUnknown) {
  struct Case {
    std::string bytes;
    SniffedKind kind;
  };
  std::string five_controls(100, 'a');
  for (int k = 0; k < 5; ++k) five_controls[static_cast<std::size_t>(10 * k)] = '\x01';
  std::string six_controls = five_controls;
  six_controls[99] = '\x02';
  std::string long_text(4096, 'x');
  long_text += std::string("\x00\x01\x02\x03", 4);
  std::string nul_inside(4000, 'x');
  nul_inside[3999] = '\0';
  const Case cases[] = {
      {"", SniffedKind::Unknown},
      {"a,b,c\r\n1,2,3\n\ttab\f\v", SniffedKind::Text},
      {five_controls, SniffedKind::Text},
      {six_controls, SniffedKind::Unknown},
      {long_text, SniffedKind::Text},
      {nul_inside, SniffedKind::Unknown},
      {std::string("\xFF\xFE" "a\0b\0", 6), SniffedKind::Text},
      {std::string("\xFE\xFF\0a", 4), SniffedKind::Text},
      {"\xEF\xBB\xBF\x01\x01", SniffedKind::Text},
      {"caf\xC3\xA9;\xE9t\xE9", SniffedKind::Text},
      {"\x7F\x7F", SniffedKind::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff(c.bytes), c.kind) << testing::PrintToString(c.bytes);
}

// Every kind the sniffer gives but Unknown has one row, and exactly the
// four workbook formats have a reader, which is the format's own.
TEST(FormatTable, OneRowPerKindWithItsReader) {
  const SniffedKind all[] = {SniffedKind::Xlsx,      SniffedKind::Xlsb, SniffedKind::Ods,
                             SniffedKind::Text,      SniffedKind::Encrypted, SniffedKind::Xls,
                             SniffedKind::OtherCompound, SniffedKind::OldXls};
  EXPECT_EQ(quarn_xlsx::formats().size(), std::size(all));
  for (SniffedKind kind : all) {
    const quarn_xlsx::Format* f = quarn_xlsx::format_of(kind);
    ASSERT_NE(f, nullptr) << static_cast<int>(kind);
    EXPECT_EQ(f->kind, kind);
    const bool workbook = kind == SniffedKind::Xlsx || kind == SniffedKind::Xlsb || kind == SniffedKind::Ods ||
                          kind == SniffedKind::Xls;
    EXPECT_EQ(f->read != nullptr, workbook) << f->name;
  }
  EXPECT_EQ(quarn_xlsx::format_of(SniffedKind::Unknown), nullptr);

  const quarn_xlsx::IsKnownName any = [](std::string_view) { return true; };
  // A damaged OpenDocument package read through its row fails as its own
  // reader fails.
  const std::string ods = ods_zip("application/vnd.oasis.opendocument.spreadsheet");
  ASSERT_EQ(sniff(ods), SniffedKind::Ods);
  auto through_table = quarn_xlsx::format_of(SniffedKind::Ods)->read(ods, any);
  auto direct = quarn_xlsx::ods::read_ods(ods);
  ASSERT_EQ(through_table.has_value(), direct.has_value());
  if (!direct) {
    EXPECT_EQ(through_table.error().message(), direct.error().message());
  }
  const std::string damaged = std::string("PK\x03\x04") + "garbage that is no archive";
  auto xlsx = quarn_xlsx::format_of(sniff(damaged))->read(damaged, any);
  ASSERT_FALSE(xlsx.has_value());
  EXPECT_FALSE(xlsx.error().message().empty());
}

TEST(XlsxKindFromPath, Extensions) {
  struct Case {
    const char* path;
    XlsxKind::Value kind;
  };
  const Case cases[] = {
      {"Book.XLSM", XlsxKind::Xlsm}, {"dir/t.xltx", XlsxKind::Xltx}, {"t.XlTm", XlsxKind::Xltm},
      {"book.xlsx", XlsxKind::Xlsx}, {"book", XlsxKind::Xlsx},       {".xlsm", XlsxKind::Xlsx},
      {"..", XlsxKind::Xlsx},        {"a.xlsm/b", XlsxKind::Xlsx},   {"x.\xFF", XlsxKind::Xlsx},
      {"..xlsm", XlsxKind::Xlsm},
  };
  for (const auto& c : cases) EXPECT_EQ(XlsxKind::from_path(c.path), c.kind) << c.path;
}

}  // namespace
}  // namespace sniff_test
