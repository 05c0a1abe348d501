#pragma once
// Header and footer codes of one printed page expanded ("&P" the page
// number, "&N" the page count, "&D"/"&T" the date and time, "&Z"/"&F" the
// path and file, "&A" the sheet, "&B"/"&I" bold and italic, "&nn" a size)
// and drawn in Helvetica at the page's header and footer margins. The
// code text's sections are split by `view::header_footer`.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/page/pagination.h"
#include "pdf/document.h"

namespace quarn_model::workbook {
class Workbook;
}

namespace quarn_engine::page::header_footer {

struct HfSection {
  std::string text;
  std::optional<float> size;  // points, 1..409
  bool bold = false, italic = false;
  friend bool operator==(const HfSection&, const HfSection&) = default;
};

struct HfContext {
  std::string sheet, file, path, date, time;
  long long page = 1, pages = 1;
};

// Left, centre, right.
std::array<HfSection, 3> expand_header_footer(std::string_view codes, const HfContext& context);
// The date ("m/d/yyyy") and time ("h:mm AM/PM") of now, in the workbook's
// date system.
std::pair<std::string, std::string> hf_date_time(const quarn_model::workbook::Workbook& wb);
// The header and footer of one page: `first_of_sheet` when it is the first
// page printed for its sheet.
void draw_header_footer(quarn_pdf::Page& page, const pagination::SheetLayout& layout, const HfContext& context,
                        bool first_of_sheet);

}  // namespace quarn_engine::page::header_footer
