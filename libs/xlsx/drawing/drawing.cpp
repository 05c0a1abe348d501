#include "xlsx/drawing/drawing.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/try.h"
#include "model/style/scheme.h"
#include "model/style/theme.h"
#include "xlsx/drawing/chart.h"
#include "xlsx/drawing/chart_look.h"
#include "xlsx/drawing/chartex.h"
#include "xlsx/drawing/equation.h"
#include "xlsx/drawing/ink.h"
#include "xlsx/drawing/drawing_write.h"
#include "xlsx/drawing/omml.h"
#include "xlsx/drawing/shape_look.h"
#include "xlsx/parts/fragments.h"

namespace quarn_xlsx::drawing {
namespace {

namespace f = quarn_model::features;
using quarn_core::CellRef;
using quarn_model::sheet::Sheet;
using quarn_model::style::Color;
using quarn_model::style::Theme;

// Pictures are read up to this size.
constexpr std::uint64_t kPictureCap = 536'870'912;

std::optional<std::int64_t> whole(std::string_view text) { return xml::parse_i64(text); }

f::Anchor two_cell(const xml::El& a, const xml::El& from, const Sheet& sheet) {
  f::Anchor out;
  const auto [cell, dx, dy] = marker(from);
  out.cell = cell;
  out.dx = dx;
  out.dy = dy;
  CellRef end = cell;
  float ex = dx, ey = dy;
  if (const xml::El* to = a.child("to")) std::tie(end, ex, ey) = marker(*to);
  const double x1 = sheet.col_left(cell.col) + dx, y1 = sheet.row_top(cell.row) + dy;
  const double x2 = sheet.col_left(end.col) + ex, y2 = sheet.row_top(end.row) + ey;
  out.width = static_cast<float>(std::max(x2 - x1, 0.0));
  out.height = static_cast<float>(std::max(y2 - y1, 0.0));
  const std::string_view edit = a.attr("editAs").value_or("");
  out.mode = edit == "oneCell" ? f::AnchorMode::MoveOnly : edit == "absolute" ? f::AnchorMode::Absolute
                                                                             : f::AnchorMode::MoveAndSize;
  return out;
}

void extent(const xml::El& a, f::Anchor& out) {
  if (const xml::El* ext = a.child("ext")) {
    out.width = emu_px(ext->attr_f64("cx").value_or(0));
    out.height = emu_px(ext->attr_f64("cy").value_or(0));
  }
}

std::optional<f::Anchor> read_anchor(const xml::El& a, const Sheet& sheet) {
  if (a.name == "twoCellAnchor") {
    const xml::El* from = a.child("from");
    if (!from) return std::nullopt;
    return two_cell(a, *from, sheet);
  }
  f::Anchor out;
  if (a.name == "oneCellAnchor") {
    const xml::El* from = a.child("from");
    if (!from) return std::nullopt;
    std::tie(out.cell, out.dx, out.dy) = marker(*from);
    extent(a, out);
    out.mode = f::AnchorMode::MoveOnly;
    out.form = f::AnchorForm::OneCell;
    return out;
  }
  float x = 0, y = 0;
  if (const xml::El* pos = a.child("pos")) {
    x = emu_px(pos->attr_f64("x").value_or(0));
    y = emu_px(pos->attr_f64("y").value_or(0));
  }
  out.cell.col = sheet.col_at(x);
  out.cell.row = sheet.row_at(y);
  out.dx = static_cast<float>(std::max(x - sheet.col_left(out.cell.col), 0.0));
  out.dy = static_cast<float>(std::max(y - sheet.row_top(out.cell.row), 0.0));
  extent(a, out);
  out.mode = f::AnchorMode::Absolute;
  out.form = f::AnchorForm::Absolute;
  return out;
}

// The anchor's children with each AlternateContent replaced by the branch
// that is read: the Choice for a chart extension frame or an equation,
// else the Fallback.
std::vector<const xml::El*> expand(const xml::El& anchor) {
  std::vector<const xml::El*> out;
  for (const xml::El& c : anchor.children) {
    if (c.name != "AlternateContent") {
      out.push_back(&c);
      continue;
    }
    const xml::El* choice = c.child("Choice");
    bool use_choice = false;
    if (choice) {
      use_choice = choice->child("graphicFrame") != nullptr;
      if (!use_choice)
        if (const xml::El* sp = choice->child("sp"))
          if (const xml::El* body = sp->child("txBody")) use_choice = omml::equation_source(*body).has_value();
    }
    const xml::El* branch = use_choice ? choice : c.child("Fallback");
    if (!branch) continue;
    for (const xml::El& k : branch->children) out.push_back(&k);
  }
  return out;
}

bool is_anchor(std::string_view name) {
  return name == "twoCellAnchor" || name == "oneCellAnchor" || name == "absoluteAnchor";
}

// Whether every prefix a Choice requires is one whose elements the reader
// takes as their plain forms: the 2010 drawing extensions ("a14"), with
// which pictures of cell ranges are stored.
bool requires_known(std::string_view prefixes) {
  bool any = false;
  for (std::string_view rest = prefixes; !rest.empty();) {
    const std::size_t space = rest.find_first_of(" \t\r\n");
    const std::string_view prefix = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    if (prefix.empty()) continue;
    if (prefix != "a14") return false;
    any = true;
  }
  return any;
}

// The branch of an AlternateContent at the drawing's root that is read: the
// first Choice that requires only what the reader knows or that holds a
// chart frame, else the Fallback.
const xml::El* root_branch(const xml::El& alternate) {
  for (const xml::El& choice : alternate.kids("Choice")) {
    if (requires_known(choice.attr("Requires").value_or(""))) return &choice;
    for (const xml::El& a : choice.children)
      if (is_anchor(a.name) && a.child("graphicFrame") != nullptr) return &choice;
  }
  return alternate.child("Fallback");
}

// Whether bytes of an unknown extension start like a picture format.
bool looks_like_image(std::string_view b) {
  static constexpr std::string_view kMagic[] = {"\x89PNG", "\xFF\xD8", "GIF8", "BM", "II*", "MM\0*", "RIFF",
                                                "\x01\0\0\0", "\xD7\xCD\xC6\x9A"};
  for (std::string_view m : kMagic)
    if (b.starts_with(m)) return true;
  return false;
}

// Whether the element or one inside it is a slicer's frame.
bool holds_slicer(const xml::El& el) {
  for (const xml::El& c : el.children)
    if ((el.name == "graphicData" && c.name == "slicer") || holds_slicer(c)) return true;
  return false;
}

// Whether a root AlternateContent object goes back as read: one naming a
// relationship would point at a part the writer does not make, and a
// slicer's frame is written with its slicer.
bool keeps_alternate(const std::string& xml) {
  const auto ids = passthrough::read::rel_ids_in(xml);
  if (!ids || !ids->empty()) return false;
  const auto el = xml::parse(xml);
  return el && !holds_slicer(*el);
}

const Rel* rel_by_id(std::span<const Rel> rels, std::string_view id, bool internal_only) {
  for (const Rel& r : rels)
    if (r.id == id && !(internal_only && r.external)) return &r;
  return nullptr;
}

// Series (and charts) that copies of a chart part named by several drawing
// objects may add to the workbook: a part belongs to one object, so a file
// naming it from thousands is given a few copies, not thousands.
constexpr std::uint64_t kMaxRepeatedChartSeries = 10'000;

struct Reader {
  read::ImportContext& ctx;
  std::string_view part;
  Sheet& sheet;
  std::vector<Rel> rels;
  std::size_t object = 0;  // 1-based position of the current anchor

