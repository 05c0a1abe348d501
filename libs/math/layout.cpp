/*
 * Turns TeX maths source into a flat list of positioned glyphs, rectangles and paths, measured in
 * ems. The public layout function checks and parses the source, then runs seq over the nodes; seq
 * calls node for each, and node goes back to seq for nested bodies, so boxes are built from the
 * inside out. A box has its origin on the baseline with y down, and put shifts a finished box into
 * its parent. Styles are copied and changed on the way down, while one Layout object counts items
 * for the whole equation. At the end y is moved to count from the top.
 */
#include "math/layout.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <utility>

#include "core/try.h"
#include "core/unicode.h"
#include "math/tex.h"

namespace quarn_math {
namespace {

namespace uc = quarn_core::unicode;
using tex::Class;
using tex::Kind;
using tex::Node;

// Font dimensions in ems of the current size.
constexpr float kAxis = 0.25f;  // the maths axis above the baseline
constexpr float kRule = 0.04f;  // fraction bars, radicals, over- and underlines
constexpr float kThin = 3.0f / 18, kMedium = 4.0f / 18, kThick = 5.0f / 18;

// Display, text, script and scriptscript style and their sizes.
constexpr float kLevelSize[] = {1.0f, 1.0f, 0.7f, 0.5f};

// Nested constructs get a changed copy, so a font, colour or size ends with the node that set it.
struct Style {
  int level = 0;
  float size = 1;  // the base size times a \large-like factor
  std::optional<Face> face;  // a font command's face; none: the default for the character
  // A view, so it must point at storage that outlives the style; font_style assigns string
  // literals.
  std::string_view alphabet;  // "mathbb" and kin
  bool text = false;          // text mode: upright, spaces count
  std::optional<Rgb> color;

  // Level and size multiply: \large (1.2) in script style gives 1.2 * 0.7 = 0.84.
  float em() const { return size * kLevelSize[level]; }
  Style at(int l) const {
    Style s = *this;
    // Clamping at 3 keeps kLevelSize in bounds however deep the fractions nest.
    s.level = std::min(l, 3);
    return s;
  }
  // Display and text both go to script (2); script and scriptscript go to 3.
  Style script() const { return at(level < 2 ? 2 : 3); }
  // A display fraction sets its parts in text style, still at 1.0; a fraction inside that one
  // drops to 0.7.
  Style fraction() const { return at(level + 1); }
  Style cramped_text() const { return at(std::max(level, 1)); }
};

struct Metrics {
  float width, height, depth;
};

// Approximate metrics of a character, in ems.
Metrics metrics(char32_t c) {
  if (c >= '0' && c <= '9') return {0.5f, 0.65f, 0};
  if (c >= 'a' && c <= 'z') {
    static constexpr std::string_view kTall = "bdfhklt", kDeep = "gjpqy", kWide = "mw", kNarrow = "ijlrt";
    const char a = static_cast<char>(c);
    // Width, height and depth are tested independently: 'j' is narrow and deep but not tall, so it
    // gets {0.32, 0.45, 0.2}.
    const float w = kWide.find(a) != std::string_view::npos     ? 0.75f
                    : kNarrow.find(a) != std::string_view::npos ? 0.32f
                                                                : 0.5f;
    return {w, kTall.find(a) != std::string_view::npos ? 0.7f : 0.45f,
            kDeep.find(a) != std::string_view::npos ? 0.2f : 0};
  }
  if (c >= 'A' && c <= 'Z') return {c == 'M' || c == 'W' ? 0.9f : c == 'I' || c == 'J' ? 0.4f : 0.72f, 0.69f, 0};
  if (c >= 0x3B1 && c <= 0x3C9) return {0.55f, c == 0x3B2 || c == 0x3B4 || c == 0x3B6 || c == 0x3B8 || c == 0x3BB ? 0.7f : 0.45f,
                                        c == 0x3B2 || c == 0x3B6 || c == 0x3BE || c == 0x3C1 || c == 0x3C6 ? 0.2f : 0};
  if (c >= 0x391 && c <= 0x3A9) return {0.72f, 0.69f, 0};
  switch (c) {
    case '(': case ')': case '[': case ']': case '{': case '}': case '|': case 0x27E8: case 0x27E9:
    case 0x2308: case 0x2309: case 0x230A: case 0x230B: case 0x2016: return {0.39f, 0.75f, 0.25f};
    case '+': case 0x2212: case '=': case '<': case '>': case 0xB1: case 0xD7: case 0xF7: case 0x2264: case 0x2265:
    case 0x2260: case 0x2248: case 0x2261: case 0x2192: case 0x2190: case 0x21D2: return {0.78f, 0.58f, 0.08f};
    case ',': case ';': return {0.28f, 0.1f, 0.19f};
    case '.': return {0.28f, 0.1f, 0};
    case ':': case '!': case '\'': case 0x2032: return {0.28f, 0.7f, 0};
    case '/': return {0.5f, 0.75f, 0.25f};
    case ' ': return {0.25f, 0, 0};
    case 0x2211: case 0x220F: case 0x2210: case 0x22C3: case 0x22C2: return {1.0f, 0.75f, 0.25f};
    case 0x222B: case 0x222C: case 0x222D: case 0x222E: return {0.56f, 0.8f, 0.3f};
    case 0x221A: return {0.83f, 0.8f, 0.2f};
    case 0x221E: return {1.0f, 0.45f, 0};
    default: break;
  }
  // With zero width a mark does not move the place where chars puts the next character.
  if (uc::is_grapheme_extend(c)) return {0, 0.7f, 0};  // combining marks
  return {0.5f, 0.7f, 0};  // what the font does not list
}

// Inter-atom spaces: 0 none, 1 thin, 2 medium, 3 thick; negative: only in
// display and text style.
constexpr int kSpacing[8][8] = {
    // Ord Op  Bin Rel Open Close Punct Inner
    {0, 1, -2, -3, 0, 0, 0, -1},      // Ord
    {1, 1, 0, -3, 0, 0, 0, -1},       // Op
    {-2, -2, 0, 0, -2, 0, 0, -2},     // Bin
    {-3, -3, 0, 0, -3, 0, 0, -3},     // Rel
    {0, 0, 0, 0, 0, 0, 0, 0},         // Open
    {0, 1, -2, -3, 0, 0, 0, -1},      // Close
    {-1, -1, 0, -1, -1, -1, -1, -1},  // Punct
    {-1, 1, -2, -3, -1, 0, -1, -1},   // Inner
};

// The left atom picks the row and the right atom the column, so the order of Class's enumerators
// must match the table. Ord before Rel gives -3: 5/18 em in display and text style, nothing in the
// smaller ones. Ord before Op gives 1, which is kept at every level.
float space_between(Class a, Class b, const Style& st) {
  const int s = kSpacing[static_cast<int>(a)][static_cast<int>(b)];
  if (s == 0 || (s < 0 && st.level > 1)) return 0;
  const int k = s < 0 ? -s : s;
  return (k == 1 ? kThin : k == 2 ? kMedium : kThick) * st.em();
}

// A laid-out piece: extents from its origin on the baseline, y down.
struct Box {
  // Depth is a positive distance below the baseline.
  float width = 0, height = 0, depth = 0;
  std::vector<Item> items;
};

struct Layout {
  std::size_t count = 0;
  // Stays set once raised: the walk goes on without adding items, and the public layout function
  // turns the flag into an error.
  bool too_large = false;

