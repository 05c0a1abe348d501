/*
 * Checks the text helpers in three ways: tables of chosen characters and byte sequences with their
 * expected results, sweeps over whole ranges of code points, and random bytes. Many tests reach
 * one answer by two routes and compare them, such as a property against its range table, length
 * against the number of decode steps, or UTF-16 decoded whole against units fed singly. One rule
 * runs through decoding, counting, case mapping and repair: each maximal ill-formed piece of UTF-8
 * becomes one U+FFFD. The tests share no state, so their order does not matter.
 */
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/unicode_tables.h"

namespace quarn_core::unicode {
namespace unicode_test {
namespace {

// decode moves the index itself, and the loop ends only because it moves by at least one byte
// while any are left. The random byte test below checks that promise.
std::u32string decode_all(std::string_view s) {
  std::u32string out;
  std::size_t i = 0;
  while (i < s.size()) out.push_back(decode(s, i));
  return out;
}

// Also takes values that are not scalars, for which append_utf8 writes U+FFFD; the encoding test
// relies on this.
std::string utf8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

TEST(UnicodeProperties, KnownCharacters) {
  // The rows below fill these fields by position, and seven of them are bools, so reordering them
  // would change the meaning of each row without a compile error.
  struct Case {
    char32_t c;
    bool ws, alpha, numeric, lower, upper, printable, gext;
  };
  // The properties are independent of each other. U+216B is alphabetic, numeric and uppercase at
  // once, U+0301 is printable but not alphabetic, and U+00A0 is white space yet not printable,
  // unlike the plain space. Values above U+10FFFF must answer false throughout rather than index
  // past a table.
  const Case cases[] = {
      {U' ', true, false, false, false, false, true, false},
      {U'\t', true, false, false, false, false, false, false},
      {U'a', false, true, false, true, false, true, false},
      {U'Z', false, true, false, false, true, true, false},
      {U'7', false, false, true, false, false, true, false},
      {U'~', false, false, false, false, false, true, false},
      {0x7F, false, false, false, false, false, false, false},
      {0x85, true, false, false, false, false, false, false},       // NEL, a control
      {0xA0, true, false, false, false, false, false, false},       // no-break space (Zs)
      {0xAD, false, false, false, false, false, false, false},      // soft hyphen (Cf)
      {0xBD, false, false, true, false, false, true, false},        // ½ (No)
      {0xE9, false, true, false, true, false, true, false},         // é
      {0x3A3, false, true, false, false, true, true, false},        // Σ
      {0x301, false, false, false, false, false, true, true},       // combining acute
      {0x378, false, false, false, false, false, false, false},     // unassigned
      {0x416, false, true, false, false, true, true, false},        // Ж
      {0x663, false, false, true, false, false, true, false},       // Arabic-Indic three (Nd)
      {0x1680, true, false, false, false, false, false, false},     // Ogham space mark
      {0x200B, false, false, false, false, false, false, false},    // zero width space (Cf)
      {0x2028, true, false, false, false, false, false, false},     // line separator
      {0x2029, true, false, false, false, false, false, false},     // paragraph separator
      {0x20AC, false, false, false, false, false, true, false},     // €
      {0x216B, false, true, true, false, true, true, false},        // Roman numeral twelve (Nl)
      {0x3000, true, false, false, false, false, false, false},     // ideographic space
      {0x4E2D, false, true, false, false, false, true, false},      // 中
      {0xD800, false, false, false, false, false, false, false},    // surrogate
      {0xE000, false, false, false, false, false, false, false},    // private use
      {0xFE0F, false, false, false, false, false, true, true},      // variation selector 16
      {0xFFFD, false, false, false, false, false, true, false},
      {0x1F600, false, false, false, false, false, true, false},    // 😀
      {0x1D7CE, false, false, true, false, false, true, false},     // mathematical bold zero
      {0xE0100, false, false, false, false, false, true, true},     // variation selector 17
      {0x10FFFF, false, false, false, false, false, false, false},
      {0x110000, false, false, false, false, false, false, false},
      {0xFFFFFFFF, false, false, false, false, false, false, false},
  };
  for (const Case& t : cases) {
    // The cast makes the trace print a number, which std::hex then shows in the usual U+ form.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(t.c));
    EXPECT_EQ(is_white_space(t.c), t.ws);
    EXPECT_EQ(is_alphabetic(t.c), t.alpha);
    EXPECT_EQ(is_numeric(t.c), t.numeric);
    EXPECT_EQ(is_lowercase(t.c), t.lower);
    EXPECT_EQ(is_uppercase(t.c), t.upper);
    EXPECT_EQ(is_printable(t.c), t.printable);
    EXPECT_EQ(is_grapheme_extend(t.c), t.gext);
  }
}

TEST(UnicodeProperties, AsciiFastPathsAgreeWithTables) {
  // A plain scan over closed ranges, kept simple so that it does not share a lookup mistake with
  // the functions it is compared with.
  auto in = [](std::span<const tables::Range> rs, char32_t c) {
    for (const auto& r : rs)
      if (r.lo <= c && c <= r.hi) return true;
    return false;
  };
  // The range runs well past ASCII, through the Latin letters and combining marks into Greek, so
  // the boundary between a shortcut and the tables is crossed too.
  for (char32_t c = 0; c < 0x400; ++c) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    EXPECT_EQ(is_white_space(c), in(tables::white_space(), c));
    EXPECT_EQ(is_alphabetic(c), in(tables::alphabetic(), c));
    EXPECT_EQ(is_numeric(c), in(tables::numeric(), c));
    EXPECT_EQ(is_lowercase(c), in(tables::lowercase(), c));
    EXPECT_EQ(is_uppercase(c), in(tables::uppercase(), c));
    EXPECT_EQ(is_printable(c), in(tables::printable(), c));
    EXPECT_EQ(is_grapheme_extend(c), in(tables::grapheme_extend(), c));
    // A full case mapping can give up to three characters, so each buffer needs room for three.
    char32_t a[3], b[3];
    int n = to_lower(c, a);
    auto it = std::find_if(tables::to_lower().begin(), tables::to_lower().end(),
                           [&](const tables::CaseMapping& m) { return m.from == c; });
    // A character without an entry maps to itself and counts as one. For a listed character only
    // the first one of its mapping is compared.
    if (it == tables::to_lower().end()) {
      EXPECT_EQ(n, 1);
      EXPECT_EQ(a[0], c);
    } else {
      EXPECT_EQ(a[0], it->to[0]);
    }
    (void)to_upper(c, b);
  }
}

// Terminal cells: wide and fullwidth characters take two, combining marks
// and controls none; the fast path below U+1100 agrees with the table.
TEST(UnicodeEscapeControls, C0DelAndC1) {
  // kept lists the control characters that are to stay as they are.
  struct Case {
    std::string text, kept, want;
  };
  const Case cases[] = {
      {"plain \u00e9\u6771", "", "plain \u00e9\u6771"},
      {"\x1b]0;owned\x07", "", "\\u001B]0;owned\\u0007"},
      {std::string("a\0b", 3), "", "a\\u0000b"},
      {"l\nf\tt\r", "\n\t", "l\nf\tt\\u000D"},
      {"l\nf", "", "l\\u000Af"},
      {"\x7f", "", "\\u007F"},
      {"\u0080x\u009f\u00a0", "", "\\u0080x\\u009F\u00a0"},  // C1 only, not NBSP
      {"\x9b\xc2", "", "\x9b\xc2"},                           // ill-formed bytes stay
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.text, c.kept), c.want) << c.text;
}

TEST(UnicodeWidth, DisplayWidth) {
  // Width counts neither bytes nor characters: the two ideographs are six bytes and two characters
  // but take four cells. The control text gives 1 + 0 + 1 = 2.
  const std::pair<const char*, std::size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"\u6771\u4eac", 4},                // two CJK ideographs
      {"\uff21\uff22", 4},                // fullwidth Latin letters
      {"\ud55c\uad6d\uc5b4", 6},         // Hangul syllables
      {"e\u0301", 1},                      // e and a combining acute accent
      {"\u00e9t\u00e9", 3},
      {"a\rb", 2},                         // a control character takes no cell
      {"\xff", 1},                         // an ill-formed byte shows as one U+FFFD
      {"\U0001F600", 2},                   // an emoji of wide presentation
      {"\uff76\uff85", 2},                // halfwidth katakana
  };
  for (const auto& [text, width] : cases) EXPECT_EQ(display_width(text), width) << text;
  ASSERT_FALSE(tables::wide().empty());
  // Nothing below U+1100 may be wide, or a shortcut for smaller code points would give wrong
  // widths. A table that starts lower fails here.
  EXPECT_EQ(tables::wide().front().lo, char32_t{0x1100});
  EXPECT_TRUE(is_wide(0x1100));
  // U+FFFD is narrow, which is why the ill-formed byte above counts as one cell.
  EXPECT_FALSE(is_wide(0xFFFD));
}

