// Fourier Analysis: a radix-2 transform of real or complex values, read and
// written through the complex-number worksheet functions.
#include <bit>
#include <cmath>
#include <complex>
#include <numbers>

#include <fmt/format.h>

#include "engine/cmd/analysis/tools.h"

#include "core/try.h"

namespace quarn_engine::cmd::analysis {

namespace {

constexpr std::size_t kMaxValues = 4096;

}  // namespace

// Reads n values, reorders and transforms them in place in `a`, then writes n complex results down
// column 0, under the label if `labels` is set. The forward transform is not scaled; the inverse
// is divided by n, so running one after the other returns the input apart from rounding.
Result<Grid> fourier_analysis(Session& session, const Json& params) {
  auto in = single(session, params, "range", [](std::size_t) { return std::string(); });
  QUARN_TRY(in);
  const std::size_t n = in->cells.size();
  // A power of two shares no bit with the number below it: 8 & 7 is 0, 6 & 5 is 4. Zero would pass
  // that test, hence `n < 1`.
  if (n < 1 || n > kMaxValues || (n & (n - 1)) != 0)
    return std::unexpected(
        say(fmt::format("Fourier Analysis needs 1, 2, 4, 8 \u2026 {} input values (a power of two).", kMaxValues)));
  std::vector<std::complex<double>> a(n);
  double L = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const Value& v = in->cells[i];
    if (v.is_empty()) return std::unexpected(say(std::string(kNonNumeric)));
    const Value re = call("IMREAL", {v}), im = call("IMAGINARY", {v});
    if (!re.is_number() || !im.is_number())
      return std::unexpected(say("Input range must hold numbers or complex numbers such as 3+4i."));
    a[i] = {re.as_number(), im.as_number()};
    L += std::fabs(re.as_number()) + std::fabs(im.as_number());
  }
  const bool inverse = flag(params, "inverse");
  const unsigned bits = static_cast<unsigned>(std::countr_zero(n));
  if (n > 1) {
    for (std::size_t i = 0; i < n; ++i) {
      std::size_t r = 0;
      for (unsigned b = 0; b < bits; ++b)
        if (i & (std::size_t{1} << b)) r |= std::size_t{1} << (bits - 1 - b);
      // `r` is `i` with its bits reversed; for n = 8, 1 (001) pairs with 4 (100). Swapping only
      // when `i < r` keeps a pair from being swapped back.
      if (i < r) std::swap(a[i], a[r]);
    }
    const double s = inverse ? 2 * std::numbers::pi : -2 * std::numbers::pi;
    for (std::size_t len = 2; len <= n; len <<= 1)
      for (std::size_t start = 0; start < n; start += len)
        for (std::size_t k = 0; k < len / 2; ++k) {
          const double theta = static_cast<double>(k) * s / static_cast<double>(len);
          const std::complex<double> w(std::cos(theta), std::sin(theta));
          const std::size_t j = start + k;
          // `u` and `v` are both taken before either slot is overwritten.
          const std::complex<double> u = a[j];
          const std::complex<double> v(a[j + len / 2].real() * w.real() - a[j + len / 2].imag() * w.imag(),
                                       a[j + len / 2].real() * w.imag() + a[j + len / 2].imag() * w.real());
          a[j] = u + v;
          a[j + len / 2] = u - v;
        }
    if (inverse)
      for (auto& z : a) z = {z.real() / static_cast<double>(n), z.imag() / static_cast<double>(n)};
  }
  // Rounding residue grows with the number of passes and the size of the input, so parts at or
  // below this bound are shown as 0.
  double tol = static_cast<double>(bits) * 1.7763568394002505e-15 * L;
  if (inverse) tol /= static_cast<double>(n);
  // An infinite bound would turn every finite result into 0.
  if (!std::isfinite(tol)) tol = 0;
  Grid g;
  const bool labels = flag(params, "labels");
  if (labels) g.txt(0, 0, in->label);
  const std::uint32_t first = labels ? 1 : 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double re = std::fabs(a[i].real()) <= tol ? 0.0 : a[i].real();
    const double im = std::fabs(a[i].imag()) <= tol ? 0.0 : a[i].imag();
    g.put(first + static_cast<std::uint32_t>(i), 0, callf("COMPLEX", {re, im}));
  }
  return g;
}

}  // namespace quarn_engine::cmd::analysis
