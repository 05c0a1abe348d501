/*
 * Builds whole files in memory as strings, in layers. Body collects little-endian fields, rec puts
 * a header before them, and workbook_stream joins records and fills in the sheet offsets once they
 * are known. For encrypted files, agile_parts and standard_parts derive keys from a password and
 * return two streams. Both routes end in write_cfb, which lays the streams out in sectors and
 * reports where its tables landed, so a test can overwrite chosen bytes. Salts and keys come from
 * filler, so equal arguments give equal files.
 */
#pragma once
// Legacy files built in tests and benchmarks, written here independently of
// the readers: compound files (version 3 with 512-byte sectors or version 4
// with 4096-byte ones, mini stream included), BIFF8 records and Workbook
// streams, and password-encrypted packages under agile and standard
// encryption (with libcrypto's own AES and HMAC, not the reader's code).
//
//   auto file = legacy::write_cfb({{"Workbook", stream}});   // file.bytes
//   std::string xls = legacy::xls_file(legacy::workbook_stream(globals, sheets));
//   std::string enc = legacy::agile_encrypt(zip_bytes, {.password = "pw"});
//
// Nothing here checks its input beyond what a test needs: a hostile file is
// a good file with bytes patched afterwards (put16, put32).

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "model/b64.h"

namespace quarn_xlsx::testing::legacy {

// Overwrites two bytes in place, low byte first. The string must already reach off + 2, as nothing
// here grows it.
inline void put16(std::string& b, std::size_t off, std::uint16_t v) {
  b[off] = static_cast<char>(v & 0xFF);
  b[off + 1] = static_cast<char>(v >> 8);
}
inline void put32(std::string& b, std::size_t off, std::uint32_t v) {
  for (std::size_t k = 0; k < 4; ++k) b[off + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}
inline std::uint32_t get32(std::string_view b, std::size_t off) {
  std::uint32_t v = 0;
  // The step through uint8_t prevents sign extension: where char is signed, a byte 0x80 would
  // otherwise turn into 0xFFFFFF80 and set all the higher bits.
  for (std::size_t k = 0; k < 4; ++k) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[off + k])) << (8 * k);
  return v;
}

// ---- compound files -----------------------------------------------------------

inline constexpr std::uint32_t kFree = 0xFFFFFFFF;
// Closes a chain, and also serves as the start of a stream that has no sectors.
inline constexpr std::uint32_t kEnd = 0xFFFFFFFE;
// Marks the sectors that hold the FAT itself, so they are neither free nor part of a chain.
inline constexpr std::uint32_t kFatSector = 0xFFFFFFFD;

struct CfbStream {
  // Taken as one byte per character, and cut to 31 characters when it is written to the directory.
  std::string name;
  std::string data;
};

struct CfbOptions {
  std::uint16_t shift = 9;  // 9: version 3, 512-byte sectors; 12: version 4, 4096
  // Streams shorter than this go to the mini stream. One of exactly this length gets ordinary
  // sectors.
  std::uint32_t mini_cutoff = 4096;
};

// Where the pieces landed, so that tests can damage them. The FAT and the
// directory each sit in consecutive sectors.
struct CfbFile {
  std::string bytes;
  std::uint32_t sector_size = 512;
  std::size_t fat_offset = 0;  // FAT entry n at fat_offset + 4 n
  std::size_t dir_offset = 0;  // entry i at dir_offset + 128 i (0 is the root)
  // In the order of the input streams. For a short stream the number counts 64-byte units within
  // the mini stream, and for an empty one it is kEnd.
  std::vector<std::uint32_t> starts;  // each stream's first (mini) sector
  std::uint32_t first_dir_sector = 0;
};