  // A chart part that could not be read: not read again for the objects
  // that name it again, and warned of once.
  void chart_failed(const std::string& name, std::string what, bool with_place = true) {
    ctx.charts_read.emplace(name, std::nullopt);
    read::ImportContext::ChartFailure failure{std::nullopt, std::move(what),
                                              with_place ? fmt::format("{}, object {}", part, object) : ""};
    const std::size_t before = ctx.report.size();
    ctx.warn(failure.where.empty() ? failure.what : fmt::format("{} ({})", failure.what, failure.where));
    if (ctx.report.size() > before) failure.warning = before;
    ctx.chart_failures.insert_or_assign(name, std::move(failure));
  }

  // Another object naming a chart part that could not be read.
  void chart_failed_again(const std::string& name) {
    const auto it = ctx.chart_failures.find(name);
    if (it == ctx.chart_failures.end()) return;
    read::ImportContext::ChartFailure& f = it->second;
    ++f.objects;
    if (!f.warning) return;
    const std::string count = fmt::format("{} drawing objects name it", f.objects);
    ctx.report.reword(*f.warning, f.where.empty() ? fmt::format("{} ({})", f.what, count)
                                                  : fmt::format("{} ({}; {})", f.what, f.where, count));
  }

  // A chart part met before: a copy of what it read, within the allowance.
  void repeat_chart(const std::string& name, const std::optional<f::Chart>& read, const f::Anchor& anchor,
                    f::KeptName kept) {
    if (!read) return chart_failed_again(name);
    const std::uint64_t cost = read->series.size() + 1;
    if (ctx.repeated_chart_series + cost > kMaxRepeatedChartSeries) {
      ctx.warn(fmt::format("chart {} is named by more drawing objects than can be kept; the others were skipped ({})",
                           name, part));
      return;
    }
    ctx.repeated_chart_series += cost;
    f::Chart copy = *read;
    copy.anchor = anchor;
    copy.kept = std::move(kept);
    copy.id = ctx.take_id();
    sheet.charts.push_back(std::move(copy));
  }

