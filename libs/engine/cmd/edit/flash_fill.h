#pragma once
// Flash fill: fills the empty cells of a column from examples typed in it.
// From the first example it learns a small text program over the tokens
// of the column to its left (whole tokens in some letter case, initials,
// literal text), keeps it only when it reproduces every example exactly,
// and writes its output into the empty cells as text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/error.h"
#include "engine/command.h"

namespace quarn_engine::tx {
struct Ctx;
}

namespace quarn_engine::fill {

enum class Case : std::uint8_t { AsIs = 0, Upper = 1, Lower = 2, Title = 3 };

struct Piece {
  enum class Kind : std::uint8_t { Literal, Token, Initial };
  Kind kind = Kind::Literal;
  std::string text;         // Literal
  std::int32_t index = 0;   // Token, Initial: from the first (0) or, negative, from the last (-1)
  Case letter_case = Case::AsIs;

  static Piece literal(std::string text) { return Piece{Kind::Literal, std::move(text), 0, Case::AsIs}; }
  static Piece token(std::int32_t i, Case c) { return Piece{Kind::Token, {}, i, c}; }
  static Piece initial(std::int32_t i, Case c) { return Piece{Kind::Initial, {}, i, c}; }
  friend bool operator==(const Piece&, const Piece&) = default;
};

struct Program {
  std::vector<Piece> pieces;
  // The output for an input text; none when a token index does not exist.
  std::optional<std::string> apply(std::string_view input) const;
  friend bool operator==(const Program&, const Program&) = default;
};

// (source text, target text)
using Example = std::pair<std::string, std::string>;

// Steps one synthesis takes at most (a token, an initial or a character each).
inline constexpr int kMaxSteps = 64;
// Rows below the block's top that flash fill reads at most.
inline constexpr std::uint32_t kMaxBlockRows = 1'000'000;

// Maximal runs of letters, digits and apostrophes.
std::vector<std::string> tokens(std::string_view text);
std::string apply_case(std::string_view text, Case c);
// The two programs the example suggests: tokens counted from the front,
// then from the back.
std::vector<Program> candidates(std::string_view input, std::string_view output);
// The first candidate that reproduces every example.
std::optional<Program> learn(std::span<const Program> candidates, std::span<const Example> examples);

// Fills the column of the anchor on the sheet from its examples; the
// number of cells filled.
Result<std::uint64_t> flash_fill(tx::Ctx& ctx, std::size_t sheet, std::uint32_t row, std::uint32_t col);

}  // namespace quarn_engine::fill

namespace quarn_engine::cmd::edit::fill {

inline constexpr std::string_view kNoPattern =
    "We looked at all the data next to your selection and didn't see a pattern for filling in values for you.";

// edit.flashFill: {range?, sheet?} → {filled}.
Result<Json> flash_fill(Session& session, const Json& params);

}  // namespace quarn_engine::cmd::edit::fill
