/*
 * Gathers style records in file order and turns them into the workbook's formats at the end. The
 * StyleRecords methods store fonts and XFs by position, because other records refer to them by
 * index, and leave colours as indexes. build() runs once reading is over: it forms the colour
 * table, colours the fonts, sets the default format, and then interns one format per XF through
 * xf_style(). Colours wait until then so that a PALETTE record may come after the fonts and XFs
 * that use it.
 */
#include "xlsx/xls/styles.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "core/unicode.h"
#include "numfmt/format_color.h"
#include "xlsx/container/binary.h"
#include "xlsx/parts/tables.h"

namespace quarn_xlsx::xls::styles {

namespace {

namespace uc = quarn_core::unicode;
using quarn_model::style::Alignment;
using quarn_model::style::BorderLine;
using quarn_model::style::BorderStyle;
using quarn_model::style::HAlign;
using quarn_model::style::NumFmt;
using quarn_model::style::PatternType;
using quarn_model::style::Underline;
using quarn_model::style::VAlign;
using quarn_model::style::VertAlign;

// Any index from 64 up resolves to the automatic colour in color(), so this one gives a font
// without a readable colour the automatic one.
constexpr std::uint16_t kAutoColor = 32767;
constexpr std::size_t kMaxNameChars = 255;

// U+0000 removed, at most 255 characters.
std::string clean_name(std::string_view text) {
  // The limit counts decoded characters, not bytes, and removed U+0000 don't count towards it. The
  // original bytes are copied rather than re-encoded, so a multi-byte character is never cut.
  std::string out;
  out.reserve(text.size());
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size() && chars < kMaxNameChars;) {
    const std::size_t start = i;
    const char32_t c = uc::decode(text, i);
    if (c == 0) continue;
    out.append(text.substr(start, i - start));
    ++chars;
  }
  return out;
}

// True for an empty text too, so a font whose name was empty or held nothing but U+0000 keeps the
// default name.
bool all_white(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (!uc::is_white_space(uc::decode(text, i))) return false;
  return true;
}

// Reads the FONT fields over a default font; false when the record is short.
bool read_font(records::Cursor& c, Font& f, std::uint16_t& color_index) {
  // All reads come before the first assignment, so a false return leaves f and color_index
  // untouched.
  auto height = c.u16();
  auto attrs = height ? c.u16() : records::Result<std::uint16_t>(std::unexpected(height.error()));
  if (!attrs) return false;
  auto col = c.u16();
  if (!col) return false;
  auto weight = c.u16();
  if (!weight) return false;
  auto esc = c.u16();
  if (!esc) return false;
  auto underline = c.u8();
  if (!underline) return false;
  auto family = c.u8();
  if (!family) return false;
  auto charset = c.u8();
  // The byte after the character set is read to reach the name and then dropped.
  if (!charset || !c.u8()) return false;
  auto name = c.short_string();
  if (!name) return false;

  const std::string cleaned = clean_name(*name);
  if (!all_white(cleaned)) f.name = cleaned;
  // The height is in twentieths of a point: 200 gives 10 points. Zero keeps the default size, and
  // other values are held within 1 to 409.
  if (*height != 0) f.size = std::clamp(static_cast<float>(*height) / 20.0f, 1.0f, 409.0f);
  // The weight is a number, not a flag; the usual 400 is normal and 700 is bold, with the line
  // drawn at 600.
  f.bold = *weight >= 600;
  f.italic = (*attrs & 0x02) != 0;
  f.strike = (*attrs & 0x08) != 0;
  switch (*underline) {
    case 0x01: f.underline = Underline::Single; break;
    case 0x02: f.underline = Underline::Double; break;
    case 0x21: f.underline = Underline::SingleAccounting; break;
    case 0x22: f.underline = Underline::DoubleAccounting; break;
    default: f.underline = Underline::None; break;
  }
  f.vert = *esc == 1 ? VertAlign::Superscript : *esc == 2 ? VertAlign::Subscript : VertAlign::Baseline;
  f.charset = *charset;
  f.family = *family;
  color_index = *col;
  return true;
}

// Looks at the low four bits alone, so callers may pass a shifted word without masking it. Codes
// 14 and 15 give no line.
BorderStyle border_style(std::uint32_t code) {
  static constexpr BorderStyle kStyles[16] = {
      BorderStyle::None,      BorderStyle::Thin,          BorderStyle::Medium,     BorderStyle::Dashed,
      BorderStyle::Dotted,    BorderStyle::Thick,         BorderStyle::Double,     BorderStyle::Hair,
      BorderStyle::MediumDashed, BorderStyle::DashDot,    BorderStyle::MediumDashDot, BorderStyle::DashDotDot,
      BorderStyle::MediumDashDotDot, BorderStyle::SlantDashDot, BorderStyle::None, BorderStyle::None,
  };
  return kStyles[code & 0x0F];
}

// The field is six bits wide and can hold up to 63, so codes past the table are turned into no
// pattern instead of being used as an index.
PatternType pattern(std::uint32_t code) {
  static constexpr PatternType kPatterns[19] = {
      PatternType::None,           PatternType::Solid,         PatternType::Gray50,       PatternType::Gray75,
      PatternType::Gray25,         PatternType::DarkHorizontal, PatternType::DarkVertical, PatternType::DarkDown,
      PatternType::DarkUp,         PatternType::DarkGrid,      PatternType::DarkTrellis,  PatternType::LightHorizontal,
      PatternType::LightVertical,  PatternType::LightDown,     PatternType::LightUp,      PatternType::LightGrid,
      PatternType::LightTrellis,   PatternType::Gray125,       PatternType::Gray0625,
  };
  return code < 19 ? kPatterns[code] : PatternType::None;
}

// A border line: no style gives no colour; colour 0 and 64 up are Auto.
BorderLine border_line(std::uint32_t style_code, std::uint32_t color_index, const ColorTable& table) {
  BorderLine line;
  line.style = border_style(style_code);
  // A border with an automatic colour keeps the default that BorderLine starts with.
  if (line.style != BorderStyle::None && color_index >= 1 && color_index < 64)
    line.color = Color::rgb(table[color_index]);
  return line;
}

// A fill colour: 64 is the system's window text colour (automatic, drawn
// black), 65 its window background, which readers of the format draw white.
Color fill_color(std::uint32_t index, const ColorTable& table) {
  constexpr std::uint32_t kWindowBackground = 65;
  if (index == kWindowBackground) return Color::rgb(0xFFFFFF);
  return index < 64 ? Color::rgb(table[index]) : Color::automatic();
}

// Decodes the first three of the raw XF bytes. In b[0], bits 0 to 2 are the horizontal code, bit 3
// is wrap and bits 4 to 6 are the vertical code: 0x1A gives centre, wrapped, centre.
Alignment alignment(const std::array<std::uint8_t, 14>& b) {
  Alignment a;
  static constexpr HAlign kH[8] = {HAlign::General, HAlign::Left,    HAlign::Center,       HAlign::Right,
                                   HAlign::Fill,    HAlign::Justify, HAlign::CenterAcross, HAlign::Distributed};
  // Vertical codes 5 to 7 have no alignment of their own and fall back to Bottom.
  static constexpr VAlign kV[8] = {VAlign::Top,         VAlign::Center, VAlign::Bottom, VAlign::Justify,
                                   VAlign::Distributed, VAlign::Bottom, VAlign::Bottom, VAlign::Bottom};
  a.h = kH[b[0] & 0x07];
  a.wrap = (b[0] & 0x08) != 0;
  a.v = kV[(b[0] >> 4) & 0x07];
  // 0 to 90 is kept, and 91 to 180 stands for downward angles: 135 becomes -45 and 180 becomes
  // -90. 255 is a marker, not an angle, and passes through; 181 to 254 become 0.
  const std::uint8_t rot = b[1];
  if (rot <= 90) a.rotation = rot;
  else if (rot <= 180) a.rotation = static_cast<std::int16_t>(90 - rot);
  else if (rot == 255) a.rotation = 255;
  else a.rotation = 0;
  a.indent = static_cast<std::uint8_t>(b[2] & 0x0F);
  a.shrink = (b[2] & 0x10) != 0;
  return a;
}

}  // namespace

