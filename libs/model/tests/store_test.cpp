#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <random>
#include <ranges>
#include <vector>

#include "formula/parser.h"
#include "model/store.h"

namespace store_test {
namespace {

using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::CellStore;
using quarn_model::Formula;
using quarn_model::PyCode;
using quarn_model::PyCodeRef;
using quarn_model::StoreBuilder;

Cell num(double x) { return Cell(Value::number(x)); }
Cell fmt_only(uint32_t style) { return Cell(Value(), style); }

std::vector<CellRef> positions(const CellStore& s) {
  std::vector<CellRef> out;
  for (auto [pos, cell] : s.iter()) out.push_back(pos);
  return out;
}

double number_at(const CellStore& s, uint32_t r, uint32_t c) {
  const Cell* cell = s.get(r, c);
  return cell && cell->value.is_number() ? cell->value.as_number() : -1;
}

// Checks the four band invariants by walking the bands directly: rows
// within 64 of their band's origin, ascending across bands.
void expect_invariants(const CellStore& s) {
  uint64_t n = 0;
  int64_t prev_row = -1;
  for (const auto& e : s.bands()) {
    ASSERT_TRUE(e.band);
    const auto rows = e.band->rows();
    EXPECT_FALSE(rows.empty());
    bool code = false;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto r = rows[i];
      EXPECT_LT(r.row, 64u);
      EXPECT_LT(prev_row, e.origin + r.row) << "band " << e.origin;
      prev_row = e.origin + r.row;
      EXPECT_FALSE(r.cols.empty());
      ASSERT_EQ(r.cols.size(), r.cells.size());
      for (std::size_t k = 0; k < r.cols.size(); ++k) {
        if (k > 0) {
          EXPECT_LT(r.cols[k - 1], r.cols[k]);
        }
        EXPECT_FALSE(r.cells[k].is_empty());
        code = code || r.cells[k].formula || r.cells[k].py;
        ++n;
      }
    }
    // A walk over code may skip only bands without any.
    if (code) {
      EXPECT_TRUE(e.band->may_hold_code()) << "band " << e.origin;
    }
  }
  EXPECT_EQ(n, s.len());
}

TEST(CellStore, BandKeysFollowRows) {
  CellStore s;
  s.set(63, 0, num(1));
  s.set(64, 0, num(2));
  s.set(1'048'575, 0, num(3));
  ASSERT_EQ(s.bands().size(), 3u);
  EXPECT_EQ(s.bands()[0].origin, 0);
  EXPECT_EQ(s.bands()[1].origin, 64);
  EXPECT_EQ(s.bands()[2].origin, 16'383 * 64);
  expect_invariants(s);
}

TEST(CellStore, SetReplaceRemoveAndCount) {
  CellStore s;
  s.set(2, 3, num(1));
  EXPECT_EQ(s.len(), 1u);
  s.set(2, 3, num(2));  // replacing keeps the count
  EXPECT_EQ(s.len(), 1u);
  EXPECT_EQ(number_at(s, 2, 3), 2);
  s.set(2, 1, num(3));
  s.set(2, 5, num(4));
  EXPECT_EQ(s.len(), 3u);
  EXPECT_EQ(positions(s), (std::vector<CellRef>{{2, 1}, {2, 3}, {2, 5}}));

  EXPECT_FALSE(s.remove(9, 9));
  EXPECT_EQ(s.len(), 3u);
  auto taken = s.remove(2, 3);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->value.as_number(), 2);
  EXPECT_EQ(s.len(), 2u);
  expect_invariants(s);

  // An empty cell over the last cells removes the row and then the band.
  s.set(2, 1, Cell());
  s.set(2, 5, Cell());
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(s.bands().empty());
  EXPECT_EQ(s.len(), 0u);
}

TEST(CellStore, EmptyCellWhereNothingIsStoredChangesNothing) {
  CellStore s;
  s.set(1, 1, num(1));
  CellStore snap = s;
  s.set(5, 5, Cell());
  s.set(500, 5, Cell());
  EXPECT_EQ(s.bands().size(), 1u);
  EXPECT_TRUE(s.bands()[0].band.same(snap.bands()[0].band));
}

TEST(CellStore, FormatOnlyCellIsStoredButHasNoContent) {
  CellStore s;
  s.set(5, 7, fmt_only(7));
  EXPECT_EQ(s.len(), 1u);
  EXPECT_NE(s.get(5, 7), nullptr);
  EXPECT_FALSE(s.has(5, 7));
  EXPECT_EQ(s.used_range(), RangeRef::cell({5, 7}));

  Cell f = Cell::with_formula(Formula::make("1"));
  s.set(0, 0, f);
  EXPECT_TRUE(s.has(0, 0));
  Cell p;
  p.py = PyCodeRef::make(PyCode::make("1"));
  s.set(0, 1, p);
  EXPECT_TRUE(s.has(0, 1));
}

TEST(CellStore, UsedRange) {
  CellStore s;
  EXPECT_FALSE(s.used_range());
  s.set(0, 10, num(1));
  s.set(200, 2, fmt_only(3));
  EXPECT_EQ(s.used_range(), (RangeRef{{0, 2}, {200, 10}}));
  // Each edit after a read of the range gives the range of what is stored.
  s.shift_rows(200, 1);  // at the last row
  EXPECT_EQ(s.used_range(), (RangeRef{{0, 2}, {201, 10}}));
  s.shift_rows(0, 5);  // at the first row
  EXPECT_EQ(s.used_range(), (RangeRef{{5, 2}, {206, 10}}));
  s.set(300, 20, num(2));
  EXPECT_EQ(s.used_range(), (RangeRef{{5, 2}, {300, 20}}));
  s.set(100, 5, num(3));
  s.remove(100, 5);  // inside: nothing moves
  EXPECT_EQ(s.used_range(), (RangeRef{{5, 2}, {300, 20}}));
  s.remove(300, 20);
  EXPECT_EQ(s.used_range(), (RangeRef{{5, 2}, {206, 10}}));
  s.shift_rows(206, 1'048'576);  // the last row leaves the grid
  EXPECT_EQ(s.used_range(), (RangeRef{{5, 10}, {5, 10}}));
  s.remove(5, 10);
  EXPECT_FALSE(s.used_range());
}

TEST(CellStore, CopyOnWriteKeepsSnapshots) {
  CellStore s;
  for (uint32_t r = 0; r < 200; ++r) s.set(r, 0, num(r));
  CellStore snap = s;
  s.set(70, 0, num(-1));
  EXPECT_EQ(number_at(snap, 70, 0), 70);
  EXPECT_EQ(number_at(s, 70, 0), -1);
  // Only band 1 was copied.
  EXPECT_TRUE(s.bands()[0].band.same(snap.bands()[0].band));
  EXPECT_FALSE(s.bands()[1].band.same(snap.bands()[1].band));
  EXPECT_TRUE(s.bands()[2].band.same(snap.bands()[2].band));

  // get_mut on a missing cell copies nothing; on a stored one it copies.
  EXPECT_EQ(s.get_mut(10, 5), nullptr);
  EXPECT_TRUE(s.bands()[0].band.same(snap.bands()[0].band));
  Cell* c = s.get_mut(10, 0);
  ASSERT_NE(c, nullptr);
  c->value = Value::text("x");
  EXPECT_FALSE(s.bands()[0].band.same(snap.bands()[0].band));
  EXPECT_EQ(number_at(snap, 10, 0), 10);
  EXPECT_TRUE(s.get(10, 0)->value.is_text());

  // The copied band shares the cells' formulas.
  CellStore f;
  f.set(0, 0, Cell::with_formula(Formula::make("1+2")));
  CellStore fsnap = f;
  f.set(0, 1, num(1));
  EXPECT_TRUE(f.get(0, 0)->formula.same(fsnap.get(0, 0)->formula));
}

TEST(CellStore, WriteCursorCopiesOnlyTheBandsItWrites) {
  // Rows with gaps and bands in several pages, read through a snapshot; a
  // sorted walk writes some cells through the cursor, another store the
  // same cells through get_mut.
  std::mt19937 rng(17);
  CellStore s;
  for (int i = 0; i < 3'000; ++i) s.set(static_cast<uint32_t>(rng() % 20'000), static_cast<uint32_t>(rng() % 6), num(i));
  const CellStore snap = s;
  CellStore want = s;
  std::vector<CellRef> walk;
  for (auto [pos, cell] : s.iter()) {
    walk.push_back(pos);
    if (rng() % 3 == 0) walk.push_back({pos.row, pos.col + 1});  // often missing
  }
  {
    quarn_model::CellWriteCursor w(s);
    for (const CellRef p : walk) {
      // Whole bands of the walk are left alone.
      if ((p.row >> 6) % 4 == 1 || rng() % 2 == 0) {
        const Cell* c = w.get(p.row, p.col);
        ASSERT_EQ(c, s.get(p.row, p.col));
        continue;
      }
      const Cell* c = w.get(p.row, p.col);
      ASSERT_EQ(c != nullptr, want.get(p.row, p.col) != nullptr);
      if (!c) continue;
      const Value v = Value::number(-c->value.as_number() - 1);
      w.writable()->value = v;
      want.get_mut(p.row, p.col)->value = v;
      ASSERT_TRUE(w.get(p.row, p.col)->value.eq(v));
    }
  }
  EXPECT_EQ(s.diff(want).size(), 0u);
  expect_invariants(s);
  const auto before = snap.bands();
  const auto after = s.bands();
  const auto copied = want.bands();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(after[i].band.same(before[i].band), copied[i].band.same(before[i].band)) << "band " << after[i].origin;
  // The snapshot kept every value it had.
  for (const CellRef p : walk) {
    const Cell* c = snap.get(p.row, p.col);
    ASSERT_TRUE(!c || c->value.as_number() >= 0);
  }
}