// Lookups may rely on this order: a code point lies in at most one range of a table, and each case
// table has at most one entry for it.
TEST(UnicodeTables, SortedAndDisjoint) {
  for (auto table : {tables::white_space(), tables::alphabetic(), tables::lowercase(), tables::uppercase(),
                     tables::grapheme_extend(), tables::numeric(), tables::printable(), tables::wide()}) {
    ASSERT_FALSE(table.empty());
    for (std::size_t i = 0; i < table.size(); ++i) {
      EXPECT_LE(table[i].lo, table[i].hi);
      EXPECT_LE(table[i].hi, char32_t{0x10FFFF});
      if (i > 0) {
        // Touching ranges must be joined: 1 to 3 followed by 4 to 6 fails, since 3 + 1 is not less
        // than 4, and has to be stored as 1 to 6.
        EXPECT_LT(table[i - 1].hi + 1, table[i].lo);  // merged, so never adjacent
      }
    }
  }
  for (auto table : {tables::to_lower(), tables::to_upper()}) {
    ASSERT_FALSE(table.empty());
    // Strictly less, so a duplicate source character fails as well as a wrong order.
    for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].from, table[i].from);
  }
}

TEST(UnicodeCase, FullMappingsWithoutContext) {
  struct Case {
    char32_t c;
    std::u32string lower, upper;
  };
  // Lower and upper do not undo each other: U+1E9E lowers to U+00DF, whose upper form is two
  // letters S. U+01C5 is neither case and changes both ways. The surrogate and the value above
  // U+10FFFF come back unchanged; they are written with hex escapes because a universal character
  // name cannot express them.
  const Case cases[] = {
      {U'A', U"a", U"A"},
      {U'z', U"z", U"Z"},
      {U'1', U"1", U"1"},
      {0xDF, U"\u00DF", U"SS"},                        // ß
      {0x1E9E, U"\u00DF", U"\u1E9E"},                  // ẞ
      {0x130, U"i\u0307", U"\u0130"},                  // İ
      {0x131, U"\u0131", U"I"},                        // ı
      {0x149, U"\u0149", U"\u02BCN"},                  // ŉ
      {0x1C5, U"\u01C6", U"\u01C4"},                   // ǅ
      {0x390, U"\u0390", U"\u0399\u0308\u0301"},       // ΐ, three characters
      {0x3A3, U"\u03C3", U"\u03A3"},                   // Σ: no final-sigma rule
      {0x3C2, U"\u03C2", U"\u03A3"},                   // ς
      {0xFB03, U"\uFB03", U"FFI"},                     // ﬃ
      {0x1F80, U"\u1F80", U"\u1F08\u0399"},            // ᾀ
      {0x1F88, U"\u1F80", U"\u1F08\u0399"},            // ᾈ
      {0x10400, U"\U00010428", U"\U00010400"},         // Deseret
      {0x4E2D, U"\u4E2D", U"\u4E2D"},
      {0xD800, U"\xD800", U"\xD800"},
      {0x110000, U"\x110000", U"\x110000"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(t.c));
    char32_t out[3];
    int n = to_lower(t.c, out);
    // Only the first n places of the buffer hold this result. The rest may be unset or left from
    // an earlier call, so the string is built from the count.
    EXPECT_EQ(std::u32string(out, static_cast<std::size_t>(n)), t.lower);
    n = to_upper(t.c, out);
    EXPECT_EQ(std::u32string(out, static_cast<std::size_t>(n)), t.upper);
  }
}

