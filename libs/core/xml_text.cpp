/*
 * Appends text to an XML string so that it reads back as content. push_escaped copies a text with
 * nothing to escape or drop in one go, and otherwise walks it byte by byte, asking nonchar_at for
 * the three-byte characters to drop.
 */
#include "core/xml_text.h"

#include <algorithm>

namespace quarn_core::xml_text {

bool nonchar_at(std::string_view s, std::size_t i) {
  return i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xEF && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
         (static_cast<unsigned char>(s[i + 2]) == 0xBE || static_cast<unsigned char>(s[i + 2]) == 0xBF);
}

void push_escaped(std::string& out, std::string_view text, bool attribute) {
  const auto plain = [attribute](char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '\t' || b == '\n') return !attribute;
    return b >= 0x20 && b < 0x7F && c != '&' && c != '<' && c != '>' && !(attribute && c == '"');
  };
  // Bytes from 0x7F up are not plain, so text holding any non-ASCII character takes the loop,
  // where nonchar_at can look at it.
  if (std::all_of(text.begin(), text.end(), plain)) {
    out += text;
    return;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '\r': out += "&#13;"; continue;
      case '"':
        // This break leaves only the switch, so the quote goes on to push_back below.
        if (!attribute) break;
        out += "&quot;";
        continue;
      case '\t':
        if (!attribute) break;
        out += "&#9;";
        continue;
      case '\n':
        if (!attribute) break;
        out += "&#10;";
        continue;
      default: break;
    }
    if (forbidden_control(b)) continue;
    if (nonchar_at(text, i)) {
      // Together with the loop's own ++i this passes all three bytes.
      i += 2;
      continue;
    }
    out.push_back(c);
  }
}

}  // namespace quarn_core::xml_text
