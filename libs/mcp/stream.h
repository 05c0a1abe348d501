#pragma once
// The byte streams the MCP server reads requests from and writes replies to:
// file descriptors (standard input and output) and in-memory texts (tests,
// benchmarks).

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace quarn_mcp::stream {

class Input {
 public:
  virtual ~Input() = default;
  // Up to buffer.size() bytes as soon as any are there; 0 at the end.
  virtual std::expected<std::size_t, std::error_code> read(std::span<char> buffer) = 0;
};

class Output {
 public:
  virtual ~Output() = default;
  // Writes all of the text and hands it on (no buffering is left behind).
  virtual std::expected<void, std::error_code> write(std::string_view text) = 0;
};

class FdInput final : public Input {
 public:
  explicit FdInput(int fd) : fd_(fd) {}
  std::expected<std::size_t, std::error_code> read(std::span<char> buffer) override;

 private:
  int fd_;
};

class FdOutput final : public Output {
 public:
  explicit FdOutput(int fd) : fd_(fd) {}
  std::expected<void, std::error_code> write(std::string_view text) override;

 private:
  int fd_;
};

// Reads a text, at most `chunk` bytes per read.
class TextInput final : public Input {
 public:
  explicit TextInput(std::string text, std::size_t chunk = 65536) : text_(std::move(text)), chunk_(chunk) {}
  std::expected<std::size_t, std::error_code> read(std::span<char> buffer) override;

 private:
  std::string text_;
  std::size_t at_ = 0;
  std::size_t chunk_;
};

class TextOutput final : public Output {
 public:
  std::expected<void, std::error_code> write(std::string_view text) override {
    text_.append(text);
    return {};
  }
  const std::string& text() const { return text_; }
  void clear() { text_.clear(); }

 private:
  std::string text_;
};

}  // namespace quarn_mcp::stream
