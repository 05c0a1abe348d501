/*
 * Builds the XML of a sheet's drawing part, and maps picture types between MIME types and file
 * extensions. write_drawing takes the objects first, then the slicer frames, then the objects kept
 * from the file; the first two are wrapped by anchor_open and a matching close. An object's id is
 * its position plus 2, slicers count on from there, and kept objects must fit around both, so that
 * order matters. Where shape_look returns the look as read it is written, and an empty result
 * makes the code build a plain one. Names, links and text are escaped; kept locks, extensions and
 * objects go out as raw XML.
 */
#include "xlsx/drawing/drawing_write.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/unicode.h"
#include "xlsx/drawing/equation.h"
#include "xlsx/drawing/ink.h"
#include "xlsx/drawing/shape_look.h"
#include "xml/reader.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::drawing {
namespace {

namespace f = quarn_model::features;
using quarn_model::style::Color;
using quarn_model::style::Theme;

constexpr std::string_view kRNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kCNs = "http://schemas.openxmlformats.org/drawingml/2006/chart";
// The graphicData uri and the cx:chart element of extended charts; the two namespaces after it
// serve as the Requires of their mc:Choice, cx2 for funnels and cx1 for the other extended kinds.
constexpr std::string_view kCxNs = "http://schemas.microsoft.com/office/drawing/2014/chartex";
constexpr std::string_view kCx1Ns = "http://schemas.microsoft.com/office/drawing/2015/9/8/chartex";
constexpr std::string_view kCx2Ns = "http://schemas.microsoft.com/office/drawing/2015/10/21/chartex";
// Namespace and graphicData uri of the sle:slicer element, while the sle15 one below is what the
// mc:Choice requires of a reader.
constexpr std::string_view kSlicerNs = "http://schemas.microsoft.com/office/drawing/2010/slicer";
constexpr std::string_view kSle15Ns = "http://schemas.microsoft.com/office/drawing/2012/slicer";

// Pixels to EMU: rounded, saturating, NaN and negatives 0.
std::int64_t emu(double px) {
  // std::max returns its first argument when that is NaN, so a NaN gets through to the check
  // below. Halves round away from zero: 1.5 px is 14287.5, written as 14288.
  const double v = std::round(std::max(px, 0.0) * 9525.0);
  if (std::isnan(v)) return 0;
  // Casting a double beyond the range of int64 is undefined, so the cap sits just under INT64_MAX
  // (about 9.22e18) and is tested before the cast.
  if (v >= 9.2e18) return INT64_MAX;
  return static_cast<std::int64_t>(v);
}

}  // namespace

namespace {

// The form written: the one read while the anchor still follows its cells
// the way that form does, else two cells.
f::AnchorForm form_of(const f::Anchor& a) {
  // An anchor read as OneCell whose mode is no longer MoveOnly falls through to TwoCell, where
  // anchor_open states the mode with editAs. The same goes for Absolute.
  if (a.form == f::AnchorForm::OneCell && a.mode == f::AnchorMode::MoveOnly) return a.form;
  if (a.form == f::AnchorForm::Absolute && a.mode == f::AnchorMode::Absolute) return a.form;
  return f::AnchorForm::TwoCell;
}

}  // namespace

