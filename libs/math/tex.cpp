/*
 * Turns TeX math source into a tree of Node values, and answers lookups between command names,
 * characters and node kinds. parse runs one Parser over the source: list gathers nodes up to its
 * terminator, atom reads one item, and command_node picks the step for a command, which may call
 * back into list or arg for its contents. The steps share one cursor, i_, so each has to leave it
 * exactly where the next one expects it. The first error ends the parse and is handed up to the
 * caller. The symbol and operator tables serve both the parser and the lookup functions at the
 * end.
 */
#include "math/tex.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/unicode.h"

namespace quarn_math::tex {
namespace {

namespace uc = quarn_core::unicode;

// Searched from the front in both directions, so the order of the entries matters when two names
// share a character: command_of answers "emptyset" for ∅ because that entry stands before
// "varnothing".
struct Sym {
  // Spelled without the backslash; symbol_node and symbol compare it with the bare name.
  std::string_view name;
  // Has to hold exactly one character, or only_char returns 0 and the reverse lookup misses the
  // entry.
  std::string_view ch;
  // Can differ from what char_class gives the same character typed directly: \colon is Punct,
  // while a plain ':' is Rel.
  Class cls;
};

// Commands drawn as one character.
constexpr Sym kSymbols[] = {
    {"alpha", "α", Class::Ord}, {"beta", "β", Class::Ord}, {"gamma", "γ", Class::Ord}, {"delta", "δ", Class::Ord},
    {"epsilon", "ϵ", Class::Ord}, {"varepsilon", "ε", Class::Ord}, {"zeta", "ζ", Class::Ord}, {"eta", "η", Class::Ord},
    {"theta", "θ", Class::Ord}, {"vartheta", "ϑ", Class::Ord}, {"iota", "ι", Class::Ord}, {"kappa", "κ", Class::Ord},
    {"lambda", "λ", Class::Ord}, {"mu", "μ", Class::Ord}, {"nu", "ν", Class::Ord}, {"xi", "ξ", Class::Ord},
    {"pi", "π", Class::Ord}, {"varpi", "ϖ", Class::Ord}, {"rho", "ρ", Class::Ord}, {"varrho", "ϱ", Class::Ord},
    {"sigma", "σ", Class::Ord}, {"varsigma", "ς", Class::Ord}, {"tau", "τ", Class::Ord}, {"upsilon", "υ", Class::Ord},
    {"phi", "ϕ", Class::Ord}, {"varphi", "φ", Class::Ord}, {"chi", "χ", Class::Ord}, {"psi", "ψ", Class::Ord},
    {"omega", "ω", Class::Ord}, {"Gamma", "Γ", Class::Ord}, {"Delta", "Δ", Class::Ord}, {"Theta", "Θ", Class::Ord},
    {"Lambda", "Λ", Class::Ord}, {"Xi", "Ξ", Class::Ord}, {"Pi", "Π", Class::Ord}, {"Sigma", "Σ", Class::Ord},
    {"Upsilon", "Υ", Class::Ord}, {"Phi", "Φ", Class::Ord}, {"Psi", "Ψ", Class::Ord}, {"Omega", "Ω", Class::Ord},
    {"infty", "∞", Class::Ord}, {"partial", "∂", Class::Ord}, {"nabla", "∇", Class::Ord}, {"forall", "∀", Class::Ord},
    {"exists", "∃", Class::Ord}, {"nexists", "∄", Class::Ord}, {"emptyset", "∅", Class::Ord},
    {"varnothing", "∅", Class::Ord}, {"ell", "ℓ", Class::Ord}, {"hbar", "ℏ", Class::Ord}, {"Re", "ℜ", Class::Ord},
    {"Im", "ℑ", Class::Ord}, {"aleph", "ℵ", Class::Ord}, {"prime", "′", Class::Ord}, {"angle", "∠", Class::Ord},
    {"triangle", "△", Class::Ord}, {"neg", "¬", Class::Ord}, {"lnot", "¬", Class::Ord}, {"top", "⊤", Class::Ord},
    {"bot", "⊥", Class::Ord}, {"ldots", "…", Class::Inner}, {"dots", "…", Class::Inner},
    {"cdots", "⋯", Class::Inner}, {"vdots", "⋮", Class::Ord}, {"ddots", "⋱", Class::Inner},
    {"backslash", "\\", Class::Ord}, {"degree", "°", Class::Ord}, {"dagger", "†", Class::Bin},
    {"pm", "±", Class::Bin}, {"mp", "∓", Class::Bin}, {"times", "×", Class::Bin}, {"div", "÷", Class::Bin},
    {"cdot", "⋅", Class::Bin}, {"circ", "∘", Class::Bin}, {"bullet", "∙", Class::Bin}, {"ast", "∗", Class::Bin},
    {"star", "⋆", Class::Bin}, {"cup", "∪", Class::Bin}, {"cap", "∩", Class::Bin}, {"setminus", "∖", Class::Bin},
    {"wedge", "∧", Class::Bin}, {"land", "∧", Class::Bin}, {"vee", "∨", Class::Bin}, {"lor", "∨", Class::Bin},
    {"oplus", "⊕", Class::Bin}, {"ominus", "⊖", Class::Bin}, {"otimes", "⊗", Class::Bin}, {"odot", "⊙", Class::Bin},
    {"le", "≤", Class::Rel}, {"leq", "≤", Class::Rel}, {"ge", "≥", Class::Rel}, {"geq", "≥", Class::Rel},
    {"ne", "≠", Class::Rel}, {"neq", "≠", Class::Rel}, {"approx", "≈", Class::Rel}, {"equiv", "≡", Class::Rel},
    {"sim", "∼", Class::Rel}, {"simeq", "≃", Class::Rel}, {"cong", "≅", Class::Rel}, {"propto", "∝", Class::Rel},
    {"ll", "≪", Class::Rel}, {"gg", "≫", Class::Rel}, {"in", "∈", Class::Rel}, {"notin", "∉", Class::Rel},
    {"ni", "∋", Class::Rel}, {"subset", "⊂", Class::Rel}, {"subseteq", "⊆", Class::Rel}, {"supset", "⊃", Class::Rel},
    {"supseteq", "⊇", Class::Rel}, {"mid", "∣", Class::Rel}, {"parallel", "∥", Class::Rel}, {"perp", "⊥", Class::Rel},
    {"to", "→", Class::Rel}, {"rightarrow", "→", Class::Rel}, {"leftarrow", "←", Class::Rel},
    {"gets", "←", Class::Rel}, {"leftrightarrow", "↔", Class::Rel}, {"Rightarrow", "⇒", Class::Rel},
    {"Leftarrow", "⇐", Class::Rel}, {"Leftrightarrow", "⇔", Class::Rel}, {"implies", "⟹", Class::Rel},
    {"iff", "⟺", Class::Rel}, {"mapsto", "↦", Class::Rel}, {"uparrow", "↑", Class::Rel},
    {"downarrow", "↓", Class::Rel}, {"longrightarrow", "⟶", Class::Rel}, {"longleftarrow", "⟵", Class::Rel},
    {"langle", "⟨", Class::Open}, {"rangle", "⟩", Class::Close}, {"lceil", "⌈", Class::Open},
    {"rceil", "⌉", Class::Close}, {"lfloor", "⌊", Class::Open}, {"rfloor", "⌋", Class::Close},
    {"lbrace", "{", Class::Open}, {"rbrace", "}", Class::Close}, {"vert", "|", Class::Ord}, {"Vert", "‖", Class::Ord},
    {"{", "{", Class::Open}, {"}", "}", Class::Close}, {"|", "‖", Class::Ord}, {"%", "%", Class::Ord},
    {"$", "$", Class::Ord}, {"#", "#", Class::Ord}, {"&", "&", Class::Ord}, {"_", "_", Class::Ord},
    {"colon", ":", Class::Punct},
};

// Kept apart from Sym because these become Op nodes. Their characters also differ from the
// look-alike Greek capitals, so ∑ maps back to "sum" and Σ to "Sigma".
struct BigOp {
  std::string_view name, ch;
  // The starting value for the node; a later \limits or \nolimits overrides it.
  bool limits;
};
// Integrals start with limits off, the other entries with limits on.
constexpr BigOp kBigOps[] = {
    {"sum", "∑", true},     {"prod", "∏", true},     {"coprod", "∐", true},    {"int", "∫", false},
    {"iint", "∬", false},   {"iiint", "∭", false},   {"oint", "∮", false},     {"bigcup", "⋃", true},
    {"bigcap", "⋂", true},  {"bigvee", "⋁", true},   {"bigwedge", "⋀", true},  {"bigoplus", "⨁", true},
    {"bigotimes", "⨂", true}, {"bigodot", "⨀", true}, {"bigsqcup", "⨆", true},
};

// Operators written out as words. The flag has the same meaning as in BigOp: \lim starts with
// limits on, \sin with limits off.
constexpr OperatorName kOperatorNames[] = {
    {"lim", true},     {"liminf", true}, {"limsup", true}, {"max", true},    {"min", true},     {"sup", true},
    {"inf", true},     {"det", true},    {"gcd", true},    {"Pr", true},     {"sin", false},    {"cos", false},
    {"tan", false},    {"cot", false},   {"sec", false},   {"csc", false},   {"arcsin", false}, {"arccos", false},
    {"arctan", false}, {"sinh", false},  {"cosh", false},  {"tanh", false},  {"coth", false},   {"log", false},
    {"ln", false},     {"lg", false},    {"exp", false},   {"deg", false},   {"dim", false},    {"ker", false},
    {"arg", false},    {"hom", false},
};

// The one character a symbol's text holds.
char32_t only_char(std::string_view ch) {
  // decode moves i past the character it read, so i equals the size only when nothing follows.
  // Otherwise the result is 0, which cannot match in command_of because that function turns away
  // values below 0x80 first.
  std::size_t i = 0;
  const char32_t c = uc::decode(ch, i);
  return i == ch.size() ? c : 0;
}

// Each of these takes one argument and keeps its own name in the node, unlike the under-accents
// below, which end up as plain "accentUnder" nodes.
constexpr std::string_view kAccents[] = {"hat", "widehat", "check", "widecheck", "tilde", "widetilde", "acute",
                                         "grave", "dot", "ddot", "breve", "bar", "mathring", "vec",
                                         "overrightarrow", "overleftarrow"};
constexpr std::string_view kUnderAccents[] = {"underleftarrow", "underrightarrow", "underleftrightarrow", "utilde",
                                              "undergroup"};
// The names that start with "text" read their argument as text; font tells them apart by that
// prefix.
constexpr std::string_view kFonts[] = {"mathbf", "mathit", "mathrm", "mathnormal", "mathbb", "Bbb", "mathcal",
                                       "mathscr", "mathfrak", "frak", "mathsf", "mathtt", "boldsymbol", "bm",
                                       "textrm", "textit", "textbf", "textsf", "texttt"};
// Unlike the fonts above, these take no argument and act on the rest of the list they stand in.
constexpr std::string_view kFontSwitches[] = {"bf", "it", "rm", "sf", "tt"};
constexpr std::string_view kStyles[] = {"displaystyle", "textstyle", "scriptstyle", "scriptscriptstyle"};
constexpr std::string_view kSizes[] = {"tiny", "scriptsize", "footnotesize", "small", "normalsize",
                                       "large", "Large", "LARGE", "huge", "Huge"};
constexpr std::string_view kBigDelims[] = {"big", "Big", "bigg", "Bigg", "bigl", "Bigl", "biggl", "Biggl", "bigr",
                                           "Bigr", "biggr", "Biggr", "bigm", "Bigm", "biggm", "Biggm"};
// Each entry becomes a Spacing node that keeps its name; the kerns below become Kern nodes without
// one.
constexpr std::string_view kSpaces[] = {",", ":", ">", ";", " ", "quad", "qquad", "space", "nobreakspace",
                                        "thinspace", "medspace", "thickspace", "enspace"};
constexpr std::string_view kKerns[] = {"!", "negthinspace", "negmedspace", "negthickspace"};
constexpr std::string_view kClassChanges[] = {"mathbin", "mathrel", "mathop", "mathord", "mathopen",
                                              "mathclose", "mathpunct", "mathinner", "pmb"};
constexpr std::string_view kEnclosures[] = {"boxed", "fbox", "cancel", "bcancel", "xcancel", "sout"};

// Commands drawn as a node that only names its kind: `args` arguments (and
// an optional one in brackets first) are read and dropped.
struct Dropped {
  // kind ends up as the node's text, which kind_name then returns as it is.
  std::string_view name, kind;
  // With 0, as for \over, nothing is read: what stands on either side stays in the list as
  // separate nodes.
  int args;
  bool optional;
};
// Matched by exact name before the looser patterns in dropped_arguments are tried.
constexpr Dropped kDropped[] = {
    {"vphantom", "vphantom", 1, false}, {"smash", "smash", 1, false},
    {"colorbox", "enclose", 2, false},  {"fcolorbox", "enclose", 3, false},
    {"rule", "rule", 2, true},          {"tag", "tag", 1, false},
    {"tag*", "tag", 1, false},          {"url", "url", 1, false},
    {"llap", "lap", 1, false},          {"rlap", "lap", 1, false},
    {"clap", "lap", 1, false},          {"mathllap", "lap", 1, false},
    {"mathrlap", "lap", 1, false},      {"mathclap", "lap", 1, false},
    {"raisebox", "raisebox", 2, false}, {"vcenter", "vcenter", 1, false},
    {"mathchoice", "mathchoice", 4, false}, {"includegraphics", "includegraphics", 1, true},
    {"over", "infix", 0, false},        {"choose", "infix", 0, false},
    {"atop", "infix", 0, false},
};

// The array is taken by reference so that N is deduced and the loop covers the whole table. The
// match is exact and case-sensitive, which keeps "big" and "Big" or "large" and "LARGE" apart.
template <std::size_t N>
bool in(const std::string_view (&list)[N], std::string_view x) {
  for (std::string_view s : list)
    if (s == x) return true;
  return false;
}

// Classifies characters typed directly; commands get their class from kSymbols instead. What isn't
// listed, such as letters, digits and '|', is Ord.
Class char_class(char32_t c) {
  switch (c) {
    case '=':
    case '<':
    case '>':
    case ':': return Class::Rel;
    case '+':
    case '-':
    case '*':
    case '/': return Class::Bin;
    case '(':
    case '[': return Class::Open;
    case ')':
    case ']':
    // '!' and '?' count as closing, so they share the class of a right parenthesis.
    case '!':
    case '?': return Class::Close;
    case ',':
    case ';': return Class::Punct;
    default: return Class::Ord;
  }
}

// Recursion depth of the parser: braces are capped at 32 before parsing, but
// style and font switches (\displaystyle, \bf) nest without them.
constexpr std::size_t kMaxDepth = 400;

// A recursive descent parser for a single run. It keeps only a view of the source, so the text has
// to outlive the parser. Methods that can fail return an error, and their callers pass it on at
// once without trying to recover, so the cursor has no useful meaning after a failure.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // The outermost list may end only at the end of input, so a stray '}', '&', \right or \end at
  // this level is an error. Empty or blank source gives an empty vector.
  std::expected<std::vector<Node>, MathError> run() {
    std::vector<Node> out;
    if (auto e = list(out, Stop::End)) return std::unexpected(std::move(*e));
    return out;
  }