inline void put_entry(std::string& b, std::size_t off, std::string_view name, std::uint8_t kind, std::uint32_t left,
                      std::uint32_t right, std::uint32_t child, std::uint32_t start, std::uint64_t size) {
  // Each character takes two bytes, and the limit of 31 leaves room for a terminator in the
  // 64-byte field. The terminator is not written, so the field must be zero beforehand. The length
  // counts it: "Workbook" is stored as 2 * 8 + 2 = 18.
  for (std::size_t k = 0; k < name.size() && k < 31; ++k) put16(b, off + 2 * k, static_cast<std::uint8_t>(name[k]));
  // Unused entries store no name at all, not an empty one.
  put16(b, off + 64, name.empty() ? 0 : static_cast<std::uint16_t>(2 * std::min<std::size_t>(name.size(), 31) + 2));
  b[off + 66] = static_cast<char>(kind);
  b[off + 67] = 1;  // black
  put32(b, off + 68, left);
  put32(b, off + 72, right);
  put32(b, off + 76, child);
  put32(b, off + 116, start);
  put32(b, off + 120, static_cast<std::uint32_t>(size));
  put32(b, off + 124, static_cast<std::uint32_t>(size >> 32));
}

// Works in two passes: all sizes are settled first, since the FAT must know its own length, and
// then the sectors are filled. The order in the file is header, FAT, directory, mini FAT, mini
// stream, and then the larger streams as given.
inline CfbFile write_cfb(const std::vector<CfbStream>& streams, CfbOptions opt = {}) {
  const std::uint32_t S = 1u << opt.shift;
  const std::uint32_t per = S / 4;
  // Rounds up, so with 512-byte sectors 513 bytes need 2 sectors and 0 bytes need none.
  auto sectors_for = [&](std::uint64_t n) { return static_cast<std::uint32_t>((n + S - 1) / S); };

  // The mini stream: small streams, 64 bytes a unit.
  std::string mini;
  std::vector<std::uint32_t> mini_fat;
  std::vector<std::uint32_t> starts(streams.size(), kEnd);
  std::vector<bool> in_mini(streams.size(), false);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    const std::string& d = streams[i].data;
    // Empty streams are skipped too. They later ask for a chain of zero sectors and keep kEnd as
    // their start.
    if (d.size() >= opt.mini_cutoff || d.empty()) continue;
    in_mini[i] = true;
    const auto units = static_cast<std::uint32_t>((d.size() + 63) / 64);
    starts[i] = static_cast<std::uint32_t>(mini_fat.size());
    // Each unit points to the one after it, and the last gets kEnd. A 100-byte stream placed first
    // takes 2 units and appends 1 and kEnd, and the next stream then starts at unit 2.
    for (std::uint32_t u = 0; u < units; ++u)
      mini_fat.push_back(u + 1 == units ? kEnd : static_cast<std::uint32_t>(mini_fat.size()) + 1);
    std::string padded = d;
    // Padding keeps the next stream on a unit boundary. The directory still records the real
    // length.
    padded.resize(static_cast<std::size_t>(units) * 64, '\0');
    mini += padded;
  }
  // The extra entry is the root, and each entry takes 128 bytes.
  const std::uint32_t dir_sectors = sectors_for((streams.size() + 1) * 128);
  const std::uint32_t minifat_sectors = sectors_for(mini_fat.size() * 4);
  const std::uint32_t mini_sectors = sectors_for(mini.size());
  std::uint64_t data_sectors = dir_sectors + minifat_sectors + mini_sectors;
  for (std::size_t i = 0; i < streams.size(); ++i)
    if (!in_mini[i]) data_sectors += sectors_for(streams[i].data.size());
  // The FAT also has to describe its own sectors, hence the search. With 128 entries per sector,
  // 127 data sectors fit one FAT sector, while 128 need a second.
  std::uint32_t fat_sectors = 1;
  while (static_cast<std::uint64_t>(fat_sectors) * per < data_sectors + fat_sectors) ++fat_sectors;
  // The FAT sectors are listed in the header alone, in its 109 slots, and no further list is ever
  // written.
  if (fat_sectors > 109) throw std::length_error("write_cfb: the header holds at most 109 FAT sectors");

  const std::uint64_t total = fat_sectors + data_sectors;
  CfbFile f;
  f.sector_size = S;
  // The extra sector is the header, which comes before sector 0. The zero fill also supplies the
  // padding after each stream and the header fields not set below.
  f.bytes.assign(static_cast<std::size_t>((total + 1) * S), '\0');
  std::string& b = f.bytes;
  std::vector<std::uint32_t> fat(static_cast<std::size_t>(fat_sectors) * per, kFree);
  for (std::uint32_t k = 0; k < fat_sectors; ++k) fat[k] = kFatSector;
  // FAT sectors take the numbers from 0, so chains begin right after them.
  std::uint32_t next = fat_sectors;
  // Lays `n` sectors out as one chain; gives its first sector.
  auto chain = [&](std::uint32_t n) {
    if (n == 0) return kEnd;
    const std::uint32_t first = next;
    // Three sectors starting at 1 become 2, 3, kEnd. Chains are consecutive, which is what lets
    // the data be copied in one memcpy below.
    for (std::uint32_t k = 0; k < n; ++k) fat[first + k] = k + 1 == n ? kEnd : first + k + 1;
    next += n;
    return first;
  };
  // The header occupies the first S bytes, so sector 0 starts at offset S.
  auto at = [&](std::uint32_t sector) { return static_cast<std::size_t>(sector + 1) * S; };

  const std::uint32_t dir = chain(dir_sectors);
  const std::uint32_t minifat = chain(minifat_sectors);
  const std::uint32_t mini_start = chain(mini_sectors);
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (in_mini[i]) continue;
    starts[i] = chain(sectors_for(streams[i].data.size()));
    // An empty stream has kEnd as its start, which must not be turned into an offset.
    if (starts[i] != kEnd) std::memcpy(&b[at(starts[i])], streams[i].data.data(), streams[i].data.size());
  }
  if (mini_sectors > 0) std::memcpy(&b[at(mini_start)], mini.data(), mini.size());
  // Unused entries must be set to kFree, because a zero left there would read as a link to unit 0.
  for (std::size_t k = 0; k < static_cast<std::size_t>(minifat_sectors) * per; ++k)
    put32(b, at(minifat) + 4 * k, k < mini_fat.size() ? mini_fat[k] : kFree);
  for (std::size_t k = 0; k < fat.size(); ++k) put32(b, at(0) + 4 * k, fat[k]);

  // Directory: the root, then each stream as the right sibling of the one
  // before it.
  const std::size_t dir_off = at(dir);
  // Fills every slot of the directory sectors first, 4 to a sector of 512 bytes. Links left at
  // zero would point to the root instead of nowhere.
  for (std::size_t e = 0; e < static_cast<std::size_t>(dir_sectors) * S / 128; ++e)
    put_entry(b, dir_off + 128 * e, "", 0, kFree, kFree, kFree, 0, 0);
  // The root's start and size describe the mini stream, and its child link leads to entry 1, the
  // first stream.
  put_entry(b, dir_off, "Root Entry", 5, kFree, kFree, streams.empty() ? kFree : 1, mini_start, mini.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    // Stream i sits in entry i + 1, so its right sibling is entry i + 2, and the last one has
    // none.
    const std::uint32_t right = i + 1 < streams.size() ? static_cast<std::uint32_t>(i + 2) : kFree;
    put_entry(b, dir_off + 128 * (i + 1), streams[i].name, 2, kFree, right, kFree, starts[i], streams[i].data.size());
  }

  static constexpr unsigned char kSig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  std::memcpy(b.data(), kSig, 8);
  put16(b, 24, 0x3E);
  put16(b, 26, opt.shift == 12 ? 4 : 3);
  put16(b, 28, 0xFFFE);
  put16(b, 30, opt.shift);
  put16(b, 32, 6);
  // The directory's sector count is stored for version 4 and stays zero for version 3.
  if (opt.shift == 12) put32(b, 40, dir_sectors);
  put32(b, 44, fat_sectors);
  put32(b, 48, dir);
  put32(b, 56, opt.mini_cutoff);
  put32(b, 60, minifat_sectors > 0 ? minifat : kEnd);
  put32(b, 64, minifat_sectors);
  // No list of FAT sectors continues beyond the header, so its start is kEnd and the count after
  // it stays zero.
  put32(b, 68, kEnd);
  // Slot k simply names sector k, because the FAT sits at the front. The 109 slots end exactly at
  // byte 512.
  for (std::size_t k = 0; k < 109; ++k) put32(b, 76 + 4 * k, k < fat_sectors ? static_cast<std::uint32_t>(k) : kFree);

  f.fat_offset = at(0);
  f.dir_offset = dir_off;
  f.starts = std::move(starts);
  f.first_dir_sector = dir;
  return f;
}

