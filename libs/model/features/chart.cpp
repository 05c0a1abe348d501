/*
 * Gives the chart types their names, groupings, JSON forms and debug texts, and looks up the kept
 * pieces of a chart's look. Each record has one constexpr tuple of fields that its reader, writer
 * and debug text share, so an edit to a tuple reaches all three. TrendlineKind is coded by hand
 * instead, because two of its types carry a number. A chart's look and kept members are in no
 * tuple and so are lost in a JSON round trip.
 */
#include "model/features/chart.h"

#include <tuple>

#include "core/debug.h"
#include "core/try.h"
#include "model/features/json_support.h"
#include "model/record_text.h"
#include "model/style/style_json.h"

namespace quarn_model::features {

std::string_view name(ChartKind k) { return record_text::name_of(k, kChartKindNames); }
std::string_view name(QuartileMethod m) { return record_text::name_of(m, kQuartileMethodNames); }
std::string_view name(LineDash d) { return record_text::name_of(d, kLineDashNames); }
std::string_view name(LegendPos p) { return record_text::name_of(p, kLegendPosNames); }
std::string_view name(TrendlineKind::Type t) { return record_text::name_of(t, kTrendlineTypeNames); }

// The kinds are listed one by one, so a kind added to the enum counts as outside the group until
// it is named here. Scatter, Stock and Combo fall to the default.
bool is_column_bar_line_area(ChartKind k) {
  switch (k) {
    case ChartKind::ColumnClustered:
    case ChartKind::ColumnStacked:
    case ChartKind::ColumnStacked100:
    case ChartKind::BarClustered:
    case ChartKind::BarStacked:
    case ChartKind::BarStacked100:
    case ChartKind::Line:
    case ChartKind::LineMarkers:
    case ChartKind::LineStacked:
    case ChartKind::Area:
    case ChartKind::AreaStacked:
    case ChartKind::AreaStacked100:
      return true;
    default:
      return false;
  }
}

// A range test that relies on the six extended kinds being neighbours in ChartKind. A kind
// inserted between Histogram and BoxWhisker would become extended too.
bool is_extended(ChartKind k) { return k >= ChartKind::Histogram && k <= ChartKind::BoxWhisker; }

// The result points into the shared vector, so it stays valid only while some copy of the look
// still holds that vector.
const ChartLookPiece* ChartLook::find(std::string_view key, std::string_view basis) const {
  if (!pieces) return nullptr;
  // The first piece with the key decides. If its basis differs, the search ends with null, and a
  // later piece with the same key is not tried.
  for (const ChartLookPiece& p : *pieces)
    if (p.key == key) return p.basis == basis ? &p : nullptr;
  return nullptr;
}

bool Chart::supports_data_table() const {
  if (is_column_bar_line_area(kind)) return true;
  if (kind != ChartKind::Combo) return false;
  // One series of another kind, such as Scatter, is enough to refuse the table. A series without a
  // kind passes, and so does a Combo chart with no series.
  for (const Series& s : series)
    if (s.kind && !is_column_bar_line_area(*s.kind)) return false;
  return true;
}

std::string debug_repr(ChartKind k) { return std::string(name(k)); }
std::string debug_repr(QuartileMethod m) { return std::string(name(m)); }
std::string debug_repr(LineDash d) { return std::string(name(d)); }
std::string debug_repr(LegendPos p) { return std::string(name(p)); }

std::string debug_repr(const TrendlineKind& k) {
  quarn_core::debug::Tuple t(name(k.type()));
  // The order is a std::uint8_t, commonly an alias of unsigned char; the cast passes it on as a
  // plain number and not as a character type.
  if (k.type() == TrendlineKind::Type::Polynomial) t.item(static_cast<unsigned>(k.order()));
  if (k.type() == TrendlineKind::Type::MovingAverage) t.item(k.period());
  return t.finish();
}

}  // namespace quarn_model::features

