/*
 * Runs the `check` sub-command from arguments to exit code. `main` parses the options, lets
 * `discover` turn the inputs into file paths plus failure records, checks the paths one after
 * another and hands a single list of records to the report code and to `exit_code`. A `Discovery`
 * is passed by reference through the folder walk and gathers files, failures and the chain of open
 * folders. Problems with one input or file become records with an error, so the rest of the run
 * goes on; bad usage and the file limit are what cut it short.
 */
#include "quarn-cli/check.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "calc/recalc/calc.h"
#include "core/json.h"
#include "core/numtext.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/io/read.h"
#include "quarn-cli/check/calc.h"
#include "quarn-cli/check/fidelity.h"
#include "quarn-cli/check/package.h"
#include "quarn-cli/check/report.h"
#include "quarn-cli/cli.h"
#include "quarn-cli/run.h"

namespace quarn_cli::check {

namespace {

constexpr std::string_view kCheckValueOptions[] = {"tolerance", "max-report"};
constexpr std::string_view kCheckFlags[] = {"json"};

constexpr std::uint8_t kUsageError = 2;

std::string os_message(int err) { return std::generic_category().message(err); }

// File names may hold bytes that are not UTF-8. Reports get this repaired form, while opening a
// file needs the raw path.
std::string shown_path(std::string_view path) { return quarn_core::unicode::to_valid_utf8(path); }

// A finite number, not negative, in decimal: optional sign, digits with an
// optional fraction, optional exponent. -0 reads as 0.
std::optional<double> tolerance_value(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const auto v = quarn_core::numtext::parse_decimal(text);
  if (!v) return std::nullopt;
  // Zero is tested before the sign, so "-0" is accepted while "-0.5" is refused.
  if (*v == 0) return 0.0;
  if (negative) return std::nullopt;
  return *v;
}

// Decimal digits with an optional "+", at most 2^64 - 1.
std::optional<std::uint64_t> report_limit(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With n = 1844674407370955161, the digit 5 passes and
    // gives exactly 2^64 - 1; the digit 6 lowers the bound to 1844674407370955160 and is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    n = n * 10 + d;
  }
  return n;
}

// Applies only to files met in a folder walk. The last dot decides, in any ASCII case: "Book.XLSX"
// passes, "a.xlsx.bak" does not, and neither does a bare ".xlsx".
bool is_workbook_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = name.substr(dot + 1);
  auto iequal = [&](std::string_view want) {
    if (ext.size() != want.size()) return false;
    for (std::size_t i = 0; i < ext.size(); ++i) {
      char c = ext[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != want[i]) return false;
    }
    return true;
  };
  return iequal("xlsx") || iequal("xlsm");
}

std::string join_path(const std::string& dir, std::string_view name) {
  if (dir.empty() || dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

}  // namespace

std::expected<Options, std::string> parse(std::span<const std::string> args) {
  auto parsed = Args::parse(args, kCheckValueOptions, kCheckFlags);
  QUARN_TRY(parsed);
  if (parsed->positional.empty()) return std::unexpected(std::string("missing <file-or-dir>"));
  Options options;
  options.inputs = std::move(parsed->positional);
  if (const auto t = parsed->opt("tolerance")) {
    const auto v = tolerance_value(*t);
    if (!v) return std::unexpected(fmt::format("--tolerance needs a number \u2265 0, not `{}`", *t));
    options.settings.tolerance = *v;
  }
  if (const auto m = parsed->opt("max-report")) {
    const auto v = report_limit(*m);
    if (!v) return std::unexpected(fmt::format("--max-report needs a whole number, not `{}`", *m));
    options.settings.max_report = *v;
  }
  options.json = parsed->has("json");
  return options;
}

bool Discovery::add_file(std::string path) {
  if (files.size() < kMaxFiles) {
    files.push_back(std::move(path));
    return true;
  }
  // `path` was not moved on this branch, so it can still be named. The false result unwinds every
  // `walk` level and ends `discover`, so this failure is recorded once per run.
  fail(path, fmt::format("file limit of {} reached; this and remaining inputs were not checked", kMaxFiles));
  return false;
}

void Discovery::fail(std::string_view path, std::string message) {
  FileReport r;
  r.path = shown_path(path);
  r.error = std::move(message);
  failures.push_back(std::move(r));
}

bool walk(const std::string& dir, std::uint32_t depth, Discovery& d) {
  // Level 32 is still read and level 33 is reported. Returning true skips this subtree only; false
  // would end the whole discovery.
  if (depth > kMaxDepth) {
    d.fail(dir, fmt::format("directory depth limit of {} exceeded; this subtree was not checked", kMaxDepth));
    return true;
  }
  // A link back to a folder being walked would repeat it to the depth
  // limit, and several such links would multiply the walk beyond any wait.
  struct stat self {};
  // `stat` follows links, so a link to a folder yields the device and inode of its target, which
  // is what makes a loop recognisable. If it fails, the loop test is skipped.
  const bool known = ::stat(dir.c_str(), &self) == 0;
  if (known) {
    const auto id = std::make_pair(self.st_dev, self.st_ino);
    if (std::find(d.walking.begin(), d.walking.end(), id) != d.walking.end()) {
      d.fail(dir, "directory loop: a link leads back to a folder being checked; this subtree was not checked");
      return true;
    }
  }
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) {
    d.fail(dir, fmt::format("cannot read directory: {}", os_message(errno)));
    return true;
  }
  std::vector<std::string> names;
  for (;;) {
    // `readdir` returns null both at the end and on an error, and leaves errno alone at the end.
    // Without this reset an old errno would look like a read error. After a real error the names
    // read so far are still walked.
    errno = 0;
    const dirent* entry = ::readdir(handle.get());
    if (entry == nullptr) {
      if (errno != 0) d.fail(dir, fmt::format("cannot read directory entry: {}", os_message(errno)));
      break;
    }
    names.emplace_back(entry->d_name);
  }
  // Closed before descending, so a deep walk does not hold one open directory per level.
  handle.reset();
  // `readdir` promises no order; sorting makes the reports repeatable.
  std::sort(names.begin(), names.end());

  // Paired with the `pop_back` below, which is why the loop leaves by `break` and not by `return`.
  // The list holds just the current chain, so two sibling links to the same folder are both walked
  // and not taken for a loop.
  if (known) d.walking.emplace_back(self.st_dev, self.st_ino);
  bool go_on = true;
  for (const std::string& name : names) {
    // The dot test also drops "." and "..", which would lead back into the chain. Names starting
    // with "~$" are the lock files Office leaves beside an open document.
    if (name.starts_with('.') || name.starts_with("~$")) continue;
    const std::string path = join_path(dir, name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      d.fail(path, fmt::format("cannot inspect input: {}", os_message(errno)));
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!walk(path, depth + 1, d)) {
        go_on = false;
        break;
      }
    } else if (is_workbook_name(name) && !d.add_file(path)) {
      go_on = false;
      break;
    }
  }
  if (known) d.walking.pop_back();
  return go_on;
}

