#pragma once
// Runs the built quarn-cli binary, so exit codes and both streams are what a
// user sees; scratch folders are the engine tests' TempDir.

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tests/temp_dir.h"

namespace quarn_cli::testing {

using quarn_engine::testing::slurp;
using quarn_engine::testing::TempDir;

struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// The binary under test: built beside the test executable.
inline std::string cli_binary() {
  std::string self(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  self.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  const auto slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + QUARN_CLI_BINARY;
}

// In the forked child: replaces it with the binary run on `args`, with
// SIGPIPE at its default action as a shell starts it.
[[noreturn]] inline void exec_cli(std::vector<std::string>& args) {
  ::signal(SIGPIPE, SIG_DFL);
  std::vector<char*> argv;
  std::string bin = cli_binary();
  argv.push_back(bin.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(bin.c_str(), argv.data());
  ::_exit(127);
}

// Runs the binary with the arguments; standard input is empty, or the file
// at `input`. Both output streams are drained together so neither can fill
// up and stall the child.
inline Outcome run_cli(std::vector<std::string> args, const std::string& input = "/dev/null") {
  int out_pipe[2], err_pipe[2];
  EXPECT_EQ(::pipe(out_pipe), 0);
  EXPECT_EQ(::pipe(err_pipe), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    const int null_in = ::open(input.c_str(), O_RDONLY);
    if (null_in >= 0) ::dup2(null_in, 0);
    exec_cli(args);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Outcome r;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open_count = 2;
  std::array<char, 65536> buf;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf.data(), buf.size());
      if (n > 0) {
        sinks[i]->append(buf.data(), static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Runs the binary with standard output a pipe whose reader has already gone
// away; gives the exit code (-1 when it did not exit normally).
inline int run_closed_stdout(std::vector<std::string> args) {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(p[1], 1);
    ::close(p[0]);
    ::close(p[1]);
    exec_cli(args);
  }
  ::close(p[1]);
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the binary with standard output opened on `path` for writing (such as
// /dev/full); gives the exit code and standard error.
inline Outcome run_cli_into(const std::string& path, std::vector<std::string> args) {
  int err_pipe[2];
  EXPECT_EQ(::pipe(err_pipe), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_WRONLY);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, 1);
    ::dup2(err_pipe[1], 2);
    ::close(err_pipe[0]);
    exec_cli(args);
  }
  ::close(err_pipe[1]);
  Outcome r;
  std::array<char, 4096> buf;
  ssize_t n;
  while ((n = ::read(err_pipe[0], buf.data(), buf.size())) > 0) r.err.append(buf.data(), static_cast<std::size_t>(n));
  ::close(err_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Standard output of a shell command (empty when it cannot start).
inline std::string run_shell(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::string all;
  if (!pipe) return all;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe.get())) all += buf;
  return all;
}

// soffice converts the file at `path` to `kind` (fods, pdf…) into the
// folder `out` of `dir`, with a profile of its own there; what it printed.
inline std::string soffice_convert(const TempDir& dir, const std::string& path, const std::string& kind,
                                   const std::string& out) {
  return run_shell("cd " + dir.root().string() + " && timeout 600 soffice -env:UserInstallation=file://" +
                   dir.path("profile") + " --headless --norestore --convert-to " + kind + " --outdir " +
                   dir.path(out) + " " + path + " 2>&1");
}

inline bool have(const std::string& program) { return run_shell("command -v " + program + " 2>/dev/null") != ""; }

// Whether the system's python3 imports openpyxl.
inline bool have_openpyxl() {
  return have("/usr/bin/python3") && run_shell("/usr/bin/python3 -c 'import openpyxl' 2>&1").empty();
}

}  // namespace quarn_cli::testing

// Skips the test where openpyxl is missing, and fails it on CI, where
// scripts/setup installs it.
#define QUARN_REQUIRE_OPENPYXL()                                                               \
  do {                                                                                         \
    if (!::quarn_cli::testing::have_openpyxl()) {                                              \
      if (std::getenv("CI")) FAIL() << "openpyxl is missing (scripts/setup installs python3-openpyxl)"; \
      GTEST_SKIP() << "openpyxl is not installed";                                             \
    }                                                                                          \
  } while (false)

// Skips the test where a program run as a black box is missing, and fails
// it on CI, where scripts/setup installs it.
#define QUARN_REQUIRE_PROGRAM(program)                                                   \
  do {                                                                                   \
    if (!::quarn_cli::testing::have(program)) {                                          \
      if (std::getenv("CI")) FAIL() << program << " is missing (scripts/setup installs it)"; \
      GTEST_SKIP() << program << " is not installed (scripts/setup installs it)";         \
    }                                                                                    \
  } while (false)
