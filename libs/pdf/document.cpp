/*
 * Turns drawing calls into PDF operators and writes them out as numbered objects, followed by the
 * cross-reference table and trailer. A page gathers its operators, images, links and used glyphs
 * in memory; adding the next page, or closing, writes the current one and lets it go, so a page
 * must be fully drawn before the next is added. Callers measure y downwards from the top edge,
 * while PDF measures it upwards, so drawing code subtracts y from the page height. Fonts, link
 * targets and the page tree depend on the whole document and are written at closing. Every byte
 * passes through one emitter whose running offset fills the cross-reference table.
 */
#include "pdf/document.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/unicode.h"
#include "pdf/symbol.h"
#include "pdf/unicode_font.h"

namespace quarn_pdf {

namespace {

// Tested before an operator is added, so a page's content can pass this by the length of its last
// one.
constexpr std::size_t kMaxContent = 64u << 20;
constexpr std::size_t kMaxLinks = 4096;
constexpr std::uint64_t kMaxPixels = 40'000'000;
// Bytes gathered before they go to a document's sink.
constexpr std::size_t kSinkChunk = 64u << 10;
// Objects 1 to 3 are the catalog, the page tree and the information
// dictionary, 4 the font resources every page shares; all written last.
constexpr std::size_t kFontObject = 4;
// Object numbers index offsets_, so its first five entries (0 to 4) are set aside before reserve
// hands out 5.
constexpr std::size_t kFirstFree = 5;
// The page of a go-to link whose target comes later.
constexpr std::size_t kLater = std::numeric_limits<std::size_t>::max();

bool finite(float v) { return std::isfinite(v); }
// Peels off one value per call until the single-value overload ends the recursion.
template <class... F>
bool finite(float v, F... rest) {
  return std::isfinite(v) && finite(rest...);
}

// Scales colour bytes to PDF's 0 to 1, so 128 becomes 0.502. RG sets the stroking colour, rg the
// filling one.
std::string rgb_op(Rgb c, bool stroke) {
  return fmt::format("{} {} {} {}", n(c.r / 255.0f), n(c.g / 255.0f), n(c.b / 255.0f), stroke ? "RG" : "rg");
}

// A negative or non-finite width becomes 0, which PDF takes as the thinnest line the device can
// draw.
std::string line_width(float w) { return n(finite(w) ? std::max(w, 0.0f) : 0.0f); }

// Gives the inside of a dash array from the first eight lengths. An empty result, which draws a
// solid line, comes back when a length is not finite or when all would print as 0, since PDF does
// not allow a dash array of zeros alone.
std::string dash_values(std::span<const float> dashes) {
  const std::size_t count = std::min<std::size_t>(dashes.size(), 8);
  bool visible = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!finite(dashes[i])) return {};
    // n keeps three decimals, so lengths below 0.0005 come out as 0.
    if (std::max(dashes[i], 0.0f) >= 0.0005f) visible = true;
  }
  if (!visible) return {};
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ' ';
    out += n(std::max(dashes[i], 0.0f));
  }
  return out;
}

// Takes in DEL (0x7F) as well as the controls 0x80 to 0x9F.
bool is_c1(char32_t c) { return c >= 0x7F && c <= 0x9F; }

// Writes four hex digits per UTF-16 unit, high byte first; a character above U+FFFF takes a
// surrogate pair, so U+1F600 gives D83DDE00.
void append_hex_utf16(std::string& out, char32_t c) {
  char16_t units[2];
  const std::size_t n = quarn_core::unicode::encode_utf16(c, units);
  for (std::size_t k = 0; k < n; ++k) fmt::format_to(std::back_inserter(out), "{:04X}", static_cast<unsigned>(units[k]));
}

// Reverses by code point, not by byte, so that multi-byte UTF-8 sequences stay whole.
std::string reversed(std::string_view utf8) {
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < utf8.size();) chars.push_back(quarn_core::unicode::decode(utf8, i));
  std::string out;
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) quarn_core::unicode::append_utf8(out, *it);
  return out;
}

// A half-open range of character indices that share one face and one bidi level. The face is a
// Unicode face's index, or kStandard or kMissing.
struct Item {
  std::size_t begin = 0, end = 0;
  int face = 0;
  std::uint8_t level = 0;
};

