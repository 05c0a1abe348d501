// Replays every kept input of every fuzz target: fuzz/seeds/<target>/ and
// fuzz/found/<target>/ under the folder given. A target without seeds, or
// seeds of no target, fail the run; a crash ends it under the sanitizers.
// With a second argument, only that target is replayed.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "target.h"

namespace quarn_fuzz {
namespace {

// Runs the enrolled targets over files from disk and turns what went wrong into the exit code.
// Targets add themselves from static initializers in their own sources, before main starts, and
// main then walks this map in name order. The map is a local static so that it exists at the first
// enrolment, whatever order those initializers run in.
std::map<std::string, Target>& targets() {
  static std::map<std::string, Target> all;
  return all;
}

// A missing or unreadable folder sets the error code and gives an empty list. Sorting makes the
// replay order repeatable, since directory iteration has no fixed order.
std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) out.push_back(it->path());
  std::sort(out.begin(), out.end());
  return out;
}

// Replaces what the buffer held, so one string can serve for many files.
bool read_whole(const std::filesystem::path& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

// The result lets a namespace-scope variable make this call as its initializer. A second target of
// the same name is ignored.
bool enrol(const char* name, Target target) {
  targets().emplace(name, target);
  return true;
}

}  // namespace quarn_fuzz

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  using quarn_fuzz::targets;
  if (argc < 2) {
    std::fprintf(stderr, "usage: quarn_fuzz_replay FUZZ_DIR [TARGET]\n");
    return 2;
  }
  const fs::path root = argv[1];
  const std::string only = argc > 2 ? argv[2] : "";
  int failures = 0;
  std::error_code ec;
  for (fs::directory_iterator it(root / "seeds", ec), end; !ec && it != end; it.increment(ec)) {
    // Looks at the whole seeds folder even when a single target is asked for; loose files there
    // are passed over.
    if (it->is_directory() && !targets().contains(it->path().filename().string())) {
      std::fprintf(stderr, "seeds of no target: %s\n", it->path().c_str());
      ++failures;
    }
  }
  std::size_t inputs = 0;
  std::size_t replayed_targets = 0;
  for (const auto& [name, target] : targets()) {
    if (!only.empty() && name != only) continue;
    const auto seeds = quarn_fuzz::files_in(root / "seeds" / name);
    if (seeds.empty()) {
      std::fprintf(stderr, "%s: no seeds in %s\n", name.c_str(), (root / "seeds" / name).c_str());
      // The failure is only counted, so the target's found inputs still run.
      ++failures;
    }
    auto all = seeds;
    const auto found = quarn_fuzz::files_in(root / "found" / name);
    all.insert(all.end(), found.begin(), found.end());
    std::string bytes;
    for (const fs::path& path : all) {
      if (!quarn_fuzz::read_whole(path, bytes)) {
        std::fprintf(stderr, "%s: cannot read %s\n", name.c_str(), path.c_str());
        ++failures;
        continue;
      }
      // The return value is ignored: a target fails by ending the process.
      target(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
      ++inputs;
    }
    ++replayed_targets;
  }
  // Without this, a misspelt name would replay nothing and still succeed.
  if (!only.empty() && replayed_targets == 0) {
    std::fprintf(stderr, "no target named %s\n", only.c_str());
    ++failures;
  }
  std::printf("replayed %zu inputs of %zu targets\n", inputs, replayed_targets);
  return failures == 0 ? 0 : 1;
}
