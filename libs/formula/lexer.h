#pragma once
// Splits the text of one formula (without its leading "=") into tokens with
// byte spans. Decisions that need the raw characters are made here: names
// against function names, sheet prefixes and spans, the spill operator
// against error literals, row ranges against numbers, trim operators
// against the range colon.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"
#include "formula/ast.h"

namespace quarn_formula::lexer {

using quarn_core::CellError;
using ast::TrimMode;

// The failure of lexing and parsing: a message and the byte offset where it
// was found. Its display text is the message alone.
struct ParseError {
  std::string message;
  std::size_t offset = 0;

  const std::string& display() const { return message; }
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

struct Tok {
  enum class Kind : uint8_t {
    Number,
    Text,
    Bool,
    Error,
    Word,
    Sheet,
    Func,
    Struct,
    Op,
    LParen,
    RParen,
    LBrace,
    RBrace,
    Comma,
    Semicolon,
    Colon,
    Trim,
    Space,
    Eof,
  };
  Kind kind = Kind::Eof;
  double number = 0;        // Number
  bool boolean = false;     // Bool
  CellError error = CellError::Null;  // Error
  TrimMode trim = TrimMode::Leading;  // Trim
  std::string text;         // Text, Word, Func, Struct, Op; Sheet: first name
  std::optional<std::string> last;  // Sheet: last name of a span

  static Tok of(Kind k) {
    Tok t;
    t.kind = k;
    return t;
  }
  static Tok with_text(Kind k, std::string s) {
    Tok t;
    t.kind = k;
    t.text = std::move(s);
    return t;
  }

  // Same kind and equal payload; spans play no part.
  friend bool operator==(const Tok& a, const Tok& b);
  // "Word(\"A1\")", "Number(2.0)", "Sheet(\"Jan\", None)", "Eof".
  std::string debug() const;
};

struct Token {
  Tok tok;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Letters and digits in the Unicode sense and "$", ".", "?", "\", "_".
bool is_word_char(char32_t c);
// "B5", "$B$5", "B", "$B", "5", "$5": one end of a range.
bool is_range_end(std::string_view word);

std::expected<std::vector<Token>, ParseError> tokenize(std::string_view text);
// With `locale` the decimal separator is ",", ";" separates arguments and
// "\" separates array columns.
std::expected<std::vector<Token>, ParseError> tokenize_locale(std::string_view text, bool locale);

// A text as a quoted debug string: "\"a\\\"b\"".
std::string debug_quote(std::string_view s);

}  // namespace quarn_formula::lexer

namespace quarn_formula::parser {
using lexer::ParseError;
}

namespace quarn_formula {
using lexer::ParseError;
}  // namespace quarn_formula
