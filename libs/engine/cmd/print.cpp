/*
 * Turns the active workbook into a PDF or into a list of the pages it would fill, and registers
 * these commands along with page setup. Export hands its work to the io module, while print builds
 * the PDF here, returns it as Base64 and also writes it when a path is given. Preview draws
 * nothing: it computes the layouts and describes each page as JSON, weaving chart sheets in among
 * the worksheets by position.
 */
#include "engine/cmd/print.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/addr.h"
#include "core/try.h"
#include "engine/cmd/print/page_setup.h"
#include "engine/io/pdf.h"
#include "engine/io/save.h"
#include "engine/page/pdf.h"
#include "engine/params.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::print {

using quarn_model::Workbook;

namespace {

// An empty path counts as none, so no write to a nameless file is tried.
std::optional<std::string> path_param(const Json& params) {
  auto path = params::str_param(params, "path");
  if (path && path->empty()) path.reset();
  return path;
}

// file.exportPdf: the PDF written to `path`, or returned as Base64.
Result<Json> export_pdf(Session& session, const Json& params) {
  return io::export_pdf(session.active_doc(), params, path_param(params));
}

Result<Json> print(Session& session, const Json& params) {
  pagination::LeftOut left_out;
  const auto path = path_param(params);
  // The target is checked before the PDF is built, so a refused path costs no layout or drawing
  // work.
  if (path) QUARN_TRY(io::check_target(*path));
  // `left_out` is handed over to be filled during the build and goes on to pdf_result, so it has
  // to outlive both calls.
  auto pdf = page::build_pdf(session.active_doc(), params, "file.print", &left_out);
  QUARN_TRY(pdf);
  Json out = page::pdf_result(pdf->second, pdf->first.size(), *session.active_doc()->workbook, left_out);
  out["base64"] = io::base64_encode(pdf->first);
  if (path) {
    // A failed write makes the whole command fail, and the Base64 already in `out` is dropped with
    // it.
    if (auto written = io::write_file(*path, pdf->first); !written) return std::unexpected(std::move(written.error()));
    out["path"] = *path;
  }
  return out;
}

Result<Json> print_preview(Session& session, const Json& params) {
  const DocState* d = session.active_doc();
  if (!d || !d->workbook) return std::unexpected(EngineError::no_workbook());
  auto options = pagination::PrintOptions::from_params(params, "file.printPreview", *d->workbook);
  QUARN_TRY(options);
  const Workbook& wb = *d->workbook;
  Json list = Json::array();
  // Chart sheets stand among the worksheets as on paper, one page each.
  const std::vector<page::ChartSheet> charts = page::chart_pages(wb, *options);
  // This cursor is shared by all calls of the lambda below, so each chart sheet is listed once
  // however many layouts follow.
  std::size_t next_chart = 0;
  // Lists the chart sheets not yet listed whose position is at or before `sheet`. With charts at 0
  // and 2, the first comes before sheet 0 and the second before sheet 2. The loop stops at the
  // first later position, so it relies on `charts` being in ascending order.
  const auto chart_pages_before = [&](std::size_t sheet) {
    for (; next_chart < charts.size() && charts[next_chart].position <= sheet; ++next_chart) {
      const page::ChartSheet& cs = charts[next_chart];
      const pagination::SheetLayout frame = pagination::page_frame(cs.print);
      // The size is read before the push, which makes page numbers start at 1 and run on across
      // charts and worksheets.
      list.push_back(Json{{"page", list.size() + 1},
                          {"sheet", cs.name},
                          {"chart", true},
                          {"paper", cs.print.paper},
                          {"orientation", cs.print.orientation == quarn_model::features::Orientation::Landscape
                                              ? "landscape"
                                              : "portrait"},
                          {"width", static_cast<double>(frame.page_width)},
                          {"height", static_cast<double>(frame.page_height)}});
    }
  };
  for (const pagination::SheetLayout& l : pagination::layouts(wb, *options)) {
    chart_pages_before(l.sheet);
    // Each page is a pair of indices, one into the row bands and one into the column bands, taken
    // in the layout's own order.
    for (const auto& [ri, ci] : l.pages) {
      const pagination::Band& r = l.row_bands[ri];
      const pagination::Band& c = l.col_bands[ci];
      // Bands are zero-based with both ends included, so rows {0, 39} show as "1:40". The scale is
      // a percentage rounded to one decimal: 0.8567 gives 856.7, rounds to 857 and shows as 85.7.
      list.push_back(Json{
          {"page", list.size() + 1},
          {"sheet", wb.sheet(l.sheet)->name},
          {"range", quarn_core::RangeRef{{r.first, c.first}, {r.second, c.second}}.a1()},
          {"rows", fmt::format("{}:{}", r.first + 1, r.second + 1)},
          {"columns", quarn_core::addr::col_to_letters(c.first) + ":" + quarn_core::addr::col_to_letters(c.second)},
          {"scale", static_cast<double>(std::round(l.scale * 1000.0f) / 10.0f)},
          {"paper", l.settings.paper},
          {"orientation",
           l.settings.orientation == quarn_model::features::Orientation::Landscape ? "landscape" : "portrait"},
          {"pageOrder", quarn_model::features::name(l.settings.page_order)},
          {"width", static_cast<double>(l.page_width)},
          {"height", static_cast<double>(l.page_height)},
      });
    }
  }
  // The largest possible position flushes the charts that stand after the last sheet laid out, or
  // all of them when no sheet has a layout.
  chart_pages_before(std::numeric_limits<std::size_t>::max());
  const Json* page = params::member(params, "page");
  // Only a non-negative integer picks a page; text, fractions and negative numbers fall through to
  // the full list.
  if (page && (page->is_number_unsigned() || (page->is_number_integer() && page->get<long long>() >= 0))) {
    // Page 0 is read as page 1. With an empty list even page 1 is out of range and gives the
    // error.
    const std::size_t p = std::max<std::size_t>(page->get<std::size_t>(), 1);
    if (p > list.size()) return std::unexpected(bad("file.printPreview", fmt::format("there are only {} pages", list.size())));
    // `pages` stays the total count here, and the single entry stands under `page` where the full
    // answer has `pageList`.
    return Json{{"pages", list.size()}, {"page", list[p - 1]}};
  }
  return Json{{"pages", list.size()}, {"pageList", std::move(list)}};
}

}  // namespace

