/*
 * Turns font names into fonts, characters into WinAnsiEncoding bytes, and text into widths counted
 * in thousandths of the font size. Whole texts are measured in text_width_upto, which tries the
 * cheapest way first: table widths for what the standard fonts show, then single glyphs of the
 * typeface's own face, then shaped runs. shows() draws the line between standard and Unicode
 * fonts, for single characters and for splitting text into runs alike. Scratch buffers and the
 * last typeface found are kept per thread.
 */
#include "pdf/font.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "pdf/metrics.h"
#include "pdf/symbol.h"
#include "pdf/unicode_font.h"

namespace quarn_pdf::font {

namespace {

bool is_c1(char32_t c) { return c >= 0x7F && c <= 0x9F; }

// The WinAnsiEncoding codes 0x80 to 0x9F that stand for characters
// outside Latin-1.
std::uint8_t windows_extra(char32_t c) {
  // The default '?' doubles as the mark for "no code", so callers that must tell a real question
  // mark from a miss test for it first.
  switch (c) {
    case 0x0152: return 0x8C;
    case 0x0153: return 0x9C;
    case 0x0160: return 0x8A;
    case 0x0161: return 0x9A;
    case 0x0178: return 0x9F;
    case 0x017D: return 0x8E;
    case 0x017E: return 0x9E;
    case 0x0192: return 0x83;
    case 0x02C6: return 0x88;
    case 0x02DC: return 0x98;
    case 0x2013: return 0x96;
    case 0x2014: return 0x97;
    case 0x2018: return 0x91;
    case 0x2019: return 0x92;
    case 0x201A: return 0x82;
    case 0x201C: return 0x93;
    case 0x201D: return 0x94;
    case 0x201E: return 0x84;
    case 0x2020: return 0x86;
    case 0x2021: return 0x87;
    case 0x2022: return 0x95;
    case 0x2026: return 0x85;
    case 0x2030: return 0x89;
    case 0x2039: return 0x8B;
    case 0x203A: return 0x9B;
    case 0x20AC: return 0x80;
    case 0x2122: return 0x99;
    default: return '?';
  }
}

// Courier and Symbol would land in the default, but standard_width answers for Courier and
// char_width for Symbol before this is reached.
const metrics::AsciiWidths& table_of(Font font) {
  switch (font) {
    case Font::HelveticaBold:
    case Font::HelveticaBoldOblique: return metrics::kHelveticaBold;
    case Font::TimesRoman:
    case Font::TimesItalic: return metrics::kTimesRoman;
    case Font::TimesBold:
    case Font::TimesBoldItalic: return metrics::kTimesBold;
    default: return metrics::kHelvetica;
  }
}

// Both range tests rely on the four faces of a family standing together in the enum.
bool is_courier(Font font) { return font >= Font::Courier && font <= Font::CourierBoldOblique; }
bool is_times(Font font) { return font >= Font::TimesRoman && font <= Font::TimesBoldItalic; }

std::uint16_t standard_width(Font font, char32_t c) {
  if (is_courier(font)) return 600;
  const metrics::AsciiWidths& table = table_of(font);
  if (c >= 0x20 && c <= 0x7E) return table[c - 0x20];
  if (c == 0x2014 || c == 0x2026 || c == 0x2030 || c == 0x2122) return 1000;
  // An accented letter takes the width of its base: 0xE9 folds to 'e' (0x65), entry 0x45 of the
  // table. What has no such likeness gets a flat width.
  if (const auto like = metrics::fold(c)) return table[static_cast<std::size_t>(*like - 0x20)];
  return is_times(font) ? 500 : 556;
}

}  // namespace

FontFamily family_for(std::string_view name) {
  const std::string lower = quarn_core::unicode::ascii_lower(name);
  const auto any_of = [&](std::initializer_list<std::string_view> words) {
    for (std::string_view w : words)
      if (lower.find(w) != std::string::npos) return true;
    return false;
  };
  // Monospaced words are tried first, so a name with both "sans" and "mono" is Courier. "sans"
  // then vetoes the serif words, which keeps "MS Sans Serif" in Helvetica.
  if (any_of({"courier", "consolas", "mono", "menlo", "lucida console", "cousine", "code", "typewriter"}))
    return FontFamily::Courier;
  if (any_of({"times", "cambria", "georgia", "garamond", "serif", "book", "palatino", "baskerville", "tinos",
              "caladea"}) &&
      !any_of({"sans"}))
    return FontFamily::Times;
  return FontFamily::Helvetica;
}

Font face(FontFamily family, bool bold, bool italic) {
  // Needs FontFamily and Font in matching order: Times bold italic is 4 × 1 + 1 + 2 = 7,
  // TimesBoldItalic.
  return static_cast<Font>(4 * static_cast<int>(family) + (bold ? 1 : 0) + (italic ? 2 : 0));
}

bool can_encode(Font font, char32_t c) {
  if (font == Font::Symbol) return symbol::symbol_code(c).has_value();
  return c == '?' || win_ansi(c) != '?';
}

std::string_view base_name(Font font) {
  // Indexed by the enum's value, so a change to Font must be made here in the same place.
  static constexpr std::array<std::string_view, 13> kNames = {
      "Helvetica",   "Helvetica-Bold",   "Helvetica-Oblique",   "Helvetica-BoldOblique", "Times-Roman",
      "Times-Bold",  "Times-Italic",     "Times-BoldItalic",    "Courier",               "Courier-Bold",
      "Courier-Oblique", "Courier-BoldOblique", "Symbol"};
  return kNames[static_cast<std::size_t>(font)];
}

std::uint8_t win_ansi(char32_t c) {
  // In these two ranges the code point is its own byte. 0x80 to 0x9F are left out because
  // WinAnsiEncoding puts other characters there, which windows_extra looks up.
  if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) return static_cast<std::uint8_t>(c);
  if (c == '\t') return 0x20;
  return windows_extra(c);
}

