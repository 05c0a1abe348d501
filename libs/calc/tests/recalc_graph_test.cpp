// The dependency graph: classification of areas, reverse lookups, removal
// and revival before settling, and a randomized comparison with a plain
// scan of every registered area.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "calc/recalc/graph.h"

namespace recalc_graph_test {
namespace {

using quarn_calc::Area;
using quarn_calc::recalc::CellKey;
using quarn_calc::recalc::Graph;
using quarn_calc::recalc::Node;
using quarn_core::CellRef;
using quarn_core::RangeRef;

CellKey key(uint32_t row, uint32_t col, std::size_t sheet = 0) { return {sheet, {row, col}}; }
Area area(uint32_t r1, uint32_t c1, uint32_t r2, uint32_t c2, std::size_t sheet = 0) {
  return Area{RangeRef::make({r1, c1}, {r2, c2}), sheet};
}
std::vector<CellKey> deps_of(const Graph& g, uint32_t row, uint32_t col, std::size_t sheet = 0) {
  std::vector<CellKey> out;
  g.dependents(sheet, row, col, out);
  return out;
}

// The readers of a cell, sorted and without repeats, as the graph answers
// and as a scan of every registered area finds them.
std::vector<CellKey> sorted_deps_of(const Graph& g, CellRef p, std::size_t sheet) {
  auto got = deps_of(g, p.row, p.col, sheet);
  std::sort(got.begin(), got.end());
  got.erase(std::unique(got.begin(), got.end()), got.end());
  return got;
}
std::vector<CellKey> readers_by_scan(const Graph& g, CellRef p, std::size_t sheet) {
  std::vector<CellKey> want;
  for (const CellKey& k : g.node_keys())
    for (const Area& a : g.precedents_of(k))
      if (a.sheet == sheet && a.range.contains(p)) {
        want.push_back(k);
        break;
      }
  std::sort(want.begin(), want.end());
  return want;
}

TEST(RecalcGraph, ClassifiesAreasByShape) {
  struct Case {
    const char* what;
    Area a;
    std::size_t cells, columns, wides;
  };
  const Case cases[] = {
      {"one cell", area(0, 0, 0, 0), 1, 0, 0},
      {"A1:A10", area(0, 0, 9, 0), 0, 1, 0},
      {"A1:BL1, 64 columns", area(0, 0, 0, 63), 0, 64, 0},
      {"A1:BM1, 65 columns", area(0, 0, 0, 64), 0, 0, 1},
      {"whole row", Area{RangeRef::rows(4, 4), 0}, 0, 0, 1},
      {"whole column", Area{RangeRef::cols(2, 2), 0}, 0, 1, 0},
  };
  for (const Case& c : cases) {
    auto e = Graph::entries({c.a});
    EXPECT_EQ(e.cells.size(), c.cells) << c.what;
    EXPECT_EQ(e.columns.size(), c.columns) << c.what;
    EXPECT_EQ(e.wides.size(), c.wides) << c.what;
  }
  auto col = Graph::entries({Area{RangeRef::cols(2, 2), 0}});
  EXPECT_EQ(col.columns[0].first_row, 0u);
  EXPECT_EQ(col.columns[0].last_row, quarn_core::addr::kLastRow);
}

TEST(RecalcGraph, FindsReadersOfCellsAndRanges) {
  Graph g;
  g.insert(key(0, 5), Node{{area(0, 0, 9, 0)}, false});                  // F1 reads A1:A10
  g.insert(key(1, 5), Node{{area(0, 0, 0, 0), area(0, 0, 2, 0)}, false});  // F2 reads A1 and A1:A3
  g.insert(key(2, 5), Node{{area(0, 0, 0, 0), area(0, 0, 0, 0)}, false});  // F3 reads A1 twice
  g.insert(key(3, 5), Node{{Area{RangeRef::rows(0, 0), 0}}, false});     // F4 reads row 1
  g.settle();

  auto a5 = deps_of(g, 4, 0);
  EXPECT_EQ(std::count(a5.begin(), a5.end(), key(0, 5)), 1);
  EXPECT_TRUE(deps_of(g, 10, 0).empty());

  auto a1 = deps_of(g, 0, 0);
  EXPECT_EQ(std::count(a1.begin(), a1.end(), key(1, 5)), 2);  // once per form that matches
  EXPECT_EQ(std::count(a1.begin(), a1.end(), key(2, 5)), 1);  // a repeated area counts once
  EXPECT_EQ(std::count(a1.begin(), a1.end(), key(3, 5)), 1);
  auto a2 = deps_of(g, 1, 0);
  EXPECT_EQ(std::count(a2.begin(), a2.end(), key(1, 5)), 1);
  EXPECT_EQ(std::count(a2.begin(), a2.end(), key(2, 5)), 0);

  // Row 1 is read by F4 in every column, on its own sheet only.
  EXPECT_EQ(deps_of(g, 0, 16000), std::vector<CellKey>{key(3, 5)});
  EXPECT_TRUE(deps_of(g, 0, 0, 1).empty());

  std::vector<CellKey> all;
  g.dependents_of_range(0, RangeRef::all(), all);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  EXPECT_EQ(all, (std::vector<CellKey>{key(0, 5), key(1, 5), key(2, 5), key(3, 5)}));

  EXPECT_EQ(g.precedents_of(key(2, 5)).size(), 2u);  // duplicates as registered
  EXPECT_TRUE(g.precedents_of(key(9, 9)).empty());
}

TEST(RecalcGraph, RemovalAndRevivalBeforeSettling) {
  Graph g;
  g.insert(key(0, 1), Node{{area(0, 0, 0, 0), area(0, 0, 5, 0), area(0, 0, 0, 100)}, true});
  g.settle();
  g.remove(key(0, 1));
  EXPECT_TRUE(deps_of(g, 0, 0).empty());
  EXPECT_FALSE(g.has_cell_readers(key(0, 0)));
  EXPECT_FALSE(g.volatile_cells.contains(key(0, 1)));
  g.insert(key(0, 1), Node{{area(0, 0, 0, 0), area(0, 0, 5, 0), area(0, 0, 0, 100)}, false});
  auto d = deps_of(g, 0, 0);
  EXPECT_EQ(d.size(), 3u);  // revived, not duplicated
  g.settle();
  EXPECT_EQ(deps_of(g, 0, 0).size(), 3u);
  g.remove(key(0, 1));
  g.settle();
  EXPECT_TRUE(g.column_intervals.empty());
  EXPECT_TRUE(g.wide_intervals.empty());
  g.remove(key(7, 7));  // unregistered: nothing happens
  EXPECT_EQ(g.node_count(), 0u);
}

// Thousands of readers of one cell, most of them removed and some entered
// again: the answers stay exact while stale entries pile up and while the
// pools are compacted.
TEST(RecalcGraph, ManyReadersOfOneCellComeAndGo) {
  Graph g;
  constexpr uint32_t n = 20'000;
  for (uint32_t r = 0; r < n; ++r) g.insert(key(r, 1), Node{{area(0, 0, 0, 0), area(r, 2, r + 3, 2)}, false});
  g.settle();
  EXPECT_EQ(deps_of(g, 0, 0).size(), n);
  for (uint32_t r = 0; r < n; ++r)
    if (r % 10 != 0) g.remove(key(r, 1));
  g.settle();
  auto left = deps_of(g, 0, 0);
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), n / 10);
  for (uint32_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i], key(10 * i, 1));
  EXPECT_EQ(deps_of(g, 12, 2), std::vector<CellKey>{key(10, 1)});  // rows 10..13 of C
  for (uint32_t r = 1; r < n; r += 10) g.insert(key(r, 1), Node{{area(0, 0, 0, 0)}, false});
  g.settle();
  EXPECT_EQ(deps_of(g, 0, 0).size(), 2 * (n / 10));
  EXPECT_EQ(g.precedents_of(key(20, 1)).size(), 2u);
  EXPECT_EQ(g.precedents_of(key(21, 1)).size(), 1u);
  EXPECT_TRUE(g.precedents_of(key(22, 1)).empty());
  EXPECT_EQ(g.node_count(), 2 * (n / 10));
}

