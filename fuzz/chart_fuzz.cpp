// Chart parts: the part's tree read as a chart.
#include <string_view>

#include "target.h"
#include "xlsx/drawing/chart.h"
#include "xlsx/xml/xml.h"

QUARN_FUZZ_TARGET(chart) {
  if (size > 65536) return 0;
  auto root = quarn_xlsx::xml::parse(quarn_fuzz::text(data, size));
  if (root) (void)quarn_xlsx::chart::read_chart(*root);
  return 0;
}
