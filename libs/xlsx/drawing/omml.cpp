/*
 * Turns Office Math trees into LaTeX and fingerprints text bodies. equation_source accepts a body
 * with exactly one equation and no other text, then has seq walk it. seq hands its children to
 * Converter::element, which appends to the same output string and returns to seq for nested
 * containers, so the two recurse under one depth limit and one length limit. A false result at any
 * level gives up the whole equation, and the partial string is dropped. body_marker walks the body
 * separately through Marker.
 */
#include "xlsx/drawing/omml.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "core/hash.h"
#include "core/unicode.h"
#include "math/limits.h"
#include "math/tex.h"

namespace quarn_xlsx::omml {
namespace {

namespace uc = quarn_core::unicode;

// Office Math is looked for at most this far below a text body.
constexpr int kMathSearchDepth = 8;
// The marker walks at most this deep.
constexpr std::size_t kMarkDepth = 64;

bool is_math(const xml::El& e) { return e.name == "oMath" || e.name == "oMathPara"; }
bool is_properties(std::string_view name) { return name.size() >= 2 && name.ends_with("Pr"); }

// Gives none when the block, the property or its val attribute is missing, so comparing the result
// with a literal is false in all three cases.
std::optional<std::string_view> prop_val(const xml::El* properties, std::string_view property) {
  if (!properties) return std::nullopt;
  const xml::El* c = properties->child(property);
  return c ? c->attr("val") : std::nullopt;
}

// An operator name of the TeX table (\sin, \coth, \lim ...).
bool function_name(std::string_view text) { return quarn_math::tex::operator_name(uc::trim(text)) != nullptr; }

// One character of a math run.
void math_char(std::string& out, char32_t c, std::string_view raw) {
  // Characters with a meaning in LaTeX must not go out bare: a loose brace or percent sign would
  // change how the rest is parsed. The space after a command keeps a following letter out of its
  // name, as in \backslash b.
  switch (c) {
    case '#': case '$': case '%': case '&': case '_': case '{': case '}':
      out.push_back('\\');
      out += raw;
      return;
    case '\\': out += "\\backslash "; return;
    case '^': out += "\\hat{}"; return;
    case '~': out += "\\sim "; return;
    case 0x2212: out += "-"; return;
    case 0x00B7: out += "\\cdot "; return;  // the middle dot, as the dot operator
    default: break;
  }
  // Any other character a command of the TeX table draws comes back as that
  // command, so that it keeps its class (\wedge spaced as an operator).
  if (const auto command = quarn_math::tex::command_of(c)) {
    out.push_back('\\');
    out += *command;
    out.push_back(' ');
    return;
  }
  out += raw;
}

// Inside \text{} the escapes differ from math: the backslash uses the text command, and a caret or
// tilde becomes a plain space.
void text_char(std::string& out, char32_t c, std::string_view raw) {
  switch (c) {
    case '#': case '$': case '%': case '&': case '_': case '{': case '}':
      out.push_back('\\');
      out += raw;
      return;
    case '\\': out += "\\textbackslash "; return;
    case '^': case '~': out.push_back(' '); return;
    default: out += raw;
  }
}

bool has_alphabetic(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (uc::is_alphabetic(uc::decode(text, i))) return true;
  return false;
}

// The order of the checks is their priority: nor makes the whole run plain text, then an upright
// operator name becomes its command, then scr picks an alphabet, and sty picks a wrapper when scr
// gave none. With sty p, sin becomes \sin, dx becomes \mathrm{dx} and 12 stays 12.
void run(const xml::El& r, std::string& out) {
  const std::string text = run_text(r);
  if (text.empty()) return;
  const xml::El* pr = r.child("rPr");
  const auto each = [&](auto write) {
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t start = i;
      const char32_t c = uc::decode(text, i);
      write(out, c, std::string_view(text).substr(start, i - start));
    }
  };
  if (on(pr, "nor")) {
    out += "\\text{";
    each(text_char);
    out += "}";
    return;
  }
  const auto sty = prop_val(pr, "sty");
  if (sty == "p" && function_name(text)) {
    out.push_back('\\');
    out += uc::trim(text);
    out.push_back(' ');
    return;
  }
  std::string_view wrapper;
  if (const auto scr = prop_val(pr, "scr")) {
    if (*scr == "script") wrapper = "\\mathcal{";
    else if (*scr == "fraktur") wrapper = "\\mathfrak{";
    else if (*scr == "monospace") wrapper = "\\mathtt{";
    else if (*scr == "sans-serif") wrapper = "\\mathsf{";
    else if (*scr == "double-struck") wrapper = "\\mathbb{";
  }
  if (wrapper.empty() && sty) {
    if (*sty == "bi") wrapper = "\\boldsymbol{";
    else if (*sty == "b") wrapper = "\\mathbf{";
    else if (*sty == "p" && has_alphabetic(text)) wrapper = "\\mathrm{";
  }
  out += wrapper;
  each(math_char);
  if (!wrapper.empty()) out.push_back('}');
}

// The one character of a three-byte UTF-8 value, or none.
std::optional<char32_t> bmp_char(std::string_view v) {
  // Length alone is not enough: abc is also three bytes, but decode stops after its first
  // character and leaves i at 1.
  if (v.size() != 3) return std::nullopt;
  std::size_t i = 0;
  const char32_t c = uc::decode(v, i);
  if (i != 3 || c < 0x800 || c == 0xFFFD) return std::nullopt;
  return c;
}

class Converter {
 public:
  explicit Converter(std::string& out) : out_(out) {}

