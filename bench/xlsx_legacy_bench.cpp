// Legacy formats: reading a 1,000,000-cell XLS workbook (numbers, RK
// values and shared texts in one worksheet) and decrypting a 50 MB
// agile-encrypted package. The package asks for a single spin of the
// password hash, so the figure is the decryption and integrity check
// alone; the copy of as many bytes into a fresh buffer beside it is the
// floor that the stream's own copy out of the compound file sets.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "xlsx/container/crypto.h"
#include "xlsx/container/huge_pages.h"
#include "xlsx/tests/legacy_support.h"
#include "xlsx/xls/xls.h"

namespace {

namespace lg = quarn_xlsx::testing::legacy;

constexpr std::uint16_t kRows = 10'000;
constexpr std::uint16_t kCols = 100;

const std::string& xls_book() {
  static const std::string file = [] {
    std::vector<std::string> strings;
    for (int i = 0; i < 1000; ++i) strings.push_back(fmt::format("text {}", i));
    std::string cells;
    cells.reserve(std::size_t{kRows} * kCols * 16);
    for (std::uint16_t r = 0; r < kRows; ++r) {
      for (std::uint16_t c = 0; c < kCols; ++c) {
        switch (c % 4) {
          case 0: cells += lg::number(r, c, 0, r * 0.25 + c); break;
          case 1: cells += lg::rk(r, c, 0, static_cast<std::uint32_t>(r * 4 + 2)); break;  // an integer RK
          case 2: cells += lg::label_sst(r, c, 0, (r + c) % 1000); break;
          default: cells += lg::rk(r, c, 0, 0x3FF00000); break;  // 1.0 as a truncated double
        }
      }
    }
    return lg::xls_file(lg::workbook_stream(lg::sst(strings), {{"Data", cells}}), {12, 4096});
  }();
  return file;
}

void BM_ReadXls1MCells(benchmark::State& state) {
  const std::string& file = xls_book();
  for (auto _ : state) {
    auto read = quarn_xlsx::xls::read_xls(file);
    if (!read) {
      state.SkipWithError(read.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(read);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kRows * kCols);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.size()));
}
BENCHMARK(BM_ReadXls1MCells)->Unit(benchmark::kMillisecond);

constexpr std::size_t kPackageBytes = 50'000'000;

const std::string& encrypted_package() {
  static const std::string file = [] {
    lg::AgileOptions o;
    o.spin_count = 1;
    return lg::agile_encrypt(lg::filler(kPackageBytes, 11), o, {12, 4096});
  }();
  return file;
}

void BM_DecryptAgile50MB(benchmark::State& state) {
  const std::string& file = encrypted_package();
  for (auto _ : state) {
    auto plain = quarn_xlsx::crypto::decrypt(file, "password");
    if (!plain) {
      state.SkipWithError(plain.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPackageBytes));
}
BENCHMARK(BM_DecryptAgile50MB)->Unit(benchmark::kMillisecond);

void BM_CopyFresh50MB(benchmark::State& state) {
  const std::string& file = encrypted_package();
  for (auto _ : state) {
    std::string copy;
    copy.reserve(kPackageBytes);
    quarn_xlsx::huge_pages::prefer(copy.data(), copy.capacity());
    copy.resize_and_overwrite(kPackageBytes, [&](char* p, std::size_t n) {
      std::memcpy(p, file.data(), n);
      return n;
    });
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPackageBytes));
}
BENCHMARK(BM_CopyFresh50MB)->Unit(benchmark::kMillisecond);

}  // namespace
