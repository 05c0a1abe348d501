// Compound files and the BIFF8 workbook inside them.
#include <string_view>

#include "target.h"
#include "xlsx/container/cfb.h"
#include "xlsx/xls/xls.h"

QUARN_FUZZ_TARGET(xls) {
  // Inputs over 256 KiB are skipped, which bounds one run; every reader below gets the same bytes,
  // whatever the one before it returned.
  if (size > 262144) return 0;
  const std::string_view bytes = quarn_fuzz::text(data, size);
  (void)quarn_xlsx::cfb::directory_names(bytes);
  (void)quarn_xlsx::cfb::is_encrypted(bytes);
  (void)quarn_xlsx::xls::old_biff_version(bytes);
  (void)quarn_xlsx::xls::read_xls(bytes);
  return 0;
}
