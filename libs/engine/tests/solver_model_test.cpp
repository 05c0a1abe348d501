// The Solver model read from data.solver's parameters: every refusal with
// its message, the defaults and clamps, constraint texts and objects, and
// the parameters a model writes back.

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/addr.h"
#include "engine/cmd/solver/model.h"
#include "engine/cmd/solver/model_formulas.h"
#include "engine/cmd/solver/names.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

#include "session_support.h"

namespace quarn_engine::testing {
namespace solver_model_test {
namespace {

using quarn_core::CellRef;
namespace solver = cmd::solver;
namespace model = cmd::solver::model;
using solver::Rel;

// A1:A3 constants, B5 and C1 formulas, on Sheet1 (and an empty Sheet2).
std::unique_ptr<Session> book() {
  auto s = open();
  // B1 takes the formula =A1*2, so the range A1:B1 mixes a constant with a formula. A1:A3 hold the
  // plain numbers 1, 2 and 3 that the tests use as variables.
  ok(*s, "range.setValues",
     {{"range", "A1"}, {"values", Json::parse(R"j([[1, "=A1*2"], [2, ""], [3, ""]])j")}});
  ok(*s, "range.setValues", {{"range", "B5"}, {"values", Json::parse(R"j([["=SUM(A1:A3)"]])j")}});
  // Sheet2 goes in after Sheet1, which keeps index 0. It stays empty and serves the refusals about
  // cells on another sheet.
  ok(*s, "home.insertSheet", {{"name", "Sheet2"}, {"before", 1}});
  // Sheet1 is made active whatever the insertion left active, since the tests write their
  // references without a sheet name.
  ok(*s, "sheet.activate", {{"sheet", 0}});
  return s;
}

// Lays `extra` over a valid base model. A key already in the base is replaced, so a case can swap
// the objective or the variables as well as add parameters. `with({})` passes a null Json, which
// iterates as empty and leaves the base as it is.
Json with(Json extra) {
  Json p{{"objective", "B5"}, {"variables", "A1:A3"}};
  for (auto& [k, v] : extra.items()) p[k] = v;
  return p;
}

// An error carries two texts: the second is the detailed message and may be empty, in which case
// the first is returned. A model that parses gives "accepted", so a missing refusal shows up as a
// plain mismatch in the table.
std::string refusal(const Session& s, const Json& params) {
  const auto m = model::parse_model(s, params);
  if (m) return "accepted";
  return m.error().second().empty() ? m.error().first() : m.error().second();
}

TEST(SolverModel, Refusals) {
  auto s = book();
  // Each entry spoils one thing in the base model. Some sit just past a limit: 1001 constraints,
  // or two constraints covering 999 + 2 = 1001 cells. The 200-variable limit counts cells as
  // listed, before duplicates go: A1:A150,A1:A100 lists 250 cells but only 150 different ones.
  // `A1,A1` is refused as an objective although it names one cell twice. The unknown method is
  // reported as `foobar`, lower-cased and without its space.
  const std::vector<std::pair<Json, std::string>> cases{
      {Json{{"objective", "B5"}}, "The variable cells must be a reference like B2:B4."},
      {with({{"objective", "A1:A2"}}), "The objective must be a single cell."},
      {with({{"objective", "A1,A1"}}), "The objective must be a single cell."},
      {with({{"objective", "A1"}}), "The objective cell must contain a formula."},
      {with({{"goal", "maxi"}}), "unknown goal `maxi` (max, min or value)"},
      {with({{"goal", "value"}, {"value", "lots"}}), "goal `value` needs a number in `value`"},
      {with({{"variables", "A1:A150,A1:A100"}}), "Too many variable cells (at most 200)."},
      {with({{"variables", "Sheet2!A1:A3"}}), "The variable cells must be on the objective cell's sheet."},
      {with({{"variables", "Nowhere!A1:A3"}}), "The variable cells must be a reference like B2:B4."},
      {with({{"variables", "A1:B1"}}), "Variable cells must hold constants, not formulas."},
      {with({{"constraints", "A1 <= 3"}}), "`constraints` must be an array"},
      {with({{"constraints", Json::array({"B5 < 10"})}}), "not a constraint: `B5 < 10`"},
      {with({{"constraints", Json::array({Json{{"lhs", "A1:A3"}, {"op", "<="}, {"rhs", "B1:B2"}}})}}),
       "The constraint's two sides must be the same size (or the right side one cell)."},
      {with({{"constraints", Json::array({Json{{"lhs", "C1"}, {"op", "int"}}})}}),
       "Integer and binary constraints must be on variable cells."},
      {with({{"constraints", Json::array({Json{{"lhs", "A1"}, {"op", "<"}, {"rhs", 1}}})}}), "unknown constraint relation `<`"},
      {with({{"constraints", Json::array({Json{{"lhs", "A1"}, {"op", "<="}}})}}), "missing the constraint's right side"},
      {with({{"constraints", Json::array({7})}}), "a constraint is a string like \"B5 <= 10\" or {lhs, op, rhs}"},
      {with({{"constraints", Json::array({"Sheet2!A1 <= 4"})}}), "Constraint cells must be on the objective cell's sheet."},
      {with({{"constraints", Json(std::vector<std::string>(1001, "A1 <= 1"))}}), "Too many constraints (at most 1000)."},
      {with({{"constraints", Json::array({"A1:A999 <= 1", "A1:A2 <= 1"})}}), "Too many constraints (at most 1000 cells)."},
      {with({{"method", "Foo Bar"}}), "unknown method `foobar` (grg, simplex or evolutionary)"},
  };
  for (const auto& [params, want] : cases) EXPECT_EQ(refusal(*s, params), want) << params.dump();
  // The parameters here are valid, so only the closed workbook can cause the refusal. It is
  // checked by its kind, not its text.
  auto none = open();
  ok(*none, "file.close", Json::object());
  EXPECT_EQ(model::parse_model(*none, with({})).error().kind(), ErrorKind::NoWorkbook);
}

TEST(SolverModel, ReadsDefaultsClampsAndConstraints) {
  auto s = book();
  auto m = model::parse_model(*s, with({}));
  ASSERT_TRUE(m) << m.error().first();
  EXPECT_TRUE(std::holds_alternative<solver::GoalMax>(m->goal));
  EXPECT_EQ(m->method, solver::Method::Grg);
  EXPECT_EQ(m->max_evaluations, 20'000u);
  EXPECT_TRUE(m->non_negative);
  EXPECT_EQ(m->evo.population_size, 100u);

  // Values out of range are pulled to the nearest limit instead of refused: 150% becomes 1, a
  // population of 5 becomes 10, a mutation rate of 2 becomes 1 and a seed of -3 becomes 0. The
  // fraction of 12.9 is cut off. Numbers may come as text, the repeated A2 is counted once, and
  // B5:B5 passes as a single cell.
  m = model::parse_model(*s, with({{"variables", "A1:A3,A2"}, {"objective", "B5:B5"}, {"goal", "Maximize"},
                                   {"method", "Simplex LP"}, {"maxEvaluations", 12.9},
                                   {"integerOptimality", "150%"}, {"populationSize", 5}, {"mutationRate", "2"},
                                   {"randomSeed", -3}}));
  ASSERT_TRUE(m) << m.error().second();
  EXPECT_EQ(m->variables.size(), 3u);
  EXPECT_EQ(m->method, solver::Method::Simplex);
  EXPECT_EQ(m->max_evaluations, 12u);
  EXPECT_EQ(m->integer_optimality, 1);
  EXPECT_EQ(m->evo.population_size, 10u);
  EXPECT_EQ(m->evo.mutation_rate, 1);
  EXPECT_EQ(m->evo.random_seed, 0u);
  // 0.5 gives the default of 20,000 rather than a minimum of one evaluation, while 300,000 is cut
  // to the upper limit of 200,000.
  for (const auto& [given, want] : std::vector<std::pair<Json, std::uint64_t>>{{0.5, 20'000}, {300000, 200'000}}) {
    EXPECT_EQ(model::parse_model(*s, with({{"maxEvaluations", given}}))->max_evaluations, want);
  }
  // A target given as text may hold a thousands separator.
  m = model::parse_model(*s, with({{"goal", "value"}, {"value", "1,000"}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(std::get<solver::GoalValue>(m->goal).target, 1000);

  // Constraint texts and objects.
  m = model::parse_model(
      *s, with({{"constraints",
                 {"A1 <= 10", "A2=<B5", "A3 \u2265 A1", "A1 == 3", "A1:A3 int", "A2binary",
                  Json{{"lhs", "A1:A3"}, {"op", "ge"}, {"rhs", "=10"}}, Json{{"cell", "A1:A3"}, {"relation", "<="}, {"value", "B5"}},
                  Json{{"lhs", "A1:A2"}, {"op", "="}, {"rhs", "A2:A3"}}}}}));
  ASSERT_TRUE(m) << m.error().second();
  // This refers into `m`, so `m` must not be assigned again while the checks below read it.
  const auto& c = m->constraints;
  // Constraints keep the order they were given in, and one that spans several cells still counts
  // as one entry.
  ASSERT_EQ(c.size(), 9u);
  EXPECT_EQ(std::get<double>(c[0].rhs), 10);
  // A right side that names a cell is held as a list of cells, even for one cell, while a number
  // is held as a double. `=<` is read like `<=`.
  EXPECT_EQ(std::get<std::vector<CellRef>>(c[1].rhs), std::vector<CellRef>{*CellRef::parse("B5")});
  EXPECT_EQ(c[2].rel, Rel::Ge);
  EXPECT_EQ(c[3].rel, Rel::Eq);
  EXPECT_EQ(c[4].rel, Rel::Int);
  EXPECT_EQ(c[4].lhs.size(), 3u);
  EXPECT_EQ(c[5].rel, Rel::Bin);
  // No space is needed before the relation word: `A2binary` splits into A2 and `binary`.
  EXPECT_EQ(c[5].lhs_text, "A2");
  EXPECT_EQ(std::get<double>(c[6].rhs), 10);
  // The leading equals sign of `=10` is dropped from the kept text too, so the right side is a
  // plain number.
  EXPECT_EQ(c[6].rhs_text, "10");
  EXPECT_EQ(std::get<std::vector<CellRef>>(c[8].rhs).size(), 2u);
  // A lone `<` is not a relation, and `in` is too short to be one; both give no result instead of
  // a partial split.
  EXPECT_FALSE(model::split_constraint("B5 < 10"));
  EXPECT_FALSE(model::split_constraint("in"));
}

// Parameters written from a parsed model must parse again and give the same parameters, so the
// written form is stable even where the input used aliases such as `le` and `evo`.
TEST(SolverModel, WritesBackWhatItReads) {
  auto s = book();
  auto m = model::parse_model(*s, with({{"variables", "a1:a3"},
                                        {"constraints", {Json{{"lhs", "A1"}, {"op", "le"}, {"rhs", 2.5}}, "A2 bin"}},
                                        {"integerOptimality", 5},
                                        {"method", "evo"}}));
  ASSERT_TRUE(m) << m.error().second();
  const Json p = model::model_params(*s->active_doc()->workbook, *m);
  // The objective gains its sheet's name, while the variables keep the text as typed, lower case
  // included.
  EXPECT_EQ(p["objective"], "Sheet1!B5");
  EXPECT_EQ(p["variables"], "a1:a3");
  EXPECT_EQ(p["constraints"], Json({"A1 <= 2.5", "A2 bin"}));
  EXPECT_EQ(p["integerOptimality"], 5);
  // JSON equality treats 5 and 5.0 as the same, so the number's type needs its own check. The
  // input is a percentage: kept as a fraction of at most 1, it must come back as a whole 5.
  EXPECT_TRUE(p["integerOptimality"].is_number_integer());
  EXPECT_EQ(p["method"], "evolutionary");
  auto again = model::parse_model(*s, p);
  ASSERT_TRUE(again) << again.error().second();
  EXPECT_EQ(model::model_params(*s->active_doc()->workbook, *again), p);
}

// The search limits are written back, kept in the names and in the model
// column, only when the model sets them.
TEST(SolverModel, SearchLimitsKeptWhereSet) {
  auto s = book();
  auto plain = model::parse_model(*s, with({}));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->max_work, 2'000'000'000u);
  EXPECT_EQ(plain->max_nodes, 0u);
  const Json p0 = model::model_params(*s->active_doc()->workbook, *plain);
  EXPECT_FALSE(p0.contains("maxWork"));
  EXPECT_FALSE(p0.contains("maxNodes"));
  // With both limits at their defaults the column's last entry has ten items; setting them adds
  // two more at the end, as checked further down.
  EXPECT_EQ(model::model_formulas(*plain)->back(), "={1,1,100,0.075,0,1,0.0001,50,20000,0}");

  // 5e9 is above the 32-bit maximum of 4,294,967,295, so any narrower step on the way through
  // names or column would show. 50.7 is cut to 50.
  auto m = model::parse_model(*s, with({{"maxWork", 5e9}, {"maxNodes", 50.7}}));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->max_work, 5'000'000'000u);
  EXPECT_EQ(m->max_nodes, 50u);
  const Json p = model::model_params(*s->active_doc()->workbook, *m);
  EXPECT_EQ(p["maxWork"], 5'000'000'000u);
  EXPECT_EQ(p["maxNodes"], 50);

  // The names are saved into a clone, which leaves the session's own workbook unchanged.
  Workbook wb = s->active_doc()->workbook->clone();
  model::save_model(wb, *m);
  const auto stored = model::saved_model(wb, 0);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["maxWork"], 5'000'000'000u);
  EXPECT_EQ((*stored)["maxNodes"], 50);
  EXPECT_TRUE(model::is_model_name("quarn_solver_work"));
  EXPECT_TRUE(model::is_model_name("quarn_solver_nodes"));

  const auto column = model::model_formulas(*m);
  ASSERT_TRUE(column);
  EXPECT_EQ(column->back(), "={1,1,100,0.075,0,1,0.0001,50,20000,0,5000000000,50}");
  // The column is turned back into parameters first, and those go through `parse_model` like any
  // others.
  const auto read = model::parse_model_formulas(*column);
  ASSERT_TRUE(read);
  auto back = model::parse_model(*s, *read);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->max_work, 5'000'000'000u);
  EXPECT_EQ(back->max_nodes, 50u);
}

TEST(SolverModel, KeptInHiddenNamesOfItsSheet) {
  Workbook wb;
  // The space in the name forces quotes around it in every stored reference.
  wb.sheet_mut(0)->name = "My Sheet";
  auto s = open(std::move(wb));
  ok(*s, "range.setValues", {{"range", "B5"}, {"values", Json::parse(R"j([["=SUM(B2:B4)+D2"]])j")}});
  auto m = model::parse_model(*s, Json{{"objective", "B5"},
                                       {"variables", "B2:B4,D2"},
                                       {"constraints", Json::array({"B2:B4 <= 10", "B2 int", "D2 >= B2"})},
                                       {"method", "simplex"}});
  ASSERT_TRUE(m) << m.error().first() << m.error().second();
  Workbook book = s->active_doc()->workbook->clone();
  // A leftover from a larger model: saving must clear it, or a ninth constraint's left side would
  // linger beside the three new ones.
  book.names.push_back({"solver_lhs9", 0, "x", "", true});  // an old store's name
  // A name without a sheet scope is not touched by saving for sheet 0. It becomes the fallback
  // read near the end of this test.
  book.names.push_back({"solver_opt", std::nullopt, "Other!$A$1", "", true});
  model::save_model(book, *m);
  std::vector<std::pair<std::string, std::string>> local;
  for (const auto& d : book.names) {
    if (d.scope == std::optional<std::size_t>(0)) {
      EXPECT_TRUE(d.hidden);
      local.emplace_back(d.name, d.formula);
    }
  }
  // The order is compared too. References are stored absolute, with the sheet repeated for each
  // area of a union. Relations are stored as codes: 1 for <=, 3 for >= and 4 for int, whose right
  // side is the quoted word "integer".
  const std::vector<std::pair<std::string, std::string>> want{
      {"solver_opt", "'My Sheet'!$B$5"}, {"solver_typ", "1"}, {"solver_val", "0"},
      {"solver_adj", "'My Sheet'!$B$2:$B$4,'My Sheet'!$D$2"}, {"solver_lhs1", "'My Sheet'!$B$2:$B$4"},
      {"solver_rel1", "1"}, {"solver_rhs1", "10"}, {"solver_lhs2", "'My Sheet'!$B$2"}, {"solver_rel2", "4"},
      {"solver_rhs2", "\"integer\""}, {"solver_lhs3", "'My Sheet'!$D$2"}, {"solver_rel3", "3"},
      {"solver_rhs3", "'My Sheet'!$B$2"}, {"solver_num", "3"}, {"solver_neg", "1"}, {"solver_eng", "2"},
      {"quarn_solver_evals", "20000"}, {"solver_tol", "0"}, {"solver_ssz", "100"}, {"solver_mrt", "0.075"},
      {"solver_rsd", "0"}, {"solver_rbv", "1"}, {"solver_cvg", "0.0001"}, {"quarn_solver_stall", "50"},
      {"solver_ver", "3"}};
  EXPECT_EQ(local, want);

  auto back = model::saved_model(book, 0);
  ASSERT_TRUE(back);
  // Reading strips the sheet name and the dollar signs again: 'My Sheet'!$B$5 comes back as B5.
  EXPECT_EQ((*back)["objective"], "B5");
  EXPECT_EQ((*back)["variables"], "B2:B4,D2");
  EXPECT_EQ((*back)["constraints"], Json({"B2:B4 <= 10", "B2 int", "D2 >= B2"}));
  EXPECT_EQ((*back)["method"], "simplex");
  // Names hold their values as text, so reading has to restore the number types: 100 as an integer
  // and 0.075 as a float.
  EXPECT_TRUE((*back)["populationSize"].is_number_integer());
  EXPECT_TRUE((*back)["mutationRate"].is_number_float());
  EXPECT_EQ(model::model_params(book, *model::parse_model(*s, *back)), model::model_params(book, *m));

  // A damaged relation drops its constraint only; without a store of its
  // own a sheet reads the workbook-level one.
  for (auto& d : book.names) {
    // 7 matches no relation, so the second constraint is dropped while the third is still read;
    // the stored count stays at 3.
    if (d.name == "solver_rel2") d.formula = "7";
  }
  EXPECT_EQ((*model::saved_model(book, 0))["constraints"], Json({"B2:B4 <= 10", "D2 >= B2"}));
  // Only the workbook-level `solver_opt` is left, so sheet 0 now reads its objective, A1, from
  // there.
  std::erase_if(book.names, [](const auto& d) { return d.scope.has_value(); });
  EXPECT_EQ((*model::saved_model(book, 0))["objective"], "A1");
  book.names.clear();
  EXPECT_FALSE(model::saved_model(book, 0));

  // Names match in any letter case. Numbered ones need digits after the stem, so `solver_lhs` and
  // `solver_lhsx` fail. `solver_tim` is recognised although the save above did not write it.
  for (const auto& [name, is] : std::vector<std::pair<const char*, bool>>{
           {"Solver_Lhs12", true}, {"SOLVER_OPT", true}, {"solver_lhs", false}, {"solver_lhsx", false},
           {"quarn_solver_evals", true}, {"solver_tim", true}, {"solver_xyz", false}}) {
    EXPECT_EQ(model::is_model_name(name), is) << name;
  }
}

}  // namespace
}  // namespace solver_model_test
}  // namespace quarn_engine::testing
