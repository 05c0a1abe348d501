#pragma once
// The CSV texts of the CSV benchmarks, made once per executable: a
// 1,000,000-row file of orders (an id, an ISO date, one of 50 regions, an
// amount with cents, one of 50,000 customers; about 45 MB) and one of
// numbers only (an id and four amounts with cents per row).

#include <cstddef>
#include <iterator>
#include <random>
#include <string>

#include <fmt/format.h>

namespace quarn_bench {

inline constexpr int kCsvRows = 1'000'000;

inline const std::string& orders_csv() {
  static const std::string text = [] {
    std::mt19937 rng(7);
    std::string t = "id,date,region,amount,customer\r\n";
    t.reserve(std::size_t{kCsvRows} * 46);
    for (int i = 1; i <= kCsvRows; ++i) {
      const auto cents = rng() % 1'000'000;
      fmt::format_to(std::back_inserter(t), "{},2024-{:02}-{:02},Region {:02},{}.{:02},C{:06}\r\n", i,
                     1 + rng() % 12, 1 + rng() % 28, rng() % 50, cents / 100, cents % 100, 1 + rng() % 50'000);
    }
    return t;
  }();
  return text;
}

inline const std::string& numbers_csv() {
  static const std::string text = [] {
    std::mt19937 rng(11);
    std::string t;
    t.reserve(std::size_t{kCsvRows} * 40);
    for (int i = 1; i <= kCsvRows; ++i) {
      fmt::format_to(std::back_inserter(t), "{}", i);
      for (int c = 0; c < 4; ++c) {
        const auto cents = rng() % 1'000'000;
        fmt::format_to(std::back_inserter(t), ",{}.{:02}", cents / 100, cents % 100);
      }
      t += "\r\n";
    }
    return t;
  }();
  return text;
}

}  // namespace quarn_bench
