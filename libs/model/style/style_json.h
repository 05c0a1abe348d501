#pragma once
// JSON forms of the style model, through the typed readers and writers of
// core/json.h. Records are written with every key in declared order (the
// JSON workbook document); written into an in-memory tree their keys sort by
// byte order. Reading takes keys in any order, skips unknown keys and also
// takes the positional array form.
//
//   auto fill = quarn_core::json::from_text<style::Fill>(text);    // a document
//   auto style = quarn_core::json::from_tree<style::Style>(params); // command parameters
//   nlohmann::json j = quarn_core::json::to_tree(style);             // results
//
// Parameters that arrive as an in-memory tree go through from_tree, which
// prints the tree and reads it with these same readers; a tree holds no
// repeated keys, so the last repeated key of the original text counts.

#include <array>
#include <cstdint>
#include <string_view>
#include <tuple>

#include "core/json.h"
#include "model/style/style.h"

namespace quarn_model::style::json_codecs {

// The twelve theme colours: an array of exactly twelve u32 numbers.
struct ThemeColors {
  using Colors = std::array<std::uint32_t, kThemeColorCount>;
  static quarn_core::json::Result<Colors> read(quarn_core::json::Reader& r);
  static void write(quarn_core::json::Writer& w, const Colors& c);
};

// A font size: any JSON number, kept as the nearest 32-bit float. Numbers
// beyond the float range are refused rather than kept as an infinity that
// could not be written back.
struct FontSize {
  static quarn_core::json::Result<float> read(quarn_core::json::Reader& r);
  static void write(quarn_core::json::Writer& w, float v) { w.f32(v); }
};

}  // namespace quarn_model::style::json_codecs

