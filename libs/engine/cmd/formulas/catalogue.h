#pragma once
// The worksheet-function catalogue: every registry function plus the
// functions the evaluator handles itself, one JSON row each ({name,
// category, signature, description}), sorted by name; and the
// `formulas.functions` listing that filters it by category and search text.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "engine/command.h"

namespace quarn_engine::cmd::formulas::catalogue {

// A catalogue entry for a function the evaluator handles itself (special
// forms, reference functions, lambda helpers), which the registry does not
// describe.
struct EvaluatorFunction {
  std::string_view name;
  std::string_view category;
  std::string_view signature;
  std::string_view description;
};

inline constexpr std::size_t kEvaluatorFunctionCount = 33;
// The evaluator's own functions in catalogue order.
extern const std::array<EvaluatorFunction, kEvaluatorFunctionCount> kEvaluatorFunctions;

// The categories as people read them: "Financial, ..., Math & Trig
// (MathTrig), ..." (the id in parentheses where it differs).
std::string category_names();

// The whole catalogue as a JSON array of rows, built afresh on each call:
// registry rows first (a registry row wins over an evaluator row of the
// same name), then stably sorted by name in byte order.
Json function_list();

// The handler of `formulas.functions`: the catalogue rows whose category is
// `category`, by its id or its shown name, and whose name or description
// contains `search`, both without regard to ASCII case; a parameter that is
// not a string is ignored.
Result<Json> list_functions(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::formulas::catalogue
