#pragma once
// Regular-expression functions: REGEXTEST, REGEXEXTRACT and REGEXREPLACE,
// run by RE2 (linear time, leftmost-first, Unicode-aware on UTF-8).

#include <span>

#include "functions/registry.h"

namespace quarn_functions::text::regex {

Value h_regextest(std::span<const Arg> args, CallContext& ctx);
Value h_regexextract(std::span<const Arg> args, CallContext& ctx);
Value h_regexreplace(std::span<const Arg> args, CallContext& ctx);

}  // namespace quarn_functions::text::regex
