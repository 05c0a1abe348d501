#pragma once
// XML parts as trees of elements, and the text helpers every part writer
// shares.
//
// Reading is lenient in the ways files from many producers need: end-tag
// names are not compared, stray end tags and bare ampersands are accepted,
// unknown entities are kept as written and elements still open at the end
// are closed. Namespace prefixes are dropped from element and attribute
// names. Large parts are streamed: elements named in the watch list are
// handed to a sink one at a time, complete, instead of being kept, or to
// a handler as events (a worksheet's rows, read without a tree each).
//
//   auto root = xml::parse_streaming(bytes, {"row"}, [&](xml::El row) { ...; return xml::Ok(); });
//   auto root = xml::parse_events(bytes, watch, [&](const xml::Item& e) { ...; return xml::Ok(); });
//
// Writing is by appending to one growing text per part; `esc`, `esc_attr`,
// `encode_xstring`, `num`, `push_u64` and `push_a1` spell what goes in it.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/addr.h"
#include "core/unicode.h"
#include "xlsx/report.h"
#include "xml/reader.h"
#include "xml/refs.h"

namespace quarn_xlsx::xml {

// The tokenizer (libs/xml), under the names the readers here use.
using quarn_xml::AttrCursor;
using quarn_xml::ByteSet;
using quarn_xml::each_element;
using quarn_xml::ElementSpan;
using quarn_xml::Event;
using quarn_xml::find_attr;
using quarn_xml::first_element;
using quarn_xml::is_space;
using quarn_xml::lone_attr;
using quarn_xml::RawAttr;
using quarn_xml::Reader;
using quarn_xml::same_as;
using quarn_xml::same_name;

// At most this many elements open at once.
inline constexpr std::size_t kMaxDepth = 256;
// At most this many elements attached to a parent over one parse.
inline constexpr std::uint64_t kMaxElements = 1'000'000;

class Kids;

// One element: local name, attributes in document order (namespace
// declarations left out, names without prefix, repeats kept), child
// elements and all character data directly inside it, untrimmed.
struct El {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attrs;
  std::vector<El> children;
  std::string text;

  // The first attribute of that name.
  std::optional<std::string_view> attr(std::string_view key) const;
  // The trimmed value: "1", "t", "true", "on" yes; "0", "f", "false", "off" no.
  std::optional<bool> attr_bool(std::string_view key) const;
  bool flag(std::string_view key, bool fallback) const { return attr_bool(key).value_or(fallback); }
  std::optional<double> attr_f64(std::string_view key) const;
  std::optional<std::int64_t> attr_i64(std::string_view key) const;
  std::optional<std::uint32_t> attr_u32(std::string_view key) const;

  // The first child of that name, or null.
  const El* child(std::string_view key) const;
  // "val" of the first child of that name (later ones are not consulted).
  std::optional<std::string_view> child_val(std::string_view key) const;
  // First child by first child down the names; the element itself for none.
  const El* path(std::span<const std::string_view> names) const;
  const El* path(std::initializer_list<std::string_view> names) const {
    return path(std::span<const std::string_view>(names.begin(), names.size()));
  }
  // The children of that name, in document order, visited lazily.
  Kids kids(std::string_view key) const;
};

// The children of an element that carry one name.
class Kids {
 public:
  class iterator {
   public:
    using value_type = El;
    using difference_type = std::ptrdiff_t;
    using reference = const El&;
    using pointer = const El*;
    using iterator_category = std::forward_iterator_tag;

    iterator() = default;
    iterator(const El* at, const El* end, std::string_view name) : at_(at), end_(end), name_(name) { skip(); }
    const El& operator*() const { return *at_; }
    const El* operator->() const { return at_; }
    iterator& operator++() {
      ++at_;
      skip();
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    void skip() {
      while (at_ != end_ && at_->name != name_) ++at_;
    }
    const El* at_ = nullptr;
    const El* end_ = nullptr;
    std::string_view name_;
  };

  Kids(const std::vector<El>& all, std::string_view name)
      : begin_(all.data()), end_(all.data() + all.size()), name_(name) {}
  iterator begin() const { return {begin_, end_, name_}; }
  iterator end() const { return {end_, end_, name_}; }
  bool empty() const { return begin() == end(); }
  // References to all of them, or to the first `n`.
  std::vector<const El*> refs(std::size_t n = static_cast<std::size_t>(-1)) const;
  // Copies of all of them.
  std::vector<El> copies() const;

