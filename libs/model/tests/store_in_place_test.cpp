#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "model/lent_rows.h"
#include "model/store.h"

namespace store_in_place_test {
namespace {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::CellStore;
using quarn_model::DroppedRows;
using quarn_model::Formula;
using quarn_model::LentRows;

constexpr uint32_t kNoRow = CellStore::kNoRow;

// Every stored cell as text: its value, format and formula.
std::map<CellRef, std::string> contents(const CellStore& s) {
  std::map<CellRef, std::string> m;
  for (auto [pos, cell] : s.iter()) {
    std::string t = cell.value.is_number() ? std::to_string(cell.value.as_number())
                    : cell.value.is_text() ? "'" + std::string(cell.value.as_text())
                                           : "-";
    t += "/" + std::to_string(cell.style);
    if (cell.formula) t += "=" + cell.formula->text_at(pos);
    m[pos] = t;
  }
  return m;
}

void expect_sound(const CellStore& s) {
  uint64_t n = 0;
  int64_t prev = -1;
  for (const auto& e : s.bands()) {
    ASSERT_FALSE(e.band->rows().empty());
    for (const auto r : e.band->rows()) {
      ASSERT_LT(prev, e.origin + r.row);
      prev = e.origin + r.row;
      ASSERT_FALSE(r.cols.empty());
      for (std::size_t k = 0; k < r.size(); ++k) {
        ASSERT_TRUE(k == 0 || r.cols[k - 1] < r.cols[k]);
        ASSERT_FALSE(r.cells[k].is_empty());
        if (r.cells[k].formula) {
          ASSERT_TRUE(e.band->may_hold_code());
        }
        ++n;
      }
    }
  }
  EXPECT_EQ(n, s.len());
}

// Halves: the rows of every other band hold columns 1 and 2, the others 3 and 4.
enum class Shape { List, ListWithCode, Ragged, ListInWiderRows, Halves };
enum class Move { Shuffle, CloseUp, ShuffleSomeDropped, ShuffleAmongEqualRows };

struct Case {
  Shape shape;
  Move move;
  bool in_place;  // expected of move_rows_in_place
};

// A list of rows first .. first + height - 1 within the columns 1..4,
// with cells above, below and beside it; the same seed builds the same
// store, whose bands no other store shares. Read as a file reader reads
// (`as_read`), bands whose rows hold the same columns keep them once.
CellStore build(Shape shape, uint32_t first, uint32_t height, unsigned seed, bool as_read = false) {
  std::mt19937 rng(seed);
  CellStore s;
  quarn_model::StoreBuilder read(s);
  const auto value = [&](uint32_t r, uint32_t c) {
    Cell cell(rng() % 3 == 0 ? Value::text("t" + std::to_string(rng() % 40)) : Value::number(r * 10.0 + c),
              static_cast<uint32_t>(rng() % 4));
    if ((shape == Shape::ListWithCode || shape == Shape::ListInWiderRows) && rng() % 5 == 0)
      cell = Cell::with_formula(Formula::make("A" + std::to_string(r + 1) + "+" + std::to_string(c)));
    return cell;
  };
  for (uint32_t r = first > 70 ? first - 70 : 0; r < first + height + 70; ++r) {
    const bool block_row = r >= first && r < first + height;
    for (uint32_t c = 0; c < 7; ++c) {
      const bool block_col = shape == Shape::Halves && block_row ? (r / 64 % 2 == 0 ? c == 1 || c == 2 : c == 3 || c == 4)
                                                                 : c >= 1 && c <= 4;
      const bool wanted = block_row && block_col ? shape != Shape::Ragged || rng() % 3 != 0
                          : block_row           ? shape == Shape::ListInWiderRows
                                                : rng() % 4 == 0;
      if (!wanted) continue;
      if (as_read)
        read.set(r, c, value(r, c));
      else
        s.set(r, c, value(r, c));
    }
  }
  read.flush();
  return s;
}

// Where block row i takes its cells from.
std::vector<uint32_t> plan(Move move, const CellStore& s, uint32_t first, uint32_t height, std::mt19937& rng) {
  std::vector<uint32_t> from(height);
  std::iota(from.begin(), from.end(), first);
  switch (move) {
    case Move::Shuffle:
      std::shuffle(from.begin(), from.end(), rng);
      break;
    case Move::CloseUp: {
      std::vector<uint32_t> kept;
      for (const uint32_t r : from)
        if (rng() % 4 != 0) kept.push_back(r);
      std::fill(from.begin(), from.end(), kNoRow);
      std::copy(kept.begin(), kept.end(), from.begin());
      break;
    }
    case Move::ShuffleSomeDropped:
      std::shuffle(from.begin(), from.end(), rng);
      for (uint32_t& r : from)
        if (rng() % 5 == 0) r = kNoRow;
      break;
    case Move::ShuffleAmongEqualRows: {
      // Rows trade places only with rows holding as many cells in the block.
      std::map<std::size_t, std::vector<uint32_t>> by_size;
      for (uint32_t i = 0; i < height; ++i) {
        std::size_t n = 0;
        for (auto item : s.row(first + i, 1, 4)) n += item.cell.is_empty() ? 0 : 1;
        by_size[n].push_back(i);
      }
      for (auto& [n, rows] : by_size) {
        std::vector<uint32_t> sources = rows;
        std::shuffle(sources.begin(), sources.end(), rng);
        for (std::size_t k = 0; k < rows.size(); ++k) from[rows[k]] = first + sources[k];
      }
      break;
    }
  }
  return from;
}

// A formula's row is marked by the distance it moved.
const CellStore::MovedFn kMark = [](Cell& c, uint32_t col, uint32_t was, uint32_t now) {
  if (c.formula)
    c.formula = quarn_model::FormulaRef::make(
        Formula::make(c.formula->text_at({was, col}) + "+" + std::to_string(int64_t{now} - was)));
};

// The block's cells of rows no row takes.
std::map<CellRef, std::string> untaken(const CellStore& s, uint32_t first, const std::vector<uint32_t>& from) {
  std::vector<bool> taken(from.size(), false);
  for (const uint32_t r : from)
    if (r != kNoRow) taken[r - first] = true;
  std::map<CellRef, std::string> out;
  for (const auto& [pos, text] : contents(s))
    if (pos.row >= first && pos.row < first + from.size() && pos.col >= 1 && pos.col <= 4 && !taken[pos.row - first])
      out[pos] = text;
  return out;
}

const Case kCases[] = {
    {Shape::List, Move::Shuffle, true},
    {Shape::List, Move::CloseUp, true},
    {Shape::List, Move::ShuffleSomeDropped, false},
    {Shape::ListWithCode, Move::Shuffle, true},
    {Shape::ListWithCode, Move::CloseUp, true},
    {Shape::ListInWiderRows, Move::Shuffle, true},
    {Shape::ListInWiderRows, Move::CloseUp, true},
    {Shape::Ragged, Move::CloseUp, false},
    {Shape::Ragged, Move::ShuffleAmongEqualRows, true},
    {Shape::Ragged, Move::Shuffle, false},
    {Shape::Halves, Move::CloseUp, true},
    {Shape::Halves, Move::ShuffleAmongEqualRows, true},
};

// The cells a close-up handed on, at the rows they came from.
std::map<CellRef, std::string> at_own_rows(const DroppedRows& d) {
  std::vector<uint32_t> stored;
  d.cells.each_row(0, kNoRow, [&](const quarn_model::BandRow& r) { stored.push_back(r.row); });
  EXPECT_EQ(stored.size(), d.rows.size());
  std::map<uint32_t, uint32_t> own;
  for (std::size_t k = 0; k < stored.size() && k < d.rows.size(); ++k) own[stored[k]] = d.rows[k];
  std::map<CellRef, std::string> out;
  for (const auto& [pos, text] : contents(d.cells)) out[{own[pos.row], pos.col}] = text;
  return out;
}

// Moving in place gives what move_rows gives, the cells of rows no row
// takes going to `dropped`, over blocks that start and end inside bands,
// of cells set one by one or read whole; where it cannot, nothing changes.
TEST(CellStoreInPlace, MovesAsMoveRowsMoves) {
  std::mt19937 rng(913);
  int n = 0;
  for (const Case& c : kCases) {
    for (int round = 0; round < 6; ++round, ++n) {
      const uint32_t first = static_cast<uint32_t>(rng() % 150), height = 1 + static_cast<uint32_t>(rng() % 1500);
      const auto seed = static_cast<unsigned>(rng());
      const bool as_read = round % 2 == 1;
      CellStore want = build(c.shape, first, height, seed);
      CellStore got = build(c.shape, first, height, seed, as_read);
      ASSERT_EQ(contents(got), contents(want)) << "case " << n;
      const std::vector<uint32_t> from = plan(c.move, want, first, height, rng);
      const auto before = contents(got);
      const auto gone = untaken(want, first, from);
      want.move_rows(first, from, 1, 4, kMark);
      DroppedRows dropped;
      ASSERT_EQ(got.move_rows_in_place(first, from, 1, 4, kMark, dropped), c.in_place) << "case " << n;
      expect_sound(got);
      if (!c.in_place) {
        EXPECT_EQ(contents(got), before) << "case " << n;
        continue;
      }
      ASSERT_EQ(contents(got), contents(want)) << "case " << n;
      expect_sound(dropped.cells);
      EXPECT_EQ(at_own_rows(dropped), gone) << "case " << n;
    }
  }
}

// A long block of rows alike is moved stretch by stretch (on several
// threads where there are cores): still just as move_rows moves it.
TEST(CellStoreInPlace, LongBlocksMoveAsMoveRowsMoves) {
  std::mt19937 rng(5150);
  for (const Shape shape : {Shape::List, Shape::ListWithCode}) {
    const uint32_t first = 37, height = (1u << 14) + 700;
    CellStore want = build(shape, first, height, 11);
    CellStore got = build(shape, first, height, 11, shape == Shape::List);
    const std::vector<uint32_t> from = plan(Move::Shuffle, want, first, height, rng);
    want.move_rows(first, from, 1, 4, kMark);
    DroppedRows dropped;
    ASSERT_TRUE(got.move_rows_in_place(first, from, 1, 4, kMark, dropped));
    expect_sound(got);
    EXPECT_EQ(contents(got), contents(want));
  }
}

// Bands another store still holds are never written in place; once the
// other store lets go of them (as a lender does), they are.
TEST(CellStoreInPlace, OnlyBandsHeldAloneAreWritten) {
  CellStore s = build(Shape::List, 10, 500, 7);
  std::vector<uint32_t> from(500);
  std::iota(from.rbegin(), from.rend(), 10u);
  CellStore copy = s;
  DroppedRows dropped;
  const auto before = contents(s);
  EXPECT_TRUE(copy.shares_only_with(s, 10, 509));
  {
    const CellStore third = s;
    EXPECT_FALSE(copy.shares_only_with(s, 10, 509));
    EXPECT_FALSE(s.move_rows_in_place(10, from, 1, 4, {}, dropped));
  }
  EXPECT_FALSE(s.move_rows_in_place(10, from, 1, 4, {}, dropped));
  EXPECT_EQ(contents(s), before);
  copy.release_rows(10, 509);
  expect_sound(copy);
  // The copy keeps only its bands away from the rows (rows 0..9 share one).
  for (const auto& [pos, text] : contents(copy)) EXPECT_GE(pos.row, 512u);
  EXPECT_TRUE(s.move_rows_in_place(10, from, 1, 4, {}, dropped));
  expect_sound(s);
  CellStore want = build(Shape::List, 10, 500, 7);
  want.move_rows(10, from, 1, 4);
  EXPECT_EQ(contents(s), contents(want));
}

// A lender gets back exactly the rows it lent, whatever the borrower's
// calculation wrote into its formula cells and beside the block since.
TEST(LentRows, GiveBackRebuildsTheLender) {
  std::mt19937 rng(4242);
  int n = 0;
  for (const Case& c : kCases) {
    for (int round = 0; round < 3; ++round, ++n) {
      // A few long lists, their rows looked over in stretches on threads.
      const uint32_t first = static_cast<uint32_t>(rng() % 150);
      const bool is_long = round == 2 && (n == 2 || n == 14 || n == 17);
      const uint32_t height = is_long ? 20'000 : 1 + static_cast<uint32_t>(rng() % 1500);
      CellStore lender = build(c.shape, first, height, static_cast<unsigned>(rng()));
      const auto was = contents(lender);
      std::vector<uint32_t> from = plan(c.move, lender, first, height, rng);
      CellStore want = lender;
      want.move_rows(first, from, 1, 4, kMark);
      CellStore borrower = lender;
      ASSERT_TRUE(lender.shares_only_with(borrower, first, first + height - 1));
      const LentRows lent = LentRows::move(lender, borrower, first, from, 1, 4, kMark);
      ASSERT_EQ(contents(borrower), contents(want)) << "case " << n;
      if (c.shape == Shape::List || c.shape == Shape::Ragged) {
        EXPECT_FALSE(lent.holds_code());
      }
      EXPECT_GT(lent.retained_bytes(borrower), from.size() * 4);
      // The lender keeps nothing of its bands over the block.
      const uint32_t lent_from = first & ~63u, lent_to = (first + height - 1) | 63u;
      for (const auto& [pos, text] : contents(lender))
        ASSERT_TRUE(pos.row < lent_from || pos.row > lent_to) << "case " << n << " row " << pos.row;
      // The borrower recalculates: formulas get new results, and so do
      // the cells beside the block in the lent bands.
      for (auto [pos, cell] : std::vector<std::pair<CellRef, Cell>>(borrower.take_range({{0, 5}, {100'000, 6}})))
        borrower.set(pos.row, pos.col, Cell(Value::number(-1)));
      for (uint32_t r = first; r < first + height; ++r)
        for (uint32_t col = 1; col <= 4; ++col)
          if (Cell* cell = borrower.get_mut(r, col); cell && cell->formula) cell->value = Value::number(r + 0.5);
      const auto moved = contents(borrower);
      // The lender with its code put back shows every formula it had.
      CellStore code_view = lender;
      lent.put_code(code_view);
      std::map<CellRef, std::string> code, code_was;
      for (const auto& [pos, text] : contents(code_view))
        if (text.find('=') != std::string::npos) code[pos] = text;
      for (const auto& [pos, text] : was)
        if (text.find('=') != std::string::npos) code_was[pos] = text;
      EXPECT_EQ(code, code_was) << "case " << n;
      CellStore second = lender;  // a lender's other holder sees it filled too
      lent.give_back(lender, borrower, round % 2 == 0 ? 1 : 4);
      expect_sound(lender);
      ASSERT_EQ(contents(lender), was) << "case " << n;
      EXPECT_EQ(contents(borrower), moved);
      lent.give_back(second, borrower);
      EXPECT_EQ(contents(second), was);
    }
  }
}

}  // namespace
}  // namespace store_in_place_test