  // Links to places in the workbook: relationship id to its "#..." target,
  // which the package's relationships hold resolved as a part name.
  std::vector<std::pair<std::string, std::string>> places{};

  // The link of an object's non-visual properties (a:hlinkClick), if any.
  std::optional<std::string> link_of(const xml::El* properties) const {
    const xml::El* click = properties ? properties->child("hlinkClick") : nullptr;
    const auto id = click ? click->attr("id") : std::nullopt;
    if (!id || id->empty()) return std::nullopt;
    for (const auto& [place_id, target] : places)
      if (place_id == *id) return target;
    const Rel* rel = rel_by_id(rels, *id, false);
    if (rel && rel->external && rel->kind == "hyperlink") return rel->target;
    return std::nullopt;
  }

  // `own`: the anchor's own child, not a branch of an AlternateContent.
  std::expected<void, IoError> picture(const xml::El& pic, const f::Anchor& anchor, bool own) {
    const xml::El* blip = pic.path({"blipFill", "blip"});
    if (!blip) return {};
    const auto embed = blip->attr("embed");
    // A picture linked to an address keeps the address, with the copy the
    // file embedded beside it where there is one.
    const auto link = blip->attr("link");
    const Rel* source = link ? rel_by_id(rels, *link, false) : nullptr;
    if (source && (!source->external || source->target.empty())) source = nullptr;
    if (!embed && !source) return {};
    const Rel* rel = embed ? rel_by_id(rels, *embed, true) : nullptr;
    if (!rel && !source) {
      ctx.warn("a linked (not embedded) picture was skipped");
      return {};
    }
    f::Image img;
    if (rel) {
      auto bytes = ctx.package.read_limited(rel->target, kPictureCap);
      QUARN_TRY(bytes);
      if (!*bytes && !source) {
        ctx.warn(fmt::format("missing picture {}", rel->target));
        return {};
      }
      const std::string_view mime = image_mime(rel->target);
      if (*bytes && mime == "application/octet-stream" && !looks_like_image(**bytes)) {
        ctx.warn(fmt::format("picture {} is not an image and was skipped", rel->target));
        return {};
      }
      if (*bytes) {
        img.mime = std::string(mime);
        img.data = std::make_shared<const std::vector<std::uint8_t>>((*bytes)->begin(), (*bytes)->end());
      }
    }
    if (source) {
      img.source = source->target;
      if (img.mime.empty()) img.mime = std::string(image_mime(source->target));
    }
    img.anchor = anchor;
    const xml::El* pr = pic.path({"nvPicPr", "cNvPr"});
    if (pr) {
      img.alt = std::string(pr->attr("descr").value_or(""));
      img.kept = shape_look::names_of(pr);
      img.kept.descr.clear();
    }
    img.link = link_of(pr);
    if (own) shape_look::keep(img, img.bytes().empty() ? "" : *embed, source ? *link : "", looks, object);
    img.id = ctx.take_id();
    sheet.images.push_back(std::move(img));
    return {};
  }

