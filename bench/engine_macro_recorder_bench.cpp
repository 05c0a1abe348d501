// Turning a recording into a macro: 10,000 recorded commands of a relative
// recording (cell entries with formulas, formats, selection changes and a
// sheet change now and then) converted into steps, with their sheet and
// selection steps, literal marks and relative references.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "engine/macros/recorder.h"
#include "engine/recorder.h"
#include "engine/selection.h"

namespace {

using Json = nlohmann::json;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_engine::RecordedStep;
using quarn_engine::Selection;

constexpr std::size_t kCommands = 10'000;

// Builds the same list on each call, since every field derives from the index i; sel carries the
// selection from one command to the next.
std::vector<RecordedStep> recording() {
  std::vector<RecordedStep> out;
  out.reserve(kCommands);
  Selection sel = Selection::range(*RangeRef::parse("B2:E40"));
  for (std::size_t i = 0; i < kCommands; ++i) {
    RecordedStep e;
    e.doc = 1;
    // Each block of 500 puts 450 commands on the first sheet and then 50 on the second, so 10,000
    // commands make 20 visits to Notes.
    e.sheet = i % 500 < 450 ? 0 : 1;
    e.sheet_name = e.sheet == 0 ? "Data" : "Notes";
    // Taken before the switch, so a selection.set entry holds the selection it replaces: entry 2
    // still has B2:E40, and entry 3 is the first with D4.
    e.selection = sel;
    // Zero-based, so rows 2 to 46 and columns B to E: i = 0 gives B2, i = 46 gives D3.
    const auto row = static_cast<std::uint32_t>(1 + i % 45);
    const auto col = static_cast<std::uint32_t>(1 + i % 4);
    const std::string cell = CellRef{row, col}.a1();
    switch (i % 5) {
      case 0:
        e.id = "cell.set";
        e.params = Json{{"cell", cell}, {"input", fmt::format("=SUM(C3:C40)*{}", i)}};
        break;
      case 1:
        e.id = "home.bold";
        e.params = Json{{"range", "B2:E2"}, {"on", true}};
        break;
      case 2:
        e.id = "selection.set";
        e.params = Json{{"range", cell}};
        sel = Selection::at(row, col);
        break;
      case 3:
        e.id = "cell.set";
        // Doubled braces print as single ones, so i = 3 enters the text note {{3}}.
        e.params = Json{{"cell", cell}, {"input", fmt::format("note {{{{{}}}}}", i)}};
        break;
      default:
        e.id = "format.numberFormat";
        e.params = Json{{"range", "C3:C40"}, {"format", "0.00"}};
        break;
    }
    out.push_back(std::move(e));
  }
  return out;
}

void BM_ConvertTenThousandRecordedCommands(benchmark::State& state) {
  const auto entries = recording();
  // Stays empty: no index has a list of its own.
  const std::map<std::size_t, quarn_engine::record::RanList> ran;
  quarn_engine::RecordingStart start;
  // Matches the first entry's document, sheet and selection, so the recording begins where its
  // first command ran.
  start.doc = 1;
  start.sheet_name = "Data";
  start.selection = Selection::range(*RangeRef::parse("B2:E40"));
  start.input = quarn_model::macros::NamedInput{};
  std::size_t steps = 0;
  for (auto _ : state) {
    auto converted = quarn_engine::macros::recorder::convert("Recorded", start, entries, ran);
    steps = converted.macro.steps.size();
    benchmark::DoNotOptimize(converted);
  }
  // The count from the last iteration; the input never changes between iterations.
  state.counters["steps"] = static_cast<double>(steps);
}
BENCHMARK(BM_ConvertTenThousandRecordedCommands)->Unit(benchmark::kMillisecond);

}  // namespace
