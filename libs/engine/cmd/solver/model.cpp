/*
 * Turns data.solver parameters into a checked Model and writes a Model back as parameters.
 * parse_model settles the objective first, because its sheet becomes the default for the variables
 * and the constraints. It then collects the variable cells, tests integer and binary constraints
 * against them, and reads the options last. References go through cells_of and constraints through
 * parse_constraint, and a failure in either ends the parse with an error and no partial model.
 * Option values out of range are mostly clamped or replaced by defaults instead of refused.
 * model_params relies on the texts kept in the Model, so its output can go through parse_model
 * again.
 */
#include "engine/cmd/solver/model.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "core/numtext.h"
#include "core/parse.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/cell_args.h"
#include "engine/params.h"
#include "engine/session.h"
#include "model/cell.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::solver::model {

namespace {

constexpr std::string_view kCommand = "data.solver";
// Counted by cells_of before duplicates are dropped, so a cell listed twice uses up two of the
// 200.
constexpr std::size_t kMaxVariables = 200;
// Caps four things alike: the entries of the array, the cells on the left and on the right of one
// entry, and the left cells of all entries together.
constexpr std::size_t kMaxConstraints = 1000;
constexpr std::uint64_t kMaxEvaluations = 200'000;
// Model::max_evaluations starts from the same number in model.h, so the two have to change
// together.
constexpr std::uint64_t kDefaultEvaluations = 20'000;

using quarn_core::unicode::ascii_lower;
using quarn_core::unicode::trim;

EngineError message(std::string text) { return EngineError::message(std::move(text)); }

// A JSON number, or text that reads as a finite number.
std::optional<double> number_of(const Json& v) {
  // A JSON number is passed on without a finiteness test, unlike text, so the callers make that
  // test or compare in a way NaN fails.
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) return num_text(v.get_ref<const std::string&>());
  return std::nullopt;
}

// A missing key and an unreadable value both come out as nothing, which lets the option readers
// treat them alike and use the default.
std::optional<double> number_key(const Json& params, const char* key) {
  const Json* v = params::member(params, key);
  return v == nullptr ? std::nullopt : number_of(*v);
}

// The first of `keys` holding a string.
std::optional<std::string> text_key(const Json& params, std::initializer_list<const char*> keys) {
  // The order of the keys is their priority: if both "objective" and "set" hold text, the one
  // listed first wins.
  for (const char* k : keys)
    if (auto text = params::str_param(params, k)) return text;
  return std::nullopt;
}

// A Python cell counts as a formula here, so it can't be a variable. The objective check in
// parse_model is narrower and accepts only an ordinary formula.
bool holds_formula(const quarn_model::Sheet* sheet, CellRef c) {
  const auto* cell = sheet == nullptr ? nullptr : sheet->cell(c.row, c.col);
  return cell != nullptr && (cell->formula || cell->py);
}

// Lets one spelling stand for many: "GRG Nonlinear", "grg-nonlinear" and "grg_nonlinear" all
// become "grgnonlinear" before parse_model compares method names.
std::string without_spaces(std::string_view s) {
  std::string out;
  for (char ch : ascii_lower(s)) {
    if (ch != ' ' && ch != '_' && ch != '-') out += ch;
  }
  return out;
}

// Reads a numeric option and forces it into lo to hi. With the range 10 to 1000, 5 gives 10 and
// 250.9 gives 250. A missing, unreadable or non-finite value gives the fallback, not the nearer
// bound.
template <typename T>
T clamp_option(const Json& params, const char* key, T fallback, T lo, T hi) {
  const auto v = number_key(params, key);
  if (!v || !std::isfinite(*v)) return fallback;
  // Clamping happens while the value is still a double, because converting a negative or too large
  // double to an unsigned integer is undefined.
  const double c = std::clamp(*v, static_cast<double>(lo), static_cast<double>(hi));
  if constexpr (std::is_integral_v<T>) {
    return static_cast<T>(std::trunc(c));
  } else {
    return c;
  }
}

}  // namespace

