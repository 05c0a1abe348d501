/*
 * Turns formula text into a flat list of tokens, each with its byte range in the source, closed by
 * an Eof token, or into a ParseError holding the offset where the offending piece starts. One
 * left-to-right pass picks a scanner from the byte at the current position; the scanner pushes a
 * token and moves the position past it, or fails. Some choices also need a few bytes of lookahead,
 * the token pushed last, or the brace depth, which together with the locale flag decides what
 * commas, semicolons and backslashes mean. References are not resolved here: A1:B2 leaves as Word,
 * Colon, Word.
 */
#include "formula/lexer.h"

#include <fmt/format.h>

#include "core/debug.h"
#include "core/numtext.h"
#include "core/unicode.h"
#include "formula/names.h"

namespace quarn_formula::lexer {

namespace debug = quarn_core::debug;
namespace uni = quarn_core::unicode;
using quarn_core::value::error_text;

// `$` and `.` count as word characters, so $A$1 is one word, but "A1." also swallows the point of
// a following ".:" operator; word() gives that point back. A backslash counts too, except where
// word_end stops at it.
bool is_word_char(char32_t c) {
  if (c < 0x80) {
    char a = static_cast<char>(c);
    return uni::is_ascii_alnum(a) || a == '$' || a == '.' || a == '?' || a == '\\' || a == '_';
  }
  return uni::is_alphabetic(c) || uni::is_numeric(c);
}

// Tests the shape only, not the sheet's limits: an optional `$`, up to three letters, then an
// optional `$` and digits. "$AB", "$B$12" and "$7" pass; "ABCD1", "A$", a lone "$" and an empty
// string do not.
bool is_range_end(std::string_view w) {
  std::size_t i = 0;
  if (i < w.size() && w[i] == '$') ++i;
  std::size_t letters = i;
  while (i < w.size() && uni::is_ascii_alpha(w[i])) ++i;
  std::size_t nletters = i - letters;
  if (nletters > 3) return false;
  if (nletters > 0 && i == w.size()) return true;  // a column
  // A second `$` is accepted only after letters, so "$$1" fails at the digit scan below.
  if (nletters > 0 && i < w.size() && w[i] == '$') ++i;
  std::size_t digits = i;
  while (i < w.size() && uni::is_ascii_digit(w[i])) ++i;
  return i > digits && i == w.size();  // a cell or a row
}

std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = uni::decode(s, i);
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\r': out += "\\r"; break;
      case U'\n': out += "\\n"; break;
      default:
        if (c < 0x20 || c == 0x7f || !uni::is_printable(c))
          out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
        else
          uni::append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

namespace {

std::string_view kind_name(Tok::Kind k) {
  switch (k) {
    case Tok::Kind::Number: return "Number";
    case Tok::Kind::Text: return "Text";
    case Tok::Kind::Bool: return "Bool";
    case Tok::Kind::Error: return "Error";
    case Tok::Kind::Word: return "Word";
    case Tok::Kind::Sheet: return "Sheet";
    case Tok::Kind::Func: return "Func";
    case Tok::Kind::Struct: return "Struct";
    case Tok::Kind::Op: return "Op";
    case Tok::Kind::LParen: return "LParen";
    case Tok::Kind::RParen: return "RParen";
    case Tok::Kind::LBrace: return "LBrace";
    case Tok::Kind::RBrace: return "RBrace";
    case Tok::Kind::Comma: return "Comma";
    case Tok::Kind::Semicolon: return "Semicolon";
    case Tok::Kind::Colon: return "Colon";
    case Tok::Kind::Trim: return "Trim";
    case Tok::Kind::Space: return "Space";
    case Tok::Kind::Eof: return "Eof";
  }
  return "";
}

std::string_view trim_name(TrimMode m) {
  switch (m) {
    case TrimMode::Leading: return "Leading";
    case TrimMode::Trailing: return "Trailing";
    case TrimMode::All: return "All";
  }
  return "";
}

}  // namespace

// Compares the kind and then only the field that kind fills in. Positions belong to Token, so
// equal tokens from different places match, and two Space tokens match whatever their length.
bool operator==(const Tok& a, const Tok& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Tok::Kind::Number: return a.number == b.number;
    case Tok::Kind::Bool: return a.boolean == b.boolean;
    case Tok::Kind::Error: return a.error == b.error;
    case Tok::Kind::Trim: return a.trim == b.trim;
    case Tok::Kind::Text:
    case Tok::Kind::Word:
    case Tok::Kind::Func:
    case Tok::Kind::Struct:
    case Tok::Kind::Op: return a.text == b.text;
    case Tok::Kind::Sheet: return a.text == b.text && a.last == b.last;
    default: return true;
  }
}