  // The call itself counts, so it must be made once per item, just before adding it. Item number
  // kMaxItems still fits; the next one raises the flag.
  bool room() {
    if (++count > kMaxItems) too_large = true;
    return !too_large;
  }
  // Places `b` into `into` with its origin at (dx, dy) (dy down).
  void put(Box& into, Box&& b, float dx, float dy) {
    for (Item& it : b.items) {
      // A path moves by its origin alone, since its commands are relative to that origin.
      std::visit([&](auto& i) { i.x += dx, i.y += dy; }, it);
      into.items.push_back(std::move(it));
    }
    // A negative dy raises the box: height 0.45 placed at dy -0.38 reaches 0.83 above the parent's
    // baseline. The parent's extents can grow here but not shrink.
    into.height = std::max(into.height, b.height - dy);
    into.depth = std::max(into.depth, b.depth + dy);
    into.width = std::max(into.width, dx + b.width);
  }
  void glyph(Box& b, char32_t c, const Style& st, float x, float y, std::optional<char32_t> fallback = std::nullopt,
             std::optional<GlyphFace> face = std::nullopt, float scale = 1) {
    // Styled letters are not in the metrics table, so the plain letter kept as the fallback
    // supplies the measurements.
    const Metrics m = metrics(fallback.value_or(c));
    const float size = st.em() * scale;
    if (room())
      b.items.push_back(item::Glyph{c, fallback, st.color, x, y, size, m.width * size, m.height * size, m.depth * size,
                                    face.value_or(GlyphFace{st.face.value_or(Face::Regular), 0})});
    // The extents grow even if the item was dropped for lack of room.
    b.width = std::max(b.width, x + m.width * size);
    b.height = std::max(b.height, m.height * size - y);
    b.depth = std::max(b.depth, m.depth * size + y);
  }
  // Does not touch the box's extents; a caller that needs room for the rule has to set them
  // itself.
  void rect(Box& b, const Style& st, float x, float top, float w, float h) {
    if (room()) b.items.push_back(item::Rect{st.color, x, top, w, h});
  }

  // A run of characters in the style: letters italic in maths, styled
  // letters of an alphabet.
  Box chars(std::string_view text, const Style& st) {
    Box b;
    for (std::size_t i = 0; i < text.size();) {
      // decode moves i past the character it read, which is why the loop has no step of its own.
      char32_t c = uc::decode(text, i);
      std::optional<char32_t> fallback;
      // The exchange puts the styled letter in c and keeps the plain one as fallback. Characters
      // the alphabet lacks, such as digits, stay as they are.
      if (!st.alphabet.empty())
        if (auto styled = alphabet_letter(st.alphabet, c)) fallback = std::exchange(c, *styled);
      Style s = st;
      // A face set by a font command wins over this default. A letter that has a fallback already
      // gets its shape from the alphabet, so it is not made italic as well.
      if (!s.face) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= 0x3B1 && c <= 0x3C9);
        s.face = !st.text && letter && !fallback ? Face::Italic : Face::Regular;
      }
      glyph(b, c, s, b.width, 0, fallback);
    }
    return b;
  }

