// TeX equations: parsed, and laid out as an equation is drawn.
#include <string_view>

#include "math/layout.h"
#include "math/tex.h"
#include "target.h"

QUARN_FUZZ_TARGET(tex) {
  if (size > 16384) return 0;
  const std::string_view source = quarn_fuzz::text(data, size);
  (void)quarn_math::tex::parse(source);
  (void)quarn_math::layout(source);
  return 0;
}
