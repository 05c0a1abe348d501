// XLSB packages and their binary records.
#include <string_view>

#include "target.h"
#include "xlsx/xlsb/xlsb.h"

QUARN_FUZZ_TARGET(xlsb) {
  if (size > 262144) return 0;
  (void)quarn_xlsx::xlsb::read_xlsb(quarn_fuzz::text(data, size));
  return 0;
}
