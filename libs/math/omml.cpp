/*
 * Converts LaTeX source to one Office Math element in three steps: check the limits, parse to a
 * node tree, then let a Writer walk the tree and append markup to a single string. seq handles a
 * row of nodes and node a single one, and they call each other through the wrap helpers and the
 * per-construct methods. The run style travels by value, so a font change ends with its subtree.
 * Depth is passed along the same way and bounds the recursion. A failure leaves elements open in
 * the string, so the output must then be dropped, as to_omml does.
 */
#include "math/omml.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "core/xml_text.h"

namespace quarn_math::omml {
namespace {

namespace uc = quarn_core::unicode;
using tex::Kind;
using tex::Node;

MathError refuse(std::string_view what) {
  return MathError{std::nullopt, fmt::format("{} can't be saved as an Office equation.", what)};
}
MathError refuse_kind(const Node& n) { return refuse("\"" + tex::kind_name(n) + "\""); }
MathError too_deep() { return refuse("An equation this deep"); }

// Besides ASCII blanks this takes in the wide and thin spaces that spacing returns, so a run
// holding just one of them is still marked to keep it.
bool white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view spacing(std::string_view t) {
  if (t == " " || t == "~" || t == "\\ " || t == "\\space" || t == "\\nobreakspace") return " ";
  if (t == "\\," || t == "\\thinspace") return "\u2009";
  if (t == "\\:" || t == "\\>" || t == "\\medspace") return "\u205F";
  if (t == "\\;" || t == "\\thickspace") return "\u2004";
  if (t == "\\quad") return "\u2003";
  if (t == "\\qquad") return "\u2003\u2003";
  // The empty result is not an error: run writes nothing for it, so an unlisted spacing command
  // disappears from the output.
  return {};
}

std::optional<std::string_view> accent_char(std::string_view a) {
  if (a == "\\hat" || a == "\\widehat") return "\u0302";
  if (a == "\\check" || a == "\\widecheck") return "\u030C";
  if (a == "\\tilde" || a == "\\widetilde") return "\u0303";
  if (a == "\\acute") return "\u0301";
  if (a == "\\grave") return "\u0300";
  if (a == "\\dot") return "\u0307";
  if (a == "\\ddot") return "\u0308";
  if (a == "\\breve") return "\u0306";
  if (a == "\\bar") return "\u0305";
  if (a == "\\mathring") return "\u030A";
  if (a == "\\vec" || a == "\\overrightarrow") return "\u20D7";
  if (a == "\\overleftarrow") return "\u20D6";
  return std::nullopt;
}

// A font's change of the run style; none for a font outside the table.
std::optional<RunStyle> font_style(std::string_view font, RunStyle s) {
  while (font.starts_with('\\')) font.remove_prefix(1);
  // Weight and slant commands set sty, alphabet commands set scr, and each leaves the other field
  // alone, so \mathbf around \mathbb{R} ends up with both b and double-struck.
  if (font == "bf" || font == "mathbf" || font == "textbf") {
    s.sty = "b";
  } else if (font == "bm" || font == "boldsymbol") {
    s.sty = "bi";
  } else if (font == "it" || font == "mathit" || font == "textit") {
    s.sty = "i";
  } else if (font == "rm" || font == "mathrm" || font == "textrm" || font == "mathnormal") {
    s.sty = "p";
  } else if (font == "Bbb" || font == "mathbb") {
    s.scr = "double-struck";
  } else if (font == "frak" || font == "mathfrak") {
    s.scr = "fraktur";
  } else if (font == "mathcal" || font == "mathscr") {
    s.scr = "script";
  } else if (font == "mathsf" || font == "textsf" || font == "sf") {
    s.scr = "sans-serif";
  } else if (font == "mathtt" || font == "texttt" || font == "tt") {
    s.scr = "monospace";
  } else {
    return std::nullopt;
  }
  return s;
}

// The operator under a big-operator position: the node itself or the base
// of its scripts.
const Node* big_operator(const Node& n) {
  const Node* op = &n;
  if (n.kind == Kind::Scripts) {
    if (n.base.empty()) return nullptr;
    op = &n.base.front();
  }
  if (op->kind == Kind::Op && op->symbol && !op->text.empty()) return op;
  return nullptr;
}

}  // namespace

std::string esc(std::string_view text) {
  // Attribute rules serve both uses: a tab or line feed in an attribute
  // would read back as a space.
  std::string out;
  out.reserve(text.size());
  quarn_core::xml_text::push_escaped(out, text, true);
  return out;
}

std::optional<std::string> symbol(std::string_view text, tex::Mode mode) {
  // The parser's table comes first. What it lacks passes through as literal text unless it starts
  // with a backslash; a command unknown here too gives none.
  if (auto s = tex::symbol(text, mode)) return s;
  if (text.empty()) return std::string();
  if (!text.starts_with('\\')) return std::string(text);
  // Braces, bars and angle brackets draw their characters in text too.
  static constexpr std::string_view kDelimiters[] = {"\\{",     "\\lbrace", "\\}",      "\\rbrace", "\\|",
                                                     "\\Vert",  "\\vert",   "\\lceil",  "\\rceil",  "\\lfloor",
                                                     "\\rfloor", "\\langle", "\\rangle"};
  for (std::string_view d : kDelimiters)
    if (text == d) return tex::symbol(text, tex::Mode::Math);
  return std::nullopt;
}

std::expected<std::string, MathError> delim(std::string_view text) {
  if (text == ".") return std::string();
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) return std::string(text);
  // The qualified name matters: with a tex::Mode argument, a plain symbol call would also find
  // tex::symbol through argument-dependent lookup.
  if (auto s = omml::symbol(text, tex::Mode::Math)) return *s;
  return std::unexpected(refuse("The delimiter " + std::string(text)));
}

