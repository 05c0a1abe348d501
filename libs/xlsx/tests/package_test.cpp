#include "xlsx/container/package.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "xlsx/container/binary.h"
#include "xlsx/tests/zip_support.h"
#include "xlsx/ooxml/write.h"

namespace quarn_xlsx {
namespace package_test {
namespace {

using package::normalize;
using package::rels_name;
using package::rels_source;
using package::resolve;
using package::split_dir;
using package::stored_key;
using package::uri;
using testing::StoredEntry;
using testing::entry;
using testing::stored_zip;

StoredEntry with_crc(StoredEntry e, std::uint32_t crc) {
  e.crc = crc;
  return e;
}

StoredEntry declaring(StoredEntry e, std::uint32_t size) {
  e.declared_size = size;
  return e;
}

// A deflated package of the given parts, written by ZipOut.
std::string deflated(const std::vector<std::pair<std::string, std::string>>& parts) {
  auto zip = ZipOut::create();
  EXPECT_TRUE(zip.has_value());
  for (const auto& [name, data] : parts) EXPECT_TRUE(zip->add(name, data).has_value()) << name;
  auto bytes = zip->finish();
  EXPECT_TRUE(bytes.has_value());
  return bytes.value_or("");
}

Package open(const std::string& bytes) {
  auto pkg = Package::open(bytes);
  EXPECT_TRUE(pkg.has_value()) << (pkg ? "" : pkg.error().message());
  return std::move(*pkg);
}

std::string read_ok(Package& pkg, std::string_view name) {
  auto r = pkg.read(name);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  EXPECT_TRUE(r && r->has_value());
  return r && *r ? **r : std::string();
}

// The package of the parts written on each number of threads.
std::vector<std::string> on_threads(std::initializer_list<std::size_t> counts,
                                    const std::vector<std::pair<std::string, std::string>>& parts) {
  std::vector<std::string> archives;
  for (std::size_t threads : counts) {
    auto zip = ZipOut::create(threads);
    EXPECT_TRUE(zip.has_value());
    if (!zip) break;
    for (const auto& [name, data] : parts) EXPECT_TRUE(zip->add(name, data).has_value()) << name;
    auto bytes = zip->finish();
    EXPECT_TRUE(bytes.has_value());
    archives.push_back(bytes.value_or(""));
  }
  return archives;
}

// Patches a 32-bit little-endian field.
void patch32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) b[at + static_cast<std::size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

TEST(PackageNames, ResolveNormalizeSplit) {
  struct Case {
    std::string_view folder, target, want;
  } cases[] = {
      {"xl", "worksheets/sheet1.xml", "xl/worksheets/sheet1.xml"},
      {"xl/worksheets", "../drawings/drawing1.xml", "xl/drawings/drawing1.xml"},
      {"xl", "/xl/styles.xml", "xl/styles.xml"},
      {"xl", "../../../x.xml", "x.xml"},
      {"xl", "", "xl"},
      {"xl", "#Sheet1!A1", "xl"},
      {"xl", "book.xlsx#Sheet1!A1", "xl/book.xlsx"},
      {"xl", "media\\Image1.PNG", "xl/media/Image1.PNG"},
      {"", "./a//b/./c.xml", "a/b/c.xml"},
      // Percent escapes are decoded after the fragment is cut; a decoded
      // "/" separates segments, a malformed escape stays as written.
      {"xl/worksheets", "sheet%201.xml", "xl/worksheets/sheet 1.xml"},
      {"", "a%2Fb.xml", "a/b.xml"},
      {"", "a%2", "a%2"},
      {"", "a%zz%", "a%zz%"},
      {"", "a.xml#x%41", "a.xml"},
      {"", "a%23b.xml", "a#b.xml"},
      {"xl", "%2E%2E/x.xml", "x.xml"},
      {"", "caf%C3%A9.xml", "caf\xC3\xA9.xml"},
      // Escapes that spell no UTF-8 stay as written: two such names would
      // otherwise decode alike and one part would be read for the other.
      {"", "bad%FF.xml", "bad%FF.xml"},
      {"", "bad%FE.xml", "bad%FE.xml"},
      {"", "caf%C3%A9%FF.xml", "caf%C3%A9%FF.xml"},
      {"", "bad\xFF%41.xml", "bad\xEF\xBF\xBD" "A.xml"},  // ill-formed bytes as written are repaired
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.folder, c.target), c.want) << c.folder << " + " << c.target;

  EXPECT_EQ(normalize("/XL\\Worksheets\\Sheet1.XML"), "xl/worksheets/sheet1.xml");
  EXPECT_EQ(normalize("//a/\xC3\x89.xml"), "a/\xC3\x89.xml");  // only ASCII letters fold
  EXPECT_EQ(normalize("a%20b.xml"), "a%20b.xml");              // a part name is not decoded again
  EXPECT_EQ(stored_key("/XL/A%20B.xml"), "xl/a b.xml");
  EXPECT_NE(stored_key("a%FE.xml"), stored_key("a%FF.xml"));
  EXPECT_EQ(split_dir("/xl/worksheets/sheet1.xml"), std::make_pair(std::string_view("xl/worksheets"), std::string_view("sheet1.xml")));
  EXPECT_EQ(split_dir("workbook.xml"), std::make_pair(std::string_view(), std::string_view("workbook.xml")));

  // What the writer puts in a Target or PartName reads back as the name.
  EXPECT_EQ(uri("xl/embeddings/Sheet 1 #2%.bin"), "/xl/embeddings/Sheet%201%20%232%25.bin");
  EXPECT_EQ(uri("/xl/media/caf\xC3\xA9.png"), "/xl/media/caf\xC3\xA9.png");
  for (std::string_view name : {"xl/a b.xml", "xl/100%.xml", "xl/a#b?c.xml", "xl/x\\y.xml"})
    EXPECT_EQ(normalize(resolve("xl/worksheets", uri(name))), normalize(name)) << name;

  EXPECT_EQ(rels_name("xl/workbook.xml"), "xl/_rels/workbook.xml.rels");
  EXPECT_EQ(rels_name("/xl/worksheets/sheet1.xml"), "xl/worksheets/_rels/sheet1.xml.rels");
  EXPECT_EQ(rels_name("a.xml"), "_rels/a.xml.rels");
  EXPECT_EQ(rels_name(""), "_rels/.rels");
  struct Source {
    std::string_view key;
    std::optional<std::pair<std::string_view, std::string_view>> want;  // folder, source
  } sources[] = {
      {"xl/_rels/workbook.xml.rels", std::pair{"xl", "xl/workbook.xml"}},
      {"_rels/.rels", std::pair{"", ""}},
      {"xl/foo_rels/a.xml.rels", std::pair{"xl/foo", "xl/foo/a.xml"}},
      {"xl/a.rels", std::nullopt},
      {"a.rels", std::nullopt},
  };
  for (const Source& c : sources) {
    const auto got = rels_source(c.key);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.key;
    if (got) {
      EXPECT_EQ(std::pair(std::string_view(got->folder), std::string_view(got->source)), *c.want) << c.key;
    }
  }
}

// An entry stored with escapes and one stored plain are both found by the
// part name a target decodes to.
TEST(Package, EntriesAreFoundWhetherTheirNamesAreEscapedOrNot) {
  const std::string bytes =
      stored_zip({entry("xl/worksheets/sheet%201.xml", "escaped"), entry("xl/sheet 2.xml", "plain")});
  Package pkg = open(bytes);
  EXPECT_EQ(read_ok(pkg, resolve("xl/worksheets", "sheet%201.xml")), "escaped");
  EXPECT_EQ(read_ok(pkg, resolve("xl", "sheet%202.xml")), "plain");
  EXPECT_EQ(read_ok(pkg, resolve("xl", "sheet 2.xml")), "plain");
}

TEST(Package, FindsPartsByAnySpellingAndKeepsTheFirstOfTwins) {
  std::string bytes = stored_zip({entry("xl/Styles.xml", "first"), entry("XL/styles.xml", "second")});
  Package pkg = open(bytes);
  EXPECT_TRUE(pkg.has("/xl/STYLES.xml"));
  EXPECT_EQ(read_ok(pkg, "XL/styles.xml"), "first");
  EXPECT_EQ(read_ok(pkg, "xl\\styles.XML"), "first");
  auto missing = pkg.read("xl/none.xml");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  EXPECT_EQ(pkg.used(), 10u);
}

TEST(Package, EntryCapIsInclusive) {
  auto at_cap = Package::open(testing::many_entries_zip(200'000));
  ASSERT_TRUE(at_cap.has_value()) << at_cap.error().message();
  EXPECT_EQ(at_cap->entry_count(), 200'000u);
  auto over = Package::open(testing::many_entries_zip(200'001));
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), IoError::too_large("200001 zip entries"));
}

TEST(Package, DamagedArchivesAreZipErrors) {
  const std::string good = stored_zip({entry("a.xml", "<a/>"), entry("b.xml", "<b/>")});
  // Not a zip, and an archive whose end record is cut off.
  for (const std::string& bad : {std::string("PK\x03\x04 garbage"), good.substr(0, good.size() - 10)}) {
    auto pkg = Package::open(bad);
    ASSERT_FALSE(pkg.has_value());
    EXPECT_EQ(pkg.error().kind(), IoError::Kind::Zip);
    EXPECT_TRUE(pkg.error().detail().starts_with("invalid Zip archive: ")) << pkg.error().detail();
  }
  // The central directory cut short while its end record still stands.
  std::string truncated = good;
  const std::size_t cd = truncated.find("PK\x01\x02");
  truncated.erase(cd + 10, 20);
  auto pkg = Package::open(truncated);
  ASSERT_FALSE(pkg.has_value());
  EXPECT_EQ(pkg.error().kind(), IoError::Kind::Zip);
}

TEST(Package, ChecksumMismatchSpendsTheBudget) {
  std::string bytes = stored_zip({with_crc(entry("a.xml", "<a>hello</a>"), 0x12345678u),
                                  entry("b.xml", "<b/>"), entry("empty.xml", "")});
  Package pkg = open(bytes);
  auto r = pkg.read("a.xml");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), IoError::Kind::Zip);
  EXPECT_TRUE(r.error().detail().starts_with("a.xml: invalid Zip archive: ")) << r.error().detail();
  EXPECT_EQ(pkg.used(), package::kPackageBudget);
  // Every later part with content now passes the budget.
  auto b = pkg.read("b.xml");
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error(), IoError::too_large("package expands to more than 1 GB"));
  // Empty parts still read as empty.
  EXPECT_EQ(read_ok(pkg, "empty.xml"), "");
}

TEST(Package, OptionalReadOfADamagedPartChargesItsAllowanceOnly) {
  std::string bytes = stored_zip({with_crc(entry("a.xml", "<a>hello</a>"), 1u), entry("b.xml", "<b/>")});
  Package pkg = open(bytes);
  auto r = pkg.read_optional_limited("a.xml", 1000);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(pkg.used(), 1001u);
  EXPECT_EQ(read_ok(pkg, "b.xml"), "<b/>");
}

TEST(Package, LocalHeaderThatDisagreesWithTheDirectory) {
  // A local header naming another file, or another compression method: the
  // directory is what counts, and nothing crashes whatever libzip decides.
  StoredEntry renamed = entry("a.xml", "<a/>"), remethod = entry("a.xml", "<a/>");
  renamed.local_name = "zz.xml";
  remethod.local_method = 8;
  for (const StoredEntry& e : {renamed, remethod}) {
    const std::string bytes = stored_zip({e});
    Package pkg = open(bytes);
    auto r = pkg.read("a.xml");
    if (r.has_value()) {
      ASSERT_TRUE(r->has_value());
      EXPECT_EQ(**r, "<a/>");
    } else {
      EXPECT_EQ(r.error().kind(), IoError::Kind::Zip);
      EXPECT_TRUE(r.error().detail().starts_with("a.xml: ")) << r.error().detail();
    }
  }
}

TEST(Package, DeclaredSizeOverTheCapIsRefusedBeforeReading) {
  std::string bytes = stored_zip({declaring(entry("big.xml", "<a/>"), 600'000'000u)});
  Package pkg = open(bytes);
  auto r = pkg.read("big.xml");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), IoError::too_large("big.xml expands to 600000000 bytes"));
  // The error names the part as it was asked for, so nobody need look again.
  ASSERT_TRUE(r.error().part());
  EXPECT_EQ(r.error().part()->name, "big.xml");
  EXPECT_EQ(r.error().part()->size, 600'000'000u);
  EXPECT_EQ(pkg.used(), 0u);
}

