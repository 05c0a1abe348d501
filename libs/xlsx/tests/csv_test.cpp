/*
 * Checks the CSV reader and writer against tables of hand-worked cases and against slower
 * reference readings. Input bytes are decoded, a delimiter is detected unless one is given, the
 * text is split into records, and the fields are then typed or kept raw on one sheet. Small
 * helpers look up a position's value, text or format code so that the tests can state results by
 * row and column, counted from zero. Randomised tests use fixed seeds and compare the threaded
 * paths with a single pass or with a plain character-by-character parser. The writing tests build
 * a workbook in memory and check quoting, number text, size limits and the block-by-block output.
 */
#include "xlsx/csv/csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/date.h"
#include "core/parse.h"
#include "core/unicode.h"
#include "core/value.h"
#include "model/cell.h"
#include "model/style/style.h"
#include "xlsx/report.h"

namespace csv_test {
namespace {

namespace csv = quarn_xlsx::csv;
using quarn_core::DateSystem;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;
using quarn_xlsx::IoError;
using quarn_xlsx::ReadReport;

// A failed read is recorded without stopping the test, and the caller gets a default result. Tests
// that expect an error call the csv functions directly instead.
csv::ReadResult read(std::string_view text, csv::CsvOptions opt = {}) {
  auto r = csv::read_csv_with_report(text, opt);
  EXPECT_TRUE(r.has_value());
  if (!r) return {};
  return std::move(*r);
}

// The reference points into the workbook, so callers keep the workbook in a local variable for as
// long as they use the sheet.
const Sheet& sheet0(const Workbook& wb) { return *wb.sheets.at(0); }

Value at(const Workbook& wb, std::uint32_t r, std::uint32_t c) { return sheet0(wb).value(r, c); }

// A value of another kind gives a marker instead of reaching as_text, so a comparison fails with a
// readable message.
std::string text_at(const Workbook& wb, std::uint32_t r, std::uint32_t c) {
  const Value v = at(wb, r, c);
  return v.is_text() ? std::string(v.as_text()) : std::string("<not text>");
}

// The marker for a missing cell differs from "General", so a position without a cell is not
// mistaken for one in the default format.
std::string code_at(const Workbook& wb, std::uint32_t r, std::uint32_t c) {
  const Cell* cell = sheet0(wb).cells.get(r, c);
  return cell ? wb.styles.get(cell->style).num_fmt.code() : std::string("<no cell>");
}

// The optional is dereferenced unchecked, so pass only dates the 1900 system accepts. 29 February
// 1900 is one of them: that system counts it as day 60.
double serial(int y, int m, int d) { return *quarn_core::date::serial_from_ymd(DateSystem::D1900, y, m, d); }

// ---------------------------------------------------------------- report

TEST(ReadReport, KeepsDistinctSentencesInOrderUpToTheCap) {
  ReadReport r;
  r.warn(std::string_view("b"));
  r.warn(std::string("a"));
  r.warn(std::string_view("b"));
  EXPECT_EQ(r.warnings(), (std::vector<std::string>{"b", "a"}));
  // "b" and "a" hold two places, so with "997" as the last entry kept, 998 of these numbers fit
  // and the cap is 2 + 998 = 1000. Later sentences are dropped; earlier ones are not pushed out.
  for (int i = 0; i < 2000; ++i) r.warn(std::to_string(i));
  EXPECT_EQ(r.size(), ReadReport::kMaxWarnings);
  EXPECT_EQ(r.warnings().back(), "997");
  // On a full report the size stays at the cap, so putting a sentence in front makes an existing
  // one give way.
  r.warn_front("summary");
  EXPECT_EQ(r.warnings().front(), "summary");
  EXPECT_EQ(r.size(), ReadReport::kMaxWarnings);
}

TEST(IoError, MessagesNameTheirKind) {
  EXPECT_EQ(IoError::zip("x").message(), "the file is not a valid zip package: x");
  EXPECT_EQ(IoError::xml("x").message(), "the file contains invalid XML: x");
  EXPECT_EQ(IoError::invalid("x").message(), "the file is not a valid spreadsheet: x");
  EXPECT_EQ(IoError::too_large("x").message(), "the file is too large: x");
}

// ---------------------------------------------------------------- decoding

TEST(CsvDecode, ByteOrderMarksAndFallbacks) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  // Literals are split after some hex escapes because an escape would swallow a following letter
  // such as "b" as another digit. The UTF-16 cases pass a length because they contain zero bytes.
  // In the first of them D83D DE00 joins into one character, the lone D800 becomes the replacement
  // character, and the odd final "x" is dropped. After a UTF-8 mark a bad byte is replaced too;
  // without a mark, bytes that are not UTF-8 are read by code page, where 0x80 gives the euro
  // sign.
  const std::vector<Case> cases = {
      {"", ""},
      {"\xFF\xFE", ""},
      {"\xEF\xBB\xBF" "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {std::string("\xFF\xFE" "a\0\x3D\xD8\x00\xDE" "b\0\x00\xD8" "c\0", 14) + "x",
       "a\xF0\x9F\x98\x80" "b\xEF\xBF\xBD" "c"},
      {std::string("\xFE\xFF\0a\xD8\x3D\xDE\x00", 8), "a\xF0\x9F\x98\x80"},
      {std::string("\xFE\xFF\xDC\x00\0z", 6), "\xEF\xBF\xBD" "z"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\x80\x81\x9F\xE9", "\xE2\x82\xAC\xC2\x81\xC5\xB8\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(csv::decode_text(c.bytes), c.text) << c.bytes;
}

TEST(CsvDecode, ArabicTestChoosesTheCodePage) {
  const std::string arabic = "\xC7\xE1\xDA\xD1\xC8\xEC,\xC7\xE1\xDA\xD1\xC8\xEC\n";
  EXPECT_TRUE(csv::looks_arabic(arabic));
  // ALEF LAM AIN REH BEH ALEF MAKSURA
  EXPECT_EQ(csv::decode_text("\xC7\xE1\xDA\xD1\xC8\xEC"),
            "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x89");
  // These are bytes from the Arabic sample, but each stands between two ASCII letters, where it
  // reads as an accented letter inside a Latin word.
  EXPECT_FALSE(csv::looks_arabic("a\xC7" "b,a\xE1" "b,a\xDA" "b,a\xD1" "b"));
  EXPECT_FALSE(csv::looks_arabic("caf\xE9,na\xEFve,h\xE9llo"));
  EXPECT_EQ(csv::decode_text("caf\xE9"), "caf\xC3\xA9");
  EXPECT_FALSE(csv::looks_arabic("\xC7"));  // one Arabic byte is not enough
  // Accented Latin letters next to other high bytes point to Windows-1252.
  EXPECT_FALSE(csv::looks_arabic("\xC7\xE1 \xE9\xE8"));
  // Two Arabic bytes against one accented Latin byte pass, while two against two in the line
  // before do not, so an even split goes against Arabic.
  EXPECT_TRUE(csv::looks_arabic("\xC7\xE1 \xE9"));
  // Distinctive bytes that are not letters weigh against the Arabic reading.
  EXPECT_FALSE(csv::looks_arabic("\xC7\xE1 \xF0 \xF1"));
  // Ordinal indicators after digits do not count as Arabic.
  EXPECT_FALSE(csv::looks_arabic("1\xAA 2\xBA 3\xAA"));

  // Goes through the whole reader: the code page is chosen and the text decoded before it is
  // split, so the second field arrives as UTF-8.
  auto wb = read(arabic).workbook;
  EXPECT_EQ(text_at(wb, 0, 1), "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x89");
}

// ---------------------------------------------------------------- delimiter

TEST(CsvDelimiter, DetectionTable) {
  struct Case {
    const char* text;
    std::uint8_t quote;
    std::uint8_t expected;
  };
  // The smallest count on a line decides first, then the total. In the third row the semicolon
  // counts 1 and 1 but the comma 1 and 0, so the semicolon wins. In the fourth the smallest counts
  // are both 1, and three semicolons beat two commas. Delimiters inside quotes do not count, which
  // leaves the comma with nothing in the row of quoted pairs.
  const Case cases[] = {
      {"", '"', ','},
      {"a\nb\n", '"', ','},
      {"a;b,c\nd;e\n", '"', ';'},
      {"a,b;c;d\n1,2;3\n", '"', ';'},  // equal minimum, more semicolons
      {"a,b;c\n", '"', ','},           // a full tie goes to comma
      {"a\tb\nc\td\n", '"', '\t'},
      {"\"a,b\";c\n\"d,e\";f", '"', ';'},
      {"a;b;c\nd;e;f\n", ';', ','},  // quote characters are never counted
      {"a,b\r\n\r\n\r\nc,d\r\n", '"', ','},
      {"a;b\n\nc;d\n", '"', ';'},  // a blank line is not a counted line
  };
  for (const auto& c : cases) EXPECT_EQ(csv::detect_delimiter(c.text, c.quote), c.expected) << c.text;
}

TEST(CsvDelimiter, OnlyTheFirstTwentyLinesCount) {
  std::string text;
  // Twenty lines with one semicolon each fill the counted range. The next line is the 21st; if it
  // counted, the semicolon's smallest count would be 0 instead of 1.
  for (int i = 0; i < 20; ++i) text += "a;b\n";
  text += "no semicolon here\n";
  EXPECT_EQ(csv::detect_delimiter(text, '"'), ';');
}

TEST(CsvDelimiter, DelimiterEqualToQuoteFails) {
  csv::CsvOptions opt;
  // No delimiter is given here and the text holds none, so detection falls back to the comma. The
  // clash with the quote character therefore appears only after detection, and the check has to
  // cover the detected delimiter as well as a given one.
  opt.quote = ',';
  auto r = csv::read_csv("abc\n", opt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "the file is not a valid spreadsheet: the delimiter and quote character must differ");
  opt = {};
  opt.delimiter = '\'';
  opt.quote = '\'';
  EXPECT_FALSE(csv::read_csv("a", opt).has_value());
}

// ---------------------------------------------------------------- records

TEST(CsvRead, EmptyInputGivesOneEmptySheet) {
  // An empty text and a lone byte-order mark must give the same result, including a recorded
  // delimiter: the comma is stored although nothing was there to detect it from.
  for (std::string_view bytes : {std::string_view(""), std::string_view("\xFF\xFE")}) {
    auto r = read(bytes);
    ASSERT_EQ(r.workbook.sheets.size(), 1u);
    EXPECT_EQ(sheet0(r.workbook).name, "Sheet1");
    EXPECT_FALSE(sheet0(r.workbook).used_range().has_value());
    EXPECT_EQ(r.workbook.csv_delimiter, std::optional<std::uint8_t>(','));
    EXPECT_TRUE(r.report.empty());
  }
}

TEST(CsvRead, FieldAndRecordRules) {
  csv::CsvOptions opt;
  // Raw text and a fixed delimiter leave only the splitting rules under test; neither typing nor
  // detection can change a field.
  opt.parse_values = false;
  opt.delimiter = ',';
  struct Case {
    std::string text;
    std::vector<std::vector<std::string>> rows;  // "" for an empty position
  };
  // A quote in the middle of a field is an ordinary character, and text after a closing quote
  // joins the field, so "x"y gives xy. A blank line still takes up a row. A quote that is never
  // closed runs to the end of the text, line ends included.
  const std::vector<Case> cases = {
      {"\"a\"\"b\",c", {{"a\"b", "c"}}},
      {"a\"b,c", {{"a\"b", "c"}}},
      {"\"x\"y", {{"xy"}}},
      {"\"a\nb\",c\n", {{"a\nb", "c"}}},
      {"a\r\nb\rc\nd", {{"a"}, {"b"}, {"c"}, {"d"}}},
      {"a\n\nb\n", {{"a"}, {""}, {"b"}}},
      {"\"abc\ndef", {{"abc\ndef"}}},
      {"x,\"\"", {{"x", ""}}},
      {"\"a,b\",\"\"\"\"", {{"a,b", "\""}}},
      {"a,\"b\"\"\",c\"d\"", {{"a", "b\"", "c\"d\""}}},
  };
  for (const auto& c : cases) {
    auto wb = read(c.text, opt).workbook;
    for (std::size_t r = 0; r < c.rows.size(); ++r)
      for (std::size_t k = 0; k < c.rows[r].size(); ++k) {
        const auto row = static_cast<std::uint32_t>(r), col = static_cast<std::uint32_t>(k);
        if (c.rows[r][k].empty())
          EXPECT_TRUE(at(wb, row, col).is_empty()) << c.text;
        else
          EXPECT_EQ(text_at(wb, row, col), c.rows[r][k]) << c.text;
      }
    const auto used = sheet0(wb).used_range();
    ASSERT_TRUE(used.has_value()) << c.text;
    // Catches extra records past the expected rows. The comparison is not an equality because
    // empty fields store no cell, so trailing ones would not extend the used range.
    EXPECT_LE(used->end.row + 1, c.rows.size()) << c.text;
  }
}

// The record rules read one character at a time, as a plain reference:
// a quote opens a quoted part only at a field's start, a doubled quote
// inside stands for one, line ends and the delimiter count outside quotes.
std::vector<std::vector<std::string>> reference_records(std::string_view text, char32_t delimiter, char32_t quote) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> rec;
  std::string field;
  // `any` tells whether a character has been read since the last line end. It separates a text
  // ending in a line end, which starts no further record, from one ending in an empty quoted
  // field, which does.
  bool quoted = false, in_quotes = false, any = false;
  auto finish = [&] {
    rec.push_back(field);
    field.clear();
    quoted = false;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    // decode moves i past the whole character, so a delimiter such as 0xA7 matches its two-byte
    // UTF-8 form, and ch keeps the exact bytes for the field.
    const char32_t c = quarn_core::unicode::decode(text, i);
    const std::string_view ch = text.substr(start, i - start);
    any = true;
    if (in_quotes) {
      if (c != quote) {
        field += ch;
      } else if (std::size_t peek = i; peek < text.size() && quarn_core::unicode::decode(text, peek) == quote) {
        field += ch;
        // Skips the second quote of the pair, which would otherwise close the quoted part. For
        // "a""b" the field becomes a"b and reading stays inside the quotes until the last quote.
        i = peek;
      } else {
        in_quotes = false;
      }
    } else if (c == quote && field.empty() && !quoted) {
      quoted = in_quotes = true;
    } else if (c == delimiter) {
      // Tested before line ends, because the delimiter may itself be a line feed. Then "\n"
      // separates fields, and a record ends at "\r", which still takes a following "\n" with it.
      finish();
    } else if (c == U'\n' || c == U'\r') {
      if (c == U'\r' && i < text.size() && text[i] == '\n') ++i;
      finish();
      out.push_back(std::move(rec));
      rec.clear();
      any = false;
    } else {
      field += ch;
    }
  }
  // A last record without a line end is kept, also when it is a single empty quoted field or when
  // its quotes were never closed.
  if (any) {
    finish();
    out.push_back(std::move(rec));
  }
  return out;
}

// Each field of the records as the sheet's text at its place (an empty one
// as no value); `cells` counts the fields that are not empty.
void expect_records(const Workbook& wb, const std::vector<std::vector<std::string>>& want, const std::string& text,
                    std::size_t& cells) {
    // The ASSERT macros leave this helper but not the test that called it, so callers check
    // HasFatalFailure afterwards. The count is added to, not reset, so callers start it at zero.
    for (std::size_t r = 0; r < want.size(); ++r)
      for (std::size_t c = 0; c < want[r].size(); ++c) {
        const auto row = static_cast<std::uint32_t>(r), col = static_cast<std::uint32_t>(c);
        if (want[r][c].empty()) {
          ASSERT_TRUE(at(wb, row, col).is_empty()) << text;
        } else {
          ASSERT_EQ(text_at(wb, row, col), want[r][c]) << text;
          ++cells;
        }
      }
}

TEST(CsvRead, RecordsMatchACharacterByCharacterReading) {
  std::mt19937 rng(20261216);
  struct Marks {
    std::uint8_t delimiter, quote;
  };
  // 0xA7 and 0xB4 are single codes that take two bytes in UTF-8, and the last pair uses the line
  // feed as delimiter, which changes what ends a record.
  const std::vector<Marks> marks = {{',', '"'}, {0xA7, '"'}, {';', 0xB4}, {'\n', '\''}};
  // The pieces include characters that share a lead byte with the two-byte marks: C2 A8 begins
  // like C2 A7 and C2 B4. A reader that compared only one byte of a mark would split in the wrong
  // place.
  const std::vector<std::string> pieces = {"a", "bc", ",", ";", "\"", "\"\"", "'", "\n", "\r", "\r\n", " ",
                                           "\xC3\xA9", "\xC2\xA7", "\xC2\xB4", "\xC2\xA8", "1"};
  for (int n = 0; n < 400; ++n) {
    const Marks m = marks[rng() % marks.size()];
    std::string text;
    for (auto k = rng() % 40; k > 0; --k) text += pieces[rng() % pieces.size()];
    csv::CsvOptions opt;
    opt.parse_values = false;
    opt.delimiter = m.delimiter;
    opt.quote = m.quote;
    const auto want = reference_records(text, m.delimiter, m.quote);
    auto wb = read(text, opt).workbook;
    std::size_t cells = 0;
    expect_records(wb, want, text, cells);
    if (HasFatalFailure()) return;
    // expect_records looks only at the wanted positions. Matching the number of stored cells as
    // well shows that nothing was stored elsewhere and that empty fields made no cell.
    std::size_t stored = 0;
    for (const auto& item : sheet0(wb).cells.iter()) {
      (void)item;
      ++stored;
    }
    EXPECT_EQ(stored, cells) << text;
  }
}

// Texts read in stretches (as long texts are, on several threads) hold the
// records of a character-by-character reading, whatever line end inside
// quotes a stretch starts at.
TEST(CsvRead, StretchesMatchACharacterByCharacterReading) {
  std::mt19937 rng(73);
  const std::vector<std::string> pieces = {"a", "bc", ",", ",", "\"", "\"\"", "\n", "\n", "\r", "\r\n", " ", "\xC3\xA9", "1"};
  for (int n = 0; n < 60; ++n) {
    // A third of the texts hold no quote, which are found by line ends alone.
    std::string text;
    // The counter goes down only when a piece is added, so skipping quoted pieces does not shorten
    // the quote-free texts. Each text is built from 200 to 3199 pieces.
    for (auto k = 200 + rng() % 3000; k > 0;) {
      const std::string& piece = pieces[rng() % pieces.size()];
      if (n % 3 == 0 && piece.find('"') != std::string::npos) continue;
      text += piece;
      --k;
    }
    csv::CsvOptions opt;
    opt.parse_values = false;
    opt.delimiter = ',';
    opt.threads = 1 + rng() % 4;
    const auto want = reference_records(text, ',', '"');
    // With a stretch length of 1 to 200, a text is cut in many places, and cuts can fall near
    // quoted line ends and "\r\n" pairs. The result must not depend on where they fall.
    auto read = csv::detail::read_csv_in_stretches(text, opt, 1 + rng() % 200);
    ASSERT_TRUE(read.has_value());
    const Workbook& wb = read->workbook;
    std::size_t cells = 0;
    expect_records(wb, want, text, cells);
    if (HasFatalFailure()) return;
    EXPECT_EQ(sheet0(wb).cells.len(), cells) << text;
  }
}

// Typed fields read in stretches on several threads give the workbook the
// single reading gives: the same cells, styles numbered alike, the same
// warnings and delimiter.
TEST(CsvRead, StretchesMatchTheSingleReading) {
  std::mt19937 rng(1973);
  // The mix covers numbers, formats, errors, quoted line ends and both kinds of slash date. Since
  // 3/4/2024 takes its meaning from the rest of its column, every stretch has to apply the one
  // rule found for that column, not one worked out from its own records.
  const std::vector<std::string> fields = {
      "1", "-2.5", "0", "-0", "007", "1,234", "$5", "12%", "1e5", "3/4/2024", "13/4/2024", "2024-03-05",
      "10:30", "TRUE", "false", "#N/A", "'12", "Region 07", "C004748", "\"a, b\"", "\"two\nlines\"",
      "\"say \"\"hi\"\"\"", "", " 42 ", "a text longer than the memo keeps", "1 1/2", "Mar 5", "5-Mar"};
  for (int n = 0; n < 24; ++n) {
    std::string text;
    const auto records = 100 + rng() % 1500;
    for (std::uint32_t r = 0; r < records; ++r) {
      for (auto c = rng() % 7; c > 0; --c) text += fields[rng() % fields.size()] + ",";
      text += fields[rng() % fields.size()];
      text += rng() % 3 == 0 ? "\r\n" : "\n";
    }
    csv::CsvOptions one;
    one.threads = 1;
    const auto want = read(text, one);
    csv::CsvOptions opt;
    opt.threads = 2 + rng() % 3;
    auto got = csv::detail::read_csv_in_stretches(text, opt, 1 + rng() % 5000);
    ASSERT_TRUE(got.has_value());
    EXPECT_TRUE(sheet0(got->workbook).cells.same_cells(sheet0(want.workbook).cells)) << text;
    // Sizes are asserted first because the loop below asks the stretched workbook for each style
    // number of the single reading. Comparing number by number also checks the order in which
    // formats were added.
    ASSERT_EQ(got->workbook.styles.size(), want.workbook.styles.size());
    for (std::size_t id = 0; id < want.workbook.styles.size(); ++id)
      EXPECT_EQ(got->workbook.styles.get(static_cast<quarn_model::style::StyleId>(id)).num_fmt.code(),
                want.workbook.styles.get(static_cast<quarn_model::style::StyleId>(id)).num_fmt.code());
    EXPECT_EQ(got->report.warnings(), want.report.warnings());
    EXPECT_EQ(got->workbook.csv_delimiter, want.workbook.csv_delimiter);
  }
}

// A reading that lets the bytes go as it reads them never looks at them
// again: bytes overwritten as soon as they are released still give the
// workbook of the single reading; the count only grows and ends at the
// whole text. Texts met again on other threads share their characters.
TEST(CsvRead, ReleasedBytesAreNeverReadAgain) {
  std::mt19937 rng(5);
  std::string text = "id,name,amount,note\n";
  // The last field holds a comma, doubled quotes and a line end, so each record spans two lines of
  // text. Names run from C0000 to C2999, so many recur far apart.
  for (int r = 0; r < 20'000; ++r)
    text += fmt::format("{},C{:04},{}.{:02},\"a, \"\"b\"\"\nc{}\"\n", r, rng() % 3000, rng() % 1000, rng() % 100, r % 7);
  csv::CsvOptions one;
  one.threads = 1;
  const auto want = read(text, one);
  for (const std::size_t threads : {std::size_t{2}, std::size_t{3}}) {
    // A fresh copy for each thread count, because the callback below destroys it. The untouched
    // text is still needed for its length and for the next round.
    std::string bytes = text;
    std::vector<std::size_t> calls;
    csv::CsvOptions opt;
    opt.threads = threads;
    // The argument is a running total from the start of the text, not the size of the latest part.
    // The callback changes the buffer and the list without a lock, so the test relies on these
    // calls not overlapping.
    opt.release = [&](std::size_t upto) {
      ASSERT_LE(upto, bytes.size());
      std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(upto), '\0');
      calls.push_back(upto);
    };
    auto got = csv::detail::read_csv_in_stretches(bytes, opt, 20'000);
    ASSERT_TRUE(got.has_value());
    // By now the buffer is all zeros, so this also proves that the cells own their characters and
    // hold no views into the input.
    EXPECT_TRUE(sheet0(got->workbook).cells.same_cells(sheet0(want.workbook).cells));
    EXPECT_EQ(got->report.warnings(), want.report.warnings());
    // More than one call shows that the bytes are let go during the reading and not in a single
    // step at the end.
    ASSERT_GT(calls.size(), 1u);
    EXPECT_TRUE(std::is_sorted(calls.begin(), calls.end()));
    EXPECT_EQ(calls.back(), text.size());
    // 3,000 names over 20,000 rows, typed on several threads with memos
    // that cannot hold them all, take far fewer blocks than rows.
    std::set<const char*> blocks;
    // Two cells give the same address when they share one block of characters, so the set counts
    // blocks, not distinct names. Row 0 is the header, which is why the walk starts at 1.
    for (std::uint32_t r = 1; r <= 20'000; ++r) blocks.insert(sheet0(got->workbook).value(r, 1).as_text().data());
    EXPECT_LT(blocks.size(), 10'000u);
  }
  // A text that is not the bytes (a byte-order mark makes a decoded copy)
  // lets every byte go at once.
  std::vector<std::size_t> calls;
  csv::CsvOptions opt;
  opt.release = [&](std::size_t upto) { calls.push_back(upto); };
  const std::string marked = "\xEF\xBB\xBF" + text;
  auto got = csv::detail::read_csv_in_stretches(marked, opt, 20'000);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(sheet0(got->workbook).cells.same_cells(sheet0(want.workbook).cells));
  // The count refers to the bytes passed in, including the three of the mark, not to the shorter
  // decoded copy.
  EXPECT_EQ(calls, std::vector<std::size_t>{marked.size()});
}

// The quick readings of the typer (plain numbers, fields met again) give
// what typed input gives.
TEST(CsvRead, QuickTypingMatchesTypedInput) {
  std::mt19937 rng(7);
  // The list mixes plain numbers with near misses such as "1.2.3" and "--1", and 400 nines exceed
  // the range of a double. No day-and-month slash date is included: such a date follows its
  // column's rule, so parse_input on the field alone would not be a valid reference.
  std::vector<std::string> fields = {"1", "-1", "0", "-0", "-0.0", "00012", ".5", "5.", "-.5", "1.2.3", "--1", "-",
                                     ".", "1e3", "1E+3", "12345678901234567890123", std::string(400, '9'),
                                     "2024-03-05", "TRUE", "x", "#DIV/0!", "'007", "1,000", "(5)", "$-5", "5%",
                                     "12:00", "Region 1", "Region 2", "1 1/4"};
  for (int i = 0; i < 300; ++i) fields.push_back(std::to_string(rng() % 100000) + "." + std::to_string(rng() % 100));
  // The list comes to 630 entries for 20,000 rows, about 32 uses each, so most rows repeat a field
  // already typed.
  for (int i = 0; i < 300; ++i) fields.push_back("C" + std::to_string(rng() % 5000));
  std::vector<std::string> column;
  for (int i = 0; i < 20000; ++i) column.push_back(fields[rng() % fields.size()]);
  std::string text;
  for (const auto& f : column) text += f + "\n";
  for (const std::size_t threads : {std::size_t{1}, std::size_t{3}}) {
    csv::CsvOptions opt;
    // The fields include "1,000", so the delimiter must be a character that none of them contains.
    opt.delimiter = ';';
    opt.threads = threads;
    // One thread gets the whole text as a single stretch; three threads get stretches of 10,000.
    auto got = csv::detail::read_csv_in_stretches(text, opt, threads == 1 ? text.size() : 10'000);
    ASSERT_TRUE(got.has_value());
    for (std::size_t r = 0; r < column.size(); ++r) {
      const auto row = static_cast<std::uint32_t>(r);
      const auto want = quarn_core::parse::parse_input(column[r], DateSystem::D1900);
      ASSERT_TRUE(at(got->workbook, row, 0).eq(want.value)) << column[r];
      if (!want.value.is_empty()) {
        // Typed input that names no format leaves the cell in the default one, so a missing format
        // is compared as "General".
        ASSERT_EQ(code_at(got->workbook, row, 0), want.format ? std::string(*want.format) : "General") << column[r];
      }
    }
  }
  // The fields handed out one by one: a text as the characters it keeps.
  csv::CsvOptions opt;
  opt.delimiter = ';';
  auto read = csv::read_csv_values(text, opt, [&](std::uint32_t row, std::span<const csv::CsvField> got) {
    const auto want = quarn_core::parse::parse_input(column[row], DateSystem::D1900);
    ASSERT_EQ(got.size(), 1u);
    if (want.value.is_text()) {
      // A text comes through the optional view, already without its leading apostrophe: '007 is
      // handed out as 007. Other kinds are compared through the value.
      ASSERT_EQ(got[0].text, std::optional<std::string_view>(want.value.as_text())) << column[row];
    } else {
      ASSERT_TRUE(got[0].value.eq(want.value)) << column[row];
    }
  });
  EXPECT_TRUE(read.has_value());
}

TEST(CsvRead, FinalQuotedEmptyFieldIsARecordAndFinalLineEndIsNot) {
  csv::CsvOptions opt;
  opt.parse_values = false;
  auto wb = read("a\n\"\"", opt).workbook;
  EXPECT_EQ(sheet0(wb).used_range()->end.row, 0u);  // the empty field stores nothing
  auto wb2 = read("a\nb\n", opt).workbook;
  EXPECT_EQ(sheet0(wb2).used_range()->end.row, 1u);
}

TEST(CsvRead, LatinOneDelimiterIsOneCharacter) {
  csv::CsvOptions opt;
  // The option is a character code, and 0xA7 is written C2 A7 in UTF-8. Both bytes must go with
  // the delimiter, or a stray C2 would stay at the end of "a" and "b".
  opt.delimiter = 0xA7;
  auto wb = read("a\xC2\xA7" "b\xC2\xA7\xC3\xA9", opt).workbook;
  EXPECT_EQ(text_at(wb, 0, 0), "a");
  EXPECT_EQ(text_at(wb, 0, 1), "b");
  EXPECT_EQ(text_at(wb, 0, 2), "\xC3\xA9");
  EXPECT_EQ(wb.csv_delimiter, std::optional<std::uint8_t>(0xA7));
}

TEST(CsvRead, RecordKeepsTheGridsColumns) {
  std::string line;
  // Together with the last "x" this makes 20,001 fields. The grid has 16,384 columns, so the last
  // one kept has index 16383; the rest are dropped without spilling into the next row.
  for (int i = 0; i < 20000; ++i) line += "x,";
  line += "x\ny\n";
  auto wb = read(line).workbook;
  const auto used = sheet0(wb).used_range();
  ASSERT_TRUE(used);
  EXPECT_EQ(used->end.col, 16383u);
  EXPECT_EQ(text_at(wb, 0, 16383), "x");
  EXPECT_EQ(text_at(wb, 1, 0), "y");
}

TEST(CsvRead, RowsPastTheGridAreDropped) {
  // The line ends make empty records for rows 0 to 1,048,574, which puts "last" on the grid's
  // final row and "beyond" just past it. The used range starts at that same row because empty
  // records store nothing.
  std::string text(1'048'575, '\n');
  text += "last\nbeyond\n";
  auto wb = read(text).workbook;
  const auto used = sheet0(wb).used_range();
  ASSERT_TRUE(used);
  EXPECT_EQ(used->start.row, 1'048'575u);
  EXPECT_EQ(used->end.row, 1'048'575u);
  EXPECT_EQ(text_at(wb, 1'048'575, 0), "last");
}

// ---------------------------------------------------------------- values

TEST(CsvRead, TypedInputOrRawText) {
  // Leading zeros are lost when a field is typed as a number, while an apostrophe keeps them and
  // is itself removed. A field that looks like a formula stays plain text, and spaces around a
  // text are kept.
  auto parsed = read("007,'007,=1+1,TRUE,#N/A, x ,12%,13%\n").workbook;
  EXPECT_EQ(at(parsed, 0, 0), Value::number(7));
  EXPECT_EQ(code_at(parsed, 0, 0), "General");
  EXPECT_EQ(text_at(parsed, 0, 1), "007");
  EXPECT_EQ(text_at(parsed, 0, 2), "=1+1");
  EXPECT_FALSE(sheet0(parsed).cells.get(0, 2)->formula);
  EXPECT_EQ(at(parsed, 0, 3), Value::boolean(true));
  EXPECT_EQ(at(parsed, 0, 4), Value::error(quarn_core::value::CellError::NA));
  EXPECT_EQ(text_at(parsed, 0, 5), " x ");
  EXPECT_EQ(code_at(parsed, 0, 6), "0%");
  // One format code, one interned format.
  EXPECT_EQ(sheet0(parsed).cells.get(0, 6)->style, sheet0(parsed).cells.get(0, 7)->style);
  // The two styles are the default and "0%": the second percentage reuses the first one's style.
  EXPECT_EQ(parsed.styles.size(), 2u);

  csv::CsvOptions raw;
  raw.parse_values = false;
  auto text = read("007,TRUE,=1+1,03/04/2024\n", raw);
  EXPECT_EQ(text_at(text.workbook, 0, 0), "007");
  EXPECT_EQ(text_at(text.workbook, 0, 1), "TRUE");
  EXPECT_EQ(text_at(text.workbook, 0, 2), "=1+1");
  EXPECT_EQ(text_at(text.workbook, 0, 3), "03/04/2024");
  // The raw reading takes no date decisions, so even the ambiguous 03/04/2024 brings no warning.
  EXPECT_TRUE(text.report.empty());
}

TEST(CsvRead, DateSystemOfTheOptions) {
  csv::CsvOptions opt;
  opt.date_system = DateSystem::D1904;
  auto wb = read("25/04/2024\n", opt).workbook;
  EXPECT_EQ(wb.date_system, DateSystem::D1904);
  EXPECT_EQ(at(wb, 0, 0), Value::number(*quarn_core::date::serial_from_ymd(DateSystem::D1904, 2024, 4, 25)));
}

// ---------------------------------------------------------------- dates

TEST(CsvDates, ColumnRules) {
  // 25 cannot be a month, so the second record makes the whole column day first, and 03/04/2024
  // above it becomes 3 April. The decision reaches back to earlier rows.
  auto day_first = read("03/04/2024\n25/04/2024\n");
  EXPECT_EQ(at(day_first.workbook, 0, 0), Value::number(serial(2024, 4, 3)));
  EXPECT_EQ(code_at(day_first.workbook, 0, 0), "m/d/yyyy");
  EXPECT_EQ(at(day_first.workbook, 1, 0), Value::number(serial(2024, 4, 25)));
  EXPECT_TRUE(day_first.report.empty());

  // Both numbers could be a month, so the date is read as 4 March and the report says so. The
  // leading "x" moves the date to the second column, which shows that the warning names the right
  // letter.
  auto ambiguous = read("x,03/04/2024\n");
  EXPECT_EQ(at(ambiguous.workbook, 0, 1), Value::number(serial(2024, 3, 4)));
  EXPECT_EQ(ambiguous.report.warnings(),
            (std::vector<std::string>{"column B: every date is ambiguous, so it was read month first (03/04/2024)"}));

  // The first date is valid only day first and the second only month first, so no single order
  // fits the column. Both stay text as written, and the warning quotes one example of each.
  auto conflicting = read("25/04/2024,1\n04/25/2024,2\n");
  EXPECT_EQ(text_at(conflicting.workbook, 0, 0), "25/04/2024");
  EXPECT_EQ(text_at(conflicting.workbook, 1, 0), "04/25/2024");
  EXPECT_EQ(conflicting.report.warnings(),
            (std::vector<std::string>{"column A: it holds both day-first and month-first dates (25/04/2024 and "
                                      "04/25/2024), so its dates stay text"}));

  // Month first: a field valid only day first stays text.
  auto month_first = read("04/25/2024\n");
  EXPECT_EQ(at(month_first.workbook, 0, 0), Value::number(serial(2024, 4, 25)));

  auto with_time = read("25/04/2024 10:30 PM\n");
  // 10:30 PM is 22.5 hours, a fraction of 22.5 / 24 = 0.9375 added to the whole-day serial.
  EXPECT_EQ(at(with_time.workbook, 0, 0), Value::number(serial(2024, 4, 25) + 22.5 / 24));
  EXPECT_EQ(code_at(with_time.workbook, 0, 0), "m/d/yyyy h:mm");

  // Typed input decides year-first dates.
  auto iso = read("2024-04-03\n");
  EXPECT_EQ(at(iso.workbook, 0, 0), Value::number(serial(2024, 4, 3)));
  EXPECT_TRUE(iso.report.empty());
}

TEST(CsvDates, ExamplesAreTrimmedAndCut) {
  // The placeholder-free example is the trimmed field, at most 40 characters.
  std::vector<csv::DateEvidence> cols(1);
  cols[0].ambiguous = 1;
  auto rules = csv::infer_date_rules(cols);
  EXPECT_EQ(rules[0].first, csv::DateRule::Ambiguous);
  auto r = read("  03/04/2024  \n");
  EXPECT_EQ(r.report.warnings().at(0), "column A: every date is ambiguous, so it was read month first (03/04/2024)");
}

TEST(CsvDates, InferRulesTable) {
  struct Case {
    std::size_t day, month, amb;
    csv::DateRule rule;
  };
  // Ambiguous dates never outvote a decisive one: two month-first dates settle a column with five
  // ambiguous ones. One decisive date on each side is already a conflict, whatever the counts.
  const Case cases[] = {
      {0, 0, 0, csv::DateRule::NoDates},   {0, 2, 5, csv::DateRule::MonthFirst},
      {1, 0, 5, csv::DateRule::DayFirst},  {0, 0, 3, csv::DateRule::Ambiguous},
      {1, 1, 0, csv::DateRule::Conflicting},
  };
  for (const auto& c : cases) {
    csv::DateEvidence ev;
    ev.day_first = c.day;
    ev.month_first = c.month;
    ev.ambiguous = c.amb;
    auto out = csv::infer_date_rules({ev});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].first, c.rule);
    // The evidence comes back unchanged beside its rule, so a warning can still quote the
    // examples.
    EXPECT_EQ(out[0].second, ev);
  }
}

TEST(CsvDates, NumericDateTable) {
  struct Case {
    const char* text;
    std::optional<double> day_first, month_first, time;
    bool none;
  };
  // Each order is judged on its own, and an empty optional means that reading is no valid date:
  // 13-1 / 2024 works only day first. Two-digit years turn at 30, so 29 gives 2029 and 30 gives
  // 1930. Three-digit years, signs and a fourth part are refused, and a year-first date is refused
  // here because typed input handles it.
  const Case cases[] = {
      {"2024-04-03", {}, {}, {}, true},
      {"1/2/29", serial(2029, 2, 1), serial(2029, 1, 2), {}, false},
      {"1/2/30", serial(1930, 2, 1), serial(1930, 1, 2), {}, false},
      {"1/2/1899", {}, {}, {}, true},
      {"29/02/1900", serial(1900, 2, 29), {}, {}, false},
      {"1/2/2024 10:30 PM", serial(2024, 2, 1), serial(2024, 1, 2), 22.5 / 24, false},
      {"1/2/2024, 10:30", serial(2024, 2, 1), serial(2024, 1, 2), 10.5 / 24, false},
      {" 13-1 / 2024 ", serial(2024, 1, 13), {}, {}, false},
      {"1/2/024", {}, {}, {}, true},
      {"a/b/c", {}, {}, {}, true},
      {"1/2/3/4", {}, {}, {}, true},
      {"1/2", {}, {}, {}, true},
      {"32/13/2024", {}, {}, {}, true},
      {"+1/2/2024", {}, {}, {}, true},
      {"1/2/99999999999", {}, {}, {}, true},
      {"", {}, {}, {}, true},
  };
  for (const auto& c : cases) {
    const auto nd = csv::numeric_date(c.text, DateSystem::D1900);
    if (c.none) {
      EXPECT_FALSE(nd.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(nd.has_value()) << c.text;
    EXPECT_EQ(nd->day_first, c.day_first) << c.text;
    EXPECT_EQ(nd->month_first, c.month_first) << c.text;
    // Presence is compared before the value is read. The time gets a small tolerance because it is
    // a computed fraction, while the dates are whole numbers and must match exactly.
    ASSERT_EQ(nd->time.has_value(), c.time.has_value()) << c.text;
    if (c.time) {
      EXPECT_NEAR(*nd->time, *c.time, 1e-12) << c.text;
    }
  }
}

TEST(CsvDates, ValidDateAndDigits) {
  EXPECT_EQ(csv::valid_date(DateSystem::D1900, 1900, 2, 29), 60.0);
  EXPECT_FALSE(csv::valid_date(DateSystem::D1904, 1900, 2, 28));  // before the 1904 system
  EXPECT_FALSE(csv::valid_date(DateSystem::D1900, 2023, 2, 29));
  EXPECT_TRUE(csv::valid_date(DateSystem::D1900, 2024, 2, 29));
  EXPECT_FALSE(csv::valid_date(DateSystem::D1900, 2024, 13, 1));
  EXPECT_FALSE(csv::valid_date(DateSystem::D1900, 2024, 1, 0));
  EXPECT_FALSE(csv::valid_date(DateSystem::D1900, 10000, 1, 1));
  EXPECT_FALSE(csv::valid_date(DateSystem::D1900, 1899, 12, 31));
  // A year of 2^40 does not fit in 32 bits, so the range has to be checked on the full value
  // before any narrowing.
  EXPECT_FALSE(csv::valid_date(DateSystem::D1900, std::int64_t{1} << 40, 1, 1));

  EXPECT_EQ(csv::parse_digits("0042"), 42);
  EXPECT_EQ(csv::parse_digits("9223372036854775807"), INT64_MAX);
  // The second text is one more than the largest 64-bit value and must fail instead of wrapping
  // round. The last is an Arabic-Indic digit, which shows that ASCII digits alone are accepted.
  for (const char* bad : {"", "9223372036854775808", "-1", "+1", "1 ", "\xD9\xA1"})
    EXPECT_FALSE(csv::parse_digits(bad).has_value()) << bad;
}

TEST(CsvDates, SampleIsLimitedToTwoHundredRecords) {
  // A day-first date after the sample does not change the column's rule.
  std::string text;
  for (int i = 0; i < 200; ++i) text += "03/04/2024\n";
  text += "25/04/2024\n";
  auto r = read(text);
  // The one warning is that of an ambiguous column, since the sample of 200 records holds nothing
  // decisive.
  EXPECT_EQ(r.report.size(), 1u);
  EXPECT_EQ(at(r.workbook, 0, 0), Value::number(serial(2024, 3, 4)));
  EXPECT_EQ(text_at(r.workbook, 200, 0), "25/04/2024");  // month first: not a date, kept as read
}

TEST(CsvDates, RecordCutByTheSampleSizeIsNotSampled) {
  // The second record passes the first MiB, so the sample drops it: column A
  // holds only an ambiguous date and the day-first field stays text.
  std::string text = "03/04/2024\n25/04/2024," + std::string(1'100'000, 'x') + "\n";
  auto r = read(text);
  EXPECT_EQ(r.report.size(), 1u);
  EXPECT_EQ(at(r.workbook, 0, 0), Value::number(serial(2024, 3, 4)));
  EXPECT_EQ(text_at(r.workbook, 1, 0), "25/04/2024");
  // The sample size limits only what the date rules look at; the long field itself is read in
  // full.
  EXPECT_EQ(text_at(r.workbook, 1, 1).size(), 1'100'000u);
}

// ---------------------------------------------------------------- bad input

TEST(CsvRead, RandomBytesNeverBreakTheReader) {
  std::mt19937 rng(20240415);
  // Two thirds of the bytes come from this set, so delimiters, quotes and line ends are frequent
  // enough to form real records. The rest can be any byte, which makes broken UTF-8 and changing
  // code pages likely.
  const char alphabet[] = {',', ';', '\t', '"', '\n', '\r', 'a', '1', '/', ' ', '\x80', '\xC7', '\xFF', '\0', '\xE9'};
  for (int n = 0; n < 300; ++n) {
    std::string bytes(rng() % 600, '\0');
    for (char& ch : bytes) ch = (rng() % 3 == 0) ? static_cast<char>(rng()) : alphabet[rng() % sizeof alphabet];
    for (bool parse : {true, false}) {
      csv::CsvOptions opt;
      opt.parse_values = parse;
      auto r = csv::read_csv_with_report(bytes, opt);
      ASSERT_TRUE(r.has_value());
      for (auto item : sheet0(r->workbook).cells.iter()) {
        const Value& v = item.cell.value;
        if (v.is_text()) {
          // Whatever encoding was assumed, stored text must be valid UTF-8, in raw mode as well as
          // in typed mode.
          ASSERT_TRUE(quarn_core::unicode::valid_utf8(v.as_text()));
        }
      }
    }
  }
}

// ---------------------------------------------------------------- writing

struct Book {
  Workbook wb;
  Sheet& sheet() { return wb.sheets.at(0).make_mut(); }
  // "General" uses style 0 directly. Another code derives a style from style 0 with just the
  // number format changed, so the cell is written as a date, time or percentage would be.
  void put(std::uint32_t r, std::uint32_t c, Value v, std::string_view code = "General") {
    quarn_model::style::StyleId id = 0;
    if (code != "General")
      id = wb.styles.derive(0, [&](quarn_model::style::Style& s) { s.num_fmt = quarn_model::style::NumFmt(code); });
    sheet().cells.set(r, c, Cell(std::move(v), id));
  }
  // A delimiter of 0 means the comma. The limit counts bytes of output, line ends included.
  std::expected<std::string, IoError> values(std::uint8_t delim = 0, std::uint64_t limit = csv::kWriteLimit) {
    const Sheet& s = *wb.sheets.at(0);
    return csv::write_csv_limited(
        s, delim, limit, [&](std::uint32_t r, std::uint32_t c) { return csv::value_text(wb, s, r, c); });
  }
};

TEST(CsvWrite, RectangleFromA1) {
  Book b;
  EXPECT_EQ(b.values(), std::string());
  // The output starts at A1 even though the one cell is C3: two rows of bare commas come first,
  // then two empty positions before the value. A sheet without cells gives no line at all.
  b.put(2, 2, Value::number(1));
  EXPECT_EQ(b.values(), ",,\r\n,,\r\n,,1\r\n");
}

TEST(CsvWrite, QuotingTable) {
  struct Case {
    std::uint8_t delim;
    std::string text;
    std::string written;
  };
  // A field is quoted when it holds the delimiter in use, a quote or either line-end character, so
  // a comma stays bare under a semicolon. The last row holds just the first byte of the two-byte
  // delimiter, which is not a match and must not cause quoting.
  const std::vector<Case> cases = {
      {0, "plain", "plain"},
      {0, "a,b", "\"a,b\""},
      {0, "say \"hi\"", "\"say \"\"hi\"\"\""},
      {0, "a\nb", "\"a\nb\""},
      {0, "a\rb", "\"a\rb\""},
      {';', "a,b", "a,b"},
      {';', "a;b", "\"a;b\""},
      {'\t', "a\tb", "\"a\tb\""},
      {0xA7, "x\xC2\xA7y", "\"x\xC2\xA7y\""},
      {0xA7, "x\xC2y", "x\xC2y"},
  };
  for (const auto& c : cases) {
    Book b;
    b.put(0, 0, Value::text(c.text));
    b.put(0, 1, Value::text("z"));
    const std::string sep = c.delim == 0 ? "," : (c.delim == 0xA7 ? "\xC2\xA7" : std::string(1, static_cast<char>(c.delim)));
    EXPECT_EQ(b.values(c.delim), c.written + sep + "z\r\n") << c.text;
  }
}

TEST(CsvWrite, ExportValues) {
  struct Case {
    Value value;
    std::string code;
    std::string text;
  };
  const double jan31 = serial(2024, 1, 31);
  const double t1345 = (13 * 60 + 45) / 1440.0;
  // Date formats are written in ISO form, whatever their own pattern: a whole serial as a date, a
  // fraction below 1 as a time, both joined by "T", with milliseconds only when there are some. A
  // negative number is no date and is written as a number. Numbers keep full precision under
  // "0.00" and are written without an exponent.
  const std::vector<Case> cases = {
      {Value::number(jan31), "m/d/yyyy", "2024-01-31"},
      {Value::number(t1345), "h:mm", "13:45:00"},
      {Value::number(jan31 + t1345), "m/d/yyyy h:mm", "2024-01-31T13:45:00"},
      {Value::number(jan31 + 0.5 + 0.25 / 86400), "m/d/yyyy h:mm", "2024-01-31T12:00:00.250"},
      {Value::number(-5), "m/d/yyyy", "-5"},
      {Value::number(1.0 / 3), "0.00", "0.3333333333333333"},
      {Value::number(0.1 + 0.2), "General", "0.30000000000000004"},
      {Value::number(1e21), "General", "1000000000000000000000"},
      {Value::number(1.5e-7), "General", "0.00000015"},
      {Value::number(-2.5), "General", "-2.5"},
      {Value::boolean(true), "General", "TRUE"},
      {Value::error(quarn_core::value::CellError::Div0), "General", "#DIV/0!"},
      {Value::text("=1+1"), "General", "=1+1"},
  };
  for (const auto& c : cases) {
    Book b;
    b.put(0, 0, c.value, c.code);
    EXPECT_EQ(b.values(), c.text + "\r\n") << c.text;
  }
}

TEST(CsvWrite, SavedTextUsesFullPrecisionOnlyUnderGeneral) {
  Book b;
  b.put(0, 0, Value::number(1.0 / 3));
  b.put(0, 1, Value::number(1.0 / 3), "0.00");
  b.put(0, 2, Value::text("t"));
  const Sheet& s = *b.wb.sheets.at(0);
  int display_calls = 0;
  auto display = [&](const Workbook&, const Sheet&, std::uint32_t, std::uint32_t c) {
    ++display_calls;
    return c == 1 ? std::string("0.33") : std::string("shown");
  };
  auto out = csv::write_csv_limited(
      s, 0, csv::kWriteLimit,
      [&](std::uint32_t r, std::uint32_t c) { return csv::displayed_text(b.wb, s, r, c, display); });
  EXPECT_EQ(out, "0.3333333333333333,0.33,shown\r\n");
  // The plain number under "General" is written without asking the display function; the formatted
  // number and the text each ask it once.
  EXPECT_EQ(display_calls, 2);
}

TEST(CsvWrite, LimitsAreCheckedBeforeAndWhileWriting) {
  Book far;
  // One cell in the grid's last corner makes the output huge without any text. Each row needs
  // 16,383 commas and a two-byte line end, or 16,385 bytes, and 1,048,576 such rows make exactly
  // 16,385 MiB.
  far.put(1'048'575, 16'383, Value::number(1));
  int calls = 0;
  const Sheet& s = *far.wb.sheets.at(0);
  auto r = csv::write_csv_limited(
      s, 0, csv::kWriteLimit,
      [&](std::uint32_t, std::uint32_t) {
        ++calls;
        return std::string();
      });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), IoError::Kind::TooLarge);
  EXPECT_EQ(r.error().message(),
            "the file is too large: the CSV would be at least 16385 MiB (1048576 rows by 16384 columns), over the "
            "limit of 512 MiB; export a smaller range");
  // The refusal comes from the size of the rectangle alone, before a single position's text is
  // asked for.
  EXPECT_EQ(calls, 0);

  Book b;
  for (std::uint32_t row = 0; row < 3; ++row) b.put(row, 0, Value::text("aaaa"));
  // Each row is "aaaa" and a two-byte line end, 6 bytes, so three rows take 18. The limit itself
  // is still allowed; one byte less fails in row 3.
  EXPECT_TRUE(b.values(0, 18).has_value());  // exactly at the limit
  auto over = b.values(0, 17);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().detail(),
            "the CSV would be more than 0 MiB (stopped at row 3), over the limit of 0 MiB; export a smaller range");
  // The bare line ends need 6 bytes, so the check made beforehand passes. Row 1 then brings the
  // output to 6 bytes, and the four characters of row 2 would make it 10, over 9.
  auto early = b.values(0, 9);  // the second row's text itself would pass the limit
  ASSERT_FALSE(early.has_value());
  EXPECT_NE(early.error().detail().find("stopped at row 2"), std::string::npos);
}

TEST(CsvWrite, RandomTextsRoundTrip) {
  std::mt19937 rng(7);
  const std::vector<std::string> pieces = {"a", ",", "\"", "\n", "\r\n", " ", "\xC3\xA9", ";", "x\"y", "'"};
  for (int n = 0; n < 50; ++n) {
    Book b;
    std::vector<std::vector<std::string>> grid(1 + rng() % 5, std::vector<std::string>(1 + rng() % 4));
    for (std::size_t r = 0; r < grid.size(); ++r)
      for (std::size_t c = 0; c < grid[r].size(); ++c) {
        std::string t = "v";  // never empty, so every row is written
        for (auto k = rng() % 6; k > 0; --k) t += pieces[rng() % pieces.size()];
        grid[r][c] = t;
        b.put(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c), Value::text(t));
      }
    auto text = b.values();
    ASSERT_TRUE(text.has_value());
    csv::CsvOptions opt;
    opt.parse_values = false;
    // Fixed because the random texts contain semicolons, which could mislead detection.
    opt.delimiter = ',';
    auto back = read(*text, opt).workbook;
    for (std::size_t r = 0; r < grid.size(); ++r)
      for (std::size_t c = 0; c < grid[r].size(); ++c)
        ASSERT_EQ(text_at(back, static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(c)), grid[r][c]);
  }
}

// Each position's text as its value's own text, for the block writer.
class PlainTexts final : public csv::ShownTexts {
 public:
  // Must run before text, which indexes the scratch strings by worker number. One string per
  // worker keeps threads from overwriting each other's text.
  void start(std::size_t workers) override { scratch_.resize(workers); }
  // The returned view points either into the value passed in or into the worker's scratch string.
  // It is therefore good only while that value lives and until the same worker asks for its next
  // number.
  std::string_view text(const Value& v, quarn_model::style::StyleId, std::size_t worker) override {
    if (v.is_text()) return v.as_text();
    return scratch_[worker] = v.is_number() ? std::to_string(v.as_number()) : std::string("?");
  }

 private:
  std::vector<std::string> scratch_;
};

TEST(CsvWrite, BlocksOverTheLimitStopWhereThePositionWalkStops) {
  for (const std::size_t limit : {std::size_t{500'000}, std::size_t{2'000'000}}) {
    Book b;
    // The cells spread over three columns, so each row is 100 characters, two commas and a line
    // end: 104 bytes, 1,040,000 in all. The first limit is passed in row 4,808 and the second is
    // never reached, so both outcomes are covered.
    for (std::uint32_t r = 0; r < 10'000; ++r) b.put(r, r % 3, Value::text(std::string(100, 'x')));
    const Sheet& s = *b.wb.sheets.at(0);
    PlainTexts texts;
    const auto blocks = csv::write_csv_shown(s, ',', limit, 4, texts);
    const auto walk = csv::write_csv_limited(s, ',', limit, [&](std::uint32_t r, std::uint32_t c) {
      const Value v = s.value(r, c);
      return v.is_text() ? std::string(v.as_text()) : std::string();
    });
    ASSERT_EQ(blocks.has_value(), walk.has_value());
    if (walk)
      EXPECT_EQ(*blocks, *walk);
    else
      EXPECT_EQ(blocks.error().message(), walk.error().message());
    // Handed on block by block, the same bytes and the same stop.
    std::string joined;
    std::size_t pieces = 0;
    const auto streamed = csv::write_csv_shown_to(s, ',', limit, 4, texts, [&](std::string_view piece) {
      joined += piece;
      ++pieces;
    });
    ASSERT_EQ(streamed.has_value(), walk.has_value());
    if (walk) {
      EXPECT_EQ(joined, *walk);
      EXPECT_EQ(*streamed, walk->size());
      EXPECT_GT(pieces, 1u);
    } else {
      EXPECT_EQ(streamed.error().message(), walk.error().message());
    }
  }
}

// Rows long enough that a block of them is megabytes: the text is handed
// on in pieces of a few hundred kilobytes (so that little waits in memory),
// the same bytes and the same stop as the position walk, on one thread and
// on several.
TEST(CsvWrite, LongRowsAreHandedOnInSmallPieces) {
  Book b;
  // Every fifth row is long: 120 rows of 20,004 bytes and 480 of about 34 come to some 2.4 million
  // bytes, between the two limits below. The short rows in between make blocks of equal row counts
  // uneven in size.
  for (std::uint32_t r = 0; r < 600; ++r) b.put(r, 0, Value::text(std::string(r % 5 == 0 ? 20'000 : 30, 'x')));
  b.put(599, 2, Value::text("end"));
  const Sheet& s = *b.wb.sheets.at(0);
  PlainTexts texts;
  for (const std::size_t limit : {std::size_t{1'500'000}, std::size_t{20'000'000}}) {
    const auto walk = csv::write_csv_limited(s, ',', limit, [&](std::uint32_t r, std::uint32_t c) {
      const Value v = s.value(r, c);
      return v.is_text() ? std::string(v.as_text()) : std::string();
    });
    for (const std::size_t threads : {std::size_t{1}, std::size_t{4}}) {
      SCOPED_TRACE(std::to_string(limit) + " on " + std::to_string(threads));
      std::string joined;
      std::size_t largest = 0;
      const auto streamed = csv::write_csv_shown_to(s, ',', limit, threads, texts, [&](std::string_view piece) {
        joined += piece;
        largest = std::max(largest, piece.size());
      });
      ASSERT_EQ(streamed.has_value(), walk.has_value());
      if (walk) {
        EXPECT_EQ(joined, *walk);
        EXPECT_EQ(*streamed, walk->size());
      } else {
        EXPECT_EQ(streamed.error().message(), walk.error().message());
      }
      // A piece may pass 256 KiB by no more than one row, and the longest row is 20,000
      // characters, two commas and a line end, 20,004 bytes.
      EXPECT_LE(largest, 256u * 1024 + 20'010);
    }
  }
}

}  // namespace
}  // namespace csv_test
