/*
 * Reads JSON numbers into finite floats, with an optional form that accepts null, and builds the
 * error for a bare variant name.
 */
#include "model/features/json_support.h"

#include <cfloat>
#include <cmath>

#include <fmt/format.h>

#include "core/numtext.h"
#include "core/try.h"

namespace quarn_model::features::jsonx {

namespace json = quarn_core::json;

json::Result<float> FiniteF32::read(json::Reader& r) {
  auto d = r.read_double("f32");
  QUARN_TRY(d);
  return from(r, *d);
}

json::Result<float> FiniteF32::from(json::Reader& r, double x) {
  // Halfway past the largest float still rounds to it; anything further
  // would become an infinity.
  constexpr double kLimit = static_cast<double>(FLT_MAX) + 0x1p103;
  // The limit itself is refused: an exact tie rounds to the even neighbour, 2^128, which a float
  // cannot hold.
  if (!std::isfinite(x) || std::fabs(x) >= kLimit)
    return std::unexpected(r.invalid_value(fmt::format("floating point `{}`", quarn_core::numtext::debug_f64(x)),
                                           "a number within the range of f32"));
  // Clamped by hand because the cast is not relied on beyond FLT_MAX: -3.4028235e38 lies just past
  // it and becomes -FLT_MAX.
  if (std::fabs(x) > static_cast<double>(FLT_MAX)) return x < 0 ? -FLT_MAX : FLT_MAX;
  return static_cast<float>(x);
}

json::Result<std::optional<float>> OptFiniteF32::read(json::Reader& r) {
  auto n = r.take_null();
  QUARN_TRY(n);
  if (*n) return std::optional<float>{};
  auto v = FiniteF32::read(r);
  QUARN_TRY(v);
  return std::optional<float>(*v);
}

json::Error bare_struct_variant(json::Reader& r) { return json::not_unit(r, "struct variant"); }

}  // namespace quarn_model::features::jsonx
