/*
 * Draws charts with value axes: bars, areas, lines and stock groups over categories, and scatter
 * and bubble charts over two value axes. cartesian works in phases: it settles each series' kind,
 * family and axis side in a Plan, turns values into spans with stack_spans, derives the scales
 * from those spans, lays out the frame, and only then has Drawer turn spans into primitives
 * through Geometry. Drawer's passes run in paint order and leave marks behind for the error bars,
 * which come last. scatter follows the same order of range, scale, frame and drawing, but without
 * spans, since nothing stacks there.
 */
#include "chart/render/cartesian.h"

#include <algorithm>
#include <array>
#include <compare>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "chart/axis.h"
#include "chart/fill.h"
#include "chart/render/errors.h"
#include "chart/render/legend.h"
#include "chart/render/lines.h"
#include "chart/render/table.h"
#include "chart/render/trend.h"
#include "chart/trend.h"

namespace quarn_chart::render::cartesian {

namespace {

using quarn_model::features::Chart;
using quarn_model::features::ChartKind;

using Span = std::optional<std::pair<double, double>>;

constexpr Rgba kInk{0x40, 0x40, 0x40, 255};

bool is_rect(Fam f) { return f == Fam::Clustered || f == Fam::Stacked || f == Fam::Stacked100; }
bool is_line(Fam f) { return f == Fam::Line || f == Fam::LineStacked || f == Fam::LineStacked100; }
bool is_area(Fam f) { return f == Fam::Area || f == Fam::AreaStacked || f == Fam::AreaStacked100; }
bool is_100(Fam f) { return f == Fam::Stacked100 || f == Fam::AreaStacked100 || f == Fam::LineStacked100; }

struct Axis {
  Scale scale;
  Fmt fmt;
};

// What the first phase settles for every series.
struct Plan {
  // The category positions that can hold data. The plot may have more slots than this when
  // trendlines run forward past the last position.
  std::size_t n = 0;
  std::vector<ChartKind> kinds;
  std::vector<Fam> fams;
  std::vector<bool> secondary;
  // spans[j][i] is where series j starts and ends on the value axis at position i, in axis units
  // (shares for a 100 % family); none draws nothing there, except that an area falls to zero.
  std::vector<std::vector<Span>> spans;
  std::vector<Axis> axes;  // primary, then secondary when used
};

std::optional<double> value_at(const SeriesData& s, std::size_t i) {
  return i < s.values.size() ? s.values[i] : std::nullopt;
}

// Fills plan.spans from the families and axis sides, which must be settled first. Series stack
// only with those of the same family on the same side, in series order; the pair of the two is the
// key of both maps.
void stack_spans(Plan& plan, const ChartData& data) {
  const std::size_t n = plan.n;
  using Pair = std::pair<bool, Fam>;
  // The totals need a pass of their own: the first series of a 100 % stack can't know its share
  // until the last one has been added. Amounts count by magnitude, so 30 and −10 make 40 and
  // become 0.75 and −0.25.
  std::map<Pair, std::vector<double>> totals;
  for (std::size_t j = 0; j < data.series.size(); ++j) {
    if (!is_100(plan.fams[j])) continue;
    auto& t = totals.try_emplace(Pair{plan.secondary[j], plan.fams[j]}, n, 0.0).first->second;
    for (std::size_t i = 0; i < n; ++i)
      if (auto v = value_at(data.series[j], i)) t[i] += std::abs(*v);
  }
  std::map<Pair, std::pair<std::vector<double>, std::vector<double>>> sums;
  plan.spans.resize(data.series.size());
  for (std::size_t j = 0; j < data.series.size(); ++j) {
    const Fam f = plan.fams[j];
    const Pair key{plan.secondary[j], f};
    auto& spans = plan.spans[j];
    spans.assign(n, std::nullopt);
    // The first pass has made this entry for each 100 % series, so the lookup finds full totals. A
    // map's elements don't move, so the pointer holds.
    const std::vector<double>* total = is_100(f) ? &totals[key] : nullptr;
    // A position whose total is 0 gives a share of 0 instead of dividing by zero.
    auto share = [&](double v, std::size_t i) { return (*total)[i] > 0 ? v / (*total)[i] : 0.0; };
    if (f == Fam::LineStacked || f == Fam::LineStacked100 || f == Fam::AreaStacked || f == Fam::AreaStacked100) {
      // Lines and areas keep one running sum, where a negative value pulls the edge back down: 3
      // then −1 gives the spans 0 to 3 and 3 to 2.
      auto& pos = sums.try_emplace(key, std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)).first->second.first;
      for (std::size_t i = 0; i < n; ++i) {
        // A gap counts as 0 and still gets a span, so the edge runs on along the series beneath.
        // Code that needs a real value must therefore ask value_at, not the span.
        double v = value_at(data.series[j], i).value_or(0.0);
        if (total) v = share(v, i);
        double t = pos[i] + v;
        // Keeps the running sum in the same ±1e300 range as single values, so that what is stacked
        // on it stays finite.
        t = std::isfinite(t) ? std::clamp(t, -1e300, 1e300) : 0.0;
        spans[i] = std::pair{pos[i], t};
        pos[i] = t;
      }
    } else if (f == Fam::Stacked || f == Fam::Stacked100) {
      // Bars keep two sums, one growing up and one growing down from zero, so signs don't eat into
      // each other: 5, −2 and 3 give 0 to 5, 0 to −2 and 5 to 8.
      auto& both = sums.try_emplace(key, std::vector<double>(n, 0.0), std::vector<double>(n, 0.0)).first->second;
      for (std::size_t i = 0; i < n; ++i) {
        auto v = value_at(data.series[j], i);
        // A gap in a bar stack leaves no span and doesn't move the sums.
        if (!v) continue;
        double x = total ? share(*v, i) : *v;
        double& b = x >= 0 ? both.first[i] : both.second[i];
        spans[i] = std::pair{b, b + x};
        b += x;
      }
    } else {
      // Unstacked families start at 0. A line uses only the second number of the span; a bar or an
      // area uses both.
      for (std::size_t i = 0; i < n; ++i)
        if (auto v = value_at(data.series[j], i)) spans[i] = std::pair{0.0, *v};
    }
  }
}

// Builds the axis of one side from the spans of its series. The side needs at least one series,
// whose number format labels the axis when the file gives none; cartesian makes sure of it for
// both calls.
Axis axis_scales(const Plan& plan, const ChartData& data, bool side, std::optional<double> log_base) {
  bool include_zero = false, all_100 = true;
  std::vector<double> nums;
  std::optional<std::size_t> first;
  for (std::size_t j = 0; j < data.series.size(); ++j) {
    if (plan.secondary[j] != side) continue;
    if (!first) first = j;
    const Fam f = plan.fams[j];
    // Bars and areas grow from zero, so a single one of them on this side makes the axis include
    // it. An axis of lines alone may start elsewhere.
    if (!is_line(f)) include_zero = true;
    if (!is_100(f)) all_100 = false;
    for (const Span& s : plan.spans[j]) {
      if (!s) continue;
      // A line's lower number is only a stacking base that isn't drawn, so it mustn't stretch the
      // axis; a bar's base is visible and counts.
      if (!is_line(f) && !std::isnan(s->first)) nums.push_back(s->first);
      if (!std::isnan(s->second)) nums.push_back(s->second);
    }
  }
  // Without any number the range is 0 to 0, and the scale functions still give a drawable axis.
  const auto range = frame::value_range(nums).value_or(std::pair{0.0, 0.0});
  // What the file fixes of the axis and its labels' format.
  const AxisLook& look = side ? data.y2_axis : data.y_axis;
  if (all_100) {
    // Shares get a fixed axis rather than a tidy one: −0.25 to 0.75 gives −1 to 1, all positive
    // gives 0 to 1, all negative −1 to 0. The 1e-9 keeps rounding noise from opening a negative
    // half.
    const double mn = range.first < -1e-9 ? -1 : 0;
    const double mx = (range.first >= -1e-9 || range.second > 1e-9) ? 1 : 0;
    return Axis{axis::fixed_scale(Scale{mn, mx, 0.2}, mn, mx, false, look.fixed), Fmt::make(look.format.value_or("0%"))};
  }
  const Fmt fmt = Fmt::make(look.format.value_or(data.series[*first].number_format));
  if (log_base) {
    // A logarithmic axis spans the positive values only; bars rise from its foot.
    std::vector<double> positive;
    for (double v : nums)
      if (v > 0) positive.push_back(v);
    // With nothing positive, 1 to 1 leads log_scale to its axis from 1 to the base.
    const auto spread = frame::value_range(positive).value_or(std::pair{1.0, 1.0});
    return Axis{axis::log_scale(spread.first, spread.second, *log_base), fmt};
  }
  return Axis{axis::fixed_scale(axis::nice_scale(range.first, range.second, include_zero), range.first, range.second,
                                include_zero, look.fixed),
              fmt};
}

// Where positions and values land in the plot box.
struct Geometry {
  Bx plot;
  bool horizontal;
  // The length of one category slot along the category axis, in points: the plot's height when
  // horizontal, else its width, divided by the slots.
  float band;
  // Horizontal charts count categories from the bottom up. With the plot's bottom at 200 and a
  // band of 20, category 0 is centred at 190 and category 1 at 170.
  float centre(std::size_t i) const {
    const float off = (static_cast<float>(i) + 0.5f) * band;
    return horizontal ? plot.bottom() - off : plot.x + off;
  }
  float value(const Scale& s, double v) const {
    // frac is held to −0.5 to 1.5, so a value off the axis lands at most half a plot length
    // outside the plot.
    const float f = s.frac(v);
    return horizontal ? plot.x + f * plot.w : plot.bottom() - f * plot.h;
  }
  // The point at a category centre and a value position.
  Point point(float centre_at, float value_at) const {
    // Swaps the two coordinates for horizontal charts, so callers can think in category and value
    // without asking which way the chart lies.
    return horizontal ? Point{value_at, centre_at} : Point{centre_at, value_at};
  }
};

// A label ready to be placed. It is kept as a value so that a pass can hold its labels back until
// the shapes that would cover them are drawn.
struct Label {
  float x, y;
  std::string text;
  Rgba color;
  TextAnchor anchor;
  TextBaseline baseline;
};

void push_label(Canvas& ctx, Label l) {
  ctx.text(l.x, l.y, std::move(l.text), frame::kLabelSize, l.color, l.anchor, l.baseline);
}

// The labels a series shows: the file's own where it kept them, else the
// chart's flag's plain values; null for none.
const LabelSpec* labels_of(const Chart& chart, const ChartData& data, std::size_t j) {
  // Static because its address is returned and must outlive the call. The other pointer handed out
  // leads into data, which must outlive its use too.
  static const LabelSpec kPlain;
  // With kept_labels set, the series alone decide: one without a spec shows nothing, even if the
  // chart's own flag is on.
  if (data.kept_labels) return data.series[j].labels ? &*data.series[j].labels : nullptr;
  return chart.data_labels ? &kPlain : nullptr;
}

// A label's text for the value v at position i of series j.
std::string point_label(const ChartData& data, const LabelSpec& spec, const Fmt& values, std::size_t j, std::size_t i,
                        double v) {
  // The label's own format goes before the series' one. No step is passed, so the decimals don't
  // follow the axis ticks.
  const std::string value = spec.format ? Fmt::make(*spec.format).format_num(v, std::nullopt)
                                        : values.format_num(v, std::nullopt);
  // Positions past the last category have an empty name.
  const std::string_view category = i < data.categories.size() ? std::string_view(data.categories[i]) : "";
  return resolve::label_text(spec, data.series[j].name, category, value);
}

// A label beside a point of a line or a scatter: above it unless the file
// asks for another side.
Label beside_point(Point p, LabelSpec::Pos pos, float gap, std::string text) {
  using P = LabelSpec::Pos;
  // The gap moves the label away from the point, and the anchor makes the text grow further away,
  // so it can't run back over the point. The default takes Auto and the positions meant for bars.
  switch (pos) {
    case P::Below: return Label{p[0], p[1] + gap, std::move(text), kTextColor, TextAnchor::Middle, TextBaseline::Top};
    case P::Left: return Label{p[0] - gap, p[1], std::move(text), kTextColor, TextAnchor::End, TextBaseline::Middle};
    case P::Right: return Label{p[0] + gap, p[1], std::move(text), kTextColor, TextAnchor::Start, TextBaseline::Middle};
    case P::Centre:
      return Label{p[0], p[1], std::move(text), kTextColor, TextAnchor::Middle, TextBaseline::Middle};
    default: return Label{p[0], p[1] - gap, std::move(text), kTextColor, TextAnchor::Middle, TextBaseline::Bottom};
  }
}

// Turns the plan into primitives, one pass per family. It holds references only, so canvas, data,
// plan and geometry must outlive it. error_bars reads the marks left by areas, rects and
// line_series and has to be called after them.
class Drawer {
 public:
  Drawer(Canvas& ctx, const Chart& chart, const ChartData& data, const Plan& plan, const Geometry& g)
      : ctx_(ctx), chart_(chart), data_(data), plan_(plan), g_(g), labels_(plan.n <= kMaxLabelPositions) {}

