#pragma once
// The equation layout behind the sheet model's equation caches: a shape's
// cache holds the MathList of its source (or the error), shared by handle.
//
//   workbook.refresh_equations(quarn_math::equation_engine());

#include "math/layout.h"
#include "model/features/equation_cache.h"

namespace quarn_math {

const quarn_model::features::EquationEngine& equation_engine();
// The laid-out equation a cache holds, when this engine made it.
const MathList* math_list(const quarn_model::features::MathLayout& layout);

}  // namespace quarn_math