// A deflated part that is damaged fails as the zip library tells its
// damage: data that does not inflate at once, data that inflates to other
// bytes than its checksum or ends early once it has been read.
TEST(Package, DamagedDeflatedPartsFailAsTheirDamage) {
  std::mt19937 rng(7);
  std::string text;
  while (text.size() < (200u << 10)) text += "<c r=\"A" + std::to_string(rng() % 100000) + "\"/>";
  const std::string good = deflated({{"a.xml", text}});
  const std::size_t local = good.find("PK\x03\x04");
  const std::size_t central = good.find("PK\x01\x02");
  ASSERT_NE(local, std::string::npos);
  ASSERT_NE(central, std::string::npos);
  const std::size_t data = local + 30 + binary::le16(good, local + 26) + binary::le16(good, local + 28);
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    const char* detail;
  };
  const std::vector<Case> cases = {
      {"another checksum",
       [&](std::string& b) {
         patch32(b, local + 14, binary::le32(good, local + 14) ^ 1u);
         patch32(b, central + 16, binary::le32(good, central + 16) ^ 1u);
       },
       "a.xml: invalid Zip archive: CRC error"},
      // The first block of a reserved type.
      {"data that does not inflate", [&](std::string& b) { b[data] = static_cast<char>(0xFF); },
       "a.xml: invalid Zip archive: Zlib error: data error"},
      {"data cut short",
       [&](std::string& b) {
         patch32(b, local + 18, binary::le32(good, local + 18) / 2);
         patch32(b, central + 20, binary::le32(good, central + 20) / 2);
       },
       "a.xml: invalid Zip archive: CRC error"},
  };
  Package clean = open(good);
  EXPECT_EQ(read_ok(clean, "a.xml"), text);
  for (const Case& c : cases) {
    std::string bytes = good;
    c.damage(bytes);
    Package pkg = open(bytes);
    auto whole = pkg.read("a.xml");
    ASSERT_FALSE(whole.has_value()) << c.what;
    EXPECT_EQ(whole.error().detail(), c.detail) << c.what;
    Package again = open(bytes);
    auto pieces = again.read_pieces("a.xml", package::kPartCap, [](std::string_view) { return true; });
    ASSERT_FALSE(pieces.has_value()) << c.what;
    EXPECT_EQ(pieces.error().detail(), c.detail) << c.what;
  }
}