  // A series marked secondary falls back to the primary scale when no second axis was built.
  const Scale& scale_of(std::size_t j) const {
    return plan_.secondary[j] && plan_.axes.size() > 1 ? plan_.axes[1].scale : plan_.axes[0].scale;
  }
  const LabelSpec* spec(std::size_t j) const { return labels_ ? labels_of(chart_, data_, j) : nullptr; }
  std::string label_text(const LabelSpec& l, std::size_t j, std::size_t i, double v) const {
    return point_label(data_, l, Fmt::make(data_.series[j].number_format), j, i, v);
  }

  void areas() {
    // Labels wait until all areas are drawn; pushed at once, the next series' area would paint
    // over them.
    std::vector<Label> queued;
    for (std::size_t j = 0; j < data_.series.size(); ++j) {
      if (!is_area(plan_.fams[j])) continue;
      const Scale& s = scale_of(j);
      std::vector<Point> top, bottom;
      for (std::size_t i = 0; i < plan_.n; ++i) {
        const float c = g_.centre(i);
        const Span& sp = plan_.spans[j][i];
        // A gap in an unstacked area falls to zero, which keeps the outline one closed shape.
        const float yt = g_.value(s, sp ? sp->second : 0.0), yb = g_.value(s, sp ? sp->first : 0.0);
        // One position gives no width to fill, so the area becomes a strip of 0.6 of the band
        // around the centre: 60 points wide in a band of 100.
        if (plan_.n == 1) {
          top = {Point{c - 0.3f * g_.band, yt}, Point{c + 0.3f * g_.band, yt}};
          bottom = {Point{c - 0.3f * g_.band, yb}, Point{c + 0.3f * g_.band, yb}};
        } else {
          top.push_back(Point{c, yt});
          bottom.push_back(Point{c, yb});
        }
        // The cap of an error bar is a quarter of the band, 4 points at most, so that neighbours
        // stay apart when bands are narrow.
        if (sp) mark(j, i, c, sp->second, std::min(0.25f * g_.band, 4.0f));
        if (const LabelSpec* l = spec(j); l && sp)
          if (auto v = value_at(data_.series[j], i))
            queued.push_back(Label{c, yt - 5, label_text(*l, j, i, *v), kTextColor, TextAnchor::Middle, TextBaseline::Bottom});
      }
      // Long series are thinned to the area budget, so the outline may have fewer points than
      // there are positions. Fewer than 3 can't make a polygon and are left out.
      std::vector<Point> outline = lines::decimate_area(top, bottom, lines::kAreaBudget);
      const SeriesData& sd = data_.series[j];
      const Paint paint = legend::series_paint(sd);
      if (outline.size() >= 3)
        ctx_.prims.emplace_back(prim::Polygon{std::move(outline), legend::flat_fill(paint, sd.color), std::nullopt,
                                              paint.gradient, paint.pattern});
    }
    for (Label& l : queued) push_label(ctx_, std::move(l));
  }