 private:
  // Says what ends a list and who consumes it. Brace and Bracket step past their closing
  // character; Right and Env stop in front of \right, \end, '&' or a double backslash, which
  // left_right and environment then read. Bracket is also the default that atom gets from arg,
  // where there is no list to continue.
  enum class Stop : std::uint8_t { End, Brace, Right, Env, Bracket };

  std::string_view s_;
  // Byte offset of the next unread character. Text outside ASCII has to be stepped over with
  // decode, so that the offset never lands inside a character.
  std::size_t i_ = 0;
  // Counts the list and atom calls now active, not braces. One braced group inside another costs
  // two, one for the atom that sees '{' and one for the list that reads its body.
  std::size_t depth_ = 0;
  std::size_t array_depth_ = 0;
  // Lets environment tell a cell or row break from \end. It is cleared before each cell and set
  // only by list.
  bool stopped_at_cell_ = false;  // list ended at "&" or "\\" inside an array

  // start and end are byte offsets into the whole source. Callers may pass an end one past the
  // last byte, as i_ + 1 at the end of input; the span goes through normalise_span before it is
  // stored.
  MathError error(std::string message, std::size_t start, std::size_t end) const {
    return MathError{normalise_span(s_, start, end), std::move(message)};
  }

  // Skips blanks and comments together, since either can follow the other. An escaped percent sign
  // is not affected, because its backslash stops the loop first.
  void skip_space() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
        ++i_;
      } else if (c == '%') {
        // A comment takes its newline with it; without a newline it runs to the end of the input.
        const auto nl = s_.find('\n', i_);
        i_ = nl == std::string_view::npos ? s_.size() : nl + 1;
      } else {
        break;
      }
    }
  }

  // The command name after a backslash at i_ (letters, or one character).
  std::string_view command() {
    // Steps over the backslash without checking for it, so i_ must stand on one. For \alpha1 the
    // name is "alpha" and i_ is left on '1'; blanks after the name are left unread.
    const std::size_t start = ++i_;
    while (i_ < s_.size() && uc::is_ascii_alpha(s_[i_])) ++i_;
    // No letter followed, so the name is one whole character, read with decode in case it takes
    // several bytes. A backslash at the very end of the input gives an empty name, which
    // command_node reports as undefined.
    if (i_ == start && i_ < s_.size()) uc::decode(s_, i_);
    // The name is a view into the source, not a copy.
    return s_.substr(start, i_ - start);
  }

  // A braced text argument taken raw ({red}, {array column spec}).
  std::expected<std::string, MathError> raw_group() {
    // Blanks may stand before the opening brace, but those inside the group are kept as written.
    skip_space();
    if (i_ >= s_.size() || s_[i_] != '{') return std::unexpected(error("Expected '{'", i_, i_ + 1));
    const std::size_t start = ++i_;
    int depth = 1;
    while (i_ < s_.size()) {
      // An escaped brace must not change the depth: {a\}b} is one group holding a\}b. Skipping two
      // bytes can carry i_ past the end when the backslash is last, which is why the check after
      // the loop uses >= rather than ==.
      if (s_[i_] == '\\') {
        i_ += 2;
        continue;
      }
      if (s_[i_] == '{') ++depth;
      // Only the brace that brings the depth back to 0 ends the loop; inner pairs stay in the
      // result.
      if (s_[i_] == '}' && --depth == 0) break;
      ++i_;
    }
    if (i_ >= s_.size()) return std::unexpected(error("Expected '}'", s_.size(), s_.size()));
    // The length leaves out the closing brace while the increment steps past it. For {red} at
    // offset 0, start is 1 and i_ is 4, so three bytes are copied and i_ ends at 5.
    return std::string(s_.substr(start, i_++ - start));
  }

  // Returns nullopt when no bracket follows, which is not an error. The text ends at the first ']'
  // with no regard to nesting; without one it takes the rest of the input, and the argument read
  // after it then reports the missing group.
  std::optional<std::string> raw_optional() {
    skip_space();
    if (i_ >= s_.size() || s_[i_] != '[') return std::nullopt;
    const std::size_t start = ++i_;
    while (i_ < s_.size() && s_[i_] != ']') ++i_;
    std::string out(s_.substr(start, i_ - start));
    if (i_ < s_.size()) ++i_;
    return out;
  }

  // One argument: a braced group or a single token, as a list of nodes.
  std::optional<MathError> arg(std::vector<Node>& out) {
    skip_space();
    if (i_ >= s_.size()) return error("Expected a group after the command", i_, i_);
    if (s_[i_] == '{') {
      ++i_;
      // The opening brace is already consumed, and list consumes the closing one, so i_ ends just
      // behind the group.
      return list(out, Stop::Brace);
    }
    // These have a structural role and can't be an argument by themselves. Without the check atom
    // would accept them as ordinary characters.
    if (s_[i_] == '}' || s_[i_] == '&' || s_[i_] == '^' || s_[i_] == '_')
      return error(fmt::format("Unexpected '{}'", s_[i_]), i_, i_ + 1);
    // A single token is enough: \frac12 reads 1 and then 2. Leaving out the stop value means
    // Bracket, so a switch such as \bf used as a bare argument gets an empty body rather than
    // swallowing what follows.
    return atom(out);
  }

  // On success adds exactly one node. x^2 and x^{2} both store the symbol itself, x^{ab} stores a
  // Group of two, and x^{} stores an empty Group.
  std::optional<MathError> arg_node(std::vector<Node>& out) {
    std::vector<Node> list_out;
    if (auto e = arg(list_out)) return e;
    if (list_out.size() == 1) {
      out.push_back(std::move(list_out[0]));
    } else {
      Node g;
      g.kind = Kind::Group;
      g.body = std::move(list_out);
      out.push_back(std::move(g));
    }
    return std::nullopt;
  }

  // A delimiter after \left, \right, \middle or \big.
  std::expected<std::string, MathError> delimiter() {
    skip_space();
    if (i_ >= s_.size()) return std::unexpected(error("Missing delimiter", i_, i_));
    // Taken after the blanks and before command() moves i_, so that the error span covers the
    // whole rejected command, backslash included.
    const std::size_t start = i_;
    if (s_[i_] == '\\') {
      const std::string_view name = command();
      // The backslash is kept in the result, so \{ stays distinct from plain characters;
      // environment uses the same spelling for its own delimiters.
      std::string full = "\\" + std::string(name);
      if (name == "{" || name == "}" || name == "|" || name == "langle" || name == "rangle" || name == "lceil" ||
          name == "rceil" || name == "lfloor" || name == "rfloor" || name == "vert" || name == "Vert" ||
          name == "lbrace" || name == "rbrace" || name == "backslash" || name == "uparrow" || name == "downarrow")
        return full;
      return std::unexpected(error(fmt::format("Invalid delimiter {}", full), start, i_));
    }
    const char c = s_[i_];
    // '.' passes here as the invisible delimiter, so \left. is accepted. Bare braces are not in
    // the list: they need a backslash.
    if (c == '(' || c == ')' || c == '[' || c == ']' || c == '|' || c == '/' || c == '.' || c == '<' || c == '>') {
      ++i_;
      return std::string(1, c);
    }
    // Decodes a full character so that the message quotes it whole even when it takes several
    // bytes.
    std::size_t j = i_;
    uc::decode(s_, j);
    const std::string bad(s_.substr(i_, j - i_));
    return std::unexpected(error(fmt::format("Invalid delimiter {}", bad), i_, j));
  }

  // Called with i_ already past the '^' or '_' and with `at` as its offset, used for the error
  // span. The node just before becomes the base, which is why a script can be added after its base
  // has been parsed.
  std::optional<MathError> script(std::vector<Node>& out, bool sup, std::size_t at) {
    // An existing Scripts node is reused, so x_1^2 is one node with both parts. For {x^2}^3 the
    // last node is a Group, so a new Scripts node wraps it.
    if (out.empty() || out.back().kind != Kind::Scripts) {
      Node s;
      s.kind = Kind::Scripts;
      // With nothing before it, as in ^2 at the start of a list, the node keeps an empty base.
      if (!out.empty()) {
        s.base.push_back(std::move(out.back()));
        out.pop_back();
      }
      out.push_back(std::move(s));
    }
    // The reference stays valid during the read below, because arg_node adds to the node's own sup
    // or sub and not to out.
    Node& s = out.back();
    if (sup ? s.has_sup : s.has_sub)
      return error(sup ? "Double superscript" : "Double subscript", at, at + 1);
    (sup ? s.has_sup : s.has_sub) = true;
    return arg_node(sup ? s.sup : s.sub);
  }

  // Appends nodes to out until the terminator named by stop. A terminator that belongs to some
  // other kind of list is an error here, which is how unbalanced input such as {a \right) is
  // caught.
  std::optional<MathError> list(std::vector<Node>& out, Stop stop) {
    if (++depth_ > kMaxDepth) return error("This equation is nested too deeply.", i_, i_ + 1);
    // Lowers the count again on each way out of the function, error returns included.
    struct Leave {
      std::size_t& d;
      ~Leave() { --d; }
    } leave{depth_};
    while (true) {
      // Runs before each item, so blanks and comments between math tokens leave no nodes. text_arg
      // reads its own characters and does keep blanks.
      skip_space();
      // Running out of input is fine only for the outermost list; the others name the terminator
      // they were waiting for.
      if (i_ >= s_.size()) {
        if (stop == Stop::End) return std::nullopt;
        if (stop == Stop::Brace) return error("Expected '}', got end of input", s_.size(), s_.size());
        if (stop == Stop::Right) return error("Expected '\\right', got end of input", s_.size(), s_.size());
        if (stop == Stop::Bracket) return error("Expected ']', got end of input", s_.size(), s_.size());
        return error("Expected '\\end', got end of input", s_.size(), s_.size());
      }
      const char c = s_[i_];
      // ']' is special only while reading a bracketed index. Elsewhere it falls through to atom
      // and becomes a Close symbol.
      if (c == ']' && stop == Stop::Bracket) {
        ++i_;
        return std::nullopt;
      }
      if (c == '}') {
        if (stop == Stop::Brace) {
          ++i_;
          return std::nullopt;
        }
        return error("Unexpected '}'", i_, i_ + 1);
      }
      // '&' is left unread so that environment can see which break ended the cell. A braced group
      // inside a cell has its own stop, so '&' within it is an error.
      if (c == '&') {
        if (stop == Stop::Env) {
          stopped_at_cell_ = true;
          return std::nullopt;
        }
        return error("Unexpected '&'", i_, i_ + 1);
      }
      // Has to be tested before the general backslash case, where command() would read the second
      // backslash as a command name.
      if (c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] == '\\') {
        if (stop == Stop::Env) {
          stopped_at_cell_ = true;
          return std::nullopt;
        }
        // Outside a cell a double backslash does not end the list; it leaves a node of kind
        // "newline" and parsing goes on.
        i_ += 2;
        Node n;
        n.kind = Kind::Other;
        n.text = "newline";
        out.push_back(std::move(n));
        continue;
      }
      if (c == '\\') {
        // Looks ahead at the name to spot \right and \end. The cursor is put back in each case
        // that goes on, either for the caller that consumes the terminator or for atom, which
        // reads the command again.
        const std::size_t save = i_;
        const std::string_view name = command();
        if (name == "right") {
          if (stop == Stop::Right) {
            i_ = save;
            return std::nullopt;
          }
          return error("Unexpected '\\right'", save, i_);
        }
        if (name == "end") {
          if (stop == Stop::Env) {
            i_ = save;
            return std::nullopt;
          }
          return error("Unexpected '\\end'", save, i_);
        }
        i_ = save;
      }
      if (c == '^' || c == '_') {
        const std::size_t at = i_++;
        if (auto e = script(out, c == '^', at)) return e;
        continue;
      }
      if (c == '\'') {
        ++i_;
        Node prime;
        prime.text = "′";
        // A prime joins an existing Scripts node only if its superscript is still free: x_1'
        // becomes one node with both parts. In f'' the second prime finds the superscript taken,
        // so the first Scripts node becomes the base of a new one.
        if (out.empty() || out.back().kind != Kind::Scripts || out.back().has_sup) {
          Node s;
          s.kind = Kind::Scripts;
          if (!out.empty()) {
            s.base.push_back(std::move(out.back()));
            out.pop_back();
          }
          out.push_back(std::move(s));
        }
        out.back().has_sup = true;
        out.back().sup.push_back(std::move(prime));
        continue;
      }
      // Passes stop along so that switches such as \bf know where the current list ends.
      if (auto e = atom(out, stop)) return e;
    }
  }

  // A group whose body is the rest of the current list (\displaystyle,
  // \color, \bf).
  std::optional<MathError> rest_of_list(Node& n, Stop stop) {
    // Covers a bare argument and the index of \sqrt. The switch then gets an empty body and the
    // nodes after it stay its siblings.
    if (stop == Stop::Bracket) return std::nullopt;
    // Ends at the same terminator as the surrounding list. Right and Env leave theirs unread, so
    // only a closing brace has to be given back below: in {a \bf b} both lists need to see the one
    // '}'.
    auto e = list(n.body, stop);
    // The closing brace belongs to the list that holds this node.
    if (!e && stop == Stop::Brace) --i_;
    return e;
  }

  // Reads one item starting at i_, which must be inside the input: list and arg check that before
  // calling. Only the switch commands make use of stop.
  std::optional<MathError> atom(std::vector<Node>& out, Stop stop = Stop::Bracket) {
    if (++depth_ > kMaxDepth) return error("This equation is nested too deeply.", i_, i_ + 1);
    struct Leave {
      std::size_t& d;
      ~Leave() { --d; }
    } leave{depth_};
    const char c = s_[i_];
    // The group stays a node of its own, so a script after it applies to the whole: in {ab}^2 the
    // base is the Group.
    if (c == '{') {
      ++i_;
      Node g;
      g.kind = Kind::Group;
      if (auto e = list(g.body, Stop::Brace)) return e;
      out.push_back(std::move(g));
      return std::nullopt;
    }
    if (c == '~') {
      ++i_;
      Node n;
      n.kind = Kind::Spacing;
      n.text = "~";
      out.push_back(std::move(n));
      return std::nullopt;
    }
    if (c != '\\') {
      // One character gives one node, so 12 becomes two symbols. The text is copied whole and i_
      // moves past all of its bytes.
      std::size_t j = i_;
      const char32_t ch = uc::decode(s_, j);
      Node n;
      n.text = std::string(s_.substr(i_, j - i_));
      n.cls = char_class(ch);
      i_ = j;
      out.push_back(std::move(n));
      return std::nullopt;
    }
    const std::size_t start = i_;
    // Copied into a string because the steps take the name by const std::string reference.
    const std::string name(command());
    return command_node(out, name, start, stop);
  }

  // A command after its backslash: each family of commands has its own step.
  std::optional<MathError> command_node(std::vector<Node>& out, const std::string& name, std::size_t start, Stop stop) {
    // Tables and exact names go first and dropped_arguments last, since that one also matches by
    // pattern. When a step runs, i_ is just past the name and start is the offset of its
    // backslash.
    if (symbol_node(out, name)) return std::nullopt;
    if (name == "limits" || name == "nolimits") return limits_control(out, name, start);
    if (is_fraction(name)) return fraction(out, name);
    if (name == "genfrac") return general_fraction(out);
    if (name == "sqrt") return root(out);
    if (in(kAccents, name)) return accent(out, name);
    if (in(kFonts, name)) return font(out, name);
    if (in(kFontSwitches, name)) return font_switch(out, name, stop);
    if (is_text_box(name)) return text_box(out);
    if (name == "operatorname" || name == "operatornamewithlimits") return operator_name(out, name);
    if (name == "color" || name == "textcolor") return color(out, name, stop);
    if (in(kStyles, name) || in(kSizes, name)) return style_switch(out, name, stop);
    if (name == "left") return left_right(out);
    if (name == "middle" || in(kBigDelims, name)) return lone_delimiter(out, name);
    if (is_decoration(name)) return decoration(out, name);
    if (is_spacing(name)) return spacing(out, name);
    if (name == "not") return negation(out);
    if (name == "begin") return environment(out, start);
    if (name == "verb") return verbatim(out);
    if (const auto d = dropped_arguments(name)) return other(out, d->kind, d->args, d->optional);
    // Reached when no family claimed the name; the span covers the backslash and the name.
    return error(fmt::format("Undefined control sequence: \\{}", name), start, i_);
  }

  // A command drawn as one character, a big operator or an operator name;
  // false for any other command.
  static bool symbol_node(std::vector<Node>& out, const std::string& name) {
    // Looks the name up and reads no input. The text keeps the command spelling, such as \alpha,
    // and symbol turns it into the character later.
    Node n;
    n.text = "\\" + name;
    for (const Sym& s : kSymbols)
      if (s.name == name) {
        n.cls = s.cls;
        out.push_back(std::move(n));
        return true;
      }
    // Not a plain symbol, so the same node is set up as an operator for the two searches that
    // follow.
    n.kind = Kind::Op;
    n.cls = Class::Op;
    for (const BigOp& op : kBigOps)
      if (op.name == name) {
        // Marks an operator drawn as one character; the named operators below leave the flag
        // alone.
        n.symbol = true;
        n.limits = op.limits;
        out.push_back(std::move(n));
        return true;
      }
    // The qualifier is needed: inside the class, the plain name would find the member
    // operator_name instead of the table lookup.
    const OperatorName* op = tex::operator_name(name);
    if (!op) return false;
    n.limits = op->limits;
    out.push_back(std::move(n));
    return true;
  }

  // \limits or \nolimits: sets how the operator just before places its scripts.
  std::optional<MathError> limits_control(std::vector<Node>& out, const std::string& name, std::size_t start) {
    // Adds no node and changes the previous one instead, so an empty list is an error.
    Node* target = out.empty() ? nullptr : &out.back();
    // Scripts may already have wrapped the operator. In \int_0\limits^1 the last node is a Scripts
    // node, and the flag has to be set on the \int in its base.
    if (target && target->kind == Kind::Scripts && !target->base.empty()) target = &target->base.front();
    if (!target || (target->kind != Kind::Op && target->kind != Kind::OperatorName))
      return error(fmt::format("Limit controls must follow a math operator"), start, i_);
    target->limits = name == "limits";
    return std::nullopt;
  }

  static bool is_fraction(std::string_view name) {
    return name == "frac" || name == "dfrac" || name == "tfrac" || name == "cfrac" || name == "binom" ||
           name == "dbinom" || name == "tbinom";
  }

  // \frac and \binom with their kin: numerator in base, denominator in sup.
  std::optional<MathError> fraction(std::vector<Node>& out, const std::string& name) {
    // The name is not stored, so \dfrac, \tfrac and \cfrac give the same node as \frac.
    Node n;
    n.kind = Kind::Frac;
    // The binomials share the Frac kind and differ only in having no bar and a pair of
    // parentheses.
    if (name.find("binom") != std::string::npos) {
      n.bar = false;
      n.left = "(";
      n.right = ")";
    }
    return push_two_args(out, std::move(n));
  }

  // \genfrac{left}{right}{thickness}{style}{numerator}{denominator}.
  std::optional<MathError> general_fraction(std::vector<Node>& out) {
    Node n;
    n.kind = Kind::Frac;
    // The first four groups are raw text and need braces; only the numerator and denominator may
    // be single tokens. They have to be read in this order, since each read moves the shared
    // cursor.
    auto l = raw_group();
    if (!l) return l.error();
    auto r = raw_group();
    if (!r) return r.error();
    auto thick = raw_group();
    if (!thick) return thick.error();
    // Read to move past the group; its value is not kept.
    auto style = raw_group();
    if (!style) return style.error();
    n.left = std::string(uc::trim(*l));
    n.right = std::string(uc::trim(*r));
    const std::string_view t = uc::trim(*thick);
    // Only these spellings of zero remove the bar; an empty group keeps it.
    // \genfrac{(}{)}{0pt}{}{n}{k} thus gives the same node as \binom{n}{k}.
    n.bar = !(t == "0pt" || t == "0" || t == "0em");
    return push_two_args(out, std::move(n));
  }

  // Reads two arguments into the node's base and sup, then adds it.
  std::optional<MathError> push_two_args(std::vector<Node>& out, Node n) {
    // The node joins out only after both reads succeed, so a failure leaves no half-filled
    // fraction behind.
    if (auto e = arg(n.base)) return e;
    if (auto e = arg(n.sup)) return e;
    out.push_back(std::move(n));
    return std::nullopt;
  }

  // Reads one argument into the node's body, then adds it.
  std::optional<MathError> push_with_body(std::vector<Node>& out, Node n) {
    if (auto e = arg(n.body)) return e;
    out.push_back(std::move(n));
    return std::nullopt;
  }

  // Reads one argument as a single node into the node's base, then adds it.
  std::optional<MathError> push_with_base(std::vector<Node>& out, Node n) {
    // Uses arg_node where push_with_body uses arg: the base holds exactly one node, while a body
    // holds the argument's nodes directly.
    if (auto e = arg_node(n.base)) return e;
    out.push_back(std::move(n));
    return std::nullopt;
  }

  // \sqrt with its optional index in brackets.
  std::optional<MathError> root(std::vector<Node>& out) {
    Node n;
    n.kind = Kind::Sqrt;
    skip_space();
    if (i_ < s_.size() && s_[i_] == '[') {
      ++i_;
      // The index goes into sub and the radicand into body: \sqrt[3]{x} has 3 in sub and x in
      // body.
      n.has_sub = true;
      // Parsed as a real list, so a ']' inside braces does not close the index.
      if (auto e = list(n.sub, Stop::Bracket)) return e;
    }
    return push_with_body(out, std::move(n));
  }

  // The command name is kept with its backslash in text, while the argument becomes a single base
  // node. \hat{ab} therefore has a Group as its base.
  std::optional<MathError> accent(std::vector<Node>& out, const std::string& name) {
    Node n;
    n.kind = Kind::Accent;
    n.text = "\\" + name;
    return push_with_base(out, std::move(n));
  }

  // \mathbf and its kin over one argument; the \text... ones read it as text.
  std::optional<MathError> font(std::vector<Node>& out, const std::string& name) {
    Node n;
    // Math fonts store the bare name and a parsed base; the text fonts store the name with its
    // backslash and a body of text-mode characters.
    if (!name.starts_with("text")) {
      n.kind = Kind::Font;
      n.text = name;
      return push_with_base(out, std::move(n));
    }
    n.kind = Kind::Text;
    n.text = "\\" + name;
    if (auto e = text_arg(n.body)) return e;
    out.push_back(std::move(n));
    return std::nullopt;
  }

  // \bf and its kin: the font holds the rest of the list.
  std::optional<MathError> font_switch(std::vector<Node>& out, const std::string& name, Stop stop) {
    Node n;
    n.kind = Kind::Font;
    n.text = name;
    Node g;
    g.kind = Kind::Group;
    // Wrapped in a Group so that the Font node has one base node, as it does after font. {a \bf b
    // c} gives a and then a Font over the Group of b and c.
    if (auto e = rest_of_list(g, stop)) return e;
    n.base.push_back(std::move(g));
    out.push_back(std::move(n));
    return std::nullopt;
  }

  static bool is_text_box(std::string_view name) {
    return name == "text" || name == "mbox" || name == "hbox" || name == "textnormal" || name == "textup";
  }

  // text is left unset, so \text, \mbox and the rest of the family give the same kind of node.
  std::optional<MathError> text_box(std::vector<Node>& out) {
    Node n;
    n.kind = Kind::Text;
    if (auto e = text_arg(n.body)) return e;
    out.push_back(std::move(n));
    return std::nullopt;
  }

  // \operatorname, with limits when starred or spelled ...withlimits.
  std::optional<MathError> operator_name(std::vector<Node>& out, const std::string& name) {
    Node n;
    n.kind = Kind::OperatorName;
    // command() stops at the star because it is not a letter, so it is still unread here. It
    // counts only directly after the name, with no blank between.
    if (i_ < s_.size() && s_[i_] == '*') {
      ++i_;
      n.limits = true;
    }
    n.limits = n.limits || name == "operatornamewithlimits";
    return push_with_body(out, std::move(n));
  }

  // \color{c} colours the rest of the list, \textcolor{c}{...} its argument.
  std::optional<MathError> color(std::vector<Node>& out, const std::string& name, Stop stop) {
    // The colour is kept as written and not checked here; only missing braces are an error.
    auto c = raw_group();
    if (!c) return c.error();
    Node n;
    n.kind = Kind::Color;
    n.text = *c;
    if (name == "textcolor") return push_with_body(out, std::move(n));
    if (auto e = rest_of_list(n, stop)) return e;
    out.push_back(std::move(n));
    return std::nullopt;
  }

  // \displaystyle, \large and their kin over the rest of the list.
  std::optional<MathError> style_switch(std::vector<Node>& out, const std::string& name, Stop stop) {
    Node n;
    // Both families work alike and differ only in the kind of node.
    n.kind = in(kStyles, name) ? Kind::Styling : Kind::Sizing;
    n.text = "\\" + name;
    if (auto e = rest_of_list(n, stop)) return e;
    out.push_back(std::move(n));
    return std::nullopt;
  }

  // \left d ... \right d.
  std::optional<MathError> left_right(std::vector<Node>& out) {
    Node n;
    n.kind = Kind::LeftRight;
    // The opening delimiter is read before the body, so a bad one is reported ahead of any error
    // further in.
    auto l = delimiter();
    if (!l) return l.error();
    n.left = *l;
    // A \left inside the body consumes its own \right through this same method, so the list ends
    // at the one that matches.
    if (auto e = list(n.body, Stop::Right)) return e;
    command();  // \right
    auto r = delimiter();
    if (!r) return r.error();
    n.right = *r;
    out.push_back(std::move(n));
    return std::nullopt;
  }

  // \middle or \big and its kin before one delimiter.
  std::optional<MathError> lone_delimiter(std::vector<Node>& out, const std::string& name) {
    Node n;
    // Only the delimiter is stored, so \big( and \Bigg( give equal nodes.
    n.kind = name == "middle" ? Kind::Middle : Kind::SizedDelim;
    auto d = delimiter();
    if (!d) return d.error();
    n.text = *d;
    out.push_back(std::move(n));
    return std::nullopt;
  }

  // Must cover exactly the names that decoration handles: its last branch turns any name it does
  // not recognise into a Phantom.
  static bool is_decoration(std::string_view name) {
    return name == "overline" || name == "underline" || name == "phantom" || name == "hphantom" ||
           in(kClassChanges, name) || name == "href" || name == "overbrace" || name == "underbrace" ||
           in(kEnclosures, name);
  }

  // A command that marks, hides, braces, boxes or reclassifies its argument.
  std::optional<MathError> decoration(std::vector<Node>& out, const std::string& name) {
    Node n;
    // These two want one base node with the side recorded in `over`; the other decorations put the
    // argument's nodes into body.
    if (name == "overbrace" || name == "underbrace") {
      n.kind = Kind::Brace;
      n.over = name == "overbrace";
      return push_with_base(out, std::move(n));
    }
    if (in(kClassChanges, name) || name == "href") {
      n.kind = Kind::ClassChange;
      n.text = "\\" + name;
      if (name == "href") {
        // The target is read raw because list would treat a '%' in it as the start of a comment.
        // It is then dropped, and the linked content is read as the body.
        if (auto url = raw_group(); !url) return url.error();
      }
    } else if (in(kEnclosures, name)) {
      n.kind = Kind::Enclose;
      n.text = "\\" + name;
    } else {
      // Both \phantom and \hphantom end here as Phantom.
      n.kind = name == "overline" ? Kind::Overline : name == "underline" ? Kind::Underline : Kind::Phantom;
    }
    return push_with_body(out, std::move(n));
  }

  // Joins the two name tables with the commands that carry a size of their own.
  static bool is_spacing(std::string_view name) {
    return in(kSpaces, name) || in(kKerns, name) || name == "hspace" || name == "kern" || name == "mkern" ||
           name == "mskip" || name == "hskip";
  }

  // A named space, a negative space, or an explicit one whose size is read
  // and dropped.
  std::optional<MathError> spacing(std::vector<Node>& out, const std::string& name) {
    Node n;
    if (in(kSpaces, name)) {
      n.kind = Kind::Spacing;
      n.text = "\\" + name;
      out.push_back(std::move(n));
      return std::nullopt;
    }
    // Entries such as \! are complete in themselves; only the others have a size to read past.
    if (!in(kKerns, name)) {
      if (name == "hspace" || (i_ < s_.size() && s_[i_] == '{')) {
        // \hspace insists on braces, so leaving them out is an error. The other commands come here
        // only if a brace follows the name directly.
        if (auto a = raw_group(); !a) return a.error();
      } else {
        while (i_ < s_.size() && (uc::is_ascii_alnum(s_[i_]) || s_[i_] == '.' || s_[i_] == '-' || s_[i_] == ' ')) ++i_;
      }
    }
    n.kind = Kind::Kern;
    out.push_back(std::move(n));
    return std::nullopt;
  }

  // \not: a combining long solidus over what follows.
  static std::optional<MathError> negation(std::vector<Node>& out) {
    // Takes no argument: the symbol it strikes through is parsed next and stays a separate node in
    // the same list.
    Node n;
    n.text = "\u0338";
    n.cls = Class::Rel;
    out.push_back(std::move(n));
    return std::nullopt;
  }

  // \verb|...|: skipped to its closing delimiter.
  std::optional<MathError> verbatim(std::vector<Node>& out) {
    if (i_ < s_.size()) {
      // The character right after the name is the delimiter, whatever it is, and the text up to
      // its next occurrence is skipped without being parsed.
      const char delim = s_[i_++];
      const auto end = s_.find(delim, i_);
      // Without a closing delimiter the rest of the input is skipped, and that is not an error.
      i_ = end == std::string_view::npos ? s_.size() : end + 1;
    }
    Node v;
    v.kind = Kind::Other;
    v.text = "verb";
    out.push_back(std::move(v));
    return std::nullopt;
  }

  // The commands drawn as a node that only names its kind.
  static std::optional<Dropped> dropped_arguments(std::string_view name) {
    for (const Dropped& d : kDropped)
      if (d.name == name) return d;
    // The results below hold a view of the caller's name, so they must not outlive that string;
    // command_node uses them at once.
    if (in(kUnderAccents, name)) return Dropped{name, "accentUnder", 1, false};
    // Matches by shape: \xrightarrow[b]{a} reads an optional bracket and one argument.
    if (name.starts_with("x") && name.find("arrow") != std::string::npos) return Dropped{name, "xArrow", 1, true};
    // These take two arguments, as in \htmlClass{c}{x}.
    if (name.starts_with("html")) return Dropped{name, "html", 2, false};
    return std::nullopt;
  }

  // A node that only names its kind; its arguments are read and dropped.
  std::optional<MathError> other(std::vector<Node>& out, std::string_view kind, int args, bool optional = false) {
    // The text is ignored; the call only moves i_ past the bracket if there is one.
    if (optional) raw_optional();
    for (int k = 0; k < args; ++k) {
      // The arguments are parsed even though they are thrown away, so an error inside one is still
      // reported.
      std::vector<Node> dropped;
      if (auto e = arg(dropped)) return e;
    }
    Node n;
    n.kind = Kind::Other;
    n.text = std::string(kind);
    out.push_back(std::move(n));
    return std::nullopt;
  }

  // The braced argument of \text: characters in text mode.
  std::optional<MathError> text_arg(std::vector<Node>& out) {
    skip_space();
    // Unlike arg, a single token is not accepted here: the braces are required.
    if (i_ >= s_.size() || s_[i_] != '{') return error("Expected '{'", i_, i_ + 1);
    ++i_;
    int depth = 1;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      // The depth drops only when a closing brace is seen, and the group ends when it reaches 0.
      // Inner braces are counted but leave no node, so {a{b}c} gives three symbols.
      if (c == '}' && --depth == 0) {
        ++i_;
        return std::nullopt;
      }
      if (c == '{') {
        ++depth;
        ++i_;
        continue;
      }
      if (c == '}') {
        ++i_;
        continue;
      }
      Node n;
      n.mode = Mode::Text;
      // Text mode knows just a few commands. An escaped character such as \% stands for itself,
      // and other names are an error even if they are valid in math.
      if (c == '\\') {
        const std::size_t start = i_;
        const std::string_view name = command();
        if (name == " " || name == "space" || name == "quad") {
          n.kind = Kind::Spacing;
          n.text = "\\" + std::string(name);
        } else if (name.size() == 1 && !uc::is_ascii_alpha(name[0])) {
          n.text = std::string(name);
        } else if (name == "textbackslash") {
          n.text = "\\";
        } else {
          return error(fmt::format("Undefined control sequence: \\{}", name), start, i_);
        }
      } else if (c == ' ' || c == '\t' || c == '\n') {
        // Each blank gives its own Spacing node, so two in a row stay two.
        ++i_;
        n.kind = Kind::Spacing;
        n.text = " ";
      } else {
        std::size_t j = i_;
        uc::decode(s_, j);
        n.text = std::string(s_.substr(i_, j - i_));
        i_ = j;
      }
      out.push_back(std::move(n));
    }
    return error("Expected '}', got end of input", s_.size(), s_.size());
  }

  // Called with i_ just past \begin. start is the offset of that backslash and is used when the
  // name is unknown.
  std::optional<MathError> environment(std::vector<Node>& out, std::size_t start) {
    auto env = raw_group();
    if (!env) return env.error();
    const std::string name = *env;
    std::string left, right;
    bool cd = false;
    if (name == "matrix" || name == "smallmatrix" || name == "aligned" || name == "align" || name == "align*" ||
        name == "gathered" || name == "split" || name == "array" || name == "darray" || name == "alignedat" ||
        name == "gather" || name == "equation") {
      if (name == "array" || name == "darray" || name == "alignedat") {
        // The column specification has to be there and is read past without being kept.
        if (auto spec = raw_group(); !spec) return spec.error();
      }
    } else if (name == "pmatrix") {
      left = "(", right = ")";
    } else if (name == "bmatrix") {
      left = "[", right = "]";
    } else if (name == "Bmatrix") {
      left = "\\{", right = "\\}";
    } else if (name == "vmatrix") {
      left = "|", right = "|";
    } else if (name == "Vmatrix") {
      left = "\\Vert", right = "\\Vert";
    } else if (name == "cases" || name == "dcases") {
      // '.' is the invisible delimiter, so \cases shows a brace on the left only.
      left = "\\{", right = ".";
    } else if (name == "rcases") {
      left = ".", right = "\\}";
    } else if (name == "CD") {
      cd = true;
    } else {
      return error(fmt::format("No such environment: {}", name), start, i_);
    }
    Node arr;
    arr.kind = Kind::Array;
    arr.cd = cd;
    ++array_depth_;
    // Cells collect here and move into the array when the row ends.
    std::vector<std::vector<Node>> row;
    while (true) {
      std::vector<Node> cell;
      // list only ever sets the flag, and the cell before left it true, so without this reset \end
      // would look like another cell break.
      stopped_at_cell_ = false;
      if (auto e = list(cell, Stop::Env)) return e;
      row.push_back(std::move(cell));
      if (!stopped_at_cell_) break;
      if (s_[i_] == '&') {
        ++i_;
        continue;
      }
      i_ += 2;  // "\\"
      arr.rows.push_back(std::move(row));
      // A moved-from vector has unspecified contents, so it is cleared before the next row uses
      // it.
      row.clear();
    }
    --array_depth_;
    // Kept so that a mismatch is reported over the whole \end{...}.
    const std::size_t end_at = i_;
    command();  // \end
    auto closing = raw_group();
    if (!closing) return closing.error();
    // The names must be equal to the letter, star included: \begin{align*} is not closed by
    // \end{align}. In the format string the doubled braces print as single ones.
    if (*closing != name) return error(fmt::format("Mismatch: \\begin{{{}}} matched by \\end{{{}}}", name, *closing), end_at, i_);
    // A trailing "\\" leaves one empty cell: not a row of its own.
    if (!(row.size() == 1 && row[0].empty() && !arr.rows.empty())) arr.rows.push_back(std::move(row));
    // An empty left means a bare array. The environments with a brace on one side only use '.' for
    // the other, so left is not empty for \rcases either and it gets its wrapper.
    if (left.empty()) {
      out.push_back(std::move(arr));
      return std::nullopt;
    }
    Node lr;
    // Built like the result of \left and \right, with the array as the only node in its body.
    lr.kind = Kind::LeftRight;
    lr.left = left;
    lr.right = right;
    lr.body.push_back(std::move(arr));
    out.push_back(std::move(lr));
    return std::nullopt;
  }
};

}  // namespace

