#pragma once
// The headless backend: every method runs on an in-process session, with no
// window behind it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/session.h"
#include "mcp/backend.h"

namespace quarn_mcp::headless {

class Headless final : public Backend {
 public:
  explicit Headless(std::unique_ptr<quarn_engine::Session> session);

  CallResult call(std::string_view method, const Json& params) override;
  bool has_ui() const override { return false; }
  std::string describe() const override { return "headless (in-process engine, no window)"; }

  // The command list, kept to the rows whose id, label or a ribbon name
  // holds the search text (already in ASCII lower case).
  Json commands(const std::optional<std::string>& search) const;
  // One command as a programmatic call in the target.
  CallResult execute(const std::optional<quarn_engine::Target>& target, std::string_view id, Json params);
  // `engine.batch`: {label, steps: [{command, params}], window?, doc?}, run
  // as one undo step; {"results": [...]}, or {"failed": i, "error": text}
  // with nothing applied.
  CallResult batch(const Json& params);

  quarn_engine::Session& session() { return *session_; }

 private:
  std::unique_ptr<quarn_engine::Session> session_;
};

}  // namespace quarn_mcp::headless

namespace quarn_mcp {
using headless::Headless;
}  // namespace quarn_mcp