TEST(UnicodeCase, EveryCodePointMapsToOneToThreeScalars) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    char32_t out[3];
    // Both calls write into the same buffer, so only their counts are used here. The call after
    // the loop fills it again before its contents are read.
    for (int n : {to_lower(c, out), to_upper(c, out)}) {
      ASSERT_GE(n, 1);
      ASSERT_LE(n, 3);
    }
    int n = to_upper(c, out);
    // Surrogates have no properties and map to themselves. They must skip the final check, which
    // allows no surrogate in the result.
    if (c >= 0xD800 && c <= 0xDFFF) {
      ASSERT_FALSE(is_alphabetic(c) || is_printable(c) || is_white_space(c) || is_numeric(c));
      ASSERT_EQ(out[0], c);  // kept as it is, and encoded as U+FFFD
      continue;
    }
    // Each character of an uppercase mapping must be a scalar value, so that it can be encoded
    // without turning into U+FFFD.
    for (int k = 0; k < n; ++k) ASSERT_TRUE(out[k] <= 0x10FFFF && (out[k] < 0xD800 || out[k] > 0xDFFF));
  }
}

TEST(UnicodeCase, Strings) {
  // One letter becomes two here, so code using these functions may not assume that the number of
  // characters stays the same.
  EXPECT_EQ(upper("straße"), "STRASSE");
  // The sigma at the end of the word becomes the ordinary small form, not the final one, because
  // each character is mapped without looking at its neighbours.
  EXPECT_EQ(lower("ÀÉÎ Ж ΑΣ"), "àéî ж ασ");
  EXPECT_EQ(upper("àéî ж ασς"), "ÀÉÎ Ж ΑΣΣ");
  EXPECT_EQ(lower("İ"), "i\u0307");
  EXPECT_EQ(upper("ﬃ"), "FFI");
  EXPECT_EQ(lower(""), "");
  EXPECT_EQ(upper("abc123!"), "ABC123!");
  // Ill-formed input comes out as U+FFFD, so the output is always valid.
  EXPECT_EQ(upper("a\xFF" "b\xE2\x82"), "A\uFFFDB\uFFFD");
  // C0 can never start a character, so it is replaced alone and the stray 80 after it is replaced
  // separately.
  EXPECT_EQ(lower("\xC0\x80"), "\uFFFD\uFFFD");
}

