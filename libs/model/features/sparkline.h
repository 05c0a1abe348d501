#pragma once
// Sparklines: small charts drawn inside one cell from a range of values.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/addr.h"
#include "core/json.h"
#include "model/style/color.h"

namespace quarn_model::features {

enum class SparklineKind : std::uint8_t { Line, Column, WinLoss };
inline constexpr std::array<std::string_view, 3> kSparklineKindNames = {"Line", "Column", "WinLoss"};
std::string_view name(SparklineKind k);

struct Sparkline {
  quarn_core::CellRef cell;
  // The data range as reference text ("Sheet1!A2:A7"), stored as given and
  // resolved only when drawn.
  std::string source;
  SparklineKind kind = SparklineKind::Line;
  style::Color color;
  bool markers = false;
  friend bool operator==(const Sparkline&, const Sparkline&) = default;
};

}  // namespace quarn_model::features

namespace quarn_model {
using features::Sparkline;
using features::SparklineKind;
}  // namespace quarn_model

namespace quarn_core::json {

template <>
struct Codec<quarn_model::features::SparklineKind> : UnitEnumCodec<quarn_model::features::SparklineKind> {
  static constexpr const auto& kNames = quarn_model::features::kSparklineKindNames;
};
template <>
struct Codec<quarn_model::features::Sparkline> {
  static Result<quarn_model::features::Sparkline> read(Reader& r);
  static void write(Writer& w, const quarn_model::features::Sparkline& s);
};

}  // namespace quarn_core::json
