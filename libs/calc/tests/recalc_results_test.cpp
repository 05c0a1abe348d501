// Results against a plain hash map: random passes lay out columns dense
// and sparse, then insert, overwrite, erase and find cells inside and
// outside the laid-out ones, and ask which cells the pass listed.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "calc/recalc/results.h"

namespace recalc_results_test {
namespace {

using quarn_calc::recalc::CellKey;
using quarn_calc::recalc::KeyMap;
using quarn_calc::recalc::Results;
using quarn_core::Value;

TEST(RecalcResults, MatchesAHashMap) {
  std::mt19937 rng(20261217);
  const auto below = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
  Results results;
  for (int round = 0; round < 120; ++round) {
    // Each column gets cells at a density of its own, some too sparse to
    // lay out; the pass lists them row by row.
    std::vector<CellKey> listed;
    for (std::size_t sheet = 0; sheet < 2; ++sheet)
      for (uint32_t col = 0; col < 5; ++col) {
        const uint32_t step = 1 + below(6) * below(6);
        for (uint32_t row = below(40); row < 200; row += 1 + below(step)) listed.push_back({sheet, {row, col}});
      }
    std::sort(listed.begin(), listed.end());
    KeyMap<Value> model;
    // Every other laid-out pass notes its keys as its own cells.
    const bool noted = round % 2 == 0;
    if (round % 4 == 3)
      results.clear_for(listed.size());
    else
      results.lay_out(listed, noted);
    ASSERT_TRUE(results.empty());
    const auto any_key = [&]() -> CellKey {
      if (!listed.empty() && below(4) != 0) return listed[below(static_cast<uint32_t>(listed.size()))];
      return {below(3), {below(260), below(7)}};
    };
    for (int op = 0; op < 400; ++op) {
      const CellKey k = any_key();
      if (below(3) == 0) {
        results.erase(k);
        model.erase(k);
      } else {
        const Value v = Value::number(op);
        results.insert_or_assign(k, v);
        model.insert_or_assign(k, v);
      }
      const CellKey probe = any_key();
      const auto it = model.find(probe);
      const Value* got = results.find(probe);
      ASSERT_EQ(got != nullptr, it != model.end()) << "round " << round << " op " << op;
      if (got) {
        ASSERT_TRUE(got->eq(it->second)) << "round " << round << " op " << op;
      }
      ASSERT_EQ(results.size(), model.size()) << "round " << round << " op " << op;
      const bool among = noted && std::binary_search(listed.begin(), listed.end(), probe);
      ASSERT_EQ(results.listed(probe), among) << "round " << round << " op " << op;
    }
    results.clear();
    ASSERT_TRUE(results.empty());
  }
}

}  // namespace
}  // namespace recalc_results_test
