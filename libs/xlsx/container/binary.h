#pragma once
// What the binary readers (compound file, encryption headers, BIFF8, XLSB)
// share below their record layers: little-endian fields, RK numbers, the
// BIFF error codes and the sheet-state codes.
//
//   const std::uint32_t start = binary::le32(entry, 116);   // caller checks the length
//   const double v = binary::rk_number(rk);
//
// The field reads do not check bounds: the callers check their lengths once
// per record or header, as the layouts they follow require.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/value.h"
#include "model/sheet.h"

namespace quarn_xlsx::binary {

namespace detail {

template <class Byte>
std::uint64_t little(const Byte* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[i])) << (8 * i);
  return v;
}

}  // namespace detail

// The unsigned little-endian number of 2, 4 or 8 bytes at b[off].
inline std::uint16_t le16(std::string_view b, std::size_t off) {
  return static_cast<std::uint16_t>(detail::little(b.data() + off, 2));
}
inline std::uint32_t le32(std::string_view b, std::size_t off) {
  return static_cast<std::uint32_t>(detail::little(b.data() + off, 4));
}
inline std::uint64_t le64(std::string_view b, std::size_t off) { return detail::little(b.data() + off, 8); }
inline std::uint16_t le16(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint16_t>(detail::little(b.data() + off, 2));
}
inline std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint32_t>(detail::little(b.data() + off, 4));
}
inline std::uint64_t le64(std::span<const std::uint8_t> b, std::size_t off) {
  return detail::little(b.data() + off, 8);
}

// An RK number: bit 1 set, the upper 30 bits are a signed integer, else the
// upper 30 bits of a double whose other bits are zero; bit 0 set divides by
// 100. Not always finite: each reader says what becomes of an infinity or NaN.
double rk_number(std::uint32_t rk);

// The error a BIFF error code stands for (#NULL! 0x00, #DIV/0! 0x07,
// #VALUE! 0x0F, #REF! 0x17, #NAME? 0x1D, #NUM! 0x24, #N/A 0x2A,
// #GETTING_DATA 0x2B); none for any other code.
std::optional<quarn_core::CellError> error_code(std::uint8_t code);

// A sheet's state code: 0 visible, 1 hidden, 2 (and the BIFF8 value 3) very
// hidden. The XLSB reader refuses codes above 2 before asking.
quarn_model::sheet::Visibility sheet_visibility(std::uint32_t state);

}  // namespace quarn_xlsx::binary
