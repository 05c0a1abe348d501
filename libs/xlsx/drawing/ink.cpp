/*
 * Converts ink strokes between "x,y;x,y" pixel text and a freeform shape measured in EMU. The
 * writer checks the pen, box, points and colour before it emits anything, and returns none if one
 * of them does not fit. The reader works as a chain of refusals: small helpers limit which
 * attributes and children may appear, one() rejects repeats, and the points are scaled back to
 * pixels at the end. Both directions share the pen range of 1 to 40 pixels and the rule that pens
 * wider than 8 are translucent, so a change to either limit must be made on both sides.
 */
#include "xlsx/drawing/ink.h"

#include <cmath>

#include <fmt/format.h>

#include "core/numtext.h"
#include "core/unicode.h"

namespace quarn_xlsx::drawing::ink {
namespace {

namespace f = quarn_model::features;
namespace uc = quarn_core::unicode;
using quarn_model::style::Color;

// EMU per pixel at 96 pixels per inch: 914400 / 96.
constexpr double kEmu = 9525.0;
// A limit in pixels for box sizes and point coordinates. Multiplied by kEmu it gives about 9.5e10,
// far inside the 64-bit range.
constexpr double kMaxCoord = 10'000'000.0;

// Casting a NaN or an out-of-range double to an integer is undefined, so NaN becomes 0 and huge
// values saturate. The bound 9.2e18 lies just under the largest 64-bit integer.
std::int64_t round_emu(double v) {
  const double r = std::round(v);
  if (std::isnan(r)) return 0;
  if (r >= 9.2e18) return INT64_MAX;
  if (r <= -9.2e18) return INT64_MIN;
  return static_cast<std::int64_t>(r);
}

// A number with no blanks around it.
std::optional<double> exact_number(std::string_view t) {
  if (t.empty() || t != uc::trim(t)) return std::nullopt;
  return xml::parse_f64(t);
}

// One bad pair fails the whole text. "1,2;3,4" gives two points, while "1,2;" fails because the
// empty piece after the semicolon has no comma.
std::optional<std::vector<std::pair<double, double>>> parse_points(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::vector<std::pair<double, double>> out;
  while (true) {
    const auto semi = text.find(';');
    const std::string_view piece = text.substr(0, semi);
    const auto comma = piece.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const auto x = exact_number(piece.substr(0, comma));
    const auto y = exact_number(piece.substr(comma + 1));
    if (!x || !y || std::abs(*x) > kMaxCoord || std::abs(*y) > kMaxCoord) return std::nullopt;
    // Tested before the append, so exactly kMaxPoints points are accepted and one more fails.
    if (out.size() == kMaxPoints) return std::nullopt;
    out.emplace_back(*x, *y);
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return out;
}

bool no_attrs_no_kids(const xml::El& e) { return e.attrs.empty() && e.children.empty(); }

bool attrs_within(const xml::El& e, std::initializer_list<std::string_view> allowed) {
  for (const auto& [k, v] : e.attrs) {
    bool ok = false;
    for (std::string_view a : allowed) ok = ok || k == a;
    if (!ok) return false;
  }
  return true;
}

// Checks names, not counts or order; callers use one() where a repeated child must be refused.
bool kids_within(const xml::El& e, std::initializer_list<std::string_view> allowed) {
  for (const xml::El& c : e.children) {
    bool ok = false;
    for (std::string_view a : allowed) ok = ok || c.name == a;
    if (!ok) return false;
  }
  return true;
}

// A missing attribute and one that is not an integer both give none, so callers test once for
// both.
std::optional<std::int64_t> int_attr(const xml::El& e, std::string_view name) {
  const auto v = e.attr(name);
  return v ? xml::parse_i64(*v) : std::nullopt;
}

}  // namespace

const xml::El* one(const std::vector<xml::El>& elements, std::string_view name) {
  const xml::El* found = nullptr;
  for (const xml::El& e : elements) {
    if (e.name != name) continue;
    // A second match gives null, which callers handle like a missing element. The returned pointer
    // refers into the vector and lasts only as long as its elements stay in place.
    if (found) return nullptr;
    found = &e;
  }
  return found;
}

std::optional<std::string> write(const f::Shape& s, const quarn_model::style::Theme& theme, std::uint32_t object_id) {
  if (s.kind != f::ShapeKind::Ink || s.format.no_line) return std::nullopt;
  // A fill that is not RGB means a 2-pixel pen. Otherwise the red channel is the width: 0x0C0000
  // gives 12, and a red of 0 is raised to 1. Widths over 40 are refused, as read() would not
  // accept them.
  std::uint32_t pen = 2;
  if (s.fill.is_rgb()) {
    pen = std::max<std::uint32_t>((s.fill.rgb_value() >> 16) & 0xFF, 1);
    if (pen > 40) return std::nullopt;
  }
  const f::Anchor& a = s.anchor;
  // The size test is a negated "in range" check so that a NaN width or height, for which each
  // comparison is false, is refused too.
  if (!(a.width > 0 && a.width <= kMaxCoord && a.height > 0 && a.height <= kMaxCoord) || !std::isfinite(a.dx) ||
      !std::isfinite(a.dy))
    return std::nullopt;
  const auto points = parse_points(s.text);
  if (!points || points->size() < 2) return std::nullopt;
  // A colour taken from the theme is written as its resolved RGB value, so the stroke reads back
  // with a fixed colour.
  const auto rgb = s.line.resolve(theme);
  if (!rgb) return std::nullopt;
  // A 100-pixel width becomes 952500. Tiny sizes that round to 0 are raised to 1, because read()
  // requires a positive extent.
  const std::int64_t cx = std::max<std::int64_t>(round_emu(a.width * kEmu), 1);
  const std::int64_t cy = std::max<std::int64_t>(round_emu(a.height * kEmu), 1);
  // The path's own width and height equal the shape's extent, so path units are EMU and the points
  // below need no further scaling.
  std::string out = fmt::format(
      R"(<xdr:sp macro="" textlink=""><xdr:nvSpPr><xdr:cNvPr id="{0}" name="Ink {0}"/><xdr:cNvSpPr/></xdr:nvSpPr><xdr:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="{1}" cy="{2}"/></a:xfrm><a:custGeom><a:avLst/><a:gdLst/><a:ahLst/><a:cxnLst/><a:pathLst><a:path w="{1}" h="{2}" fill="none">)",
      object_id, cx, cy);
  for (std::size_t i = 0; i < points->size(); ++i) {
    const auto [x, y] = (*points)[i];
    const std::string_view tag = i == 0 ? "a:moveTo" : "a:lnTo";
    // The point "10,20" is written as x 95250 and y 190500. The first point moves the pen and the
    // later ones draw straight lines.
    out += fmt::format(R"(<{0}><a:pt x="{1}" y="{2}"/></{0}>)", tag, round_emu(x * kEmu), round_emu(y * kEmu));
  }
  out += fmt::format(
      R"(</a:path></a:pathLst></a:custGeom><a:noFill/><a:ln w="{}" cap="flat"><a:solidFill><a:srgbClr val="{:02X}{:02X}{:02X}")",
      pen * 9525, rgb->r, rgb->g, rgb->b);
  // Completes the srgbClr tag left open above. Pens wider than 8 pixels get 45% opacity, alpha
  // being in thousandths of a percent; thinner ones close the tag with no alpha.
  out += pen > 8 ? R"(><a:alpha val="45000"/></a:srgbClr>)" : "/>";
  return out + "</a:solidFill><a:miter/></a:ln></xdr:spPr></xdr:sp>";
}

std::optional<f::Shape> read(const xml::El& sp, const f::Anchor& anchor) {
  // A text body or style element is enough to refuse the shape, since an ink Shape has nowhere to
  // keep it.
  if (sp.name != "sp" || !kids_within(sp, {"nvSpPr", "spPr"})) return std::nullopt;
  for (const auto& [k, v] : sp.attrs)
    if ((k != "macro" && k != "textlink") || !v.empty()) return std::nullopt;
  if (const xml::El* nv = sp.path({"nvSpPr", "cNvSpPr"}); nv && nv->attr_bool("txBox").value_or(false))
    return std::nullopt;
  const xml::El* pr = one(sp.children, "spPr");
  if (!pr || !pr->attrs.empty() || !kids_within(*pr, {"ln", "xfrm", "noFill", "custGeom"})) return std::nullopt;
  const xml::El* nofill = one(pr->children, "noFill");
  if (!nofill || !no_attrs_no_kids(*nofill)) return std::nullopt;

  const xml::El* xfrm = one(pr->children, "xfrm");
  if (!xfrm || !xfrm->attrs.empty() || !kids_within(*xfrm, {"off", "ext"})) return std::nullopt;
  const xml::El* off = one(xfrm->children, "off");
  const xml::El* ext = one(xfrm->children, "ext");
  // The offset has to be present and whole, but its value is not used: the anchor alone places the
  // stroke.
  if (!off || !int_attr(*off, "x") || !int_attr(*off, "y") || !ext) return std::nullopt;
  const auto cx = int_attr(*ext, "cx"), cy = int_attr(*ext, "cy");
  if (!cx || !cy || *cx <= 0 || *cy <= 0) return std::nullopt;
  const double w = anchor.width, h = anchor.height;
  if (!(w > 0 && w <= kMaxCoord && h > 0 && h <= kMaxCoord)) return std::nullopt;
  // The extent must agree with the anchor's size in pixels. The tolerance is 0.001 pixel, or the
  // size times 2^-22 once that is larger, which happens above about 4194 pixels.
  const auto close = [](double emu, double px) {
    return std::abs(emu / kEmu - px) <= std::max(0.001, px * std::ldexp(1.0, -22));
  };
  if (!close(static_cast<double>(*cx), w) || !close(static_cast<double>(*cy), h)) return std::nullopt;

  const xml::El* geom = one(pr->children, "custGeom");
  if (!geom || !geom->attrs.empty() ||
      !kids_within(*geom, {"rect", "avLst", "gdLst", "ahLst", "cxnLst", "pathLst"}))
    return std::nullopt;
  // One text rectangle is tolerated and its values ignored. The other lists must be empty, because
  // guides, handles or connection sites would be lost on reading.
  std::size_t rects = 0;
  for (const xml::El& c : geom->children) {
    if (c.name == "rect") {
      if (++rects > 1 || !c.children.empty() || !attrs_within(c, {"l", "t", "r", "b"})) return std::nullopt;
    } else if (c.name != "pathLst" && !no_attrs_no_kids(c)) {
      return std::nullopt;
    }
  }
  const xml::El* list = one(geom->children, "pathLst");
  // A stroke is a single path; a geometry with several cannot be held as one list of points.
  if (!list || list->children.size() != 1 || list->children[0].name != "path") return std::nullopt;
  const xml::El& path = list->children[0];
  const auto pw = int_attr(path, "w"), ph = int_attr(path, "h");
  if (!pw || !ph || *pw <= 0 || *ph <= 0 || path.attr("fill") != std::optional<std::string_view>("none") ||
      !attrs_within(path, {"w", "h", "fill", "stroke", "extrusionOk"}))
    return std::nullopt;
  // A missing attribute is accepted in both tests. If present, stroke must be true and extrusionOk
  // false, and a value that does not parse counts as the wrong one.
  if (auto st = path.attr("stroke"); st && !xml::parse_bool(*st).value_or(false)) return std::nullopt;
  if (auto ex = path.attr("extrusionOk"); ex && xml::parse_bool(*ex).value_or(true)) return std::nullopt;
  if (path.children.size() < 2 || path.children.size() > kMaxPoints) return std::nullopt;

  const xml::El* ln = one(pr->children, "ln");
  if (!ln || !attrs_within(*ln, {"w", "cap", "cmpd", "algn"}) || !kids_within(*ln, {"miter", "solidFill"}) ||
      ln->attr("cap") != std::optional<std::string_view>("flat"))
    return std::nullopt;
  if (auto c = ln->attr("cmpd"); c && *c != "sng") return std::nullopt;
  if (auto c = ln->attr("algn"); c && *c != "ctr") return std::nullopt;
  const auto lw = int_attr(*ln, "w");
  // The width must be a whole number of pixels: 28575 is 3 pixels, while 12700 leaves a remainder
  // and is refused.
  if (!lw || *lw % 9525 != 0 || *lw / 9525 < 1 || *lw / 9525 > 40) return std::nullopt;
  const std::int64_t pen = *lw / 9525;
  const xml::El* miter = one(ln->children, "miter");
  const xml::El* fill = one(ln->children, "solidFill");
  if (!miter || !no_attrs_no_kids(*miter) || !fill || fill->children.size() != 1 ||
      fill->children[0].name != "srgbClr")
    return std::nullopt;
  const xml::El& clr = fill->children[0];
  if (clr.attrs.size() != 1 || clr.attrs[0].first != "val") return std::nullopt;
  // Opacity must agree with the width, as the Shape has no field for it. Above 8 pixels an alpha
  // of 45000 is required; up to 8 it may be absent or 100000. The value is compared as text, so
  // another spelling of the same amount is refused.
  if (clr.children.empty()) {
    if (pen > 8) return std::nullopt;
  } else {
    if (clr.children.size() != 1 || clr.children[0].name != "alpha") return std::nullopt;
    const xml::El& alpha = clr.children[0];
    if (!alpha.children.empty() || alpha.attrs.size() != 1 || alpha.attrs[0].first != "val") return std::nullopt;
    if (alpha.attrs[0].second != (pen > 8 ? "45000" : "100000")) return std::nullopt;
  }
  const auto colour = Color::from_hex(clr.attrs[0].second);
  if (!colour) return std::nullopt;

  std::string text;
  for (std::size_t i = 0; i < path.children.size(); ++i) {
    const xml::El& step = path.children[i];
    // Curves, closed paths and a second moveTo fail here, because the text can express just one
    // run of straight segments.
    if (step.name != (i == 0 ? "moveTo" : "lnTo") || !step.attrs.empty() || step.children.size() != 1) return std::nullopt;
    const xml::El& pt = step.children[0];
    if (pt.name != "pt" || !pt.children.empty() || !attrs_within(pt, {"x", "y"})) return std::nullopt;
    const auto x = int_attr(pt, "x"), y = int_attr(pt, "y");
    if (!x || !y) return std::nullopt;
    // Scales path units to the anchor's box, so paths with units other than EMU also work. With a
    // 100-pixel box and a path width of 952500, x 95250 gives 10.
    const double px = static_cast<double>(*x) * w / static_cast<double>(*pw);
    const double py = static_cast<double>(*y) * h / static_cast<double>(*ph);
    if (std::abs(px) > kMaxCoord || std::abs(py) > kMaxCoord) return std::nullopt;
    if (i > 0) text.push_back(';');
    // Coordinates are rounded to whole EMU on writing and to float here, so fractions can shift
    // slightly: 10.5 is written as 100013 and comes back as about 10.50005.
    text += quarn_core::numtext::plain_shortest_f32(static_cast<float>(px));
    text.push_back(',');
    text += quarn_core::numtext::plain_shortest_f32(static_cast<float>(py));
  }
  f::Shape out;
  out.kind = f::ShapeKind::Ink;
  out.anchor = anchor;
  out.text = std::move(text);
  out.line = *colour;
  // Puts the width back in the red channel, where write() looks for it: 12 pixels become 0x0C0000.
  out.fill = Color::rgb(static_cast<std::uint32_t>(pen) << 16);
  return out;
}

}  // namespace quarn_xlsx::drawing::ink
