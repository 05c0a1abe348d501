#pragma once
// Zip packages: the names of their parts, reading parts under size guards,
// and writing one.
//
// Part names and relationship targets. Inside the system a part is named as
// the package names it, decoded and without a leading "/", in the case
// written: "xl/worksheets/sheet 1.xml". What a file writes in URI form (a
// relationship's Target, a content type's PartName, and the zip entry names
// of packages that escape them) is decoded where it is read and escaped
// where it is written, by the functions below and nowhere else:
//
//   resolve("xl", "worksheets/sheet%201.xml")  // "xl/worksheets/sheet 1.xml"
//   normalize("/XL/Styles.xml")                 // "xl/styles.xml": the lookup key
//   stored_key("xl/a%20b.xml")                  // "xl/a b.xml": key of an entry or PartName
//   uri("xl/a b.xml")                           // "/xl/a%20b.xml": a Target or PartName
//   rels_name("xl/workbook.xml")                // "xl/_rels/workbook.xml.rels"
//   rels_source("xl/_rels/workbook.xml.rels")   // {folder "xl", source "xl/workbook.xml"}
//
// Two spellings name the same part when their lookup keys are equal:
// letter case, backslashes and leading slashes do not count.
//
// `Package` opens the archive over the file's bytes (borrowed: the package
// must not outlive them), finds parts by any spelling of their names and
// hands out their contents under three guards: at most 200,000 entries, at
// most 512 MiB for one part, at most 1 GiB for all parts read together.
// Decompression stops one byte past the allowance whatever an entry
// declares, so a forged size or a decompression bomb costs at most that. A
// part over its cap fails with an `IoError` that names it.
//
//   auto pkg = Package::open(bytes);                 // IoError: Zip, TooLarge
//   auto wb = pkg->read("xl/workbook.xml");          // none when absent
//   auto rels = pkg->rels("xl/workbook.xml");        // xl/_rels/workbook.xml.rels
//
// `ZipOut` builds an archive in memory with fixed entry options (DEFLATE 6,
// every entry stamped 1980-01-01 00:00:00), so the same contents always
// give the same entry bytes. The entries are deflated when the archive is
// finished, side by side on several threads; a part longer than 1 MiB is
// deflated in stretches of 256 KiB, each primed with the 32 KiB before it and
// ended on a flush, so that its stretches join into one stream (short enough
// that a worksheet of a few MiB keeps every thread busy to the end). The bytes are the
// same for one thread as for many, and for an entry given in pieces (the
// worksheet text written in blocks) as for the same text given whole.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xlsx/container/archive.h"
#include "xlsx/container/pieces.h"
#include "xlsx/report.h"
#include "xlsx/xml/xml.h"

struct zip;
struct zip_source;

namespace quarn_xlsx::package {

inline constexpr std::uint64_t kMaxEntries = 200'000;
inline constexpr std::uint64_t kPartCap = 536'870'912;          // 512 MiB
inline constexpr std::uint64_t kPackageBudget = 1'073'741'824;  // 1 GiB
inline constexpr std::uint64_t kFirstReserve = 16'777'216;      // 16 MiB
inline constexpr std::size_t kDeflatePiece = 1'048'576;          // 1 MiB
inline constexpr std::size_t kDeflateStretch = 262'144;          // 256 KiB

// One relationship of a part.
struct Rel {
  std::string id;
  // The last segment of the type URI ("worksheet", "styles", ...).
  std::string kind;
  // The resolved part name, or the target as written when external.
  std::string target;
  bool external = false;
  friend bool operator==(const Rel&, const Rel&) = default;
};

class Package {
 public:
  static std::expected<Package, IoError> open(std::string_view bytes);

  Package(Package&& o) noexcept;
  Package& operator=(Package&& o) noexcept;
  Package(const Package&) = delete;
  Package& operator=(const Package&) = delete;
  ~Package();

  bool has(std::string_view name) const;
  // The part's bytes, none when there is no such part. The cap is the
  // smaller of `limit` and 512 MiB; every read also counts against the
  // package budget.
  std::expected<std::optional<std::string>, IoError> read_limited(std::string_view name, std::uint64_t limit);
  std::expected<std::optional<std::string>, IoError> read(std::string_view name) {
    return read_limited(name, kPartCap);
  }
  // For parts whose loss the caller tolerates: a damaged part costs its
  // whole allowance plus one byte instead of the whole budget.
  std::expected<std::optional<std::string>, IoError> read_optional_limited(std::string_view name, std::uint64_t limit);
  // The part's bytes handed to `piece` as they are inflated, a MiB at a
  // time, under the same guards as read_limited; `piece` answers whether to
  // go on. False when there is no such part. A part declared 4 MiB or more
  // is inflated on a thread of its own a few pieces ahead (its first piece
  // short, so that `piece` starts at once), so `piece` (always called on
  // the caller's thread) must not use the package meanwhile.
  std::expected<bool, IoError> read_pieces(std::string_view name, std::uint64_t limit,
                                           const std::function<bool(std::string_view)>& piece);
  // The part parsed into an element tree; XML faults name the part.
  std::expected<std::optional<xml::El>, IoError> read_xml(std::string_view name);
  // The relationships of a part in document order; "" names the package's
  // own. A missing or unreadable relationships part gives none.
  std::expected<std::vector<Rel>, IoError> rels(std::string_view part);