// ---- BIFF8 records ----------------------------------------------------------------

// A record body built field by field.
class Body {
 public:
  // Keeps just the low 8 bits, which lets u16 pass its value unmasked: 0x0809 is appended as 09
  // 08. Each method returns the body itself so calls can be chained.
  Body& u8(std::uint32_t v) {
    b_.push_back(static_cast<char>(v & 0xFF));
    return *this;
  }
  Body& u16(std::uint32_t v) { return u8(v).u8(v >> 8); }
  Body& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Body& f64(double x) {
    // The bits of the double are split into two halves and written low half first, independent of
    // the host's byte order.
    const auto v = std::bit_cast<std::uint64_t>(x);
    return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32));
  }
  Body& bytes(std::string_view s) {
    b_ += s;
    return *this;
  }
  Body& zeros(std::size_t n) {
    b_.append(n, '\0');
    return *this;
  }
  // Characters of ASCII text, one byte each or two when wide.
  Body& chars(std::string_view text, bool wide = false) {
    // Wide characters get a zero high byte, which is right for ASCII input. The counts written by
    // str16 and str8 are characters, not bytes, so they do not change with the width.
    for (char c : text) {
      u8(static_cast<std::uint8_t>(c));
      if (wide) u8(0);
    }
    return *this;
  }
  // 16-bit count, flags, characters.
  Body& str16(std::string_view text, bool wide = false) { return u16(static_cast<std::uint32_t>(text.size())).u8(wide ? 1 : 0).chars(text, wide); }
  // 8-bit count, flags, characters.
  Body& str8(std::string_view text, bool wide = false) { return u8(static_cast<std::uint32_t>(text.size())).u8(wide ? 1 : 0).chars(text, wide); }
  const std::string& str() const { return b_; }
  // The view points into this body, so it must not outlive it. A temporary passed straight to rec
  // lives until that call has returned.
  operator std::string_view() const { return b_; }  // NOLINT: a body goes where bytes do

 private:
  std::string b_;
};

