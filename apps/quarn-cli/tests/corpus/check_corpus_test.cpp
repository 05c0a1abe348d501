// quarn-cli check --json over the shared corpus of real workbook files:
// whatever the engine still computes differently, the run must finish, its
// report must parse, every workbook found must have its record in walk
// order, and no record may be an internal fault. Skipped when there is no
// corpus (failed under CI, see corpus_files.h). CTest runs one entry per corpus folder
// (QUARN_CHECK_CORPUS_PART), so the folders are checked side by side;
// without the variable the whole corpus is checked in one run. The largest
// folders run in shares (QUARN_CHECK_CORPUS_SHARE "i/n": every n-th of the
// folder's workbooks from the i-th, in walk order), each share's files
// given to the run by name; the folders run whole check the walk itself.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/json.h"
#include "quarn-cli/tests/binary.h"
#include "xlsx/tests/corpus/corpus_files.h"

namespace {

namespace fs = std::filesystem;
using quarn_cli::testing::Outcome;
using quarn_cli::testing::run_cli;

bool skipped_name(const std::string& name) { return name.starts_with('.') || name.starts_with("~$"); }

bool workbook_name(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext == "xlsx" || ext == "xlsm";
}

// The workbook files below a folder as the check walk visits them.
void expected_files(const fs::path& dir, std::vector<std::string>& out) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (skipped_name(name)) continue;
    const fs::path p = dir / name;
    if (fs::is_directory(p)) expected_files(p, out);
    else if (workbook_name(name)) out.push_back(p.string());
  }
}

// The corpus folders CTest runs one by one.
const std::vector<std::string> kParts = {QUARN_CORPUS_PARTS};

TEST(CheckCorpus, PartsCoverTheCorpus) {
  QUARN_NEED_CORPUS(corpus);
  for (const auto& e : fs::directory_iterator(corpus)) {
    if (!e.is_directory() || skipped_name(e.path().filename().string())) continue;
    EXPECT_NE(std::find(kParts.begin(), kParts.end(), e.path().filename().string()), kParts.end())
        << e.path() << " is not in the corpus parts of apps/quarn-cli/CMakeLists.txt";
  }
}

TEST(CheckCorpus, EveryFileHasASoundRecord) {
  const char* part = std::getenv("QUARN_CHECK_CORPUS_PART");
  QUARN_NEED_CORPUS_PART(corpus, part != nullptr ? part : "");
  std::vector<std::string> want;
  expected_files(corpus, want);
  ASSERT_FALSE(want.empty());

  std::vector<std::string> args = {"check", "--json", "--max-report", "3"};
  if (const char* share = std::getenv("QUARN_CHECK_CORPUS_SHARE"); share != nullptr) {
    unsigned index = 0, shares = 0;
    ASSERT_EQ(std::sscanf(share, "%u/%u", &index, &shares), 2) << share;
    ASSERT_LT(index, shares) << share;
    std::vector<std::string> mine;
    for (std::size_t i = index; i < want.size(); i += shares) mine.push_back(want[i]);
    want = std::move(mine);
    args.insert(args.end(), want.begin(), want.end());
  } else {
    args.push_back(corpus.string());
  }
  const Outcome r = run_cli(std::move(args));
  EXPECT_TRUE(r.code == 0 || r.code == 1) << r.code << "\n" << r.err;
  EXPECT_EQ(r.err, "");
  auto parsed = quarn_core::json::parse(r.out);
  ASSERT_TRUE(parsed) << r.out.substr(0, 2000);
  const nlohmann::json& doc = *parsed;
  EXPECT_EQ(doc["schema"], "quarn-check/1");
  const auto& files = doc["files"];
  ASSERT_EQ(files.size(), want.size());

  std::uint64_t opened = 0, formula_cells = 0, checked = 0, mismatched = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    EXPECT_EQ(f["path"], want[i]);
    const bool is_open = f["opened"].get<bool>();
    // The function test workbooks are plain packages from the desktop
    // program: every one of them opens.
    if (want[i].find("/ironcalc-tests/") != std::string::npos) {
      EXPECT_TRUE(is_open) << want[i] << ": " << f["error"];
    }
    EXPECT_EQ(is_open, f["error"].is_null()) << want[i];
    if (!is_open) {
      const std::string error = f["error"];
      EXPECT_FALSE(error.starts_with("internal error while checking")) << want[i] << ": " << error;
      EXPECT_FALSE(error.empty()) << want[i];
      continue;
    }
    ++opened;
    const auto& c = f["calc"];
    const auto n = [&](const char* key) { return c[key].get<std::uint64_t>(); };
    EXPECT_EQ(n("formulaCells"), n("checked") + n("noOracle") + n("volatile") + n("unknownCalls")) << want[i];
    EXPECT_EQ(n("checked"), n("matched") + n("mismatched")) << want[i];
    EXPECT_LE(n("boolAsNumber"), n("matched")) << want[i];
    EXPECT_EQ(c["mismatches"].size(), std::min<std::uint64_t>(n("mismatched"), 3)) << want[i];
    std::uint64_t sigs = 0;
    for (const auto& [_, count] : c["signatures"].items()) sigs += count.get<std::uint64_t>();
    EXPECT_EQ(sigs, n("mismatched")) << want[i];
    formula_cells += n("formulaCells");
    checked += n("checked");
    mismatched += n("mismatched");
    const auto& rt = f["roundTrip"];
    const std::size_t cats = rt["categories"].size();
    EXPECT_TRUE(cats == 14 || (!rt["error"].is_null() && cats <= 1)) << want[i];
    for (const auto& [_, cat] : rt["categories"].items())
      EXPECT_LE(cat["examples"].size(), std::min<std::uint64_t>(cat["diffs"].get<std::uint64_t>(), 3)) << want[i];
  }
  const auto& t = doc["totals"];
  EXPECT_EQ(t["files"], want.size());
  EXPECT_EQ(t["opened"], opened);
  EXPECT_EQ(t["formulaCells"], formula_cells);
  EXPECT_EQ(t["checked"], checked);
  EXPECT_EQ(t["mismatched"], mismatched);
}

}  // namespace