TEST(CellStore, RebuildRepairsAStoreAsRead) {
  using quarn_model::Band;
  using quarn_model::BandRef;
  auto push = [](Band& b, uint32_t r, std::vector<std::pair<uint32_t, Cell>> cells) {
    std::vector<uint32_t> cols;
    std::vector<Cell> row;
    for (auto& [c, cell] : cells) {
      cols.push_back(c);
      row.push_back(cell);
    }
    b.push_row(r, cols, row);
  };
  // Rows are offsets from the band's origin.
  Band b0;  // wrongly holds row 100, and an empty cell
  push(b0, 1, {{0, Cell()}, {1, num(1)}});
  push(b0, 100, {{2, num(2)}});
  Band b1;
  push(b1, 36, {{2, num(3)}});  // row 100 again: met last, wins
  Band far;
  constexpr uint32_t kFar = 16'383 * 64;
  push(far, 1'048'575 - kFar, {{16'383, num(4)}, {16'384, num(5)}});
  push(far, 1'048'576 - kFar, {{0, num(6)}});
  push(far, 2'000'000 - kFar, {{0, fmt_only(5)}});
  std::vector<CellStore::BandEntry> bands;
  bands.push_back({0, BandRef::make(std::move(b0))});
  bands.push_back({64, BandRef::make(std::move(b1))});
  bands.push_back({kFar, BandRef::make(std::move(far))});
  CellStore s = CellStore::from_parts(std::move(bands), 7);
  EXPECT_EQ(s.rebuild(), 3u);  // column 16,384 and the two rows past the grid
  expect_invariants(s);
  EXPECT_EQ(s.len(), 3u);
  EXPECT_EQ(positions(s), (std::vector<CellRef>{{1, 1}, {100, 2}, {1'048'575, 16'383}}));
  EXPECT_EQ(number_at(s, 100, 2), 3);
  EXPECT_EQ(s.bands()[1].origin, 64);
}

// A band built whole from rows takes its lists as they are, and edits
// after it (a row growing in the middle or at the end, a row emptied) keep
// the store whole.
TEST(CellStore, BandOfWholeRows) {
  using quarn_model::Band;
  using quarn_model::BandRef;
  const std::vector<Band::RowCount> rows = {{0, 2}, {2, 1}, {5, 3}};
  std::vector<uint32_t> cols = {1, 3, 0, 2, 4, 6};
  std::vector<Cell> cells;
  for (uint32_t c : cols) cells.push_back(num(c));
  std::vector<CellStore::BandEntry> bands;
  bands.push_back({0, BandRef::make(Band::of_rows(rows, std::move(cols), std::move(cells)))});
  CellStore s = CellStore::from_parts(std::move(bands), 6);
  expect_invariants(s);
  EXPECT_EQ(positions(s), (std::vector<CellRef>{{0, 1}, {0, 3}, {2, 0}, {5, 2}, {5, 4}, {5, 6}}));
  s.set(0, 2, num(20));
  s.set(5, 7, num(57));
  s.remove(2, 0);
  expect_invariants(s);
  EXPECT_EQ(positions(s), (std::vector<CellRef>{{0, 1}, {0, 2}, {0, 3}, {5, 2}, {5, 4}, {5, 6}, {5, 7}}));
  EXPECT_EQ(number_at(s, 0, 2), 20);
  EXPECT_EQ(number_at(s, 5, 6), 6);
}

// The store builder against a map of what was set.
using BuilderModel = std::map<std::pair<uint32_t, uint32_t>, double>;

uint32_t below(std::mt19937& rng, uint32_t n) { return static_cast<uint32_t>(rng() % n); }

void expect_holds(const CellStore& s, const BuilderModel& model) {
  expect_invariants(s);
  ASSERT_EQ(s.len(), model.size());
  for (const auto& [pos, x] : model) {
    const Cell* c = s.get(pos.first, pos.second);
    ASSERT_TRUE(c != nullptr) << pos.first << "," << pos.second;
    EXPECT_EQ(c->value.as_number(), x);
  }
}

// Writes mostly row by row (as readers do), with gaps of rows and bands,
// and now and then an empty cell, a repeat of the last position or a step
// back; reads every written position back while building.
TEST(CellStoreBuilder, AnyOrderGivesWhatTheStoreWouldHold) {
  std::mt19937 rng(20261216);
  for (int round = 0; round < 60; ++round) {
    CellStore store;
    StoreBuilder cells(store);
    BuilderModel model;
    const int back_every = round % 3 == 0 ? 0 : 40 + round;  // a third stay in order throughout
    uint32_t row = below(rng, 3), col = 0;
    for (int step = 0; step < 1500; ++step) {
      const uint32_t pick = below(rng, 100);
      if (pick < 8) {
        // The next row, or a jump over rows and bands.
        row += pick < 2 ? 1 + below(rng, 300) : 1;
        col = below(rng, 4);
      } else if (back_every != 0 && step % back_every == 0 && row > 0) {
        row = below(rng, row + 1);
        col = below(rng, 20);
      }
      if (pick >= 95 && col > 0) --col;  // the same position again
      const double x = step;
      if (pick % 17 == 0) {
        cells.set(row, col, Cell());
        model.erase({row, col});
      } else {
        cells.set(row, col, num(x));
        model[{row, col}] = x;
      }
      if (step % 97 == 0) {
        for (const auto& [pos, v] : model) {
          const Cell* c = cells.get(pos.first, pos.second);
          ASSERT_TRUE(c != nullptr);
          ASSERT_EQ(c->value.as_number(), v);
        }
        EXPECT_EQ(cells.get(row + 1, 0) != nullptr, model.contains({row + 1, 0}));
      }
      col += 1 + below(rng, 3);
    }
    cells.flush();
    expect_holds(store, model);
  }
}

TEST(CellStoreBuilder, RowsInOrderBecomeWholeBands) {
  CellStore store;
  StoreBuilder cells(store);
  BuilderModel model;
  // Rows 0..199 with empty rows and the band of rows 64..127 left out.
  for (uint32_t r = 0; r < 200; ++r) {
    if ((r >= 64 && r < 128) || r % 5 == 3) continue;
    for (uint32_t c = r % 3; c < 30; c += 2) {
      cells.set(r, c, num(r * 100.0 + c));
      model[{r, c}] = r * 100.0 + c;
    }
  }
  EXPECT_TRUE(store.empty());  // nothing is filed before flush
  cells.flush();
  expect_holds(store, model);
  const auto bands = store.bands();
  ASSERT_EQ(bands.size(), 3u);
  EXPECT_EQ(bands[0].origin, 0);
  EXPECT_EQ(bands[1].origin, 128);
  EXPECT_EQ(bands[2].origin, 192);
  // Cells after the flush go to the store itself, in any order.
  cells.set(5, 0, num(-1));
  cells.set(2, 40, num(-2));
  model[{5, 0}] = -1;
  model[{2, 40}] = -2;
  cells.flush();
  expect_holds(store, model);
}

TEST(CellStoreBuilder, StoreWithCellsTakesThemDirectly) {
  CellStore store;
  store.set(10, 10, num(1));
  StoreBuilder cells(store);
  cells.set(0, 0, num(2));
  cells.set(10, 10, Cell());  // removes the stored cell at once
  EXPECT_EQ(store.get(10, 10), nullptr);
  EXPECT_EQ(store.get(0, 0)->value.as_number(), 2.0);
  cells.flush();
  expect_holds(store, {{{0, 0}, 2.0}});
}

// How a block is written over a store in the ByBand tests.
struct BlockWalk {
  std::size_t threads = 1;  // as StoreBuilder takes them
  int steps = 0;
  uint32_t first_row_below = 40;
  uint32_t next_row_in_100 = 12;  // of every 100 cells, how many start a row
  uint32_t far_in_100 = 3;        // ... of which how many jump ahead
  // Steps back to an earlier row: never, now and then, or once, late.
  enum class Back { Never, Often, OnceLate } back = Back::Never;
  const Value* shared = nullptr;  // a text some cells share (with the store)
  int check_every = 61;
  bool check_earlier = false;  // also reads a position of an earlier row
};

// Writes a block through a ByBand builder over `got` and cell by cell
// over `want`, reading positions back through the builder as it goes:
// rows mostly in order, empty cells removing, format-only cells kept.
void write_block(std::mt19937& rng, CellStore& got, CellStore& want, const BlockWalk& walk) {
  StoreBuilder cells(got, StoreBuilder::Existing::ByBand, walk.threads);
  uint32_t row = below(rng, walk.first_row_below), col = below(rng, 4);
  bool stepped_back = false;
  for (int step = 0; step < walk.steps; ++step) {
    const uint32_t pick = below(rng, 100);
    if (pick < walk.next_row_in_100) {
      row += pick < walk.far_in_100 ? 1 + below(rng, 100) : 1;
      col = below(rng, 4);
    } else if (pick == 50 && row > 0 &&
               (walk.back == BlockWalk::Back::Often ||
                (walk.back == BlockWalk::Back::OnceLate && !stepped_back && step > walk.steps * 2 / 3))) {
      row = below(rng, row + 1);  // out of order: the builder hands over
      stepped_back = true;
    }
    const Cell c = pick % 7 == 0                          ? Cell()
                   : pick % 11 == 0                       ? fmt_only(3)
                   : walk.shared && pick % 5 == 0         ? Cell(*walk.shared)
                                                          : num(step);
    want.set(row, col, c);
    cells.set(row, col, c);
    if (step % walk.check_every == 0) {
      // The position just written and, for some walks, one of a band
      // already handed on (to the store or to a helper).
      const uint32_t earlier = walk.check_earlier ? below(rng, row + 1) : row;
      const CellRef at[] = {{row, col}, {earlier, below(rng, 12)}};
      for (const CellRef& p : at) {
        const Cell* w = want.get(p.row, p.col);
        const Cell* g = cells.get(p.row, p.col);
        ASSERT_EQ(w == nullptr, g == nullptr) << p.row << "," << p.col;
        if (w) {
          EXPECT_TRUE(*w == *g);
        }
      }
    }
    col += 1 + below(rng, 3);
  }
  cells.flush();
}

// A block written over a store that holds cells, band by band, against
// the same cells set one by one: rows mostly in order, some out of order,
// empty cells removing, format-only cells kept; a snapshot taken before
// stays as it was.
TEST(CellStoreBuilder, ByBandOverCellsGivesWhatSetGives) {
  std::mt19937 rng(20261217);
  for (int round = 0; round < 40; ++round) {
    CellStore base;
    for (int i = 0; i < 400; ++i) base.set(below(rng, 300), below(rng, 12), num(-i - 1.0));
    const CellStore snapshot = base;
    CellStore want = base;
    // Every other round writes over bands no snapshot shares.
    CellStore got;
    if (round % 2 == 0) {
      got = base;
    } else {
      for (auto [pos, cell] : base.iter()) got.set(pos.row, pos.col, cell);
    }
    BlockWalk walk;
    walk.steps = 900;
    walk.back = round % 4 != 0 ? BlockWalk::Back::Often : BlockWalk::Back::Never;
    write_block(rng, got, want, walk);
    expect_invariants(got);
    EXPECT_EQ(got.len(), want.len());
    EXPECT_TRUE(got.diff(want).empty()) << "round " << round;
    EXPECT_TRUE(snapshot.diff(base).empty());
  }
}

// The same on helper threads, over blocks long enough to start them (and
// to hand them bands a run after another):
// stores whose bands lie at their multiples of 64 and stores shifted off
// them (each band is first filed again while the helpers read the
// others), texts shared between the block and the store, reads of
// positions in bands still being merged, and in most rounds one late step
// back that hands everything to the store; the caller's thread alone,
// two helpers, and one per core. A snapshot taken before stays as it was.
TEST(CellStoreBuilder, ByBandOnHelperThreadsGivesWhatSetGives) {
  std::mt19937 rng(20261218);
  const Value shared = Value::text("shared");
  for (int round = 0; round < 12; ++round) {
    const auto rows = static_cast<uint32_t>(64 * (StoreBuilder::kBandsBeforeThreads + 8 + below(rng, 100)));
    CellStore base;
    for (uint32_t i = 0; i < rows * 2; ++i)
      base.set(below(rng, rows + 64), below(rng, 10), i % 5 == 0 ? Cell(shared, 2) : num(-1.0 - i));
    if (round % 2 == 1) base.shift_rows(below(rng, 200), 1 + below(rng, 63));
    const CellStore snapshot = base;
    CellStore want = base, got = base;
    BlockWalk walk;
    walk.threads = round % 3 == 0 ? 1 : round % 3 == 1 ? 3 : 0;
    walk.steps = static_cast<int>(rows) * 3;
    walk.first_row_below = 50;
    walk.next_row_in_100 = 30;
    walk.far_in_100 = 2;
    walk.back = round % 4 != 2 ? BlockWalk::Back::OnceLate : BlockWalk::Back::Never;
    walk.shared = &shared;
    walk.check_every = 53;
    walk.check_earlier = true;
    write_block(rng, got, want, walk);
    expect_invariants(got);
    EXPECT_EQ(got.len(), want.len());
    EXPECT_TRUE(got.diff(want).empty()) << "round " << round;
    EXPECT_TRUE(snapshot.diff(base).empty());
  }
}

// A builder dropped before its flush stops its helpers: the store keeps
// what was filed (no band half merged), and a snapshot stays as it was.
TEST(CellStoreBuilder, ByBandDroppedBeforeFlush) {
  CellStore base;
  for (uint32_t r = 0; r < 4000; ++r) base.set(r, 1, num(r));
  const CellStore before = base;
  {
    StoreBuilder cells(base, StoreBuilder::Existing::ByBand, 4);
    for (uint32_t r = 0; r < 4000; ++r) cells.set(r, 0, num(-1.0 * r));
  }
  expect_invariants(base);
  for (uint32_t r = 0; r < 4000; ++r) {
    ASSERT_EQ(number_at(base, r, 1), r);
    if (const Cell* c = base.get(r, 0)) {
      ASSERT_EQ(c->value.as_number(), -1.0 * r);
      ASSERT_TRUE(r == 0 || base.get(r - 1, 0) != nullptr);  // filed bands come first
    }
  }
  EXPECT_EQ(before.len(), 4000u);
  EXPECT_EQ(before.get(0, 0), nullptr);
}

TEST(CellStoreIter, OrderAndWindows) {
  CellStore s;
  EXPECT_EQ(s.iter().begin(), std::default_sentinel);
  EXPECT_EQ(s.iter_range(RangeRef::all()).begin(), std::default_sentinel);
  EXPECT_EQ(s.row(0, 0, 100).begin(), std::default_sentinel);

  s.set(1, 5, num(1));
  s.set(0, 9, num(2));
  s.set(1, 0, num(3));
  EXPECT_EQ(positions(s), (std::vector<CellRef>{{0, 9}, {1, 0}, {1, 5}}));

  CellStore r;
  for (uint32_t c : {1u, 2u, 4u, 5u}) r.set(3, c, num(c));
  std::vector<uint32_t> cols;
  for (auto [pos, cell] : r.iter_range({{0, 2}, {10, 4}})) cols.push_back(pos.col);
  EXPECT_EQ(cols, (std::vector<uint32_t>{2, 4}));
  cols.clear();
  for (auto [col, cell] : r.row(3, 2, 4)) {
    cols.push_back(col);
    EXPECT_EQ(cell.value.as_number(), col);
  }
  EXPECT_EQ(cols, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(r.row(4, 0, 100).begin(), std::default_sentinel);
  EXPECT_EQ(r.row(3, 4, 2).begin(), std::default_sentinel);  // inverted window
  EXPECT_EQ(r.iter_range({{5, 5}, {0, 0}}).begin(), std::default_sentinel);

  EXPECT_EQ(r.iter_range(RangeRef::cell({3, 1})).begin() == std::default_sentinel, false);
  EXPECT_EQ(r.iter_range(RangeRef::cell({3, 3})).begin(), std::default_sentinel);
}

TEST(CellStoreIter, RangeAcrossBandsAndFormatOnly) {
  CellStore s;
  for (uint32_t row = 50; row < 80; ++row) s.set(row, 1, num(row));
  s.set(65, 1, fmt_only(2));
  std::vector<uint32_t> rows;
  for (auto [pos, cell] : s.iter_range({{60, 0}, {70, 3}})) rows.push_back(pos.row);
  std::vector<uint32_t> want;
  for (uint32_t row = 60; row <= 70; ++row) want.push_back(row);
  EXPECT_EQ(rows, want);
  EXPECT_EQ(s.iter_range({{1000, 0}, {2000, 5}}).begin(), std::default_sentinel);
  // The iterators serve std::ranges algorithms and stop early.
  static_assert(std::ranges::input_range<decltype(s.iter())>);
  auto it = std::ranges::find_if(s.iter(), [](const auto& item) { return item.pos.row == 51; });
  ASSERT_NE(it, std::default_sentinel);
  EXPECT_EQ((*it).cell.value.as_number(), 51);
}

// A model of the store as a plain ordered map, for randomized comparison.
using Model = std::map<CellRef, double>;

Model model_of(const CellStore& s) {
  Model m;
  for (auto [pos, cell] : s.iter()) m[pos] = cell.value.as_number();
  return m;
}

TEST(CellStoreIter, RandomRectanglesAgainstModel) {
  std::mt19937 rng(4242);
  std::uniform_int_distribution<uint32_t> rowd(0, 400), cold(0, 20);
  CellStore s;
  Model m;
  for (int i = 0; i < 600; ++i) {
    const CellRef p{rowd(rng), cold(rng)};
    s.set(p.row, p.col, num(i));
    m[p] = i;
  }
  for (int round = 0; round < 300; ++round) {
    uint32_t r0 = rowd(rng), r1 = rowd(rng), c0 = cold(rng), c1 = cold(rng);
    if (round % 7 == 0) c1 = UINT32_MAX;  // to the last column
    if (round % 11 == 0) r1 = UINT32_MAX;
    const RangeRef rect{{r0, c0}, {r1, c1}};
    Model want;
    if (r0 <= r1 && c0 <= c1)
      for (const auto& [p, v] : m)
        if (p.row >= r0 && p.row <= r1 && p.col >= c0 && p.col <= c1) want[p] = v;
    Model got;
    for (auto [pos, cell] : s.iter_range(rect)) got[pos] = cell.value.as_number();
    EXPECT_EQ(got, want) << r0 << ".." << r1 << " x " << c0 << ".." << c1;
  }
}

// The walk over code cells passes over bands marked as holding none: it must
// still meet every formula and Python cell of the rectangle, in row-major
// order, also after cells with code are removed or overwritten by values
// and after formulas are put in through get_mut.
TEST(CellStoreIter, CodeCellsOfRandomRectanglesAgainstAPlainWalk) {
  std::mt19937 rng(909);
  std::uniform_int_distribution<uint32_t> rowd(0, 700), cold(0, 12);
  const auto formula = quarn_model::FormulaRef::make(Formula::make("1"));
  for (int store = 0; store < 6; ++store) {
    CellStore s;
    for (int i = 0; i < 1500; ++i) {
      const uint32_t r = rowd(rng), c = cold(rng);
      // Formulas only in some bands, so that most bands hold none.
      if (r / 64 % 3 == 0 && rng() % 4 == 0) {
        Cell f = num(i);
        f.formula = formula;
        s.set(r, c, std::move(f));
      } else if (rng() % 10 == 0) {
        s.remove(r, c);
      } else if (rng() % 50 == 0) {
        if (Cell* cell = s.get_mut(r, c)) cell->formula = formula;
      } else {
        s.set(r, c, num(i));
      }
    }
    for (int round = 0; round < 100; ++round) {
      uint32_t r0 = rowd(rng), r1 = rowd(rng), c0 = cold(rng), c1 = cold(rng);
      if (round % 5 == 0) r0 = 0, r1 = UINT32_MAX, c0 = 0, c1 = UINT32_MAX;
      std::vector<CellRef> want;
      if (r0 <= r1 && c0 <= c1)
        for (auto [pos, cell] : s.iter_range(RangeRef{{r0, c0}, {r1, c1}}))
          if (cell.formula || cell.py) want.push_back(pos);
      std::vector<CellRef> got;
      s.each_code_cell(r0, r1, c0, c1, [&](CellRef pos, const Cell& cell) {
        EXPECT_EQ(&cell, s.get(pos.row, pos.col));
        got.push_back(pos);
      });
      EXPECT_EQ(got, want) << "store " << store << ": " << r0 << ".." << r1 << " x " << c0 << ".." << c1;
    }
  }
}

TEST(CellStoreShift, Rows) {
  CellStore s;
  s.set(4, 0, num(4));
  s.set(5, 0, num(5));
  s.set(1'048'574, 0, num(6));
  s.shift_rows(5, 2);
  EXPECT_EQ(model_of(s), (Model{{{4, 0}, 4}, {{7, 0}, 5}}));

  CellStore d;
  d.set(6, 0, num(6));
  d.set(7, 0, num(7));
  d.set(12, 0, num(12));
  d.shift_rows(10, -5);
  EXPECT_EQ(model_of(d), (Model{{{6, 0}, 6}, {{7, 0}, 12}}));

  CellStore u;
  for (uint32_t r = 2; r <= 5; ++r) u.set(r, 0, num(r));
  u.shift_rows(2, -5);
  EXPECT_EQ(model_of(u), (Model{{{0, 0}, 5}}));
  expect_invariants(u);
}

TEST(CellStoreShift, ColsAndSharing) {
  CellStore s;
  s.set(0, 0, num(1));
  s.set(0, 16'383, num(2));
  s.set(100, 5, num(3));
  s.shift_cols(0, 1);
  EXPECT_EQ(model_of(s), (Model{{{0, 1}, 1}, {{100, 6}, 3}}));

  CellStore t;
  t.set(1, 0, num(1));
  t.set(200, 0, num(2));
  CellStore snap = t;
  t.shift_rows(100, 1);
  EXPECT_TRUE(t.bands()[0].band.same(snap.bands()[0].band));
  EXPECT_EQ(model_of(t), (Model{{{1, 0}, 1}, {{201, 0}, 2}}));
  EXPECT_EQ(model_of(snap), (Model{{{1, 0}, 1}, {{200, 0}, 2}}));
}

// An insert or a deletion of rows moves the bands after the line without
// copying them: a snapshot taken before still shares every band but those
// across the line, and the figure of the store against it counts only
// those.
TEST(CellStoreShift, BandsAfterTheLineStayShared) {
  constexpr uint32_t kRows = 5'000;
  constexpr uint64_t kBandBytes = 24 + 64 * (28 + 3 * 76);
  for (const int64_t by : {1, 3, 64, 100, -1, -5, -64}) {
    for (const uint32_t at : {0u, 1u, 63u, 64u, 500u, 4095u, 4096u, 4100u, 4'500u}) {
      CellStore s;
      Model want;
      for (uint32_t r = 0; r < kRows; ++r)
        for (uint32_t c = 0; c < 3; ++c) s.set(r, c, num(r * 10.0 + c));
      const uint32_t from = static_cast<uint32_t>(std::max<int64_t>(0, int64_t{at} + by));
      if (by < 0 && from < at) s.take_range({{from, 0}, {at - 1, 2}});
      for (auto [pos, cell] : s.iter()) {
        const int64_t row = pos.row < at ? pos.row : pos.row + by;
        if (row >= 0) want[{static_cast<uint32_t>(row), pos.col}] = cell.value.as_number();
      }
      const CellStore snap = s;
      s.shift_rows(at, by);
      expect_invariants(s);
      ASSERT_EQ(model_of(s), want) << "at " << at << " by " << by;
      const auto now = s.bands(), then = snap.bands();
      const auto shared = std::ranges::count_if(now, [&](const CellStore::BandEntry& e) {
        return std::ranges::any_of(then, [&](const CellStore::BandEntry& t) { return t.band.same(e.band); });
      });
      EXPECT_GE(shared + 2, static_cast<std::ptrdiff_t>(now.size())) << "at " << at << " by " << by;
      EXPECT_LE(s.retained_bytes_against(snap), 2 * kBandBytes) << "at " << at << " by " << by;
      // Writes after the shift land where the rows now are.
      s.set(at, 5, num(-1));
      EXPECT_EQ(number_at(s, at, 5), -1);
      expect_invariants(s);
    }
  }
}

// Rows inserted line after line, downwards and upwards as subtotals and
// outlines insert them, each under a snapshot: the pages split again and
// again, and every store keeps its cells.
TEST(CellStoreShift, ManyLinesInARowAgainstModel) {
  for (const bool upwards : {true, false}) {
    CellStore s;
    Model want;
    for (uint32_t r = 0; r < 5'000; ++r)
      for (uint32_t c = 0; c < 2; ++c) {
        s.set(r, c, num(r * 10.0 + c));
        want[{r, c}] = r * 10.0 + c;
      }
    std::vector<std::pair<CellStore, Model>> snaps;
    for (uint32_t k = 0; k < 70; ++k) {
      const uint32_t at = upwards ? 4'900 - 70 * k : 1 + 71 * k;
      snaps.emplace_back(s, want);
      s.shift_rows(at, 1 + k % 3);
      Model moved;
      for (const auto& [p, v] : want) moved[{p.row >= at ? p.row + 1 + k % 3 : p.row, p.col}] = v;
      want = std::move(moved);
      s.set(at, 0, num(-1.0 - k));
      want[{at, 0}] = -1.0 - k;
      if (k % 10 == 0) {
        expect_invariants(s);
        ASSERT_EQ(model_of(s), want) << "insert " << k;
      }
    }
    expect_invariants(s);
    ASSERT_EQ(model_of(s), want);
    for (const auto& [snap, model] : snaps) ASSERT_EQ(model_of(snap), model);
  }
}

TEST(CellStoreShift, Windowed) {
  CellStore base;
  for (uint32_t c = 0; c < 6; ++c) {
    base.set(9, c, num(100 + c));
    base.set(10, c, num(c));
  }
  for (auto [c1, c2] : {std::pair{2u, 3u}, std::pair{3u, 2u}}) {
    CellStore s = base;
    s.shift_rows_in_cols(c1, c2, 10, 1);
    Model m = model_of(s);
    for (uint32_t c = 0; c < 6; ++c) {
      const bool moved = c == 2 || c == 3;
      EXPECT_EQ(m.count({10, c}), moved ? 0u : 1u) << c;
      EXPECT_EQ(m.count({11, c}), moved ? 1u : 0u) << c;
      EXPECT_EQ(m.at({9, c}), 100 + c);
    }
  }
  CellStore r;
  for (uint32_t c = 3; c < 8; ++c) r.set(0, c, num(c));
  r.set(1, 6, num(99));
  r.shift_cols_in_rows(0, 0, 5, -1);
  EXPECT_EQ(model_of(r), (Model{{{0, 3}, 3}, {{0, 4}, 5}, {{0, 5}, 6}, {{0, 6}, 7}, {{1, 6}, 99}}));
}

TEST(CellStoreShift, RandomAgainstModel) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 60; ++round) {
    CellStore s;
    Model m;
    std::uniform_int_distribution<uint32_t> rowd(0, 300), cold(0, 12);
    for (int i = 0; i < 150; ++i) {
      const CellRef p{rowd(rng), cold(rng)};
      s.set(p.row, p.col, num(i));
      m[p] = i;
    }
    CellStore snap = s;
    const Model before = m;
    const uint32_t at = rowd(rng);
    const int64_t by = static_cast<int64_t>(rng() % 200) - 100;
    const uint32_t c1 = cold(rng), c2 = cold(rng);
    const int op = round % 4;
    const bool by_rows = op == 0 || op == 2;
    Model want;
    // Model: cells in scope are taken out first, then stored moved; they
    // replace what stays.
    Model moving;
    for (auto& [p, v] : m) {
      const bool in_window = op < 2 || (op == 2 ? (p.col >= std::min(c1, c2) && p.col <= std::max(c1, c2))
                                                : (p.row >= std::min(c1, c2) && p.row <= std::max(c1, c2)));
      const uint32_t coord = by_rows ? p.row : p.col;
      const uint32_t line = by_rows ? at : at % 13;
      if (in_window && coord >= line)
        moving[p] = v;
      else
        want[p] = v;
    }
    for (auto& [p, v] : moving) {
      const int64_t n = static_cast<int64_t>(by_rows ? p.row : p.col) + by;
      const int64_t limit = by_rows ? 1'048'575 : 16'383;
      if (n < 0 || n > limit) continue;
      CellRef q = p;
      (by_rows ? q.row : q.col) = static_cast<uint32_t>(n);
      want[q] = v;
    }
    switch (op) {
      case 0: s.shift_rows(at, by); break;
      case 1: s.shift_cols(at % 13, by); break;
      case 2: s.shift_rows_in_cols(c1, c2, at, by); break;
      default: s.shift_cols_in_rows(c1, c2, at % 13, by); break;
    }
    expect_invariants(s);
    ASSERT_EQ(model_of(s), want) << "round " << round;
    ASSERT_EQ(model_of(snap), before);
  }
}

// Row shifts over many bands, by steps that land on and beside band
// edges, on stores whose bands are shared with a snapshot and on stores
// that own them; moving up onto rows that hold cells merges them. Text
// values check that moved and copied cells keep their own references.
TEST(CellStoreShift, RowsAcrossBandsAgainstModel) {
  std::mt19937 rng(777);
  const auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  constexpr int64_t kSteps[] = {1, -1, 63, -63, 64, -64, 65, -65, 1'048'576, -1'048'576};
  for (int round = 0; round < 80; ++round) {
    CellStore s;
    std::map<CellRef, std::string> m;
    const uint32_t rows = 1 + pick(700);
    const uint32_t base = round % 5 == 0 ? 1'048'576 - rows : 0;
    // Some cells carry a formula; in some rounds only those of one column,
    // so most bands hold none.
    const auto put = [&](CellRef p, uint32_t i) {
      // Each position written once, so no band keeps a mark of code that
      // a replaced cell left.
      if (m.contains(p)) return;
      const std::string text = "t" + std::to_string(i);
      Cell c(Value::text(text));
      if (round % 4 == 3 ? p.col == 4 && pick(40) == 0 : pick(6) == 0)
        c.formula = quarn_model::FormulaRef::make(Formula::make("1"));
      s.set(p.row, p.col, std::move(c));
      m[p] = text;
    };
    if (round % 4 == 1) {
      // Rows entered in order sit one after another in their bands' slots.
      for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < 1 + r % 5; ++c) put({base + r, c}, r * 5 + c);
    } else {
      for (uint32_t i = 0, n = pick(rows * 3) + 1; i < n; ++i) put({base + pick(rows), pick(5)}, i);
    }
    std::optional<CellStore> snap;
    const auto before = m;
    if (round % 2 == 0) snap = s;
    const uint32_t at = base + pick(rows + 2);
    const int64_t by = round % 3 == 0 ? static_cast<int64_t>(pick(400)) - 200 : kSteps[pick(std::size(kSteps))];
    std::map<CellRef, std::string> want;
    for (const auto& [p, v] : m)
      if (p.row < at) want[p] = v;
    for (const auto& [p, v] : m) {
      const int64_t n = int64_t{p.row} + by;
      if (p.row >= at && n >= 0 && n <= 1'048'575) want[{static_cast<uint32_t>(n), p.col}] = v;
    }
    s.shift_rows(at, by);
    expect_invariants(s);
    // Every band was filled by set() at new positions, so its mark of code
    // is exact, and the bands a shift down builds keep it so: a walk over
    // code skips them. (A shift up may merge rows cell by cell, which keeps
    // the marks of the bands it takes cells out of.)
    for (const auto& e : s.bands()) {
      if (by <= 0) break;
      bool code = false;
      for (const auto r : e.band->rows())
        code = code || std::ranges::any_of(r.cells, [](const Cell& c) { return bool(c.formula); });
      EXPECT_EQ(e.band->may_hold_code(), code) << "round " << round << " band " << e.origin;
    }
    std::map<CellRef, std::string> got;
    for (auto [pos, cell] : s.iter()) got[pos] = std::string(cell.value.as_text());
    ASSERT_EQ(got, want) << "round " << round << " at " << at << " by " << by;
    if (snap) {
      std::map<CellRef, std::string> kept;
      for (auto [pos, cell] : snap->iter()) kept[pos] = std::string(cell.value.as_text());
      ASSERT_EQ(kept, before) << "round " << round;
    }
  }
}

// Dense bands edited in every order: rows filled column by column, right to
// left and at random grow away from the end of their band and move, cells
// are taken out of the middle of rows, whole rows empty, and shifts merge
// rows into rows that hold cells. Every read path must agree with a plain
// ordered map throughout, and snapshots must never change.
TEST(CellStoreBands, DenseEditsInAnyOrderAgainstModel) {
  std::mt19937 rng(2112);
  // Draws below n, in the cell store's coordinate type.
  auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int round = 0; round < 24; ++round) {
    CellStore s;
    Model m;
    const uint32_t rows = 1 + pick(150), cols = 1 + pick(40);
    auto put = [&](uint32_t r, uint32_t c, double v) {
      s.set(r, c, num(v));
      m[{r, c}] = v;
    };
    switch (round % 3) {
      case 0:  // column by column: every row grows where it is not last
        for (uint32_t c = 0; c < cols; ++c)
          for (uint32_t r = 0; r < rows; ++r) put(r, c, r * 100.0 + c);
        break;
      case 1:  // right to left, rows bottom up
        for (uint32_t r = rows; r-- > 0;)
          for (uint32_t c = cols; c-- > 0;) put(r, c, r * 100.0 + c);
        break;
      default:
        for (uint32_t i = 0; i < rows * cols / 2; ++i) put(pick(rows), pick(cols), i);
        break;
    }
    std::vector<std::pair<CellStore, Model>> snaps;
    for (int step = 0; step < 1'500; ++step) {
      const uint32_t r = pick(rows + 2), c = pick(cols + 2);
      switch (pick(8)) {
        case 0:
        case 1:
        case 2: put(r, c, step); break;
        case 3:
        case 4: {
          const bool had = s.remove(r, c).has_value();
          EXPECT_EQ(had, m.erase({r, c}) == 1);
          break;
        }
        case 5:
          if (Cell* cell = s.get_mut(r, c)) {
            cell->value = Value::number(-step);
            m[{r, c}] = -step;
          } else {
            EXPECT_FALSE(m.contains({r, c}));
          }
          break;
        case 6: {
          // A whole row or a block of columns out at once.
          const uint32_t c0 = pick(cols + 1), c1 = c0 + pick(6);
          const RangeRef rect{{r, c0}, {r + pick(3), c1}};
          const std::size_t taken = s.take_range(rect).size();
          std::size_t want = 0;
          for (auto it = m.begin(); it != m.end();) {
            const bool in = it->first.row >= rect.start.row && it->first.row <= rect.end.row &&
                            it->first.col >= c0 && it->first.col <= c1;
            want += in;
            it = in ? m.erase(it) : std::next(it);
          }
          EXPECT_EQ(taken, want);
          break;
        }
        default:
          if (step % 50 == 7) {
            // Cells of a few columns move down into rows that keep others.
            const uint32_t c0 = pick(cols), c1 = c0 + pick(3), by = 1 + pick(5);
            s.shift_rows_in_cols(c0, c1, r, by);
            Model next;
            for (const auto& [p, v] : m)
              if (p.col < c0 || p.col > c1 || p.row < r) next[p] = v;
            for (const auto& [p, v] : m)
              if (p.col >= c0 && p.col <= c1 && p.row >= r) next[{p.row + by, p.col}] = v;
            m = std::move(next);
          } else if (step % 100 == 3) {
            snaps.emplace_back(s, m);
          }
          break;
      }
      if (step % 250 == 0) {
        ASSERT_EQ(model_of(s), m) << "round " << round << " step " << step;
        expect_invariants(s);
      }
    }
    ASSERT_EQ(model_of(s), m) << "round " << round;
    expect_invariants(s);
    quarn_model::CellCursor cursor(s);
    for (uint32_t c = 0; c < cols + 2; ++c)
      for (uint32_t r = 0; r < rows + 8; ++r) {
        const auto it = m.find({r, c});
        const Cell* got = cursor.get(r, c);
        ASSERT_EQ(got != nullptr, it != m.end()) << r << "," << c;
        if (got) {
          ASSERT_EQ(got->value.as_number(), it->second);
        }
      }
    for (uint32_t r = 0; r < rows + 8; ++r) {
      Model want, got;
      for (auto it = m.lower_bound({r, 2}); it != m.end() && it->first.row == r && it->first.col <= 9; ++it)
        want.insert(*it);
      for (auto item : s.row(r, 2, 9)) got[{r, item.col}] = item.cell.value.as_number();
      ASSERT_EQ(got, want) << "row " << r;
    }
    for (const auto& [snap, model] : snaps) ASSERT_EQ(model_of(snap), model);
  }
}

TEST(CellStoreTake, RangeRowMajorAndFormatOnly) {
  CellStore s;
  s.set(1, 1, num(1));
  CellStore snap = s;
  EXPECT_TRUE(s.take_range({{10, 0}, {20, 5}}).empty());
  EXPECT_TRUE(s.bands()[0].band.same(snap.bands()[0].band));
  EXPECT_TRUE(s.take_range({{0, 2}, {5, 5}}).empty());  // same band, no cell inside
  EXPECT_TRUE(s.bands()[0].band.same(snap.bands()[0].band));

  s.set(2, 0, fmt_only(4));
  s.set(0, 3, num(2));
  s.set(70, 1, num(3));
  auto taken = s.take_range({{0, 0}, {100, 2}});
  std::vector<CellRef> got;
  for (auto& [p, c] : taken) got.push_back(p);
  EXPECT_EQ(got, (std::vector<CellRef>{{1, 1}, {2, 0}, {70, 1}}));
  EXPECT_EQ(s.len(), 1u);
  EXPECT_EQ(model_of(s), (Model{{{0, 3}, 2}}));
  expect_invariants(s);
  EXPECT_EQ(model_of(snap), (Model{{{1, 1}, 1}}));
}

TEST(CellStoreDiff, Cases) {
  CellStore a;
  a.set(0, 0, num(1));
  a.set(100, 0, num(2));
  EXPECT_TRUE(a.diff(a).empty());
  CellStore copy = a;
  EXPECT_TRUE(a.diff(copy).empty());

  CellStore b;
  b.set(3, 3, num(5));
  EXPECT_EQ(CellStore().diff(b), (std::vector<CellRef>{{3, 3}}));

  // Equal content in separately built cells is no difference.
  CellStore f1, f2;
  f1.set(0, 0, Cell::with_formula(Formula::make("SUM(A1:A3)")));
  f2.set(0, 0, Cell::with_formula(Formula::make("=sum(a1:a3)")));
  EXPECT_TRUE(f1.diff(f2).empty());

  CellStore x, y;
  x.set(0, 1, num(1));
  y.set(0, 1, num(2));
  y.set(0, 0, num(3));
  EXPECT_EQ(x.diff(y), (std::vector<CellRef>{{0, 1}, {0, 0}}));
}

// Where two versions of a store hold different code, against a look at
// every position of both: random blocks of formulas sharing records, shifts
// of rows (which move bands without copying them), formulas rewritten and
// removed, values written over code and Python code among them.
TEST(CellStoreDiff, CodeDifferencesAgainstEveryPosition) {
  std::mt19937 rng(20261221);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  for (int round = 0; round < 30; ++round) {
    std::vector<quarn_model::FormulaRef> records;
    for (int k = 0; k < 4; ++k) records.push_back(quarn_model::FormulaRef::make(Formula::make("A1+" + std::to_string(k))));
    const auto code = [&] {
      Cell c;
      if (pick(8) == 0) c.py = quarn_model::PyCodeRef::make(PyCode::make("x"));
      else c.formula = records[pick(4)];
      return c;
    };
    CellStore before;
    for (std::uint32_t r = 0; r < 400; ++r)
      for (std::uint32_t c = 0; c < 6; ++c)
        if (pick(3) != 0) before.set(r, c, pick(4) == 0 ? num(r) : code());
    CellStore after = before;
    for (int n = 1 + pick(4); n > 0; --n) {
      switch (pick(4)) {
        case 0: after.shift_rows(pick(400), pick(2) == 0 ? std::int64_t{1} + pick(70) : -std::int64_t{1} - pick(70)); break;
        case 1: after.set(pick(420), pick(6), code()); break;
        case 2: (void)after.remove(pick(420), pick(6)); break;
        default: after.set(pick(420), pick(6), num(7)); break;
      }
    }
    std::vector<CellRef> want;
    std::map<CellRef, std::pair<const Cell*, const Cell*>> both;
    for (const auto [pos, c] : after.iter()) both[pos].first = &c;
    for (const auto [pos, c] : before.iter()) both[pos].second = &c;
    for (const auto& [pos, cells] : both) {
      const auto [a, b] = cells;
      const bool ca = a && (a->formula || a->py), cb = b && (b->formula || b->py);
      if (ca != cb || (ca && (!a->formula.same(b->formula) || !a->py.same(b->py)))) want.push_back(pos);
    }
    const auto got = after.code_differences(before, SIZE_MAX);
    ASSERT_TRUE(got) << "round " << round;
    EXPECT_EQ(*got, want) << "round " << round;
    if (!want.empty()) {
      EXPECT_FALSE(after.code_differences(before, want.size() - 1)) << "round " << round;
    }
    EXPECT_TRUE(before.code_differences(before, 0).has_value());
  }
}

TEST(CellStoreRetained, Figures) {
  const CellStore empty;
  CellStore n;
  n.set(0, 0, num(1));
  EXPECT_EQ(n.retained_bytes_against(empty), 128u);
  EXPECT_EQ(n.retained_bytes_against(n), 0u);

  CellStore t;
  t.set(0, 0, Cell(Value::text("0123456789")));
  EXPECT_EQ(t.retained_bytes_against(empty), 138u);

  CellStore f;
  Cell fc = Cell::with_formula(Formula::make("1+2"));  // a Binary node and two numbers
  fc.value = Value::number(3);
  f.set(0, 0, fc);
  EXPECT_EQ(f.retained_bytes_against(empty), 475u);

  CellStore a;
  a.set(0, 0, Cell(Value::array(*quarn_core::Array::make(2, 3, std::vector<Value>(6, Value::number(1))))));
  EXPECT_EQ(a.retained_bytes_against(empty), 312u);

  // After one write to a shared band, its rows and cells count again but
  // the shared formula and text do not.
  CellStore s;
  s.set(0, 0, fc);
  s.set(0, 1, Cell(Value::text("abc")));
  CellStore snap = s;
  s.set(0, 2, num(1));
  EXPECT_EQ(s.retained_bytes_against(snap), 24u + 28u + 3 * 76u);
}

// Python code adds nothing: the figures decide when the undo history is
// trimmed, so a cell of Python code costs what the same cell without it does.
TEST(CellStoreRetained, PythonCodeAddsNothing) {
  Cell p(Value::number(1));
  p.py = PyCodeRef::make(PyCode::make(std::string(1000, 'x')));
  CellStore s;
  s.set(0, 0, p);
  EXPECT_EQ(s.retained_bytes_against(CellStore()), 128u);
  CellStore snap = s;
  s.set(0, 0, Cell(Value::number(1)));
  EXPECT_EQ(s.retained_bytes_against(snap), 24u + 28u + 76u);
}

// The figure after random writes and row shifts against a plain count: a
// band the earlier store holds anywhere adds nothing, and every other
// band's cells are looked up in the earlier store by their position.
// The bytes `now` holds that `earlier` does not share, band by band and
// cell by cell with point reads.
uint64_t retained_reference(const CellStore& now, const CellStore& earlier) {
  uint64_t total = 0;
  const auto then = earlier.bands();
  std::vector<const quarn_model::store::Band*> shared;
  for (const auto& t : then) shared.push_back(t.band.get());
  std::sort(shared.begin(), shared.end());
  for (const auto& e : now.bands()) {
    if (std::binary_search(shared.begin(), shared.end(), e.band.get())) continue;
    total += 24;
    for (const auto r : e.band->rows()) {
      total += 28;
      for (std::size_t i = 0; i < r.size(); ++i) {
        const Cell& c = r.cells[i];
        const Cell* old = earlier.get(static_cast<uint32_t>(e.origin + r.row), r.cols[i]);
        total += 76;
        if (c.formula && !(old && old->formula.same(c.formula))) {
          uint64_t nodes = 0;
          if (const auto* t = c.formula->held_tree()) t->walk([&](const quarn_formula::Expr&) { ++nodes; });
          total += 56 + c.formula->text_at({}).size() + nodes * 96;
        }
        if (c.value.is_text() && !(old && old->value.same_block(c.value))) total += c.value.as_text().size();
      }
    }
  }
  return total;
}

TEST(CellStoreRetained, RandomEditsAgainstLookups) {
  const auto reference = retained_reference;
  std::mt19937 rng(5150);
  const Cell text(Value::text("shared text"));
  const Cell formula = Cell::with_formula(Formula::make("A1+2"));
  for (int round = 0; round < 40; ++round) {
    CellStore s;
    for (int k = 0; k < 300; ++k) {
      const uint32_t row = static_cast<uint32_t>(rng() % 400), col = static_cast<uint32_t>(rng() % 6);
      const uint32_t kind = static_cast<uint32_t>(rng() % 4);
      const Cell own(Value::text("own " + std::to_string(k)));
      s.set(row, col, kind == 0 ? text : kind == 1 ? formula : kind == 2 ? num(k) : own);
    }
    const CellStore snap = s;
    for (int k = 0; k < 20; ++k) {
      const uint32_t row = static_cast<uint32_t>(rng() % 400), col = static_cast<uint32_t>(rng() % 6);
      switch (rng() % 5) {
        case 0: s.set(row, col, Cell(Value::text("new " + std::to_string(k)))); break;
        case 1: s.set(row, col, num(k)); break;
        case 2: s.remove(row, col); break;
        case 3: {
          // Rows reordered as a sort does, some kept where they were.
          const uint32_t first = row / 2, count = 1 + static_cast<uint32_t>(rng() % 200);
          std::vector<uint32_t> from(count);
          std::iota(from.begin(), from.end(), first);
          std::shuffle(from.begin(), from.begin() + count / 2 + 1, rng);
          s.move_rows(first, from, 0, 5);
          break;
        }
        default: s.shift_rows(row, rng() % 2 == 0 ? 1 : -1); break;
      }
    }
    ASSERT_EQ(s.retained_bytes_against(snap), reference(s, snap)) << "round " << round;
    ASSERT_EQ(snap.retained_bytes_against(s), reference(snap, s)) << "round " << round;
  }
}

}  // namespace

namespace {

// Rows spread over many pages of bands (and far beyond the grid), written
// and removed in random order, read back through a cursor walking the rows
// in order and through point reads; snapshots keep their cells.
TEST(CellStorePages, RandomRowsCursorAndSnapshots) {
  std::mt19937 rng(42);
  CellStore s;
  std::map<std::pair<uint32_t, uint32_t>, double> model;
  const uint32_t far_rows[] = {0, 63, 64, 4095, 4096, 4097, 262'143, 262'144, 1'048'575, 4'000'000'000u};
  for (int step = 0; step < 6'000; ++step) {
    const uint32_t row = rng() % 3 == 0 ? far_rows[rng() % 10] : static_cast<uint32_t>(rng() % 300'000);
    const uint32_t col = static_cast<uint32_t>(rng() % 5);
    if (rng() % 4 == 0) {
      s.remove(row, col);
      model.erase({row, col});
    } else {
      s.set(row, col, num(step));
      model[{row, col}] = step;
    }
  }
  expect_invariants(s);
  const CellStore snap = s;
  const auto before = model;
  quarn_model::CellCursor cursor(s);
  for (const auto& [pos, v] : model) {
    ASSERT_EQ(cursor.get(pos.first, pos.second) ? cursor.get(pos.first, pos.second)->value.as_number() : -1, v);
    ASSERT_EQ(cursor.get(pos.first, pos.second + 7), nullptr);
  }
  EXPECT_EQ(cursor.get(1, 9), nullptr);  // back up the sheet
  EXPECT_EQ(cursor.get(5'000'000, 0), nullptr);
  // Emptying whole pages from the middle leaves the others and the snapshot.
  auto taken = s.take_range(RangeRef{{4096, 0}, {262'143, 16'383}});
  for (auto it = model.begin(); it != model.end();)
    it = it->first.first >= 4096 && it->first.first <= 262'143 ? model.erase(it) : std::next(it);
  EXPECT_EQ(s.len(), model.size());
  expect_invariants(s);
  std::vector<std::pair<uint32_t, uint32_t>> walked;
  for (auto [pos, cell] : s.iter()) walked.push_back({pos.row, pos.col});
  std::vector<std::pair<uint32_t, uint32_t>> want;
  for (const auto& [pos, v] : model) want.push_back(pos);
  EXPECT_EQ(walked, want);
  for (const auto& [pos, v] : before) ASSERT_EQ(number_at(snap, pos.first, pos.second), v);
  EXPECT_EQ(snap.diff(s).size(), taken.size());
}

}  // namespace

namespace {

// Every stored cell: its number (-1 for none) and its format.
std::map<CellRef, std::pair<double, uint32_t>> contents(const CellStore& s) {
  std::map<CellRef, std::pair<double, uint32_t>> m;
  for (auto [pos, cell] : s.iter()) m[pos] = {cell.value.is_number() ? cell.value.as_number() : -1, cell.style};
  return m;
}

// Bulk row moves (a permutation, as sorting makes, and a compaction with
// dropped rows, as removing duplicates makes) against the cell-by-cell
// reference: the block's cells taken out and written back one by one at
// their rows' new places. Blocks start and end inside bands and span
// several; snapshots and the bands outside the rows stay untouched.
TEST(CellStoreMoveRows, PermutationsAndCompactionsAgainstCellByCell) {
  std::mt19937 rng(4711);
  for (int round = 0; round < 80; ++round) {
    CellStore s;
    const uint32_t height = 1 + static_cast<uint32_t>(rng() % 300);
    const uint32_t first = static_cast<uint32_t>(rng() % 100);
    for (int i = 0; i < 600; ++i) {
      const auto row = static_cast<uint32_t>(rng() % (first + height + 70));
      const auto col = static_cast<uint32_t>(rng() % 9);
      s.set(row, col, i % 7 == 0 ? fmt_only(3) : num(i));
    }
    const uint32_t c0 = static_cast<uint32_t>(rng() % 9), c1 = c0 + static_cast<uint32_t>(rng() % 9);
    std::vector<uint32_t> from(height);
    for (uint32_t i = 0; i < height; ++i) from[i] = first + i;
    if (round % 2 == 0) {
      std::shuffle(from.begin(), from.end(), rng);
    } else {
      std::vector<uint32_t> kept;
      for (uint32_t r : from)
        if (rng() % 3 != 0) kept.push_back(r);
      std::fill(from.begin(), from.end(), CellStore::kNoRow);
      std::copy(kept.begin(), kept.end(), from.begin());
    }
    // The reference.
    CellStore want = s;
    const RangeRef block{{first, c0}, {first + height - 1, c1}};
    std::vector<int64_t> dest(height, -1);
    for (uint32_t i = 0; i < height; ++i)
      if (from[i] != CellStore::kNoRow) dest[from[i] - first] = first + i;
    for (auto& [pos, cell] : want.take_range(block))
      if (dest[pos.row - first] >= 0) {
        Cell c = std::move(cell);
        if (c.value.is_number()) c.value = Value::number(c.value.as_number() + 1000.0 * pos.row);
        want.set(static_cast<uint32_t>(dest[pos.row - first]), pos.col, std::move(c));
      }

    const CellStore snap = s;
    const auto before = contents(s);
    const int64_t after_block = ((first + height - 1) / 64 + 1) * 64;
    const auto band_after = [&](const CellStore& st) -> const quarn_model::store::Band* {
      for (const auto& e : st.bands())
        if (e.origin == after_block) return e.band.get();
      return nullptr;
    };
    const auto* was_after = band_after(s);
    s.move_rows(first, from, c0, c1, [](Cell& c, uint32_t, uint32_t from_row, uint32_t) {
      if (c.value.is_number()) c.value = Value::number(c.value.as_number() + 1000.0 * from_row);
    });
    expect_invariants(s);
    ASSERT_EQ(contents(s), contents(want)) << "round " << round;
    EXPECT_EQ(contents(snap), before);
    EXPECT_EQ(band_after(s), was_after);
  }
}

// Blocks of thousands of rows (sources scattered over many bands, or
// close together), some rows taking the same source, some none, against
// a plain map of cells; each moved cell is handed over with its rows, and
// the snapshot keeps what it had.
TEST(CellStoreMoveRows, LongBlocksAndRepeatedSourcesAgainstMap) {
  std::mt19937 rng(2207);
  const auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int round = 0; round < 8; ++round) {
    CellStore s;
    std::map<CellRef, double> m;
    const uint32_t first = pick(200), height = 2000 + pick(9000);
    for (uint32_t r = 0; r < first + height + 100; ++r)
      for (uint32_t c = pick(3); c < 6; c += 1 + pick(3))
        if (pick(4) != 0) {
          s.set(r, c, num(r * 10.0 + c));
          m[{r, c}] = r * 10.0 + c;
        }
    const uint32_t c0 = pick(4), c1 = c0 + pick(3);
    std::vector<uint32_t> from(height);
    // Even rounds draw every source; odd ones mostly keep rows in place.
    for (uint32_t i = 0; i < height; ++i)
      from[i] = pick(10) == 0                       ? CellStore::kNoRow
                : round % 2 == 0 || pick(500) == 0 ? first + pick(height)
                                                   : first + i;
    const CellStore snap = s;
    const auto before = contents(s);
    // Each moved cell is told the rows it came from and went to.
    s.move_rows(first, from, c0, c1, [](Cell& c, uint32_t, uint32_t from_row, uint32_t to_row) {
      const double v = c.value.as_number();
      EXPECT_EQ(static_cast<uint32_t>(v / 10), from_row);
      c.value = Value::number(v + 1e7 * (to_row + 1));
    });
    std::map<CellRef, double> want;
    for (const auto& [p, v] : m)
      if (p.row < first || p.row >= first + height || p.col < c0 || p.col > c1) want[p] = v;
    for (uint32_t i = 0; i < height; ++i)
      if (from[i] != CellStore::kNoRow)
        for (uint32_t c = c0; c <= c1; ++c)
          if (auto it = m.find({from[i], c}); it != m.end()) want[{first + i, c}] = it->second + 1e7 * (first + i + 1);
    std::map<CellRef, double> got;
    for (auto [pos, cell] : s.iter()) got[pos] = cell.value.as_number();
    expect_invariants(s);
    ASSERT_EQ(got, want) << "round " << round;
    EXPECT_EQ(contents(snap), before);
  }
}

// Lists long enough that their bands are rewritten (and the bytes the
// version before keeps are counted) in pieces on several threads: rows
// shuffled with some taking a source twice or none (the copy through
// groups), and rows closing up (the direct copy), over windows of all or
// some of the columns, against a plain map of cells and the reference
// count; the snapshot keeps what it had.
TEST(CellStoreMoveRows, ListsSplitAmongThreadsAgainstMap) {
  std::mt19937 rng(6029);
  const auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const uint32_t first = 37, height = 140'000;
  CellStore s;
  std::map<CellRef, std::string> m;
  const Cell shared(Value::text("shared"));
  for (uint32_t r = 0; r < first + height + 90; ++r)
    for (uint32_t c = 0; c < 4; ++c) {
      if (pick(5) == 0) continue;
      const uint32_t kind = pick(3);
      const std::string text = kind == 0 ? "shared" : std::to_string(r) + ":" + std::to_string(c);
      s.set(r, c, kind == 0 ? shared : kind == 1 ? Cell(Value::text(text)) : Cell(Value::number(r * 10.0 + c), 2));
      m[{r, c}] = kind == 2 ? "n" + std::to_string(r * 10 + c) : text;
    }
  const auto shown = [](const Cell& c) {
    return c.value.is_text() ? std::string(c.value.as_text())
                             : "n" + std::to_string(static_cast<int64_t>(c.value.as_number()));
  };
  for (int round = 0; round < 3; ++round) {
    std::vector<uint32_t> from(height);
    if (round < 2) {
      std::iota(from.begin(), from.end(), first);
      std::shuffle(from.begin(), from.end(), rng);
      for (uint32_t k = 0; k < 2000; ++k) from[pick(height)] = pick(3) == 0 ? CellStore::kNoRow : first + pick(height);
    } else {
      uint32_t next = 0;
      for (uint32_t r = first; r < first + height; ++r)
        if (pick(10) != 0) from[next++] = r;
      std::fill(from.begin() + next, from.end(), CellStore::kNoRow);
    }
    const uint32_t c0 = round == 1 ? 1 : 0, c1 = round == 1 ? 2 : 3;
    CellStore moved = s;
    moved.move_rows(first, from, c0, c1);
    std::map<CellRef, std::string> want;
    for (const auto& [p, v] : m)
      if (p.row < first || p.row >= first + height || p.col < c0 || p.col > c1) want[p] = v;
    for (uint32_t i = 0; i < height; ++i)
      if (from[i] != CellStore::kNoRow)
        for (uint32_t c = c0; c <= c1; ++c)
          if (auto it = m.find({from[i], c}); it != m.end()) want[{first + i, c}] = it->second;
    std::map<CellRef, std::string> got;
    for (auto [pos, cell] : moved.iter()) got[pos] = shown(cell);
    expect_invariants(moved);
    ASSERT_EQ(got, want) << "round " << round;
    std::size_t kept = 0;
    for (auto [pos, cell] : s.iter()) kept += m.at(pos) == shown(cell);
    EXPECT_EQ(kept, m.size()) << "round " << round;
    EXPECT_EQ(s.retained_bytes_against(moved), retained_reference(s, moved)) << "round " << round;
    EXPECT_EQ(moved.retained_bytes_against(s), retained_reference(moved, s)) << "round " << round;
  }
}

// Long mixed edit sequences against a plain map of cells: point sets and
// removes, row and column inserts and deletes (at band edges, at random
// places and pushing cells off the grid), windowed shifts, row moves and
// block writes, on stores whose bands a snapshot shares and on ones that
// own them. After each step the store holds exactly the map's cells in
// row-major order, keeps its invariants, and gives the used range the map
// gives.
TEST(CellStoreEdits, RandomSequencesAgainstPlainMap) {
  using quarn_core::addr::kLastCol;
  using quarn_core::addr::kLastRow;
  std::mt19937 rng(1203);
  const auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  const auto shifted = [](const Model& m, bool rows, uint32_t lo, uint32_t hi, uint32_t at, int64_t by) {
    // Cells in the window at or past the line are taken out, then stored
    // moved over what stays; those leaving the grid are dropped.
    Model out, moving;
    for (const auto& [p, v] : m) {
      const uint32_t across = rows ? p.col : p.row, along = rows ? p.row : p.col;
      (across >= lo && across <= hi && along >= at ? moving : out)[p] = v;
    }
    for (const auto& [p, v] : moving) {
      const int64_t n = int64_t{rows ? p.row : p.col} + by;
      if (n < 0 || n > int64_t{rows ? kLastRow : kLastCol}) continue;
      CellRef q = p;
      (rows ? q.row : q.col) = static_cast<uint32_t>(n);
      out[q] = v;
    }
    return out;
  };
  const auto used_of = [](const Model& m) -> std::optional<RangeRef> {
    if (m.empty()) return std::nullopt;
    RangeRef r{m.begin()->first, m.begin()->first};
    for (const auto& [p, v] : m) {
      r.start.row = std::min(r.start.row, p.row);
      r.end.row = std::max(r.end.row, p.row);
      r.start.col = std::min(r.start.col, p.col);
      r.end.col = std::max(r.end.col, p.col);
    }
    return r;
  };
  for (int seq = 0; seq < 12; ++seq) {
    CellStore s;
    Model m;
    std::vector<CellStore> snaps;
    std::vector<Model> snap_models;
    CellStore before;  // the store and its model a step earlier
    Model before_model;
    // Rows near the top and, in some sequences, near the grid's end.
    const uint32_t base = seq % 3 == 2 ? kLastRow - 400 : 0;
    const auto row = [&] { return base + pick(400); };
    // Half the sequences start from a table read whole, its bands keeping
    // their rows' columns once.
    if (seq % 2 == 1) {
      StoreBuilder read(s);
      for (uint32_t r = base + 20; r < base + 330; ++r)
        for (uint32_t c = 1; c < 6; ++c) {
          read.set(r, c, num(r * 10.0 + c));
          m[{r, c}] = r * 10.0 + c;
        }
      read.flush();
      before = s;
      before_model = m;
    }
    for (int step = 0; step < 150; ++step) {
      const uint32_t op = pick(10);
      if (op <= 2) {
        for (int i = 0, n = 1 + static_cast<int>(pick(40)); i < n; ++i) {
          const CellRef p{row(), pick(10)};
          const double v = step * 100.0 + i;
          Cell c = num(v);
          if (pick(5) == 0) {
            c.formula = quarn_model::FormulaRef::make(Formula::make("1"));
            c.value = Value::number(v);
          }
          s.set(p.row, p.col, std::move(c));
          m[p] = v;
        }
      } else if (op == 3) {
        for (int i = 0; i < 10; ++i) {
          const CellRef p{row(), pick(10)};
          s.remove(p.row, p.col);
          m.erase(p);
        }
      } else if (op <= 5) {
        // An insert or delete of rows, often at a band edge.
        const uint32_t at = pick(2) ? base + 64 * (1 + pick(6)) - 1 + pick(3) : row();
        constexpr int64_t kBy[] = {1, 2, 3, 63, 64, 65, 200, -1, -3, -64, -65};
        int64_t by = kBy[pick(std::size(kBy))];
        if (pick(8) == 0) by = int64_t{kLastRow};  // everything at or past the line leaves the grid
        if (by < 0) {
          // A deletion: the deleted rows go first, the rest moves up.
          const uint32_t from = static_cast<uint32_t>(std::max<int64_t>(0, int64_t{at} + by));
          if (from < at) s.take_range({{from, 0}, {at - 1, kLastCol}});
          std::erase_if(m, [&](const auto& e) { return e.first.row >= from && e.first.row < at; });
        }
        s.shift_rows(at, by);
        m = shifted(m, true, 0, kLastCol, at, by);
      } else if (op == 6) {
        const uint32_t at = pick(12);
        const int64_t by = pick(4) == 0 ? int64_t{kLastCol} : int64_t{pick(7)} - 3;
        if (pick(2)) {
          s.shift_cols(at, by);
          m = shifted(m, false, 0, kLastRow, at, by);
        } else {
          const uint32_t r1 = row(), r2 = row();
          s.shift_cols_in_rows(r1, r2, at, by);
          m = shifted(m, false, std::min(r1, r2), std::max(r1, r2), at, by);
        }
      } else if (op == 7) {
        const uint32_t c1 = pick(10), c2 = pick(10), at = row();
        const int64_t by = int64_t{pick(130)} - 65;
        s.shift_rows_in_cols(c1, c2, at, by);
        m = shifted(m, true, std::min(c1, c2), std::max(c1, c2), at, by);
      } else if (op == 8) {
        // Rows of a block reordered within some columns.
        const uint32_t first = row(), height = 1 + pick(std::min<uint32_t>(150, base + 400 - first));
        const uint32_t c0 = pick(10), c1 = c0 + pick(10);
        std::vector<uint32_t> from(height);
        for (uint32_t i = 0; i < height; ++i) from[i] = pick(5) == 0 ? CellStore::kNoRow : first + i;
        std::shuffle(from.begin(), from.end(), rng);
        s.move_rows(first, from, c0, c1);
        Model out;
        for (const auto& [p, v] : m)
          if (p.row < first || p.row >= first + height || p.col < c0 || p.col > c1) out[p] = v;
        for (uint32_t i = 0; i < height; ++i) {
          if (from[i] == CellStore::kNoRow) continue;
          for (auto it = m.lower_bound({from[i], c0}); it != m.end() && it->first.row == from[i] && it->first.col <= c1;
               ++it)
            out[{first + i, it->first.col}] = it->second;
        }
        m = std::move(out);
      } else {
        // A block of cells written over what is stored, some removing.
        const uint32_t r0 = row(), c0 = pick(10);
        StoreBuilder b(s, StoreBuilder::Existing::ByBand);
        for (uint32_t r = r0; r < std::min(r0 + 1 + pick(140), kLastRow + 1); ++r)
          for (uint32_t c = c0; c < c0 + 3; ++c) {
            if (pick(4) == 0) {
              b.set(r, c, Cell());
              m.erase({r, c});
            } else {
              const double v = step * 1000.0 + r;
              b.set(r, c, num(v));
              m[{r, c}] = v;
            }
          }
        b.flush();
      }
      if (pick(4) == 0) {
        snaps.push_back(s);
        snap_models.push_back(m);
      }
      expect_invariants(s);
      ASSERT_EQ(model_of(s), m) << "sequence " << seq << " step " << step << " op " << op;
      // Point reads, hits and misses, and a cursor walking the cells in order.
      quarn_model::CellCursor cursor(s);
      for (const auto& [p, v] : m) {
        const Cell* c = cursor.get(p.row, p.col);
        ASSERT_TRUE(c != nullptr && c->value.as_number() == v) << "sequence " << seq << " step " << step;
      }
      for (int k = 0; k < 40; ++k) {
        const CellRef p{row(), pick(12)};
        ASSERT_EQ(s.get(p.row, p.col) != nullptr, m.contains(p)) << "sequence " << seq << " step " << step;
      }
      // The cells that changed against the step before: every position
      // whose value changed, and only positions whose cells differ.
      {
        std::vector<CellRef> got = s.diff(before);
        std::ranges::sort(got);
        ASSERT_EQ(std::ranges::adjacent_find(got), got.end());
        for (const CellRef p : got) {
          const Cell *now = s.get(p.row, p.col), *was = before.get(p.row, p.col);
          ASSERT_FALSE(now && was && *now == *was) << "sequence " << seq << " step " << step;
        }
        const auto changed = [&](const CellRef& p) {
          const auto a = m.find(p), b = before_model.find(p);
          return (a == m.end()) != (b == before_model.end()) || (a != m.end() && a->second != b->second);
        };
        for (const Model* side : {&m, &before_model})
          for (const auto& [p, v] : *side) {
            if (changed(p)) {
              ASSERT_TRUE(std::ranges::binary_search(got, p)) << "sequence " << seq << " step " << step;
            }
          }
        before = s;
        before_model = m;
      }
      ASSERT_EQ(positions(s).size(), m.size());
      ASSERT_TRUE(std::ranges::is_sorted(positions(s))) << "sequence " << seq << " step " << step;
      ASSERT_EQ(s.used_range(), used_of(m)) << "sequence " << seq << " step " << step << " op " << op;
    }
    for (std::size_t i = 0; i < snaps.size(); ++i) ASSERT_EQ(model_of(snaps[i]), snap_models[i]);
  }
}

}  // namespace
}  // namespace store_test
