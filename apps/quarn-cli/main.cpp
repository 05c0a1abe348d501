#include <malloc.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <ctime>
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

// Whether the heap asks for 2 MiB pages (glibc's malloc.hugetlb tunable).
bool huge_pages_asked() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  return tunables && std::string_view(tunables).find("glibc.malloc.hugetlb=1") != std::string_view::npos;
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

// On this kind of machine the first touch of a fresh page costs far more
// than everything later written to it: a large run spends about a third of
// its time in the kernel zeroing the pages its heap grows into. For a large
// run a helper takes that cost on another core: the heap is kept a few
// megabytes ahead of what is in use (M_TOP_PAD), and the helper faults in
// each stretch the heap grows by as soon as it appears. MADV_POPULATE_WRITE
// maps zeroed pages only where none are mapped yet and never changes a byte,
// so it is safe beside the allocator and the run using the same pages;
// whichever comes first takes a page's fault.
//
// The helper shares the memory but is no thread the C library knows of
// (clone without CLONE_THREAD, its own stack, nothing but raw system calls):
// once a process has started a second thread, every malloc, free and
// shared-pointer copy takes the slower path for threads, which would cost
// more than the helper saves.
class PageWarmer {
 public:
  PageWarmer() = default;
  PageWarmer(const PageWarmer&) = delete;
  PageWarmer& operator=(const PageWarmer&) = delete;
  // Starts the helper where it can run; `huge` asks for 2 MiB pages for
  // the stretches it faults in, as the allocator itself does then.
  void start(bool huge) {
#if defined(__x86_64__) && defined(MADV_POPULATE_WRITE) && !defined(__SANITIZE_ADDRESS__)
    shared_.huge = huge;
    shared_.parent = ::getpid();
    void* stack = ::mmap(nullptr, kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED) return;
    if (mallopt(M_TOP_PAD, kAhead) == 0) {
      ::munmap(stack, kStackBytes);
      return;
    }
    const pid_t pid = ::clone(&PageWarmer::run, static_cast<char*>(stack) + kStackBytes, CLONE_VM | SIGCHLD, &shared_);
    if (pid < 0) {
      mallopt(M_TOP_PAD, kDefaultPad);
      ::munmap(stack, kStackBytes);
      return;
    }
    stack_ = stack;
    pid_ = pid;
#else
    (void)huge;
#endif
  }
  ~PageWarmer() {
    if (pid_ < 0) return;
    shared_.stop.store(true, std::memory_order_relaxed);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::munmap(stack_, kStackBytes);
  }

 private:
  struct Shared {
    std::atomic<bool> stop{false};
    bool huge = false;
    pid_t parent = 0;
  };
  static constexpr int kAhead = 8 << 20;
  static constexpr int kDefaultPad = 128 << 10;
  static constexpr std::size_t kStackBytes = 64 << 10;

#if defined(__x86_64__) && defined(MADV_POPULATE_WRITE) && !defined(__SANITIZE_ADDRESS__)
  static long sys(long n, long a = 0, long b = 0, long c = 0) {
    long ret;
    asm volatile("syscall" : "=a"(ret) : "a"(n), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
    return ret;
  }
  // The helper's whole life. It touches no state of the C library (not even
  // errno), so it calls nothing but sys().
  static int run(void* arg) {
    auto* shared = static_cast<Shared*>(arg);
    // Ends with the run, however the run ends.
    sys(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL);
    if (sys(SYS_getppid) != shared->parent) return 0;
    constexpr long kPage = 4096;
    constexpr long kStep = 2 << 20;
    const struct timespec pause {0, 200'000};
    // What the heap holds at the start is in use already.
    long done = sys(SYS_brk) & ~(kPage - 1);
    while (!shared->stop.load(std::memory_order_relaxed)) {
      const long end = sys(SYS_brk) & ~(kPage - 1);
      if (end <= done) {
        done = end;  // trimmed, or nothing new
        sys(SYS_nanosleep, reinterpret_cast<long>(&pause));
        continue;
      }
      const long to = end - done > kStep ? done + kStep : end;
      // Asked here too, so that coming first never maps small pages.
      if (shared->huge) sys(SYS_madvise, done, to - done, MADV_HUGEPAGE);
      // A kernel without it says so at once; a stretch trimmed meanwhile is
      // simply passed.
      if (sys(SYS_madvise, done, to - done, MADV_POPULATE_WRITE) == -EINVAL) break;
      done = to;
    }
    return 0;
  }
#endif

  Shared shared_;
  void* stack_ = nullptr;
  pid_t pid_ = -1;
};

}  // namespace

int main(int argc, char** argv) {
  restart_with_huge_pages(argc, argv);
  const bool large_run = argc >= 2 && std::string_view(argv[1]) == "run" && reads_large_file(argc, argv);
  // A closed pipe must show up as a failed write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Every command frees and allocates blocks of the workbook's size. Kept in
  // the heap (not mapped apart, not handed back at once), they are reused
  // without the page faults that fresh memory costs.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  // QUARN_PREFAULT=0 or a preloaded tool (valgrind cannot follow such a
  // helper) leaves the faults to the run.
  PageWarmer warmer;
  const char* prefault = std::getenv("QUARN_PREFAULT");
  const char* preload = std::getenv("LD_PRELOAD");
  if (large_run && !(prefault && std::string_view(prefault) == "0") && !(preload && *preload))
    warmer.start(huge_pages_asked());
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
