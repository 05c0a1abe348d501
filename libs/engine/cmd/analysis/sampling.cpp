// Sampling: every period-th number of a range, or picks at random with
// replacement.
#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/cmd/analysis/tools.h"
#include "engine/params.h"

namespace quarn_engine::cmd::analysis {

// Trims and ignores ASCII case, so " Random " matches; a missing method or any other text means
// periodic sampling. run() uses this same test to decide on a seed, so both sides must keep
// agreeing.
bool random_method(const Json& params) {
  const auto text = params::text_param(params, "method");
  return text && quarn_core::unicode::ascii_lower(quarn_core::unicode::trim(*text)) == "random";
}

Result<Grid> sampling(Session& session, const Json& params, std::optional<std::uint64_t> seed) {
  auto in = input_range(session, params, {"range", "input"});
  QUARN_TRY(in);
  // A single row of two or more cells is read as one series, so a label applies to the row and not
  // to each cell.
  const bool rows = in->second.height() == 1 && in->second.width() >= 2;
  auto vars = variables(session, in->first, in->second, rows, flag(params, "labels"), [](std::size_t) { return std::string(); });
  QUARN_TRY(vars);
  std::vector<double> all;
  for (const Var& v : *vars) {
    auto xs = numbers(v.cells, true);
    QUARN_TRY(xs);
    // Joins the columns end to end, so the period runs on from one column into the next.
    all.insert(all.end(), xs->begin(), xs->end());
  }
  if (all.empty()) return std::unexpected(say("The input range holds no numbers."));
  Grid g;
  if (!random_method(params)) {
    auto period = whole(params, "period", false);
    QUARN_TRY(period);
    if (*period > static_cast<double>(all.size()))
      return std::unexpected(say("The period must be at most the number of input values."));
    const auto p = static_cast<std::size_t>(*period);
    std::uint32_t row = 0;
    // Starts at the last item of the first period: a period of 3 over 10 values takes the third,
    // sixth and ninth. p must be at least 1, or p - 1 would wrap around.
    for (std::size_t i = p - 1; i < all.size(); i += p) g.num(row++, 0, all[i]);
    return g;
  }
  auto samples = whole(params, "samples", false);
  QUARN_TRY(samples);
  if (*samples > 1'000'000) return std::unexpected(say(fmt::format("Sampling takes at most {} samples.", 1000000)));
  Rng rng(seed.value_or(0));
  // Each pick is independent, so more samples than values may be asked for. A single value is
  // repeated without using the generator.
  for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(*samples); ++i)
    g.num(i, 0, all.size() == 1 ? all[0] : all[rng.below(all.size())]);
  return g;
}

}  // namespace quarn_engine::cmd::analysis