// The header is the kind and the body's length, 2 bytes each. A body must stay under 65536 bytes,
// since nothing here splits a long one into several records.
inline std::string rec(std::uint16_t kind, std::string_view body) {
  std::string out;
  Body head;
  head.u16(kind).u16(static_cast<std::uint32_t>(body.size()));
  out = head.str();
  out += body;
  return out;
}

inline std::string bof(std::uint16_t type, std::uint16_t version = 0x0600) {
  return rec(0x0809, Body().u16(version).u16(type).zeros(12));
}
inline std::string eof() { return rec(0x000A, {}); }

inline std::string number(std::uint16_t row, std::uint16_t col, std::uint16_t xf, double x) {
  return rec(0x0203, Body().u16(row).u16(col).u16(xf).f64(x));
}
// The value goes in as is, so the caller must already have packed the number into its 32-bit form.
inline std::string rk(std::uint16_t row, std::uint16_t col, std::uint16_t xf, std::uint32_t value) {
  return rec(0x027E, Body().u16(row).u16(col).u16(xf).u32(value));
}
inline std::string label(std::uint16_t row, std::uint16_t col, std::uint16_t xf, std::string_view text) {
  return rec(0x0204, Body().u16(row).u16(col).u16(xf).str16(text));
}
inline std::string label_sst(std::uint16_t row, std::uint16_t col, std::uint16_t xf, std::uint32_t index) {
  return rec(0x00FD, Body().u16(row).u16(col).u16(xf).u32(index));
}
inline std::string blank(std::uint16_t row, std::uint16_t col, std::uint16_t xf) {
  return rec(0x0201, Body().u16(row).u16(col).u16(xf));
}
inline std::string bool_err(std::uint16_t row, std::uint16_t col, std::uint16_t xf, std::uint8_t v, bool error) {
  return rec(0x0205, Body().u16(row).u16(col).u16(xf).u8(v).u8(error ? 1 : 0));
}
// The 8 result bytes of a FORMULA: a number, or a typed result (0 text in a
// STRING record, 1 logical, 2 error, 3 empty text) with its byte.
inline std::string number_result(double x) { return Body().f64(x).str(); }
inline std::string typed_result(std::uint8_t type, std::uint8_t value = 0) {
  // The two 0xFF bytes at the end sit where a double keeps its sign and exponent, which tells a
  // typed result from a number.
  return Body().u8(type).u8(0).u8(value).u8(0).u8(0).u8(0).u8(0xFF).u8(0xFF).str();
}
// The result must be the 8 bytes from number_result or typed_result, or the later fields shift.
// The extra bytes follow the tokens but are not included in the token length.
inline std::string formula(std::uint16_t row, std::uint16_t col, std::uint16_t xf, std::string_view result,
                           std::string_view tokens, std::string_view extra = {}) {
  return rec(0x0006, Body()
                         .u16(row)
                         .u16(col)
                         .u16(xf)
                         .bytes(result)
                         .u16(0)
                         .u32(0)
                         .u16(static_cast<std::uint32_t>(tokens.size()))
                         .bytes(tokens)
                         .bytes(extra));
}
inline std::string string_rec(std::string_view text) { return rec(0x0207, Body().str16(text)); }
inline std::string shrfmla(std::uint16_t r1, std::uint16_t r2, std::uint8_t c1, std::uint8_t c2,
                           std::string_view tokens) {
  return rec(0x04BC, Body().u16(r1).u16(r2).u8(c1).u8(c2).u8(0).u8(3).u16(static_cast<std::uint32_t>(tokens.size())).bytes(tokens));
}
inline std::string array_rec(std::uint16_t r1, std::uint16_t r2, std::uint8_t c1, std::uint8_t c2,
                             std::string_view tokens) {
  return rec(0x0221,
             Body().u16(r1).u16(r2).u8(c1).u8(c2).zeros(6).u16(static_cast<std::uint32_t>(tokens.size())).bytes(tokens));
}
// PtgExp: the cell belongs to the shared or array formula at (row, col).
inline std::string ptg_exp(std::uint16_t row, std::uint16_t col) { return Body().u8(0x01).u16(row).u16(col).str(); }