std::string Tok::debug() const {
  debug::Tuple out(kind_name(kind));
  switch (kind) {
    case Kind::Number: out.item(number); break;
    case Kind::Bool: out.item(boolean); break;
    case Kind::Error: out.item(error); break;
    case Kind::Trim: out.item_raw(trim_name(trim)); break;
    case Kind::Text:
    case Kind::Word:
    case Kind::Func:
    case Kind::Struct:
    case Kind::Op: out.item_raw(debug_quote(text)); break;
    case Kind::Sheet:
      // A sheet token shows its optional second name as well, so a single sheet and a span of
      // sheets print differently.
      out.item_raw(debug_quote(text)).item_raw(last ? debug::some(debug_quote(*last)) : debug::none());
      break;
    default: break;
  }
  return out.finish();
}

namespace {

// Lies outside the 0 to 255 that peek returns for real bytes, so lookahead past the end matches no
// character and needs no bounds check of its own.
constexpr int kEnd = -1;

// Holds a view of the text, which must outlive run(); tokens copy what they keep. run() moves the
// token list out, so an instance serves for one text.
class Lexer {
 public:
  Lexer(std::string_view s, bool locale) : s_(s), locale_(locale) {}

  std::expected<std::vector<Token>, ParseError> run() {
    while (pos_ < s_.size()) {
      // Each successful step moves pos_ forward by at least one byte, which is what ends this
      // loop; a new scanner must keep to that.
      if (auto err = step()) return std::unexpected(std::move(*err));
    }
    push(Tok::of(Tok::Kind::Eof), s_.size(), s_.size());
    return std::move(out_);
  }

 private:
  int peek(std::size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : kEnd; }
  static bool digit(int c) { return c >= '0' && c <= '9'; }
  static bool alnum_or_dollar(int c) { return c == '$' || (c >= 0 && c < 0x80 && uni::is_ascii_alnum(static_cast<char>(c))); }

  void push(Tok t, std::size_t start, std::size_t end) { out_.push_back(Token{std::move(t), start, end}); }
  ParseError fail(std::string msg, std::size_t at) const { return ParseError{std::move(msg), at}; }

  char32_t char_at(std::size_t i, std::size_t& next) const {
    next = i;
    return uni::decode(s_, next);
  }

