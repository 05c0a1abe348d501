#include <malloc.h>

#include <csignal>
#include <exception>
#include <string>
#include <vector>

#include "quarn-cli/cli.h"

int main(int argc, char** argv) {
  // A closed pipe must show up as a failed write, not kill the process.
  std::signal(SIGPIPE, SIG_IGN);
  // Every command frees and allocates blocks of the workbook's size. Kept in
  // the heap (not mapped apart, not handed back at once), they are reused
  // without the page faults that fresh memory costs.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    return quarn_cli::main(args);
  } catch (const std::exception& e) {
    // What was printed before the breakdown stays printed.
    quarn_cli::err_line(std::string("quarn-cli: internal error: ") + e.what());
    return 1;
  }
}
