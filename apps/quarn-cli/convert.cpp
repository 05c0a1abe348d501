#include "quarn-cli/oneshot.h"

namespace quarn_cli {

// Writing other formats needs the document writers, which are not part of
// this build yet.
Outcome convert(std::span<const std::string>) {
  return std::unexpected(std::string("`convert` is not available in this build yet"));
}

}  // namespace quarn_cli
