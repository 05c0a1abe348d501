// Every workbook of the xlsxwriter-excel corpus read, written again and read
// back: the values, formulas and formats of every cell match the first
// reading, and openpyxl loads every package written without an error.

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

#include "xlsx/read.h"
#include "xlsx/sniff.h"
#include "xlsx/write.h"

namespace quarn_xlsx {
namespace roundtrip_test {

namespace fs = std::filesystem;
using quarn_model::workbook::Workbook;

fs::path corpus() {
  if (const char* env = std::getenv("QUARN_CORPUS")) return fs::path(env) / "xlsxwriter-excel";
  return fs::path(QUARN_CORPUS_DIR) / "xlsxwriter-excel";
}

std::string file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The first difference between two readings of one workbook, empty when
// every sheet, cell value, formula and cell format agrees.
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
      if (x.formula && (x.formula->text != other->formula->text || x.formula->array != other->formula->array))
        return where + ": formula " + x.formula->text + " / " + other->formula->text;
      if (!(a.styles.get(x.style) == b.styles.get(other->style))) return where + ": format";
    }
  }
  return {};
}

TEST(CorpusRoundTrip, XlsxwriterWorkbooksSurviveWriteAndRead) {
  const fs::path dir = corpus();
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus at " << dir;
  char tmp[] = "/tmp/quarn-roundtrip-XXXXXX";
  ASSERT_NE(::mkdtemp(tmp), nullptr);
  const fs::path out_dir = tmp;

  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());

  std::size_t compared = 0, unread = 0, cells = 0;
  for (const fs::path& p : files) {
    const std::string bytes = file_bytes(p);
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
    ++compared;
  }
  std::printf("round trip: %zu workbooks, %zu cells compared, %zu not readable\n", compared, cells, unread);
  EXPECT_GT(compared, 900u);

  // openpyxl over every package written, in one process.
  const std::string script = R"(
import glob, sys, warnings, openpyxl
bad = 0
for path in sorted(glob.glob(sys.argv[1] + '/*.xls*')):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter('ignore')
            openpyxl.load_workbook(path)
    except Exception as e:
        bad += 1
        print('%s: %s: %s' % (path.rsplit('/', 1)[-1], type(e).__name__, e))
print('failed', bad)
)";
  const fs::path script_path = out_dir / "load_all.py";
  std::ofstream(script_path) << script;
  const std::string command = "/usr/bin/python3 " + script_path.string() + " " + out_dir.string() + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  ASSERT_TRUE(pipe);
  std::string report;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe.get())) report += buf;
  EXPECT_NE(report.find("failed 0\n"), std::string::npos) << report;
  std::error_code ec;
  fs::remove_all(out_dir, ec);
}

}  // namespace roundtrip_test
}  // namespace quarn_xlsx
