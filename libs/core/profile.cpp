/*
 * Looks QUARN_PROFILE up at each call, and writes text by its length, without formatting.
 */
#include "core/profile.h"

#include <cstdio>
#include <cstdlib>

namespace quarn_core::profile {

bool enabled() { return std::getenv("QUARN_PROFILE") != nullptr; }

void line(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace quarn_core::profile
