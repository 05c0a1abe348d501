// Every workbook of the xlsxwriter-tests corpus (a sample of it under the
// sanitizers, see corpus_files.h) read, written again and read back: the values, formulas and formats of every cell and the drawing
// objects (pictures, charts, shapes) match the first reading, and openpyxl
// loads every package written without an error and finds the same charts
// and pictures in it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "corpus_files.h"
#include "core/numtext.h"
#include "model/features/chart.h"
#include "xlsx/formats.h"
#include "xlsx/parts/fmla.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"

namespace quarn_xlsx {
namespace roundtrip_test {

namespace fs = std::filesystem;
using quarn_model::workbook::Workbook;

using corpus_files::slurp_file;

namespace f = quarn_model::features;

// Pixel lengths come back through whole EMU.
bool near(float a, float b) { return std::abs(a - b) <= 0.01f; }
bool same_anchor(const f::Anchor& a, const f::Anchor& b) {
  return a.cell == b.cell && near(a.dx, b.dx) && near(a.dy, b.dy) && near(a.width, b.width) &&
         near(a.height, b.height) && a.mode == b.mode;
}

// The first difference between the drawing objects of two readings of a
// sheet: pictures by bytes and place, charts by kind, place, series data
// and texts, shapes by kind, place and text.
std::string drawing_difference(const quarn_model::sheet::Sheet& a, const quarn_model::sheet::Sheet& b) {
  if (a.images.size() != b.images.size()) return "picture count";
  for (std::size_t i = 0; i < a.images.size(); ++i) {
    const auto &x = a.images[i], &y = b.images[i];
    if (!std::ranges::equal(x.bytes(), y.bytes())) return "picture bytes";
    if (!same_anchor(x.anchor, y.anchor)) return "picture anchor";
    if (x.alt != y.alt) return "picture text";
  }
  if (a.charts.size() != b.charts.size()) return "chart count";
  for (std::size_t i = 0; i < a.charts.size(); ++i) {
    const auto &x = a.charts[i], &y = b.charts[i];
    const std::string which = "chart " + std::to_string(i + 1) + ": ";
    if (x.kind != y.kind) return which + "kind " + f::debug_repr(x.kind) + " / " + f::debug_repr(y.kind);
    if (!same_anchor(x.anchor, y.anchor)) return which + "anchor";
    if (x.title != y.title || x.x_title != y.x_title || x.y_title != y.y_title) return which + "titles";
    if (x.legend != y.legend) return which + "legend";
    if (x.series.size() != y.series.size()) return which + "series count";
    const std::vector<f::Series>& xs = x.series;
    const std::vector<f::Series>& ys = y.series;
    for (std::size_t k = 0; k < xs.size(); ++k) {
      const auto &p = xs[k], &q = ys[k];
      if (p.values != q.values) return which + "values " + p.values + " / " + q.values;
      if (p.categories != q.categories) return which + "categories";
      if (x.kind == f::ChartKind::Bubble && p.bubble_sizes && p.bubble_sizes != q.bubble_sizes)
        return which + "bubble sizes";
      if (p.name != q.name) return which + "series name " + p.name.value_or("-") + " / " + q.name.value_or("-");
      if (p.trendlines.size() != q.trendlines.size()) return which + "trendlines";
    }
  }
  if (a.shapes.size() != b.shapes.size()) return "shape count";
  for (std::size_t i = 0; i < a.shapes.size(); ++i) {
    const auto &x = a.shapes[i], &y = b.shapes[i];
    if (x.kind != y.kind && !(x.kind == f::ShapeKind::Icon && y.kind == f::ShapeKind::Rectangle))
      return "shape kind";
    if (!same_anchor(x.anchor, y.anchor)) return "shape anchor";
    if (x.text != y.text) return "shape text";
  }
  return {};
}

// The first difference between two readings of one workbook, empty when
// every sheet, cell value, formula, cell format and drawing object agrees.
std::string difference(const Workbook& a, const Workbook& b) {
  if (a.sheet_count() != b.sheet_count()) return "sheet count";
  for (std::size_t i = 0; i < a.sheet_count(); ++i) {
    const auto& sa = *a.sheets[i];
    const auto& sb = *b.sheets[i];
    if (sa.name != sb.name) return "sheet name " + sa.name;
    if (sa.cells.len() != sb.cells.len()) return sa.name + ": cell count";
    for (const auto item : sa.cells.iter()) {
      const auto* other = sb.cells.get(item.pos.row, item.pos.col);
      const std::string where = sa.name + "!" + item.pos.a1();
      if (!other) return where + ": missing";
      const auto& x = item.cell;
      if (!(x.value == other->value) && !(x.value.is_number() && other->value.is_number() &&
                                          std::isnan(x.value.as_number()) && std::isnan(other->value.as_number())))
        return where + ": value";
      if (bool(x.formula) != bool(other->formula)) return where + ": formula presence";
      // A table reference the file gave without its table's name is saved
      // with it.
      const auto* table = sa.tables.empty() ? nullptr : sa.table_at(item.pos.row, item.pos.col);
      if (x.formula && ((!quarn_model::Formula::same_text_at(*x.formula, *other->formula, item.pos) &&
                         !fmla::same_in_file(x.formula->text_at(item.pos), other->formula->text_at(item.pos),
                                             table ? std::string_view(table->name) : std::string_view())) ||
                        x.formula->array != other->formula->array))
        return where + ": formula " + x.formula->text_at(item.pos) + " / " + other->formula->text_at(item.pos);
      if (!(a.styles.get(x.style) == b.styles.get(other->style))) return where + ": format";
    }
    if (std::string d = drawing_difference(sa, sb); !d.empty()) return sa.name + ": " + d;
  }
  return {};
}

// The chart group element openpyxl is to find first, "*" for a combo.
std::string group_tag(const f::Chart& c) {
  using K = f::ChartKind;
  switch (c.kind) {
    case K::Line:
    case K::LineMarkers:
    case K::LineStacked: return "lineChart";
    case K::Pie: return "pieChart";
    case K::Doughnut: return "doughnutChart";
    case K::Area:
    case K::AreaStacked:
    case K::AreaStacked100: return "areaChart";
    case K::Scatter:
    case K::ScatterLines: return "scatterChart";
    case K::Bubble: return "bubbleChart";
    case K::Radar: return "radarChart";
    case K::Stock: return c.series.size() == 3 || c.series.size() == 4 ? "stockChart" : "lineChart";
    case K::Combo: return "*";
    default: return "barChart";
  }
}

// What openpyxl is to find in a written package, one line per sheet's
// pictures and per chart: "file\tsheet\timages\tN" and
// "file\tsheet\tchartK\ttag\tref|ref" (the series' value references).
void expect_drawings(std::string& manifest, const std::string& file, const Workbook& wb) {
  for (std::size_t i = 0; i < wb.sheet_count(); ++i) {
    const auto& s = *wb.sheets[i];
    std::size_t images = 0;
    // openpyxl keeps only the pictures Pillow opens: not EMF or WMF.
    for (const auto& img : s.images)
      images += img.bytes().empty() || img.mime == "image/x-emf" || img.mime == "image/x-wmf" ? 0 : 1;
    manifest += file + "\t" + std::to_string(i) + "\timages\t" + std::to_string(images) + "\n";
    std::size_t k = 0;
    for (const auto& c : s.charts) {
      if (f::is_extended(c.kind)) continue;
      manifest += file + "\t" + std::to_string(i) + "\tchart" + std::to_string(k++) + "\t" + group_tag(c);
      if (c.kind != f::ChartKind::Combo) {
        manifest += "\t";
        for (std::size_t n = 0; n < c.series.size(); ++n) manifest += (n ? "|" : "") + c.series[n].values;
      }
      manifest += "\n";
    }
  }
}

TEST(CorpusRoundTrip, XlsxwriterWorkbooksSurviveWriteAndRead) {
  QUARN_NEED_CORPUS_PART(dir, "xlsxwriter-tests");
  char tmp[] = "/tmp/quarn-roundtrip-XXXXXX";
  ASSERT_NE(::mkdtemp(tmp), nullptr);
  const fs::path out_dir = tmp;

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  files = corpus_files::audited(std::move(files));

  std::size_t compared = 0, unread = 0, cells = 0;
  std::string manifest;
  for (const fs::path& p : files) {
    const std::string bytes = slurp_file(p);
    if (sniff(bytes) != SniffedKind::Xlsx) continue;
    auto first = read::read_xlsx(bytes, nullptr);
    if (!first) {
      ++unread;
      continue;
    }
    auto written = write_xlsx_named(first->workbook, XlsxKind::from_path(p.string()), p.filename().string());
    ASSERT_TRUE(written.has_value()) << p << ": " << written.error().message();
    auto second = read::read_xlsx(*written, nullptr);
    ASSERT_TRUE(second.has_value()) << p << ": " << second.error().message();
    EXPECT_EQ(difference(first->workbook, second->workbook), "") << p;
    for (const auto& s : first->workbook.sheets) cells += s->cells.len();
    std::ofstream(out_dir / p.filename(), std::ios::binary) << *written;
    expect_drawings(manifest, p.filename().string(), second->workbook);
    ++compared;
  }
  std::printf("round trip: %zu workbooks, %zu cells compared, %zu not readable\n", compared, cells, unread);
  EXPECT_GT(compared, corpus_files::at_least(900, 100));

  std::ofstream(out_dir / "manifest.txt") << manifest;
  // openpyxl over every package written, in one process: each loads (a
  // package whose original openpyxl cannot load either, such as a chart
  // part it does not accept kept as it was, is left out), and holds the
  // pictures and charts (group type and value references) of the manifest.
  const std::string script = R"(
import glob, os, sys, warnings, openpyxl
bad = 0
found = set()
skipped = set()
def load(path):
    with warnings.catch_warnings():
        warnings.simplefilter('ignore')
        return openpyxl.load_workbook(path)
for path in sorted(glob.glob(sys.argv[1] + '/*.xls*')):
    name = path.rsplit('/', 1)[-1]
    try:
        wb = load(path)
    except Exception as e:
        try:
            load(os.path.join(sys.argv[2], name))
        except Exception:
            skipped.add(name)
            print('left out, the original does not load either: %s' % name)
            continue
        bad += 1
        print('%s: %s: %s' % (name, type(e).__name__, e))
        continue
    for i, ws in enumerate(wb.worksheets):
        found.add('%s\t%d\timages\t%d' % (name, i, len(getattr(ws, '_images', []))))
        for k, ch in enumerate(getattr(ws, '_charts', [])):
            refs = []
            for s in ch.series:
                data = s.val if s.val is not None else s.yVal
                refs.append(data.numRef.f if data is not None and data.numRef is not None else '')
            found.add('%s\t%d\tchart%d\t%s' % (name, i, k, ch.tagname))
            found.add('%s\t%d\tchart%d\t%s\t%s' % (name, i, k, ch.tagname, '|'.join(refs)))
            found.add('%s\t%d\tchart%d\t*' % (name, i, k))
for line in open(os.path.join(sys.argv[1], 'manifest.txt')).read().splitlines():
    if line.split('\t', 1)[0] in skipped:
        continue
    if line not in found:
        bad += 1
        print('not found by openpyxl:', line)
print('failed', bad)
)";
  const fs::path script_path = out_dir / "load_all.py";
  std::ofstream(script_path) << script;
  const std::string command =
      "/usr/bin/python3 " + script_path.string() + " " + out_dir.string() + " '" + dir.string() + "' 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::string report;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe.get())) report += buf;
  EXPECT_NE(report.find("failed 0\n"), std::string::npos) << report;
  std::error_code ec;
  fs::remove_all(out_dir, ec);
}

// The command's output and exit status.
std::pair<std::string, int> run(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return {"", -1};
  std::string report;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe)) report += buf;
  return {report, ::pclose(pipe)};
}

