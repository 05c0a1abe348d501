#pragma once
// Shared by the feature-record tests: edits a valid JSON text at random and
// reads it back; every outcome is either a clean error or a record that
// survives its own round trip.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "core/json.h"

namespace quarn_model::testing {

inline constexpr std::string_view kMangleBytes = "{}[],:\"\\0123456789.eE+-ntrufalsAB \xff\xc3";
// With "=" too, for records that carry base64 text.
inline constexpr std::string_view kMangleBytesB64 = "{}[],:\"\\0123456789.eE+-ntrufalsAB= \xff\xc3";

template <class T>
void read_mangled(const std::string& valid, unsigned seed, int rounds, std::string_view bytes = kMangleBytes) {
  namespace json = quarn_core::json;
  std::mt19937 rng(seed);
  for (int i = 0; i < rounds; ++i) {
    std::string t = valid;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t pos = rng() % (t.size() + 1);
      const char c = bytes[rng() % bytes.size()];
      switch (rng() % 3) {
        case 0:
          if (pos < t.size()) t[pos] = c;
          break;
        case 1:
          if (pos < t.size()) t.erase(pos, 1);
          break;
        default: t.insert(pos, 1, c); break;
      }
    }
    auto r = json::from_text<T>(t);
    if (!r) {
      EXPECT_FALSE(r.error().message.empty()) << t;
      continue;
    }
    auto again = json::from_text<T>(json::to_text(*r));
    ASSERT_TRUE(again) << t << " -> " << again.error().text();
    EXPECT_EQ(*again, *r) << t;
  }
}

}  // namespace quarn_model::testing
