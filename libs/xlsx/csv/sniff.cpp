// What a delimited text is before its records are read: its encoding
// (byte-order mark, UTF-8, else a single-byte code page) and its delimiter.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/unicode.h"
#include "xlsx/csv/csv.h"
#include "xlsx/csv/records.h"

namespace quarn_xlsx::csv {

namespace {

namespace unicode = quarn_core::unicode;

// Both limits apply to each candidate's scan in detect_delimiter: it ends after this many
// characters or this many counted lines, whichever comes first.
constexpr std::size_t kDetectChars = 65'536;
constexpr std::size_t kDetectLines = 20;

// ---- single-byte code pages ----

constexpr std::array<char16_t, 32> kWin1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Indexed by the byte less 0x80, so the order of the entries is the mapping. It covers the whole
// upper half, as this page also differs from Latin-1 above 0x9F.
constexpr std::array<char16_t, 128> kWin1256High = {
    0x20AC, 0x067E, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0679, 0x2039, 0x0152,
    0x0686, 0x0698, 0x0688, 0x06AF, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x06A9, 0x2122,
    0x0691, 0x203A, 0x0153, 0x200C, 0x200D, 0x06BA, 0x00A0, 0x060C, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6,
    0x00A7, 0x00A8, 0x00A9, 0x06BE, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF, 0x00B0, 0x00B1, 0x00B2, 0x00B3,
    0x00B4, 0x00B5, 0x00B6, 0x00B7, 0x00B8, 0x00B9, 0x061B, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x061F, 0x06C1,
    0x0621, 0x0622, 0x0623, 0x0624, 0x0625, 0x0626, 0x0627, 0x0628, 0x0629, 0x062A, 0x062B, 0x062C, 0x062D,
    0x062E, 0x062F, 0x0630, 0x0631, 0x0632, 0x0633, 0x0634, 0x0635, 0x0636, 0x00D7, 0x0637, 0x0638, 0x0639,
    0x063A, 0x0640, 0x0641, 0x0642, 0x0643, 0x00E0, 0x0644, 0x00E2, 0x0645, 0x0646, 0x0647, 0x0648, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x0649, 0x064A, 0x00EE, 0x00EF, 0x064B, 0x064C, 0x064D, 0x064E, 0x00F4,
    0x064F, 0x0650, 0x00F7, 0x0651, 0x00F9, 0x0652, 0x00FB, 0x00FC, 0x200E, 0x200F, 0x06D2};

// `map` is called only for bytes from 0x80 up, so the callers' tables can subtract 0x80 without a
// check.
template <class Map>
std::string decode_single_byte(std::string_view bytes, Map map) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x80)
      out.push_back(ch);
    else
      unicode::append_utf8(out, map(b));
  }
  return out;
}

// How looks_arabic weighs a byte: Arabic adds to both of its totals, Distinctive only to the
// larger one it is compared with, and the other three to neither.
enum class ByteClass : std::uint8_t { Ascii, Shared, Ignored, Arabic, Distinctive };

// `before` is the byte before, or -1 at the start.
ByteClass classify(unsigned char b, int before) {
  if (b < 0x80) return ByteClass::Ascii;
  const bool after_digit = before >= '0' && before <= '9';
  // Has to come before the switch, which counts both bytes as Arabic: after a digit they may be
  // the ordinal signs of Windows-1252, as in "1" followed by 0xBA.
  if ((b == 0xAA || b == 0xBA) && after_digit) return ByteClass::Ignored;
  switch (b) {
    case 0x9D: case 0x9E: case 0xFD: case 0xFE: return ByteClass::Ignored;
    case 0x81: case 0x8A: case 0x8D: case 0x8E: case 0x8F: case 0x90: case 0x98: case 0x9A: case 0x9F:
    case 0xA1: case 0xAA: case 0xBA: case 0xE1: case 0xEC: case 0xED: case 0xFF:
      return ByteClass::Arabic;
    case 0xDC: case 0xF0: case 0xF1: case 0xF2: case 0xF3: case 0xF5: case 0xF6: case 0xF8: case 0xFA:
      return ByteClass::Distinctive;
    default: break;
  }
  if ((b >= 0xBF && b <= 0xD6) || (b >= 0xD8 && b <= 0xDB) || (b >= 0xDD && b <= 0xDF) || (b >= 0xE3 && b <= 0xE6))
    return ByteClass::Arabic;
  return ByteClass::Shared;
}

// Bytes that both code pages decode to the same accented letter, so on their own they do not tell
// the pages apart; looks_arabic counts them only beside another high byte.
bool is_shared_accent(unsigned char b) {
  switch (b) {
    case 0xE0: case 0xE2: case 0xE7: case 0xE8: case 0xE9: case 0xEA: case 0xEB: case 0xEE: case 0xEF:
    case 0xF4: case 0xF9: case 0xFB: case 0xFC:
      return true;
    default: return false;
  }
}

}  // namespace


// ---- decoding ----

