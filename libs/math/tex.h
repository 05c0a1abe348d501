#pragma once
// The TeX math parser: LaTeX math source to a tree of nodes. It knows the
// constructs an equation editor offers (symbols and operators, scripts,
// fractions and binomials, radicals, accents, fonts and text, colours,
// delimiters with \left, \middle and \right, matrices and the other
// environments, braces, boxes, phantoms and spacing) and parses a number of
// others into nodes that only name their kind, so that a converter can
// refuse them by name.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "math/limits.h"

namespace quarn_math::tex {

enum class Mode : std::uint8_t { Math, Text };
enum class Class : std::uint8_t { Ord, Op, Bin, Rel, Open, Close, Punct, Inner };

enum class Kind : std::uint8_t {
  Symbol,       // text, mode, cls
  Spacing,      // text: the spacing command or character
  Group,        // body
  Styling,      // \displaystyle and kin: body
  Sizing,       // \large and kin: body
  Scripts,      // base, sup, sub (each at most one node)
  Frac,         // base numerator, sup denominator, bar, left/right delimiters
  Sqrt,         // body, sub the index (has_sub)
  Accent,       // text the accent command, base
  Op,           // text the name (may be empty), symbol, limits, body
  OperatorName, // body, limits
  Font,         // text the font command without "\", base one node
  Text,         // body, text the font command (\textbf) or empty
  Color,        // body
  SizedDelim,   // text the delimiter
  LeftRight,    // body, left, right
  Middle,       // text the delimiter
  Overline,     // body
  Underline,    // body
  Phantom,      // body
  ClassChange,  // \mathbin and kin, \href, \pmb: body
  Array,        // rows; cd for commutative diagrams
  Brace,        // over, base
  Enclose,      // text the command, body
  Kern,         // nothing to show
  Other,        // text the kind's name: parsed but without a form of its own
};

struct Node {
  Kind kind = Kind::Symbol;
  std::string text;
  Mode mode = Mode::Math;
  Class cls = Class::Ord;
  bool symbol = false;  // Op: a big operator drawn as one character
  bool limits = false;  // Op, OperatorName: scripts go above and below
  bool bar = true;      // Frac: with a bar line
  bool over = false;    // Brace
  bool cd = false;      // Array
  bool has_sup = false, has_sub = false;
  std::string left, right;
  std::vector<Node> body, base, sup, sub;
  std::vector<std::vector<std::vector<Node>>> rows;
};

// The parse of a whole source; errors carry normalised spans.
std::expected<std::vector<Node>, MathError> parse(std::string_view source);
// The kind's name as messages give it ("frac", "rule").
std::string kind_name(const Node& node);
// The character a command (or a character) stands for in a mode, from the
// symbol table: \alpha is α; in math mode "-" is U+2212 and "*" U+2217.
std::optional<std::string> symbol(std::string_view text, Mode mode);

// The one table of operators that every reader and writer of equations
// shares, so that an equation written in one form comes back the same.
//
// An operator name (\sin, \lim): drawn upright as one operator, its scripts
// above and below in display style when `limits`.
struct OperatorName {
  std::string_view name;  // without the backslash
  bool limits;
};
std::span<const OperatorName> operator_names();
const OperatorName* operator_name(std::string_view name);
// The command (without its backslash) of the symbol table or of the big
// operators that draws the character c in math mode, the first listed
// (≤ is "le", → is "to"); none for ASCII characters, which stand for
// themselves, and for characters no command draws.
std::optional<std::string_view> command_of(char32_t c);
// The big operator drawn as c ("sum" for ∑, "bigodot" for ⨀).
std::optional<std::string_view> big_operator_of(char32_t c);

}  // namespace quarn_math::tex
