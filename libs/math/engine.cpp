/*
 * Adapts the free layout function to the sheet model's engine interface: a successful result is
 * wrapped in a shared, immutable handle, and math_list later recovers the MathList from such a
 * handle.
 */
#include "math/engine.h"

#include <memory>
#include <utility>

namespace quarn_math {
namespace {

namespace f = quarn_model::features;

class ListLayout final : public f::MathLayout {
 public:
  explicit ListLayout(MathList list) : list_(std::move(list)) {}
  float width() const override { return list_.width; }
  float height() const override { return list_.height; }
  float depth() const override { return list_.depth; }
  const MathList& list() const { return list_; }

 private:
  MathList list_;
};

class Engine final : public f::EquationEngine {
 public:
  std::expected<f::MathLayoutHandle, f::MathError> layout(std::string_view source) const override {
    if (source.size() > f::kMaxEquationSource) return std::unexpected(f::source_too_long());
    // The namespace qualifier is needed: inside this class a plain layout would find the member
    // function.
    auto list = quarn_math::layout(source);
    if (!list) {
      std::optional<std::size_t> pos;
      if (list.error().span) pos = list.error().span->first;
      return std::unexpected(f::MathError{std::move(list.error().message), pos});
    }
    return std::make_shared<const ListLayout>(std::move(*list));
  }
};

}  // namespace

const f::EquationEngine& equation_engine() {
  static const Engine engine;
  return engine;
}

const MathList* math_list(const f::MathLayout& layout) {
  // The pointer form gives null for another engine's layout; the list returned belongs to the
  // layout object and lives as long as it does.
  const auto* own = dynamic_cast<const ListLayout*>(&layout);
  return own ? &own->list() : nullptr;
}

}  // namespace quarn_math
