#pragma once
// JSON for the system: a pull reader with line and column tracking, a
// nesting limit and duplicate-key detection; a streaming writer (text or an
// in-memory tree); typed readers and writers described by tables; and the
// printer and non-throwing parser for nlohmann::json trees.
//
// Describing a record (the usual case for a model type):
//
//   struct Fill { PatternType pattern; Color fg; Color bg; };
//
//   template <>
//   struct quarn_core::json::Codec<Fill> : quarn_core::json::RecordCodec<Fill> {
//     static constexpr std::string_view kName = "Fill";  // "struct Fill" in messages
//     static constexpr auto kFields = std::make_tuple(
//         json::field("pattern", &Fill::pattern),
//         json::field("fg", &Fill::fg),
//         json::field("bg", &Fill::bg));
//   };
//
//   Writer w;                       // pretty text; Writer(Layout::Compact), Writer::tree()
//   json::write(w, fill);           // {"pattern": ..., "fg": ..., "bg": ...} in this order
//   auto f = json::from_text<Fill>(text);   // Result<Fill>; f.error().text() has the position
//
// Reading takes the keys in any order, skips unknown keys, refuses a repeated
// key ("duplicate field `fg`"), reports the first missing required key in
// declared order ("missing field `bg`"), and also takes the positional array
// [pattern, fg, bg] ("invalid length 2, expected struct Fill with 3 elements").
// Field modifiers:
//   field("dynamic", &Formula::dynamic).defaulted()   // missing: keeps the value of the
//                                                     // initial record (T{} or Codec<T>::initial())
//   field("py", &Cell::py)                            // std::optional member: missing or null
//                                                     // in an object gives none; an array must
//                                                     // still hold it unless .defaulted()
//   field(...).skip_if(+[](const Cell& c) { return !c.py; })   // writer leaves the key out
//   field<B64Codec>("data", &Picture::data)           // another codec for this member
//
// A unit enumeration (values 0..n-1 in declaration order):
//
//   template <> struct json::Codec<PatternType> : json::UnitEnumCodec<PatternType> {
//     static constexpr std::string_view kNames[] = {"None", "Solid", ...};
//   };
//
// It writes the name and reads the name or {"Name": null}. An enumeration
// with data is written by hand with begin_variant / unit_payload /
// payload<T> / read_tuple / end_variant (see the Color example at
// begin_variant). Hand-written codecs use the Reader calls directly; every
// error they produce comes from the Reader (Reader::error, invalid_type,
// invalid_value, invalid_length) so the position is attached consistently.
//
// Other pieces: Codec<std::vector<T>>, Codec<std::optional<T>> (null is
// none), Codec<std::map<std::string, T>> (last repeated key wins, as for any
// map), Codec<std::pair<A, B>> (a two-element array), fixed-width integers,
// bool, float ("f32"), double ("f64"), std::string; json::Usize for counts
// ("usize"); read_object for maps with meaningful keys and numeric_key for
// keys that are numbers in quotes; Reader::skip_value gives the raw text of
// a value (e.g. to keep it as an nlohmann tree through json::parse).
//
// Documents: from_text<T> reads one whole text (errors carry " at line L
// column C" through Error::text()); from_tree<T> reads a value that arrived
// as an nlohmann tree (command parameters; errors carry no position);
// to_text<T> and to_tree<T> write. The tree calls need
// <nlohmann/json.hpp> where they are used.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/try.h"

