#pragma once
// The records the parts of the check tool hand to one another: the run's
// settings, the per-file record, the oracle's result with its mismatches and
// per-function counts, and the round trip's categories. Counts are exact;
// only lists of records and example texts are cut at the report limit.

#include <array>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"

namespace quarn_cli::check {

using quarn_core::Value;

struct Settings {
  double tolerance = 1e-9;       // finite, not negative
  std::uint64_t max_report = 20;  // mismatch records and examples kept per file or category
};

struct FnStat {
  std::uint64_t checked = 0;
  std::uint64_t mismatched = 0;
  std::uint64_t primary = 0;
  friend bool operator==(const FnStat&, const FnStat&) = default;
};

struct Mismatch {
  std::string cell;     // Sheet1!B7, 'My Sheet'!C2
  std::string formula;  // "=..." or "{=...}"
  std::vector<std::string> functions;
  Value expected;  // cached in the file
  Value actual;    // computed, reduced to one value
  std::string kind;  // blank, numeric, text, bool, error, type
  bool primary = false;
};

struct CalcReport {
  std::vector<Mismatch> mismatches;
  std::uint64_t formula_cells = 0;
  std::uint64_t checked = 0;
  std::uint64_t matched = 0;
  std::uint64_t mismatched = 0;
  std::uint64_t no_oracle = 0;
  std::uint64_t volatile_cells = 0;
  std::uint64_t bool_as_number = 0;
  // Formulas calling a function the engine cannot compute: their cached
  // values stand, so they are not checked.
  std::uint64_t unknown_calls = 0;
  std::map<std::string, FnStat> functions;
  std::map<std::string, std::uint64_t> signatures;
  bool stale_cache = false;
};

// The round-trip categories in report order.
inline constexpr std::array<std::string_view, 14> kCategoryNames = {
    "sheets", "values",      "formulas", "numFmts",    "merges",     "names",  "tables",
    "condFormats", "validations", "charts", "comments", "hyperlinks", "pivots", "package"};

struct Category {
  std::string_view name;  // one of kCategoryNames
  std::uint64_t diffs = 0;
  std::vector<std::string> examples;
};

// A category while its differences are collected: every difference is
// counted, its text made only while fewer than `limit` are kept.
class Diffs {
 public:
  Diffs(std::string_view name, std::uint64_t limit) : name_(name), limit_(limit) {}

  template <class MakeText>
  void push(MakeText&& make) {
    if (diffs_ != std::numeric_limits<std::uint64_t>::max()) ++diffs_;
    if (examples_.size() < limit_) examples_.push_back(std::forward<MakeText>(make)());
  }
  void push_text(std::string text) {
    push([&] { return std::move(text); });
  }
  std::uint64_t diffs() const { return diffs_; }
  Category finish() && { return Category{name_, diffs_, std::move(examples_)}; }

 private:
  std::string_view name_;
  std::uint64_t limit_;
  std::uint64_t diffs_ = 0;
  std::vector<std::string> examples_;
};

struct RoundTrip {
  std::vector<Category> categories;
  std::optional<std::string> error;

  bool is_clean() const;
  // Names of the categories with differences, in category order.
  std::vector<std::string_view> differing() const;
};

struct FileReport {
  std::string path;
  std::optional<std::string> error;  // present: the file was not opened or not checked
  std::vector<std::string> warnings;
  CalcReport calc;
  RoundTrip round_trip;

  bool opened() const { return !error; }
};

}  // namespace quarn_cli::check
