#pragma once
// Texts that model types take from the tables describing them: an
// enumerator's name from its name table, and a record's debug rendering
// from its JSON field table, so the debug form lists the same fields in the
// same order as the document form.

#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <tuple>

#include "core/debug.h"

namespace quarn_model::record_text {

// names[e], or "?" for a value past the table.
template <class E, class Names>
std::string_view name_of(E e, const Names& names) {
  const auto i = static_cast<std::size_t>(e);
  return i < std::size(names) ? std::string_view(names[i]) : std::string_view("?");
}

// "Name { key: value, ... }" over the fields of a record codec's table
// (each field's key and member), every value through debug::repr.
template <class T, class Fields>
std::string debug(std::string_view name, const T& v, const Fields& fields) {
  quarn_core::debug::Record rec(name);
  std::apply([&](const auto&... f) { (rec.field(f.key, v.*(f.member)), ...); }, fields);
  return rec.finish();
}

}  // namespace quarn_model::record_text
