#pragma once
// Compound files (the container of legacy workbooks and of encrypted OOXML
// packages) read from bytes in memory: the header, the sector and mini
// sector allocation tables and the directory, and the streams that sit
// directly in the root storage. Nested storages are never entered and
// nothing is written.
//
//   auto file = cfb::Compound::open(bytes);          // error: "damaged compound file: ..."
//   auto stream = file->root_stream("Workbook");     // none when there is no such stream
//
// Every sector number is checked against the table and the file, every
// chain against loops, and sizes are capped, so no input makes a read run
// without end. Failures are texts the callers wrap in their own errors.
// The detector below never fails: a file too damaged to open is still
// classified.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn_xlsx::cfb {

// Sector numbers of this value and above are markers, never sectors.
inline constexpr std::uint32_t kMarker = 0xFFFFFFFA;
inline constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// A directory link to no entry.
inline constexpr std::uint32_t kNoEntry = 0xFFFFFFFF;
// The most bytes any regular chain or stream gives.
inline constexpr std::uint64_t kStreamCap = 1'073'741'824;

// The file's first eight bytes.
bool has_signature(std::string_view bytes);

struct DirEntry {
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t left = kNoEntry;
  std::uint32_t right = kNoEntry;
  std::uint32_t child = kNoEntry;
  std::uint32_t start = kEndOfChain;
  std::uint8_t kind = 0;  // 5 root storage, 1 storage, 2 stream, 0 unallocated; stored as read
};

// An opened compound file. It borrows the caller's bytes for its lifetime
// and keeps only its tables.
class Compound {
 public:
  using Error = std::string;
  template <class T>
  using Result = std::expected<T, Error>;

  static Result<Compound> open(std::string_view bytes);
  // The bytes must outlive the Compound.
  static Result<Compound> open(std::string&&) = delete;

  // The regular chain from `start`: at least `limit` bytes when the chain
  // holds that many (whole sectors, so possibly more), never above 1 GiB.
  Result<std::string> read_chain(std::uint32_t start, std::uint64_t limit) const;
  // The same over the mini allocation table and the given mini stream.
  Result<std::string> read_mini_chain(std::string_view mini_stream, std::uint32_t start, std::uint64_t limit) const;

  // The stream of that name (ASCII case ignored) directly in the root
  // storage: null when there is none.
  Result<const DirEntry*> root_entry(std::string_view name) const;
  // That stream's bytes, exactly its declared size; none without it.
  Result<std::optional<std::string>> root_stream(std::string_view name) const;
  // Whether root_entry finds it; a damaged directory counts as no.
  bool has_root_stream(std::string_view name) const;

  const std::vector<std::uint32_t>& fat() const { return fat_; }
  const std::vector<std::uint32_t>& mini_fat() const { return mini_fat_; }
  const std::vector<DirEntry>& entries() const { return entries_; }
  std::uint32_t sector_size() const { return sector_size_; }
  std::uint32_t mini_cutoff() const { return mini_cutoff_; }

 private:
  std::string_view data_;
  std::uint32_t sector_size_ = 512;
  std::uint32_t mini_cutoff_ = 4096;
  std::vector<std::uint32_t> fat_;
  std::vector<std::uint32_t> mini_fat_;
  std::vector<DirEntry> entries_;
};

// The names of every directory entry (names of 1 to 31 characters, of any
// type), found without loading the allocation table: at most 1,024 DIFAT
// and 1,024 directory sectors are walked. None when the walk cannot be
// made.
std::optional<std::vector<std::string>> directory_names(std::string_view bytes);

// Whether the bytes look like an encrypted OOXML package: a directory
// naming EncryptionInfo or EncryptedPackage, or, when the directory cannot
// be walked, either name in UTF-16 anywhere in the bytes.
bool is_encrypted(std::string_view bytes);

}  // namespace quarn_xlsx::cfb