std::optional<Rel> parse_rel(std::string_view text) {
  const std::string t = ascii_lower(trim(text));
  if (t == "<=" || t == "=<" || t == "le" || t == "\u2264") return Rel::Le;
  if (t == "=" || t == "==" || t == "eq") return Rel::Eq;
  if (t == ">=" || t == "=>" || t == "ge" || t == "\u2265") return Rel::Ge;
  if (t == "int" || t == "integer") return Rel::Int;
  if (t == "bin" || t == "binary") return Rel::Bin;
  return std::nullopt;
}

// Takes no workbook, so it can't follow a workbook's date system. Constraint sides and goal values
// given as text use parse_number_text_in for that reason.
std::optional<double> num_text(std::string_view text) {
  const auto v = quarn_core::parse::parse_number_text(text);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::vector<std::string_view> split_pieces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The test is <= so that an empty last piece is kept: for "A1," the second round starts at 3,
  // the text's size, and adds an empty piece. An empty text gives one empty piece. The pieces are
  // views into text, which must outlive them.
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    out.push_back(trim(text.substr(start, comma - start)));
    start = comma + 1;
  }
  return out;
}

// Resolves each piece to a sheet and a range and appends its cells in order. default_sheet is used
// for each piece without a sheet name, even when an earlier piece named another sheet, so such a
// mix ends in the one-sheet error.
Result<CellList> cells_of(const Workbook& workbook, std::string_view text, std::size_t default_sheet,
                          std::size_t limit) {
  CellList out;
  bool any = false;
  for (const std::string_view piece : split_pieces(text)) {
    if (piece.empty()) continue;
    const auto split = quarn_core::addr::split_sheet(piece);
    std::optional<std::string_view> name;
    if (split.sheet) name = *split.sheet;
    auto sheet = cell_args::sheet_named(workbook, name, default_sheet, kCommand);
    QUARN_TRY(sheet);
    // The any flag is needed because out.sheet starts at 0, which is also a real sheet index, so
    // the first piece has nothing to be compared with.
    if (any && *sheet != out.sheet) return std::unexpected(bad(kCommand, "all cells of a reference must be on one sheet"));
    const auto range = quarn_core::RangeRef::parse(split.rest);
    if (!range) return std::unexpected(bad(kCommand, "not a reference: `" + std::string(piece) + "`"));
    // Tested before the range is expanded, so a reference to whole columns fails without filling
    // memory. The subtraction can't wrap, since this same test keeps the size at or below limit.
    // With a limit of 200 and 150 cells held, a range of 60 is refused because only 50 are left.
    if (range->cell_count() > limit - out.cells.size()) {
      // parse_model recognizes this error by its opening words "too many", so the wording is part
      // of the contract between the two.
      return std::unexpected(bad(kCommand, "too many cells (at most " + std::to_string(limit) + ")"));
    }
    out.sheet = *sheet;
    any = true;
    for (auto it = range->begin(); it != range->end_iter(); ++it) out.cells.push_back(*it);
  }
  // Reached when each piece was blank, as for an empty text or a lone comma; a successful result
  // therefore has gone through at least one range.
  if (!any) return std::unexpected(bad(kCommand, "not a reference: `" + std::string(text) + "`"));
  return out;
}

std::optional<SplitConstraint> split_constraint(std::string_view text) {
  // The longer operators are tried before a lone "=", otherwise "B5<=10" would split into "B5<"
  // and "10". The first operator in this list that occurs anywhere wins, not the leftmost one in
  // the text.
  for (const std::string_view op : {"<=", ">=", "=<", "=>", "\u2264", "\u2265", "=="}) {
    const auto at = text.find(op);
    if (at == std::string_view::npos) continue;
    // parse_rel knows each operator in the list, so the dereference can't fail; an operator added
    // to the list has to be added there too. op.size() counts bytes, which matters for the two
    // non-ASCII signs.
    return SplitConstraint{std::string(trim(text.substr(0, at))), *parse_rel(op),
                           std::string(trim(text.substr(at + op.size())))};
  }
  if (const auto at = text.find('='); at != std::string_view::npos) {
    return SplitConstraint{std::string(trim(text.substr(0, at))), Rel::Eq, std::string(trim(text.substr(at + 1)))};
  }
  const std::string_view t = trim(text);
  const std::string lower = ascii_lower(t);
  // Only the end of the text is compared and no space is required before the word, so "D4binary"
  // gives "D4". A bare "int" gives an empty left side, which cells_of later refuses.
  const auto ends = [&](std::string_view word) {
    return lower.size() >= word.size() && lower.compare(lower.size() - word.size(), word.size(), word) == 0;
  };
  using Keyword = std::pair<std::string_view, Rel>;
  for (const auto& [word, rel] : std::array<Keyword, 4>{Keyword{"integer", Rel::Int}, Keyword{"binary", Rel::Bin},
                                                        Keyword{"int", Rel::Int}, Keyword{"bin", Rel::Bin}}) {
    if (!ends(word)) continue;
    if (t.size() <= 2) return std::nullopt;
    return SplitConstraint{std::string(trim(t.substr(0, t.size() - word.size()))), rel, ""};
  }
  return std::nullopt;
}

