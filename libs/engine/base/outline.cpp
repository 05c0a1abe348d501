#include "engine/base/outline.h"

#include <algorithm>
#include <array>
#include <limits>

namespace quarn_engine::outline {

namespace {

constexpr std::uint32_t kLastIndex = std::numeric_limits<std::uint32_t>::max();

// An open group of one level: where it started and whether every line so
// far is hidden.
struct Slot {
  bool open = false;
  std::uint32_t start = 0;
  bool hidden = true;
};

}  // namespace

std::uint32_t OutlineGroup::candidate() const {
  if (summary_before) return start == 0 ? 0 : start - 1;
  return end == kLastIndex ? end : end + 1;
}

std::optional<std::uint32_t> OutlineGroup::summary(std::uint32_t last) const {
  const std::uint32_t c = candidate();
  if (c >= start && c <= end) return std::nullopt;
  if (c > last) return std::nullopt;
  return c;
}

std::vector<OutlineGroup> groups_with(const quarn_model::LineMap& lines, bool summary_before) {
  std::vector<OutlineGroup> out;
  std::array<Slot, kMaxLevel> slots{};
  // Closes the open slots of levels `lowest`..7, deepest first, at `at`.
  const auto close_from = [&](std::size_t lowest, std::uint32_t at) {
    for (std::size_t k = kMaxLevel; k >= lowest; --k) {
      Slot& s = slots[k - 1];
      if (!s.open) continue;
      out.push_back(OutlineGroup{s.start, at, static_cast<std::uint8_t>(k), s.hidden, summary_before});
      s.open = false;
    }
  };
  std::optional<std::uint32_t> prev;
  // The lines of one run are alike: taken together they open or continue
  // the same slots as the run's first line alone.
  for (const quarn_model::lines::Run& run : lines) {
    if (run.info.outline == 0) continue;
    const std::size_t level = std::min<std::size_t>(run.info.outline, kMaxLevel);
    if (prev && (*prev == kLastIndex || run.first != *prev + 1))
      close_from(1, *prev);
    else if (prev)
      close_from(level + 1, *prev);
    for (std::size_t k = 1; k <= level; ++k) {
      Slot& s = slots[k - 1];
      if (!s.open)
        s = Slot{true, run.first, run.info.hidden};
      else
        s.hidden = s.hidden && run.info.hidden;
    }
    prev = run.last;
  }
  if (prev) close_from(1, *prev);
  return out;
}

}  // namespace quarn_engine::outline