// Reverses every stretch at a level or above, from the highest level down to
// the lowest odd one.
void visual_order(std::vector<Item>& items) {
  // With no odd level low_odd stays 255 and the loop below does nothing, leaving left-to-right
  // text as it was.
  std::uint8_t high = 0, low_odd = 255;
  for (const Item& it : items) {
    high = std::max(high, it.level);
    if (it.level % 2) low_odd = std::min(low_odd, it.level);
  }
  // Items A to E at levels 0 1 2 1 0: level 2 reverses C alone, level 1 then reverses B C D,
  // giving A D C B E. Whole items move here; the characters inside one are put in order when it is
  // drawn.
  for (int level = high; level >= low_odd && level > 0; --level) {
    for (std::size_t i = 0; i < items.size();) {
      if (items[i].level < level) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < items.size() && items[j].level >= level) ++j;
      std::reverse(items.begin() + static_cast<std::ptrdiff_t>(i), items.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
}

// Paths are checked whole before anything is written, because n would turn a bad coordinate into 0
// and draw a line to the page's edge.
bool all_points_finite(std::span<const Point> points) {
  return std::all_of(points.begin(), points.end(), [](const Point& p) { return finite(p.x, p.y); });
}

// B fills and then strokes. With neither flag this gives S, so callers return early when there is
// nothing to paint.
std::string fill_or_stroke_end(bool fill, bool stroke) { return fill && stroke ? " B" : fill ? " f" : " S"; }

// The objects of one embedded Unicode face, numbered from `first`: the
// composite font, its glyph font, descriptor, font program and the map from
// glyphs back to text.
std::vector<std::string> embedded_font(std::size_t face, const std::map<std::uint16_t, std::string>& glyphs,
                                       std::size_t first) {
  // Keys of a map, so the glyph numbers are ascending and without duplicates.
  std::vector<std::uint16_t> gids;
  for (const auto& entry : glyphs) gids.push_back(entry.first);
  const unicode_font::Embedded font = unicode_font::subset(face, gids);
  // A subset's name starts with six capitals of its own.
  std::string tag;
  // Six base-26 digits, lowest first: face 0 with one glyph gives 48, which is 22 and then 1, so
  // the tag is WBAAAA.
  for (std::size_t v = face * 7919 + gids.size() * 31 + 17, k = 0; k < 6; ++k, v /= 26) tag += static_cast<char>('A' + v % 26);
  const std::string name = tag + "+" + font.ps_name;
  std::string widths;
  for (const std::uint16_t g : gids)
    fmt::format_to(std::back_inserter(widths), "{} [{}] ", g, n(unicode_font::glyph_width(face, g)));
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  // Glyphs without text, such as the later ones of a cluster, are embedded but get no entry in the
  // map back to text. The pointers lead into the caller's map, which does not change meanwhile.
  std::vector<std::pair<std::uint16_t, const std::string*>> mapped;
  for (const auto& [g, text] : glyphs)
    if (!text.empty()) mapped.emplace_back(g, &text);
  // A CMap block may hold at most 100 entries, so 250 glyphs go out as blocks of 100, 100 and 50.
  for (std::size_t i = 0; i < mapped.size(); i += 100) {
    const std::size_t stop = std::min(mapped.size(), i + 100);
    fmt::format_to(std::back_inserter(cmap), "{} beginbfchar\n", stop - i);
    for (std::size_t k = i; k < stop; ++k) {
      std::string hex;
      const std::string& text = *mapped[k].second;
      for (std::size_t j = 0; j < text.size();) append_hex_utf16(hex, quarn_core::unicode::decode(text, j));
      fmt::format_to(std::back_inserter(cmap), "<{:04X}> <{}>\n", mapped[k].first, hex);
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  // The order of these five bodies is fixed: each refers to the others as first + 1 to first + 4,
  // and write_fonts numbers them in the order they stand here.
  std::vector<std::string> out;
  out.push_back(fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H /DescendantFonts [{} 0 R] "
                            "/ToUnicode {} 0 R >>",
                            name, first + 1, first + 4));
  // Identity-H above, with the identity glyph map for TrueType outlines, makes a two-byte code in
  // the text the glyph number itself, which is what Page::glyph_run writes.
  out.push_back(fmt::format("<< /Type /Font /Subtype /{} /BaseFont /{} /CIDSystemInfo << /Registry (Adobe) /Ordering "
                            "(Identity) /Supplement 0 >> /FontDescriptor {} 0 R /DW 1000 /W [{}]{} >>",
                            font.cff ? "CIDFontType0" : "CIDFontType2", name, first + 2, widths,
                            font.cff ? "" : " /CIDToGIDMap /Identity"));
  out.push_back(fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags 4 /FontBBox [-1000 {} 2500 {}] /ItalicAngle 0 "
                            "/Ascent {} /Descent {} /CapHeight {} /StemV 80 /{} {} 0 R >>",
                            name, font.descent - 200, font.ascent + 200, font.ascent, font.descent, font.ascent,
                            font.cff ? "FontFile3" : "FontFile2", first + 3));
  // The length covers the font program alone; the line break before endstream is not part of it.
  out.push_back(fmt::format("<< /Length {}{} >>\nstream\n", font.program.size(),
                            font.cff ? " /Subtype /OpenType" : fmt::format(" /Length1 {}", font.program.size())) +
                font.program + "\nendstream");
  out.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", cmap.size(), cmap));
  return out;
}

}  // namespace

// Writes a number as PDF accepts it: plain decimals without an exponent, at most three places, no
// trailing zeros. 12.0 gives 12 and 0.50196 gives 0.502; a value that is not finite gives 0.
std::string n(float v) {
  if (!finite(v)) v = 0;
  // Keeps the value well inside the range of the integer cast below.
  v = std::clamp(v, -10'000'000.0f, 10'000'000.0f);
  const float r = std::round(v * 1000.0f) / 1000.0f;
  // The integer cast also drops the sign of a negative zero, so -0.0001 prints as 0.
  if (r == std::trunc(r)) return fmt::format("{}", static_cast<long long>(r));
  std::string s = fmt::format("{:.3f}", r);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

// Encodes for PDF's RunLengthDecode filter. A length byte of 0 to 127 copies the next length + 1
// bytes, 129 to 255 repeats the next byte 257 - length times, and 128 ends the data. The bytes 7 7
// 7 9 become 254 7, 0 9, 128.
std::string run_length(std::span<const std::uint8_t> data) {
  std::string out;
  std::size_t i = 0;
  const std::size_t size = data.size();
  while (i < size) {
    if (i + 1 < size && data[i + 1] == data[i]) {
      std::size_t count = 1;
      while (i + count < size && count < 128 && data[i + count] == data[i]) ++count;
      out += static_cast<char>(257 - count);
      out += static_cast<char>(data[i]);
      i += count;
      continue;
    }
    std::size_t start = i, count = 0;
    while (i < size && count < 128) {
      // A literal stretch stops for three equal bytes but carries a mere pair along, since
      // breaking off for two would save nothing: 1 2 2 3 goes out as 3 1 2 2 3.
      if (i + 2 < size && data[i] == data[i + 1] && data[i] == data[i + 2]) break;
      ++i;
      ++count;
    }
    // The count is at least 1 here: the branch above has taken any pair at the start, so the break
    // cannot come on the first step.
    out += static_cast<char>(count - 1);
    out.append(reinterpret_cast<const char*>(data.data() + start), count);
  }
  out += static_cast<char>(128);
  return out;
}

// Writes text as a literal string of one byte per character, in the Symbol font's own codes or in
// WinAnsi. Brackets and backslashes are escaped and bytes outside printable ASCII written in
// octal, so the result is plain ASCII.
std::string pdf_string_in(std::string_view text, bool symbol) {
  std::string out = "(";
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = quarn_core::unicode::decode(text, i);
    std::uint8_t b = symbol ? symbol::symbol_code(c).value_or('?') : font::win_ansi(c);
    if (b == '(' || b == ')' || b == '\\') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b >= 0x20 && b <= 0x7E) {
      out += static_cast<char>(b);
    } else {
      // Three digits every time, so that a digit following in the text is not read as part of the
      // code: byte 5 before a 1 gives \0051.
      fmt::format_to(std::back_inserter(out), "\\{:03o}", b);
    }
  }
  out += ')';
  return out;
}