// Each call has its own Parser, so no state carries over from one source to the next.
std::expected<std::vector<Node>, MathError> parse(std::string_view source) { return Parser(source).run(); }

// Names the kind as a string. Symbols and arrays need a second field to decide, and an Other node
// carries its name in text.
std::string kind_name(const Node& n) {
  switch (n.kind) {
    case Kind::Symbol: return n.mode == Mode::Text ? "textord" : "mathord";
    case Kind::Spacing: return "spacing";
    case Kind::Group: return "ordgroup";
    case Kind::Styling: return "styling";
    case Kind::Sizing: return "sizing";
    case Kind::Scripts: return "supsub";
    case Kind::Frac: return "genfrac";
    case Kind::Sqrt: return "sqrt";
    case Kind::Accent: return "accent";
    case Kind::Op: return "op";
    case Kind::OperatorName: return "operatorname";
    case Kind::Font: return "font";
    case Kind::Text: return "text";
    case Kind::Color: return "color";
    case Kind::SizedDelim: return "delimsizing";
    case Kind::LeftRight: return "leftright";
    case Kind::Middle: return "middle";
    case Kind::Overline: return "overline";
    case Kind::Underline: return "underline";
    case Kind::Phantom: return "phantom";
    case Kind::ClassChange: return "mclass";
    case Kind::Array: return n.cd ? "cdArray" : "array";
    case Kind::Brace: return "horizBrace";
    case Kind::Enclose: return "enclose";
    case Kind::Kern: return "kern";
    case Kind::Other: return n.text;
  }
  // Reached only by a value without a case above; it gives the function a result on that path too.
  return "node";
}

