/*
 * Converts Python cell code to and from PY formula text, and finds and rewrites the references
 * that the code passes to xl(). to_formula writes the code as string literals joined by "&";
 * from_formula reads them back once py_body has taken off the leading "=" and prefixes. rewrite_xl
 * takes the calls found by xl_calls, runs each readable reference through the formula parser and
 * the caller's rewrite, and splices the result into a copy of the code. Positions are byte offsets
 * throughout.
 */
#include "model/python.h"


#include "core/unicode.h"
#include "formula/parser.h"
#include "formula/printer.h"

namespace quarn_model::python {

namespace uc = quarn_core::unicode;

namespace {

bool starts_with_fold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && uc::eq_ignore_ascii_case(s.substr(0, prefix.size()), prefix);
}

bool is_ascii(char c) { return static_cast<unsigned char>(c) < 0x80; }

// A byte that may continue a name (letter, digit, "_").
bool name_byte(char c) { return uc::is_ascii_alnum(c) || c == '_'; }

std::size_t skip_blanks(std::string_view s, std::size_t i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

}  // namespace

// Every line end becomes one "\n": "a\r\nb\rc" gives "a\nb\nc". The "\n" after a "\r" is skipped
// so that the pair does not count twice.
std::string normalize_code(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

PyCode PyCode::make(std::string_view code) {
  PyCode p;
  p.code = normalize_code(code);
  return p;
}

std::optional<Value> PyCode::result_value() const {
  if (!output) return std::nullopt;
  // In object mode an array, or a result that can't be converted, shows as its type name; other
  // results show their value.
  if (object && (output->value.is_array() || !output->convertible)) return Value::text(output->type_name);
  return output->value;
}

// The size counts characters, so no piece cuts one in half: "abcde" by 2 gives "ab", "cd", "e".
// The pieces are views into text, which must outlive them, and an empty text gives none.
std::vector<std::string_view> chunk(std::string_view text, std::size_t size) {
  if (size == 0) size = 1;
  std::vector<std::string_view> out;
  std::size_t start = 0, i = 0, n = 0;
  while (i < text.size()) {
    uc::decode(text, i);
    if (++n == size) {
      out.push_back(text.substr(start, i - start));
      start = i;
      n = 0;
    }
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// The code a"b in value mode becomes PY("a""b",0). There is no leading "=".
std::string PyCode::to_formula() const {
  std::string out = "PY(";
  auto pieces = chunk(code, kLiteralChars);
  // Empty code has no pieces, yet from_formula requires at least one literal.
  if (pieces.empty()) out += "\"\"";
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    if (k > 0) out += '&';
    out += '"';
    for (char c : pieces[k]) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  out += object ? ",1)" : ",0)";
  return out;
}

std::string PyCode::to_file_formula() const { return std::string(kFilePrefix) + to_formula(); }

bool PyCode::fits() const {
  // The formula is never shorter than its code, so code already over the limit is refused without
  // building it.
  if (uc::length(code) > kMaxFormulaChars) return false;
  return uc::length(to_file_formula()) <= kMaxFormulaChars;
}

std::string_view py_body(std::string_view text) {
  std::string_view s = uc::trim(text);
  while (!s.empty() && s.front() == '=') s.remove_prefix(1);
  s = uc::trim_start(s);
  // The two prefixes are taken off in this order, so "=_xlfn._xlws.PY(" leaves "PY(".
  if (starts_with_fold(s, "_xlfn.")) s.remove_prefix(6);
  if (starts_with_fold(s, "_xlws.")) s.remove_prefix(6);
  return s;
}

bool is_py_formula(std::string_view text) {
  // Only white space, "=" and a prefix's "_" come before the body's "P":
  // any other ASCII first byte settles it without trimming (a reader asks
  // this of every formula it reads).
  if (!text.empty()) {
    const auto b = static_cast<unsigned char>(text.front());
    if (b > ' ' && b < 0x80 && b != '=' && b != '_' && b != 'P' && b != 'p') return false;
  }
  std::string_view body = py_body(text);
  if (body.size() >= 3 && starts_with_fold(body, "PY") && body[2] == '(') return true;
  // A bare "PY" counts as a Python formula here, though from_formula gives none for it.
  return body.size() == 2 && uc::eq_ignore_ascii_case(body, "PY");
}

// Accepts one or more literals joined by "&", then an optional ",0" or ",1", then the closing
// parenthesis; anything else gives none. Without the flag, object is false.
std::optional<PyCode> PyCode::from_formula(std::string_view text) {
  std::string_view s = py_body(text);
  if (!(s.size() >= 3 && starts_with_fold(s, "PY") && s[2] == '(')) return std::nullopt;
  std::size_t i = 3;
  std::string code;
  for (;;) {
    i = skip_space(s, i);
    if (i >= s.size() || s[i] != '"') return std::nullopt;
    ++i;
    bool closed = false;
    while (i < s.size()) {
      if (s[i] == '"') {
        if (i + 1 < s.size() && s[i + 1] == '"') {
          code += '"';
          i += 2;
          continue;
        }
        ++i;
        closed = true;
        break;
      }
      code += s[i++];
    }
    if (!closed) return std::nullopt;
    i = skip_space(s, i);
    if (i < s.size() && s[i] == '&') {
      ++i;
      continue;
    }
    break;
  }
  bool flag = false;
  if (i < s.size() && s[i] == ',') {
    i = skip_space(s, i + 1);
    if (i >= s.size() || (s[i] != '0' && s[i] != '1')) return std::nullopt;
    flag = s[i] == '1';
    i = skip_space(s, i + 1);
  }
  if (i >= s.size() || s[i] != ')') return std::nullopt;
  // py_body has trimmed the end, so the parenthesis must be the last byte.
  if (i + 1 != s.size()) return std::nullopt;
  PyCode p = PyCode::make(code);
  p.object = flag;
  return p;
}

std::optional<Literal> literal(std::string_view text, char preferred_quote) {
  if (text.find('\n') != std::string_view::npos) return std::nullopt;
  const char other = preferred_quote == '\'' ? '"' : '\'';
  const bool has_pref = text.find(preferred_quote) != std::string_view::npos;
  const bool has_other = text.find(other) != std::string_view::npos;
  // Switches quotes only when that avoids escaping: it's with a preferred ' is written in double
  // quotes. A text holding both kinds keeps the preferred one and escapes it.
  const char q = (has_pref && !has_other) ? other : preferred_quote;
  Literal lit{q, {}};
  lit.body.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == q) lit.body += '\\';
    lit.body += c;
  }
  return lit;
}

// Undoes what literal writes. Other escapes, such as \t or \x41, give none, so xl_calls reports
// such a call without a reference.
std::optional<std::string> unescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 >= text.size()) return std::nullopt;
    const char d = text[++i];
    if (d != '"' && d != '\'' && d != '\\') return std::nullopt;
    out += d;
  }
  return out;
}