  void rects() {
    // The bars of each axis pair share the band among themselves; the
    // pairs' bars stand over each other, as a group on the secondary axes
    // is drawn over the primary one.
    std::map<std::tuple<bool, Fam, std::size_t>, std::size_t> slots;
    std::array<std::size_t, 2> per_side{0, 0};
    // Slots are dealt in a first loop because the bar width depends on the final count per side,
    // which isn't known while earlier series are being drawn.
    std::vector<std::size_t> slot_of(data_.series.size(), 0);
    constexpr std::size_t kShared = static_cast<std::size_t>(-1);
    for (std::size_t j = 0; j < data_.series.size(); ++j) {
      const Fam f = plan_.fams[j];
      if (!is_rect(f)) continue;
      const bool side = plan_.secondary[j];
      // A clustered series gets a key of its own through j; the series of one stack share kShared
      // and so one slot. Two clustered series and a stack of three on one side take slots 0, 1 and
      // 2.
      const auto key = std::tuple{side, f, f == Fam::Clustered ? j : kShared};
      // The side's count is the next free slot number. It goes up only when the key is new, so
      // later members of a stack find the slot of the first.
      const auto [at, fresh] = slots.try_emplace(key, per_side[side]);
      if (fresh) ++per_side[side];
      slot_of[j] = at->second;
    }
    for (std::size_t j = 0; j < data_.series.size(); ++j) {
      const Fam f = plan_.fams[j];
      if (!is_rect(f)) continue;
      const float m = static_cast<float>(std::max<std::size_t>(per_side[plan_.secondary[j]], 1));
      // The extra 1.5 bar widths are the space between categories: a band of 90 with 3 slots gives
      // bars of 20, 60 in all, and 30 left free.
      const float bw = g_.band / (m + 1.5f);
      const Scale& s = scale_of(j);
      const float k = static_cast<float>(slot_of[j]);
      const auto& own = data_.series[j].point_colors;
      // Walks the point colours in step with the positions instead of searching for each one. This
      // relies on the list being in ascending order of position; an entry out of order would be
      // passed over.
      auto next_own = own.begin();
      for (std::size_t i = 0; i < plan_.n; ++i) {
        const Span& sp = plan_.spans[j][i];
        while (next_own != own.end() && next_own->first < i) ++next_own;
        // A point's own colour, else the series'.
        const bool point_own = next_own != own.end() && next_own->first == i;
        const Rgba color = point_own ? next_own->second : data_.series[j].color;
        if (!sp) continue;
        const Paint paint = legend::point_paint(data_, i, j, true);
        const Rgba flat = legend::flat_fill(paint, color);
        const float c = g_.centre(i);
        const float a = g_.value(s, sp->first), b = g_.value(s, sp->second);
        // A negative bar has its ends the other way round, and screen y falls as values rise, so
        // the rectangle is built from the smaller coordinate and the distance.
        const float lo = std::min(a, b), len = std::abs(a - b);
        float slot_start, slot_mid;
        if (!g_.horizontal) {
          // The group is centred on the category: with 3 slots of 20, slot 0 starts 30 left of the
          // centre, slot 1 at 10 left and slot 2 at 10 right.
          slot_start = c - m * bw / 2 + k * bw;
          ctx_.prims.emplace_back(
              prim::Rect{slot_start, lo, bw, len, 0, flat, std::nullopt, paint.gradient, paint.pattern});
        } else {
          // Horizontal slots are numbered upwards like the categories, so slot 0 lies lowest. With
          // 3 slots of 20 it covers 10 to 30 below the centre, and slot 2 covers 30 to 10 above
          // it.
          slot_start = c + m * bw / 2 - (k + 1) * bw;
          ctx_.prims.emplace_back(
              prim::Rect{lo, slot_start, len, bw, 0, flat, std::nullopt, paint.gradient, paint.pattern});
        }
        slot_mid = slot_start + bw / 2;
        // The mark stands at the middle of the bar, not of the category, so the error bars of
        // clustered series don't fall on each other.
        mark(j, i, slot_mid, sp->second, std::min(bw / 2, 4.0f));
        const LabelSpec* l = spec(j);
        if (!l) continue;
        const auto v = value_at(data_.series[j], i);
        if (!v) continue;
        using P = LabelSpec::Pos;
        // A stack's labels stand inside their bars; past the end only of a
        // bar alone in its slot.
        P pos = l->pos;
        // The order of these three tests matters: Auto is settled first, positions that mean
        // nothing for a bar become Centre, and last an outer label on a stack is brought inside,
        // where the next bar can't cover it.
        if (pos == P::Auto) pos = f == Fam::Clustered ? P::OutEnd : P::Centre;
        if (pos != P::InBase && pos != P::InEnd && pos != P::OutEnd) pos = P::Centre;
        if (pos == P::OutEnd && f != Fam::Clustered) pos = P::Centre;
        std::string text = label_text(*l, j, i, *v);
        if (pos == P::Centre) {
          const float mid = (a + b) / 2;
          push_label(ctx_, Label{g_.horizontal ? mid : slot_mid, g_.horizontal ? slot_mid : mid, std::move(text),
                                 label_on(color), TextAnchor::Middle, TextBaseline::Middle});
          continue;
        }
        // Along the value axis: the bar's far end and its base, and the
        // screen direction from base to end.
        const bool up = *v >= 0;
        // Take an upright positive bar from y 50 to 150: far is 50, base 150, out −1 and gap 2.
        // OutEnd then puts the label at 48, InEnd at 52 and InBase at 148.
        const float far = g_.horizontal ? (up ? lo + len : lo) : (up ? lo : lo + len);
        const float base = g_.horizontal ? (up ? lo : lo + len) : (up ? lo + len : lo);
        const float out = g_.horizontal ? (up ? 1.0f : -1.0f) : (up ? -1.0f : 1.0f);
        const float gap = g_.horizontal ? 3 : 2;
        // Outward of the far end, or inward from either end.
        const float at = pos == P::OutEnd ? far + out * gap : pos == P::InEnd ? far - out * gap : base + out * gap;
        // OutEnd and InBase text grows from its anchor in the direction of the bar, InEnd text
        // against it. Reversing InEnd keeps its text within the bar.
        const bool facing_out = pos != P::InEnd;
        // True when the text grows towards larger screen coordinates. An upright positive bar has
        // out −1, so OutEnd gives false and the text sits on its bottom edge above the bar, while
        // InEnd gives true and it hangs below the bar's top.
        const bool forward = facing_out == (out > 0);
        // Outside the bar the text lies on the background and takes the usual colour; inside, its
        // ink is chosen from the bar's colour.
        const Rgba ink = pos == P::OutEnd ? kTextColor : label_on(color);
        if (g_.horizontal)
          push_label(ctx_, Label{at, slot_mid, std::move(text), ink, forward ? TextAnchor::Start : TextAnchor::End,
                                 TextBaseline::Middle});
        else
          push_label(ctx_, Label{slot_mid, at, std::move(text), ink, TextAnchor::Middle,
                                 forward ? TextBaseline::Top : TextBaseline::Bottom});
      }
    }
  }

