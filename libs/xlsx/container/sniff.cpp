/*
 * Classifies a file from its leading bytes or its name alone, without opening a container. The
 * byte checks share one prefix comparison, which answers no when the input is shorter than the
 * signature.
 */
#include "xlsx/container/sniff.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/unicode.h"
#include "xlsx/container/cfb.h"

namespace quarn_xlsx {

namespace {

namespace uc = quarn_core::unicode;

bool starts_with_bytes(std::string_view b, std::initializer_list<std::uint8_t> sig) {
  if (b.size() < sig.size()) return false;
  std::size_t i = 0;
  // The cast matters where char is signed: a 0xFF byte would otherwise compare as -1 and miss a
  // byte-order mark.
  for (std::uint8_t c : sig)
    if (static_cast<std::uint8_t>(b[i++]) != c) return false;
  return true;
}

bool few_control_bytes(std::string_view b) {
  const std::size_t n = std::min<std::size_t>(b.size(), 4096);
  std::size_t control = 0;
  bool nul = false;
  for (std::size_t k = 0; k < n; ++k) {
    const auto c = static_cast<std::uint8_t>(b[k]);
    if (c == 0) nul = true;
    // Tab through carriage return (0x09 to 0x0D) and bytes from 0x80 up are not counted, so text
    // in a single-byte code page passes.
    if (c <= 0x08 || (c >= 0x0E && c <= 0x1F) || c == 0x7F) ++control;
  }
  // A full 4,096-byte sample may hold 204 control bytes (4,080) but not 205 (4,100); empty input
  // passes as text.
  return control * 20 <= n && !nul;
}

}  // namespace

Container container_of(std::string_view b) {
  if (starts_with_bytes(b, {0x50, 0x4B, 0x03, 0x04}) || starts_with_bytes(b, {0x50, 0x4B, 0x05, 0x06}) ||
      starts_with_bytes(b, {0x50, 0x4B, 0x07, 0x08})) {
    return Container::Zip;
  }
  return cfb::has_signature(b) ? Container::Compound : Container::None;
}

bool looks_like_text(std::string_view b) {
  // Marks come first because UTF-16 text usually contains NUL bytes, which the count below
  // rejects.
  if (starts_with_bytes(b, {0xFF, 0xFE}) || starts_with_bytes(b, {0xFE, 0xFF}) ||
      starts_with_bytes(b, {0xEF, 0xBB, 0xBF})) {
    return true;
  }
  return few_control_bytes(b);
}

XlsxKind XlsxKind::from_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "..") return Xlsx;
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".xlsm" gives Xlsx, "a/book.XLSM" gives
  // Xlsm.
  if (dot == std::string_view::npos || dot == 0) return Xlsx;
  const std::string_view ext = name.substr(dot + 1);
  if (!uc::valid_utf8(ext)) return Xlsx;
  const std::string lower = uc::ascii_lower(ext);
  if (lower == "xlsm") return Xlsm;
  if (lower == "xltx") return Xltx;
  if (lower == "xltm") return Xltm;
  return Xlsx;
}

}  // namespace quarn_xlsx