  // "{", the argument's LaTeX, "}"; "{}" for an absent one.
  bool arg(const xml::El* e, std::size_t depth) {
    out_.push_back('{');
    if (e && !seq(*e, out_, depth)) return false;
    out_.push_back('}');
    return true;
  }

  // Appends one math object, chosen by element name. Nested containers get depth + 1, which seq
  // checks against its limit. An absent argument mostly becomes an empty group through arg, while
  // an unknown element refuses the equation instead of silently losing part of it.
  bool element(const xml::El& e, std::size_t depth) {
    const std::string_view n = e.name;
    const std::size_t d = depth + 1;
    if (n == "r") {
      run(e, out_);
      return true;
    }
    if (n == "f") {
      out_ += prop_val(e.child("fPr"), "type") == "noBar" ? "\\genfrac{}{}{0pt}{}" : "\\frac";
      return arg(e.child("num"), d) && arg(e.child("den"), d);
    }
    if (n == "rad") {
      const xml::El* deg = e.child("deg");
      // The index is written when it is neither hidden nor empty: degree 3 over x gives
      // \sqrt[3]{x}, otherwise \sqrt{x}.
      if (!on(e.child("radPr"), "degHide") && deg && !deg->children.empty()) {
        out_ += "\\sqrt[";
        if (!seq(*deg, out_, d)) return false;
        out_ += "]";
      } else {
        out_ += "\\sqrt";
      }
      return arg(e.child("e"), d);
    }
    // One branch serves all three kinds because it writes the scripts it finds. The base has its
    // own braces so that scripts attach to all of it: {x}_{1}^{2}.
    if (n == "sSub" || n == "sSup" || n == "sSubSup") {
      if (!arg(e.child("e"), d)) return false;
      if (const xml::El* sub = e.child("sub")) {
        out_ += "_";
        if (!arg(sub, d)) return false;
      }
      if (const xml::El* sup = e.child("sup")) {
        out_ += "^";
        if (!arg(sup, d)) return false;
      }
      return true;
    }
    if (n == "nary") return nary(e, d);
    if (n == "d") return delimiters(e, d);
    if (n == "func") {
      const xml::El* name = e.child("fName");
      if (!name || !seq(*name, out_, d)) return false;
      out_.push_back(' ');
      return arg(e.child("e"), d);
    }
    if (n == "acc") return accent(e, d);
    if (n == "bar") {
      out_ += prop_val(e.child("barPr"), "pos") == "top" ? "\\overline" : "\\underline";
      return arg(e.child("e"), d);
    }
    if (n == "groupChr") {
      out_ += group_char_is_over(e) ? "\\overbrace" : "\\underbrace";
      return arg(e.child("e"), d);
    }
    if (n == "limLow" || n == "limUpp") return limit(e, n == "limLow", d);
    if (n == "m") {
      out_ += "\\begin{matrix}";
      bool first_row = true;
      for (const xml::El& row : e.kids("mr")) {
        if (!first_row) out_ += " \\\\ ";
        first_row = false;
        bool first_cell = true;
        for (const xml::El& cell : row.kids("e")) {
          if (!first_cell) out_ += " & ";
          first_cell = false;
          if (!seq(cell, out_, d + 1)) return false;
        }
      }
      out_ += "\\end{matrix}";
      return true;
    }
    if (n == "eqArr") {
      out_ += "\\begin{gathered}";
      bool first = true;
      for (const xml::El& line : e.kids("e")) {
        if (!first) out_ += " \\\\ ";
        first = false;
        if (!seq(line, out_, d)) return false;
      }
      out_ += "\\end{gathered}";
      return true;
    }
    if (n == "box") return arg(e.child("e"), d);
    if (n == "borderBox") {
      out_ += "\\boxed";
      return arg(e.child("e"), d);
    }
    if (n == "phant") {
      out_ += "\\phantom";
      return arg(e.child("e"), d);
    }
    return false;
  }