// soffice opens charts as we write them: a sample of the corpus's chart
// workbooks, saved by us, converts to PDF without an error. scripts/setup
// installs it, so CI has it; elsewhere the test is skipped without it.
TEST(CorpusSoffice, WrittenChartsConvertToPdf) {
  QUARN_NEED_CORPUS_PART(dir, "xlsxwriter-tests");
  if (run("command -v soffice >/dev/null 2>&1").second != 0) {
    if (corpus_files::under_ci()) GTEST_FAIL() << "soffice is missing: scripts/setup installs it";
    GTEST_SKIP() << "soffice is not installed; scripts/setup installs it";
  }
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file() && e.path().filename().string().starts_with("chart") && e.path().extension() == ".xlsx")
      files.push_back(e.path());
  std::sort(files.begin(), files.end());
  char tmp[] = "/tmp/quarn-soffice-XXXXXX";
  ASSERT_NE(::mkdtemp(tmp), nullptr);
  const fs::path out_dir = tmp;
  // Every 40th chart workbook: kinds, combos, axes and chart sheets alike.
  std::vector<std::string> written;
  for (std::size_t i = 0; i < files.size(); i += 40) {
    auto first = read::read_xlsx(slurp_file(files[i]), nullptr);
    ASSERT_TRUE(first.has_value()) << files[i];
    auto bytes = write_xlsx_named(first->workbook, XlsxKind::Xlsx, files[i].filename().string());
    ASSERT_TRUE(bytes.has_value()) << files[i];
    std::ofstream(out_dir / files[i].filename(), std::ios::binary) << *bytes;
    written.push_back(files[i].filename().string());
  }
  ASSERT_GE(written.size(), 5u);
  // One soffice process for the lot, with a profile of its own.
  std::string command = "cd " + out_dir.string() + " && timeout 600 soffice -env:UserInstallation=file://" +
                        out_dir.string() + "/profile --headless --norestore --convert-to pdf --outdir pdf";
  for (const std::string& name : written) command += " " + name;
  const auto [report, status] = run(command + " 2>&1");
  EXPECT_EQ(status, 0) << report;
  EXPECT_EQ(report.find("Error"), std::string::npos) << report;
  for (const std::string& name : written) {
    const fs::path pdf = out_dir / "pdf" / fs::path(name).replace_extension(".pdf");
    std::error_code ec;
    EXPECT_GT(fs::file_size(pdf, ec), 1000u) << name << " gave no PDF\n" << report;
  }
  std::error_code ec;
  fs::remove_all(out_dir, ec);
}

}  // namespace roundtrip_test
}  // namespace quarn_xlsx