  void line_series() {
    for (std::size_t j = 0; j < data_.series.size(); ++j) {
      // Stock series belong to the line family, which gives them spans and a share in the axis
      // range, but stocks() draws them.
      if (!is_line(plan_.fams[j]) || plan_.kinds[j] == ChartKind::Stock) continue;
      const Scale& s = scale_of(j);
      const SeriesData& sd = data_.series[j];
      // Positions without a span stay empty here, and the empty entries split the line or are
      // bridged by joined.
      std::vector<lines::OptPoint> pts(plan_.n);
      for (std::size_t i = 0; i < plan_.n; ++i)
        if (const Span& sp = plan_.spans[j][i]) {
          pts[i] = g_.point(g_.centre(i), g_.value(s, sp->second));
          mark(j, i, g_.centre(i), sp->second, std::min(0.25f * g_.band, 4.0f));
        }
      // A scatter group among categories: its markers, and its lines only
      // where it has them.
      const ChartKind kind = plan_.kinds[j];
      const std::vector<lines::OptPoint> line = lines::joined(pts, sd.passed);
      // A series with its line switched off still goes on to its markers and labels. The plot box
      // is passed along only for a smoothed line.
      if (kind != ChartKind::Scatter && !sd.line_off)
        lines::draw_runs(ctx_, line, sd.line(), 2.25f, sd.smooth ? std::optional<Bx>(g_.plot) : std::nullopt);
      // Markers of line kinds are left out when bands are under 3 points, where they would run
      // into one another. A plain scatter group always gets them, having no line to show instead.
      const bool markers = ((kind == ChartKind::LineMarkers || kind == ChartKind::ScatterLines) && g_.band >= 3) ||
                           kind == ChartKind::Scatter;
      if (markers)
        lines::draw_markers(ctx_, pts, 3.5f, sd.color);
      else if (!sd.line_off)
        lines::draw_markers(ctx_, lines::lone(line), 3.5f, sd.line());  // a point no line reaches
      const LabelSpec* l = spec(j);
      if (!l) continue;
      for (std::size_t i = 0; i < plan_.n && i < sd.values.size(); ++i)
        if (pts[i] && sd.values[i])
          push_label(ctx_, beside_point(*pts[i], l->pos, 5, label_text(*l, j, i, *sd.values[i])));
    }
  }

