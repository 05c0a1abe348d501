#pragma once
// The system's own PDF 1.7 writer: a document of pages drawn with a few
// operations in points from the page's top-left corner (y downwards), the
// standard fonts (never embedded) plus subsets of Unicode fonts for what they
// cannot show, run-length encoded images and link annotations. Nothing here fails:
// what cannot be drawn (not finite, empty, too large) is skipped.
//
// Each page is written out when the next one begins, so a document holds
// one page's drawing at a time whatever its length: what only the whole
// document knows (the fonts it used, where go-to links lead, the page
// tree) takes an object number up front and its body at the end.
//
//   PdfDoc doc(Info{.title = "Book"});          // or PdfDoc(info, sink)
//   Page& p = doc.add_page(612, 792);
//   p.text(72, 72, 12, Font::Helvetica, {0, 0, 0}, "Hello");
//   std::string bytes = std::move(doc).finish();

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pdf/font.h"

namespace quarn_pdf {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

struct Point {
  float x = 0, y = 0;
};

struct Stroke {
  Rgb colour;
  float width = 1;
};

struct Info {
  std::string title, author, creator;
};

struct ImageData {
  std::vector<std::uint8_t> rgb;
  std::optional<std::vector<std::uint8_t>> alpha;
  std::uint32_t width = 0, height = 0;
};

struct ToUri {
  std::string uri;
};
struct ToPage {
  std::size_t page = 0;
  float x = 0, y = 0;  // in the caller's top-left space
};

struct LinkAnnotation {
  float left = 0, bottom = 0, right = 0, top = 0;  // PDF space, clipped to the page
  std::variant<ToUri, ToPage> target;
};

// Where a document streams its bytes, in order.
using Sink = std::function<void(std::string_view bytes)>;

// Resources "/F1" to "/F13" are the standard fonts in `Font` order, "/U<k>"
// the Unicode font face k (unicode_font.h).
inline constexpr std::size_t kFontResources = 13;

class Page {
 public:
  Page(float width, float height) : width_(width), height_(height) {}

  float width() const { return width_; }
  float height() const { return height_; }
  const std::string& content() const { return content_; }
  const std::vector<ImageData>& images() const { return images_; }
  const std::vector<LinkAnnotation>& links() const { return links_; }
  std::uint32_t save_depth() const { return save_depth_; }
  // The scripts of characters no font on the system shows (printed as "?").
  const std::set<std::string>& missing_scripts() const { return missing_scripts_; }

  void fill_rect(float x, float y, float w, float h, Rgb colour);
  void rect_stroke(float x, float y, float w, float h, float line_width, Rgb colour);
  void stroke_line_dashed(float x1, float y1, float x2, float y2, float line_width, Rgb colour,
                          std::span<const float> dashes);
  void stroke_line(float x1, float y1, float x2, float y2, float line_width, Rgb colour);
  void polyline(std::span<const Point> points, float line_width, Rgb colour, std::span<const float> dashes);
  void polygon(std::span<const Point> points, std::optional<Rgb> fill, std::optional<Stroke> stroke);
  void circle(float cx, float cy, float r, std::optional<Rgb> fill, std::optional<Stroke> stroke);
  void clip_rect(float x, float y, float w, float h);
  void save();
  void restore();
  // `pixels` holds R, G, B, A per pixel, rows from the top.
  void image_rgba(float x, float y, float w, float h, std::span<const std::uint8_t> pixels, std::uint32_t px_width,
                  std::uint32_t px_height);
  // (x, y) starts the baseline; a positive angle (radians) turns it clockwise.
  void text_rotated(float x, float y, float size, Font font, Rgb colour, std::string_view text, float angle);
  // The same in a typeface whose own face draws what it shows.
  void text_rotated(float x, float y, float size, font::Typeface typeface, Rgb colour, std::string_view text,
                    float angle);
  void text(float x, float y, float size, Font font, Rgb colour, std::string_view text);
  void link_uri(float x, float y, float w, float h, std::string_view uri);
  void link_page(float x, float y, float w, float h, std::size_t page, float dest_x, float dest_y);
  // A go-to link whose target is given later (PdfDoc::resolve_link), once
  // the page it leads to may exist: its number; none when the box is off
  // the page. One left without a target is dropped.
  std::optional<std::size_t> link_later(float x, float y, float w, float h);

