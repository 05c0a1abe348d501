#include "model/features/debug_text.h"

#include <fmt/format.h>

#include "core/numtext.h"
#include "core/unicode.h"

namespace quarn_model::features::dbg {

std::string quoted(std::string_view s) {
  namespace u = quarn_core::unicode;
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t c = u::decode(s, i);
    switch (c) {
      case U'"': out += "\\\""; continue;
      case U'\\': out += "\\\\"; continue;
      case U'\n': out += "\\n"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\t': out += "\\t"; continue;
      case U'\0': out += "\\0"; continue;
      default: break;
    }
    if (u::is_printable(c) && !u::is_grapheme_extend(c)) {
      u::append_utf8(out, c);
    } else {
      out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    }
  }
  out += "\"";
  return out;
}

std::string f64(double x) { return quarn_core::numtext::debug_f64(x); }

std::string f32(float x) {
  namespace nt = quarn_core::numtext;
  // The float's own shortest digits name a double whose shortest digits are
  // the same, so the double's debug layout serves for the float too.
  const std::string s = nt::json_f32(x);
  const bool neg = !s.empty() && s[0] == '-';
  const auto d = nt::parse_decimal(std::string_view(s).substr(neg ? 1 : 0));
  if (!d) return nt::debug_f64(static_cast<double>(x));
  return nt::debug_f64(neg ? -*d : *d);
}

}  // namespace quarn_model::features::dbg
