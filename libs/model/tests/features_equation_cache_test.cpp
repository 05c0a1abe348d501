#include <gtest/gtest.h>

#include <string>

#include "model/features/equation_cache.h"

namespace features_equation_cache_test {

namespace {

using quarn_model::features::EquationCache;
using quarn_model::features::EquationEngine;
using quarn_model::features::MathError;
using quarn_model::features::MathLayout;
using quarn_model::features::MathLayoutHandle;
using quarn_model::features::source_key;
using quarn_model::features::source_too_long;

// SipHash-1-3 with a zero key over the text and 0xFF, computed independently
// with CPython's string hash (PYTHONHASHSEED=0 gives the zero key; a str of
// Latin-1 characters is hashed over its bytes) and checked against a short
// pure-Python SipHash-1-3.
TEST(FeaturesEquationCache, SourceKeyIsSipHash13OverTextAndFf) {
  EXPECT_EQ(source_key(""), 3476900567878811119ULL);
  EXPECT_EQ(source_key("x^2"), 13911114476343679539ULL);
  EXPECT_EQ(source_key("abcdefg"), 2492161047327640297ULL);   // 8 bytes with the 0xFF
  EXPECT_EQ(source_key("abcdefgh"), 6689927370435554326ULL);  // 0xFF starts the last block
  EXPECT_EQ(source_key("x^2 + y^2 = r^2"), 4365836182117742499ULL);
}

struct Box final : MathLayout {
  float w;
  explicit Box(float width) : w(width) {}
  float width() const override { return w; }
  float height() const override { return 1; }
  float depth() const override { return 0; }
};

// Counts layouts; gives a box as wide as the source is long, or an error for
// a source starting with "!".
struct CountingEngine final : EquationEngine {
  mutable int calls = 0;
  std::expected<MathLayoutHandle, MathError> layout(std::string_view s) const override {
    ++calls;
    if (s.size() > quarn_model::features::kMaxEquationSource) return std::unexpected(source_too_long());
    if (!s.empty() && s[0] == '!') return std::unexpected(MathError{"bad", 1});
    return std::make_shared<Box>(static_cast<float>(s.size()));
  }
};

TEST(FeaturesEquationCache, NewCacheMissesExceptTooLong) {
  const EquationCache c;
  EXPECT_FALSE(c.get("x"));
  EXPECT_FALSE(c.get(""));
  EXPECT_FALSE(c.get(std::string(4096, 'a')));
  const auto hit = c.get(std::string(4097, 'a'));
  ASSERT_TRUE(hit);
  ASSERT_TRUE(hit->error);
  EXPECT_EQ(hit->error->message, "An equation can be at most 4096 bytes long.");
  EXPECT_FALSE(hit->error->pos);
}

TEST(FeaturesEquationCache, RefreshLaysOutOnceAndMissesChangedText) {
  CountingEngine eng;
  EquationCache c;
  EXPECT_TRUE(c.refresh("x^2", eng));
  auto hit = c.get("x^2");
  ASSERT_TRUE(hit && hit->layout);
  EXPECT_EQ((*hit->layout)->width(), 3.0f);
  EXPECT_FALSE(c.refresh("x^2", eng));
  EXPECT_EQ(eng.calls, 1);
  EXPECT_FALSE(c.get("x^2 + y^2 = r^2"));
  EXPECT_FALSE(c.get("x^3"));  // same length, other bytes

  // Copies share the layout.
  const EquationCache copy = c;
  EXPECT_EQ(copy.get("x^2")->layout->get(), c.get("x^2")->layout->get());

  // A stored error counts as held.
  EXPECT_TRUE(c.refresh("!oops", eng));
  ASSERT_TRUE(c.get("!oops")->error);
  EXPECT_EQ(c.get("!oops")->error->message, "bad");
  EXPECT_FALSE(c.refresh("!oops", eng));
  EXPECT_EQ(eng.calls, 2);

  // The empty source is a source like any other.
  EXPECT_TRUE(c.refresh("", eng));
  EXPECT_TRUE(c.has_source_copy());
  EXPECT_EQ(c.key(), source_key(""));
  EXPECT_TRUE(c.get(""));
}

TEST(FeaturesEquationCache, LimitAndLongSources) {
  CountingEngine eng;
  EquationCache c;
  const std::string exact(4096, 'a');
  EXPECT_TRUE(c.refresh(exact, eng));
  EXPECT_TRUE(c.has_source_copy());
  EXPECT_TRUE(c.get(exact) && c.get(exact)->layout);

  EXPECT_TRUE(c.refresh(std::string(5000, 'a'), eng));
  EXPECT_EQ(c.key(), 0u);
  EXPECT_EQ(c.len(), 5000u);
  EXPECT_FALSE(c.has_source_copy());
  EXPECT_FALSE(c.refresh(std::string(5000, 'b'), eng));
  EXPECT_TRUE(c.refresh(std::string(5001, 'b'), eng));
  EXPECT_EQ(eng.calls, 3);
}

TEST(FeaturesEquationCache, RefusalIsHeldUntilTextChanges) {
  CountingEngine eng;
  EquationCache c;
  c.refuse("S", "too many");
  auto hit = c.get("S");
  ASSERT_TRUE(hit && hit->error);
  EXPECT_EQ(hit->error->message, "too many");
  EXPECT_FALSE(hit->error->pos);
  EXPECT_FALSE(c.refresh("S", eng));
  EXPECT_TRUE(c.refresh("T", eng));
  EXPECT_EQ(eng.calls, 1);
}

TEST(FeaturesEquationCache, DefaultEngineReportsUnavailable) {
  EquationCache c;
  EXPECT_TRUE(c.refresh("x"));
  ASSERT_TRUE(c.get("x")->error);
  EXPECT_EQ(c.get("x")->error->message, "Equation layout is not available.");
}

TEST(FeaturesEquationCache, CharPosCountsCodePoints) {
  const MathError e{"m", 3};
  EXPECT_EQ(e.char_pos("\xc3\xa9x\\y"), 3u);  // é is two bytes
  EXPECT_EQ((MathError{"m", 99}).char_pos("ab"), 3u);
  EXPECT_FALSE((MathError{"m", std::nullopt}).char_pos("ab"));
}

}  // namespace
}  // namespace features_equation_cache_test
