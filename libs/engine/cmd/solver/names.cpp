/*
 * Stores a Solver model as defined names scoped to its sheet, and turns such names back into JSON
 * parameters. save_model first drops the sheet's earlier model names, which is_model_name
 * recognises, then writes a fresh set with references made absolute by abs_text. saved_model goes
 * the other way: it looks names up, strips prefixes and dollar signs with local_refs and rebuilds
 * the constraints as text. The digit codes written by one are decoded by the other, so the two
 * must change together.
 */
#include "engine/cmd/solver/names.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/addr.h"
#include "core/numtext.h"
#include "core/unicode.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::solver::model {

namespace {

using quarn_core::unicode::ascii_lower;
using quarn_core::unicode::trim;
using quarn_model::workbook::DefinedName;

// Holds more suffixes than save_model writes, such as "itr" and "pre". Names with those endings
// are therefore erased on a save and not written back.
constexpr std::array<std::string_view, 28> kSuffixes{"adj", "cvg", "drv", "eng", "est", "itr", "lin", "mip", "mni", "mrt",
                                                     "msl", "neg", "nod", "num", "nwt", "opt", "pre", "rbv", "rlx", "rsd",
                                                     "scl", "sho", "ssz", "tim", "tol", "typ", "val", "ver"};

// Splits at the first digit, so "AB12" becomes "$AB$12". The text must contain a digit, or the
// second substr would throw.
std::string absolute(CellRef c) {
  const std::string a1 = c.a1();
  const auto digit = a1.find_first_of("0123456789");
  return "$" + a1.substr(0, digit) + "$" + a1.substr(digit);
}

std::string number_text(double v) { return quarn_core::numtext::plain_shortest(v); }

}  // namespace

