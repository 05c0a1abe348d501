#pragma once
// What the chart renderer tests share: a measure with fixed widths, charts
// and data built in a line, and lookups over a primitive list.

#include <string>
#include <string_view>
#include <vector>

#include "chart/render.h"
#include "core/unicode.h"

namespace quarn_chart::test_support {

// Every character is half the text size wide.
class HalfMeasure final : public Measure {
 public:
  float text_width(std::string_view text, float size, bool) const override {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) quarn_core::unicode::decode(text, i);
    return static_cast<float>(n) * size * 0.5f;
  }
};

inline SeriesData series(std::string name, std::vector<std::optional<double>> values,
                         Rgba color = {0x15, 0x60, 0x82, 255}) {
  SeriesData s;
  s.name = std::move(name);
  s.named = true;
  s.values = std::move(values);
  s.color = color;
  s.number_format = "General";
  return s;
}

template <class T>
std::vector<T> all(const std::vector<Prim>& prims) {
  std::vector<T> out;
  for (const Prim& p : prims)
    if (const T* t = std::get_if<T>(&p)) out.push_back(*t);
  return out;
}

inline std::vector<std::string> texts(const std::vector<Prim>& prims) {
  std::vector<std::string> out;
  for (const auto& t : all<prim::Text>(prims)) out.push_back(t.text);
  return out;
}

}  // namespace quarn_chart::test_support