// Random inserts, re-inserts and removals with occasional settling; every
// answer is compared with a scan over the registered areas, and a walk that
// reaches each cell once finds what a breadth-first search over
// Graph::dependents finds.
TEST(RecalcGraph, RandomizedAgainstScan) {
  std::mt19937 rng(20261215);
  Graph g;
  auto rand_u = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto random_area = [&]() {
    uint32_t r1 = rand_u(200), c1 = rand_u(150);
    switch (rand_u(4)) {
      case 0: return area(r1, c1, r1, c1);
      case 1: return area(r1, c1, r1 + rand_u(40), c1 + rand_u(8));
      case 2: return area(r1, c1, r1 + rand_u(20), c1 + 60 + rand_u(80));
      default: return Area{RangeRef::cols(c1, c1 + rand_u(3)), rand_u(2)};
    }
  };
  for (int step = 0; step < 3000; ++step) {
    CellKey f = key(rand_u(60), 200 + rand_u(4), rand_u(2));
    if (rand_u(4) == 0) {
      g.remove(f);
    } else {
      std::vector<Area> areas;
      for (uint32_t i = 0, n = 1 + rand_u(3); i < n; ++i) areas.push_back(random_area());
      g.insert(f, Node{areas, false});
    }
    if (rand_u(10) == 0) g.settle();
    if (step % 50 != 0) continue;
    for (int q = 0; q < 40; ++q) {
      std::size_t s = rand_u(2);
      CellRef p{rand_u(260), rand_u(240)};
      const auto got = sorted_deps_of(g, p, s);
      const auto want = readers_by_scan(g, p, s);
      ASSERT_EQ(got, want) << "step " << step;

      RangeRef r = RangeRef::make(p, {p.row + rand_u(30), p.col + rand_u(90)});
      std::vector<CellKey> rgot;
      g.dependents_of_range(s, r, rgot);
      std::sort(rgot.begin(), rgot.end());
      rgot.erase(std::unique(rgot.begin(), rgot.end()), rgot.end());
      std::vector<CellKey> rwant;
      for (const CellKey& k : g.node_keys())
        for (const Area& a : g.precedents_of(k))
          if (a.sheet == s && RangeRef::intersection(a.range, r)) {
            rwant.push_back(k);
            break;
          }
      std::sort(rwant.begin(), rwant.end());
      ASSERT_EQ(rgot, rwant) << "range step " << step;
    }
    std::vector<CellKey> seeds;
    for (int i = 0; i < 3; ++i) seeds.push_back(key(rand_u(260), rand_u(240), rand_u(2)));
    seeds.push_back(f);
    std::set<CellKey> seen;
    std::vector<CellKey> queue;
    auto add_all = [&](const CellKey& from) {
      std::vector<CellKey> d;
      g.dependents(from.sheet, from.cell.row, from.cell.col, d);
      for (const CellKey& k : d)
        if (seen.insert(k).second) queue.push_back(k);
    };
    for (const CellKey& sd : seeds) {
      if (g.has_node(sd) && seen.insert(sd).second) queue.push_back(sd);
      add_all(sd);
    }
    for (std::size_t i = 0; i < queue.size(); ++i) add_all(queue[i]);
    const std::vector<CellKey> bfs(seen.begin(), seen.end());
    Graph::Reach reach(g);
    std::vector<CellKey> walked;
    for (const CellKey& sd : seeds) {
      if (reach.reach(sd)) walked.push_back(sd);
      reach.dependents(sd, [&](const CellKey& k) { walked.push_back(k); });
    }
    for (std::size_t i = 0; i < walked.size(); ++i)
      reach.dependents(walked[i], [&](const CellKey& k) { walked.push_back(k); });
    const std::size_t found = walked.size();
    std::sort(walked.begin(), walked.end());
    walked.erase(std::unique(walked.begin(), walked.end()), walked.end());
    ASSERT_EQ(walked.size(), found) << "each cell once, step " << step;
    ASSERT_EQ(walked, bfs) << "walk step " << step;
  }
}

