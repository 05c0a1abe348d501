#include "functions/financial/tvm.h"

#include <cmath>

#include "core/sums.h"
#include "functions/financial/financial.h"

namespace quarn_functions::financial::tvm {

namespace {

using Err = std::unexpected<CellError>;

// The arguments of PMT, PV, FV, NPER and RATE: three numbers, the optional
// amount after them (default 0) and the payment timing.
struct Annuity {
  double x, y, z, amount, type;
};

std::expected<Annuity, CellError> annuity_args(Args args) {
  const auto a = numbers<3>(args, 0);
  if (!a) return Err(a.error());
  const Num amount = util::opt_num(args, 3, 0);
  if (!amount) return Err(amount.error());
  const Num type = type_arg(args, 4);
  if (!type) return Err(type.error());
  return Annuity{(*a)[0], (*a)[1], (*a)[2], *amount, *type};
}

// The payment-schedule arguments of IPMT and PPMT, checked.
struct Schedule {
  double rate, per, nper, pv, fv, type;
};

std::expected<Schedule, CellError> schedule_args(Args args) {
  const auto a = numbers<4>(args, 0);
  if (!a) return Err(a.error());
  const Num fv = util::opt_num(args, 4, 0);
  if (!fv) return Err(fv.error());
  const Num type = type_arg(args, 5);
  if (!type) return Err(type.error());
  const Schedule s{(*a)[0], (*a)[1], (*a)[2], (*a)[3], *fv, *type};
  if (s.nper == 0 || s.per < 1 || s.per > s.nper) return Err(CellError::Num);
  return s;
}

// ln(a / b) for a ratio above 0, with d = a - b formed without
// cancellation: by log1p(d / b) where a and b are within a factor of 2
// (their logarithms would cancel, and there d is exact), else as the
// difference of the two logarithms, which also holds a ratio beyond the
// range of a double.
double log_ratio(double a, double b, double d) {
  if (std::fabs(d) < std::fmin(std::fabs(a), std::fabs(b))) return std::log1p(d / b);
  return std::log(std::fabs(a)) - std::log(std::fabs(b));
}

// The largest x whose exp(x) is a double.
constexpr double kExpMax = 709.78;

// A number argument truncated toward zero.
Num truncated(Args args, std::size_t i) {
  const Num x = util::num(args, i);
  if (!x) return x;
  return std::trunc(*x);
}

}  // namespace

double pmt_calc(double r, double n, double pv, double fv, double t) {
  if (r == 0) return -(fv + pv) / n;
  if (r <= -1) return std::nan("");
  const double g = std::log1p(r);
  const double h = std::expm1(n * g);
  const double l = 1 + r * t;
  if (h > 0) return -(r / h * (fv + pv) + r * pv) / l;
  if (h > -0.5) return r * (-(h * pv + (fv + pv))) / (l * h);
  return r * (-(fv + pv * std::exp(n * g))) / (l * h);
}

namespace {

// The balance after k periods of an annuity of n periods at rate r > -1
// (r not 0), from pv to fv: (pv·(Q - q) - fv·(q - 1)) / (Q - 1) with
// q = (1 + r)^k and Q = (1 + r)^n, which is pv·q plus the payments so far
// with their interest. Formed from exponentials that stay in range (each
// term divided by Q when r > 0), so that no two terms of the size of Q
// cancel.
double balance_after(double r, double k, double n, double pv, double fv) {
  const double g = std::log1p(r);
  if (g > 0) {
    const double left = std::exp((k - n) * g);  // q / Q
    return (pv * -std::expm1((k - n) * g) - fv * left * -std::expm1(-k * g)) / -std::expm1(-n * g);
  }
  const double hk = std::expm1(k * g);  // q - 1
  return (pv * (1 + hk) * std::expm1((n - k) * g) - fv * hk) / std::expm1(n * g);
}

}  // namespace

double ipmt_calc(double r, double per, double n, double pv, double fv, double t) {
  double balance = 0;
  if (r != 0) {
    if (per == 1 && t == 1) return 0;
    if (r <= -1) return std::nan("");
    balance = balance_after(r, per - 1, n, pv, fv);
  } else {
    if (per == 1 && t == 1) return 0;
    balance = pv - (per - 1) * ((fv + pv) / n);
  }
  double interest = -balance * r;
  if (t == 1) interest /= (1 + r);
  return interest;
}

Num pmt(Args args) {
  const auto a = annuity_args(args);
  if (!a) return Err(a.error());
  const auto [rate, nper, pv, fv, type] = *a;
  if (nper == 0) return Err(CellError::Num);
  return pmt_calc(rate, nper, pv, fv, type);
}

Num ipmt(Args args) {
  const auto s = schedule_args(args);
  if (!s) return Err(s.error());
  return ipmt_calc(s->rate, s->per, s->nper, s->pv, s->fv, s->type);
}

Num ppmt(Args args) {
  const auto s = schedule_args(args);
  if (!s) return Err(s.error());
  const auto [r, per, n, pv, fv, t] = *s;
  // The payment less its interest is the change of the balance over the
  // period, -(pv + fv)·r·(1 + r)^(per - 1) / ((1 + r·t)·((1 + r)^n - 1)),
  // taken as it stands: the difference of a payment and an interest of
  // nearly its size would lose the digits of the principal.
  if (r == 0 || r <= -1 || (per == 1 && t == 1)) return pmt_calc(r, n, pv, fv, t) - ipmt_calc(r, per, n, pv, fv, t);
  const double g = std::log1p(r);
  const double l = 1 + r * t;
  if (g > 0) return -(pv + fv) * r * std::exp((per - 1 - n) * g) / (l * -std::expm1(-n * g));
  return -(pv + fv) * r * std::exp((per - 1) * g) / (l * std::expm1(n * g));
}

Num pv(Args args) {
  const auto a = annuity_args(args);
  if (!a) return Err(a.error());
  const auto [rate, nper, pmt, fv, type] = *a;
  if (rate == 0) return -(nper * pmt + fv);
  if (rate <= -1) {
    const double q = std::pow(1 + rate, nper);
    return -(fv + (q - 1) * (pmt * (1 + rate * type)) / rate) / q;
  }
  // -(fv + (q - 1)·pmt·(1 + rate·type)/rate) / q with q = (1 + rate)^nper,
  // as 1/q and 1 - 1/q: a long annuity's q overflows where its value does
  // not, and a tiny rate's q - 1 keeps its digits.
  const double g = std::log1p(rate);
  return -(fv * std::exp(-nper * g) + -std::expm1(-nper * g) * (pmt * (1 + rate * type)) / rate);
}

Num fv(Args args) {
  const auto a = annuity_args(args);
  if (!a) return Err(a.error());
  const auto [rate, nper, pmt, pv, type] = *a;
  if (rate == 0) return -(nper * pmt + pv);
  const double pay = pmt * (1 + rate * type);
  if (rate <= -1) {
    const double q = std::pow(1 + rate, nper);
    return -((q - 1) * pay / rate + pv * q);
  }
  // -((q - 1)·pay/rate + pv·q) with q = (1 + rate)^nper and q - 1 by expm1,
  // so that a tiny rate keeps its digits. Where q itself leaves the range
  // of a double, as q·(pay/rate + pv) - pay/rate with the product formed
  // through logarithms: a small enough amount still has a future value.
  const double g = std::log1p(rate);
  const double ng = nper * g;
  if (ng < kExpMax) return -(std::expm1(ng) * pay / rate + pv * std::exp(ng));
  const double c = pay / rate + pv;
  return -(std::copysign(std::exp(ng + std::log(std::fabs(c))), c) - pay / rate);
}

Num nper(Args args) {
  const auto a = annuity_args(args);
  if (!a) return Err(a.error());
  const auto [rate, pmt, pv, fv, type] = *a;
  if (rate == 0) {
    if (pmt == 0) return Err(CellError::Num);
    return -(pv + fv) / pmt;
  }
  const double pay = pmt * (1 + rate * type);
  const double d = pv * rate + pay;
  if (d == 0 || rate <= -1) return Err(CellError::Num);
  const double x = (pay - fv * rate) / d;
  if (x <= 0) return Err(CellError::Num);
  // x - 1 = -rate·(fv + pv) / d without the cancellation of x and 1 that a
  // tiny rate brings.
  return log_ratio(pay - fv * rate, d, -rate * (fv + pv)) / std::log1p(rate);
}

Num rate(Args args) {
  const auto a = annuity_args(args);
  if (!a) return Err(a.error());
  const Num guess = util::opt_num(args, 5, 0.1);
  if (!guess) return guess;
  const auto [nper, pmt, pv, fv, type] = *a;
  if (nper <= 0) return Err(CellError::Num);
  const auto f = [=](double r) {
    if (std::fabs(r) < 1e-12) return pmt * nper + pv + fv;
    const double q = std::pow(1 + r, nper);
    return pv * q + pmt * (1 + r * type) * (q - 1) / r + fv;
  };
  return solve_rate(f, *guess);
}

Num cumulative(Args args, bool principal) {
  const Num rate = util::num(args, 0);
  if (!rate) return rate;
  const Num nper = truncated(args, 1);
  if (!nper) return nper;
  const Num pv = util::num(args, 2);
  if (!pv) return pv;
  const Num start = truncated(args, 3);
  if (!start) return start;
  const Num end = truncated(args, 4);
  if (!end) return end;
  const Num type = util::num(args, 5);
  if (!type) return type;
  if (*end > *nper || *rate <= 0 || *nper <= 0 || *pv <= 0 || *start < 1 || *end < *start ||
      (*type != 0 && *type != 1))
    return Err(CellError::Num);
  if (*nper > 1e15 || *end - *start > 10'000'000) return Err(CellError::Num);
  const double r = *rate, n = *nper, first = *start, last = *end;
  const double g = std::log1p(r);
  // A payment at the start of the first period carries no interest.
  const double from = *type == 1 && first == 1 ? 2 : first;
  if (principal) {
    // The principal repaid is the fall of the balance over the periods,
    // pv·(q^(first - 1) - q^last) / (Q - 1) with q = 1 + r and Q = q^n,
    // divided through by Q so that no power leaves the range of a double
    // and no two terms cancel; the payment at the start of the first
    // period is principal only.
    double sum = -*pv * std::exp((last - n) * g) * -std::expm1(-(last - first + 1) * g) / -std::expm1(-n * g);
    if (from != first) sum -= *pv * r;
    return sum / (1 + r * *type);
  }
  // Each payment's interest is the payment times 1 - q^(k - 1 - n): formed
  // as it stands, not as the payment less a principal of nearly its size.
  const double p = pmt_calc(r, n, *pv, 0, *type);
  quarn_core::sums::Sum share;
  for (double k = from; k <= last; ++k) share += -std::expm1((k - 1 - n) * g);
  return p * share.value();
}

Num cumipmt(Args args) { return cumulative(args, false); }
Num cumprinc(Args args) { return cumulative(args, true); }

Num ispmt(Args args) {
  const auto a = numbers<4>(args, 0);
  if (!a) return Err(a.error());
  const auto [rate, per, nper, pv] = *a;
  if (nper == 0) return Err(CellError::Div0);
  return (per / nper - 1) * (rate * pv);
}

namespace {

// EFFECT's and NOMINAL's arguments: a positive rate and a truncated count
// of at least 1.
std::expected<std::array<double, 2>, CellError> rate_periods(Args args) {
  const Num r = util::num(args, 0);
  if (!r) return Err(r.error());
  const Num n = truncated(args, 1);
  if (!n) return Err(n.error());
  if (*r <= 0 || *n < 1) return Err(CellError::Num);
  return std::array<double, 2>{*r, *n};
}

// DOLLARDE and DOLLARFR: the whole part, the fraction and its power of ten.
struct Dollar {
  double x, whole, fraction, ten;
};

std::expected<Dollar, CellError> dollar_args(Args args) {
  const Num x = util::num(args, 0);
  if (!x) return Err(x.error());
  const Num f = truncated(args, 1);
  if (!f) return Err(f.error());
  if (*f < 0) return Err(CellError::Num);
  if (*f == 0) return Err(CellError::Div0);
  return Dollar{*x, std::trunc(*x), *f, std::pow(10.0, std::ceil(std::log10(*f)))};
}

}  // namespace

Num effect(Args args) {
  const auto a = rate_periods(args);
  if (!a) return Err(a.error());
  const auto [r, n] = *a;
  return std::expm1(n * std::log1p(r / n));
}

Num nominal(Args args) {
  const auto a = rate_periods(args);
  if (!a) return Err(a.error());
  const auto [r, n] = *a;
  return std::expm1(std::log1p(r) / n) * n;
}

Num pduration(Args args) {
  const auto a = numbers<3>(args, 0);
  if (!a) return Err(a.error());
  const auto [rate, pv, fv] = *a;
  if (rate <= 0 || pv <= 0 || fv <= 0) return Err(CellError::Num);
  return log_ratio(fv, pv, fv - pv) / std::log1p(rate);
}

Num rri(Args args) {
  const auto a = numbers<3>(args, 0);
  if (!a) return Err(a.error());
  const auto [nper, pv, fv] = *a;
  if (nper <= 0 || pv == 0) return Err(CellError::Num);
  // A ratio of 0 or below keeps the power: -1, or a real root only where
  // 1/nper is whole. Above 0 as expm1 of the logarithm over nper, which
  // keeps the digits of a small growth and of a ratio beyond a double.
  if (fv == 0 || std::signbit(fv) != std::signbit(pv)) return std::pow(fv / pv, 1 / nper) - 1;
  return std::expm1(log_ratio(fv, pv, fv - pv) / nper);
}

Num dollarde(Args args) {
  const auto d = dollar_args(args);
  if (!d) return Err(d.error());
  return (d->x - d->whole) * d->ten / d->fraction + d->whole;
}

Num dollarfr(Args args) {
  const auto d = dollar_args(args);
  if (!d) return Err(d.error());
  return (d->x - d->whole) * d->fraction / d->ten + d->whole;
}

Num fvschedule(Args args) {
  const Num principal = util::num(args, 0);
  if (!principal) return principal;
  double value = *principal;
  for (const Value& v : util::flatten(args.subspan(1, 1))) {
    if (v.is_empty()) continue;
    if (v.is_number()) {
      value *= 1 + v.as_number();
    } else if (v.is_error()) {
      return Err(v.as_error());
    } else {
      return Err(CellError::Value);
    }
  }
  return value;
}

// --- Cash flows ----------------------------------------------------------------

namespace {

// Whether the flows hold at least one positive and one negative value.
bool both_signs(std::span<const double> xs) {
  bool pos = false, neg = false;
  for (double x : xs) {
    pos = pos || x > 0;
    neg = neg || x < 0;
  }
  return pos && neg;
}

// A date element of XNPV and XIRR as a whole serial.
Num flow_date(const Value& v) {
  if (v.is_number()) return std::trunc(v.as_number());
  if (v.is_text()) {
    const Num n = util::value_num(v);
    if (!n) return n;
    return std::trunc(*n);
  }
  if (v.is_error()) return Err(v.as_error());
  return Err(CellError::Value);
}

// The XNPV sum at rate r.
double dated_sum(const DatedFlows& f, double r) {
  double sum = 0;
  const double d0 = f.dates[0];
  for (std::size_t i = 0; i < f.values.size(); ++i) sum += f.values[i] / std::pow(1 + r, (f.dates[i] - d0) / 365);
  return sum;
}

}  // namespace

std::expected<DatedFlows, CellError> dated_flows(const Value& values, const Value& dates) {
  const util::ArrayView vs = util::as_array(values);
  const util::ArrayView ds = util::as_array(dates);
  const std::span<const Value> v = vs.data();
  const std::span<const Value> d = ds.data();
  if (v.size() != d.size() || v.empty()) return Err(CellError::Num);
  DatedFlows out;
  out.values.reserve(v.size());
  out.dates.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i].is_error()) return Err(v[i].as_error());
    if (!v[i].is_number()) return Err(CellError::Value);
    out.values.push_back(v[i].as_number());
    const Num date = flow_date(d[i]);
    if (!date) return Err(date.error());
    out.dates.push_back(*date);
  }
  for (double date : out.dates)
    if (date < 0 || date < out.dates[0]) return Err(CellError::Num);
  return out;
}

