#pragma once
// The condition language of the conditional aggregates and database
// functions (">=5", "a*", "#N/A", a number ...) and the wildcard engine that
// also serves the lookups' exact match and SEARCH. Text comparisons ignore
// letter case.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/date.h"
#include "core/value.h"

namespace quarn_functions::criteria {

using quarn_core::CellError;
using quarn_core::DateSystem;
using quarn_core::Value;

// Criterion texts are refused (or cut) beyond this many UTF-16 code units.
inline constexpr std::size_t kMaxCriterionUnits = 255;
// Steps one wildcard match or find may take; beyond it the answer is "no
// match", never an error and never a hang.
inline constexpr uint64_t kMatchBudget = 67'108'864;

// The comparison; the value under test is the left side (Lt: value < operand).
enum class Op : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

namespace operand {
struct Number {
  double value;
};
struct Bool {
  bool value;
};
struct Error {
  CellError value;
};
// A wildcard pattern for Eq and Ne, a plain text for the order comparisons.
struct Text {
  std::string value;
};
// The start of a text too long to keep whole (parse_arg_truncated only).
struct Cut {
  std::string value;
};
// An operator with nothing after it ("=", "<>", ">=").
struct Nothing {};
}  // namespace operand
using Operand =
    std::variant<operand::Number, operand::Bool, operand::Error, operand::Text, operand::Cut, operand::Nothing>;

// One token of a wildcard pattern.
struct Tok {
  enum class Kind : uint8_t { Char, AnyOne, AnyRun };
  Kind kind;
  char32_t ch;  // Char only, lower-cased by lower_char

  static Tok literal(char32_t c) { return Tok{Kind::Char, c}; }
  static Tok any_one() { return Tok{Kind::AnyOne, 0}; }
  static Tok any_run() { return Tok{Kind::AnyRun, 0}; }
  bool operator==(const Tok&) const = default;
};

// A condition parsed once and tested against many values.
class Criterion {
 public:
  // Criterion text: an optional operator (">=", "<=", "<>", "<", "=", ">")
  // and an operand read as a number (typed-input grammar, dates in the
  // workbook's date system `ds`), a logical, an error text, or else kept as
  // text. The empty text matches blank cells.
  static Criterion parse_text(std::string_view text, DateSystem ds);
  // The criterion argument of a function: an array by its first element,
  // numbers, logicals and errors as Eq, Empty as Eq 0, text through
  // parse_text; text longer than 255 UTF-16 units gives #VALUE!.
  static std::expected<Criterion, CellError> parse_arg(const Value& v, DateSystem ds);
  // As parse_arg, but an over-long text is cut to 255 units instead.
  static Criterion parse_arg_truncated(const Value& v, DateSystem ds);

  // Whether the value (an array by its first element) satisfies it. A text
  // value meets "=" with a number when it reads as that number, its dates
  // in the date system the criterion was parsed in.
  bool matches(const Value& v) const;
  // For "=" with a finite number, or with a text free of wildcards: what
  // the values it takes share, so that a count can look it up (see
  // equality_key and fold); none for any other criterion. A number takes
  // the numbers and the texts that read as numbers of its key; a text the
  // texts that fold to its characters.
  struct Equality {
    std::optional<double> number;
    std::u32string text;
  };
  std::optional<Equality> equality() const;

  Op op() const { return op_; }
  const Operand& operand() const { return operand_; }
  bool blank() const { return blank_; }

 private:
  Criterion(Op op, Operand operand, DateSystem ds, bool blank = false);

  Op op_;
  Operand operand_;
  DateSystem dates_;
  bool blank_;
  // The wildcard tokens of a Text operand under Eq / Ne, made once.
  std::vector<Tok> tokens_;
};

// --- Wildcards ---------------------------------------------------------------
// "*" any run (also none), "?" exactly one character, "~" makes the next
// character literal (a trailing "~" is itself).

// The key of a number as "=" compares it with a number criterion: its
// value to 15 digits, -0 as 0. Two numbers are equal to such a criterion
// exactly when their keys are.
double equality_key(double x);

// The case folding of the engine: ASCII letters lowered, other characters
// below U+00C0 kept, the rest the first character of their lower-case mapping.
char32_t lower_char(char32_t c);
// The characters of a text, each through lower_char.
std::vector<char32_t> fold(std::string_view text);
std::vector<Tok> tokenize(std::string_view pattern);
// Whether the tokens match the characters from their start: the whole of
// them when `anchored`, any prefix otherwise. Each step spends one unit of
// `budget`; a spent budget answers false.
bool match_from(std::span<const Tok> toks, std::span<const char32_t> chars, bool anchored, uint64_t& budget);
// The whole text matches the whole pattern.
bool wildcard_match(std::string_view pattern, std::string_view text);
bool wildcard_match_tokens(std::span<const Tok> toks, std::string_view text);
// The first position at or after `start` (in characters) where the pattern
// matches a stretch of the text (SEARCH).
std::optional<std::size_t> wildcard_find(std::string_view pattern, std::string_view text, std::size_t start);
// The pattern has "?" or "*" tokens, or contains "~" at all.
bool has_wildcards(std::string_view text);
// The lookups' exact-match test of a candidate against a lookup value.
bool lookup_equal(const Value& lookup, const Value& candidate, bool wildcards);

}  // namespace quarn_functions::criteria

namespace quarn_functions {
using criteria::Criterion;
}  // namespace quarn_functions
