#pragma once
// The script sandbox: while a script, or a macro step without file
// permission, runs on a thread, file reads and writes made through the
// document I/O module are refused on that thread.
//
//   {
//     auto guard = io::ScriptSandbox::enter();
//     ...  // io::read_file / io::write_file refuse here
//   }        // file access is back once the outermost guard ends

#include <string_view>

#include "engine/base/error.h"

namespace quarn_engine::io {

// One level of the calling thread's sandbox counter; nests.
class ScriptSandbox {
 public:
  [[nodiscard]] static ScriptSandbox enter();
  ~ScriptSandbox();
  ScriptSandbox(ScriptSandbox&& other) noexcept;
  ScriptSandbox& operator=(ScriptSandbox&&) = delete;
  ScriptSandbox(const ScriptSandbox&) = delete;
  ScriptSandbox& operator=(const ScriptSandbox&) = delete;

 private:
  ScriptSandbox() = default;
  bool active_ = true;
};

// Succeeds only while no guard is held on the calling thread; otherwise the
// Message "{path}: scripts, and macro steps without the permission, can't
// read or write files".
Result<void> script_sandbox_check(std::string_view path);

}  // namespace quarn_engine::io
