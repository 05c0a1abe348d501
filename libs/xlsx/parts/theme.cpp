/*
 * Converts between a theme part's XML and the Theme model. Reading starts from a default Theme and
 * overwrites just what the XML supplies in usable form, so absent elements and unreadable colours
 * fall back by themselves. Writing builds the whole part as text from the colours, the fonts and a
 * constant format scheme. Both directions walk kSchemeSlots, which keeps element names and colour
 * indexes in step.
 */
#include "xlsx/parts/theme.h"

#include <fmt/format.h>

#include "core/unicode.h"

namespace quarn_xlsx::theme {

namespace {

namespace uc = quarn_core::unicode;

constexpr std::string_view kDrawingNs = "http://schemas.openxmlformats.org/drawingml/2006/main";

// Hexadecimal with an optional "+", into 32 bits; the low 24 kept.
std::optional<std::uint32_t> hex_rgb(std::string_view text) {
  std::string_view t = uc::trim(text);
  if (t.starts_with('+')) t.remove_prefix(1);
  // A lone "+" ends up here too and counts as no colour.
  if (t.empty()) return std::nullopt;
  const auto v = uc::parse_hex(t, 0xFFFFFFFFu);
  if (!v) return std::nullopt;
  // Eight digits are accepted and lose their top byte: "FF4472C4" gives 0x4472C4.
  return static_cast<std::uint32_t>(*v & 0xFFFFFF);
}

// The colour of one scheme element; none leaves the default.
std::optional<std::uint32_t> scheme_color(const xml::El& el) {
  const xml::El* srgb = el.child("srgbClr");
  if (srgb != nullptr) {
    // An srgbClr with a val decides alone: if the text does not parse, the result is nullopt and
    // sysClr is not tried. Without the attribute the search goes on to sysClr.
    if (auto val = srgb->attr("val")) return hex_rgb(*val);
  }
  const xml::El* sys = el.child("sysClr");
  if (sys == nullptr) return std::nullopt;
  // The recorded lastClr is preferred; the system colour's name is used when lastClr is absent or
  // does not parse.
  if (auto last = sys->attr("lastClr")) {
    if (auto v = hex_rgb(*last)) return v;
  }
  const auto val = sys->attr("val");
  // A missing val is an empty optional, which equals neither name, so it falls through to nullopt.
  if (val == "window") return 0xFFFFFFu;
  if (val == "windowText") return 0x000000u;
  return std::nullopt;
}

// Counts decoded characters, not bytes, and cuts where a decode ended, so a multi-byte character
// is not split. A shorter text comes back whole.
std::string cut(std::string_view s, std::size_t chars) {
  std::size_t i = 0, n = 0;
  while (i < s.size() && n < chars) {
    uc::decode(s, i);
    ++n;
  }
  return std::string(s.substr(0, i));
}

// A missing font element leaves all four outputs as they were. Otherwise the three faces change
// one by one, and an absent or empty typeface keeps the value already there.
void read_font(const xml::El* font, std::string& latin, std::string& ea, std::string& cs,
               Theme::ScriptFonts& scripts) {
  if (font == nullptr) return;
  auto face = [&](std::string_view child, std::string& into) {
    if (const xml::El* c = font->child(child)) {
      if (auto t = c->attr("typeface"); t && !t->empty()) into = std::string(*t);
    }
  };
  face("latin", latin);
  face("ea", ea);
  face("cs", cs);
  // Unlike the faces, the script list is replaced as a whole, so a font element without script
  // fonts empties it.
  scripts = script_fonts(*font);
}

// The mask holds the result to six digits, padded with zeros: 0xFF becomes "0000FF".
std::string hex6(std::uint32_t rgb) { return fmt::format("{:06X}", rgb & 0xFFFFFF); }

}  // namespace

Theme::ScriptFonts script_fonts(const xml::El& font_el) {
  Theme::ScriptFonts out;
  for (const xml::El& f : font_el.kids("font")) {
    // Entries past the limit are dropped, not treated as an error, which bounds what a large file
    // can put into the model.
    if (out.size() >= kMaxScriptFonts) break;
    // A missing attribute is kept as an empty string, so the entry still takes a place in the
    // list.
    out.emplace_back(cut(f.attr("script").value_or(""), kMaxScriptText),
                     cut(f.attr("typeface").value_or(""), kMaxScriptText));
  }
  return out;
}

Theme read_theme(const xml::El& root) {
  Theme t;
  if (auto name = root.attr("name")) t.name = std::string(*name);
  const xml::El* elements = root.child("themeElements");
  if (elements == nullptr) return t;
  if (const xml::El* scheme = elements->child("clrScheme")) {
    // Children are found by name, so their order in the file does not matter. The index is not the
    // position: dk1 comes first here but fills colour 1, and lt1 fills colour 0.
    for (const auto& [el_name, index] : kSchemeSlots) {
      const xml::El* el = scheme->child(el_name);
      if (el == nullptr) continue;
      if (auto rgb = scheme_color(*el)) t.colors[index] = *rgb;
    }
  }
  if (const xml::El* fonts = elements->child("fontScheme")) {
    read_font(fonts->child("majorFont"), t.major_font, t.major_font_ea, t.major_font_cs, t.major_font_scripts);
    read_font(fonts->child("minorFont"), t.minor_font, t.minor_font_ea, t.minor_font_cs, t.minor_font_scripts);
  }
  return t;
}

// The elements use the "a:" prefix without declaring it, so the text must go inside an element
// that does, as write_theme's root is. An empty list gives an empty string.
std::string script_fonts_xml(const Theme::ScriptFonts& fonts) {
  std::string out;
  for (const auto& [script, face] : fonts)
    out += fmt::format("<a:font script=\"{}\" typeface=\"{}\"/>", xml::esc_attr(script), xml::esc_attr(face));
  return out;
}

std::string write_theme(const Theme& t) {
  // Escaped once here and then reused for the theme, the colour scheme and the font scheme;
  // escaping it again would double the entities.
  const std::string name = xml::esc_attr(t.name.empty() ? std::string_view("Craft") : std::string_view(t.name));
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
  out += fmt::format("<a:theme xmlns:a=\"{}\" name=\"{}\"><a:themeElements>", kDrawingNs, name);
  out += fmt::format("<a:clrScheme name=\"{}\">", name);
  // Each colour is written as srgbClr, so one that was read from a sysClr goes out as its plain
  // RGB value.
  for (const auto& [el, index] : kSchemeSlots)
    out += fmt::format("<a:{0}><a:srgbClr val=\"{1}\"/></a:{0}>", el, hex6(t.colors[index]));
  out += "</a:clrScheme>";
  out += fmt::format(
      "<a:fontScheme name=\"{}\"><a:majorFont><a:latin typeface=\"{}\"/><a:ea typeface=\"{}\"/><a:cs "
      "typeface=\"{}\"/>{}</a:majorFont><a:minorFont><a:latin typeface=\"{}\"/><a:ea typeface=\"{}\"/><a:cs "
      "typeface=\"{}\"/>{}</a:minorFont></a:fontScheme>",
      name, xml::esc_attr(t.major_font), xml::esc_attr(t.major_font_ea), xml::esc_attr(t.major_font_cs),
      script_fonts_xml(t.major_font_scripts), xml::esc_attr(t.minor_font), xml::esc_attr(t.minor_font_ea),
      xml::esc_attr(t.minor_font_cs), script_fonts_xml(t.minor_font_scripts));
  // phClr is DrawingML's placeholder, replaced by the colour of the shape that uses the style.
  constexpr std::string_view kSolid = "<a:solidFill><a:schemeClr val=\"phClr\"/></a:solidFill>";
  out += "<a:fmtScheme name=\"Craft\"><a:fillStyleLst>";
  // The DrawingML schema asks for at least three entries in each style list, hence the same fill
  // three times; the line, effect and background lists follow suit.
  for (int k = 0; k < 3; ++k) out += kSolid;
  out += "</a:fillStyleLst><a:lnStyleLst>";
  for (int w : {6350, 12700, 19050})
    out += fmt::format(
        "<a:ln w=\"{}\" cap=\"flat\" cmpd=\"sng\" algn=\"ctr\"><a:solidFill><a:schemeClr "
        "val=\"phClr\"/></a:solidFill><a:prstDash val=\"solid\"/></a:ln>",
        w);
  out += "</a:lnStyleLst><a:effectStyleLst>";
  for (int k = 0; k < 3; ++k) out += "<a:effectStyle><a:effectLst/></a:effectStyle>";
  out += "</a:effectStyleLst><a:bgFillStyleLst>";
  for (int k = 0; k < 3; ++k) out += kSolid;
  out += "</a:bgFillStyleLst></a:fmtScheme></a:themeElements><a:objectDefaults/><a:extraClrSchemeLst/></a:theme>";
  return out;
}

}  // namespace quarn_xlsx::theme
