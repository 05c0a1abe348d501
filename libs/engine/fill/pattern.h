#pragma once
// How one line of fill source cells continues: plain copies, an arithmetic
// trend, dates stepping by whole months or by working days, a walk through
// a named list (months, days, quarters, the workbook's custom lists) or a
// text with a running number. Detection and projection are pure: they read
// the cells handed in and change nothing. Generated numbers are rounded to
// 15 significant digits.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/addr.h"
#include "core/date.h"
#include "core/value.h"
#include "model/cell.h"

namespace quarn_engine::fill {

using quarn_core::CellRef;
using quarn_core::Value;
using quarn_core::date::DateSystem;
using quarn_model::cell::Cell;

// The ten AutoFill modes; the engine relies on this order.
enum class FillMode : std::uint8_t { Days, Weekdays, Months, Years, Series, Alternate, Copy, Formats, Values, Extend };
inline constexpr std::string_view kFillModeNames[] = {"days",      "weekdays", "months", "years",  "series",
                                                      "alternate", "copy",     "formats", "values", "extend"};
// The exact (case-sensitive) spelling; none for anything else.
std::optional<FillMode> mode_of(std::string_view text);

// One source cell of a line; null where nothing is stored.
struct SourceCell {
  CellRef at;
  const Cell* cell = nullptr;
};

// A text around its last run of digits.
struct SplitNum {
  std::string prefix;
  std::int64_t number = 0;
  std::string suffix;
  std::uint32_t width = 1;  // the digit count when the run starts with "0", else 1
  friend bool operator==(const SplitNum&, const SplitNum&) = default;
};
std::optional<SplitNum> split_num(std::string_view text);

// The custom lists followed by the built-in ones, in search order.
std::vector<std::vector<std::string>> lists(std::span<const std::vector<std::string>> custom);

// A number rounded to 15 significant digits (zero, subnormal and non-finite
// numbers unchanged).
double round_fill(double x);

struct Pattern {
  struct Copy {
    friend bool operator==(const Copy&, const Copy&) = default;
  };
  struct Linear {
    double last = 0, first = 0, step = 0;
    friend bool operator==(const Linear&, const Linear&) = default;
  };
  struct TextNum {
    std::string prefix, suffix;
    std::int64_t last = 0, first = 0, step = 0;
    std::uint32_t width = 1;
    friend bool operator==(const TextNum&, const TextNum&) = default;
  };
  struct List {
    std::vector<std::string> items;
    std::int64_t last = 0, first = 0, step = 0;
    bool upper = false, lower = false;
    friend bool operator==(const List&, const List&) = default;
  };
  struct Months {
    double last = 0, first = 0;
    std::int64_t months = 0;
    DateSystem date_system = DateSystem::D1900;
    friend bool operator==(const Months&, const Months&) = default;
  };
  struct Weekdays {
    double last = 0, first = 0;
    std::int64_t step = 0;
    DateSystem date_system = DateSystem::D1900;
    friend bool operator==(const Weekdays&, const Weekdays&) = default;
  };
  std::variant<Copy, Linear, TextNum, List, Months, Weekdays> kind;

  bool is_copy() const { return std::holds_alternative<Copy>(kind); }

  // How the line continues; `format` is the number-format code the caller
  // chose for it. Never fails.
  static Pattern detect(std::span<const SourceCell> cells, std::span<const std::vector<std::string>> custom,
                        DateSystem date_system, std::string_view format);
  // The value of the k-th new cell (k >= 1) beyond the last source cell
  // (forward) or before the first; `source` is the paired source cell's
  // value, which every fallback returns.
  Value project(std::uint64_t k, bool forward, const Value& source) const;

  friend bool operator==(const Pattern&, const Pattern&) = default;
};

// Whether a number-format code reads as a date for filling: a lower-case
// "d" or "y", or an "m" without an "h".
bool is_date_code(std::string_view code);

// The day `count` working days (Monday to Friday) from the whole day
// `day`, backward for a negative count; none when the walk leaves the date
// system. A count of 0 gives the day itself.
std::optional<std::int64_t> add_workdays(DateSystem ds, std::int64_t day, std::int64_t count);
// The serial `months` calendar months after `serial` (the day of the month
// capped at the new month's length, the time of day kept); none when the
// date is not valid or the result leaves the date system.
std::optional<double> add_months(DateSystem ds, double serial, std::int64_t months);

}  // namespace quarn_engine::fill
