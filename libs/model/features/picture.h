#pragma once
// Pictures and shapes placed on a sheet. Shapes cover geometric shapes,
// text boxes, icons, ink strokes and equation objects; the kind tells them
// apart and the common fields carry their content:
//
//   kind                 text                     fill                 line
//   Rectangle..TextBox   text shown in the shape  fill colour          outline colour
//   Icon                 catalogue name ("check") icon colour          Auto
//   Ink                  "x,y;x,y;..." points from the anchor box's top-left,
//                        in the anchor's unit     Rgb(pen width << 16)  pen colour
//   Equation             LaTeX source             Auto                 equation colour
//
// A picture's bytes are data only: nothing here decodes or acts on them.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "model/features/anchor.h"
#include "model/features/equation_cache.h"
#include "model/style/color.h"

namespace quarn_model::features {

// Immutable picture bytes, shared by every copy of the record.
using ImageBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// What a picture read from a file held beyond the model, as self-contained
// XML: its blip fill (crop, colour effects, the id `embed` its blip names),
// its shape properties (outline, shadow; `properties` whole, or `head` + a
// transform + `tail`) and style, with the bytes and anchor they went
// with. A writer puts them back while the picture's bytes
// are those read, the transform written anew when it moved. Fragments
// holding another relationship id are not kept.
struct PictureKept {
  std::string fill, embed, source;  // source: the id of the fill's link to its address
  std::string properties, head, tail;
  std::string style;
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  Anchor anchor;
};

// The kept look of a picture; shared between copies. Not saved in the JSON
// document and no part of the picture's value.
struct PictureLook {
  std::shared_ptr<const PictureKept> kept;
  friend bool operator==(const PictureLook&, const PictureLook&) { return true; }
};

struct Image {
  std::uint32_t id = 0;  // workbook-wide object id
  Anchor anchor;
  ImageBytes data = std::make_shared<const std::vector<std::uint8_t>>();  // never null
  std::string mime;  // "image/png", "image/jpeg", ...
  std::string alt;   // alternative text, empty for none
  // Where a click leads: a web or file address, or "#" and a place in the
  // workbook ("#Sheet2!A1"); none for no link.
  std::optional<std::string> link;
  // The address the picture is linked to, which a program shows in its
  // place; `data` then holds the copy the file embedded beside the link, or
  // nothing. None for a picture held by its bytes alone.
  std::optional<std::string> source;
  KeptName kept;
  PictureLook look;

  // The bytes, empty when `data` is null.
  std::span<const std::uint8_t> bytes() const;

  // Bytes compare by content.
  friend bool operator==(const Image& a, const Image& b);
};

enum class ShapeKind : std::uint8_t {
  Rectangle,
  RoundedRectangle,
  Ellipse,
  Triangle,
  Line,
  Arrow,  // line with an arrow head at its end
  TextBox,
  Icon,
  Ink,
  Equation,
};
inline constexpr std::array<std::string_view, 10> kShapeKindNames = {
    "Rectangle", "RoundedRectangle", "Ellipse", "Triangle", "Line", "Arrow", "TextBox", "Icon", "Ink", "Equation"};

enum class ShapeTextAlign : std::uint8_t { Left, Center, Right };
inline constexpr std::array<std::string_view, 3> kShapeTextAlignNames = {"Left", "Center", "Right"};

enum class ShapeTextAnchor : std::uint8_t { Top, Middle, Bottom };
inline constexpr std::array<std::string_view, 3> kShapeTextAnchorNames = {"Top", "Middle", "Bottom"};

// How a shape's text is shown. An absent value states nothing: whoever
// draws or writes the shape applies its own default.
struct ShapeFormat {
  bool no_line = false;  // drawn without an outline
  std::optional<float> font_size;  // points
  bool bold = false;
  bool italic = false;
  std::optional<std::string> font;  // family name
  std::optional<style::Color> text_color;
  // Outline around the letters: colour and width in points.
  std::optional<std::pair<style::Color, float>> text_outline;
  std::optional<ShapeTextAlign> align;
  std::optional<ShapeTextAnchor> anchor;  // vertical position in the shape
  bool rtl = false;

