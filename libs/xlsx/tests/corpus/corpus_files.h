#pragma once
// Where the corpus of real workbook files lies, found when the tests run (no
// path is compiled in, so every clone compiles the same text): $QUARN_CORPUS
// when set, else the first folder `shared/corpus` beside the executable's
// folder or one above it (a clone's build tree lies inside the clone, the
// corpus beside the clone). And reading one of its files whole.
//
// A test that needs it starts with QUARN_NEED_CORPUS(dir): without the
// corpus it is skipped with a message CTest reports as a skip
// (kSkipMarker), unless the environment sets CI, where it fails.
//
// The audits that walk the whole corpus (every workbook opened, saved,
// compared) read every file in a build without the sanitizers: the warnings
// preset builds and runs them (.ci/run). Under the sanitizers, where a file
// costs ten times as much, they read a fixed sample of it (`audited`): in
// every folder, of the files up to kSampleFileBytes, the first in name
// order and every kSampleStride-th after it, so every producer is met and,
// as the files of one feature lie together in name order, the features of
// each (a larger file costs as much as dozens of others: the whole walk
// reads it). QUARN_CORPUS_WHOLE=1 makes a sanitized run read every file too.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace quarn_xlsx::corpus_files {

// The text a skipped corpus test prints; CTest's skip pattern for the corpus
// entries (cmake/quarn.cmake) matches it.
inline constexpr std::string_view kSkipMarker = "corpus test skipped:";

inline std::filesystem::path self_folder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::current_path(ec) : exe.parent_path();
}

inline std::filesystem::path corpus_dir() {
  if (const char* env = std::getenv("QUARN_CORPUS"); env != nullptr && *env != '\0') return env;
  std::error_code ec;
  for (auto folder = self_folder(); !folder.empty(); folder = folder.parent_path()) {
    const auto candidate = folder / "shared" / "corpus";
    if (std::filesystem::is_directory(candidate, ec)) return candidate;
    if (folder == folder.parent_path()) break;
  }
  return "../shared/corpus";
}

inline bool under_ci() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string_view v(ci);
  return !v.empty() && v != "0" && v != "false";
}

// Why a folder the tests need is not there, worded for the run it is in.
inline std::string missing_message(const std::filesystem::path& dir) {
  const std::string where = "no corpus of real workbook files at " + dir.string() +
                            " (put it at shared/corpus beside the checkout, or set QUARN_CORPUS to its folder)";
  if (under_ci()) return where + "; CI is set, so the corpus tests fail without it";
  return std::string(kSkipMarker) + " " + where;
}

inline constexpr std::size_t kSampleStride = 8;
inline constexpr std::uintmax_t kSampleFileBytes = 100 * 1024;

// Whether the audits read every file of the corpus or the sample.
inline bool whole_corpus() {
#if defined(__SANITIZE_ADDRESS__)
  const char* whole = std::getenv("QUARN_CORPUS_WHOLE");
  return whole != nullptr && std::string_view(whole) != "" && std::string_view(whole) != "0";
#else
  return true;
#endif
}

// The files an audit reads out of `files` (in name order), kept in order.
// `also` names files (by the end of their path, as "folder/name.xlsx") the
// sample holds as well: those that show an audit something the stride
// passes over.
inline std::vector<std::filesystem::path> audited(std::vector<std::filesystem::path> files,
                                                  std::initializer_list<std::string_view> also = {}) {
  if (whole_corpus()) return files;
  std::map<std::filesystem::path, std::size_t> seen;
  std::vector<std::filesystem::path> out;
  for (std::filesystem::path& p : files) {
    const std::string name = p.generic_string();
    const bool named = std::any_of(also.begin(), also.end(), [&](std::string_view end) {
      return name.size() > end.size() && name.ends_with(end) && name[name.size() - end.size() - 1] == '/';
    });
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(p, ec);
    const bool small = !ec && bytes <= kSampleFileBytes;
    if (named || (small && seen[p.parent_path()]++ % kSampleStride == 0)) out.push_back(std::move(p));
  }
  return out;
}

// The least count an audit is to reach: over the whole corpus, or over the
// sample.
inline std::size_t at_least(std::size_t whole, std::size_t sampled) { return whole_corpus() ? whole : sampled; }

inline std::string slurp_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace quarn_xlsx::corpus_files

// Declares `var` as the corpus folder (with `sub` appended when not empty),
// or ends the test: skipped outside CI, failed under it.
// Without the corpus itself the message names the corpus folder, so every
// skipped test gives the same reason; a corpus lacking the folder names that.
#define QUARN_NEED_CORPUS_PART(var, sub)                                                    \
  std::filesystem::path var = ::quarn_xlsx::corpus_files::corpus_dir();                     \
  if (std::error_code var##_ec; std::filesystem::is_directory(var, var##_ec) &&             \
                                std::string_view(sub) != "")                                \
    var /= std::string_view(sub);                                                           \
  if (std::error_code var##_ec; !std::filesystem::is_directory(var, var##_ec)) {            \
    if (::quarn_xlsx::corpus_files::under_ci())                                             \
      GTEST_FAIL() << ::quarn_xlsx::corpus_files::missing_message(var);                     \
    else                                                                                    \
      GTEST_SKIP() << ::quarn_xlsx::corpus_files::missing_message(var);                     \
  }
#define QUARN_NEED_CORPUS(var) QUARN_NEED_CORPUS_PART(var, "")
