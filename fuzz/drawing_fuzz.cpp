// Drawing parts: the input is a sheet's drawing, then after a NUL byte the
// chart part its rId1 names (rId2 names a picture), read in a one-sheet
// package.
#include <string>
#include <string_view>

#include "package.h"
#include "target.h"
#include "xlsx/ooxml/read.h"

namespace quarn_fuzz::drawing_target {
// A 1x1 PNG picture.
inline constexpr std::string_view kPng{
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
    "c\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82",
    67};
}  // namespace quarn_fuzz::drawing_target

QUARN_FUZZ_TARGET(drawing) {
  if (size > 65536) return 0;
  const auto [drawing, chart] = quarn_fuzz::halves(quarn_fuzz::text(data, size));
  const auto package = quarn_fuzz::one_sheet_package(
      quarn_fuzz::table_sheet("<drawing r:id=\"rId1\"/>"), {}, "",
      {{"xl/worksheets/_rels/sheet1.xml.rels", quarn_fuzz::rels_part({{"drawing", "../drawings/drawing1.xml"}})},
       {"xl/drawings/drawing1.xml", std::string(drawing)},
       {"xl/drawings/_rels/drawing1.xml.rels",
        quarn_fuzz::rels_part({{"chart", "../charts/chart1.xml"}, {"image", "../media/image1.png"}})},
       {"xl/charts/chart1.xml", std::string(chart)},
       {"xl/media/image1.png", std::string(quarn_fuzz::drawing_target::kPng)}});
  if (package) (void)quarn_xlsx::read::read_xlsx(*package, nullptr);
  return 0;
}