// The help texts spell out the parameters and results of the handlers above, so they need to
// change together. Preview only reads and is therefore a Query.
std::vector<CommandSpec> specs() {
  return {
      row("file.exportPdf", "Export as PDF", {"File", "Export"}, {}, has_doc, Kind::Recorded,
          "{path?, sheets?: active|all, range?: \"A1:F40\" (active sheet), fitToPage?: bool} \u2192 {pages, bytes, "
          "path} or {pages, bytes, base64} when no path. Honours each sheet's Page Setup.",
          export_pdf),
      row("file.print", "Print\u2026", {"File"}, "Cmd+P", has_doc, Kind::Recorded,
          "{path?, sheets?: active|all, range?, fitToPage?: bool} \u2192 {pages, bytes, base64} \u2014 the PDF the UI "
          "hands to the system print dialog",
          print),
      row("file.printPreview", "Print Preview", {"File"}, {}, has_doc, Kind::Query,
          "{page? (1-based), sheets?: active|all, range?, fitToPage?} \u2192 {pages, pageList: [{page, sheet, range, "
          "rows, columns, scale, paper, orientation, pageOrder, width, height}]} in print order",
          print_preview),
      row("pageLayout.pageSetup", "Page Setup\u2026", {"Page Layout", "Page Setup"}, {}, has_doc, Kind::Undoable, "",
          page_setup),
  };
}

}  // namespace quarn_engine::cmd::print