  // What a line group's file asks of it, under its lines: drop lines from
  // each point to the category axis, a high-low line through each
  // category's values, and bars from the first series to the last.
  void line_extras() {
    // Each axis side has its own group, as the extras link series that are measured on the same
    // scale.
    for (const bool side : {false, true}) {
      std::vector<std::size_t> group;
      for (std::size_t j = 0; j < data_.series.size(); ++j)
        if (is_line(plan_.fams[j]) && plan_.secondary[j] == side && plan_.kinds[j] != ChartKind::Stock &&
            plan_.kinds[j] != ChartKind::Scatter && plan_.kinds[j] != ChartKind::ScatterLines)
          group.push_back(j);
      if (group.empty()) continue;
      // Any member will do, since all of them are on the same side.
      const Scale& s = scale_of(group.front());
      const auto top = [&](std::size_t j, std::size_t i) -> std::optional<float> {
        const Span& sp = plan_.spans[j][i];
        if (!sp) return std::nullopt;
        return g_.value(s, sp->second);
      };
      const auto styled_line = [&](const LineStyle& l, float x, float y1, float y2) {
        // An alpha of 0 stands for no line, so nothing is added.
        if (l.color.a != 0) ctx_.prims.emplace_back(prim::Polyline{{Point{x, y1}, Point{x, y2}}, l.color, l.width, l.dashed});
      };
      // Drop lines reach the category axis: at zero, else at the foot.
      const float foot = g_.value(s, s.min <= 0 && 0 <= s.max ? 0.0 : s.min);
      if (const auto& drop = data_.drop_lines)
        for (const std::size_t j : group)
          for (std::size_t i = 0; i < plan_.n; ++i)
            if (const auto y = top(j, i)) styled_line(*drop, g_.centre(i), *y, foot);
      if (const auto& hl = data_.high_low_lines)
        for (std::size_t i = 0; i < plan_.n; ++i) {
          // Collects the smallest and largest screen y among the series that have a value at this
          // position.
          std::optional<std::pair<float, float>> reach;
          std::size_t count = 0;
          for (const std::size_t j : group)
            if (const auto y = top(j, i)) {
              ++count;
              reach = reach ? std::pair{std::min(reach->first, *y), std::max(reach->second, *y)} : std::pair{*y, *y};
            }
          // A single value has no high and low to join.
          if (count >= 2) styled_line(*hl, g_.centre(i), reach->first, reach->second);
        }
      if (const auto& ud = data_.up_down_bars; ud && group.size() >= 2) {
        // The gap is measured in bar widths: a band of 50 with a gap of 1.5 gives bars of 20 and
        // 30 between them.
        const float w = g_.band / (1 + ud->gap);
        for (std::size_t i = 0; i < plan_.n; ++i) {
          const auto first = top(group.front(), i), last = top(group.back(), i);
          // Only the first and last series of the group matter here, and both need a value at the
          // position.
          if (!first || !last) continue;
          // Screen y grows downwards: the last series higher is an up bar.
          const bool up = *last <= *first;
          const LineStyle& line = up ? ud->up_line : ud->down_line;
          std::optional<Stroke> stroke;
          if (line.color.a != 0) stroke = Stroke{line.color, line.width};
          // Equal values would give a bar without height, which finalize drops; 0.75 points keep
          // it visible as a thin line.
          ctx_.prims.emplace_back(prim::Rect{g_.centre(i) - w / 2, std::min(*first, *last), w,
                                             std::max(std::abs(*first - *last), 0.75f), 0, up ? ud->up : ud->down,
                                             stroke});
        }
      }
    }
  }

  // The error bars of every marked point, over all the series.
  void error_bars() {
    for (const Mark& m : marks_) {
      const SeriesData& sd = data_.series[m.series];
      // A stacked line or area leaves marks at its gaps as well, because gaps have spans. There is
      // no amount to build an error on there, so they are skipped.
      const auto own = value_at(sd, m.position);
      if (!own) continue;
      const Scale& s = scale_of(m.series);
      for (const ErrorBars& e : sd.error_bars) {
        // The spread can be dereferenced because mark() stores it for the series before adding any
        // mark.
        const auto reach = errors::ends(e, *spreads_[m.series], m.position, *own);
        if (!reach) continue;
        // A bar stands on the top of its point's stack.
        const double shift = m.at - *own;
        errors::draw(ctx_, e, g_.point(m.centre, g_.value(s, reach->first + shift)),
                     g_.point(m.centre, g_.value(s, reach->second + shift)), m.cap);
      }
    }
  }

  // Stock groups, one on each axis pair: a high-low line through the
  // group's series at each category, the close as a tick with three
  // series, open-close boxes with four; a lone series as dots.
  void stocks() {
    for (const bool side : {false, true}) {
      std::vector<std::size_t> group;
      for (std::size_t j = 0; j < data_.series.size(); ++j)
        if (plan_.kinds[j] == ChartKind::Stock && plan_.secondary[j] == side) group.push_back(j);
      if (group.empty()) continue;
      const Scale& s = scale_of(group.front());
      const std::size_t count = group.size();
      // Roles follow the order of the series in the group: open, high, low, close for four or
      // more; high, low, close for three; high and low for two. Series after the fourth are in the
      // axis range but aren't drawn.
      const std::size_t high = count >= 4 ? 1 : 0, low = count >= 4 ? 2 : 1;
      const std::size_t close = count >= 4 ? 3 : count == 3 ? 2 : 0;
      // Indexes the group by role, so the role must be below count. With a lone series low is 1,
      // which is why the high-low line is tried only from two series on.
      const auto at = [&](std::size_t role, std::size_t i) { return value_at(data_.series[group[role]], i); };
      // The open-close box is half a band wide and the close tick a quarter; neither goes under 1
      // point, so dense charts still show them.
      const float b = std::max(0.5f * g_.band, 1.0f), t = std::max(0.25f * g_.band, 1.0f);
      for (std::size_t i = 0; i < plan_.n; ++i) {
        const float x = g_.centre(i);
        if (count >= 2)
          if (auto h = at(high, i), l = at(low, i); h && l) ctx_.vline(x, g_.value(s, *h), g_.value(s, *l), kInk, 1.25f);
        const auto c = at(close, i);
        if (count >= 4) {
          if (const auto o = at(0, i); o && c) {
            const float y1 = std::min(g_.value(s, *o), g_.value(s, *c)), y2 = std::max(g_.value(s, *o), g_.value(s, *c));
            // The flag is true when the close is below the open; an unchanged price counts as not
            // falling.
            const auto [fill, stroke] = frame::body_look(data_, *c < *o);
            // The minimum height keeps a box whose open equals its close from being dropped as
            // empty.
            ctx_.prims.emplace_back(prim::Rect{x - b / 2, y1, b, std::max(y2 - y1, 0.75f), 0, fill, stroke});
          }
          // The box already shows the close, so the tick and the dot below are for smaller groups.
          continue;
        }
        if (count == 3 && c) ctx_.hline(x, x + t, g_.value(s, *c), kInk, 1.25f);
        if (count == 1 && c)
          ctx_.prims.emplace_back(prim::Circle{x, g_.value(s, *c), 2.5f, data_.series[group[0]].color, std::nullopt});
      }
    }
  }

