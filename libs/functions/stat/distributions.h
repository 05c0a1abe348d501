#pragma once
// Probability distributions and hypothesis tests: the handlers behind the
// statistical table's distribution rows. Each reads its whole argument list
// (scalar positions already lifted), checks its domain and returns a number
// or an error; the table finishes the outcome.

#include <span>

#include "functions/registry.h"
#include "functions/util.h"

namespace quarn_functions::stat::distributions {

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
