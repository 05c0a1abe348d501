#pragma once
// The `check` sub-command: for every workbook file given (folders are
// walked), does the engine's recalculation reproduce the values the
// producing application cached, and does an XLSX round trip keep the
// workbook. It parses its own options and chooses its own exit code: 0 when
// every file is clean, 1 on any failure or difference, 2 on bad usage.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn-cli/check/records.h"

namespace quarn_cli::check {

// The deepest folder level read (named folders are level 0).
inline constexpr std::uint32_t kMaxDepth = 32;
// The most files one run checks.
inline constexpr std::size_t kMaxFiles = 100000;

// The options of one run.
struct Options {
  std::vector<std::string> inputs;  // files or folders, in order
  Settings settings;
  bool json = false;
};

// The arguments after the word `check`; the error is a usage error's text.
std::expected<Options, std::string> parse(std::span<const std::string> args);

// The inputs turned into files, and the inputs that could not be used.
struct Discovery {
  std::vector<std::string> files;  // as the file system names them
  std::vector<FileReport> failures;
  // The folders being walked, outermost first, so a link back to one of
  // them is seen as the loop it is.
  std::vector<std::pair<dev_t, ino_t>> walking;

  // False when kMaxFiles files are listed already; the path then becomes a
  // failure.
  bool add_file(std::string path);
  void fail(std::string_view path, std::string message);
};

// Adds the workbook files below a folder, depth first in name order; false
// when the file limit was reached and discovery must stop.
bool walk(const std::string& dir, std::uint32_t depth, Discovery& discovery);
// All inputs, in order.
Discovery discover(std::span<const std::string> inputs);

// The per-file pipeline for bytes already read: open, recalculate a copy,
// compare with the cached values, round-trip.
FileReport check_bytes(std::string_view path, std::string_view bytes, const Settings& settings);
// Reads the file and checks it.
FileReport check_file(const std::string& path, const Settings& settings);

// 1 when no file was found, or any record has an error, a mismatch or a
// round trip that is not clean; else 0.
std::uint8_t exit_code(bool found_files, std::span<const FileReport> records);

// The exit code of the run.
std::uint8_t main(std::span<const std::string> args);

}  // namespace quarn_cli::check
