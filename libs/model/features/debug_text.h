#pragma once
// Debug renderings of feature records: `Name { field: value, ... }`,
// `Some(..)`/`None`, lists as `[a, b]`, pairs as `(a, b)`, quoted texts with
// backslash escapes and floats in their shortest round-trip form. Every
// record's debug() is built from these pieces so that all of them agree.

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarn_model::features::dbg {

// "text" with \" \\ \n \r \t \0 and \u{hex} for other characters that are
// not printable; ill-formed UTF-8 shows as \u{fffd}.
std::string quoted(std::string_view s);
// Shortest text that reads back, ".0" on whole values, exponent form below
// 1e-4 and from 1e16 ("1e-5", "1e16").
std::string f64(double x);
std::string f32(float x);
inline std::string boolean(bool b) { return b ? "true" : "false"; }
inline std::string uint(uint64_t v) { return std::to_string(v); }
inline std::string sint(int64_t v) { return std::to_string(v); }

inline std::string some(std::string inner) { return "Some(" + inner + ")"; }
inline std::string none() { return "None"; }
template <class T, class F>
std::string opt(const std::optional<T>& v, F&& render) {
  return v ? some(render(*v)) : none();
}
inline std::string opt_text(const std::optional<std::string>& v) {
  return v ? some(quoted(*v)) : none();
}
inline std::string pair(std::string_view a, std::string_view b) {
  std::string out = "(";
  out.append(a).append(", ").append(b).append(")");
  return out;
}
template <class T, class F>
std::string list(std::span<const T> items, F&& render) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += render(items[i]);
  }
  out += "]";
  return out;
}
template <class T, class F>
std::string list(const std::vector<T>& items, F&& render) {
  return list(std::span<const T>(items), std::forward<F>(render));
}

// Name { a: 1, b: 2 }; a record without fields renders as its name alone.
class Struct {
 public:
  explicit Struct(std::string_view name) : out_(name) {}
  Struct& field(std::string_view name, std::string_view value) {
    out_ += first_ ? " { " : ", ";
    first_ = false;
    out_.append(name).append(": ").append(value);
    return *this;
  }
  std::string finish() {
    if (!first_) out_ += " }";
    return std::move(out_);
  }

 private:
  std::string out_;
  bool first_ = true;
};

// Name(value)
inline std::string tuple1(std::string_view name, std::string_view value) {
  std::string out(name);
  out.append("(").append(value).append(")");
  return out;
}

}  // namespace quarn_model::features::dbg
