/*
 * Translates between the styles part of a workbook package and the model's fonts, fills, borders,
 * number formats and Style records. Reading resolves the palette and the component tables first,
 * because the xf and dxf records are built from them. kept_styles then pairs each raw entry with
 * the value read from it, and write_styles puts the raw text back at its old position while the
 * value still matches. Ids in this format are positions in a table, so both directions depend on
 * keeping order and count.
 */
#include "xlsx/parts/styles.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/numtext.h"
#include "model/workbook.h"
#include "numfmt/format_color.h"
#include "xlsx/parts/feature_bags.h"
#include "xlsx/parts/tables.h"
#include "xlsx/parts/fragments.h"
#include "xml/reader.h"

namespace quarn_xlsx::styles {

namespace {

using quarn_model::style::BorderStyle;
using quarn_model::style::HAlign;
using quarn_model::style::PatternType;
using quarn_model::style::Underline;
using quarn_model::style::VAlign;
using quarn_model::style::VertAlign;
using quarn_model::style::Protection;
using Pal = std::span<const std::uint32_t>;

// The position is the numeric value of PatternType: read_fill casts an index to the enum and
// fill_xml indexes by it, so the order here must follow the enum. "gray125", for example, stands
// at 5.
constexpr std::array<std::string_view, 19> kPatternFileNames = {
    "none",          "solid",        "mediumGray",     "darkGray",      "lightGray",
    "gray125",       "gray0625",     "darkHorizontal", "darkVertical",  "darkDown",
    "darkUp",        "darkGrid",     "darkTrellis",    "lightHorizontal", "lightVertical",
    "lightDown",     "lightUp",      "lightGrid",      "lightTrellis",
};

// Ordered like BorderStyle for the same reason: read_line casts the index and line_xml looks it
// up. "none" must stay at 0, which read_line tests for.
constexpr std::array<std::string_view, 14> kBorderFileNames = {
    "none",   "thin",         "medium",  "thick",         "dashed",     "dotted",           "double",
    "hair",   "mediumDashed", "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot",
};

// The start of the custom id range. In NumFmts::keep only ids from here on push the next free id
// upwards: a kept 170 makes it at least 171, a kept 44 leaves it alone.
constexpr std::uint32_t kFirstCustomId = 164;
constexpr float kDefaultSize = 11.0f;
constexpr std::string_view kDefaultFont = "Calibri";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Matches exactly, case included. Both callers treat an unknown name like "none".
template <std::size_t N>
std::optional<std::size_t> find_name(const std::array<std::string_view, N>& names, std::string_view v) {
  for (std::size_t k = 0; k < N; ++k)
    if (names[k] == v) return k;
  return std::nullopt;
}

// An element that says yes unless its "val" reads no (b, i, strike).
bool on_unless_no(const xml::El* el) { return el != nullptr && el->attr_bool("val") != false; }

// A finite font size clamped to 1..409; none when it does not read.
std::optional<float> font_size(const xml::El& font) {
  const xml::El* sz = font.child("sz");
  if (sz == nullptr) return std::nullopt;
  const auto v = sz->attr_f64("val");
  if (!v) return std::nullopt;
  return static_cast<float>(std::clamp(*v, 1.0, 409.0));
}

// An absent attribute reads as an empty optional, which is neither true nor false. Comparing
// locked with "not false" and hidden with "is true" therefore gives the defaults, locked and not
// hidden, when nothing is said.
Protection read_protection(const xml::El* p) {
  Protection out;
  if (p == nullptr) return out;
  out.locked = p->attr_bool("locked") != false;
  out.hidden = p->attr_bool("hidden") == true;
  return out;
}

// An absent id and one past the end both give null, so callers need a single test. The pointer
// refers into the list and must not outlive it.
template <class T>
const T* at(std::span<const T> list, std::optional<std::uint32_t> id) {
  return id && *id < list.size() ? &list[*id] : nullptr;
}

// The entries of a table (fonts, fills, borders, xfs, dxfs): its `name`
// children, and for an AlternateContent child the entry its fallback holds
// (else its first choice), which takes a place in the table all the same.
std::vector<const xml::El*> table_entries(const xml::El& list, std::string_view name) {
  std::vector<const xml::El*> out;
  for (const xml::El& c : list.children) {
    if (c.name == name) {
      out.push_back(&c);
    } else if (c.name == "AlternateContent") {
      const xml::El* fallback = c.child("Fallback");
      const xml::El* entry = fallback ? fallback->child(name) : nullptr;
      if (entry == nullptr)
        if (const xml::El* choice = c.child("Choice")) entry = choice->child(name);
      // An AlternateContent that yields no entry takes no place here, while kept_items and
      // kept_xfs count it. Their size checks then give up the kept table rather than pair texts
      // with the wrong values.
      if (entry != nullptr) out.push_back(entry);
    }
  }
  return out;
}

}  // namespace

const std::array<std::uint32_t, 64>& default_palette() {
  return quarn_numfmt::kDefaultPalette;
}

// ---- reading ----

Color read_color(const xml::El& el, Pal palette) {
  // The attributes are tried in a fixed order: auto, rgb, theme, indexed. The first one present
  // decides, so an rgb text that does not parse gives the automatic colour without a look at the
  // others.
  if (el.attr_bool("auto") == true) return Color::automatic();
  if (auto rgb = el.attr("rgb")) return Color::from_hex(*rgb).value_or(Color::automatic());
  if (auto theme = el.attr_u32("theme")) {
    // A theme has twelve colours, 0 to 11.
    if (*theme > 11) return Color::automatic();
    std::int16_t tint = 0;
    // Tints are held in thousandths: -0.249977 becomes -250, which color_attrs writes as -0.25.
    // The clamp comes before the cast because a tint of 40 would give 40000, more than an int16_t
    // holds.
    if (auto t = el.attr_f64("tint")) {
      // Half away from zero, as std::round does.
      const double thousandths = std::clamp(std::round(*t * 1000.0), -1000.0, 1000.0);
      tint = static_cast<std::int16_t>(thousandths);
    }
    return Color::theme(static_cast<std::uint8_t>(*theme), tint);
  }
  // The bound is the size of the palette in force, which a file may have replaced with a shorter
  // one. With the 64 default colours, index 64 is past the end and so reads as automatic; line_xml
  // and fill_xml write automatic colours in that form.
  if (auto idx = el.attr_u32("indexed"); idx && *idx < palette.size()) return Color::rgb(palette[*idx]);
  return Color::automatic();
}

// Serves the fonts table and differential formats alike. What is missing gets a default, size 11
// for instance, so a caller that must tell a stated value from an assumed one has to look at the
// element itself, as read_dxf does.
Font read_font(const xml::El& el, Pal palette) {
  Font f;
  f.minor = false;
  const xml::El* name = el.child("name");
  // Text runs name their font in an rFont element instead of name.
  if (name == nullptr) name = el.child("rFont");
  if (name != nullptr) {
    if (auto v = name->attr("val")) f.name = std::string(*v);
  }
  f.size = font_size(el).value_or(kDefaultSize);
  f.bold = on_unless_no(el.child("b"));
  f.italic = on_unless_no(el.child("i"));
  f.strike = on_unless_no(el.child("strike"));
  if (const xml::El* u = el.child("u")) {
    // A bare u element means a single underline, and an unknown value falls back to that too. No
    // underline results only from a missing element or an explicit "none", two cases read_dxf
    // tells apart.
    const auto v = u->attr("val");
    f.underline = !v                         ? Underline::Single
                  : *v == "none"             ? Underline::None
                  : *v == "double"           ? Underline::Double
                  : *v == "singleAccounting" ? Underline::SingleAccounting
                  : *v == "doubleAccounting" ? Underline::DoubleAccounting
                                             : Underline::Single;
  }
  const auto vert = el.child_val("vertAlign");
  f.vert = vert == "superscript" ? VertAlign::Superscript
           : vert == "subscript" ? VertAlign::Subscript
                                 : VertAlign::Baseline;
  if (const xml::El* c = el.child("charset")) {
    if (auto v = c->attr_u32("val"); v && *v < 256) f.charset = static_cast<std::uint8_t>(*v);
  }
  if (const xml::El* c = el.child("family")) {
    // Family 2 is left unset because font_xml writes 2 when no family is held. A font that says 2
    // and one that says nothing thus get the same value.
    if (auto v = c->attr_u32("val"); v && *v < 15 && *v != 2) f.family = static_cast<std::uint8_t>(*v);
  }
  f.minor = el.child_val("scheme") == "minor";
  if (const xml::El* c = el.child("color")) {
    f.color = read_color(*c, palette);
    // Theme colour 1 untinted is the automatic text colour.
    if (f.color == Color::theme(1, 0)) f.color = Color::automatic();
  }
  return f;
}

// A gradient fill's geometry and stops (positions clamped to 0..1, stops
// without a colour left out, those past kMaxGradientStops too); none with
// fewer than two stops.
std::optional<quarn_model::style::Gradient> read_gradient(const xml::El& gf, Pal palette) {
  quarn_model::style::Gradient g;
  const auto number = [&](std::string_view key, double lo, double hi) {
    const auto v = gf.attr_f64(key);
    // A missing, infinite or NaN number becomes 0, and fill_xml in turn leaves zeros out.
    return static_cast<float>(v && std::isfinite(*v) ? std::clamp(*v, lo, hi) : 0.0);
  };
  g.path = gf.attr("type") == std::optional<std::string_view>("path");
  g.degree = number("degree", -360000, 360000);
  g.left = number("left", 0, 1);
  g.right = number("right", 0, 1);
  g.top = number("top", 0, 1);
  g.bottom = number("bottom", 0, 1);
  for (const xml::El& stop : gf.kids("stop")) {
    const xml::El* color = stop.child("color");
    const auto at = stop.attr_f64("position");
    // The count is tested before the store because the stops go into fixed slots, with g.count as
    // the next free one.
    if (!color || g.count >= quarn_model::style::kMaxGradientStops) continue;
    g.stops[g.count++] = {static_cast<float>(at && std::isfinite(*at) ? std::clamp(*at, 0.0, 1.0) : 0.0),
                          read_color(*color, palette)};
  }
  if (g.count < 2) return std::nullopt;
  return g;
}

// The dxf flag changes where a solid fill's colour is looked for. In a cell's fill it is the
// foreground; in a differential format it is normally the background, and a missing pattern type
// means solid. A dxf fill holding only a red bgColor thus becomes a solid fill whose foreground is
// red.
Fill read_fill(const xml::El& el, Pal palette, bool dxf) {
  if (const xml::El* pf = el.child("patternFill")) {
    const xml::El* fg_el = pf->child("fgColor");
    const xml::El* bg_el = pf->child("bgColor");
    const Color fg = fg_el ? read_color(*fg_el, palette) : Color::automatic();
    const Color bg = bg_el ? read_color(*bg_el, palette) : Color::automatic();
    const auto type = pf->attr("patternType");
    if (dxf && (!type || *type == "solid")) {
      const Color c = !bg.is_auto() ? bg : fg;
      // With neither a type nor a colour the element states nothing, so there is no fill. An
      // explicit "solid" without a colour stays a solid fill in the automatic colour.
      if (!type && c.is_auto()) return Fill{};
      return Fill{PatternType::Solid, c, Color::automatic()};
    }
    const auto k = find_name(kPatternFileNames, type.value_or("none"));
    // An unknown pattern name is treated as no fill, and its colours are dropped with it.
    if (!k || *k == 0) return Fill{};
    return Fill{static_cast<PatternType>(*k), fg, bg};
  }
  if (const xml::El* gf = el.child("gradientFill")) {
    const xml::El* stop = gf->child("stop");
    const xml::El* color = stop ? stop->child("color") : nullptr;
    if (color == nullptr) return Fill{};
    // A gradient is also a solid fill in its first stop's colour. That remains when read_gradient
    // finds fewer than two usable stops, and it is what fill_xml writes for a differential format.
    Fill fill{PatternType::Solid, read_color(*color, palette), Color::automatic()};
    fill.gradient = read_gradient(*gf, palette);
    return fill;
  }
  return Fill{};
}

BorderLine read_line(const xml::El* el, Pal palette) {
  if (el == nullptr) return {};
  const auto k = find_name(kBorderFileNames, el->attr("style").value_or("none"));
  // Without a known style there is no line, whatever colour the element holds.
  if (!k || *k == 0) return {};
  BorderLine line;
  line.style = static_cast<BorderStyle>(*k);
  if (const xml::El* c = el->child("color")) line.color = read_color(*c, palette);
  return line;
}

Borders read_border(const xml::El& el, Pal palette) {
  Borders b;
  const xml::El* left = el.child("left");
  const xml::El* right = el.child("right");
  // Some files name the sides start and end; left and right win when both are there.
  b.left = read_line(left ? left : el.child("start"), palette);
  b.right = read_line(right ? right : el.child("end"), palette);
  b.top = read_line(el.child("top"), palette);
  b.bottom = read_line(el.child("bottom"), palette);
  // One diagonal element describes the line for both directions, and the two attributes say which
  // are drawn. Without either attribute the element has no effect.
  const xml::El* diag = el.child("diagonal");
  if (el.attr_bool("diagonalDown") == true) b.diag_down = read_line(diag, palette);
  if (el.attr_bool("diagonalUp") == true) b.diag_up = read_line(diag, palette);
  return b;
}

// Unknown or absent values fall back to General and Bottom, the two values alignment_xml leaves
// out.
Alignment read_alignment(const xml::El& el) {
  Alignment a;
  const auto h = el.attr("horizontal");
  a.h = h == "left"               ? HAlign::Left
        : h == "center"           ? HAlign::Center
        : h == "right"            ? HAlign::Right
        : h == "fill"             ? HAlign::Fill
        : h == "justify"          ? HAlign::Justify
        : h == "centerContinuous" ? HAlign::CenterAcross
        : h == "distributed"      ? HAlign::Distributed
                                  : HAlign::General;
  const auto v = el.attr("vertical");
  a.v = v == "top"           ? VAlign::Top
        : v == "center"      ? VAlign::Center
        : v == "justify"     ? VAlign::Justify
        : v == "distributed" ? VAlign::Distributed
                             : VAlign::Bottom;
  a.wrap = el.attr_bool("wrapText") == true;
  a.shrink = el.attr_bool("shrinkToFit") == true;
  // The cap keeps the value within a uint8_t.
  a.indent = static_cast<std::uint8_t>(std::min<std::uint32_t>(el.attr_u32("indent").value_or(0), 250));
  // The file counts 0 to 90 upwards and 91 to 180 downwards, while the model uses negative angles
  // for the latter: 135 becomes 90 - 135 = -45, which alignment_xml turns back into 135. The value
  // 255 is kept as it is, and other numbers leave the default rotation.
  if (auto r = el.attr_i64("textRotation")) {
    if (*r >= 0 && *r <= 90) a.rotation = static_cast<std::int16_t>(*r);
    else if (*r >= 91 && *r <= 180) a.rotation = static_cast<std::int16_t>(90 - *r);
    else if (*r == 255) a.rotation = 255;
  }
  return a;
}

// A code the file defines wins over the built-in one of the same id. An id known to neither gives
// the default format.
NumFmt num_fmt_code(std::uint32_t id, const NumFmtMap& num_fmts) {
  if (auto it = num_fmts.find(id); it != num_fmts.end()) return NumFmt(it->second);
  if (auto code = tables::builtin_format(id)) return NumFmt(*code);
  return NumFmt();
}

// Resolves the ids of an xf into a self-contained Style. An unusable font id falls back to the
// first font, since font 0 is the default one, while unusable fill and border ids leave the
// defaults of Style. The apply attributes are not consulted.
Style read_xf(const xml::El& xf, std::span<const Font> fonts, std::span<const Fill> fills,
              std::span<const Borders> borders, const NumFmtMap& num_fmts, const std::vector<bool>& complements) {
  Style s;
  if (const Font* f = at(fonts, xf.attr_u32("fontId"))) s.font = *f;
  else if (!fonts.empty()) s.font = fonts[0];
  if (const Fill* f = at(fills, xf.attr_u32("fillId"))) s.fill = *f;
  if (const Borders* b = at(borders, xf.attr_u32("borderId"))) s.borders = *b;
  s.num_fmt = num_fmt_code(xf.attr_u32("numFmtId").value_or(0), num_fmts);
  // Must follow the number format, because a checkbox is held in the model as a special format
  // code that replaces the one the id gave.
  if (feature_bags::xf_is_checkbox(xf, complements)) s.num_fmt = NumFmt(feature_bags::kCheckboxCode);
  if (const xml::El* a = xf.child("alignment")) s.align = read_alignment(*a);
  s.protection = read_protection(xf.child("protection"));
  return s;
}

// Reads a differential format, which states only what it changes. The result starts from a default
// Style, and dxf_stated records the properties the file sets explicitly to their default, since
// the value alone cannot show that.
Style read_dxf(const xml::El& el, Pal palette, const NumFmtMap& num_fmts) {
  Style s;
  if (const xml::El* fe = el.child("font")) {
    const Font f = read_font(*fe, palette);
    Font& out = s.font;
    out.color = f.color;
    out.charset = f.charset;
    out.family = f.family;
    out.bold = f.bold;
    out.italic = f.italic;
    out.strike = f.strike;
    out.underline = f.underline;
    out.vert = f.vert;
    // Name and size are taken from the element itself: read_font fills in 11 for a missing size,
    // which would look like a stated one.
    std::optional<std::string_view> name;
    if (const xml::El* name_el = fe->child("name")) name = name_el->attr("val");
    if (name) out.name = std::string(*name);
    const auto size = font_size(*fe);
    if (size) out.size = *size;
    DxfStated& st = s.dxf_stated;
    // An off value needs the flag, an on value does not. A b element with val="0" gives bold off
    // and the flag set, so font_xml writes val="0" again; without the flag the format would no
    // longer turn bold off.
    st.bold = fe->child("b") != nullptr && !f.bold;
    st.italic = fe->child("i") != nullptr && !f.italic;
    st.strike = fe->child("strike") != nullptr && !f.strike;
    st.underline = fe->child("u") != nullptr && f.underline == Underline::None;
    // The same idea for size and name: only a stated default is ambiguous, as any other value
    // already differs from the default.
    st.size = size && *size == kDefaultSize;
    st.name = name && *name == kDefaultFont;
    if (const xml::El* scheme = fe->child("scheme")) {
      if (auto v = scheme->attr("val")) st.scheme = std::string(*v);
    }
  }
  if (const xml::El* nf = el.child("numFmt")) {
    // A code in the element itself is preferred; the id is looked up only when there is none.
    if (auto code = nf->attr("formatCode")) s.num_fmt = NumFmt(*code);
    else if (auto id = nf->attr_u32("numFmtId")) s.num_fmt = num_fmt_code(*id, num_fmts);
  }
  if (const xml::El* f = el.child("fill")) s.fill = read_fill(*f, palette, true);
  if (const xml::El* b = el.child("border")) s.borders = read_border(*b, palette);
  if (const xml::El* a = el.child("alignment")) s.align = read_alignment(*a);
  if (const xml::El* p = el.child("protection")) {
    s.protection = read_protection(p);
    // Locked and not hidden is the default, so the flag is needed for write_styles to emit the
    // element again.
    s.dxf_stated.protection = s.protection.locked && !s.protection.hidden;
  }
  return s;
}

// Reads the part in order of dependency, not of appearance: palette, number formats, fonts, fills
// and borders, then the formats that refer to them. Cell formats are visited twice, because the
// names of their styles are known only after cellStyles.
StylesIn read_styles(const xml::El& root, const std::vector<bool>& complements, std::string_view minor_font) {
  StylesIn in;
  const auto& def = default_palette();
  in.palette.assign(def.begin(), def.end());
  if (const xml::El* colors = root.child("colors")) {
    if (const xml::El* indexed = colors->child("indexedColors")) {
      Palette custom;
      for (const xml::El& c : indexed->kids("rgbColor")) {
        const Color col = read_color(c, def);
        // A colour that does not resolve to RGB becomes 0 instead of being skipped, so the entries
        // after it keep their indexes.
        custom.push_back(col.is_rgb() ? col.rgb_value() : 0);
      }
      // The file's list replaces the default one as a whole; with a list of 8 colours, index 8 and
      // up read as automatic.
      if (!custom.empty()) in.palette = std::move(custom);
    }
  }
  // A span into in.palette, so the palette must not change from here on.
  const Pal pal = in.palette;

  if (const xml::El* nf = root.child("numFmts")) {
    for (const xml::El& n : nf->kids("numFmt")) {
      const auto id = n.attr_u32("numFmtId");
      const auto code = n.attr("formatCode");
      // When an id is defined twice, the last code wins.
      if (id && code) in.num_fmts[*id] = std::string(*code);
    }
  }

  std::vector<Font>& fonts = in.fonts;
  if (const xml::El* list = root.child("fonts")) {
    for (const xml::El* f : table_entries(*list, "font")) {
      Font font = read_font(*f, pal);
      // The flag matters only for a font named like the theme's minor font, where it tells whether
      // the font follows the theme. Other fonts all get true, and write_styles tests the name as
      // well before it writes the scheme.
      if (font.name != minor_font) font.minor = true;
      fonts.push_back(std::move(font));
    }
  }
  std::vector<Fill>& fills = in.fills;
  if (const xml::El* list = root.child("fills"))
    for (const xml::El* f : table_entries(*list, "fill")) fills.push_back(read_fill(*f, pal, false));
  std::vector<Borders>& borders = in.borders;
  if (const xml::El* list = root.child("borders"))
    for (const xml::El* b : table_entries(*list, "border")) borders.push_back(read_border(*b, pal));

  if (const xml::El* list = root.child("cellXfs"))
    for (const xml::El* xf : table_entries(*list, "xf"))
      in.cell_xfs.push_back(read_xf(*xf, fonts, fills, borders, in.num_fmts, complements));

  // Needed only while reading: the named styles copy their look from here. The list of complements
  // passed is empty, so these formats are read without any.
  std::vector<Style> style_xfs;
  if (const xml::El* list = root.child("cellStyleXfs")) {
    const std::vector<bool> none;
    for (const xml::El* xf : table_entries(*list, "xf"))
      style_xfs.push_back(read_xf(*xf, fonts, fills, borders, in.num_fmts, none));
  }
  // The first name given to each cell style format, for the cell formats'
  // links to it.
  std::vector<std::optional<std::string_view>> style_names(style_xfs.size());
  if (const xml::El* list = root.child("cellStyles")) {
    for (const xml::El& cs : list->kids("cellStyle")) {
      const auto name = cs.attr("name");
      const auto xf = cs.attr_u32("xfId");
      // A style without a name, or one pointing past the formats read, is left out.
      if (!name || !xf || *xf >= style_xfs.size()) continue;
      // When several styles share one format, the first name is the one cells linked to it get.
      if (!style_names[*xf]) style_names[*xf] = *name;
      // Normal is noted in style_names but not listed as a named style. Cell formats linked to it
      // keep an empty cell_style, which write_styles takes to mean Normal.
      if (*name == "Normal") continue;
      in.cell_styles.emplace_back(std::string(*name), style_xfs[*xf]);
    }
  }
  if (const xml::El* list = root.child("cellXfs")) {
    // Counts the same entries in the same order as the first pass, so n is the position of this xf
    // in in.cell_xfs.
    std::size_t n = 0;
    for (const xml::El* xf : table_entries(*list, "xf")) {
      const auto id = xf->attr_u32("xfId");
      if (n < in.cell_xfs.size() && id && *id < style_names.size() && style_names[*id] && *style_names[*id] != "Normal")
        in.cell_xfs[n].cell_style = std::string(*style_names[*id]);
      ++n;
    }
  }
  if (const xml::El* list = root.child("dxfs"))
    for (const xml::El* d : table_entries(*list, "dxf")) in.dxfs.push_back(read_dxf(*d, pal, in.num_fmts));
  return in;
}

namespace {

using quarn_model::style::KeptItem;
using quarn_model::style::KeptStyles;
using passthrough::read::NsDecls;

constexpr std::string_view kMcNs = "http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr std::string_view kStrictMainNs = "http://purl.oclc.org/ooxml/spreadsheetml/main";
// The main namespace of pre-release files, whose styles elements are those
// of the main one.
constexpr std::string_view kBetaMainNs = "http://schemas.microsoft.com/office/excel/2006/2";

// The `name` children of a table element, each with the value read from it;
// none when they do not pair up one to one or the table declares
// namespaces of its own.
template <class T>
std::vector<KeptItem<T>> kept_items(std::string_view table, std::string_view name, std::span<const T> values) {
  std::vector<KeptItem<T>> out;
  if (table.empty()) return out;
  NsDecls own;
  std::size_t k = 0;
  const bool ok = passthrough::read::each_root_child(
      table, own, true, [&](std::string_view local, std::string_view, std::string_view whole, bool) {
        // An AlternateContent entry goes back whole, its choices with it.
        if (local != name && local != "AlternateContent") return;
        // Counting goes on past the last value so that a surplus of entries shows up in the
        // comparison below.
        if (k < values.size()) out.push_back(KeptItem<T>{values[k], std::string(whole)});
        ++k;
      });
  // Entries are stored as text and later written under a new table tag. A table that declares
  // namespaces is refused, because that new tag would not repeat the declarations its entries may
  // rely on.
  if (!ok || k != values.size() || !own.empty()) out.clear();
  return out;
}

// The colors element with the children the format gives it (the palette
// and the picker's colours): a pre-release part's theme colours have no
// place there (the theme part holds them). Empty when only they were there.
std::string format_colors(std::string_view colors) {
  std::string kept;
  bool foreign = false;
  NsDecls own;
  const bool ok = passthrough::read::each_root_child(
      colors, own, true, [&](std::string_view local, std::string_view, std::string_view whole, bool) {
        if (local == "indexedColors" || local == "mruColors") kept += whole;
        else foreign = true;
      });
  // With nothing foreign inside, the element goes back untouched, its own start tag included.
  if (!ok || !foreign) return std::string(colors);
  // The rebuilt start tag is bare, so an element with namespace declarations of its own is given
  // up instead of losing them.
  return kept.empty() || !own.empty() ? std::string() : "<colors>" + kept + "</colors>";
}

// The attribute area of a start tag without the named attribute.
std::string attrs_without(std::string_view area, std::string_view skip) {
  std::string out;
  xml::AttrCursor cursor(area);
  xml::RawAttr a;
  while (cursor.next(a)) {
    if (a.name == skip) continue;
    // The value goes out as the cursor found it in the source text, with no escaping step;
    // attrs_named works on parsed attributes and does escape.
    out += fmt::format(" {}=\"{}\"", a.name, a.value);
  }
  return out;
}

// The named attributes of an element, as attribute text.
std::string attrs_named(const xml::El& el, std::span<const std::string_view> names) {
  std::string out;
  for (const auto& [key, value] : el.attrs)
    if (std::ranges::find(names, key) != names.end()) out += fmt::format(" {}=\"{}\"", key, xml::esc_attr(value));
  return out;
}

// What each xf of the cellXfs table held beyond its ids, by position,
// paired with the formats read; none when the raw and read lists do not
// pair up.
std::vector<quarn_model::style::KeptXf> kept_xfs(std::string_view table, const xml::El& list,
                                                 std::span<const Style> values) {
  using quarn_model::style::KeptXf;
  // These attributes tie a format to its named style and mean something only beside the file's
  // cellStyleXfs. The options below stand on their own, so write_styles can keep them even when
  // the links must be computed anew.
  static constexpr std::string_view kLinks[] = {"xfId",        "applyNumberFormat", "applyFont",      "applyFill",
                                                "applyBorder", "applyAlignment",    "applyProtection"};
  static constexpr std::string_view kOptions[] = {"quotePrefix", "pivotButton"};
  // Per entry: an xf's alignment and protection elements, or a whole
  // AlternateContent element.
  struct Raw {
    std::string children;
    std::string alternate;
  };
  // Filled in document order, one item for each xf and each AlternateContent, to line up by
  // position with table_entries below.
  std::vector<Raw> raw;
  NsDecls own;
  const bool ok = passthrough::read::each_root_child(
      table, own, true, [&](std::string_view local, std::string_view, std::string_view whole, bool content) {
        if (local == "AlternateContent") raw.push_back(Raw{{}, std::string(whole)});
        if (local != "xf") return;
        Raw r;
        if (content) {
          NsDecls inner;
          passthrough::read::each_root_child(whole, inner, true,
                                             [&](std::string_view name, std::string_view, std::string_view el, bool) {
                                               if (name == "alignment" || name == "protection") r.children += el;
                                             });
        }
        raw.push_back(std::move(r));
      });
  std::vector<KeptXf> out;
  if (!ok || !own.empty()) return out;
  out.reserve(values.size());
  for (const xml::El* xf : table_entries(list, "xf")) {
    const std::size_t n = out.size();
    // Pairing is by position, so a difference in length would hand one format the attributes of
    // another. The whole list is then given up.
    if (n >= values.size() || n >= raw.size()) return {};
    Raw& r = raw[n];
    // An entry chosen through markup compatibility is kept only as a whole, so its links and
    // options stay empty.
    const bool chosen = !r.alternate.empty();
    out.push_back(KeptXf{values[n],
                         chosen ? std::string() : attrs_named(*xf, kLinks),
                         chosen ? std::string() : attrs_named(*xf, kOptions),
                         std::move(r.children),
                         xf->attr_u32("fontId"),
                         xf->attr_u32("fillId"),
                         xf->attr_u32("borderId"),
                         std::move(r.alternate)});
  }
  // Catches the opposite case too, where there are more raw entries or values than parsed ones.
  if (out.size() != values.size() || out.size() != raw.size()) return {};
  return out;
}

}  // namespace

// Collects what write_styles needs to put the file's own XML back. The three arguments must
// describe the same part: the text supplies the raw entries, root the parsed attributes and in the
// values the entries are compared by. Null means nothing can be kept, either because the text
// could not be walked or because its elements would change meaning under the root that is written.
std::shared_ptr<const KeptStyles> kept_styles(std::string_view text, const xml::El& root, const StylesIn& in) {
  KeptStyles k;
  NsDecls decls;
  std::string_view fonts, fills, borders, cell_xfs, dxfs;
  const bool ok = passthrough::read::each_root_child(
      text, decls, true, [&](std::string_view local, std::string_view attrs, std::string_view whole, bool) {
        // The first element of each name is taken; a repeated one is ignored.
        if (local == "fonts" && fonts.empty()) {
          fonts = whole;
          // The count is dropped because write_styles writes the actual one.
          k.fonts_attrs = attrs_without(attrs, "count");
        } else if (local == "fills" && fills.empty()) {
          fills = whole;
        } else if (local == "borders" && borders.empty()) {
          borders = whole;
        } else if (local == "cellXfs" && cell_xfs.empty()) {
          cell_xfs = whole;
        } else if (local == "dxfs" && dxfs.empty()) {
          dxfs = whole;
        } else if (local == "cellStyleXfs" && k.style_xfs_xml.empty()) {
          k.style_xfs_xml = std::string(whole);
        } else if (local == "cellStyles" && k.cell_styles_xml.empty()) {
          k.cell_styles_xml = std::string(whole);
        } else if (local == "tableStyles" && k.table_styles_xml.empty()) {
          k.table_styles_xml = std::string(whole);
        } else if (local == "colors" && k.colors_xml.empty()) {
          k.colors_xml = format_colors(whole);
        } else if (local == "extLst" && k.ext_xml.empty()) {
          k.ext_xml = std::string(whole);
        }
      });
  if (!ok) return nullptr;
  // The part written has the main namespace as its default: the file's
  // elements mean the same there when its default namespace is the main
  // one (or the strict or pre-release main one, whose styles elements are
  // the same) or when it names the main namespace by a prefix, declared
  // again here.
  std::string_view mc_prefix;
  std::optional<bool> main_default;
  bool main_prefixed = false;
  for (const auto& [prefix, uri] : decls) {
    if (prefix.empty()) {
      main_default = uri == kMainNs || uri == kStrictMainNs || uri == kBetaMainNs;
      continue;
    }
    if (uri == kMcNs) mc_prefix = prefix;
    if (uri == kMainNs) main_prefixed = true;
    // Each prefixed declaration is repeated, since kept entries may use its prefix. The default
    // one is left to write_styles, which always writes the main namespace.
    k.root_attrs += fmt::format(" xmlns:{}=\"{}\"", prefix, xml::esc_attr(uri));
  }
  // A declared default namespace decides alone: if it is a foreign one, nothing is kept, even when
  // the main namespace also has a prefix. The prefix counts only when no default is declared.
  if (main_default ? !*main_default : !main_prefixed) return nullptr;
  // Ignorable lists prefixes, which are valid here because the declarations above were copied. The
  // attribute itself needs the file's prefix for the compatibility namespace.
  if (const auto ignorable = root.attr("Ignorable"); ignorable && !mc_prefix.empty())
    k.root_attrs += fmt::format(" {}:Ignorable=\"{}\"", mc_prefix, xml::esc_attr(*ignorable));

  k.fonts = kept_items<Font>(fonts, "font", in.fonts);
  // The attributes describe the file's own table, so they go when its entries could not be kept.
  if (k.fonts.empty()) k.fonts_attrs.clear();
  k.fills = kept_items<Fill>(fills, "fill", in.fills);
  k.borders = kept_items<Borders>(borders, "border", in.borders);
  k.dxfs = kept_items<Style>(dxfs, "dxf", in.dxfs);
  k.num_fmts.assign(in.num_fmts.begin(), in.num_fmts.end());
  k.cell_styles = in.cell_styles;

  // An empty result costs only the extras of the formats; write_styles then builds each xf from
  // its Style.
  if (const xml::El* list = root.child("cellXfs")) k.xfs = kept_xfs(cell_xfs, *list, in.cell_xfs);
  if (const xml::El* list = root.child("cellStyles"))
    for (const xml::El& cs : list->kids("cellStyle"))
      if (const auto name = cs.attr("name"); name)
        if (const auto xf = cs.attr_u32("xfId")) k.style_xf_ids.emplace_back(std::string(*name), *xf);
  if (const xml::El* ts = root.child("tableStyles")) {
    if (auto v = ts->attr("defaultTableStyle")) k.default_table_style = std::string(*v);
    if (auto v = ts->attr("defaultPivotStyle")) k.default_pivot_style = std::string(*v);
    // Remembers whether a table style points at a differential format by id. Without kept dxfs
    // those ids would be meaningless, so write_styles then leaves the table styles out.
    for (const xml::El& style : ts->kids("tableStyle"))
      for (const xml::El& e : style.kids("tableStyleElement"))
        if (e.attr("dxfId")) k.table_styles_name_dxfs = true;
  }
  return std::make_shared<const KeptStyles>(std::move(k));
}

// ---- writing ----

namespace {

// A list of distinct items with their positions.
template <class T>
class Interner {
 public:
  // Appended even when equal to one before, so a kept table keeps its ids;
  // found by intern unless `findable` is off.
  void keep(const T& item, bool findable = true) {
    // try_emplace leaves the first position in place: after keeping A, B, A the list has three
    // items, and intern(A) gives 0.
    if (findable) index_.try_emplace(item, static_cast<std::uint32_t>(items_.size()));
    items_.push_back(item);
  }
  std::uint32_t intern(const T& item) {
    // The size is read before the push, so it is the position the new item is about to take.
    auto [it, fresh] = index_.try_emplace(item, static_cast<std::uint32_t>(items_.size()));
    if (fresh) items_.push_back(item);
    return it->second;
  }
  const std::vector<T>& items() const { return items_; }

