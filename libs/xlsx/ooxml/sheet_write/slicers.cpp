// The slicers of a sheet: one slicer part listing them, and one cache part
// per slicer naming its table and column, for the workbook to list.

#include <algorithm>

#include <fmt/format.h>

#include "core/unicode.h"
#include "model/features/slicer.h"
#include "xlsx/ooxml/sheet_write/parts.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::sheet_write::parts {
namespace {

namespace uni = quarn_core::unicode;

using write::kX14Ns;
using write::kX15Ns;
// Bound to the mc prefix on the root of both parts, which lets them carry mc:Ignorable="x": a
// reader that does not know the x namespace may then skip what uses it.
constexpr std::string_view kMcNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::string_view kSlicerType = "application/vnd.ms-excel.slicer+xml";
constexpr std::string_view kSlicerCacheType = "application/vnd.ms-excel.slicerCache+xml";
constexpr std::string_view kSlicerRel = "http://schemas.microsoft.com/office/2007/relationships/slicer";
// One button row, as the desktop program draws it.
constexpr std::uint32_t kRowHeightEmu = 241300;

// The comparison key for slicer and cache names. Only ASCII letters are folded, and the workbook's
// defined names are put in the set through the same fold, so "Slicer_City" and "slicer_city" count
// as one name.
std::string lower(const std::string& s) { return uni::ascii_lower(s); }

// The doubled braces around the uri are the format string's escape and come out as single ones.
// The name and source go through esc_attr, while the table id and column are plain numbers.
std::string cache_xml(const SlicerOut& s) {
  return fmt::format(
      R"({}<slicerCacheDefinition xmlns="{}" xmlns:mc="{}" mc:Ignorable="x" xmlns:x="{}" name="{}" sourceName="{}"><extLst><x:ext uri="{{2F2917AC-EB37-4324-AD4E-5DD8C200BD13}}" xmlns:x15="{}"><x15:tableSlicerCache tableId="{}" column="{}"/></x:ext></extLst></slicerCacheDefinition>)",
      write::kXmlDecl, kX14Ns, kMcNs, write::kMainNs, xml::esc_attr(s.cache), xml::esc_attr(s.source), kX15Ns,
      s.table_id, s.column);
}

}  // namespace

// The result points into `sheet.slicers`, so the sheet must outlive the plan and stay unchanged
// until write_slicers has run. `first_table_id` has to be the id write_tables gives the first of
// `tables`, since the others are counted up from it. A slicer whose table or column is not found
// gets no entry.
std::vector<SlicerOut> plan_slicers(const Workbook& workbook, const Sheet& sheet,
                                    std::span<const std::pair<Table, std::vector<std::string>>> tables,
                                    std::uint32_t first_table_id, write::Out& out) {
  std::vector<SlicerOut> plan;
  if (sheet.slicers.empty()) return plan;
  // Cache names stand as defined names beside the workbook's own.
  if (out.slicers == 0)
    for (const auto& n : workbook.names) out.slicer_names.seen.insert(lower(n.name));
  for (const auto& slicer : sheet.slicers) {
    for (std::size_t j = 0; j < tables.size(); ++j) {
      const auto& [table, names] = tables[j];
      // The first table whose name matches, ASCII case aside, settles the slicer: each path below
      // ends in a break, so a slicer is planned at most once.
      if (!uni::eq_ignore_ascii_case(table.name, slicer.table)) continue;
      const auto column = table.column_index(slicer.column);
      if (!column || *column >= names.size()) break;
      SlicerOut s;
      s.slicer = &slicer;
      const std::string shown = slicer.caption.empty() ? names[*column] : slicer.caption;
      // Slicer names and cache names are drawn from one set, so a slicer also keeps clear of the
      // cache names and defined names already in it.
      s.name = unique_name(shown, out.slicer_names, lower);
      // table_name turns characters a name cannot hold into "_": the column "Unit Price" gives
      // "Slicer_Unit_Price".
      s.cache = unique_name("Slicer_" + table_name(names[*column]), out.slicer_names, lower);
      // `j` is the table's place in the span: with a first id of 4, the third table has id 6.
      s.table_id = first_table_id + static_cast<std::uint32_t>(j);
      s.source = names[*column];
      // The file counts columns from 1, so index 0 is written as 1.
      s.column = static_cast<std::uint32_t>(*column + 1);
      plan.push_back(std::move(s));
      break;
    }
  }
  return plan;
}

// Returns the extension element for the worksheet, or nothing, and adds no part, when there are no
// slicers. It has to run before the workbook part is put together, because list_slicer_caches
// reads the numbers and names collected in `out.slicer_caches`.
std::string write_slicers(std::span<const SlicerOut> slicers, write::Out& out, write::Rels& rels) {
  if (slicers.empty()) return {};
  std::string x(write::kXmlDecl);
  x += fmt::format(R"(<slicers xmlns="{}" xmlns:mc="{}" mc:Ignorable="x" xmlns:x="{}">)", kX14Ns, kMcNs,
                   write::kMainNs);
  for (const SlicerOut& s : slicers) {
    x += fmt::format(R"(<slicer name="{}" cache="{}" caption="{}")", xml::esc_attr(s.name), xml::esc_attr(s.cache),
                     xml::esc_attr(s.slicer->caption));
    // One column is the default and is left out. 0 is raised to 1 and so left out too, and 30000
    // is written as 20000.
    if (const auto n = std::clamp<std::uint32_t>(s.slicer->columns, 1, 20'000); n != 1)
      x += fmt::format(R"( columnCount="{}")", n);
    x += fmt::format(R"( rowHeight="{}"/>)", kRowHeightEmu);
    const std::uint32_t c = free_number(out, out.slicer_cache_parts, {"xl/slicerCaches/slicerCache{}.xml"});
    out.part(fmt::format("xl/slicerCaches/slicerCache{}.xml", c), kSlicerCacheType, cache_xml(s));
    out.slicer_caches.emplace_back(c, s.cache);
  }
  x += "</slicers>";
  const std::uint32_t n = free_number(out, out.slicers, {"xl/slicers/slicer{}.xml"});
  out.part(fmt::format("xl/slicers/slicer{}.xml", n), kSlicerType, std::move(x));
  // The target is relative to the worksheet's folder, hence the "../". The element below binds x14
  // and x15 itself but uses the r prefix, which the worksheet's root must declare.
  const std::string id = rels.add_uri(kSlicerRel, fmt::format("../slicers/slicer{}.xml", n));
  return fmt::format(
      R"(<ext uri="{{3A4CF648-6AED-40f4-86FF-DC5316D8AED3}}" xmlns:x15="{}"><x14:slicerList xmlns:x14="{}"><x14:slicer r:id="{}"/></x14:slicerList></ext>)",
      kX15Ns, kX14Ns, id);
}

}  // namespace quarn_xlsx::sheet_write::parts
