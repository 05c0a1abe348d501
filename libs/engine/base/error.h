#pragma once
// The one error of the command boundary. Every command, helper and session
// operation that can fail reports one of these eight kinds; front ends show
// its display text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quarn_engine::error {

enum class ErrorKind : std::uint8_t {
  UnknownCommand,  // command id
  NotAvailable,    // command id, reason
  InvalidParams,   // context, detail
  NoWorkbook,
  Message,  // a complete sentence
  Confirm,  // a question; repeat with `overwrite: true`
  Approve,  // a question; repeat with `approve: true`
  Internal,  // command id, detail
};

class EngineError {
 public:
  static EngineError unknown_command(std::string id) { return {ErrorKind::UnknownCommand, std::move(id), {}}; }
  static EngineError not_available(std::string id, std::string reason) {
    return {ErrorKind::NotAvailable, std::move(id), std::move(reason)};
  }
  static EngineError invalid_params(std::string context, std::string detail) {
    return {ErrorKind::InvalidParams, std::move(context), std::move(detail)};
  }
  static EngineError no_workbook() { return {ErrorKind::NoWorkbook, {}, {}}; }
  static EngineError message(std::string text) { return {ErrorKind::Message, std::move(text), {}}; }
  static EngineError confirm(std::string question) { return {ErrorKind::Confirm, std::move(question), {}}; }
  static EngineError approve(std::string question) { return {ErrorKind::Approve, std::move(question), {}}; }
  static EngineError internal(std::string id, std::string detail) {
    return {ErrorKind::Internal, std::move(id), std::move(detail)};
  }

  ErrorKind kind() const { return kind_; }
  // The kind's texts in order: the command id, context, message or question
  // first; the reason or detail second (empty for kinds with one text).
  const std::string& first() const { return first_; }
  const std::string& second() const { return second_; }

  // The display text, e.g. "unknown command `x`".
  std::string to_string() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;

 private:
  EngineError(ErrorKind k, std::string a, std::string b) : kind_(k), first_(std::move(a)), second_(std::move(b)) {}
  ErrorKind kind_;
  std::string first_;
  std::string second_;
};

template <class T>
using Result = std::expected<T, EngineError>;

// InvalidParams with the context (a command id or a parameter key) and the
// detail.
EngineError bad(std::string_view context, std::string detail);
inline EngineError bad(std::string_view context, std::string_view detail) { return bad(context, std::string(detail)); }
inline EngineError bad(std::string_view context, const char* detail) { return bad(context, std::string(detail)); }

}  // namespace quarn_engine::error

namespace quarn_engine {
using error::EngineError;
using error::ErrorKind;
using error::Result;
}  // namespace quarn_engine