namespace quarn_core::json {

// Arrays and objects may nest this deep; one level more is refused.
inline constexpr std::size_t kMaxDepth = 128;

struct Error {
  std::string message;    // "missing field `col`"
  std::size_t line = 0;   // 1-based; 0 when the error carries no position
  std::size_t column = 0; // bytes consumed on that line
  bool has_position() const { return line != 0; }
  // The message with " at line {} column {}" when it has a position.
  std::string text() const;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

// A JSON number as read: integers that fit stay integers (non-negative ones
// unsigned), everything else is a double. "-0" is the double -0.0.
struct Number {
  enum class Form : uint8_t { Unsigned, Signed, Float };
  Form form = Form::Unsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string_view lexeme;
  double as_double() const;
  // "integer `5`", "integer `-1`", "floating point `2.5`"
  std::string describe() const;
};

// Where the text comes from. Text: a document, errors carry positions, a
// record array with too many values is "trailing characters". Tree: text
// printed from an in-memory tree (command parameters); errors carry no
// position, too many values is "invalid length n, expected fewer elements in
// array", enumerations are read as "string or map". Held: content buffered
// while its tag was unknown; as Tree, with "n elements in sequence".
enum class Mode : uint8_t { Text, Tree, Held };

class Reader {
 public:
  explicit Reader(std::string_view text, Mode mode = Mode::Text, std::size_t depth = 0)
      : src_(text), mode_(mode), depth_(depth) {}

  Mode mode() const { return mode_; }
  std::size_t depth() const { return depth_; }

  // The kind of the next value (skips white space). Fails with "EOF while
  // parsing a value" or "expected value".
  Result<Kind> peek();

  // Objects: begin_object consumes "{" (checking the nesting limit);
  // next_key gives the next key, with its ":" consumed, or none once the
  // closing "}" has been consumed.
  Status begin_object();
  Result<std::optional<std::string_view>> next_key();
  // Arrays: next_element says whether an element follows; false once the
  // closing "]" has been consumed.
  Status begin_array();
  Result<bool> next_element();
  // After `count` elements of a fixed-length array: the closing "]" must
  // follow; more elements fail as the mode says.
  Status end_array(std::size_t count);

  // Scalars. A string view is valid until the next call on the reader.
  Result<std::string_view> string();
  Result<Number> number();
  Result<bool> boolean();
  Status null();
  // True (and consumed) when the next value is null.
  Result<bool> take_null();

  // Skips one whole value, validating it, and gives its exact text.
  Result<std::string_view> skip_value();
  // After the document: only white space may follow ("trailing characters").
  Status finish();

  // Errors at the current position (Text mode), e.g. error("invalid base64").
  Error error(std::string message) const;
  // "invalid type: {what the next value is}, expected {expected}"; consumes
  // a scalar so the position falls after it.
  Error invalid_type(std::string_view expected);
  // "invalid value: {unexpected}, expected {expected}"
  Error invalid_value(std::string_view unexpected, std::string_view expected) const;
  // "invalid length {n}, expected {expected}"
  Error invalid_length(std::size_t n, std::string_view expected) const;
  // The error raised for a key just read: positioned right after the key.
  Error key_error(std::string message) const;
  // A record-level error (missing field and the like), raised once the
  // record's closing bracket has been read: positioned after it.
  Error record_error(std::string message);
  // An error from held content or a sub-reader: gives it this reader's
  // position (after a closing bracket that follows at once) unless it has one.
  Error adopt(Error e);

  // Integer readers with the primitive messages ("u32", "i16"...).
  Result<uint64_t> read_unsigned(uint64_t max, std::string_view expected);
  Result<int64_t> read_signed(int64_t min, int64_t max, std::string_view expected);
  Result<double> read_double(std::string_view expected);

 private:
  friend struct ReaderAccess;
  Error error_at(std::string message, std::size_t index) const;
  Error peek_error(std::string message) const;
  bool skip_ws();  // false at the end
  Status parse_ident(std::string_view rest);
  Result<std::string_view> scan_string();  // after the opening quote
  Result<Number> scan_number();
  Status enter();

