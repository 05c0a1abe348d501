// The MCP server end to end in process: 10,000 tools/call requests, each
// pair setting one cell (set_cell) and reading it back (get_cell), as one
// stdio session's text through Server::serve, replies written out.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>

#include "engine/session.h"
#include "mcp/headless.h"
#include "mcp/server.h"
#include "mcp/stream.h"

namespace {

constexpr int kRequests = 10'000;

std::string session_text() {
  std::string text;
  for (int i = 0; i < kRequests / 2; ++i) {
    const std::string cell = fmt::format("A{}", i % 1000 + 1);
    text += fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"set_cell","arguments":{{"cell":"{}","input":{}}}}}}})"
        "\n",
        2 * i, cell, i);
    text += fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":{{"name":"get_cell","arguments":{{"cell":"{}"}}}}}})"
        "\n",
        2 * i + 1, cell);
  }
  return text;
}

void BM_McpSetAndGetCells(benchmark::State& state) {
  const std::string text = session_text();
  for (auto _ : state) {
    state.PauseTiming();
    auto session = std::make_unique<quarn_engine::Session>();
    session->new_workbook();
    quarn_mcp::Server server(std::make_unique<quarn_mcp::Headless>(std::move(session)));
    quarn_mcp::stream::TextInput in(text);
    quarn_mcp::stream::TextOutput out;
    state.ResumeTiming();
    auto served = server.serve(in, out);
    benchmark::DoNotOptimize(served);
    benchmark::DoNotOptimize(out.text().size());
  }
  // items_per_second is requests per second: 1e6 / it is µs per request.
  state.SetItemsProcessed(state.iterations() * kRequests);
}
BENCHMARK(BM_McpSetAndGetCells)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