// The span refers to a constant table, so it stays valid for the whole run of the program.
std::span<const OperatorName> operator_names() { return kOperatorNames; }

// Returns a pointer into the constant table, not to be freed, or nullptr when the name isn't
// there. The name is given without its backslash.
const OperatorName* operator_name(std::string_view name) {
  for (const OperatorName& op : kOperatorNames)
    if (op.name == name) return &op;
  return nullptr;
}

std::optional<std::string_view> command_of(char32_t c) {
  // ASCII characters are typed as they are. Without this check '{' would come back as "lbrace".
  if (c < 0x80) return std::nullopt;
  // The first entry wins: → gives "to", not "rightarrow", and ⊥ gives "bot", not "perp".
  for (const Sym& s : kSymbols)
    if (only_char(s.ch) == c) return s.name;
  return big_operator_of(c);
}

// Searches only the big operators, so a caller can tell ∑ from the plain symbols; command_of falls
// back on it.
std::optional<std::string_view> big_operator_of(char32_t c) {
  for (const BigOp& op : kBigOps)
    if (only_char(op.ch) == c) return op.name;
  return std::nullopt;
}

// Maps a symbol node's text to what is drawn. Command names are looked up without their backslash,
// while other text comes back as it is, apart from two math characters.
std::optional<std::string> symbol(std::string_view text, Mode mode) {
  if (text.starts_with('\\')) {
    const std::string_view name = text.substr(1);
    for (const Sym& s : kSymbols)
      if (s.name == name) {
        // In text, only one-character names such as \% and the Inner ones such as \ldots are
        // available; \alpha has no result there.
        if (mode == Mode::Text && name.size() > 1 && s.cls != Class::Inner) return std::nullopt;
        return std::string(s.ch);
      }
    for (const BigOp& op : kBigOps)
      if (op.name == name && mode == Mode::Math) return std::string(op.ch);
    // Operators written as words, such as \sin, end here too, since they have no single character.
    return std::nullopt;
  }
  // In math a hyphen becomes the minus sign and '*' the centred asterisk operator; in text both
  // stay as typed.
  if (mode == Mode::Math) {
    if (text == "-") return std::string("\u2212");
    if (text == "*") return std::string("\u2217");
  }
  if (text.empty()) return std::nullopt;
  return std::string(text);
}

}  // namespace quarn_math::tex
