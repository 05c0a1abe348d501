// Text to columns: delimited and fixed-position splitting, and the command
// entering the pieces as typed input from its destination.

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/unicode.h"
#include "core/value.h"
#include "engine/cmd/data/range.h"
#include "engine/cmd/data/text_columns.h"
#include "engine/session.h"
#include "engine/typed_input.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace data_text_columns_test {
namespace {

using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_model::Sheet;
using Pieces = std::vector<std::string>;
namespace tc = cmd::data::text_columns;

CellRef C(std::string_view a1) { return *CellRef::parse(a1); }
const Sheet& sheet_of(const Session& s) { return *s.active_doc()->workbook->sheet(0); }
Value at(const Session& s, std::string_view a1) { return sheet_of(s).value(C(a1).row, C(a1).col); }
std::string input(const Session& s, std::string_view a1) {
  const quarn_model::Cell* c = sheet_of(s).cell(C(a1).row, C(a1).col);
  return c ? c->input_text(C(a1)) : std::string();
}

TEST(TextColumns, SplitsAtDelimiters) {
  struct Case {
    std::string_view text;
    std::u32string_view delimiters;
    bool consecutive;
    Pieces want;
  };
  const Case cases[] = {
      {"a,b", U"\t", false, {"a,b"}},
      {"a\tb", U"\t", false, {"a", "b"}},
      {"a,,b", U",", false, {"a", "", "b"}},
      {"a,,b", U",", true, {"a", "b"}},
      {",a,", U",", false, {"", "a", ""}},
      {",a,", U",", true, {"", "a", ""}},
      {"x,\"y,z\",w", U",", false, {"x", "y,z", "w"}},
      {"\"say \"\"hi\"\"\",2", U",", false, {"say \"hi\"", "2"}},
      {"ab\"c,d\"e,f", U",", false, {"abc,de", "f"}},
      {"a,\"b,c", U",", false, {"a", "b,c"}},  // unterminated: the rest is the piece
      {"", U",", false, {""}},
      {"a;b c", U"; ", false, {"a", "b", "c"}},
      {"\u00e9\u00b7\u00fc\u00b7", U"\u00b7", false, {"\u00e9", "\u00fc", ""}},
      {"a\"b", U"\"", false, {"ab"}},  // the qualifier is read before the delimiters
  };
  for (const Case& c : cases) EXPECT_EQ(tc::split_delimited(c.text, c.delimiters, c.consecutive, U'"'), c.want) << c.text;
  EXPECT_EQ(tc::split_delimited("'a,b',c", U",", false, U'\''), (Pieces{"a,b", "c"}));
}

TEST(TextColumns, QuotedPiecesComeBack) {
  // Pieces joined with their quoting split back into themselves.
  std::mt19937 rng(20261216);
  const std::string alphabet[] = {"a", "b", ",", "\"", " ", "\u00e9", "1"};
  for (int round = 0; round < 500; ++round) {
    Pieces pieces(1 + rng() % 5);
    std::string line;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::size_t n = rng() % 6;
      for (std::size_t k = 0; k < n; ++k) pieces[i] += alphabet[rng() % std::size(alphabet)];
      if (i > 0) line += ',';
      line += '"';
      for (char ch : pieces[i]) line += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      line += '"';
    }
    ASSERT_EQ(tc::split_delimited(line, U",", false, U'"'), pieces) << line;
  }
}

// The splitting rules one character at a time, as a plain reference.
Pieces reference_split(std::string_view text, std::u32string_view delimiters, bool consecutive, char32_t qualifier) {
  Pieces out;
  std::string piece;
  bool quoted = false, after = false;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const char32_t c = quarn_core::unicode::decode(text, i);
    if (c == qualifier) {
      std::size_t next = i;
      if (!quoted) quoted = true;
      else if (next < text.size() && quarn_core::unicode::decode(text, next) == qualifier) {
        piece.append(text.substr(at, i - at));
        i = next;
      } else quoted = false;
    } else if (!quoted && delimiters.find(c) != std::u32string_view::npos) {
      if (!consecutive || !after) out.push_back(std::exchange(piece, std::string()));
      after = true;
    } else {
      piece.append(text.substr(at, i - at));
      after = false;
    }
  }
  out.push_back(piece);
  return out;
}