// Leaves the anchor element open: the caller appends the object, then anchor_close or object_close
// with the same anchor. The one-cell and absolute forms store the size itself, the two-cell form
// the cell under the far corner, so its size depends on the sheet's column widths and row heights
// at the time of writing.
std::string anchor_open(const quarn_model::sheet::Sheet& sheet, const f::Anchor& a) {
  const std::string ext = fmt::format(R"(<xdr:ext cx="{}" cy="{}"/>)", emu(a.width), emu(a.height));
  const f::AnchorForm form = form_of(a);
  if (form == f::AnchorForm::OneCell)
    return fmt::format(
        "<xdr:oneCellAnchor><xdr:from><xdr:col>{}</xdr:col><xdr:colOff>{}</xdr:colOff><xdr:row>{}</xdr:row>"
        "<xdr:rowOff>{}</xdr:rowOff></xdr:from>{}",
        a.cell.col, emu(a.dx), a.cell.row, emu(a.dy), ext);
  // The absolute form has no cell, so the position is the cell's left and top edge on the sheet
  // plus the offsets, in pixels until emu converts the sum.
  if (form == f::AnchorForm::Absolute)
    return fmt::format(R"(<xdr:absoluteAnchor><xdr:pos x="{}" y="{}"/>{})", emu(sheet.col_left(a.cell.col) + a.dx),
                       emu(sheet.row_top(a.cell.row) + a.dy), ext);
  std::string out = "<xdr:twoCellAnchor";
  // A two-cell anchor without editAs moves and sizes with its cells, so the attribute is needed
  // just for the other two modes.
  if (a.mode == f::AnchorMode::MoveOnly) out += " editAs=\"oneCell\"";
  if (a.mode == f::AnchorMode::Absolute) out += " editAs=\"absolute\"";
  // The far corner in sheet pixels, a negative size counting as 0. With columns 64 px wide, an
  // anchor in column 1 with dx 10 and width 100 ends at 64 + 10 + 100 = 174, which lies in column
  // 2 (128 to 192) at offset 46 px, written as 438150 EMU.
  const double x = sheet.col_left(a.cell.col) + a.dx + std::max(static_cast<double>(a.width), 0.0);
  const double y = sheet.row_top(a.cell.row) + a.dy + std::max(static_cast<double>(a.height), 0.0);
  const std::uint32_t col = sheet.col_at(x);
  const std::uint32_t row = sheet.row_at(y);
  out += fmt::format(
      "><xdr:from><xdr:col>{}</xdr:col><xdr:colOff>{}</xdr:colOff><xdr:row>{}</xdr:row><xdr:rowOff>{}</xdr:rowOff>"
      "</xdr:from><xdr:to><xdr:col>{}</xdr:col><xdr:colOff>{}</xdr:colOff><xdr:row>{}</xdr:row><xdr:rowOff>{}"
      "</xdr:rowOff></xdr:to>",
      a.cell.col, emu(a.dx), a.cell.row, emu(a.dy), col, emu(x - sheet.col_left(col)), row,
      emu(y - sheet.row_top(row)));
  return out;
}

// Works out the form again from the anchor, so the anchor must not change between opening and
// closing or the tags would not match. The empty clientData has to stay first and spelled exactly
// so, because object_close cuts it off by its length.
std::string_view anchor_close(const f::Anchor& a) {
  const f::AnchorForm form = form_of(a);
  return form == f::AnchorForm::OneCell    ? "<xdr:clientData/></xdr:oneCellAnchor>"
         : form == f::AnchorForm::Absolute ? "<xdr:clientData/></xdr:absoluteAnchor>"
                                             : "<xdr:clientData/></xdr:twoCellAnchor>";
}

// `tag` picks the element name, since a graphic frame takes xdr:xfrm and shape properties a:xfrm.
// The offset is left at 0 and the size repeats the anchor's; the place on the sheet is given by
// the anchor element.
std::string xfrm(const f::Anchor& a, std::string_view tag) {
  return fmt::format(R"(<{0}><a:off x="0" y="0"/><a:ext cx="{1}" cy="{2}"/></{0}>)", tag, emu(a.width), emu(a.height));
}

// Flattens a theme colour to the RGB it has under `theme`, so the link to the theme is not
// written. Empty when the colour resolves to nothing, which callers must expect.
std::string srgb(const Color& c, const Theme& theme) {
  const auto rgb = c.resolve(theme);
  if (!rgb) return {};
  return fmt::format(R"(<a:srgbClr val="{:02X}{:02X}{:02X}"/>)", rgb->r, rgb->g, rgb->b);
}

