// Number-format codes: parsed and applied to a number, a negative
// number, a date serial, zero and a text, as TEXT applies a code.
#include "core/date.h"
#include "core/value.h"
#include "numfmt/format.h"
#include "target.h"

QUARN_FUZZ_TARGET(numfmt) {
  if (size > 4096) return 0;
  const std::string_view code = quarn_fuzz::text(data, size);
  using quarn_core::Value;
  const Value values[] = {Value::number(1234.5678), Value::number(-0.25), Value::number(45123.75), Value::number(0),
                          Value::text("abc")};
  for (const Value& v : values) (void)quarn_numfmt::text_function(v, code, quarn_core::DateSystem::D1900);
  return 0;
}