  // The name and description of a chart frame's cNvPr.
  static f::KeptName frame_name(const xml::El& gf) {
    return shape_look::names_of(gf.path({"nvGraphicFramePr", "cNvPr"}));
  }

  // The name of a chart frame with, for the anchor's own child, what else
  // its non-visual properties hold, and its transform with the anchor it
  // came with.
  f::KeptName frame_names(const xml::El& gf, bool own, const f::Anchor& anchor) const {
    f::KeptName out = frame_name(gf);
    if (own) shape_look::keep_names(out, looks, object);
    const xml::El* xfrm = gf.child("xfrm");
    const xml::El* off = xfrm ? xfrm->child("off") : nullptr;
    const xml::El* ext = xfrm ? xfrm->child("ext") : nullptr;
    if (off && ext) {
      const auto x = off->attr_i64("x"), y = off->attr_i64("y"), cx = ext->attr_i64("cx"), cy = ext->attr_i64("cy");
      if (x && y && cx && cy && *cx >= 0 && *cy >= 0) {
        out.frame = std::array{*x, *y, *cx, *cy};
        out.frame_anchor = anchor;
      }
    }
    return out;
  }

  std::expected<void, IoError> frame(const xml::El& gf, const f::Anchor& anchor, bool own) {
    const xml::El* data = gf.path({"graphic", "graphicData"});
    if (!data) return {};
    const std::string_view uri = data->attr("uri").value_or("");
    // A slicer's frame places the slicer its sheet's slicer part names.
    if (const xml::El* slicer = data->child("slicer")) {
      if (auto name = slicer->attr("name")) ctx.slicer_frames.emplace_back(std::string(*name), anchor);
      return {};
    }
    const xml::El* ref = data->child("chart");
    const auto id = ref ? ref->attr("id") : std::nullopt;
    if (!id) {
      if (uri.find("chartex") != std::string_view::npos || uri.find("chartEx") != std::string_view::npos)
        ctx.warn(fmt::format("a histogram, waterfall, treemap… chart without its chart part was skipped ({}, object {})",
                             part, object));
      else
        ctx.warn(fmt::format("an embedded object (SmartArt, OLE…) was skipped ({}, object {})", part, object));
      return {};
    }
    const Rel* rel = rel_by_id(rels, *id, false);
    if (!rel) {
      ctx.warn(fmt::format("a chart without its chart part was skipped ({}, object {})", part, object));
      return {};
    }
    if (auto seen = ctx.charts_read.find(rel->target); seen != ctx.charts_read.end()) {
      repeat_chart(rel->target, seen->second, anchor, frame_names(gf, own, anchor));
      return {};
    }
    const std::string missing = fmt::format("chart {} is missing from the package and was skipped", rel->target);
    if (!ctx.package.has(rel->target)) {
      chart_failed(rel->target, missing);
      return {};
    }
    auto root = ctx.optional_xml(rel->target);
    QUARN_TRY(root);
    if (!*root) {
      chart_failed(rel->target, missing);
      return {};
    }
    auto chart = uri.find("chartex") != std::string_view::npos ? chartex::read_chartex(**root, &ctx.theme)
                                                                : chart::read_chart(**root, &ctx.theme);
    if (!chart) {
      chart_failed(rel->target, fmt::format("chart {} has no supported plot and was skipped", rel->target), false);
      return {};
    }
    if (uri.find("chartex") == std::string_view::npos) chart_look::keep_from(ctx, *chart, **root, rel->target);
    ctx.charts_read.emplace(rel->target, *chart);
    chart->anchor = anchor;
    chart->kept = frame_names(gf, own, anchor);
    chart->id = ctx.take_id();
    sheet.charts.push_back(std::move(*chart));
    return {};
  }