// An SST record of ASCII strings (all in one record).
inline std::string sst(const std::vector<std::string>& strings) {
  Body b;
  // The total and the unique count are both the number of strings given, so duplicates are neither
  // merged nor counted separately.
  b.u32(static_cast<std::uint32_t>(strings.size())).u32(static_cast<std::uint32_t>(strings.size()));
  for (const std::string& s : strings) b.str16(s);
  return rec(0x00FC, b);
}

inline std::string font(std::string_view name, std::uint16_t height = 200, std::uint16_t color = 0x7FFF,
                        std::uint16_t weight = 400, std::uint16_t attrs = 0) {
  return rec(0x0031, Body().u16(height).u16(attrs).u16(color).u16(weight).u16(0).u8(0).u8(0).u8(0).u8(0).str8(name));
}
// An XF of 20 bytes; `tail` gives the 14 bytes after the flags (zeros by default).
inline std::string xf(std::uint16_t font_index, std::uint16_t format, std::uint16_t flags = 0x0001,
                      std::string_view tail = {}) {
  Body b;
  b.u16(font_index).u16(format).u16(flags);
  std::string rest(tail);
  // A shorter tail is filled with zeros and a longer one cut, so the body is 6 + 14 = 20 bytes in
  // either case.
  rest.resize(14, '\0');
  b.bytes(rest);
  return rec(0x00E0, b);
}
inline std::string format_rec(std::uint16_t id, std::string_view code) {
  return rec(0x041E, Body().u16(id).str16(code));
}

struct XlsSheet {
  std::string name;
  std::string records;  // between the sheet's BOF and EOF
  std::uint8_t kind = 0;
  std::uint8_t visibility = 0;
  // Passed to the BOF of the sheet's own substream, separately from kind, which goes into the
  // BOUNDSHEET. A test can therefore make the two disagree.
  std::uint16_t bof_type = 0x0010;
};