TEST(TextColumns, SplittingMatchesACharacterByCharacterReading) {
  std::mt19937 rng(44);
  const std::string alphabet[] = {"a", "bc", ",", ";", "\"", "'", " ", "\u00e9", "\u00b7", "\u00b8", "1", "\t"};
  const std::u32string delimiter_sets[] = {U",", U"\t", U",; ", U"\u00b7", U"\"", U",\u00b7"};
  const char32_t qualifiers[] = {U'"', U'\'', U'\u00b7', U'\u00b8'};
  for (int round = 0; round < 1000; ++round) {
    std::string text;
    for (auto n = rng() % 16; n > 0; --n) text += alphabet[rng() % std::size(alphabet)];
    const std::u32string& delimiters = delimiter_sets[rng() % std::size(delimiter_sets)];
    const bool consecutive = rng() % 2 == 0;
    const char32_t qualifier = qualifiers[rng() % std::size(qualifiers)];
    ASSERT_EQ(tc::split_delimited(text, delimiters, consecutive, qualifier),
              reference_split(text, delimiters, consecutive, qualifier))
        << text;
  }
}

TEST(TextColumns, CutsAtFixedPositions) {
  struct Case {
    std::string_view text;
    std::vector<std::uint64_t> cuts;
    Pieces want;
  };
  const Case cases[] = {
      {"abcdefghijkl", {5, 10}, {"abcde", "fghij", "kl"}},
      {"abc", {5, 10}, {"abc"}},
      {"abcdefghijkl", {10, 5, 5}, {"abcde", "fghij", "kl"}},
      {"  ab  ", {}, {"ab"}},
      {"ab   cd", {4}, {"ab", "cd"}},
      {"", {0, 3}, {""}},
      {"abc", {0, 3}, {"abc"}},
      {"\u00e9\u00e8\u00ea\u00eb", {2}, {"\u00e9\u00e8", "\u00ea\u00eb"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tc::split_fixed(c.text, c.cuts), c.want) << c.text;
}

std::unique_ptr<Session> column_of(const std::vector<Value>& values) {
  Workbook wb;
  for (std::size_t i = 0; i < values.size(); ++i) wb.sheet_mut(0)->set_value(static_cast<std::uint32_t>(i), 0, values[i]);
  return open(std::move(wb));
}

// A piece that does not read as a formula is kept as text, the source
// cell's own piece included: nothing of the text is lost.
TEST(TextColumns, UnreadableFormulaPiecesStayText) {
  auto s = column_of({Value::text("=SUM(,b"), Value::text("=1+2,=(")});
  ok(*s, "data.textToColumns", {{"range", "A1:A2"}, {"delimiters", {","}}});
  EXPECT_EQ(at(*s, "A1"), Value::text("=SUM("));
  EXPECT_EQ(at(*s, "B1"), Value::text("b"));
  EXPECT_EQ(at(*s, "A2"), Value::number(3));
  EXPECT_EQ(at(*s, "B2"), Value::text("=("));
}

TEST(TextColumns, PiecesAreTyped) {
  auto s = column_of({Value::text("1,2.5,TRUE,=1+1,#N/A,=1+,=PY(1),x"), Value::number(3.5), Value::error(CellError::Div0)});
  EXPECT_EQ(ok(*s, "data.textToColumns", {{"range", "A1:A3"}, {"delimiters", {",", 7, ""}}, {"other", "."}}),
            Json(nullptr));
  EXPECT_EQ(at(*s, "A1"), Value::number(1));
  EXPECT_EQ(at(*s, "B1"), Value::number(2));  // the "." of other splits 2.5
  EXPECT_EQ(at(*s, "C1"), Value::number(5));
  EXPECT_EQ(at(*s, "D1"), Value::boolean(true));
  EXPECT_EQ(input(*s, "E1"), "=1+1");
  EXPECT_EQ(at(*s, "E1"), Value::number(2));
  EXPECT_EQ(at(*s, "F1"), Value::error(CellError::NA));
  EXPECT_EQ(at(*s, "G1"), Value::text("=1+"));  // a formula that does not parse stays as its text
  EXPECT_EQ(at(*s, "H1"), Value::text("=PY(1)"));
  EXPECT_EQ(at(*s, "I1"), Value::text("x"));
  // Row 2: the number's own text; row 3: the error's text.
  EXPECT_EQ(at(*s, "A2"), Value::number(3));
  EXPECT_EQ(at(*s, "B2"), Value::number(5));
  EXPECT_EQ(at(*s, "A3"), Value::error(CellError::Div0));
  EXPECT_EQ(s->active_doc()->undo.size(), 1u);
}

// Pieces that come again down their columns are stored as typing each
// alone stores it: repeated words, numbers, dates, percentages, quoted
// texts and formulas, a column of pieces that hardly repeat (long enough
// for the command to stop looking for repeats there) with some that do,
// and columns whose format changes from row to row.
TEST(TextColumns, RepeatedPiecesMatchPiecesTypedAlone) {
  static constexpr std::string_view kRepeats[] = {"North", "12",   "1/2/2024", "5%",   "'7",    "TRUE", "",
                                                  "  x ",  "=1+2", "-3",       "+A1",  "march", "=1+",  "0012"};
  Workbook base;
  const quarn_model::style::StyleId formats[] = {0, format(base, "@"), format(base, "0%"), format(base, "0.00")};
  std::mt19937 rng(7303);
  constexpr std::uint32_t kRows = 9000;
  constexpr std::uint32_t kCols = 4;
  std::vector<std::string> lines;
  for (std::uint32_t r = 0; r < kRows; ++r) {
    for (const std::uint32_t c : {1u, 3u})
      if (rng() % 3 == 0) base.sheet_mut(0)->set_style(r, c, formats[rng() % std::size(formats)]);
    const auto word = [&] { return std::string(kRepeats[rng() % std::size(kRepeats)]); };
    const std::string rare = rng() % 8 == 0 ? word() : "note " + std::to_string(rng() % 100000);
    lines.push_back(word() + "," + rare + "," + word() + "," + word());
    base.sheet_mut(0)->set_value(r, 0, Value::text(lines.back()));
  }
  auto s = open(base);
  ok(*s, "data.textToColumns", {{"range", "A1:A" + std::to_string(kRows)}, {"delimiters", {","}}});
  Workbook alone = base;
  for (std::uint32_t r = 0; r < kRows; ++r) {
    const Pieces pieces = tc::split_delimited(lines[r], U",", false, U'"');
    ASSERT_EQ(pieces.size(), kCols);
    for (std::uint32_t c = 0; c < kCols; ++c) {
      SCOPED_TRACE(pieces[c] + " at " + (CellRef{r, c}).a1());
      const quarn_model::Cell* got = sheet_of(*s).cell(r, c);
      auto typed = typed_input::input_to_cell(pieces[c], 0, r, c, alone);
      if (!typed) {  // refused by typing: kept as its text
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->value, Value::text(pieces[c]));
        continue;
      }
      if (!*typed) {  // nothing to store: the position holds no content
        EXPECT_TRUE(got == nullptr || !got->has_content());
        continue;
      }
      ASSERT_NE(got, nullptr);
      const quarn_model::Cell& want = **typed;
      ASSERT_EQ(static_cast<bool>(got->formula), static_cast<bool>(want.formula));
      if (want.formula) {
        EXPECT_TRUE(quarn_model::Formula::same_at(*got->formula, *want.formula, {r, c}));
      } else {
        EXPECT_EQ(got->value, want.value);
      }
      EXPECT_EQ(s->active_doc()->workbook->styles.get(got->style), alone.styles.get(want.style));
    }
  }
}

// The command against a plain reading of it, position by position on the
// sheet as it was: each source split, each piece typed alone under the
// format its position had, and written, an empty piece clearing what was
// there. Lines of delimited, quoted, numeric, date, percent and
// formula-like pieces over thousands of rows (long enough to be written on
// several threads), onto cells of their own formats, format-only cells,
// row and column formats; the destination on the source, below it (each
// source read before a piece lands on it) and above it; fixed widths too.
TEST(TextColumns, BlockMatchesPiecesEnteredOneByOne) {
  static constexpr std::string_view kWords[] = {"North", "12",   "1/2/2024", "5%",    "'7",      "TRUE", "",
                                                "  x ",  "=1+2", "-3",       "=A1*2", "=SUM(B1:B3)", "=1+",
                                                "0012",  "3.25", "=PY(1)",   "\"a,b\"", "\"say \"\"hi\"\"\"", "#N/A"};
  struct Round {
    std::int64_t shift;  // destination row minus source row
    std::uint32_t dest_col;
    bool fixed;
    bool consecutive;
  };
  const Round rounds[] = {{0, 0, false, false}, {7, 0, false, true}, {-3, 2, false, false}, {0, 1, true, false}};
  constexpr std::uint32_t kRows = 3000;
  constexpr std::uint32_t kFirst = 4;  // the block's first row
  std::mt19937 rng(91);
  for (const Round& round : rounds) {
    SCOPED_TRACE(round.shift);
    Workbook base;
    const quarn_model::style::StyleId formats[] = {0, format(base, "@"), format(base, "0%"), format(base, "0.00"),
                                                   format(base, "yyyy-mm-dd")};
    Sheet& sheet = *base.sheet_mut(0);
    sheet.cols.update(3, 3, [&](quarn_model::LineInfo& l) { l.style = formats[2]; });
    for (std::uint32_t r = 0; r < kRows + 20; ++r) {
      if (rng() % 50 == 0) sheet.rows.update(r, r, [&](quarn_model::LineInfo& l) { l.style = formats[3]; });
      for (std::uint32_t c = 0; c < 6; ++c) {
        const auto pick = rng() % 12;
        if (pick == 0) sheet.set_style(r, c, formats[rng() % std::size(formats)]);
        if (pick == 1) sheet.set_value(r, c, Value::number(static_cast<double>(r)));
      }
      std::string line;
      for (auto n = rng() % 5; n > 0; --n) {
        if (!line.empty()) line += round.consecutive && rng() % 4 == 0 ? ",," : ",";
        line += kWords[rng() % std::size(kWords)];
      }
      const std::uint32_t src = kFirst + r;
      if (rng() % 40 == 0)
        sheet.set_value(src, 0, Value::number(r * 1.5));
      else if (rng() % 40 != 0)
        sheet.set_value(src, 0, Value::text(line));
    }
    Json params{{"range", "A" + std::to_string(kFirst + 1) + ":A" + std::to_string(kFirst + kRows)},
                {"destination", CellRef{static_cast<std::uint32_t>(kFirst + round.shift), round.dest_col}.a1()}};
    if (round.fixed)
      params["fixedWidths"] = {2, 5};
    else
      params["delimiters"] = {","};
    params["treatConsecutive"] = round.consecutive;
    auto s = open(base);
    ok(*s, "data.textToColumns", params);

    Workbook want = base;
    Sheet& out = *want.sheet_mut(0);
    const Sheet& was = *base.sheet(0);
    for (std::uint32_t r = 0; r < kRows; ++r) {
      const std::uint32_t src = kFirst + r;
      const Value v = was.value(src, 0);
      const std::string text = v.is_text() ? std::string(v.as_text()) : cmd::data::value_text(v);
      const Pieces pieces = round.fixed ? tc::split_fixed(text, {2, 5}) : tc::split_delimited(text, U",", round.consecutive, U'"');
      for (std::size_t k = 0; k < pieces.size(); ++k) {
        const auto row = static_cast<std::uint32_t>(src + round.shift);
        const auto col = static_cast<std::uint32_t>(round.dest_col + k);
        const auto f = was.style_id(row, col);
        auto typed = typed_input::input_to_cell_in(pieces[k], row, col, f, want);
        if (!typed)
          out.set_cell(row, col, quarn_model::Cell(Value::text(pieces[k]), f));
        else if (*typed)
          out.set_cell(row, col, std::move(**typed));
        else if (was.cell(row, col) != nullptr)
          out.set_cell(row, col, quarn_model::Cell());
      }
    }
    const Workbook& got = *s->active_doc()->workbook;
    ASSERT_TRUE(got.styles.styles() == want.styles.styles());
    const quarn_model::CellStore& cells = got.sheet(0)->cells;
    ASSERT_EQ(cells.len(), out.cells.len());
    for (const auto [pos, c] : out.cells.iter()) {
      SCOPED_TRACE(pos.a1());
      const quarn_model::Cell* g = cells.get(pos.row, pos.col);
      ASSERT_NE(g, nullptr);
      EXPECT_EQ(g->style, c.style);
      ASSERT_EQ(static_cast<bool>(g->formula), static_cast<bool>(c.formula));
      if (c.formula) {
        EXPECT_TRUE(quarn_model::Formula::same_at(*g->formula, *c.formula, pos));  // its value is its result now
      } else {
        EXPECT_EQ(g->value, c.value);
      }
    }
  }
}

TEST(TextColumns, DestinationAndWhatItOverwrites) {
  Workbook wb;
  Sheet& sh = *wb.sheet_mut(0);
  sh.set_value(0, 0, Value::text("a b c"));
  sh.set_value(1, 0, Value::text("d"));
  sh.set_value(0, 1, Value::text("keep?"));
  sh.set_value(1, 1, Value::text("kept"));
  sh.set_value(0, 2, Value::text("old"));
  auto s = open(std::move(wb));
  // Only the first column splits; the others are overwritten where
  // pieces land, without asking, and keep their cells elsewhere.
  ok(*s, "data.textToColumns", {{"range", "A1:C2"}, {"delimiters", {" "}}});
  EXPECT_EQ(at(*s, "A1"), Value::text("a"));
  EXPECT_EQ(at(*s, "B1"), Value::text("b"));
  EXPECT_EQ(at(*s, "C1"), Value::text("c"));
  EXPECT_EQ(at(*s, "A2"), Value::text("d"));
  EXPECT_EQ(at(*s, "B2"), Value::text("kept"));

  // Another destination leaves the source as it is.
  ok(*s, "data.textToColumns", {{"range", "B1:B2"}, {"destination", "E5"}, {"fixedWidths", {1}}});
  EXPECT_EQ(at(*s, "B1"), Value::text("b"));
  EXPECT_EQ(at(*s, "E5"), Value::text("b"));
  EXPECT_EQ(at(*s, "E6"), Value::text("k"));
  EXPECT_EQ(at(*s, "F6"), Value::text("ept"));
}

TEST(TextColumns, Refusals) {
  auto s = column_of({Value::text("a,b"), Value::text("c,")});
  ok(*s, "cell.set", {{"cell", "XFD1"}, {"input", "edge"}});
  const std::size_t steps = s->active_doc()->undo.size();
  // A piece past the grid's last column: refused, nothing written.
  EXPECT_EQ(fail(*s, "data.textToColumns", {{"range", "A1"}, {"delimiters", {","}}, {"destination", "XFD1"}}).to_string(),
            "Text to Columns can't place the pieces: some would fall past the last row or column of the sheet.");
  EXPECT_EQ(at(*s, "XFD1"), Value::text("edge"));
  EXPECT_EQ(s->active_doc()->undo.size(), steps);
  // An empty piece there would clear nothing: it is dropped.
  ok(*s, "data.textToColumns", {{"range", "A2"}, {"delimiters", {","}}, {"destination", "XFD2"}});
  EXPECT_EQ(at(*s, "XFD2"), Value::text("c"));
  EXPECT_EQ(fail(*s, "data.textToColumns", {{"destination", "Sheet9!B1"}}).to_string(),
            "invalid parameters for `cell`: `Sheet9!B1` for `destination` names a sheet other than the one this "
            "command works on");
}

}  // namespace
}  // namespace data_text_columns_test
}  // namespace quarn_engine::testing