 private:
  const El* begin_;
  const El* end_;
  std::string_view name_;
};

inline Kids El::kids(std::string_view key) const { return Kids(children, key); }

// ---- typed values of attribute and element texts (trimmed first) ----

// The text without White_Space at either end; a text whose ends are
// printable ASCII, as values in parts nearly always are, is not looked
// into.
inline std::string_view trimmed(std::string_view text) {
  auto inner = [](char ch) { return ch > ' ' && ch < 0x7F; };
  if (text.empty() || (inner(text.front()) && inner(text.back()))) return text;
  return quarn_core::unicode::trim(text);
}

std::optional<bool> parse_bool(std::string_view text);
// Optional "+" or "-", decimal digits, nothing else.
std::optional<std::int64_t> parse_i64(std::string_view text);
// Optional "+", decimal digits, nothing else.
std::optional<std::uint32_t> parse_u32(std::string_view text);
// Decimal floating point; non-finite results (inf, nan, overflow) give none.
std::optional<double> parse_f64(std::string_view text);

// ---- references (the text between "&" and ";") ----

// char_ref and predefined: the shared ones (xml/refs.h).
using quarn_xml::char_ref;
using quarn_xml::predefined;
// The first ill-formed UTF-8 sequence of a text, described; none when the
// whole text is UTF-8.
std::optional<std::string> utf8_fault(std::string_view s);

// ---- parsing ----

using SinkResult = std::expected<void, IoError>;
inline SinkResult Ok() { return {}; }

// A borrowed callable taking each complete watched element.
class Sink {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Sink> && std::is_invocable_r_v<SinkResult, F&, El &&>)
  Sink(F&& f) noexcept  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, El&& e) -> SinkResult { return (*static_cast<std::remove_reference_t<F>*>(o))(std::move(e)); }) {}
  SinkResult operator()(El&& e) const { return call_(obj_, std::move(e)); }

 private:
  void* obj_;
  SinkResult (*call_)(void*, El&&);
};

// ---- watched elements as events ----
//
// A part whose watched elements are many and each read once (a sheet's
// rows) can take them as events instead of trees: each watched element's
// start, what opens and closes inside it and its character data, handed
// over as read and never kept. Depth and element limits, leniency and the
// decoding of text are those of the tree: a handler sees exactly what the
// element's tree would hold. The watched element's close (depth 0) means
// it is complete; one the part breaks off inside is never closed.
struct Item {
  enum class Kind : std::uint8_t { Open, Close, Text };
  Kind kind = Kind::Open;
  // The element's depth below the watched element (0); for text, that of
  // the element holding it.
  std::size_t depth = 0;
  std::string_view name;   // Open: the local name, valid UTF-8
  std::string_view attrs;  // Open: the attribute area as written (read it with Attrs)
  std::string_view text;   // Text: the character data, decoded
};

// What a handler read straight from the text instead of taking events.
struct Taken {
  std::size_t bytes = 0;       // none: nothing was read, the events go on
  std::uint32_t elements = 0;  // elements among those bytes
};
// At most this many elements in what a handler takes at once.
inline constexpr std::uint32_t kMaxTaken = 3;

// A borrowed callable taking each event of the watched elements.
//
// A handler with a member `Taken take(std::string_view text)` may also read
// the commonest children of a watched element itself: where the next token
// starts directly inside the watched element, `take` gets the text from
// there to the end of what is held and either reads a prefix of it that
// holds whole elements (at most kMaxTaken) or reads nothing. What it reads
// must leave the handler as the events of those bytes would have; what it
// does not recognise it leaves to the events, so every input reads the same.
class Handler {
 public:
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, Handler> && std::is_invocable_r_v<SinkResult, F&, const Item&>)
  Handler(F&& f) noexcept  // NOLINT: implicit by design
      : obj_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* o, const Item& e) -> SinkResult { return (*static_cast<std::remove_reference_t<F>*>(o))(e); }) {
    using Obj = std::remove_reference_t<F>;
    if constexpr (requires(Obj& g, std::string_view t) {
                    { g.take(t) } -> std::same_as<Taken>;
                  })
      take_ = [](void* o, std::string_view t) -> Taken { return static_cast<Obj*>(o)->take(t); };
  }
  SinkResult operator()(const Item& e) const { return call_(obj_, e); }
  bool takes() const { return take_ != nullptr; }
  Taken take(std::string_view text) const { return take_(obj_, text); }

 private:
  void* obj_;
  SinkResult (*call_)(void*, const Item&);
  Taken (*take_)(void*, std::string_view) = nullptr;
};