namespace quarn_core::json {

template <>
struct Codec<quarn_model::style::Color> {
  static Result<quarn_model::style::Color> read(Reader& r);
  static void write(Writer& w, const quarn_model::style::Color& c);
};

template <>
struct Codec<quarn_model::style::Theme> : RecordCodec<quarn_model::style::Theme> {
  using T = quarn_model::style::Theme;
  static constexpr std::string_view kName = "Theme";
  static constexpr auto kFields = std::make_tuple(
      field("name", &T::name), field<quarn_model::style::json_codecs::ThemeColors>("colors", &T::colors),
      field("major_font", &T::major_font), field("minor_font", &T::minor_font), field("major_font_ea", &T::major_font_ea).defaulted(),
      field("minor_font_ea", &T::minor_font_ea).defaulted(), field("major_font_cs", &T::major_font_cs).defaulted(),
      field("minor_font_cs", &T::minor_font_cs).defaulted(),
      field("major_font_scripts", &T::major_font_scripts).defaulted(),
      field("minor_font_scripts", &T::minor_font_scripts).defaulted());
  // Keys left out read as empty, never as the built-in theme's values.
  static T initial();
};

template <>
struct Codec<quarn_model::style::Underline> : UnitEnumCodec<quarn_model::style::Underline> {
  static constexpr const auto& kNames = quarn_model::style::kUnderlineNames;
};
template <>
struct Codec<quarn_model::style::VertAlign> : UnitEnumCodec<quarn_model::style::VertAlign> {
  static constexpr const auto& kNames = quarn_model::style::kVertAlignNames;
};
template <>
struct Codec<quarn_model::style::PatternType> : UnitEnumCodec<quarn_model::style::PatternType> {
  static constexpr const auto& kNames = quarn_model::style::kPatternNames;
};
template <>
struct Codec<quarn_model::style::BorderStyle> : UnitEnumCodec<quarn_model::style::BorderStyle> {
  static constexpr const auto& kNames = quarn_model::style::kBorderStyleNames;
};
template <>
struct Codec<quarn_model::style::HAlign> : UnitEnumCodec<quarn_model::style::HAlign> {
  static constexpr const auto& kNames = quarn_model::style::kHAlignNames;
};
template <>
struct Codec<quarn_model::style::VAlign> : UnitEnumCodec<quarn_model::style::VAlign> {
  static constexpr const auto& kNames = quarn_model::style::kVAlignNames;
};

template <>
struct Codec<quarn_model::style::Font> : RecordCodec<quarn_model::style::Font> {
  using T = quarn_model::style::Font;
  static constexpr std::string_view kName = "Font";
  static constexpr auto kFields = std::make_tuple(
      field("name", &T::name), field<quarn_model::style::json_codecs::FontSize>("size", &T::size), field("bold", &T::bold),
      field("italic", &T::italic), field("underline", &T::underline), field("strike", &T::strike),
      field("color", &T::color), field("vert", &T::vert), field("charset", &T::charset),
      field("family", &T::family), field("minor", &T::minor).defaulted());
};

template <>
struct Codec<quarn_model::style::Fill> : RecordCodec<quarn_model::style::Fill> {
  using T = quarn_model::style::Fill;
  static constexpr std::string_view kName = "Fill";
  static constexpr auto kFields =
      std::make_tuple(field("pattern", &T::pattern), field("fg", &T::fg), field("bg", &T::bg));
};

template <>
struct Codec<quarn_model::style::BorderLine> : RecordCodec<quarn_model::style::BorderLine> {
  using T = quarn_model::style::BorderLine;
  static constexpr std::string_view kName = "BorderLine";
  static constexpr auto kFields = std::make_tuple(field("style", &T::style), field("color", &T::color));
};

template <>
struct Codec<quarn_model::style::Borders> : RecordCodec<quarn_model::style::Borders> {
  using T = quarn_model::style::Borders;
  static constexpr std::string_view kName = "Borders";
  static constexpr auto kFields =
      std::make_tuple(field("left", &T::left), field("right", &T::right), field("top", &T::top),
                      field("bottom", &T::bottom), field("diag_down", &T::diag_down), field("diag_up", &T::diag_up));
};

template <>
struct Codec<quarn_model::style::Alignment> : RecordCodec<quarn_model::style::Alignment> {
  using T = quarn_model::style::Alignment;
  static constexpr std::string_view kName = "Alignment";
  static constexpr auto kFields =
      std::make_tuple(field("h", &T::h), field("v", &T::v), field("wrap", &T::wrap), field("shrink", &T::shrink),
                      field("indent", &T::indent), field("rotation", &T::rotation));
};

template <>
struct Codec<quarn_model::style::DxfStated> : RecordCodec<quarn_model::style::DxfStated> {
  using T = quarn_model::style::DxfStated;
  static constexpr std::string_view kName = "DxfStated";
  static constexpr auto kFields = std::make_tuple(
      field("bold", &T::bold), field("italic", &T::italic), field("strike", &T::strike),
      field("underline", &T::underline), field("size", &T::size), field("name", &T::name),
      field("scheme", &T::scheme), field("protection", &T::protection));
};

template <>
struct Codec<quarn_model::style::NumFmt> {
  static Result<quarn_model::style::NumFmt> read(Reader& r);
  static void write(Writer& w, const quarn_model::style::NumFmt& n) { w.string(n.code()); }
};

template <>
struct Codec<quarn_model::style::Protection> : RecordCodec<quarn_model::style::Protection> {
  using T = quarn_model::style::Protection;
  static constexpr std::string_view kName = "Protection";
  static constexpr auto kFields = std::make_tuple(field("locked", &T::locked), field("hidden", &T::hidden));
};

template <>
struct Codec<quarn_model::style::Style> : RecordCodec<quarn_model::style::Style> {
  using T = quarn_model::style::Style;
  static constexpr std::string_view kName = "Style";
  static constexpr auto kFields = std::make_tuple(
      field("font", &T::font), field("fill", &T::fill), field("borders", &T::borders), field("align", &T::align),
      field("num_fmt", &T::num_fmt), field("protection", &T::protection),
      field("dxf_stated", &T::dxf_stated).defaulted(),
      field("cell_style", &T::cell_style).defaulted().skip_if(+[](const T& s) { return s.cell_style.empty(); }));
};

// {"styles": [...]}; the index is not written and comes back not built.
template <>
struct Codec<quarn_model::style::StyleTable> {
  static Result<quarn_model::style::StyleTable> read(Reader& r);
  static void write(Writer& w, const quarn_model::style::StyleTable& t);
};

}  // namespace quarn_core::json