std::size_t skip_space(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    std::size_t j = i;
    if (!uc::is_white_space(uc::decode(text, j))) break;
    i = j;
  }
  return i;
}

// Expects i at the opening quote and returns the offset just past the closing one. An unclosed
// single-line string ends at its newline, which is not consumed; an unclosed triple one runs to
// the end, so the result can be n or n + 1.
std::size_t skip_string(std::string_view code, std::size_t i) {
  const std::size_t n = code.size();
  if (i >= n) return i + 1;
  const char q = code[i];
  const bool triple = i + 2 < n && code[i + 1] == q && code[i + 2] == q;
  std::size_t j = triple ? i + 3 : i + 1;
  // Every read is guarded by j < n; a backslash as the last byte steps to
  // n + 1 without reading behind the end.
  while (j < n) {
    const char c = code[j];
    if (c == '\\') {
      j += 2;
      continue;
    }
    if (triple) {
      if (c == q && j + 2 < n && code[j + 1] == q && code[j + 2] == q) return j + 3;
    } else {
      if (c == q) return j + 1;
      if (c == '\n') return j;
    }
    ++j;
  }
  return j;
}

// Lists calls in code order, skipping strings and comments. A call whose first argument is not a
// plain literal still gets an entry, but without span and reference.
std::vector<XlCall> xl_calls(std::string_view code) {
  std::vector<XlCall> out;
  const std::size_t n = code.size();
  std::size_t i = 0;
  while (i < n) {
    const char c = code[i];
    if (c == '"' || c == '\'') {
      i = skip_string(code, i);
      continue;
    }
    if (c == '#') {
      const std::size_t nl = code.find('\n', i);
      if (nl == std::string_view::npos) break;
      i = nl;
      ++i;
      continue;
    }
    if (c != 'x' || i + 1 >= n || code[i + 1] != 'l') {
      ++i;
      continue;
    }
    // Rules out longer names such as "xlsx" and members such as "obj.xl". A non-ASCII neighbour
    // also rules the call out, as it may belong to a name.
    const bool before_ok = i == 0 || (is_ascii(code[i - 1]) && !name_byte(code[i - 1]) && code[i - 1] != '.');
    const bool after_ok = i + 2 < n && is_ascii(code[i + 2]) && !name_byte(code[i + 2]);
    if (!before_ok || !after_ok) {
      ++i;
      continue;
    }
    std::size_t j = skip_blanks(code, i + 2);
    if (j >= n || code[j] != '(') {
      i = j;
      continue;
    }
    ++j;
    while (j < n && (code[j] == '\t' || code[j] == '\n' || code[j] == '\f' || code[j] == '\r' || code[j] == ' ')) ++j;
    if (j >= n) {
      out.push_back({});
      break;
    }
    if (code[j] != '"' && code[j] != '\'') {
      out.push_back({});
      // Resumes at the argument itself, so a call nested in it is found as well.
      i = j;
      continue;
    }
    const char q = code[j];
    const std::size_t p = j;
    const std::size_t e = skip_string(code, p);
    const bool triple = p + 2 < n && code[p + 1] == q && code[p + 2] == q;
    XlCall call;
    // Needs at least one byte between the quotes. The test e <= n must come before code[e - 1] is
    // read, as skip_string can return n + 1.
    if (!triple && e >= p + 3 && e <= n && code[e - 1] == q) {
      const std::size_t k = skip_blanks(code, e);
      // A literal followed by anything else, such as "+" or a second string, is only part of the
      // argument and is not taken as the reference.
      if (k < n && (code[k] == ',' || code[k] == ')')) {
        if (auto ref = unescape(code.substr(p + 1, e - 1 - (p + 1)))) {
          // The span leaves out the quotes: for xl("A1") at offset 0 it is 4 to 6.
          call.span = std::make_pair(p + 1, e - 1);
          call.reference = std::move(*ref);
        }
      }
    }
    out.push_back(std::move(call));
    i = e;
  }
  return out;
}