  std::optional<ParseError> step() {
    std::size_t start = pos_;
    int c = peek(pos_);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      while (peek(pos_) == ' ' || peek(pos_) == '\t' || peek(pos_) == '\r' || peek(pos_) == '\n') ++pos_;
      // A run of blanks becomes one token and is not dropped, because a blank between two
      // references is the intersection operator in spreadsheet formulas.
      push(Tok::of(Tok::Kind::Space), start, pos_);
      return std::nullopt;
    }
    if (c == '"') return text_literal();
    if (c == '\'') return quoted_sheet();
    if (c == '#') return hash();
    // Must come before the number and word tests, since a point can start either. ".:.B5" gives
    // All over three bytes; ".:B5" gives Leading over two.
    if (c == '.' && peek(pos_ + 1) == ':') {
      if (peek(pos_ + 2) == '.' && alnum_or_dollar(peek(pos_ + 3))) return trim_op(TrimMode::All, 3);
      return trim_op(TrimMode::Leading, 2);
    }
    if (c == '[') return bracket_run();
    const char dec = locale_ ? ',' : '.';
    // Runs before the separators are looked at, so in locale mode ",5" is the number 0.5 and not a
    // stray comma.
    if (digit(c) || (c == dec && digit(peek(pos_ + 1)))) return number();
    switch (c) {
      case '{':
        ++depth_;
        return single(Tok::Kind::LBrace);
      case '}':
        // An unmatched closing brace leaves the unsigned depth at zero instead of wrapping it; the
        // token is still pushed.
        if (depth_ > 0) --depth_;
        return single(Tok::Kind::RBrace);
      case '(': return single(Tok::Kind::LParen);
      case ')': return single(Tok::Kind::RParen);
      default: break;
    }
    if (!locale_) {
      if (c == ',') return single(Tok::Kind::Comma);
      if (c == ';') return single(Tok::Kind::Semicolon);
    } else if (depth_ > 0) {
      if (c == '\\') return single(Tok::Kind::Comma);
      if (c == ';') return single(Tok::Kind::Semicolon);
    } else if (c == ';') {
      return single(Tok::Kind::Comma);
    }
    switch (c) {
      case '%':
      case '&':
      case '*':
      case '+':
      case '-':
      case '/':
      case '=':
      case '@':
      case '^': return op(1);
      case '<': return op(peek(pos_ + 1) == '=' || peek(pos_ + 1) == '>' ? 2 : 1);
      case '>': return op(peek(pos_ + 1) == '=' ? 2 : 1);
      case ':':
        // The character after ":." must be able to start a cell, column or row, so "A1:.B5" gives
        // Trailing; otherwise the colon stands alone.
        if (peek(pos_ + 1) == '.' && alnum_or_dollar(peek(pos_ + 2))) return trim_op(TrimMode::Trailing, 2);
        return single(Tok::Kind::Colon);
      default: break;
    }
    std::size_t next;
    char32_t ch = char_at(pos_, next);
    if (is_word_char(ch) && !(c == ',' && locale_)) return word();
    std::string shown;
    uni::append_utf8(shown, ch);
    return fail(fmt::format("unexpected character `{}`", shown), start);
  }

  std::optional<ParseError> single(Tok::Kind k) {
    push(Tok::of(k), pos_, pos_ + 1);
    ++pos_;
    return std::nullopt;
  }

  std::optional<ParseError> trim_op(TrimMode mode, std::size_t len) {
    Tok t = Tok::of(Tok::Kind::Trim);
    t.trim = mode;
    push(std::move(t), pos_, pos_ + len);
    pos_ += len;
    return std::nullopt;
  }

  std::optional<ParseError> op(std::size_t len) {
    std::size_t start = pos_;
    pos_ += len;
    push(Tok::with_text(Tok::Kind::Op, std::string(s_.substr(start, len))), start, pos_);
    return std::nullopt;
  }

  // Collects a literal closed by `quote`, a doubled quote standing for one.
  // On success pos_ is just after the closing quote.
  bool quoted(char quote, std::string& out) {
    // Scanning bytes is enough for UTF-8 text, as no byte of a multi-byte character equals an
    // ASCII quote. Unbroken stretches are copied whole: "a""b" is gathered as a, then a quote,
    // then b. On failure pos_ stays put, though `out` may hold a part.
    std::size_t i = pos_ + 1;
    std::size_t run = i;
    while (i < s_.size()) {
      if (s_[i] == quote) {
        out.append(s_.substr(run, i - run));
        if (peek(i + 1) == static_cast<unsigned char>(quote)) {
          out += quote;
          i += 2;
          run = i;
          continue;
        }
        pos_ = i + 1;
        return true;
      }
      ++i;
    }
    return false;
  }

  std::optional<ParseError> text_literal() {
    std::size_t start = pos_;
    std::string text;
    if (!quoted('"', text)) return fail("unterminated text", start);
    push(Tok::with_text(Tok::Kind::Text, std::move(text)), start, pos_);
    return std::nullopt;
  }

  std::optional<ParseError> quoted_sheet() {
    std::size_t start = pos_;
    std::string name;
    if (!quoted('\'', name)) return fail("unterminated sheet name", start);
    if (peek(pos_) != '!') return fail("expected ! after sheet name", start);
    ++pos_;
    Tok t = Tok::of(Tok::Kind::Sheet);
    // The quotes surround a whole span, so 'Jan:Mar'! gives text Jan and last Mar. The split is at
    // the first colon.
    if (auto colon = name.find(':'); colon != std::string::npos) {
      t.text = name.substr(0, colon);
      t.last = name.substr(colon + 1);
    } else {
      t.text = std::move(name);
    }
    push(std::move(t), start, pos_);
    return std::nullopt;
  }

