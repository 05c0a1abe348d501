// The writing half of the xml module: escapes, string escapes and the exact
// spellings of numbers and cell addresses.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/unicode.h"
#include "core/xml_text.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::xml {

namespace uc = quarn_core::unicode;

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Whether an escape "_xHHHH_" stands at i.
bool escape_at(std::string_view s, std::size_t i) {
  // The bound makes sure all seven bytes of the escape lie inside the text, so an escape cut off
  // at the end counts as plain characters. The "x" must be lower case.
  if (i + 6 >= s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return false;
  for (std::size_t k = 2; k < 6; ++k)
    if (!uc::is_ascii_hex(s[i + k])) return false;
  return true;
}

void push_escape(std::string& out, unsigned v) {
  out += "_x";
  // Four hex digits, highest nibble first, so 0x0B gives "_x000B_". Bits above the sixteenth would
  // be dropped, so callers pass one UTF-16 unit at most.
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(v >> shift) & 0xF]);
  out.push_back('_');
}

}  // namespace

void push_esc(std::string& out, std::string_view text) { quarn_core::xml_text::push_escaped(out, text, false); }

std::string esc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  push_esc(out, text);
  return out;
}

void push_esc_attr(std::string& out, std::string_view text) { quarn_core::xml_text::push_escaped(out, text, true); }

std::string esc_attr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  push_esc_attr(out, text);
  return out;
}