TEST(UnicodeUtf8, DecodeAndRepair) {
  struct Case {
    std::string bytes;
    std::u32string chars;
    bool valid;
  };
  // A cut-off sequence counts as one piece only while it could still become a valid character. F0
  // 9F 98 is such a beginning and gives one U+FFFD. ED A0 80 is not: after ED the next byte must
  // lie between 80 and 9F, so ED fails alone and the other two bytes are stray, giving three. A
  // byte that breaks a sequence is read afresh, as with the bracket after C3. Some literals are
  // split because the letter a would otherwise join the hex escape.
  const Case cases[] = {
      {"", U"", true},
      {"a", U"a", true},
      {"\xC3\xA9", U"\u00E9", true},
      {"\xE2\x82\xAC", U"\u20AC", true},
      {"\xF0\x9F\x98\x80", U"\U0001F600", true},
      {"\xEF\xBF\xBD", U"\uFFFD", true},  // a genuine replacement character
      {"\xF4\x8F\xBF\xBF", U"\U0010FFFF", true},
      {"\xC3", U"\uFFFD", false},
      {"\xC3(", U"\uFFFD(", false},
      {"\xC0\x80", U"\uFFFD\uFFFD", false},                  // overlong
      {"\xC1\xBF", U"\uFFFD\uFFFD", false},
      {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD", false},        // overlong
      {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", false},        // surrogate
      {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD", false},  // above U+10FFFF
      {"\xF0\x9F\x98", U"\uFFFD", false},                    // truncated: one maximal subpart
      {"\xE2\x82" "a", U"\uFFFDa", false},
      {"\xF0\x9F" "\xE2\x82\xAC", U"\uFFFD\u20AC", false},
      {"\x80", U"\uFFFD", false},
      {"\xBF\xBF", U"\uFFFD\uFFFD", false},
      {"\xF5\x80", U"\uFFFD\uFFFD", false},
      {"\xFF", U"\uFFFD", false},
      {std::string("a\0b", 3), std::u32string(U"a\0b", 3), true},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::PrintToString(t.bytes));
    EXPECT_EQ(decode_all(t.bytes), t.chars);
    // Validity cannot be told from the decoded text: a genuine EF BF BD also decodes to U+FFFD,
    // yet it is valid.
    EXPECT_EQ(valid_utf8(t.bytes), t.valid);
    // The same between runs of ASCII shorter and longer than a machine word.
    for (std::size_t before : {1u, 7u, 8u, 9u, 16u})
      for (std::size_t after : {0u, 3u, 8u, 13u})
        EXPECT_EQ(valid_utf8(std::string(before, 'x') + t.bytes + std::string(after, 'y')), t.valid) << before << "/" << after;
    EXPECT_EQ(length(t.bytes), t.chars.size());
    std::string repaired = to_valid_utf8(t.bytes);
    EXPECT_TRUE(valid_utf8(repaired));
    // Repair must keep the characters that decoding gives, so decoding before or after it yields
    // the same text.
    EXPECT_EQ(decode_all(repaired), t.chars);
    if (t.valid) {
      // Valid text passes through unchanged, byte for byte.
      EXPECT_EQ(repaired, t.bytes);
    }
  }
}

// At the end decode returns U+FFFD and stays where it is. A loop must therefore test the index
// first; one that waited for decode to move past the end would never stop.
TEST(UnicodeUtf8, DecodeAtEndDoesNotAdvance) {
  std::size_t i = 1;
  EXPECT_EQ(decode("a", i), char32_t{0xFFFD});
  EXPECT_EQ(i, 1u);
  i = 0;
  EXPECT_EQ(decode("", i), char32_t{0xFFFD});
  EXPECT_EQ(i, 0u);
}

TEST(UnicodeUtf8, EncodeRoundTripsEveryScalar) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    // Jumps over the surrogates. The assignment happens inside the pass, so U+E000 is itself
    // tested before the loop adds one.
    if (c == 0xD800) c = 0xE000;
    std::string s = utf8(c);
    std::size_t i = 0;
    ASSERT_EQ(decode(s, i), c);
    // Decoding has to use up exactly the bytes that encoding wrote.
    ASSERT_EQ(i, s.size());
  }
  // Both ends of the surrogate range and values above U+10FFFF cannot be encoded and come out as
  // U+FFFD, so append_utf8 never writes ill-formed bytes.
  EXPECT_EQ(utf8(0xD800), "\uFFFD");
  EXPECT_EQ(utf8(0xDFFF), "\uFFFD");
  EXPECT_EQ(utf8(0x110000), "\uFFFD");
  EXPECT_EQ(utf8(0xFFFFFFFF), "\uFFFD");
}

