#include "engine/io/sandbox.h"

#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "core/unicode.h"

namespace quarn_engine::io {

namespace {

// The calling thread's sandbox depth. A plain integer needs no destructor,
// so it stays readable for the whole life of its thread.
thread_local std::uint32_t sandbox_depth = 0;

}  // namespace

ScriptSandbox ScriptSandbox::enter() {
  if (sandbox_depth < std::numeric_limits<std::uint32_t>::max()) ++sandbox_depth;
  return ScriptSandbox();
}

ScriptSandbox::~ScriptSandbox() {
  if (active_ && sandbox_depth > 0) --sandbox_depth;
}

ScriptSandbox::ScriptSandbox(ScriptSandbox&& other) noexcept : active_(other.active_) { other.active_ = false; }

Result<void> script_sandbox_check(std::string_view path) {
  if (sandbox_depth == 0) return {};
  return std::unexpected(EngineError::message(
      fmt::format("{}: scripts, and macro steps without the permission, can't read or write files",
                  quarn_core::unicode::to_valid_utf8(path))));
}

}  // namespace quarn_engine::io