  // Sets the nodes side by side on one baseline; prev is the class of the last atom that was not
  // explicit space.
  Box seq(std::span<const Node> nodes, const Style& st) {
    Box out;
    std::optional<Class> prev;
    for (const Node& n : nodes) {
      Class cls = n.cls;
      // node may replace cls, as when a fraction becomes Inner, so the class is tested only after
      // this call.
      Box b = node(n, st, cls);
      // Explicit space leaves prev alone, so the atoms around it still get the gap their classes
      // ask for on top of it.
      if (n.kind == Kind::Spacing || n.kind == Kind::Kern) {
        put(out, std::move(b), out.width, 0);
        continue;
      }
      // A binary operator with nothing to bind on its left is ordinary.
      if (cls == Class::Bin && (!prev || *prev == Class::Bin || *prev == Class::Op || *prev == Class::Rel ||
                                *prev == Class::Open || *prev == Class::Punct))
        cls = Class::Ord;
      // With a minus of class Bin, a-b gets 4/18 em on both sides of it. In a=-b the minus follows
      // a Rel and has just become Ord, so it gets 5/18 em before it and nothing after.
      const float gap = prev && !st.text ? space_between(*prev, cls, st) : 0;
      put(out, std::move(b), out.width + gap, 0);
      prev = cls;
    }
    return out;
  }

  // cls comes in as the node's own class and goes out as the class to use for spacing.
  Box node(const Node& n, const Style& st, Class& cls);
  Box scripts(const Node& n, const Style& st, Class& cls);
  Box fraction(const Node& n, const Style& st);
  Box radical(const Node& n, const Style& st);
  Box delimited(std::string_view left, Box body, std::string_view right, const Style& st);
  Box delimiter(std::string_view d, float extent, const Style& st);
  Box array(const Node& n, const Style& st);
  Box op(const Node& n, const Style& st);
  Box enclose(const Node& n, Box body, const Style& st);
};

// A delimiter's character (none for "."; the text itself when unknown).
std::u32string delimiter_char(std::string_view d) {
  if (d == "." || d.empty()) return {};
  // Bare angle brackets draw as the angle delimiters; named ones come from the symbol table.
  if (d == "<") return std::u32string(1, 0x27E8);
  if (d == ">") return std::u32string(1, 0x27E9);
  std::u32string out;
  // A name the symbol table lacks is drawn as its own text, so the result can hold several
  // characters.
  const std::string text = tex::symbol(d, tex::Mode::Math).value_or(std::string(d));
  for (std::size_t i = 0; i < text.size();) out.push_back(uc::decode(text, i));
  return out;
}

Box Layout::delimiter(std::string_view d, float extent, const Style& st) {
  Box b;
  const std::u32string chars = delimiter_char(d);
  if (chars.empty()) {
    b.width = 0.12f * st.em();  // \nulldelimiterspace
    return b;
  }
  // Grown to cover the extent about the axis, in the big-delimiter faces.
  const float scale = std::clamp(extent / st.em(), 1.0f, kMaxExtent);
  // A scale of 2.0 lies between 1.8 and 2.4 and picks size 2; below 1.2 the regular face is kept.
  const std::uint8_t n = scale < 1.2f ? 0 : scale < 1.8f ? 1 : scale < 2.4f ? 2 : scale < 3.0f ? 3 : 4;
  const Metrics m = metrics(chars[0]);
  // The glyph's centre above its own baseline, after scaling. For '(' at scale 2 it is (0.75 -
  // 0.25) / 2 * 2 = 0.5 em, so the glyph is moved down 0.25 em to bring its centre to the axis.
  const float mid = (m.height - m.depth) / 2 * st.em() * scale;
  for (char32_t c : chars)
    glyph(b, c, st, b.width, -(kAxis * st.em() - mid), std::nullopt,
          n ? GlyphFace{Face::Size, n} : GlyphFace{Face::Regular, 0}, scale);
  return b;
}

Box Layout::delimited(std::string_view left, Box body, std::string_view right, const Style& st) {
  const float axis = kAxis * st.em();
  // Twice the larger reach from the axis, because delimiters are centred there and must cover the
  // farther side. At 1 em a body of height 1.25 and depth 0.35 reaches 1.0 up and 0.6 down, so the
  // extent is 2.0.
  const float extent = 2 * std::max(body.height - axis, body.depth + axis);
  Box out = delimiter(left, extent, st);
  put(out, std::move(body), out.width, 0);
  put(out, delimiter(right, extent, st), out.width, 0);
  return out;
}

