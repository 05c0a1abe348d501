/*
 * Turns raw codes from binary workbooks, packed numbers, error bytes and sheet states, into the
 * values the readers use; the three functions are pure and independent of each other.
 */
#include "xlsx/container/binary.h"

#include <bit>

namespace quarn_xlsx::binary {

double rk_number(std::uint32_t rk) {
  double v = 0;
  if ((rk & 0x02) != 0) {
    // The cast to signed comes first so that the shift carries the sign: 0xFFFFFFFE gives -1,
    // where an unsigned shift would give 1073741823.
    v = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    v = std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32);
  }
  if ((rk & 0x01) != 0) v /= 100.0;
  return v;
}

std::optional<quarn_core::CellError> error_code(std::uint8_t code) {
  using quarn_core::CellError;
  switch (code) {
    case 0x00: return CellError::Null;
    case 0x07: return CellError::Div0;
    case 0x0F: return CellError::Value;
    case 0x17: return CellError::Ref;
    case 0x1D: return CellError::Name;
    case 0x24: return CellError::Num;
    case 0x2A: return CellError::NA;
    case 0x2B: return CellError::GettingData;
    default: return std::nullopt;
  }
}

quarn_model::sheet::Visibility sheet_visibility(std::uint32_t state) {
  using quarn_model::sheet::Visibility;
  if (state == 0) return Visibility::Visible;
  if (state == 1) return Visibility::Hidden;
  return Visibility::VeryHidden;
}

}  // namespace quarn_xlsx::binary
