#pragma once
// The code of Python cells: the code with the kind of result it returns and
// the last result stored with it, its formula form PY(...) in workbook
// packages, and the xl("...") references inside the code. The system never
// runs the code; it keeps it and shows the stored result.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/value.h"
#include "formula/ast.h"

namespace quarn_model::python {

using quarn_core::Value;

// The stored result of the last run of a Python cell.
struct PyOutput {
  Value value;            // the result as a cell value
  std::string type_name;  // the Python type of the result (JSON key "typeName")
  std::string preview;    // a short text preview of the result
  bool convertible = false;

  friend bool operator==(const PyOutput&, const PyOutput&) = default;
};

struct PyCode {
  std::string code;  // line breaks normalised to "\n" when entered
  bool object = false;  // returns a Python object rather than a value
  std::optional<PyOutput> output;
  bool stale = false;

  // Normalised code, returning a value, no output, not stale.
  static PyCode make(std::string_view code);

  // What the cell shows: none without output; the type name as text for an
  // object result that is an array or not convertible; else the value.
  std::optional<Value> result_value() const;

  // The formula text PY("..."&"...",flag), without any prefix.
  std::string to_formula() const;
  // "_xlfn._xlws." followed by to_formula().
  std::string to_file_formula() const;
  // Whether the code and its written file formula each hold at most 8,192
  // characters (code points).
  bool fits() const;
  // Reads a PY(...) formula back; none for any other text.
  static std::optional<PyCode> from_formula(std::string_view text);

  friend bool operator==(const PyCode&, const PyCode&) = default;
};

inline constexpr std::size_t kLiteralChars = 255;
inline constexpr std::size_t kMaxFormulaChars = 8192;
inline constexpr std::string_view kFilePrefix = "_xlfn._xlws.";

// Every "\r\n", then every remaining "\r", becomes "\n".
std::string normalize_code(std::string_view text);

// The text behind its "=" signs and the "_xlfn." / "_xlws." prefixes.
std::string_view py_body(std::string_view text);
// The body starts with "PY(" or is exactly "PY" (ASCII case ignored).
bool is_py_formula(std::string_view text);
// Consecutive pieces of `size` characters (the last may be shorter); no
// pieces for an empty text. A size of 0 is treated as 1.
std::vector<std::string_view> chunk(std::string_view text, std::size_t size);

struct Literal {
  char quote;
  std::string body;
  friend bool operator==(const Literal&, const Literal&) = default;
};
// A single-line Python string literal for `text`; none when it holds a line
// feed. The caller writes quote, body, quote.
std::optional<Literal> literal(std::string_view text, char preferred_quote);
// Undoes the escapes \" \' \\; none for any other escape, a trailing
// backslash or a line feed.
std::optional<std::string> unescape(std::string_view text);

// Skips Unicode white space from byte index i; returns the first index that
// is not white space (or the end).
std::size_t skip_space(std::string_view text, std::size_t i);
// Index just behind the Python string whose opening quote is at i. Never
// reads past the end: the result is at most code.size() + 1.
std::size_t skip_string(std::string_view code, std::size_t i);

// One xl(...) call in code.
struct XlCall {
  // Byte range [first, second) of the first argument's literal content.
  std::optional<std::pair<std::size_t, std::size_t>> span;
  std::optional<std::string> reference;  // that content, unescaped
  friend bool operator==(const XlCall&, const XlCall&) = default;
};
std::vector<XlCall> xl_calls(std::string_view code);

// The code after passing every xl call's reference through `rewrite` (a
// whole-tree rewrite). A call is rewritten only when the printed tree
// changes; its literal keeps its quote unless the new text needs the other
// one, and a text holding a line feed leaves the call alone. `resized`:
// some call's reference lost its target (#REF!) or now covers another
// number of rows or columns, so a stored result no longer matches it.
// None when no call was rewritten.
struct XlRewrite {
  std::string code;
  bool resized = false;
};
std::optional<XlRewrite> rewrite_xl(std::string_view code, quarn_formula::ast::FnRef<quarn_formula::Expr(quarn_formula::Expr)> rewrite);

}  // namespace quarn_model::python

namespace quarn_model {
using python::PyCode;
using python::PyOutput;
}  // namespace quarn_model
