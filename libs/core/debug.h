#pragma once
// Debug renderings of model values for messages and listings, in one style:
//   a record           Name { field: value, other: value }   (no fields: Name)
//   a variant with data Rgb(255), Theme(4, -250)
//   a unit variant     its name (Div0)
//   an optional        Some(..) or None
//   a list             [a, b]
//   a text             "a\"b" (escaped, quoted)
//   numbers            1, -3, 2.5, 1.0, 1e16, NaN
// Types take part by a function `std::string debug_repr(const T&)` found by
// argument-dependent lookup; their fields are then rendered by repr().
//
//   std::string debug_repr(const Fill& f) {
//     return debug::Record("Fill").field("pattern", debug::Raw{name(f.pattern)})
//         .field("fg", f.fg).field("bg", f.bg).finish();
//   }

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "core/value.h"

namespace quarn_core::debug {

// Appends s as a quoted, escaped text: \" \\ \n \r \t \0, and \u{hex} for
// characters that are not printable or that extend a grapheme. Ill-formed
// UTF-8 shows as U+FFFD.
void append_quoted(std::string& out, std::string_view s);
std::string quote(std::string_view s);

// Text that is already rendered (an enumeration's name, a nested record).
struct Raw {
  std::string_view text;
};

std::string repr(bool b);
std::string repr(double x);
std::string repr(float x);
std::string repr(std::string_view s);
inline std::string repr(const std::string& s) { return repr(std::string_view(s)); }
inline std::string repr(const char* s) { return repr(std::string_view(s)); }
inline std::string repr(Raw r) { return std::string(r.text); }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char8_t> &&
           !std::same_as<T, char16_t> && !std::same_as<T, char32_t> && !std::same_as<T, wchar_t>)
std::string repr(T v) {
  return std::to_string(v);
}

template <typename T>
concept HasDebugRepr = requires(const T& t) {
  { debug_repr(t) } -> std::convertible_to<std::string>;
};
template <HasDebugRepr T>
std::string repr(const T& v) {
  return debug_repr(v);
}

template <typename T>
std::string repr(const std::optional<T>& v);
template <typename T>
std::string repr(std::span<const T> v);
template <typename T>
std::string repr(const std::vector<T>& v) {
  return repr(std::span<const T>(v));
}

// "Name { a: 1, b: 2 }"; a record without fields is just "Name".
class Record {
 public:
  explicit Record(std::string_view name) : out_(name) {}
  template <typename T>
  Record& field(std::string_view name, const T& value) {
    return field_raw(name, repr(value));
  }
  // A field whose value is already rendered.
  Record& field_raw(std::string_view name, std::string_view rendered);
  std::string finish() const;

 private:
  std::string out_;
  bool any_ = false;
};

// "Name(a, b)"; without items just "Name".
class Tuple {
 public:
  explicit Tuple(std::string_view name) : out_(name) {}
  template <typename T>
  Tuple& item(const T& value) {
    return item_raw(repr(value));
  }
  Tuple& item_raw(std::string_view rendered);
  std::string finish() const;

 private:
  std::string out_;
  bool any_ = false;
};

// "[a, b]".
class List {
 public:
  template <typename T>
  List& item(const T& value) {
    return item_raw(repr(value));
  }
  List& item_raw(std::string_view rendered);
  std::string finish() const;

 private:
  std::string out_ = "[";
  bool any_ = false;
};

// "Some(x)" around a rendered value, and "None".
std::string some(std::string_view rendered);
inline std::string none() { return "None"; }

template <typename T>
std::string repr(const std::optional<T>& v) {
  return v ? some(repr(*v)) : none();
}

template <typename T>
std::string repr(std::span<const T> v) {
  List l;
  for (const T& x : v) l.item(x);
  return l.finish();
}

}  // namespace quarn_core::debug

namespace quarn_core::value {
// "Div0", "GettingData": the kind's name.
std::string debug_repr(CellError e);
// "Empty", "Number(2.5)", "Text(\"a\")", "Bool(true)", "Error(NA)",
// "Array(Array { rows: 1, cols: 2, data: [Number(1.0), Number(2.0)] })".
std::string debug_repr(const Value& v);
std::string debug_repr(const Array& a);
}  // namespace quarn_core::value
