// The start of the command-line binary: `quarn-cli eval '=1'` and
// `quarn-cli version` started and waited for, one process per iteration
// (fork/exec, loading, static set-up, the command and the exit). The binary
// is the one built beside this benchmark (build/<preset>/apps/quarn-cli/);
// QUARN_CLI names another.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

std::string cli_path() {
  if (const char* given = std::getenv("QUARN_CLI"); given != nullptr && *given != '\0') return given;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "apps" / "quarn-cli" / "quarn-cli").string();
}

// Runs the binary with its output thrown away; false when it cannot start
// or does not exit with 0.
bool run_once(const std::string& cli, std::vector<std::string> args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  args.insert(args.begin(), cli);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, cli.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void run_bench(benchmark::State& state, const std::vector<std::string>& args) {
  const std::string cli = cli_path();
  if (!std::filesystem::exists(cli)) {
    state.SkipWithError(("no quarn-cli at " + cli).c_str());
    return;
  }
  for (auto _ : state) {
    if (!run_once(cli, args)) {
      state.SkipWithError("quarn-cli failed");
      return;
    }
  }
}

void BM_StartEval(benchmark::State& state) { run_bench(state, {"eval", "=1"}); }
// Wall time: the work happens in the child, which the benchmark's own CPU
// clock does not see.
BENCHMARK(BM_StartEval)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_StartVersion(benchmark::State& state) { run_bench(state, {"version"}); }
BENCHMARK(BM_StartVersion)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