Box Layout::scripts(const Node& n, const Style& st, Class& cls) {
  Box base;
  // Without a base the scripts attach to an empty box and cls stays as the caller gave it.
  const Node* b = n.base.empty() ? nullptr : &n.base.front();
  if (b) {
    // The scripted atom takes its base's class, so it is spaced as the base would be; node may
    // still change it.
    cls = b->cls;
    // Limits of a big operator in display style go above and below.
    if ((b->kind == Kind::Op || b->kind == Kind::OperatorName) && b->limits && st.level == 0) {
      Box core = node(*b, st, cls);
      Box sup = n.has_sup ? seq(n.sup, st.script()) : Box{};
      Box sub = n.has_sub ? seq(n.sub, st.script()) : Box{};
      const float w = std::max({core.width, sup.width, sub.width});
      const float gap = 0.15f * st.em();
      Box out;
      // The gap is measured to the nearest edge of each limit, hence the upper one's depth and the
      // lower one's height.
      const float up = core.height + gap + sup.depth, down = core.depth + gap + sub.height;
      const float core_w = core.width, sup_w = sup.width, sub_w = sub.width;
      put(out, std::move(core), (w - core_w) / 2, 0);
      if (n.has_sup) put(out, std::move(sup), (w - sup_w) / 2, -up);
      if (n.has_sub) put(out, std::move(sub), (w - sub_w) / 2, down);
      out.width = w;
      return out;
    }
    base = node(*b, st, cls);
  }
  const Style s = st.script();
  const float em = st.em();
  Box sup = n.has_sup ? seq(n.sup, s) : Box{};
  Box sub = n.has_sub ? seq(n.sub, s) : Box{};
  // The superscript's baseline sits 0.2 em below the base's top, but at least 0.38 em up. Over an
  // x at 1 em this is max(0.45 - 0.2, 0.38) = 0.38.
  float up = std::max(base.height - 0.2f * em, 0.38f * em);
  // Keeps the bottom of a deep superscript at least 0.1 em above the baseline.
  up = std::max(up, sup.depth + 0.1f * em);
  float down = std::max(base.depth + 0.1f * em, (n.has_sup ? 0.25f : 0.15f) * em);
  // Keeps the top of a tall subscript no more than 0.35 em above the baseline.
  down = std::max(down, sub.height - 0.35f * em);
  if (n.has_sup && n.has_sub) {
    // The space between the two scripts, negative when they overlap. At 1 em, with up 0.38,
    // superscript depth 0.14, subscript height 0.7 and down 0.35, it is 0.24 - 0.35 = -0.11; up
    // then grows by 0.27 to 0.65, which leaves exactly 0.16. Only the superscript moves.
    const float clearance = (up - sup.depth) - (sub.height - down);
    if (clearance < 0.16f * em) up += 0.16f * em - clearance;
  }
  // Read before the first script widens the box, so that both scripts start at the base's right
  // edge.
  const float x = base.width;
  Box out = std::move(base);
  if (n.has_sup) put(out, std::move(sup), x, -up);
  if (n.has_sub) put(out, std::move(sub), x, down);
  out.width += 0.05f * em;  // \scriptspace
  return out;
}

Box Layout::fraction(const Node& n, const Style& st) {
  const Style inner = st.fraction();
  // The node keeps the numerator in base and the denominator in sup.
  Box num = seq(n.base, inner), den = seq(n.sup, inner);
  const float em = st.em(), axis = kAxis * em, rule = kRule * em;
  const float gap = (st.level == 0 ? 3 : 1) * rule;
  const float w = std::max(num.width, den.width) + 0.24f * em;
  // Distances of the two baselines from the fraction's own. In display style at 1 em the rule is
  // 0.04 and the gap 0.12: a numerator without depth rises 0.25 + 0.02 + 0.12 = 0.39, and a
  // denominator 0.65 high drops 0.65 + 0.12 + 0.02 - 0.25 = 0.54.
  const float up = axis + rule / 2 + gap + num.depth, down = -(axis - rule / 2 - gap - den.height);
  Box out;
  const float num_w = num.width, den_w = den.width;
  put(out, std::move(num), (w - num_w) / 2, -up);
  put(out, std::move(den), (w - den_w) / 2, down);
  // Starting half a rule above the axis centres the bar on it. Without a bar the parts keep the
  // same distance.
  if (n.bar) rect(out, st, 0, -(axis + rule / 2), w, rule);
  out.width = w;
  // With a delimiter on one side only, the empty side becomes a null delimiter and still takes its
  // small width.
  if (n.left.empty() && n.right.empty()) return out;
  return delimited(n.left, std::move(out), n.right, st);
}

Box Layout::radical(const Node& n, const Style& st) {
  Box body = seq(n.body, st);
  const float em = st.em(), rule = kRule * em, clear = 0.12f * em;
  const float total = body.height + body.depth + clear + rule;
  const float scale = std::clamp(total / em, 1.0f, kMaxExtent);
  Box out;
  if (n.has_sub) {
    // The root's index is kept in sub and set at the smallest level, whatever the current style.
    Box index = seq(n.sub, st.at(3));
    const float iw = index.width;
    put(out, std::move(index), 0, -(0.6f * total - body.depth));
    out.width = std::max(out.width, iw - 0.3f * em * scale);
  }
  const float x = out.width;
  // The sign's top meets the bar over the body.
  const Metrics m = metrics(0x221A);
  const float top = body.height + clear + rule;
  // The glyph's top is its scaled height above its baseline, so this y brings it to -top. A body
  // 0.45 high without depth, at 1 em, gives top 0.61, scale 1 and y 0.8 - 0.61 = 0.19.
  glyph(out, 0x221A, st, x, m.height * em * scale - top, std::nullopt, GlyphFace{Face::Regular, 0}, scale);
  const float bx = out.width;
  const float bw = body.width;
  put(out, std::move(body), bx, 0);
  rect(out, st, bx, -top, bw, rule);
  out.height = std::max(out.height, top);
  return out;
}