  friend bool operator==(const ShapeFormat&, const ShapeFormat&) = default;
};

// What a shape read from a file held beyond the model: its name and, as
// self-contained XML, its shape properties (split around their transform),
// style and text body, with the model's values they went with, and the
// cell its text shows. A writer puts the properties and style back while
// the kind, fill and line are those read, the text body and the text link
// while the text and its format are, and the name always. Fragments
// holding relationship ids are not kept.
struct ShapeKept {
  KeptName names;  // cNvPr name and description
  // spPr as read: `properties` whole, or `head` + a transform + `tail`.
  std::string properties, head, tail;
  std::string style;
  std::string text_body;
  // The reference whose value the shape's text shows (its text link), as
  // formula text; empty for none. Edits that move cells move it.
  std::string text_link;
  // The model's values as read.
  ShapeKind kind = ShapeKind::Rectangle;
  style::Color fill, line;
  bool no_line = false;
  Anchor anchor;
  std::string text;
  ShapeFormat format;
};

// The kept look of a shape; shared between copies. Not saved in the JSON
// document and no part of the shape's value.
struct ShapeLook {
  std::shared_ptr<const ShapeKept> kept;
  friend bool operator==(const ShapeLook&, const ShapeLook&) { return true; }
};

struct Shape {
  std::uint32_t id = 0;  // workbook-wide object id
  ShapeKind kind = ShapeKind::Rectangle;
  Anchor anchor;
  style::Color fill;
  style::Color line;
  std::string text;  // content, by kind (see the top of this file)
  ShapeFormat format;
  std::optional<std::string> link;  // as for Image::link
  // Laid-out form of an equation shape's source. Not saved; copies share the
  // laid-out equation; empty for a shape read from JSON.
  EquationCache cache;
  ShapeLook look;

  // All saved fields; the cache and the kept look take no part.
  friend bool operator==(const Shape& a, const Shape& b);
};

// The points of an ink stroke's text; a piece without a comma or with a half
// that is not a decimal number (blanks included) is skipped.
std::vector<std::pair<float, float>> ink_points(std::string_view text);
// An ink stroke's pen width in pixels: the red channel of its fill, at least
// 1; 2 where the fill holds no RGB value.
std::uint32_t ink_pen_width(const Shape& s);
// Pens wider than this are highlighters, drawn at 45 % opacity.
inline constexpr std::uint32_t kInkHighlighterWidth = 8;

std::string_view name(ShapeKind k);
std::string_view name(ShapeTextAlign a);
std::string_view name(ShapeTextAnchor a);

// Debug texts of the enumerations: the variant name ("TextBox").
std::string debug_repr(ShapeKind k);
std::string debug_repr(ShapeTextAlign a);
std::string debug_repr(ShapeTextAnchor a);

}  // namespace quarn_model::features

namespace quarn_model {
using features::Image;
using features::ImageBytes;
using features::Shape;
using features::ShapeFormat;
using features::ShapeKind;
using features::ShapeKept;
using features::ShapeLook;
using features::ShapeTextAlign;
using features::ShapeTextAnchor;
}  // namespace quarn_model

namespace quarn_core::json {

template <>
struct Codec<quarn_model::features::ShapeKind> : UnitEnumCodec<quarn_model::features::ShapeKind> {
  static constexpr const auto& kNames = quarn_model::features::kShapeKindNames;
};
template <>
struct Codec<quarn_model::features::ShapeTextAlign> : UnitEnumCodec<quarn_model::features::ShapeTextAlign> {
  static constexpr const auto& kNames = quarn_model::features::kShapeTextAlignNames;
};
template <>
struct Codec<quarn_model::features::ShapeTextAnchor> : UnitEnumCodec<quarn_model::features::ShapeTextAnchor> {
  static constexpr const auto& kNames = quarn_model::features::kShapeTextAnchorNames;
};

// {"id", "anchor", "data" (Base64), "mime", "alt"}, all required; a `data`
// text that is not Base64 fails with "invalid base64".
template <>
struct Codec<quarn_model::features::Image> {
  static Result<quarn_model::features::Image> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::Image& i);
};
// Every key optional on reading (null for the optional ones, never for the
// four flags); every key written, absent values as null.
template <>
struct Codec<quarn_model::features::ShapeFormat> {
  static Result<quarn_model::features::ShapeFormat> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::ShapeFormat& f);
};
// {"id", "kind", "anchor", "fill", "line", "text", "format"}; all required
// but `format`, which defaults to ShapeFormat{}. The cache is not written.
template <>
struct Codec<quarn_model::features::Shape> {
  static Result<quarn_model::features::Shape> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::Shape& s);
};

}  // namespace quarn_core::json
