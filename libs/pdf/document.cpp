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

constexpr std::size_t kMaxContent = 64u << 20;
constexpr std::size_t kMaxLinks = 4096;
constexpr std::uint64_t kMaxPixels = 40'000'000;

bool finite(float v) { return std::isfinite(v); }
template <class... F>
bool finite(float v, F... rest) {
  return std::isfinite(v) && finite(rest...);
}

std::string rgb_op(Rgb c, bool stroke) {
  return fmt::format("{} {} {} {}", n(c.r / 255.0f), n(c.g / 255.0f), n(c.b / 255.0f), stroke ? "RG" : "rg");
}

std::string line_width(float w) { return n(finite(w) ? std::max(w, 0.0f) : 0.0f); }

std::string dash_values(std::span<const float> dashes) {
  const std::size_t count = std::min<std::size_t>(dashes.size(), 8);
  bool visible = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!finite(dashes[i])) return {};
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

bool is_c1(char32_t c) { return c >= 0x7F && c <= 0x9F; }

void append_hex_utf16(std::string& out, char32_t c) {
  char16_t units[2];
  const std::size_t n = quarn_core::unicode::encode_utf16(c, units);
  for (std::size_t k = 0; k < n; ++k) fmt::format_to(std::back_inserter(out), "{:04X}", static_cast<unsigned>(units[k]));
}

std::string reversed(std::string_view utf8) {
  std::vector<char32_t> chars;
  for (std::size_t i = 0; i < utf8.size();) chars.push_back(quarn_core::unicode::decode(utf8, i));
  std::string out;
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) quarn_core::unicode::append_utf8(out, *it);
  return out;
}

struct Item {
  std::size_t begin = 0, end = 0;
  int face = 0;
  std::uint8_t level = 0;
};

// Reverses every stretch at a level or above, from the highest level down to
// the lowest odd one.
void visual_order(std::vector<Item>& items) {
  std::uint8_t high = 0, low_odd = 255;
  for (const Item& it : items) {
    high = std::max(high, it.level);
    if (it.level % 2) low_odd = std::min(low_odd, it.level);
  }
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

bool all_points_finite(std::span<const Point> points) {
  return std::all_of(points.begin(), points.end(), [](const Point& p) { return finite(p.x, p.y); });
}

std::string fill_or_stroke_end(bool fill, bool stroke) { return fill && stroke ? " B" : fill ? " f" : " S"; }

// The objects of one embedded Unicode face, numbered from `first`: the
// composite font, its glyph font, descriptor, font program and the map from
// glyphs back to text.
std::vector<std::string> embedded_font(std::size_t face, const std::map<std::uint16_t, std::string>& glyphs,
                                       std::size_t first) {
  std::vector<std::uint16_t> gids;
  for (const auto& entry : glyphs) gids.push_back(entry.first);
  const unicode_font::Embedded font = unicode_font::subset(face, gids);
  // A subset's name starts with six capitals of its own.
  std::string tag;
  for (std::size_t v = face * 7919 + gids.size() * 31 + 17, k = 0; k < 6; ++k, v /= 26) tag += static_cast<char>('A' + v % 26);
  const std::string name = tag + "+" + font.ps_name;
  std::string widths;
  for (const std::uint16_t g : gids)
    fmt::format_to(std::back_inserter(widths), "{} [{}] ", g, n(unicode_font::glyph_width(face, g)));
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n/CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (UCS) /Supplement 0 >> def\n/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  std::vector<std::pair<std::uint16_t, const std::string*>> mapped;
  for (const auto& [g, text] : glyphs)
    if (!text.empty()) mapped.emplace_back(g, &text);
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
  std::vector<std::string> out;
  out.push_back(fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /{} /Encoding /Identity-H /DescendantFonts [{} 0 R] "
                            "/ToUnicode {} 0 R >>",
                            name, first + 1, first + 4));
  out.push_back(fmt::format("<< /Type /Font /Subtype /{} /BaseFont /{} /CIDSystemInfo << /Registry (Adobe) /Ordering "
                            "(Identity) /Supplement 0 >> /FontDescriptor {} 0 R /DW 1000 /W [{}]{} >>",
                            font.cff ? "CIDFontType0" : "CIDFontType2", name, first + 2, widths,
                            font.cff ? "" : " /CIDToGIDMap /Identity"));
  out.push_back(fmt::format("<< /Type /FontDescriptor /FontName /{} /Flags 4 /FontBBox [-1000 {} 2500 {}] /ItalicAngle 0 "
                            "/Ascent {} /Descent {} /CapHeight {} /StemV 80 /{} {} 0 R >>",
                            name, font.descent - 200, font.ascent + 200, font.ascent, font.descent, font.ascent,
                            font.cff ? "FontFile3" : "FontFile2", first + 3));
  out.push_back(fmt::format("<< /Length {}{} >>\nstream\n", font.program.size(),
                            font.cff ? " /Subtype /OpenType" : fmt::format(" /Length1 {}", font.program.size())) +
                font.program + "\nendstream");
  out.push_back(fmt::format("<< /Length {} >>\nstream\n{}endstream", cmap.size(), cmap));
  return out;
}

}  // namespace

