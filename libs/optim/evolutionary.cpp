#include "optim/evolutionary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>

namespace quarn_optim::evolutionary {

std::uint64_t Generator::next() {
  state_ += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state_;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Member {
  std::vector<double> x;
  double score = kInf;      // the objective in minimised form
  double violation = kInf;  // the largest constraint violation
};

class Search {
 public:
  Search(const Oracle& eval, const std::vector<Row>& rows, std::vector<double> lo, std::vector<double> hi,
         const std::vector<bool>& integer, GoalKind goal, double target)
      : eval_(eval), rows_(rows), lo_(std::move(lo)), hi_(std::move(hi)), integer_(integer), goal_(goal),
        target_(target) {
    double scale = 1;
    for (const Row& r : rows_) scale = std::max(scale, std::abs(r.constant));
    tolerance_ = 1e-6 * scale;
  }

  bool feasible(const Member& m) const { return m.violation <= tolerance_; }

  // Feasibility first, then the score; ties keep the incumbent.
  bool better(const Member& m, const Member& incumbent) const {
    if (feasible(m)) return !feasible(incumbent) || m.score < incumbent.score;
    return !feasible(incumbent) && m.violation < incumbent.violation;
  }

  std::optional<Member> score(std::vector<double> point) {
    const auto at = eval_.eval(point);
    if (!at) return std::nullopt;
    Member m{std::move(point), shaped_objective(goal_, target_, at->second), 0};
    if (!std::isfinite(m.score)) m.score = kInf;
    bool broken = false;
    for (std::size_t r = 0; r < std::min(rows_.size(), at->first.size()); ++r) {
      double d = at->first[r];
      if (rows_[r].sense == Sense::Ge) d = -d;
      if (!std::isfinite(d)) broken = true;
      const double v = rows_[r].sense == Sense::Eq ? std::abs(d) : (d > 0 ? d : 0);
      m.violation = std::max(m.violation, v);
    }
    if (broken || !std::isfinite(m.violation)) m.violation = kInf;
    return m;
  }

  void repair(std::vector<double>& point) const {
    for (std::size_t j = 0; j < point.size(); ++j) {
      const double lo = j < lo_.size() ? lo_[j] : 0;
      const double hi = j < hi_.size() ? hi_[j] : 0;
      double v = std::isfinite(point[j]) ? std::clamp(point[j], lo, std::max(lo, hi)) : lo;
      if (j < integer_.size() && integer_[j]) {
        v = std::clamp(std::round(v), std::ceil(lo), std::max(std::ceil(lo), std::floor(hi)));
      }
      point[j] = v;
    }
  }

 private:
  const Oracle& eval_;
  const std::vector<Row>& rows_;
  std::vector<double> lo_;
  std::vector<double> hi_;
  const std::vector<bool>& integer_;
  GoalKind goal_;
  double target_;
  double tolerance_ = 1e-6;
};

bool is_integer(const std::vector<bool>& integer, std::size_t j) { return j < integer.size() && integer[j]; }

// The box the search draws from: each variable's bounds, or 100 either
// side of its start where it has none, and the start moved into it.
struct Box {
  std::vector<double> lo;
  std::vector<double> hi;
  std::vector<double> range;  // hi - lo, at least 1e-9
  std::vector<double> first;
};

// The box, or nothing when some variable has no value (no whole number)
// within its bounds.
std::optional<Box> search_box(const std::vector<double>& start, const std::vector<double>& lower,
                              const std::vector<double>& upper, const std::vector<bool>& integer) {
  const std::size_t n = start.size();
  Box box{std::vector<double>(n), std::vector<double>(n), std::vector<double>(n), start};
  for (std::size_t j = 0; j < n; ++j) {
    const double l = j < lower.size() ? lower[j] : -kInf;
    const double u = j < upper.size() ? upper[j] : kInf;
    double& v = box.first[j];
    // A start that is not a number and has no lower bound to fall back on
    // starts at 0, so the search box stays finite.
    if (std::isnan(v)) v = std::isfinite(l) ? l : 0;
    if (v < l) v = l;
    if (v > u) v = u;
    box.lo[j] = std::isfinite(l) ? l : v - 100;
    box.hi[j] = std::isfinite(u) ? u : v + 100;
    if (box.hi[j] < box.lo[j] || (is_integer(integer, j) && std::ceil(box.lo[j]) > std::floor(box.hi[j]))) {
      return std::nullopt;
    }
    box.range[j] = std::max(box.hi[j] - box.lo[j], 1e-9);
  }
  return box;
}

// Fills the population up to `size` with uniform points of the box; false
// when the evaluations ran out first.
bool fill_population(Search& search, Generator& gen, const Box& box, std::size_t size,
                     std::vector<Member>& population) {
  const std::size_t n = box.lo.size();
  while (population.size() < size) {
    std::vector<double> x(n);
    for (std::size_t j = 0; j < n; ++j) x[j] = box.lo[j] + gen.uniform() * (box.hi[j] - box.lo[j]);
    search.repair(x);
    auto m = search.score(std::move(x));
    if (!m) return false;
    population.push_back(std::move(*m));
  }
  return true;
}

struct Progress {
  std::uint64_t generation = 0;
  std::uint64_t improved = 0;  // the last generation that improved on the best
};

// How the search ends here, or nothing while it goes on: converged when 99%
// of the population is feasible and within the convergence band of a
// feasible best (after five generations), or no better for too long.
std::optional<Stop> settled(const Search& search, const std::vector<Member>& population, const Member& best,
                            const Progress& progress, const EvoOptions& options, std::size_t size) {
  const double band = std::max(std::abs(best.score), 1.0) * options.convergence;
  std::size_t close = 0;
  for (const Member& m : population) {
    if (search.feasible(m) && std::abs(m.score - best.score) <= band) ++close;
  }
  if (search.feasible(best) && progress.generation >= 5 && close * 100 >= size * 99) return Stop::Converged;
  const std::uint64_t waited = progress.generation > progress.improved ? progress.generation - progress.improved : 0;
  if (waited >= options.generations_without_improvement) return Stop::CannotImprove;
  return std::nullopt;
}

// The next generation: the best kept, then children of tournament-chosen
// parents by blend crossover and Gaussian mutation. False when the
// evaluations ran out before it was full.
bool breed(Search& search, Generator& gen, const std::vector<Member>& population, const Member& best,
           const Box& box, const EvoOptions& options, std::size_t size, std::vector<Member>& next) {
  next.clear();
  next.push_back(best);
  const auto parent = [&]() -> const Member& {
    const Member& a = population[gen.next() % size];
    const Member& b = population[gen.next() % size];
    return search.better(b, a) ? b : a;
  };
  while (next.size() < size) {
    const Member& a = parent();
    const Member& b = parent();
    std::vector<double> child = a.x;
    for (std::size_t j = 0; j < std::min({a.x.size(), b.x.size(), box.range.size()}); ++j) {
      child[j] = a.x[j] + (b.x[j] - a.x[j]) * (1.5 * gen.uniform() - 0.25);
      if (gen.uniform() < options.mutation_rate) {
        const double u3 = gen.uniform();
        const double u4 = gen.uniform();
        child[j] += std::cos(2 * std::numbers::pi * u4) *
                    std::sqrt(-2 * std::log(std::max(u3, std::numeric_limits<double>::min()))) * 0.1 * box.range[j];
      }
    }
    search.repair(child);
    auto m = search.score(std::move(child));
    if (!m) return false;
    next.push_back(std::move(*m));
  }
  return true;
}

// Takes the generation's better members as the best, noting the generation
// when the gain counts.
void take_best(const Search& search, const std::vector<Member>& generation, Member& best, Progress& progress) {
  for (const Member& m : generation) {
    if (!search.better(m, best)) continue;
    // A gain of 1e-9 relative or less is taken without counting as one.
    if (!search.feasible(best) || best.score - m.score > std::max(std::abs(best.score), 1.0) * 1e-9) {
      progress.improved = progress.generation;
    }
    best = m;
  }
}

// A coordinate search on the continuous variables from the best point,
// halving the steps after a pass that found nothing better; it ends when
// the steps are negligible or the evaluations run out.
void polish(Search& search, const std::vector<bool>& integer, const std::vector<double>& range, Member& best) {
  const std::size_t n = range.size();
  std::vector<double> step(n);
  for (std::size_t j = 0; j < n; ++j) step[j] = 0.01 * range[j];
  for (int pass = 1; pass <= 10'000; ++pass) {
    bool open = false;
    for (std::size_t j = 0; j < n; ++j) {
      if (!is_integer(integer, j) && step[j] > 1e-9 * std::max(range[j], 1.0)) open = true;
    }
    if (!open) return;
    bool moved = false;
    for (std::size_t j = 0; j < n; ++j) {
      if (is_integer(integer, j)) continue;
      for (const double sign : {1.0, -1.0}) {
        std::vector<double> x = best.x;
        x[j] += sign * step[j];
        search.repair(x);
        bool differs = false;
        for (std::size_t k = 0; k < x.size(); ++k) {
          if (!(x[k] == best.x[k])) differs = true;
        }
        if (!differs) continue;
        auto m = search.score(std::move(x));
        if (!m) return;
        if (search.better(*m, best)) {
          best = std::move(*m);
          moved = true;
          break;
        }
      }
    }
    if (!moved) {
      for (double& s : step) s *= 0.5;
    }
  }
}

}  // namespace

Result evolutionary(const Oracle& eval, const std::vector<Row>& rows, const std::vector<double>& start,
                    const std::vector<double>& lower, const std::vector<double>& upper,
                    const std::vector<bool>& integer, GoalKind goal, double target, const EvoOptions& options) {
  auto box = search_box(start, lower, upper, integer);
  if (!box) return {Infeasible{}, Stop::Converged};

  Search search(eval, rows, box->lo, box->hi, integer, goal, target);
  Generator gen(options.random_seed);
  const std::size_t size =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(options.population_size, 10, 1000));