std::string decode_windows_1252(std::string_view bytes) {
  // From 0xA0 up a byte equals its code point, so the table stops at 0x9F.
  return decode_single_byte(bytes, [](unsigned char b) -> char32_t {
    return b < 0xA0 ? static_cast<char32_t>(kWin1252High[b - 0x80]) : static_cast<char32_t>(b);
  });
}

std::string decode_windows_1256(std::string_view bytes) {
  return decode_single_byte(bytes, [](unsigned char b) -> char32_t { return kWin1256High[b - 0x80]; });
}

bool looks_arabic(std::string_view bytes) {
  std::uint64_t arabic = 0, distinctive = 0, latin_neighbours = 0, accented_pairs = 0;
  const std::size_t n = bytes.size();
  // Neighbours as ints, -1 past either end.
  auto at = [&](std::size_t i) { return static_cast<int>(static_cast<unsigned char>(bytes[i])); };
  auto letter = [](int x) { return (x >= 'A' && x <= 'Z') || (x >= 'a' && x <= 'z'); };
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) continue;
    const int before = i > 0 ? at(i - 1) : -1;
    const int after = i + 1 < n ? at(i + 1) : -1;
    const ByteClass cls = classify(b, before);
    if (cls == ByteClass::Arabic) {
      ++arabic;
      ++distinctive;
      if (letter(before) || letter(after)) ++latin_neighbours;
    } else if (cls == ByteClass::Distinctive) {
      ++distinctive;
    }
    // Tested whatever the class of the neighbour, so two shared accents side by side count twice.
    if (is_shared_accent(b) && (before >= 0x80 || after >= 0x80)) ++accented_pairs;
  }
  // With 20 Arabic bytes the text passes with at most 2 Distinctive ones (200 >= 22 * 9), 6 beside
  // Latin letters and 1 accented pair. Below 20, a single accented pair is enough to refuse it.
  return arabic >= 2 && arabic * 10 >= distinctive * 9 && latin_neighbours * 10 <= arabic * 3 &&
         accented_pairs * 20 <= arabic;
}

// The result is valid UTF-8, which next_char and RecordReader rely on. The order matters: marks
// come first, and the code pages are weighed only once the bytes fail as UTF-8, since multi-byte
// UTF-8 characters would otherwise be counted as high bytes of a code page.
std::string decode_text(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return unicode::to_valid_utf8(bytes.substr(3));
  // Never none: a text file's unpaired surrogates are replaced.
  const auto utf16 = [&](unicode::ByteOrder order) {
    return *unicode::decode_utf16(bytes.substr(2), order, unicode::UnpairedSurrogate::Replace);
  };
  if (bytes.starts_with("\xFF\xFE")) return utf16(unicode::ByteOrder::Little);
  if (bytes.starts_with("\xFE\xFF")) return utf16(unicode::ByteOrder::Big);
  if (unicode::valid_utf8(bytes)) return std::string(bytes);
  return looks_arabic(bytes) ? decode_windows_1256(bytes) : decode_windows_1252(bytes);
}

// Scans the start of the text once for each candidate and compares how often it occurs outside
// quotes on each line. The comma stands when no candidate is on every counted line, as for an
// empty text.
std::uint8_t detect_delimiter(std::string_view text, std::uint8_t quote) {
  struct Score {
    std::size_t min = 0, sum = 0;
  };
  std::uint8_t best = ',';
  Score best_score;
  for (const std::uint8_t cand : {std::uint8_t{','}, std::uint8_t{';'}, std::uint8_t{'\t'}}) {
    std::vector<std::size_t> counts;
    bool in_quotes = false;
    std::size_t line_count = 0;
    bool line_has_content = false;  // anything but carriage returns
    std::size_t i = 0, chars = 0;
    bool stopped = false;
    while (i < text.size() && chars < kDetectChars) {
      const char32_t c = next_char(text, i);
      ++chars;
      if (c == quote) {
        // A doubled quote flips this twice and so leaves the state as it was.
        in_quotes = !in_quotes;
        line_has_content = true;
      } else if (c == U'\n' && !in_quotes) {
        // A blank line is left out, as its count of 0 would become the minimum and rule out every
        // candidate.
        if (line_has_content) counts.push_back(line_count);
        line_count = 0;
        line_has_content = false;
        if (counts.size() >= kDetectLines) {
          stopped = true;
          break;
        }
      } else {
        if (c != U'\r') line_has_content = true;
        if (c == cand && !in_quotes) ++line_count;
      }
    }
    // The last line may lack a line feed or be cut by the character limit; it counts with the
    // delimiters seen so far.
    if (!stopped && line_has_content) counts.push_back(line_count);
    if (counts.empty()) continue;
    Score s{*std::min_element(counts.begin(), counts.end()), 0};
    for (std::size_t k : counts) s.sum += k;
    // The least count on a line decides, then the sum; a full tie keeps the earlier candidate. For
    // the lines "a;b,c" and "d;e" the comma counts 1 and 0, so its minimum of 0 drops it, while
    // the semicolon counts 1 and 1 and wins.
    if (s.min > 0 && (s.min > best_score.min || (s.min == best_score.min && s.sum > best_score.sum))) {
      best = cand;
      best_score = s;
    }
  }
  return best;
}

}  // namespace quarn_xlsx::csv