TEST(Package, PartThatInflatesPastItsDeclaredSizeStopsAtTheCap) {
  // Deflated from 1 MiB, then the headers claim 10 bytes.
  std::string bytes = deflated({{"bomb.xml", std::string(1 << 20, 'a')}});
  for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4))
    patch32(bytes, at + 22, 10);
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4))
    patch32(bytes, at + 24, 10);
  Package pkg = open(bytes);
  auto r = pkg.read_limited("bomb.xml", 4096);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), IoError::too_large("bomb.xml expands to more than 4096 bytes"));
  ASSERT_TRUE(r.error().part());
  EXPECT_EQ(r.error().part()->size, 4097u);
  EXPECT_EQ(pkg.used(), package::kPackageBudget);
}

// A part read in pieces: the pieces make the part, under the same guards.
TEST(Package, PiecesOfAPartKeepTheGuardsOfAWholeRead) {
  std::string text;
  for (std::uint64_t i = 0; text.size() < (3u << 20); ++i) text += std::to_string(i * 7919) + ",";
  std::string bomb = deflated({{"big.xml", text}, {"bomb.xml", std::string(1 << 20, 'a')}});
  for (std::size_t at = bomb.find("bomb.xml"); at != std::string::npos; at = bomb.find("bomb.xml", at + 8)) {
    // The local header's sizes sit 4 bytes before its name, the directory's 18.
    const bool local = bomb.compare(at - 30, 4, "PK\x03\x04") == 0;
    patch32(bomb, at - (local ? 8 : 22), 10);
  }
  Package pkg = open(bomb);
  std::string joined;
  std::size_t calls = 0;
  auto collect = [&](std::string_view piece) {
    joined += piece;
    ++calls;
    return true;
  };
  ASSERT_EQ(pkg.read_pieces("big.xml", package::kPartCap, collect), true);
  EXPECT_EQ(joined, text);
  EXPECT_GE(calls, 3u);
  EXPECT_EQ(pkg.used(), text.size());
  EXPECT_EQ(pkg.read_pieces("none.xml", package::kPartCap, collect), false);
  auto over = pkg.read_pieces("bomb.xml", 4096, collect);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), IoError::too_large("bomb.xml expands to more than 4096 bytes"));
  EXPECT_EQ(pkg.used(), package::kPackageBudget);

  const std::string bad_bytes = stored_zip({with_crc(entry("a.xml", "<a>hello</a>"), 0x12345678u)});
  Package damaged = open(bad_bytes);
  auto bad = damaged.read_pieces("a.xml", package::kPartCap, collect);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), IoError::Kind::Zip);
  EXPECT_EQ(damaged.used(), package::kPackageBudget);
}

