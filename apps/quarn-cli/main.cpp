#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "quarn-cli/cli.h"
#include "quarn-cli/run.h"

namespace {

// Whether a script or workbook the run reads is large (a mebibyte or more).
bool reads_large_file(int argc, char** argv) {
  constexpr off_t kLarge = off_t{1} << 20;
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
    if (!path.empty() && ::stat(path.c_str(), &st) == 0 && st.st_size >= kLarge) return true;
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

// The binary's code and constant data, mapped at start in one call per
// segment. Even a short run (`eval`) touches code all over the binary, and
// on a virtual machine taking those pages one fault at a time costs more
// than the run's own work, while mapping them at once (from the page cache,
// where a binary that runs often stays) is cheap. A build far larger than
// the release binary (sanitizers) is left to fault as usual: mapping it all
// would cost more than it saves. A kernel without MADV_POPULATE_READ
// refuses the call, which changes nothing.
constexpr std::uintptr_t kMapAtStartLimit = std::uintptr_t{64} << 20;

int map_read_only_segments(dl_phdr_info* info, std::size_t, void*) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  std::uintptr_t total = 0;
  for (std::size_t i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) == 0) total += ph.p_memsz;
  }
  if (total > kMapAtStartLimit) return 1;
  for (std::size_t i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0) continue;
    const std::uintptr_t from = (info->dlpi_addr + ph.p_vaddr) & ~(page - 1);
    const std::uintptr_t to = info->dlpi_addr + ph.p_vaddr + ph.p_memsz;
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_READ);
  }
  return 1;  // the program comes first; the libraries are left alone
}

// Before the other static initialisers, which touch code of their own.
[[gnu::constructor(101)]] void map_program() { dl_iterate_phdr(map_read_only_segments, nullptr); }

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