  std::vector<Member> population;
  population.reserve(size);
  search.repair(box->first);
  auto first = search.score(std::move(box->first));
  if (!first) return {EvaluationLimit{}, Stop::EvaluationLimit};
  population.push_back(std::move(*first));
  bool searching = fill_population(search, gen, *box, size, population);
  Stop stop = searching ? Stop::Converged : Stop::EvaluationLimit;
  Member best = population.front();
  for (std::size_t i = 1; i < population.size(); ++i) {
    if (search.better(population[i], best)) best = population[i];
  }

  Progress progress;
  std::vector<Member> next;
  next.reserve(size);
  while (searching) {
    if (const auto end = settled(search, population, best, progress, options, size)) {
      stop = *end;
      break;
    }
    if (!breed(search, gen, population, best, *box, options, size, next)) {
      stop = Stop::EvaluationLimit;
      break;
    }
    ++progress.generation;
    take_best(search, next, best, progress);
    std::swap(population, next);
  }

  polish(search, integer, box->range, best);

  if (search.feasible(best)) {
    return {Solved{std::move(best.x), best.score, stop != Stop::EvaluationLimit}, stop};
  }
  if (stop == Stop::EvaluationLimit) return {EvaluationLimit{}, stop};
  return {Infeasible{}, stop};
}

}  // namespace quarn_optim::evolutionary
