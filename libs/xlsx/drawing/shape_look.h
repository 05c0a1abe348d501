#pragma once
// The look of a drawing's shapes that the model does not hold: the reader
// keeps each plain shape's name, shape properties, style and text body as
// self-contained XML (shape_look::scan, shape_look::keep); the drawing
// writer puts each back while the model's values it went with are
// unchanged (shape_look::properties, shape_look::text_body), so an edit of
// the model wins.
//
//   auto found = shape_look::scan(text);          // the drawing part's text
//   shape_look::keep(shape, sp, found, object);   // after reading the shape

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/features/picture.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::shape_look {

// The name, description, title, hidden flag and link tip of an object's
// cNvPr (none: all empty).
quarn_model::features::KeptName names_of(const xml::El* cnvpr);

// The largest drawing part whose shapes' looks are kept.
inline constexpr std::size_t kTextLimit = 16'777'216;

// The fragments of the shape (sp or cxnSp), picture or graphic frame an
// anchor holds as its own child, self-contained; `xfrm_at`/`xfrm_end` bound
// the transform inside `properties` (both 0 without one). A picture has a
// blip fill; each has its locks (cNvSpPr, cNvPicPr, ...) and its cNvPr's
// extensions.
struct Found {
  std::size_t object = 0;  // 1-based position of the anchor among the root's children
  std::string properties, style, text_body;
  std::size_t xfrm_at = 0, xfrm_end = 0;
  std::string fill, locks, extensions;
  std::string macro;  // the object's macro attribute, unescaped
  bool locks_with_sheet = true, prints_with_sheet = true;  // of the anchor's client data
};

// Every such shape of a drawing part, in order; empty for damaged XML.
// `alternates`, when given, gains the root's AlternateContent children,
// self-contained, in order (none for damaged XML).
std::vector<Found> scan(std::string_view text, std::vector<std::string>* alternates = nullptr);

// Gives `shape`, just read from `sp` (the anchor's own child at position
// `object`), its kept look: the name and description of `sp`'s non-visual
// properties and the fragments `found` holds for that anchor, those with a
// relationship id left out.
void keep(quarn_model::features::Shape& shape, const xml::El& sp, const std::vector<Found>& found, std::size_t object);

// Gives `names` the macro, locks, cNvPr extensions and client data flags `found`
// holds for the object of the anchor at position `object`, those with a
// relationship id left out.
void keep_names(quarn_model::features::KeptName& names, const std::vector<Found>& found, std::size_t object);

// Gives `image`, just read from the picture the anchor at position
// `object` holds as its own child and whose blip names `embed` (its bytes)
// and `source` (its address; each empty for none), its kept look from
// `found`.
void keep(quarn_model::features::Image& image, std::string_view embed, std::string_view source,
          const std::vector<Found>& found, std::size_t object);

// A kept picture's blip fill naming `rel` for its bytes and `source` for
// its address, and its shape properties and style (the transform written
// anew, `xfrm`, when its anchor moved), while its bytes are those read;
// each empty otherwise.
std::string picture_fill(const quarn_model::features::Image& image, const std::string& rel, const std::string& source);
std::string picture_properties(const quarn_model::features::Image& image, std::string_view xfrm);

// The kept shape properties and style while the shape's kind, fill and line
// are those read, the transform written anew (`xfrm`) when its anchor
// moved; empty otherwise.
std::string properties(const quarn_model::features::Shape& shape, std::string_view xfrm);
// The kept text body while the shape's text and format are those read;
// empty otherwise.
std::string text_body(const quarn_model::features::Shape& shape);
// The kept text link in the file's spelling while the shape's text is the
// one read and the cell is there; empty otherwise.
std::string text_link(const quarn_model::features::Shape& shape);

}  // namespace quarn_xlsx::shape_look