  // Appends path operators for `points` (at least two) to `out`.
  static void path(float page_height, std::string& out, std::span<const Point> points, bool close);

 private:
  friend class PdfDoc;
  void append(const std::string& op);
  // Appends the shaped glyphs of one run in Unicode face `face` to `op`;
  // whether the glyph map alone reads the run back.
  bool glyph_run(std::string& op, std::size_t face, float size, std::string_view text, bool rtl);
  bool add_link(float x, float y, float w, float h, std::variant<ToUri, ToPage> target);

  float width_, height_;
  std::size_t first_link_ = 0;  // the document's number of the page's first go-to link
  std::size_t go_to_links_ = 0;
  std::string content_;
  std::vector<ImageData> images_;
  std::vector<LinkAnnotation> links_;
  std::uint32_t save_depth_ = 0;
  std::array<bool, kFontResources> fonts_used_{};
  // Per Unicode face, each glyph drawn and the text it stands for.
  std::map<std::size_t, std::map<std::uint16_t, std::string>> glyphs_;
  std::set<std::string> missing_scripts_;
};

class PdfDoc {
 public:
  // A document kept in memory, whose bytes finish() gives.
  PdfDoc() = default;
  explicit PdfDoc(Info info) : info_(std::move(info)) {}
  // A document written to `sink` as it is made; finish() then gives nothing.
  PdfDoc(Info info, Sink sink) : info_(std::move(info)), sink_(std::move(sink)) {}
  PdfDoc(const PdfDoc&) = delete;
  PdfDoc& operator=(const PdfDoc&) = delete;

  // Writes out the page before and begins a new one. Sizes are clamped to
  // 3 … 14,400 points; a size that is not finite becomes the US Letter one.
  // The reference stays valid until the next add_page or the end.
  Page& add_page(float width, float height);
  std::size_t page_count() const { return page_count_; }
  // The bytes made so far: the file up to the open page.
  std::uint64_t size() const { return offset_; }

  // Gives go-to link `link` (Page::link_later) its target: a page index
  // and a point in that page's top-left space.
  void resolve_link(std::size_t link, std::size_t page, float x, float y);

  // The scripts no font on the system shows, over all pages so far.
  std::set<std::string> missing_scripts() const;

  // Writes the rest of the file (the open page, fonts, links, page tree,
  // cross-reference table); the file's size in bytes. Once only.
  std::uint64_t close();
  // close(), then the whole file; empty when it went to a sink.
  std::string finish() &&;

 private:
  // What stays of a page once it is written.
  struct Written {
    std::size_t object = 0, annots = 0;  // annots: the reserved array of a page with go-to links
    float height = 0;
    std::vector<std::size_t> uri_links;  // kept only when `annots` is
  };
  struct GoTo {
    std::size_t page = 0;  // the page the link is on
    float left = 0, bottom = 0, right = 0, top = 0;
    std::optional<ToPage> target;
  };

  void write_page();
  std::size_t reserve();
  void begin_object(std::size_t number);
  void end_object();
  void object(std::size_t number, std::string_view body);
  void emit(std::string_view bytes);
  void write_fonts();
  void write_go_to_links();

  Info info_;
  Sink sink_;
  std::string out_;  // the file in memory, or what waits for the sink
  std::uint64_t offset_ = 0;
  std::vector<std::uint64_t> offsets_;  // [k]: where object k starts
  std::optional<Page> page_;
  std::size_t page_count_ = 0;
  std::vector<Written> written_;
  std::vector<GoTo> go_to_;
  std::vector<std::optional<ToPage>> targets_;  // by link number, given later
  std::array<bool, kFontResources> fonts_used_{};
  // Per Unicode face, each glyph drawn and the text it stands for.
  std::map<std::size_t, std::map<std::uint16_t, std::string>> glyphs_;
  std::set<std::string> missing_scripts_;
  bool closed_ = false;
};

// Helpers the writer builds its text with, public for tests.
std::string n(float v);
std::string run_length(std::span<const std::uint8_t> data);
std::string pdf_string_in(std::string_view text, bool symbol);
std::string pdf_text_string(std::string_view text);

}  // namespace quarn_pdf
