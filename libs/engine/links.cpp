#include "engine/links.h"

#include <fmt/format.h>

#include "core/addr.h"
#include "core/unicode.h"

namespace quarn_engine::links {

namespace unicode = quarn_core::unicode;

namespace {

bool has_control(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    const char32_t c = unicode::decode(t, i);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  }
  return false;
}

bool is_scheme_char(char c) { return unicode::is_ascii_alnum(c) || c == '+' || c == '-' || c == '.'; }

}  // namespace

LinkTarget classify(std::string_view target) {
  const std::string_view t = unicode::trim(target);
  if (has_control(t)) return Refused{"The link contains control characters."};
  if (t.starts_with("\\\\") || t.starts_with("//")) return Refused{"Links to network locations aren't opened."};
  // A1:C5 holds a colon but is no scheme.
  if (quarn_core::RangeRef::parse(t)) return Place{std::string(t)};

  const std::size_t colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0) return Place{std::string(t)};
  const std::string_view scheme = t.substr(0, colon);
  if (!unicode::is_ascii_alpha(scheme.front())) return Place{std::string(t)};
  for (char c : scheme) {
    if (!is_scheme_char(c)) return Place{std::string(t)};
  }

  const std::string lower = unicode::ascii_lower(scheme);
  const bool allowed = lower == "http" || lower == "https" || lower == "mailto";
  if (allowed && !unicode::trim(t.substr(colon + 1)).empty()) return Link{std::string(t)};
  return Refused{
      fmt::format("Links of type \"{}:\" aren't opened. Only http, https and mailto links are allowed.", lower)};
}

}  // namespace quarn_engine::links
