// Drawing parts: the input is a sheet's drawing, then after a NUL byte the
// chart part its rId1 names (rId2 names a picture), read from a package
// into a sheet holding a small table.
#include <string>
#include <string_view>

#include "package.h"
#include "target.h"
#include "xlsx/drawing/drawing.h"
#include "xlsx/ooxml/read.h"

namespace quarn_fuzz::drawing_target {
// A 1x1 PNG picture.
inline constexpr char kPng[] =
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82";
}  // namespace quarn_fuzz::drawing_target

QUARN_FUZZ_TARGET(drawing) {
  if (size > 65536) return 0;
  namespace xlsx = quarn_xlsx;
  const auto [drawing, chart] = quarn_fuzz::halves(quarn_fuzz::text(data, size));
  auto bytes = quarn_fuzz::package_of(
      {{"xl/drawings/drawing1.xml", std::string(drawing)},
       {"xl/drawings/_rels/drawing1.xml.rels",
        quarn_fuzz::rels_part({{"chart", "../charts/chart1.xml"}, {"image", "../media/image1.png"}})},
       {"xl/charts/chart1.xml", std::string(chart)},
       {"xl/media/image1.png", std::string(quarn_fuzz::drawing_target::kPng, sizeof quarn_fuzz::drawing_target::kPng - 1)}});
  if (!bytes) return 0;
  auto package = xlsx::Package::open(*bytes);
  if (!package) return 0;
  xlsx::read::ImportContext ctx(std::move(*package));
  auto sheet = quarn_fuzz::table_sheet();
  (void)xlsx::drawing::read_drawing(ctx, "xl/drawings/drawing1.xml", sheet);
  return 0;
}
