/*
 * Turns references in XML text into the characters they stand for. The text between "&" and the
 * next ";" is tried as a numeric reference, then as a predefined entity. Output is not scanned
 * again, so "&amp;lt;" becomes "&lt;".
 */
#include "xml/refs.h"

#include <cstdint>

#include "core/unicode.h"

namespace quarn_xml {

namespace uc = quarn_core::unicode;

std::optional<char32_t> char_ref(std::string_view body) {
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  const bool hex = body[1] == 'x';
  const std::string_view digits = body.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : digits) {
    std::uint32_t d = 0;
    if (uc::is_ascii_digit(c)) d = static_cast<std::uint32_t>(c - '0');
    else if (hex && uc::is_ascii_hex(c)) d = static_cast<std::uint32_t>(uc::hex_digit_value(c));
    else return std::nullopt;
    v = v * (hex ? 16u : 10u) + d;
    // Checked per digit, so v is at most 0x10FFFF before each multiplication and cannot wrap,
    // however many digits follow.
    if (v > 0x10FFFF) return std::nullopt;
  }
  if (v == 0 || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
  return static_cast<char32_t>(v);
}

std::optional<char> predefined(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  return std::nullopt;
}

std::string decoded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t semi = text[i] == '&' ? text.find(';', i + 1) : std::string_view::npos;
    if (semi == std::string_view::npos) {
      out.push_back(text[i]);
      continue;
    }
    const std::string_view body = text.substr(i + 1, semi - i - 1);
    if (const auto c = char_ref(body)) {
      uc::append_utf8(out, *c);
    } else if (const auto p = predefined(body)) {
      out.push_back(*p);
    } else {
      // Only the "&" is copied, so later references are still found: in "& b &lt;" the first body,
      // " b &lt", fails, yet "&lt;" resolves.
      out.push_back('&');
      continue;
    }
    i = semi;
  }
  return out;
}

}  // namespace quarn_xml
