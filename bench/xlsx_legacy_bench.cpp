// Legacy formats: decrypting a 50 MB agile-encrypted package. The package
// asks for a single spin of the password hash, so the figure is the
// decryption and integrity check alone.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "xlsx/crypto.h"
#include "xlsx/tests/legacy_support.h"

namespace {

namespace lg = quarn_xlsx::testing::legacy;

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

}  // namespace
