#pragma once
// A print request cut into pages: which sheets print, what area of each,
// the page geometry from the sheet's page setup, the print scale (fixed or
// fitted) and the runs of rows and columns of every page, in page order.
// Sheet sizes are pixels at 100% zoom; page sizes are points; a pixel
// prints as 0.75 point times the scale. Only reads the workbook.
//
//   auto opts = PrintOptions::from_params(params, "file.exportPdf");
//   for (const SheetLayout& l : pagination::layouts(wb, *opts)) ... l.pages ...

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "engine/command.h"
#include "model/features/page_setup.h"

namespace quarn_model {
namespace sheet {
class Sheet;
}
namespace workbook {
class Workbook;
}
}  // namespace quarn_model

namespace quarn_engine::pagination {

using quarn_core::RangeRef;
using quarn_model::features::PrintSettings;

// One request prints at most this many pages; a sheet is cut into at most
// this many bands each way.
inline constexpr std::size_t kMaxPages = 2000;
inline constexpr std::size_t kMaxBands = 2000;
inline constexpr std::uint32_t kMaxTitleLines = 500;

struct PrintOptions {
  std::optional<RangeRef> range;  // on `range_sheet`, else on the active sheet
  // The sheet the range's text names, when it names one.
  std::optional<std::size_t> range_sheet;
  bool all_sheets = false;
  std::optional<bool> fit_to_page;

  // Reads `sheets`, `range` and `fitToPage`; `command` names errors. A
  // range naming a sheet prints that sheet of `wb`, and a name no sheet has
  // is refused: "no sheet named `{}`".
  static Result<PrintOptions> from_params(const Json& params, std::string_view command,
                                          const quarn_model::workbook::Workbook& wb);
  // The sheet `range` prints on.
  std::size_t range_target(const quarn_model::workbook::Workbook& wb) const;
};

using Band = std::pair<std::uint32_t, std::uint32_t>;  // first, last (inclusive)

struct SheetLayout {
  PrintSettings settings;
  std::vector<Band> row_bands;
  std::vector<Band> col_bands;
  std::vector<std::pair<std::size_t, std::size_t>> pages;  // (row band, column band) in print order
  std::size_t sheet = 0;
  float margins[4] = {0, 0, 0, 0};  // left, right, top, bottom in points
  float header_margin = 0, footer_margin = 0;
  RangeRef range;
  // The titles that repeat: those of the page setup, less the lines that
  // left no room beside them for a line of the sheet's own (then `_cut`).
  std::optional<Band> title_rows, title_cols;
  bool title_rows_cut = false, title_cols_cut = false;
  float page_width = 612, page_height = 792;
  float scale = 1;
  // Printed pixels a sheet pixel across (default_digit_scale).
  float col_scale = 1;
  float heading_width = 0, heading_height = 0;  // pixels
  bool honour_breaks = true;
  // The pages of the grid of bands that print (those holding something,
  // where empty pages are skipped), before the page budget cut `pages`; the
  // grid position, in print order, of the first page a cap kept out; and
  // whether the band cap stopped a direction before the range's end.
  std::size_t grid_pages = 0;
  std::size_t cut_at = kNoCut;
  bool rows_capped = false, cols_capped = false;
  static constexpr std::size_t kNoCut = static_cast<std::size_t>(-1);
};

// What a request's caps left unprinted: pages past the page budget and
// lines past the band cap, as areas of their sheets in print order.
struct LeftOut {
  std::size_t pages = 0;
  std::vector<std::pair<std::size_t, RangeRef>> areas;  // sheet index, area
  // Scripts whose characters printed as "?" because no font shows them.
  std::set<std::string> scripts;
  // Print titles too large for the page, cut to what fits beside a line of
  // the sheet's own: the sheet, whether rows (else columns), what repeats.
  struct CutTitles {
    std::size_t sheet = 0;
    bool rows = true;
    std::optional<Band> kept;
    friend bool operator==(const CutTitles&, const CutTitles&) = default;
  };
  std::vector<CutTitles> cut_titles;
  // Pictures that could not be drawn, a frame printed in their place: the
  // sheet and the picture's place in its list, in sheet order.
  std::vector<std::pair<std::size_t, std::size_t>> undrawn_pictures;
  bool empty() const { return pages == 0 && areas.empty(); }
};

// The paper's portrait size in points, by a loosely written name
// ("A-4", "B4 (ISO)"); none for a name not in the table.
std::optional<std::pair<float, float>> known_paper(std::string_view name);
// The page a page setup gives, before anything is laid on it: the paper
// (Letter for a name the table does not know) in its orientation, the page
// margins in points, shrunk to leave an inch of room each way, the header
// and footer margins, and the settings themselves; scale 1, no pages.
SheetLayout page_frame(const PrintSettings& settings);
// The sheet's merged areas, each once however often the sheet lists it,
// in row and then column order of their corners.
std::vector<RangeRef> distinct_merges(const quarn_model::sheet::Sheet& sheet);
// What a sheet prints without a range: its print area (the first area of
// several), else the cells that
// put something on paper (a value, a formula, a fill or a border; tables,
// merged areas and spills) widened by its objects; none when there is
// nothing at all.
std::optional<RangeRef> print_range(const quarn_model::workbook::Workbook& wb, const quarn_model::sheet::Sheet& sheet);
// Summed pixel size of lines first..last (hidden ones 0); 0 when last < first.
// Columns are measured in the sheet's pixels unless `unit` scales them.
float seg_size(const quarn_model::sheet::Sheet& sheet, std::uint32_t first, std::uint32_t last, bool rows,
               float unit = 1);
// Column widths are counts of the workbook's default font's digit, which
// the sheet holds as 7 pixels (Calibri at 11 points): the printed width of a
// sheet pixel for the default font's own digit, its advance in whole pixels
// over 7 (8/7 for Verdana at 10 points).
float default_digit_scale(const quarn_model::workbook::Workbook& wb);
// The runs printed on a page whose own band is first..last: the titles
// above (or left of) it, then the band.
std::vector<Band> segments(const std::optional<Band>& titles, std::uint32_t first, std::uint32_t last);
// Cuts the layout's range into bands and lists its pages; with `occupied`
// (one flag per row band × column band, row-major) the pages not flagged are
// skipped.
void paginate(const quarn_model::sheet::Sheet& sheet, SheetLayout& layout, bool honour_breaks,
              const std::vector<bool>* occupied = nullptr);
// Which pages of the layout's grid hold something: a cell that puts
// something on paper, a table, a merged area, a spill or an object.
std::vector<bool> occupied_pages(const quarn_model::workbook::Workbook& wb, const quarn_model::sheet::Sheet& sheet,
                                 const SheetLayout& layout);
std::optional<SheetLayout> layout_sheet(const quarn_model::workbook::Workbook& wb, std::size_t sheet,
                                        const PrintOptions& options, const std::optional<RangeRef>& range);
// The whole pagination of a request, in workbook order, a layout for each
// area of a print area of several; with `left_out`, what the caps kept from
// printing (sheets past the budget included).
std::vector<SheetLayout> layouts(const quarn_model::workbook::Workbook& wb, const PrintOptions& options,
                                 LeftOut* left_out = nullptr);

}  // namespace quarn_engine::pagination
