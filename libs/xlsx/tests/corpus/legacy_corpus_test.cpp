// The legacy workbooks and password-protected packages of the corpus of
// real files (of the legacy ones a sample under the sanitizers, see
// corpus_files.h): each opens or is refused with an IoError (or, encrypted,
// with a DecryptError). Encrypted packages are tried with
// the passwords the corpus uses. Where a folder holds an .xlsx twin of an
// .xls, both give the same cell values.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "model/workbook.h"
#include "xlsx/container/crypto.h"
#include "xlsx/formats.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/xls/xls.h"
#include "corpus_files.h"

namespace quarn_xlsx {
namespace legacy_corpus_test {

namespace fs = std::filesystem;
using corpus_files::slurp_file;
using quarn_model::workbook::Workbook;

std::vector<fs::path> files_sniffed_as(const fs::path& dir, std::initializer_list<SniffedKind> kinds) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    // Only the kinds that can hold a compound file: everything else is read
    // by the other corpus tests.
    if (ext != ".xls" && ext != ".xlsx" && ext != ".xlsb" && ext != ".xlsm" && ext != ".doc") continue;
    const std::string bytes = slurp_file(e.path());
    if (std::find(kinds.begin(), kinds.end(), sniff(bytes)) != kinds.end()) out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Numbers agree to 14 significant digits: the two producers round a
// computed result's last bits differently.
bool same_value(const quarn_core::Value& a, const quarn_core::Value& b) {
  if (a.is_number() && b.is_number()) {
    const double x = a.as_number(), y = b.as_number();
    return std::fabs(x - y) <= 1e-14 * std::max({1.0, std::fabs(x), std::fabs(y)});
  }
  return a == b;
}

// The differences between the cell values of the legacy workbook's sheets
// and the sheets of the same names in its twin (a twin may order its
// sheets differently or hold chart sheets of its own).
std::vector<std::string> value_differences(const Workbook& legacy, const Workbook& twin) {
  std::vector<std::string> out;
  for (const auto& handle : legacy.sheets) {
    const auto& sa = *handle;
    const auto index = twin.sheet_index(sa.name);
    if (!index) {
      out.push_back("sheet " + sa.name + " missing from the twin");
      continue;
    }
    const auto& sb = *twin.sheets[*index];
    auto range = sa.used_range();
    auto other = sb.used_range();
    if (!range && !other) continue;
    if (!range) range = other;
    if (other) range = quarn_core::RangeRef::union_of(*range, *other);
    for (std::uint32_t r = range->start.row; r <= range->end.row; ++r)
      for (std::uint32_t c = range->start.col; c <= range->end.col; ++c)
        if (!same_value(sa.value(r, c), sb.value(r, c)))
          out.push_back(sa.name + "!" + quarn_core::CellRef{r, c}.a1() + ": " + sa.value(r, c).display() + " / " +
                        sb.value(r, c).display());
  }
  return out;
}

TEST(LegacyCorpus, EveryXlsOpensOrIsRefused) {
  QUARN_NEED_CORPUS(dir);
  std::size_t opened = 0, refused = 0, twins = 0;
  for (const fs::path& p : corpus_files::audited(files_sniffed_as(dir, {SniffedKind::Xls}))) {
    const std::string bytes = slurp_file(p);
    auto read = xls::read_xls(bytes);
    if (!read) {
      ++refused;
      EXPECT_FALSE(read.error().message().empty()) << p;
      continue;
    }
    ++opened;
    EXPECT_GE(read->workbook.sheet_count(), 1u) << p;
    fs::path twin = p;
    twin.replace_extension(".xlsx");
    if (p.extension() != ".xls" || !fs::exists(twin)) continue;
    auto modern = read::read_xlsx(slurp_file(twin), nullptr);
    ASSERT_TRUE(modern) << twin;
    ++twins;
    const auto diffs = value_differences(read->workbook, modern->workbook);
    EXPECT_TRUE(diffs.empty()) << p << ": " << diffs.size() << " differences, first " << diffs.front();
  }
  std::printf("legacy corpus: %zu xls workbooks opened, %zu refused, %zu compared with their xlsx twins\n", opened,
              refused, twins);
  EXPECT_GT(opened, corpus_files::at_least(150, 20));
  EXPECT_GE(twins, corpus_files::at_least(5, 2));
}

// Saved as XLSX and read again, a legacy workbook keeps its sheet names
// as they were (a trailing space included) and every defined name, also
// those holding control characters.
TEST(LegacyCorpus, NamesSurviveASave) {
  QUARN_NEED_CORPUS(dir);
  for (const char* file : {"poi-test-data/56450.xls", "poi-test-data/styles-3563.xls"}) {
    auto read = xls::read_xls(slurp_file(dir / file));
    ASSERT_TRUE(read) << file;
    const Workbook& legacy = read->workbook;
    auto bytes = write_xlsx_named(legacy, XlsxKind::Xlsx, "book.xlsx");
    ASSERT_TRUE(bytes) << file;
    auto again = read::read_xlsx(*bytes, nullptr);
    ASSERT_TRUE(again) << file;
    const Workbook& saved = again->workbook;
    ASSERT_EQ(saved.sheet_count(), legacy.sheet_count()) << file;
    for (std::size_t i = 0; i < legacy.sheet_count(); ++i) EXPECT_EQ(saved.sheet(i)->name, legacy.sheet(i)->name);
    std::vector<std::string> missing;
    for (const auto& n : legacy.names) {
      const bool found = std::any_of(saved.names.begin(), saved.names.end(), [&](const auto& m) {
        return m.name == n.name && m.scope == n.scope && m.formula == n.formula;
      });
      if (!found) missing.push_back(n.name);
    }
    EXPECT_TRUE(missing.empty()) << file << ": " << missing.size() << " names lost, first " << missing.front();
  }
}

// A file of a format before BIFF5 is known for what it is, not read as text.
TEST(LegacyCorpus, FormatsBeforeBiff5AreKnown) {
  QUARN_NEED_CORPUS(dir);
  const std::string bytes = slurp_file(dir / "poi-test-data/test4.xls");
  EXPECT_EQ(sniff(bytes), SniffedKind::OldXls);
  EXPECT_EQ(xls::old_biff_version(bytes), 4);
}

// The cells of a file whose formulas are in the older FORMULA record are
// read with their formulas and results.
TEST(LegacyCorpus, OlderFormulaRecordsKeepTheirCells) {
  QUARN_NEED_CORPUS_PART(dir, "poi-test-data");
  auto read = xls::read_xls(slurp_file(dir / "WrongFormulaRecordType.xls"));
  ASSERT_TRUE(read) << read.error().message();
  const auto& s = *read->workbook.sheets[0];
  const struct {
    std::uint32_t col;
    const char* formula;
    double value;
  } want[] = {{0, "SUM(A2:A3)", 3}, {1, "MAX(B2:B3)", 2}};
  for (const auto& w : want) {
    const auto* cell = s.cells.get(3, w.col);
    ASSERT_TRUE(cell != nullptr && cell->formula) << w.formula;
    EXPECT_EQ(cell->formula->text_at({3, w.col}), w.formula);
    EXPECT_EQ(cell->value, quarn_core::Value::number(w.value)) << w.formula;
  }
}

TEST(LegacyCorpus, EveryEncryptedPackageOpensOrIsRefused) {
  QUARN_NEED_CORPUS(dir);
  std::size_t decrypted = 0, refused = 0;
  for (const fs::path& p : files_sniffed_as(dir, {SniffedKind::Encrypted})) {
    const std::string bytes = slurp_file(p);
    if (auto failure = crypto::check_encryption(bytes)) {
      ++refused;
      EXPECT_FALSE(failure->text().empty()) << p;
      continue;
    }
    bool found = false;
    for (std::string_view password : {"password", "pass", "tika"}) {
      auto plain = crypto::decrypt(bytes, password);
      if (!plain) {
        EXPECT_EQ(plain.error().kind(), crypto::DecryptError::Kind::WrongPassword) << p << ": " << plain.error().text();
        continue;
      }
      found = true;
      // What is inside is a package again; an OOXML one opens here.
      const SniffedKind inner = sniff(*plain);
      EXPECT_TRUE(inner == SniffedKind::Xlsx || inner == SniffedKind::Xlsb) << p;
      if (inner == SniffedKind::Xlsx) {
        auto read = read::read_xlsx(*plain, nullptr);
        EXPECT_TRUE(read) << p << ": " << (read ? "" : read.error().message());
      }
      break;
    }
    if (found) ++decrypted;
    else ++refused;
  }
  std::printf("legacy corpus: %zu encrypted packages decrypted, %zu refused\n", decrypted, refused);
  EXPECT_GE(decrypted, 2u);
}

}  // namespace legacy_corpus_test
}  // namespace quarn_xlsx
