#pragma once
// The record layer of a binary workbook's parts: records cut from a part,
// with the future-record and alternate-content blocks stepped over, and a
// cursor that reads little-endian fields and wide strings from one
// record's payload.
//
//   xlsb::Records rs(part);
//   while (auto rec = rs.next(report)) {              // IoError on damage
//     if (!*rec) break;                               // end of the part
//     xlsb::Bytes b((*rec)->payload);
//     auto col = b.u32();                             // "truncated record or string" when short
//   }
//
// Nothing is copied until a string is decoded: records and payloads are
// slices of the part.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/report.h"

namespace quarn_xlsx::xlsb {

template <class T>
using Result = std::expected<T, IoError>;

// The invalid-spreadsheet error every malformation ends with: the detail
// "XLSB: {message}".
IoError invalid(std::string_view message);

// Limits of wide strings, in UTF-16 code units.
inline constexpr std::uint32_t kNameUnits = 31;
inline constexpr std::uint32_t kRelIdUnits = 255;
inline constexpr std::uint32_t kTextUnits = 32767;

struct Record {
  std::uint16_t type = 0;
  std::string_view payload;
};

// The records of one part outside any extension block.
class Records {
 public:
  static constexpr std::uint64_t kMaxRecords = 5'000'000;
  static constexpr std::size_t kMaxNesting = 64;

  explicit Records(std::string_view part) : rest_(part) {}

  // The next record outside every extension block, none at the end of the
  // part. Skipped blocks put their warning into the report.
  Result<std::optional<Record>> next(ReadReport& report);
  // After the part's end record (`trailing`: its payload length): nothing
  // but extension blocks may follow.
  Result<void> end(std::size_t trailing, ReadReport& report);

 private:
  Result<Record> header();
  std::string_view rest_;
  std::vector<std::uint16_t> ends_;  // the end type of each open block
  std::uint64_t count_ = 0;
};

// A cursor over one record's payload.
class Bytes {
 public:
  explicit Bytes(std::string_view payload) : rest_(payload) {}

  Result<std::uint8_t> u8();
  Result<std::uint16_t> u16();
  Result<std::uint32_t> u32();
  Result<double> f64();
  Result<std::string_view> take(std::size_t n);
  Result<void> skip(std::size_t n);
  // A wide string of at most `limit` code units; none for the null string
  // when `nullable`.
  Result<std::optional<std::string>> string(std::uint32_t limit, bool nullable);
  // The same where null is refused.
  Result<std::string> text(std::uint32_t limit);
  // "unexpected bytes after record payload" unless the payload is used up.
  Result<void> finish() const;
  std::size_t left() const { return rest_.size(); }

 private:
  std::string_view rest_;
};

// What one import has taken in so far, over the shared strings and every
// worksheet.
struct ImportCounts {
  static constexpr std::uint64_t kMaxCells = 1'000'000;
  static constexpr std::uint64_t kMaxTextBytes = 67'108'864;  // 64 MiB

  std::uint64_t cells = 0;
  std::uint64_t text_bytes = 0;

  // Counts a decoded text against the 64 MiB of the import.
  Result<void> add_text(std::size_t bytes);
  // Counts one stored cell against the million of the import.
  Result<void> add_cell();
};

// The text of a rich string (MS-XLSB RichStr) with the cursor left after
// it; formatting runs and phonetic data are dropped.
Result<std::string> rich_string(Bytes& bytes);

}  // namespace quarn_xlsx::xlsb
