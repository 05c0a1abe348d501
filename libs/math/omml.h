#pragma once
// LaTeX to Office Math (OMML): one <m:oMath> element for the text body of an
// equation shape, so that other spreadsheet programs show and edit the
// equation. Runs carry the DrawingML size and colour; constructs without an
// Office Math form are refused with a sentence naming them.
//
//   auto xml = omml::to_omml("\\frac{a}{b}", 11.0f, std::nullopt);

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "math/limits.h"
#include "math/tex.h"

namespace quarn_math::omml {

// Nodes and sequences reached this deep are refused.
inline constexpr std::size_t kMaxDepth = 97;

using Rgb8 = std::array<std::uint8_t, 3>;

std::expected<std::string, MathError> to_omml(std::string_view source, float size_pt, std::optional<Rgb8> color);

struct RunStyle {
  std::optional<std::string_view> scr;  // "double-struck", "fraktur", "script", "sans-serif", "monospace"
  std::optional<std::string_view> sty;  // "p", "b", "i", "bi"
  bool nor = false;                     // ordinary text
};

class Writer {
 public:
  Writer(std::string color, std::uint32_t size) : color_(std::move(color)), size_(size) {}

  std::optional<MathError> seq(std::span<const tex::Node> nodes, RunStyle style, std::size_t depth);
  std::optional<MathError> node(const tex::Node& node, RunStyle style, std::size_t depth);
  void run(std::string_view text, RunStyle style);
  std::optional<MathError> wrap(std::string_view tag, std::span<const tex::Node> nodes, RunStyle style,
                                std::size_t depth);
  std::optional<MathError> wrap1(std::string_view tag, const tex::Node* node, RunStyle style, std::size_t depth);

  std::string& output() { return out_; }

 private:
  std::optional<MathError> scripts(const tex::Node& n, RunStyle style, std::size_t depth);
  std::optional<MathError> fraction(const tex::Node& n, RunStyle style, std::size_t depth);
  std::optional<MathError> delimiters(const tex::Node& n, RunStyle style, std::size_t depth);
  std::optional<MathError> array(const tex::Node& n, RunStyle style, std::size_t depth);
  std::optional<MathError> nary(const tex::Node& op, const tex::Node* scripts, std::string_view ch,
                                std::span<const tex::Node> operand, RunStyle style, std::size_t depth);

  std::string out_;
  std::string color_;
  std::uint32_t size_;
};

std::string esc(std::string_view text);
std::optional<std::string> symbol(std::string_view text, tex::Mode mode);
std::expected<std::string, MathError> delim(std::string_view text);

}  // namespace quarn_math::omml
