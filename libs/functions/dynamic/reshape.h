#pragma once
// Arrays rearranged or cut: flattened to a row or column, wrapped into
// lines, trimmed at either end, or picked line by line.

#include <span>

#include "functions/registry.h"

namespace quarn_functions::dynamic {

Value h_torow(std::span<const Arg> args, CallContext& ctx);
Value h_tocol(std::span<const Arg> args, CallContext& ctx);
Value h_wraprows(std::span<const Arg> args, CallContext& ctx);
Value h_wrapcols(std::span<const Arg> args, CallContext& ctx);
Value h_take(std::span<const Arg> args, CallContext& ctx);
Value h_drop(std::span<const Arg> args, CallContext& ctx);
Value h_chooserows(std::span<const Arg> args, CallContext& ctx);
Value h_choosecols(std::span<const Arg> args, CallContext& ctx);

}  // namespace quarn_functions::dynamic
