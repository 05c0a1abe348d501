#pragma once
// The XML tokenizer under the file readers' parsers and the chart reader:
// one pass over a text in memory, handing out views into it, never
// allocating.
//
// It is lenient where part files need it: end tags are reported without
// being matched against start tags, an "&" that does not begin a reference
// is plain text, references come as events of their own (never expanded
// inside text), comments are not checked, attributes are not checked for
// repeats. What it cannot read (an unclosed tag, comment, CDATA section,
// processing instruction or declaration, or malformed markup) is an Error
// event with a description and the byte offset.
//
//   quarn_xml::Reader r(text);
//   for (auto ev = r.next(); ev != Event::Eof && ev != Event::Error; ev = r.next()) ...

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace quarn_xml {

// XML's white space: space, tab, line feed and carriage return.
constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether `s` is the literal `lit`: a comparison of known length, which
// the compiler makes in a few loads instead of a call.
template <std::size_t N>
bool same_as(std::string_view s, const char (&lit)[N]) {
  return s.size() == N - 1 && std::memcmp(s.data(), lit, N - 1) == 0;
}

// Whether two short names are equal: from four to eight bytes by two
// overlapping loads each, which beats a call or a loop.
inline bool same_name(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n < 4 || n > 8) return n == 0 || std::memcmp(a.data(), b.data(), n) == 0;
  std::uint32_t a1, b1, a2, b2;
  std::memcpy(&a1, a.data(), 4);
  std::memcpy(&b1, b.data(), 4);
  std::memcpy(&a2, a.data() + n - 4, 4);
  std::memcpy(&b2, b.data() + n - 4, 4);
  return a1 == b1 && a2 == b2;
}

// A set of bytes, tested by one look-up: the scans of tags stop at any of
// several bytes, and a table beats a chain of comparisons per byte.
class ByteSet {
 public:
  // The bytes of `chars`, and with `high` every byte of 0x80 and above.
  constexpr explicit ByteSet(std::string_view chars, bool high = false) {
    for (char c : chars) in_[static_cast<unsigned char>(c)] = true;
    if (high)
      for (std::size_t b = 0x80; b < in_.size(); ++b) in_[b] = true;
  }
  constexpr bool has(char c) const { return in_[static_cast<unsigned char>(c)]; }
  // The first byte of the set in `s` at or after `i`, or s.size().
  constexpr std::size_t find(std::string_view s, std::size_t i) const {
    // Four bytes a round, with one bound check.
    for (; i + 4 <= s.size(); i += 4) {
      if (has(s[i])) return i;
      if (has(s[i + 1])) return i + 1;
      if (has(s[i + 2])) return i + 2;
      if (has(s[i + 3])) return i + 3;
    }
    while (i < s.size() && !has(s[i])) ++i;
    return i;
  }

 private:
  std::array<bool, 256> in_{};
};

enum class Event : std::uint8_t {
  Start,    // <name ...>
  Empty,    // <name .../>
  End,      // </name>
  Text,     // character data up to the next markup or reference
  CData,    // <![CDATA[...]]>
  Ref,      // &name; or &#...;
  Comment,  // <!--...-->
  Decl,     // <?xml ...?>
  Pi,       // <?target ...?>
  DocType,  // <!DOCTYPE ...>
  Eof,
  Error,
};

// One attribute as written: qualified name and the raw text between quotes.
struct RawAttr {
  std::string_view name;
  std::string_view value;
};

