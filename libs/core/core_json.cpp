/*
 * Turns cell values, error kinds and arrays into JSON and back. Reading a value first settles
 * which kind it is, as an index into one shared name table, and then reads the payload that this
 * index calls for; the object and list forms differ only in how they reach that point. Arrays hold
 * values and values can hold arrays, so their codecs call each other in both directions. Failures
 * travel back as the error half of a result, and nothing more is read from the input after one.
 */
#include "core/core_json.h"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "core/try.h"

namespace quarn_core::core_json::detail {

// The fields of an Array as they stand in JSON, before they become an Array.
struct ArrayForm {
  // The two counts and the data are read as separate fields; nothing here compares rows * cols
  // with the length of data.
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<value::Value> data;
};

}  // namespace quarn_core::core_json::detail

namespace quarn_core::json {

template <>
struct Codec<core_json::detail::ArrayForm> : RecordCodec<core_json::detail::ArrayForm> {
  using F = core_json::detail::ArrayForm;
  static constexpr std::string_view kName = "Array";
  static constexpr auto kFields = std::make_tuple(field<Usize>("rows", &F::rows),
                                                  field<Usize>("cols", &F::cols),
                                                  field("data", &F::data));
};

namespace {

using value::CellError;
using value::Value;

// The kinds' names in kind order, as value::error_name gives them.
std::span<const std::string_view> error_names() {
  // Built once, on the first call, and kept for the life of the program, so the returned span
  // stays valid. Taking the names from value::error_name keeps reading in step with
  // Codec<CellError>::write, which uses the same function.
  static const auto names = [] {
    std::array<std::string_view, value::kCellErrorCount> out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = value::error_name(static_cast<CellError>(i));
    return out;
  }();
  return names;
}

// The order is a contract: read_content switches on these positions and Codec<Value>::write
// indexes the table with Value::Kind. "Text" at position 2 must match both case 2 and the numeric
// value of Kind::Text.
constexpr std::string_view kValueNames[] = {"Empty", "Number", "Text", "Bool", "Error", "Array"};
constexpr std::string_view kValueExpected = "adjacently tagged enum Value";

// Carries the error of a failed result into a function with another result type. It moves the
// error out, so call it only after the check has failed and do not use r's error again.
template <class T>
std::unexpected<Error> fail(Result<T>& r) {
  return std::unexpected(std::move(r.error()));
}

// A unit variant among `names`: the name as a string or as {"Name": null}.
Result<std::size_t> read_unit_variant(Reader& r, std::span<const std::string_view> names) {
  // The three calls must run in this order: the name, then its empty payload, then the close of
  // the {"Name": null} form. The result is the position in `names`, not the name.
  auto v = begin_variant(r, names);
  if (!v) return fail(v);
  if (auto s = unit_payload(r, *v); !s) return std::unexpected(std::move(s.error()));
  if (auto s = end_variant(r, *v); !s) return std::unexpected(std::move(s.error()));
  return v->index;
}

// The first element of the list form. Buffered content also gives the
// variant by its index.
Result<std::size_t> read_identifier(Reader& r) {
  auto k = r.peek();
  if (!k) return fail(k);
  if (*k == Kind::String) {
    auto s = r.string();
    if (!s) return fail(s);
    return variant_index(r, *s, kValueNames);
  }
  // A number is accepted only from held text, where 2 means "Text". This is reached when an
  // array's "v" came before its "t" and its data holds list-form values such as [1, 2.5]. An
  // unsigned number of 6 or more is a bad value; a negative or fractional one is a bad type.
  if (*k == Kind::Number && r.mode() == Mode::Held) {
    auto n = r.number();
    if (!n) return fail(n);
    if (n->form == Number::Form::Unsigned) {
      if (n->u < std::size(kValueNames)) return static_cast<std::size_t>(n->u);
      return std::unexpected(r.invalid_value(n->describe(), "variant index 0 <= i < 6"));
    }
    return std::unexpected(
        r.error(fmt::format("invalid type: {}, expected variant identifier", n->describe())));
  }
  return std::unexpected(r.invalid_type("variant identifier"));
}

// `variant` is a position in kValueNames, already checked by the caller, so default stands for 5,
// Array. The reader must be placed just before the payload.
Result<Value> read_content(Reader& r, std::size_t variant) {
  switch (variant) {
    case 0: {
      // An Empty value may still carry content, but only null: {"t": "Empty", "v": null} reads,
      // while "v": 1 is an error.
      auto n = r.take_null();
      if (!n) return fail(n);
      if (!*n) return std::unexpected(r.invalid_type("unit variant Value::Empty"));
      return Value();
    }
    case 1: {
      auto d = r.read_double("f64");
      if (!d) return fail(d);
      return Value::number(*d);
    }
    case 2: {
      auto s = r.string();
      if (!s) return fail(s);
      return Value::text(*s);
    }
    case 3: {
      auto b = r.boolean();
      if (!b) return fail(b);
      return Value::boolean(*b);
    }
    case 4: {
      auto e = Codec<CellError>::read(r);
      if (!e) return fail(e);
      return Value::error(*e);
    }
    default: {
      // Recursion point: each element of the array's data comes back through Codec<Value>::read.
      auto a = Codec<value::Array>::read(r);
      if (!a) return fail(a);
      return Value::array(std::move(*a));
    }
  }
}

enum class ValueKey : uint8_t { Tag, Content };

// The next "t" or "v" key, skipping every other member; none at the end.
Result<std::optional<ValueKey>> next_relevant(Reader& r) {
  // On a hit the reader stands before that key's value, which the caller must consume before
  // calling again. Members with other names are passed over whole, so unknown keys never cause an
  // error by their name.
  for (;;) {
    auto k = r.next_key();
    if (!k) return fail(k);
    if (!*k) return std::optional<ValueKey>{};
    if (**k == "t") return std::optional<ValueKey>(ValueKey::Tag);
    if (**k == "v") return std::optional<ValueKey>(ValueKey::Content);
    if (auto s = r.skip_value(); !s) return fail(s);
  }
}

// After the content: only other keys may follow.
Status no_more_keys(Reader& r) {
  // Both keys have been seen by now, so meeting either again is a duplicate. Running to the end
  // also consumes the rest of the object.
  auto k = next_relevant(r);
  QUARN_TRY(k);
  if (!*k) return {};
  return std::unexpected(r.key_error(**k == ValueKey::Tag ? "duplicate field `t`" : "duplicate field `v`"));
}

// With the tag first, the content is read straight from r. With the content first, it is set aside
// and read by a second reader once the tag is known.
Result<Value> read_value_object(Reader& r) {
  if (auto b = r.begin_object(); !b) return std::unexpected(std::move(b.error()));
  auto first = next_relevant(r);
  if (!first) return fail(first);
  if (!*first) return std::unexpected(r.record_error("missing field `t`"));
  if (**first == ValueKey::Tag) {
    auto variant = read_unit_variant(r, kValueNames);
    if (!variant) return fail(variant);
    auto second = next_relevant(r);
    if (!second) return fail(second);
    if (!*second) {
      // The object has already ended here, so no_more_keys is not needed. {"t": "Empty"} is
      // complete, whereas {"t": "Text"} lacks its content.
      if (*variant == 0) return Value();
      return std::unexpected(r.record_error("missing field `v`"));
    }
    if (**second == ValueKey::Tag) return std::unexpected(r.key_error("duplicate field `t`"));
    auto v = read_content(r, *variant);
    if (!v) return v;
    if (auto s = no_more_keys(r); !s) return std::unexpected(std::move(s.error()));
    return v;
  }
  // The content came first: hold its text until the tag is known.
  auto held = r.skip_value();
  if (!held) return fail(held);
  auto second = next_relevant(r);
  if (!second) return fail(second);
  if (!*second) return std::unexpected(r.record_error("missing field `t`"));
  if (**second == ValueKey::Content) return std::unexpected(r.key_error("duplicate field `v`"));
  auto variant = read_unit_variant(r, kValueNames);
  if (!variant) return fail(variant);
  // The second reader starts at r's current depth rather than at zero, so nesting inside the held
  // text counts on from where the object stands. Held mode is what lets read_identifier take an
  // index.
  Reader content(*held, Mode::Held, r.depth());
  auto v = read_content(content, *variant);
  // The error was raised by the content reader, so r adopts it before it is returned.
  if (!v) return std::unexpected(r.adopt(std::move(v.error())));
  if (auto s = no_more_keys(r); !s) return std::unexpected(std::move(s.error()));
  return v;
}

// The list must hold exactly two elements, tag first, so nothing has to be held back. Even Empty
// needs its second element: ["Empty", null] reads, ["Empty"] fails with length 1.
Result<Value> read_value_list(Reader& r) {
  if (auto b = r.begin_array(); !b) return std::unexpected(std::move(b.error()));
  auto more = r.next_element();
  if (!more) return fail(more);
  if (!*more) return std::unexpected(r.invalid_length(0, kValueExpected));
  auto variant = read_identifier(r);
  if (!variant) return fail(variant);
  more = r.next_element();
  if (!more) return fail(more);
  if (!*more) return std::unexpected(r.invalid_length(1, kValueExpected));
  auto v = read_content(r, *variant);
  if (!v) return v;
  if (auto e = r.end_array(2); !e) return std::unexpected(std::move(e.error()));
  return v;
}

}  // namespace

Result<CellError> Codec<CellError>::read(Reader& r) {
  auto i = read_unit_variant(r, error_names());
  if (!i) return fail(i);
  // The cast is sound because error_names put the name of kind i at position i.
  return static_cast<CellError>(*i);
}

// An out-of-range kind writes "Value", as error_name gives it.
void Codec<CellError>::write(Writer& w, CellError e) { w.string(value::error_name(e)); }

// Peeking leaves the value unread for the chosen reader. A bare scalar such as 2.5 is refused,
// since it carries no tag.
Result<Value> Codec<Value>::read(Reader& r) {
  auto k = r.peek();
  if (!k) return fail(k);
  if (*k == Kind::Object) return read_value_object(r);
  if (*k == Kind::Array) return read_value_list(r);
  return std::unexpected(r.invalid_type(kValueExpected));
}

// The tag is written before the content, so reading this output back takes the direct path without
// holding text. Empty gets no "v" at all.
void Codec<Value>::write(Writer& w, const Value& v) {
  w.begin_object();
  w.key("t");
  w.string(kValueNames[static_cast<std::size_t>(v.kind())]);
  switch (v.kind()) {
    case Value::Kind::Empty: break;
    case Value::Kind::Number:
      w.key("v");
      w.f64(v.as_number());
      break;
    case Value::Kind::Text:
      w.key("v");
      w.string(v.as_text());
      break;
    case Value::Kind::Bool:
      w.key("v");
      w.boolean(v.as_bool());
      break;
    case Value::Kind::Error:
      w.key("v");
      Codec<CellError>::write(w, v.as_error());
      break;
    case Value::Kind::Array:
      w.key("v");
      Codec<value::Array>::write(w, v.as_array());
      break;
  }
  w.end_object();
}

Result<value::Array> Codec<value::Array>::read(Reader& r) {
  auto f = Codec<core_json::detail::ArrayForm>::read(r);
  if (!f) return fail(f);
  // The counts pass through exactly as read, so code that indexes the array must not take their
  // agreement with the data for granted.
  return value::Array::unchecked(f->rows, f->cols, std::move(f->data));
}

// The keys must stay the same as those in the ArrayForm codec's kFields, which reads them back.
void Codec<value::Array>::write(Writer& w, const value::Array& a) {
  w.begin_object();
  w.key("rows");
  w.u64(a.rows());
  w.key("cols");
  w.u64(a.cols());
  w.key("data");
  w.begin_array();
  for (const Value& e : a.data()) Codec<Value>::write(w, e);
  w.end_array();
  w.end_object();
}

}  // namespace quarn_core::json

namespace quarn_core::core_json {

std::string value_to_text(const value::Value& v, json::Layout layout) { return json::to_text(v, layout); }

json::Result<value::Value> value_from_text(std::string_view text) { return json::from_text<value::Value>(text); }

}  // namespace quarn_core::core_json
