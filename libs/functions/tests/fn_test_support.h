#pragma once
// Small helpers for the function library's tests: values, argument lists and
// a context with fixed answers.

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/numtext.h"
#include "core/value.h"
#include "functions/registry.h"
#include "functions/stat/stat.h"

namespace fn_test {

using quarn_core::Array;
using quarn_core::CellError;
using quarn_core::Value;
using quarn_functions::Arg;

inline Value num(double d) { return Value::number(d); }
inline Value txt(std::string_view s) { return Value::text(s); }
inline Value boolean(bool b) { return Value::boolean(b); }
inline Value err(CellError e) { return Value::error(e); }
inline Value empty() { return Value(); }
// rows x cols array, values row by row.
inline Value arr(std::size_t rows, std::size_t cols, std::vector<Value> data) {
  return Value::array(*Array::make(rows, cols, std::move(data)));
}
inline Value row(std::vector<double> xs) {
  std::vector<Value> v;
  for (double x : xs) v.push_back(num(x));
  const std::size_t n = v.size();
  return arr(1, n, std::move(v));
}
inline Value col(std::vector<double> xs) {
  std::vector<Value> v;
  for (double x : xs) v.push_back(num(x));
  const std::size_t n = v.size();
  return arr(n, 1, std::move(v));
}
inline Arg val(Value v) { return Arg::val(std::move(v)); }
inline Arg ref(Value v) { return Arg::ref(std::move(v)); }

// A context with the analysis tools' fixed answers: 1900 dates, time 0,
// random 0.5, and the interface's defaults for the rest.
class FixedCtx : public quarn_functions::CallContext {
 public:
  quarn_core::DateSystem date_system() override { return quarn_core::DateSystem::D1900; }
  double now_serial() override { return 0; }
  double random() override { return 0.5; }
};

// The row's result for the arguments, through the registry's count check
// and lifting, with the fixed context.
inline Value call_fn(std::string_view name, std::vector<Arg> args) {
  const quarn_functions::FnSpec* spec = quarn_functions::lookup(name);
  if (spec == nullptr) {
    ADD_FAILURE() << "no row " << name;
    return Value();
  }
  FixedCtx ctx;
  return quarn_functions::call(*spec, args, ctx);
}

// The statistics rows alone, and a call of one of them with the fixed
// context (a missing row throws its name).
inline const quarn_functions::Registry& stat_registry() {
  static const quarn_functions::Registry reg = quarn_functions::build_registry({quarn_functions::stat::specs()});
  return reg;
}
inline Value call_stat(std::string_view name, const std::vector<Arg>& args) {
  const quarn_functions::FnSpec* s = quarn_functions::lookup_in(stat_registry(), name);
  if (s == nullptr) throw std::runtime_error(std::string(name));
  FixedCtx ctx;
  return quarn_functions::call(*s, args, ctx);
}

// A result as a message shows it: numbers in their shortest form.
inline std::string show(const Value& v) {
  if (v.is_number()) return quarn_core::numtext::debug_f64(v.as_number());
  return v.display();
}

}  // namespace fn_test
