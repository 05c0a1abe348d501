#pragma once
// The cell formatting of a legacy workbook: FONT, XF, STYLE and PALETTE
// records gathered while the globals are read, then turned into the
// workbook's format table (format 0 carrying the Normal style's font), one
// interned format per XF and the named cell styles.
//
//   xls::styles::StyleRecords rs;
//   rs.font(cursor);  rs.xf(cursor, 65'536);  ...             // never fail
//   std::vector<StyleId> by_xf = xls::styles::build(rs, formats, workbook);
//
// Reading is lenient: a record shorter than its fields keeps what could be
// read, defaults fill the rest, and `short_records` is set so the reader
// can warn once.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/style/style.h"
#include "model/workbook.h"
#include "xlsx/xls/records.h"

namespace quarn_xlsx::xls::styles {

using quarn_model::style::Color;
using quarn_model::style::Font;
using quarn_model::style::Style;
using quarn_model::style::StyleId;

inline constexpr std::size_t kMaxFonts = 1024;
inline constexpr std::size_t kMaxXfs = 65'536;
inline constexpr std::size_t kMaxNamedStyles = 65'536;
inline constexpr std::size_t kMaxPaletteColors = 56;

// Number-format codes by id, from the FORMAT records.
using Formats = std::map<std::uint16_t, std::string>;
// The 64 colours that 7-bit colour indexes name, as 0xRRGGBB.
using ColorTable = std::array<std::uint32_t, 64>;

struct Xf {
  std::uint16_t font = 0;
  std::uint16_t format = 0;
  std::uint16_t flags = 1;           // bit 0 locked, bit 1 hidden
  std::array<std::uint8_t, 14> bytes{};  // alignment, borders and fill, raw
  bool complete = false;             // all 20 bytes were read
};

struct NamedStyle {
  std::string name;                    // empty for a built-in style
  std::optional<std::uint8_t> builtin;  // 0 is Normal
  std::uint16_t xf = 0;                // 12-bit XF index
};

struct StyleRecords {
  std::vector<Font> fonts;
  std::vector<std::uint16_t> font_colors;  // colour index of each font
  std::vector<Xf> xfs;
  std::vector<NamedStyle> named;
  std::optional<std::vector<std::uint32_t>> palette_colors;  // the last PALETTE record's
  bool short_records = false;

  void font(records::Cursor& c);
  void xf(records::Cursor& c, std::size_t limit);
  void style(records::Cursor& c);
  void palette(records::Cursor& c);
};

// Sets the workbook's format table and named cell styles; gives the format
// id of every XF, in XF order.
std::vector<StyleId> build(const StyleRecords& records, const Formats& formats,
                           quarn_model::workbook::Workbook& workbook);

// A font colour index: 0 to 63 the table's colour, anything else Auto.
Color color(std::uint32_t index, const ColorTable& table);
// BIFF8 has no font 4: indexes above it are one too high.
Font xf_font(std::uint16_t index, const std::vector<Font>& fonts);
Style xf_style(const Xf& xf, const std::vector<Font>& fonts, const Formats& formats, const ColorTable& table);
// The default colours with the PALETTE colours over indexes 8 onward.
ColorTable color_table(const StyleRecords& records);

}  // namespace quarn_xlsx::xls::styles
