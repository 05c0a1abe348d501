#pragma once
// Equation objects: shapes of kind Equation whose text is LaTeX source,
// sized from the source's layout and carrying that layout in their cache
// from the start, so printing and the file writers find it ready.

#include <string_view>
#include <utility>

#include "engine/command.h"
#include "model/features/equation_box.h"
#include "model/features/equation_cache.h"

namespace quarn_engine::cmd::equation {

// The margin, in sheet pixels, around an equation inside its box: the
// inset on both sides.
inline constexpr float kFrameMargin = 2 * quarn_model::features::kEquationInset;

// `insert.equation`: {latex, cell? | at?, size?, color?} → {"equation": id}.
Result<Json> insert_equation(Session& session, const Json& params);
// `equation.edit`: {id, latex} → {"equation": id}, or null when the source
// is the one laid out already.
Result<Json> edit_equation(Session& session, const Json& params);

// The source laid out; a layout error becomes InvalidParams for `context`
// naming the character where it arose.
Result<quarn_model::MathLayoutHandle> lay_out(std::string_view context, std::string_view source);
// The box (width, height) in sheet pixels of a layout drawn at `scale`
// pixels per em, margin included, each within 8..20,000.
std::pair<float, float> frame_for(const quarn_model::MathLayout& layout, float scale);

}  // namespace quarn_engine::cmd::equation
