// The engine's flat hash map and set against the standard containers:
// random insertions, replacements and erasures (which shift entries back
// inside their probe runs), lookups, iteration and copies.

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "calc/recalc/key.h"

namespace recalc_key_test {
namespace {

using quarn_calc::recalc::CellKey;
using quarn_calc::recalc::KeyMap;
using quarn_calc::recalc::KeySet;

TEST(RecalcKeyTable, RandomizedAgainstStdMap) {
  std::mt19937 rng(7);
  KeyMap<std::string> map;
  KeySet set;
  std::map<CellKey, std::string> want;
  auto random_key = [&] {
    // A narrow key space, so that runs form and erasures meet them.
    return CellKey{rng() % 2, {static_cast<uint32_t>(rng() % 300), static_cast<uint32_t>(rng() % 7)}};
  };
  for (int step = 0; step < 40'000; ++step) {
    const CellKey k = random_key();
    switch (rng() % 4) {
      case 0:
      case 1: {
        const std::string v = std::to_string(step);
        map.insert_or_assign(k, v);
        set.insert(k);
        want[k] = v;
        break;
      }
      case 2:
        ASSERT_EQ(map.erase(k), want.erase(k));
        set.erase(k);
        break;
      default: {
        auto it = map.find(k);
        auto w = want.find(k);
        ASSERT_EQ(it == map.end(), w == want.end());
        if (w != want.end()) {
          ASSERT_EQ(it->second, w->second);
          ASSERT_TRUE(set.contains(k));
        }
        break;
      }
    }
    ASSERT_EQ(map.size(), want.size());
    ASSERT_EQ(set.size(), want.size());
    if (step % 5'000 != 0) continue;
    std::map<CellKey, std::string> seen;
    for (const auto& [key, value] : map) ASSERT_TRUE(seen.emplace(key, value).second);
    ASSERT_EQ(seen, want);
    const KeySet copy = set;
    std::set<CellKey> keys(copy.begin(), copy.end());
    ASSERT_EQ(keys.size(), want.size());
    for (const auto& [key, value] : want) ASSERT_TRUE(keys.contains(key));
  }
  // try_emplace keeps what is there; operator[] adds a default.
  const CellKey k{0, {1000, 1}};
  EXPECT_TRUE(map.try_emplace(k, "a").second);
  EXPECT_FALSE(map.try_emplace(k, "b").second);
  EXPECT_EQ(map[k], "a");
  const CellKey other{3, {0, 0}};
  EXPECT_EQ(map[other], "");
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
}

}  // namespace
}  // namespace recalc_key_test