  std::string_view src_;
  std::size_t pos_ = 0;
  Mode mode_;
  std::size_t depth_;
  std::size_t key_end_ = 0;
  std::string scratch_;
  // Per open container: has the first element or key been seen.
  std::vector<bool> first_;
};

// Token by token over a reader, for callers that walk arbitrary JSON.
// After Key and String, text() holds the (unescaped) text; after Number,
// number() the number; both are valid until the next call. End comes once
// the document is complete (and nothing but white space follows).
enum class Token : uint8_t { ObjectBegin, ObjectEnd, Key, ArrayBegin, ArrayEnd, String, Number, True, False, Null, End };

class Tokens {
 public:
  explicit Tokens(Reader& r) : r_(r) {}
  Result<Token> next();
  std::string_view text() const { return text_; }
  const Number& number() const { return number_; }

 private:
  Reader& r_;
  std::vector<bool> open_;  // per open container: is it an object
  bool want_value_ = true;
  bool done_ = false;
  std::string_view text_;
  Number number_;
};

enum class Layout : uint8_t { Pretty, Compact };

// The streaming writer. Text: records go straight to text in the order they
// are written ("key": value and two-space indent when pretty, nothing after
// the last bracket). Tree: the same calls build an nlohmann::json (whose
// objects keep keys in byte order). Strings with ill-formed UTF-8 are written
// with U+FFFD; non-finite floats are written as null.
class Writer {
 public:
  explicit Writer(Layout layout = Layout::Pretty);
  static Writer tree();
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

  void begin_object();
  void key(std::string_view k);
  void end_object();
  void begin_array();
  void end_array();
  void string(std::string_view s);
  void boolean(bool b);
  void null();
  void u64(uint64_t v);
  void i64(int64_t v);
  void f64(double v);
  void f32(float v);
  // An in-memory tree written in place (e.g. kept raw entries).
  void value(const nlohmann::json& j);

  const std::string& text() const { return out_; }
  std::string take_text() { return std::move(out_); }
  nlohmann::json take_tree();

