#pragma once
// Case tables whose expected results are whole values (arrays included),
// called by name through the registry.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "fn_test_support.h"

namespace value_cases {

using namespace fn_test;

// A value as a failure message shows it, arrays written out.
inline std::string dump(const Value& v) {
  if (!v.is_array()) return v.is_text() ? "'" + std::string(v.as_text()) + "'" : show(v);
  const Array& a = v.as_array();
  std::string out = "{";
  for (std::size_t r = 0; r < a.rows(); ++r) {
    if (r > 0) out += "; ";
    for (std::size_t c = 0; c < a.cols(); ++c) {
      if (c > 0) out += ", ";
      const Value* e = a.at(r, c);
      out += e ? dump(*e) : "?";
    }
  }
  return out + "}";
}

// Equal kinds and payloads; numbers to 15 significant digits, zero as +0.
inline bool same(const Value& got, const Value& want) {
  if (got.is_number() && want.is_number()) {
    const double g = got.as_number(), w = want.as_number();
    if (w == 0) return g == 0 && !std::signbit(g);
    return std::fabs(g - w) <= 1e-14 * std::fabs(w);
  }
  if (got.is_array() && want.is_array()) {
    const Array& a = got.as_array();
    const Array& b = want.as_array();
    if (a.rows() != b.rows() || a.cols() != b.cols() || a.data().size() != b.data().size()) return false;
    for (std::size_t i = 0; i < a.data().size(); ++i)
      if (!same(a.data()[i], b.data()[i])) return false;
    return true;
  }
  return got.eq(want);
}

struct Case {
  std::string_view name;
  std::vector<Arg> args;
  Value want;
};

inline void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const Value got = call_fn(c.name, c.args);
    EXPECT_TRUE(same(got, c.want)) << c.name << " case " << (&c - cases.data()) << ": got " << dump(got)
                                   << ", want " << dump(c.want);
  }
}

// Argument shorthands: typed values, and values that came from cells.
inline Arg a(double x) { return val(num(x)); }
inline Arg s(std::string_view x) { return val(txt(x)); }
inline Arg b(bool x) { return val(boolean(x)); }
inline Arg er(CellError x) { return val(err(x)); }
inline Arg omitted() { return val(empty()); }
inline Arg blank_cell() { return ref(empty()); }
inline Arg v(Value x) { return val(std::move(x)); }

// Expected-value shorthands.
inline Value n(double x) { return num(x); }
inline Value t(std::string_view x) { return txt(x); }
inline Value e(CellError x) { return err(x); }
inline Value tf(bool x) { return boolean(x); }

}  // namespace value_cases
