#pragma once
// How large a tool's reply may be. A client reads each reply as one line and
// drops the connection on a line beyond its limit (10 MiB for the reference
// client), which ends the agent's session with every unsaved edit, so a
// reply that would pass the cap below is refused instead, with advice on
// asking for less.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mcp/backend.h"

namespace quarn_mcp::reply {

// The most bytes a tool's text may take inside its reply line; the rest of
// the line (the JSON-RPC envelope, the id) fits in what is left of 10 MiB.
inline constexpr std::size_t kMaxBytes = 8 * 1024 * 1024;

// Bytes a text takes written as a JSON string, quotes included.
std::size_t escaped_size(std::string_view text);

// How many rows of a list of rows one reply holds beside `other` bytes of
// the same reply, judged by its widest row: 0 when not even one fits.
std::uint64_t rows_that_fit(const Json& rows, std::size_t other);

// 1234567 as "1,234,567".
std::string grouped(std::uint64_t n);

// "makes a reply of 19,000,000 bytes, more than the 8,388,608 one reply
// takes"
std::string too_large(std::size_t bytes);

}  // namespace quarn_mcp::reply
