/*
 * Keeps the outcome of laying out an equation's source so that unchanged text is not laid out
 * twice. refresh calls the engine only when the source is not held, and stores a layout or an
 * error; get answers from what is stored. Sources over kMaxEquationSource are kept without key or
 * copy, and get answers them with the shared too-long error.
 */
#include "model/features/equation_cache.h"

#include <fmt/format.h>

#include "core/unicode.h"

namespace quarn_model::features {

MathLayout::~MathLayout() = default;
EquationEngine::~EquationEngine() = default;

std::optional<std::size_t> MathError::char_pos(std::string_view source) const {
  if (!pos) return std::nullopt;
  // A position past the end is clamped. In "xé+", offset 3 has two characters before it and gives
  // 3; offset 2, inside the é, also gives 3 because decode steps over whole characters.
  const std::size_t end = *pos < source.size() ? *pos : source.size();
  std::size_t i = 0;
  std::size_t chars = 0;
  while (i < end) {
    quarn_core::unicode::decode(source, i);
    ++chars;
  }
  return chars + 1;
}

const MathError& source_too_long() {
  // Hits hand out pointers to this object, so it has static storage.
  static const MathError kError{fmt::format("An equation can be at most {} bytes long.", kMaxEquationSource),
                                std::nullopt};
  return kError;
}

namespace {

class UnavailableEngine final : public EquationEngine {
 public:
  std::expected<MathLayoutHandle, MathError> layout(std::string_view source) const override {
    if (source.size() > kMaxEquationSource) return std::unexpected(source_too_long());
    return std::unexpected(MathError{"Equation layout is not available.", std::nullopt});
  }
};

// `b` must be 1 to 63, since a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  // The key is all zero bits, so v0..v3 start as the bare constants.
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void block(std::uint64_t m) {
    v3 ^= m;
    round();  // one compression round (SipHash-1-3)
    v0 ^= m;
  }
};

}  // namespace

const EquationEngine& unavailable_equation_engine() {
  static const UnavailableEngine kEngine;
  return kEngine;
}

std::uint64_t source_key(std::string_view source) {
  SipState s;
  // The message is the source's bytes followed by one 0xFF byte.
  const std::uint64_t total = static_cast<std::uint64_t>(source.size()) + 1;
  std::uint64_t m = 0;
  int filled = 0;
  auto push = [&](unsigned char byte) {
    m |= static_cast<std::uint64_t>(byte) << (8 * filled);
    if (++filled == 8) {
      s.block(m);
      m = 0;
      filled = 0;
    }
  };
  for (const char c : source) push(static_cast<unsigned char>(c));
  push(0xFF);
  // At most seven bytes are pending, so the top byte is free for the length modulo 256. A 7-byte
  // source fills a block with its 0xFF, and the last block then carries only the length, 8.
  m |= (total & 0xFF) << 56;
  s.block(m);
  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

bool EquationCache::holds(std::string_view source) const {
  // Length is compared first, so most changed sources cost no hashing; the final text comparison
  // keeps a key collision from returning another source's layout.
  return result_.has_value() && len_ == source.size() && key_ == source_key(source) && source_ &&
         source_->size() == source.size() && *source_ == source;
}

std::optional<EquationCache::Hit> EquationCache::get(std::string_view source) const {
  if (source.size() > kMaxEquationSource) return Hit{nullptr, &source_too_long()};
  if (!holds(source)) return std::nullopt;
  if (const auto* layout = std::get_if<MathLayoutHandle>(&*result_)) return Hit{layout, nullptr};
  return Hit{nullptr, &std::get<MathError>(*result_)};
}

void EquationCache::store(std::string_view source, Outcome outcome) {
  if (source.size() > kMaxEquationSource) {
    key_ = 0;
    source_.reset();
  } else {
    key_ = source_key(source);
    source_ = std::make_shared<const std::string>(source);
  }
  len_ = source.size();
  result_ = std::move(outcome);
}

void EquationCache::refuse(std::string_view source, std::string message) {
  // A stored error counts as held, so refresh leaves a refusal in place until the source changes.
  store(source, MathError{std::move(message), std::nullopt});
}

bool EquationCache::refresh(std::string_view source, const EquationEngine& engine) {
  if (result_ && len_ == source.size()) {
    // With no copy kept, equal length is enough here, because every source this long gets the same
    // answer from get.
    if (source.size() > kMaxEquationSource && !source_) return false;
    if (source.size() <= kMaxEquationSource && holds(source)) return false;
  }
  auto laid = engine.layout(source);
  // An engine may succeed with a null handle; that becomes an error, so refresh never stores an
  // empty layout.
  if (laid && *laid) store(source, std::move(*laid));
  else if (laid) store(source, MathError{"The equation engine gave no layout.", std::nullopt});
  else store(source, std::move(laid.error()));
  return true;
}

}  // namespace quarn_model::features
