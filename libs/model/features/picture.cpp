/*
 * Compares pictures and shapes, reads the points and pen width out of ink strokes, names the shape
 * enumerations and converts the records to and from JSON. One field table per record drives both
 * its reading and its writing, with small adaptors for values that need a form of their own, such
 * as Base64 bytes or the text outline. The kept looks and the equation cache appear neither in the
 * comparisons nor in the tables, so they influence no equality and are not saved.
 */
#include "model/features/picture.h"

#include <algorithm>
#include <tuple>

#include "core/numtext.h"
#include "core/try.h"
#include "model/b64.h"
#include "model/features/json_support.h"
#include "model/record_text.h"
#include "model/style/style_json.h"

namespace quarn_model::features {

// The span borrows from the shared vector and is valid only while some handle still holds it.
std::span<const std::uint8_t> Image::bytes() const {
  if (!data) return {};
  return std::span<const std::uint8_t>(*data);
}

// Cheap fields are compared first and the bytes last. A null handle equals an empty vector,
// because both go through bytes(). The sizes must match before std::equal, which reads as many
// bytes from `y` as `x` has.
bool operator==(const Image& a, const Image& b) {
  if (a.id != b.id || !(a.anchor == b.anchor) || a.mime != b.mime || a.alt != b.alt || a.link != b.link ||
      a.source != b.source)
    return false;
  const auto x = a.bytes();
  const auto y = b.bytes();
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin());
}

// Written out by hand to leave out the cache and the look, so a new saved field must be added here
// as well as to kShapeFields.
bool operator==(const Shape& a, const Shape& b) {
  return a.id == b.id && a.kind == b.kind && a.anchor == b.anchor && a.fill == b.fill && a.line == b.line &&
         a.text == b.text && a.format == b.format && a.link == b.link;
}

namespace {

// A decimal number with an optional sign and nothing around it.
std::optional<double> signed_decimal(std::string_view t) {
  // The sign is taken off before parsing and applied afterwards: "-2.5" is parsed as 2.5 and then
  // negated.
  bool negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  const auto v = quarn_core::numtext::parse_decimal(t);
  if (!v) return std::nullopt;
  return negative ? -*v : *v;
}

}  // namespace

// "1,2;x;3,4" gives (1,2) and (3,4): the middle piece has no comma. A trailing semicolon only adds
// an empty last piece, which is skipped the same way. Points keep their order, and repeated ones
// stay.
std::vector<std::pair<float, float>> ink_points(std::string_view text) {
  std::vector<std::pair<float, float>> out;
  if (text.empty()) return out;
  while (true) {
    const auto semi = text.find(';');
    const std::string_view piece = text.substr(0, semi);
    if (const auto comma = piece.find(','); comma != std::string_view::npos) {
      const auto x = signed_decimal(piece.substr(0, comma)), y = signed_decimal(piece.substr(comma + 1));
      if (x && y) out.emplace_back(static_cast<float>(*x), static_cast<float>(*y));
    }
    if (semi == std::string_view::npos) break;
    text.remove_prefix(semi + 1);
  }
  return out;
}

std::uint32_t ink_pen_width(const Shape& s) {
  if (!s.fill.is_rgb()) return 2;
  // A fill of 0x050000 gives 5, and 0x000000 is raised to 1 so that a stroke keeps some width; 255
  // is the most it can give.
  return std::max<std::uint32_t>((s.fill.rgb_value() >> 16) & 0xFF, 1);
}

// These tables also serve the JSON codecs of the enumerations, so changing an entry changes the
// saved text too.
std::string_view name(ShapeKind k) { return record_text::name_of(k, kShapeKindNames); }
std::string_view name(ShapeTextAlign a) { return record_text::name_of(a, kShapeTextAlignNames); }
std::string_view name(ShapeTextAnchor a) { return record_text::name_of(a, kShapeTextAnchorNames); }

std::string debug_repr(ShapeKind k) { return std::string(name(k)); }
std::string debug_repr(ShapeTextAlign a) { return std::string(name(a)); }
std::string debug_repr(ShapeTextAnchor a) { return std::string(name(a)); }

}  // namespace quarn_model::features

