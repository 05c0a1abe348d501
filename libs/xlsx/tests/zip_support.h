/*
 * Both archive builders append little-endian fields to a growing string through put16, put32 and
 * put64, in the order the zip format lays them out. stored_zip writes each entry's local header
 * and data while collecting the directory in a second buffer, then joins the two and adds the end
 * record. many_entries_zip writes one local header and a directory of any length that shares it.
 * Offsets are taken from the string's length just before the part they point at is appended.
 */
#pragma once
// Zip archives written byte by byte for tests, so that faults can be put
// exactly where a test wants them: wrong sizes, wrong checksums, local
// headers that disagree with the directory, many entries.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_xlsx::testing {

// Table-driven CRC-32; the table is built once, on the first call. Empty data gives 0, because the
// start value and the final XOR cancel, which is why many_entries_zip can write 0 for its empty
// entries.
inline std::uint32_t crc32(std::string_view data) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t c = 0xFFFFFFFFu;
  for (char ch : data) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// An unset optional means the true value is written; a set one replaces it in the headers named
// beside it and nowhere else.
struct StoredEntry {
  std::string name;
  std::string data;
  std::optional<std::uint32_t> declared_size;  // both headers
  std::optional<std::uint32_t> crc;            // both headers
  std::optional<std::string> local_name;       // the local header's name only
  std::optional<std::uint16_t> local_method;   // the local header's method only
};

// Low byte first; bits above the 16th are dropped without notice, so 0x12345 is written as 45 23.
inline void put16(std::string& o, std::uint64_t v) {
  o.push_back(static_cast<char>(v & 0xFF));
  o.push_back(static_cast<char>((v >> 8) & 0xFF));
}
// Low half first, so 0x04034b50 comes out as the bytes 50 4b 03 04, the "PK" signature.
inline void put32(std::string& o, std::uint64_t v) {
  put16(o, v & 0xFFFF);
  put16(o, (v >> 16) & 0xFFFF);
}
inline void put64(std::string& o, std::uint64_t v) {
  put32(o, v & 0xFFFFFFFFu);
  put32(o, v >> 32);
}

inline StoredEntry entry(std::string name, std::string data) {
  StoredEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  return e;
}

// An archive of stored (uncompressed) entries.
inline std::string stored_zip(const std::vector<StoredEntry>& entries) {
  std::string out, cd;
  for (const StoredEntry& e : entries) {
    // Taken before the header is appended, since the directory must point at the header's first
    // byte.
    const std::uint64_t offset = out.size();
    const std::uint32_t crc = e.crc.value_or(crc32(e.data));
    const auto size = static_cast<std::uint32_t>(e.data.size());
    const std::uint32_t declared = e.declared_size.value_or(size);
    const std::string& lname = e.local_name ? *e.local_name : e.name;
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, e.local_method.value_or(0));
    put16(out, 0);
    put16(out, 33);
    put32(out, crc);
    // The compressed size stays the real length, so a reader can still find where the data ends;
    // only the uncompressed size takes the override. Three bytes declared as 100 are written as 3,
    // then 100.
    put32(out, size);
    put32(out, declared);
    put16(out, lname.size());
    put16(out, 0);
    out += lname;
    out += e.data;

    put32(cd, 0x02014b50);
    put16(cd, 20);
    put16(cd, 20);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 33);
    put32(cd, crc);
    put32(cd, size);
    put32(cd, declared);
    // The directory keeps e.name even when local_name is set, which is how the two headers come to
    // disagree.
    put16(cd, e.name.size());
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, 0);
    put32(cd, offset);
    cd += e.name;
  }
  const std::uint64_t cd_offset = out.size();
  out += cd;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, entries.size());
  put16(out, entries.size());
  put32(out, cd.size());
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

// An archive of `count` empty stored entries named e0, e1, ..., with ZIP64
// end records; every directory entry points at one local header.
inline std::string many_entries_zip(std::uint64_t count) {
  std::string out;
  put32(out, 0x04034b50);
  put16(out, 20);
  put16(out, 0);
  put16(out, 0);
  put16(out, 0);
  put16(out, 33);
  put32(out, 0);
  put32(out, 0);
  put32(out, 0);
  put16(out, 2);
  put16(out, 0);
  out += "e0";
  const std::uint64_t cd_offset = out.size();
  std::string cd;
  // 46 fixed bytes per directory entry plus up to 8 for the name, enough for "e9999999".
  cd.reserve(count * 54);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string name = "e" + std::to_string(i);
    put32(cd, 0x02014b50);
    put16(cd, 45);
    put16(cd, 20);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 33);
    put32(cd, 0);
    put32(cd, 0);
    put32(cd, 0);
    put16(cd, name.size());
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put16(cd, 0);
    put32(cd, 0);
    // Offset 0 for each entry: e7 in the directory leads to the header named e0.
    put32(cd, 0);
    cd += name;
  }
  out += cd;
  const std::uint64_t eocd64 = out.size();
  put32(out, 0x06064b50);
  // The bytes that follow this field in the record: 2 + 2 + 4 + 4 + 4 * 8 = 44.
  put64(out, 44);
  put16(out, 45);
  put16(out, 45);
  put32(out, 0);
  put32(out, 0);
  put64(out, count);
  put64(out, count);
  put64(out, cd.size());
  put64(out, cd_offset);
  put32(out, 0x07064b50);
  put32(out, 0);
  put64(out, eocd64);
  put32(out, 1);
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // All-ones fields send the reader to the ZIP64 record for the real counts, size and offset, even
  // when the count is small.
  put16(out, 0xFFFF);
  put16(out, 0xFFFF);
  put32(out, 0xFFFFFFFFu);
  put32(out, 0xFFFFFFFFu);
  put16(out, 0);
  return out;
}

}  // namespace quarn_xlsx::testing