bool is_model_name(std::string_view name) {
  const std::string n = ascii_lower(name);
  if (n == "quarn_solver_evals" || n == "quarn_solver_stall" || n == "quarn_solver_work" ||
      n == "quarn_solver_nodes") {
    return true;
  }
  // The numbered constraint names need at least one digit after the stem: "solver_lhs12" matches,
  // while "solver_lhs" and "solver_lhs1a" do not.
  if (!n.starts_with("solver_")) return false;
  const std::string_view rest = std::string_view(n).substr(7);
  if (std::find(kSuffixes.begin(), kSuffixes.end(), rest) != kSuffixes.end()) return true;
  for (const std::string_view numbered : {"lhs", "rel", "rhs"}) {
    if (!rest.starts_with(numbered) || rest.size() == numbered.size()) continue;
    const auto digits = rest.substr(numbered.size());
    if (std::all_of(digits.begin(), digits.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return true;
  }
  return false;
}

// A sheet prefix already on a piece is dropped in favour of `sheet`. Without a sheet, "B2:B4,D1"
// gives "$B$2:$B$4,$D$1", and a range whose two ends are equal shrinks to one cell.
std::string abs_text(const std::optional<std::string>& sheet, std::string_view text) {
  std::string out;
  const std::string prefix = sheet ? quarn_core::addr::quote_sheet(*sheet) + "!" : std::string();
  for (const std::string_view piece : split_pieces(text)) {
    if (piece.empty()) continue;
    const auto range = quarn_core::RangeRef::parse(quarn_core::addr::split_sheet(piece).rest);
    if (!range) continue;
    if (!out.empty()) out += ",";
    out += prefix + absolute(range->start);
    if (range->start != range->end) out += ":" + absolute(range->end);
  }
  return out;
}

// The `first` flag, rather than a test for empty output, decides on the comma, so an empty piece
// keeps its place in the list where abs_text would drop it.
std::string local_refs(std::string_view text) {
  std::string out;
  bool first = true;
  for (const std::string_view piece : split_pieces(text)) {
    if (!first) out += ",";
    first = false;
    for (char ch : quarn_core::addr::split_sheet(piece).rest) {
      if (ch != '$') out += ch;
    }
  }
  return out;
}

void save_model(quarn_model::workbook::Workbook& workbook, const Model& model) {
  const auto* sheet = workbook.sheet(model.sheet);
  if (sheet == nullptr) return;
  const std::optional<std::string> name = sheet->name;
  // Erasing before adding keeps a shorter model from inheriting old rows: going from five
  // constraints to three leaves no solver_lhs4 behind. Names of other sheets and workbook-wide
  // names stay.
  std::erase_if(workbook.names,
                [&](const DefinedName& d) { return d.scope == model.sheet && is_model_name(d.name); });
  const auto add = [&](std::string n, std::string formula) {
    workbook.names.push_back(DefinedName{std::move(n), model.sheet, std::move(formula), "", true});
  };
  const auto cells_text = [&](const std::vector<CellRef>& cells) {
    std::string text;
    for (const CellRef c : cells) text += (text.empty() ? "" : ",") + c.a1();
    return text;
  };
  add("solver_opt", abs_text(name, model.objective.a1()));
  const bool value_goal = std::holds_alternative<GoalValue>(model.goal);
  // Goal codes are 1 for max, 2 for min and 3 for a target value. solver_val is written in each
  // case, as 0 when the goal has no target.
  add("solver_typ", std::holds_alternative<GoalMax>(model.goal) ? "1" : value_goal ? "3" : "2");
  add("solver_val", number_text(value_goal ? std::get<GoalValue>(model.goal).target : 0));
  add("solver_adj", abs_text(name, model.variables_text));
  for (std::size_t i = 0; i < model.constraints.size(); ++i) {
    const auto& c = model.constraints[i];
    const std::string n = std::to_string(i + 1);
    add("solver_lhs" + n, abs_text(name, c.lhs_text));
    // Relation codes run 1 for <=, 2 for =, 3 for >=, 4 for integer and 5 for binary. saved_model
    // compares against the same digits.
    add("solver_rel" + n, std::to_string(c.rel == Rel::Le ? 1 : c.rel == Rel::Eq ? 2 : c.rel == Rel::Ge ? 3 : c.rel == Rel::Int ? 4 : 5));
    std::string rhs;
    // The integer and binary texts only fill the right-hand side. saved_model decides from the
    // relation code and does not read them back.
    if (c.rel == Rel::Int) {
      rhs = "\"integer\"";
    } else if (c.rel == Rel::Bin) {
      rhs = "\"binary\"";
    } else if (const double* v = std::get_if<double>(&c.rhs)) {
      rhs = number_text(*v);
    } else if (const auto* cells = std::get_if<std::vector<CellRef>>(&c.rhs)) {
      rhs = abs_text(name, cells_text(*cells));
    }
    add("solver_rhs" + n, std::move(rhs));
  }
  add("solver_num", std::to_string(model.constraints.size()));
  add("solver_neg", model.non_negative ? "1" : "2");
  add("solver_eng", model.method == Method::Grg ? "1" : model.method == Method::Simplex ? "2" : "3");
  add("quarn_solver_evals", std::to_string(model.max_evaluations));
  // The work limit is stored only when it differs from a default Model and the node limit only
  // when it is not 0. As the old names are already erased, a missing name stands for the default.
  if (model.max_work != Model{}.max_work) add("quarn_solver_work", std::to_string(model.max_work));
  if (model.max_nodes != 0) add("quarn_solver_nodes", std::to_string(model.max_nodes));
  add("solver_tol", number_text(model.integer_optimality));
  add("solver_ssz", std::to_string(model.evo.population_size));
  add("solver_mrt", number_text(model.evo.mutation_rate));
  add("solver_rsd", std::to_string(model.evo.random_seed));
  add("solver_rbv", model.evo.require_bounds ? "1" : "2");
  add("solver_cvg", number_text(model.evo.convergence));
  add("quarn_solver_stall", std::to_string(model.evo.generations_without_improvement));
  add("solver_ver", "3");
}

std::optional<Json> saved_model(const quarn_model::workbook::Workbook& workbook, std::size_t sheet) {
  const auto same = [](std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); };
  const bool local = std::any_of(workbook.names.begin(), workbook.names.end(), [&](const DefinedName& d) {
    return d.scope == sheet && same(d.name, "solver_opt");
  });
  // A local solver_opt selects the sheet's own names for the whole read; otherwise the
  // workbook-wide names are used. The two sets are not mixed, so a setting missing locally is not
  // filled in from the workbook.
  const std::optional<std::size_t> scope = local ? std::optional<std::size_t>(sheet) : std::nullopt;
  // The first name that matches in scope and, ignoring case, in spelling wins. Leading "=" signs
  // are removed, so "=1" and "1" read alike.
  const auto lookup = [&](std::string_view n) -> std::optional<std::string> {
    for (const auto& d : workbook.names) {
      if (d.scope != scope || !same(d.name, n)) continue;
      std::string_view t = trim(d.formula);
      while (!t.empty() && t.front() == '=') t.remove_prefix(1);
      return std::string(t);
    }
    return std::nullopt;
  };
  // Anything but a single character gives '\0', which equals none of the codes. A damaged "12"
  // thus takes the same default as a missing name.
  const auto code = [&](std::string_view n) {
    const auto t = lookup(n);
    const std::string_view c = t ? trim(*t) : std::string_view();
    return c.size() == 1 ? c.front() : '\0';
  };
  const auto number = [&](std::string_view n) -> std::optional<double> {
    const auto t = lookup(n);
    return t ? num_text(*t) : std::nullopt;
  };

  const auto opt = lookup("solver_opt");
  if (!opt) return std::nullopt;
  const std::string relative = local_refs(*opt);
  // Quotes around the reference are peeled off, and an objective with nothing left inside them
  // counts as no model at all.
  std::string_view objective = relative;
  while (!objective.empty() && objective.front() == '"') objective.remove_prefix(1);
  while (!objective.empty() && objective.back() == '"') objective.remove_suffix(1);
  objective = trim(objective);
  if (objective.empty()) return std::nullopt;

  Json p{{"objective", std::string(objective)}};
  const char typ = code("solver_typ");
  // An unknown goal code falls back to max, as an unknown engine code below falls back to grg.
  p["goal"] = typ == '3' ? "value" : typ == '2' ? "min" : "max";
  p["value"] = number("solver_val").value_or(0.0);
  Json constraints = Json::array();
  // The clamp bounds the loop whatever the stored count says: -3 reads no constraints and 5000
  // reads 1000. The cast drops a fraction, so 2.7 reads two.
  const double count = std::clamp(number("solver_num").value_or(0), 0.0, 1000.0);
  for (std::size_t i = 1; i <= static_cast<std::size_t>(count); ++i) {
    const std::string n = std::to_string(i);
    const auto lhs = lookup("solver_lhs" + n);
    const char rel = code("solver_rel" + n);
    // A constraint with no left side or a relation code outside 1 to 5 is skipped alone; the ones
    // after it are still read.
    if (!lhs || rel < '1' || rel > '5') continue;
    const std::string left = local_refs(*lhs);
    if (rel == '4' || rel == '5') {
      constraints.push_back(left + (rel == '4' ? " int" : " bin"));
      continue;
    }
    const std::string rhs = lookup("solver_rhs" + n).value_or("");
    // A number is kept as its stored text, and anything else is treated as references. A left side
    // of $B$2:$B$4 with code 1 and right side 10 becomes "B2:B4 <= 10".
    const std::string right = num_text(rhs) ? rhs : local_refs(rhs);
    constraints.push_back(left + (rel == '1' ? " <= " : rel == '2' ? " = " : " >= ") + right);
  }
  p["constraints"] = std::move(constraints);
  const char eng = code("solver_eng");
  p["method"] = eng == '3' ? "evolutionary" : eng == '2' ? "simplex" : "grg";
  const auto adj = lookup("solver_adj");
  p["variables"] = adj ? local_refs(*adj) : std::string();
  const auto neg = lookup("solver_neg");
  // Only a stored 2 turns this off; a missing or odd value leaves it on.
  p["nonNegative"] = !(neg && trim(*neg) == "2");
  for (const auto& [n, key] : std::array<std::pair<std::string_view, const char*>, 8>{
           {{"solver_ssz", "populationSize"},
            {"solver_mrt", "mutationRate"},
            {"solver_rsd", "randomSeed"},
            {"solver_cvg", "convergence"},
            {"quarn_solver_stall", "generationsWithoutImprovement"},
            {"quarn_solver_evals", "maxEvaluations"},
            {"quarn_solver_work", "maxWork"},
            {"quarn_solver_nodes", "maxNodes"}}}) {
    // A missing or unreadable number leaves its key out instead of writing a zero, so it cannot
    // pass for a stored setting.
    if (const auto v = number(n)) p[key] = json_number(*v);
  }
  if (const auto tol = number("solver_tol")) p["integerOptimality"] = percent_json(*tol);
  // Unlike nonNegative, this key is set only when the name exists.
  if (const auto rbv = lookup("solver_rbv")) p["requireBounds"] = trim(*rbv) != "2";
  return p;
}

}  // namespace quarn_engine::cmd::solver::model
