#pragma once
// The one zip reader of the system: an archive opened read-only over
// borrowed bytes (they must outlive it), its entries by position, and one
// entry inflated a piece at a time. Everything that looks into a zip file
// reads it through this: `Package` (the readers' guarded access), the file
// sniffer and the check tool. It knows nothing of part names or size
// guards; those belong to its callers.
//
//   auto ar = archive::Archive::open(bytes);       // error: the reader's text
//   for (std::uint64_t i = 0; i < ar->size(); ++i) ar->name(i);
//   auto entry = ar->open_entry(*ar->find("mimetype"));
//   auto text = archive::read_up_to(*entry, 47);   // at most 47 bytes
//
// Failure texts are the reader's descriptions: "i/o error", "invalid Zip
// archive: {}", "unsupported Zip archive: {}", "specified file not found in
// archive" and "provided password is incorrect".

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct zip;
struct zip_file;
struct zip_error;

namespace quarn_xlsx::archive {

// The reader's description of a libzip failure.
std::string describe(zip_error* err);
// The same for a bare libzip error code.
std::string describe_code(int code);

// One entry being inflated.
class Entry {
 public:
  Entry(Entry&& o) noexcept;
  Entry& operator=(Entry&& o) noexcept;
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry();

  // Up to `n` more bytes into `p`: how many arrived (0 at the end), or the
  // reader's description of damaged data.
  std::expected<std::size_t, std::string> read(char* p, std::size_t n);

 private:
  friend class Archive;
  // A deflated entry, read as stored and inflated here (defined in
  // archive.cpp).
  struct Inflating;
  Entry(zip_file* f, std::unique_ptr<Inflating> inflating);
  std::expected<std::size_t, std::string> inflate_into(char* p, std::size_t n);
  zip_file* f_ = nullptr;
  std::unique_ptr<Inflating> inflating_;
};

class Archive {
 public:
  // Empty bytes are not an archive (libzip would take them for a new one).
  static std::expected<Archive, std::string> open(std::string_view bytes);

  Archive(Archive&& o) noexcept;
  Archive& operator=(Archive&& o) noexcept;
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;
  ~Archive();

  // Entries in central-directory order.
  std::uint64_t size() const;
  // The entry's name as UTF-8 (names not flagged UTF-8 are read as CP437
  // when they are not valid UTF-8); none when its header cannot be read.
  std::optional<std::string_view> name(std::uint64_t index) const;
  // The name's bytes exactly as stored.
  std::optional<std::string_view> stored_name(std::uint64_t index) const;
  // The uncompressed size the directory declares; none when unknown.
  std::optional<std::uint64_t> declared_size(std::uint64_t index) const;
  // The entry of exactly this name (as `name` gives it), none without one.
  std::optional<std::uint64_t> find(std::string_view name) const;
  std::expected<Entry, std::string> open_entry(std::uint64_t index) const;
  // The entry of exactly this name ("specified file not found in archive"
  // without one).
  std::expected<Entry, std::string> open_entry(std::string_view name) const;

 private:
  explicit Archive(zip* za) : za_(za) {}
  zip* za_ = nullptr;
};

// Reads on until the entry ends or `limit` bytes have arrived; the bytes,
// or the reader's description of damaged data.
std::expected<std::string, std::string> read_up_to(Entry& entry, std::uint64_t limit);

}  // namespace quarn_xlsx::archive