// Parts declared 4 MiB or more are inflated ahead on a thread of their own:
// the pieces are a MiB after two short ones (its reader starts at once),
// and the count of bytes used and every guard stay those of the plain loop.
TEST(Package, LongPartsReadAheadKeepTheGuards) {
  std::string text;
  for (std::uint64_t i = 0; text.size() < (9u << 20); ++i) text += std::to_string(i * 104729 % 999983) + ";";
  std::string lying_text;
  for (std::uint64_t i = 0; lying_text.size() < (8u << 20); ++i) lying_text += std::to_string(i * 31) + ",";
  std::string bytes = deflated({{"long.xml", text}, {"lying.xml", lying_text}});
  // Both headers of lying.xml claim 5 MiB: the local header's size sits 4
  // bytes before its name, the directory's 18.
  for (std::size_t at = bytes.find("lying.xml"); at != std::string::npos; at = bytes.find("lying.xml", at + 9)) {
    const bool local = bytes.compare(at - 30, 4, "PK\x03\x04") == 0;
    patch32(bytes, at - (local ? 8 : 22), 5u << 20);
  }
  Package pkg = open(bytes);
  std::string joined;
  std::vector<std::size_t> sizes;
  ASSERT_EQ(pkg.read_pieces("long.xml", package::kPartCap,
                            [&](std::string_view piece) {
                              joined += piece;
                              sizes.push_back(piece.size());
                              return true;
                            }),
            true);
  EXPECT_EQ(joined, text);
  ASSERT_EQ(sizes.size(), 11u);
  EXPECT_EQ(sizes[0], std::size_t{64} << 10);
  EXPECT_EQ(sizes[1], std::size_t{256} << 10);
  EXPECT_EQ(sizes[2], std::size_t{1} << 20);
  EXPECT_EQ(pkg.used(), text.size());

  // Stopped after two pieces, the part counts what was taken.
  std::size_t taken = 0, calls = 0;
  ASSERT_EQ(pkg.read_pieces("long.xml", package::kPartCap,
                            [&](std::string_view piece) {
                              taken += piece.size();
                              return ++calls < 2;
                            }),
            true);
  EXPECT_EQ(calls, 2u);
  EXPECT_EQ(pkg.used(), text.size() + taken);

  const std::size_t cap = 6u << 20;
  auto lying = pkg.read_pieces("lying.xml", cap, [](std::string_view) { return true; });
  ASSERT_FALSE(lying.has_value());
  EXPECT_EQ(lying.error(), IoError::too_large("lying.xml expands to more than 6291456 bytes"));
  ASSERT_TRUE(lying.error().part());
  EXPECT_EQ(lying.error().part()->name, "lying.xml");
  EXPECT_EQ(lying.error().part()->size, cap + 1);
  EXPECT_EQ(pkg.used(), package::kPackageBudget);

  // A stored entry whose checksum is wrong fails at its end as damaged.
  const std::string bad_bytes = stored_zip({with_crc(entry("bad.xml", std::string(5u << 20, 'b')), 0x12345678u)});
  Package damaged = open(bad_bytes);
  auto bad = damaged.read_pieces("bad.xml", package::kPartCap, [](std::string_view) { return true; });
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), IoError::Kind::Zip);
  EXPECT_EQ(damaged.used(), package::kPackageBudget);
}