std::uint16_t char_width(Font font, char32_t c) {
  if (font == Font::Symbol) {
    const auto code = symbol::symbol_code(c);
    // The table starts at code 32, so a lower code would wrap the index; a missing code or a zero
    // entry counts as 500.
    if (!code || *code < 32) return 500;
    const std::uint16_t w = metrics::kSymbol[*code - 32];
    return w == 0 ? 500 : w;
  }
  if (!shows(c)) {
    // Drawn from a Unicode font, or as "?" when none has it.
    if (const auto face = unicode_font::face_for(c)) {
      const std::size_t used = unicode_font::styled_face(*face, is_bold(font), is_italic(font), std::span(&c, 1));
      // The clamp keeps the float within 16 bits before the cast, and adding 0.5 rounds to the
      // nearest whole.
      return static_cast<std::uint16_t>(std::clamp(unicode_font::char_width(used, c), 0.0f, 60000.0f) + 0.5f);
    }
    return standard_width(font, '?');
  }
  return standard_width(font, c);
}

bool shows(char32_t c) { return c < 0x20 || c == '?' || is_c1(c) || win_ansi(c) != '?'; }

float text_width(Font font, float size, std::string_view text) { return text_width(Typeface{font}, size, text); }

float text_width(Typeface typeface, float size, std::string_view text) {
  // No sum exceeds infinity, so the early returns are not taken and the whole text is measured.
  return text_width_upto(typeface, size, text, std::numeric_limits<float>::infinity());
}

