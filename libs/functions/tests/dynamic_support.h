/*
 * Turns worksheet values into short strings so that a test can state a whole array result as one
 * literal. The small builders near the end wrap plain values as arguments, by value or by
 * reference. run_cases passes them to call_fn and compares the rendered result with the wanted
 * text, while call_with looks the function up itself so that a test can supply its own context.
 */
#pragma once
// Rendering dynamic-array results compactly ({1,"a";TRUE,#N/A}, an empty
// cell as nothing) and calling rows with a context of choice.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/numtext.h"
#include "fn_test_support.h"
#include "functions/registry.h"

namespace dynamic_test {

using namespace fn_test;

inline std::string render(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty:
      return "";
    case Value::Kind::Number:
      return quarn_core::numtext::number_to_text(v.as_number());
    case Value::Kind::Text:
      return "\"" + std::string(v.as_text()) + "\"";
    case Value::Kind::Bool:
      return v.as_bool() ? "TRUE" : "FALSE";
    case Value::Kind::Error:
      return std::string(quarn_core::value::error_text(v.as_error()));
    case Value::Kind::Array: {
      const Array& a = v.as_array();
      std::string s = "{";
      for (std::size_t r = 0; r < a.rows(); ++r) {
        if (r) s += ";";
        for (std::size_t c = 0; c < a.cols(); ++c) {
          if (c) s += ",";
          // A null element adds no text but its separator is already written, so a 1 x 3 array
          // without its middle element renders as {1,,3}.
          if (const Value* e = a.at(r, c)) s += render(*e);
        }
      }
      return s + "}";
    }
  }
  return "?";
}

inline Value call_with(quarn_functions::CallContext& ctx, std::string_view name, std::vector<Arg> args) {
  const quarn_functions::FnSpec* spec = quarn_functions::lookup(name);
  // An unknown name is recorded as a failure and gives a default Value, because the call below
  // dereferences spec.
  if (spec == nullptr) {
    ADD_FAILURE() << "no row " << name;
    return Value();
  }
  return quarn_functions::call(*spec, args, ctx);
}

// One row of a case table: a function, its arguments and the rendered result.
struct Case {
  std::string_view name;
  std::vector<Arg> args;
  std::string want;
};

inline void run_cases(const std::vector<Case>& cases) {
  // The loop must bind by reference: the failure message gets the case index by subtracting the
  // start of the vector from the address of c.
  for (const Case& c : cases)
    EXPECT_EQ(render(call_fn(c.name, c.args)), c.want) << c.name << " case " << (&c - cases.data());
}

inline Arg a(double x) { return val(num(x)); }
inline Arg s(std::string_view x) { return val(txt(x)); }
inline Arg b(bool x) { return val(boolean(x)); }
inline Arg er(CellError x) { return val(err(x)); }
inline Arg omitted() { return val(empty()); }
inline Arg blank() { return ref(empty()); }
// A literal array of numbers, rows x cols.
inline Arg nums(std::size_t rows, std::size_t cols, std::vector<double> xs) {
  std::vector<Value> v;
  for (double x : xs) v.push_back(num(x));
  return val(arr(rows, cols, std::move(v)));
}
inline Arg cells(std::size_t rows, std::size_t cols, std::vector<Value> v) { return ref(arr(rows, cols, std::move(v))); }

}  // namespace dynamic_test