TEST(UnicodeUtf8, RandomBytesNeverBreakTheHelpers) {
  std::mt19937 rng(12345);
  std::uniform_int_distribution<int> len_dist(0, 24);
  // Bytes biased towards the interesting lead and continuation values.
  const unsigned char pool[] = {'a', ' ', 0x80, 0x9F, 0xA0, 0xBF, 0xC2, 0xC3, 0xDF, 0xE0,
                                0xE2, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x00, 0x85, 0xE3};
  // The upper bound is inclusive, hence the 1 taken off. sizeof gives the number of entries
  // because each is one byte.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof pool - 1);
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    int len = len_dist(rng);
    for (int k = 0; k < len; ++k) s.push_back(static_cast<char>(pool[pick(rng)]));
    std::size_t steps = 0;
    // The header counts the steps while decode moves the index, so steps ends as the number of
    // decoded characters, with each replacement counted as one.
    for (std::size_t i = 0; i < s.size(); ++steps) {
      std::size_t before = i;
      (void)decode(s, i);
      // Progress at each step is what makes such loops end, and the next check keeps the index
      // from running past the text.
      ASSERT_GT(i, before);
      ASSERT_LE(i, s.size());
    }
    ASSERT_EQ(length(s), steps);
    std::string repaired = to_valid_utf8(s);
    ASSERT_TRUE(valid_utf8(repaired));
    // Holds in both directions: repair leaves the text alone exactly when it was already valid.
    ASSERT_EQ(valid_utf8(s), repaired == s);
    ASSERT_TRUE(valid_utf8(upper(s)));
    ASSERT_TRUE(valid_utf8(lower(s)));
    std::string_view t = trim(s);
    ASSERT_LE(t.size(), s.size());
    // One trim must be enough; nothing it leaves at either end may be removable by a second.
    ASSERT_EQ(trim(t), t);
  }
}

