#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-cli/cli.h"
#include "quarn-cli/run.h"

namespace {

// Whether the file starts as a ZIP package (XLSX, XLSB, ODS) does.
bool zip_package(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[4] = {};
  const bool zip = ::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
                   std::string_view(head, sizeof head) == std::string_view("PK\x03\x04", 4);
  ::close(fd);
  return zip;
}

// Whether a script or workbook the run reads is large: a mebibyte or more,
// or a quarter of one for a ZIP package, whose parts expand some eight
// times as they are read (a 40,000-formula XLSX of 300 KiB already gains
// from the restart below; one of 150 KiB breaks even).
bool reads_large_file(int argc, char** argv) {
  constexpr off_t kLarge = off_t{1} << 20;
  constexpr off_t kLargePackage = off_t{1} << 18;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::string path;
    for (std::string_view opt : {"--script", "--in"}) {
      if (arg == opt && i + 1 < argc)
        path = argv[i + 1];
      else if (arg.size() > opt.size() && arg.starts_with(opt) && arg[opt.size()] == '=')
        path = arg.substr(opt.size() + 1);
    }
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || st.st_size < kLargePackage) continue;
    if (st.st_size >= kLarge || zip_package(path)) return true;
  }
  return false;
}

// A large script run builds and walks hundreds of megabytes of cells and graph.
// Backed by transparent huge pages (glibc's malloc.hugetlb tunable, which is
// read only when a process starts) it spends about half the time it
// otherwise loses to TLB misses and page faults; so a run of a large file
// starts again once with the tunable set (a small one would lose more to the
// second start than it gains). QUARN_HUGEPAGES=0, the tunable already given, or a
// preloaded library (a tool such as valgrind, or another allocator, that a
// restart would leave behind) keeps the plain start.
void restart_with_huge_pages(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != "run" || !reads_large_file(argc, argv)) return;
  if (const char* v = std::getenv("QUARN_HUGEPAGES"); v && std::string_view(v) == "0") return;
  if (const char* v = std::getenv("LD_PRELOAD"); v && *v) return;
  const char* given = std::getenv("GLIBC_TUNABLES");
  std::string tunables = given ? given : "";
  if (tunables.find("glibc.malloc.hugetlb") != std::string::npos) return;
  const std::string before = tunables;
  tunables += tunables.empty() ? "glibc.malloc.hugetlb=1" : ":glibc.malloc.hugetlb=1";
  if (setenv("GLIBC_TUNABLES", tunables.c_str(), 1) != 0) return;
  execv("/proc/self/exe", argv);
  // No restart: go on as started.
  if (given)
    setenv("GLIBC_TUNABLES", before.c_str(), 1);
  else
    unsetenv("GLIBC_TUNABLES");
}

}  // namespace

int main(int argc, char** argv) {
  restart_with_huge_pages(argc, argv);
  // A closed pipe must show up as a failed write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Every command frees and allocates blocks of the workbook's size. Kept in
  // the heap (not mapped apart, not handed back at once), they are reused
  // without the page faults that fresh memory costs.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  quarn_cli::leave_sessions_to_exit();
  try {
    return quarn_cli::main(args);
  } catch (const std::exception& e) {
    // What was printed before the breakdown stays printed.
    quarn_cli::err_line(std::string("quarn-cli: internal error: ") + e.what());
    return 1;
  }
}
