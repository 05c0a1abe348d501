/*
 * Runs backend methods on the session it owns, with no window. Control enters through call, which
 * answers the command list, the journal and ping itself, refuses methods that need a window, and
 * hands the rest to execute or batch. A target named in the params is read before a command runs,
 * and a bad one ends the call with its error. A method name that matches none of the fixed ones is
 * looked up as a command id.
 */
#include "mcp/headless.h"

#include <utility>

#include <fmt/format.h>

#include "core/json.h"
#include "core/unicode.h"
#include "engine/command.h"
#include "engine/windows.h"

namespace quarn_mcp::headless {

namespace {

using quarn_core::unicode::ascii_lower;

}  // namespace

Headless::Headless(std::unique_ptr<quarn_engine::Session> session) : session_(std::move(session)) {}

Json Headless::commands(const std::optional<std::string>& search) const {
  Json list = Json::array();
  for (const auto& info : quarn_engine::cmd::search_commands(session_->commands(), search.value_or("")))
    list.push_back(info.to_json());
  return list;
}

CallResult Headless::execute(const std::optional<quarn_engine::Target>& target, std::string_view id, Json params) {
  auto result = session_->execute_headless_in(target, id, std::move(params));
  if (!result) return std::unexpected(result.error().to_string());
  return std::move(*result);
}

CallResult Headless::batch(const Json& params) {
  // For params that are no object this is only a placeholder; the test below checks is_object
  // first, so it is not dereferenced.
  auto steps = params.is_object() ? params.find("steps") : params.end();
  if (!params.is_object() || steps == params.end() || !steps->is_array())
    return std::unexpected(std::string("engine.batch: missing `steps`"));
  // The whole list is checked and built before the session sees it, so a malformed last step is
  // refused before the first one has run.
  std::vector<std::pair<std::string, Json>> list;
  for (const auto& step : *steps) {
    auto command = step.is_object() ? step.find("command") : step.end();
    if (!step.is_object() || command == step.end() || !command->is_string())
      return std::unexpected(std::string("engine.batch: every step needs a `command`"));
    const auto& id = command->get_ref<const std::string&>();
    Json inner = Json::object();
    if (auto it = step.find("params"); it != step.end()) {
      // An explicit null passes and replaces the empty object, so the command receives null, while
      // a missing `params` gives it {}.
      if (!it->is_null() && !it->is_object())
        return std::unexpected(fmt::format("engine.batch: `params` of `{}` must be an object", id));
      inner = *it;
    }
    list.emplace_back(id, std::move(inner));
  }
  auto label = params.find("label");
  auto target = quarn_engine::windows::target_from_json(params);
  if (!target) return std::unexpected(target.error().to_string());
  auto done = session_->execute_headless_all(
      *target, label != params.end() && label->is_string() ? label->get_ref<const std::string&>() : "Batch",
      std::move(list));
  // A step that fails is reported as a value with its position, not as an error of the call.
  // Errors are kept for a malformed request or a bad target, which lets the caller tell the two
  // apart.
  if (!done) return Json{{"failed", done.error().index}, {"error", done.error().error.to_string()}};
  return Json{{"results", std::move(*done)}};
}

CallResult Headless::call(std::string_view method, const Json& given) {
  static const Json kNone = Json::object();
  // Null params are read as {}, so the branches below treat both alike.
  const Json& params = given.is_null() ? kNone : given;
  if (method == "engine.commands") {
    std::optional<std::string> search;
    if (params.is_object()) {
      auto it = params.find("search");
      // The search text is lowered here because commands expects it in lower case already.
      if (it != params.end() && it->is_string()) search = ascii_lower(it->get_ref<const std::string&>());
    }
    return commands(search);
  }
  if (method == "engine.execute") {
    auto command = params.is_object() ? params.find("command") : params.end();
    if (!params.is_object() || command == params.end() || !command->is_string())
      return std::unexpected(std::string("engine.execute: missing `command`"));
    const auto& id = command->get_ref<const std::string&>();
    Json inner = Json::object();
    if (auto it = params.find("params"); it != params.end()) {
      if (!it->is_null() && !it->is_object())
        return std::unexpected(fmt::format("engine.execute: `params` of `{}` must be an object", id));
      inner = *it;
    }
    auto target = quarn_engine::windows::target_from_json(params);
    if (!target) return std::unexpected(target.error().to_string());
    return execute(*target, id, std::move(inner));
  }
  if (method == "engine.batch") return batch(params);
  if (method == "engine.journal") {
    Json list = Json::array();
    for (const auto& [id, text] : session_->journal) {
      auto entry = quarn_core::json::parse(text);
      // An entry whose text does not parse is still listed, with null params.
      list.push_back(Json{{"command", id}, {"params", entry ? std::move(*entry) : Json()}});
    }
    return list;
  }
  if (method == "ping") return Json("pong");
  if (method.starts_with("ui.") || method.starts_with("app.screenshot"))
    return std::unexpected(fmt::format("{}: {}", method, backend::kNoUi));

  // Here the params are the command's own, not wrapped in a `params` key as for engine.execute.
  const auto* spec = quarn_engine::cmd::find_command(method);
  if (!spec) return std::unexpected(fmt::format("unknown method `{}`", method));
  // Window commands read `window` and `doc` as their own parameters.
  if (quarn_engine::windows::is_window_command(spec->id)) return execute(std::nullopt, spec->id, params);
  auto target = quarn_engine::windows::target_from_json(params);
  if (!target) return std::unexpected(target.error().to_string());
  Json own = params;
  if (own.is_object()) {
    // The target was read from these keys above; they are removed from a copy so that the command
    // does not see them as parameters of its own.
    own.erase("window");
    own.erase("doc");
  }
  return execute(*target, spec->id, std::move(own));
}

}  // namespace quarn_mcp::headless