// For text outside page content, such as titles and ActualText. Printable ASCII, and empty text
// too, becomes a literal string; anything else becomes UTF-16 in hex behind the byte order mark
// FEFF, so é gives <FEFF00E9>. At most 1024 characters are read.
std::string pdf_text_string(std::string_view text) {
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < text.size() && chars.size() < 1024;) chars.push_back(quarn_core::unicode::decode(text, i));
  const bool ascii = std::all_of(chars.begin(), chars.end(), [](char32_t c) { return c >= 0x20 && c <= 0x7E; });
  if (ascii) return pdf_string_in(std::string(chars.begin(), chars.end()), false);
  std::string out = "<FEFF";
  for (char32_t c : chars) append_hex_utf16(out, c);
  out += '>';
  return out;
}

// Takes a complete operator sequence or drops it whole, so content cut off at the limit still
// parses. Drawing methods therefore build their text first and call this once.
void Page::append(const std::string& op) {
  if (content_.size() > kMaxContent) return;
  content_ += op;
  content_ += '\n';
}

// PDF's re starts at the lower left corner, hence y + h: on a page 792 high, y 10 and h 20 put
// that corner at 762.
void Page::fill_rect(float x, float y, float w, float h, Rgb colour) {
  if (!finite(x, y, w, h) || w <= 0 || h <= 0) return;
  append(fmt::format("{}\n{} {} {} {} re f", rgb_op(colour, false), n(x), n(height_ - (y + h)), n(w), n(h)));
}

void Page::rect_stroke(float x, float y, float w, float h, float lw, Rgb colour) {
  if (!finite(x, y, w, h)) return;
  // Colour, width and dash stay in force after a stroke, so the empty dash array clears one left
  // by an earlier dashed line.
  append(fmt::format("{}\n{} w [] 0 d\n{} {} {} {} re S", rgb_op(colour, true), line_width(lw), n(x),
                     n(height_ - (y + h)), n(w), n(h)));
}

void Page::stroke_line_dashed(float x1, float y1, float x2, float y2, float lw, Rgb colour,
                              std::span<const float> dashes) {
  if (!finite(x1, y1, x2, y2)) return;
  append(fmt::format("{}\n{} w [{}] 0 d\n{} {} m {} {} l S", rgb_op(colour, true), line_width(lw),
                     dash_values(dashes), n(x1), n(height_ - y1), n(x2), n(height_ - y2)));
}

void Page::stroke_line(float x1, float y1, float x2, float y2, float lw, Rgb colour) {
  stroke_line_dashed(x1, y1, x2, y2, lw, colour, {});
}

// Moves to the first point and draws lines to the rest; h closes the outline back to the start.
// Callers make sure there are at least two finite points.
void Page::path(float page_height, std::string& out, std::span<const Point> points, bool close) {
  for (std::size_t i = 0; i < points.size(); ++i)
    fmt::format_to(std::back_inserter(out), "{} {} {} ", n(points[i].x), n(page_height - points[i].y), i ? "l" : "m");
  if (close) out += 'h';
}

void Page::polyline(std::span<const Point> points, float lw, Rgb colour, std::span<const float> dashes) {
  if (points.size() < 2 || !all_points_finite(points)) return;
  // 1 j rounds the corners where segments meet.
  std::string op = fmt::format("{}\n{} w [{}] 0 d 1 j\n", rgb_op(colour, true), line_width(lw), dash_values(dashes));
  path(height_, op, points, false);
  op += " S";
  append(op);
}

void Page::polygon(std::span<const Point> points, std::optional<Rgb> fill, std::optional<Stroke> stroke) {
  if (points.size() < 2 || (!fill && !stroke) || !all_points_finite(points)) return;
  std::string op;
  // Colours and line settings come before the path, because PDF allows no such operators between
  // building a path and painting it.
  if (fill) op += rgb_op(*fill, false) + "\n";
  if (stroke) op += fmt::format("{}\n{} w [] 0 d 1 j\n", rgb_op(stroke->colour, true), line_width(stroke->width));
  path(height_, op, points, true);
  op += fill_or_stroke_end(fill.has_value(), stroke.has_value());
  append(op);
}

void Page::circle(float cx, float cy, float r, std::optional<Rgb> fill, std::optional<Stroke> stroke) {
  if (!finite(cx, cy, r) || r <= 0 || (!fill && !stroke)) return;
  std::string op;
  if (fill) op += rgb_op(*fill, false) + "\n";
  if (stroke) op += fmt::format("{}\n{} w [] 0 d\n", rgb_op(stroke->colour, true), line_width(stroke->width));
  // A cubic curve comes very close to a quarter circle when its control points lie 0.5523 of the
  // radius along the tangents; for a radius of 10 that is 5.523.
  const float Y = height_ - cy, k = 0.55228478f * r;
  const auto p = [](float x, float y) { return fmt::format("{} {}", n(x), n(y)); };
  // Four quarter arcs, starting at the rightmost point and passing the top, the left and the
  // bottom.
  op += fmt::format("{} m {} {} {} c {} {} {} c {} {} {} c {} {} {} c h", p(cx + r, Y), p(cx + r, Y + k),
                    p(cx + k, Y + r), p(cx, Y + r), p(cx - k, Y + r), p(cx - r, Y + k), p(cx - r, Y),
                    p(cx - r, Y - k), p(cx - k, Y - r), p(cx, Y - r), p(cx + k, Y - r), p(cx + r, Y - k),
                    p(cx + r, Y));
  op += fill_or_stroke_end(fill.has_value(), stroke.has_value());
  append(op);
}

