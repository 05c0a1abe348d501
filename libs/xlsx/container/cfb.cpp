/*
 * Reads streams out of a compound file held in memory. Compound::open checks the header, gathers
 * the FAT sector numbers from the header and the DIFAT chain, and loads the FAT before the
 * directory and the mini FAT, because both are chains that the FAT links. root_stream looks a name
 * up in the directory tree and follows either a regular chain or, for small streams, a mini chain
 * inside the root entry's own stream. Both kinds run through one loop, follow, with its bounds and
 * loop checks. directory_names and is_encrypted work without a Compound.
 */
#include "xlsx/container/cfb.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/try.h"
#include "core/unicode.h"
#include "xlsx/container/binary.h"
#include "xlsx/container/huge_pages.h"

namespace quarn_xlsx::cfb {

namespace {

namespace uc = quarn_core::unicode;

constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kEntrySize = 128;
constexpr std::uint64_t kMaxDifatSectors = 65'536;
constexpr std::size_t kLenientSectors = 1024;

std::string damaged(std::string_view detail) { return "damaged compound file: " + std::string(detail); }

// A directory entry's name: (min(L, 64) - 2) / 2 UTF-16LE units, unpaired
// surrogates as U+FFFD.
std::string entry_name(std::string_view entry) {
  // The stored length counts bytes, terminator included: 10 gives 4 units, so 8 bytes are decoded.
  // 0 or 1 gives an empty name instead of wrapping below zero, and more than 64 is held to 31
  // units.
  const std::uint16_t stored = binary::le16(entry, 64);
  const std::size_t units = stored < 2 ? 0 : (std::min<std::size_t>(stored, 64) - 2) / 2;
  return *uc::decode_utf16(entry.substr(0, 2 * units), uc::ByteOrder::Little, uc::UnpairedSurrogate::Replace);
}

// The header's FAT sector numbers that lie in the buffer and are not
// markers; a marker does not end the list.
void header_difat(std::string_view b, std::vector<std::uint32_t>& list) {
  for (std::size_t k = 0; k < kHeaderDifatEntries; ++k) {
    const std::size_t off = 76 + 4 * k;
    // The callers vouch for 72 bytes only, so a short buffer ends the list here: slot 0 lies at 76
    // and needs 80 bytes.
    if (off + 4 > b.size()) break;
    const std::uint32_t v = binary::le32(b, off);
    if (v < kMarker) list.push_back(v);
  }
}

// The start of sector n when the whole sector lies in the buffer.
std::optional<std::size_t> whole_sector(std::string_view b, std::uint32_t n, std::uint32_t size) {
  // Computed in 64 bits, since a large n times the sector size would overflow 32. With 512-byte
  // sectors, sector 0 starts at 512 and the file needs 1024 bytes to hold it.
  const std::uint64_t off = (static_cast<std::uint64_t>(n) + 1) * size;
  if (off + size > b.size()) return std::nullopt;
  return static_cast<std::size_t>(off);
}

// Appends the FAT sector numbers of DIFAT sector n that are not markers and
// gives the next DIFAT sector; none when sector n is not wholly in the buffer.
std::optional<std::uint32_t> sector_difat(std::string_view b, std::uint32_t n, std::uint32_t size,
                                          std::vector<std::uint32_t>& list) {
  const auto off = whole_sector(b, n, size);
  if (!off) return std::nullopt;
  // The last four bytes are the link to the next DIFAT sector, so a 512-byte sector gives 127
  // numbers from its 128 slots.
  for (std::size_t k = 0; k + 1 < size / 4; ++k) {
    const std::uint32_t v = binary::le32(b, *off + 4 * k);
    if (v < kMarker) list.push_back(v);
  }
  return binary::le32(b, *off + size - 4);
}

// The messages of one kind of chain.
struct ChainTexts {
  std::string_view missing;
  std::string_view out_of_range;
  std::string_view loops;
  std::string_view broken;
};

constexpr ChainTexts kRegular{"sector missing from the FAT", "sector out of range (the file may be truncated)",
                              "sector chain loops", "broken sector chain"};
constexpr ChainTexts kMini{"mini sector missing from the mini FAT", "mini sector out of range",
                           "mini sector chain loops", "broken mini sector chain"};

// Follows a chain over `table`, gathering `unit`-byte pieces of `space`
// (unit n at offset n * unit + base) until the limit is reached or the
// chain ends. A piece cut short by the end of `space` ends the chain: one
// more link is an error.
std::expected<std::string, std::string> follow(std::string_view space, const std::vector<std::uint32_t>& table,
                                               std::uint32_t start, std::uint64_t limit, std::uint32_t unit,
                                               std::uint64_t base, const ChainTexts& texts) {
  std::string out;
  if (start == kEndOfChain) return out;
  // Bounded by the space really present, so a huge declared limit does not become a huge
  // allocation. The extra unit leaves room for a last piece that runs past the limit.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, space.size()) + unit));
  huge_pages::prefer(out.data(), out.capacity());
  // One flag per table slot: as no unit may be taken twice, the loop ends after at most
  // table.size() pieces, whatever the links say.
  std::vector<bool> visited(table.size(), false);
  std::uint32_t cur = start;
  bool previous_short = false;
  while (true) {
    // Tested before the next link is judged, so a chain that has already given enough succeeds
    // even when that link is damaged. With a limit of 1000 and 512-byte units, 1024 bytes are
    // returned.
    if (out.size() >= limit) return out;
    if (previous_short) return std::unexpected(damaged(texts.out_of_range));
    if (cur >= kMarker) return std::unexpected(damaged(texts.broken));
    if (cur >= table.size()) return std::unexpected(damaged(texts.missing));
    if (visited[cur]) return std::unexpected(damaged(texts.loops));
    visited[cur] = true;
    const std::uint64_t off = static_cast<std::uint64_t>(cur) * unit + base;
    // A unit starting exactly at the end of the space passes and adds nothing; it counts as a
    // short piece, so the chain may end there but not go on.
    if (off > space.size()) return std::unexpected(damaged(texts.out_of_range));
    const std::uint64_t take = std::min<std::uint64_t>(unit, space.size() - off);
    out.append(space.substr(static_cast<std::size_t>(off), static_cast<std::size_t>(take)));
    previous_short = take < unit;
    const std::uint32_t next = table[cur];
    if (next == kEndOfChain) return out;
    cur = next;
  }
}

}  // namespace

bool has_signature(std::string_view b) {
  static constexpr unsigned char kSig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  if (b.size() < 8) return false;
  for (std::size_t i = 0; i < 8; ++i)
    if (static_cast<unsigned char>(b[i]) != kSig[i]) return false;
  return true;
}

Compound::Result<Compound> Compound::open(std::string_view b) {
  if (!has_signature(b)) return std::unexpected(damaged("missing signature"));
  if (b.size() < 28) return std::unexpected(damaged("truncated header"));
  const std::uint16_t major = binary::le16(b, 26);
  if (b.size() < 32) return std::unexpected(damaged("truncated header"));
  const std::uint16_t shift = binary::le16(b, 30);
  if (b.size() < 34) return std::unexpected(damaged("truncated header"));
  const std::uint16_t mini_shift = binary::le16(b, 32);
  // Byte 72 ends the DIFAT start at 68, the last header field read without its own check, so this
  // also covers the reads at 48, 56 and 60 below. Values are judged afterwards, so a short file is
  // called truncated rather than unsupported.
  if (b.size() < 72) return std::unexpected(damaged("truncated header"));
  if (shift != 9 && shift != 12) return std::unexpected(damaged("unsupported sector size"));
  if (mini_shift != 6) return std::unexpected(damaged("unsupported mini sector size"));

  Compound c;
  c.data_ = b;
  c.sector_size_ = 1u << shift;
  const std::uint32_t size = c.sector_size_;
  const std::uint64_t whole = b.size() / size;
  // The header takes one sector's place, so 5120 bytes in 512-byte sectors leave 9 sectors. This
  // bounds both the DIFAT walk and the number of FAT sectors.
  const std::uint64_t after_header = whole == 0 ? 0 : whole - 1;

  std::vector<std::uint32_t> fat_sectors;
  header_difat(b, fat_sectors);
  std::uint32_t difat = binary::le32(b, 68);
  const std::uint64_t max_difat = std::min(after_header, kMaxDifatSectors);
  // No visited set is needed: the count alone ends the walk. A link still to follow after as many
  // sectors as the file holds, or after 65,536, is reported as a loop.
  for (std::uint64_t read = 0; difat < kMarker; ++read) {
    if (read >= max_difat) return std::unexpected(damaged("DIFAT chain loops"));
    const auto next = sector_difat(b, difat, size, fat_sectors);
    if (!next) return std::unexpected(damaged("DIFAT sector out of range"));
    difat = *next;
  }
  // Checked before the table is reserved, because DIFAT sectors can name the same FAT sector many
  // times and the table could otherwise outgrow the file.
  if (fat_sectors.size() > after_header) return std::unexpected(damaged("more FAT sectors than the file holds"));
  c.fat_.reserve(fat_sectors.size() * (size / 4));
  for (std::uint32_t s : fat_sectors) {
    const auto off = whole_sector(b, s, size);
    if (!off) return std::unexpected(damaged("FAT sector out of range"));
    for (std::size_t k = 0; k < size / 4; ++k) c.fat_.push_back(binary::le32(b, *off + 4 * k));
  }

  // fat_ has to be complete by now, since read_chain follows it. No directory length is taken from
  // the header: the chain's own end decides, with the cap as limit.
  auto dir = c.read_chain(binary::le32(b, 48), kStreamCap);
  QUARN_TRY(dir);
  const std::string_view d = *dir;
  c.entries_.reserve(d.size() / kEntrySize);
  for (std::size_t off = 0; off + kEntrySize <= d.size(); off += kEntrySize) {
    const std::string_view e = d.substr(off, kEntrySize);
    DirEntry de;
    de.name = entry_name(e);
    de.kind = static_cast<std::uint8_t>(e[66]);
    de.left = binary::le32(e, 68);
    de.right = binary::le32(e, 72);
    de.child = binary::le32(e, 76);
    de.start = binary::le32(e, 116);
    de.size = binary::le32(e, 120);
    // The high half counts only above major version 3; in older files those four bytes are
    // ignored, whatever they hold.
    if (major > 3) de.size |= static_cast<std::uint64_t>(binary::le32(e, 124)) << 32;
    c.entries_.push_back(std::move(de));
  }
  // Entry 0 must be the root: root_entry starts from its child and root_stream finds the mini
  // stream through its start and size, neither checking the kind again.
  if (c.entries_.empty() || c.entries_[0].kind != 5) return std::unexpected(damaged("missing root entry"));

  c.mini_cutoff_ = binary::le32(b, 56);
  // A marker leaves the mini FAT empty; a mini chain starting at a real sector number then fails
  // as missing from it.
  if (const std::uint32_t mini = binary::le32(b, 60); mini < kMarker) {
    auto bytes = c.read_chain(mini, kStreamCap);
    QUARN_TRY(bytes);
    c.mini_fat_.reserve(bytes->size() / 4);
    for (std::size_t off = 0; off + 4 <= bytes->size(); off += 4) c.mini_fat_.push_back(binary::le32(*bytes, off));
  }
  return c;
}

Compound::Result<std::string> Compound::read_chain(std::uint32_t start, std::uint64_t limit) const {
  // Sector n sits at (n + 1) * S: the header takes the first sector's place.
  return follow(data_, fat_, start, std::min(limit, kStreamCap), sector_size_, sector_size_, kRegular);
}

Compound::Result<std::string> Compound::read_mini_chain(std::string_view mini_stream, std::uint32_t start,
                                                        std::uint64_t limit) const {
  // 64 bytes is the mini shift of 6 that open insists on, and the base is 0 because the mini
  // stream has no header to skip.
  return follow(mini_stream, mini_fat_, start, limit, 64, 0, kMini);
}

Compound::Result<const DirEntry*> Compound::root_entry(std::string_view name) const {
  if (entries_.empty()) return nullptr;
  // An explicit stack instead of recursion, so a degenerate tree cannot exhaust the call stack.
  // The search does not rely on the names being sorted; it may visit the whole tree.
  std::vector<std::uint32_t> stack{entries_[0].child};
  std::size_t visits = 0;
  while (!stack.empty()) {
    const std::uint32_t idx = stack.back();
    if (idx == kNoEntry) {
      stack.pop_back();
      continue;
    }
    // A sound tree reaches each entry once at most, so more visits than entries means that links
    // come back. Links beyond the table count as visits too.
    if (++visits > entries_.size()) return std::unexpected(damaged("directory tree loops"));
    if (idx >= entries_.size()) {
      stack.pop_back();
      continue;
    }
    const DirEntry& e = entries_[idx];
    if (e.kind == 2 && uc::eq_ignore_ascii_case(e.name, name)) return &e;
    // The left link replaces the current entry before the right one goes on top, so right subtrees
    // are searched first.
    stack.back() = e.left;
    stack.push_back(e.right);
  }
  return nullptr;
}

Compound::Result<std::optional<std::string>> Compound::root_stream(std::string_view name) const {
  auto found = root_entry(name);
  QUARN_TRY(found);
  const DirEntry* e = *found;
  if (e == nullptr) return std::optional<std::string>();
  // Refused here because read_chain would stop quietly at the cap and the stream would then be
  // reported as truncated.
  if (e->size > kStreamCap) return std::unexpected(std::string("the workbook stream is larger than 1 GiB"));
  Result<std::string> bytes;
  // Small streams lie in the mini stream, itself the regular chain of the root entry, which is
  // gathered anew on each such call.
  if (e->size < mini_cutoff_) {
    auto mini = read_chain(entries_[0].start, entries_[0].size);
    QUARN_TRY(mini);
    bytes = read_mini_chain(*mini, e->start, e->size);
  } else {
    bytes = read_chain(e->start, e->size);
  }
  QUARN_TRY(bytes);
  if (bytes->size() < e->size)
    return std::unexpected(damaged("a stream is shorter than its declared size (the file may be truncated)"));
  // Chains come in whole units: 5000 bytes in 512-byte sectors arrive as 5120, and the last 120
  // are cut.
  bytes->resize(static_cast<std::size_t>(e->size));
  return std::optional<std::string>(std::move(*bytes));
}

bool Compound::has_root_stream(std::string_view name) const {
  auto found = root_entry(name);
  return found && *found != nullptr;
}

std::optional<std::vector<std::string>> directory_names(std::string_view b) {
  if (b.size() < 32 || !has_signature(b)) return std::nullopt;
  const std::uint16_t shift = binary::le16(b, 30);
  if (shift != 9 && shift != 12) return std::nullopt;
  if (b.size() < 72) return std::nullopt;
  const std::uint32_t size = 1u << shift;
  const std::uint32_t per_sector = size / 4;

  std::vector<std::uint32_t> fat_sectors;
  header_difat(b, fat_sectors);
  std::uint32_t difat = binary::le32(b, 68);
  // Reaching the cap is no failure here: the walk goes on with the FAT sectors gathered so far,
  // where open would refuse the file.
  for (std::size_t k = 0; k < kLenientSectors && difat < kMarker; ++k) {
    const auto next = sector_difat(b, difat, size, fat_sectors);
    if (!next) return std::nullopt;
    difat = *next;
  }

  std::vector<std::string> names;
  std::uint32_t sector = binary::le32(b, 48);
  for (std::size_t k = 0; k < kLenientSectors; ++k) {
    if (sector == kEndOfChain) return names;
    if (sector >= kMarker) return std::nullopt;
    const auto off = whole_sector(b, sector, size);
    if (!off) return std::nullopt;
    for (std::size_t e = 0; e + kEntrySize <= size; e += kEntrySize) {
      const std::string_view entry = b.substr(*off + e, kEntrySize);
      const std::uint16_t len = binary::le16(entry, 64);
      if (len >= 2 && len <= 64) names.push_back(entry_name(entry));
    }
    // The single link needed is read straight from the file. With 128 links per 512-byte sector,
    // the link of sector 300 is slot 44 of the FAT sector listed at index 2.
    const std::size_t list_index = sector / per_sector;
    if (list_index >= fat_sectors.size()) return std::nullopt;
    const auto fat_off = whole_sector(b, fat_sectors[list_index], size);
    if (!fat_off) return std::nullopt;
    sector = binary::le32(b, *fat_off + 4 * (sector % per_sector));
  }
  // Reached when the cap runs out, which is also how a looping directory chain ends: the names
  // seen so far are still given.
  return names;
}

namespace {

bool contains_utf16(std::string_view b, std::string_view ascii) {
  std::string needle;
  // A zero byte after each ASCII character gives UTF-16LE: "En" becomes 45 00 6E 00. Unlike the
  // name comparison in is_encrypted, this search minds the case.
  for (char ch : ascii) {
    needle += ch;
    needle += '\0';
  }
  return b.find(needle) != std::string_view::npos;
}

}  // namespace

bool is_encrypted(std::string_view bytes) {
  // A directory that could be walked settles the answer, even when it is no; the raw search is
  // left for a failed walk.
  if (auto names = directory_names(bytes)) {
    return std::any_of(names->begin(), names->end(), [](const std::string& n) {
      return uc::eq_ignore_ascii_case(n, "EncryptionInfo") || uc::eq_ignore_ascii_case(n, "EncryptedPackage");
    });
  }
  return contains_utf16(bytes, "EncryptedPackage") || contains_utf16(bytes, "EncryptionInfo");
}

}  // namespace quarn_xlsx::cfb
