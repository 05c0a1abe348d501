// Pivot table parts: the input is a pivot table definition, then after a
// NUL byte its cache definition, read from a package as the pivot tables
// of a sheet holding a small table.
#include <string>
#include <string_view>

#include "package.h"
#include "target.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/pivot/read.h"

QUARN_FUZZ_TARGET(pivot) {
  if (size > 65536) return 0;
  namespace xlsx = quarn_xlsx;
  const auto [table, cache] = quarn_fuzz::halves(quarn_fuzz::text(data, size));
  auto bytes = quarn_fuzz::package_of(
      {{"xl/worksheets/_rels/sheet1.xml.rels", quarn_fuzz::rels_part({{"pivotTable", "../pivotTables/pivotTable1.xml"}})},
       {"xl/pivotTables/pivotTable1.xml", std::string(table)},
       {"xl/pivotTables/_rels/pivotTable1.xml.rels",
        quarn_fuzz::rels_part({{"pivotCacheDefinition", "../pivotCache/pivotCacheDefinition1.xml"}})},
       {"xl/pivotCache/pivotCacheDefinition1.xml", std::string(cache)}});
  if (!bytes) return 0;
  auto package = xlsx::Package::open(*bytes);
  if (!package) return 0;
  static const auto workbook =
      xlsx::xml::parse("<workbook xmlns:r=\"r\"><pivotCaches><pivotCache cacheId=\"1\" r:id=\"rId2\"/></pivotCaches>"
                       "</workbook>");
  if (!workbook) return 0;
  const xlsx::Rel rels[] = {{"rId2", "pivotCacheDefinition", "xl/pivotCache/pivotCacheDefinition1.xml", false}};
  xlsx::pivot::CachesIn caches(*workbook, rels);
  xlsx::read::ImportContext ctx(std::move(*package));
  const auto sheet = quarn_fuzz::table_sheet();
  (void)xlsx::pivot::read_pivots(ctx, caches, "xl/worksheets/sheet1.xml", "Sheet1", sheet);
  return 0;
}
