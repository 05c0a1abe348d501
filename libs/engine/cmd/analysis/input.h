#pragma once
// What every analysis tool shares: its parameter readers, the readers of
// input ranges into variables and numbers, two plain statistics, calls of
// worksheet functions by name and the seeded random generator.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "core/value.h"
#include "engine/base/error.h"
#include "engine/session_fwd.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::cmd::analysis {

using Json = nlohmann::json;
using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using session::Session;

// The context of every invalid-parameters error of the tools.
inline constexpr std::string_view kCommand = "data.analysisToolPak";
inline constexpr std::string_view kNonNumeric = "Input range contains non-numeric data.";

EngineError bad(std::string detail);
EngineError say(std::string text);

// ---- parameters ----
// A JSON number, or a string read as a decimal number after its trailing
// "%" signs are dropped ("5%" reads as 5); only finite numbers count.
std::optional<double> num(const Json& params, std::string_view key);
// true, a non-zero number, "1" or "true" in any case; else false.
bool flag(const Json& params, std::string_view key);
// The trimmed `output`, else `outputRange`; none when blank.
std::optional<std::string> text(const Json& params);
// The significance level, 0.05 by default, strictly between 0 and 1.
Result<double> alpha(const Json& params);
// A whole number of at least 1; 1 when optional and absent.
Result<double> whole(const Json& params, std::string_view key, bool optional);
// `seed`, else the clock's.
Result<std::uint64_t> seed_of(const Json& params);
bool by_rows(const Json& params);
// Letters and digits only, lower-cased: how names of tools and
// distributions compare.
std::string norm(std::string_view text);
// Absent, null or a blank string: none; a number otherwise, or
// "`key` must be a number.".
Result<std::optional<double>> num_given(const Json& params, std::string_view key);
// An optional number with its default.
Result<double> num_or(const Json& params, std::string_view key, double fallback);

// A level in percent (0 to 100) with one decimal: "95.0".
std::string one_decimal(double percent);

// ---- input ranges ----
// Range texts are read as the what-if tools read them (whatif::parse_range).

// One input variable: its label and its cells (label cell excluded).
struct Var {
  std::string label;
  std::vector<Value> cells;
};
using DefaultLabel = std::function<std::string(std::size_t)>;

Result<std::pair<std::size_t, RangeRef>> input_range(Session& session, const Json& params,
                                                     std::initializer_list<std::string_view> keys);
Result<std::vector<Var>> variables(Session& session, std::size_t sheet, const RangeRef& range, bool rows, bool labels,
                                   const DefaultLabel& default_label);
Result<Var> single(Session& session, const Json& params, std::string_view key, const DefaultLabel& default_label);
struct TwoSamples {
  Var a, b;
  std::vector<double> x, y;
};
// `range1` and `range2`, each needing `least` (1 or 2) numbers.
Result<TwoSamples> two_samples(Session& session, const Json& params, bool skip_empty, std::size_t least = 2);
Result<std::vector<double>> numbers(std::span<const Value> cells, bool skip_empty);
std::vector<double> column(const std::vector<std::vector<double>>& rows, std::size_t j);
// The values of every cell of a range, row by row.
Result<std::vector<Value>> range_values(Session& session, std::size_t sheet, const RangeRef& range);

// "Column 1", "Column1", ... as the tools name their variables.
DefaultLabel labelled(std::string prefix);

// ---- statistics ----
// Ascending in the total order of doubles (-0 before 0), by a radix sort:
// the large inputs (a million values) sort in a few passes.
void sort_total(std::vector<double>& xs);
double mean(std::span<const double> xs);
double var_s(std::span<const double> xs);

// ---- worksheet functions ----
// The function of that name with these arguments; every problem becomes an
// error value.
Value call(std::string_view name, std::vector<Value> args);
Value callf(std::string_view name, std::initializer_list<double> xs);

// ---- random numbers ----
class Rng {
 public:
  explicit Rng(std::uint64_t seed);
  std::uint64_t next_word();
  // [0, 1) from the top 53 bits.
  double next_unit() { return static_cast<double>(next_word() >> 11) * 0x1p-53; }
  // [0, n) without bias, n >= 2.
  std::uint64_t below(std::uint64_t n);

 private:
  std::uint64_t s_[4];
};

}  // namespace quarn_engine::cmd::analysis