// The globals (BOF, the given records, a BOUNDSHEET per sheet, EOF), then
// each sheet's substream; the BOUNDSHEET offsets point at them.
inline std::string workbook_stream(std::string_view globals, const std::vector<XlsSheet>& sheets) {
  std::string out = bof(0x0005);
  out += globals;
  std::vector<std::size_t> offset_at;
  for (const XlsSheet& s : sheets) {
    // The 4 skips the record header and lands on the zero placeholder that starts the BOUNDSHEET
    // body.
    offset_at.push_back(out.size() + 4);
    out += rec(0x0085, Body().u32(0).u8(s.visibility).u8(s.kind).str8(s.name));
  }
  out += eof();
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    // Must run before the sheet's BOF is appended, while the stream's length is still that BOF's
    // position. With empty globals and one sheet named "S", the BOF takes 20 bytes, the BOUNDSHEET
    // 13 and the EOF 4, so 37 is written at offset 24.
    put32(out, offset_at[i], static_cast<std::uint32_t>(out.size()));
    out += bof(sheets[i].bof_type);
    out += sheets[i].records;
    out += eof();
  }
  return out;
}

// Returns the bytes alone. A test that needs the table offsets has to call write_cfb itself.
inline std::string xls_file(std::string stream, CfbOptions opt = {}) {
  return write_cfb({{"Workbook", std::move(stream)}}, opt).bytes;
}

// ---- encrypted packages -----------------------------------------------------------

// Deterministic bytes standing in for random ones.
inline std::string filler(std::size_t n, std::uint8_t seed) {
  std::string out(n, '\0');
  // The seed fixes the whole sequence, so each salt and key below uses its own number to stay
  // different from the others. The top byte of each step is the one taken.
  std::uint32_t x = 0x9E3779B9u ^ seed;
  for (char& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

inline const EVP_MD* test_md(std::string_view name) {
  if (name == "SHA1") return EVP_sha1();
  if (name == "SHA256") return EVP_sha256();
  if (name == "SHA384") return EVP_sha384();
  // An unlisted name ends up here as well, so "SHA512" needs no test of its own.
  return EVP_sha512();
}

// Hashes a and b as if joined, which saves building the concatenation, and the result has the
// digest's own length.
inline std::string digest(const EVP_MD* md, std::string_view a, std::string_view b = {}) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, md, nullptr);
  EVP_DigestUpdate(ctx, a.data(), a.size());
  EVP_DigestUpdate(ctx, b.data(), b.size());
  EVP_DigestFinal_ex(ctx, out, &len);
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<const char*>(out), len);
}

inline std::string le32s(std::uint32_t v) { return Body().u32(v).str(); }

// AES encryption with no padding; the input is whole blocks.
inline std::string aes_encrypt(std::string_view key, std::string_view iv, std::string_view plain, bool cbc) {
  const EVP_CIPHER* cipher = nullptr;
  // Keys of 16 and 24 bytes are matched exactly. Anything else is treated as AES-256, so it must
  // hold 32 bytes.
  switch (key.size()) {
    case 16: cipher = cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb(); break;
    case 24: cipher = cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb(); break;
    default: cipher = cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb(); break;
  }
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                     cbc ? reinterpret_cast<const unsigned char*>(iv.data()) : nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  std::string out(plain.size(), '\0');
  int len = 0;
  // Whole blocks all come out of this one update, so the output is as long as the input and no
  // final call is needed.
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

inline std::string pad16(std::string s) {
  // Rounds up to a multiple of 16: 20 bytes become 32, while 0 and 16 stay as they are.
  s.resize((s.size() + 15) / 16 * 16, '\0');
  return s;
}

inline std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    // Low byte first and no terminator, which is what the password hash needs. The provider name
    // below adds its own two zero bytes.
    out += c;
    out += '\0';
  }
  return out;
}

// Salt and password enter the first hash, and each round then hashes its counter, from 0, followed
// by the previous digest. The counter goes first; swapping the two gives a different key.
inline std::string iterated(const EVP_MD* md, std::string_view salt, std::string_view password, std::uint32_t spins) {
  std::string h = digest(md, salt, utf16(password));
  for (std::uint32_t i = 0; i < spins; ++i) h = digest(md, le32s(i), h);
  return h;
}

inline std::string fit36(std::string s, std::size_t n) {
  // Cuts or extends to n bytes: a 64-byte digest loses its second half for a 32-byte key, while a
  // 20-byte one gains 12 bytes of 0x36.
  s.resize(n, '\x36');
  return s;
}

inline std::string b64(std::string_view s) { return quarn_model::b64::encode(s); }