// Both input forms are first reduced to lhs_text, rel and a JSON right side, and the checks after
// that are shared. The string form leaves its right side as text, so the 10 of "B5 <= 10" takes
// the text path below, while {"rhs": 10} takes the number path.
Result<Constraint> parse_constraint(const Workbook& workbook, std::size_t sheet, const Json& value) {
  Constraint c;
  Json rhs;
  if (value.is_string()) {
    const auto split = split_constraint(value.get_ref<const std::string&>());
    if (!split) return std::unexpected(bad(kCommand, "not a constraint: `" + value.get<std::string>() + "`"));
    c.lhs_text = split->left;
    c.rel = split->rel;
    rhs = split->right;
  } else if (value.is_object()) {
    c.lhs_text = text_key(value, {"lhs", "cell", "range"}).value_or("");
    const std::string op = text_key(value, {"op", "relation"}).value_or("");
    const auto rel = parse_rel(op);
    if (!rel) return std::unexpected(bad(kCommand, "unknown constraint relation `" + op + "`"));
    c.rel = *rel;
    // A present "rhs" wins over "value" even when it is null, and a null right side then ends in
    // the missing right side error unless the relation is int or bin.
    if (const auto it = value.find("rhs"); it != value.end()) {
      rhs = *it;
    } else if (const auto v = value.find("value"); v != value.end()) {
      rhs = *v;
    }
  } else {
    return std::unexpected(bad(kCommand, "a constraint is a string like \"B5 <= 10\" or {lhs, op, rhs}"));
  }
  auto left = cells_of(workbook, c.lhs_text, sheet, kMaxConstraints);
  QUARN_TRY(left);
  // A CellRef holds no sheet of its own here; the Model keeps one sheet index for all its cells,
  // so a cell from elsewhere would be read on the wrong sheet.
  if (left->sheet != sheet) return std::unexpected(message("Constraint cells must be on the objective cell's sheet."));
  c.lhs = std::move(left->cells);
  // Returns before the right side is looked at, so whatever an int or bin constraint carries there
  // is ignored.
  if (c.rel == Rel::Int || c.rel == Rel::Bin) {
    c.rhs = RhsNone{};
    return c;
  }
  if (rhs.is_number()) {
    const double v = rhs.get<double>();
    if (!std::isfinite(v)) return std::unexpected(bad(kCommand, "the constraint's right side must be a number"));
    c.rhs = v;
    // Kept as text because model_params rebuilds the constraint from lhs_text and rhs_text, not
    // from the parsed values.
    c.rhs_text = quarn_core::numtext::plain_shortest(v);
    return c;
  }
  if (rhs.is_string()) {
    // A right side may be typed like a formula: "=B6" is read as B6.
    std::string_view t = trim(rhs.get_ref<const std::string&>());
    while (!t.empty() && t.front() == '=') t.remove_prefix(1);
    t = trim(t);
    c.rhs_text = std::string(t);
    // A date is the date in the workbook's date system, as its cells hold it.
    if (const auto v = quarn_core::parse::parse_number_text_in(t, workbook.date_system); v && std::isfinite(*v)) {
      c.rhs = *v;
      return c;
    }
    auto right = cells_of(workbook, t, sheet, kMaxConstraints);
    QUARN_TRY(right);
    if (right->sheet != sheet) {
      return std::unexpected(message("Constraint cells must be on the objective cell's sheet."));
    }
    // Only the counts are compared, not the shapes: B2:B4 against D1:F1 passes with 3 cells each.
    // A single right cell is accepted for a left side of any size.
    if (right->cells.size() != 1 && right->cells.size() != c.lhs.size()) {
      return std::unexpected(message("The constraint's two sides must be the same size (or the right side one cell)."));
    }
    c.rhs = std::move(right->cells);
    return c;
  }
  return std::unexpected(bad(kCommand, "missing the constraint's right side"));
}