// Narrows the clip, which can widen again only through restore, so callers put this between save
// and restore. A negative or non-finite size is written as 0 and gives an empty clip instead of
// leaving the old one; W sets the clip and n ends the path unpainted.
void Page::clip_rect(float x, float y, float w, float h) {
  append(fmt::format("{} {} {} {} re W n", n(x), n(height_ - (y + h)), n(std::max(w, 0.0f)), n(std::max(h, 0.0f))));
}

void Page::save() {
  // Bypasses append and its limit, as restore does, so that each q keeps its Q even when the
  // content is full.
  content_ += "q\n";
  if (save_depth_ < std::numeric_limits<std::uint32_t>::max()) ++save_depth_;
}

void Page::restore() {
  // A restore without a save is ignored, since an unmatched Q would break the content stream.
  // Saves still open at the end are closed by write_page.
  if (save_depth_ == 0) return;
  content_ += "Q\n";
  --save_depth_;
}

// Splits the pixels, four bytes each with alpha last, into colour and transparency, which PDF
// keeps in two separate images. Input that is empty, too large or shorter than its stated size
// draws nothing.
void Page::image_rgba(float x, float y, float w, float h, std::span<const std::uint8_t> pixels, std::uint32_t pw,
                      std::uint32_t ph) {
  // Multiplied in 64 bits, as the product of two 32-bit sizes may not fit in 32.
  const std::uint64_t count = std::uint64_t{pw} * ph;
  if (pw == 0 || ph == 0 || count > kMaxPixels || pixels.size() < 4 * count) return;
  if (!finite(x, y, w, h) || w <= 0 || h <= 0) return;
  ImageData image;
  image.width = pw;
  image.height = ph;
  image.rgb.reserve(3 * count);
  std::vector<std::uint8_t> alpha;
  alpha.reserve(count);
  bool opaque = true;
  for (std::uint64_t i = 0; i < count; ++i) {
    image.rgb.insert(image.rgb.end(), pixels.begin() + 4 * i, pixels.begin() + 4 * i + 3);
    alpha.push_back(pixels[4 * i + 3]);
    opaque = opaque && pixels[4 * i + 3] == 255;
  }
  // Alpha is kept only if some pixel is below 255, which spares opaque pictures a mask object.
  if (!opaque) image.alpha = std::move(alpha);
  images_.push_back(std::move(image));
  // The matrix stretches PDF's unit square to w by h, and q and Q confine it to this image. The
  // name is the image's position counted from 1, as write_page names it.
  append(fmt::format("q {} 0 0 {} {} {} cm /Im{} Do Q", n(w), n(h), n(x), n(height_ - (y + h)), images_.size()));
}

void Page::text_rotated(float x, float y, float size, Font font, Rgb colour, std::string_view text, float angle) {
  text_rotated(x, y, size, font::Typeface{font}, colour, text, angle);
}

