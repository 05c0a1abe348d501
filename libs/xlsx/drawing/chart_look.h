#pragma once
// The look of a chart part that the model does not hold: fills, lines and
// fonts of the chart area, plot area, titles, legend, axes and series, the
// axes' number formats and scales, the colours of single points, the gap
// and angle settings of a plot group. The reader keeps each such element as
// self-contained XML (chart_look::keep); the chart writer puts it back where
// it stood (chart_look::piece) while the model's value it belongs to is
// unchanged, so what the model holds wins.
//
//   chart_look::keep(chart, root, text);          // after read_chart
//   x += chart_look::piece(chart.look, "plot.spPr");

#include <span>
#include <string>
#include <string_view>

#include "model/features/chart.h"
#include "model/workbook.h"
#include "xlsx/parts/read_context.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::chart_look {

// The largest chart part whose look is kept.
inline constexpr std::size_t kTextLimit = 16'777'216;

// Keys: "space.spPr", "space.txPr", "title", "legend", "dispBlanksAs", "plot.spPr";
// "grp.{gapWidth,overlap,firstSliceAng,holeSize,dLbls}" for a plot of one
// group; "x.{…}" and "y.{…}" for the axes, "x2.{…}" and "y2.{…}" for the
// secondary ones (scaling, numFmt,
// majorGridlines, minorGridlines, title, majorTickMark, minorTickMark,
// tickLblPos, spPr, txPr, majorUnit, minorUnit); and
// "ser/{values}/{spPr,marker,dPt,dLbls,explosion}" for the series whose
// values the model holds as `values` (all dPt elements in one piece), and
// "ser/{values}/{tx,cat,val,xVal,yVal,bubbleSize}.cache" for the cached
// points of its data.
void keep(quarn_model::features::Chart& chart, const xml::El& root, std::string_view text);

// A chart part's text with the elements whose absence readers take in
// different ways written out as this program reads them: every flag of
// data labels (showLegendKey, showVal, showCatName, showSerName,
// showPercent, showBubbleSize) off, in a point's own label as its series'
// labels give it; a line or scatter series not smoothed; an axis' major
// tick marks outside and no minor ones. Labels that are deleted and
// elements holding children the format does not list there stay as they
// are; so does damaged text.
std::string explicit_defaults(std::string_view text);

// `keep` over the chart part `part` of the package, and its style and
// colour parts ("part.style", "part.colors": their bytes, which a save
// writes beside the rebuilt chart part).
void keep_from(read::ImportContext& ctx, quarn_model::features::Chart& chart, const xml::El& root, std::string_view part);

// The kept XML of that key and basis, empty when there is none.
std::string piece(const quarn_model::features::ChartLook& look, std::string_view key, std::string_view basis = {});
// The kept XML, else `fallback`.
std::string piece_or(const quarn_model::features::ChartLook& look, std::string_view key, std::string_view basis,
                     std::string fallback);

// The kept cache of a series' data element ("tx", "cat", "val", …) when it
// was taken from the reference `basis` and is a `kind` ("numCache" or
// "strCache"); empty otherwise.
std::string cache(const quarn_model::features::ChartLook* look, std::string_view series_values,
                  std::string_view element, std::string_view basis, std::string_view kind);

// The whole part is kept too ("part", see kept_part), with the chart's
// model value as read (model_basis) for its basis.

// The chart's model value without the id and anchor the drawing gives it.
std::string model_basis(const quarn_model::features::Chart& chart);

// The chart part as it was read, for a chart whose model value is still
// the one read from it: the same text, with the cached points of each
// reference into the workbook taken anew and the pivot source naming
// `file_name`. Empty when the chart has changed, or when the part could
// not be kept (a relationship the writer does not make, such as a picture
// fill; external data and user shapes are left out of it).
std::string kept_part(const quarn_model::features::Chart& chart, const quarn_model::workbook::Workbook& workbook,
                      std::size_t sheet, std::string_view file_name);

// Each plot group's own element is kept as a frame for its series under
// "group/{basis}/{name,head,dLbls,tail,axes}" (its element name, the
// children before the series, its data labels, the children after them,
// the count of its axis ids), where the basis (group_basis) is what the
// model holds of the group: its kind, its axes and its series' values.
std::string group_basis(quarn_model::features::ChartKind kind, bool secondary, std::span<const std::string> values);

// The bases the reader gives: a flag as "1" or "0", a series colour.
std::string flag_basis(bool on);
std::string color_basis(const quarn_model::features::Series& series);

}  // namespace quarn_xlsx::chart_look
