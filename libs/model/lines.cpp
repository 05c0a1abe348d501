#include "model/lines.h"

#include <algorithm>
#include <vector>

template class std::map<std::uint32_t, quarn_model::lines::Run>;

namespace quarn_model::lines {

const LineMap::Map& LineMap::map() const {
  static const Map kNone;
  return runs_ ? *runs_ : kNone;
}

LineMap::Map& LineMap::mut() {
  if (!runs_) runs_ = cell::Shared<Map>::make();
  return runs_.make_mut();
}

const LineInfo* LineMap::find(std::uint32_t i) const {
  const Map& runs = map();
  auto it = runs.upper_bound(i);
  if (it == runs.begin()) return nullptr;
  --it;
  return it->second.last >= i ? &it->second.info : nullptr;
}

LineMap::Runs LineMap::overlapping(std::uint32_t first, std::uint32_t last) const {
  if (first > last) return {end(), end()};
  const Map& runs = map();
  auto lo = runs.upper_bound(first);
  if (lo != runs.begin() && std::prev(lo)->second.last >= first) --lo;
  return {const_iterator(lo), const_iterator(runs.upper_bound(last))};
}

void LineMap::split_at(std::uint32_t at) {
  Map& runs = mut();
  auto it = runs.upper_bound(at);
  if (it == runs.begin()) return;
  --it;
  Run& r = it->second;
  if (r.first == at || r.last < at) return;
  Run tail{at, r.last, r.info};
  r.last = at - 1;
  runs.emplace_hint(std::next(it), at, std::move(tail));
}

void LineMap::join_around(Map::iterator at) {
  Map& runs = mut();
  if (at != runs.begin()) {
    auto prev = std::prev(at);
    if (prev->second.last + 1 == at->second.first && prev->second.info == at->second.info) {
      prev->second.last = at->second.last;
      runs.erase(at);
      at = prev;
    }
  }
  auto next = std::next(at);
  if (next != runs.end() && at->second.last + 1 == next->second.first && at->second.info == next->second.info) {
    at->second.last = next->second.last;
    runs.erase(next);
  }
}

void LineMap::assign(std::uint32_t first, std::uint32_t last, const LineInfo& info) {
  if (first > last) return;
  // Clearing lines that hold nothing changes nothing, and shares on.
  if (info == LineInfo{} && overlapping(first, last).empty()) return;
  split_at(first);
  if (last < UINT32_MAX) split_at(last + 1);
  Map& runs = mut();
  runs.erase(runs.lower_bound(first), last < UINT32_MAX ? runs.lower_bound(last + 1) : runs.end());
  if (info == LineInfo{}) return;
  join_around(runs.emplace(first, Run{first, last, info}).first);
}

void LineMap::update(std::uint32_t first, std::uint32_t last, const std::function<void(LineInfo&)>& f) {
  if (first > last) return;
  // The stretches of first..last as they stand, gaps included, changed
  // first and stored after, so the walk never meets its own writes.
  std::vector<Run> pieces;
  std::uint64_t at = first;
  for (const Run& r : overlapping(first, last)) {
    if (r.first > at) pieces.push_back(Run{static_cast<std::uint32_t>(at), r.first - 1, LineInfo{}});
    const std::uint32_t from = std::max<std::uint32_t>(r.first, static_cast<std::uint32_t>(at));
    const std::uint32_t to = std::min(r.last, last);
    pieces.push_back(Run{from, to, r.info});
    at = std::uint64_t{to} + 1;
  }
  if (at <= last) pieces.push_back(Run{static_cast<std::uint32_t>(at), last, LineInfo{}});
  for (Run& p : pieces) f(p.info);
  for (const Run& p : pieces) assign(p.first, p.last, p.info);
}

void LineMap::assign_runs(std::uint32_t first, std::uint32_t last, std::span<const Run> runs) {
  if (first > last) return;
  split_at(first);
  if (last < UINT32_MAX) split_at(last + 1);
  Map& m = mut();
  // Every new run goes just before the first run after the range, so each
  // insertion is one step from its hint.
  const auto after = m.erase(m.lower_bound(first), last < UINT32_MAX ? m.lower_bound(last + 1) : m.end());
  auto first_new = m.end();
  auto last_new = m.end();
  std::uint64_t next_free = first;
  for (const Run& r : runs) {
    if (r.first < next_free || r.first > r.last || r.last > last) continue;
    next_free = std::uint64_t{r.last} + 1;
    if (r.info == LineInfo{}) continue;
    if (last_new != m.end() && last_new->second.last + 1 == r.first && last_new->second.info == r.info) {
      last_new->second.last = r.last;
      continue;
    }
    last_new = m.emplace_hint(after, r.first, r);
    if (first_new == m.end()) first_new = last_new;
  }
  if (last_new == m.end()) return;
  // The last new run can join the run after the range, the first the run
  // before it; joining the last never removes the first.
  join_around(last_new);
  if (first_new != last_new) join_around(first_new);
}

void LineMap::shift(std::uint32_t first, std::uint32_t count, bool inserting, std::uint32_t limit) {
  if (count == 0) return;
  // Nothing at or after the first line: nothing moves, and the runs stay
  // shared.
  const auto later = map().upper_bound(first);
  if (later == map().end() && (later == map().begin() || std::prev(later)->second.last < first)) return;
  const std::uint64_t from = inserting ? std::uint64_t{first} : std::uint64_t{first} + count;
  if (inserting)
    split_at(first);
  else
    erase(first, static_cast<std::uint32_t>(std::min<std::uint64_t>(from - 1, UINT32_MAX)));
  if (from > UINT32_MAX) return;
  Map& runs = mut();
  std::vector<Run> after;
  for (auto it = runs.lower_bound(static_cast<std::uint32_t>(from)); it != runs.end(); it = runs.erase(it))
    after.push_back(std::move(it->second));
  for (Run& r : after) {
    if (inserting) {
      const std::uint64_t lo = std::uint64_t{r.first} + count;
      if (lo >= limit) break;
      r.first = static_cast<std::uint32_t>(lo);
      r.last = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r.last} + count, limit - 1));
    } else {
      r.first -= count;
      r.last -= count;
    }
    const std::uint32_t key = r.first;
    auto at = runs.emplace_hint(runs.end(), key, std::move(r));
    // After a delete the first moved run can meet an equal run before the gap.
    if (!inserting && key == first) join_around(at);
  }
}

}  // namespace quarn_model::lines