 private:
  bool nary(const xml::El& e, std::size_t d) {
    const xml::El* pr = e.child("naryPr");
    // The integral sign stands in when chr is absent. A chr that is present but not one three-byte
    // character, or without a big operator command, refuses the equation.
    char32_t ch = 0x222B;
    if (const auto v = prop_val(pr, "chr")) {
      const auto c = bmp_char(*v);
      if (!c) return false;
      ch = *c;
    }
    const auto command = quarn_math::tex::big_operator_of(ch);
    if (!command) return false;
    out_.push_back('\\');
    out_ += *command;
    // Integral commands, whose names contain int, set limits at the side by default and need
    // \limits to stack them. Operators such as \sum stack them in display style anyway.
    if (pr && prop_val(pr, "limLoc") == "undOvr" && command->find("int") != std::string_view::npos) out_ += "\\limits";
    // A limit that is not hidden is written even when empty, as _{}. A sum of x with limits i and
    // n becomes \sum_{i}^{n} {x}.
    if (!on(pr, "subHide")) {
      out_ += "_";
      if (!arg(e.child("sub"), d)) return false;
    }
    if (!on(pr, "supHide")) {
      out_ += "^";
      if (!arg(e.child("sup"), d)) return false;
    }
    out_.push_back(' ');
    return arg(e.child("e"), d);
  }

  // "\\left" and the like with its delimiter; a delimiter command ending in
  // a letter gets a space, or the next letter would run into its name.
  void put_delim(std::string_view command, std::optional<std::string_view> value, std::string_view fallback) {
    out_ += command;
    const std::string d = delim(value, fallback);
    out_ += d;
    if (d.size() > 1 && d.front() == '\\' && uc::is_ascii_alpha(d.back())) out_.push_back(' ');
  }

  // Parts a and b without a dPr give \left(a \middle| b \right). An absent character takes the
  // default named here, while an empty one becomes the invisible delimiter in delim.
  bool delimiters(const xml::El& e, std::size_t d) {
    const xml::El* pr = e.child("dPr");
    put_delim("\\left", prop_val(pr, "begChr"), "(");
    bool first = true;
    for (const xml::El& part : e.kids("e")) {
      if (!first) {
        put_delim(" \\middle", prop_val(pr, "sepChr"), "|");
        if (out_.back() != ' ') out_.push_back(' ');
      }
      first = false;
      if (!seq(part, out_, d)) return false;
    }
    put_delim(" \\right", prop_val(pr, "endChr"), ")");
    return true;
  }

  bool accent(const xml::El& e, std::size_t d) {
    const std::string_view v = prop_val(e.child("accPr"), "chr").value_or("\u0302");
    std::optional<char32_t> c;
    if (v == "^") c = 0x0302;
    else if (v == "~") c = 0x0303;
    else if (!v.empty()) {
      std::size_t i = 0;
      const char32_t k = uc::decode(v, i);
      if (i == v.size()) c = k;
    }
    static constexpr std::pair<char32_t, std::string_view> kAccents[] = {
        {0x0302, "\\hat"},   {0x0303, "\\tilde"}, {0x030C, "\\check"}, {0x0301, "\\acute"},
        {0x0300, "\\grave"}, {0x0307, "\\dot"},   {0x0308, "\\ddot"},  {0x0306, "\\breve"},
        {0x0304, "\\bar"},   {0x0305, "\\bar"},   {0x00AF, "\\bar"},   {0x030A, "\\mathring"},
        {0x20D7, "\\vec"},   {0x2192, "\\vec"},   {0x20D6, "\\overleftarrow"}};
    if (!c) return false;
    for (const auto& [k, command] : kAccents)
      if (k == *c) {
        out_ += command;
        return arg(e.child("e"), d);
      }
    return false;
  }

  bool limit(const xml::El& e, bool low, std::size_t d) {
    const xml::El* base = e.child("e");
    const xml::El* lim = e.child("lim");
    if (base && !base->children.empty()) {
      bool runs = true;
      std::string text;
      for (const xml::El& k : base->children) {
        if (k.name != "r") {
          runs = false;
          break;
        }
        text += run_text(k);
      }
      if (runs && function_name(text)) {
        if (!seq(*base, out_, d)) return false;
        out_ += low ? "\\limits_" : "\\limits^";
        return arg(lim, d);
      }
      const xml::El* only = nullptr;
      int others = 0;
      for (const xml::El& k : base->children) {
        if (is_properties(k.name)) continue;
        ++others;
        only = &k;
      }
      // others == 1 guarantees that only is set. The last test pairs the sides: a low limit needs
      // a brace below, an upper one a brace above.
      if (others == 1 && only->name == "groupChr" && group_char_is_over(*only) != low) {
        out_ += low ? "\\underbrace" : "\\overbrace";
        if (!arg(only->child("e"), d + 1)) return false;
        out_ += low ? "_" : "^";
        return arg(lim, d);
      }
    }
    out_ += low ? "\\underset" : "\\overset";
    return arg(lim, d) && arg(base, d);
  }

