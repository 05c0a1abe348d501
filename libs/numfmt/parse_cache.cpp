#include "numfmt/parse_cache.h"

#include <functional>
#include <string>
#include <unordered_map>

namespace quarn_numfmt::parse_cache {

namespace {

struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Set once the thread's cache has been destroyed (thread shutdown); a plain
// bool has no destructor, so it stays readable to the end.
thread_local bool t_gone = false;

struct Cache {
  std::unordered_map<std::string, NumberFormat, Hash, std::equal_to<>> map;
  std::size_t clears = 0;
  ~Cache() { t_gone = true; }
};

Cache* cache() {
  if (t_gone) return nullptr;
  thread_local Cache c;
  return &c;
}

}  // namespace

NumberFormat get(std::string_view code) {
  if (code.size() > kMaxCodeBytes) return NumberFormat::parse(code);
  Cache* c = cache();
  if (c == nullptr) return NumberFormat::parse(code);
  if (auto it = c->map.find(code); it != c->map.end()) return it->second;
  NumberFormat f = NumberFormat::parse(code);
  if (c->map.size() >= kMaxEntries) {
    c->map.clear();
    ++c->clears;
  }
  c->map.emplace(std::string(code), f);
  return f;
}

std::size_t size() {
  const Cache* c = cache();
  return c ? c->map.size() : 0;
}

std::size_t clear_count() {
  const Cache* c = cache();
  return c ? c->clears : 0;
}

}  // namespace quarn_numfmt::parse_cache

namespace quarn_numfmt {

NumberFormat NumberFormat::parse_cached(std::string_view code) { return parse_cache::get(code); }

}  // namespace quarn_numfmt
