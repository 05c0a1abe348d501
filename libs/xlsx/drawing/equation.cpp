/*
 * Turns an equation shape into drawing XML and recovers its source from that XML. On the way out,
 * write_equation picks a text size from the frame, builds a plain-text body, tries to convert the
 * source to Office Math, and has shape() wrap each body together with a marker computed from that
 * same body. On the way in, read_equation asks source_of, which recomputes the marker and compares
 * it with the one in the description. The layout of the description is therefore shared by shape()
 * and kept(), and the two must change together.
 */
#include "xlsx/drawing/equation.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/unicode.h"
#include "math/limits.h"
#include "math/omml.h"
#include "model/features/equation_box.h"
#include "xlsx/drawing/drawing.h"
#include "xlsx/drawing/drawing_write.h"
#include "xlsx/drawing/omml.h"

namespace quarn_xlsx::drawing {
namespace {

namespace f = quarn_model::features;
namespace uc = quarn_core::unicode;
using quarn_model::style::Color;

constexpr std::string_view kMathNs = "http://schemas.openxmlformats.org/officeDocument/2006/math";
constexpr std::string_view kA14Ns = "http://schemas.microsoft.com/office/drawing/2010/main";
// Written by marker_of when a body does not parse. It has sixteen hex digits, so the description
// keeps the fixed layout that kept() checks.
constexpr std::string_view kNoMarker = "0000000000000000";
constexpr float kDefaultSize = 11.0f;
constexpr float kMaxSize = 409.0f;

// The text size in points that fits the laid-out equation into its frame;
// 11 without a layout.
float text_size(const f::Shape& s) {
  const auto scales = f::equation_box_scales(s);
  if (!scales) return kDefaultSize;
  const auto [sx, sy] = *scales;
  // The smaller scale makes the equation fit in both directions. A NaN scale gives way to the
  // other one; if both are NaN the result stays NaN and the finite check below returns the
  // default.
  const float scale = std::isnan(sx) ? sy : std::isnan(sy) ? sx : std::min(sx, sy);
  // Pixels at 96 per inch become points at 72 per inch: scales of 20 and 16 give 16, hence 12
  // points.
  const float size = scale * 72.0f / 96.0f;
  if (!std::isfinite(size) || size < 1.0f) return kDefaultSize;
  return std::min(size, kMaxSize);
}

// Zero insets, no wrapping and centring both ways keep the text in the middle of the frame. The
// paragraphs go in as they are, so they must already be escaped XML.
std::string frame(std::string_view paragraphs) {
  return fmt::format(
      R"(<xdr:txBody><a:bodyPr wrap="none" lIns="0" tIns="0" rIns="0" bIns="0" rtlCol="0" anchor="ctr" anchorCtr="1"/><a:lstStyle/>{}</xdr:txBody>)",
      paragraphs);
}

std::string marker_of(std::string_view body) {
  auto parsed = xml::parse(body);
  return parsed ? omml::body_marker(*parsed) : std::string(kNoMarker);
}

// The marker comes from the body passed in, so the math shape and its fallback each describe their
// own body. The id must be at least 1: the name uses id - 1, which is unsigned.
std::string shape(const f::Shape& s, std::uint32_t id, std::string_view body) {
  const std::string descr = fmt::format("{}{}:{}", kLatexMark, marker_of(body), s.text);
  return fmt::format(
      R"(<xdr:sp macro="" textlink=""><xdr:nvSpPr><xdr:cNvPr id="{}" name="Equation {}" descr="{}"/><xdr:cNvSpPr txBox="1"/></xdr:nvSpPr><xdr:spPr>{}<a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:noFill/></xdr:spPr>{}</xdr:sp>)",
      id, id - 1, xml::esc_attr(descr), xfrm(s.anchor, "a:xfrm"), body);
}

bool hex_digits(std::string_view t) {
  return std::all_of(t.begin(), t.end(), uc::is_ascii_hex);
}

// The kept source and marker of a description written by write_equation.
struct Kept {
  // Both views point into the description given to kept(), so they must not outlive it; source_of
  // copies the source before returning.
  std::string_view marker;
  std::string_view source;
};
std::optional<Kept> kept(std::string_view d) {
  constexpr std::size_t kMarkerAt = kLatexMark.size();  // 12
  constexpr std::size_t kSourceAt = kMarkerAt + 17;      // after 16 digits and ":"
  // The length check comes first because the separator is read by index at position 28. A
  // description of exactly 29 characters passes here but has an empty source, which the blank
  // check below turns away.
  if (!d.starts_with(kLatexMark) || d.size() < kSourceAt) return std::nullopt;
  if (!hex_digits(d.substr(kMarkerAt, 16)) || d[kMarkerAt + 16] != ':') return std::nullopt;
  if (uc::trim(d.substr(kSourceAt)).empty()) return std::nullopt;
  return Kept{d.substr(kMarkerAt, 16), d.substr(kSourceAt)};
}

bool holds_math(const xml::El* body) {
  if (!body) return false;
  return std::any_of(body->children.begin(), body->children.end(),
                     [](const xml::El& c) { return omml::find_math(c) != nullptr; });
}

// The source of a marked shape whose body shows no math: its kept source
// when the body still reads as that source's plain text.
bool plain_body_matches(std::string_view source, const xml::El& body) {
  // Run properties are left empty because only the text of the two bodies is compared. The
  // namespaces are declared here since this body is parsed on its own, outside a drawing.
  const std::string text = fmt::format(R"(<xdr:txBody xmlns:xdr="{}" xmlns:a="{}">{}</xdr:txBody>)", kXdrNs, kANs,
                                       plain_paragraphs(source, ""));
  auto parsed = xml::parse(text);
  return parsed && body_text(*parsed) == body_text(body);
}

std::optional<std::string> source_of(const xml::El& sp) {
  const xml::El* pr = sp.path({"nvSpPr", "cNvPr"});
  const std::string_view d = pr ? pr->attr("descr").value_or("") : "";
  const xml::El* body = sp.child("txBody");
  const bool math = holds_math(body);
  if (const auto k = kept(d)) {
    if (!body) return std::nullopt;
    // A matching marker means the body is as it was written, so the kept source wins over a
    // conversion. Without math the text must also agree with that source; otherwise the shape is
    // treated as ordinary.
    if (omml::body_marker(*body) == k->marker) {
      if (math || plain_body_matches(k->source, *body)) return std::string(k->source);
      return std::nullopt;
    }
  }
  // Reached with no kept source or a changed body. Math is converted from the body as it now
  // stands, while a plain body without math is no equation.
  if (math) return omml::equation_source(*body);
  return std::nullopt;
}

}  // namespace

std::string plain_paragraphs(std::string_view source, std::string_view rpr) {
  std::string out;
  while (true) {
    const auto nl = source.find('\n');
    out += R"(<a:p><a:pPr algn="ctr"/><a:r>)";
    out += rpr;
    out += "<a:t>";
    // When no newline is left, substr takes the rest. Thus "a\nb" gives two paragraphs, a trailing
    // newline adds an empty one, and an empty source still gives one paragraph.
    out += xml::esc(source.substr(0, nl));
    out += "</a:t></a:r></a:p>";
    if (nl == std::string_view::npos) break;
    source.remove_prefix(nl + 1);
  }
  return out;
}

std::string write_equation(const f::Shape& s, const quarn_model::style::Theme& theme, std::uint32_t id) {
  const float size = text_size(s);
  // Run sizes are in hundredths of a point, so 11 points become 1100. The clamp keeps the cast to
  // an unsigned integer within range.
  const double hundredths = std::round(static_cast<double>(size) * 100.0);
  const auto sz = static_cast<std::uint32_t>(std::clamp(hundredths, 0.0, 4'294'967'295.0));
  std::optional<quarn_math::omml::Rgb8> rgb;
  std::string fill;
  if (!s.line.is_auto())
    if (const auto c = s.line.resolve(theme)) {
      rgb = quarn_math::omml::Rgb8{c->r, c->g, c->b};
      fill = "<a:solidFill>" + srgb(s.line, theme) + "</a:solidFill>";
    }
  const std::string rpr = fmt::format(R"(<a:rPr lang="en-US" sz="{}">{}</a:rPr>)", sz, fill);
  const std::string plain = frame(plain_paragraphs(s.text, rpr));
  // Starting as an error lets a source stopped by check_caps take the same path as a failed
  // conversion: the plain shape alone, with no AlternateContent.
  std::expected<std::string, quarn_math::MathError> omath = std::unexpected(quarn_math::MathError{});
  if (!quarn_math::check_caps(s.text)) omath = quarn_math::omml::to_omml(s.text, size, rgb);
  if (!omath) return shape(s, id, plain);
  const std::string math = frame(fmt::format(
      R"(<a:p><a:pPr algn="ctr"/><a14:m><m:oMathPara xmlns:m="{}"><m:oMathParaPr><m:jc m:val="centerGroup"/></m:oMathParaPr>{}</m:oMathPara></a14:m><a:endParaRPr lang="en-US" sz="{}"/></a:p>)",
      kMathNs, *omath, sz));
  // Both shapes can share one id because a reader takes either the Choice or the Fallback.
  // Requires names a namespace prefix, so a14 has to be declared on the Choice.
  return fmt::format(R"(<mc:AlternateContent xmlns:mc="{}"><mc:Choice xmlns:a14="{}" Requires="a14">{}</mc:Choice><mc:Fallback>{}</mc:Fallback></mc:AlternateContent>)",
                     kMcNs, kA14Ns, shape(s, id, math), shape(s, id, plain));
}

std::optional<f::Shape> read_equation(const xml::El& sp, const f::Anchor& anchor) {
  auto source = source_of(sp);
  if (!source) return std::nullopt;
  f::Shape s;
  s.kind = f::ShapeKind::Equation;
  s.anchor = anchor;
  s.text = std::move(*source);
  // The line colour doubles as the text colour, mirroring write_equation, which puts it in the
  // run's fill.
  if (const xml::El* body = sp.child("txBody")) s.line = first_run_color(*body, 0).value_or(Color());
  return s;
}

}  // namespace quarn_xlsx::drawing