  std::optional<ParseError> hash() {
    std::size_t start = pos_;
    // A `#` touching the word before it is the spill operator, as in A1#. After a blank the last
    // token is a Space, so the `#` has to begin an error literal.
    if (!out_.empty() && out_.back().tok.kind == Tok::Kind::Word && out_.back().end == pos_) return op(1);
    std::string_view rest = s_.substr(pos_);
    for (std::size_t k = 0; k < quarn_core::value::kCellErrorCount; ++k) {
      auto e = static_cast<CellError>(k);
      // The text of this error is not accepted as a literal and falls through to the failure
      // below.
      if (e == CellError::Circ) continue;
      std::string_view et = error_text(e);
      if (rest.size() >= et.size() && uni::eq_ignore_ascii_case(rest.substr(0, et.size()), et)) {
        Tok t = Tok::of(Tok::Kind::Error);
        t.error = e;
        pos_ += et.size();
        push(std::move(t), start, pos_);
        return std::nullopt;
      }
    }
    return fail("unknown error literal", start);
  }

  std::optional<ParseError> bracket_run() {
    std::size_t start = pos_;
    std::size_t depth = 0;
    std::size_t i = pos_;
    while (i < s_.size()) {
      char ch = s_[i];
      if (ch == '\'') {
        // An apostrophe escapes the next character, so an escaped bracket does not count towards
        // the depth. Skipping two bytes also works before a multi-byte character, whose remaining
        // bytes match nothing tested here. A final apostrophe runs past the end and is reported as
        // unbalanced.
        i += 2;
        continue;
      }
      if (ch == '[') {
        ++depth;
      } else if (ch == ']') {
        if (--depth == 0) {
          pos_ = i + 1;
          // Only the outer brackets are removed: [[#All],[Qty]] gives "[#All],[Qty]", with inner
          // brackets and escapes left as written.
          push(Tok::with_text(Tok::Kind::Struct, std::string(s_.substr(start + 1, i - start - 1))), start, pos_);
          return std::nullopt;
        }
      }
      ++i;
    }
    return fail("unbalanced [", start);
  }

  std::optional<ParseError> number() {
    std::size_t start = pos_;
    const char dec = locale_ ? ',' : '.';
    while (digit(peek(pos_))) ++pos_;
    int c = peek(pos_);
    // Digits before a range operator are a row, not a number, so the 1 of "1:3", "1:$3" or "1.:.3"
    // becomes a Word. This must be settled before a decimal point is consumed, or "1.:3" would
    // lose the point of its operator. The 3 in "1:3" has no colon after it and is still pushed as
    // a Number.
    if (pos_ > start && (c == ':' || (c == '.' && peek(pos_ + 1) == ':'))) {
      std::size_t j = pos_ + (c == ':' ? 1 : 2);
      if (peek(j) == '.') ++j;
      if (peek(j) == '$') ++j;
      if (digit(peek(j))) {
        push(Tok::with_text(Tok::Kind::Word, std::string(s_.substr(start, pos_ - start))), start, pos_);
        return std::nullopt;
      }
    }
    if (c == dec) {
      ++pos_;
      while (digit(peek(pos_))) ++pos_;
    }
    if (peek(pos_) == 'e' || peek(pos_) == 'E') {
      std::size_t j = pos_ + 1;
      if (peek(j) == '+' || peek(j) == '-') ++j;
      // The exponent is taken only when digits follow: "1E+5" is one number, while "2e" gives the
      // number 2 and then the word e.
      if (digit(peek(j))) {
        while (digit(peek(j))) ++j;
        pos_ = j;
      }
    }
    // The literal is in the decimal grammar already (leading zeros and a
    // bare point included), once a decimal comma is made a point.
    std::string_view written = s_.substr(start, pos_ - start);
    std::string dotted;
    std::string_view digits = written;
    if (locale_) {
      dotted = written;
      for (char& ch : dotted)
        if (ch == ',') ch = '.';
      digits = dotted;
    }
    std::optional<double> v = quarn_core::numtext::parse_decimal(digits);
    if (!v) return fail(fmt::format("number too large `{}`", written), start);
    Tok t = Tok::of(Tok::Kind::Number);
    t.number = *v;
    push(std::move(t), start, pos_);
    return std::nullopt;
  }

