// Typed-input parsing throughput over a mix of numeric texts as users type
// them: plain numbers, thousands separators, percentages, currency, dates,
// times, and a share of texts that are no number. Also the UTF-8 check of a
// whole script text (every script and document is checked once): all ASCII,
// and with a two-byte character every 64 bytes.

#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/date.h"
#include "core/parse.h"
#include "core/unicode.h"

namespace {

using quarn_core::DateSystem;
namespace parse = quarn_core::parse;

constexpr std::size_t kTexts = 1'000'000;

std::string make_text(std::mt19937_64& rng) {
  const auto n = static_cast<unsigned>(rng() % 1'000'000);
  const unsigned frac = static_cast<unsigned>(rng() % 100);
  switch (rng() % 8) {
    case 0:
      return fmt::format("{}", n);
    case 1:
      return fmt::format("{}.{:02}", n, frac);
    case 2:
      return fmt::format("{},{:03}.{:02}", n / 1000 + 1, n % 1000, frac);
    case 3:
      return fmt::format("{}.{}%", n % 100, frac % 10);
    case 4:
      return fmt::format("${},{:03}", n / 1000 + 1, n % 1000);
    case 5:
      return fmt::format("{}/{}/{}", 1 + n % 12, 1 + n % 28, 1990 + n % 40);
    case 6:
      return fmt::format("{}-{:02}-{:02} {}:{:02}", 1990 + n % 40, 1 + n % 12, 1 + n % 28, n % 24, n % 60);
    default:
      return fmt::format("item {}", n);
  }
}

const std::vector<std::string>& texts() {
  static const std::vector<std::string> all = [] {
    std::mt19937_64 rng(42);
    std::vector<std::string> v;
    v.reserve(kTexts);
    for (std::size_t i = 0; i < kTexts; ++i) v.push_back(make_text(rng));
    return v;
  }();
  return all;
}

void BM_ParseInputMixed(benchmark::State& state) {
  const auto& all = texts();
  for (auto _ : state) {
    std::size_t numbers = 0;
    for (const auto& t : all) {
      const parse::Parsed p = parse::parse_input(t, DateSystem::D1900);
      numbers += p.value.is_number() ? 1 : 0;
      benchmark::DoNotOptimize(p);
    }
    benchmark::DoNotOptimize(numbers);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(all.size()));
}
BENCHMARK(BM_ParseInputMixed)->Unit(benchmark::kMillisecond);

void BM_ParseInputPlain(benchmark::State& state) {
  std::vector<std::string> plain;
  std::mt19937_64 rng(7);
  for (std::size_t i = 0; i < kTexts; ++i) plain.push_back(fmt::format("{}.{:02}", rng() % 1'000'000, rng() % 100));
  for (auto _ : state) {
    for (const auto& t : plain) benchmark::DoNotOptimize(parse::parse_input(t, DateSystem::D1900));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(plain.size()));
}
BENCHMARK(BM_ParseInputPlain)->Unit(benchmark::kMillisecond);

void BM_DatetimeFromSerial(benchmark::State& state) {
  double serial = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quarn_core::date::datetime_from_serial(DateSystem::D1900, serial));
    serial += 17.123;
    if (serial > 2'900'000) serial = 1;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DatetimeFromSerial);

void BM_ValidUtf8Script(benchmark::State& state) {
  // A chunk line of the chain workload repeated to about 1.4 MB.
  std::string text;
  for (int row = 1; text.size() < 1'400'000; ++row) {
    text += fmt::format("[\"=A{}+1\"],", row);
    if (state.range(0) == 1 && row % 5 == 0) text += "[\"\xc3\xa9\"],";
  }
  for (auto _ : state) benchmark::DoNotOptimize(quarn_core::unicode::valid_utf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ValidUtf8Script)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