TEST(Package, PartsTogetherPastTheBudget) {
  // Two damaged optional reads charge their allowances plus one byte each,
  // bringing the package to 198 bytes short of its budget without
  // inflating a gigabyte; then real parts cross the line.
  const std::string bytes = stored_zip({with_crc(entry("bad", "x"), 7u), entry("small", std::string(100, 's')),
                                        entry("large", std::string(200, 'l')), entry("empty", "")});
  Package pkg = open(bytes);
  ASSERT_FALSE(pkg.read_optional_limited("bad", package::kPartCap).has_value());
  ASSERT_FALSE(pkg.read_optional_limited("bad", package::kPartCap - 200).has_value());
  EXPECT_EQ(pkg.used(), package::kPackageBudget - 198);
  EXPECT_EQ(read_ok(pkg, "small"), std::string(100, 's'));
  auto over = pkg.read("large");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), IoError::too_large("package expands to more than 1 GB"));
  EXPECT_FALSE(over.error().part());  // no one part is to blame
  EXPECT_EQ(pkg.used(), package::kPackageBudget);
  auto again = pkg.read("small");
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), IoError::too_large("package expands to more than 1 GB"));
  // A second damaged optional read never takes the count past the budget.
  ASSERT_FALSE(pkg.read_optional_limited("bad", package::kPartCap).has_value());
  EXPECT_EQ(pkg.used(), package::kPackageBudget);
}

