#pragma once
// Numbers and text: VALUE, NUMBERVALUE, FIXED, DOLLAR, VALUETOTEXT,
// ARRAYTOTEXT and BAHTTEXT, with the number texts they build.

#include <span>
#include <string>
#include <string_view>

#include "functions/registry.h"

namespace quarn_functions::text::convert {

Value h_value(std::span<const Arg> args, CallContext& ctx);
Value h_numbervalue(std::span<const Arg> args, CallContext& ctx);
Value h_fixed(std::span<const Arg> args, CallContext& ctx);
Value h_dollar(std::span<const Arg> args, CallContext& ctx);
Value h_valuetotext(std::span<const Arg> args, CallContext& ctx);
Value h_arraytotext(std::span<const Arg> args, CallContext& ctx);
Value h_bahttext(std::span<const Arg> args, CallContext& ctx);

// The fixed-point text of |x| with `decimals` places (none when <= 0) and a
// comma before every three integer digits when `group`.
std::string format_fixed(double x, int decimals, bool group);
// A value as VALUETOTEXT writes it; `strict` quotes texts.
std::string value_text(const Value& v, bool strict);
// The Thai words of a string of decimal digits (other characters ignored).
std::string thai_number(std::string_view digits);

}  // namespace quarn_functions::text::convert
