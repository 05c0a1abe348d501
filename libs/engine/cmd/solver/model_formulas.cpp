/*
 * Writes a Model as a list of formula texts and turns such a list back into data.solver
 * parameters. Position carries the meaning: the objective with its goal comes first, then the
 * variables inside COUNT, then the constraints, and the options as an array constant at the end.
 * parse_model_formulas undoes what model_formulas writes and hands the array to read_options_row,
 * so a change to one side's format needs the same change on the other. Reading checks the form of
 * the texts only; whether the references make a valid model is left to parse_model.
 */
#include "engine/cmd/solver/model_formulas.h"

#include <cmath>
#include <string>

#include "core/numtext.h"
#include "core/unicode.h"
#include "engine/cmd/solver/names.h"

namespace quarn_engine::cmd::solver::model {

namespace {

using quarn_core::numtext::number_to_text;
using quarn_core::unicode::trim;

std::string abs(std::string_view text) { return abs_text(std::nullopt, text); }

// Serves both directions. Int and Bin come up only when reading, since model_formulas writes those
// two relations as formulas of their own.
const char* rel_text(Rel r) {
  switch (r) {
    case Rel::Le:
      return "<=";
    case Rel::Eq:
      return "=";
    case Rel::Ge:
      return ">=";
    case Rel::Int:
      return "int";
    case Rel::Bin:
      break;
  }
  return "bin";
}

// Trimmed, without its leading "=" signs and without any space.
std::string bare(std::string_view text) {
  std::string_view t = trim(text);
  while (!t.empty() && t.front() == '=') t.remove_prefix(1);
  // The reader compares fixed pieces such as "=INT(" and "=0)+(", so spaces a user typed between
  // them have to go first: "= MAX( $B$5 )" becomes "MAX($B$5)".
  std::string out;
  for (char c : t) {
    if (c != ' ') out += c;
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

EngineError not_a_model() { return EngineError::message("The range doesn't hold a Solver model saved with Save Model."); }

std::optional<std::string_view> call_args(std::string_view text, std::string_view name) {
  // The size test comes first and makes the two index reads valid, with room for both parentheses.
  if (text.size() < name.size() + 2 || text[name.size()] != '(' || text.back() != ')') return std::nullopt;
  if (!quarn_core::unicode::eq_ignore_ascii_case(text.substr(0, name.size()), name)) return std::nullopt;
  // For "MAX($B$5)" this takes 9 - 3 - 2 = 4 characters from position 4, "$B$5". The result is a
  // view into text, so the caller's string must stay alive. "MAX()" gives an empty view, which is
  // not the same as nothing.
  return text.substr(name.size() + 1, text.size() - name.size() - 2);
}

Result<std::vector<std::string>> model_formulas(const Model& m) {
  std::vector<std::string> out;
  const std::string objective = abs(m.objective.a1());
  if (std::holds_alternative<GoalMax>(m.goal)) {
    out.push_back("=MAX(" + objective + ")");
  } else if (std::holds_alternative<GoalMin>(m.goal)) {
    out.push_back("=MIN(" + objective + ")");
  } else {
    // A target of 100 gives "=$B$5=100", a comparison that shows TRUE once the target is met; the
    // reader splits it at the "=" between the two sides.
    out.push_back("=" + objective + "=" + number_to_text(std::get<GoalValue>(m.goal).target));
  }
  out.push_back("=COUNT(" + abs(m.variables_text) + ")");
  for (const auto& c : m.constraints) {
    // A comma would separate arguments inside AND: in AND(B2,B4<=10) only B4 is compared with 10.
    // The variables may keep their commas, because COUNT takes a list.
    if (c.lhs_text.find(',') != std::string::npos || c.rhs_text.find(',') != std::string::npos) {
      return std::unexpected(EngineError::message("Save Model needs each side of a constraint to be one range."));
    }
    const std::string left = abs(c.lhs_text);
    if (c.rel == Rel::Int) {
      out.push_back("=AND(" + left + "=INT(" + left + "))");
    } else if (c.rel == Rel::Bin) {
      // The sum of the two tests works as an "or" for each cell of a range. OR itself would fold
      // the whole range into one result and lose the check on single cells.
      out.push_back("=AND((" + left + "=0)+(" + left + "=1))");
    } else {
      // The parsed number is written rather than rhs_text, so a right side typed as a date appears
      // as the number it stands for.
      const double* number = std::get_if<double>(&c.rhs);
      out.push_back("=AND(" + left + rel_text(c.rel) + (number ? number_to_text(*number) : abs(c.rhs_text)) + ")");
    }
  }
  const EvoOptions& e = m.evo;
  // The codes have to match read_options_row, which takes 3 as evolutionary, 2 as simplex and
  // anything else as grg.
  const int method = m.method == Method::Simplex ? 2 : m.method == Method::Grg ? 1 : 3;
  // The order is fixed, as the reader goes by index, and the flags are written as 1 for true and 2
  // for false. The last two limits are written as a pair even if only one is set, so that the node
  // limit stays in twelfth place. The optimality goes out as percent, 0.05 as 5.
  out.push_back("={" + std::to_string(method) + "," + (m.non_negative ? "1" : "2") + "," +
                std::to_string(e.population_size) + "," + number_to_text(e.mutation_rate) + "," +
                std::to_string(e.random_seed) + "," + (e.require_bounds ? "1" : "2") + "," +
                number_to_text(e.convergence) + "," + std::to_string(e.generations_without_improvement) + "," +
                std::to_string(m.max_evaluations) + "," + number_to_text(percent_json(m.integer_optimality).get<double>()) +
                // The search limits follow only when the model sets them.
                (m.max_work != Model{}.max_work || m.max_nodes != 0
                     ? "," + std::to_string(m.max_work) + "," + std::to_string(m.max_nodes)
                     : std::string()) +
                "}");
  return out;
}

// Fills params only after the whole row has passed, so a refused row leaves them untouched. Values
// aren't checked for range here; parse_model does the clamping.
Result<void> read_options_row(nlohmann::json& params, std::string_view text) {
  const auto refuse = [] {
    return std::unexpected(EngineError::message(
        "The model's options row doesn't hold the 8 or more numbers Save Model writes, so the range isn't a "
        "complete model saved with Save Model."));
  };
  std::vector<double> numbers;
  std::size_t start = 0;
  // Runs one step past the end so that the last number, which no separator follows, is also read.
  // Both "," and ";" separate, so an array written down a column is accepted too.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ';' && text[i] != ',') continue;
    const auto n = num_text(trim(text.substr(start, i - start)));
    if (!n) return refuse();
    // Numbers past the sixteenth are dropped but still have to be readable, or the row is refused.
    if (numbers.size() < 16) numbers.push_back(*n);
    start = i + 1;
  }
  if (numbers.size() < 8) return refuse();
  const double method = std::trunc(numbers[0]);
  // Unknown codes become grg, and a fraction is cut first, so 2.9 means simplex.
  params["method"] = method == 3 ? "evolutionary" : method == 2 ? "simplex" : "grg";
  // Only 2 means false; any other number counts as true.
  params["nonNegative"] = numbers[1] != 2;
  params["populationSize"] = numbers[2];
  params["mutationRate"] = numbers[3];
  params["randomSeed"] = numbers[4];
  params["requireBounds"] = numbers[5] != 2;
  params["convergence"] = numbers[6];
  params["generationsWithoutImprovement"] = numbers[7];
  // The entries from the ninth on are optional. For a shorter row the keys stay unset and
  // parse_model supplies its defaults.
  if (numbers.size() > 8) params["maxEvaluations"] = numbers[8];
  if (numbers.size() > 9) params["integerOptimality"] = numbers[9];
  if (numbers.size() > 10) params["maxWork"] = numbers[10];
  if (numbers.size() > 11) params["maxNodes"] = numbers[11];
  return {};
}

// Goes by position for the first two texts and by shape for the rest. It doesn't insist on an
// options row, so callers that need a complete model test for one themselves.
Result<nlohmann::json> parse_model_formulas(const std::vector<std::string>& texts) {
  if (texts.empty()) return std::unexpected(not_a_model());
  nlohmann::json p = nlohmann::json::object();
  const std::string first = bare(texts[0]);
  std::string objective;
  std::string goal;
  double value = 0;
  if (const auto a = call_args(first, "MAX")) {
    objective = *a;
    goal = "max";
  } else if (const auto b = call_args(first, "MIN")) {
    objective = *b;
    // bare has already removed the formula's own "=", so the first one found is the comparison:
    // "$B$5=100" splits into "$B$5" and 100.
    goal = "min";
  } else if (const auto eq = first.find('='); eq != std::string::npos) {
    const auto target = num_text(trim(std::string_view(first).substr(eq + 1)));
    if (!target) return std::unexpected(not_a_model());
    objective = first.substr(0, eq);
    goal = "value";
    value = *target;
  } else {
    return std::unexpected(not_a_model());
  }
  if (texts.size() < 2) return std::unexpected(not_a_model());
  const std::string second = bare(texts[1]);
  const auto vars = call_args(second, "COUNT");
  if (!vars) return std::unexpected(not_a_model());
  p["objective"] = local_refs(objective);
  p["variables"] = local_refs(*vars);
  p["goal"] = goal;
  p["value"] = value;
  nlohmann::json constraints = nlohmann::json::array();
  for (std::size_t k = 2; k < texts.size(); ++k) {
    std::string t = bare(texts[k]);
    if (t.size() >= 2 && t.front() == '{' && t.back() == '}') {
      // Options are accepted only in the last text; anything after them means the column isn't one
      // model.
      if (k + 1 != texts.size()) return std::unexpected(not_a_model());
      if (auto read = read_options_row(p, std::string_view(t).substr(1, t.size() - 2)); !read) {
        return std::unexpected(read.error());
      }
      continue;
    }
    // The AND wrapper is optional, so a plain comparison such as "$B$5<=10" is read as well.
    if (const auto inner = call_args(t, "AND")) t = std::string(*inner);
    std::size_t at = t.find("=INT(");
    if (at == std::string::npos) at = t.find("=int(");
    if (at != std::string::npos) {
      const std::string cell = t.substr(0, at);
      // The text after "=INT(" must repeat the left side and close. In "$C$2=INT($C$2)" the match
      // is at 4, and from 9 on "$C$2)" remains. INT of a different cell is refused rather than
      // read as an integer constraint.
      if (t.substr(at + 5) != cell + ")") return std::unexpected(not_a_model());
      constraints.push_back(local_refs(cell) + " int");
      continue;
    }
    if (t.size() >= 4 && t.front() == '(' && ends_with(t, "=1)")) {
      // Drops the opening "(" and the closing "=1)", four characters in all. "($D$4=0)+($D$4=1)"
      // leaves "$D$4=0)+($D$4", and the parts on both sides of "=0)+(" must be equal for a binary
      // constraint.
      const std::string_view middle = std::string_view(t).substr(1, t.size() - 4);
      if (const auto split = middle.find("=0)+("); split != std::string_view::npos &&
                                                   middle.substr(0, split) == middle.substr(split + 5)) {
        constraints.push_back(local_refs(middle.substr(0, split)) + " bin");
        continue;
      }
    }
    const auto c = split_constraint(t);
    if (!c) return std::unexpected(not_a_model());
    // Quotes come off so that a row such as $D$4="binary" is understood by the word comparisons
    // below.
    std::string_view right = c->right;
    while (!right.empty() && right.front() == '"') right.remove_prefix(1);
    while (!right.empty() && right.back() == '"') right.remove_suffix(1);
    const std::string left = local_refs(c->left);
    if (quarn_core::unicode::eq_ignore_ascii_case(right, "binary")) {
      constraints.push_back(left + " bin");
    } else if (quarn_core::unicode::eq_ignore_ascii_case(right, "integer")) {
      // A right side that reads as a number is copied as it stands; only what remains is treated
      // as a reference and passed to local_refs.
      constraints.push_back(left + " int");
    } else if (num_text(right)) {
      constraints.push_back(left + " " + rel_text(c->rel) + " " + std::string(right));
    } else {
      constraints.push_back(left + " " + rel_text(c->rel) + " " + local_refs(right));
    }
  }
  p["constraints"] = std::move(constraints);
  return p;
}

}  // namespace quarn_engine::cmd::solver::model
