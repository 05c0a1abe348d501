// Every corpus workbook read and written again, and the two packages
// compared at the XML level: the workbook, styles, worksheet, drawing and
// chart parts both hold, each taken as a multiset of element paths and of
// (attribute path, value) pairs, so neither the order of elements nor that
// of attributes counts. Left out is what a writer may change: ids, style
// indexes, counts and rule priorities (their values), namespace prefixes
// and declarations, part names and relationship targets, and number and
// boolean spellings that read the same. Element text is not compared.
//
// What the saved copy lacks is reported by path with its count. The losses
// accepted for now are listed in xml_losses.tsv beside this file, each
// with its reason; the test fails on a path that list does not hold or on
// more files or occurrences than it gives, so the list can only shrink.
// Regenerate it (after a mend, to drop what no longer goes) with
//   QUARN_WRITE_XML_LOSSES=1 build/ci/libs/xlsx/quarn_xlsx_corpus_tests --gtest_filter='XmlLosses.*'

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "xlsx/container/package.h"
#include "xlsx/container/sniff.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/ooxml/write.h"
#include "xlsx/xml/xml.h"
#include "corpus_files.h"

namespace quarn_xlsx {
namespace xml_losses_test {
namespace {

namespace fs = std::filesystem;

// Parts above this size are left out: their cell-by-cell signatures would
// cost more than the rest of the corpus.
constexpr std::uint64_t kPartLimit = 2u << 20;

// Attributes whose values a writer renumbers or renames: only their
// presence is compared.
bool value_free(std::string_view path, std::string_view attr) {
  static constexpr std::string_view kNames[] = {
      "id",     "sheetId", "numFmtId", "fontId", "fillId", "borderId", "xfId",     "dxfId",
      "s",      "embed",   "link",     "spid",   "count",  "uniqueCount", "tableId", "cacheId", "localSheetId",
      "priority"};
  if (std::ranges::find(kNames, attr) != std::end(kNames)) return true;
  return attr == "val" && (path.ends_with("/axId") || path.ends_with("/crossAx"));
}

// A number in its shortest spelling, booleans as digits; other text as it is.
std::string canonical(std::string_view v) {
  if (v == "true") return "1";
  if (v == "false") return "0";
  double d = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (ec == std::errc() && end == v.data() + v.size() && !v.empty()) return fmt::format("{}", d == 0 ? 0.0 : d);
  return std::string(v);
}

using Counts = std::unordered_map<std::string, std::int64_t>;

void count(const xml::El& el, std::string& path, std::int64_t sign, Counts& out) {
  const std::size_t mark = path.size();
  if (!path.empty()) path += '/';
  path += el.name;
  out[path] += sign;
  for (const auto& [key, value] : el.attrs) {
    // The markup-compatibility list names namespace prefixes.
    if (key == "Ignorable") continue;
    std::string sig = path + '@' + key;
    if (!value_free(path, key)) sig += '=' + canonical(value);
    out[sig] += sign;
  }
  for (const xml::El& c : el.children) count(c, path, sign, out);
  path.resize(mark);
}

// One part's root, or none when it is absent, too large or damaged.
std::optional<xml::El> part_root(Package& pkg, std::string_view name) {
  auto bytes = pkg.read_limited(name, kPartLimit);
  if (!bytes || !*bytes) return std::nullopt;
  auto root = xml::parse(xml::to_utf8(**bytes).text());
  if (!root) return std::nullopt;
  return std::move(*root);
}

std::vector<std::string> targets(Package& pkg, std::string_view part, std::string_view kind) {
  std::vector<std::string> out;
  if (auto rels = pkg.rels(part))
    for (const Rel& r : *rels)
      if (r.kind == kind && !r.external) out.push_back(r.target);
  return out;
}

// The comparable buckets of a package: its workbook and styles, and per
// sheet (by name) the worksheet, its drawing and the charts of that drawing.
std::map<std::string, std::vector<std::string>> buckets(Package& pkg) {
  std::map<std::string, std::vector<std::string>> out;
  std::string workbook = "xl/workbook.xml";
  for (const std::string& t : targets(pkg, "", "officeDocument")) workbook = t;
  out["workbook"].push_back(workbook);
  out["styles"] = targets(pkg, workbook, "styles");
  auto root = part_root(pkg, workbook);
  auto rels = pkg.rels(workbook);
  if (!root || !rels) return out;
  const xml::El* sheets = root->child("sheets");
  if (!sheets) return out;
  for (const xml::El& s : sheets->kids("sheet")) {
    const auto name = s.attr("name");
    const auto id = s.attr("id");
    if (!name || !id) continue;
    for (const Rel& r : *rels) {
      if (r.id != *id || r.kind != "worksheet") continue;
      const std::string key = std::string(*name);
      out["worksheet " + key].push_back(r.target);
      for (const std::string& d : targets(pkg, r.target, "drawing")) {
        out["drawing " + key].push_back(d);
        for (const std::string& c : targets(pkg, d, "chart")) out["chart " + key].push_back(c);
      }
    }
  }
  return out;
}

Counts bucket_counts(Package& pkg, const std::vector<std::string>& parts, bool& skipped) {
  Counts out;
  std::string path;
  for (const std::string& p : parts) {
    if (auto root = part_root(pkg, p))
      count(*root, path, 1, out);
    else
      skipped = true;
  }
  return out;
}

// The lost paths of one file with their counts; none when the file is not
// a workbook this reader opens and writes.
std::optional<std::map<std::string, std::int64_t>> losses_of(const fs::path& file) {
  const std::string bytes = corpus_files::slurp_file(file);
  if (sniff(bytes) != SniffedKind::Xlsx) return std::nullopt;
  auto first = read::read_xlsx(bytes, nullptr);
  if (!first) return std::nullopt;
  auto saved = write_xlsx_named(first->workbook, XlsxKind::Xlsx, file.filename().string(), 1);
  if (!saved) return std::nullopt;
  auto a = Package::open(bytes);
  auto b = Package::open(*saved);
  if (!a || !b) return std::nullopt;
  const auto before = buckets(*a);
  const auto after = buckets(*b);
  std::map<std::string, std::int64_t> lost;
  for (const auto& [bucket, parts] : before) {
    const auto other = after.find(bucket);
    if (other == after.end() || parts.empty() || other->second.empty()) continue;
    bool skipped = false;
    Counts c = bucket_counts(*a, parts, skipped);
    Counts d = bucket_counts(*b, other->second, skipped);
    if (skipped) continue;
    for (const auto& [sig, n] : d) c[sig] -= n;
    for (const auto& [sig, n] : c) {
      if (n <= 0) continue;
      const std::size_t eq = sig.find('=', sig.find('@') == std::string::npos ? sig.size() : sig.find('@'));
      lost[sig.substr(0, eq)] += n;
    }
  }
  return lost;
}

struct Known {
  std::int64_t files = 0;
  std::int64_t occurrences = 0;
  std::string reason;
};

// The causes of the losses accepted for now, by path prefix; the first
// match gives an entry's reason.
constexpr std::pair<std::string_view, std::string_view> kReasons[] = {
    {"chartSpace/printSettings", "a chart's own print settings are not part of the chart model"},
    {"chartSpace/AlternateContent", "chart styles chosen through markup compatibility are not part of the chart model"},
    {"chartSpace/chart/plotArea", "the chart model holds one group per chart kind with the options it draws; other group, axis and series options are written from defaults"},
    {"chartSpace/chart/title", "chart titles keep their text and main font, not every run and layout option"},
    {"chartSpace/chart/legend", "the legend keeps its position and overlay, not its entries and layout"},
    {"chartSpace", "the chart model holds the kinds, series, titles, axes and looks it draws, not every chart option"},
    {"wsDr/AlternateContent", "drawing objects chosen through markup compatibility (slicers, timelines, newer shapes) are kept elsewhere or not at all"},
    {"wsDr/twoCellAnchor/graphicFrame/xfrm", "a chart frame's transform places nothing in a sheet drawing (the anchor does): it is written with the anchor's size"},
    {"wsDr/twoCellAnchor/sp@textlink", "a shape's text link is a formula the shape model does not hold, so it would not follow the cells"},
    {"wsDr/twoCellAnchor/sp", "a shape keeps its name, description, properties, style and text as read; its other non-visual properties (locks, hidden, title, creation ids) are not kept"},
    {"wsDr/oneCellAnchor/sp", "a shape keeps its name, description, properties, style and text as read; its other non-visual properties (locks, hidden, title, creation ids) are not kept"},
    {"wsDr/twoCellAnchor/pic/spPr/xfrm", "a picture's transform places nothing in a sheet drawing (the anchor does): it is written at the origin with the anchor's size"},
    {"wsDr", "the drawing model holds the anchors, pictures, charts and shapes it draws, not every DrawingML property"},
    {"styleSheet/cellXfs/AlternateContent", "a cell format chosen through markup compatibility is written from the model as its fallback reads: the extension's choice goes"},
    {"styleSheet/cellXfs/xf", "cell formats equal in everything the model holds are one format: a second xf of the same look goes, with its own link to a named style, apply flags and options"},
    {"styleSheet/cellStyleXfs", "named cell styles are written from the model where the tables they point into cannot be the file's (a second fill other than the reserved gray125): their formats' apply flags go"},
    {"styleSheet/fills", "a file whose second fill is not the gray125 the format reserves gets its fills rebuilt from those in use, the two reserved ones first"},
    {"styleSheet/numFmts", "an empty list of number formats is left out, as the format allows"},
    {"styleSheet/colors", "a styles part in a namespace other than the main one (a pre-release one) is written anew from the model: its own theme colours, default style names and xml:space go"},
    {"styleSheet/tableStyles@default", "a styles part in a namespace other than the main one (a pre-release one) is written anew from the model: its own theme colours, default style names and xml:space go"},
    {"styleSheet@space", "a styles part in a namespace other than the main one (a pre-release one) is written anew from the model: its own theme colours, default style names and xml:space go"},
    {"styleSheet", "where the file's tables cannot be kept, the tables of fonts, fills, borders and formats are rebuilt from those in use"},
    {"workbook/bookViews/workbookView@uid", "revision ids of shared editing are not kept: a save makes another revision"},
    {"workbook/bookViews", "one workbook view is written, the one shown, with its window and the flags that differ from their defaults; other views go"},
    {"workbook/revisionPtr", "revision ids of shared editing are not kept: a save makes another revision"},
    {"workbook/AlternateContent", "the folder the file was last saved in (absPath) names the saving machine's folders and is not kept"},
    {"workbook/calcPr@calcId", "the version stamp of the engine that last calculated the file is left out, so the next program to open it recalculates"},
    {"workbook/calcPr", "calculation settings other than the mode are not part of the workbook model"},
    {"workbook/workbookPr", "workbook properties other than the date system, shown objects, code name, theme version and privacy flag are not part of the workbook model"},
    {"workbook/extLst", "workbook extensions other than slicer caches are not part of the workbook model"},
    {"workbook", "the workbook part is rebuilt from the model: settings it does not hold are not written"},
    {"worksheet/sheetData/row@spans", "row spans are an optional hint of where a row's cells lie; the writer gives none"},
    {"worksheet/sheetData/row@dyDescent", "the text descent of a row is a layout hint the row model does not hold"},
    {"worksheet/sheetData/row/c/f@", "formulas are written from the model: shared groups are formed anew, so ranges, group numbers and options of the file's groups go"},
    {"worksheet/sheetData/row/c", "cells are rebuilt from the model: a cell with neither a value nor a format of its own is not written, and texts are written in the writer's own form"},
    {"worksheet/sheetData", "cells are rebuilt from the model: row hints (spans, dyDescent) and cell options it does not hold go"},
    {"worksheet@uid", "revision ids of shared editing are not kept: a save makes another revision"},
    {"worksheet/sheetFormatPr@dyDescent", "the text descent of the default row is a layout hint the sheet model does not hold"},
    {"worksheet/cols/col@width", "column widths are held in whole pixels of the workbook's default font: a width between two pixel steps comes back on a step"},
    {"worksheet/extLst", "worksheet extensions beyond solid data bars, extension-only rules, validations, sparklines and slicers are not part of the sheet model"},
    {"worksheet/conditionalFormatting", "a rule keeps the fields of its kind; options of another kind and extension links of dropped extensions go"},
    {"worksheet/pageMargins", "margins pass through 32-bit floats"},
    {"worksheet/pageSetup", "page setup keeps the fields the print model holds"},
    {"worksheet/sheetViews", "one view per sheet with the settings the model holds"},
    {"worksheet/sheetPr", "sheet properties other than tab colour, outline and fit settings are not part of the sheet model"},
    {"worksheet", "the worksheet part is rebuilt from the model: settings it does not hold are not written"},
};

std::string_view reason_for(std::string_view key) {
  for (const auto& [prefix, reason] : kReasons)
    if (key.starts_with(prefix)) return reason;
  return "not yet analysed";
}

std::optional<fs::path> table_path() {
  std::error_code ec;
  for (auto folder = corpus_files::self_folder(); !folder.empty(); folder = folder.parent_path()) {
    const auto candidate = folder / "libs" / "xlsx" / "tests" / "corpus" / "xml_losses.tsv";
    if (fs::is_regular_file(candidate, ec)) return candidate;
    if (folder == folder.parent_path()) break;
  }
  return std::nullopt;
}

std::map<std::string, Known> read_table(const fs::path& p) {
  std::map<std::string, Known> out;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string key, files, occurrences, reason;
    std::getline(fields, key, '\t');
    std::getline(fields, files, '\t');
    std::getline(fields, occurrences, '\t');
    std::getline(fields, reason);
    out[key] = Known{std::stoll(files), std::stoll(occurrences), reason};
  }
  return out;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

TEST(XmlLosses, NoSaveLosesMoreThanTheKnownLosses) {
  QUARN_NEED_CORPUS(dir);
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && (e.path().extension() == ".xlsx" || e.path().extension() == ".xlsm"))
      files.push_back(e.path());
  std::sort(files.begin(), files.end());