TEST(UnicodeUtf16, UnpairedSurrogatesUnderBothPolicies) {
  using namespace std::string_literals;
  // replaced is the text expected when unpaired surrogates are replaced, and refused says whether
  // the strict policy gives no result for the same bytes.
  struct Case {
    std::string bytes;  // little-endian
    std::string replaced;
    bool refused;
  };
  // The s suffix keeps the zero bytes that a plain literal would end at. Bytes come low first: 3D
  // D8 00 DE are the units D83D and DE00, and 10000 + (3D shifted left by 10 bits) + 200 gives
  // 1F600, all in hex. A high surrogate followed by another high one is replaced alone, and the
  // second may still pair with what comes next.
  const Case cases[] = {
      {""s, "", false},
      {"A\0"s, "A", false},
      {"A\0B"s, "A", false},                                        // odd last byte ignored
      {"\xE9\0\xAC\x20"s, "\u00E9\u20AC", false},
      {"\x3D\xD8\x00\xDE"s, "\U0001F600", false},                   // a pair
      {"\x00\xD8"s, "\uFFFD", true},                                // high at the end
      {"\x00\xD8\x41"s, "\uFFFD", true},                            // high, then an odd byte
      {"\x00\xD8\x41\x00"s, "\uFFFDA", true},                       // the breaking unit decoded afresh
      {"\x00\xDC\x41\x00"s, "\uFFFDA", true},                       // lone low
      {"\x00\xDC\x00\xD8"s, "\uFFFD\uFFFD", true},                  // low before high is no pair
      {"\x00\xD8\x00\xD8\x00\xDC"s, "\uFFFD\U00010000", true},      // second high pairs
      {"\x00\xD8\x00\xDC\x00\xDC"s, "\U00010000\uFFFD", true},
      {"\xFF\xDB\xFF\xDF"s, "\U0010FFFF", false},
      {"\xFF\xFF\xFE\xFF"s, "\uFFFF\uFFFE", false},                 // noncharacters are not surrogates
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(decode_utf16(c.bytes, ByteOrder::Little, UnpairedSurrogate::Replace), c.replaced);
    const auto refused = decode_utf16(c.bytes, ByteOrder::Little, UnpairedSurrogate::Refuse);
    EXPECT_EQ(!refused, c.refused);
    if (refused) {
      // Where nothing is unpaired, both policies must give the same text.
      EXPECT_EQ(*refused, c.replaced);
    }

    std::string swapped = c.bytes;
    // Swapping the bytes of each pair turns the input into big-endian. An odd last byte has no
    // partner and stays in place, so 41 00 42 becomes 00 41 42.
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_EQ(decode_utf16(swapped, ByteOrder::Big, UnpairedSurrogate::Replace), c.replaced);

    // Fed unit by unit (the legacy reader's way), the decoder gives the same
    // text.
    std::string fed;
    // The decoder writes into the string it is given, so fed must outlive it.
    Utf16Decoder decoder(fed, UnpairedSurrogate::Replace);
    // Stops before an odd last byte, as the whole-text decoder ignores it too. Each byte goes
    // through unsigned char because a plain char such as D8 may be negative, and its sign bits
    // would spoil the combined unit.
    for (std::size_t i = 0; i + 1 < c.bytes.size(); i += 2)
      decoder.unit(static_cast<std::uint16_t>(static_cast<unsigned char>(c.bytes[i]) |
                                              static_cast<unsigned char>(c.bytes[i + 1]) << 8));
    // A high surrogate at the very end is known to be unpaired only once no unit follows, so
    // finish must come before fed is compared.
    EXPECT_TRUE(decoder.finish());
    EXPECT_EQ(fed, c.replaced);
  }
}