 private:
  struct Tree;
  void before_value();
  void open_container(char bracket);
  void close_container(char bracket);
  void newline_indent();
  std::string out_;
  Layout layout_ = Layout::Pretty;
  std::vector<bool> has_items_;
  bool after_key_ = false;
  std::unique_ptr<Tree> tree_;
};

// The printer for in-memory trees: numbers through the number texts
// (integers as integers, doubles as JSON floats), strings escaped, keys in
// the tree's order (byte order for nlohmann::json). Pretty uses a two-space
// indent, "key": value, {} and [] for empty containers, and no final line
// feed.
std::string pretty(const nlohmann::json& j);
std::string compact(const nlohmann::json& j);
// Parses one JSON text into a tree without throwing: UTF-8 validated, nesting
// limited, the reader's messages with positions; the last of repeated keys
// counts.
Result<nlohmann::json> parse(std::string_view text);
// Checks the whole text as parse() does, but builds containers only `depth`
// levels down: deeper ones stand as empty arrays and objects. What a
// check of a large text's outline needs, without the cost of its tree.
Result<nlohmann::json> parse_outline(std::string_view text, std::size_t depth);

// Escapes a string for JSON text ("\"", "\\", control characters).
void append_escaped(std::string& out, std::string_view s);
std::string escaped(std::string_view s);  // with the quotes

// ---- typed readers and writers ----------------------------------------

template <class T, class Enable = void>
struct Codec;  // static Result<T> read(Reader&); static void write(Writer&, const T&);

template <class T>
Result<T> read(Reader& r) {
  return Codec<T>::read(r);
}
template <class T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// One whole document of text: the value, then nothing but white space.
template <class T>
Result<T> from_text(std::string_view text) {
  Reader r(text);
  auto v = Codec<T>::read(r);
  if (!v) return v;
  if (auto f = r.finish(); !f) return std::unexpected(std::move(f.error()));
  return v;
}
// A value that arrived as an in-memory tree (command parameters).
template <class T>
Result<T> from_tree(const nlohmann::json& j) {
  std::string text = compact(j);
  Reader r(text, Mode::Tree);
  return Codec<T>::read(r);
}
template <class T>
std::string to_text(const T& v, Layout layout = Layout::Pretty) {
  Writer w(layout);
  Codec<T>::write(w, v);
  return w.take_text();
}
// (J only defers the need for the complete nlohmann type to the caller.)
template <class T, class J = nlohmann::json>
J to_tree(const T& v) {
  Writer w = Writer::tree();
  Codec<T>::write(w, v);
  return w.take_tree();
}

// Primitives.
template <>
struct Codec<bool> {
  static Result<bool> read(Reader& r);
  static void write(Writer& w, bool v) { w.boolean(v); }
};
template <>
struct Codec<std::string> {
  static Result<std::string> read(Reader& r);
  static void write(Writer& w, const std::string& v) { w.string(v); }
};
template <>
struct Codec<double> {
  static Result<double> read(Reader& r) { return r.read_double("f64"); }
  static void write(Writer& w, double v) { w.f64(v); }
};
template <>
struct Codec<float> {
  static Result<float> read(Reader& r);
  static void write(Writer& w, float v) { w.f32(v); }
};

namespace detail {
template <class T>
constexpr std::string_view int_name() {
  constexpr bool u = std::is_unsigned_v<T>;
  if constexpr (sizeof(T) == 1) return u ? "u8" : "i8";
  else if constexpr (sizeof(T) == 2) return u ? "u16" : "i16";
  else if constexpr (sizeof(T) == 4) return u ? "u32" : "i32";
  else return u ? "u64" : "i64";
}
}  // namespace detail

// Fixed-width integers: "invalid value: integer `300`, expected u8",
// "invalid type: floating point `1.5`, expected u32".
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                                 (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8)>> {
  static Result<T> read(Reader& r) {
    if constexpr (std::is_unsigned_v<T>) {
      auto v = r.read_unsigned(static_cast<uint64_t>(std::numeric_limits<T>::max()), detail::int_name<T>());
      QUARN_TRY(v);
      return static_cast<T>(*v);
    } else {
      auto v = r.read_signed(std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), detail::int_name<T>());
      QUARN_TRY(v);
      return static_cast<T>(*v);
    }
  }
  static void write(Writer& w, T v) {
    if constexpr (std::is_unsigned_v<T>) w.u64(v);
    else w.i64(v);
  }
};

// A machine-word count ("usize" in messages), for fields such as lengths.
struct Usize {
  static Result<std::size_t> read(Reader& r) {
    return r.read_unsigned(std::numeric_limits<std::size_t>::max(), "usize");
  }
  static void write(Writer& w, std::size_t v) { w.u64(v); }
};

// An object key that stands for a number ("12": ...): the key text must be
// a JSON integer within `max`. Errors: "invalid value: expected key to be a
// number in quotes", "expected `\"`" for text after the number, and the
// integer messages ("invalid value: integer `-1`, expected u32").
Result<uint64_t> numeric_key(Reader& r, std::string_view key, uint64_t max, std::string_view expected);

// Options: null is none.
template <class T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(Reader& r) {
    auto n = r.take_null();
    QUARN_TRY(n);
    if (*n) return std::optional<T>{};
    auto v = Codec<T>::read(r);
    QUARN_TRY(v);
    return std::optional<T>(std::move(*v));
  }
  static void write(Writer& w, const std::optional<T>& v) {
    if (v) Codec<T>::write(w, *v);
    else w.null();
  }
};

// Lists: "a sequence".
template <class T>
struct Codec<std::vector<T>> {
  static Result<std::vector<T>> read(Reader& r) {
    auto k = r.peek();
    QUARN_TRY(k);
    if (*k != Kind::Array) return std::unexpected(r.invalid_type("a sequence"));
    if (auto b = r.begin_array(); !b) return std::unexpected(std::move(b.error()));
    std::vector<T> out;
    for (;;) {
      auto more = r.next_element();
      QUARN_TRY(more);
      if (!*more) break;
      auto v = Codec<T>::read(r);
      QUARN_TRY(v);
      out.push_back(std::move(*v));
    }
    return out;
  }
  static void write(Writer& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& e : v) Codec<T>::write(w, e);
    w.end_array();
  }
};

