/*
 * Builds the command rows that connect ink, chart and arrangement command ids to their handlers.
 * Each row carries an id, a label, a menu path, the has_doc condition, a kind, a parameter
 * description and the handler. Nothing is drawn or edited here: the handlers are only named, and
 * their code belongs to the ink, chart_design and arrange modules. Wrappers around some rows name
 * parameters that need different treatment from what the description alone says.
 */
#include "engine/cmd/draw.h"

#include "engine/cmd/draw/arrange.h"
#include "engine/cmd/draw/chart_design.h"
#include "engine/cmd/draw/ink.h"

namespace quarn_engine::cmd::draw {

// Ink: the tools a drawing front end works with, strokes and their
// conversion into shapes.
std::vector<CommandSpec> specs() {
  // The three tool rows are Recorded, while the stroke and its conversion into a shape are
  // Undoable. The stroke row has an empty menu path where the others give a tab and a group. A
  // change to a handler's parameters should be matched in the description text, since that text is
  // what the row says about them.
  return {
      row("draw.pen", "Pen", {"Draw", "Tools"}, {}, has_doc, Kind::Recorded, "{on?: bool, color?: hex, width?: 2}",
          ink::pen),
      row("draw.eraser", "Eraser", {"Draw", "Tools"}, {}, has_doc, Kind::Recorded, "{on?: bool}", ink::eraser),
      row("draw.lasso", "Lasso Select", {"Draw", "Tools"}, {}, has_doc, Kind::Recorded,
          "{} (selects ink by dragging; same as Select Objects)", ink::lasso),
      row("draw.stroke", "Ink Stroke", {}, {}, has_doc, Kind::Undoable,
          "{points: [[x,y],\u2026] in sheet points, color?: hex, width?: 2}", ink::stroke),
      row("draw.inkToShape", "Ink to Shape", {"Draw", "Convert"}, {}, has_doc, Kind::Undoable,
          "{id?} converts an ink stroke (default: the last) into a rectangle, ellipse, triangle or line",
          ink::ink_to_shape),
  };
}

// Chart design, chart formats and the arrangement of drawing objects.
std::vector<CommandSpec> chart_specs() {
  // Parameters named through also_takes are read by the handler but missing from the described
  // list. Bring Forward and Send Backward share one implementation that looks at both toFront and
  // toBack, so each row admits the other's flag. Group runs the align handler, hence align; Rotate
  // looks at flip in order to refuse it with its own message. The kind named in checks_itself is
  // tested by the arrange handlers themselves. Shape Fill serves charts as well: unless kind is
  // shape, it ends in the same format_series handler as Format Selection.
  return {
      whole_numbers(checks_itself(
          row("chart.addElement", "Add Chart Element", {"Chart Design", "Chart Layouts"}, {}, has_doc, Kind::Undoable,
          "{chart?, element: title|legend|dataLabels|dataTable|gridlines|axisTitles|smooth|trendline, on?: bool, "
          "position?: bottom|top|left|right; dataTable: dataTableKeys?: bool, dataTableHorizontalBorder?: bool, "
          "dataTableVerticalBorder?: bool, dataTableOutline?: bool; trendline: series?: index (default all), type?: "
          "linear|exponential|linearForecast|movingAverage|logarithmic|power|polynomial, order?: 2..6, period?: "
          "2..255, forward?, backward?, displayEquation?, displayRSquared?}",
          chart_design::add_element), {"element", "type", "position"}), {"order", "period"}),
      whole_numbers(row("chart.quickLayout", "Quick Layout", {"Chart Design", "Chart Layouts"}, {}, has_doc,
          Kind::Undoable, "{chart?, layout: 1..6}", chart_design::quick_layout), {"layout"}),
      row("chart.changeColors", "Change Colors", {"Chart Design", "Chart Styles"}, {}, has_doc, Kind::Undoable,
          "{chart?, palette: colorful|monochrome|accent1..accent6 | colors: [hex\u2026]}", chart_design::change_colors),
      row("chart.selectData", "Select Data\u2026", {"Chart Design", "Data"}, {}, has_doc, Kind::Undoable,
          "{chart?, range?: \"Sheet1!A1:D7\", byRows?: bool, categories?: \"Sheet1!A2:A7\" (Horizontal (Category) Axis "
          "Labels for every series; \"\" clears), removeSeries?: [index\u2026]}",
          chart_design::select_data),
      unchecked(
          row("chart.changeType", "Change Chart Type\u2026", {"Chart Design", "Type"}, {}, has_doc, Kind::Undoable,
          "{chart?, type, subtype?}", chart_design::change_type)),
      row("chart.move", "Move Chart\u2026", {"Chart Design", "Location"}, {}, has_doc, Kind::Undoable,
          "{chart?, sheet?: name (moves to that sheet), at?: \"B2\"}", chart_design::move_chart),
      row("chart.formatSelection", "Format Selection", {"Format", "Current Selection"}, {}, has_doc, Kind::Undoable,
          "{chart?, series?: index, color?: hex}", chart_design::format_series),
      row("chart.shapeFill", "Shape Fill", {"Format", "Shape Styles"}, {}, has_doc, Kind::Undoable,
          "{chart? | kind: shape, id?, series?, color: hex}", arrange::shape_fill),
      row("chart.shapeOutline", "Shape Outline", {"Format", "Shape Styles"}, {}, has_doc, Kind::Undoable,
          "{kind: shape, id?, color: hex}", arrange::shape_outline),
      also_takes(checks_itself(
          row("arrange.bringForward", "Bring Forward", {"Page Layout", "Arrange"}, {}, has_doc, Kind::Undoable,
          "{kind: chart|image|shape|slicer|equation, id, toFront?: bool}", arrange::bring_forward),
          {"kind"}), {"toBack"}),
      also_takes(checks_itself(
          row("arrange.sendBackward", "Send Backward", {"Page Layout", "Arrange"}, {}, has_doc, Kind::Undoable,
          "{kind: chart|image|shape|slicer|equation, id, toBack?: bool}", arrange::send_backward),
          {"kind"}), {"toFront"}),
      row("arrange.selectionPane", "Selection Pane", {"Page Layout", "Arrange"}, {}, has_doc, Kind::Query,
          "{} \u2192 objects on the sheet in stacking order", arrange::selection_pane),
      checks_itself(row("arrange.align", "Align", {"Page Layout", "Arrange"}, {}, has_doc, Kind::Undoable,
          "{kind: chart|image|shape|slicer|equation, ids: [..], align: left|center|right|top|middle|bottom}",
          arrange::align), {"kind"}),
      also_takes(row("arrange.group", "Group", {"Page Layout", "Arrange"}, {}, has_doc, Kind::Undoable,
          "{kind, ids} (moves objects together: aligns their anchors to the first)", arrange::group), {"align"}),
      also_takes(row("arrange.rotate", "Rotate", {"Page Layout", "Arrange"}, {}, has_doc, Kind::Undoable,
          "{kind: shape, id} (swaps width/height for a 90\u00b0 turn; `flip` is rejected: shapes have no flip state)",
          arrange::rotate), {"flip"}),
  };
}

}  // namespace quarn_engine::cmd::draw