void Writer::run(std::string_view text, RunStyle style) {
  // An empty run is dropped here, and the code below relies on it: size() - 1 would wrap around
  // for an empty text.
  if (text.empty()) return;
  out_ += "<m:r>";
  if (style.nor || style.scr || style.sty) {
    out_ += "<m:rPr>";
    if (style.nor) out_ += "<m:nor/>";
    if (style.scr) out_ += fmt::format(R"(<m:scr m:val="{}"/>)", *style.scr);
    if (style.sty) out_ += fmt::format(R"(<m:sty m:val="{}"/>)", *style.sty);
    out_ += "</m:rPr>";
  }
  std::size_t i = 0;
  const char32_t first = uc::decode(text, i);
  // Steps back from the last byte to the start of the last character: U+2003 is E2 80 83, so
  // last_at goes from 2 to 0 and decode reads the whole character.
  std::size_t last_at = text.size() - 1;
  while (last_at > 0 && (static_cast<unsigned char>(text[last_at]) & 0xC0) == 0x80) --last_at;
  std::size_t j = last_at;
  const char32_t last = uc::decode(text, j);
  // Blanks at the ends of the text could be lost on reading, so the preserve attribute is added
  // when either end is white. size_ is in hundredths of a point, and color_ goes in unescaped
  // because it is already markup.
  out_ += fmt::format(R"(<a:rPr lang="en-US" sz="{}">{}<a:latin typeface="Cambria Math"/></a:rPr><m:t{}>{}</m:t></m:r>)",
                      size_, color_, white(first) || white(last) ? R"( xml:space="preserve")" : "", esc(text));
}

std::optional<MathError> Writer::wrap(std::string_view tag, std::span<const Node> nodes, RunStyle style,
                                      std::size_t depth) {
  out_ += fmt::format("<{}>", tag);
  if (auto e = seq(nodes, style, depth)) return e;
  out_ += fmt::format("</{}>", tag);
  return std::nullopt;
}

// A missing node still yields an empty element, so the surrounding structure keeps the child in
// its place. A present one costs one level, the same as going through seq.
std::optional<MathError> Writer::wrap1(std::string_view tag, const Node* node, RunStyle style, std::size_t depth) {
  if (!node) {
    out_ += fmt::format("<{}/>", tag);
    return std::nullopt;
  }
  out_ += fmt::format("<{}>", tag);
  if (depth >= kMaxDepth) return too_deep();
  if (auto e = this->node(*node, style, depth + 1)) return e;
  out_ += fmt::format("</{}>", tag);
  return std::nullopt;
}

