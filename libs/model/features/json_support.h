#pragma once
// Small JSON helpers shared by the feature records.

#include <cstdint>
#include <string_view>

#include "core/json.h"

namespace quarn_model::features::jsonx {

// A 32-bit float field: any JSON number, kept as the nearest float. Numbers
// beyond the float range are refused, since an infinity would be written as
// null and the document could no longer be read back.
struct FiniteF32 {
  static quarn_core::json::Result<float> read(quarn_core::json::Reader& r);
  static void write(quarn_core::json::Writer& w, float v) { w.f32(v); }
};

// Fails with "invalid type: unit variant, expected struct variant {name}"
// for a data variant given as a bare string.
quarn_core::json::Error bare_struct_variant(quarn_core::json::Reader& r);

}  // namespace quarn_model::features::jsonx
