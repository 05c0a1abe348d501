#pragma once
// Calling math rows by name through the registry, and comparing results to
// hand-checked values, for the math tests.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "core/numtext.h"
#include "fn_test_support.h"
#include "functions/registry.h"

namespace math_test {

using namespace fn_test;

// What a case expects: a number (to 15 significant digits), an error, a
// text, or any number at all.
struct Want {
  enum class Kind { Number, Error, Text, AnyNumber } kind;
  double number = 0;
  CellError error = CellError::Null;
  std::string text;
};
inline Want n(double x) { return Want{Want::Kind::Number, x, CellError::Null, {}}; }
inline Want e(CellError c) { return Want{Want::Kind::Error, 0, c, {}}; }
inline Want t(std::string s) { return Want{Want::Kind::Text, 0, CellError::Null, std::move(s)}; }
inline Want any_number() { return Want{Want::Kind::AnyNumber, 0, CellError::Null, {}}; }

// Relative agreement to 15 significant digits; exact zeros must be +0.
inline ::testing::AssertionResult matches(const Value& got, const Want& want) {
  switch (want.kind) {
    case Want::Kind::Number: {
      if (!got.is_number()) return ::testing::AssertionFailure() << "got " << show(got);
      const double g = got.as_number();
      if (want.number == 0) {
        if (g == 0 && !std::signbit(g)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "got " << show(got) << ", want +0";
      }
      if (std::fabs(g - want.number) <= 1e-15 * std::fabs(want.number)) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "got " << show(got) << ", want "
                                           << quarn_core::numtext::debug_f64(want.number);
    }
    case Want::Kind::Error:
      if (got.is_error() && got.as_error() == want.error) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "got " << show(got) << ", want "
                                           << quarn_core::value::error_text(want.error);
    case Want::Kind::Text:
      if (got.is_text() && got.as_text() == want.text) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "got " << show(got) << ", want text \"" << want.text << "\"";
    case Want::Kind::AnyNumber:
      if (got.is_number()) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "got " << show(got) << ", want a number";
  }
  return ::testing::AssertionFailure();
}

// One row of a case table: a function, its arguments, what it gives.
struct Case {
  std::string_view name;
  std::vector<Arg> args;
  Want want;
};

inline void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_TRUE(matches(call_fn(c.name, c.args), c.want)) << c.name << " case " << (&c - cases.data());
  }
}

inline Arg a(double x) { return val(num(x)); }
inline Arg s(std::string_view x) { return val(txt(x)); }
inline Arg b(bool x) { return val(boolean(x)); }
inline Arg er(CellError x) { return val(err(x)); }
inline Arg ra(std::vector<double> xs) { return val(row(std::move(xs))); }
inline Arg ca(std::vector<double> xs) { return val(col(std::move(xs))); }
inline Arg omitted() { return val(empty()); }

}  // namespace math_test