// The inverse of decode_xstring. Text that already looks like an escape gets its underscore
// escaped: "_x0041_" becomes "_x005F_x0041_", which decodes to "_" followed by the untouched
// "x0041_".
std::string encode_xstring(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto b = static_cast<unsigned char>(c);
    // A carriage return is not let through here: an XML reader turns a raw one into a line feed,
    // so it goes out as "_x000D_" below.
    if (c == '\t' || c == '\n') {
      out.push_back(c);
    } else if (c == '_' && escape_at(text, i)) {
      // The rest of the look-alike is copied by the next steps.
      out += "_x005F_";
    } else if (b < 0x20 || b == 0x7F) {
      push_escape(out, b);
    } else if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // In UTF-8, U+0080 to U+009F are 0xC2 followed by a byte equal to the code point, so C2 85
      // becomes "_x0085_".
      push_escape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else if (quarn_core::xml_text::nonchar_at(text, i)) {
      // U+FFFE is EF BF BE and U+FFFF is EF BF BF, so the third byte alone tells them apart.
      push_escape(out, static_cast<unsigned char>(text[i + 2]) == 0xBE ? 0xFFFEu : 0xFFFFu);
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::optional<std::uint16_t> escape_unit(std::string_view text, std::size_t index) {
  // Comparing the index first keeps the subtraction from wrapping. Six bytes are enough because
  // the closing underscore is not looked at; decode_xstring checks the whole shape with escape_at
  // beforehand.
  if (index > text.size() || text.size() - index < 6) return std::nullopt;
  const auto v = uc::parse_hex(text.substr(index + 2, 4), 0xFFFF);
  if (!v) return std::nullopt;
  return static_cast<std::uint16_t>(*v);
}

std::string decode_xstring(std::string_view text) {
  if (text.find("_x") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (escape_at(text, i)) {
      const char32_t v = *escape_unit(text, i);
      if (v < 0xD800 || v > 0xDFFF) {
        uc::append_utf8(out, v);
        i += 7;
        continue;
      }
      // A high surrogate counts only with a low one in the escape right after it: "_xD83D__xDE00_"
      // gives 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600, and both escapes, 14 bytes, are consumed.
      if (v <= 0xDBFF && escape_at(text, i + 7)) {
        const char32_t w = *escape_unit(text, i + 7);
        if (w >= 0xDC00 && w <= 0xDFFF) {
          uc::append_utf8(out, 0x10000 + (v - 0xD800) * 0x400 + (w - 0xDC00));
          i += 14;
          continue;
        }
      }
    }
    // An escape holding an unpaired surrogate also ends up here and stays in the result as its
    // literal characters, since UTF-8 cannot encode it.
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

std::string empty_element(const El& el) {
  std::string out = '<' + el.name;
  for (const auto& [key, value] : el.attrs) {
    out += ' ' + key + "=\"";
    push_esc_attr(out, value);
    out += '"';
  }
  return out + "/>";
}

std::string element(const El& el) {
  std::string out = empty_element(el);
  if (el.children.empty() && el.text.empty()) return out;
  // Takes off the "/>" of the empty form so that the start tag can be closed with ">" instead.
  out.resize(out.size() - 2);
  out += '>';
  // Text is written only for an element without children.
  if (el.children.empty()) push_esc(out, el.text);
  for (const El& c : el.children) out += element(c);
  return out + "</" + el.name + '>';
}

// The order follows `names`, not the element's own list, and absent attributes are skipped. Each
// one brings its leading space, so the result can directly follow a tag name.
std::string named_attrs(const El& el, std::initializer_list<std::string_view> names) {
  std::string out;
  for (std::string_view name : names)
    if (const auto value = el.attr(name)) {
      out += ' ';
      out += name;
      out += "=\"";
      push_esc_attr(out, *value);
      out += '"';
    }
  return out;
}

std::string t_el(std::string_view text) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  const bool preserve =
      !text.empty() && (ws(text.front()) || ws(text.back()) || text.find('\n') != std::string_view::npos);
  std::string out = preserve ? "<t xml:space=\"preserve\">" : "<t>";
  // String escapes come first, then XML escapes, the reverse of reading, where the XML layer is
  // undone first.
  push_esc(out, encode_xstring(text));
  out += "</t>";
  return out;
}

// The largest 64-bit value has 20 digits, so `at` needs room for that many. No terminating null is
// written.
char* put_u64(char* at, std::uint64_t value) { return std::to_chars(at, at + 20, value).ptr; }

void push_u64(std::string& out, std::uint64_t value) {
  char buf[24];
  out.append(buf, put_u64(buf, value));
}

namespace {

// Most cell numbers have a few decimals. Their shortest round-trip digits
// come from the one multiple n of 10^-k, k smallest, that reads back as the
// value: below 2^50 the scaled doubles are spaced at most a quarter step
// apart, so no other multiple of that step reads back as the value, and n
// divided by 10^k in floating point rounds exactly as reading the text
// does. Null when no k up to 9 gives such an n.
char* put_few_decimals(char* at, double value) {
  static constexpr double kScale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
  static constexpr std::uint64_t kDiv[] = {1,         10,         100,         1000,         10000,
                                           100000,    1000000,    10000000,    100000000,    1000000000};
  const double mag = std::fabs(value);
  // Starts at one decimal because put_num has already written whole numbers below 1e15.
  for (int k = 1; k <= 9; ++k) {
    const double scaled = mag * kScale[k];
    // Scaling only grows with k, so once past the bound no later k can succeed.
    if (!(scaled < 0x1p50)) return nullptr;
    const double n = std::round(scaled);
    // For 1.05, one decimal reads back as a different value, while k = 2 gives n = 105 and 105 /
    // 100 matches.
    if (n / kScale[k] != mag) continue;
    const auto u = static_cast<std::uint64_t>(n);
    if (value < 0) *at++ = '-';
    at = put_u64(at, u / kDiv[k]);
    *at++ = '.';
    std::uint64_t frac = u % kDiv[k];
    // Filled from the right to exactly k digits, which keeps leading zeros: 105 with k = 2 leaves
    // 5, written as "05".
    for (int i = k - 1; i >= 0; --i) {
      at[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    return at + k;
  }
  return nullptr;
}

}  // namespace

// Returns the end of the number without a terminating null. The buffer must hold kMaxNumChars, the
// limit handed to the conversion below.
char* put_num(char* at, double value) {
  if (!std::isfinite(value)) {
    *at = '0';
    return at + 1;
  }
  const double mag = std::fabs(value);
  if (mag < 1e15 && value == std::trunc(value)) {
    // Negative zero compares equal too, so it is written without a sign.
    if (value == 0) {
      *at = '0';
      return at + 1;
    }
    return std::to_chars(at, at + 24, static_cast<std::int64_t>(value)).ptr;
  }
  // The shortest round-trip digits: laid out plainly, with ".0" on a whole
  // number, or in exponent form with "E", no "+" and no leading zeros in
  // the exponent ("1.5E-7", "1E16").
  if (mag >= 1e-4 && mag < 1e16) {
    if (char* end = put_few_decimals(at, value)) return end;
    char* end = std::to_chars(at, at + kMaxNumChars, value, std::chars_format::fixed).ptr;
    // Reached by whole numbers from 1e15 up, so 1e15 itself is written "1000000000000000.0".
    if (std::find(at, end, '.') == end) end = std::copy_n(".0", 2, end);
    return end;
  }
  char buf[kMaxNumChars];
  const char* end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  const char* e = std::find(static_cast<const char*>(buf), end, 'e');
  at = std::copy(static_cast<const char*>(buf), e, at);
  *at++ = 'E';
  const char* digits = e + 1;
  // The exponent from to_chars has a sign and at least two digits: "1.5e-07" keeps its minus and
  // loses the zero, giving "1.5E-7", while the plus of "1e+16" is stepped over.
  if (*digits == '-') *at++ = '-';
  ++digits;
  while (end - digits > 1 && *digits == '0') ++digits;
  return std::copy(digits, end, at);
}

void push_num(std::string& out, double value) {
  char buf[kMaxNumChars];
  out.append(buf, put_num(buf, value));
}

std::string num(double value) {
  std::string out;
  push_num(out, value);
  return out;
}

char* put_a1(char* at, quarn_core::CellRef cell) {
  char letters[8];
  int n = 0;
  std::uint64_t col = static_cast<std::uint64_t>(cell.col) + 1;
  while (col > 0) {
    // Letters have no zero digit, hence the minus one before each division. Column index 27 starts
    // as 28 and gives "B", then 1 gives "A"; they come out last first and are reversed to "AB".
    const std::uint64_t rem = (col - 1) % 26;
    letters[n++] = static_cast<char>('A' + rem);
    col = (col - 1) / 26;
  }
  while (n > 0) *at++ = letters[--n];
  return put_u64(at, static_cast<std::uint64_t>(cell.row) + 1);
}

void push_a1(std::string& out, quarn_core::CellRef cell) {
  char buf[kMaxA1Chars];
  out.append(buf, put_a1(buf, cell));
}

}  // namespace quarn_xlsx::xml