// Draws one line of text from the start of its baseline, as a single text object. It takes the
// simplest way that shows the text: Symbol codes, a standard font alone, the typeface's own face
// for the whole text, or else runs over several fonts in visual order.
void Page::text_rotated(float x, float y, float size, font::Typeface typeface, Rgb colour, std::string_view text,
                        float angle) {
  const Font font = typeface.standard;
  if (text.empty() || !finite(x, y, size) || size <= 0) return;
  size = std::min(size, 10'000.0f);
  float s = 0, c = 1;
  if (finite(angle)) {
    s = std::sin(angle);
    c = std::cos(angle);
  }
  // The angle is in radians and turns clockwise as seen on the page: a quarter turn gives the
  // matrix 0 -1 1 0, and the text runs downwards. An angle that is not finite leaves the text
  // level.
  std::string op = fmt::format("BT\n{}\n{} {} {} {} {} {} Tm\n", rgb_op(colour, false), n(c), n(-s), n(s), n(c), n(x),
                               n(height_ - y));
  // Names the resource as write_fonts does, counted from 1, and marks the font as used; an
  // unmarked one would be missing from the file.
  const auto run = [&](std::size_t resource, const std::string& str) {
    fmt::format_to(std::back_inserter(op), "/F{} {} Tf\n{} Tj\n", resource + 1, n(size), str);
    fonts_used_[resource] = true;
  };
  if (font == Font::Symbol) {
    run(static_cast<std::size_t>(Font::Symbol), pdf_string_in(text, true));
    op += "ET";
    append(op);
    return;
  }
  std::vector<char32_t> chars;
  bool all_shown = true;
  for (std::size_t i = 0; i < text.size();) {
    chars.push_back(quarn_core::unicode::decode(text, i));
    all_shown = all_shown && font::shows(chars.back());
  }
  // Left empty when the standard fonts show every character; the code below reads an empty list as
  // level 0 throughout.
  const std::vector<std::uint8_t> levels = all_shown ? std::vector<std::uint8_t>{} : unicode_font::bidi_levels(chars);
  // Beyond 100,000 characters the text skips shaping and is written in the standard font whatever
  // its script.
  if ((all_shown && typeface.face < 0) || chars.size() > 100'000) {
    run(static_cast<std::size_t>(font), pdf_string_in(text, false));
    op += "ET";
    append(op);
    return;
  }
  // A text the typeface's own face shows whole is one run of it.
  if (typeface.face >= 0 && all_shown &&
      std::all_of(chars.begin(), chars.end(), [&](char32_t ch) {
        return ch >= 0x20 && unicode_font::covers(static_cast<std::size_t>(typeface.face), ch);
      })) {
    std::string glyphs;
    // The call fills glyphs as well as answering whether the glyph map alone gives the text back.
    // If it does not, ActualText carries the text for copying and searching.
    if (glyph_run(glyphs, static_cast<std::size_t>(typeface.face), size, text, false))
      op += glyphs;
    else
      fmt::format_to(std::back_inserter(op), "/Span << /ActualText {} >> BDC\n{}EMC\n", pdf_text_string(text), glyphs);
    op += "ET";
    append(op);
    return;
  }
  // Runs of one font and one bidi level, put in visual order.
  std::vector<Item> items;
  const auto runs =
      unicode_font::font_runs(chars, &font::shows, font::is_bold(font), font::is_italic(font), typeface.face);
  for (const unicode_font::Run& r : runs) {
    for (std::size_t k = r.begin; k < r.end; ++k) {
      const std::uint8_t level = levels.empty() ? 0 : levels[k];
      // A new item starts with each font run and at each change of level inside one: a run of four
      // at levels 0 0 1 1 gives two items of two. The first test also keeps back() from being
      // called on an empty list.
      if (k == r.begin || items.back().level != level)
        items.push_back({k, k + 1, r.face, level});
      else
        items.back().end = k + 1;
    }
  }
  visual_order(items);
  for (const Item& item : items) {
    const bool rtl = item.level % 2 == 1;
    std::string part;
    if (item.face == unicode_font::kMissing) {
      for (std::size_t k = item.begin; k < item.end; ++k) {
        missing_scripts_.insert(unicode_font::script_name(chars[k]));
        // A combining mark adds no question mark of its own, so a letter with its accent shows
        // one; a run of marks alone writes nothing.
        if (!unicode_font::is_mark(chars[k])) part += '?';
      }
      if (!part.empty()) run(static_cast<std::size_t>(font), pdf_string_in(part, false));
      continue;
    }
    if (item.face == unicode_font::kStandard) {
      for (std::size_t k = item.begin; k < item.end; ++k) {
        // A standard font shows bytes in the order given, so a right-to-left item is read from its
        // end: for 5 to 8 the indices are 7, 6, 5.
        const std::size_t at = rtl ? item.end - 1 - (k - item.begin) : k;
        quarn_core::unicode::append_utf8(part, rtl ? unicode_font::mirror(chars[at]) : chars[at]);
      }
      run(static_cast<std::size_t>(font), pdf_string_in(part, false));
      continue;
    }
    // Stays in logical order even when right to left; shaping is told the direction instead.
    for (std::size_t k = item.begin; k < item.end; ++k) quarn_core::unicode::append_utf8(part, chars[k]);
    // A run its glyph map cannot give back (Indic clusters of several
    // glyphs, reordered vowel signs) reads back from its own text;
    // right-to-left glyphs stand in visual order, which readers reverse
    // themselves, so they read back through the glyph map.
    std::string glyphs;
    // glyph_run must stand first in this test: with rtl in front it would be skipped, and the run
    // would come out empty.
    if (glyph_run(glyphs, static_cast<std::size_t>(item.face), size, part, rtl) || rtl) {
      op += glyphs;
    } else {
      fmt::format_to(std::back_inserter(op), "/Span << /ActualText {} >> BDC\n{}EMC\n", pdf_text_string(part), glyphs);
    }
  }
  op += "ET";
  append(op);
}

// Shapes the text in one face and writes it as a TJ array of glyph codes, correcting the position
// wherever the reader's own advance would differ. Notes for each glyph the text it stands for,
// which embedded_font later turns into the map back to text. Returns whether that map, as this
// page has it, reproduces the text in order; right-to-left text returns false.
bool Page::glyph_run(std::string& op, std::size_t face, float size, std::string_view text, bool rtl) {
  const auto run = unicode_font::shaped(face, text, rtl);
  const std::vector<unicode_font::Glyph>& glyphs = run->glyphs;
  // The text each cluster stands for, for the reader's copy of it.
  const std::vector<std::uint32_t>& starts = run->starts;
  // Needs one cluster start per glyph; a cluster drawn with several glyphs cannot be given back
  // glyph by glyph.
  bool mapped = starts.size() == glyphs.size();
  std::map<std::uint16_t, std::string>& used = glyphs_[face];
  fmt::format_to(std::back_inserter(op), "/U{} {} Tf\n[", face, n(size));
  // pen is where the shaped text has got to and at is where the reader stands after the widths it
  // has applied, both in thousandths of the text size. rise is the baseline shift in force, in
  // points.
  float pen = 0, at = 0, rise = 0;
  bool hex = false;  // a string of glyph codes is open
  const auto close_hex = [&] {
    if (hex) op += ')';
    hex = false;
  };
  std::uint32_t last_cluster = std::numeric_limits<std::uint32_t>::max();
  for (std::size_t i = 0; i < glyphs.size(); ++i) {
    const unicode_font::Glyph& g = glyphs[i];
    // Enters every glyph, even one that gets no text, since the font subset is made from these
    // keys.
    auto [it, fresh] = used.try_emplace(g.gid);
    if (g.cluster != last_cluster) {
      // A cluster runs to the next larger start, or to the end of the text: with starts 0, 2 and
      // 3, cluster 0 covers bytes 0 and 1.
      const auto next = std::upper_bound(starts.begin(), starts.end(), g.cluster);
      const std::size_t stop = std::min<std::size_t>(next == starts.end() ? text.size() : *next, text.size());
      const std::string_view cluster = text.substr(g.cluster, stop - g.cluster);
      // Readers reverse right-to-left text character by character, a
      // ligature's too (lam-alef): its characters are stored reversed.
      if (fresh || it->second.empty()) it->second = rtl ? reversed(cluster) : std::string(cluster);
      // Fails when the glyph already stands for other text on this page, or when clusters do not
      // come in rising order.
      mapped = mapped && !rtl && it->second == cluster &&
               (last_cluster == std::numeric_limits<std::uint32_t>::max() || g.cluster > last_cluster);
      last_cluster = g.cluster;
    }
    const float y = g.y_offset * size / 1000;
    // The shift is an operator of its own and cannot stand inside the array, so the array is
    // closed and a new one opened.
    if (std::abs(y - rise) > 0.001f) {
      close_hex();
      fmt::format_to(std::back_inserter(op), "] TJ\n{} Ts\n[", n(y));
      rise = y;
    }
    const float target = pen + g.x_offset;
    if (std::abs(target - at) > 0.05f) {
      close_hex();
      // Numbers in a TJ array are subtracted from the position, so moving from 500 to 520 is
      // written as -20.
      op += n(at - target);
    }
    // Two bytes a glyph in a literal string, half the size of hex.
    if (!hex) op += '(';
    hex = true;
    for (const auto byte : {static_cast<char>(g.gid >> 8), static_cast<char>(g.gid & 0xFF)}) {
      if (byte == '(' || byte == ')' || byte == '\\') op += '\\';
      // PDF reads a bare carriage return in a literal string as a line feed, which would change
      // the glyph code.
      if (byte == '\r') {
        op += "\\r";
        continue;
      }
      op += byte;
    }
    // The reader moves on by the embedded width, while the pen takes the shaped advance; kerning
    // shows up as the gap between them at the next glyph.
    at = target + run->embedded[i];
    pen += g.advance;
  }
  close_hex();
  // Brings the reader to the pen's final place, so that the next run of the same text object
  // starts where this one ends.
  if (std::abs(pen - at) > 0.05f) op += n(at - pen);
  op += "] TJ\n";
  // The shift outlasts the text object, so it is set back for whatever text follows.
  if (rise != 0) op += "0 Ts\n";
  return mapped;
}

void Page::text(float x, float y, float size, Font font, Rgb colour, std::string_view text) {
  text_rotated(x, y, size, font, colour, text, 0);
}

// Cuts the area to the page and stores it with y pointing up. Returns false, storing nothing, when
// the area is empty, lies off the page or the page has its full number of links. On a page 600
// wide, x 590 and w 50 leave 590 to 600.
bool Page::add_link(float x, float y, float w, float h, std::variant<ToUri, ToPage> target) {
  if (!finite(x, y, w, h) || w <= 0 || h <= 0 || links_.size() >= kMaxLinks) return false;
  // Two finite values can still add up to infinity.
  if (!finite(x + w, y + h)) return false;
  const float left = std::max(x, 0.0f), right = std::min(x + w, width_);
  const float top = std::max(y, 0.0f), bottom = std::min(y + h, height_);
  if (!(left < right) || !(top < bottom)) return false;
  // Counts links to pages apart from web links, since resolve_link and write_go_to_links number
  // just these.
  if (std::holds_alternative<ToPage>(target)) ++go_to_links_;
  links_.push_back({left, height_ - bottom, right, height_ - top, std::move(target)});
  return true;
}

// Accepts http, https and mailto addresses, in any letter case, with something after the colon, at
// most 4096 bytes and no control characters. Anything else makes no link and gives no sign of it.
void Page::link_uri(float x, float y, float w, float h, std::string_view uri) {
  const std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon + 1 >= uri.size() || uri.size() > 4096) return;
  const std::string scheme = quarn_core::unicode::ascii_lower(uri.substr(0, colon));
  if (scheme != "http" && scheme != "https" && scheme != "mailto") return;
  for (std::size_t i = 0; i < uri.size();) {
    const char32_t c = quarn_core::unicode::decode(uri, i);
    if (c < 0x20 || is_c1(c)) return;
  }
  add_link(x, y, w, h, ToUri{std::string(uri)});
}