void StyleRecords::font(records::Cursor& c) {
  // Fonts past the limit are dropped; an index that points at one of them falls back to the first
  // font in xf_font().
  if (fonts.size() >= kMaxFonts) return;
  Font f;
  std::uint16_t color_index = kAutoColor;
  if (!read_font(c, f, color_index)) {
    // A short record still takes its place in the font numbering.
    short_records = true;
    // fonts and font_colors must grow together, since build() pairs them by index.
    fonts.emplace_back();
    font_colors.push_back(kAutoColor);
    return;
  }
  fonts.push_back(std::move(f));
  font_colors.push_back(color_index);
}

void StyleRecords::xf(records::Cursor& c, std::size_t limit) {
  // Once the limit is reached later XFs are ignored. Those already stored keep their indexes.
  if (xfs.size() >= limit) return;
  Xf x;
  auto font_index = c.u16();
  auto format = font_index ? c.u16() : records::Result<std::uint16_t>(std::unexpected(font_index.error()));
  auto flags = format ? c.u16() : records::Result<std::uint16_t>(std::unexpected(format.error()));
  if (!flags) {
    short_records = true;
    // Pushed even when short, because cells and named styles refer to XFs by position; leaving one
    // out would shift the formats of all later ones.
    xfs.push_back(x);
    return;
  }
  x.font = *font_index;
  x.format = *format;
  x.flags = *flags;
  for (std::size_t i = 0; i < x.bytes.size(); ++i) {
    auto b = c.u8();
    if (!b) {
      short_records = true;
      // The font, number format and protection read so far still count. complete stays false, so
      // xf_style() ignores the partly filled bytes.
      xfs.push_back(x);
      return;
    }
    x.bytes[i] = *b;
  }
  x.complete = true;
  xfs.push_back(x);
}

