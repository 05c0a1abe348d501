// The XML pass of an import over a worksheet-like part of one million cells
// (100,000 rows of ten `<c r=".." s=".."><v>..</v></c>` cells, about 50 MB):
// the tokenizer alone, the element-tree parse with rows streamed, and the
// part inflated from a package; and a text of many references.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "xlsx/container/package.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/xml/xml.h"
#include "xml/reader.h"

namespace {

namespace xml = quarn_xlsx::xml;

const std::string& sheet_xml() {
  static const std::string text = [] {
    std::string t =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>";
    for (int r = 1; r <= 100'000; ++r) {
      t += fmt::format("<row r=\"{}\" spans=\"1:10\">", r);
      for (int c = 0; c < 10; ++c)
        t += fmt::format("<c r=\"{}{}\" s=\"{}\"><v>{}.{}</v></c>", static_cast<char>('A' + c), r, c % 4,
                         r * 7919 % 1000003, c * 37 % 1000);
      t += "</row>";
    }
    t += "</sheetData></worksheet>";
    return t;
  }();
  return text;
}

void BM_Tokenize(benchmark::State& state) {
  const std::string& text = sheet_xml();
  for (auto _ : state) {
    xml::Reader reader(text);
    std::size_t events = 0, attrs = 0;
    for (xml::Event e = reader.next(); e != xml::Event::Eof && e != xml::Event::Error; e = reader.next()) {
      ++events;
      if (e == xml::Event::Start || e == xml::Event::Empty) {
        xml::RawAttr a;
        for (auto cur = reader.attrs(); cur.next(a);) ++attrs;
      }
    }
    benchmark::DoNotOptimize(events);
    benchmark::DoNotOptimize(attrs);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Tokenize)->Unit(benchmark::kMillisecond);

void BM_ParseRowsStreamed(benchmark::State& state) {
  const std::string& text = sheet_xml();
  for (auto _ : state) {
    std::size_t cells = 0;
    auto sink = [&](xml::El&& row) {
      cells += row.children.size();
      return xml::Ok();
    };
    auto root = xml::parse_streaming(text, {"row"}, sink);
    benchmark::DoNotOptimize(root);
    if (cells != 1'000'000) state.SkipWithError("wrong cell count");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseRowsStreamed)->Unit(benchmark::kMillisecond);

// One element whose text joins range(0) short string literals with "&",
// as a hostile defined name does: three references and a run per piece,
// so the time per byte must not grow with the pieces.
void BM_ParseTextOfManyReferences(benchmark::State& state) {
  std::string text = "<definedName>";
  for (int64_t i = 0; i < state.range(0); ++i) text += "&quot;ab&quot;&amp;";
  text += "</definedName>";
  for (auto _ : state) {
    auto root = xml::parse(text);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseTextOfManyReferences)->Arg(10'000)->Arg(40'000)->Arg(160'000)->Unit(benchmark::kMillisecond);

void BM_InflateSheetPart(benchmark::State& state) {
  static const std::string package = [] {
    quarn_xlsx::write::Out out;
    out.part("xl/worksheets/sheet1.xml", std::nullopt, sheet_xml());
    return quarn_xlsx::write::assemble(out).value();
  }();
  for (auto _ : state) {
    auto pkg = quarn_xlsx::Package::open(package);
    auto part = pkg->read("xl/worksheets/sheet1.xml");
    benchmark::DoNotOptimize(part);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sheet_xml().size()));
  state.counters["package_bytes"] = static_cast<double>(package.size());
}
BENCHMARK(BM_InflateSheetPart)->Unit(benchmark::kMillisecond);

void BM_ZipSheetPart(benchmark::State& state) {
  for (auto _ : state) {
    quarn_xlsx::write::Out out;
    out.part("xl/worksheets/sheet1.xml", std::nullopt, sheet_xml());
    auto bytes = quarn_xlsx::write::assemble(out);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(sheet_xml().size()));
}
BENCHMARK(BM_ZipSheetPart)->Unit(benchmark::kMillisecond);

}  // namespace