namespace {

// The rows and columns a reference text covers, read from its part after
// the last "!"; none when that part is no plain range.
std::optional<std::pair<std::uint64_t, std::uint64_t>> ref_shape(std::string_view text) {
  auto r = quarn_core::RangeRef::parse(quarn_core::addr::split_sheet(text).rest);
  if (!r) return std::nullopt;
  return std::make_pair(r->height(), r->width());
}

}  // namespace

std::optional<XlRewrite> rewrite_xl(std::string_view code,
                                    quarn_formula::ast::FnRef<quarn_formula::Expr(quarn_formula::Expr)> rewrite) {
  namespace printer = quarn_formula::printer;
  XlRewrite out;
  std::size_t copied = 0;
  bool changed = false;
  for (const XlCall& call : xl_calls(code)) {
    if (!call.span || !call.reference) continue;
    auto tree = quarn_formula::parser::parse_top(*call.reference, false, false);
    if (!tree) continue;
    std::string before;
    // Printed before the tree is moved into rewrite. Comparing two printed forms keeps mere
    // differences of spelling in the source from counting as a change.
    printer::write_expr(before, *tree, printer::Notation::a1());
    std::string after;
    printer::write_expr(after, rewrite(std::move(*tree)), printer::Notation::a1());
    const bool lost = after.find("#REF!") != std::string::npos && before.find("#REF!") == std::string::npos;
    // Marks a reference that was lost or now covers another number of rows or columns; a plain
    // move keeps its shape.
    if (lost || ref_shape(before) != ref_shape(after)) out.resized = true;
    if (after == before || after == *call.reference) continue;
    const std::size_t open = call.span->first - 1;
    auto lit = literal(after, code[open]);
    if (!lit) continue;
    // Spans refer to the original code and come in ascending order, so copying the gaps between
    // them is enough. The old quotes are dropped: open stops before the first and copied starts
    // after the second.
    out.code.append(code.substr(copied, open - copied));
    out.code += lit->quote;
    out.code += lit->body;
    out.code += lit->quote;
    copied = call.span->second + 1;
    changed = true;
  }
  if (!changed) return std::nullopt;
  out.code.append(code.substr(copied));
  return out;
}

}  // namespace quarn_model::python
