/*
 * Reads and writes the JSON of the style values that need more than a plain record: theme colour
 * arrays, font sizes, cell colours, number formats and the style table. Each reader takes tokens
 * from the Reader in document order and returns at the first failure, passing a nested error up
 * unchanged. The writers produce the same shapes, so a change to one side needs the matching
 * change on the other.
 */
#include "model/style/style_json.h"

#include <cfloat>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/numtext.h"
#include "core/try.h"

namespace quarn_model::style::json_codecs {

using quarn_core::json::Kind;
using quarn_core::json::Reader;
using quarn_core::json::Result;
using quarn_core::json::Writer;

namespace {
constexpr std::string_view kThemeColorsExpected = "an array of length 12";
}  // namespace

using Colors = ThemeColors::Colors;

Result<Colors> ThemeColors::read(Reader& r) {
  auto k = r.peek();
  QUARN_TRY(k);
  // Checked before begin_array so that the error carries this codec's own wording, which names the
  // length as well as the type.
  if (*k != Kind::Array) return std::unexpected(r.invalid_type(kThemeColorsExpected));
  if (auto b = r.begin_array(); !b) return std::unexpected(std::move(b.error()));
  Colors out{};
  for (std::size_t n = 0; n < out.size(); ++n) {
    auto more = r.next_element();
    QUARN_TRY(more);
    // An array that ends early fails with the count it reached: five numbers give n = 5.
    if (!*more) return std::unexpected(r.invalid_length(n, kThemeColorsExpected));
    auto v = quarn_core::json::Codec<std::uint32_t>::read(r);
    QUARN_TRY(v);
    out[n] = *v;
  }
  if (auto e = r.end_array(out.size()); !e) return std::unexpected(std::move(e.error()));
  return out;
}

void ThemeColors::write(Writer& w, const Colors& c) {
  w.begin_array();
  for (std::uint32_t v : c) w.u64(v);
  w.end_array();
}

Result<float> FontSize::read(Reader& r) {
  auto d = r.read_double("f32");
  QUARN_TRY(d);
  const double x = *d;
  // Compared as a double, since converting a value outside the float range is undefined. A NaN
  // fails this test and the next and ends in the error.
  if (std::fabs(x) <= static_cast<double>(FLT_MAX)) return static_cast<float>(x);
  // Just above the largest float still rounds to it; past the halfway point
  // to the next power of two the nearest float would be an infinity.
  constexpr double kRoundsToMax = 0x1.ffffffp127;
  // 3.4028235e38 lies just above FLT_MAX as a double and lands here. The comparison is strict
  // because the halfway point itself rounds to infinity.
  if (std::fabs(x) < kRoundsToMax) return x < 0 ? -FLT_MAX : FLT_MAX;
  return std::unexpected(
      r.invalid_value(fmt::format("floating point `{}`", quarn_core::numtext::json_f64(x)), "a finite f32"));
}

}  // namespace quarn_model::style::json_codecs

namespace quarn_core::json {

namespace st = quarn_model::style;

namespace {
// A name's position is the index that read switches on; write spells the names itself.
constexpr std::array<std::string_view, 3> kColorNames = {"Auto", "Rgb", "Theme"};
}  // namespace

Result<st::Color> Codec<st::Color>::read(Reader& r) {
  auto v = begin_variant(r, kColorNames);
  QUARN_TRY(v);
  // The Auto case returns this default value untouched.
  st::Color c;
  switch (v->index) {
    case 0:
      if (auto s = unit_payload(r, *v); !s) return std::unexpected(std::move(s.error()));
      break;
    case 1: {
      auto p = payload<std::uint32_t>(r, *v);
      QUARN_TRY(p);
      c = st::Color::rgb(*p);
      break;
    }
    default: {
      if (!v->object) return std::unexpected(not_unit(r, "tuple variant"));
      auto t = read_tuple<std::uint8_t, std::int16_t>(r, "tuple variant Color::Theme",
                                                      "tuple variant Color::Theme with 2 elements");
      QUARN_TRY(t);
      c = st::Color::theme(std::get<0>(*t), std::get<1>(*t));
      break;
    }
  }
  if (auto e = end_variant(r, *v); !e) return std::unexpected(std::move(e.error()));
  return c;
}

// Theme index 4 with tint -5 is written as {"Theme":[4,-5]}; the tint is signed, hence i64.
void Codec<st::Color>::write(Writer& w, const st::Color& c) {
  switch (c.kind()) {
    case st::Color::Kind::Auto: w.string("Auto"); return;
    case st::Color::Kind::Rgb:
      w.begin_object();
      w.key("Rgb");
      w.u64(c.rgb_value());
      w.end_object();
      return;
    case st::Color::Kind::Theme:
      w.begin_object();
      w.key("Theme");
      w.begin_array();
      w.u64(c.theme_index());
      w.i64(c.tint());
      w.end_array();
      w.end_object();
      return;
  }
}

// Resets just the four members to which Theme gives non-empty initialisers; another such member
// would need its reset here.
st::Theme Codec<st::Theme>::initial() {
  st::Theme t;
  t.name.clear();
  t.colors = {};
  t.major_font.clear();
  t.minor_font.clear();
  return t;
}

Result<st::NumFmt> Codec<st::NumFmt>::read(Reader& r) {
  auto s = Codec<std::string>::read(r);
  QUARN_TRY(s);
  return st::NumFmt(*s);
}

namespace {
// Plain record that read_record can fill; the table is then built from the whole list at once.
struct StyleList {
  std::vector<st::Style> styles;
};
}  // namespace

Result<st::StyleTable> Codec<st::StyleTable>::read(Reader& r) {
  static constexpr auto kFields = std::make_tuple(field("styles", &StyleList::styles));
  auto list = read_record<StyleList>(r, "StyleTable", kFields);
  QUARN_TRY(list);
  return st::StyleTable::from_list(std::move(list->styles));
}

void Codec<st::StyleTable>::write(Writer& w, const st::StyleTable& t) {
  w.begin_object();
  w.key("styles");
  w.begin_array();
  for (const st::Style& s : t.styles()) Codec<st::Style>::write(w, s);
  w.end_array();
  w.end_object();
}

}  // namespace quarn_core::json
