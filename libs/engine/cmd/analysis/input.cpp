/*
 * Turns JSON parameters and sheet ranges into checked numbers, labels and samples for the analysis
 * tools, and supplies their statistics, function calls and random draws. Parameter readers first
 * ask blank() whether a value was given, then num() whether it is readable, so that a default
 * never hides a bad entry. Ranges pass through input_range, which resolves and limits them, then
 * variables, which lays the cells out by row or column, and finally numbers, which refuses what
 * isn't numeric. Failures travel as errors in the Result, while the statistics return NaN and
 * worksheet calls return error values.
 */
#include "engine/cmd/analysis/input.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/date.h"
#include "core/numtext.h"
#include "core/sums.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/cell_args.h"
#include "engine/command.h"
#include "engine/params.h"
#include "engine/session.h"
#include "functions/registry.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::analysis {

namespace {

namespace uc = quarn_core::unicode;

// Absent, null and whitespace all count as not given; 0 and false count as given.
bool blank(const Json* v) { return !v || v->is_null() || (v->is_string() && uc::trim(v->get_ref<const std::string&>()).empty()); }

EngineError not_number(std::string_view key) { return say(fmt::format("`{}` must be a number.", key)); }

// Answers the questions of the worksheet functions the tools call: no
// clock, no random numbers, no lambdas.
class FnHost final : public quarn_functions::CallContext {
 public:
  // Serial dates follow the 1900 system here, whatever the workbook uses.
  quarn_core::DateSystem date_system() override { return quarn_core::DateSystem::D1900; }
  double now_serial() override { return 0; }
  double random() override { return 0.5; }
};

}  // namespace

EngineError bad(std::string detail) { return EngineError::invalid_params(std::string(kCommand), std::move(detail)); }
EngineError say(std::string text) { return EngineError::message(std::move(text)); }

