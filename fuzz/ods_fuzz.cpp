// ODS packages.
#include <string_view>

#include "target.h"
#include "xlsx/ods/ods.h"

// Hands inputs of up to 256 KiB to the reader, ignoring its result.
QUARN_FUZZ_TARGET(ods) {
  if (size > 262144) return 0;
  (void)quarn_xlsx::ods::read_ods(quarn_fuzz::text(data, size));
  return 0;
}
