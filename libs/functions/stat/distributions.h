#pragma once
// Probability distributions and hypothesis tests: the handlers behind the
// statistical table's distribution rows. Each reads its whole argument list
// (scalar positions already lifted), checks its domain and returns a number
// or an error; the table finishes the outcome.
//
// Legacy rows with fewer arguments (NORMSDIST, LOGNORMDIST, HYPGEOMDIST,
// NEGBINOMDIST) call their modern twin's handler with the trailing arguments
// absent. The short rows GAMMA, GAMMALN(.PRECISE), NORM.S.INV / NORMSINV,
// T.DIST.2T, T.DIST.RT, T.INV.2T / TINV, CHISQ.DIST.RT / CHIDIST, CHISQ.INV,
// CHISQ.INV.RT / CHIINV, FISHER, FISHERINV and PHI have handlers here too.

#include <span>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::stat::distributions {

// --- Shared operations (plain doubles, NaN outside their domain) -----------

// Binomial probability of exactly k and of at most k successes in n trials.
double binom_pmf(double k, double n, double p);
double binom_cdf(double k, double n, double p);
// ln C(a, b) through three log-gammas.
double ln_comb(double a, double b);
// Student t: distribution function, right tail (the same for -t) and density.
double t_cdf(double t, double df);
double t_upper(double t, double df);
double t_pdf(double t, double df);
// F distribution function and right tail.
double f_cdf(double x, double d1, double d2);
double f_upper(double x, double d1, double d2);

// Quantiles through special::invert; NaN when no bracket is found.
double t_inv_upper(double target, double df);  // x >= 0 with t_upper(x) = target
double chi_inv(double target, double df);
double chi_inv_rt(double target, double df);
double f_inv_lower(double target, double d1, double d2);
double f_inv_upper(double target, double d1, double d2);
double beta_inv_unit(double target, double alpha, double beta);
double gamma_inv_fn(double target, double alpha, double beta);

// --- Handlers ----------------------------------------------------------------

util::Outcome norm_dist(std::span<const Arg> args);
util::Outcome norm_inv_fn(std::span<const Arg> args);
util::Outcome norm_s_dist(std::span<const Arg> args);
util::Outcome norm_s_inv(std::span<const Arg> args);
util::Outcome lognorm_dist(std::span<const Arg> args);
util::Outcome lognorm_inv(std::span<const Arg> args);
util::Outcome gauss(std::span<const Arg> args);
util::Outcome confidence_norm(std::span<const Arg> args);
util::Outcome confidence_t(std::span<const Arg> args);
util::Outcome z_test(std::span<const Arg> args);
util::Outcome t_dist(std::span<const Arg> args);
util::Outcome t_dist_2t(std::span<const Arg> args);
util::Outcome t_dist_rt(std::span<const Arg> args);
util::Outcome tdist_legacy(std::span<const Arg> args);
util::Outcome t_inv(std::span<const Arg> args);
util::Outcome t_inv_2t(std::span<const Arg> args);
util::Outcome t_test(std::span<const Arg> args);
util::Outcome chisq_dist(std::span<const Arg> args);
util::Outcome chisq_dist_rt(std::span<const Arg> args);
util::Outcome chisq_inv(std::span<const Arg> args);
util::Outcome chisq_inv_rt(std::span<const Arg> args);
util::Outcome chisq_test(std::span<const Arg> args);
util::Outcome f_dist(std::span<const Arg> args);
util::Outcome f_dist_rt(std::span<const Arg> args);
util::Outcome f_inv(std::span<const Arg> args);
util::Outcome f_inv_rt(std::span<const Arg> args);
util::Outcome f_test(std::span<const Arg> args);
util::Outcome binom_dist(std::span<const Arg> args);
util::Outcome binom_dist_range(std::span<const Arg> args);
util::Outcome binom_inv(std::span<const Arg> args);
util::Outcome negbinom_dist(std::span<const Arg> args);
util::Outcome hypgeom_dist(std::span<const Arg> args);
util::Outcome poisson_dist(std::span<const Arg> args);
util::Outcome expon_dist(std::span<const Arg> args);
util::Outcome gamma_dist(std::span<const Arg> args);
util::Outcome gamma_inv(std::span<const Arg> args);
util::Outcome gamma_fn(std::span<const Arg> args);
util::Outcome gammaln(std::span<const Arg> args);
util::Outcome beta_dist(std::span<const Arg> args);
util::Outcome betadist_legacy(std::span<const Arg> args);
util::Outcome beta_inv(std::span<const Arg> args);
util::Outcome weibull_dist(std::span<const Arg> args);
util::Outcome fisher(std::span<const Arg> args);
util::Outcome fisherinv(std::span<const Arg> args);
util::Outcome phi(std::span<const Arg> args);

}  // namespace quarn_functions::stat::distributions
