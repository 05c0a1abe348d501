#pragma once
// Sums of many numbers that keep the digits a plain running total loses:
// every worksheet function, the recalculation's SUM/COUNT/AVERAGE shortcut
// and the analysis tools add through these, so a total is the same wherever
// it is formed.

#include <cmath>
#include <cstddef>
#include <span>
#include <vector>

namespace quarn_core::sums {

// A running total with Neumaier's compensation: the rounding error of each
// addition is kept apart and added back at the end. The terms are still
// added in order; where no addition rounds, the total is the plain
// left-to-right sum bit for bit (a total of no terms is negative zero, as a
// plain sum started from -0 is). Adding an infinity or overflowing gives a
// non-finite total.
class Sum {
 public:
  constexpr Sum() = default;
  // A total that starts at `start` instead of -0.
  constexpr explicit Sum(double start) : hi_(start) {}

  void add(double x) { add_to(hi_, lo_, x); }
  // The same step on a total kept elsewhere as its two parts, for stores
  // that pack many totals into one run of numbers.
  static void add_to(double& hi, double& lo, double x) {
    const double t = hi + x;
    lo += std::fabs(hi) >= std::fabs(x) ? (hi - t) + x : (x - t) + hi;
    hi = t;
  }
  static double value_of(double hi, double lo) { return lo == 0 ? hi : hi + lo; }
  Sum& operator+=(double x) {
    add(x);
    return *this;
  }
  // Another running total's terms, as if they had been added here.
  Sum& operator+=(const Sum& other) {
    add(other.hi_);
    lo_ += other.lo_;
    return *this;
  }

  double value() const { return value_of(hi_, lo_); }
  // Whether nothing but zeros of the start's sign has been added to +0.
  bool is_positive_zero() const { return hi_ == 0 && !std::signbit(hi_) && lo_ == 0; }

  friend bool operator==(const Sum&, const Sum&) = default;

 private:
  double hi_ = -0.0;
  double lo_ = 0.0;
};

// The compensated total of a list.
double total(std::span<const double> xs);

// The mean of a list and the sum of squared deviations from it, both in two
// passes: the mean from the compensated total, then the deviations from that
// mean, their squares added with compensation and corrected by the square
// of the deviations' own total over n. A list of large numbers that differ
// little so keeps every digit its differences hold. An empty list gives a
// NaN mean and 0.
struct Spread {
  double mean = 0;
  double devsq = 0;
};
Spread spread(std::span<const double> xs);
// The same about a given centre c: the sum of (x - c)², corrected by the
// deviations' total as above; with c the list's mean this is spread's devsq.
double devsq_about(std::span<const double> xs, double c);

// A list's deviations from its mean, for the moments and products a sum of
// squares does not cover. The mean is held as two parts: `mean`, the
// rounded quotient of the compensated total, and `rest`, what the
// deviations from it still average (the part of the true mean below the
// rounding of a large one). Each deviation is (x - mean) - rest, so they are
// centred on the true mean and add to nearly 0 even for large numbers that
// differ little. An empty list gives a NaN mean and no deviations.
struct Centred {
  double mean = 0;
  double rest = 0;
  std::vector<double> dev;
};
Centred centred(std::span<const double> xs);

}  // namespace quarn_core::sums
