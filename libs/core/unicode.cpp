/*
 * Classifies code points, maps their case, and decodes, checks, trims, measures and escapes UTF-8
 * text. ASCII is settled by plain comparisons; beyond it, properties and case mappings come from
 * binary searches in the generated tables. Functions that need character boundaries walk the text
 * with an index that decode() or decode_checked() moves on, so they agree on where an ill-formed
 * sequence ends. Code points turn back into bytes through append_utf8(). The UTF-16 side keeps one
 * high surrogate between units, so finish() has to follow the last unit.
 */
#include "core/unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "core/unicode_tables.h"

namespace quarn_core::unicode {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The ranges must be sorted and must not overlap: then the one range found is the only candidate,
// and its lower bound settles the answer. With 10-20 and 30-40, the value 25 finds the second
// range, whose lo of 30 is above it, so the result is false.
bool in_ranges(std::span<const tables::Range> ranges, char32_t c) {
  // First range whose upper bound is not below c.
  auto it = std::lower_bound(ranges.begin(), ranges.end(), c,
                             [](const tables::Range& r, char32_t v) { return r.hi < v; });
  return it != ranges.end() && it->lo <= c;
}

// Relies on the table being sorted by `from`. An absent character maps to itself, so callers need
// no separate case for it.
int map_case(std::span<const tables::CaseMapping> table, char32_t c, char32_t out[3]) {
  auto it = std::lower_bound(table.begin(), table.end(), c,
                             [](const tables::CaseMapping& m, char32_t v) { return m.from < v; });
  if (it == table.end() || it->from != c) {
    out[0] = c;
    return 1;
  }
  int n = 0;
  // A mapping shorter than its array is ended by a zero, which is not copied: U+00DF in upper case
  // gives two characters, S and S.
  for (char32_t t : it->to) {
    if (t == 0) break;
    out[n++] = t;
  }
  return n;
}

constexpr bool is_cont(unsigned char b) { return (b & 0xC0) == 0x80; }

// Declared ahead because decode() calls it before its definition; both unnamed namespace blocks in
// this file are one namespace, so this is the same function.
char32_t decode_checked(std::string_view s, std::size_t& i, bool& ok);

std::string map_string(std::string_view s, bool to_upper_case) {
  std::string out;
  // A first guess only: a mapping can take more bytes than its source, and the string then grows.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(to_upper_case ? ascii_upper(s[i]) : ascii_lower(s[i]));
      ++i;
      continue;
    }
    char32_t c = decode(s, i);
    char32_t mapped[3];
    int n = to_upper_case ? to_upper(c, mapped) : to_lower(c, mapped);
    for (int k = 0; k < n; ++k) append_utf8(out, mapped[k]);
  }
  return out;
}

}  // namespace

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return in_ranges(tables::white_space(), c);
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return in_ranges(tables::alphabetic(), c);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return in_ranges(tables::numeric(), c);
}

bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return in_ranges(tables::lowercase(), c);
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return in_ranges(tables::uppercase(), c);
}

bool is_printable(char32_t c) {
  if (c < 0x80) return c >= 0x20 && c < 0x7F;
  return in_ranges(tables::printable(), c);
}

bool is_grapheme_extend(char32_t c) {
  if (c < 0x300) return false;  // the first Grapheme_Extend character is U+0300
  return in_ranges(tables::grapheme_extend(), c);
}

bool is_wide(char32_t c) {
  if (c < 0x1100) return false;  // the first wide character is U+1100
  return in_ranges(tables::wide(), c);
}

std::size_t display_width(std::string_view s) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      if (b >= 0x20 && b != 0x7F) ++width;
      continue;
    }
    const char32_t c = decode(s, i);
    // Tested before the wide table, so that a combining mark adds nothing: "e" followed by U+0301
    // measures one cell.
    if (c < 0xA0 || is_grapheme_extend(c)) continue;  // C1 controls, combining marks
    width += is_wide(c) ? 2 : 1;
  }
  return width;
}

