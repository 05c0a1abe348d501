// Debug renderings of the style model for diagnostic listings.

#include <string>

#include "core/debug.h"
#include "model/style/alignment.h"
#include "model/style/color.h"
#include "model/style/dxf.h"
#include "model/style/fill.h"
#include "model/style/font.h"
#include "model/style/style.h"

namespace quarn_model::style {

namespace debug = quarn_core::debug;

std::string debug_repr(const Color& c) {
  switch (c.kind()) {
    case Color::Kind::Auto: break;
    case Color::Kind::Rgb: return debug::Tuple("Rgb").item(c.rgb_value()).finish();
    case Color::Kind::Theme: return debug::Tuple("Theme").item(c.theme_index()).item(c.tint()).finish();
  }
  return "Auto";
}

std::string debug_repr(Underline u) { return std::string(name(u)); }
std::string debug_repr(VertAlign v) { return std::string(name(v)); }
std::string debug_repr(PatternType p) { return std::string(name(p)); }
std::string debug_repr(BorderStyle s) { return std::string(name(s)); }
std::string debug_repr(HAlign h) { return std::string(name(h)); }
std::string debug_repr(VAlign v) { return std::string(name(v)); }

std::string debug_repr(const Font& f) {
  return debug::Record("Font")
      .field("name", f.name)
      .field("size", f.size)
      .field("bold", f.bold)
      .field("italic", f.italic)
      .field("underline", f.underline)
      .field("strike", f.strike)
      .field("color", f.color)
      .field("vert", f.vert)
      .field("charset", f.charset)
      .field("family", f.family)
      .field("minor", f.minor)
      .finish();
}

std::string debug_repr(const Fill& f) {
  return debug::Record("Fill").field("pattern", f.pattern).field("fg", f.fg).field("bg", f.bg).finish();
}

std::string debug_repr(const BorderLine& l) {
  return debug::Record("BorderLine").field("style", l.style).field("color", l.color).finish();
}

std::string debug_repr(const Borders& b) {
  return debug::Record("Borders")
      .field("left", b.left)
      .field("right", b.right)
      .field("top", b.top)
      .field("bottom", b.bottom)
      .field("diag_down", b.diag_down)
      .field("diag_up", b.diag_up)
      .finish();
}

std::string debug_repr(const Alignment& a) {
  return debug::Record("Alignment")
      .field("h", a.h)
      .field("v", a.v)
      .field("wrap", a.wrap)
      .field("shrink", a.shrink)
      .field("indent", a.indent)
      .field("rotation", a.rotation)
      .finish();
}

std::string debug_repr(const DxfStated& d) {
  return debug::Record("DxfStated")
      .field("bold", d.bold)
      .field("italic", d.italic)
      .field("strike", d.strike)
      .field("underline", d.underline)
      .field("size", d.size)
      .field("name", d.name)
      .field("scheme", d.scheme)
      .field("protection", d.protection)
      .finish();
}

std::string debug_repr(const NumFmt& n) { return debug::Tuple("NumFmt").item(n.code()).finish(); }

std::string debug_repr(const Protection& p) {
  return debug::Record("Protection").field("locked", p.locked).field("hidden", p.hidden).finish();
}

std::string debug_repr(const Style& s) {
  return debug::Record("Style")
      .field("font", s.font)
      .field("fill", s.fill)
      .field("borders", s.borders)
      .field("align", s.align)
      .field("num_fmt", s.num_fmt)
      .field("protection", s.protection)
      .field("dxf_stated", s.dxf_stated)
      .finish();
}

}  // namespace quarn_model::style
