#pragma once
// What the file read and the safe write share of the system calls: a file
// descriptor closed on every path out, and the message of a failed call.

#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/unicode.h"
#include "engine/base/error.h"

namespace quarn_engine::io::detail {

// A file descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; the error number of a failed close, else 0.
  int close() {
    const int fd = std::exchange(fd_, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

// "{path}: {system message}"; the path is shown as valid UTF-8 whatever
// bytes it holds, so the message can go into any JSON result.
inline EngineError os_error(std::string_view path, int err) {
  return EngineError::message(
      fmt::format("{}: {}", quarn_core::unicode::to_valid_utf8(path), std::generic_category().message(err)));
}

}  // namespace quarn_engine::io::detail
