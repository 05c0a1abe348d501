#pragma once
// A backend that records every call and answers from a script, for the
// tests of the tool layer.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mcp/backend.h"

namespace quarn_mcp::testing {

class FakeBackend final : public Backend {
 public:
  struct Call {
    std::string method;
    Json params;
  };
  // Answers a call; by default every call gives null.
  std::function<CallResult(const std::string&, const Json&)> answer = [](const std::string&, const Json&) {
    return CallResult(Json(nullptr));
  };
  bool ui = false;
  std::vector<Call> calls;

  CallResult call(std::string_view method, const Json& params) override {
    calls.push_back({std::string(method), params});
    return answer(calls.back().method, params);
  }
  bool has_ui() const override { return ui; }
  std::string describe() const override { return "fake"; }
};

}  // namespace quarn_mcp::testing
