// Saving workbooks as packages through the binary: convert writes a package,
// a refused save and a save killed at any moment leave the old file as it
// was, byte for byte.

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "binary.h"

namespace quarn_cli::testing {
namespace xlsx_save_e2e_test {
namespace {

// Starts the binary on `args` with both streams discarded.
pid_t spawn(std::vector<std::string> args) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::dup2(null_fd, 2);
    exec_cli(args);
  }
  return pid;
}

std::string big_csv(int rows) {
  std::string csv = "id,name,amount,when\n";
  for (int i = 0; i < rows; ++i) csv += std::to_string(i) + ",item " + std::to_string(i % 977) + "," +
                                        std::to_string(i * 1.25) + ",2024-01-" + std::to_string(1 + i % 28) + "\n";
  return csv;
}

TEST(XlsxSaveE2e, ConvertWritesAPackageAndRefusalsKeepTheTarget) {
  TempDir dir;
  const std::string csv = dir.write("in.csv", "a,b\n1,x\n");
  const std::string out = dir.path("out.xlsx");
  const auto r = run_cli({"convert", csv, out});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("out.xlsx"), std::string::npos);
  const std::string bytes = slurp(out);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes.substr(0, 2), "PK");

  // A sheet name the format cannot carry: the save is refused with the
  // writer's text and the old file stays.
  const std::string doc = dir.path("doc.json");
  ASSERT_EQ(run_cli({"convert", csv, doc}).code, 0);
  std::string json = slurp(doc);
  const auto at = json.find("\"name\": \"");
  ASSERT_NE(at, std::string::npos);
  json.insert(at + 9, "a:");
  dir.write("doc.json", json);
  const auto refused = run_cli({"convert", doc, out});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("the file is not a valid spreadsheet: sheet name \"a:"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("; rename the sheet before saving as XLSX"), std::string::npos);
  EXPECT_EQ(slurp(out), bytes);
  for (const auto& e : std::filesystem::directory_iterator(dir.root()))
    EXPECT_EQ(e.path().string().find(".sctmp"), std::string::npos) << e.path();
}

TEST(XlsxSaveE2e, KilledSavesLeaveTheOldFileOrTheWholeNewOne) {
  TempDir dir;
  const std::string csv = dir.write("big.csv", big_csv(40'000));
  const std::string out = dir.path("out.xlsx");
  const std::string old_bytes = "the previous content of out.xlsx";

  // A full run gives the new bytes (saves are deterministic) and the time
  // the kills are spread over.
  const std::string fresh = dir.path("fresh.xlsx");
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(run_cli({"convert", csv, fresh}).code, 0);
  const auto full = std::chrono::steady_clock::now() - t0;
  const std::string new_bytes = slurp(fresh);
  ASSERT_FALSE(new_bytes.empty());

  int kept_old = 0;
  for (const double share : {0.2, 0.5, 0.8, 0.9, 0.95, 0.99}) {
    dir.write("out.xlsx", old_bytes);
    const pid_t pid = spawn({"convert", csv, out});
    const auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(full * share);
    timespec ts{static_cast<time_t>(wait.count() / 1'000'000'000), static_cast<long>(wait.count() % 1'000'000'000)};
    ::nanosleep(&ts, nullptr);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string now = slurp(out);
    EXPECT_TRUE(now == old_bytes || now == new_bytes) << "share " << share << ": " << now.size() << " bytes";
    if (now == old_bytes) ++kept_old;
  }
  // At least the early kills land before the new file is in place.
  EXPECT_GE(kept_old, 1);
}

}  // namespace
}  // namespace xlsx_save_e2e_test
}  // namespace quarn_cli::testing
