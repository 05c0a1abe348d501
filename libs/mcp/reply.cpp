/*
 * Measures replies against the size cap and words the refusal, with sizes counted after the
 * escaping that a reply's JSON text gets inside a JSON string.
 */
#include "mcp/reply.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/json.h"

namespace quarn_mcp::reply {

std::size_t escaped_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
      size += 1;
    else if (c < 0x20)
      size += 5;
  }
  return size;
}

std::uint64_t rows_that_fit(const Json& rows, std::size_t other) {
  if (!rows.is_array() || other >= kMaxBytes) return 0;
  // Starts at 1 so that an empty list does not divide by zero. A row costs its escaped text
  // without quotes plus a comma: ["a",1] is 7 bytes, 9 escaped, 10 with the comma.
  std::size_t widest = 1;
  for (const auto& row : rows)
    widest = std::max(widest, escaped_size(quarn_core::json::compact(row)) - 2 + 1);
  return (kMaxBytes - other) / widest;
}

std::string grouped(std::uint64_t n) {
  std::string digits = std::to_string(n);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

std::string too_large(std::size_t bytes) {
  return fmt::format("makes a reply of {} bytes, more than the {} one reply takes", grouped(bytes),
                     grouped(kMaxBytes));
}

}  // namespace quarn_mcp::reply