// Runs of same-shape formulas down a column (each reading a few columns of
// its own row, a rectangle from a fixed top to its row, or the cell above)
// mixed with odd cells, registered without settling in between, then
// continued in the graph moved elsewhere and in the emptied one: both
// answer as a scan of the registered areas does, so no index a run used is
// lost or shared.
TEST(RecalcGraph, RunsOfOneShapeAgainstScan) {
  std::mt19937 rng(20261216);
  auto rand_u = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  auto shaped = [&](uint32_t shape, uint32_t row, uint32_t col0) {
    switch (shape) {
      case 0: return std::vector<Area>{area(row, col0, row, col0 + 9)};
      case 1: return std::vector<Area>{area(0, col0, row, col0)};
      case 2: return std::vector<Area>{area(row == 0 ? 0 : row - 1, col0, row == 0 ? 0 : row - 1, col0)};
      default: return std::vector<Area>{area(row, col0, row, col0), area(0, col0 + 1, 99, col0 + 70, rand_u(2))};
    }
  };
  auto check = [&](const Graph& g, int round) {
    for (int q = 0; q < 60; ++q) {
      const std::size_t s = rand_u(2);
      const CellRef p{rand_u(130), rand_u(90)};
      const auto got = sorted_deps_of(g, p, s);
      const auto want = readers_by_scan(g, p, s);
      ASSERT_EQ(got, want) << "round " << round;
    }
  };
  for (int round = 0; round < 20; ++round) {
    Graph g;
    auto add_runs = [&](Graph& into) {
      for (int run = 0; run < 6; ++run) {
        const uint32_t shape = rand_u(4), col = 40 + rand_u(20), col0 = rand_u(20), top = rand_u(60);
        for (uint32_t r = top, n = 1 + rand_u(60); r < top + n; ++r)
          into.insert(key(r, col), Node{shaped(shape, r, col0), false});
        const uint32_t odd = rand_u(100);
        into.insert(key(odd, 30 + rand_u(10)), Node{{area(odd, rand_u(30), odd + rand_u(5), 30)}, false});
        if (rand_u(3) == 0) into.remove(key(top, col));
      }
    };
    add_runs(g);
    Graph h = std::move(g);
    g = Graph();
    add_runs(h);
    add_runs(g);
    // Moved back and forth: neither side keeps an index of the other.
    Graph k = std::move(h);
    h = std::move(k);
    add_runs(h);
    check(g, round);
    check(h, round);
    g.settle();
    h.settle();
    check(g, round);
    check(h, round);
  }
}

}  // namespace