int to_lower(char32_t c, char32_t out[3]) {
  if (c < 0x80) {
    out[0] = (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return 1;
  }
  return map_case(tables::to_lower(), c, out);
}

int to_upper(char32_t c, char32_t out[3]) {
  if (c < 0x80) {
    out[0] = (c >= 'a' && c <= 'z') ? c - 32 : c;
    return 1;
  }
  return map_case(tables::to_upper(), c, out);
}

std::string lower(std::string_view s) { return map_string(s, false); }
std::string upper(std::string_view s) { return map_string(s, true); }

char32_t decode(std::string_view s, std::size_t& i) {
  bool ok;
  return decode_checked(s, i, ok);
}

namespace {

// decode() that also tells whether the sequence was well formed (a decoded
// U+FFFD may be a genuine one).
char32_t decode_checked(std::string_view s, std::size_t& i, bool& ok) {
  // Failure is assumed until a whole character has been read, so each early return below reports
  // an ill-formed sequence without setting the flag again.
  ok = false;
  // The index stays put here, so a loop over a text must test i against the size itself or it
  // would never end.
  if (i >= s.size()) return kReplacement;
  auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    ok = true;
    return b0;
  }
  // Expected sequence length and the allowed range of the second byte (the
  // range excludes overlong forms, surrogates and values above U+10FFFF).
  int len;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1Fu;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0Fu;
    // E0 9F BF would spell U+07FF, which fits in two bytes.
    if (b0 == 0xE0) lo = 0xA0;
    // ED A0 80 would spell U+D800, a surrogate.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07u;
    // F0 8F BF BF would spell U+FFFF, which fits in three bytes.
    if (b0 == 0xF0) lo = 0x90;
    // F4 90 80 80 would spell U+110000, just past the last code point.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, C0, C1 and F5 to FF can't start a character. Stepping over one byte
    // keeps callers' loops moving.
    ++i;
    return kReplacement;
  }
  std::size_t j = i + 1;
  for (int k = 1; k < len; ++k, ++j) {
    if (j >= s.size()) {
      i = j;
      return kReplacement;
    }
    auto b = static_cast<unsigned char>(s[j]);
    bool good = k == 1 ? (b >= lo && b <= hi) : is_cont(b);
    if (!good) {
      // The offending byte is not consumed, since it may start the next character: E2 82 41 gives
      // one U+FFFD and leaves i at the 41, which then decodes as "A".
      i = j;
      return kReplacement;
    }
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    c = (c << 6) | (b & 0x3Fu);
  }
  i = j;
  ok = true;
  return c;
}

}  // namespace

void append_utf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so no input can produce bytes that decode_checked()
  // would reject.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // U+00E9 becomes C3 A9: the top bits 3 go into the lead byte, the low six bits 0x29 into the
    // second.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool Utf16Decoder::unpaired() {
  if (policy_ == UnpairedSurrogate::Refuse) return false;
  append_utf8(out_, kReplacement);
  return true;
}

// The order of the tests matters: a pair is completed first, then a stranded high surrogate is
// reported, and only then is u looked at on its own.
bool Utf16Decoder::unit_slow(std::uint16_t u) {
  if (u >= 0xDC00 && u <= 0xDFFF && high_ != 0) {
    // Each surrogate carries ten bits of the offset from 0x10000: D83D DE00 gives 0x10000 + 0xF400
    // + 0x200 = U+1F600.
    const char32_t c = 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (static_cast<char32_t>(u) - 0xDC00);
    high_ = 0;
    append_utf8(out_, c);
    return true;
  }
  // The waiting surrogate got no partner. Under Replace, D83D 0041 writes U+FFFD here and goes on
  // to write "A" below.
  if (high_ != 0) {
    high_ = 0;
    if (!unpaired()) return false;
  }
  if (u >= 0xD800 && u <= 0xDBFF) {
    high_ = u;
    return true;
  }
  // No high surrogate can be waiting at this point, so a low one is unpaired.
  if (u >= 0xDC00 && u <= 0xDFFF) return unpaired();
  append_utf8(out_, static_cast<char32_t>(u));
  return true;
}

bool Utf16Decoder::finish() {
  if (high_ == 0) return true;
  high_ = 0;
  return unpaired();
}

// A byte order mark gets no special treatment: the caller names the order, and U+FEFF is decoded
// like any other character.
std::optional<std::string> decode_utf16(std::string_view bytes, ByteOrder order, UnpairedSurrogate policy) {
  std::string out;
  out.reserve(bytes.size());
  Utf16Decoder decoder(out, policy);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  // Offset of the low-order byte within a pair; the high-order byte sits at 1 - lo. In big-endian
  // order the bytes 00 41 thus give 0x0041.
  const std::size_t lo = order == ByteOrder::Little ? 0 : 1;
  for (std::size_t k = 0; k < units; ++k) {
    const auto u = static_cast<std::uint16_t>(p[2 * k + lo] | (p[2 * k + (1 - lo)] << 8));
    if (!decoder.unit(u)) return std::nullopt;
  }
  if (!decoder.finish()) return std::nullopt;
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time: most text is ASCII, and whole scripts
    // and documents are checked.
    while (i + 8 <= s.size()) {
      std::uint64_t word;
      // Copied rather than read through a cast pointer, because s.data() + i need not be aligned
      // for a 64-bit read.
      std::memcpy(&word, s.data() + i, 8);
      // Tests the top bit of all eight bytes at once; the machine's byte order makes no
      // difference. The block is then taken byte by byte until the fast loop can resume.
      if ((word & 0x8080808080808080ULL) != 0) break;
      i += 8;
    }
    if (i >= s.size()) break;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    bool ok;
    decode_checked(s, i, ok);
    if (!ok) return false;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t before = i;
    bool ok;
    decode_checked(s, i, ok);
    if (!ok) {
      append_utf8(out, kReplacement);
    } else {
      // Well-formed characters are copied as their original bytes, so valid text comes out
      // unchanged.
      out.append(s.substr(before, i - before));
    }
  }
  return out;
}

