#include "functions/stat/distributions.h"

// Placeholders until the distributions are written: every row answers
// #CALC! so that the table links and nothing pretends to a result.

namespace quarn_functions::stat::distributions {

namespace {
util::Outcome pending() { return std::unexpected(CellError::Calc); }
}  // namespace

util::Outcome norm_dist(std::span<const Arg>) { return pending(); }
util::Outcome norm_inv_fn(std::span<const Arg>) { return pending(); }
util::Outcome norm_s_dist(std::span<const Arg>) { return pending(); }
util::Outcome norm_s_inv(std::span<const Arg>) { return pending(); }
util::Outcome lognorm_dist(std::span<const Arg>) { return pending(); }
util::Outcome lognorm_inv(std::span<const Arg>) { return pending(); }
util::Outcome gauss(std::span<const Arg>) { return pending(); }
util::Outcome confidence_norm(std::span<const Arg>) { return pending(); }
util::Outcome confidence_t(std::span<const Arg>) { return pending(); }
util::Outcome z_test(std::span<const Arg>) { return pending(); }
util::Outcome t_dist(std::span<const Arg>) { return pending(); }
util::Outcome t_dist_2t(std::span<const Arg>) { return pending(); }
util::Outcome t_dist_rt(std::span<const Arg>) { return pending(); }
util::Outcome tdist_legacy(std::span<const Arg>) { return pending(); }
util::Outcome t_inv(std::span<const Arg>) { return pending(); }
util::Outcome t_inv_2t(std::span<const Arg>) { return pending(); }
util::Outcome t_test(std::span<const Arg>) { return pending(); }
util::Outcome chisq_dist(std::span<const Arg>) { return pending(); }
util::Outcome chisq_dist_rt(std::span<const Arg>) { return pending(); }
util::Outcome chisq_inv(std::span<const Arg>) { return pending(); }
util::Outcome chisq_inv_rt(std::span<const Arg>) { return pending(); }
util::Outcome chisq_test(std::span<const Arg>) { return pending(); }
util::Outcome f_dist(std::span<const Arg>) { return pending(); }
util::Outcome f_dist_rt(std::span<const Arg>) { return pending(); }
util::Outcome f_inv(std::span<const Arg>) { return pending(); }
util::Outcome f_inv_rt(std::span<const Arg>) { return pending(); }
util::Outcome f_test(std::span<const Arg>) { return pending(); }
util::Outcome binom_dist(std::span<const Arg>) { return pending(); }
util::Outcome binom_dist_range(std::span<const Arg>) { return pending(); }
util::Outcome binom_inv(std::span<const Arg>) { return pending(); }
util::Outcome negbinom_dist(std::span<const Arg>) { return pending(); }
util::Outcome hypgeom_dist(std::span<const Arg>) { return pending(); }
util::Outcome poisson_dist(std::span<const Arg>) { return pending(); }
util::Outcome expon_dist(std::span<const Arg>) { return pending(); }
util::Outcome gamma_dist(std::span<const Arg>) { return pending(); }
util::Outcome gamma_inv(std::span<const Arg>) { return pending(); }
util::Outcome gamma_fn(std::span<const Arg>) { return pending(); }
util::Outcome gammaln(std::span<const Arg>) { return pending(); }
util::Outcome beta_dist(std::span<const Arg>) { return pending(); }
util::Outcome betadist_legacy(std::span<const Arg>) { return pending(); }
util::Outcome beta_inv(std::span<const Arg>) { return pending(); }
util::Outcome weibull_dist(std::span<const Arg>) { return pending(); }
util::Outcome fisher(std::span<const Arg>) { return pending(); }
util::Outcome fisherinv(std::span<const Arg>) { return pending(); }
util::Outcome phi(std::span<const Arg>) { return pending(); }

}  // namespace quarn_functions::stat::distributions