struct AgileOptions {
  std::string password = "password";
  std::string hash = "SHA512";  // SHA1, SHA256, SHA384, SHA512
  // Should be 128, 192 or 256, as aes_encrypt picks the cipher by key length.
  std::uint32_t key_bits = 256;
  std::uint32_t spin_count = 1000;
  std::size_t salt_size = 16;
  // The length of the integrity key; 0 is the digest size.
  std::size_t hmac_key_size = 0;
  // Replaces the spinCount attribute's text when not empty.
  std::string spin_text;
};

struct EncryptedParts {
  std::string info;     // EncryptionInfo
  std::string package;  // EncryptedPackage
};

inline std::string encrypted_file(const EncryptedParts& p, CfbOptions opt = {}) {
  return write_cfb({{"EncryptionInfo", p.info}, {"EncryptedPackage", p.package}}, opt).bytes;
}

inline EncryptedParts agile_parts(std::string_view plain, const AgileOptions& o) {
  const EVP_MD* md = test_md(o.hash);
  const auto dsize = static_cast<std::size_t>(EVP_MD_get_size(md));
  const std::size_t key_bytes = o.key_bits / 8;
  // The two salts have separate jobs: this one goes into the initialization vectors of the package
  // and its integrity data, while pw_salt belongs to the password side.
  const std::string kd_salt = filler(o.salt_size, 1);
  const std::string pw_salt = filler(o.salt_size, 2);
  const std::string package_key = filler(key_bytes, 3);
  const std::string verifier = filler(o.salt_size, 4);
  const std::string hmac_key = filler(o.hmac_key_size ? o.hmac_key_size : dsize, 5);
  // One constant per purpose, so the same hash or salt gives unrelated results: 0 to 2 derive the
  // keys for the verifier, its digest and the package key, and 3 and 4 the vectors for the
  // integrity key and value.
  static const std::string kBlocks[5] = {
      "\xFE\xA7\xD2\x76\x3B\x4B\x9E\x79", "\xD7\xAA\x0F\x6D\x30\x61\x34\x4E", "\x14\x6E\x0B\xE7\xAB\xAC\xD0\xD6",
      "\x5F\xB2\xAD\x01\x0C\xB9\xE1\xF6", "\xA0\x67\x7F\x02\xB2\x2C\x84\x33"};

  // The slow part runs once, and the three password keys each add one more digest to it.
  const std::string h = iterated(md, pw_salt, o.password, o.spin_count);
  auto pw_key = [&](int block) { return fit36(digest(md, h, kBlocks[block]), key_bytes); };
  const std::string pw_iv = fit36(pw_salt, 16);
  const std::string enc_input = aes_encrypt(pw_key(0), pw_iv, pad16(verifier), true);
  const std::string enc_value = aes_encrypt(pw_key(1), pw_iv, pad16(digest(md, verifier)), true);
  const std::string enc_key = aes_encrypt(pw_key(2), pw_iv, pad16(package_key), true);

  // The plain length is stored in front as 8 bytes, because zero padding hides where the content
  // ends.
  std::string package = Body().u32(static_cast<std::uint32_t>(plain.size())).u32(static_cast<std::uint32_t>(plain.size() >> 32)).str();
  // Each segment of 4096 bytes is encrypted separately under a vector made from its index. For
  // 5000 bytes the second segment holds 904, padded to 912, so the package is 8 + 4096 + 912 =
  // 5016 bytes. Empty input leaves just the length.
  for (std::size_t at = 0, i = 0; at < plain.size(); at += 4096, ++i) {
    const std::string iv = fit36(digest(md, kd_salt, le32s(static_cast<std::uint32_t>(i))), 16);
    package += aes_encrypt(package_key, iv, pad16(std::string(plain.substr(at, 4096))), true);
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int mac_len = 0;
  // Covers the finished package, length prefix and padding included, so it has to come after the
  // loop. Bytes a test patches in the package later no longer match it.
  HMAC(md, hmac_key.data(), static_cast<int>(hmac_key.size()), reinterpret_cast<const unsigned char*>(package.data()),
       package.size(), mac, &mac_len);
  const std::string enc_hmac_key =
      aes_encrypt(package_key, fit36(digest(md, kd_salt, kBlocks[3]), 16), pad16(hmac_key), true);
  const std::string enc_hmac_value = aes_encrypt(package_key, fit36(digest(md, kd_salt, kBlocks[4]), 16),
                                                 pad16(std::string(reinterpret_cast<const char*>(mac), mac_len)), true);

  // The same attributes go on keyData and on the password's encryptedKey, so both sides share one
  // hash, salt size and key size.
  const std::string params = fmt::format(
      "saltSize=\"{}\" blockSize=\"16\" keyBits=\"{}\" hashSize=\"{}\" cipherAlgorithm=\"AES\" "
      "cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"{}\"",
      o.salt_size, o.key_bits, dsize, o.hash);
  const std::string xml = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\" "
      "xmlns:p=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
      "<keyData {} saltValue=\"{}\"/>"
      "<dataIntegrity encryptedHmacKey=\"{}\" encryptedHmacValue=\"{}\"/>"
      "<keyEncryptors><keyEncryptor uri=\"http://schemas.microsoft.com/office/2006/keyEncryptor/password\">"
      "<p:encryptedKey spinCount=\"{}\" {} saltValue=\"{}\" encryptedVerifierHashInput=\"{}\" "
      "encryptedVerifierHashValue=\"{}\" encryptedKeyValue=\"{}\"/></keyEncryptor></keyEncryptors></encryption>",
      params, b64(kd_salt), b64(enc_hmac_key), b64(enc_hmac_value),
      o.spin_text.empty() ? fmt::format("{}", o.spin_count) : o.spin_text, params, b64(pw_salt), b64(enc_input),
      b64(enc_value), b64(enc_key));
  return {Body().u16(4).u16(4).u32(0x40).str() + xml, std::move(package)};
}