// Walks the attribute area of a start tag, skipping what is malformed (a
// name without "=", a value without quotes) and resuming after it.
class AttrCursor {
 public:
  explicit AttrCursor(std::string_view area) : s_(area) {}
  bool next(RawAttr& out);

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

// The value, as written between its quotes, of the first attribute of a
// start tag's area whose qualified name is `name`.
std::optional<std::string_view> find_attr(std::string_view area, std::string_view name);

// The value of the area's one attribute when the area is just ` NAME="v"`
// (one space, either quote mark), as most writers write a tag of one
// attribute: a test of a few bytes where a walk of the attributes costs
// more. None for any other area, which the caller reads the full way.
inline std::optional<std::string_view> lone_attr(std::string_view area, std::string_view name) {
  const std::size_t n = name.size();
  if (area.size() < n + 4 || area[0] != ' ' || area.substr(1, n) != name || area[n + 1] != '=') return std::nullopt;
  const char q = area[n + 2];
  if ((q != '"' && q != '\'') || area.back() != q) return std::nullopt;
  const std::string_view value = area.substr(n + 3, area.size() - n - 4);
  if (value.find(q) != std::string_view::npos) return std::nullopt;
  return value;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  Event next();

  // Start, Empty, End: the qualified name. Ref: the text between "&" and ";".
  std::string_view name() const { return name_; }
  // Text, CData, Comment, Decl, Pi, DocType: the content. Start, Empty: the
  // attribute area after the name.
  std::string_view content() const { return content_; }
  AttrCursor attrs() const { return AttrCursor(content_); }
  // Where the next event starts.
  std::size_t pos() const { return i_; }
  // The text from there on.
  std::string_view rest() const { return s_.substr(i_); }
  // Where the last event started; for Error, where the fault lies.
  std::size_t offset() const { return start_; }
  // Where the last event ended (the next one starts).
  std::size_t end() const { return i_; }
  // Error: what went wrong.
  std::string_view error() const { return error_; }
  // Goes on `n` bytes further than the next event would start (bytes read
  // by other means; they must end where a token may start).
  void skip(std::size_t n) { i_ += n; }

 private:
  Event markup();
  Event start_tag();
  Event fail(std::size_t at, std::string_view what);
  // Whether an "&" at i begins a reference; its end (past ";") in `end`.
  bool reference_at(std::size_t i, std::size_t& end) const;

  std::string_view s_;
  std::size_t i_ = 0;
  // The first "<" past the text run last read (no "<" lies before it).
  std::size_t next_lt_ = 0;
  std::size_t start_ = 0;
  std::string_view name_;
  std::string_view content_;
  std::string_view error_;
  bool failed_ = false;
};

// An element found in a text by `each_element`: byte offsets into the
// text, so a caller can copy or splice the text around it unchanged.
struct ElementSpan {
  std::size_t start = 0, end = 0;         // from its "<" to past its end tag
  std::size_t inner = 0, inner_end = 0;   // between its tags; empty for <x/>
  std::string_view attrs;                 // its start tag's attribute area
};

// Calls f(span) for each element of `text` whose qualified name is `qname`
// and that lies inside no other of that name, in document order, until f
// returns false. One left open at the end of the text (or before markup
// the reader cannot read) ends the walk unreported; elements of other
// names are never matched, so stray or unclosed tags of other names do
// not disturb it.
template <class F>
void each_element(std::string_view text, std::string_view qname, F&& f) {
  Reader r(text);
  ElementSpan open;
  std::size_t depth = 0;
  for (Event ev = r.next(); ev != Event::Eof && ev != Event::Error; ev = r.next()) {
    if ((ev == Event::Start || ev == Event::Empty) && r.name() == qname) {
      if (depth == 0) {
        const ElementSpan el{r.offset(), r.end(), r.end(), r.end(), r.content()};
        if (ev == Event::Empty) {
          if (!f(el)) return;
          continue;
        }
        open = el;
      }
      if (ev == Event::Start) ++depth;
    } else if (ev == Event::End && depth > 0 && r.name() == qname && --depth == 0) {
      open.inner_end = r.offset();
      open.end = r.end();
      if (!f(open)) return;
    }
  }
}

// The first element of `text` named `qname`, as `each_element` finds it.
std::optional<ElementSpan> first_element(std::string_view text, std::string_view qname);

}  // namespace quarn_xml
