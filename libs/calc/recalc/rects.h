#pragma once
// Rectangles of one sheet filed by the bands of 64 rows they meet, so that
// the few meeting a cell or a small rectangle are found without a scan of
// all of them. A rectangle taller than kTallBands bands is asked on every
// question instead. Used for the spill rectangles of a pass and of a sheet.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "core/addr.h"

namespace quarn_calc::recalc {

class BandedRects {
 public:
  static constexpr uint32_t kBandShift = 6;
  static constexpr uint32_t kTallBands = 64;

  // Files the rectangle under the next id (0, 1, 2, ...), which it returns.
  uint32_t add(const quarn_core::RangeRef& r) {
    const auto id = static_cast<uint32_t>(rects_.size());
    rects_.push_back(r);
    seen_.push_back(0);
    const uint32_t b0 = r.start.row >> kBandShift;
    const uint32_t b1 = r.end.row >> kBandShift;
    if (b1 - b0 >= kTallBands) {
      tall_.push_back(id);
      return id;
    }
    for (uint32_t b = b0;; ++b) {
      by_band_[b].push_back(id);
      if (b == b1) break;
    }
    return id;
  }
  const quarn_core::RangeRef& rect(uint32_t id) const { return rects_[id]; }
  std::size_t size() const { return rects_.size(); }

  // Calls f(id) for every rectangle meeting `q`, each once, until f answers
  // false.
  template <class F>
  void meeting(const quarn_core::RangeRef& q, F&& f) {
    const uint64_t question = ++questions_;
    auto ask = [&](uint32_t id) {
      if (seen_[id] == question) return true;
      seen_[id] = question;
      const quarn_core::RangeRef& r = rects_[id];
      const bool meets = r.start.row <= q.end.row && q.start.row <= r.end.row && r.start.col <= q.end.col &&
                         q.start.col <= r.end.col;
      return !meets || f(id);
    };
    for (uint32_t id : tall_)
      if (!ask(id)) return;
    const uint32_t b0 = q.start.row >> kBandShift;
    const uint32_t b1 = q.end.row >> kBandShift;
    if (uint64_t{b1} - b0 + 1 > rects_.size()) {
      for (uint32_t id = 0; id < rects_.size(); ++id)
        if (!ask(id)) return;
      return;
    }
    for (uint32_t b = b0;; ++b) {
      if (auto it = by_band_.find(b); it != by_band_.end())
        for (uint32_t id : it->second)
          if (!ask(id)) return;
      if (b == b1) break;
    }
  }

 private:
  std::vector<quarn_core::RangeRef> rects_;
  std::vector<uint64_t> seen_;  // the last question that met each
  uint64_t questions_ = 0;
  std::unordered_map<uint32_t, std::vector<uint32_t>> by_band_;
  std::vector<uint32_t> tall_;
};

}  // namespace quarn_calc::recalc
