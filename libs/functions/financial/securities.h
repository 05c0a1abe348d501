#pragma once
// Securities: discounted securities and Treasury bills, securities paying
// interest at maturity, coupon bonds (price, yield, duration, accrued
// interest) and bonds with an odd first or last period. Pure functions of
// their arguments and the workbook's date system; failures are CellError
// values.

#include <cstddef>
#include <expected>
#include <span>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::financial::securities {

using Args = std::span<const Arg>;
using util::Num;

// --- Discounted securities, Treasury bills, interest at maturity -------------------

// DISC, PRICEDISC, YIELDDISC, INTRATE and RECEIVED: settlement, maturity,
// two positive amounts and the basis.
struct DiscTerms {
  double settlement, maturity, x, y;
  unsigned basis;
};
std::expected<DiscTerms, CellError> disc_args(Args args);

// The Treasury-bill functions: actual days to maturity (at most a year) and
// the third argument.
struct TbillTerms {
  double days, x;
};
std::expected<TbillTerms, CellError> tbill_args(Args args, DateSystem ds);

// PRICEMAT and YIELDMAT: the year fractions issue to maturity (dim),
// settlement to maturity (dsm) and issue to settlement (a).
struct MatTerms {
  double dim, dsm, a, rate, x;
};
std::expected<MatTerms, CellError> mat_terms(Args args, DateSystem ds);

Num disc(Args args, DateSystem ds);
Num pricedisc(Args args, DateSystem ds);
Num yielddisc(Args args, DateSystem ds);
Num intrate(Args args, DateSystem ds);
Num received(Args args, DateSystem ds);
Num tbillprice(Args args, DateSystem ds);
Num tbillyield(Args args, DateSystem ds);
Num tbilleq(Args args, DateSystem ds);
Num pricemat(Args args, DateSystem ds);
Num yieldmat(Args args, DateSystem ds);
Num accrintm(Args args, DateSystem ds);

// --- Coupon bonds --------------------------------------------------------------------

// The period terms of a bond at settlement.
struct BondTerms {
  double n = 0;    // coupons from settlement to maturity
  double e = 0;    // days of the coupon period holding settlement
  double a = 0;    // days from its start to settlement
  double dsc = 0;  // days from settlement to the next coupon
  double frequency = 0;
};
std::expected<BondTerms, CellError> bond(DateSystem ds, double settlement, double maturity, double frequency,
                                         unsigned basis);
// The clean price per 100 at a yield.
double bond_price(const BondTerms& t, double rate, double yld, double redemption);

// The Macaulay duration with the yield and frequency it was found at.
struct Duration {
  double years, yld, frequency;
};
std::expected<Duration, CellError> duration_calc(Args args, DateSystem ds);

Num price(Args args, DateSystem ds);
Num yield_(Args args, DateSystem ds);
Num duration(Args args, DateSystem ds);
Num mduration(Args args, DateSystem ds);
Num accrint(Args args, DateSystem ds);

// --- Odd first and last periods ------------------------------------------------------

// What the odd-first price formula needs of the quasi-coupon periods.
struct OddFirst {
  double n = 0;     // regular coupons after the first coupon
  double nq = 0;    // whole quasi-periods from settlement's one to the first coupon
  double dsc_e = 0; // fraction of settlement's quasi-period left after it
  double dc = 0;    // the odd period's days after issue, over period lengths
  double a = 0;     // the same, before settlement
  double frequency = 0;
};
std::expected<OddFirst, CellError> odd_first(DateSystem ds, double settlement, double maturity, double issue,
                                             double first_coupon, double frequency, unsigned basis);
struct OddFirstArgs {
  OddFirst terms;
  double rate, x, redemption;
};
std::expected<OddFirstArgs, CellError> odd_first_args(Args args, DateSystem ds);

// What the odd-last formulas need of the quasi-coupon periods from the
// last interest date to maturity.
struct OddLast {
  double dc = 0;   // days up to maturity, over period lengths
  double a = 0;    // days up to settlement
  double dsc = 0;  // days from settlement to maturity
};
std::expected<OddLast, CellError> odd_last(DateSystem ds, double settlement, double maturity, double last_interest,
                                           double frequency, unsigned basis);
struct OddLastArgs {
  OddLast terms;
  double rate, x, redemption, frequency;
};
std::expected<OddLastArgs, CellError> odd_last_args(Args args, DateSystem ds);

Num oddfprice(Args args, DateSystem ds);
Num oddfyield(Args args, DateSystem ds);
Num oddlprice(Args args, DateSystem ds);
Num oddlyield(Args args, DateSystem ds);

}  // namespace quarn_functions::financial::securities