float text_width_upto(Typeface typeface, float size, std::string_view text, float reach) {
  const Font font = typeface.standard;
  std::uint64_t sum = 0;
  std::size_t i = 0;
  // Adds whole numbers and scales once, so no rounding builds up: "Hello" in Helvetica is 722 +
  // 556 + 222 + 222 + 556 = 2278, at size 10 22.78 points. A character the standard fonts lack
  // ends the loop, and the sum is dropped because the text is then measured again from its start.
  while (i < text.size() && typeface.face < 0) {
    std::size_t next = i;
    const char32_t c = quarn_core::unicode::decode(text, next);
    if (font != Font::Symbol && !shows(c)) break;
    sum += char_width(font, c);
    i = next;
    if (size * static_cast<float>(sum) / 1000.0f > reach) return size * static_cast<float>(sum) / 1000.0f;
  }
  if (i == text.size()) return size * static_cast<float>(sum) / 1000.0f;
  // Printable ASCII in the typeface's own face is measured glyph by glyph,
  // as it is drawn.
  if (typeface.face >= 0) {
    const auto face = static_cast<std::size_t>(typeface.face);
    float total = 0;
    bool plain = true;
    for (const char ch : text) {
      // A byte of a multi-byte character fails one of the two comparisons whether char is signed
      // or not, so such text goes on to shaping.
      if (ch < 0x20 || ch > 0x7E || !unicode_font::covers(face, static_cast<char32_t>(ch))) {
        plain = false;
        break;
      }
      total += unicode_font::char_width(face, static_cast<char32_t>(ch));
      if (size * total / 1000.0f > reach) return size * total / 1000.0f;
    }
    if (plain) return size * total / 1000.0f;
  }
  // Runs of the Unicode fonts are measured shaped, as they are drawn.
  thread_local std::vector<char32_t> chars;
  thread_local std::string utf8;
  chars.clear();
  // decode moves k past the character it read; the loop has no other step.
  for (std::size_t k = 0; k < text.size();) chars.push_back(quarn_core::unicode::decode(text, k));
  float total = 0;
  for (const unicode_font::Run& run :
       unicode_font::font_runs(chars, &shows, is_bold(font), is_italic(font), typeface.face)) {
    if (run.face >= 0) {
      // Runs index code points, not bytes, so each is encoded again for shaping.
      utf8.clear();
      for (std::size_t k = run.begin; k < run.end; ++k) quarn_core::unicode::append_utf8(utf8, chars[k]);
      total += unicode_font::shaped_width(static_cast<std::size_t>(run.face), utf8);
    } else {
      // A negative face marks a run for the standard font, measured character by character.
      for (std::size_t k = run.begin; k < run.end; ++k) total += char_width(font, chars[k]);
    }
  }
  return size * total / 1000.0f;
}

std::uint16_t char_width(Typeface typeface, char32_t c) {
  if (typeface.face >= 0 && unicode_font::covers(static_cast<std::size_t>(typeface.face), c))
    return static_cast<std::uint16_t>(
        std::clamp(unicode_font::char_width(static_cast<std::size_t>(typeface.face), c), 0.0f, 60000.0f) + 0.5f);
  return char_width(typeface.standard, c);
}

Typeface typeface(std::string_view name, bool bold, bool italic) {
  const Typeface standard{face(family_for(name), bold, italic)};
  // The standard fonts' own names and the families drawn to their widths.
  static constexpr std::array<std::string_view, 16> kSameWidths = {
      "",        "arial",           "helvetica",  "liberation sans", "arimo",  "nimbus sans",
      "times",   "times new roman", "liberation serif", "tinos", "nimbus roman", "courier",
      "courier new", "liberation mono", "cousine", "nimbus mono ps"};
  thread_local std::string last_name;
  thread_local bool last_bold = false, last_italic = false;
  thread_local Typeface last;
  // Saves the face lookup when the same name comes again. The initial state is already a true
  // entry: an empty name, neither bold nor italic, gives plain Helvetica.
  if (name == last_name && bold == last_bold && italic == last_italic) return last;
  Typeface out = standard;
  const std::string lower = quarn_core::unicode::ascii_lower(name);
  // The whole lowercased name must match, so "Arial Narrow" still looks for a face of its own.
  // When none is found, face stays -1 and the standard font draws everything.
  if (std::find(kSameWidths.begin(), kSameWidths.end(), lower) == kSameWidths.end())
    if (const auto f = unicode_font::named_face(name, bold, italic)) out.face = static_cast<int>(*f);
  last_name.assign(name);
  last_bold = bold;
  last_italic = italic;
  last = out;
  return out;
}

}  // namespace quarn_pdf::font