namespace {

// Passes on srgb's empty result, so no solidFill without a colour inside is written.
std::string solid(const Color& c, const Theme& theme) {
  const std::string s = srgb(c, theme);
  return s.empty() ? std::string() : "<a:solidFill>" + s + "</a:solidFill>";
}

// Clamps before scaling, so the bounds are in the unit of `v`. A font size of 10.5 at scale 100
// gives 1050; an outline of 0.75 pt at scale 12700 gives 9525 EMU.
std::uint32_t hundredths(double v, double lo, double hi, double scale) {
  return static_cast<std::uint32_t>(std::round(std::clamp(v, lo, hi) * scale));
}

// The closing of a cNvPr: with a link, its click element (with the tip
// the file gave it), then the extensions the file gave it.
std::string properties_end(const std::string& link, const f::KeptName& kept) {
  // Callers leave the cNvPr start tag open after its attributes, so this ends it either as an
  // empty element or with children and an end tag. The link goes before the extensions because the
  // schema wants the extension list last.
  if (link.empty() && kept.extensions.empty()) return "/>";
  std::string out = ">";
  if (!link.empty()) {
    const std::string tip = kept.tooltip.empty() ? "" : fmt::format(R"( tooltip="{}")", xml::esc_attr(kept.tooltip));
    out += fmt::format(R"(<a:hlinkClick r:id="{}"{}/>)", xml::esc_attr(link), tip);
  }
  return out + kept.extensions + "</xdr:cNvPr>";
}

// The closing of an object's anchor: its client data with the flags the
// file gave it.
std::string object_close(const f::Anchor& a, const f::KeptName& kept) {
  // With both flags at their default of true the plain closing will do. Otherwise the leading
  // clientData is dropped from it and one carrying the false flags is put in its place, leaving
  // the anchor's end tag as it was.
  const std::string_view close = anchor_close(a);
  if (kept.locks_with_sheet && kept.prints_with_sheet) return std::string(close);
  constexpr std::string_view kClient = "<xdr:clientData/>";
  return fmt::format("<xdr:clientData{}{}/>{}", kept.locks_with_sheet ? "" : R"( fLocksWithSheet="0")",
                     kept.prints_with_sheet ? "" : R"( fPrintsWithSheet="0")", close.substr(kClient.size()));
}

// A cNvPr name: the one the file gave, else "`fallback` n".
std::string object_name(const f::KeptName& kept, std::string_view fallback, std::size_t n) {
  // The fallback goes out unescaped, so it must be a plain word; callers pass literals and a
  // number counted from 1, giving "Picture 1" for the first object.
  return kept.name.empty() ? fmt::format("{} {}", fallback, n) : xml::esc_attr(kept.name);
}

// A cNvPr's name and, where the file gave them, its description, title and
// hidden flag.
std::string name_attrs(const f::KeptName& kept, std::string_view fallback, std::size_t n) {
  std::string out = fmt::format(R"(name="{}")", object_name(kept, fallback, n));
  if (!kept.descr.empty()) out += fmt::format(R"( descr="{}")", xml::esc_attr(kept.descr));
  if (!kept.title.empty()) out += fmt::format(R"( title="{}")", xml::esc_attr(kept.title));
  if (kept.hidden) out += R"( hidden="1")";
  return out;
}

// A picture, with the look its file gave it where that is kept.
// `rel` names its bytes and `source` its address (each empty for none).
std::string picture_xml(const f::Image& img, const std::string& rel, const std::string& link, const std::string& source,
                        std::size_t i) {
  // The locks, the fill and the shape properties fall back separately: one that comes back empty
  // gets its default here while the others stay as read.
  std::string locks = img.kept.locks;
  if (locks.empty()) locks = R"(<xdr:cNvPicPr><a:picLocks noChangeAspect="1"/></xdr:cNvPicPr>)";
  std::string fill = shape_look::picture_fill(img, xml::esc_attr(rel), xml::esc_attr(source));
  if (fill.empty()) {
    std::string blip;
    // A picture may carry embedded bytes, an outside address or both, so the two attributes are
    // added independently. With neither, the blip is written bare.
    if (!rel.empty()) blip += fmt::format(R"( r:embed="{}")", xml::esc_attr(rel));
    if (!source.empty()) blip += fmt::format(R"( r:link="{}")", xml::esc_attr(source));
    fill = fmt::format(R"(<xdr:blipFill><a:blip{}/><a:stretch><a:fillRect/></a:stretch></xdr:blipFill>)", blip);
  }
  const std::string frame = xfrm(img.anchor, "a:xfrm");
  std::string properties = shape_look::picture_properties(img, frame);
  if (properties.empty())
    properties = fmt::format(R"(<xdr:spPr>{}<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr>)", frame);
  const std::string macro =
      img.kept.macro.empty() ? "" : fmt::format(R"( macro="{}")", xml::esc_attr(img.kept.macro));
  // The id is the position plus 2 and the fallback name uses the position plus 1; write_drawing
  // reserves ids on that footing.
  return fmt::format(R"(<xdr:pic{}><xdr:nvPicPr><xdr:cNvPr id="{}" {} descr="{}"{}{}</xdr:nvPicPr>{}{}</xdr:pic>)", macro, i + 2,
                     name_attrs(img.kept, "Picture", i + 1), xml::esc_attr(img.alt), properties_end(link, img.kept),
                     locks, fill, properties);
}

// A chart frame's transform: the one read while the frame has the anchor
// it came with, else one of the anchor's size.
std::string frame_transform(const f::Chart& chart) {
  // The kept values are the x and y offset and the width and height. They describe the frame as it
  // was read, so once the chart has been moved or resized the anchors differ and they no longer
  // apply.
  const auto& kept = chart.kept.frame;
  if (!kept || !(chart.kept.frame_anchor == chart.anchor)) return xfrm(chart.anchor, "xdr:xfrm");
  return fmt::format(R"(<xdr:xfrm><a:off x="{}" y="{}"/><a:ext cx="{}" cy="{}"/></xdr:xfrm>)", (*kept)[0], (*kept)[1],
                     (*kept)[2], (*kept)[3]);
}

// Shares one head between both kinds. A plain chart is referred to directly by a c:chart, while an
// extended one is wrapped in mc:AlternateContent so that a reader without that namespace shows the
// fallback box instead. No link is passed on for charts, hence the empty first argument to
// properties_end.
std::string frame_xml(const f::Chart& chart, const std::string& rel, std::size_t i, bool extended) {
  const std::string head = fmt::format(
      R"(<xdr:graphicFrame macro="{}"><xdr:nvGraphicFramePr><xdr:cNvPr id="{}" {}{}{}</xdr:nvGraphicFramePr>{})",
      xml::esc_attr(chart.kept.macro), i + 2, name_attrs(chart.kept, "Chart", i + 1), properties_end({}, chart.kept),
      chart.kept.locks.empty() ? "<xdr:cNvGraphicFramePr/>" : chart.kept.locks, frame_transform(chart));
  if (!extended)
    return head + fmt::format(
                      R"(<a:graphic><a:graphicData uri="{}"><c:chart r:id="{}"/></a:graphicData></a:graphic></xdr:graphicFrame>)",
                      kCNs, xml::esc_attr(rel));
  const bool funnel = chart.kind == f::ChartKind::Funnel;
  // The prefix is both declared on the Choice and named in its Requires, so the two must agree;
  // Requires lists prefixes, not namespaces.
  const std::string_view p = funnel ? "cx2" : "cx1";
  return fmt::format(
      R"(<mc:AlternateContent xmlns:mc="{}"><mc:Choice xmlns:{}="{}" Requires="{}">{}<a:graphic><a:graphicData uri="{}"><cx:chart xmlns:cx="{}" r:id="{}"/></a:graphicData></a:graphic></xdr:graphicFrame></mc:Choice><mc:Fallback><xdr:sp macro="" textlink=""><xdr:nvSpPr><xdr:cNvPr id="0" name=""/><xdr:cNvSpPr><a:spLocks noTextEdit="1"/></xdr:cNvSpPr></xdr:nvSpPr><xdr:spPr>{}<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr><xdr:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang="en-US"/><a:t>This chart type can't be shown by this application.</a:t></a:r></a:p></xdr:txBody></xdr:sp></mc:Fallback></mc:AlternateContent>)",
      kMcNs, p, funnel ? kCx2Ns : kCx1Ns, p, head, kCxNs, kCxNs, xml::esc_attr(rel), xfrm(chart.anchor, "a:xfrm"));
}

// A table slicer's frame, named as its slicer part names it; readers that
// know no slicers show the fallback box.
std::string slicer_frame_xml(const f::Anchor& anchor, std::string_view name, std::size_t i) {
  // Written twice, as the frame's name and as the sle:slicer name. The second is what ties the
  // frame to its slicer, so it must match the slicer part's spelling.
  const std::string n = xml::esc_attr(name);
  return fmt::format(
      R"(<mc:AlternateContent xmlns:mc="{}"><mc:Choice xmlns:sle15="{}" Requires="sle15"><xdr:graphicFrame macro=""><xdr:nvGraphicFramePr><xdr:cNvPr id="{}" name="{}"/><xdr:cNvGraphicFramePr/></xdr:nvGraphicFramePr>{}<a:graphic><a:graphicData uri="{}"><sle:slicer xmlns:sle="{}" name="{}"/></a:graphicData></a:graphic></xdr:graphicFrame></mc:Choice><mc:Fallback><xdr:sp macro="" textlink=""><xdr:nvSpPr><xdr:cNvPr id="0" name=""/><xdr:cNvSpPr><a:spLocks noTextEdit="1"/></xdr:cNvSpPr></xdr:nvSpPr><xdr:spPr>{}<a:prstGeom prst="rect"><a:avLst/></a:prstGeom></xdr:spPr><xdr:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang="en-US"/><a:t>This shape represents a table slicer, which this application can't show.</a:t></a:r></a:p></xdr:txBody></xdr:sp></mc:Fallback></mc:AlternateContent>)",
      kMcNs, kSle15Ns, i + 2, n, xfrm(anchor, "xdr:xfrm"), kSlicerNs, kSlicerNs, n, xfrm(anchor, "a:xfrm"));
}

std::string_view preset(f::ShapeKind k) {
  switch (k) {
    case f::ShapeKind::RoundedRectangle: return "roundRect";
    case f::ShapeKind::Ellipse: return "ellipse";
    case f::ShapeKind::Triangle: return "triangle";
    // An arrow is the same geometry as a line; its head comes from the tailEnd that
    // shape_properties adds to the outline. Text boxes fall to the default rectangle.
    case f::ShapeKind::Line:
    case f::ShapeKind::Arrow: return "line";
    default: return "rect";
  }
}

std::string shape_text(const f::Shape& s, const Theme& theme) {
  const f::ShapeFormat& fm = s.format;
  std::string out = R"(<xdr:txBody><a:bodyPr wrap="square" rtlCol="0")";
  // An anchor that is set wins. Without one a text box states the top, and other shapes write no
  // attribute.
  if (fm.anchor) {
    out += fm.anchor == f::ShapeTextAnchor::Top ? R"( anchor="t")" : fm.anchor == f::ShapeTextAnchor::Middle
                                                                          ? R"( anchor="ctr")"
                                                                          : R"( anchor="b")";
  } else if (s.kind == f::ShapeKind::TextBox) {
    out += R"( anchor="t")";
  }
  out += "/><a:lstStyle/>";
  std::string ppr;
  if (fm.align || fm.rtl) {
    ppr = "<a:pPr";
    if (fm.align)
      ppr += fm.align == f::ShapeTextAlign::Left ? R"( algn="l")" : fm.align == f::ShapeTextAlign::Center ? R"( algn="ctr")"
                                                                                                          : R"( algn="r")";
    if (fm.rtl) ppr += R"( rtl="1")";
    ppr += "/>";
  }
  // Shared by the runs and by the end mark of empty paragraphs, so a blank line keeps the size,
  // bold and italic of the text around it.
  std::string attrs = R"( lang="en-US")";
  // A size that is not finite is left out; others are held to 1 to 4000 points and written in
  // hundredths, so 11 becomes 1100.
  if (fm.font_size && std::isfinite(*fm.font_size)) attrs += fmt::format(R"( sz="{}")", hundredths(*fm.font_size, 1, 4000, 100));
  if (fm.bold) attrs += R"( b="1")";
  if (fm.italic) attrs += R"( i="1")";
  // The schema fixes the order of these children as outline, fill, then font, so new ones must be
  // added in their proper place.
  std::string kids;
  if (fm.text_outline && !fm.text_outline->first.is_auto())
    kids += fmt::format(R"(<a:ln w="{}">{}</a:ln>)", hundredths(fm.text_outline->second, 0, 100, 12700),
                        solid(fm.text_outline->first, theme));
  if (fm.text_color && !fm.text_color->is_auto()) kids += solid(*fm.text_color, theme);
  if (fm.font) kids += fmt::format(R"(<a:latin typeface="{}"/>)", xml::esc_attr(*fm.font));
  const std::string rpr = kids.empty() ? "<a:rPr" + attrs + "/>" : "<a:rPr" + attrs + ">" + kids + "</a:rPr>";
  std::string_view text = s.text;
  // One paragraph for each piece between line feeds: "a\n\nb" gives three, the middle one with an
  // end mark and no run, and "a\n" gives two. When no line feed is left, substr with npos takes
  // the rest and the loop ends after writing it.
  while (true) {
    const auto nl = text.find('\n');
    const std::string_view piece = text.substr(0, nl);
    out += "<a:p>" + ppr;
    if (piece.empty())
      out += "<a:endParaRPr" + attrs + "/>";
    else
      out += "<a:r>" + rpr + "<a:t>" + xml::esc(piece) + "</a:t></a:r>";
    out += "</a:p>";
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out + "</xdr:txBody>";
}

std::string shape_properties(const f::Shape& s, const Theme& theme, std::string_view frame) {
  std::string out = fmt::format(R"(<xdr:spPr>{}<a:prstGeom prst="{}"><a:avLst/></a:prstGeom>)", frame, preset(s.kind));
  // An automatic fill writes no fill element at all, leaving the choice to the reader.
  if (!s.fill.is_auto()) out += solid(s.fill, theme);
  const bool arrow = s.kind == f::ShapeKind::Arrow;
  // no_line is tested first and so overrides a line colour, and on an arrow the head as well.
  if (s.format.no_line) {
    out += "<a:ln><a:noFill/></a:ln>";
  } else if (!s.line.is_auto() || arrow) {
    // An arrow needs an outline to carry its head, so one with an automatic line colour is given
    // black. The width is 9525 EMU, one pixel.
    const std::string fill = s.line.is_auto() ? R"(<a:solidFill><a:srgbClr val="000000"/></a:solidFill>)" : solid(s.line, theme);
    out += R"(<a:ln w="9525">)" + fill + (arrow ? R"(<a:tailEnd type="triangle"/>)" : "") + "</a:ln>";
  }
  return out + "</xdr:spPr>";
}

// Whether kept XML is an element of that local name.
bool is_element(std::string_view xml, std::string_view local) {
  if (!xml.starts_with('<')) return false;
  // Takes the name up to the first space, slash or bracket and drops the prefix, so `<xdr:cNvSpPr
  // txBox="1"/>` gives cNvSpPr.
  std::string_view name = xml.substr(1, xml.find_first_of(" />") - 1);
  if (const std::size_t colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name == local;
}

// Look and text are decided apart, so a shape can have its properties as read and its text built
// anew, or the reverse. A shape with neither a text body as read nor text gets no txBody.
std::string shape_xml(const f::Shape& s, const Theme& theme, const std::string& link, std::size_t i) {
  const f::ShapeKept* kept = s.look.kept.get();
  const f::KeptName names = kept ? kept->names : f::KeptName{};
  // The locks as read while the shape is of the kind read (a text box's
  // say so) and was a shape, not a connector.
  std::string locks = kept && kept->kind == s.kind && is_element(names.locks, "cNvSpPr") ? names.locks : "";
  if (locks.empty()) locks = s.kind == f::ShapeKind::TextBox ? R"(<xdr:cNvSpPr txBox="1"/>)" : "<xdr:cNvSpPr/>";
  std::string out = fmt::format(
      R"(<xdr:sp macro="{}" textlink="{}"><xdr:nvSpPr><xdr:cNvPr id="{}" {}{}{}</xdr:nvSpPr>)", xml::esc_attr(names.macro),
      xml::esc_attr(shape_look::text_link(s)), i + 2, name_attrs(names, "Shape", i + 1), properties_end(link, names), locks);
  const std::string frame = xfrm(s.anchor, "a:xfrm");
  if (std::string look = shape_look::properties(s, frame); !look.empty()) {
    out += look;
  } else {
    out += shape_properties(s, theme, frame);
  }
  if (std::string body = shape_look::text_body(s); !body.empty())
    out += body;
  else if (!s.text.empty())
    out += shape_text(s, theme);
  return out + "</xdr:sp>";
}

// A kept object with its cNvPr ids (its Choice's and its Fallback's name
// one object) as read while no other object of the part has them: a form
// control's id pairs it with its legacy shape. Another id is `next`, then
// counted on. `taken` gains the ids written.
std::string with_object_id(std::string_view kept, std::size_t& next, std::unordered_set<std::size_t>& taken) {
  struct Id {
    std::size_t at, size, value;
  };
  // Filled in document order, with each id's offset and length in `kept`, so the splicing at the
  // end can run once from left to right.
  std::vector<Id> ids;
  xml::Reader r(kept);
  for (xml::Event ev = r.next(); ev != xml::Event::Eof && ev != xml::Event::Error; ev = r.next()) {
    if (ev != xml::Event::Start && ev != xml::Event::Empty) continue;
    const std::string_view name = r.name();
    if (name != "cNvPr" && !name.ends_with(":cNvPr")) continue;
    xml::AttrCursor attrs(r.content());
    // The attribute values must be views into `kept` and not copies, since the offset is found by
    // subtracting pointers.
    for (xml::RawAttr a; attrs.next(a);) {
      if (a.name != "id") continue;
      std::size_t value = 0;
      const auto [end, ec] = std::from_chars(a.value.data(), a.value.data() + a.value.size(), value);
      // Text that is not wholly a number, or is too large for one, counts as 0, and 0 is not
      // accepted as an id to keep.
      if (ec != std::errc() || end != a.value.data() + a.value.size()) value = 0;
      ids.push_back({static_cast<std::size_t>(a.value.data() - kept.data()), a.value.size(), value});
    }
  }
  // Without an id there is nothing to renumber, and none is marked as taken.
  if (ids.empty()) return std::string(kept);
  std::size_t id = ids.front().value;
  // The ids stay when the first one is usable and free and the others equal it. With 2 to 5 taken
  // and `next` at 6, an object whose two ids are both 3 has both rewritten to 6 and leaves `next`
  // at 7; one with 1025 in both stays as it is.
  const bool own = id != 0 && !taken.contains(id) &&
                   std::ranges::all_of(ids, [&](const Id& i) { return i.value == id; });
  if (!own) {
    while (taken.contains(next)) ++next;
    id = next++;
  }
  // Marked for kept and new ids alike, so when two objects have the same id the earlier one holds
  // on to it.
  taken.insert(id);
  if (own) return std::string(kept);
  std::string out;
  std::size_t copied = 0;
  // Copies the text between the ids unchanged and puts the new number in the place of each old
  // one; lengths may differ because the offsets refer to `kept`, not to `out`.
  for (const Id& i : ids) {
    out.append(kept.substr(copied, i.at - copied));
    out += std::to_string(id);
    copied = i.at + i.size;
  }
  out.append(kept.substr(copied));
  return out;
}

}  // namespace

std::string write_drawing(const quarn_model::sheet::Sheet& sheet, const Theme& theme, std::span<const Obj> objects,
                          std::span<const SlicerFrame> slicers) {
  std::string out = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
  out += fmt::format("\n<xdr:wsDr xmlns:xdr=\"{}\" xmlns:a=\"{}\" xmlns:r=\"{}\" xmlns:c=\"{}\">", kXdrNs, kANs, kRNs, kCNs);
  // One pass writes one anchor. An object with nothing set is skipped but still uses up its
  // position, so the ids of those after it do not shift.
  for (std::size_t i = 0; i < objects.size(); ++i) {
    const Obj& o = objects[i];
    if (o.image) {
      out += anchor_open(sheet, o.image->anchor) + picture_xml(*o.image, o.rel_id, o.link_id, o.source_id, i);
    } else if (o.chart) {
      out += anchor_open(sheet, o.chart->anchor) + frame_xml(*o.chart, o.rel_id, i, f::is_extended(o.chart->kind));
    } else if (o.shape) {
      out += anchor_open(sheet, o.shape->anchor);
      // Equations and ink are shapes in the model but have their own XML, so they are tried first;
      // ink::write returns nothing for a shape it does not write, which then goes to shape_xml.
      if (o.shape->kind == f::ShapeKind::Equation)
        out += write_equation(*o.shape, theme, static_cast<std::uint32_t>(i + 2));
      else if (auto ink_xml = ink::write(*o.shape, theme, static_cast<std::uint32_t>(i + 2)))
        out += *ink_xml;
      else
        out += shape_xml(*o.shape, theme, o.link_id, i);
    } else {
      continue;
    }
    const f::Anchor& placed = o.image ? o.image->anchor : o.chart ? o.chart->anchor : o.shape->anchor;
    // Names and client flags are stored on pictures and charts themselves, but on a shape just
    // when it has a kept look. Without them the plain closing is used.
    const f::ShapeKept* shape_kept = o.shape ? o.shape->look.kept.get() : nullptr;
    const f::KeptName* names = o.image ? &o.image->kept : o.chart ? &o.chart->kept : shape_kept ? &shape_kept->names : nullptr;
    out += names ? object_close(placed, *names) : std::string(anchor_close(placed));
  }
  for (std::size_t k = 0; k < slicers.size(); ++k) {
    const f::Anchor& a = *slicers[k].anchor;
    // Numbered on from the objects: with 3 objects (ids 2 to 4) the first slicer gets position 3
    // and so id 5.
    out += anchor_open(sheet, a) + slicer_frame_xml(a, slicers[k].name, objects.size() + k);
    out += anchor_close(a);
  }
  if (sheet.preserved && !sheet.preserved->drawing_objects.empty()) {
    // The writer's own objects took the ids 2 on.
    std::size_t next = objects.size() + slicers.size() + 2;
    std::unordered_set<std::size_t> taken;
    // Reserves the whole range before the first kept object is seen, so a kept id that clashes
    // with one written above is the one to change. The kept objects go straight into the root,
    // with no anchor added here.
    for (std::size_t id = 2; id < next; ++id) taken.insert(id);
    for (const std::string& kept : sheet.preserved->drawing_objects) out += with_object_id(kept, next, taken);
  }
  return out + "</xdr:wsDr>";
}

namespace {
// The picture types: the extension written, its content type, and the
// other spellings of both met in files.
struct ImageType {
  std::string_view ext, mime;
  std::array<std::string_view, 2> other_exts, other_mimes;
};
// The first spellings are what gets written; the others are just recognised. Unfilled slots are
// empty views, which would match an empty string, so both lookups that go through `listed` rule
// that out first.
constexpr std::array<ImageType, 9> kImageTypes{{
    {"png", "image/png", {}, {}},
    {"jpeg", "image/jpeg", {"jpg", "jpe"}, {"image/jpg"}},
    {"gif", "image/gif", {}, {}},
    {"bmp", "image/bmp", {}, {}},
    {"tiff", "image/tiff", {"tif"}, {}},
    {"webp", "image/webp", {}, {}},
    {"emf", "image/x-emf", {}, {}},
    {"wmf", "image/x-wmf", {}, {}},
    {"svg", "image/svg+xml", {}, {}},
}};

bool listed(std::string_view s, std::string_view first, std::span<const std::string_view> others) {
  return s == first || std::find(others.begin(), others.end(), s) != others.end();
}
}  // namespace

// The MIME type decides if it is in the table, whatever its case. Otherwise the first bytes are
// compared with the PNG, JPEG and GIF signatures, the length being checked before any byte is
// read, and the rest is called png.
std::string_view image_ext(std::string_view mime, std::span<const std::uint8_t> b) {
  const std::string m = quarn_core::unicode::ascii_lower(mime);
  for (const ImageType& t : kImageTypes)
    if (!m.empty() && listed(m, t.mime, t.other_mimes)) return t.ext;
  if (b.size() >= 4 && b[0] == 0x89 && b[1] == 0x50 && b[2] == 0x4E && b[3] == 0x47) return "png";
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8) return "jpeg";
  if (b.size() >= 4 && b[0] == 0x47 && b[1] == 0x49 && b[2] == 0x46 && b[3] == 0x38) return "gif";
  return "png";
}

// Meant for an extension as image_ext returns it: the match is exact and ignores the other
// spellings, so "jpeg" is found but "jpg" gets the PNG default.
std::string_view image_content_type(std::string_view e) {
  for (const ImageType& t : kImageTypes)
    if (e == t.ext) return t.mime;
  return "image/png";
}

// Accepts the other spellings in either case, so "image1.JPG" gives image/jpeg. A name without a
// dot, with nothing after the last one, or with an unknown extension gets the general binary type.
std::string_view image_mime(std::string_view part_name) {
  const auto dot = part_name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string ext = quarn_core::unicode::ascii_lower(part_name.substr(dot + 1));
  for (const ImageType& t : kImageTypes)
    if (!ext.empty() && listed(ext, t.ext, t.other_exts)) return t.mime;
  return "application/octet-stream";
}

}  // namespace quarn_xlsx::drawing