// The page is an index from 0 and may name a page not yet added. If it does not exist by closing
// time the link is left out.
void Page::link_page(float x, float y, float w, float h, std::size_t page, float dest_x, float dest_y) {
  if (!finite(dest_x, dest_y)) return;
  add_link(x, y, w, h, ToPage{page, dest_x, dest_y});
}

// Returns the link's number within the whole document, for resolve_link: with 3 such links on
// earlier pages, the second on this page is 3 + 2 - 1 = 4.
std::optional<std::size_t> Page::link_later(float x, float y, float w, float h) {
  if (!add_link(x, y, w, h, ToPage{kLater, 0, 0})) return std::nullopt;
  return first_link_ + go_to_links_ - 1;
}

std::set<std::string> PdfDoc::missing_scripts() const {
  std::set<std::string> out = missing_scripts_;
  // The open page's scripts join the document's set only when the page is written, so they are
  // added here.
  if (page_) out.insert(page_->missing_scripts_.begin(), page_->missing_scripts_.end());
  return out;
}

void PdfDoc::emit(std::string_view bytes) {
  // Counts bytes whether they are kept or sent on, because the cross-reference table needs
  // positions in the whole file.
  offset_ += bytes.size();
  if (!sink_) {
    out_ += bytes;
    return;
  }
  // Small pieces gather into one write; a large one goes as it is.
  if (out_.size() + bytes.size() > kSinkChunk && !out_.empty()) {
    sink_(out_);
    out_.clear();
  }
  // A piece this large has just caused anything gathered to be sent, so writing it directly keeps
  // the order.
  if (bytes.size() >= kSinkChunk)
    sink_(bytes);
  else
    out_ += bytes;
}

// Hands out the next object number with offset 0 as a placeholder. The object may be written
// later, but it has to be written before the table, or its entry would keep that 0.
std::size_t PdfDoc::reserve() {
  if (offsets_.empty()) offsets_.assign(kFirstFree, 0);
  offsets_.push_back(0);
  return offsets_.size() - 1;
}