// An attribute value as the tree holds it, normalised (into `scratch` when
// it changes).
std::string_view attr_text(std::string_view raw, std::string& scratch);

// Calls f(local name, value as written) for each attribute of a start
// tag's area in document order, namespace declarations left out, as
// El::attrs holds them; the value reads with attr_text.
template <class F>
void each_attr(std::string_view area, F&& f) {
  AttrCursor cur(area);
  RawAttr a;
  while (cur.next(a)) {
    if (a.name.starts_with("xmlns") && (a.name.size() == 5 || a.name[5] == ':')) continue;
    const std::size_t colon = a.name.rfind(':');
    f(colon == std::string_view::npos ? a.name : a.name.substr(colon + 1), a.value);
  }
}

// The attributes of a start tag's area as El::attr gives them: by local
// name, namespace declarations left out, the first of a name, the value
// normalised (into `scratch` when it changes).
class Attrs {
 public:
  explicit Attrs(std::string_view area);
  std::optional<std::string_view> get(std::string_view key, std::string& scratch) const;
  bool has(std::string_view key) const;

 private:
  static constexpr std::size_t kHeld = 12;
  struct Raw {
    std::string_view name;  // local name
    std::string_view value;
  };
  std::optional<std::string_view> raw(std::string_view key) const;
  std::array<Raw, kHeld> held_{};
  std::size_t count_ = 0;
  std::string_view rest_;  // the area after the held ones, read on demand
};

// The text of a part to parse: the part's own bytes (without a UTF-8
// byte-order mark) or, for UTF-16, a decoded copy.
class Utf8Text {
 public:
  static Utf8Text borrowed(std::string_view text) { return Utf8Text(text); }
  static Utf8Text owned(std::string text) { return Utf8Text(std::move(text)); }
  std::string_view text() const noexcept { return owned_ ? std::string_view(buf_) : view_; }
  bool is_owned() const noexcept { return owned_; }

 private:
  explicit Utf8Text(std::string_view v) : view_(v) {}
  explicit Utf8Text(std::string s) : owned_(true), buf_(std::move(s)) {}
  bool owned_ = false;
  std::string buf_;
  std::string_view view_;
};

// Byte-order marks and the zero-byte pattern of unmarked UTF-16 decide; the
// encoding named in the declaration never does.
Utf8Text to_utf8(std::string_view bytes);

// The root element. Watched elements (names compared byte for byte with the
// local name) that have a parent go to `sink` as soon as they are complete
// and are not kept; a sink error ends the parse unchanged. Every other
// failure is IoError::Xml. The sink may move the element away; whatever it
// leaves in place is emptied and its storage reused for later elements, so
// a sink that only reads each row costs no allocation per row.
std::expected<El, IoError> parse_streaming(std::string_view bytes, std::span<const std::string_view> watch, Sink sink);
std::expected<El, IoError> parse_streaming(std::string_view bytes, std::initializer_list<std::string_view> watch,
                                           Sink sink);
std::expected<El, IoError> parse(std::string_view bytes);
std::expected<El, IoError> parse_events(std::string_view bytes, std::span<const std::string_view> watch,
                                        Handler handler);

// The bytes of a text handed over in pieces that no parse has used yet.
// Runs of character data end at "<", so what precedes the last "<" held is
// whole and can be parsed. A parse that stops short of it (at a token that
// runs on, or at a fault it can tell only at the end) is tried again once
// the held bytes have doubled: each byte is parsed a bounded number of
// times however long the token.
class HeldText {
 public:
  void append(std::string_view piece) { held_.append(piece); }
  // Before anything is parsed: the first `n` bytes are not part of the
  // text (a byte-order mark).
  void drop_front(std::size_t n);
  // What can be parsed now; empty for nothing yet.
  std::string_view ready();
  // The parse of what `ready` gave used its first `n` bytes.
  void used(std::size_t n);
  // Every byte held: at the end of the text, the rest.
  std::string_view all() const { return held_; }
  // The parse of `all()` (not only of what `ready` gave) used its first
  // `n` bytes; the rest stay for later.
  void used_of_all(std::size_t n);
  // `n` bytes after the held ones were parsed elsewhere (none are held).
  void skip(std::size_t n) { base_ += n; }
  // The offset of the first byte held in the whole text.
  std::size_t base() const { return base_; }
  void release() { std::string().swap(held_); }