  std::string& out_;
};

// The marker's byte stream: FNV-1a over what is fed, with text gathered
// until something else comes.
struct Marker {
  std::uint64_t hash = quarn_core::hash::kFnv64Basis;
  std::string pending;

  void feed(std::string_view bytes) { hash = quarn_core::hash::fnv1a64(bytes, hash); }
  // Holding text back until a structural token arrives makes two plain runs ab and c hash like one
  // run abc. The quotes keep text apart from element names.
  void flush() {
    if (pending.empty()) return;
    feed("\"");
    feed(pending);
    feed("\"");
    pending.clear();
  }

  // The (property, value) pairs of a property element that count.
  bool has_counting(const xml::El& pr) const {
    for (std::string_view p : read_properties(pr.name))
      if (pr.child(p)) return true;
    return false;
  }

  // Feeds a token stream in document order, and the marker depends on nothing else. Changing a
  // token or its order makes an untouched body differ from a marker computed earlier. Children of
  // elements nested deeper than the limit stay out of the hash.
  void mark(const xml::El& element, std::size_t depth) {
    if (depth > kMarkDepth) return;
    for (const xml::El& c : element.children) {
      const std::string_view n = c.name;
      if (is_properties(n)) {
        // A block with nothing that counts, such as one setting just a font size, is skipped
        // before the flush, so it does not even split the text around it.
        if (!has_counting(c)) continue;
        flush();
        feed("[");
        feed(n);
        for (std::string_view p : read_properties(n))
          if (const xml::El* k = c.child(p)) {
            feed(" ");
            feed(p);
            feed("=");
            feed(k->attr("val").value_or(""));
          }
        feed("]");
      } else if (n == "p" || n == "fld" || n == "txBody" || n == "lstStyle") {
        mark(c, depth + 1);
      } else if (n == "t") {
        pending += c.text;
      } else if (n == "br") {
        pending.push_back('\n');
      } else if (n == "extLst") {
        continue;
      } else if (n == "r") {
        // A styled run's text must be closed off at its end, or the next plain run would be
        // gathered into the same quotes and the boundary would be lost.
        bool styled = false;
        for (const xml::El& k : c.children)
          if (is_properties(k.name) && has_counting(k)) styled = true;
        mark(c, depth + 1);
        if (styled) flush();
      } else {
        flush();
        feed("<");
        feed(n);
        mark(c, depth + 1);
        flush();
        feed(">");
      }
    }
  }
};

}  // namespace

// A found element is not searched further, so an oMathPara counts once however many oMath it
// holds. Counting stops at 2 because equation_source asks just whether there is exactly one.
int count_math(const xml::El& e, int depth) {
  if (depth > kMathSearchDepth) return 0;
  if (is_math(e)) return 1;
  int sum = 0;
  for (const xml::El& c : e.children) {
    sum += count_math(c, depth + 1);
    if (sum >= 2) return 2;
  }
  return sum;
}

namespace {
const xml::El* find_math_at(const xml::El& e, int depth) {
  if (is_math(e)) return &e;
  if (depth >= kMathSearchDepth) return nullptr;
  for (const xml::El& c : e.children)
    if (const xml::El* found = find_math_at(c, depth + 1)) return found;
  return nullptr;
}
}  // namespace

const xml::El* find_math(const xml::El& e) { return find_math_at(e, 0); }

// The arrays are static, so the returned span stays valid; an unlisted name gives an empty one.
// Marker hashes properties in this order, so adding or reordering entries can change the markers
// of existing bodies.
std::span<const std::string_view> read_properties(std::string_view name) {
  static constexpr std::string_view kRun[] = {"nor", "sty", "scr"};
  static constexpr std::string_view kFraction[] = {"type"};
  static constexpr std::string_view kRadical[] = {"degHide"};
  static constexpr std::string_view kNary[] = {"chr", "limLoc", "subHide", "supHide"};
  static constexpr std::string_view kDelim[] = {"begChr", "sepChr", "endChr"};
  static constexpr std::string_view kChr[] = {"chr"};
  static constexpr std::string_view kPos[] = {"pos"};
  static constexpr std::string_view kGroup[] = {"chr", "pos"};
  if (name == "rPr") return kRun;
  if (name == "fPr") return kFraction;
  if (name == "radPr") return kRadical;
  if (name == "naryPr") return kNary;
  if (name == "dPr") return kDelim;
  if (name == "accPr") return kChr;
  if (name == "barPr") return kPos;
  if (name == "groupChrPr") return kGroup;
  return {};
}