Box Layout::op(const Node& n, const Style& st) {
  if (n.symbol) {
    const std::string ch = tex::symbol(n.text, tex::Mode::Math).value_or(n.text);
    Box b;
    std::size_t i = 0;
    // Only the first character is drawn, as a symbol operator is a single glyph.
    const char32_t c = uc::decode(ch, i);
    // Big operators are larger in display style, centred on the axis.
    const float scale = st.level == 0 ? 1.4f : 1.0f;
    const Metrics m = metrics(c);
    // For a sum sign in display style at 1 em this is (0.75 - 0.25) / 2 * 1.4 - 0.25 = 0.1, a move
    // downwards.
    const float shift = (m.height - m.depth) / 2 * st.em() * scale - kAxis * st.em();
    Style s = st;
    s.face = Face::Regular;
    glyph(b, c, s, 0, shift, std::nullopt, st.level == 0 ? GlyphFace{Face::Size, 2} : GlyphFace{Face::Size, 1},
          scale);
    return b;
  }
  Style s = st;
  // An explicit face keeps chars from making the letters of the name italic.
  s.face = Face::Regular;
  s.text = true;
  return chars(std::string_view(n.text).substr(n.text.starts_with('\\') ? 1 : 0), s);
}

Box Layout::array(const Node& n, const Style& st) {
  const Style cell = st.cramped_text();
  std::size_t cols = 0;
  // Rows may differ in length; a short row leaves its last columns empty.
  for (const auto& row : n.rows) cols = std::max(cols, row.size());
  std::vector<std::vector<Box>> boxes;
  std::vector<float> widths(cols, 0.0f);
  // All cells are laid out before any is placed, because a column's width is known only after its
  // last row.
  for (const auto& row : n.rows) {
    auto& r = boxes.emplace_back();
    for (std::size_t c = 0; c < row.size(); ++c) {
      r.push_back(seq(row[c], cell));
      widths[c] = std::max(widths[c], r.back().width);
    }
  }
  const float em = st.em(), gap = em, strut_h = 0.7f * em, strut_d = 0.3f * em, lead = 0.2f * em;
  Box out;
  float y = 0;  // baseline of the current row, from the top row's
  float first_height = 0;
  for (std::size_t r = 0; r < boxes.size(); ++r) {
    // The struts give an empty or low row the size of a normal line, which keeps the baselines
    // evenly spaced.
    float h = strut_h, d = strut_d;
    for (const Box& b : boxes[r]) h = std::max(h, b.height), d = std::max(d, b.depth);
    // y is the row's baseline from here until its depth is added below, then the row's bottom. Two
    // strut rows at 1 em take it from 0 to 0.3, to 0.3 + 0.7 + 0.2 = 1.2, and to 1.5.
    if (r == 0)
      first_height = h;
    else
      y += h + lead;
    float x = 0;
    for (std::size_t c = 0; c < boxes[r].size(); ++c) {
      const float bw = boxes[r][c].width;
      put(out, std::move(boxes[r][c]), x + (widths[c] - bw) / 2, y);
      x += widths[c] + gap;
    }
    y += d;
  }
  float total_w = 0;
  for (std::size_t c = 0; c < cols; ++c) total_w += widths[c] + (c ? gap : 0);
  // Centred on the axis.
  const float total = first_height + y;
  Box centred;
  // For those two rows the total is 0.7 + 1.5 = 2.2, and the shift is -(1.1 + 0.25) + 0.7 = -0.65.
  // The block then reaches 1.35 up and 0.85 down, which is 1.1 either way from the axis.
  put(centred, std::move(out), 0, -(total / 2 + kAxis * em) + first_height);
  centred.width = total_w;
  centred.height = std::max(centred.height, total / 2 + kAxis * em);
  centred.depth = std::max(centred.depth, total / 2 - kAxis * em);
  return centred;
}

Box Layout::enclose(const Node& n, Box body, const Style& st) {
  const float em = st.em(), rule = kRule * em, pad = n.text == "\\sout" ? 0 : 0.15f * em;
  Box out;
  const float w = body.width, h = body.height, d = body.depth;
  put(out, std::move(body), pad, 0);
  out.width = w + 2 * pad;
  const float top = -(h + pad), bottom = d + pad;
  if (n.text == "\\boxed" || n.text == "\\fbox") {
    // All four rules lie inside the padded box, so its extents are the frame's outer edges.
    rect(out, st, 0, top, out.width, rule);
    rect(out, st, 0, bottom - rule, out.width, rule);
    rect(out, st, 0, top, rule, bottom - top);
    rect(out, st, out.width - rule, top, rule, bottom - top);
    out.height = std::max(out.height, h + pad);
    out.depth = std::max(out.depth, d + pad);
  } else if (n.text == "\\sout") {
    rect(out, st, 0, -(kAxis * em + rule / 2), out.width, rule);
  } else {
    // \cancel and kin: strokes across.
    const bool forward = n.text != "\\bcancel", back = n.text != "\\cancel";
    if (forward && room())
      out.items.push_back(item::Path{{path::MoveTo{0, bottom}, path::LineTo{out.width, top}}, st.color, 0, 0, false});
    if (back && room())
      out.items.push_back(item::Path{{path::MoveTo{0, top}, path::LineTo{out.width, bottom}}, st.color, 0, 0, false});
  }
  return out;
}