Discovery discover(std::span<const std::string> inputs) {
  Discovery d;
  for (const std::string& input : inputs) {
    struct stat st {};
    // An input that cannot be inspected is listed as a file, so the read in `check_file` reports
    // the reason. Files named directly are taken whatever their extension.
    if (::stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      if (!walk(input, 0, d)) break;
    } else if (!d.add_file(input)) {
      break;
    }
  }
  if (d.files.empty() && d.failures.empty() && !inputs.empty())
    d.fail(inputs.front(), "no workbook files were found in the requested inputs");
  return d;
}

FileReport check_bytes(std::string_view path, std::string_view bytes, const Settings& settings) {
  FileReport r;
  r.path = std::string(path);
  // Builds a fresh record, so results half filled in before an exception are not reported.
  auto internal = [&](std::string_view what) {
    FileReport failed;
    failed.path = std::string(path);
    failed.error = fmt::format("internal error while checking: {}", what);
    return failed;
  };
  try {
    auto opened = quarn_engine::io::open_bytes_with(path, bytes, std::nullopt, false);
    if (!opened) {
      r.error = without_password_hint(opened.error().to_string(), path);
      return r;
    }
    const quarn_model::workbook::Workbook& as_opened = opened->workbook;
    // Recalculation overwrites values, so it works on a clone and `as_opened` keeps the cached
    // ones to compare with.
    quarn_model::workbook::Workbook recalculated = as_opened.clone();
    quarn_calc::recalc::Calc engine;
    engine.recalc_all(recalculated);
    const bool stale = package::full_calc_on_load(bytes);
    r.warnings = std::move(opened->warnings);
    r.calc = calc::oracle(as_opened, recalculated, engine, !stale, settings);
    // The round trip starts from the recalculated workbook, so its value differences are about
    // saving and reading, not about the cache.
    r.round_trip = fidelity::round_trip(recalculated, bytes, settings);
  } catch (const std::exception& e) {
    return internal(e.what());
  } catch (...) {
    return internal("");
  }
  return r;
}

FileReport check_file(const std::string& path, const Settings& settings) {
  const std::string shown = shown_path(path);
  auto bytes = quarn_engine::io::read_file(path);
  if (!bytes) {
    FileReport r;
    r.path = shown;
    r.error = bytes.error().to_string();
    return r;
  }
  return check_bytes(shown, *bytes, settings);
}

std::uint8_t exit_code(bool found_files, std::span<const FileReport> records) {
  if (!found_files) return 1;
  // Warnings, and formulas that were skipped instead of compared, do not affect the code.
  for (const FileReport& r : records)
    if (r.error || r.calc.mismatched > 0 || !r.round_trip.is_clean()) return 1;
  return 0;
}

std::uint8_t main(std::span<const std::string> args) {
  auto options = parse(args);
  if (!options) {
    err_line(fmt::format("quarn-cli: {}\n{}", options.error(), kUsage));
    return kUsageError;
  }
  Discovery found = discover(options->inputs);
  // Discovery failures come first in the records. Only `failures` is moved out; `files` must stay
  // intact for the loop and for the `exit_code` call at the end.
  std::vector<FileReport> records = std::move(found.failures);
  records.reserve(records.size() + found.files.size());
  for (const std::string& path : found.files) records.push_back(check_file(path, options->settings));

  if (options->json) {
    out(quarn_core::json::pretty(report::report_json(records, options->settings)));
    out("\n");
  } else {
    report::print_human(records, options->settings);
  }
  return exit_code(!found.files.empty(), records);
}

}  // namespace quarn_cli::check