namespace quarn_core::json {

namespace {

using quarn_model::features::Image;
using quarn_model::features::ImageBytes;
using quarn_model::features::Shape;
using quarn_model::features::ShapeFormat;
using quarn_model::features::jsonx::FiniteF32;
using quarn_model::style::Color;

// The image bytes in a shared handle; a null handle writes as no bytes.
struct B64Bytes {
  static Result<ImageBytes> read(Reader& r) {
    auto bytes = quarn_model::b64::deserialize(r);
    QUARN_TRY(bytes);
    // The handle is filled even when there are no bytes, which keeps Image::data from being null
    // after reading.
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(*bytes));
  }
  static void write(Writer& w, const ImageBytes& b) {
    quarn_model::b64::serialize(w, b ? std::span<const std::uint8_t>(*b) : std::span<const std::uint8_t>());
  }
};

using OptF32 = quarn_model::features::jsonx::OptFiniteF32;

// [colour, width] or null.
struct TextOutline {
  using T = std::optional<std::pair<Color, float>>;
  // Null means no outline. Otherwise exactly a colour and then a width are expected: an empty
  // array is reported as length 0, and one holding just the colour as length 1.
  static Result<T> read(Reader& r) {
    auto n = r.take_null();
    QUARN_TRY(n);
    if (*n) return T{};
    auto k = r.peek();
    QUARN_TRY(k);
    if (*k != Kind::Array) return std::unexpected(r.invalid_type("a tuple of size 2"));
    if (auto b = r.begin_array(); !b) return std::unexpected(std::move(b.error()));
    auto more = r.next_element();
    QUARN_TRY(more);
    if (!*more) return std::unexpected(r.invalid_length(0, "a tuple of size 2"));
    auto c = Codec<Color>::read(r);
    QUARN_TRY(c);
    more = r.next_element();
    QUARN_TRY(more);
    if (!*more) return std::unexpected(r.invalid_length(1, "a tuple of size 2"));
    auto width = FiniteF32::read(r);
    QUARN_TRY(width);
    if (auto e = r.end_array(2); !e) return std::unexpected(std::move(e.error()));
    return T(std::pair<Color, float>(*c, *width));
  }
  static void write(Writer& w, const T& v) {
    if (!v) {
      w.null();
      return;
    }
    w.begin_array();
    Codec<Color>::write(w, v->first);
    w.f32(v->second);
    w.end_array();
  }
};

// Fields without defaulted() must be present. `link` and `source` may be missing and are written
// only when set, so a picture with neither has just the five required keys.
constexpr auto kImageFields =
    std::make_tuple(field("id", &Image::id), field("anchor", &Image::anchor), field<B64Bytes>("data", &Image::data),
                    field("mime", &Image::mime), field("alt", &Image::alt),
                    field("link", &Image::link).defaulted().skip_if(+[](const Image& i) { return !i.link; }),
                    field("source", &Image::source).defaulted().skip_if(+[](const Image& i) { return !i.source; }));

// Every entry is defaulted; a new one needs that too, or documents saved without its key would be
// refused. `anchor` here is the text's vertical position, not the placement on the sheet that the
// other two tables mean by that key.
constexpr auto kFormatFields = std::make_tuple(
    field("no_line", &ShapeFormat::no_line).defaulted(),
    field<OptF32>("font_size", &ShapeFormat::font_size).defaulted(), field("bold", &ShapeFormat::bold).defaulted(),
    field("italic", &ShapeFormat::italic).defaulted(), field("font", &ShapeFormat::font).defaulted(),
    field("text_color", &ShapeFormat::text_color).defaulted(),
    field<TextOutline>("text_outline", &ShapeFormat::text_outline).defaulted(),
    field("align", &ShapeFormat::align).defaulted(), field("anchor", &ShapeFormat::anchor).defaulted(),
    field("rtl", &ShapeFormat::rtl).defaulted());

// `format` may be missing when read but is written each time, while `link` is left out when unset.
constexpr auto kShapeFields = std::make_tuple(
    field("id", &Shape::id), field("kind", &Shape::kind), field("anchor", &Shape::anchor), field("fill", &Shape::fill),
    field("line", &Shape::line), field("text", &Shape::text), field("format", &Shape::format).defaulted(),
    field("link", &Shape::link).defaulted().skip_if(+[](const Shape& s) { return !s.link; }));

}  // namespace

Result<Image> Codec<Image>::read(Reader& r) { return read_record<Image>(r, "Image", kImageFields); }
void Codec<Image>::write(Writer& w, const Image& i) { write_record(w, i, kImageFields); }

Result<ShapeFormat> Codec<ShapeFormat>::read(Reader& r) {
  return read_record<ShapeFormat>(r, "ShapeFormat", kFormatFields);
}
void Codec<ShapeFormat>::write(Writer& w, const ShapeFormat& f) { write_record(w, f, kFormatFields); }

// A shape read here starts with an empty cache and no kept look, since the table has no entry to
// fill them.
Result<Shape> Codec<Shape>::read(Reader& r) { return read_record<Shape>(r, "Shape", kShapeFields); }
void Codec<Shape>::write(Writer& w, const Shape& s) { write_record(w, s, kShapeFields); }

}  // namespace quarn_core::json