  // The end of the run of word characters starting at i.
  std::size_t word_end(std::size_t i) const {
    while (i < s_.size()) {
      // In a locale array the backslash is a separator, so {TRUE\FALSE} must stop here and give
      // two values, not one word.
      if (locale_ && depth_ > 0 && s_[i] == '\\') break;
      std::size_t next;
      char32_t ch = char_at(i, next);
      if (!is_word_char(ch)) break;
      i = next;
    }
    return i;
  }

  std::optional<ParseError> word() {
    std::size_t start = pos_;
    std::size_t end = word_end(pos_);
    std::string_view w = s_.substr(start, end - start);
    int c = peek(end);
    if (c == '(') {
      // The parenthesis belongs to the Func token, so no LParen follows it. Testing this before
      // the booleans makes "TRUE(" a function call.
      pos_ = end + 1;
      push(Tok::with_text(Tok::Kind::Func, std::string(w)), start, pos_);
      return std::nullopt;
    }
    if (c == '!') {
      pos_ = end + 1;
      Tok t = Tok::with_text(Tok::Kind::Sheet, std::string(w));
      push(std::move(t), start, pos_);
      return std::nullopt;
    }
    if (c == ':') {
      std::size_t end2 = word_end(end + 1);
      std::string_view w2 = s_.substr(end + 1, end2 - end - 1);
      // An unquoted span such as Jan:Mar!A1 is recognised by the `!` after the second word.
      if (!w2.empty() && peek(end2) == '!') {
        bool second_half = false;
        if (!out_.empty()) {
          const Tok& prev = out_.back().tok;
          // In Sheet1!A1:Sheet1!B2 the text "A1:Sheet1!" looks like a span too. It is taken as the
          // end of a range when a single-sheet token comes just before, the first word has the
          // shape of a range end and the second repeats that sheet's name. A1 then goes on as a
          // plain Word.
          second_half = prev.kind == Tok::Kind::Sheet && !prev.last && is_range_end(w) && same_name(w2, prev.text);
        }
        if (!second_half) {
          pos_ = end2 + 1;
          Tok t = Tok::with_text(Tok::Kind::Sheet, std::string(w));
          t.last = std::string(w2);
          push(std::move(t), start, pos_);
          return std::nullopt;
        }
      }
    }
    // A following bracket keeps the word as a name, so TRUE[Qty] starts with a Word and not a
    // boolean.
    if (c != '[' && (uni::eq_ignore_ascii_case(w, "TRUE") || uni::eq_ignore_ascii_case(w, "FALSE"))) {
      Tok t = Tok::of(Tok::Kind::Bool);
      // Only the two spellings get this far, so four letters mean TRUE and five mean FALSE.
      t.boolean = w.size() == 4;
      pos_ = end;
      push(std::move(t), start, pos_);
      return std::nullopt;
    }
    if (w.size() >= 2 && w.back() == '.' && c == ':' && is_range_end(w.substr(0, w.size() - 1))) {
      // For "A1.:B5" the word ran on to "A1."; stopping one byte short leaves the point for
      // step(), which then reads ".:" as the trim operator.
      pos_ = end - 1;
      push(Tok::with_text(Tok::Kind::Word, std::string(w.substr(0, w.size() - 1))), start, pos_);
      return std::nullopt;
    }
    pos_ = end;
    push(Tok::with_text(Tok::Kind::Word, std::string(w)), start, pos_);
    return std::nullopt;
  }

  std::string_view s_;
  bool locale_;
  std::size_t pos_ = 0;
  // Counts open braces only; bracket_run keeps its own depth for square brackets.
  std::size_t depth_ = 0;
  std::vector<Token> out_;
};

}  // namespace

std::expected<std::vector<Token>, ParseError> tokenize(std::string_view text) { return tokenize_locale(text, false); }

// With `locale` set, the decimal mark is a comma and the separators change to match; the kinds of
// token stay the same, so a caller need not know which spelling was read.
std::expected<std::vector<Token>, ParseError> tokenize_locale(std::string_view text, bool locale) {
  return Lexer(text, locale).run();
}

}  // namespace quarn_formula::lexer
