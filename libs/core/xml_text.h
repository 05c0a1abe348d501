#pragma once
// Text written into XML (workbook parts, equations): the escapes of element
// content and of double-quoted attribute values, and the characters XML
// cannot carry at all, in one place for every writer.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn_core::xml_text {

// A character XML cannot carry: a control character but tab, LF and CR,
// U+FFFE or U+FFFF.
constexpr bool uncarriable(char32_t c) {
  return (c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r') || c == 0xFFFE || c == 0xFFFF;
}
// A control XML cannot carry, as one byte of UTF-8.
constexpr bool forbidden_control(unsigned char b) { return b < 0x20 && uncarriable(b); }
// U+FFFE or U+FFFF starting at i (three bytes EF BF BE/BF).
bool nonchar_at(std::string_view s, std::size_t i);

// Element content: & < > escaped, CR as "&#13;", the characters XML cannot
// carry dropped; with `attribute` a double-quoted attribute value, which
// also carries the double quote, tab and LF as references. Other bytes are
// copied as they are.
void push_escaped(std::string& out, std::string_view text, bool attribute);

}  // namespace quarn_core::xml_text