 private:
  // A point that may carry error bars: its series and position, where it
  // stands across the categories and along the values.
  struct Mark {
    std::size_t series, position;
    float centre;
    // The drawn end of the span, which for a stacked series is the running sum and not the series'
    // own amount.
    double at;
    float cap;
  };
  void mark(std::size_t j, std::size_t i, float centre, double at, float cap) {
    // A 100 % stack shows shares, which the amounts are not.
    if (data_.series[j].error_bars.empty() || is_100(plan_.fams[j])) return;
    if (spreads_.size() <= j) spreads_.resize(data_.series.size());
    // The spread is computed once per series, on its first mark, so long series don't pay for it
    // at each point.
    if (!spreads_[j]) spreads_[j] = errors::spread(data_.series[j].values);
    marks_.push_back(Mark{j, i, centre, at, cap});
  }

  Canvas& ctx_;
  const Chart& chart_;
  const ChartData& data_;
  const Plan& plan_;
  const Geometry& g_;
  // False when there are more than kMaxLabelPositions positions; spec() then returns null for all
  // series.
  bool labels_;
  std::vector<Mark> marks_;
  std::vector<std::optional<errors::Spread>> spreads_;
};

}  // namespace

// Maps a kind to how its series stack and are drawn. It never gives LineStacked100, which
// cartesian derives from lines_percent, and kinds not listed are treated as clustered bars.
Fam family(ChartKind kind) {
  switch (kind) {
    case ChartKind::ColumnStacked:
    case ChartKind::BarStacked: return Fam::Stacked;
    case ChartKind::ColumnStacked100:
    case ChartKind::BarStacked100: return Fam::Stacked100;
    case ChartKind::Line:
    case ChartKind::LineMarkers:
    case ChartKind::Scatter:
    case ChartKind::ScatterLines:
    case ChartKind::Radar:
    case ChartKind::Stock: return Fam::Line;
    case ChartKind::LineStacked: return Fam::LineStacked;
    case ChartKind::Area: return Fam::Area;
    case ChartKind::AreaStacked: return Fam::AreaStacked;
    case ChartKind::AreaStacked100: return Fam::AreaStacked100;
    default: return Fam::Clustered;
  }
}

void cartesian(Canvas& ctx, const Chart& chart, const ChartData& data, Bx area, bool horizontal) {
  Plan plan;
  std::size_t longest = 0;
  for (const SeriesData& s : data.series) longest = std::max(longest, s.values.size());
  // Whichever is longer counts: 3 categories with a series of 5 values make 5 positions, the last
  // two without a category of their own. The cap limits the work of all later loops.
  plan.n = std::min(std::max(data.categories.size(), longest), kMaxPositions);
  if (plan.n == 0 || data.series.empty()) return;
  bool some_primary = false;
  for (const SeriesData& s : data.series) some_primary = some_primary || !s.secondary;
  const bool combo = chart.kind == ChartKind::Combo;
  for (const SeriesData& s : data.series) {
    ChartKind k = chart.kind;
    // The series of a combination carry their own kinds. One that says Combo itself is drawn as a
    // line, so family isn't asked about Combo.
    if (combo) k = s.kind == ChartKind::Combo ? ChartKind::Line : s.kind;
    plan.kinds.push_back(k);
    // A percent-stacked line group is read as stacked lines and told apart
    // by its kept grouping.
    const Fam fam = family(k);
    plan.fams.push_back(fam == Fam::LineStacked && data.lines_percent ? Fam::LineStacked100 : fam);
    // Each group of a combination keeps its axes, across or upright.
    plan.secondary.push_back(s.secondary && some_primary && (!horizontal || combo));
  }
  // Must come before the axes, whose ranges are read from the spans: the axis of a stack has to
  // reach the sum, not the largest single value.
  stack_spans(plan, data);
  const bool any_secondary = std::find(plan.secondary.begin(), plan.secondary.end(), true) != plan.secondary.end();
  // With every series asking for the secondary axis none gets it, so the
  // primary side is never empty.
  plan.axes.push_back(axis_scales(plan, data, false, chart.y_log_base));
  if (any_secondary) plan.axes.push_back(axis_scales(plan, data, true, std::nullopt));

  double forward = 0;
  for (std::size_t j = 0; j < data.series.size(); ++j)
    if (quarn_chart::trend::shows_trendlines(plan.kinds[j]))
      forward = std::max(forward, trend::max_forward(data.series[j]));
  // Room is added at the end for trendlines that run forward: 10 positions and a reach of 2.5 make
  // 13 slots, if max_forward_slots allows 3. The total is held to kMaxPositions.
  const std::size_t slots = std::min(
      plan.n + static_cast<std::size_t>(
                   std::ceil(std::min(forward, static_cast<double>(trend::max_forward_slots(plan.n))))),
      std::max(plan.n, kMaxPositions));
  cat_axis::Labels cat;
  cat.labels.reserve(slots);
  // Slots past the data get empty texts, so the label list matches the slot count.
  for (std::size_t i = 0; i < slots; ++i) cat.labels.push_back(i < plan.n ? legend::cat_label(data, i) : std::string());
  for (const auto& level : data.levels) {
    std::vector<std::string> texts(level.begin(),
                                   level.begin() + static_cast<std::ptrdiff_t>(std::min(level.size(), slots)));
    // A level shorter than the slots is filled up with empty texts, a longer one was cut above.
    texts.resize(slots);
    cat.levels.push_back(std::move(texts));
  }
  const ValAxis primary{plan.axes[0].scale, plan.axes[0].fmt};
  std::optional<ValAxis> second;
  if (plan.axes.size() > 1) second.emplace(ValAxis{plan.axes[1].scale, plan.axes[1].fmt});
  // The data table takes its room first; the frame is then laid out in the box that is left.
  // Without a layout there is no table and the labels go on an ordinary category axis.
  const auto [box, layout] = table::reserve(ctx, chart, data, area, slots);
  CatAxis cat_kind =
      layout ? CatAxis{cat_axis::Table{std::move(cat.labels), layout->key_width}} : CatAxis{std::move(cat)};
  // Taken before frame adds its primitives, so that plot_background knows where in the list they
  // begin.
  const std::size_t framed_from = ctx.prims.size();
  const Bx plot = frame::frame(ctx, box, cat_kind, primary, second, horizontal, chart.gridlines);
  if (!plot.usable()) return;
  frame::plot_background(ctx, data.plot_paint, plot, framed_from);
  // Divided by slots rather than plan.n, so data, labels and the room for trendlines share one
  // grid.
  const Geometry g{plot, horizontal, (horizontal ? plot.h : plot.w) / static_cast<float>(slots)};
  Drawer drawer(ctx, chart, data, plan, g);
  // The list is painted in order, so this is the stacking on screen: areas lowest, then bars, line
  // extras, lines and stocks, and error bars on top.
  drawer.areas();
  drawer.rects();
  drawer.line_extras();
  drawer.line_series();
  drawer.stocks();
  drawer.error_bars();
  std::vector<std::string> labels;
  const double s = static_cast<double>(slots);
  for (std::size_t j = 0; j < data.series.size(); ++j) {
    const SeriesData& sd = data.series[j];
    if (sd.trendlines.empty() || !quarn_chart::trend::shows_trendlines(plan.kinds[j])) continue;
    std::vector<trend::TrendPoint> points;
    // Trendlines take the 1-based position as x and skip gaps, so a missing value doesn't shift
    // the points after it.
    for (std::size_t i = 0; i < plan.n && i < sd.values.size(); ++i)
      if (sd.values[i]) points.emplace_back(static_cast<double>(i + 1), *sd.values[i]);
    const Scale& scale = drawer.scale_of(j);
    const auto to_unit = [&](double x, double y) {
      // Position x lies in the middle of its slot: with 10 slots, x 1 gives 0.05 and x 10 gives
      // 0.95, the same places as Geometry::centre. Unlike frac, the result isn't clamped.
      return std::pair{(x - 0.5) / s, (y - scale.min) / (scale.max - scale.min)};
    };
    const auto to_chart = [&](double u, double w) {
      const float fu = static_cast<float>(u), fw = static_cast<float>(w);
      // Takes the unit square to the plot. Both cases count from the bottom, since screen y grows
      // downwards.
      return horizontal ? Point{plot.x + fw * plot.w, plot.bottom() - fu * plot.h}
                        : Point{plot.x + fu * plot.w, plot.bottom() - fw * plot.h};
    };
    // The limits 0.5 and s + 0.5 are the outer edges of the first and last slot, 0 and 1 in
    // to_unit's terms.
    trend::draw_trendlines(ctx, sd, points, to_unit, to_chart, labels, 0.5, s + 0.5);
  }
  trend::draw_trend_labels(ctx, plot, labels);
  table::draw(ctx, chart, data, plot, layout);
}