// Never fails: each option is clamped or takes its default, so a hand-edited options row still
// gives usable settings. An absent requireBounds leaves the EvoOptions default in place.
EvoOptions evo_options(const Json& params) {
  EvoOptions e;
  e.population_size = clamp_option<std::uint64_t>(params, "populationSize", 100, 10, 1000);
  e.mutation_rate = clamp_option(params, "mutationRate", 0.075, 0.0, 1.0);
  e.random_seed = clamp_option<std::uint64_t>(params, "randomSeed", 0, 0, 4'294'967'295ULL);
  e.convergence = clamp_option(params, "convergence", 0.0001, 0.0, 1.0);
  e.generations_without_improvement =
      clamp_option<std::uint64_t>(params, "generationsWithoutImprovement", 50, 1, 100'000);
  if (const auto bounds = params::bool_param(params, "requireBounds")) e.require_bounds = *bounds;
  return e;
}

// Later steps use what earlier ones found, so the order matters: m.sheet is needed to read the
// variables and constraints, and the set of variables to check integer and binary constraints.
Result<Model> parse_model(const session::Session& session, const Json& params) {
  auto doc = session.doc();
  if (!doc) return std::unexpected(EngineError::no_workbook());
  const Workbook& wb = *(*doc)->workbook;
  // Parameters that aren't an object are read as an empty one, which ends in the objective error
  // just below.
  const Json& p = params.is_object() ? params : Json::object();
  Model m;

  const std::string objective = text_key(p, {"objective", "setObjective", "set"}).value_or("");
  // With a limit of 1, a larger range already fails inside cells_of. Its own message is dropped so
  // that each kind of bad objective gets the same answer.
  const auto obj = cells_of(wb, objective, cell_args::active_sheet(wb), 1);
  if (!obj || obj->cells.size() != 1) return std::unexpected(message("The objective must be a single cell."));
  m.sheet = obj->sheet;
  m.objective = obj->cells.front();
  const auto* sheet = wb.sheet(m.sheet);
  const auto* cell = sheet == nullptr ? nullptr : sheet->cell(m.objective.row, m.objective.col);
  if (cell == nullptr || !cell->formula) return std::unexpected(message("The objective cell must contain a formula."));

  const std::string goal = ascii_lower(text_key(p, {"goal", "to"}).value_or("max"));
  if (goal == "max" || goal == "maximize" || goal == "maximum") {
    m.goal = GoalMax{};
  } else if (goal == "min" || goal == "minimize" || goal == "minimum") {
    m.goal = GoalMin{};
  } else if (goal == "value" || goal == "valueof" || goal == "value of") {
    // A date is the date in the workbook's date system, as its cells hold it.
    const Json* value = params::member(p, "value");
    // Text goes through the date-aware parser and other values through number_key. The key is read
    // for this goal only; max and min ignore it.
    const auto target = value != nullptr && value->is_string()
                            ? quarn_core::parse::parse_number_text_in(value->get_ref<const std::string&>(), wb.date_system)
                            : number_key(p, "value");
    if (!target || !std::isfinite(*target)) return std::unexpected(bad(kCommand, "goal `value` needs a number in `value`"));
    m.goal = GoalValue{*target};
  } else {
    return std::unexpected(bad(kCommand, "unknown goal `" + goal + "` (max, min or value)"));
  }

  m.variables_text = text_key(p, {"variables", "changing", "byChanging"}).value_or("");
  auto vars = cells_of(wb, m.variables_text, m.sheet, kMaxVariables);
  if (!vars) {
    // Only the size error gets its own message; other failures, such as an empty text or an
    // unknown sheet, share the one below.
    if (vars.error().second().starts_with("too many")) {
      return std::unexpected(message("Too many variable cells (at most " + std::to_string(kMaxVariables) + ")."));
    }
    return std::unexpected(message("The variable cells must be a reference like B2:B4."));
  }
  if (vars->sheet != m.sheet) return std::unexpected(message("The variable cells must be on the objective cell's sheet."));
  std::set<CellRef> seen;
  for (const CellRef c : vars->cells) {
    // Keeps the first occurrence and the order: "B3,B2:B4" gives B3, B2, B4. The set stays in use
    // for the integer and binary check further down.
    if (seen.insert(c).second) m.variables.push_back(c);
  }
  for (const CellRef c : m.variables) {
    if (holds_formula(sheet, c)) return std::unexpected(message("Variable cells must hold constants, not formulas."));
  }

  if (const auto it = p.find("constraints"); it != p.end()) {
    if (!it->is_array()) return std::unexpected(bad(kCommand, "`constraints` must be an array"));
    if (it->size() > kMaxConstraints) {
      return std::unexpected(message("Too many constraints (at most " + std::to_string(kMaxConstraints) + ")."));
    }
    // A constraint counts once for each left cell, so entries of 600 and 500 cells are refused at
    // the second, with 1100 against 1000. Testing inside the loop stops before the remaining
    // entries are parsed.
    std::size_t cells = 0;
    for (const auto& entry : *it) {
      auto c = parse_constraint(wb, m.sheet, entry);
      QUARN_TRY(c);
      cells += c->lhs.size();
      if (cells > kMaxConstraints) {
        return std::unexpected(
            message("Too many constraints (at most " + std::to_string(kMaxConstraints) + " cells)."));
      }
      if ((c->rel == Rel::Int || c->rel == Rel::Bin) &&
          !std::all_of(c->lhs.begin(), c->lhs.end(), [&](CellRef x) { return seen.contains(x); })) {
        return std::unexpected(message("Integer and binary constraints must be on variable cells."));
      }
      m.constraints.push_back(std::move(*c));
    }
  }

  // A value that isn't a boolean is ignored and the default of true stays.
  if (const auto it = p.find("nonNegative"); it != p.end() && it->is_boolean()) m.non_negative = it->get<bool>();

  const std::string method = without_spaces(text_key(p, {"method"}).value_or("grg"));
  if (method == "simplex" || method == "lp" || method == "linear" || method == "simplexlp") {
    m.method = Method::Simplex;
  } else if (method == "grg" || method == "nonlinear" || method == "grgnonlinear") {
    m.method = Method::Grg;
  } else if (method == "evolutionary" || method == "evo" || method == "genetic") {
    m.method = Method::Evolutionary;
  } else {
    return std::unexpected(bad(kCommand, "unknown method `" + method + "` (grg, simplex or evolutionary)"));
  }

  const auto evals = number_key(p, "maxEvaluations");
  // Values below 1 and NaN fail the comparison and give the default, so 0.5 means 20,000, not 1.
  // Larger values are cut to the cap before the cast, which also handles infinity.
  m.max_evaluations = evals && *evals >= 1
                          ? static_cast<std::uint64_t>(std::min(std::trunc(*evals), static_cast<double>(kMaxEvaluations)))
                          : kDefaultEvaluations;

  // Whole numbers of at least 1, up to 2^63 (larger is as good as no limit).
  const auto count_key = [&](const char* key, std::uint64_t fallback) {
    const auto v = number_key(p, key);
    // The cap of 9.2e18 lies just under 2^63, so the cast stays in range for any large input.
    return v && *v >= 1 ? static_cast<std::uint64_t>(std::min(std::trunc(*v), 9.2e18)) : fallback;
  };
  m.max_work = count_key("maxWork", m.max_work);
  m.max_nodes = count_key("maxNodes", 0);

  // Given in percent and stored as a fraction: 5 and "5%" both become 0.05, and 250 is held to 1.
  // Unreadable input leaves the default of 0.
  if (const auto it = p.find("integerOptimality"); it != p.end()) {
    std::optional<double> pct;
    if (it->is_number()) {
      pct = it->get<double>();
    } else if (it->is_string()) {
      std::string_view t = trim(it->get_ref<const std::string&>());
      while (!t.empty() && t.back() == '%') t.remove_suffix(1);
      // The percent signs are gone before num_text sees the text, so the division by 100 below is
      // the only one applied.
      pct = num_text(trim(t));
    }
    if (pct && std::isfinite(*pct)) m.integer_optimality = std::clamp(*pct, 0.0, 100.0) / 100;
  }

  m.evo = evo_options(p);
  return m;
}

Json json_number(double v) {
  // The size test comes first so that the integer cast is in range; NaN and the infinities fail it
  // and stay floats.
  if (std::abs(v) < 9007199254740992.0 && v == std::trunc(v)) return Json(static_cast<std::int64_t>(v));
  return Json(v);
}

Json percent_json(double fraction) {
  const double pct = fraction * 100;
  // Removes binary noise: 0.07 * 100 gives 7.000000000000001, which rounds to 7. For a huge
  // fraction the scaling can overflow, and the unrounded percent is used instead.
  const double rounded = std::round(pct * 1e10) / 1e10;
  return json_number(std::isfinite(rounded) ? rounded : pct);
}

// Uses the same keys parse_model reads. Only the objective gets the sheet name, which is enough
// because parse_model resolves the other references against the objective's sheet.
Json model_params(const Workbook& workbook, const Model& model) {
  const auto* sheet = workbook.sheet(model.sheet);
  const std::string sheet_name = sheet == nullptr ? std::string() : quarn_core::addr::quote_sheet(sheet->name);
  Json constraints = Json::array();
  for (const auto& c : model.constraints) {
    switch (c.rel) {
      case Rel::Int:
      case Rel::Bin:
        constraints.push_back(c.lhs_text + (c.rel == Rel::Int ? " int" : " bin"));
        break;
      default:
        // Whatever split_constraint accepts is the format to keep here, since these strings are
        // parsed by it when the parameters are read back.
        constraints.push_back(c.lhs_text + (c.rel == Rel::Le ? " <= " : c.rel == Rel::Eq ? " = " : " >= ") +
                              c.rhs_text);
        break;
    }
  }
  // Written as 0 for max and min, where parse_model doesn't read it.
  const double value = std::holds_alternative<GoalValue>(model.goal) ? std::get<GoalValue>(model.goal).target : 0.0;
  const char* goal = std::holds_alternative<GoalMax>(model.goal)   ? "max"
                     : std::holds_alternative<GoalMin>(model.goal) ? "min"
                                                                   : "value";
  const char* method = model.method == Method::Simplex ? "simplex" : model.method == Method::Grg ? "grg" : "evolutionary";
  // JSON has no NaN or infinity. A null is not a number to clamp_option, so it reads back as the
  // option's default.
  const auto float_or_null = [](double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); };
  Json params{{"objective", sheet_name + "!" + model.objective.a1()},
              {"goal", goal},
              {"value", value},
              {"variables", model.variables_text},
              {"constraints", std::move(constraints)},
              {"nonNegative", model.non_negative},
              {"method", method},
              {"maxEvaluations", model.max_evaluations},
              {"integerOptimality", percent_json(model.integer_optimality)},
              {"populationSize", model.evo.population_size},
              {"mutationRate", float_or_null(model.evo.mutation_rate)},
              {"randomSeed", model.evo.random_seed},
              {"convergence", float_or_null(model.evo.convergence)},
              {"generationsWithoutImprovement", model.evo.generations_without_improvement},
              {"requireBounds", model.evo.require_bounds}};
  // The search limits appear only when the model sets them.
  if (model.max_work != Model{}.max_work) params["maxWork"] = model.max_work;
  // 0 stands for the method's own limit and is also what parse_model assumes when the key is
  // absent, so leaving it out loses nothing.
  if (model.max_nodes != 0) params["maxNodes"] = model.max_nodes;
  return params;
}

}  // namespace quarn_engine::cmd::solver::model
