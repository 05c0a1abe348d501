/*
 * Puts a whole zip archive together in memory and returns it as a string. One pass over the
 * entries appends each local header, name and data to the output and collects the matching
 * directory records in a second string, which follows after the last entry. The end records close
 * the archive, with the zip64 pair before them when the entry count needs it. All numbers go
 * through the little-endian writers, and both headers of an entry carry the same checksum.
 */
#pragma once
// Zip archives built byte by byte for the check tool's package tests, so a
// test can hold what a zip writer would refuse: repeated names, directory
// entries, backslashes, hundreds of thousands of entries. Entries are
// stored (not compressed).

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quarn_cli::testing {

inline void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
// The low half goes first: 0x04034b50 comes out as the bytes 50 4b 03 04, which begin with "PK".
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

inline std::uint32_t crc32_of(const std::string& data) {
  // Built on the first call and kept for later ones, which matters with very many entries.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      // 0u - (c & 1u) is all ones when the low bit is set and 0 otherwise, so the polynomial is
      // applied just for set bits, without a branch.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
      t[i] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char byte : data) crc = table[(crc ^ byte) & 0xffu] ^ (crc >> 8);
  return ~crc;
}

inline std::string stored_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out, central;
  // 0xffff in the 16-bit count means "see the zip64 record", so 65535 entries already need one.
  const bool zip64 = entries.size() >= 0xffff;
  for (const auto& [name, data] : entries) {
    // Taken before the header is appended, as the directory record must point at the header's
    // first byte. Offsets and sizes have 32 bits, so an archive has to stay below 4 GiB.
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32_of(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    const auto name_len = static_cast<std::uint32_t>(name.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    put32(out, crc);
    put32(out, size);
    put32(out, size);
    put16(out, name_len);
    put16(out, 0);
    out += name;
    out += data;
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, crc);
    put32(central, size);
    put32(central, size);
    put16(central, name_len);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += name;
  }
  // Measured before the directory is appended, while the output's size is still the directory's
  // start.
  const auto cd_offset = static_cast<std::uint32_t>(out.size());
  const auto cd_size = static_cast<std::uint32_t>(central.size());
  out += central;
  const auto count = static_cast<std::uint64_t>(entries.size());
  if (zip64) {
    const auto z64_offset = static_cast<std::uint32_t>(out.size());
    put32(out, 0x06064b50);
    // The size of the rest of the record: 56 bytes in all, less the 4 of the signature and the 8
    // of this field. The 64-bit fields are written as two halves, low one first.
    put32(out, 44);
    put32(out, 0);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(count));
    put32(out, 0);
    put32(out, static_cast<std::uint32_t>(count));
    put32(out, 0);
    put32(out, cd_size);
    put32(out, 0);
    put32(out, cd_offset);
    put32(out, 0);
    put32(out, 0x07064b50);
    put32(out, 0);
    put32(out, z64_offset);
    put32(out, 0);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64 ? 0xffff : static_cast<std::uint32_t>(count));
  put16(out, zip64 ? 0xffff : static_cast<std::uint32_t>(count));
  put32(out, cd_size);
  put32(out, cd_offset);
  put16(out, 0);
  return out;
}

}  // namespace quarn_cli::testing