std::optional<MathError> Writer::nary(const Node& op, const Node* sc, std::string_view ch,
                                      std::span<const Node> operand, RunStyle style, std::size_t depth) {
  // sc is null for a bare operator, which then hides both limits. For a sum with only a lower
  // limit, m:sub holds it, supHide is set and an empty m:sup follows.
  const bool has_sub = sc && sc->has_sub, has_sup = sc && sc->has_sup;
  out_ += fmt::format(R"(<m:nary><m:naryPr><m:chr m:val="{}"/><m:limLoc m:val="{}"/>{}{}</m:naryPr>)", esc(ch),
                      sc && op.limits ? "undOvr" : "subSup", has_sub ? "" : R"(<m:subHide m:val="1"/>)",
                      has_sup ? "" : R"(<m:supHide m:val="1"/>)");
  if (auto e = wrap1("m:sub", has_sub && !sc->sub.empty() ? &sc->sub.front() : nullptr, style, depth + 1)) return e;
  if (auto e = wrap1("m:sup", has_sup && !sc->sup.empty() ? &sc->sup.front() : nullptr, style, depth + 1)) return e;
  if (auto e = wrap("m:e", operand, style, depth + 1)) return e;
  out_ += "</m:nary>";
  return std::nullopt;
}

std::optional<MathError> Writer::seq(std::span<const Node> nodes, RunStyle style, std::size_t depth) {
  // An operand is a nested seq, so big operators in one flat row use up depth too: in a top-level
  // row with no relation between them, the operand of the 97th reaches level 97 and is refused.
  if (depth >= kMaxDepth) return too_deep();
  for (std::size_t i = 0; i < nodes.size();) {
    const Node* op = big_operator(nodes[i]);
    const auto ch = op ? omml::symbol(op->text, tex::Mode::Math) : std::nullopt;
    if (!op || !ch) {
      if (auto e = node(nodes[i], style, depth + 1)) return e;
      ++i;
      continue;
    }
    // The operand runs up to the next relation: in \sum_i x + y = z, i is 0 and end stops at 4, so
    // x + y goes inside m:nary and the = starts the next round.
    std::size_t end = i + 1;
    while (end < nodes.size() && !(nodes[end].kind == Kind::Symbol && nodes[end].cls == tex::Class::Rel)) ++end;
    const std::span<const Node> operand = nodes.subspan(i + 1, end - i - 1);
    const Node* sc = nodes[i].kind == Kind::Scripts ? &nodes[i] : nullptr;
    if (auto e = nary(*op, sc, *ch, operand, style, depth)) return e;
    i = end;
  }
  return std::nullopt;
}

std::optional<MathError> Writer::scripts(const Node& n, RunStyle style, std::size_t depth) {
  const Node* base = n.base.empty() ? nullptr : &n.base.front();
  const Node* sup = n.has_sup && !n.sup.empty() ? &n.sup.front() : nullptr;
  const Node* sub = n.has_sub && !n.sub.empty() ? &n.sub.front() : nullptr;
  const std::size_t d = depth + 1;
  // A word operator with limits gets its subscript set below it. With a superscript as well, this
  // branch is skipped and the ordinary script elements are used.
  if (base && !sup && ((base->kind == Kind::Op && base->limits && !base->symbol) ||
                       (base->kind == Kind::OperatorName && base->limits))) {
    out_ += "<m:limLow><m:e>";
    if (auto e = node(*base, style, d)) return e;
    out_ += "</m:e>";
    if (auto e = wrap1("m:lim", sub, style, d)) return e;
    out_ += "</m:limLow>";
    return std::nullopt;
  }
  // A brace's label sits on the brace's own side, and the opposite script is attached to the
  // whole. \overbrace{a}^{n}_{k} becomes an m:sSub whose base is an m:limUpp with label n, and
  // whose subscript is k.
  if (base && base->kind == Kind::Brace) {
    const bool over = base->over;
    const Node* label = over ? sup : sub;
    const Node* other = over ? sub : sup;
    const std::size_t inner = other ? d + 1 : d;
    if (other) out_ += over ? "<m:sSub><m:e>" : "<m:sSup><m:e>";
    if (label) {
      out_ += over ? "<m:limUpp><m:e>" : "<m:limLow><m:e>";
      if (auto e = node(*base, style, inner + 1)) return e;
      out_ += "</m:e>";
      if (auto e = wrap("m:lim", std::span<const Node>(label, 1), style, inner + 1)) return e;
      out_ += over ? "</m:limUpp>" : "</m:limLow>";
    } else if (auto e = node(*base, style, inner)) {
      return e;
    }
    if (other) {
      out_ += "</m:e>";
      if (auto e = wrap(over ? "m:sub" : "m:sup", std::span<const Node>(other, 1), style, d)) return e;
      out_ += over ? "</m:sSub>" : "</m:sSup>";
    }
    return std::nullopt;
  }
  // With neither script present this falls to m:sSup, which then gets an empty m:sup. For
  // m:sSubSup the schema wants the subscript before the superscript.
  const std::string_view tag = sub && sup ? "m:sSubSup" : sub ? "m:sSub" : "m:sSup";
  out_ += fmt::format("<{}>", tag);
  if (auto e = wrap1("m:e", base, style, d)) return e;
  if (tag == "m:sSup") {
    if (auto e = wrap1("m:sup", sup, style, d)) return e;
  } else {
    if (auto e = wrap1("m:sub", sub, style, d)) return e;
    if (sup)
      if (auto e = wrap1("m:sup", sup, style, d)) return e;
  }
  out_ += fmt::format("</{}>", tag);
  return std::nullopt;
}

