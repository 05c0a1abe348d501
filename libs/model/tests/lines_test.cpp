// Row and column information in runs: the runs stay disjoint, merged and
// free of default entries whatever is assigned or changed, they agree with
// a line-by-line model, and the sheet's geometry walks them as it would
// walk every line.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "model/lines.h"
#include "model/sheet.h"

namespace lines_test {
namespace {

using quarn_model::LineInfo;
using quarn_model::lines::LineMap;
using LineRun = quarn_model::lines::Run;
using quarn_model::sheet::line_at;
using quarn_model::sheet::line_size;
using quarn_model::sheet::line_start;

LineInfo sized(float s) {
  LineInfo l;
  l.size = s;
  return l;
}

std::vector<LineRun> runs_of(const LineMap& m) { return {m.begin(), m.end()}; }

// The runs are ascending, disjoint, never default, and no two neighbours
// could be one run.
void expect_canonical(const LineMap& m) {
  const LineRun* prev = nullptr;
  for (const LineRun& r : m) {
    EXPECT_LE(r.first, r.last);
    EXPECT_NE(r.info, LineInfo{});
    if (prev) {
      EXPECT_LT(prev->last, r.first);
      EXPECT_FALSE(prev->last + 1 == r.first && prev->info == r.info) << "runs at " << prev->first << " and " << r.first;
    }
    prev = &r;
  }
}

TEST(LineMap, AssignSplitsAndJoins) {
  LineMap m;
  m.assign(0, 16383, sized(70));
  EXPECT_EQ(runs_of(m), (std::vector<LineRun>{{0, 16383, sized(70)}}));
  // A change in the middle cuts the run in three; putting it back joins them.
  m.update(10, 12, [](LineInfo& l) { l.hidden = true; });
  ASSERT_EQ(m.size(), 3u);
  EXPECT_TRUE(m.get(11).hidden);
  EXPECT_EQ(m.get(11).size, 70.0f);
  EXPECT_FALSE(m.get(13).hidden);
  m.update(10, 12, [](LineInfo& l) { l.hidden = false; });
  EXPECT_EQ(runs_of(m), (std::vector<LineRun>{{0, 16383, sized(70)}}));
  // Clearing leaves a gap that reads as the default.
  m.erase(100, 199);
  EXPECT_EQ(runs_of(m), (std::vector<LineRun>{{0, 99, sized(70)}, {200, 16383, sized(70)}}));
  EXPECT_FALSE(m.find(150));
  EXPECT_EQ(m.get(150), LineInfo{});
  // An update over the gap reaches its lines too, once per stretch.
  int calls = 0;
  m.update(50, 250, [&](LineInfo& l) {
    ++calls;
    l.style = 3;
  });
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(m.get(150).style, 3u);
  EXPECT_FALSE(m.get(150).size);
  EXPECT_EQ(m.get(50).size, 70.0f);
  expect_canonical(m);
  // Single lines next to equal ones join them; the last index is usable.
  LineMap e;
  e.set(4, sized(9));
  e.set(6, sized(9));
  e.set(5, sized(9));
  EXPECT_EQ(runs_of(e), (std::vector<LineRun>{{4, 6, sized(9)}}));
  e.assign(UINT32_MAX - 1, UINT32_MAX, sized(1));
  EXPECT_EQ(e.get(UINT32_MAX).size, 1.0f);
  e.erase(UINT32_MAX, UINT32_MAX);
  EXPECT_FALSE(e.find(UINT32_MAX));
  e.assign(7, 3, sized(2));  // backwards: nothing
  EXPECT_EQ(e.size(), 2u);
  // The handle stores its line when the statement ends.
  e.edit(5)->hidden = true;
  EXPECT_EQ(e.size(), 4u);
  EXPECT_TRUE(e.get(5).hidden);
}

TEST(LineMap, OverlappingGivesWholeRuns) {
  LineMap m;
  m.assign(2, 5, sized(1));
  m.assign(8, 9, sized(2));
  m.assign(20, 30, sized(3));
  auto firsts = [&](std::uint32_t a, std::uint32_t b) {
    std::vector<std::uint32_t> out;
    for (const LineRun& r : m.overlapping(a, b)) out.push_back(r.first);
    return out;
  };
  EXPECT_EQ(firsts(0, 100), (std::vector<std::uint32_t>{2, 8, 20}));
  EXPECT_EQ(firsts(5, 8), (std::vector<std::uint32_t>{2, 8}));
  EXPECT_EQ(firsts(6, 7), (std::vector<std::uint32_t>{}));
  EXPECT_EQ(firsts(25, 25), (std::vector<std::uint32_t>{20}));
  EXPECT_EQ(firsts(31, UINT32_MAX), (std::vector<std::uint32_t>{}));
  EXPECT_TRUE(m.overlapping(9, 8).empty());
}

// Random assignments, updates and line shifts over a small range agree with a model
// that holds every line, and the runs stay canonical; equal contents give
// equal maps whatever order built them.
TEST(LineMap, AgreesWithALineByLineModel) {
  std::mt19937 rng(20260517);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  constexpr std::uint32_t kLines = 64;
  for (int round = 0; round < 300; ++round) {
    LineMap m;
    std::vector<LineInfo> model(kLines);
    for (int step = 0; step < 20; ++step) {
      const std::uint32_t a = pick(kLines), b = std::min(kLines - 1, a + pick(12));
      LineInfo info;
      if (pick(3) == 0) info.size = static_cast<float>(pick(3) * 10);
      info.hidden = pick(3) == 0;
      info.outline = static_cast<std::uint8_t>(pick(2));
      // A copy shares the runs and keeps them whatever the map does next.
      const LineMap copy = m;
      const std::vector<LineRun> copied = runs_of(m);
      switch (pick(5)) {
        case 3:
        case 4: {
          // Lines inserted (pushed past the end and dropped) or deleted.
          const bool inserting = pick(2) == 0;
          const std::uint32_t count = 1 + pick(8);
          m.shift(a, count, inserting, kLines);
          std::vector<LineInfo> next(kLines);
          for (std::uint32_t i = 0; i < kLines; ++i) {
            const std::uint64_t from = i < a ? i : inserting ? (i < a + count ? kLines : i - count) : i + count;
            if (from < kLines) next[i] = model[from];
          }
          model = std::move(next);
          break;
        }
        case 0:
          m.assign(a, b, info);
          for (std::uint32_t i = a; i <= b; ++i) model[i] = info;
          break;
        case 1:
          m.update(a, b, [&](LineInfo& l) { l.hidden = !l.hidden; });
          for (std::uint32_t i = a; i <= b; ++i) model[i].hidden = !model[i].hidden;
          break;
        default:
          m.erase(a, b);
          for (std::uint32_t i = a; i <= b; ++i) model[i] = LineInfo{};
      }
      expect_canonical(m);
      ASSERT_EQ(runs_of(copy), copied) << "round " << round << " step " << step;
    }
    LineMap rebuilt;
    for (std::uint32_t i = kLines; i-- > 0;) rebuilt.set(i, model[i]);
    EXPECT_EQ(m, rebuilt) << "round " << round;
    double start = 0;
    for (std::uint32_t i = 0; i < kLines; ++i) {
      ASSERT_EQ(m.get(i), model[i]) << "round " << round << " line " << i;
      const float size = model[i].hidden ? 0.0f : model[i].size.value_or(20.0f);
      EXPECT_EQ(line_size(m, i, 20.0f), size);
      EXPECT_DOUBLE_EQ(line_start(m, i, 20.0f), start) << "round " << round << " line " << i;
      // The middle of a line that has height lies on it.
      if (size > 0) {
        EXPECT_EQ(line_at(m, start + size / 2, 20.0, 1000), i) << "round " << round;
      }
      start += size;
    }
  }
}

// Runs written over a stretch in one pass leave the map as writing each
// line would, joined with equal neighbours outside the stretch; runs out
// of order or outside it are skipped.
TEST(LineMap, AssignRunsAgreesWithTheLines) {
  std::mt19937 rng(20261216);
  auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
  constexpr std::uint32_t kLines = 48;
  const auto info_of = [&] {
    LineInfo l;
    l.hidden = pick(2) == 0;
    if (pick(3) == 0) l.size = 10;
    return l;
  };
  for (int round = 0; round < 400; ++round) {
    LineMap m;
    std::vector<LineInfo> model(kLines);
    for (int step = 0; step < 6; ++step) {
      const std::uint32_t a = pick(kLines), b = std::min(kLines - 1, a + pick(10));
      const LineInfo l = info_of();
      m.assign(a, b, l);
      for (std::uint32_t i = a; i <= b; ++i) model[i] = l;
    }
    const std::uint32_t first = pick(kLines), last = std::min(kLines - 1, first + pick(24));
    for (std::uint32_t i = first; i <= last; ++i) model[i] = LineInfo{};
    std::vector<LineRun> runs;
    for (std::uint32_t at = first + pick(3); at <= last; at += 1 + pick(3)) {
      const std::uint32_t end = std::min(last, at + pick(4));
      runs.push_back({at, end, pick(4) == 0 ? LineInfo{} : info_of()});
      for (std::uint32_t i = at; i <= end; ++i) model[i] = runs.back().info;
      at = end;
    }
    if (pick(4) == 0 && !runs.empty()) runs.push_back(runs.front());                 // out of order
    if (pick(4) == 0 && last + 1 < kLines) runs.push_back({last, last + 1, info_of()});  // beyond the stretch
    m.assign_runs(first, last, runs);
    expect_canonical(m);
    for (std::uint32_t i = 0; i < kLines; ++i) ASSERT_EQ(m.get(i), model[i]) << "round " << round << " line " << i;
  }
}

// A run of every column sizes the sheet as 16,384 entries would.
TEST(LineMap, GeometryOverALongRun) {
  quarn_model::Sheet s("S");
  s.cols.assign(0, 16383, sized(70));
  s.cols.update(1, 1, [](LineInfo& l) { l.hidden = true; });
  EXPECT_EQ(s.cols.size(), 3u);
  EXPECT_EQ(s.col_left(16383), 70.0 * 16382);
  EXPECT_EQ(s.col_at(70.0 * 16382 + 1), 16383u);
  EXPECT_EQ(s.col_at(70.0 * 5000 + 69.5), 5001u);
  EXPECT_EQ(s.col_width(1), 0.0f);
  EXPECT_EQ(s.col_at(70.0), 2u);  // the hidden column holds no offset
}

}  // namespace
}  // namespace lines_test
