// Pivot table parts: the input is a pivot table definition, then after a
// NUL byte its cache definition, read in a one-sheet package over a small
// table.
#include <string>
#include <string_view>

#include "package.h"
#include "target.h"
#include "xlsx/ooxml/read.h"

QUARN_FUZZ_TARGET(pivot) {
  if (size > 65536) return 0;
  const auto [table, cache] = quarn_fuzz::halves(quarn_fuzz::text(data, size));
  const auto package = quarn_fuzz::one_sheet_package(
      quarn_fuzz::table_sheet(""), {{"pivotCacheDefinition", "pivotCache/pivotCacheDefinition1.xml"}},
      "<pivotCaches><pivotCache cacheId=\"1\" r:id=\"rId2\"/></pivotCaches>",
      {{"xl/worksheets/_rels/sheet1.xml.rels", quarn_fuzz::rels_part({{"pivotTable", "../pivotTables/pivotTable1.xml"}})},
       {"xl/pivotTables/pivotTable1.xml", std::string(table)},
       {"xl/pivotTables/_rels/pivotTable1.xml.rels",
        quarn_fuzz::rels_part({{"pivotCacheDefinition", "../pivotCache/pivotCacheDefinition1.xml"}})},
       {"xl/pivotCache/pivotCacheDefinition1.xml", std::string(cache)}});
  if (package) (void)quarn_xlsx::read::read_xlsx(*package, nullptr);
  return 0;
}