std::optional<MathError> Writer::fraction(const Node& n, RunStyle style, std::size_t depth) {
  // The numerator is kept in base and the denominator in sup. One delimiter is enough to need the
  // m:d wrapper.
  const bool delimited = !n.left.empty() || !n.right.empty();
  if (delimited) {
    // A missing side becomes a dot, which delim turns into the empty string, so one-sided
    // delimiters work. Both are resolved before any markup is written.
    auto l = delim(n.left.empty() ? "." : n.left);
    if (!l) return l.error();
    auto r = delim(n.right.empty() ? "." : n.right);
    if (!r) return r.error();
    out_ += fmt::format(R"(<m:d><m:dPr><m:begChr m:val="{}"/><m:endChr m:val="{}"/></m:dPr><m:e>)", esc(*l), esc(*r));
  }
  out_ += "<m:f>";
  if (!n.bar) out_ += R"(<m:fPr><m:type m:val="noBar"/></m:fPr>)";
  if (auto e = wrap("m:num", n.base, style, depth + 1)) return e;
  if (auto e = wrap("m:den", n.sup, style, depth + 1)) return e;
  out_ += "</m:f>";
  if (delimited) out_ += "</m:e></m:d>";
  return std::nullopt;
}

std::optional<MathError> Writer::delimiters(const Node& n, RunStyle style, std::size_t depth) {
  auto l = delim(n.left);
  if (!l) return l.error();
  auto r = delim(n.right);
  if (!r) return r.error();
  // The body split at its \middle nodes, which are not written.
  const std::span<const Node> body = n.body;
  // In \left( a \middle| b \right) the body a, |, b is cut into two m:e elements with | as the
  // separator.
  std::vector<std::span<const Node>> segments;
  std::optional<std::string> separator;
  std::size_t from = 0;
  for (std::size_t k = 0; k < body.size(); ++k) {
    if (body[k].kind != Kind::Middle) continue;
    // There is one separator for the whole element, so the first \middle that resolves serves
    // every gap; a later one that differs still splits the body but shows the first character.
    if (!separator)
      if (auto d = delim(body[k].text)) separator = *d;
    segments.push_back(body.subspan(from, k - from));
    from = k + 1;
  }
  // Must be read before the push below, which adds the tail segment even when there is no \middle
  // and so keeps the list from being empty.
  const bool any_middle = !segments.empty();
  segments.push_back(body.subspan(from));
  if (any_middle)
    out_ += fmt::format(R"(<m:d><m:dPr><m:begChr m:val="{}"/><m:sepChr m:val="{}"/><m:endChr m:val="{}"/></m:dPr>)",
                        esc(*l), esc(separator.value_or("")), esc(*r));
  else
    out_ += fmt::format(R"(<m:d><m:dPr><m:begChr m:val="{}"/><m:endChr m:val="{}"/></m:dPr>)", esc(*l), esc(*r));
  for (const auto segment : segments)
    if (auto e = wrap("m:e", segment, style, depth + 1)) return e;
  out_ += "</m:d>";
  return std::nullopt;
}