// Reads an object member by member: fn(key, reader) -> Status reads each
// value. Used for maps whose keys mean something (cell addresses, numbers).
template <class Fn>
Status read_object(Reader& r, std::string_view expected, Fn&& fn) {
  auto k = r.peek();
  QUARN_TRY(k);
  if (*k != Kind::Object) return std::unexpected(r.invalid_type(expected));
  if (auto b = r.begin_object(); !b) return b;
  for (;;) {
    auto key = r.next_key();
    QUARN_TRY(key);
    if (!*key) return {};
    std::string owned(**key);
    if (auto s = fn(std::string_view(owned), r); !s) return s;
  }
}

// Maps with string keys: "a map"; the last of repeated keys counts.
template <class T>
struct Codec<std::map<std::string, T>> {
  static Result<std::map<std::string, T>> read(Reader& r) {
    std::map<std::string, T> out;
    auto s = read_object(r, "a map", [&](std::string_view key, Reader& rr) -> Status {
      auto v = Codec<T>::read(rr);
      QUARN_TRY(v);
      out.insert_or_assign(std::string(key), std::move(*v));
      return {};
    });
    QUARN_TRY(s);
    return out;
  }
  static void write(Writer& w, const std::map<std::string, T>& m) {
    w.begin_object();
    for (const auto& [k, v] : m) {
      w.key(k);
      Codec<T>::write(w, v);
    }
    w.end_object();
  }
};

// Fixed-length tuples written as arrays. `expected` names the form in type
// errors ("a tuple of size 2", "tuple variant Color::Theme"), and
// `length_expected` in the error for a short array ("a tuple of size 2",
// "tuple variant Color::Theme with 2 elements").
template <class... Ts>
Result<std::tuple<Ts...>> read_tuple(Reader& r, std::string_view expected, std::string_view length_expected) {
  auto k = r.peek();
  QUARN_TRY(k);
  if (*k != Kind::Array) return std::unexpected(r.invalid_type(expected));
  if (auto b = r.begin_array(); !b) return std::unexpected(std::move(b.error()));
  std::tuple<Ts...> out;
  std::optional<Error> err;
  std::size_t n = 0;
  auto one = [&](auto& slot) {
    if (err) return;
    auto more = r.next_element();
    if (!more) {
      err = std::move(more.error());
      return;
    }
    if (!*more) {
      err = r.invalid_length(n, length_expected);
      return;
    }
    auto v = Codec<std::remove_cvref_t<decltype(slot)>>::read(r);
    if (!v) {
      err = std::move(v.error());
      return;
    }
    slot = std::move(*v);
    ++n;
  };
  std::apply([&](auto&... slots) { (one(slots), ...); }, out);
  if (err) return std::unexpected(std::move(*err));
  if (auto e = r.end_array(n); !e) return std::unexpected(std::move(e.error()));
  return out;
}

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static Result<std::pair<A, B>> read(Reader& r) {
    auto t = read_tuple<A, B>(r, "a tuple of size 2", "a tuple of size 2");
    QUARN_TRY(t);
    return std::pair<A, B>(std::move(std::get<0>(*t)), std::move(std::get<1>(*t)));
  }
  static void write(Writer& w, const std::pair<A, B>& p) {
    w.begin_array();
    Codec<A>::write(w, p.first);
    Codec<B>::write(w, p.second);
    w.end_array();
  }
};

// ---- enumerations --------------------------------------------------------

// The variant of an enumeration as read: its index among the names and
// whether it came as a one-key object {"Name": payload} (true) or as the bare
// string "Name" (false).
struct Variant {
  std::size_t index = 0;
  bool object = false;
};