std::optional<Rgb> parse_color(std::string_view text) {
  text = uc::trim(text);
  static constexpr std::pair<std::string_view, Rgb> kNamed[] = {
      {"black", {0, 0, 0}},       {"white", {255, 255, 255}}, {"red", {255, 0, 0}},     {"green", {0, 128, 0}},
      {"blue", {0, 0, 255}},      {"cyan", {0, 255, 255}},    {"magenta", {255, 0, 255}}, {"yellow", {255, 255, 0}},
      {"gray", {128, 128, 128}},  {"grey", {128, 128, 128}},  {"orange", {255, 165, 0}}, {"purple", {128, 0, 128}},
      {"brown", {165, 42, 42}},   {"pink", {255, 192, 203}},  {"lime", {0, 255, 0}},    {"teal", {0, 128, 128}},
      {"olive", {128, 128, 0}},   {"violet", {238, 130, 238}}};
  const std::string lower = uc::ascii_lower(text);
  for (const auto& [name, rgb] : kNamed)
    if (lower == name) return rgb;
  // Lower-casing keeps the first character in place, so a test on lower holds for text too. The
  // mark is optional.
  if (lower.starts_with('#')) text.remove_prefix(1);
  if (text.size() != 6) return std::nullopt;
  Rgb out{};
  for (std::size_t k = 0; k < 3; ++k) {
    unsigned v = 0;
    for (std::size_t j = 0; j < 2; ++j) {
      const char c = text[2 * k + j];
      const int d = quarn_core::unicode::hex_digit_value(c);
      if (d < 0) return std::nullopt;
      // Two digits make one channel: in #FFA500 the pair A5 is 10 * 16 + 5 = 165, and the whole
      // gives {255, 165, 0}, the same as orange.
      v = v * 16 + static_cast<unsigned>(d);
    }
    out[k] = static_cast<std::uint8_t>(v);
  }
  return out;
}

// The accent drawn over a base, as a spacing character.
std::optional<char32_t> accent_char(std::string_view a) {
  static constexpr std::pair<std::string_view, char32_t> kAccents[] = {
      {"\\hat", 0x2C6},  {"\\widehat", 0x2C6}, {"\\check", 0x2C7}, {"\\widecheck", 0x2C7}, {"\\tilde", 0x2DC},
      {"\\widetilde", 0x2DC}, {"\\acute", 0xB4}, {"\\grave", 0x60}, {"\\dot", 0x2D9}, {"\\ddot", 0xA8},
      {"\\breve", 0x2D8}, {"\\bar", 0xAF}, {"\\mathring", 0x2DA}, {"\\vec", 0x2192}, {"\\overrightarrow", 0x2192},
      {"\\overleftarrow", 0x2190}};
  for (const auto& [name, c] : kAccents)
    if (a == name) return c;
  return std::nullopt;
}

// Changes either the face or the alphabet; an unknown name leaves the style as it came.
void font_style(std::string_view font, Style& s) {
  while (font.starts_with('\\')) font.remove_prefix(1);
  if (font == "mathbf" || font == "bf" || font == "textbf") s.face = Face::Bold;
  else if (font == "boldsymbol" || font == "bm") s.face = Face::BoldItalic;
  else if (font == "mathit" || font == "it" || font == "textit" || font == "mathnormal") s.face = Face::Italic;
  else if (font == "mathrm" || font == "rm" || font == "textrm" || font == "textnormal" || font == "textup") s.face = Face::Regular;
  else if (font == "mathsf" || font == "sf" || font == "textsf") s.face = Face::Sans;
  else if (font == "mathtt" || font == "tt" || font == "texttt") s.face = Face::Mono;
  else if (font == "mathbb" || font == "Bbb") s.alphabet = "mathbb";
  else if (font == "mathcal" || font == "mathscr") s.alphabet = "mathcal";
  else if (font == "mathfrak") s.alphabet = "mathfrak";
}

float sizing(std::string_view command) {
  static constexpr std::pair<std::string_view, float> kSizes[] = {
      {"\\tiny", 0.5f},  {"\\scriptsize", 0.7f}, {"\\footnotesize", 0.8f}, {"\\small", 0.9f}, {"\\normalsize", 1.0f},
      {"\\large", 1.2f}, {"\\Large", 1.44f},     {"\\LARGE", 1.728f},      {"\\huge", 2.074f}, {"\\Huge", 2.488f}};
  for (const auto& [name, f] : kSizes)
    if (command == name) return f;
  return 1;
}

float spacing(std::string_view t) {
  if (t == "\\," || t == "\\thinspace") return kThin;
  if (t == "\\:" || t == "\\>" || t == "\\medspace") return kMedium;
  if (t == "\\;" || t == "\\thickspace") return kThick;
  if (t == "\\quad") return 1;
  if (t == "\\qquad") return 2;
  if (t == "\\enspace") return 0.5f;
  return 0.25f;  // a word space: "\ ", "~", \space
}

// A command not listed here, \mathord for one, gives Ord.
Class class_of(std::string_view command) {
  if (command == "\\mathbin") return Class::Bin;
  if (command == "\\mathrel") return Class::Rel;
  if (command == "\\mathop") return Class::Op;
  if (command == "\\mathopen") return Class::Open;
  if (command == "\\mathclose") return Class::Close;
  if (command == "\\mathpunct") return Class::Punct;
  if (command == "\\mathinner") return Class::Inner;
  return Class::Ord;
}