// A flag missing from read_properties is off here even when the XML sets it, so a new flag has to
// enter that table first.
bool on(const xml::El* properties, std::string_view property) {
  if (!properties) return false;
  bool counts = false;
  for (std::string_view p : read_properties(properties->name)) counts = counts || p == property;
  if (!counts) return false;
  const xml::El* c = properties->child(property);
  if (!c) return false;
  const auto v = c->attr("val");
  return !v || *v == "1" || *v == "on" || *v == "true";
}

std::string run_text(const xml::El& r) {
  std::string out;
  for (const xml::El& t : r.kids("t")) out += t.text;
  return out;
}

// The two curly braces decide by themselves and outweigh pos, which is read for other characters.
// An absent or unusable chr counts as the lower brace.
bool group_char_is_over(const xml::El& group) {
  const xml::El* pr = group.child("groupChrPr");
  if (!pr) return false;
  char32_t c = 0x23DF;
  if (const auto v = prop_val(pr, "chr"))
    if (const auto k = bmp_char(*v)) c = *k;
  if (c == 0x23DE) return true;
  if (c == 0x23DF) return false;
  return prop_val(pr, "pos") == "top";
}

// Absent and empty differ: with the fallback ( an absent value gives ( and an empty one gives a
// dot, the invisible delimiter. Bare braces would group, so they are escaped.
std::string delim(std::optional<std::string_view> value, std::string_view fallback) {
  if (!value) return std::string(fallback);
  const std::string_view v = *value;
  if (v.empty()) return ".";
  if (v == "{") return "\\{";
  if (v == "}") return "\\}";
  std::size_t i = 0;
  const char32_t c = uc::decode(v, i);
  if (i == v.size()) {
    switch (c) {
      case 0x27E8: case 0x3008: return "\\langle";
      case 0x27E9: case 0x3009: return "\\rangle";
      case 0x230A: return "\\lfloor";
      case 0x230B: return "\\rfloor";
      case 0x2308: return "\\lceil";
      case 0x2309: return "\\rceil";
      case 0x2016: return "\\|";
      case 0x2223: return "|";
      default: break;
    }
  }
  return std::string(v);
}

bool seq(const xml::El& container, std::string& out, std::size_t depth) {
  if (depth > kMaxDepth || (depth == kMaxDepth && !container.children.empty())) return false;
  Converter conv(out);
  for (const xml::El& c : container.children) {
    if (is_properties(c.name)) continue;
    if (!conv.element(c, depth)) return false;
    // out is shared by all levels, so this measures the whole equation so far. The test follows
    // the append, so the string can already exceed the limit when false comes back.
    if (out.size() > kMaxLatex) return false;
  }
  return true;
}

std::optional<std::string> equation_source(const xml::El& body) {
  for (const xml::El& p : body.kids("p"))
    for (const xml::El& r : p.children) {
      if (r.name != "r" && r.name != "fld") continue;
      if (const xml::El* t = r.child("t"); t && !uc::trim(t->text).empty()) return std::nullopt;
    }
  if (count_math(body, 0) != 1) return std::nullopt;
  const xml::El* math = is_math(body) ? &body : nullptr;
  for (const xml::El& c : body.children) {
    if (math) break;
    math = find_math(c);
  }
  if (!math) return std::nullopt;
  std::string tex;
  if (math->name == "oMath") {
    if (!seq(*math, tex, 0)) return std::nullopt;
  } else {
    bool first = true;
    for (const xml::El& m : math->kids("oMath")) {
      if (!first) tex += " \\\\ ";
      first = false;
      if (!seq(m, tex, 0)) return std::nullopt;
    }
  }
  const std::string_view trimmed = uc::trim(tex);
  // A value from check is a refusal, so LaTeX that gets past this line is non-empty and accepted
  // by the validator.
  if (trimmed.empty() || quarn_math::check(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

std::string body_marker(const xml::El& body) {
  Marker m;
  m.mark(body, 0);
  // Text at the end of the body is still pending here and would otherwise be missing from the
  // hash.
  m.flush();
  return fmt::format("{:016x}", m.hash);
}

}  // namespace quarn_xlsx::omml