namespace {

// The paged cell map against an ordered map: keys in runs and scattered,
// pages emptied and taken again, on two sheets.
TEST(RecalcCellMap, MatchesAnOrderedMap) {
  quarn_calc::recalc::CellMap<int> m;
  std::map<CellKey, int> want;
  std::mt19937 rng(7);
  auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  for (int step = 0; step < 20000; ++step) {
    const CellKey k{pick(2), {pick(4) == 0 ? pick(1u << 20) : pick(200), pick(5)}};
    switch (pick(4)) {
      case 0:
      case 1: {
        bool fresh = false;
        m.get(k, &fresh) = step;
        ASSERT_EQ(fresh, !want.contains(k));
        want[k] = step;
        break;
      }
      case 2:
        m.erase(k);
        want.erase(k);
        break;
      default: {
        const int* v = m.find(k);
        auto it = want.find(k);
        ASSERT_EQ(v != nullptr, it != want.end());
        if (v) {
          ASSERT_EQ(*v, it->second);
        }
      }
    }
  }
  EXPECT_EQ(m.size(), want.size());
  std::map<CellKey, int> seen;
  m.for_each([&](const CellKey& k, int v) { seen.emplace(k, v); });
  EXPECT_EQ(seen, want);
  for (const auto& [k, v] : want) m.erase(k);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.find(want.begin()->first), nullptr);
}

}  // namespace
}  // namespace recalc_graph_test
