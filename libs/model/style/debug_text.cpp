// Debug renderings of the style model for diagnostic listings; records
// list the fields of their JSON codecs.

#include <string>

#include "core/debug.h"
#include "model/record_text.h"
#include "model/style/alignment.h"
#include "model/style/color.h"
#include "model/style/dxf.h"
#include "model/style/fill.h"
#include "model/style/font.h"
#include "model/style/style.h"
#include "model/style/style_json.h"

namespace quarn_model::style {

namespace debug = quarn_core::debug;

namespace {
// A record rendered over the fields of its JSON codec, in their order.
template <class T>
std::string from_fields(const T& v) {
  using C = quarn_core::json::Codec<T>;
  // Names and fields both come from the codec, so a change to its field list changes this text
  // too, with no edit here.
  return record_text::debug(C::kName, v, C::kFields);
}
}  // namespace

std::string debug_repr(const Color& c) {
  switch (c.kind()) {
    // Auto leaves the switch for the shared return below, which also catches a kind outside the
    // enumeration.
    case Color::Kind::Auto: break;
    // The stored value prints whole and in decimal, top byte included: 0xFF0000FF shows as
    // 4278190335, so two colours that differ only in that byte still render apart.
    case Color::Kind::Rgb: return debug::Tuple("Rgb").item(c.rgb_value()).finish();
    case Color::Kind::Theme: return debug::Tuple("Theme").item(c.theme_index()).item(c.tint()).finish();
  }
  return "Auto";
}

// The name lookup gives a view, which has to be copied explicitly into the returned string.
std::string debug_repr(Underline u) { return std::string(name(u)); }
std::string debug_repr(VertAlign v) { return std::string(name(v)); }
std::string debug_repr(PatternType p) { return std::string(name(p)); }
std::string debug_repr(BorderStyle s) { return std::string(name(s)); }
std::string debug_repr(HAlign h) { return std::string(name(h)); }
std::string debug_repr(VAlign v) { return std::string(name(v)); }

std::string debug_repr(const Font& f) { return from_fields(f); }
// The gradient has no JSON form and so is left out: fills that differ only in their gradient
// compare unequal yet render alike.
std::string debug_repr(const Fill& f) { return from_fields(f); }
std::string debug_repr(const BorderLine& l) { return from_fields(l); }
std::string debug_repr(const Borders& b) { return from_fields(b); }
std::string debug_repr(const Alignment& a) { return from_fields(a); }
std::string debug_repr(const DxfStated& d) { return from_fields(d); }

std::string debug_repr(const NumFmt& n) { return debug::Tuple("NumFmt").item(n.code()).finish(); }

std::string debug_repr(const Protection& p) { return from_fields(p); }
std::string debug_repr(const Style& s) { return from_fields(s); }

}  // namespace quarn_model::style