 private:
  std::vector<T> items_;
  std::unordered_map<T, std::uint32_t, quarn_model::style::RecordHash> index_;
};

// These are also the values read for a missing protection element, so writers can leave it out.
bool default_protection(const Protection& p) { return p.locked && !p.hidden; }

std::string protection_xml(const Protection& p) {
  return fmt::format("<protection locked=\"{}\" hidden=\"{}\"/>", p.locked ? 1 : 0, p.hidden ? 1 : 0);
}

// Decides whether a differential format gets a font element at all. Stated defaults count as
// differences. Charset and family are not compared, because font_xml does not write them for such
// a format.
bool dxf_font_differs(const Font& f, const DxfStated& st) {
  return f.bold || f.italic || f.strike || f.underline != Underline::None || !f.color.is_auto() ||
         f.vert != VertAlign::Baseline || f.size != kDefaultSize || f.name != kDefaultFont || st.bold || st.italic ||
         st.strike || st.underline || st.size || st.name || st.scheme.has_value();
}

}  // namespace

// Finds or assigns the id of a code. Codes already registered come first, then the built-in ids,
// then a fresh custom one. A plain built-in id is returned without being recorded, so codes() and
// index() hold just the formats the part must define.
std::uint32_t NumFmts::id(std::string_view code) {
  // The accounting formats without a currency are built in, yet some
  // readers know no code for their ids (41, 43): the part defines them
  // under those ids, as it does custom codes.
  constexpr std::uint32_t kDefinedBuiltins[] = {41, 43};
  const std::string key(code);
  if (auto it = index_.find(key); it != index_.end()) return it->second;
  auto builtin = tables::builtin_id(code);
  // A built-in id a kept file code took is that code's.
  if (builtin && ids_.contains(*builtin)) builtin.reset();
  if (builtin && std::find(std::begin(kDefinedBuiltins), std::end(kDefinedBuiltins), *builtin) ==
                     std::end(kDefinedBuiltins))
    return *builtin;
  if (builtin) {
    // Inserted in front of the first larger id, so the list stays ascending: 41 goes before 164.
    const auto at = std::find_if(codes_.begin(), codes_.end(), [&](const auto& c) { return c.first > *builtin; });
    codes_.emplace(at, *builtin, key);
    index_.emplace(key, *builtin);
    ids_.insert(*builtin);
    return *builtin;
  }
  const std::uint32_t id = next_++;
  codes_.emplace_back(id, key);
  index_.emplace(key, id);
  ids_.insert(id);
  return id;
}

// Registers a code under the id the file gave it. False means the id was already taken and the
// earlier code stays, which write_styles takes as a sign that ids in kept XML can no longer be
// relied on.
bool NumFmts::keep(std::uint32_t id, const std::string& code) {
  if (!ids_.insert(id).second) return false;
  // Kept codes come in id order: appended, unless one comes out of order.
  const auto at = codes_.empty() || codes_.back().first < id
                      ? codes_.end()
                      : std::find_if(codes_.begin(), codes_.end(), [&](const auto& c) { return c.first > id; });
  codes_.emplace(at, id, code);
  // Two ids may share a code; id() goes on giving the first.
  index_.try_emplace(code, id);
  // Keeps fresh ids clear of the file's. Lower ids do not matter here, as new ones are not drawn
  // from that range.
  if (id >= kFirstCustomId) next_ = std::max(next_, id + 1);
  return true;
}

// Returns the position of an equal format, appending it if there is none. The position is the id,
// so entries must not be moved or removed afterwards.
std::uint32_t dxf_id(std::vector<Style>& dxfs, const Style& style) {
  for (std::size_t k = 0; k < dxfs.size(); ++k)
    if (dxfs[k] == style) return static_cast<std::uint32_t>(k);
  dxfs.push_back(style);
  return static_cast<std::uint32_t>(dxfs.size() - 1);
}

std::string color_attrs(const Color& color) {
  switch (color.kind()) {
    case Color::Kind::Auto: return "auto=\"1\"";
    // The model holds no alpha, so an opaque FF is put in front: 0x00FF00 becomes FF00FF00.
    case Color::Kind::Rgb: return fmt::format("rgb=\"FF{:06X}\"", color.rgb_value() & 0xFFFFFF);
    case Color::Kind::Theme:
      if (color.tint() == 0) return fmt::format("theme=\"{}\"", color.theme_index());
      return fmt::format("theme=\"{}\" tint=\"{}\"", color.theme_index(), xml::num(color.tint() / 1000.0));
  }
  return "auto=\"1\"";
}

// Works in two modes. Without stated it writes a complete entry for the fonts table; with it, only
// what a differential format changes or explicitly sets to a default.
std::string font_xml(const Font& font, const DxfStated* stated, bool scheme_minor) {
  std::string out = "<font>";
  auto flag = [&](bool on, bool said, std::string_view tag) {
    // An off value is written only where the file stated it, since in a differential format
    // leaving it out means no change.
    if (on) out += fmt::format("<{}/>", tag);
    else if (said) out += fmt::format("<{} val=\"0\"/>", tag);
  };
  flag(font.bold, stated && stated->bold, "b");
  flag(font.italic, stated && stated->italic, "i");
  flag(font.strike, stated && stated->strike, "strike");
  switch (font.underline) {
    case Underline::Single: out += "<u/>"; break;
    case Underline::Double: out += "<u val=\"double\"/>"; break;
    case Underline::SingleAccounting: out += "<u val=\"singleAccounting\"/>"; break;
    case Underline::DoubleAccounting: out += "<u val=\"doubleAccounting\"/>"; break;
    case Underline::None:
      if (stated && stated->underline) out += "<u val=\"none\"/>";
      break;
  }
  if (font.vert == VertAlign::Superscript) out += "<vertAlign val=\"superscript\"/>";
  else if (font.vert == VertAlign::Subscript) out += "<vertAlign val=\"subscript\"/>";
  if (!stated || font.size != kDefaultSize || stated->size)
    out += fmt::format("<sz val=\"{}\"/>", xml::num(static_cast<double>(font.size)));
  if (!font.color.is_auto()) out += fmt::format("<color {}/>", color_attrs(font.color));
  else if (!stated) out += "<color theme=\"1\"/>";
  if (!stated) {
    // An unset family is written as 2, the counterpart of read_font leaving 2 unset.
    const unsigned family = font.family && *font.family < 15 ? *font.family : 2u;
    out += fmt::format("<name val=\"{}\"/><family val=\"{}\"/>", xml::esc_attr(font.name), family);
    if (font.charset) out += fmt::format("<charset val=\"{}\"/>", *font.charset);
    if (scheme_minor) out += "<scheme val=\"minor\"/>";
  } else {
    if (font.name != kDefaultFont || stated->name) out += fmt::format("<name val=\"{}\"/>", xml::esc_attr(font.name));
    if (stated->scheme) out += fmt::format("<scheme val=\"{}\"/>", xml::esc_attr(*stated->scheme));
  }
  out += "</font>";
  return out;
}

// Writes a fill in either of the two forms read_fill understands. A gradient is written only for
// cells; in a differential format it comes out by its pattern and foreground, which read_fill set
// to a solid fill in the first stop's colour.
std::string fill_xml(const Fill& fill, bool dxf) {
  if (fill.gradient && !dxf) {
    const quarn_model::style::Gradient& g = *fill.gradient;
    std::string out = "<fill><gradientFill";
    const auto number = [&](std::string_view key, float v) {
      if (v != 0) out += fmt::format(R"( {}="{}")", key, quarn_core::numtext::plain_shortest_f32(v));
    };
    if (g.path) out += R"( type="path")";
    number("degree", g.degree);
    number("left", g.left);
    number("right", g.right);
    number("top", g.top);
    number("bottom", g.bottom);
    out += ">";
    for (const auto& stop : g.used())
      out += fmt::format(R"(<stop position="{}"><color {}/></stop>)", quarn_core::numtext::plain_shortest_f32(stop.position),
                         color_attrs(stop.color));
    return out + "</gradientFill></fill>";
  }
  if (fill.pattern == PatternType::None) return "<fill><patternFill patternType=\"none\"/></fill>";
  if (dxf && fill.pattern == PatternType::Solid) {
    // The colour goes into both places, so it is found whichever of the two a reader looks at.
    // read_fill itself prefers the background.
    const std::string c = color_attrs(fill.fg);
    return fmt::format("<fill><patternFill patternType=\"solid\"><fgColor {0}/><bgColor {0}/></patternFill></fill>", c);
  }
  std::string out =
      fmt::format("<fill><patternFill patternType=\"{}\">", kPatternFileNames[static_cast<std::size_t>(fill.pattern)]);
  if (!fill.fg.is_auto()) out += fmt::format("<fgColor {}/>", color_attrs(fill.fg));
  else if (fill.pattern != PatternType::Gray125) out += "<fgColor indexed=\"64\"/>";
  // An automatic background of a pattern is the window's colour: indexed
  // 64 there reads as black to some programs. Solid and gray125 fills keep
  // the indexed form producers write.
  if (!fill.bg.is_auto()) out += fmt::format("<bgColor {}/>", color_attrs(fill.bg));
  else if (fill.pattern == PatternType::Solid || fill.pattern == PatternType::Gray125)
    out += "<bgColor indexed=\"64\"/>";
  else
    out += "<bgColor auto=\"1\"/>";
  out += "</patternFill></fill>";
  return out;
}

std::string line_xml(std::string_view side, const BorderLine& line) {
  if (line.style == BorderStyle::None) return fmt::format("<{}/>", side);
  // An automatic colour is written as index 64, which lies past the default palette and so reads
  // back as automatic.
  const std::string color =
      line.color.is_auto() ? std::string("<color indexed=\"64\"/>") : fmt::format("<color {}/>", color_attrs(line.color));
  return fmt::format("<{0} style=\"{1}\">{2}</{0}>", side, kBorderFileNames[static_cast<std::size_t>(line.style)],
                     color);
}

std::string border_xml(const Borders& b) {
  std::string out = "<border";
  if (b.diag_up.style != BorderStyle::None) out += " diagonalUp=\"1\"";
  if (b.diag_down.style != BorderStyle::None) out += " diagonalDown=\"1\"";
  out += '>';
  out += line_xml("left", b.left);
  out += line_xml("right", b.right);
  out += line_xml("top", b.top);
  out += line_xml("bottom", b.bottom);
  // The format has a single diagonal element. When both directions are drawn, the style and colour
  // of the down line stand for both.
  out += line_xml("diagonal", b.diag_down.style != BorderStyle::None ? b.diag_down : b.diag_up);
  out += "</border>";
  return out;
}

// None for the default alignment, so that callers can leave out both the element and the attribute
// that applies it.
std::optional<std::string> alignment_xml(const Alignment& a) {
  if (a == Alignment{}) return std::nullopt;
  std::string out = "<alignment";
  // Both arrays are indexed by the enum's value and must follow its order. The empty texts stand
  // for General and Bottom, which are not written.
  static constexpr std::array<std::string_view, 8> kH = {"",        "left",    "center",          "right",
                                                         "fill",    "justify", "centerContinuous", "distributed"};
  static constexpr std::array<std::string_view, 5> kV = {"top", "center", "", "justify", "distributed"};
  if (a.h != HAlign::General) out += fmt::format(" horizontal=\"{}\"", kH[static_cast<std::size_t>(a.h)]);
  if (a.v != VAlign::Bottom) out += fmt::format(" vertical=\"{}\"", kV[static_cast<std::size_t>(a.v)]);
  // The reverse of read_alignment: -45 is written as 90 - (-45) = 135. A rotation of 0 is the
  // default and is left out.
  const int r = a.rotation;
  if ((r >= 1 && r <= 90) || r == 255) out += fmt::format(" textRotation=\"{}\"", r);
  else if (r >= -90 && r <= -1) out += fmt::format(" textRotation=\"{}\"", 90 - r);
  if (a.wrap) out += " wrapText=\"1\"";
  if (a.indent != 0) out += fmt::format(" indent=\"{}\"", a.indent);
  if (a.shrink) out += " shrinkToFit=\"1\"";
  out += "/>";
  return out;
}

// Builds the texts of the formats first and the part last. Cell formats, named styles and dxfs all
// add entries to the shared tables as they are turned into XML, so the fonts, fills, borders and
// number formats can be written only when all of them are done, although they come earlier in the
// part.
StylesOut write_styles(const quarn_model::workbook::Workbook& workbook, std::span<const Style> dxfs,
                       std::span<const std::string> extra_codes) {
  const auto& table = workbook.styles.styles();
  // A table with no format at all still writes the default one, so a cell
  // written with s="0" names a format that exists.
  const std::span<const Style> formats =
      table.empty() ? std::span<const Style>(&quarn_model::style::default_style(), 1) : std::span<const Style>(table);
  const std::string& minor = workbook.theme.minor_font;

  Interner<Font> fonts;
  Interner<Fill> fills;
  Interner<Borders> borders;
  NumFmts num_fmts;
  // The tables a file gave start the tables written, so its entries keep
  // their ids and elements: fonts while the default font is the one read,
  // fills always, borders while they start with no borders.
  const KeptStyles* kept = workbook.kept_styles.get();
  const std::array<Fill, 2> reserved = {Fill{}, Fill{PatternType::Gray125, Color::automatic(), Color::automatic()}};
  // Font 0 is the workbook's default font. If the model's default format now uses another one, the
  // file's table can't lead, because its first entry would be the wrong default.
  const bool kept_fonts = kept && !kept->fonts.empty() && kept->fonts[0].value == formats[0].font;
  const bool kept_fills = kept && !kept->fills.empty();
  const bool kept_borders = kept && !kept->borders.empty() && kept->borders[0].value == Borders{};
  if (kept_fonts)
    for (const auto& f : kept->fonts) fonts.keep(f.value);
  // The first two fills are reserved for no fill and gray125: a file's own
  // fills there stay for the formats that name them, but no format the
  // model writes is pointed at them.
  if (kept_fills)
    for (std::size_t k = 0; k < kept->fills.size(); ++k)
      fills.keep(kept->fills[k].value, k >= reserved.size() || kept->fills[k].value == reserved[k]);
  if (kept_borders)
    for (const auto& b : kept->borders) borders.keep(b.value);
  // The call to keep stands before the && so that every code is registered, even after one was
  // refused.
  bool kept_codes = kept != nullptr;
  if (kept)
    for (const auto& [id, code] : kept->num_fmts) kept_codes = num_fmts.keep(id, code) && kept_codes;
  // Takes position 0 when the table is still empty; with kept fonts it finds the entry that is
  // already there.
  fonts.intern(formats[0].font);
  // Tops the table up to the two reserved fills: both when nothing was kept, just gray125 when the
  // file had a single fill.
  for (std::size_t k = fills.items().size(); k < reserved.size(); ++k) fills.keep(reserved[k]);
  borders.intern(Borders{});
  // The named styles as read go back as the file wrote them, and with them
  // each cell format's link to its style, while the tables they point into
  // are the file's.
  bool kept_names = kept_fonts && kept_fills && kept_borders && kept_codes && !kept->style_xfs_xml.empty() &&
                    workbook.cell_styles == kept->cell_styles;
  // The named styles written, by name; a format may name a style the
  // workbook does not define (a built-in one given to cells): it is written
  // after them with the look of the first format naming it.
  std::vector<std::pair<std::string_view, const Style*>> named;
  // The list holds views and pointers into the workbook, which has to stay unchanged while the
  // part is built.
  for (const auto& [name, s] : workbook.cell_styles)
    if (!name.empty() && name != "Normal") named.emplace_back(name, &s);
  {
    std::unordered_set<std::string_view> defined;
    for (const auto& [name, look] : named) defined.insert(name);
    if (kept_names)
      for (const auto& [name, id] : kept->style_xf_ids) defined.insert(name);
    for (const Style& s : formats)
      if (!s.cell_style.empty() && s.cell_style != "Normal" && defined.insert(s.cell_style).second) {
        // The file's cellStyles lack this name, so its named styles can't go back as they were and
        // are all written anew.
        named.emplace_back(s.cell_style, &s);
        kept_names = false;
      }
  }
  // The file's own entry when it still holds the value, else the first
  // equal one.
  const auto entry = [](auto& list, bool primed, const auto& items, std::optional<std::uint32_t> id,
                        const auto& value) {
    // Interning alone would merge duplicates: if fonts 2 and 5 are equal, a format that named 5
    // would come back with 2. The id from the file is preferred while its entry still holds the
    // same value.
    if (primed && id && *id < items.size() && items[*id].value == value) return *id;
    return list.intern(value);
  };
  // A format's link to its named style, by the name: where the style is
  // written. None: Normal.
  std::unordered_map<std::string_view, std::uint32_t> style_xf_ids;
  if (kept_names) {
    for (const auto& [name, id] : kept->style_xf_ids) style_xf_ids.try_emplace(name, id);
  } else {
    // Positions as the named styles are written below.
    std::uint32_t position = 1;
    // The position advances for every entry, even for a repeated name, to stay in step with
    // style_count below. It starts at 1 because 0 is Normal.
    for (const auto& [name, look] : named) style_xf_ids.try_emplace(name, position++);
  }
  // A format at its place in the file keeps what its xf held beyond the
  // ids while its value is the one read; its links to a named style only
  // with the named styles. An entry chosen through markup compatibility
  // goes back whole while every id its choices name means what it did
  // (the tables and named styles are the file's).
  std::string cell_xfs;
  for (std::size_t k = 0; k < formats.size(); ++k) {
    const Style& s = formats[k];
    // The checkbox code exists only in the model. Such a format is written with number format 0
    // and an extension that marks the checkbox.
    const bool checkbox = s.num_fmt.code() == feature_bags::kCheckboxCode;
    // Kept extras apply by position and only while the format equals the one read. An edited or
    // moved format is written from its values alone.
    const quarn_model::style::KeptXf* x =
        kept && k < kept->xfs.size() && kept->xfs[k].value == s ? &kept->xfs[k] : nullptr;
    if (x && !x->alternate.empty()) {
      if (kept_names && !checkbox) {
        cell_xfs += x->alternate;
        continue;
      }
      // The raw element can't be used, as the ids inside it may have changed meaning; the format
      // is written like a new one.
      x = nullptr;
    }
    const std::uint32_t font_id = x ? entry(fonts, kept_fonts, kept->fonts, x->font_id, s.font) : fonts.intern(s.font);
    const std::uint32_t fill_id = x ? entry(fills, kept_fills, kept->fills, x->fill_id, s.fill) : fills.intern(s.fill);
    const std::uint32_t border_id =
        x ? entry(borders, kept_borders, kept->borders, x->border_id, s.borders) : borders.intern(s.borders);
    const std::uint32_t fmt_id = checkbox ? 0 : num_fmts.id(s.num_fmt.code());
    const auto align = alignment_xml(s.align);
    const bool protect = !default_protection(s.protection);
    cell_xfs += fmt::format("<xf numFmtId=\"{}\" fontId=\"{}\" fillId=\"{}\" borderId=\"{}\"", fmt_id, font_id,
                            fill_id, border_id);
    // The kept links include xfId, which points into the file's cellStyleXfs, so they are valid
    // only when that table is written back too.
    if (x && kept_names) {
      cell_xfs += x->links;
    } else {
      const auto link = s.cell_style.empty() ? style_xf_ids.end() : style_xf_ids.find(s.cell_style);
      // A format without a named style, or with a name not found, is linked to Normal at 0.
      cell_xfs += fmt::format(" xfId=\"{}\"", link == style_xf_ids.end() ? 0 : link->second);
      // The flags follow from the ids: 0 is the default entry of each table and needs no flag.
      if (fmt_id != 0) cell_xfs += " applyNumberFormat=\"1\"";
      if (font_id != 0) cell_xfs += " applyFont=\"1\"";
      if (fill_id != 0) cell_xfs += " applyFill=\"1\"";
      if (border_id != 0) cell_xfs += " applyBorder=\"1\"";
      if (align) cell_xfs += " applyAlignment=\"1\"";
      if (protect) cell_xfs += " applyProtection=\"1\"";
    }
    std::string inside;
    if (x) {
      cell_xfs += x->options;
      // Alignment and protection go back as the file's own text; they still match because the
      // whole format was compared above.
      inside = x->children;
    } else {
      if (align) inside += *align;
      if (protect) inside += protection_xml(s.protection);
    }
    if (checkbox) inside += feature_bags::checkbox_xf_ext();
    if (inside.empty())
      cell_xfs += "/>";
    else
      cell_xfs += fmt::format(">{}</xf>", inside);
  }

  // Entry 0 is Normal, made of the first entry of each table, and any other style follows from
  // position 1.
  std::string style_xfs = "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>";
  std::string cell_styles = "<cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/>";
  std::size_t style_count = 1;
  for (const auto& [name, look] : named) {
    if (kept_names) break;
    const Style& s = *look;
    // May still add to the tables, one more reason why they are written after this loop.
    const std::uint32_t font_id = fonts.intern(s.font);
    const std::uint32_t fill_id = fills.intern(s.fill);
    const std::uint32_t border_id = borders.intern(s.borders);
    const std::uint32_t fmt_id = num_fmts.id(s.num_fmt.code());
    const auto align = alignment_xml(s.align);
    const bool protect = !default_protection(s.protection);
    style_xfs += fmt::format("<xf numFmtId=\"{}\" fontId=\"{}\" fillId=\"{}\" borderId=\"{}\"", fmt_id, font_id, fill_id,
                             border_id);
    if (align || protect) {
      style_xfs += '>';
      if (align) style_xfs += *align;
      if (protect) style_xfs += protection_xml(s.protection);
      style_xfs += "</xf>";
    } else {
      style_xfs += "/>";
    }
    cell_styles += fmt::format("<cellStyle name=\"{}\" xfId=\"{}\" customBuiltin=\"1\"/>", xml::esc_attr(name),
                               style_count);
    ++style_count;
  }

  // The file's differential formats lead the list while they hold their
  // places (the workbook writer puts them there).
  std::size_t kept_dxfs = 0;
  if (kept)
    while (kept_dxfs < kept->dxfs.size() && kept_dxfs < dxfs.size() && dxfs[kept_dxfs] == kept->dxfs[kept_dxfs].value)
      ++kept_dxfs;
  std::string dxf_text;
  for (std::size_t k = 0; k < dxfs.size(); ++k) {
    const Style& d = dxfs[k];
    if (k < kept_dxfs) {
      dxf_text += kept->dxfs[k].xml;
      continue;
    }
    dxf_text += "<dxf>";
    if (dxf_font_differs(d.font, d.dxf_stated)) dxf_text += font_xml(d.font, &d.dxf_stated, false);
    if (d.num_fmt.code() != "General")
      dxf_text += fmt::format("<numFmt numFmtId=\"{}\" formatCode=\"{}\"/>", num_fmts.id(d.num_fmt.code()),
                              xml::esc_attr(d.num_fmt.code()));
    if (d.fill != Fill{}) dxf_text += fill_xml(d.fill, true);
    if (auto a = alignment_xml(d.align)) dxf_text += *a;
    if (d.borders != Borders{}) dxf_text += border_xml(d.borders);
    // A protection stated at its default values has to be written too, or the format would no
    // longer set it.
    if (d.dxf_stated.protection || !default_protection(d.protection)) dxf_text += protection_xml(d.protection);
    dxf_text += "</dxf>";
  }
  // Registered before numFmts is written, so that custom codes among them are defined in the part
  // and appear in code_ids.
  for (const std::string& code : extra_codes) num_fmts.id(code);

  StylesOut out;
  std::string& x = out.xml;
  x = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  x += fmt::format("<styleSheet xmlns=\"{}\"{}>", kMainNs, kept ? std::string_view(kept->root_attrs) : "");
  if (!num_fmts.codes().empty()) {
    x += fmt::format("<numFmts count=\"{}\">", num_fmts.codes().size());
    for (const auto& [id, code] : num_fmts.codes())
      x += fmt::format("<numFmt numFmtId=\"{}\" formatCode=\"{}\"/>", id, xml::esc_attr(code));
    x += "</numFmts>";
  }
  // The hint on the fonts table holds while it is the file's, nothing added.
  const bool fonts_as_read = kept_fonts && fonts.items().size() == kept->fonts.size();
  x += fmt::format("<fonts count=\"{}\"{}>", fonts.items().size(),
                   fonts_as_read ? std::string_view(kept->fonts_attrs) : "");
  for (std::size_t k = 0; k < fonts.items().size(); ++k) {
    // The kept entries were put in first, so k is the same position in both lists; entries past
    // them are new.
    if (kept_fonts && k < kept->fonts.size()) {
      x += kept->fonts[k].xml;
      continue;
    }
    const Font& f = fonts.items()[k];
    // The default font is tied to the theme whenever its name matches, while other fonts also need
    // the flag read_styles set.
    const bool minor_scheme = f.name == minor && (k == 0 || f.minor);
    x += font_xml(f, nullptr, minor_scheme);
  }
  x += fmt::format("</fonts><fills count=\"{}\">", fills.items().size());
  for (std::size_t k = 0; k < fills.items().size(); ++k)
    x += kept_fills && k < kept->fills.size() ? kept->fills[k].xml : fill_xml(fills.items()[k], false);
  x += fmt::format("</fills><borders count=\"{}\">", borders.items().size());
  for (std::size_t k = 0; k < borders.items().size(); ++k)
    x += kept_borders && k < kept->borders.size() ? kept->borders[k].xml : border_xml(borders.items()[k]);
  x += "</borders>";
  // The kept text names fonts, fills, borders and number formats by id. That is why kept_names
  // requires all four tables to start as the file had them.
  if (kept_names)
    x += kept->style_xfs_xml;
  else
    x += fmt::format("<cellStyleXfs count=\"{}\">{}</cellStyleXfs>", style_count, style_xfs);
  x += fmt::format("<cellXfs count=\"{}\">{}</cellXfs>", formats.size(), cell_xfs);
  if (kept_names)
    x += kept->cell_styles_xml;
  else
    x += fmt::format("<cellStyles count=\"{}\">{}</cellStyles>", style_count, cell_styles);
  x += fmt::format("<dxfs count=\"{}\">{}</dxfs>", dxfs.size(), dxf_text);
  // Falls back when nothing was kept or the file gave no name.
  const auto default_name = [](const std::optional<std::string>* kept_name, std::string_view fallback) {
    return kept_name && *kept_name ? xml::esc_attr(**kept_name) : std::string(fallback);
  };
  // Custom table styles name differential formats by id: they go back as
  // read while every one of the file's formats holds its place.
  if (kept && !kept->table_styles_xml.empty() && kept_dxfs == kept->dxfs.size() &&
      (kept_dxfs > 0 || !kept->table_styles_name_dxfs))
    x += kept->table_styles_xml;
  else
    x += fmt::format("<tableStyles count=\"0\" defaultTableStyle=\"{}\" defaultPivotStyle=\"{}\"/>",
                     default_name(kept ? &kept->default_table_style : nullptr, "TableStyleMedium2"),
                     default_name(kept ? &kept->default_pivot_style : nullptr, "PivotStyleLight16"));
  // The schema wants colors and then extLst after the table styles, so these two come last.
  if (kept) x += kept->colors_xml + kept->ext_xml;
  x += "</styleSheet>";
  // Taken at the end, when no further code can be registered.
  out.code_ids = num_fmts.index();
  return out;
}

}  // namespace quarn_xlsx::styles