// None stands for absent as well as unreadable, so callers that must tell the two apart test
// blank() first.
std::optional<double> num(const Json& params, std::string_view key) {
  const Json* v = params::member(params, key);
  if (!v) return std::nullopt;
  if (v->is_number()) {
    const double d = v->get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (!v->is_string()) return std::nullopt;
  std::string_view s = uc::trim(v->get_ref<const std::string&>());
  while (!s.empty() && s.back() == '%') s.remove_suffix(1);
  // Trims again for a space before the sign: "5 %" is "5 " at this point.
  s = uc::trim(s);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const auto d = quarn_core::numtext::parse_decimal(s);
  if (!d || !std::isfinite(*d)) return std::nullopt;
  return negative ? -*d : *d;
}

bool flag(const Json& params, std::string_view key) {
  const Json* v = params::member(params, key);
  if (!v) return false;
  if (v->is_boolean()) return v->get<bool>();
  if (v->is_number()) return v->get<double>() != 0;
  if (v->is_string()) {
    const auto& s = v->get_ref<const std::string&>();
    // The string is compared untrimmed, so " true" is false. The length test avoids lowering long
    // strings.
    return s == "1" || (s.size() == 4 && uc::ascii_lower(s) == "true");
  }
  return false;
}

std::optional<std::string> text(const Json& params) {
  const Json* v = params::member(params, "output");
  // `outputRange` is consulted only when `output` is not a string; a blank `output` gives none
  // without looking further.
  if (!v || !v->is_string()) v = params::member(params, "outputRange");
  if (!v || !v->is_string()) return std::nullopt;
  const std::string_view t = uc::trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A percentage text is not scaled: "5%" reads as 5 and is refused, while "0.05" passes.
Result<double> alpha(const Json& params) {
  if (blank(params::member(params, "alpha"))) return 0.05;
  const auto a = num(params, "alpha");
  if (!a) return std::unexpected(not_number("alpha"));
  if (!(*a > 0 && *a < 1)) return std::unexpected(bad("alpha must be between 0 and 1"));
  return *a;
}

// Returns a double although the value is whole; there is no upper limit here, so callers must
// bound it before using it as a size.
Result<double> whole(const Json& params, std::string_view key, bool optional) {
  if (blank(params::member(params, key))) {
    if (optional) return 1.0;
    return std::unexpected(bad(fmt::format("missing `{}`", key)));
  }
  const auto v = num(params, key);
  if (!v) return std::unexpected(not_number(key));
  if (*v < 1 || *v != std::floor(*v)) return std::unexpected(say(fmt::format("`{}` must be a whole number of at least 1.", key)));
  return *v;
}

Result<std::uint64_t> seed_of(const Json& params) {
  if (blank(params::member(params, "seed"))) {
    const auto ms = quarn_core::date::unix_now_ms();
    if (!ms) return std::uint64_t{0};
    const double micros = *ms * 1000;
    // Clamped before the cast, because converting a double outside the range of the integer type
    // is undefined.
    const auto word = micros <= 0 ? std::uint64_t{0}
                      : micros >= 0x1p64 ? std::numeric_limits<std::uint64_t>::max()
                                         : static_cast<std::uint64_t>(micros);
    // Keeps the low 53 bits, the same range an explicit seed may have, so a clock seed is also
    // exact as a double.
    return word & ((std::uint64_t{1} << 53) - 1);
  }
  const auto v = num(params, "seed");
  if (!v || *v < 0 || *v > 9007199254740991.0 || *v != std::floor(*v))
    return std::unexpected(say("The random seed must be a whole number from 0."));
  return static_cast<std::uint64_t>(*v);
}

// Anything starting with "row" in any case means rows; everything else, including a missing value,
// means columns.
bool by_rows(const Json& params) {
  const Json* v = params::member(params, "groupedBy");
  if (!v || !v->is_string()) return false;
  return uc::ascii_lower(v->get_ref<const std::string&>()).starts_with("row");
}

// Bytes outside ASCII are dropped too. "z-Test: Two Sample" becomes "ztesttwosample".
std::string norm(std::string_view text) {
  std::string out;
  for (const char c : text)
    if (uc::is_ascii_alnum(c)) out.push_back(uc::ascii_lower(c));
  return out;
}

std::string one_decimal(double percent) {
  // Rounds once to whole tenths and splits those as integers: 97.5 gives 975, then "97" and "5". A
  // negative input would put a sign on the remainder as well.
  const long long tenths = std::llround(percent * 10);
  return fmt::format("{}.{}", tenths / 10, tenths % 10);
}

Result<std::optional<double>> num_given(const Json& params, std::string_view key) {
  if (blank(params::member(params, key))) return std::optional<double>();
  const auto v = num(params, key);
  if (!v) return std::unexpected(not_number(key));
  return v;
}

// The fallback replaces only a value that wasn't given; an unreadable one remains an error.
Result<double> num_or(const Json& params, std::string_view key, double fallback) {
  auto v = num_given(params, key);
  QUARN_TRY(v);
  return v->value_or(fallback);
}

// The first key holding a string decides, even if it is blank, in which case the range counts as
// missing and later keys are not tried. The error names the first key of the list, so the list
// must not be empty.
Result<std::pair<std::size_t, RangeRef>> input_range(Session& session, const Json& params,
                                                     std::initializer_list<std::string_view> keys) {
  std::optional<std::string_view> given;
  for (const std::string_view key : keys) {
    const Json* v = params::member(params, key);
    if (!v || !v->is_string()) continue;
    const std::string_view t = uc::trim(v->get_ref<const std::string&>());
    if (!t.empty()) given = t;
    break;
  }
  if (!given) return std::unexpected(bad(fmt::format("missing `{}` (the input range)", *keys.begin())));
  auto doc = session.doc();
  QUARN_TRY(doc);
  auto r = cell_args::parse_range(*(*doc)->workbook, *given, kCommand);
  QUARN_TRY(r);
  // Counts the cells of the rectangle, filled or not, and stops before variables() allocates a
  // value for each.
  if (r->range.cell_count() > 1'000'000) return std::unexpected(bad("the input range is too large (1000000 cells at most)"));
  return std::pair{r->sheet, r->range};
}

// Splits the range into one variable per row or per column. A range 3 wide and 10 high gives three
// variables of 10 cells by columns, or ten of 3 by rows.
Result<std::vector<Var>> variables(Session& session, std::size_t sheet, const RangeRef& range, bool rows, bool labels,
                                   const DefaultLabel& default_label) {
  auto doc = session.doc();
  QUARN_TRY(doc);
  const auto* s = (*doc)->workbook->sheet(sheet);
  const std::uint64_t lines = rows ? range.height() : range.width();
  const std::uint64_t length = rows ? range.width() : range.height();
  std::vector<Var> out(lines);
  // Presizing with Empty keeps gaps in place, so cell k of each variable comes from the same row
  // or column of the range.
  for (Var& v : out) v.cells.resize(length);
  if (s) {
    // One walk over the stored cells; only where spills exist are the
    // positions left empty looked at again, as Sheet::value would.
    for (const auto& item : s->cells.iter_range(range))
      if (item.cell.has_value() || item.cell.formula) {
        const std::uint64_t r = item.pos.row - range.start.row, c = item.pos.col - range.start.col;
        // For D5 in B2:E9, r = 3 and c = 2: by columns it is cell 3 of variable 2, by rows cell 2
        // of variable 3.
        out[rows ? r : c].cells[rows ? c : r] = item.cell.value;
      }
    if (!s->spill_values.empty())
      for (std::uint64_t i = 0; i < lines; ++i)
        for (std::uint64_t k = 0; k < length; ++k)
          if (out[i].cells[k].is_empty())
            out[i].cells[k] = s->value(static_cast<std::uint32_t>(range.start.row + (rows ? i : k)),
                                       static_cast<std::uint32_t>(range.start.col + (rows ? k : i)));
  }
  for (std::uint64_t i = 0; i < lines; ++i) {
    Var& v = out[i];
    v.label = default_label(i);
    if (labels && !v.cells.empty()) {
      // Copied, since erasing the front destroys the original. The first cell goes even when it is
      // blank and the default label stays, so all variables keep equal lengths.
      const Value first = v.cells.front();
      v.cells.erase(v.cells.begin());
      const std::string t = first.display();
      if (!uc::trim(t).empty()) v.label = t;
    }
  }
  return out;
}

Result<Var> single(Session& session, const Json& params, std::string_view key, const DefaultLabel& default_label) {
  auto r = input_range(session, params, {key});
  QUARN_TRY(r);
  const RangeRef range = r->second;
  if (range.width() > 1 && range.height() > 1) return std::unexpected(say("Input range must be a single row or column."));
  // A range wider than one cell is read as a single row, anything else as a column; either way
  // exactly one variable results, which front() below relies on.
  auto vars = variables(session, r->first, range, range.width() > 1, flag(params, "labels"), default_label);
  QUARN_TRY(vars);
  return std::move(vars->front());
}

// Each sample is filtered on its own. With skip_empty, x[i] and y[i] may come from different rows,
// and the lengths may differ; a tool that needs pairs must check this itself.
Result<TwoSamples> two_samples(Session& session, const Json& params, bool skip_empty, std::size_t least) {
  TwoSamples t;
  auto a = single(session, params, "range1", [](std::size_t) { return std::string("Variable 1"); });
  QUARN_TRY(a);
  auto b = single(session, params, "range2", [](std::size_t) { return std::string("Variable 2"); });
  QUARN_TRY(b);
  auto x = numbers(a->cells, skip_empty);
  QUARN_TRY(x);
  auto y = numbers(b->cells, skip_empty);
  QUARN_TRY(y);
  if (x->size() < least || y->size() < least)
    return std::unexpected(say(least == 1 ? "Each input range needs at least one number."
                                          : "Each input range needs at least two numbers."));
  t.a = std::move(*a);
  t.b = std::move(*b);
  t.x = std::move(*x);
  t.y = std::move(*y);
  return t;
}

// Skipping closes gaps: 4, Empty, 7 gives 4, 7. Without skip_empty an Empty fails like text does.
Result<std::vector<double>> numbers(std::span<const Value> cells, bool skip_empty) {
  std::vector<double> out;
  out.reserve(cells.size());
  for (const Value& v : cells) {
    if (v.is_number()) out.push_back(v.as_number());
    else if (!(skip_empty && v.is_empty())) return std::unexpected(say(std::string(kNonNumeric)));
  }
  return out;
}

// Rows too short to have entry j are left out, so the result can be shorter than `rows`.
std::vector<double> column(const std::vector<std::vector<double>>& rows, std::size_t j) {
  std::vector<double> out;
  for (const auto& r : rows)
    if (j < r.size()) out.push_back(r[j]);
  return out;
}

Result<std::vector<Value>> range_values(Session& session, std::size_t sheet, const RangeRef& range) {
  // Reading by rows without labels makes the concatenation below row-major and keeps the first
  // cells.
  auto vars = variables(session, sheet, range, true, false, [](std::size_t) { return std::string(); });
  QUARN_TRY(vars);
  std::vector<Value> out;
  out.reserve(range.cell_count());
  for (Var& v : *vars)
    for (Value& c : v.cells) out.push_back(std::move(c));
  return out;
}

DefaultLabel labelled(std::string prefix) {
  // The index counts from 0 and the label from 1.
  return [prefix = std::move(prefix)](std::size_t i) { return prefix + std::to_string(i + 1); };
}

void sort_total(std::vector<double>& xs) {
  constexpr std::uint64_t kSign = std::uint64_t{1} << 63;
  // Maps a double to an unsigned integer with the same order. Non-negative values get the top bit
  // set and land in the upper half; negative ones are inverted, so larger magnitudes come lower.
  // -0 becomes 0x7FFF...F, just below 0 at 0x8000...0.
  const auto key = [](double x) {
    const auto b = std::bit_cast<std::uint64_t>(x);
    return (b & kSign) ? ~b : b | kSign;
  };
  // Short lists, including the empty one, end here without the two buffers; the passes below read
  // a[0] and need at least one key.
  if (xs.size() < 4096) {
    std::sort(xs.begin(), xs.end(), [&](double a, double b) { return key(a) < key(b); });
    return;
  }
  std::vector<std::uint64_t> a(xs.size()), b(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) a[i] = key(xs[i]);
  // Eleven-bit digits: the counters stay in the first-level cache.
  constexpr int kBits = 11;
  constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;
  // Six passes from the lowest digit up; the last, at shift 55, sees the remaining 9 bits.
  for (int shift = 0; shift < 64; shift += kBits) {
    std::vector<std::size_t> count(kMask + 2, 0);
    // Counting digit d in slot d + 1 makes count[d], after the summing, the number of keys with
    // smaller digits: the first place for digit d. Digits 0, 1, 0 give starts 0 and 2.
    for (const std::uint64_t k : a) ++count[((k >> shift) & kMask) + 1];
    if (count[1 + ((a[0] >> shift) & kMask)] == a.size()) continue;  // one digit for all
    for (std::size_t d = 1; d < count.size(); ++d) count[d] += count[d - 1];
    // Going through the keys in order keeps equal digits in their previous order, without which
    // earlier passes would be lost.
    for (const std::uint64_t k : a) b[count[(k >> shift) & kMask]++] = k;
    a.swap(b);
  }
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const std::uint64_t k = a[i];
    // Inverts the mapping: a set top bit marks a non-negative value.
    xs[i] = std::bit_cast<double>((k & kSign) ? k & ~kSign : ~k);
  }
}

// The NaN for an empty sample becomes an error value once it goes through finite().
double mean(std::span<const double> xs) {
  if (xs.empty()) return std::numeric_limits<double>::quiet_NaN();
  return quarn_core::sums::total(xs) / static_cast<double>(xs.size());
}

// Divides by n - 1, so a single value has no result and gives NaN.
double var_s(std::span<const double> xs) {
  if (xs.size() < 2) return std::numeric_limits<double>::quiet_NaN();
  return quarn_core::sums::spread(xs).devsq / static_cast<double>(xs.size() - 1);
}

// An unknown name gives #NAME?, and a NaN or infinite argument gives #NUM! before the function is
// called, so results of mean() and var_s() can be passed on unchecked.
Value call(std::string_view name, std::vector<Value> args) {
  const quarn_functions::FnSpec* spec = quarn_functions::lookup(name);
  if (!spec) return Value::error(CellError::Name);
  std::vector<quarn_functions::Arg> list;
  list.reserve(args.size());
  for (Value& v : args) {
    if (v.is_number() && !std::isfinite(v.as_number())) return Value::error(CellError::Num);
    list.push_back(quarn_functions::Arg::val(std::move(v)));
  }
  FnHost host;
  return quarn_functions::call(*spec, list, host);
}

Value callf(std::string_view name, std::initializer_list<double> xs) {
  std::vector<Value> args;
  for (const double x : xs) args.push_back(Value::number(x));
  return call(name, std::move(args));
}

// Fills the state with four SplitMix64 outputs. The mixing is one-to-one and its four inputs
// differ, so at most one word can be 0; an all-zero state would produce zeros forever.
Rng::Rng(std::uint64_t seed) {
  constexpr std::uint64_t kGamma = 0x9E3779B97F4A7C15ULL;
  for (std::uint64_t k = 1; k <= 4; ++k) {
    std::uint64_t z = seed + k * kGamma;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    s_[k - 1] = z ^ (z >> 31);
  }
}

// One xoshiro256** step. The result and `t` come from the old s_[1], and each xor uses words
// already changed above it, so reordering the lines changes the sequence for every seed.
std::uint64_t Rng::next_word() {
  const std::uint64_t result = std::rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = std::rotl(s_[3], 45);
  return result;
}

std::uint64_t Rng::below(std::uint64_t n) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The largest multiple of n not above kMax; draws from it upward are repeated, because they
  // would favour small remainders. For n = 10, kMax % 10 is 5, so the top six values are rejected.
  // n = 0 would divide by zero.
  const std::uint64_t limit = kMax - kMax % n;
  for (;;) {
    const std::uint64_t r = next_word();
    if (r < limit) return r % n;
  }
}

}  // namespace quarn_engine::cmd::analysis