void StyleRecords::style(records::Cursor& c) {
  if (named.size() >= kMaxNamedStyles) return;
  auto field = c.u16();
  if (!field) {
    short_records = true;
    return;
  }
  // The low 12 bits are the XF index and the top bit marks a built-in style, which has an id byte
  // where a user style has its name.
  const auto xf_index = static_cast<std::uint16_t>(*field & 0x0FFF);
  if ((*field & 0x8000) != 0) {
    auto id = c.u8();
    if (!id) {
      short_records = true;
      return;
    }
    named.push_back({std::string(), *id, xf_index});
    return;
  }
  auto name = c.string();
  if (!name) {
    short_records = true;
    return;
  }
  std::string cleaned = clean_name(*name);
  // A style without a usable name can't be offered to the user, so it is dropped without marking
  // the record as short.
  if (cleaned.empty()) return;
  named.push_back({std::move(cleaned), std::nullopt, xf_index});
}

void StyleRecords::palette(records::Cursor& c) {
  auto count = c.u16();
  if (!count) {
    short_records = true;
    return;
  }
  // A count larger than the data sets the flag, yet the colours that are present are still taken
  // by the loop below.
  if (c.remaining() < 4 * static_cast<std::size_t>(*count)) short_records = true;
  std::vector<std::uint32_t> colors;
  const std::size_t n = std::min<std::size_t>(*count, kMaxPaletteColors);
  for (std::size_t i = 0; i < n; ++i) {
    auto rgba = c.u32();
    if (!rgba) break;
    const std::uint32_t v = *rgba;
    // The file stores red, green, blue and a spare byte. Read as a little-endian number, red is
    // lowest, so red and blue trade places: bytes 12 34 56 00 read as 0x00563412 and become
    // 0x123456.
    colors.push_back((v & 0xFF) << 16 | (v & 0xFF00) | ((v >> 16) & 0xFF));
  }
  // Replaces the colours of an earlier PALETTE record as a whole; the two lists are not merged.
  palette_colors = std::move(colors);
}

ColorTable color_table(const StyleRecords& records) {
  ColorTable table = quarn_numfmt::kDefaultPalette;
  if (records.palette_colors) {
    const auto& colors = *records.palette_colors;
    // Indexes 0 to 7 are fixed and the palette starts at 8, so its 56 colours reach exactly to
    // index 63. With a shorter list, the rest keep their defaults.
    for (std::size_t i = 0; i < colors.size() && 8 + i < table.size(); ++i) table[8 + i] = colors[i];
  }
  return table;
}

Color color(std::uint32_t index, const ColorTable& table) {
  return index < 64 ? Color::rgb(table[index]) : Color::automatic();
}

Font xf_font(std::uint16_t index, const std::vector<Font>& fonts) {
  if (fonts.empty()) return Font{};
  // Index 3 gives the fourth font and index 5 the fifth, at position 4. Index 4 itself and any
  // index past the end give the first font.
  std::size_t i = index < 4 ? index : index == 4 ? 0 : static_cast<std::size_t>(index) - 1;
  if (i >= fonts.size()) i = 0;
  return fonts[i];
}

