// Every binary workbook (.xlsb) and OpenDocument spreadsheet (.ods) of the
// corpus of real files, under the sanitizers: each opens or is refused with
// an IoError sentence. Where the folder holds an .xlsx twin of the same
// stem (calamine's tests do), both hold the same cell values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/debug.h"
#include "core/value.h"
#include "xlsx/ods/ods.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/tests/ods_support.h"
#include "xlsx/xlsb/xlsb.h"
#include "corpus_files.h"

namespace quarn_xlsx {
namespace xlsb_ods_corpus_test {

namespace fs = std::filesystem;
using quarn_core::Value;
using quarn_model::workbook::Workbook;

std::vector<fs::path> files_of(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext == ".xlsb" || ext == ".ods") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::expected<Imported, IoError> read_any(const fs::path& p, const std::string& bytes) {
  if (p.extension() == ".ods") return ods::read_ods(bytes);
  return xlsb::read_xlsb(bytes);
}

// The cells of both sheets that differ, described; at most a few.
std::vector<std::string> differences(const quarn_model::Sheet& ours, const quarn_model::Sheet& twin) {
  std::vector<std::string> out;
  const auto same = [](const Value& a, const Value& b) {
    if (a.is_number() && b.is_number())
      return a.as_number() == b.as_number() || std::abs(a.as_number() - b.as_number()) <= 1e-9 * std::abs(b.as_number());
    return a == b;
  };
  const auto note = [&](quarn_core::CellRef at, const Value& a, const Value& b) {
    if (out.size() < 5) out.push_back(fmt::format("{}: {} vs {}", at.a1(), quarn_core::value::debug_repr(a), quarn_core::value::debug_repr(b)));
  };
  for (const auto& item : ours.cells.iter()) {
    const Value& b = twin.value(item.pos.row, item.pos.col);
    if (!same(item.cell.value, b)) note(item.pos, item.cell.value, b);
  }
  for (const auto& item : twin.cells.iter()) {
    if (item.cell.value.is_empty() || ours.cells.get(item.pos.row, item.pos.col) != nullptr) continue;
    note(item.pos, Value(), item.cell.value);
  }
  return out;
}

// Twins by name that were written with other data.
bool different_data(const fs::path& p) {
  // date.ods holds durations in its third and fourth rows, date.xlsx a
  // decimal and nothing.
  return p.filename() == "date.ods";
}

TEST(XlsbOdsCorpus, EveryFileOpensOrIsRefused) {
  QUARN_NEED_CORPUS(dir);
  const auto files = files_of(dir);
  ASSERT_FALSE(files.empty());
  std::size_t opened = 0, twins = 0;
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.string());
    const std::string bytes = corpus_files::slurp_file(p);
    auto read = read_any(p, bytes);
    if (!read) {
      // A refusal is one of the reader's sentences.
      const std::string m = read.error().message();
      EXPECT_TRUE(m.starts_with("the file ")) << m;
      continue;
    }
    ++opened;
    EXPECT_GT(read->workbook.sheet_count(), 0u);

    fs::path twin_path = p;
    twin_path.replace_extension(".xlsx");
    std::error_code ec;
    if (!fs::is_regular_file(twin_path, ec) || different_data(p)) continue;
    auto twin = quarn_xlsx::read::read_xlsx(corpus_files::slurp_file(twin_path), [](std::string_view) { return true; });
    if (!twin) continue;
    ++twins;
    const Workbook& ours = read->workbook;
    for (std::size_t i = 0; i < ours.sheet_count(); ++i) {
      const auto* sheet = ours.sheet(i);
      const auto index = twin->workbook.sheet_index(sheet->name);
      const auto* other = index ? twin->workbook.sheet(*index) : nullptr;
      // A sheet the twin does not have (a chart sheet there, a sheet of
      // pictures named otherwise) must hold no values.
      if (other == nullptr) {
        EXPECT_EQ(sheet->cells.len(), 0u) << "sheet " << sheet->name << " has no twin";
        continue;
      }
      for (const std::string& d : differences(*sheet, *other)) ADD_FAILURE() << sheet->name << " " << d;
    }
  }
  RecordProperty("opened", static_cast<int>(opened));
  RecordProperty("twins", static_cast<int>(twins));
  EXPECT_GT(opened, files.size() / 2);
  EXPECT_GT(twins, 0u);
}

// What each OpenDocument file of the corpus reads as: digests of the
// workbook (or of the refusal) as the reader gave them before it streamed
// cells the quick way.
TEST(XlsbOdsCorpus, OdsFilesReadAsBefore) {
  QUARN_NEED_CORPUS(dir);
  const std::pair<std::string_view, std::uint64_t> want[] = {
      {"any_sheets.ods", 0x854236e8712c8114ull},
      {"covered.ods", 0x095b61c501ebbe53ull},
      {"date.ods", 0xf2147c8b6ef55c5cull},
      {"issue127.ods", 0x0551f17ed9cf93bfull},
      {"issue_594_dos.ods", 0xe9a30f854330958eull},
      {"issues.ods", 0x50cdb998ee6d679cull},
      {"merged_cells.ods", 0x6fe6aaa9fdb6012eull},
      {"multi-empty.ods", 0x8c26f64a7030ca38ull},
      {"number_rows_repeated.ods", 0x29d11b7b0fa29c95ull},
      {"pass_protected.ods", 0x98e1098fb3b8e528ull},
      {"picture.ods", 0xf0f91081f092efa1ull},
      {"richtext_issue.ods", 0x95926c6972fd1274ull},
      {"single-empty.ods", 0x8c26f64a7030ca38ull},
      {"special_cells.ods", 0x82e7adc47787cd2aull},
      {"with-annotation.ods", 0x2cbebabceba390fbull},
  };
  std::size_t seen = 0;
  for (const fs::path& p : files_of(dir)) {
    if (p.extension() != ".ods") continue;
    const std::string bytes = corpus_files::slurp_file(p);
    auto read = ods::read_ods(bytes);
    const std::uint64_t got = read ? ods_support::digest(read->workbook, read->report)
                                   : ods_support::digest(read.error().message());
    const std::string name = p.filename().string();
    for (const auto& [file, digest] : want) {
      if (file != name) continue;
      ++seen;
      EXPECT_EQ(got, digest) << name;
    }
  }
  EXPECT_EQ(seen, std::size(want));
}

}  // namespace xlsb_ods_corpus_test
}  // namespace quarn_xlsx
