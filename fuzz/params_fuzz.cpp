// Command parameters: the input's first byte picks a command and the rest
// is its parameter text, read as the console and the server read it and
// checked against what the command's row lists.
#include <string_view>

#include "core/json.h"
#include "engine/command.h"
#include "target.h"

QUARN_FUZZ_TARGET(params) {
  if (size == 0 || size > 65536) return 0;
  const auto specs = quarn_engine::cmd::command_specs();
  if (specs.empty()) return 0;
  const std::size_t pick = data[0] % specs.size();
  const std::string_view text = quarn_fuzz::text(data + 1, size - 1);
  auto params = quarn_core::json::parse(text);
  if (!params) return 0;
  for (std::size_t i = pick; i < specs.size(); i += 97) (void)quarn_engine::cmd::check_params(specs[i], *params);
  return 0;
}