 private:
  std::string held_;
  std::size_t base_ = 0;
  std::size_t searched_ = 0;  // held_ before it was searched for "<"
  std::size_t cut_ = 0;       // the last "<" found
  std::size_t retry_at_ = 0;  // held_'s size before the next try
};

// parse_streaming over a text handed over in pieces, in order (a part as
// it is inflated), so that the whole text is never held at once. The tree,
// the sink's calls and every error are those of parse_streaming over the
// whole text. The watch list and the sink must outlive the parse.
class ChunkedParse {
 public:
  ChunkedParse(std::span<const std::string_view> watch, Sink sink);
  // The watched elements go to `handler` as events; the tree keeps the rest.
  ChunkedParse(std::span<const std::string_view> watch, Handler handler);
  ~ChunkedParse();
  ChunkedParse(const ChunkedParse&) = delete;
  ChunkedParse& operator=(const ChunkedParse&) = delete;
  // A parse error ends the parse (later pieces must not be fed).
  std::expected<void, IoError> feed(std::string_view piece);
  // As feed, for a piece that ends where a token does (after a tag's
  // ">"): everything held is parsed now, so that depth() tells where the
  // text stands.
  std::expected<void, IoError> feed_to_end(std::string_view piece);
  // The elements open in the tree once everything fed is parsed (none
  // held back); npos inside a watched element, or while bytes are held.
  std::size_t depth() const;
  // `n` bytes of the text, which begin where everything fed ends, were
  // read elsewhere: positions in later errors count them. Only when
  // depth() tells where the text stands.
  void passed(std::size_t n);
  std::expected<El, IoError> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The element of a start tag: local name and attributes, nothing inside.
// `tag` is the tag's inside: the qualified name, then the attributes ("c
// r=\"A1\" s=\"2\""); a trailing "/" is ignored.
El start_el(std::string_view tag);

// ---- writing ----

// Element content: & < > escaped, CR as "&#13;", characters XML cannot
// carry dropped.
std::string esc(std::string_view text);
void push_esc(std::string& out, std::string_view text);
// A double-quoted attribute value: also " and tab, LF, CR as references.
std::string esc_attr(std::string_view text);
void push_esc_attr(std::string& out, std::string_view text);
// Characters a stored string cannot hold written as "_xHHHH_"; a "_" that
// would read as the start of such an escape becomes "_x005F_".
std::string encode_xstring(std::string_view text);
// Undoes encode_xstring; malformed escapes and unpaired surrogates stay.
std::string decode_xstring(std::string_view text);
// The four hexadecimal digits of an escape starting at `index`.
std::optional<std::uint16_t> escape_unit(std::string_view text, std::size_t index);
// An element read back as its start tag alone, "<name a="v" .../>": its
// attributes (as the tree holds them: local names) escaped, nothing
// inside.
std::string empty_element(const El& el);
// The same with what is inside: its text or its elements, likewise.
std::string element(const El& el);
// ` name="value"` for each of `names` the element has, in that order,
// escaped.
std::string named_attrs(const El& el, std::initializer_list<std::string_view> names);
// A "t" element, with xml:space="preserve" where white space would be lost.
std::string t_el(std::string_view text);
// A number as files store it: whole numbers below 1e15 as integers, else
// the shortest round-trip digits ("0.1", "1.5E-7", "1E16"); non-finite "0".
std::string num(double value);
void push_num(std::string& out, double value);
void push_u64(std::string& out, std::uint64_t value);
// Column letters then the row number: XFD1048576.
void push_a1(std::string& out, quarn_core::CellRef cell);
// The same written at `at`, which has room for the longest text of each
// (a number, a u64, an A1 address); the end of what was written.
inline constexpr std::size_t kMaxNumChars = 32;
inline constexpr std::size_t kMaxU64Chars = 20;
inline constexpr std::size_t kMaxA1Chars = 32;
char* put_num(char* at, double value);
char* put_u64(char* at, std::uint64_t value);
char* put_a1(char* at, quarn_core::CellRef cell);

}  // namespace quarn_xlsx::xml
