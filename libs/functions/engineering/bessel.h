#pragma once
// BESSELJ, BESSELY, BESSELI and BESSELK: Bessel functions of whole order
// 0 to 100,000 at a real point.

#include <span>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::engineering::bessel {

// The highest order the functions take.
inline constexpr double kMaxOrder = 100'000;

// (x, n) from the arguments: x as a number, n truncated and within 0 to
// kMaxOrder (#NUM! outside); the first error wins.
util::Num besselj(std::span<const Arg> args);
// #NUM! for x <= 0.
util::Num bessely(std::span<const Arg> args);
util::Num besseli(std::span<const Arg> args);
// #NUM! for x <= 0.
util::Num besselk(std::span<const Arg> args);

// The kernels behind them, for an order already checked; NaN or an
// infinity where the function has no finite value.
double j_n(double x, int n);
double y_n(double x, int n);
double i_n(double x, int n);
double k_n(double x, int n);

}  // namespace quarn_functions::engineering::bessel
