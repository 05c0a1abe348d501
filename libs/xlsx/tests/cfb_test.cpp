#include "xlsx/container/cfb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "xlsx/tests/legacy_support.h"

namespace cfb_test {
namespace {

using quarn_xlsx::cfb::Compound;
using namespace quarn_xlsx::testing::legacy;

std::string error_of(std::string_view bytes) {
  auto c = Compound::open(bytes);
  return c ? std::string("(opened)") : c.error();
}

std::string stream_error(std::string_view bytes, std::string_view name) {
  auto c = Compound::open(bytes);
  if (!c) return "open: " + c.error();
  auto s = c->root_stream(name);
  return s ? std::string("(read)") : s.error();
}

// A header that passes every field check, over `sectors` empty sectors.
std::string bare_header(std::size_t sectors) {
  std::string b = write_cfb({}).bytes;
  b.resize(512 * (sectors + 1), '\0');
  return b;
}

TEST(Cfb, HeaderFieldsAreChecked) {
  const std::string good = write_cfb({{"Workbook", "x"}}).bytes;
  std::string wrong_sig = good;
  wrong_sig[3] = 0;
  std::string shift10 = good;
  put16(shift10, 30, 10);
  std::string mini7 = good;
  put16(mini7, 32, 7);
  struct Case {
    std::string bytes;
    std::string detail;
  };
  const Case cases[] = {
      {good.substr(0, 7), "missing signature"},
      {wrong_sig.substr(0, 8), "missing signature"},
      {good.substr(0, 40), "truncated header"},
      {good.substr(0, 71), "truncated header"},
      {shift10, "unsupported sector size"},
      {mini7, "unsupported mini sector size"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(c.bytes), "damaged compound file: " + c.detail) << c.detail;
}

TEST(Cfb, StreamsReadBackWhateverTheirHome) {
  const std::string small(4095, 'a');
  const std::string edge(4096, 'b');
  const std::string big = filler(70'000, 9);
  for (std::uint16_t shift : {std::uint16_t{9}, std::uint16_t{12}}) {
    const CfbFile f = write_cfb({{"Small", small}, {"Edge", edge}, {"Big", big}, {"Empty", ""}}, {shift, 4096});
    auto c = Compound::open(f.bytes);
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->sector_size(), 1u << shift);
    for (const auto& [name, want] : std::vector<std::pair<std::string, std::string>>{
             {"small", small}, {"EDGE", edge}, {"Big", big}, {"empty", ""}}) {
      auto s = c->root_stream(name);
      ASSERT_TRUE(s && *s) << name;
      EXPECT_EQ(**s, want) << name;
    }
    auto none = c->root_stream("Workbook");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    EXPECT_FALSE(c->has_root_stream("Workbook"));
    EXPECT_TRUE(c->has_root_stream("BIG"));
  }
}

TEST(Cfb, FatSectorListsTolerateMarkersAndRefuseExcess) {
  // A marker before the real entry in the header's list does not end it.
  CfbFile f = write_cfb({{"Workbook", std::string(5000, 'w')}});
  put32(f.bytes, 76, kFree);
  put32(f.bytes, 80, 0);
  auto c = Compound::open(f.bytes);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->root_stream("Workbook")->value().size(), 5000u);

  // Ten FAT sectors named in a file of eight whole sectors, whatever the
  // header's own count says.
  std::string eight = bare_header(7);
  for (std::uint32_t k = 0; k < 10; ++k) put32(eight, 76 + 4 * k, k);
  put32(eight, 44, 1);
  EXPECT_EQ(error_of(eight), "damaged compound file: more FAT sectors than the file holds");

  std::string outside = write_cfb({{"Workbook", "x"}}).bytes;
  put32(outside, 76, 500);
  EXPECT_EQ(error_of(outside), "damaged compound file: FAT sector out of range");
}

TEST(Cfb, DifatChainsAreBounded) {
  CfbFile f = write_cfb({{"Workbook", std::string(5000, 'w')}});
  const std::uint32_t loop = f.starts[0];
  put32(f.bytes, 68, loop);
  put32(f.bytes, (loop + 1) * 512 + 508, loop);  // the sector's next DIFAT link is itself
  for (std::size_t k = 0; k < 127; ++k) put32(f.bytes, (loop + 1) * 512 + 4 * k, kFree);
  EXPECT_EQ(error_of(f.bytes), "damaged compound file: DIFAT chain loops");

  std::string far = write_cfb({{"Workbook", "x"}}).bytes;
  put32(far, 68, 100'000);
  EXPECT_EQ(error_of(far), "damaged compound file: DIFAT sector out of range");
  // With fewer than two whole sectors no DIFAT sector can exist at all.
  std::string tiny = write_cfb({}).bytes.substr(0, 600);
  put32(tiny, 68, 0);
  EXPECT_EQ(error_of(tiny), "damaged compound file: DIFAT chain loops");
}

TEST(Cfb, BrokenChainsAreRefusedWithTheirReason) {
  struct Case {
    std::uint32_t link;  // the FAT entry of the stream's first sector
    std::string detail;
  };
  const std::string data(3000 * 4, 'd');
  for (const Case& c : std::vector<Case>{{0, "sector chain loops"},  // set to the sector itself below
                                         {kFree, "broken sector chain"},
                                         {0xFFFFFFF0, "sector missing from the FAT"}}) {
    CfbFile f = write_cfb({{"Workbook", data}});
    const std::uint32_t s = f.starts[0];
    put32(f.bytes, f.fat_offset + 4 * s, c.link == 0 ? s : c.link);
    EXPECT_EQ(stream_error(f.bytes, "Workbook"), "damaged compound file: " + c.detail) << c.detail;
  }
}

TEST(Cfb, TruncatedFilesKeepWhatTheStreamNeeds) {
  const std::string data(5000, 'z');  // 10 sectors, the last one holding 392 bytes
  const CfbFile f = write_cfb({{"Workbook", data}});
  const std::size_t last = (f.starts[0] + 9 + 1) * 512;
  auto cut = [&](std::size_t n) { return f.bytes.substr(0, n); };
  // Cut inside the last sector but beyond the stream's end: still read.
  const std::string kept = cut(last + 400);
  auto c = Compound::open(kept);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->root_stream("Workbook")->value(), data);
  // Cut inside an earlier sector: refused.
  EXPECT_EQ(stream_error(cut(last - 100), "Workbook"),
            "damaged compound file: sector out of range (the file may be truncated)");
  EXPECT_EQ(stream_error(cut(last + 100), "Workbook"),
            "damaged compound file: a stream is shorter than its declared size (the file may be truncated)");
}

TEST(Cfb, MiniStreamFaults) {
  // No mini FAT at all: a small stream cannot be found in it.
  CfbFile f = write_cfb({{"Workbook", "small"}});
  put32(f.bytes, 60, kEnd);
  EXPECT_EQ(stream_error(f.bytes, "Workbook"), "damaged compound file: mini sector missing from the mini FAT");

  // A root entry claiming a mini stream far larger than the file: only what
  // the chain holds is read, and the stream still comes back.
  CfbFile huge = write_cfb({{"Workbook", "small"}});
  put32(huge.bytes, huge.dir_offset + 120, 0x7FFFFFFF);
  auto c = Compound::open(huge.bytes);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->root_stream("Workbook")->value(), "small");