  // The kept looks of the anchors' own shapes (shape_look::scan).
  std::vector<shape_look::Found> looks{};

  // `own`: the anchor's own child, not a branch of an AlternateContent.
  void shape(const xml::El& sp, const f::Anchor& anchor, bool own) {
    const xml::El* pr = sp.child("spPr");
    if (!pr) return;
    if (auto ink_shape = ink::read(sp, anchor)) {
      ink_shape->id = ctx.take_id();
      sheet.shapes.push_back(std::move(*ink_shape));
      return;
    }
    if (auto equation = read_equation(sp, anchor)) {
      equation->id = ctx.take_id();
      sheet.shapes.push_back(std::move(*equation));
      return;
    }
    f::Shape s;
    s.anchor = anchor;
    s.link = link_of(sp.path({"nvSpPr", "cNvPr"}));
    const xml::El* ln = pr->child("ln");
    const xml::El* nv = sp.path({"nvSpPr", "cNvSpPr"});
    if (nv && nv->attr_bool("txBox").value_or(false)) {
      s.kind = f::ShapeKind::TextBox;
    } else {
      const xml::El* geom = pr->child("prstGeom");
      const std::string_view prst = geom ? geom->attr("prst").value_or("rect") : "rect";
      if (prst == "line" || prst == "straightConnector1") {
        const xml::El* end = ln ? ln->child("tailEnd") : nullptr;
        if (!end && ln) end = ln->child("headEnd");
        const auto type = end ? end->attr("type") : std::nullopt;
        s.kind = type && *type != "none" ? f::ShapeKind::Arrow : f::ShapeKind::Line;
      } else if (prst == "rightArrow") {
        s.kind = f::ShapeKind::Arrow;
      } else if (prst == "ellipse") {
        s.kind = f::ShapeKind::Ellipse;
      } else if (prst == "triangle") {
        s.kind = f::ShapeKind::Triangle;
      } else if (prst == "roundRect") {
        s.kind = f::ShapeKind::RoundedRectangle;
      } else {
        s.kind = f::ShapeKind::Rectangle;
      }
    }
    if (const xml::El* fill = pr->child("solidFill")) s.fill = dml_color(*fill, &ctx.theme).value_or(Color());
    if (ln) {
      if (const xml::El* fill = ln->child("solidFill")) s.line = dml_color(*fill, &ctx.theme).value_or(Color());
      s.format.no_line = ln->child("noFill") != nullptr;
    }
    if (const xml::El* body = sp.child("txBody")) {
      s.text = body_text(*body);
      const bool no_line = s.format.no_line;
      s.format = read_text_format(*body, &ctx.theme);
      s.format.no_line = no_line;
    }
    if (own) shape_look::keep(s, sp, looks, object);
    s.id = ctx.take_id();
    sheet.shapes.push_back(std::move(s));
  }

  std::expected<void, IoError> anchor(const xml::El& a) {
    const auto placed = read_anchor(a, sheet);
    if (!placed) return {};
    for (const xml::El* e : expand(a)) {
      const std::string_view n = e->name;
      const bool own = std::ranges::any_of(a.children, [&](const xml::El& c) { return &c == e; });
      if (n == "sp" || n == "cxnSp") {
        shape(*e, *placed, own);
      } else if (n == "pic") {
        if (auto r = picture(*e, *placed, own); !r) return r;
      } else if (n == "graphicFrame") {
        if (auto r = frame(*e, *placed, own); !r) return r;
      } else if (n == "grpSp") {
        ctx.warn(fmt::format("grouped shapes are not supported and were skipped ({}, object {})", part, object));
      }
    }
    return {};
  }

  // An AlternateContent at the root that is not kept as read: the anchors
  // of the branch the reader takes. One with none is named as dropped.
  std::expected<void, IoError> alternate(const xml::El& ac) {
    bool read = false;
    if (const xml::El* branch = root_branch(ac))
      for (const xml::El& k : branch->children) {
        if (!is_anchor(k.name)) continue;
        read = true;
        if (auto r = anchor(k); !r) return r;
      }
    if (!read) skipped();
    return {};
  }