inline std::string agile_encrypt(std::string_view plain, const AgileOptions& o = {}, CfbOptions cfb = {}) {
  return encrypted_file(agile_parts(plain, o), cfb);
}

// Standard encryption: AES-128 in ECB under the CryptoAPI key, version 3.2.
inline EncryptedParts standard_parts(std::string_view plain, std::string_view password) {
  const EVP_MD* sha1 = EVP_sha1();
  const std::string salt = filler(16, 7);
  const std::string verifier = filler(16, 8);
  // After the rounds, one more digest adds block number 0, and this result is what the key is
  // derived from.
  const std::string h = digest(sha1, iterated(sha1, salt, password, 50'000), le32s(0));
  auto derive = [&](char pad) {
    // The 20 digest bytes are XORed over the start of 64 pad bytes, and the rest stay plain
    // padding.
    std::string buf(64, pad);
    for (std::size_t i = 0; i < h.size(); ++i) buf[i] = static_cast<char>(buf[i] ^ h[i]);
    return digest(sha1, buf);
  };
  // The two digests give 40 bytes. The first alone has 20, so for this 16-byte key the second does
  // not affect the result.
  const std::string key = (derive('\x36') + derive('\x5C')).substr(0, 16);

  const std::string csp = utf16("Microsoft Enhanced RSA and AES Cryptographic Provider") + std::string(2, '\0');
  Body info;
  // 32 is the size of the eight 4-byte fields on the next line, and the provider name with its
  // terminator makes up the rest.
  info.u16(3).u16(2).u32(0x24).u32(static_cast<std::uint32_t>(32 + csp.size()));
  info.u32(0x24).u32(0).u32(0x660E).u32(0x8004).u32(128).u32(0x18).u32(0).u32(0).bytes(csp);
  // The verifier is exactly one block and needs no padding. The 20 is the digest's real length,
  // while the encrypted digest after it takes 32 bytes.
  info.u32(16).bytes(salt).bytes(aes_encrypt(key, {}, verifier, false)).u32(20);
  info.bytes(aes_encrypt(key, {}, pad16(digest(sha1, verifier)), false));
  // The high half of the length is fixed at zero, so the content must be shorter than 4 GiB.
  // Unlike the agile form, what follows is encrypted in one piece without vectors.
  std::string package = Body().u32(static_cast<std::uint32_t>(plain.size())).u32(0).str();
  package += aes_encrypt(key, {}, pad16(std::string(plain)), false);
  return {info.str(), std::move(package)};
}

inline std::string standard_encrypt(std::string_view plain, std::string_view password) {
  return encrypted_file(standard_parts(plain, password));
}

}  // namespace quarn_xlsx::testing::legacy