// "`A`", "`A` or `B`", "one of `A`, `B`, `C`"
std::string one_of(std::span<const std::string_view> names);

// Reads the variant name of an enumeration. Text mode: a string, or an
// object whose first key is the name ("expected value" for anything else);
// Tree and Held modes: "invalid type: ..., expected string or map" and
// "invalid value: map, expected map with a single key". An unknown name
// fails with "unknown variant `x`, expected ...". Example (Color):
//
//   auto v = json::begin_variant(r, kColorNames);          // Auto, Rgb, Theme
//   QUARN_TRY(v);
//   Color c;
//   switch (v->index) {
//     case 0: if (auto s = json::unit_payload(r, *v); !s) return unexpected(s.error());
//             c = Color::automatic(); break;
//     case 1: { auto p = json::payload<uint32_t>(r, *v); ...; c = Color::rgb(*p); break; }
//     case 2: { if (!v->object) return std::unexpected(json::not_unit(r, "tuple variant"));
//               auto t = json::read_tuple<uint8_t, int16_t>(r, "tuple variant Color::Theme",
//                            "tuple variant Color::Theme with 2 elements"); ...; break; }
//   }
//   if (auto e = json::end_variant(r, *v); !e) return std::unexpected(e.error());
Result<Variant> begin_variant(Reader& r, std::span<const std::string_view> names);
// The index of `name` among `names`, or "unknown variant `x`, expected ...".
Result<std::size_t> variant_index(Reader& r, std::string_view name, std::span<const std::string_view> names);
// A unit variant: the string form, or a null payload ("expected unit").
Status unit_payload(Reader& r, const Variant& v);
// "invalid type: unit variant, expected {form}" for a data variant given as a
// bare string ("newtype variant", "tuple variant", "struct variant").
Error not_unit(Reader& r, std::string_view form);
// Closes the one-key object form ("expected value" when more keys follow).
Status end_variant(Reader& r, const Variant& v);

template <class T>
Result<T> payload(Reader& r, const Variant& v) {
  if (!v.object) return std::unexpected(not_unit(r, "newtype variant"));
  return Codec<T>::read(r);
}

// A unit enumeration whose values are 0..n-1 in the order of Codec<E>::kNames.
template <class E>
struct UnitEnumCodec {
  static Result<E> read(Reader& r) {
    auto v = begin_variant(r, std::span<const std::string_view>(Codec<E>::kNames));
    QUARN_TRY(v);
    if (auto s = unit_payload(r, *v); !s) return std::unexpected(std::move(s.error()));
    if (auto s = end_variant(r, *v); !s) return std::unexpected(std::move(s.error()));
    return static_cast<E>(v->index);
  }
  static void write(Writer& w, E e) {
    const auto i = static_cast<std::size_t>(e);
    const std::span<const std::string_view> names(Codec<E>::kNames);
    w.string(i < names.size() ? names[i] : std::string_view("?"));
  }
};

// ---- records ---------------------------------------------------------------

enum class Presence : uint8_t {
  Required,   // missing from an object or an array: an error
  Optional,   // std::optional member: missing from an object gives none
  Defaulted,  // missing from an object or the end of an array: initial value kept
};

template <class T, class M, class C>
struct Field {
  std::string_view key;
  M T::*member;
  Presence presence;
  bool (*skip)(const T&) = nullptr;

  constexpr Field defaulted() const { return {key, member, Presence::Defaulted, skip}; }
  constexpr Field skip_if(bool (*pred)(const T&)) const { return {key, member, presence, pred}; }
};

namespace detail {
template <class M>
inline constexpr bool is_optional = false;
template <class M>
inline constexpr bool is_optional<std::optional<M>> = true;
}  // namespace detail

