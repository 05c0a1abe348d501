// Fill pattern detection and projection, and the calendar steps the fill
// and the series share.

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/date.h"
#include "core/value.h"
#include "engine/fill/pattern.h"

namespace quarn_engine::fill {
namespace fill_pattern_test {
namespace {

using quarn_core::CellError;
using quarn_core::date::DateSystem;
using quarn_core::date::serial_from_ymd;

double day(int y, int m, int d) { return *serial_from_ymd(DateSystem::D1900, y, m, d); }

// Detects over the values (a cell each) and projects k = 1..count forward
// (or backward), giving the shown texts or numbers.
struct Line {
  std::vector<Cell> cells;
  std::vector<std::vector<std::string>> custom;
  std::string format = "General";

  Pattern detect() const {
    std::vector<SourceCell> src;
    for (std::size_t i = 0; i < cells.size(); ++i) src.push_back(SourceCell{CellRef{static_cast<std::uint32_t>(i), 0}, &cells[i]});
    return Pattern::detect(src, custom, DateSystem::D1900, format);
  }
  // Step k counts outward from the edge of the source. The last argument is the source cell a
  // repeat would reach: with three cells, k = 4 gives j = 0, the first cell going forward and the
  // last going backward. `cells` must not be empty, since its size is the divisor.
  std::vector<Value> project(std::uint64_t count, bool forward = true) const {
    const Pattern p = detect();
    std::vector<Value> out;
    for (std::uint64_t k = 1; k <= count; ++k) {
      const std::size_t j = (k - 1) % cells.size();
      out.push_back(p.project(k, forward, cells[forward ? j : cells.size() - 1 - j].value));
    }
    return out;
  }
};

Line numbers(std::initializer_list<double> xs, std::string format = "General") {
  Line l;
  for (double x : xs) l.cells.emplace_back(Value::number(x));
  l.format = std::move(format);
  return l;
}
Line texts(std::initializer_list<std::string_view> ts) {
  Line l;
  for (auto t : ts) l.cells.emplace_back(Value::text(t));
  return l;
}
std::vector<Value> nums(std::initializer_list<double> xs) {
  std::vector<Value> out;
  for (double x : xs) out.push_back(Value::number(x));
  return out;
}
std::vector<Value> strs(std::initializer_list<std::string_view> ts) {
  std::vector<Value> out;
  for (auto t : ts) out.push_back(Value::text(t));
  return out;
}

TEST(FillPattern, Numbers) {
  EXPECT_EQ(numbers({1, 3}).project(2), nums({5, 7}));
  EXPECT_EQ(numbers({1, 3}).project(2, false), nums({-1, -3}));
  // Three uneven numbers follow the least squares line: through 1, 2, 4 the slope is 1.5 and the
  // middle of the line is 7/3, so the next value is 7/3 + 2 * 1.5 = 5.333.
  EXPECT_EQ(numbers({1, 2, 4}).project(2), nums({5.33333333333333, 6.83333333333333}));
  EXPECT_EQ(numbers({10, 10}).project(1), nums({10}));
  // A single number has no step of its own, so the format decides: a general number repeats, a
  // time with hours moves by 1/24, and a date moves by 1.
  EXPECT_EQ(numbers({5}).project(2), nums({5, 5}));
  EXPECT_EQ(numbers({0.5}, "h:mm").project(1), nums({0.541666666666667}));
  EXPECT_EQ(numbers({3}, "d-mmm-yy").project(1), nums({4}));
  EXPECT_EQ(numbers({3}, "mm:ss").project(1), nums({4}));
  EXPECT_EQ(numbers({3}, "DD/MM/YYYY").project(1), nums({3}));  // capitals are not a date code here
  EXPECT_EQ(numbers({0.1, 0.2}).project(8).back(), Value::number(1));
  // The step of 0.7e308 leads to 2.4e308, above the largest double, which must give an error value
  // and not infinity.
  EXPECT_EQ(numbers({1e308, 1.7e308}).project(1), (std::vector<Value>{Value::error(CellError::Num)}));
}

TEST(FillPattern, Dates) {
  const std::string f = "d-mmm-yy";
  EXPECT_EQ(numbers({day(2025, 1, 31), day(2025, 2, 28)}, f).project(1), nums({day(2025, 3, 28)}));
  // Dates on the same day of the month move by months: 15 March plus the 59 days between the
  // sources would be 13 May, while two months give 15 May.
  EXPECT_EQ(numbers({day(2025, 1, 15), day(2025, 3, 15)}, f).project(2), nums({day(2025, 5, 15), day(2025, 7, 15)}));
  EXPECT_EQ(numbers({day(2025, 1, 31)}, f).project(1), nums({day(2025, 2, 1)}));
  EXPECT_EQ(numbers({day(2024, 1, 31), day(2024, 2, 29)}, f).project(1), nums({day(2024, 3, 29)}));
  // Months computed from the base: a day lost in a short month comes back.
  Pattern months{Pattern::Months{day(2025, 1, 31), day(2025, 1, 31), 1, DateSystem::D1900}};
  EXPECT_EQ(months.project(1, true, Value()), Value::number(day(2025, 2, 28)));
  EXPECT_EQ(months.project(2, true, Value()), Value::number(day(2025, 3, 31)));
  EXPECT_EQ(months.project(1, false, Value::text("src")), Value::number(day(2024, 12, 31)));
  // Leaving the date system gives the source value.
  Pattern early{Pattern::Months{day(1900, 3, 1), day(1900, 3, 1), 1, DateSystem::D1900}};
  // Three months before 1 March 1900 is 1 December 1899, which the 1900 system can't hold.
  EXPECT_EQ(early.project(3, false, Value::text("src")), Value::text("src"));
}

TEST(FillPattern, Workdays) {
  const double fri = day(2025, 1, 3);
  EXPECT_EQ(add_workdays(DateSystem::D1900, static_cast<std::int64_t>(fri), 1), day(2025, 1, 6));
  EXPECT_EQ(add_workdays(DateSystem::D1900, static_cast<std::int64_t>(fri), 6), day(2025, 1, 13));
  EXPECT_EQ(add_workdays(DateSystem::D1900, static_cast<std::int64_t>(day(2025, 1, 6)), -1), fri);
  EXPECT_EQ(add_workdays(DateSystem::D1900, static_cast<std::int64_t>(day(2025, 1, 4)), 1), day(2025, 1, 6));   // Saturday
  EXPECT_EQ(add_workdays(DateSystem::D1900, static_cast<std::int64_t>(day(2025, 1, 5)), -1), fri);              // Sunday
  // Ten workdays are two whole weeks, so 14 calendar days. Only weekends are skipped: 25 December
  // counts as a workday.
  EXPECT_EQ(add_workdays(DateSystem::D1900, static_cast<std::int64_t>(day(2025, 1, 8)), -10), day(2024, 12, 25));
  EXPECT_EQ(add_workdays(DateSystem::D1900, 2'958'465, 5), std::nullopt);
  // Adding this count to the start would overflow, so it has to be refused before such a sum is
  // formed.
  EXPECT_EQ(add_workdays(DateSystem::D1900, 10, std::numeric_limits<std::int64_t>::max()), std::nullopt);
  // Walking day by day agrees with the arithmetic.
  for (std::int64_t start = 40'000; start < 40'007; ++start) {
    // Seven starts in a row cover each weekday, and 12 is two full weeks plus two days, so whole
    // weeks and remainders are both reached. With n = 0 the walk below doesn't run, and the start
    // is expected back even on a weekend.
    for (std::int64_t n = -12; n <= 12; ++n) {
      std::int64_t d = start, left = n < 0 ? -n : n;
      while (left > 0) {
        d += n < 0 ? -1 : 1;
        const auto wd = quarn_core::date::datetime_from_serial(DateSystem::D1900, static_cast<double>(d))->weekday;
        if (wd != 0 && wd != 6) --left;
      }
      EXPECT_EQ(add_workdays(DateSystem::D1900, start, n), d) << start << " " << n;
    }
  }
}

TEST(FillPattern, Lists) {
  EXPECT_EQ(texts({"Mon"}).project(2), strs({"Tue", "Wed"}));
  EXPECT_EQ(texts({"FRIDAY"}).project(2), strs({"SATURDAY", "SUNDAY"}));
  EXPECT_EQ(texts({"jan"}).project(2), strs({"feb", "mar"}));
  EXPECT_EQ(texts({"May"}).project(1), strs({"Jun"}));
  EXPECT_EQ(texts({"Q3", "Q4"}).project(2), strs({"Q1", "Q2"}));
  // March to January sets a step of -2, which wraps from January to November.
  EXPECT_EQ(texts({"Mar", "Jan"}).project(2), strs({"Nov", "Sep"}));
  EXPECT_EQ(texts({"Tue", "Wed"}).project(2, false), strs({"Mon", "Sun"}));
  Line custom = texts({"Mon"});
  // `Mon` is also a weekday name, so the custom list has to win over the built-in ones. It wraps
  // from `High` to `Low`.
  custom.custom = {{"Low", "Mon", "High"}};
  EXPECT_EQ(custom.project(2), strs({"High", "Low"}));
}

TEST(FillPattern, NumberedTexts) {
  EXPECT_EQ(texts({"Item 1", "Item 3"}).project(2), strs({"Item 5", "Item 7"}));
  EXPECT_EQ(texts({"Item 1", "Thing 2"}).project(2), strs({"Item 1", "Thing 2"}));
  EXPECT_EQ(texts({"a", "b"}).project(2), strs({"a", "b"}));
  // The digit count is a minimum width: `007` goes on as `008`, while a single 9 may grow to 10.
  EXPECT_EQ(texts({"007"}).project(2), strs({"008", "009"}));
  EXPECT_EQ(texts({"Build 9"}).project(1), strs({"Build 10"}));
  // Quarter words wrap within 1 to 4 in both directions. 5 is outside that range, so `Qtr 5`
  // counts on as a plain number.
  EXPECT_EQ(texts({"Qtr 3"}).project(2), strs({"Qtr 4", "Qtr 1"}));
  EXPECT_EQ(texts({"Quarter 1"}).project(1, false), strs({"Quarter 4"}));
  EXPECT_EQ(texts({"Qtr 5"}).project(1), strs({"Qtr 6"}));
  // The step of -1 runs through 0 to -1 and -2, and the sign is dropped, so the texts count up
  // again.
  EXPECT_EQ(texts({"Item 2", "Item 1"}).project(3), strs({"Item 0", "Item 1", "Item 2"}));
  // The `st` here begins a longer word and is no ordinal ending, so it must not turn into `nd`.
  EXPECT_EQ(texts({"1stop"}).project(1), strs({"2stop"}));
  EXPECT_EQ(texts({"11TH"}).project(1), strs({"12TH"}));
  EXPECT_EQ(texts({"12345678901234567890"}).project(1), strs({"12345678901234567890"}));
  // Index i holds the number i + 2, so index 9 is the 11th and 19 the 21st. 11 to 13 take `th`
  // despite their last digit, while 21 takes `st` again.
  const auto ordinals = texts({"1st Floor"}).project(21);
  EXPECT_EQ(ordinals[0], Value::text("2nd Floor"));
  EXPECT_EQ(ordinals[1], Value::text("3rd Floor"));
  EXPECT_EQ(ordinals[2], Value::text("4th Floor"));
  EXPECT_EQ(ordinals[9], Value::text("11th Floor"));
  EXPECT_EQ(ordinals[11], Value::text("13th Floor"));
  EXPECT_EQ(ordinals[19], Value::text("21st Floor"));
}

TEST(FillPattern, MixturesAndFormulasCopy) {
  Line mixed = texts({"Item 1"});
  mixed.cells.emplace_back(Value::number(5));
  EXPECT_TRUE(mixed.detect().is_copy());
  Line formula = numbers({1});
  formula.cells.push_back(Cell::with_formula(quarn_model::Formula::make("A1")));
  EXPECT_TRUE(formula.detect().is_copy());
  // The blank between 1 and 3 counts as a source cell and isn't skipped, so no step is taken from
  // the two numbers.
  Line gap = numbers({1});
  gap.cells.emplace_back();
  gap.cells.emplace_back(Value::number(3));
  EXPECT_TRUE(gap.detect().is_copy());
}

TEST(FillPattern, SplitNum) {
  // The parts are the text before the number, the number, the text after it and the count of
  // digits as written. The count is what keeps leading zeros: `012` is 12 with width 3.
  EXPECT_EQ(split_num("Item 7"), (SplitNum{"Item ", 7, "", 1}));
  EXPECT_EQ(split_num("Room 012b"), (SplitNum{"Room ", 12, "b", 3}));
  EXPECT_EQ(split_num("3rd Floor"), (SplitNum{"", 3, "rd Floor", 1}));
  EXPECT_EQ(split_num("A1B22"), (SplitNum{"A1B", 22, "", 1}));
  EXPECT_EQ(split_num("none"), std::nullopt);
  EXPECT_EQ(split_num("99999999999999999999"), std::nullopt);
}

}  // namespace
}  // namespace fill_pattern_test
}  // namespace quarn_engine::fill
