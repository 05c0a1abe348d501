/*
 * Turns a print request into PDF bytes and a JSON report of the outcome. build_pdf runs the chain:
 * print_job reads the options and gathers layouts and chart sheets, render_pdf makes the document,
 * and draw_pages fills it before finish() yields the file. One LeftOut travels along and is filled
 * in two stages, by pagination with what its caps dropped and by draw_pages with missing scripts
 * and undrawn pictures, so pdf_result belongs after drawing. Page counters, the picture cache,
 * printed blocks and pending links carry over from page to page.
 */
#include "engine/page/pdf.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/cf.h"
#include "engine/page/draw.h"
#include "engine/page/header_footer.h"
#include "engine/page/objects.h"
#include "engine/page/pictures.h"
#include "engine/session.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "pdf/document.h"

namespace quarn_engine::page {

using quarn_model::Sheet;
using quarn_model::Workbook;

namespace {

// At most this many left-out areas are named in the warning.
constexpr std::size_t kNamedAreas = 8;

// The warning for print titles cut to fit the page.
std::string cut_titles_warning(const Workbook& wb, const pagination::LeftOut::CutTitles& cut) {
  const Sheet* s = wb.sheet(cut.sheet);
  const std::string sheet = s ? quarn_core::addr::quote_sheet(s->name) : std::string();
  // Bands hold zero-based indices, so row 0 is named "1"; columns are named by letters.
  const auto line = [&](std::uint32_t i) {
    return cut.rows ? std::to_string(i + 1) : quarn_core::addr::col_to_letters(i);
  };
  // Both ends of a band are inclusive, so equal ends mean a single line. Rows {0, 2} read "only
  // rows 1 to 3 repeat".
  const std::string kept =
      !cut.kept ? "none of them repeat"
      : cut.kept->first == cut.kept->second
          ? fmt::format("only {} {} repeats", cut.rows ? "row" : "column", line(cut.kept->first))
          : fmt::format("only {} {} to {} repeat", cut.rows ? "rows" : "columns", line(cut.kept->first),
                        line(cut.kept->second));
  return cut.rows ? fmt::format("The rows to repeat at the top of {} fill the page; {}.", sheet, kept)
                  : fmt::format("The columns to repeat at the left of {} fill the page; {}.", sheet, kept);
}

// The warning for a picture printed as a frame: it names the picture (as
// the file did, else by its place among the sheet's pictures) and its kind.
std::string undrawn_picture_warning(const Workbook& wb, std::size_t sheet, std::size_t index) {
  const Sheet* s = wb.sheet(sheet);
  // An index past the sheet's list leaves this null; the warning then says "Picture N" and gives
  // no kind.
  const quarn_model::Image* picture = s && index < s->images.size() ? &s->images[index] : nullptr;
  const std::string name = picture && !picture->kept.name.empty() ? picture->kept.name
                                                                  : fmt::format("Picture {}", index + 1);
  // A type without a slash is kept whole, and an empty one drops the parentheses from the message.
  std::string kind = picture ? picture->mime : std::string();
  // "image/x-emf" is an EMF picture.
  if (const std::size_t slash = kind.find('/'); slash != std::string::npos) kind = kind.substr(slash + 1);
  if (kind.starts_with("x-")) kind = kind.substr(2);
  kind = quarn_core::unicode::ascii_upper(kind);
  return fmt::format("The picture \"{}\"{} on {} could not be drawn; a frame stands in its place.", name,
                     kind.empty() ? "" : " (" + kind + ")", s ? quarn_core::addr::quote_sheet(s->name) : "");
}

}  // namespace

Json pdf_result(std::size_t pages, std::uint64_t bytes, const Workbook& wb, const pagination::LeftOut& left_out) {
  Json out{{"pages", pages}, {"bytes", bytes}};
  Json warnings = Json::array();
  if (!left_out.scripts.empty()) {
    std::string names;
    for (const std::string& script : left_out.scripts) names += (names.empty() ? "" : ", ") + script;
    warnings.push_back(
        fmt::format("No font on this system shows {} text; its characters were printed as \"?\".", names));
  }
  for (const pagination::LeftOut::CutTitles& cut : left_out.cut_titles)
    warnings.push_back(cut_titles_warning(wb, cut));
  for (const auto& [sheet, index] : left_out.undrawn_pictures)
    warnings.push_back(undrawn_picture_warning(wb, sheet, index));
  // Stored now for the early return below. It is a copy because a truncated request adds one more
  // warning to the list and stores it again.
  if (!warnings.empty()) out["warnings"] = warnings;
  // empty() looks at pages and areas alone, so missing scripts, cut titles or undrawn pictures
  // give warnings without marking the result truncated.
  if (left_out.empty()) return out;
  Json areas = Json::array();
  std::string named;
  for (const auto& [sheet, area] : left_out.areas) {
    const Sheet* s = wb.sheet(sheet);
    std::string text = (s ? quarn_core::addr::quote_sheet(s->name) + "!" : std::string()) + area.a1();
    // The size is read before the push, so the first eight areas are named while `leftOut`
    // receives them all. With 11 areas the text ends " and 3 more".
    if (areas.size() < kNamedAreas) named += (named.empty() ? "" : ", ") + text;
    areas.push_back(std::move(text));
  }
  if (areas.size() > kNamedAreas) named += fmt::format(" and {} more", areas.size() - kNamedAreas);
  // Any page over the budget selects the first wording, even if some of the areas come from the
  // band cap; the second is for band cuts alone.
  const std::string warning =
      left_out.pages > 0
          ? fmt::format("Only the first {} pages were printed; {} more pages were left out: {}.", pages,
                        left_out.pages, named)
          : fmt::format("A sheet is cut into at most {} pages each way; these cells were not printed: {}.",
                        pagination::kMaxBands, named);
  out["truncated"] = true;
  out["pagesLeftOut"] = left_out.pages;
  out["leftOut"] = std::move(areas);
  // Goes to the front, so the truncation is reported ahead of the warnings gathered above.
  warnings.insert(warnings.begin(), warning);
  out["warnings"] = std::move(warnings);
  return out;
}

// An empty title property falls back to the caller's title; the author has no fallback and may be
// empty.
quarn_pdf::Info pdf_info(const Workbook& wb, const std::string& title) {
  return {.title = wb.props.title.empty() ? title : wb.props.title, .author = wb.props.author, .creator = {}};
}

std::vector<ChartSheet> chart_pages(const Workbook& wb, const pagination::PrintOptions& options) {
  std::vector<ChartSheet> out;
  if (!options.all_sheets || options.range) return out;
  // The chart test matters beyond filtering: draw_pages dereferences `chart` without checking it.
  for (ChartSheet& cs : quarn_xlsx::passthrough::chart_sheets(wb))
    if (cs.chart && cs.state == quarn_model::sheet::Visibility::Visible) out.push_back(std::move(cs));
  return out;
}

Result<std::size_t> draw_pages(quarn_pdf::PdfDoc& doc, const Workbook& wb,
                               const std::vector<pagination::SheetLayout>& layouts, const std::string& title,
                               const std::string& path, pagination::LeftOut* left_out, std::span<const ChartSheet> charts,
                               std::uint64_t limit) {
  // Counted before drawing, because the header and footer of the first page can already show the
  // total.
  std::size_t total = charts.size();
  for (const pagination::SheetLayout& l : layouts) total += l.pages.size();
  // Checked as each page begins, when the one before has been written out.
  const auto too_large = [&](std::size_t page) {
    // Whole MiB, rounded down: the default limit of 536870912 bytes reads as 512.
    constexpr std::uint64_t kMiB = 1 << 20;
    return EngineError::message(fmt::format(
        "the PDF would be more than {} MiB (stopped at page {} of {}), over the limit of {} MiB; print a smaller range "
        "or fewer sheets",
        limit / kMiB, page, total, limit / kMiB));
  };
  // Taken once, so every page of the job carries the same date and time.
  const auto [date, time] = header_footer::hf_date_time(wb);
  std::vector<draw::PrintedBlock> printed;
  std::vector<draw::PendingPdfLink> pending;
  pictures::PictureCache pictures;
  // Pages finished so far, which is also the zero-based index of the page being drawn; unlike
  // `number`, it never restarts.
  std::size_t n = 0;
  // The number page n + 1 prints: one more than the page before, unless its
  // sheet's page setup says where its pages start.
  long long number = 1;
  // What the header and footer codes of page n + 1 expand to.
  const auto context = [&](const std::string& sheet) {
    // `number` is captured by reference, so this must be called while its page is being drawn,
    // before the loop steps the counter.
    return header_footer::HfContext{.sheet = sheet,
                                    .file = title,
                                    .path = path,
                                    .date = date,
                                    .time = time,
                                    .page = number,
                                    .pages = static_cast<long long>(total)};
  };
  // A chart sheet is a page of its own chart inside the margins, with its
  // header and footer, after the worksheets the file put before it.
  std::size_t next_chart = 0;
  const auto chart_pages_before = [&](std::size_t sheet) -> bool {
    // Relies on `charts` being in position order. next_chart survives between calls, so each chart
    // is drawn once: with charts at 1 and 3, a call for sheet 2 draws the first and leaves the
    // second for later.
    for (; next_chart < charts.size() && charts[next_chart].position <= sheet; ++next_chart, ++n, ++number) {
      const ChartSheet& cs = charts[next_chart];
      const pagination::SheetLayout frame = pagination::page_frame(cs.print);
      quarn_pdf::Page& page = doc.add_page(frame.page_width, frame.page_height);
      if (doc.size() > limit) return false;
      const float* m = frame.margins;
      // Margins run left, right, top, bottom. The 36-point floor keeps the box half an inch wide
      // and high when the margins take up the page.
      const draw::Rect box{m[0], m[2], std::max(page.width() - m[0] - m[1], 36.0f),
                           std::max(page.height() - m[2] - m[3], 36.0f)};
      objects::draw_chart(page, wb, 0, *cs.chart, box, 0.75f);
      header_footer::draw_header_footer(page, frame, context(cs.name), true);
    }
    return true;
  };
  // The sheet of the layout before: a sheet with several print areas has a
  // layout for each, and only its first page starts the sheet.
  std::optional<std::size_t> sheet_before;
  for (const pagination::SheetLayout& l : layouts) {
    // Runs before the numbering can restart below, so chart pages continue the count of the sheet
    // before them.
    if (!chart_pages_before(l.sheet)) return std::unexpected(too_large(n + 1));
    const Sheet& sheet = *wb.sheet(l.sheet);
    // The optional starts empty and so differs from any index, which makes the first layout start
    // its sheet.
    const bool starts_sheet = sheet_before != l.sheet;
    sheet_before = l.sheet;
    if (starts_sheet && l.settings.first_page_number)
      number = std::clamp<std::int64_t>(*l.settings.first_page_number, std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max());
    // Read once a sheet: the kept drawing of its form controls.
    const std::vector<objects::VmlCheckBox> boxes =
        sheet.preserved && sheet.preserved->vml
            ? quarn_xlsx::passthrough::read::check_boxes(sheet.preserved->vml->bytes())
            : std::vector<objects::VmlCheckBox>();
    // One cache for all pages of the layout; a sheet without conditional formats passes null
    // instead.
    std::optional<cf::CfCache> looks;
    if (!sheet.cond_formats.empty()) looks.emplace();
    cf::CfCache* cache = looks ? &*looks : nullptr;
    // Points per sheet pixel. At scale 0.8 this is 0.6, so a row of 100 pixels prints 60 points
    // high.
    const float s = l.scale * 0.75f;
    const float avail_w = std::max(l.page_width - l.margins[0] - l.margins[1], 36.0f);
    const float avail_h = std::max(l.page_height - l.margins[2] - l.margins[3], 36.0f);
    for (std::size_t k = 0; k < l.pages.size(); ++k, ++n, ++number) {
      const auto [ri, ci] = l.pages[k];
      const pagination::Band& rb = l.row_bands[ri];
      const pagination::Band& cb = l.col_bands[ci];
      const std::vector<pagination::Band> row_runs = pagination::segments(l.title_rows, rb.first, rb.second);
      const std::vector<pagination::Band> col_runs = pagination::segments(l.title_cols, cb.first, cb.second);
      // Summed in pixels, titles included, and converted to points once at the end. Columns use
      // the same col_scale as the blocks below; otherwise centring and mirroring would be off.
      float content_w = l.heading_width, content_h = l.heading_height;
      for (const pagination::Band& c : col_runs)
        content_w += pagination::seg_size(sheet, c.first, c.second, false, l.col_scale);
      for (const pagination::Band& r : row_runs) content_h += pagination::seg_size(sheet, r.first, r.second, true);
      content_w *= s;
      content_h *= s;
      // Half the spare room: 512 points available and 400 used shift the content by 56. Content
      // wider than the room gets 0 and starts at the margin.
      const float dx = l.settings.center_h ? std::max((avail_w - content_w) * 0.5f, 0.0f) : 0;
      const float dy = l.settings.center_v ? std::max((avail_h - content_h) * 0.5f, 0.0f) : 0;
      quarn_pdf::Page& page = doc.add_page(l.page_width, l.page_height);
      if (doc.size() > limit) return std::unexpected(too_large(n + 1));
      const float hc = l.heading_width * s, hr = l.heading_height * s;
      // A right-to-left sheet prints mirrored: from the right margin, its
      // row numbers at the right.
      const bool rtl = sheet.right_to_left;
      // x0 is the left edge of the content in both directions. Mirrored, with a 612-point page, a
      // right margin of 50 and 400 points of content, it is 162, so the content ends at 562.
      const float x0 = rtl ? l.page_width - l.margins[1] - dx - content_w : l.margins[0] + dx, y0 = l.margins[2] + dy;
      const float numbers_x = rtl ? x0 + content_w - hc : x0;
      float y = y0 + hr;
      // The block of the page's own band, as opposed to the repeated titles.
      std::optional<draw::Block> own;
      for (std::size_t a = 0; a < row_runs.size(); ++a) {
        // Left to right, x is a block's left edge and advances after drawing. Mirrored, it starts
        // at the inner edge of the row numbers and steps back before drawing, so the last block
        // ends up at x0.
        float x = rtl ? x0 + content_w - hc : x0 + hc;
        for (std::size_t b = 0; b < col_runs.size(); ++b) {
          const float w = pagination::seg_size(sheet, col_runs[b].first, col_runs[b].second, false, l.col_scale) * s;
          if (rtl) x -= w;
          draw::Block block = draw::make_block(wb, l.sheet, sheet, row_runs[a].first, row_runs[a].second,
                                               col_runs[b].first, col_runs[b].second, x, y, l);
          draw::draw_block(page, block, l.settings.gridlines, cache);
          draw::draw_block_links(page, block, pending);
          // Title blocks are recorded too. The fields are read here because `block` may be moved
          // from at the end of this pass.
          printed.push_back(draw::PrintedBlock{n, l.sheet, block.first_row, block.last_row, block.first_col,
                                               block.last_col, x, y, s, l.col_scale, block.mirrored,
                                               block.width()});
          if (l.settings.headings) draw::draw_headings(page, block, a == 0, b == 0, numbers_x, y0, hc, hr);
          if (!rtl) x += w;
          // segments() puts titles first, so the last run each way is the page's own band.
          if (a + 1 == row_runs.size() && b + 1 == col_runs.size()) own = std::move(block);
        }
        y += pagination::seg_size(sheet, row_runs[a].first, row_runs[a].second, true) * s;
      }
      // Drawn after every cell block, so objects lie on top of cells, and only for the own block,
      // so titles do not repeat them.
      if (own) {
        objects::draw_objects(page, wb, l.sheet, sheet, *own, pictures);
        objects::draw_check_boxes(page, sheet, boxes, *own);
      }
      // The corner where row numbers and column letters meet, at the right on a mirrored sheet.
      if (l.settings.headings) {
        page.fill_rect(numbers_x, y0, hc, hr, {0xF2, 0xF2, 0xF2});
        page.rect_stroke(numbers_x, y0, hc, hr, 0.3f, {0xA0, 0xA0, 0xA0});
      }
      // Only the first page of a sheet's first layout counts as its first page; a second print
      // area does not start over.
      header_footer::draw_header_footer(page, l, context(sheet.name), starts_sheet && k == 0);
    }
  }
  // No position exceeds the maximum, so this draws the charts still waiting: those after the last
  // printed worksheet, or all of them when there are no layouts.
  if (!chart_pages_before(std::numeric_limits<std::size_t>::max())) return std::unexpected(too_large(n + 1));
  // Links to places in the workbook go to where their cell was first printed.
  for (const draw::PendingPdfLink& link : pending)
    if (const auto at = draw::printed_target(wb, printed, link.sheet, link.target))
      doc.resolve_link(link.link, std::get<0>(*at), std::get<1>(*at), std::get<2>(*at));
  if (left_out) {
    left_out->scripts = doc.missing_scripts();
    // A cache entry without pixels is a picture that could not be drawn; its key is the sheet and
    // picture index that the warning needs.
    for (const auto& [picture, pixels] : pictures)
      if (!pixels) left_out->undrawn_pictures.push_back(picture);
  }
  return n;
}

Result<std::pair<std::string, std::size_t>> render_pdf(const Workbook& wb,
                                                       const std::vector<pagination::SheetLayout>& layouts,
                                                       const std::string& title, const std::string& path,
                                                       pagination::LeftOut* left_out, std::span<const ChartSheet> charts,
                                                       std::uint64_t limit) {
  quarn_pdf::PdfDoc doc(pdf_info(wb, title));
  auto pages = draw_pages(doc, wb, layouts, title, path, left_out, charts, limit);
  QUARN_TRY(pages);
  // finish() consumes the document, so it comes after the error check; a failed drawing returns no
  // partial file.
  return std::pair{std::move(doc).finish(), *pages};
}

Result<PrintJob> print_job(const DocState* doc, const Json& params, std::string_view command,
                           pagination::LeftOut* left_out) {
  if (!doc || !doc->workbook) return std::unexpected(EngineError::no_workbook());
  auto options = pagination::PrintOptions::from_params(params, command, *doc->workbook);
  QUARN_TRY(options);
  // The job keeps the pointer, and its layouts refer to sheets by index, so the document must stay
  // alive and its sheets in place until the job is drawn.
  return PrintJob{doc, pagination::layouts(*doc->workbook, *options, left_out), chart_pages(*doc->workbook, *options)};
}

Result<std::pair<std::string, std::size_t>> build_pdf(const DocState* doc, const Json& params, std::string_view command,
                                                      pagination::LeftOut* left_out) {
  // The same left_out goes to both steps: layouts() notes the caps here, and drawing adds its own
  // findings below.
  auto job = print_job(doc, params, command, left_out);
  QUARN_TRY(job);
  return render_pdf(*job->doc->workbook, job->layouts, job->doc->display_title(), job->doc->path.value_or(""),
                    left_out, job->charts);
}

}  // namespace quarn_engine::page