std::optional<MathError> Writer::array(const Node& n, RunStyle style, std::size_t depth) {
  if (n.cd) return refuse_kind(n);
  // Starts at 1 so that an empty array still declares a column. Rows of 3 and 2 cells give 3, and
  // the second row is then filled up with one empty m:e.
  std::size_t cols = 1;
  for (const auto& row : n.rows) cols = std::max(cols, row.size());
  // One m:mc entry covers every column, all centred; column alignment from the source is not
  // carried over.
  out_ += fmt::format(
      R"(<m:m><m:mPr><m:mcs><m:mc><m:mcPr><m:count m:val="{}"/><m:mcJc m:val="center"/></m:mcPr></m:mc></m:mcs></m:mPr>)",
      cols);
  for (const auto& row : n.rows) {
    out_ += "<m:mr>";
    for (std::size_t c = 0; c < cols; ++c) {
      if (c < row.size()) {
        if (auto e = wrap("m:e", row[c], style, depth + 1)) return e;
      } else {
        out_ += "<m:e/>";
      }
    }
    out_ += "</m:mr>";
  }
  out_ += "</m:m>";
  return std::nullopt;
}

std::optional<MathError> Writer::node(const Node& n, RunStyle style, std::size_t depth) {
  if (depth >= kMaxDepth) return too_deep();
  const std::size_t d = depth + 1;
  switch (n.kind) {
    case Kind::Symbol: {
      auto ch = omml::symbol(n.text, n.mode);
      if (!ch) return refuse(n.text);
      run(*ch, style);
      return std::nullopt;
    }
    case Kind::Spacing: run(spacing(n.text), style); return std::nullopt;
    // Only the contents survive for these: style, size, colour and class changes are dropped. The
    // depth is passed on unchanged, since seq counts up for its nodes.
    case Kind::Group:
    case Kind::Styling:
    case Kind::Sizing:
    case Kind::Color:
    case Kind::ClassChange: return seq(n.body, style, depth);
    case Kind::Kern: return std::nullopt;
    case Kind::Scripts: return scripts(n, style, depth);
    case Kind::Frac: return fraction(n, style, depth);
    case Kind::Sqrt:
      out_ += "<m:rad>";
      // The root's index is kept in sub. A plain square root still writes m:deg, empty and hidden.
      if (n.has_sub) {
        if (auto e = wrap("m:deg", n.sub, style, d)) return e;
      } else {
        out_ += R"(<m:radPr><m:degHide m:val="1"/></m:radPr><m:deg/>)";
      }
      if (auto e = wrap("m:e", n.body, style, d)) return e;
      out_ += "</m:rad>";
      return std::nullopt;
    case Kind::Accent: {
      const auto ch = accent_char(n.text);
      if (!ch) return refuse(n.text);
      out_ += fmt::format(R"(<m:acc><m:accPr><m:chr m:val="{}"/></m:accPr>)", *ch);
      if (auto e = wrap("m:e", n.base, style, d)) return e;
      out_ += "</m:acc>";
      return std::nullopt;
    }
    case Kind::Op:
      // seq has already turned operators with a character into m:nary, so one becomes a plain run
      // here just when node was called from elsewhere, as for a script's base.
      if (!n.text.empty() && n.symbol) {
        auto ch = omml::symbol(n.text, tex::Mode::Math);
        if (!ch) return refuse(n.text);
        run(*ch, style);
        return std::nullopt;
      }
      if (!n.text.empty()) {
        std::string_view name = n.text;
        while (name.starts_with('\\')) name.remove_prefix(1);
        // A name such as \sin loses its backslash and is set upright, whatever sty surrounds it;
        // an outer scr still applies.
        RunStyle plain = style;
        plain.sty = "p";
        run(name, plain);
        return std::nullopt;
      }
      if (!n.body.empty()) return seq(n.body, style, depth);
      return refuse_kind(n);
    case Kind::OperatorName: {
      RunStyle plain = style;
      plain.sty = "p";
      return seq(n.body, plain, depth);
    }
    case Kind::Font: {
      const auto changed = font_style(n.text, style);
      if (!changed) return refuse("\\" + n.text);
      if (n.base.empty()) return std::nullopt;
      return node(n.base.front(), *changed, d);
    }
    case Kind::Text: {
      RunStyle t = style;
      // The flag stays set for everything nested inside, since no other case clears it.
      t.nor = true;
      if (n.text == "\\textbf") t.sty = "b";
      if (n.text == "\\textit") t.sty = "i";
      return seq(n.body, t, depth);
    }
    case Kind::SizedDelim: {
      auto ch = delim(n.text);
      if (!ch) return ch.error();
      run(*ch, style);
      return std::nullopt;
    }
    case Kind::LeftRight: return delimiters(n, style, depth);
    case Kind::Overline:
    case Kind::Underline:
      out_ += fmt::format(R"(<m:bar><m:barPr><m:pos m:val="{}"/></m:barPr>)", n.kind == Kind::Overline ? "top" : "bot");
      if (auto e = wrap("m:e", n.body, style, d)) return e;
      out_ += "</m:bar>";
      return std::nullopt;
    case Kind::Phantom:
      out_ += R"(<m:phant><m:phantPr><m:show m:val="0"/></m:phantPr>)";
      if (auto e = wrap("m:e", n.body, style, d)) return e;
      out_ += "</m:phant>";
      return std::nullopt;
    case Kind::Array: return array(n, style, depth);
    case Kind::Brace:
      // The brace alone is written here; its label comes from scripts. vertJc is set opposite to
      // pos.
      out_ += fmt::format(
          R"(<m:groupChr><m:groupChrPr><m:chr m:val="{}"/><m:pos m:val="{}"/><m:vertJc m:val="{}"/></m:groupChrPr>)",
          n.over ? "\u23DE" : "\u23DF", n.over ? "top" : "bot", n.over ? "bot" : "top");
      if (auto e = wrap("m:e", n.base, style, d)) return e;
      out_ += "</m:groupChr>";
      return std::nullopt;
    case Kind::Enclose:
      if (n.text != "\\fbox" && n.text != "\\boxed") return refuse_kind(n);
      out_ += "<m:borderBox>";
      if (auto e = wrap("m:e", n.body, style, d)) return e;
      out_ += "</m:borderBox>";
      return std::nullopt;
    // delimiters consumes the \middle nodes of its own body, so one arriving here stands
    // elsewhere, for instance inside a nested group.
    case Kind::Middle:
    case Kind::Other: return refuse_kind(n);
  }
  return refuse_kind(n);
}