TEST(UnicodeTrim, WhiteSpaceOnly) {
  // start and end are the results of trimming that one side only, so the white space at the other
  // side is still there.
  struct Case {
    std::string in, both, start, end;
  };
  // Trimming from the end must recognise whole characters. U+3000 is E3 80 80, so a tail of E3 80
  // looks like part of it but is ill-formed and has to stay, as does E2 80 before a space.
  const Case cases[] = {
      {"", "", "", ""},
      {"   ", "", "", ""},
      {"a", "a", "a", "a"},
      {"  a b  ", "a b", "a b  ", "  a b"},
      {"\t\n\r\v\f x \r\n", "x", "x \r\n", "\t\n\r\v\f x"},
      {"\u3000\u00A0x\u2028\u0085", "x", "x\u2028\u0085", "\u3000\u00A0x"},
      {"\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B", "\u200Bx\u200B"},  // not White_Space
      {" \xFF ", "\xFF", "\xFF ", " \xFF"},                                   // ill-formed bytes stay
      {"\xE2\x80 ", "\xE2\x80", "\xE2\x80 ", "\xE2\x80"},
      {" \xE3\x80", "\xE3\x80", "\xE3\x80", " \xE3\x80"},  // a cut-off U+3000 is not white space
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(testing::PrintToString(t.in));
    EXPECT_EQ(trim(t.in), t.both);
    EXPECT_EQ(trim_start(t.in), t.start);
    EXPECT_EQ(trim_end(t.in), t.end);
  }
}

// About a million white space characters on each side of one letter: work that grew with the
// square of the length, or recursion per character, would show here.
TEST(UnicodeTrim, VeryLongInput) {
  std::string s(1 << 20, ' ');
  s += "x";
  s += std::string(1 << 20, '\t');
  EXPECT_EQ(trim(s), "x");
  EXPECT_EQ(length(s), s.size());
}

TEST(UnicodeAscii, Helpers) {
  EXPECT_EQ(ascii_upper("abc XYZ é 1"), "ABC XYZ é 1");
  EXPECT_EQ(ascii_lower("ABC xyz É 1"), "abc xyz É 1");
  // The length is given explicitly, and the literal is split because the letter a would be read as
  // part of the hex escape.
  EXPECT_EQ(ascii_upper(std::string_view("\xFF" "a", 2)), "\xFF" "A");
  EXPECT_TRUE(eq_ignore_ascii_case("TRUE", "true"));
  EXPECT_TRUE(eq_ignore_ascii_case("", ""));
  EXPECT_FALSE(eq_ignore_ascii_case("TRUE", "TRUE "));
  EXPECT_FALSE(eq_ignore_ascii_case("É", "é"));
  // These two differ by hex 20, just as an upper and a lower case letter do, so a comparison that
  // merely ignores that bit would call them equal.
  EXPECT_FALSE(eq_ignore_ascii_case("[", "{"));
  // Longer texts go eight bytes at a time; case still counts only in letters.
  EXPECT_TRUE(eq_ignore_ascii_case("Quarterly Totals 2024", "QUARTERLY totals 2024"));
  // 21 bytes make two groups of eight and five left over, and the difference is in the last byte,
  // so the leftover bytes must be compared too.
  EXPECT_FALSE(eq_ignore_ascii_case("Quarterly Totals 2024", "Quarterly Totals 2025"));
  // Exactly eight bytes, so the grouped comparison handles them. The last pair, hex 40 and 60,
  // differs only in the case bit but is not a letter.
  EXPECT_FALSE(eq_ignore_ascii_case("abcdefg@", "ABCDEFG`"));
  EXPECT_TRUE(is_ascii_alnum('z') && is_ascii_alnum('0') && !is_ascii_alnum('_'));
  // These are the direct neighbours of the two letter ranges, where a bound that is off by one
  // would show.
  EXPECT_FALSE(is_ascii_alpha('@') || is_ascii_alpha('[') || is_ascii_alpha('`') || is_ascii_alpha('{'));
}