  // A small stream whose mini chain runs past the mini stream.
  CfbFile past = write_cfb({{"Workbook", std::string(200, 'm')}});
  put32(past.bytes, past.dir_offset + 128 + 116, 40);
  EXPECT_EQ(stream_error(past.bytes, "Workbook"), "damaged compound file: mini sector out of range");

  // Size 0 reads as empty even from a marker start.
  CfbFile empty = write_cfb({{"Workbook", "abc"}});
  put32(empty.bytes, empty.dir_offset + 128 + 120, 0);
  put32(empty.bytes, empty.dir_offset + 128 + 116, kFree);
  EXPECT_EQ(Compound::open(empty.bytes)->root_stream("Workbook")->value(), "");
}

TEST(Cfb, DirectoryRulesAndSizes) {
  // A cycle among the root's children is caught once visits pass the count.
  CfbFile loop = write_cfb({{"A", "1"}, {"B", "2"}});
  put32(loop.bytes, loop.dir_offset + 2 * 128 + 72, 1);  // B's right sibling is A again
  EXPECT_EQ(stream_error(loop.bytes, "Workbook"), "damaged compound file: directory tree loops");
  EXPECT_FALSE(Compound::open(loop.bytes)->has_root_stream("Workbook"));

  // A storage named Workbook is not a stream, and a stream inside it is
  // never found.
  CfbFile storage = write_cfb({{"Workbook", "s"}, {"Inner", "i"}});
  storage.bytes[storage.dir_offset + 128 + 66] = 1;
  put32(storage.bytes, storage.dir_offset + 128 + 72, kFree);
  put32(storage.bytes, storage.dir_offset + 128 + 76, 2);
  auto c = Compound::open(storage.bytes);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->root_stream("Workbook")->has_value());
  EXPECT_FALSE(c->has_root_stream("Inner"));