std::expected<std::string, MathError> to_omml(std::string_view source, float size_pt, std::optional<Rgb8> color) {
  if (auto e = check_caps(source)) return std::unexpected(std::move(*e));
  return guarded([&]() -> std::expected<std::string, MathError> {
    auto nodes = tex::parse(source);
    QUARN_TRY(nodes);
    // Hundredths of a point: 10.5 becomes 1050. NaN and infinity keep the default 11 points. The
    // clamp to between 1 and 4000 points comes before the cast, because converting an out-of-range
    // double to an integer is undefined.
    std::uint32_t size = 1100;
    if (std::isfinite(size_pt))
      size = static_cast<std::uint32_t>(std::clamp(std::round(static_cast<double>(size_pt) * 100.0), 100.0, 400000.0));
    const std::string col =
        color ? fmt::format(R"(<a:solidFill><a:srgbClr val="{:02X}{:02X}{:02X}"/></a:solidFill>)", (*color)[0],
                            (*color)[1], (*color)[2])
              : std::string();
    Writer w(col, size);
    w.output() = "<m:oMath>";
    // Returning here drops the Writer and its half-open markup with it.
    if (auto e = w.seq(*nodes, RunStyle{}, 0)) return std::unexpected(std::move(*e));
    w.output() += "</m:oMath>";
    return std::move(w.output());
  });
}

}  // namespace quarn_math::omml