Style xf_style(const Xf& xf, const std::vector<Font>& fonts, const Formats& formats, const ColorTable& table) {
  Style s;
  s.font = xf_font(xf.font, fonts);
  std::string_view code = "General";
  // A FORMAT record wins over the built-in code with the same id. An id found in neither place
  // stays General.
  if (auto it = formats.find(xf.format); it != formats.end()) code = it->second;
  else if (auto builtin = tables::builtin_format(xf.format)) code = *builtin;
  // General is left as the default num_fmt, so the different spellings of its case don't produce
  // distinct formats.
  if (!uc::eq_ignore_ascii_case(code, "General")) s.num_fmt = NumFmt(code);
  s.protection.locked = (xf.flags & 0x01) != 0;
  s.protection.hidden = (xf.flags & 0x02) != 0;
  // An incomplete XF still gets its font, number format and protection; its alignment, borders and
  // fill stay at their defaults.
  if (!xf.complete) return s;

  const auto& b = xf.bytes;
  s.align = alignment(b);
  // bytes starts six bytes into the record. w1 holds four 4-bit line styles from bit 0, the left
  // and right colours, and the diagonal direction flags in bits 30 and 31. w2 holds the top,
  // bottom and diagonal colours, the diagonal style and the fill pattern.
  const std::uint32_t w1 = binary::le32(b, 4);
  const std::uint32_t w2 = binary::le32(b, 8);
  s.borders.left = border_line(w1, (w1 >> 16) & 0x7F, table);
  s.borders.right = border_line(w1 >> 4, (w1 >> 23) & 0x7F, table);
  s.borders.top = border_line(w1 >> 8, w2 & 0x7F, table);
  s.borders.bottom = border_line(w1 >> 12, (w2 >> 7) & 0x7F, table);
  // Both diagonals share one style and colour; the two flag bits decide which of them are drawn,
  // possibly both.
  const BorderLine diagonal = border_line(w2 >> 21, (w2 >> 14) & 0x7F, table);
  if ((w1 & (1u << 30)) != 0) s.borders.diag_down = diagonal;
  if ((w1 & (1u << 31)) != 0) s.borders.diag_up = diagonal;

  s.fill.pattern = pattern((w2 >> 26) & 0x3F);
  const std::uint32_t colors = binary::le16(b, 12);
  // The colour fields are left unread when there is no pattern. A solid fill shows just its
  // foreground, so its background is set to automatic whatever the file says.
  if (s.fill.pattern != PatternType::None) {
    s.fill.fg = fill_color(colors & 0x7F, table);
    s.fill.bg = s.fill.pattern == PatternType::Solid ? Color::automatic() : fill_color((colors >> 7) & 0x7F, table);
  }
  return s;
}

std::vector<StyleId> build(const StyleRecords& records, const Formats& formats,
                           quarn_model::workbook::Workbook& workbook) {
  const ColorTable table = color_table(records);
  std::vector<Font> fonts = records.fonts;
  for (std::size_t i = 0; i < fonts.size(); ++i) fonts[i].color = color(records.font_colors[i], table);

  // Without a Normal style record, XF 0 supplies the default font.
  std::size_t normal = 0;
  for (const NamedStyle& n : records.named) {
    if (n.builtin == 0) {
      normal = n.xf;
      break;
    }
  }
  std::optional<Font> default_font;
  if (normal < records.xfs.size()) default_font = xf_font(records.xfs[normal].font, fonts);
  else if (!fonts.empty()) default_font = fonts.front();
  if (default_font) {
    Style base;
    base.font = *default_font;
    // Replaces the whole style table, so it must come before the first intern(); ids handed out
    // earlier would belong to the old table.
    workbook.styles = quarn_model::style::StyleTable::with_default(std::move(base));
  }

  std::vector<StyleId> ids;
  ids.reserve(records.xfs.size());
  // Results are pushed in XF order, one per XF, so a cell's XF index can be used directly as an
  // index into ids. Equal formats may share an id.
  for (const Xf& xf : records.xfs) ids.push_back(workbook.styles.intern(xf_style(xf, fonts, formats, table)));

  std::vector<std::pair<std::string, Style>> cell_styles;
  // "normal" is taken from the start, so a user style of that name can't stand in for the built-in
  // one. Names are compared with ASCII case ignored, and the first of several equal names wins.
  std::set<std::string> taken{"normal"};
  for (const NamedStyle& n : records.named) {
    if (n.builtin) continue;
    // A style that points at no stored XF is skipped rather than given the default look.
    if (n.xf >= records.xfs.size()) continue;
    if (!taken.insert(uc::ascii_lower(n.name)).second) continue;
    cell_styles.emplace_back(n.name, xf_style(records.xfs[n.xf], fonts, formats, table));
  }
  workbook.cell_styles = std::move(cell_styles);
  return ids;
}

}  // namespace quarn_xlsx::xls::styles