std::string n(float v) {
  if (!finite(v)) v = 0;
  v = std::clamp(v, -10'000'000.0f, 10'000'000.0f);
  const float r = std::round(v * 1000.0f) / 1000.0f;
  if (r == std::trunc(r)) return fmt::format("{}", static_cast<long long>(r));
  std::string s = fmt::format("{:.3f}", r);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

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
      if (i + 2 < size && data[i] == data[i + 1] && data[i] == data[i + 2]) break;
      ++i;
      ++count;
    }
    out += static_cast<char>(count - 1);
    out.append(reinterpret_cast<const char*>(data.data() + start), count);
  }
  out += static_cast<char>(128);
  return out;
}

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
      fmt::format_to(std::back_inserter(out), "\\{:03o}", b);
    }
  }
  out += ')';
  return out;
}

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

void Page::append(const std::string& op) {
  if (content_.size() > kMaxContent) return;
  content_ += op;
  content_ += '\n';
}

void Page::fill_rect(float x, float y, float w, float h, Rgb colour) {
  if (!finite(x, y, w, h) || w <= 0 || h <= 0) return;
  append(fmt::format("{}\n{} {} {} {} re f", rgb_op(colour, false), n(x), n(height_ - (y + h)), n(w), n(h)));
}

void Page::rect_stroke(float x, float y, float w, float h, float lw, Rgb colour) {
  if (!finite(x, y, w, h)) return;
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

void Page::path(float page_height, std::string& out, std::span<const Point> points, bool close) {
  for (std::size_t i = 0; i < points.size(); ++i)
    fmt::format_to(std::back_inserter(out), "{} {} {} ", n(points[i].x), n(page_height - points[i].y), i ? "l" : "m");
  if (close) out += 'h';
}

void Page::polyline(std::span<const Point> points, float lw, Rgb colour, std::span<const float> dashes) {
  if (points.size() < 2 || !all_points_finite(points)) return;
  std::string op = fmt::format("{}\n{} w [{}] 0 d 1 j\n", rgb_op(colour, true), line_width(lw), dash_values(dashes));
  path(height_, op, points, false);
  op += " S";
  append(op);
}

void Page::polygon(std::span<const Point> points, std::optional<Rgb> fill, std::optional<Stroke> stroke) {
  if (points.size() < 2 || (!fill && !stroke) || !all_points_finite(points)) return;
  std::string op;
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
  const float Y = height_ - cy, k = 0.55228478f * r;
  const auto p = [](float x, float y) { return fmt::format("{} {}", n(x), n(y)); };
  op += fmt::format("{} m {} {} {} c {} {} {} c {} {} {} c {} {} {} c h", p(cx + r, Y), p(cx + r, Y + k),
                    p(cx + k, Y + r), p(cx, Y + r), p(cx - k, Y + r), p(cx - r, Y + k), p(cx - r, Y),
                    p(cx - r, Y - k), p(cx - k, Y - r), p(cx, Y - r), p(cx + k, Y - r), p(cx + r, Y - k),
                    p(cx + r, Y));
  op += fill_or_stroke_end(fill.has_value(), stroke.has_value());
  append(op);
}

void Page::clip_rect(float x, float y, float w, float h) {
  append(fmt::format("{} {} {} {} re W n", n(x), n(height_ - (y + h)), n(std::max(w, 0.0f)), n(std::max(h, 0.0f))));
}

void Page::save() {
  content_ += "q\n";
  if (save_depth_ < std::numeric_limits<std::uint32_t>::max()) ++save_depth_;
}

void Page::restore() {
  if (save_depth_ == 0) return;
  content_ += "Q\n";
  --save_depth_;
}

void Page::image_rgba(float x, float y, float w, float h, std::span<const std::uint8_t> pixels, std::uint32_t pw,
                      std::uint32_t ph) {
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
  if (!opaque) image.alpha = std::move(alpha);
  images_.push_back(std::move(image));
  append(fmt::format("q {} 0 0 {} {} {} cm /Im{} Do Q", n(w), n(h), n(x), n(height_ - (y + h)), images_.size()));
}

void Page::text_rotated(float x, float y, float size, Font font, Rgb colour, std::string_view text, float angle) {
  if (text.empty() || !finite(x, y, size) || size <= 0) return;
  size = std::min(size, 10'000.0f);
  float s = 0, c = 1;
  if (finite(angle)) {
    s = std::sin(angle);
    c = std::cos(angle);
  }
  std::string op = fmt::format("BT\n{}\n{} {} {} {} {} {} Tm\n", rgb_op(colour, false), n(c), n(-s), n(s), n(c), n(x),
                               n(height_ - y));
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
  const std::vector<std::uint8_t> levels = all_shown ? std::vector<std::uint8_t>{} : unicode_font::bidi_levels(chars);
  if (all_shown || chars.size() > 100'000) {
    run(static_cast<std::size_t>(font), pdf_string_in(text, false));
    op += "ET";
    append(op);
    return;
  }
  // Runs of one font and one bidi level, put in visual order.
  std::vector<Item> items;
  const auto runs = unicode_font::font_runs(chars, &font::shows, font::is_bold(font), font::is_italic(font));
  for (const unicode_font::Run& r : runs) {
    for (std::size_t k = r.begin; k < r.end; ++k) {
      const std::uint8_t level = levels.empty() ? 0 : levels[k];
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
        if (!unicode_font::is_mark(chars[k])) part += '?';
      }
      if (!part.empty()) run(static_cast<std::size_t>(font), pdf_string_in(part, false));
      continue;
    }
    if (item.face == unicode_font::kStandard) {
      for (std::size_t k = item.begin; k < item.end; ++k) {
        const std::size_t at = rtl ? item.end - 1 - (k - item.begin) : k;
        quarn_core::unicode::append_utf8(part, rtl ? unicode_font::mirror(chars[at]) : chars[at]);
      }
      run(static_cast<std::size_t>(font), pdf_string_in(part, false));
      continue;
    }
    for (std::size_t k = item.begin; k < item.end; ++k) quarn_core::unicode::append_utf8(part, chars[k]);
    // A run its glyph map cannot give back (Indic clusters of several
    // glyphs, reordered vowel signs) reads back from its own text;
    // right-to-left glyphs stand in visual order, which readers reverse
    // themselves, so they read back through the glyph map.
    std::string glyphs;
    if (glyph_run(glyphs, static_cast<std::size_t>(item.face), size, part, rtl) || rtl) {
      op += glyphs;
    } else {
      fmt::format_to(std::back_inserter(op), "/Span << /ActualText {} >> BDC\n{}EMC\n", pdf_text_string(part), glyphs);
    }
  }
  op += "ET";
  append(op);
}

bool Page::glyph_run(std::string& op, std::size_t face, float size, std::string_view text, bool rtl) {
  const std::vector<unicode_font::Glyph> glyphs = unicode_font::shape(face, text, rtl);
  // The text each cluster stands for, for the reader's copy of it.
  std::vector<std::uint32_t> starts;
  for (const unicode_font::Glyph& g : glyphs) starts.push_back(g.cluster);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  bool mapped = starts.size() == glyphs.size();
  std::map<std::uint16_t, std::string>& used = glyphs_[face];
  fmt::format_to(std::back_inserter(op), "/U{} {} Tf\n[", face, n(size));
  float pen = 0, at = 0, rise = 0;
  bool hex = false;  // a string of glyph codes is open
  const auto close_hex = [&] {
    if (hex) op += ')';
    hex = false;
  };
  std::uint32_t last_cluster = std::numeric_limits<std::uint32_t>::max();
  for (const unicode_font::Glyph& g : glyphs) {
    auto [it, fresh] = used.try_emplace(g.gid);
    if (g.cluster != last_cluster) {
      const auto next = std::upper_bound(starts.begin(), starts.end(), g.cluster);
      const std::size_t stop = std::min<std::size_t>(next == starts.end() ? text.size() : *next, text.size());
      const std::string_view cluster = text.substr(g.cluster, stop - g.cluster);
      // Readers reverse right-to-left text character by character, a
      // ligature's too (lam-alef): its characters are stored reversed.
      if (fresh || it->second.empty()) it->second = rtl ? reversed(cluster) : std::string(cluster);
      mapped = mapped && !rtl && it->second == cluster &&
               (last_cluster == std::numeric_limits<std::uint32_t>::max() || g.cluster > last_cluster);
      last_cluster = g.cluster;
    }
    const float y = g.y_offset * size / 1000;
    if (std::abs(y - rise) > 0.001f) {
      close_hex();
      fmt::format_to(std::back_inserter(op), "] TJ\n{} Ts\n[", n(y));
      rise = y;
    }
    const float target = pen + g.x_offset;
    if (std::abs(target - at) > 0.05f) {
      close_hex();
      op += n(at - target);
    }
    // Two bytes a glyph in a literal string, half the size of hex.
    if (!hex) op += '(';
    hex = true;
    for (const auto byte : {static_cast<char>(g.gid >> 8), static_cast<char>(g.gid & 0xFF)}) {
      if (byte == '(' || byte == ')' || byte == '\\') op += '\\';
      if (byte == '\r') {
        op += "\\r";
        continue;
      }
      op += byte;
    }
    at = target + unicode_font::glyph_width(face, g.gid);
    pen += g.advance;
  }
  close_hex();
  if (std::abs(pen - at) > 0.05f) op += n(at - pen);
  op += "] TJ\n";
  if (rise != 0) op += "0 Ts\n";
  return mapped;
}

void Page::text(float x, float y, float size, Font font, Rgb colour, std::string_view text) {
  text_rotated(x, y, size, font, colour, text, 0);
}

bool Page::add_link(float x, float y, float w, float h, std::variant<ToUri, ToPage> target) {
  if (!finite(x, y, w, h) || w <= 0 || h <= 0 || links_.size() >= kMaxLinks) return false;
  if (!finite(x + w, y + h)) return false;
  const float left = std::max(x, 0.0f), right = std::min(x + w, width_);
  const float top = std::max(y, 0.0f), bottom = std::min(y + h, height_);
  if (!(left < right) || !(top < bottom)) return false;
  links_.push_back({left, height_ - bottom, right, height_ - top, std::move(target)});
  return true;
}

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

void Page::link_page(float x, float y, float w, float h, std::size_t page, float dest_x, float dest_y) {
  if (!finite(dest_x, dest_y)) return;
  add_link(x, y, w, h, ToPage{page, dest_x, dest_y});
}

std::set<std::string> PdfDoc::missing_scripts() const {
  std::set<std::string> out;
  for (const Page& p : pages_) out.insert(p.missing_scripts_.begin(), p.missing_scripts_.end());
  return out;
}

Page& PdfDoc::add_page(float width, float height) {
  const auto clamp = [](float v, float fallback) { return finite(v) ? std::clamp(v, 3.0f, 14'400.0f) : fallback; };
  return pages_.emplace_back(clamp(width, 612), clamp(height, 792));
}

std::string PdfDoc::finish() && {
  if (pages_.empty()) add_page(612, 792);
  std::array<bool, kFontResources> used{};
  for (const Page& p : pages_)
    for (std::size_t f = 0; f < kFontResources; ++f) used[f] = used[f] || p.fonts_used_[f];

  std::vector<std::string> objects(4);  // objects[k] is object k; 0 unused
  const auto add = [&](std::string body) {
    objects.push_back(std::move(body));
    return objects.size() - 1;
  };
  std::string font_res;
  for (std::size_t f = 0; f < kFontResources; ++f) {
    if (!used[f]) continue;
    const Font font = static_cast<Font>(f);
    const std::size_t num = add(fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{}{} >>", font::base_name(font),
                                            font == Font::Symbol ? "" : " /Encoding /WinAnsiEncoding"));
    fmt::format_to(std::back_inserter(font_res), "/F{} {} 0 R ", f + 1, num);
  }
  std::map<std::size_t, std::map<std::uint16_t, std::string>> glyphs;
  for (Page& p : pages_) {
    for (auto& [face, map] : p.glyphs_) glyphs[face].merge(map);
    p.glyphs_.clear();
  }
  for (const auto& [face, map] : glyphs) {
    const std::size_t num = objects.size();
    for (std::string& body : embedded_font(face, map, num)) add(std::move(body));
    fmt::format_to(std::back_inserter(font_res), "/U{} {} 0 R ", face, num);
  }

  // Object numbers of the pages are needed by page links on earlier pages,
  // so the numbers are laid out first and the bodies filled after.
  struct Layout {
    std::vector<std::size_t> images, masks;
    std::size_t content = 0, page = 0;
    std::vector<std::size_t> links;
  };
  std::vector<Layout> layout(pages_.size());
  std::size_t next = objects.size();
  for (std::size_t pi = 0; pi < pages_.size(); ++pi) {
    const Page& p = pages_[pi];
    Layout& l = layout[pi];
    for (const ImageData& im : p.images_) {
      l.images.push_back(next++);
      l.masks.push_back(im.alpha ? next++ : 0);
    }
    l.content = next++;
    l.page = next++;
    for (const LinkAnnotation& link : p.links_) {
      const auto* to_page = std::get_if<ToPage>(&link.target);
      l.links.push_back(to_page && to_page->page >= pages_.size() ? 0 : next++);
    }
  }
  objects.resize(next);

  std::string kids;
  for (std::size_t pi = 0; pi < pages_.size(); ++pi) {
    Page& p = pages_[pi];
    const Layout& l = layout[pi];
    for (std::uint32_t d = 0; d < p.save_depth_; ++d) p.content_ += "Q\n";
    std::string xobjects;
    for (std::size_t k = 0; k < p.images_.size(); ++k) {
      const ImageData& im = p.images_[k];
      if (im.alpha) {
        const std::string data = run_length(*im.alpha);
        objects[l.masks[k]] = fmt::format(
            "<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceGray /BitsPerComponent 8 "
            "/Filter /RunLengthDecode /Length {} >>\nstream\n{}\nendstream",
            im.width, im.height, data.size(), data);
      }
      const std::string data = run_length(im.rgb);
      const std::string mask = im.alpha ? fmt::format(" /SMask {} 0 R", l.masks[k]) : std::string();
      objects[l.images[k]] = fmt::format(
          "<< /Type /XObject /Subtype /Image /Width {} /Height {} /ColorSpace /DeviceRGB /BitsPerComponent 8{} "
          "/Filter /RunLengthDecode /Length {} >>\nstream\n{}\nendstream",
          im.width, im.height, mask, data.size(), data);
      fmt::format_to(std::back_inserter(xobjects), "/Im{} {} 0 R ", k + 1, l.images[k]);
    }
    objects[l.content] = fmt::format("<< /Length {} >>\nstream\n{}endstream", p.content_.size(), p.content_);
    std::string annots;
    for (std::size_t k = 0; k < p.links_.size(); ++k) {
      if (!l.links[k]) continue;
      const LinkAnnotation& link = p.links_[k];
      std::string target;
      if (const auto* uri = std::get_if<ToUri>(&link.target)) {
        std::string escaped;
        for (unsigned char ch : uri->uri) {
          if (ch >= 0x80)
            fmt::format_to(std::back_inserter(escaped), "%{:02X}", ch);
          else
            escaped += static_cast<char>(ch);
        }
        target = fmt::format("/A << /S /URI /URI {} >>", pdf_string_in(escaped, false));
      } else {
        const auto& to = std::get<ToPage>(link.target);
        target = fmt::format("/Dest [{} 0 R /XYZ {} {} null]", layout[to.page].page, n(to.x),
                             n(pages_[to.page].height_ - to.y));
      }
      objects[l.links[k]] = fmt::format("<< /Type /Annot /Subtype /Link /Rect [{} {} {} {}] /Border [0 0 0] {} >>",
                                        n(link.left), n(link.bottom), n(link.right), n(link.top), target);
      fmt::format_to(std::back_inserter(annots), "{} 0 R ", l.links[k]);
    }
    objects[l.page] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << /ProcSet [/PDF /Text /ImageB /ImageC] "
        "/Font << {}>>{} >> /Contents {} 0 R{} >>",
        n(p.width_), n(p.height_), font_res, xobjects.empty() ? "" : fmt::format(" /XObject << {}>>", xobjects),
        l.content, annots.empty() ? "" : fmt::format(" /Annots [{}]", annots));
    if (pi) kids += ' ';
    fmt::format_to(std::back_inserter(kids), "{} 0 R", l.page);
    // The page's drawing is in its object now; free it as the file grows.
    std::string().swap(p.content_);
    p.images_.clear();
  }
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages_.size());
  objects[3] = fmt::format("<< /Producer {} /Creator {}", pdf_text_string("Quarn PDF"),
                           pdf_text_string(info_.creator.empty() ? "Quarn" : info_.creator));
  if (!info_.title.empty()) objects[3] += " /Title " + pdf_text_string(info_.title);
  if (!info_.author.empty()) objects[3] += " /Author " + pdf_text_string(info_.author);
  objects[3] += " >>";

  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets(objects.size());
  for (std::size_t k = 1; k < objects.size(); ++k) {
    offsets[k] = out.size();
    fmt::format_to(std::back_inserter(out), "{} 0 obj\n", k);
    out += objects[k];
    out += "\nendobj\n";
    std::string().swap(objects[k]);
  }
  const std::size_t xref = out.size();
  fmt::format_to(std::back_inserter(out), "xref\n0 {}\n0000000000 65535 f \n", objects.size());
  for (std::size_t k = 1; k < objects.size(); ++k) fmt::format_to(std::back_inserter(out), "{:010} 00000 n \n", offsets[k]);
  fmt::format_to(std::back_inserter(out), "trailer\n<< /Size {} /Root 1 0 R /Info 3 0 R >>\nstartxref\n{}\n%%EOF\n",
                 objects.size(), xref);
  return out;
}

}  // namespace quarn_pdf
