// Importing a 100 MB CSV file into a table on a new sheet (read, typed,
// written through range.setValues, made a table and fitted), the whole
// data.fromTextCsv command. The file is generated once into the temporary
// folder and kept there between runs.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/session.h"
#include "model/workbook.h"

namespace {

using quarn_engine::DocState;
using quarn_engine::Json;
using quarn_engine::Session;
using quarn_engine::Trust;

constexpr std::uint64_t kTargetBytes = 100'000'000;

// Orders: an id, a date, a customer, a region, a quantity, a price and a
// note, about 100 bytes a line.
std::string csv_path() {
  const auto path = std::filesystem::temp_directory_path() / "quarn-bench-import-100mb.csv";
  std::error_code ec;
  if (std::filesystem::exists(path, ec) && std::filesystem::file_size(path, ec) >= kTargetBytes) return path.string();
  std::ofstream out(path, std::ios::binary);
  out << "Id,Date,Customer,Region,Quantity,Price,Note\n";
  std::mt19937 rng(20261216);
  const char* regions[] = {"North", "South", "East", "West", "Central"};
  std::uint64_t written = 0;
  std::string line;
  for (std::uint64_t id = 1; written < kTargetBytes; ++id) {
    line = fmt::format("{},2026-{:02}-{:02},Customer {:06},{},{},{}.{:02},\"order note {}, handled\"\n", id,
                       rng() % 12 + 1, rng() % 28 + 1, rng() % 100000, regions[rng() % 5], rng() % 500,
                       rng() % 1000, rng() % 100, rng() % 1000000);
    out << line;
    written += line.size();
  }
  return path.string();
}

void BM_ImportCsv100MB(benchmark::State& state) {
  const std::string path = csv_path();
  const auto bytes = std::filesystem::file_size(path);
  for (auto _ : state) {
    state.PauseTiming();
    auto s = std::make_unique<Session>();
    s->add_document(DocState(quarn_model::Workbook(), std::nullopt, "Book1", Trust::Local));
    state.ResumeTiming();
    auto r = s->execute("data.fromTextCsv", Json{{"path", path}});
    if (!r) state.SkipWithError(r.error().to_string().c_str());
    state.PauseTiming();
    s.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ImportCsv100MB)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