Num npv(Args args, DateSystem ds) {
  const Num rate = util::num(args, 0);
  if (!rate) return rate;
  if (*rate == -1) return Err(CellError::Div0);
  const auto values = util::numbers(args.subspan(1), ds);
  if (!values) return Err(values.error());
  double sum = 0;
  double factor = 1;
  for (double v : *values) {
    factor *= 1 + *rate;
    sum += v / factor;
  }
  return sum;
}

Num irr(Args args) {
  const auto values = util::array_numbers(args[0].value);
  if (!values) return Err(values.error());
  const Num guess = util::opt_num(args, 1, 0.1);
  if (!guess) return guess;
  if (!both_signs(*values)) return Err(CellError::Num);
  const std::span<const double> flows = *values;
  const auto f = [flows](double r) {
    double sum = 0;
    double factor = 1;
    for (double v : flows) {
      sum += v / factor;
      factor *= 1 + r;
    }
    return sum;
  };
  return solve_rate(f, *guess);
}

Num mirr(Args args) {
  const auto values = util::array_numbers(args[0].value);
  if (!values) return Err(values.error());
  const Num finance = util::num(args, 1);
  if (!finance) return finance;
  const Num reinvest = util::num(args, 2);
  if (!reinvest) return reinvest;
  const std::size_t n = values->size();
  if (n <= 1) return Err(CellError::Div0);
  double positive = 0;
  double negative = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = (*values)[i];
    const auto power = static_cast<double>(i);
    if (v > 0) positive += v / std::pow(1 + *reinvest, power);
    if (v < 0) negative += v / std::pow(1 + *finance, power);
  }
  if (negative == 0) return Err(CellError::Div0);
  const auto periods = static_cast<double>(n - 1);
  return std::pow(std::pow(1 + *reinvest, periods) * -positive / negative, 1 / periods) - 1;
}

Num xnpv(Args args) {
  const Num rate = util::num(args, 0);
  if (!rate) return rate;
  if (*rate <= -1) return Err(CellError::Num);
  const auto flows = dated_flows(args[1].value, args[2].value);
  if (!flows) return Err(flows.error());
  return dated_sum(*flows, *rate);
}

Num xirr(Args args) {
  const auto flows = dated_flows(args[0].value, args[1].value);
  if (!flows) return Err(flows.error());
  const Num guess = util::opt_num(args, 2, 0.1);
  if (!guess) return guess;
  if (!both_signs(flows->values)) return Err(CellError::Num);
  const DatedFlows& f = *flows;
  return solve_rate([&f](double r) { return dated_sum(f, r); }, *guess);
}

}  // namespace quarn_functions::financial::tvm