TEST(UnicodeUtf16, EncodingAndLength) {
  const struct {
    char32_t c;
    std::u16string units;
  } kChars[] = {{U'a', u"a"}, {0xFFFD, u"\uFFFD"}, {0x10000, u"\xD800\xDC00"}, {0x1F600, u"\xD83D\xDE00"},
                {0x10FFFF, u"\xDBFF\xDFFF"}};
  for (const auto& t : kChars) {
    char16_t units[2] = {};
    const std::size_t n = encode_utf16(t.c, units);
    // Only the first n units belong to the result. For U+10FFFF, taking off hex 10000 leaves
    // FFFFF, whose two halves of ten bits are both 3FF, giving DBFF and DFFF.
    EXPECT_EQ(std::u16string(units, n), t.units) << static_cast<std::uint32_t>(t.c);
    EXPECT_EQ(utf16_units(t.c), n);
  }
  // Ill-formed bytes count as the one U+FFFD each maximal subpart decodes to.
  const std::pair<std::string_view, std::size_t> kTexts[] = {
      {"", 0}, {"abc", 3}, {"a\xF0\x9F\x98\x80", 3}, {"\xE2\x82\xAC", 1}, {"\xF0\x9F\x98", 1}, {"\x80\x80", 2}};
  // A character above U+FFFF counts as two units, so the letter a and the emoji give 3.
  for (const auto& [text, n] : kTexts) EXPECT_EQ(utf16_length(text), n) << text;
}

TEST(UnicodeAscii, HexDigits) {
  // Runs over all byte values. Where char is signed, those from 128 on arrive as negative numbers
  // and must still be refused as digits.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The position in the digit string is the expected value: C is lowered to c and found at 12.
    const std::size_t at = std::string_view("0123456789abcdef").find(ascii_lower(c));
    EXPECT_EQ(hex_digit_value(c), at == std::string_view::npos ? -1 : static_cast<int>(at)) << b;
    EXPECT_EQ(is_ascii_hex(c), hex_digit_value(c) >= 0) << b;
  }
  // The maximum is inclusive: FF passes with 255 but not with 254. Leading zeros do not count
  // towards a length limit, while signs, empty text and other letters are refused. Sixteen digits
  // F just fit in 64 bits; a 1 with sixteen zeros is one more than that and must give no value
  // instead of wrapping round to 0.
  const struct {
    std::string_view digits;
    std::uint64_t max;
    std::optional<std::uint64_t> value;
  } kCases[] = {{"0", 0, 0},          {"FF", 255, 255},   {"ff", 254, std::nullopt},      {"", 10, std::nullopt},
                {"+1", 10, std::nullopt}, {"1g", 99, std::nullopt}, {"0000000000000000000001", 1, 1},
                {"FFFFFFFFFFFFFFFF", UINT64_MAX, UINT64_MAX}, {"10000000000000000", UINT64_MAX, std::nullopt},
                {"a", 9, std::nullopt}};
  for (const auto& t : kCases) EXPECT_EQ(parse_hex(t.digits, t.max), t.value) << t.digits;
}

}  // namespace
}  // namespace unicode_test
}  // namespace quarn_core::unicode