namespace quarn_core::json {

namespace {

using quarn_model::features::Chart;
using quarn_model::features::ChartDataTable;
using quarn_model::features::Series;
using quarn_model::features::Trendline;
using quarn_model::features::TrendlineKind;
using quarn_model::features::jsonx::FiniteF32;

using OptF32 = quarn_model::features::jsonx::OptFiniteF32;

// Width is the one field here that names its codec type, OptF32, instead of leaving the choice to
// its member type.
constexpr auto kTrendlineFields = std::make_tuple(
    field("kind", &Trendline::kind), field("name", &Trendline::name), field("forward", &Trendline::forward),
    field("backward", &Trendline::backward), field("intercept", &Trendline::intercept),
    field("display_equation", &Trendline::display_equation),
    field("display_r_squared", &Trendline::display_r_squared), field("color", &Trendline::color),
    field<OptF32>("width", &Trendline::width), field("dash", &Trendline::dash));

// The defaulted keys may be absent from the input. Index is also left out of the output when there
// is none; the test is for presence, so an index of 0 is still written.
constexpr auto kSeriesFields = std::make_tuple(
    field("name", &Series::name), field("categories", &Series::categories), field("values", &Series::values),
    field("bubble_sizes", &Series::bubble_sizes), field("color", &Series::color),
    field("secondary", &Series::secondary), field("kind", &Series::kind), field("smooth", &Series::smooth).defaulted(),
    field("quartiles", &Series::quartiles).defaulted(), field("trendlines", &Series::trendlines).defaulted(),
    field("index", &Series::index).defaulted().skip_if(+[](const Series& s) { return !s.index; }));

// There is no skip_if here, so the writer puts out all four flags even when they hold their
// default.
constexpr auto kDataTableFields = std::make_tuple(
    field("show_keys", &ChartDataTable::show_keys).defaulted(),
    field("horizontal_border", &ChartDataTable::horizontal_border).defaulted(),
    field("vertical_border", &ChartDataTable::vertical_border).defaulted(),
    field("outline", &ChartDataTable::outline).defaulted());

// The last two keys are written only when they differ from their defaults: a y_log_base that is
// set, and a plot_visible_only of false. Leaving a key out is lossless only as long as the default
// used in reading equals the value that was skipped, so a change to the member's initialiser also
// changes what existing documents mean.
constexpr auto kChartFields = std::make_tuple(
    field("id", &Chart::id), field("kind", &Chart::kind), field("anchor", &Chart::anchor),
    field("title", &Chart::title), field("series", &Chart::series), field("legend", &Chart::legend),
    field("data_labels", &Chart::data_labels), field("data_table", &Chart::data_table),
    field("gridlines", &Chart::gridlines), field("style", &Chart::style), field("x_title", &Chart::x_title),
    field("y_title", &Chart::y_title), field("source", &Chart::source), field("by_rows", &Chart::by_rows),
    field("pivot", &Chart::pivot),
    field("y_log_base", &Chart::y_log_base).defaulted().skip_if(+[](const Chart& c) { return !c.y_log_base; }),
    field("plot_visible_only", &Chart::plot_visible_only).defaulted().skip_if(+[](const Chart& c) {
      return c.plot_visible_only;
    }));

}  // namespace

Result<TrendlineKind> Codec<TrendlineKind>::read(Reader& r) {
  using Type = TrendlineKind::Type;
  // The index found here is cast to Type below, which works because kTrendlineTypeNames lists the
  // names in the order of the enumerators.
  auto v = begin_variant(r, std::span<const std::string_view>(quarn_model::features::kTrendlineTypeNames));
  QUARN_TRY(v);
  TrendlineKind out;
  switch (static_cast<Type>(v->index)) {
    case Type::Polynomial: {
      // The order is read as eight bits, the width that polynomial() takes, while a period gets 32
      // bits. Neither is clamped here.
      auto p = payload<std::uint8_t>(r, *v);
      QUARN_TRY(p);
      out = TrendlineKind::polynomial(*p);
      break;
    }
    case Type::MovingAverage: {
      auto p = payload<std::uint32_t>(r, *v);
      QUARN_TRY(p);
      out = TrendlineKind::moving_average(*p);
      break;
    }
    // The four types without a number share one payload check, and the inner switch then picks the
    // value. Its own default can only be Linear, since the outer cases have taken Polynomial and
    // MovingAverage.
    default: {
      if (auto s = unit_payload(r, *v); !s) return std::unexpected(std::move(s.error()));
      switch (static_cast<Type>(v->index)) {
        case Type::Exponential: out = TrendlineKind::exponential(); break;
        case Type::Logarithmic: out = TrendlineKind::logarithmic(); break;
        case Type::Power: out = TrendlineKind::power(); break;
        default: out = TrendlineKind::linear(); break;
      }
      break;
    }
  }
  // Reached by each arm that succeeded, once the payload is consumed; a failed payload has already
  // returned its error.
  if (auto e = end_variant(r, *v); !e) return std::unexpected(std::move(e.error()));
  return out;
}

// Mirrors the reader: an order of 3 becomes {"Polynomial": 3}, while a type without a number is
// just its name. A new type with a number needs a case here, in read and in debug_repr.
void Codec<TrendlineKind>::write(Writer& w, const TrendlineKind& k) {
  using Type = TrendlineKind::Type;
  const std::string_view n = quarn_model::features::name(k.type());
  switch (k.type()) {
    case Type::Polynomial:
      w.begin_object();
      w.key(n);
      w.u64(k.order());
      w.end_object();
      break;
    case Type::MovingAverage:
      w.begin_object();
      w.key(n);
      w.u64(k.period());
      w.end_object();
      break;
    default:
      w.string(n);
      break;
  }
}

Result<Trendline> Codec<Trendline>::read(Reader& r) { return read_record<Trendline>(r, "Trendline", kTrendlineFields); }
void Codec<Trendline>::write(Writer& w, const Trendline& t) { write_record(w, t, kTrendlineFields); }

Result<Series> Codec<Series>::read(Reader& r) { return read_record<Series>(r, "Series", kSeriesFields); }
void Codec<Series>::write(Writer& w, const Series& s) { write_record(w, s, kSeriesFields); }

Result<ChartDataTable> Codec<ChartDataTable>::read(Reader& r) {
  return read_record<ChartDataTable>(r, "ChartDataTable", kDataTableFields);
}
void Codec<ChartDataTable>::write(Writer& w, const ChartDataTable& t) { write_record(w, t, kDataTableFields); }

// Nested records go through their own codecs: the series list uses the Series codec, which in turn
// uses those of Trendline and TrendlineKind.
Result<Chart> Codec<Chart>::read(Reader& r) { return read_record<Chart>(r, "Chart", kChartFields); }
void Codec<Chart>::write(Writer& w, const Chart& c) { write_record(w, c, kChartFields); }

}  // namespace quarn_core::json

namespace quarn_model::features {

// The records' debug texts list the fields of their JSON forms.
std::string debug_repr(const Trendline& t) {
  // The field tuples live in an unnamed namespace above, so these texts can be built only in this
  // file and after the tuples are defined.
  return record_text::debug("Trendline", t, quarn_core::json::kTrendlineFields);
}
std::string debug_repr(const Series& s) { return record_text::debug("Series", s, quarn_core::json::kSeriesFields); }
std::string debug_repr(const ChartDataTable& t) {
  return record_text::debug("ChartDataTable", t, quarn_core::json::kDataTableFields);
}
std::string debug_repr(const Chart& c) { return record_text::debug("Chart", c, quarn_core::json::kChartFields); }

}  // namespace quarn_model::features

// These definitions match the extern template declarations in chart.h. Without them, units that
// rely on those declarations would fail to link.
template class std::vector<quarn_model::features::Series>;
template class std::vector<quarn_model::features::Chart>;
