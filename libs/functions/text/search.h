#pragma once
// Text search and character codes: FIND, SEARCH, EXACT, CHAR, CODE, UNICHAR
// and UNICODE (the B variants share these handlers).

#include <span>

#include "functions/registry.h"

namespace quarn_functions::text::search {

Value h_find(std::span<const Arg> args, CallContext& ctx);
Value h_search(std::span<const Arg> args, CallContext& ctx);
Value h_exact(std::span<const Arg> args, CallContext& ctx);
Value h_char(std::span<const Arg> args, CallContext& ctx);
Value h_code(std::span<const Arg> args, CallContext& ctx);
Value h_unichar(std::span<const Arg> args, CallContext& ctx);
Value h_unicode(std::span<const Arg> args, CallContext& ctx);

}  // namespace quarn_functions::text::search
