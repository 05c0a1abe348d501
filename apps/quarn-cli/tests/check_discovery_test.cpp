// The check command's options, the walk of folders into workbook files
// within the depth and file limits, and the per-file pipeline on files that
// are not workbooks.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engine/tests/temp_dir.h"
#include "quarn-cli/check.h"

namespace check_discovery_test {
namespace {

namespace check = quarn_cli::check;
using quarn_engine::testing::TempDir;
namespace fs = std::filesystem;

// Lets the tables below mix argument lists with other fields, copying the literals into strings
// that the parser can take.
std::vector<std::string> args(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// Works on the text of the paths alone and does not touch the disk, so a link keeps its own name
// instead of turning into its target.
std::vector<std::string> relative(const std::vector<std::string>& paths, const TempDir& dir) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(fs::path(p).lexically_relative(dir.root()).string());
  return out;
}

TEST(CheckOptions, ToleranceAndReportLimit) {
  struct Good {
    std::vector<std::string> argv;
    double tolerance;
    std::uint64_t max_report;
  };
  // The defaults are 1e-9 and 20. When an option is repeated the last value wins, and only that
  // one is validated: "x" followed by "2" is accepted. The largest 64-bit value still fits the
  // report limit.
  const Good good[] = {
      {args({"a"}), 1e-9, 20},
      {args({"a", "--tolerance", "0"}), 0, 20},
      {args({"a", "--tolerance", "-0"}), 0, 20},
      {args({"a", "--tolerance=1e-3", "--max-report", "+5"}), 1e-3, 5},
      {args({"a", "--tolerance", ".5", "--max-report", "0"}), 0.5, 0},
      {args({"a", "--max-report", "18446744073709551615"}), 1e-9, UINT64_MAX},
      {args({"a", "--tolerance", "x", "--tolerance", "2"}), 2, 20},
  };
  for (const Good& g : good) {
    auto o = check::parse(g.argv);
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->settings.tolerance, g.tolerance);
    // Comparing with 0 cannot tell -0 from 0, so the sign is tested separately; "-0" must come out
    // as plain zero.
    EXPECT_FALSE(std::signbit(o->settings.tolerance));
    EXPECT_EQ(o->settings.max_report, g.max_report);
  }
  struct Bad {
    std::vector<std::string> argv;
    std::string_view error;
  };
  // The last of repeated values is the one judged, so "1" followed by "x" fails. With both options
  // wrong, the tolerance is reported. 1e400 does not fit a double, and 18446744073709551616 is one
  // more than 64 bits can hold.
  const Bad bad[] = {
      {args({}), "missing <file-or-dir>"},
      {args({"a", "--tolerance", "-1"}), "--tolerance needs a number \u2265 0, not `-1`"},
      {args({"a", "--tolerance", "abc"}), "--tolerance needs a number \u2265 0, not `abc`"},
      {args({"a", "--tolerance", "inf"}), "--tolerance needs a number \u2265 0, not `inf`"},
      {args({"a", "--tolerance", "nan"}), "--tolerance needs a number \u2265 0, not `nan`"},
      {args({"a", "--tolerance", "1e400"}), "--tolerance needs a number \u2265 0, not `1e400`"},
      {args({"a", "--tolerance", "1", "--tolerance", "x"}), "--tolerance needs a number \u2265 0, not `x`"},
      {args({"a", "--tolerance", "x", "--max-report", "y"}), "--tolerance needs a number \u2265 0, not `x`"},
      {args({"a", "--max-report", "-1"}), "--max-report needs a whole number, not `-1`"},
      {args({"a", "--max-report", "2.5"}), "--max-report needs a whole number, not `2.5`"},
      {args({"a", "--max-report", "18446744073709551616"}),
       "--max-report needs a whole number, not `18446744073709551616`"},
      {args({"a", "--max-report", "+"}), "--max-report needs a whole number, not `+`"},
      {args({"a", "--verbose"}), "unknown option --verbose"},
  };
  for (const Bad& b : bad) {
    auto o = check::parse(b.argv);
    ASSERT_FALSE(o) << b.error;
    EXPECT_EQ(o.error(), b.error);
  }
}

TEST(CheckDiscovery, NamesOrderAndSkips) {
  TempDir dir;
  // The extension is matched in any case, so a.XLSX is found. Names starting with a dot or with ~$
  // are skipped, as are other extensions and a bare "xlsx", which has no extension at all.
  for (const char* name : {"a.XLSX", "b.xlsm", "c.xls", "d.csv", ".e.xlsx", "~$f.xlsx", "xlsx", ".xlsx"})
    dir.write(name, "");
  fs::create_directories(dir.path("sub"));
  dir.write("sub/inner.xlsx", "");
  fs::create_directories(dir.path(".hidden"));
  dir.write(".hidden/h.xlsx", "");
  fs::create_directories(dir.path("~$lock"));
  dir.write("~$lock/l.xlsx", "");
  dir.write("z.xlsx", "");
  const auto d = check::discover(std::vector<std::string>{dir.root().string()});
  EXPECT_TRUE(d.failures.empty());
  // Files and folders are walked together in name order, which puts sub/inner.xlsx between b.xlsm
  // and z.xlsx. The hidden and the ~$ folder are not entered, so their workbooks are absent.
  EXPECT_EQ(relative(d.files, dir), (std::vector<std::string>{"a.XLSX", "b.xlsm", "sub/inner.xlsx", "z.xlsx"}));

  // A folder named on the command line is walked whatever its name; a file
  // named there goes through whatever its extension.
  const auto named = check::discover(std::vector<std::string>{dir.path(".hidden"), dir.path("c.xls")});
  EXPECT_EQ(relative(named.files, dir), (std::vector<std::string>{".hidden/h.xlsx", "c.xls"}));
  const auto nothing = check::discover(std::vector<std::string>{dir.path("sub/none"), dir.path("d.csv")});
  EXPECT_EQ(nothing.files.size(), 2u);  // both become files; reading them decides
}

TEST(CheckDiscovery, NothingFoundAndFailuresFirst) {
  // The folder exists and can be read but holds no workbook. That must surface as a failure naming
  // the input, or a mistyped folder would look like a successful check.
  TempDir dir;
  fs::create_directories(dir.path("empty"));
  dir.write("empty/notes.txt", "x");
  const std::string input = dir.path("empty");
  const auto d = check::discover(std::vector<std::string>{input});
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_EQ(d.failures[0].path, input);
  EXPECT_EQ(d.failures[0].error, "no workbook files were found in the requested inputs");
  // A discovery failure is enough for exit code 1, even with the first argument false.
  EXPECT_EQ(check::exit_code(false, d.failures), 1);
}

TEST(CheckDiscovery, DepthLimit) {
  TempDir dir;
  fs::path p = dir.root();
  // Builds a chain of 33 nested folders, with one workbook in the 32nd, the deepest level still
  // walked.
  for (int level = 1; level <= 33; ++level) {
    p /= "d";
    fs::create_directories(p);
    if (level == 32) std::ofstream((p / "deep.xlsx").string()) << "";
  }
  // After the loop `p` names the 33rd folder, one past the limit, so this file must not be found.
  std::ofstream((p / "too-deep.xlsx").string()) << "";
  const auto d = check::discover(std::vector<std::string>{dir.root().string()});
  ASSERT_EQ(d.files.size(), 1u);
  EXPECT_TRUE(d.files[0].ends_with("/deep.xlsx"));
  ASSERT_EQ(d.failures.size(), 1u);
  // The failure names the folder at which the walk stopped, so the reader knows which subtree was
  // left out.
  EXPECT_EQ(d.failures[0].path, p.string());
  EXPECT_EQ(d.failures[0].error, "directory depth limit of 32 exceeded; this subtree was not checked");
}

TEST(CheckDiscovery, LinksAndLoops) {
  TempDir dir;
  dir.write("a.xlsx", "");
  // A link's relative target is resolved from the folder that holds the link, so these two point
  // at each other and opening either one never ends at a file.
  fs::create_symlink("loop2", dir.path("loop1.xlsx"));
  fs::create_symlink("loop1.xlsx", dir.path("loop2"));
  fs::create_symlink("missing-target", dir.path("dangling.xlsx"));
  fs::create_directories(dir.path("sub"));
  // Two links back to the top: without the loop test the walk would branch
  // twice per level down to the depth limit.
  fs::create_directory_symlink("..", dir.path("sub/up1"));
  fs::create_directory_symlink("..", dir.path("sub/up2"));
  const auto d = check::discover(std::vector<std::string>{dir.root().string()});
  EXPECT_EQ(relative(d.files, dir), (std::vector<std::string>{"a.xlsx"}));
  std::vector<std::pair<std::string, std::string>> failures;
  for (const auto& f : d.failures)
    failures.emplace_back(fs::path(f.path).lexically_relative(dir.root()).string(), *f.error);
  const std::string loop = "directory loop: a link leads back to a folder being checked; this subtree was not checked";
  // loop2 is reported although it has no workbook extension, so a link that cannot be resolved is
  // a failure whatever its name. Each link back to the top gives one failure, and a.xlsx is still
  // listed just once.
  EXPECT_EQ(failures, (std::vector<std::pair<std::string, std::string>>{
                          {"dangling.xlsx", "cannot inspect input: No such file or directory"},
                          {"loop1.xlsx", "cannot inspect input: Too many levels of symbolic links"},
                          {"loop2", "cannot inspect input: Too many levels of symbolic links"},
                          {"sub/up1", loop},
                          {"sub/up2", loop}}));
}

TEST(CheckDiscovery, UnreadableFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  TempDir dir;
  fs::create_directories(dir.path("locked"));
  ::chmod(dir.path("locked").c_str(), 0);
  const auto locked = check::discover(std::vector<std::string>{dir.path("locked")});
  ::chmod(dir.path("locked").c_str(), 0700);
  // The folder's mode is put back before the first ASSERT, because a failing ASSERT leaves the
  // test at once and the folder would stay locked.
  ASSERT_EQ(locked.failures.size(), 1u);
  EXPECT_EQ(*locked.failures[0].error, "cannot read directory: Permission denied");
}

TEST(CheckDiscovery, FileLimit) {
  TempDir dir;
  // One file more than the limit, numbered from 0, so f100000 is the first that does not fit.
  // Padding to six digits makes name order agree with numeric order.
  const std::size_t n = check::kMaxFiles + 1;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string name = fmt::format("{}/f{:06}.xlsx", dir.root().string(), i);
    // Each descriptor is closed right after creating its empty file; keeping them open would soon
    // hit the limit on open files.
    const int fd = ::open(name.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const std::string extra = dir.write("later.xlsx", "");
  // The extra file is a second input, which comes after the limit is already reached. It adds no
  // failure of its own, since the single message covers the remaining inputs too.
  const auto d = check::discover(std::vector<std::string>{dir.root().string(), extra});
  EXPECT_EQ(d.files.size(), check::kMaxFiles);
  ASSERT_EQ(d.failures.size(), 1u);
  EXPECT_TRUE(d.failures[0].path.ends_with("/f100000.xlsx")) << d.failures[0].path;
  EXPECT_EQ(d.failures[0].error, "file limit of 100000 reached; this and remaining inputs were not checked");
}

TEST(CheckPipeline, FilesThatAreNotWorkbooks) {
  TempDir dir;
  const check::Settings settings;
  // A path that does not exist comes back as a record with an error, with the path in front of the
  // system's message.
  const auto missing = check::check_file(dir.path("gone.xlsx"), settings);
  EXPECT_EQ(missing.error, dir.path("gone.xlsx") + ": No such file or directory");
  // A file that cannot be read as a workbook yields an error, while the rest of its record stays
  // empty.
  const auto text = check::check_file(dir.write("notes.xlsx", std::string("PK\x03\x04broken", 10)), settings);
  ASSERT_TRUE(text.error);
  EXPECT_TRUE(text.warnings.empty());
  EXPECT_EQ(text.calc.formula_cells, 0u);
  EXPECT_TRUE(text.round_trip.categories.empty());
  // The name has a workbook extension, but what counts is the kind of file, so a folder is
  // refused.
  fs::create_directories(dir.path("folder.xlsx"));
  const auto folder = check::check_file(dir.path("folder.xlsx"), settings);
  EXPECT_EQ(folder.error, dir.path("folder.xlsx") + ": only regular files can be opened");
}

}  // namespace
}  // namespace check_discovery_test