// field("row", &CellRef::row); field<MyCodec>("data", &Picture::data).
template <class C = void, class T, class M>
constexpr auto field(std::string_view key, M T::*member) {
  using Use = std::conditional_t<std::is_void_v<C>, Codec<M>, C>;
  return Field<T, M, Use>{key, member, detail::is_optional<M> ? Presence::Optional : Presence::Required, nullptr};
}

namespace detail {
template <class T>
T initial_record() {
  if constexpr (requires { Codec<T>::initial(); }) return Codec<T>::initial();
  else return T{};
}

}  // namespace detail

namespace detail {
template <class F>
struct field_codec;
template <class T, class M, class C>
struct field_codec<Field<T, M, C>> {
  using type = C;
};
template <class F>
using field_codec_t = typename field_codec<std::remove_cvref_t<F>>::type;

// A record's fields with their codecs reached through plain functions: the
// loops over the fields (json.cpp) are compiled once, not once per record
// type, and each field costs one small function per member type.
struct ReadSlot {
  std::string_view key;
  Presence presence;
  const void* field;  // the Field<...>
  Status (*read)(Reader& r, void* record, const void* field);
};
struct WriteSlot {
  const void* field;
  // Writes the key and the value unless the field's skip rule says no.
  void (*write)(Writer& w, const void* record, const void* field);
};

template <class T, class F>
Status read_slot(Reader& r, void* record, const void* field) {
  const F& f = *static_cast<const F*>(field);
  auto v = field_codec_t<F>::read(r);
  QUARN_TRY(v);
  static_cast<T*>(record)->*(f.member) = std::move(*v);
  return {};
}
template <class T, class F>
void write_slot(Writer& w, const void* record, const void* field) {
  const F& f = *static_cast<const F*>(field);
  const T& v = *static_cast<const T*>(record);
  if (f.skip && f.skip(v)) return;
  w.key(f.key);
  field_codec_t<F>::write(w, v.*(f.member));
}

template <class T, class Fields>
auto read_slots(const Fields& fields) {
  return std::apply(
      [](const auto&... f) {
        return std::array<ReadSlot, sizeof...(f)>{
            ReadSlot{f.key, f.presence, &f, &read_slot<T, std::remove_cvref_t<decltype(f)>>}...};
      },
      fields);
}
template <class T, class Fields>
auto write_slots(const Fields& fields) {
  return std::apply(
      [](const auto&... f) {
        return std::array<WriteSlot, sizeof...(f)>{WriteSlot{&f, &write_slot<T, std::remove_cvref_t<decltype(f)>>}...};
      },
      fields);
}

// The object form (keys in any order, unknown keys skipped, no key twice,
// the first missing required key in declared order is the error) and the
// array form (values in declared order; the trailing defaulted ones may be
// missing) into `record`, which starts as the initial record.
Status read_fields(Reader& r, std::string_view name, void* record, std::span<const ReadSlot> fields);
void write_fields(Writer& w, const void* record, std::span<const WriteSlot> fields);

std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);
std::string struct_expected(std::string_view name);
std::string struct_length_expected(std::string_view name, std::size_t n);
}  // namespace detail

// Reads a record described by `fields` (see the header comment).
template <class T, class Fields>
Result<T> read_record(Reader& r, std::string_view name, const Fields& fields) {
  T out = detail::initial_record<T>();
  const auto slots = detail::read_slots<T>(fields);
  if (auto s = detail::read_fields(r, name, &out, slots); !s) return std::unexpected(std::move(s.error()));
  return out;
}

template <class T, class Fields>
void write_record(Writer& w, const T& v, const Fields& fields) {
  const auto slots = detail::write_slots<T>(fields);
  detail::write_fields(w, &v, slots);
}

// Codec<T> : RecordCodec<T> with kName and kFields.
template <class T>
struct RecordCodec {
  static Result<T> read(Reader& r) { return read_record<T>(r, Codec<T>::kName, Codec<T>::kFields); }
  static void write(Writer& w, const T& v) { write_record(w, v, Codec<T>::kFields); }
};

}  // namespace quarn_core::json
