#pragma once
// The record layer of a legacy workbook's Workbook stream: logical records
// with their CONTINUE records joined, and a cursor that reads typed fields
// and strings across the joined pieces as if they were one byte sequence,
// re-reading a string's character width where BIFF8 makes a piece boundary
// visible.
//
//   xls::records::Records rs(stream, offset);
//   while (auto rec = rs.next_record()) {            // IoError on damage
//     if (!*rec) break;                              // end of the stream
//     xls::records::Cursor c((*rec)->parts);
//     auto row = c.u16();                            // IoError when short
//   }
//
// Nothing is copied: parts are slices of the stream. Every failure is the
// invalid-spreadsheet IoError of xls::invalid.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xlsx/report.h"

namespace quarn_xlsx::xls {

// The invalid-spreadsheet error of every XLS failure: the detail
// "XLS: {detail}".
IoError invalid(std::string_view detail);

}  // namespace quarn_xlsx::xls

namespace quarn_xlsx::xls::records {

template <class T>
using Result = std::expected<T, IoError>;

inline constexpr std::uint16_t kContinue = 0x003C;
// A record joins at most this many pieces.
inline constexpr std::size_t kMaxParts = 65'536;
// The longest string a cursor reads, in characters.
inline constexpr std::uint32_t kMaxChars = 1'048'576;

// One logical record: the body of its first physical record, then the body
// of each CONTINUE record joined to it. The parts are valid until the next
// call of the Records that gave them.
struct Record {
  std::uint16_t kind = 0;
  std::span<const std::string_view> parts;
};

// A physical record.
struct Raw {
  std::uint16_t kind = 0;
  std::string_view body;
};

class Records {
 public:
  Records(std::string_view stream, std::size_t position) : stream_(stream), pos_(position) {}

  // The next logical record; none at the end of the stream.
  Result<std::optional<Record>> next_record();
  // The next physical record; none at the end of the stream.
  Result<std::optional<Raw>> raw();

  std::size_t position() const { return pos_; }

 private:
  std::string_view stream_;
  std::size_t pos_;
  std::vector<std::string_view> parts_;  // the current record's parts, reused
};

class Cursor {
 public:
  explicit Cursor(std::span<const std::string_view> parts);

  Result<std::uint8_t> u8();
  Result<std::uint16_t> u16();
  Result<std::uint32_t> u32();
  Result<double> f64();
  Result<void> skip(std::size_t n);
  // Every byte left, as one list; the cursor is then at the end.
  std::string rest();
  // Bytes left in the current part and all later ones.
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - at_) + later_; }

  // `count` characters, starting `wide` (two bytes each) or narrow; a new
  // piece starts with a fresh width byte.
  Result<std::string> chars(std::uint32_t count, bool wide);
  // 16-bit count, flags, characters.
  Result<std::string> string();
  // 8-bit count, flags, characters.
  Result<std::string> short_string();
  // 16-bit count, flags, the optional rich-run count and phonetic size,
  // characters; the runs and the phonetic block are skipped.
  Result<std::string> rich_string();

 private:
  // Moves into the next part while the current one is used up and is not
  // the last; false when no byte is left.
  bool settle();
  void enter(std::size_t index);
  Result<std::uint64_t> little(int bytes);

  std::span<const std::string_view> parts_;
  std::size_t index_ = 0;
  const unsigned char* at_ = nullptr;
  const unsigned char* end_ = nullptr;
  std::size_t later_ = 0;  // bytes of the parts after the current one
};

}  // namespace quarn_xlsx::xls::records
