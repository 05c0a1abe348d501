#include "core/sums.h"

#include <limits>

namespace quarn_core::sums {

double total(std::span<const double> xs) {
  Sum s;
  for (const double x : xs) s.add(x);
  return s.value();
}

double devsq_about(std::span<const double> xs, double c) {
  Sum d, q;
  for (const double x : xs) {
    const double e = x - c;
    d.add(e);
    q.add(e * e);
  }
  if (xs.empty()) return 0;
  const double dt = d.value();
  const double r = q.value() - dt * dt / static_cast<double>(xs.size());
  // The correction cannot take a sum of squares below zero in exact
  // arithmetic; rounding may, by a few units in the last place.
  return r < 0 ? 0.0 : r;
}

Spread spread(std::span<const double> xs) {
  if (xs.empty()) return {std::numeric_limits<double>::quiet_NaN(), 0};
  const double m = total(xs) / static_cast<double>(xs.size());
  return {m, devsq_about(xs, m)};
}

Centred centred(std::span<const double> xs) {
  Centred c;
  if (xs.empty()) {
    c.mean = std::numeric_limits<double>::quiet_NaN();
    return c;
  }
  const auto n = static_cast<double>(xs.size());
  c.mean = total(xs) / n;
  c.dev.reserve(xs.size());
  Sum d;
  for (const double x : xs) {
    c.dev.push_back(x - c.mean);
    d.add(c.dev.back());
  }
  c.rest = d.value() / n;
  if (c.rest != 0)
    for (double& e : c.dev) e -= c.rest;
  return c;
}

}  // namespace quarn_core::sums
