// Random Number Generation: numbers of six distributions drawn from the
// seeded generator, or a patterned sequence.
#include <algorithm>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "core/try.h"
#include "engine/cmd/analysis/tools.h"
#include "engine/params.h"

namespace quarn_engine::cmd::analysis {

namespace {

// A double, because requested sizes are multiplied and compared as doubles before any cast to an
// integer type, where a huge product could overflow.
constexpr double kMaxNumbers = 1'000'000;

EngineError too_many() { return say(fmt::format("Random Number Generation writes at most {} numbers.", 1000000)); }

Result<double> probability(const Json& params) {
  auto p = num_or(params, "p", 0.5);
  if (!p) return p;
  // The negated form also refuses NaN, for which both comparisons are false.
  if (!(*p >= 0 && *p <= 1)) return std::unexpected(say("The p value must be between 0 and 1."));
  return p;
}

// Index of the first cumulative weight strictly above t. With weights 0.2, 0.5, 1 a t of 0.2 gives
// index 1, and an entry of zero weight in the middle is skipped, as its cumulative value equals
// the one before it. The result is held to the last index in case t reaches the total; an empty
// list gives 0.
std::size_t search(const std::vector<double>& cum, double t) {
  const auto i = static_cast<std::size_t>(std::upper_bound(cum.begin(), cum.end(), t) - cum.begin());
  return std::min(i, cum.empty() ? 0 : cum.size() - 1);
}

// Refuses zero, negatives, infinities, NaN and subnormals, so the recurrences in from_mode() stop
// before they run on weights that have lost their precision.
bool usable(double w) { return std::isnormal(w) && w > 0; }

// Builds one list and writes it into each of the `vars` columns. From 1 to 5 in steps of 2, with
// each number repeated twice and the sequence run once, the list is 1, 1, 3, 3, 5, 5.
Result<Grid> patterned(const Json& params, double vars) {
  double v[3];
  const char* keys[] = {"from", "to", "step"};
  for (int i = 0; i < 3; ++i) {
    auto r = num_or(params, keys[i], 1);
    QUARN_TRY(r);
    v[i] = *r;
  }
  auto each = whole(params, "repeatEach", true);
  QUARN_TRY(each);
  auto seq = whole(params, "repeatSequence", true);
  QUARN_TRY(seq);
  const double from = v[0], to = v[1], step = v[2];
  if (to < from || !(step > 0))
    return std::unexpected(say("The pattern must run from a smaller number to a larger one in positive steps."));
  // The small allowance keeps the end point when division falls just short: 0.3 / 0.1 gives
  // 2.9999999999999996, which would floor to 2 and lose the last of the four values 0, 0.1, 0.2,
  // 0.3.
  const double m = std::floor((to - from) / step + 1e-9) + 1;
  // Both size checks come before the reserve and the casts below, and their negated form stops a
  // NaN product too.
  if (!(*each * m * *seq <= kMaxNumbers)) return std::unexpected(too_many());
  const double length = *each * m * *seq;
  if (!(vars * length <= kMaxNumbers)) return std::unexpected(too_many());
  std::vector<double> list;
  list.reserve(static_cast<std::size_t>(length));
  // Each value is computed from its index rather than by adding the step repeatedly, so rounding
  // errors don't pile up along the sequence.
  for (double s = 0; s < *seq; ++s)
    for (double i = 0; i < m; ++i)
      for (double e = 0; e < *each; ++e) list.push_back(i * step + from);
  Grid g;
  for (std::size_t r = 0; r < list.size(); ++r)
    for (std::uint32_t c = 0; c < static_cast<std::uint32_t>(vars); ++c) g.num(static_cast<std::uint32_t>(r), c, list[r]);
  return g;
}

}  // namespace

// Tabulates a distribution outward from its mode, where the probability is p; ratio(k) is the
// weight of k + 1 over that of k. Starting at the peak matters because the weight at 0 can
// underflow, as it does for a Poisson law with a large lambda. For two trials at 0.5 the mode is 1
// with p 0.5, the step down gives 0.25, the step up 0.25, and the cumulative list is 0.25, 0.75, 1
// with start_ 0.
Result<Table> Table::from_mode(double limit, double mode, double p, const std::function<double(double)>& ratio) {
  if (!std::isfinite(p) || !(p > 0) || mode < 0 || limit < mode || mode != std::floor(mode))
    return std::unexpected(say("The distribution could not be tabulated."));
  std::vector<double> down;
  double w = p, k = mode;
  while (k > 0) {
    // Going from k to k - 1 undoes the ratio, hence the division.
    w = w / ratio(k - 1);
    if (!usable(w)) break;
    down.push_back(w);
    k -= 1;
  }
  Table t;
  // Each weight kept below the mode moves the first tabulated value down by one, so index 0 of
  // cum_ stands for start_.
  t.start_ = mode - static_cast<double>(down.size());
  // The lower weights were collected from the mode downwards and must be reversed to run in
  // ascending order.
  std::vector<double> weights(down.rbegin(), down.rend());
  weights.push_back(p);
  double total = 0;
  for (const double x : weights) total += x;
  w = p;
  k = mode;
  // The upper tail ends at the limit or once practically the whole probability is covered; `total`
  // already holds the lower weights and the mode.
  while (k < limit && total < 0.999999999999999) {
    w = w * ratio(k);
    k += 1;
    if (!usable(w)) break;
    weights.push_back(w);
    if (k >= limit) break;
    total += w;
  }
  double run = 0;
  t.cum_.reserve(weights.size());
  for (const double x : weights) t.cum_.push_back(run += x);
  return t;
}

Table Table::point(double v) {
  Table t;
  t.cum_ = {1};
  t.start_ = v;
  return t;
}

// Scales u by the last cumulative weight, so a table whose cut-off tails leave it short of 1 still
// spreads its draws over all its entries. With 0.25, 0.75, 1 and start_ 0, a u of 0.8 gives 2.
double Table::draw(double u) const {
  const double W = cum_.empty() ? 1 : cum_.back();
  return start_ + static_cast<double>(search(cum_, u * W));
}

Result<Grid> random_numbers(Session& session, const Json& params, std::optional<std::uint64_t> seed) {
  auto vars = whole(params, "variables", true);
  QUARN_TRY(vars);
  constexpr std::string_view kLaws[] = {"uniform", "normal", "bernoulli", "binomial", "poisson", "discrete"};
  constexpr std::string_view kNames = "uniform, normal, bernoulli, binomial, poisson, patterned or discrete";
  // The distribution is a name, its parameters keys beside it; anything
  // else would otherwise fall back on uniform numbers unasked.
  if (const Json* d = params::member(params, "distribution"); d != nullptr && !d->is_null() && !d->is_string())
    return std::unexpected(bad(fmt::format("`distribution` is the name of one: {}, with its parameters as keys beside "
                                           "it (normal: mean, standardDeviation)",
                                           kNames)));
  std::string name = "uniform";
  if (const auto text = params::text_param(params, "distribution"); text && !norm(*text).empty()) name = norm(*text);
  // Handled before `count` is read and the generator is set up: a pattern sets its own length and
  // draws nothing.
  if (name == "patterned") return patterned(params, *vars);
  if (std::find(std::begin(kLaws), std::end(kLaws), name) == std::end(kLaws))
    return std::unexpected(bad(fmt::format("unknown distribution `{}` ({})", name, kNames)));
  auto count = whole(params, "count", false);
  QUARN_TRY(count);
  if (!(*vars * *count <= kMaxNumbers)) return std::unexpected(too_many());

  // The lambdas below hold this generator by reference, so `draw` must not outlive it. Equal seeds
  // repeat the same numbers.
  Rng rng(seed.value_or(0));
  std::function<double()> draw;
  if (name == "uniform") {
    auto from = num_or(params, "from", 0);
    QUARN_TRY(from);
    auto to = num_or(params, "to", 1);
    QUARN_TRY(to);
    draw = [&rng, a = *from, span = *to - *from] { return rng.next_unit() * span + a; };
  } else if (name == "normal") {
    auto m = num_or(params, "mean", 0);
    QUARN_TRY(m);
    auto sd = num_or(params, "standardDeviation", 1);
    QUARN_TRY(sd);
    if (*sd < 0) return std::unexpected(say("The standard deviation must not be negative."));
    // Box-Muller transform, spending two uniform numbers on each normal one. They are drawn in
    // separate statements so that their order is fixed, and 1 - u1 keeps a u1 of 0 from reaching
    // the logarithm as zero.
    draw = [&rng, m = *m, sd = *sd] {
      const double u1 = rng.next_unit();
      const double u2 = rng.next_unit();
      return std::cos(2 * std::numbers::pi * u2) * std::sqrt(-2 * std::log(1 - u1)) * sd + m;
    };
  } else if (name == "bernoulli") {
    auto p = probability(params);
    QUARN_TRY(p);
    draw = [&rng, p = *p] { return rng.next_unit() < p ? 1.0 : 0.0; };
  } else if (name == "binomial" || name == "poisson") {
    // Only a starting value; each path below replaces it or returns an error.
    Result<Table> table = Table::point(0);
    if (name == "binomial") {
      auto p = probability(params);
      QUARN_TRY(p);
      auto trials = whole(params, "trials", true);
      QUARN_TRY(trials);
      if (*trials > 1'000'000) return std::unexpected(say(fmt::format("The number of trials must be at most {}.", 1000000)));
      const double n = *trials, q = *p;
      // The certain outcomes are single points. At q = 1 the ratio used below would divide by 1 -
      // q = 0.
      if (q == 0) table = Table::point(0);
      else if (q == 1) table = Table::point(n);
      else {
        // For 10 trials at 0.3 this is floor(3.3) = 3. The cap at n matters when q is close to 1
        // and the product rounds up to n + 1.
        const double mode = std::min(std::floor((n + 1) * q), n);
        // Only the weight at the mode comes from the worksheet function; the others follow from
        // the ratio. A result that isn't a number becomes NaN, which from_mode() refuses.
        const Value P = call("BINOM.DIST", {Value::number(mode), Value::number(n), Value::number(q), Value::boolean(false)});
        table = Table::from_mode(n, mode, P.is_number() ? P.as_number() : NAN,
                                 [n, q](double k) { return ((n - k) / (k + 1)) * (q / (1 - q)); });
      }
    } else {
      auto lambda = num_or(params, "lambda", 1);
      QUARN_TRY(lambda);
      const double l = *lambda;
      if (!(l > 0 && l <= 100000)) return std::unexpected(say("Lambda must be greater than 0 and at most 100000."));
      const double mode = std::floor(l);
      const Value P = call("POISSON.DIST", {Value::number(mode), Value::number(l), Value::boolean(false)});
      // A Poisson law has no largest value, so the table needs a cut-off far out in the tail: 100
      // + 400 + 100 = 600 for a lambda of 100.
      table = Table::from_mode(std::min(l + 40 * std::sqrt(l) + 100, 1'000'000.0), mode,
                               P.is_number() ? P.as_number() : NAN, [l](double k) { return l / (k + 1); });
    }
    // Failures of from_mode() for either law surface here, before the table is moved into the
    // closure.
    QUARN_TRY(table);
    draw = [&rng, t = std::move(*table)] { return t.draw(rng.next_unit()); };
  } else {  // discrete
    auto in = input_range(session, params, {"valueRange", "values"});
    QUARN_TRY(in);
    if (in->second.width() != 2) return std::unexpected(say("The value and probability input range must have two columns."));
    auto cols = variables(session, in->first, in->second, false, false, [](std::size_t) { return std::string(); });
    QUARN_TRY(cols);
    auto values = numbers((*cols)[0].cells, false);
    QUARN_TRY(values);
    auto probs = numbers((*cols)[1].cells, false);
    QUARN_TRY(probs);
    double sum = 0;
    bool in_range = true;
    std::vector<double> cum;
    for (const double p : *probs) {
      // A NaN probability fails these comparisons and so clears the flag as well.
      in_range = in_range && p >= 0 && p <= 1;
      cum.push_back(sum += p);
    }
    // The sum may miss 1 by rounding, which the scaling by cum.back() then absorbs. An empty list
    // sums to 0 and is refused here, so cum.back() always has an element to read.
    if (!in_range || !(std::fabs(sum - 1) <= 1e-9))
      return std::unexpected(say("The probabilities must be between 0 and 1 and add up to 1."));
    draw = [&rng, v = std::move(*values), cum = std::move(cum)] {
      return v[search(cum, rng.next_unit() * cum.back())];
    };
  }

  Grid g;
  const auto rows = static_cast<std::uint32_t>(*count), cols = static_cast<std::uint32_t>(*vars);
  // Numbers are drawn across each row before the next row starts; changing the loop order would
  // place a seed's numbers in different cells.
  for (std::uint32_t r = 0; r < rows; ++r)
    for (std::uint32_t c = 0; c < cols; ++c) g.num(r, c, draw());
  return g;
}

}  // namespace quarn_engine::cmd::analysis
