#pragma once
// The input half of the document I/O module: whole files read for the
// engine, and the bytes of a document turned into a workbook with the
// warnings of its import.
//
//   auto bytes = io::read_file(path);                       // Result<std::string>
//   auto opened = io::open_bytes_with(name, *bytes, password, csv_as_text);
//   // or io::read_file_bytes(path), io::open_file_bytes_with(...) for a
//   // reading that frees the file's bytes as it goes
//   // opened->workbook, opened->warnings
//
// Every error is an EngineError of the Message kind.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/error.h"
#include "engine/base/file_kinds.h"
#include "model/workbook.h"
#include "xlsx/formats.h"

namespace quarn_engine::io {

using quarn_model::workbook::Workbook;

// A workbook that has just been read, the warning sentences of its import,
// in order, and what the bytes given were by content (Encrypted for a
// package that was decrypted).
struct Opened {
  Workbook workbook;
  std::vector<std::string> warnings;
  quarn_xlsx::SniffedKind content = quarn_xlsx::SniffedKind::Unknown;
};

// The whole content of a regular file, at most 2 GB. Refused inside the
// script sandbox; "{path}: {os error}", "{path}: only regular files can be
// opened", "{path}: files under /proc, /sys and /dev can't be opened" or
// "files larger than 2 GB aren't supported" otherwise. Never blocks on a
// FIFO or device.
Result<std::string> read_file(std::string_view path);
namespace detail {
// read_file with another size limit in bytes (read_file's is 2 GiB), so the
// limit can be tried on small files.
Result<std::string> read_file_limited(std::string_view path, std::uint64_t limit);
}  // namespace detail

// A file's bytes read whole into memory of their own, apart from the heap,
// for a reading that lets go of what it has read (a long CSV's records once
// they are cells): release(upto) hands the whole pages before `upto` back
// to the system, after which those bytes read as zeros.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& o) noexcept;
  FileBytes& operator=(FileBytes&& o) noexcept;
  ~FileBytes();

  std::string_view view() const { return {data_, size_}; }
  void release(std::size_t upto);

  // For the reading: room for n bytes; up to `want` more bytes read from the
  // file (the error number of a failed read, else 0).
  void reserve(std::size_t n);
  std::size_t size() const { return size_; }
  int read_more(int fd, std::size_t want);

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::size_t released_ = 0;  // the bytes before it are released
};
// read_file as FileBytes: the same checks, limit and errors.
Result<FileBytes> read_file_bytes(std::string_view path);

// How the refusal of an encrypted package opened without a password ends:
// "'{name}' is password-protected. " and this.
inline constexpr std::string_view kEnterPassword = "Enter its password to open it.";

// The warning that opening a password-protected workbook puts first.
inline constexpr std::string_view kPasswordWarning =
    "This workbook was password-protected. Quarn saves it without the password.";
// The warning first in a workbook encrypted only to mark it write-protected,
// which opens without a password.
inline constexpr std::string_view kWriteProtectedWarning =
    "This workbook was write-protected. Quarn opened it without a password and saves it without the protection.";

// The bytes of a document: the name gives the kind (its extension), the name
// quoted in messages and the sheet name of a CSV import. Handles encrypted
// packages (with or without a password; without one, a write-protected
// package opens with the format's default), then fits the imported rows.
Result<Opened> open_bytes_with(std::string_view name, std::string_view bytes, std::optional<std::string_view> password,
                               bool csv_as_text);
// No password, typed CSV fields.
Result<Opened> open_bytes(std::string_view name, std::string_view bytes);
// open_bytes_with on a file's bytes, which a reading may release as it goes
// (a CSV's does): they are not to be read again.
Result<Opened> open_file_bytes_with(std::string_view name, FileBytes& bytes, std::optional<std::string_view> password,
                                    bool csv_as_text);

// Fits the heights of the rows that hold cells, on every sheet; a stored
// height is never lowered by more than half a pixel.
void fit_imported_rows(Workbook& workbook);
// Names the first sheet after the file's stem (`sheet_name::kept_chars`,
// apostrophes trimmed); nothing changes for an empty result or "History".
void rename_first_sheet(Workbook& workbook, std::string_view name);


// The absolute path of a document, and its folder; none for an empty path
// or one that cannot be made absolute. Neither touches the file.
std::optional<std::string> source_path(std::string_view path);
std::optional<std::string> source_dir(std::string_view path);

}  // namespace quarn_engine::io