  // The size's high half counts only from version 4.
  const std::string data(5000, 'h');
  CfbFile v3 = write_cfb({{"Workbook", data}});
  put32(v3.bytes, v3.dir_offset + 128 + 124, 1);
  EXPECT_EQ(Compound::open(v3.bytes)->root_stream("Workbook")->value().size(), 5000u);
  CfbFile v4 = write_cfb({{"Workbook", data}}, {12, 4096});
  put32(v4.bytes, v4.dir_offset + 128 + 124, 1);
  EXPECT_EQ(stream_error(v4.bytes, "Workbook"), "the workbook stream is larger than 1 GiB");

  CfbFile over = write_cfb({{"Workbook", data}});
  put32(over.bytes, over.dir_offset + 128 + 120, 1'073'741'825);
  EXPECT_EQ(stream_error(over.bytes, "Workbook"), "the workbook stream is larger than 1 GiB");

  std::string no_root = write_cfb({{"Workbook", "x"}}).bytes;
  no_root[write_cfb({{"Workbook", "x"}}).dir_offset + 66] = 1;
  EXPECT_EQ(error_of(no_root), "damaged compound file: missing root entry");
}

TEST(Cfb, EncryptedPackagesAreRecognised) {
  EXPECT_TRUE(quarn_xlsx::cfb::is_encrypted(write_cfb({{"EncryptionInfo", "x"}}).bytes));
  EXPECT_TRUE(quarn_xlsx::cfb::is_encrypted(write_cfb({{"encryptedpackage", "x"}}).bytes));
  EXPECT_FALSE(quarn_xlsx::cfb::is_encrypted(write_cfb({{"Workbook", "x"}}).bytes));
  // A directory chain that cannot be walked: the names anywhere in the bytes.
  CfbFile broken = write_cfb({{"EncryptedPackage", "x"}});
  put32(broken.bytes, 48, kFree);
  EXPECT_FALSE(quarn_xlsx::cfb::directory_names(broken.bytes));
  EXPECT_TRUE(quarn_xlsx::cfb::is_encrypted(broken.bytes));
  EXPECT_EQ(*quarn_xlsx::cfb::directory_names(write_cfb({{"Workbook", "x"}}).bytes),
            (std::vector<std::string>{"Root Entry", "Workbook"}));
}

// Random damage to a valid file: every answer is an error or bytes no
// larger than the file, never a crash or a hang.
TEST(Cfb, RandomDamageIsRefusedOrRead) {
  const CfbFile f = write_cfb({{"Workbook", filler(9000, 3)}, {"Small", "tiny stream"}});
  std::mt19937 rng(48);
  for (int round = 0; round < 400; ++round) {
    std::string b = f.bytes;
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = rng() % b.size();
      b[at] = static_cast<char>(rng());
    }
    if (rng() % 4 == 0) b.resize(rng() % b.size());
    auto c = Compound::open(b);
    if (!c) continue;
    for (const char* name : {"Workbook", "Small"}) {
      auto s = c->root_stream(name);
      if (s && *s) {
        EXPECT_LE((*s)->size(), std::size_t{1} << 30);
      }
    }
    (void)quarn_xlsx::cfb::is_encrypted(b);
  }
}

}  // namespace
}  // namespace cfb_test
