/*
 * Turns the header and footer code strings of a sheet's print settings into text drawn on one PDF
 * page. The drawing function picks the header and footer pair for the page, and the expander
 * parses each string in one pass into left, centre and right sections. Each non-blank section is
 * then split into lines, sized and placed. The date and time come from the context, so a caller
 * fills them in beforehand, and the date helper here yields such a pair.
 */
#include "engine/page/header_footer.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/unicode.h"
#include "core/date.h"
#include "core/value.h"
#include "engine/base/display.h"
#include "model/workbook.h"

namespace quarn_engine::page::header_footer {

namespace {

using quarn_model::features::PrintSettings;

constexpr std::size_t kMaxChars = 10'000;
constexpr std::size_t kMaxLines = 20;

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// Text before any section code goes to the centre. Substituted values are appended straight to the
// output, so an "&" inside a file or sheet name is not read as a code.
std::array<HfSection, 3> expand_header_footer(std::string_view codes, const HfContext& ctx) {
  std::vector<char32_t> t;
  for (std::size_t i = 0; i < codes.size() && t.size() < kMaxChars;) t.push_back(quarn_core::unicode::decode(codes, i));
  std::array<HfSection, 3> out;
  std::size_t cur = 1;
  for (std::size_t i = 0; i < t.size();) {
    const char32_t ch = t[i];
    if (ch != '&') {
      quarn_core::unicode::append_utf8(out[cur].text, ch);
      ++i;
      continue;
    }
    // A lone "&" at the very end is dropped.
    if (i + 1 >= t.size()) break;
    const char32_t c = t[i + 1];
    i += 2;
    switch (c) {
      case 'L': case 'l': cur = 0; break;
      case 'C': case 'c': cur = 1; break;
      case 'R': case 'r': cur = 2; break;
      case '&': out[cur].text += '&'; break;
      case 'P': {
        long long page = ctx.page;
        // An offset needs a digit after its sign: on page 3 "&P+12" gives 15, while "&P+x" gives
        // "3+x". At most six digits are read, and later ones stay as text.
        if (i + 1 < t.size() && (t[i] == '+' || t[i] == '-') && is_digit(t[i + 1])) {
          const bool plus = t[i] == '+';
          long long n = 0;
          std::size_t j = i + 1;
          for (int k = 0; k < 6 && j < t.size() && is_digit(t[j]); ++k, ++j) n = n * 10 + (t[j] - '0');
          page = plus ? page + n : page - n;
          i = j;
        }
        out[cur].text += std::to_string(page);
        break;
      }
      case 'N': out[cur].text += std::to_string(ctx.pages); break;
      case 'D': out[cur].text += ctx.date; break;
      case 'T': out[cur].text += ctx.time; break;
      case 'Z': out[cur].text += ctx.path; break;
      case 'F': out[cur].text += ctx.file; break;
      case 'A': out[cur].text += ctx.sheet; break;
      // Style belongs to the whole section, not to a run of text, so the last state wins:
      // "&BTotal&B" ends up not bold.
      case 'B': out[cur].bold = !out[cur].bold; break;
      case 'I': out[cur].italic = !out[cur].italic; break;
      // The font name itself is discarded; only its style words count, and they can switch bold or
      // italic on but not off. Without a closing quote the rest of the string is consumed.
      case '"': {
        std::string font;
        while (i < t.size() && t[i] != '"') quarn_core::unicode::append_utf8(font, t[i++]);
        if (i < t.size()) ++i;
        const std::string lower = quarn_core::unicode::ascii_lower(font);
        if (lower.find("bold") != std::string::npos) out[cur].bold = true;
        if (lower.find("italic") != std::string::npos || lower.find("oblique") != std::string::npos)
          out[cur].italic = true;
        break;
      }
      case 'K': case 'k': i = std::min(i + 6, t.size()); break;
      default:
        // Up to three digits form the size, so "&1234" sets 123 and leaves "4" as text. Other
        // unknown codes vanish.
        if (is_digit(c)) {
          int n = static_cast<int>(c - '0');
          for (int k = 0; k < 2 && i < t.size() && is_digit(t[i]); ++k) n = n * 10 + static_cast<int>(t[i++] - '0');
          out[cur].size = static_cast<float>(std::clamp(n, 1, 409));
        }
        break;
    }
  }
  return out;
}

std::pair<std::string, std::string> hf_date_time(const quarn_model::workbook::Workbook& wb) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  // Days since 1970 are shifted by 25569, the serial of 1 January 1970 in the 1900 system; the
  // other system starts 1462 days later.
  double serial = static_cast<double>(ms) / 86'400'000.0 + 25'569;
  if (wb.date_system != quarn_core::DateSystem::D1900) serial -= 1462;
  return {display::value_text_as(wb, quarn_core::Value::number(std::floor(serial)), "m/d/yyyy"),
          display::value_text_as(wb, quarn_core::Value::number(serial), "h:mm AM/PM")};
}

void draw_header_footer(quarn_pdf::Page& page, const pagination::SheetLayout& l, const HfContext& ctx,
                        bool first_of_sheet) {
  const PrintSettings& ps = l.settings;
  const std::string* header = &ps.header;
  const std::string* footer = &ps.footer;
  // The first-page pair takes precedence over the even-page pair.
  if (first_of_sheet && ps.different_first) {
    header = &ps.first_header;
    footer = &ps.first_footer;
  } else if (ps.different_odd_even && ctx.page % 2 == 0) {
    header = &ps.even_header;
    footer = &ps.even_footer;
  }
  const float w = l.page_width, h = l.page_height;
  const float inset_l = ps.hf_align_with_margins ? l.margins[0] : std::min(w * 0.25f, 50.4f);
  const float inset_r = ps.hf_align_with_margins ? l.margins[1] : std::min(w * 0.25f, 50.4f);
  const float factor = ps.hf_scale_with_doc ? l.scale : 1.0f;
  const auto draw = [&](const std::string& codes, bool is_header) {
    if (codes.empty()) return;
    const auto sections = expand_header_footer(codes, ctx);
    for (std::size_t k = 0; k < 3; ++k) {
      const HfSection& sec = sections[k];
      if (quarn_core::unicode::trim(sec.text).empty()) continue;
      std::vector<std::string_view> lines;
      std::string_view rest = sec.text;
      while (lines.size() < kMaxLines) {
        const std::size_t nl = rest.find('\n');
        lines.push_back(rest.substr(0, nl));
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
      }
      const float size = std::clamp(sec.size.value_or(10.0f), 1.0f, 72.0f) * factor;
      // The cast relies on the enum's order: regular 0, bold 1, italic 2, both 3.
      const auto font = static_cast<quarn_pdf::Font>((sec.italic ? 2 : 0) + (sec.bold ? 1 : 0));
      const std::size_t n = lines.size();
      // A line wider than the room between the insets is set smaller to fit
      // it, so that no section runs off the page.
      const float room = std::max(w - inset_l - inset_r, 1.0f);
      for (std::size_t i = 0; i < n; ++i) {
        float lw = quarn_pdf::font::text_width(font, size, lines[i]);
        const float fitted = lw > room ? size * room / lw : size;
        // Centred and right-aligned positions depend on the width, so it is measured again after
        // shrinking.
        if (fitted < size) lw = quarn_pdf::font::text_width(font, fitted, lines[i]);
        const float x = k == 0 ? inset_l : k == 1 ? (w - lw) / 2 : w - inset_r - lw;
        const float fi = static_cast<float>(i);
        // Header lines run down from the top margin, while footer lines stack up from the last.
        // With height 792, margin 21.6 and size 10, two footer lines sit at 756.2 and 768.2.
        const float y = is_header ? l.header_margin + 0.8f * size + fi * 1.2f * size
                                  : (h - l.footer_margin) - 0.22f * size - static_cast<float>(n - 1 - i) * 1.2f * size;
        page.text_rotated(x, y, fitted, font, quarn_pdf::Rgb{}, lines[i], 0);
      }
    }
  };
  draw(*header, true);
  draw(*footer, false);
}

}  // namespace quarn_engine::page::header_footer
