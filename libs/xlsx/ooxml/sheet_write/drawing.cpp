// The drawing of a sheet: media images, chart parts and the drawing part
// that places them, numbered across the package.

#include <fmt/format.h>

#include "xlsx/drawing/chart_write.h"
#include "xlsx/drawing/chartex.h"
#include "xlsx/drawing/drawing.h"
#include "xlsx/drawing/drawing_write.h"
#include "xlsx/ooxml/sheet_write/parts.h"
#include "core/unicode.h"

namespace quarn_xlsx::sheet_write::parts {
namespace {

// Builds the parts behind a sheet's drawing and hands back the element that ties them to the
// sheet. Images, charts and shapes are first turned into a list of objects, each with the
// relationship ids it needs, and only then is the drawing XML written from that list. Two
// relationship sets are in play: the caller's, which gains the link to the drawing, and a local
// one for what the drawing itself points at. Part numbers come from counters and a set of claimed
// names shared through the output object, so sheets written to the same output continue one
// numbering.
constexpr std::string_view kDrawingType = "application/vnd.openxmlformats-officedocument.drawing+xml";
constexpr std::string_view kChartType = "application/vnd.openxmlformats-officedocument.drawingml.chart+xml";
constexpr std::string_view kChartExType = "application/vnd.ms-office.chartex+xml";
constexpr std::string_view kChartStyleType = "application/vnd.ms-office.chartstyle+xml";
constexpr std::string_view kChartColorsType = "application/vnd.ms-office.chartcolorstyle+xml";
constexpr std::string_view kChartStyleRel = "http://schemas.microsoft.com/office/2011/relationships/chartStyle";
constexpr std::string_view kChartColorsRel = "http://schemas.microsoft.com/office/2011/relationships/chartColorStyle";
constexpr std::string_view kChartExRel = "http://schemas.microsoft.com/office/2014/relationships/chartEx";

// The relationship of an object's link: a place in the workbook as its
// "#" target, anything else as an outside address; empty without a link.
std::string link_rel(const std::optional<std::string>& link, write::Rels& rels) {
  // An empty id means no relationship was added, for a missing link and for an empty string alike.
  if (!link || link->empty()) return {};
  // The "#" stays in the target, so "#Sheet2!A1" is added as it stands.
  return link->starts_with('#') ? rels.add("hyperlink", *link) : rels.add_external("hyperlink", *link);
}

}  // namespace

// Steps the counter until no pattern filled with the number is claimed, then claims them all. With
// the counter at 2 and "xl/charts/style3.xml" claimed, 3 is passed over and 4 is returned if its
// names are free. Names are compared and stored in lower case, so a difference in case alone still
// counts as a clash.
std::uint32_t free_number(write::Out& out, std::uint32_t& counter, std::initializer_list<std::string_view> patterns) {
  for (;;) {
    const std::uint32_t n = ++counter;
    bool taken = false;
    for (std::string_view p : patterns)
      taken = taken || out.kept.claimed.contains(quarn_core::unicode::ascii_lower(fmt::format(fmt::runtime(p), n)));
    // The limit test ends the search at the largest number, before the counter could wrap to 0 and
    // loop on.
    if (taken && n != UINT32_MAX) continue;
    for (std::string_view p : patterns)
      out.kept.claimed.insert(quarn_core::unicode::ascii_lower(fmt::format(fmt::runtime(p), n)));
    return n;
  }
}

// Returns the drawing element for the sheet's XML, or an empty string when there is nothing to
// draw. The index must name an existing, non-null sheet.
std::string write_drawing(const Workbook& workbook, std::size_t index, write::Out& out, write::Rels& rels,
                          std::span<const SlicerOut> slicers) {
  const Sheet& sheet = *workbook.sheets[index];
  // A slicer whose table is not written has no frame either. The drawing's
  // kept objects stay when the model's are gone.
  const bool kept_objects = sheet.preserved && !sheet.preserved->drawing_objects.empty();
  // Leaving here, before a number is taken, keeps an empty sheet from using up a drawing number.
  if (sheet.images.empty() && sheet.charts.empty() && sheet.shapes.empty() && slicers.empty() && !kept_objects) return {};
  const std::uint32_t n = free_number(out, out.drawings, {"xl/drawings/drawing{}.xml"});
  write::Rels drels;
  std::vector<drawing::Obj> objects;

  for (const auto& img : sheet.images) {
    const auto bytes = img.bytes();
    const bool linked = img.source && !img.source->empty();
    // An image needs embedded bytes or an outside source; with neither there is nothing to point
    // at. With both, it gets two relationships.
    if (bytes.empty() && !linked) continue;
    std::string rel;
    if (!bytes.empty()) {
      const std::string_view ext = drawing::image_ext(img.mime, bytes);
      // The content type is registered for the same extension the media file is stored under, so
      // the two agree.
      out.default_type(ext, drawing::image_content_type(ext));
      const std::string file = out.image_part(ext, std::string(bytes.begin(), bytes.end()));
      rel = drels.add("image", "../media/" + file);
    }
    std::string source = linked ? drels.add_external("image", *img.source) : std::string();
    objects.push_back({&img, nullptr, nullptr, std::move(rel), link_rel(img.link, drels), std::move(source)});
  }
  for (const auto& chart : sheet.charts) {
    // One number covers all four names, whichever kind of chart follows, so a chart's style and
    // colour parts share its number. A plain chart followed by an extended one can give chart1.xml
    // and chartEx2.xml.
    const std::uint32_t c = free_number(
        out, out.charts, {"xl/charts/chart{}.xml", "xl/charts/chartEx{}.xml", "xl/charts/style{}.xml", "xl/charts/colors{}.xml"});
    std::string rel;
    if (quarn_model::features::is_extended(chart.kind)) {
      out.part(fmt::format("xl/charts/chartEx{}.xml", c), kChartExType,
               chartex::write_chartex(workbook, index, chart, out.chart_formulas));
      out.part(fmt::format("xl/charts/style{}.xml", c), kChartStyleType, chartex::style_xml());
      out.part(fmt::format("xl/charts/colors{}.xml", c), kChartColorsType, chartex::colors_xml());
      write::Rels crels;
      // Targets are relative to the part that owns them: a bare name here, since both lie in
      // xl/charts, but "../charts/" from the drawing.
      crels.add_uri(kChartStyleRel, fmt::format("style{}.xml", c));
      crels.add_uri(kChartColorsRel, fmt::format("colors{}.xml", c));
      out.part(fmt::format("xl/charts/_rels/chartEx{}.xml.rels", c), std::nullopt, crels.xml());
      rel = drels.add_uri(kChartExRel, fmt::format("../charts/chartEx{}.xml", c));
    } else {
      out.part(fmt::format("xl/charts/chart{}.xml", c), kChartType,
               chart::write_chart(workbook, index, chart, out.file_name));
      // The style and colour parts the chart came with go beside it.
      write::Rels crels;
      if (const auto* style = chart.look.find("part.style")) {
        out.part(fmt::format("xl/charts/style{}.xml", c), kChartStyleType, style->xml);
        crels.add_uri(kChartStyleRel, fmt::format("style{}.xml", c));
      }
      if (const auto* colors = chart.look.find("part.colors")) {
        out.part(fmt::format("xl/charts/colors{}.xml", c), kChartColorsType, colors->xml);
        crels.add_uri(kChartColorsRel, fmt::format("colors{}.xml", c));
      }
      // With neither a style nor a colour part there are no relationships, and no rels part is
      // written.
      if (!crels.empty()) out.part(fmt::format("xl/charts/_rels/chart{}.xml.rels", c), std::nullopt, crels.xml());
      rel = drels.add("chart", fmt::format("../charts/chart{}.xml", c));
    }
    objects.push_back({nullptr, &chart, nullptr, std::move(rel), {}, {}});
  }
  // A shape has no part of its own; the drawing XML holds it, and only its link can need a
  // relationship.
  for (const auto& shape : sheet.shapes) objects.push_back({nullptr, nullptr, &shape, {}, link_rel(shape.link, drels), {}});
  std::vector<drawing::SlicerFrame> frames;
  // The frame points at the slicer's own anchor, so the slicer must be non-null and outlive the
  // write below.
  for (const auto& s : slicers) frames.push_back({&s.slicer->anchor, s.name});

  // Comes after the loops because the XML refers to the relationship ids they collected.
  out.part(fmt::format("xl/drawings/drawing{}.xml", n), kDrawingType,
           drawing::write_drawing(sheet, workbook.theme, objects, frames));
  if (!drels.empty()) out.part(fmt::format("xl/drawings/_rels/drawing{}.xml.rels", n), std::nullopt, drels.xml());
  // This goes into the sheet's relationships, not the drawing's, as the returned element's r:id is
  // looked up there.
  const std::string id = rels.add("drawing", fmt::format("../drawings/drawing{}.xml", n));
  return fmt::format(R"(<drawing r:id="{}"/>)", id);
}

}  // namespace quarn_xlsx::sheet_write::parts