Box Layout::node(const Node& n, const Style& st, Class& cls) {
  switch (n.kind) {
    case Kind::Symbol: {
      Style s = st;
      // Either the surrounding style or the symbol's own mode is enough to keep its letters
      // upright.
      s.text = st.text || n.mode == tex::Mode::Text;
      // A command the table lacks is drawn as its name without the backslash.
      const std::string text = tex::symbol(n.text, n.mode).value_or(n.text.starts_with('\\') ? n.text.substr(1) : n.text);
      return chars(text, s);
    }
    case Kind::Spacing: {
      Box b;
      b.width = spacing(n.text) * st.em();
      return b;
    }
    case Kind::Kern: return {};
    case Kind::Group: cls = Class::Ord; return seq(n.body, st);
    case Kind::Styling: {
      // An absolute level, not a step from the current one: \displaystyle inside a fraction goes
      // back to level 0.
      const int level = n.text == "\\displaystyle" ? 0 : n.text == "\\textstyle" ? 1 : n.text == "\\scriptstyle" ? 2 : 3;
      return seq(n.body, st.at(level));
    }
    case Kind::Sizing: {
      Style s = st;
      s.size = st.size * sizing(n.text);
      return seq(n.body, s);
    }
    case Kind::Scripts: return scripts(n, st, cls);
    case Kind::Frac: cls = Class::Inner; return fraction(n, st);
    case Kind::Sqrt: cls = Class::Ord; return radical(n, st);
    case Kind::Accent: {
      Box base = n.base.empty() ? Box{} : node(n.base.front(), st, cls);
      cls = Class::Ord;
      const auto ch = accent_char(n.text);
      if (!ch) return base;
      Box out;
      const Metrics m = metrics(*ch);
      const float bw = base.width, bh = base.height;
      put(out, std::move(base), 0, 0);
      Style s = st;
      s.face = Face::Regular;
      // A mark wider than its base starts at 0 instead of sticking out to the left.
      const float x = std::max(0.0f, (bw - m.width * st.em()) / 2);
      // The mark is left on the baseline for a base 0.45 em high, such as x; over an h of 0.7 em
      // it rises by 0.25 em.
      glyph(out, *ch, s, x, -(bh - 0.45f * st.em()));
      out.width = std::max(out.width, bw);
      return out;
    }
    case Kind::Op: cls = Class::Op; return op(n, st);
    case Kind::OperatorName: {
      cls = Class::Op;
      Style s = st;
      s.face = Face::Regular;
      return seq(n.body, s);
    }
    case Kind::Font: {
      Style s = st;
      font_style(n.text, s);
      if (n.base.empty()) return {};
      return node(n.base.front(), s, cls);
    }
    case Kind::Text: {
      Style s = st;
      s.text = true;
      s.face = Face::Regular;
      // Has to follow the Regular default above, which would otherwise undo a bold or italic text
      // command.
      if (!n.text.empty()) font_style(n.text, s);
      cls = Class::Ord;
      return seq(n.body, s);
    }
    case Kind::Color: {
      Style s = st;
      s.color = parse_color(n.text);
      // Explicit black is stored as no colour, the same as text that does not parse.
      if (s.color == Rgb{0, 0, 0}) s.color.reset();
      return seq(n.body, s);
    }
    case Kind::SizedDelim: cls = Class::Ord; return delimiter(n.text, 1.2f * st.em(), st);
    case Kind::Middle: cls = Class::Rel; return delimiter(n.text, st.em(), st);
    case Kind::LeftRight: cls = Class::Inner; return delimited(n.left, seq(n.body, st), n.right, st);
    case Kind::Overline:
    case Kind::Underline: {
      Box body = seq(n.body, st);
      const float em = st.em(), rule = kRule * em, gap = 3 * rule;
      const float w = body.width, h = body.height, d = body.depth;
      Box out;
      put(out, std::move(body), 0, 0);
      if (n.kind == Kind::Overline) {
        rect(out, st, 0, -(h + gap + rule), w, rule);
        // One more rule's thickness is kept clear above the line. At 1 em, over a body 0.45 high,
        // the line's top is at 0.45 + 0.12 + 0.04 = 0.61 and the height becomes 0.65.
        out.height = std::max(out.height, h + gap + 2 * rule);
      } else {
        rect(out, st, 0, d + gap, w, rule);
        out.depth = std::max(out.depth, d + gap + 2 * rule);
      }
      return out;
    }
    case Kind::Phantom: {
      Box body = seq(n.body, st);
      // The extents stay, leaving a gap of the body's size. The cleared items still count towards
      // the limit.
      body.items.clear();
      return body;
    }
    case Kind::ClassChange: cls = class_of(n.text); return seq(n.body, st);
    case Kind::Array: cls = Class::Inner; return array(n, st);
    case Kind::Brace: {
      Box base = n.base.empty() ? Box{} : node(n.base.front(), st, cls);
      cls = Class::Ord;
      const float em = st.em(), w = base.width, h = base.height, d = base.depth, rise = 0.2f * em;
      Box out;
      put(out, std::move(base), 0, 0);
      // A brace drawn as one stroke: out from the ends, to a point midway.
      const float y0 = n.over ? -(h + 0.1f * em) : d + 0.1f * em;
      const float dir = n.over ? -1.0f : 1.0f;
      if (room())
        out.items.push_back(item::Path{{path::MoveTo{0, 0}, path::QuadTo{0, dir * rise / 2, w / 4, dir * rise / 2},
                                        path::QuadTo{w / 2, dir * rise / 2, w / 2, dir * rise},
                                        path::QuadTo{w / 2, dir * rise / 2, 3 * w / 4, dir * rise / 2},
                                        path::QuadTo{w, dir * rise / 2, w, 0}},
                                       st.color, 0, y0, false});
      if (n.over)
        out.height = std::max(out.height, h + 0.1f * em + rise);
      else
        out.depth = std::max(out.depth, d + 0.1f * em + rise);
      return out;
    }
    case Kind::Enclose: return enclose(n, seq(n.body, st), st);
    case Kind::Other: return {};
  }
  return {};
}