std::string escape_controls(std::string_view s, std::string_view kept) {
  // Gives the code of the control starting at byte i, or -1. Looking at bytes is enough, because
  // C2 is never a continuation byte. After C2, the second byte equals the code point: C2 9B is
  // U+009B. `kept` applies to C0 controls alone.
  const auto control_at = [&](std::size_t i) -> int {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b < 0x20 && kept.find(static_cast<char>(b)) == std::string_view::npos) || b == 0x7F) return b;
    if (b == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return next;
    }
    return -1;
  };
  std::size_t i = 0;
  while (i < s.size() && control_at(i) < 0) ++i;
  // With nothing to escape, the text is copied whole and the rebuilding loop is skipped.
  if (i == s.size()) return std::string(s);
  std::string out(s.substr(0, i));
  out.reserve(s.size() + 16);
  while (i < s.size()) {
    const int c = control_at(i);
    if (c < 0) {
      out.push_back(s[i++]);
      continue;
    }
    constexpr char kHex[] = "0123456789ABCDEF";
    out += "\\u00";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
    // A C1 control took up two bytes of the source, the others one.
    i += c >= 0x80 ? 2 : 1;
  }
  return out;
}

std::size_t length(std::string_view s) {
  std::size_t n = 0, i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else {
      decode(s, i);
    }
    ++n;
  }
  return n;
}

std::optional<std::uint64_t> parse_hex(std::string_view digits, std::uint64_t max) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : digits) {
    const int d = hex_digit_value(c);
    // Checked before multiplying, so v never passes max or wraps; testing d against max first
    // keeps the subtraction from wrapping. With max 0x10FFFF, "110000" stops at its last digit, as
    // 0x11000 exceeds 0x10FFFF / 16 = 0x10FFF.
    if (d < 0 || static_cast<std::uint64_t>(d) > max || v > (max - static_cast<std::uint64_t>(d)) / 16) return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  return v;
}

std::size_t utf16_length(std::string_view s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) units += utf16_units(decode(s, i));
  return units;
}

// A text of fewer than n characters comes back whole. An ill-formed sequence counts as one
// character and keeps its bytes.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) (void)decode(s, i);
  return s.substr(0, i);
}

namespace {

// Most texts start and end with a character that is plainly not white
// space, which a look at one ASCII byte settles. An ASCII byte is always a
// character of its own in decoding, so the shortcut never moves a boundary.
bool ascii_non_white(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x80 && !is_white_space(u);
}

}  // namespace

std::string_view trim_start(std::string_view s) {
  if (s.empty() || ascii_non_white(s.front())) return s;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t before = i;
    if (!is_white_space(decode(s, i))) return s.substr(before);
  }
  // An empty view, but one that still points at the end of s.
  return s.substr(s.size());
}

std::string_view trim_end(std::string_view s) {
  if (s.empty() || ascii_non_white(s.back())) return s;
  // Scan forward so that character boundaries are those of decoding.
  std::size_t keep = 0, i = 0;
  while (i < s.size()) {
    char32_t c = decode(s, i);
    // Moves past each character that is not white space, so inner blanks survive: for "a b " it
    // goes 1, 1, 3, 3 and the result is "a b".
    if (!is_white_space(c)) keep = i;
  }
  return s.substr(0, keep);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

// Bytes from 0x80 up are left alone, so multi-byte characters pass through intact.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  // Changing ASCII case never changes the byte count, so texts of different sizes can't match.
  if (a.size() != b.size()) return false;
  const std::size_t n = a.size();
  std::size_t i = 0;
  // Eight bytes at a time while they are equal as they stand (long names
  // mostly are); a differing block is compared byte by byte.
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x == y) continue;
    // A differing block may differ in case alone, as "Content-" and "content-" do; if so, the scan
    // goes on with the next eight bytes.
    for (std::size_t k = i; k < i + 8; ++k)
      if (ascii_lower(a[k]) != ascii_lower(b[k])) return false;
  }
  // The last bytes, fewer than eight, or the whole of a short text.
  for (; i < n; ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

}  // namespace quarn_core::unicode
