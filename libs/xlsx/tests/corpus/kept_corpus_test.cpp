// Real files with package content the model does not hold (macros, printer
// settings, external links, chart sheets, controls, custom XML, ...): each
// is opened and saved, and the new package must carry every kept part with
// its bytes unchanged, give every part a content type and leave no
// relationship dangling. Opening the saved package again keeps the same.

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "xlsx/container/package.h"
#include "xlsx/formats.h"
#include "xlsx/passthrough/write.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "../kept_support.h"
#include "corpus_files.h"

namespace quarn_xlsx {
namespace kept_corpus_test {

namespace fs = std::filesystem;
namespace pw = passthrough::write;
using quarn_model::Preserved;
using quarn_model::workbook::Workbook;

using corpus_files::slurp_file;

// Entry names are stored uncompressed in a zip, so a text search of the
// file finds the packages worth opening without reading them.
bool may_keep(const fs::path& p, const std::string& bytes) {
  static constexpr std::array<std::string_view, 14> kHints = {
      "vbaProject",  "printerSettings", "externalLink", "chartsheets/", "ctrlProps", "customXml", "activeX",
      "embeddings/", "queryTables/",    "connections",  "custom.xml",   "xmlMaps",   "customUI",  "webextension"};
  if (p.extension() == ".xlsm") return true;
  for (std::string_view h : kHints)
    if (bytes.find(h) != std::string::npos) return true;
  return false;
}

// The bytes of every kept part a save must write back unchanged: all parts
// of the sheet records and those of the workbook record that no unusable
// chart sheet alone reaches. Kept VML drawings are rewritten and left out.
std::multiset<std::string> kept_bytes(const Workbook& wb) {
  std::multiset<std::string> out;
  std::set<std::string> seen;
  const auto add = [&](const quarn_model::PreservedPart& p) {
    if (seen.insert(std::string(p.bytes())).second) out.insert(std::string(p.bytes()));
  };
  if (const auto& rec = wb.preserved) {
    std::unordered_set<std::string> doomed;
    std::unordered_set<std::string> dropped;
    for (const auto& s : rec->sheets)
      if (!pw::chart_sheet_usable(wb, *rec, s)) {
        dropped.insert(s.rel_id);
        for (const auto& r : rec->rels)
          if (r.id == s.rel_id) doomed.merge(pw::reachable(*rec, r));
      }
    for (const auto& r : rec->rels)
      if (!dropped.contains(r.id))
        for (const auto& n : pw::reachable(*rec, r)) doomed.erase(n);
    for (const auto& p : rec->parts)
      if (!doomed.contains(package::normalize(p.name))) add(p);
  }
  for (const auto& s : wb.sheets)
    if (s->preserved)
      for (const auto& p : s->preserved->parts) add(p);
  return out;
}

// Kept parts and elements; the workbook's fileVersion is left out, since a
// save writes one of its own where the source had none.
std::size_t kept_count(const Workbook& wb) {
  std::size_t n = 0;
  if (wb.preserved) {
    n += wb.preserved->parts.size();
    for (const auto& e : wb.preserved->elements) n += e.name != "fileVersion";
  }
  for (const auto& s : wb.sheets)
    if (s->preserved) n += s->preserved->parts.size() + s->preserved->elements.size() + (s->preserved->vml ? 1 : 0);
  return n;
}

TEST(KeptCorpus, KeptPartsSurviveASave) {
  QUARN_NEED_CORPUS(dir);
  std::size_t saved = 0, with_kept = 0, parts_checked = 0;
  std::size_t chart_sheets = 0, links = 0, controls = 0, printers = 0;
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  // The sample meets an external link list in link_test.xlsx.
  for (const fs::path& p : corpus_files::audited(std::move(files), {"ironcalc-tests/link_test.xlsx"})) {
    const std::string bytes = slurp_file(p);
    if (sniff(bytes) != SniffedKind::Xlsx || !may_keep(p, bytes)) continue;
    auto read = read::read_xlsx(bytes, nullptr);
    if (!read) continue;
    const Workbook& wb = read->workbook;
    const XlsxKind kind = XlsxKind::from_path(p.string());
    auto written = write_xlsx_named(wb, kind, p.filename().string());
    if (!written) continue;  // a workbook the format cannot carry
    ++saved;
    const kept_support::Entries out = kept_support::entries_of(*written);
    EXPECT_EQ(kept_support::package_faults(out), std::vector<std::string>()) << p;

    const std::size_t kept = kept_count(wb);
    if (kept == 0) continue;
    ++with_kept;
    if (wb.preserved) {
      chart_sheets += wb.preserved->sheets.size();
      for (const auto& e : wb.preserved->elements) links += e.name == "externalReferences";
    }
    for (const auto& s : wb.sheets)
      if (s->preserved) {
        controls += s->preserved->vml.has_value();
        for (const auto& e : s->preserved->elements) printers += e.name == "pageSetup";
      }
    std::multiset<std::string> present;
    for (const auto& [name, data] : out.by_key) present.insert(data);
    for (const std::string& b : kept_bytes(wb)) {
      ++parts_checked;
      EXPECT_TRUE(present.contains(b)) << p << ": a kept part of " << b.size() << " bytes is not in the saved package";
    }

    // What the saved package keeps is what the source kept.
    auto again = read::read_xlsx(*written, nullptr);
    ASSERT_TRUE(again) << p << ": " << again.error().message();
    EXPECT_EQ(kept_bytes(again->workbook), kept_bytes(wb)) << p;
    EXPECT_EQ(kept_count(again->workbook), kept) << p;
  }
  std::printf(
      "kept corpus: %zu packages saved, %zu with kept content, %zu kept parts compared; %zu chart sheets, %zu "
      "external link lists, %zu sheets with controls or objects, %zu printer settings\n",
      saved, with_kept, parts_checked, chart_sheets, links, controls, printers);
  // The corpus exercises each kind of kept content.
  EXPECT_GT(with_kept, corpus_files::at_least(100, 15));
  EXPECT_GT(chart_sheets, 0u);
  EXPECT_GT(links, 0u);
  EXPECT_GT(controls, 0u);
  EXPECT_GT(printers, 0u);
}

}  // namespace kept_corpus_test
}  // namespace quarn_xlsx
