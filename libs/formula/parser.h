#pragma once
// Formula text to expression tree, by precedence climbing over the lexer's
// tokens, within the system's limits: 8192 characters, 256 nested levels,
// 255 arguments per call.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "formula/ast.h"
#include "formula/lexer.h"
#include "formula/structured.h"

namespace quarn_formula::parser {

inline constexpr std::size_t kMaxFormulaChars = 8192;
inline constexpr std::size_t kMaxDepth = 256;
inline constexpr std::size_t kMaxArgs = 255;

// One leading "=" is dropped. `locale` selects the decimal-comma
// punctuation; `defined_name` makes a top-level comma the union operator.
std::expected<Expr, ParseError> parse_top(std::string_view text, bool locale, bool defined_name);
std::expected<Expr, ParseError> parse(std::string_view text);
// For the formula of a defined name.
std::expected<Expr, ParseError> parse_name(std::string_view text);
// For formula text in a file's spelling, whose prefixes ("_xlfn.",
// "_xlpm.") make it longer than the text shown: `parse` with a length limit
// of kMaxFileChars instead; the caller measures what it shows against
// kMaxFormulaChars.
inline constexpr std::size_t kMaxFileChars = 8 * kMaxFormulaChars;
std::expected<Expr, ParseError> parse_file_spelling(std::string_view text);
// For typed entry: forgives up to eight missing closing parentheses.
// `typed_before` counts characters typed in front of `text` (an "=" the
// caller took off), so messages say where a token stands as typed.
std::expected<Expr, ParseError> parse_closing_parens(std::string_view text, std::size_t typed_before = 0);

// ASCII upper case with one "_xlfn.", "_xlws." or "_xlfn._xlws." removed;
// "_xludf." names keep that prefix, and so do "_xlfn." names of no function
// files spell with it (file_names::drops_prefix), as "_xlfn." or
// "_xlfn._xlws." in lower case.
std::string normalize_function_name(std::string_view name);
// A token as messages name it: the text typed for it, in double quotes, and
// the character where it starts, counting `typed_before` characters typed in
// front of `text` ("\"*\" at character 4"), or "end of formula".
std::string describe(const lexer::Token& token, std::string_view text, std::size_t typed_before);

}  // namespace quarn_formula::parser

namespace quarn_formula {
using parser::parse;
}  // namespace quarn_formula