void PdfDoc::begin_object(std::size_t number) {
  // Must come before the offset is recorded, as the header moves the first object along. The four
  // high bytes in its comment mark the file as binary for tools that transfer it.
  if (offset_ == 0) emit("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
  if (offsets_.empty()) offsets_.assign(kFirstFree, 0);
  offsets_[number] = offset_;
  emit(fmt::format("{} 0 obj\n", number));
}

void PdfDoc::end_object() { emit("\nendobj\n"); }

void PdfDoc::object(std::size_t number, std::string_view body) {
  begin_object(number);
  emit(body);
  end_object();
}

// Sets the target of a link made by link_later, on the open page or an earlier one; a second call
// replaces the first. Numbers not handed out yet are ignored.
void PdfDoc::resolve_link(std::size_t link, std::size_t page, float x, float y) {
  if (!finite(x, y) || link >= go_to_.size() + (page_ ? page_->go_to_links_ : 0)) return;
  if (targets_.size() <= link) targets_.resize(link + 1);
  targets_[link] = ToPage{page, x, y};
}

Page& PdfDoc::add_page(float width, float height) {
  write_page();
  // Sizes are held to 3 to 14,400 points, and one that is not finite becomes that of a US Letter
  // sheet.
  const auto clamp = [](float v, float fallback) { return finite(v) ? std::clamp(v, 3.0f, 14'400.0f) : fallback; };
  page_.emplace(clamp(width, 612), clamp(height, 792));
  // Has to follow write_page, which moves the previous page's links into go_to_ and so settles
  // where this page's numbers begin.
  page_->first_link_ = go_to_.size();
  ++page_count_;
  return *page_;
}

// Writes the open page and what belongs to it: images first, then content, web links and last the
// page object that refers to them all. Does nothing without an open page or after closing.
void PdfDoc::write_page() {
  if (!page_ || closed_) return;
  Page& p = *page_;
  const std::size_t index = written_.size();
  for (std::size_t f = 0; f < kFontResources; ++f) fonts_used_[f] = fonts_used_[f] || p.fonts_used_[f];
  for (auto& [face, map] : p.glyphs_) glyphs_[face].merge(map);
  missing_scripts_.merge(p.missing_scripts_);

  std::string xobjects;
  for (std::size_t k = 0; k < p.images_.size(); ++k) {
    const ImageData& im = p.images_[k];
    // The soft mask takes the number after its image's.
    const std::size_t number = reserve();
    // 0 stands for no mask; reserve starts at 5, so it cannot be a real number here.
    const std::size_t mask = im.alpha ? reserve() : 0;
    std::string data = run_length(im.rgb);
    begin_object(number);
    emit(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB "
                     "/BitsPerComponent 8{} /Filter /RunLengthDecode /Length {} >>\nstream\n",
                     im.width, im.height, mask ? fmt::format(" /SMask {} 0 R", mask) : std::string(), data.size()));
    emit(data);
    emit("\nendstream");
    end_object();
    if (im.alpha) {
      data = run_length(*im.alpha);
      begin_object(mask);
      emit(fmt::format("<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray "
                       "/BitsPerComponent 8 /Filter /RunLengthDecode /Length {} >>\nstream\n",
                       im.width, im.height, data.size()));
      emit(data);
      emit("\nendstream");
      end_object();
    }
    fmt::format_to(std::back_inserter(xobjects), "/Im{} {} 0 R ", k + 1, number);
  }

  // Closes the saves left open, before the content's length is taken.
  for (std::uint32_t d = 0; d < p.save_depth_; ++d) p.content_ += "Q\n";
  const std::size_t content = reserve();
  begin_object(content);
  emit(fmt::format("<< /Length {} >>\nstream\n", p.content_.size()));
  emit(p.content_);
  emit("endstream");
  end_object();

  Written w{.object = 0, .annots = 0, .height = p.height_, .uri_links = {}};
  for (const LinkAnnotation& link : p.links_) {
    if (const auto* to = std::get_if<ToPage>(&link.target)) {
      // Pages and their links are appended in order, so an entry's index here equals the number
      // link_later returned for it.
      go_to_.push_back({index, link.left, link.bottom, link.right, link.top,
                        to->page == kLater ? std::nullopt : std::optional<ToPage>(*to)});
      continue;
    }
    std::string escaped;
    for (unsigned char ch : std::get<ToUri>(link.target).uri) {
      // Bytes outside ASCII are percent-encoded, as a URI allows ASCII alone: é, C3 A9 in UTF-8,
      // becomes %C3%A9.
      if (ch >= 0x80)
        fmt::format_to(std::back_inserter(escaped), "%{:02X}", ch);
      else
        escaped += static_cast<char>(ch);
    }
    const std::size_t number = reserve();
    object(number, fmt::format("<< /Type /Annot /Subtype /Link /Rect [{} {} {} {}] /Border [0 0 0] /A << /S /URI "
                               "/URI {} >> >>",
                               n(link.left), n(link.bottom), n(link.right), n(link.top),
                               pdf_string_in(escaped, false)));
    w.uri_links.push_back(number);
  }
  std::string annots;
  if (p.go_to_links_ > 0) {
    // Where go-to links lead is known only at the end: the page's list of
    // links is written then.
    w.annots = reserve();
    annots = fmt::format(" /Annots {} 0 R", w.annots);
  } else if (!w.uri_links.empty()) {
    annots = " /Annots [";
    for (const std::size_t number : w.uri_links) fmt::format_to(std::back_inserter(annots), "{} 0 R ", number);
    annots += "]";
    // The page object lists them itself; write_go_to_links needs the numbers only for pages whose
    // list is still to come.
    w.uri_links.clear();
  }
  w.object = reserve();
  object(w.object, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /ProcSet [/PDF "
                               "/Text /ImageB /ImageC] /Font {} 0 R{} >> /Contents {} 0 R{} >>",
                               n(p.width_), n(p.height_), kFontObject,
                               xobjects.empty() ? "" : fmt::format(" /XObject << {}>>", xobjects), content, annots));
  written_.push_back(std::move(w));
  page_.reset();
}

// Writes the fonts used anywhere in the document and the resource dictionary that names them, so
// it has to wait until the last page is written.
void PdfDoc::write_fonts() {
  std::string font_res;
  for (std::size_t f = 0; f < kFontResources; ++f) {
    if (!fonts_used_[f]) continue;
    const Font font = static_cast<Font>(f);
    const std::size_t number = reserve();
    // Symbol keeps its built-in encoding; the others get WinAnsi, matching the bytes pdf_string_in
    // writes.
    object(number, fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{}{} >>", font::base_name(font),
                               font == Font::Symbol ? "" : " /Encoding /WinAnsiEncoding"));
    fmt::format_to(std::back_inserter(font_res), "/F{} {} 0 R ", f + 1, number);
  }
  for (const auto& [face, map] : glyphs_) {
    // The number the next reserve will return. The bodies already refer to each other by it, so no
    // other number may be reserved until they are all written.
    const std::size_t first = offsets_.size();
    std::vector<std::string> bodies = embedded_font(face, map, first);
    for (std::string& body : bodies) {
      object(reserve(), body);
      // Frees each body once written, since a font program can be large.
      std::string().swap(body);
    }
    fmt::format_to(std::back_inserter(font_res), "/U{} {} 0 R ", face, first);
  }
  glyphs_.clear();
  // Written even when empty, because every page object refers to it.
  object(kFontObject, fmt::format("<< {}>>", font_res));
}

void PdfDoc::write_go_to_links() {
  // Runs once through go_to_ across all pages, whose entries stand in page order. A page without a
  // reserved list has none there, so skipping it does not upset the count.
  std::size_t k = 0;
  for (std::size_t pi = 0; pi < written_.size(); ++pi) {
    Written& w = written_[pi];
    if (!w.annots) continue;
    std::string list = "[";
    for (const std::size_t number : w.uri_links) fmt::format_to(std::back_inserter(list), "{} 0 R ", number);
    for (; k < go_to_.size() && go_to_[k].page == pi; ++k) {
      const GoTo& link = go_to_[k];
      std::optional<ToPage> to = link.target;
      if (!to && k < targets_.size()) to = targets_[k];
      // A link without a target, or to a page that does not exist, is left out; k still moves on,
      // so later links keep their numbers.
      if (!to || to->page >= written_.size()) continue;
      const std::size_t number = reserve();
      // The target's y is flipped with the height of the page it leads to: 100 on a page 792 high
      // becomes 692. The null leaves the reader's zoom alone.
      object(number, fmt::format("<< /Type /Annot /Subtype /Link /Rect [{} {} {} {}] /Border [0 0 0] /Dest [{} 0 R "
                                 "/XYZ {} {} null] >>",
                                 n(link.left), n(link.bottom), n(link.right), n(link.top),
                                 written_[to->page].object, n(to->x), n(written_[to->page].height - to->y)));
      fmt::format_to(std::back_inserter(list), "{} 0 R ", number);
    }
    list += "]";
    // Written even if no link survived, since the page already refers to this object.
    object(w.annots, list);
  }
}

// Finishes the file and returns its length in bytes; a second call returns the same length and
// writes nothing. The order matters: fonts need every page's glyphs, and links need the object
// numbers of all pages.
std::uint64_t PdfDoc::close() {
  if (closed_) return offset_;
  // A PDF needs a page, so an empty document gets a blank one.
  if (page_count_ == 0) add_page(612, 792);
  write_page();
  // Set after the last write_page, which does nothing once this is true.
  closed_ = true;
  write_fonts();
  write_go_to_links();

  begin_object(2);
  emit("<< /Type /Pages /Kids [");
  std::string kids;
  for (std::size_t pi = 0; pi < written_.size(); ++pi) {
    fmt::format_to(std::back_inserter(kids), "{}{} 0 R", pi ? " " : "", written_[pi].object);
    // Sent on in pieces, so a document of very many pages does not build the whole list in memory.
    if (kids.size() >= kSinkChunk) {
      emit(kids);
      kids.clear();
    }
  }
  emit(kids);
  emit(fmt::format("] /Count {} >>", written_.size()));
  end_object();
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string info = fmt::format("<< /Producer {} /Creator {}", pdf_text_string("Quarn PDF"),
                                 pdf_text_string(info_.creator.empty() ? "Quarn" : info_.creator));
  if (!info_.title.empty()) info += " /Title " + pdf_text_string(info_.title);
  if (!info_.author.empty()) info += " /Author " + pdf_text_string(info_.author);
  info += " >>";
  object(3, info);

  // Taken before the table is written: startxref must give the position of the word xref.
  const std::uint64_t xref = offset_;
  emit(fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets_.size()));
  std::string table;
  for (std::size_t k = 1; k < offsets_.size(); ++k) {
    // Each entry must be exactly 20 bytes, as readers find entry k by multiplying; the space
    // before the line break is part of that.
    fmt::format_to(std::back_inserter(table), "{:010} 00000 n \n", offsets_[k]);
    if (table.size() >= kSinkChunk) {
      emit(table);
      table.clear();
    }
  }
  emit(table);
  emit(fmt::format("trailer\n<< /Size {} /Root 1 0 R /Info 3 0 R >>\nstartxref\n{}\n%%EOF\n", offsets_.size(), xref));
  // Sends what is still gathered. Without a sink the whole file stays in out_ for finish to
  // return.
  if (sink_ && !out_.empty()) {
    sink_(out_);
    std::string().swap(out_);
  }
  written_.clear();
  go_to_.clear();
  targets_.clear();
  return offset_;
}

// Closes the document if need be and moves the file out, which is why it is called on an expiring
// document. With a sink the bytes have gone there and the string is empty.
std::string PdfDoc::finish() && {
  close();
  return std::move(out_);
}

}  // namespace quarn_pdf