  // The object at hand is of a kind this reader does not take.
  void skipped() {
    ctx.warn(fmt::format("a drawing object of a kind Quarn can't read was skipped ({}, object {})", part, object));
  }
};

}  // namespace

float emu_px(double emu) {
  const double px = std::clamp(emu / kEmuPerPixel, -10'000'000.0, 10'000'000.0);
  const float v = static_cast<float>(px);
  return v > 0 ? v : 0.0f;
}

std::tuple<CellRef, float, float> marker(const xml::El& m) {
  const auto number = [&](std::string_view name) -> std::optional<std::int64_t> {
    const xml::El* c = m.child(name);
    return c ? whole(c->text) : std::nullopt;
  };
  CellRef cell;
  cell.col = static_cast<std::uint32_t>(std::clamp<std::int64_t>(number("col").value_or(0), 0, 16383));
  cell.row = static_cast<std::uint32_t>(std::clamp<std::int64_t>(number("row").value_or(0), 0, 1048575));
  const auto off = [&](std::string_view name) {
    const auto v = number(name);
    return v ? emu_px(static_cast<double>(*v)) : 0.0f;
  };
  return {cell, off("colOff"), off("rowOff")};
}

std::optional<Color> dml_color(const xml::El& fill, const Theme* theme) {
  using quarn_model::style::ColorTransform;
  for (const xml::El& c : fill.children) {
    std::vector<quarn_model::style::XmlAttr> attrs;
    attrs.reserve(c.attrs.size());
    for (const auto& [name, value] : c.attrs) attrs.emplace_back(name, value);
    const auto base = quarn_model::style::dml_base(c.name, attrs);
    if (!base) continue;
    std::vector<ColorTransform> ts;
    for (const xml::El& t : c.children)
      if (auto one = ColorTransform::read(t.name, t.attr("val"))) ts.push_back(*one);
    if (ts.empty()) return base;
    // A shade the cell formats can spell stays a theme colour, so it
    // follows the theme; any other is taken to its colour under the
    // workbook's theme (a literal colour takes its transforms at once).
    if (base->is_theme()) {
      if (const auto tint = quarn_model::style::transforms_as_tint(ts)) return Color::theme(base->theme_index(), *tint);
      if (!theme) return base;
    }
    const auto rgb = quarn_model::style::DmlColor{*base, std::move(ts)}.resolve(theme ? *theme : Theme{}).rgb;
    return Color::rgb((static_cast<std::uint32_t>(rgb.r) << 16) | (static_cast<std::uint32_t>(rgb.g) << 8) | rgb.b);
  }
  return std::nullopt;
}

std::optional<Color> first_run_color(const xml::El& e, int depth, const Theme* theme) {
  if (depth >= 13) return std::nullopt;
  if (e.name == "rPr" && !e.children.empty())
    if (const xml::El* fill = e.child("solidFill"))
      if (auto c = dml_color(*fill, theme)) return c;
  for (const xml::El& c : e.children)
    if (auto found = first_run_color(c, depth + 1, theme)) return found;
  return std::nullopt;
}

std::vector<std::string> paragraph_texts(const xml::El& body) {
  std::vector<std::string> out;
  for (const xml::El& p : body.kids("p")) {
    std::string line;
    for (const xml::El& r : p.kids("r"))
      if (const xml::El* t = r.child("t")) line += t->text;
    out.push_back(std::move(line));
  }
  return out;
}

std::string body_text(const xml::El& body) {
  std::string out;
  bool first = true;
  for (const std::string& line : paragraph_texts(body)) {
    if (!first) out.push_back('\n');
    first = false;
    out += line;
  }
  return out;
}

f::ShapeFormat read_text_format(const xml::El& body, const Theme* theme) {
  f::ShapeFormat fm;
  if (const xml::El* bp = body.child("bodyPr"))
    if (auto a = bp->attr("anchor"))
      fm.anchor = *a == "b" ? f::ShapeTextAnchor::Bottom : *a == "ctr" ? f::ShapeTextAnchor::Middle
                                                                        : f::ShapeTextAnchor::Top;
  if (const xml::El* p = body.child("p"))
    if (const xml::El* ppr = p->child("pPr")) {
      if (auto al = ppr->attr("algn"))
        fm.align = *al == "r" ? f::ShapeTextAlign::Right : *al == "ctr" ? f::ShapeTextAlign::Center
                                                                         : f::ShapeTextAlign::Left;
      fm.rtl = ppr->attr_bool("rtl").value_or(false);
    }
  const xml::El* rpr = nullptr;
  for (const xml::El& p : body.kids("p")) {
    for (const xml::El& r : p.kids("r"))
      if ((rpr = r.child("rPr")) != nullptr) break;
    if (rpr) break;
  }
  if (!rpr) return fm;
  if (auto sz = rpr->attr_f64("sz")) fm.font_size = static_cast<float>(std::clamp(*sz / 100.0, 1.0, 4000.0));
  fm.bold = rpr->attr_bool("b").value_or(false);
  fm.italic = rpr->attr_bool("i").value_or(false);
  if (const xml::El* latin = rpr->child("latin"))
    if (auto face = latin->attr("typeface"); face && !face->empty() && !face->starts_with('+'))
      fm.font = std::string(*face);
  if (const xml::El* fill = rpr->child("solidFill")) fm.text_color = dml_color(*fill, theme);
  if (const xml::El* ln = rpr->child("ln"))
    if (const xml::El* fill = ln->child("solidFill"))
      if (auto c = dml_color(*fill, theme)) {
        const auto w = ln->attr_f64("w");
        fm.text_outline = std::pair{*c, w ? static_cast<float>(std::clamp(*w / kEmuPerPoint, 0.0, 100.0)) : 0.75f};
      }
  return fm;
}

std::expected<void, IoError> read_drawing(read::ImportContext& ctx, std::string_view part, Sheet& sheet) {
  auto root = ctx.optional_xml(part);
  QUARN_TRY(root);
  if (!*root) return {};
  auto rels = ctx.package.rels(part);
  QUARN_TRY(rels);
  Reader reader{ctx, part, sheet, std::move(*rels)};
  if (auto raw = ctx.package.read_limited(package::rels_name(part), package::kPartCap); raw && *raw)
    if (auto list = xml::parse(**raw))
      for (const xml::El& r : list->kids("Relationship")) {
        const auto id = r.attr("Id");
        const auto target = r.attr("Target");
        if (id && target && target->starts_with('#')) reader.places.emplace_back(*id, *target);
      }
  const bool shapes = std::ranges::any_of((*root)->children, [](const xml::El& a) {
    return a.child("sp") != nullptr || a.child("cxnSp") != nullptr || a.child("pic") != nullptr ||
           a.child("graphicFrame") != nullptr;
  });
  const bool alternates = std::ranges::any_of((*root)->children, [](const xml::El& a) {
    return a.name == "AlternateContent";
  });
  // Per AlternateContent at the root, in order: whether it goes back as read
  // (and so is not read into the model).
  std::vector<bool> kept_as_read;
  if (shapes || alternates)
    if (auto text = ctx.package.read_limited(part, shape_look::kTextLimit); text && *text) {
      std::vector<std::string> found;
      reader.looks = shape_look::scan(xml::to_utf8(**text).text(), &found);
      for (std::string& x : found) {
        kept_as_read.push_back(keeps_alternate(x));
        if (kept_as_read.back()) ctx.drawing_alternates.push_back(std::move(x));
      }
    }
  std::size_t alternate = 0;
  for (const xml::El& a : (*root)->children) {
    ++reader.object;
    if (a.name == "AlternateContent") {
      const bool kept = alternate < kept_as_read.size() && kept_as_read[alternate];
      ++alternate;
      // A slicer's frame is read with its slicer.
      if (kept || holds_slicer(a)) continue;
      if (auto r = reader.alternate(a); !r) return r;
      continue;
    }
    if (!is_anchor(a.name)) {
      reader.skipped();
      continue;
    }
    if (auto r = reader.anchor(a); !r) return r;
  }
  return {};
}

}  // namespace quarn_xlsx::drawing