// NaN and infinities fail as well, and the limit holds in both directions.
bool in_range(float v) { return std::isfinite(v) && std::abs(v) <= kMaxExtent; }

bool item_in_range(const Item& it) {
  return std::visit(
      [](const auto& i) {
        using T = std::decay_t<decltype(i)>;
        if (!in_range(i.x) || !in_range(i.y)) return false;
        if constexpr (std::is_same_v<T, item::Glyph>) {
          return in_range(i.size) && in_range(i.width) && in_range(i.height) && in_range(i.depth);
        } else if constexpr (std::is_same_v<T, item::Rect>) {
          return in_range(i.width) && in_range(i.height);
        } else {
          // Control points are tested along with end points, since either can carry a value out of
          // range.
          for (const PathCmd& c : i.cmds) {
            const bool ok = std::visit(
                [](const auto& p) {
                  using P = std::decay_t<decltype(p)>;
                  if constexpr (std::is_same_v<P, path::MoveTo> || std::is_same_v<P, path::LineTo>)
                    return in_range(p.x) && in_range(p.y);
                  else if constexpr (std::is_same_v<P, path::QuadTo>)
                    return in_range(p.x1) && in_range(p.y1) && in_range(p.x) && in_range(p.y);
                  else if constexpr (std::is_same_v<P, path::CubicTo>)
                    return in_range(p.x1) && in_range(p.y1) && in_range(p.x2) && in_range(p.y2) && in_range(p.x) &&
                           in_range(p.y);
                  else
                    return true;
                },
                c);
            if (!ok) return false;
          }
          return true;
        }
      },
      it);
}

}  // namespace

std::optional<char32_t> alphabet_letter(std::string_view alphabet, char32_t c) {
  const bool upper = c >= 'A' && c <= 'Z', lower = c >= 'a' && c <= 'z';
  if (!upper && !lower) return std::nullopt;
  const char letter = static_cast<char>(c);
  const char32_t index = upper ? c - 'A' : c - 'a';
  // The Letterlike Symbols that stand in for the reserved code points.
  const auto pick = [&](std::u32string_view letters, std::u32string_view replacements,
                        char32_t base) -> std::optional<char32_t> {
    // The two strings pair up by position, so they must match in length and order. In mathbb, 'C'
    // is listed and becomes ℂ, while 'A' is not and gives 0x1D538 + 0.
    for (std::size_t k = 0; k < letters.size(); ++k)
      if (letters[k] == static_cast<char32_t>(letter)) return replacements[k];
    return base + index;
  };
  if (alphabet == "mathbb") {
    if (upper) return pick(U"CHNPQRZ", U"ℂℍℕℙℚℝℤ", 0x1D538);
    if (c == 'k') return 0x1D55C;
    return std::nullopt;
  }
  if (alphabet == "mathcal" || alphabet == "mathscr")
    return upper ? pick(U"BEFHILMR", U"ℬℰℱℋℐℒℳℛ", 0x1D49C) : pick(U"ego", U"ℯℊℴ", 0x1D4B6);
  // The lower-case row has no replacements, so the index is added directly: 'c' gives 0x1D51E + 2
  // = 0x1D520.
  if (alphabet == "mathfrak") return upper ? pick(U"CHIRZ", U"ℭℌℑℜℨ", 0x1D504) : char32_t{0x1D51E + index};
  if (alphabet == "mathbffrak") return upper ? 0x1D56C + index : 0x1D586 + index;
  return std::nullopt;
}

std::expected<MathList, MathError> layout(std::string_view source) {
  if (auto e = check_caps(source)) return std::unexpected(*e);
  return guarded([&]() -> std::expected<MathList, MathError> {
    auto nodes = tex::parse(source);
    QUARN_TRY(nodes);
    Layout engine;
    Box box = engine.seq(*nodes, Style{});
    const MathError too_large{std::nullopt, std::string(kTooLarge)};
    // Items have been dropped once this flag is set, so the box must not be returned.
    if (engine.too_large) return std::unexpected(too_large);
    // Tested before the loop, which adds the height to every item's y.
    if (!in_range(box.width) || !in_range(box.height) || !in_range(box.depth)) return std::unexpected(too_large);
    MathList out;
    out.items.reserve(box.items.size());
    for (Item& it : box.items) {
      // Moves the origin from the baseline to the top edge: in a box 0.65 high, an item at y 0
      // goes to 0.65. The range test comes after this because it must see the final y.
      std::visit([&](auto& i) { i.y += box.height; }, it);
      if (!item_in_range(it)) return std::unexpected(too_large);
      out.items.push_back(std::move(it));
    }
    out.width = std::max(box.width, 0.0f);
    out.height = box.height;
    out.depth = box.depth;
    return out;
  });
}

}  // namespace quarn_math
