#include "engine/journal.h"

#include <algorithm>

#include "core/json.h"
#include "core/saturate.h"
#include "engine/undo.h"

namespace quarn_engine::journal {

namespace {

using nlohmann::json;
using quarn_core::saturate::sat_add;

constexpr std::size_t kMaxEntries = 10'000;
constexpr std::size_t kKeepEntries = 5'000;
constexpr std::uint64_t kMaxBytes = 67'108'864;
constexpr std::uint64_t kKeepBytes = 33'554'432;
// As deep as the journal's filter walks; what lies deeper is printed as null.
constexpr std::size_t kFilterDepth = 160;

// The bytes of the compact text of [id, params], measured without copying
// the parameters into that array.
std::uint64_t entry_size(const std::string& id, const std::string& params_text) {
  return quarn_core::json::escaped(id).size() + params_text.size() + 3;
}

// Adds to `bytes` at most as many bytes as the journal text of `v` takes
// (quotes and separators, unescaped texts, one byte a number, nothing for
// secret members or what lies past the filter's depth), stopping once
// `bytes` passes `limit`.
void add_lower_bound(const json& v, std::size_t depth, std::uint64_t limit, std::uint64_t& bytes) {
  if (bytes > limit) return;
  switch (v.type()) {
    case json::value_t::string: bytes += v.get_ref<const std::string&>().size() + 2; return;
    case json::value_t::array:
      if (depth >= kFilterDepth) return;
      bytes += 1 + std::max<std::size_t>(v.size(), 1);  // brackets and commas
      for (const json& e : v) {
        if (bytes > limit) return;
        add_lower_bound(e, depth + 1, limit, bytes);
      }
      return;
    case json::value_t::object: {
      if (depth >= kFilterDepth) return;
      bytes += 2;
      std::size_t kept = 0;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (undo::is_secret_key(it.key())) continue;
        if (kept++ > 0) ++bytes;  // the comma before it
        bytes += it.key().size() + 3;  // quotes and colon
        add_lower_bound(it.value(), depth + 1, limit, bytes);
      }
      return;
    }
    case json::value_t::null:
    case json::value_t::boolean:
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: bytes += 1; return;
    default: return;
  }
}

// Whether the entry's text is surely longer than the whole budget.
bool surely_over_budget(const std::string& id, const json& params) {
  std::uint64_t bytes = id.size() + 3;
  add_lower_bound(params, 0, kMaxBytes, bytes);
  return bytes > kMaxBytes;
}

}  // namespace

void Journal::append(std::string id, json params) {
  if (surely_over_budget(id, params)) {
    cut_mark(append_pending(std::move(id), [tree = std::move(params)] { return undo::journal_text(tree); }));
    return;
  }
  std::string text = undo::journal_text(params);
  cut_mark(append_text(std::move(id), std::move(text)));
}

void Journal::append(std::string id, Producer produce, std::uint64_t lower_bound) {
  if (sat_add(std::uint64_t{id.size()} + 3, lower_bound) > kMaxBytes) {
    cut_mark(append_pending(std::move(id), std::move(produce)));
    return;
  }
  std::string text = produce();
  cut_mark(append_text(std::move(id), std::move(text)));
}

void Journal::cut_mark(std::size_t cut) {
  if (cut > 0 && mark_) *mark_ = *mark_ >= cut ? *mark_ - cut : 0;
}

std::size_t Journal::append_pending(std::string id, Producer produce) {
  // Over the budget on its own, the entry cuts every older one and is
  // kept alone; its size is learnt when it is printed.
  const std::size_t cut = entries_.size();
  entries_.clear();
  sizes_.clear();
  entries_.emplace_back(std::move(id), std::string());
  sizes_.push_back(0);
  bytes_ = 0;
  pending_ = std::move(produce);
  return cut;
}

std::size_t Journal::append_text(std::string id, std::string text) {
  std::size_t cut = 0;
  if (pending_) {
    // An entry over the budget never outlives the next one.
    cut = entries_.size();
    entries_.clear();
    sizes_.clear();
    bytes_ = 0;
    pending_ = nullptr;
  }
  const std::uint64_t size = entry_size(id, text);
  entries_.emplace_back(std::move(id), std::move(text));
  sizes_.push_back(size);
  bytes_ = sat_add(bytes_, size);

  const std::size_t n = entries_.size();
  std::size_t c = n > kMaxEntries ? n - kKeepEntries : 0;
  std::uint64_t remaining = bytes_;
  for (std::size_t i = 0; i < c; ++i) remaining = remaining >= sizes_[i] ? remaining - sizes_[i] : 0;
  if (bytes_ > kMaxBytes) {
    while (remaining > kKeepBytes && c + 1 < n) {
      remaining = remaining >= sizes_[c] ? remaining - sizes_[c] : 0;
      ++c;
    }
  }
  if (c > 0) {
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(c));
    sizes_.erase(sizes_.begin(), sizes_.begin() + static_cast<std::ptrdiff_t>(c));
    bytes_ = remaining;
  }
  return cut + c;
}

void Journal::truncate(std::size_t length) {
  if (entries_.size() > length) {
    // A tree-held entry is the only one, so it goes with any cut.
    pending_ = nullptr;
    entries_.resize(length);
    sizes_.resize(length);
    bytes_ = 0;
    for (const auto s : sizes_) bytes_ = sat_add(bytes_, s);
  }
  if (mark_) *mark_ = std::min(*mark_, entries_.size());
}

const std::vector<Journal::Entry>& Journal::settled() const {
  if (pending_) {
    Entry& last = entries_.back();
    last.second = pending_();
    sizes_.back() = entry_size(last.first, last.second);
    bytes_ = sizes_.back();
    pending_ = nullptr;
  }
  return entries_;
}

const std::vector<std::uint64_t>& Journal::sizes() const {
  (void)settled();
  return sizes_;
}

std::uint64_t Journal::bytes() const {
  (void)settled();
  return bytes_;
}

}  // namespace quarn_engine::journal
