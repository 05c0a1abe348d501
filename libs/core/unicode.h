#pragma once
// Every character question the system asks, answered from tables generated
// from the Unicode Character Database (Unicode 15.0.0, see unicode_tables.cpp),
// and the UTF-8 helpers. Nothing here depends on a locale.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn_core::unicode {

// Binary properties. Anything that is not a Unicode scalar value (surrogates,
// values above U+10FFFF) has none of them.
bool is_white_space(char32_t c);  // White_Space
bool is_alphabetic(char32_t c);   // Alphabetic
// General categories Nd, Nl, No.
bool is_numeric(char32_t c);
bool is_lowercase(char32_t c);  // Lowercase
bool is_uppercase(char32_t c);  // Uppercase
// Shown as itself when escaping text for display: every assigned character
// except controls and formats (Cc, Cf), surrogates (Cs), private use (Co),
// line and paragraph separators (Zl, Zp) and space separators (Zs) other than
// U+0020 SPACE. Unassigned code points (Cn) are not printable.
bool is_printable(char32_t c);
bool is_grapheme_extend(char32_t c);  // Grapheme_Extend
// East_Asian_Width Wide or Fullwidth: two cells on a terminal.
bool is_wide(char32_t c);
// Full case mappings (UnicodeData.txt simple mappings, replaced by the
// unconditional entries of SpecialCasing.txt) applied without context: no
// final sigma, no language rules. At most three characters; returns the
// number written to out (1 with c itself when c has no mapping).
int to_lower(char32_t c, char32_t out[3]);
int to_upper(char32_t c, char32_t out[3]);

// Case mapping of every character of s. Ill-formed UTF-8 comes out as U+FFFD,
// so the result is always valid UTF-8.
std::string lower(std::string_view s);
std::string upper(std::string_view s);

// UTF-8 decoding. decode() reads one character at s[i] (i < s.size()),
// advances i and gives U+FFFD for an ill-formed sequence, advancing over its
// maximal well-formed prefix (at least one byte), as the Unicode standard
// recommends. At or past the end it gives U+FFFD without advancing.
char32_t decode(std::string_view s, std::size_t& i);
// Appends the UTF-8 form of c; surrogates and values above U+10FFFF append
// U+FFFD.
void append_utf8(std::string& out, char32_t c);
bool valid_utf8(std::string_view s);
// Replaces ill-formed sequences with U+FFFD (one per maximal subpart).
std::string to_valid_utf8(std::string_view s);
// The text as a terminal may show it: every C0 control (U+0000 to U+001F)
// not in `kept`, DEL and every C1 control (U+0080 to U+009F) written as
// "\u001B", so a text shown to a person can't move the cursor, clear the
// screen or retitle the window. Ill-formed bytes are left as they are.
std::string escape_controls(std::string_view s, std::string_view kept = {});
// Number of code points (an ill-formed sequence counts as the one U+FFFD it
// decodes to).
std::size_t length(std::string_view s);
// Terminal cells the text takes: two for a wide character, none for one
// that extends the character before it (combining marks) or for a control
// character, one for every other.
std::size_t display_width(std::string_view s);
// The first `n` characters (code points) of a text: a cut that never splits
// a character's bytes.
std::string_view first_chars(std::string_view s, std::size_t n);

// UTF-16 encoding: the code units of a character, one, or a surrogate pair
// above U+FFFF. Ill-formed UTF-8 counts as the U+FFFD it decodes to.
constexpr std::size_t utf16_units(char32_t c) { return c > 0xFFFF ? 2 : 1; }
// Writes the units of c to out and returns how many (1 or 2).
constexpr std::size_t encode_utf16(char32_t c, char16_t out[2]) {
  if (c <= 0xFFFF) {
    out[0] = static_cast<char16_t>(c);
    return 1;
  }
  const char32_t v = c - 0x10000;
  out[0] = static_cast<char16_t>(0xD800 + (v >> 10));
  out[1] = static_cast<char16_t>(0xDC00 + (v & 0x3FF));
  return 2;
}
// The number of UTF-16 code units of a text.
std::size_t utf16_length(std::string_view s);

// UTF-16 decoding. A high surrogate followed by a low one gives one
// character; any other surrogate is unpaired, and the policy says whether it
// becomes U+FFFD or makes the whole text invalid. The unit after an unpaired
// high surrogate is decoded afresh.
enum class UnpairedSurrogate : std::uint8_t { Replace, Refuse };
enum class ByteOrder : std::uint8_t { Little, Big };

// Appends the UTF-8 form of code units fed one at a time, for readers whose
// units do not lie in one byte run.
class Utf16Decoder {
 public:
  Utf16Decoder(std::string& out, UnpairedSurrogate policy) : out_(out), policy_(policy) {}
  // False when the unit leaves a surrogate unpaired under Refuse; the text
  // is then invalid and the decoder must not be fed further.
  bool unit(std::uint16_t u) {
    if (u < 0x80 && high_ == 0) {
      out_.push_back(static_cast<char>(u));
      return true;
    }
    return unit_slow(u);
  }
  // Ends the text: false when it ends in a high surrogate under Refuse.
  bool finish();

 private:
  bool unit_slow(std::uint16_t u);
  // U+FFFD under Replace; false under Refuse.
  bool unpaired();

  std::string& out_;
  UnpairedSurrogate policy_;
  std::uint16_t high_ = 0;  // a high surrogate waiting for its pair
};

// Bytes in pairs up to the last whole pair (an odd last byte is ignored).
// None only under Refuse, for a text with an unpaired surrogate.
std::optional<std::string> decode_utf16(std::string_view bytes, ByteOrder order, UnpairedSurrogate policy);

// Trims White_Space characters from both ends / the start / the end. The
// result is a view into s; ill-formed bytes are never trimmed.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// ASCII-only helpers (no locale anywhere in the system).
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_alpha(c); }
constexpr char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
// The value of an ASCII hexadecimal digit (0-9, a-f, A-F); -1 for any
// other byte.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
constexpr bool is_ascii_hex(char c) { return hex_digit_value(c) >= 0; }
// Hexadecimal digits only (no sign, prefix or blanks) read as a number of
// at most `max`; none when empty, for any other byte, or past `max`.
std::optional<std::uint64_t> parse_hex(std::string_view digits, std::uint64_t max);
// Change ASCII letters only; every other byte is kept as it is.
std::string ascii_upper(std::string_view s);
std::string ascii_lower(std::string_view s);
bool eq_ignore_ascii_case(std::string_view a, std::string_view b);

}  // namespace quarn_core::unicode