void scatter(Canvas& ctx, const Chart& chart, const ChartData& data, Bx area) {
  // Points keep their index, so an absent one splits a line.
  std::vector<std::vector<std::optional<trend::TrendPoint>>> pts(data.series.size());
  std::vector<double> xs, ys, ys2;
  // A group on the secondary axes keeps its own value axis at the right;
  // the points share the horizontal one.
  bool some_primary = false;
  for (const SeriesData& s : data.series) some_primary = some_primary || !s.secondary;
  // Only a combination can have a second value axis here, and only if some series stays on the
  // primary one.
  const auto on_second = [&](std::size_t j) {
    return chart.kind == ChartKind::Combo && some_primary && data.series[j].secondary;
  };
  for (std::size_t j = 0; j < data.series.size(); ++j) {
    const SeriesData& s = data.series[j];
    pts[j].resize(s.values.size());
    for (std::size_t k = 0; k < s.values.size(); ++k) {
      if (!s.values[k]) continue;
      std::optional<double> x = static_cast<double>(k + 1);
      // The 1-based index serves as x only when the series has no x values at all. Where it has
      // them, a missing one drops the point instead of falling back to the index.
      if (s.x_values) x = k < s.x_values->size() ? (*s.x_values)[k] : std::nullopt;
      if (!x) continue;
      pts[j][k] = trend::TrendPoint{*x, *s.values[k]};
      xs.push_back(*x);
      (on_second(j) ? ys2 : ys).push_back(*s.values[k]);
    }
  }
  auto xr = frame::value_range(xs);
  // Without a single complete point nothing is drawn, the frame included.
  if (!xr) return;
  for (std::size_t j = 0; j < data.series.size(); ++j) {
    if (data.series[j].trendlines.empty()) continue;
    std::vector<double> own;
    for (const auto& p : pts[j])
      if (p) own.push_back(p->first);
    const auto r = frame::value_range(own);
    if (!r) continue;
    // Widens the x axis for trendlines that run past their own series' points: x from 1 to 10 with
    // 1 backward and 2 forward needs 0 to 12. It has to happen before the scale is made.
    xr->first = std::min(xr->first, r->first - trend::max_backward(data.series[j]));
    xr->second = std::max(xr->second, r->second + trend::max_forward(data.series[j]));
  }
  const auto yr = frame::value_range(ys).value_or(std::pair{0.0, 0.0});
  // The file's fixed bounds and label formats; the source cells' formats
  // otherwise: the x values' of the first series that has them.
  const auto fixed = [](const Scale& automatic, std::pair<double, double> r, const AxisLook& look) {
    return axis::fixed_scale(automatic, r.first, r.second, false, look.fixed);
  };
  const Scale xs_scale = fixed(axis::nice_scale(xr->first, xr->second, false), *xr, data.x_axis);
  const Scale ys_scale = chart.y_log_base ? axis::log_scale(yr.first, yr.second, *chart.y_log_base)
                                          : fixed(axis::nice_scale(yr.first, yr.second, false), yr, data.y_axis);
  std::string x_source = "General";
  for (const SeriesData& s : data.series)
    if (s.x_values) {
      x_source = s.x_number_format;
      break;
    }
  const Fmt x_fmt = Fmt::make(data.x_axis.format.value_or(x_source));
  const Fmt y_fmt = Fmt::make(
      data.y_axis.format.value_or(data.series.empty() ? std::string("General") : data.series[0].number_format));
  std::optional<Scale> ys2_scale;
  std::optional<Fmt> y2_fmt;
  if (const auto yr2 = frame::value_range(ys2)) {
    ys2_scale = fixed(axis::nice_scale(yr2->first, yr2->second, false), *yr2, data.y2_axis);
    // The first series on the secondary side supplies the format if the file gives none, as series
    // 0 does for the primary axis.
    for (std::size_t j = 0; j < data.series.size() && !y2_fmt; ++j)
      if (on_second(j)) y2_fmt = Fmt::make(data.y2_axis.format.value_or(data.series[j].number_format));
  }
  std::optional<ValAxis> second;
  if (ys2_scale && y2_fmt) second.emplace(ValAxis{*ys2_scale, *y2_fmt});
  const std::size_t framed_from = ctx.prims.size();
  const Bx plot = frame::frame(ctx, area, CatAxis{cat_axis::Values{xs_scale, x_fmt}}, ValAxis{ys_scale, y_fmt},
                               second, false, chart.gridlines);
  if (!plot.usable()) return;
  frame::plot_background(ctx, data.plot_paint, plot, framed_from);
  // The radius of the largest bubble: 24 points in a plot of 300 × 200.
  const float R = 0.12f * std::min(plot.w, plot.h);
  const auto y_scale = [&](std::size_t j) -> const Scale& {
    return on_second(j) && ys2_scale ? *ys2_scale : ys_scale;
  };
  // screen reads this by reference to choose the value scale, so it must be set to j before any
  // point of series j is converted.
  std::size_t current = 0;  // the series being placed
  auto screen = [&](const trend::TrendPoint& p) {
    return Point{plot.x + xs_scale.frac(p.first) * plot.w, plot.bottom() - y_scale(current).frac(p.second) * plot.h};
  };
  for (std::size_t j = 0; j < data.series.size(); ++j) {
    const SeriesData& s = data.series[j];
    current = j;
    std::vector<lines::OptPoint> sp(pts[j].size());
    for (std::size_t k = 0; k < sp.size(); ++k)
      if (pts[j][k]) sp[k] = screen(*pts[j][k]);
    const bool combo = chart.kind == ChartKind::Combo;
    const bool as_lines = chart.kind == ChartKind::ScatterLines ||
                          ((chart.kind == ChartKind::Scatter || combo) && s.kind == ChartKind::ScatterLines);
    if (chart.kind == ChartKind::Bubble || (combo && s.kind == ChartKind::Bubble)) {
      // Without sizes each bubble counts as 1 out of 1 and gets the full radius.
      double most = 1;
      const bool sized = s.bubble_sizes && !s.bubble_sizes->empty();
      if (sized) {
        std::vector<double> present;
        for (const auto& b : *s.bubble_sizes)
          if (b) present.push_back(*b);
        // If no size is above 0 this becomes 0, but then no bubble passes the test below either,
        // so the division by most isn't reached.
        most = std::max(0.0, frame::value_range(present).value_or(std::pair{0.0, 0.0}).second);
        if (std::isnan(most)) most = 0;
      }
      std::vector<std::pair<double, Point>> bubbles;
      // The limit counts bubbles kept, in data order and before the sorting, so what is left out
      // depends on position and not on size.
      for (std::size_t k = 0; k < sp.size() && bubbles.size() < 5000; ++k) {
        if (!sp[k]) continue;
        if (!sized) {
          bubbles.emplace_back(1.0, *sp[k]);
          continue;
        }
        if (k < s.bubble_sizes->size() && (*s.bubble_sizes)[k] && *(*s.bubble_sizes)[k] > 0)
          bubbles.emplace_back(*(*s.bubble_sizes)[k], *sp[k]);
      }
      // Larger bubbles go first so that smaller ones are painted over them and stay visible. Equal
      // sizes keep their data order.
      std::stable_sort(bubbles.begin(), bubbles.end(), [](const auto& a, const auto& b) {
        return std::strong_order(a.first, b.first) == std::strong_ordering::greater;
      });
      const Rgba fill{s.color.r, s.color.g, s.color.b, 192};
      // The area, not the radius, follows the size: 25 against a largest of 100 gets half the full
      // radius. Tiny ones are still 1 point in radius.
      for (const auto& [size, p] : bubbles)
        ctx.prims.emplace_back(prim::Circle{
            p[0], p[1], std::max(static_cast<float>(std::sqrt(size / most)) * R, 1.0f), fill, Stroke{kWhite, kThin}});
    } else if (as_lines) {
      const std::vector<lines::OptPoint> line = lines::joined(sp, s.passed);
      if (!s.line_off) lines::draw_runs(ctx, line, s.line(), 2, s.smooth ? std::optional<Bx>(plot) : std::nullopt);
      // Beyond 500 values the markers would bury the line, so only points that no line reaches
      // keep one.
      if (s.values.size() <= 500)
        lines::draw_markers(ctx, sp, 3.5f, s.color);
      else if (!s.line_off)
        lines::draw_markers(ctx, lines::lone(line), 3.5f, s.line());  // a point no line reaches
    } else {
      lines::draw_markers(ctx, sp, 3.5f, s.color);
    }
    if (!s.error_bars.empty()) {
      Values own_x;
      // Absent points stay in as gaps, so an index means the same point in own_x, pts and the
      // series' values.
      for (const auto& p : pts[j]) own_x.push_back(p ? std::optional<double>(p->first) : std::nullopt);
      const errors::Spread along_x = errors::spread(own_x), along_y = errors::spread(s.values);
      for (std::size_t k = 0; k < sp.size(); ++k) {
        if (!pts[j][k]) continue;
        const auto [x, y] = *pts[j][k];
        for (const ErrorBars& e : s.error_bars) {
          const auto reach = errors::ends(e, e.along_x ? along_x : along_y, k, e.along_x ? x : y);
          if (!reach) continue;
          // A bar along x varies x and keeps the point's y, the other kind the reverse. The
          // unchanged coordinate goes through the same screen conversion, so the bar passes
          // through its point.
          if (e.along_x)
            errors::draw(ctx, e, screen({reach->first, y}), screen({reach->second, y}), 3);
          else
            errors::draw(ctx, e, screen({x, reach->first}), screen({x, reach->second}), 3);
        }
      }
    }
    if (const LabelSpec* l = labels_of(chart, data, j); l && s.values.size() <= kMaxLabelPositions)
      for (std::size_t k = 0; k < sp.size(); ++k)
        if (sp[k])
          push_label(ctx, beside_point(*sp[k], l->pos, 6, point_label(data, *l, y_fmt, j, k, pts[j][k]->second)));
  }
  // A loop of its own, so that trendlines lie over the points of all the series, not just those
  // drawn before them.
  std::vector<std::string> labels;
  for (std::size_t j = 0; j < data.series.size(); ++j) {
    if (data.series[j].trendlines.empty()) continue;
    std::vector<trend::TrendPoint> points;
    for (const auto& p : pts[j])
      if (p) points.push_back(*p);
    const Scale& own = y_scale(j);
    const auto to_unit = [&](double x, double y) {
      return std::pair{(x - xs_scale.min) / (xs_scale.max - xs_scale.min), (y - own.min) / (own.max - own.min)};
    };
    const auto to_chart = [&](double u, double w) {
      return Point{plot.x + static_cast<float>(u) * plot.w, plot.bottom() - static_cast<float>(w) * plot.h};
    };
    // The trendlines may use the whole x axis, which was widened above for their forward and
    // backward reach.
    trend::draw_trendlines(ctx, data.series[j], points, to_unit, to_chart, labels, xs_scale.min, xs_scale.max);
  }
  trend::draw_trend_labels(ctx, plot, labels);
}

}  // namespace quarn_chart::render::cartesian
