#pragma once
// Outside programs run from tests: the oracles and the readers that judge
// the files a test saves.

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>

namespace quarn_engine::testing {

// What the command writes to standard output, and its wait status (-1 when
// it could not be started).
inline std::pair<std::string, int> shell(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  std::string out;
  char buf[4096];
  for (std::size_t got; (got = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, got);
  return {std::move(out), ::pclose(pipe)};
}

}  // namespace quarn_engine::testing