// A part longer than one piece is deflated piece by piece: the archive is
// the same for one thread as for several, and reads back whole, also where
// a piece's text repeats what lies just before it.
TEST(ZipOut, LongPartsGiveTheSameBytesOnAnyNumberOfThreads) {
  std::string text;
  std::uint32_t x = 12345;
  while (text.size() < 3 * package::kDeflatePiece + 777) {
    x = x * 1103515245u + 12345u;
    text += fmt::format("<c r=\"A{}\"><v>{}</v></c>", text.size() % 9973, x >> 20);
  }
  const std::vector<std::pair<std::string, std::string>> parts = {
      {"small.xml", "<a/>"}, {"long.xml", text}, {"exact.xml", text.substr(0, package::kDeflatePiece * 2)}};
  const std::vector<std::string> archives = on_threads({1, 3, 8}, parts);
  ASSERT_EQ(archives.size(), 3u);
  EXPECT_EQ(archives[0], archives[1]);
  EXPECT_EQ(archives[0], archives[2]);
  EXPECT_LT(archives[0].size(), text.size() / 2);
  Package pkg = open(archives[0]);
  for (const auto& [name, data] : parts) EXPECT_EQ(read_ok(pkg, name), data) << name;
}

// Many parts of every kind of length (empty, small, around a piece, several
// pieces) are deflated side by side: the archive is the same for any number
// of threads, and every part reads back whole.
TEST(ZipOut, ManyPartsGiveTheSameBytesOnAnyNumberOfThreads) {
  std::mt19937 rng(20261216);
  const std::size_t piece = package::kDeflatePiece;
  const std::size_t stretch = package::kDeflateStretch;
  const std::vector<std::size_t> lengths = {0,         1,         4096,      piece - 1,           piece,
                                            piece + 1, 2 * piece, 100'000,   700'000,             3 * piece + 12345,
                                            5 * stretch - 1,      5 * stretch, 5 * stretch + 1};
  std::vector<std::pair<std::string, std::string>> parts;
  for (std::size_t i = 0; i < lengths.size() + 6; ++i) {
    const std::size_t n = i < lengths.size() ? lengths[i] : rng() % (2 * piece);
    std::string text;
    text.reserve(n + 64);
    while (text.size() < n) {
      // Rows that repeat with small changes, now and then a run of noise.
      if (rng() % 16 == 0) {
        for (int k = 0; k < 200; ++k) text += static_cast<char>(rng() % 256);
      } else {
        text += fmt::format("<row r=\"{}\"><c r=\"B{}\" t=\"s\"><v>{}</v></c></row>", text.size() % 1000, rng() % 50,
                            rng() % 7);
      }
    }
    text.resize(n);
    parts.emplace_back(fmt::format("xl/part{}.xml", i), std::move(text));
  }
  const std::vector<std::string> archives = on_threads({1, 2, 7}, parts);
  ASSERT_EQ(archives.size(), 3u);
  EXPECT_EQ(archives[0], archives[1]);
  EXPECT_EQ(archives[0], archives[2]);
  Package pkg = open(archives[0]);
  for (const auto& [name, data] : parts) EXPECT_EQ(read_ok(pkg, name), data) << name;
}

