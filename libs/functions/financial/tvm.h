#pragma once
// Time value of money and cash-flow analysis: the annuity relation solved
// for each of its quantities, interest and principal parts of payments,
// rate conversions, and the present values and internal rates of returns
// of periodic and dated cash flows. Pure functions; failures are CellError
// values.

#include <array>
#include <cmath>
#include <cstddef>
#include <expected>
#include <span>
#include <vector>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::financial::tvm {

using Args = std::span<const Arg>;
using util::Num;

// --- Shared computations -------------------------------------------------------

// The payment of an annuity, worked through log1p and expm1 so it stays
// accurate for small and large rates; NaN for a rate at or below -1.
double pmt_calc(double rate, double nper, double pv, double fv, double type);
// The interest part of payment `per`.
double ipmt_calc(double rate, double per, double nper, double pv, double fv, double type);
// CUMIPMT (principal false) or CUMPRINC (principal true).
Num cumulative(Args args, bool principal);

// The root of f near `guess`: Newton steps from a fixed list of starting
// points, then bisection over the first sign change on a fixed grid. Every
// loop has a fixed bound; nothing is allocated. #NUM! when neither finds a
// rate.
template <class F>
Num solve_rate(const F& f, double guess) {
  const double f_guess = std::fabs(f(guess));
  // fmin: a non-finite value at the guess leaves the tolerance at its cap.
  const double tolerance = (std::fmin(f_guess, 1e12) + 1) * 1e-7;
  const std::array<double, 10> starts = {guess, 0.1, 0.01, 0.5, -0.5, 1, 0.001, 5, -0.9, 10};
  for (double x : starts) {
    for (int step = 0; step < 200; ++step) {
      const double v = f(x);
      if (!std::isfinite(v)) break;
      const double h = std::fmax(std::fabs(x), 0.001) * 1e-6;
      const double d = (f(x + h) - f(x - h)) / (2 * h);
      if (d == 0 || !std::isfinite(d)) break;
      double next = x - v / d;
      const bool pulled_back = next <= -1;
      if (pulled_back) {
        next = (x - 1) / 2;
        if (next <= -1) next = -0.999999999;
      }
      if (std::fabs(next - x) < std::fmax(std::fabs(next), 1) * 1e-12) {
        // Steps pulled back from -1 shrink by themselves as they crowd
        // against it; that is no root, however small the value there
        // looks against the tolerance.
        if (pulled_back) break;
        const double at = f(next);
        if (next > -1 && std::isfinite(at) && std::fabs(at) < tolerance) return next;
        break;
      }
      x = next;
    }
  }
  const std::array<double, 16> grid = {-0.999999, -0.99, -0.9, -0.5, -0.2, 0,    0.05, 0.1,
                                       0.2,       0.5,   1,    2,    5,    10, 100,  1000};
  double fa = f(grid[0]);
  for (std::size_t i = 0; i + 1 < grid.size(); ++i) {
    const double fb = f(grid[i + 1]);
    if (std::isfinite(fa) && std::isfinite(fb) && fa * fb <= 0) {
      double a = grid[i];
      double b = grid[i + 1];
      const bool a_negative = fa < 0;
      for (int step = 0; step < 200; ++step) {
        const double m = (a + b) / 2;
        if (m == a || m == b) break;  // the interval cannot shrink any further
        if ((f(m) < 0) != a_negative) {
          b = m;
        } else {
          a = m;
        }
      }
      return (a + b) / 2;
    }
    fa = fb;
  }
  return std::unexpected(CellError::Num);
}

// --- Annuities and rates -------------------------------------------------------------

Num pmt(Args args);
Num ipmt(Args args);
Num ppmt(Args args);
Num pv(Args args);
Num fv(Args args);
Num nper(Args args);
Num rate(Args args);
Num cumipmt(Args args);
Num cumprinc(Args args);
Num ispmt(Args args);
Num effect(Args args);
Num nominal(Args args);
Num pduration(Args args);
Num rri(Args args);
Num dollarde(Args args);
Num dollarfr(Args args);
Num fvschedule(Args args);

// --- Cash flows ----------------------------------------------------------------

// The values and dates of XNPV and XIRR as two lists of equal length.
struct DatedFlows {
  std::vector<double> values;
  std::vector<double> dates;
};
std::expected<DatedFlows, CellError> dated_flows(const Value& values, const Value& dates);

// NPV; a cash flow given as a date text is that date in the system `ds`.
Num npv(Args args, DateSystem ds);
Num irr(Args args);
Num mirr(Args args);
Num xnpv(Args args);
Num xirr(Args args);

}  // namespace quarn_functions::financial::tvm