  // Decompressed bytes handed out so far.
  std::uint64_t used() const { return used_; }
  std::uint64_t entry_count() const { return entries_; }

 private:
  Package(archive::Archive ar, std::uint64_t entries) : archive_(std::move(ar)), entries_(entries) {}
  // A part opened for reading, with what it may expand to.
  struct OpenPart;
  std::expected<std::optional<OpenPart>, IoError> open_part(std::string_view name, std::uint64_t limit);
  // A read that went past what the part may expand to: the package is spent.
  IoError overrun(std::string_view name, const OpenPart& part);
  archive::Archive archive_;
  std::uint64_t entries_ = 0;
  std::unordered_map<std::string, std::uint64_t> index_;
  std::uint64_t used_ = 0;
};

// ---- part names and relationship targets ----

// "%" and two hexadecimal digits become the byte they spell; anything else,
// a lone "%" included, stays. Ill-formed bytes written as they are become
// U+FFFD first. When the escapes spell bytes that are not UTF-8 the text
// stays as written: replacing them would lose the name, and two different
// names would decode alike.
std::string percent_decode(std::string_view s);
// The part name a relationship target denotes from a part in `folder`: "\"
// as "/", the fragment dropped, percent escapes decoded (`percent_decode`),
// a leading "/" starting from the root, "." and ".." walked, never above
// the root. The case is kept.
std::string resolve(std::string_view folder, std::string_view target);
// The lookup key of a part name: "\" as "/", no leading "/", ASCII lower case.
std::string normalize(std::string_view name);
// The lookup key of a name in the package's URI form (a zip entry name, a
// content type's PartName): percent escapes decoded, then normalized.
std::string stored_key(std::string_view stored);
// A part name in URI form for a Target or PartName: "/" and the name with
// the characters a URI path cannot hold (controls, space, "%", "#", "?",
// "\", quotes and the like) percent-escaped.
std::string uri(std::string_view name);
// Folder and file name (leading "/" dropped; no "/": empty folder).
std::pair<std::string_view, std::string_view> split_dir(std::string_view name);
// The relationships part of a part: "{folder}/_rels/{file}.rels", or
// "_rels/{file}.rels" at the root; "" (the package) gives "_rels/.rels".
std::string rels_name(std::string_view part);
// What a relationships part describes, from its lookup key: the folder its
// targets are resolved against and the source part (empty: the package).
// None unless the key ends in ".rels" inside a folder ending in "_rels".
struct RelsSource {
  std::string folder;
  std::string source;
};
std::optional<RelsSource> rels_source(std::string_view key);

// An archive being written into memory.
class ZipOut {
 public:
  // One entry: its text (in the pieces it was given in) until `finish`
  // deflates it, then the deflated stream in one or more blocks, which
  // libzip copies as they stand.
  struct Deflated {
    Pieces plain;
    std::vector<std::string> blocks;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    std::size_t block = 0;  // read position: block and offset in it
    std::size_t pos = 0;
  };

  // `threads` deflate the entries; 0: one per core.
  static std::expected<ZipOut, IoError> create(std::size_t threads = 0);
  ZipOut(ZipOut&& o) noexcept;
  ZipOut& operator=(ZipOut&& o) noexcept;
  ZipOut(const ZipOut&) = delete;
  ZipOut& operator=(const ZipOut&) = delete;
  ~ZipOut();

  // A second entry with a name already written is refused.
  std::expected<void, IoError> add(std::string_view name, std::string bytes);
  // The entry's bytes are the pieces one after another.
  std::expected<void, IoError> add(std::string_view name, Pieces bytes);
  // Deflates the entries and writes the central directory; the archive's
  // bytes.
  std::expected<std::string, IoError> finish();

 private:
  ZipOut(zip* za, zip_source* src, std::size_t threads) : za_(za), src_(src), threads_(threads) {}
  void release();
  // False when memory ran out.
  bool deflate_entries();
  zip* za_ = nullptr;
  zip_source* src_ = nullptr;
  std::size_t threads_ = 1;
  // Entries stay put (libzip reads them at finish).
  std::deque<Deflated> data_;
};

}  // namespace quarn_xlsx::package

namespace quarn_xlsx {
using package::Package;
using package::Rel;
using package::ZipOut;
}  // namespace quarn_xlsx
