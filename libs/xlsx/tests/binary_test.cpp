/*
 * Checks how raw fields of the binary workbook format are decoded: little-endian integers, packed
 * RK numbers, error codes and sheet visibility. The tests share no state. Expected values are
 * written out or built by small encoders here, so the decoders are not checked against themselves.
 */
#include "xlsx/container/binary.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace binary_test {
namespace {

namespace binary = quarn_xlsx::binary;
using quarn_core::CellError;
using quarn_model::Visibility;

TEST(BinaryFields, LittleEndianAtAnyOffset) {
  // High bits set in every byte, so a sign-extended byte shows.
  const std::string bytes = "\x01\x80\xFF\x7F\xFE\x02\x90\xA0\xC3";
  // The same nine bytes as unsigned elements; char may be signed, and both forms must decode
  // alike.
  const std::array<std::uint8_t, 9> same = {0x01, 0x80, 0xFF, 0x7F, 0xFE, 0x02, 0x90, 0xA0, 0xC3};
  EXPECT_EQ(binary::le16(bytes, 0), 0x8001u);
  EXPECT_EQ(binary::le16(bytes, 7), 0xC3A0u);
  EXPECT_EQ(binary::le32(bytes, 1), 0xFE7FFF80u);
  EXPECT_EQ(binary::le64(bytes, 1), 0xC3A09002FE7FFF80ull);
  for (std::size_t off = 0; off + 8 <= bytes.size(); ++off) {
    EXPECT_EQ(binary::le16(same, off), binary::le16(bytes, off));
    EXPECT_EQ(binary::le32(same, off), binary::le32(bytes, off));
    EXPECT_EQ(binary::le64(same, off), binary::le64(bytes, off));
  }
}

TEST(BinaryFields, RkNumberForms) {
  // The integer form keeps the value in the upper 30 bits, with bit 1 marking an integer and bit 0
  // a division by 100. For 12345 in hundredths, 0x3039 shifted by two is 0xC0E4, and both flags
  // make it 0xC0E7, read back as 123.45.
  const auto int_rk = [](std::int32_t v, bool hundredths) {
    return (static_cast<std::uint32_t>(v) << 2) | 0x02u | (hundredths ? 0x01u : 0u);
  };
  // Keeps only the upper half of the double, so it suits values whose dropped bits are zero, such
  // as 1.0, which becomes 0x3FF00000.
  const auto double_rk = [](double v) { return static_cast<std::uint32_t>(std::bit_cast<std::uint64_t>(v) >> 32); };
  struct Case {
    std::uint32_t rk;
    double value;
  };
  const Case cases[] = {
      {int_rk(0, false), 0.0},
      {int_rk(123, false), 123.0},
      {int_rk(-5, false), -5.0},
      {int_rk(12345, true), 123.45},
      {int_rk(-1, true), -0.01},
      {int_rk(536870911, false), 536870911.0},    // the largest 30-bit integer
      {int_rk(-536870912, false), -536870912.0},  // the smallest
      {double_rk(1.0), 1.0},
      {double_rk(-2.5), -2.5},
      {double_rk(1.0) | 0x01u, 0.01},
      {double_rk(0.75) | 0x01u, 0.0075},
      // Above the two flag bits every bit is the double's.
      {0x3FF0000Du, std::bit_cast<double>(std::uint64_t{0x3FF0000Cu} << 32) / 100.0},
  };
  // The comparison is exact: 12345 / 100.0 rounds to the same double as the literal 123.45,
  // whereas multiplying by an inexact 0.01 need not.
  for (const Case& c : cases) EXPECT_EQ(binary::rk_number(c.rk), c.value) << std::hex << c.rk;
  // Negative zero, an infinity and NaN are the reader's to judge.
  EXPECT_TRUE(std::signbit(binary::rk_number(0x80000000u)));
  EXPECT_TRUE(std::isinf(binary::rk_number(0x7FF00000u)));
  // NaN is unequal even to itself, so it cannot be a row of the table above.
  EXPECT_TRUE(std::isnan(binary::rk_number(0x7FF80000u)));
}

TEST(BinaryFields, EveryErrorCode) {
  const std::pair<std::uint8_t, CellError> known[] = {
      {0x00, CellError::Null}, {0x07, CellError::Div0}, {0x0F, CellError::Value}, {0x17, CellError::Ref},
      {0x1D, CellError::Name}, {0x24, CellError::Num},  {0x2A, CellError::NA},    {0x2B, CellError::GettingData},
  };
  // The counter is wider than a byte because a std::uint8_t would wrap from 0xFF to 0 and never
  // end the loop.
  for (unsigned code = 0; code <= 0xFF; ++code) {
    // Stays empty for the 248 codes not listed, which must decode to no error value.
    std::optional<CellError> want;
    for (const auto& [k, e] : known)
      if (k == code) want = e;
    EXPECT_EQ(binary::error_code(static_cast<std::uint8_t>(code)), want) << code;
  }
}

TEST(BinaryFields, SheetStates) {
  EXPECT_EQ(binary::sheet_visibility(0), Visibility::Visible);
  EXPECT_EQ(binary::sheet_visibility(1), Visibility::Hidden);
  EXPECT_EQ(binary::sheet_visibility(2), Visibility::VeryHidden);
  EXPECT_EQ(binary::sheet_visibility(3), Visibility::VeryHidden);  // the BIFF8 spelling of very hidden
}

}  // namespace
}  // namespace binary_test
