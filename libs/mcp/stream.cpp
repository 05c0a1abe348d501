/*
 * Moves bytes between the server and file descriptors or a text in memory, returning failed system
 * calls to the caller as error codes. A read may return fewer bytes than asked, and 0 means the
 * end of input.
 */
#include "mcp/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace quarn_mcp::stream {

std::expected<std::size_t, std::error_code> FdInput::read(std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
}

std::expected<void, std::error_code> FdOutput::write(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd_, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    // A write may take only part of the text, so the loop goes on with the rest.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, std::error_code> TextInput::read(std::span<char> buffer) {
  std::size_t n = std::min({buffer.size(), chunk_, text_.size() - at_});
  std::memcpy(buffer.data(), text_.data() + at_, n);
  at_ += n;
  return n;
}

}  // namespace quarn_mcp::stream