  // Per lost path: files, occurrences and a few of the files.
  struct Seen {
    std::int64_t files = 0;
    std::int64_t occurrences = 0;
    std::vector<std::string> examples;
  };
  std::map<std::string, Seen> seen;
  std::size_t compared = 0;
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 6u);
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w)
    pool.emplace_back([&] {
      for (std::size_t i = next++; i < files.size(); i = next++) {
        const auto lost = losses_of(files[i]);
        if (!lost) continue;
        const std::lock_guard<std::mutex> hold(lock);
        ++compared;
        for (const auto& [key, n] : *lost) {
          Seen& s = seen[key];
          ++s.files;
          s.occurrences += n;
          if (s.examples.size() < 3) s.examples.push_back(fs::relative(files[i], dir).string());
        }
      }
    });
  for (auto& t : pool) t.join();
  EXPECT_GT(compared, 1400u);

  const auto path = table_path();
  ASSERT_TRUE(path) << "xml_losses.tsv not found above the test executable";
  if (const char* w = std::getenv("QUARN_WRITE_XML_LOSSES"); w != nullptr && *w != '\0') {
    std::ofstream out(*path, std::ios::trunc);
    out << "# What a save loses at the XML level over the corpus: lost element or attribute path, files, occurrences,\n"
           "# reason. Written by xml_losses_test.cpp (QUARN_WRITE_XML_LOSSES=1); the test fails on anything more.\n";
    for (const auto& [key, s] : seen) out << key << '\t' << s.files << '\t' << s.occurrences << '\t' << reason_for(key) << '\n';
    std::printf("xml losses: wrote %zu entries to %s\n", seen.size(), path->c_str());
    return;
  }

  const auto known = read_table(*path);
  std::size_t shrunk = 0;
  for (const auto& [key, s] : seen) {
    const auto it = known.find(key);
    if (it == known.end()) {
      ADD_FAILURE() << "a save now loses " << key << " (" << s.occurrences << " times in " << s.files
                    << " files, e.g. " << joined(s.examples) << ")";
    } else if (s.files > it->second.files || s.occurrences > it->second.occurrences) {
      ADD_FAILURE() << "a save loses " << key << " more often: " << s.occurrences << " times in " << s.files
                    << " files, known " << it->second.occurrences << " in " << it->second.files << " (e.g. "
                    << joined(s.examples) << ")";
    } else if (s.files < it->second.files || s.occurrences < it->second.occurrences) {
      ++shrunk;
    }
  }
  for (const auto& [key, k] : known)
    if (!seen.contains(key)) ++shrunk;
  std::printf("xml losses: %zu files compared, %zu lost paths; %zu known entries shrank or went%s\n", compared,
              seen.size(), shrunk, shrunk ? " (regenerate xml_losses.tsv)" : "");
}

}  // namespace
}  // namespace xml_losses_test
}  // namespace quarn_xlsx