TEST(Package, RelationshipsResolveAgainstTheirPart) {
  const std::string rels =
      R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://x/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
      R"(<Relationship Type="http://x/styles" Target="styles.xml"/>)"
      R"(<Relationship Id="rId3" Type="http://x/hyperlink" Target="../a b.xlsx#S!A1" TargetMode="EXTERNAL"/>)"
      R"(<Relationship Id="rId4" Target="/xl/theme/theme1.xml"/>)"
      R"(<Relationship Id="rId5" Type="plain" Target="../../x.xml"/></Relationships>)";
  const std::string pkg_rels =
      R"(<Relationships><Relationship Id="rId1" Type="a/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
  const std::string bytes = stored_zip({entry("xl/_rels/workbook.xml.rels", rels),
                                 entry("_rels/.rels", pkg_rels),
                                 entry("xl/_rels/broken.xml.rels", "<Relationships><")});
  Package pkg = open(bytes);
  auto got = pkg.rels("/xl/workbook.xml");
  ASSERT_TRUE(got.has_value());
  const std::vector<Rel> want = {
      {"rId1", "worksheet", "xl/worksheets/sheet1.xml", false},
      {"rId3", "hyperlink", "../a b.xlsx#S!A1", true},
      {"rId4", "", "xl/theme/theme1.xml", false},
      {"rId5", "plain", "x.xml", false},
  };
  EXPECT_EQ(*got, want);
  auto top = pkg.rels("");
  ASSERT_TRUE(top.has_value());
  ASSERT_EQ(top->size(), 1u);
  EXPECT_EQ((*top)[0].target, "xl/workbook.xml");
  // Unparsable or missing relationships parts give empty lists.
  EXPECT_EQ(pkg.rels("xl/broken.xml").value(), std::vector<Rel>());
  EXPECT_EQ(pkg.rels("xl/other.xml").value(), std::vector<Rel>());
}

TEST(Package, ReadXmlNamesThePartInParseErrors) {
  const std::string bytes = stored_zip({entry("xl/bad.xml", "<a><b"), entry("xl/good.xml", "<a>t</a>")});
  Package pkg = open(bytes);
  auto bad = pkg.read_xml("xl/bad.xml");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind(), IoError::Kind::Xml);
  EXPECT_TRUE(bad.error().detail().starts_with("xl/bad.xml: ")) << bad.error().detail();
  auto good = pkg.read_xml("xl/good.xml");
  ASSERT_TRUE(good.has_value() && good->has_value());
  EXPECT_EQ((*good)->text, "t");
  EXPECT_FALSE(pkg.read_xml("none.xml").value().has_value());
}

}  // namespace
}  // namespace package_test
}  // namespace quarn_xlsx
