/*
 * Adds namespaces, nesting checks and attribute parsing to the plain tokenizer, and lets a
 * document be read in pieces. Reader::next takes a token, records open elements and their bindings
 * on two stacks, and resolves an element's prefix to an index into the list of known namespaces.
 * Attributes are parsed on request, or earlier when a tag may declare a namespace. Pieces drives
 * one Reader over text that arrives bit by bit: add hands out the reader, the caller reads to Eof
 * and calls advance before the next add, and last reads what remains.
 */
#include "xlsx/xml/ns.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "core/unicode.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::xml_ns {

namespace {

namespace uc = quarn_core::unicode;

constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";

using xml::is_space;

// Names are short: searched byte by byte, without a call.
std::size_t colon_in(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i)
    if (name[i] == ':') return i;
  return std::string_view::npos;
}

// Splits at the first colon: "a:b:c" gives "a" and "b:c", and a name without a colon has an empty
// prefix.
std::pair<std::string_view, std::string_view> split_qname(std::string_view qname) {
  const std::size_t colon = colon_in(qname);
  if (colon == std::string_view::npos) return {{}, qname};
  return {qname.substr(0, colon), qname.substr(colon + 1)};
}

// The bytes that keep a value from being used as written: a reference, a
// character that normalisation changes, "<", and bytes that are not ASCII.
constexpr xml::ByteSet kNotPlain("&<\t\n\r", true);
// Where an attribute's name ends; where a value in double or single quotes
// ends or stops being plain.
constexpr xml::ByteSet kNameStop(" \t\n\r=\"'");
constexpr xml::ByteSet kNameOrColon(" \t\n\r=\"':");
// Each set leaves out the other quote, which may stand freely inside the value.
constexpr xml::ByteSet kDoubleEnd("\"&<\t\n\r", true);
constexpr xml::ByteSet kSingleEnd("'&<\t\n\r", true);

bool plain(std::string_view raw) { return kNotPlain.find(raw, 0) == raw.size(); }

// Whether "xmlns" occurs in the text.
bool mentions_xmlns(std::string_view s) {
  // The size test keeps the reads up to at + 4 inside the text. A hit inside an attribute value
  // does no harm: declare then parses the attributes and finds no declaration.
  for (std::size_t at = s.find('x'); at != std::string_view::npos && s.size() - at >= 5; at = s.find('x', at + 1))
    if (s[at + 1] == 'm' && s[at + 2] == 'l' && s[at + 3] == 'n' && s[at + 4] == 's') return true;
  return false;
}

}  // namespace

Reader::Reader(std::string_view text, std::span<const std::string_view> known)
    : tok_(text), text_size_(text.size()), known_(known) {}

// Replaces the text and the tokenizer but leaves the open elements and bindings alone, so an
// element may start in one piece and end in a later one.
void Reader::resume(std::string_view text, std::size_t base, bool final) {
  tok_ = xml::Reader(text);
  text_size_ = text.size();
  base_ = base;
  final_ = final;
  used_ = 0;
}

void Reader::keep_names() {
  std::size_t size = 0;
  for (const Open& o : open_) size += o.qname.size();
  for (const Binding& b : bindings_) size += b.prefix.size();
  // Built anew, so that names already kept are read from the old copy.
  std::string kept;
  kept.reserve(size);
  for (const Open& o : open_) kept.append(o.qname);
  for (const Binding& b : bindings_) kept.append(b.prefix);
  // The walk below must visit the names in the order they were appended above, elements first and
  // then bindings, because at is the only record of where each one lies.
  std::size_t at = 0;
  const auto moved = [&](std::string_view name) {
    const std::string_view there(kept.data() + at, name.size());
    at += name.size();
    return there;
  };
  for (Open& o : open_) o.qname = moved(o.qname);
  for (Binding& b : bindings_) b.prefix = moved(b.prefix);
  names_.swap(kept);
  forget_prefixes();
}

Event Reader::fail(std::string what) {
  error_ = std::move(what);
  return Event::Error;
}

// The result is the position in known_, which therefore gives the indexes their meaning. The
// search stops below kOtherNs so that no position can be mistaken for that marker.
std::uint8_t Reader::known_index(std::string_view uri) const {
  for (std::size_t i = 0; i < known_.size() && i < kOtherNs; ++i)
    if (known_[i] == uri) return static_cast<std::uint8_t>(i);
  return kOtherNs;
}

// Searches from the newest binding back, so an inner declaration hides an outer one. An undeclared
// prefix yields kNoNs rather than an error, and "xml" works without a declaration. The cache slot
// depends on the prefix length alone, so prefixes of equal length replace each other.
std::uint8_t Reader::look_up(std::string_view prefix) const {
  Cached& slot = cache_[prefix.size() % cache_.size()];
  std::uint8_t ns = kNoNs;
  bool found = false;
  for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it) {
    if (it->prefix == prefix) {
      ns = it->ns;
      found = true;
      break;
    }
  }
  if (!found && prefix == "xml") ns = known_index(kXmlNs);
  slot = {prefix, ns, true};
  return ns;
}

// The early return keeps the prefix cache for the many elements that declared nothing.
void Reader::pop_bindings(std::size_t to) {
  if (bindings_.size() == to) return;
  bindings_.resize(to);
  forget_prefixes();
}

// Adds the element's namespace declarations to bindings_. On false, error_ is already set and
// start only has to return Event::Error.
bool Reader::declare() {
  // Most elements declare nothing: their attribute area holds no "xmlns".
  if (!mentions_xmlns(area_)) return true;
  auto list = attrs();
  if (!list) {
    error_ = std::move(list.error());
    return false;
  }
  for (const Attr& a : *list) {
    std::string_view prefix;
    if (a.qname == "xmlns") {
      prefix = {};
    } else if (a.prefix == "xmlns") {
      prefix = a.local;
    } else {
      continue;
    }
    // The URI may lie in scratch_, which the next call of value overwrites, so it is turned into
    // an index at once.
    auto uri = value(a);
    if (!uri) {
      error_ = std::move(uri.error());
      return false;
    }
    // An empty default namespace undeclares it.
    const std::uint8_t ns = uri->empty() ? kNoNs : known_index(*uri);
    bindings_.push_back({prefix, ns});
    forget_prefixes();
  }
  return true;
}

// The area and the cleared flag must be set before declare, which parses this tag through attrs.
// Declarations come before the name is resolved because they apply to the element that carries
// them: in <a:x xmlns:a="u"> the prefix is bound by its own tag.
Event Reader::start(Event ev) {
  qname_ = tok_.name();
  area_ = tok_.content();
  attrs_read_ = false;
  depth_ = open_.size();
  // Taken before declare adds anything, so that closing the element cuts the stack back to what
  // its parent had.
  const std::size_t before = bindings_.size();
  if (!declare()) return Event::Error;
  const auto [prefix, local] = split_qname(qname_);
  local_ = local;
  ns_ = prefix == "xmlns" ? kNoNs : resolve(prefix);
  open_.push_back({qname_, before});
  // An empty element stays open until the following call of next, so its own bindings still hold
  // while the caller looks at its attributes. No End event comes for it.
  if (ev == Event::Empty) pop_empty_ = true;
  return ev;
}

// Depth is the number of open elements before a start tag is pushed or an end tag popped: for a
// root element, Start reports 0, and its content and End report 1.
Event Reader::next() {
  if (pop_empty_) {
    pop_empty_ = false;
    pop_bindings(open_.back().bindings);
    open_.pop_back();
  }
  const std::size_t mark = tok_.pos();
  const Event ev = tok_.next();
  // In a piece that is not the last, a tokenizer error may just be a token cut short. It is
  // reported as Eof with used_ at the token's start, so the token is read again with more text
  // behind it: for <a><b x="1 that is byte 3. A real error therefore surfaces only once final_ is
  // set.
  if (ev == Event::Eof || (ev == Event::Error && !final_)) {
    used_ = ev == Event::Eof ? text_size_ : mark;
    depth_ = open_.size();
    return Event::Eof;
  }
  switch (ev) {
    case Event::Start:
    case Event::Empty:
      return start(ev);
    case Event::End: {
      qname_ = tok_.name();
      local_ = split_qname(qname_).second;
      depth_ = open_.size();
      // With nothing open there is no name to compare, so the end tag is passed on with depth 0.
      if (open_.empty()) return ev;
      if (open_.back().qname != qname_)
        return fail(fmt::format("expected `</{}>`, but `</{}>` was found at byte {}",
                                uc::to_valid_utf8(open_.back().qname), uc::to_valid_utf8(qname_),
                                offset()));
      pop_bindings(open_.back().bindings);
      open_.pop_back();
      return ev;
    }
    case Event::Error:
      return fail(fmt::format("{} at byte {}", tok_.error(), offset()));
    default:
      depth_ = open_.size();
      return ev;
  }
}

// Closes the innermost element without an End event, after the caller has found its end itself; n
// must reach past the end tag. An element must be open, and it must not come from an Empty event,
// which next already pops.
void Reader::close_after(std::size_t n) {
  tok_.skip(n);
  pop_bindings(open_.back().bindings);
  open_.pop_back();
}

// Parses the tag once and returns the stored list on later calls. The span refers to attrs_, so it
// holds only until another tag's attributes are parsed. After a failure attrs_read_ stays false,
// and a new call parses again.
std::expected<std::span<const Attr>, std::string> Reader::attrs() {
  if (attrs_read_) return std::span<const Attr>(attrs_);
  attrs_.clear();
  const std::string_view s = area_;
  const std::size_t n = s.size();
  std::size_t i = 0;
  auto malformed = [&](std::size_t at) {
    return std::unexpected(fmt::format("malformed attributes in `<{}>` at byte {} of the tag",
                                       uc::to_valid_utf8(qname_), at));
  };
  while (true) {
    const std::size_t gap = i;
    while (i < n && is_space(s[i])) ++i;
    if (i >= n) break;
    // Attributes are separated by white space.
    if (i == gap && !attrs_.empty()) return malformed(i);
    const std::size_t name_start = i;
    // The first colon is found on the way.
    std::size_t colon = std::string_view::npos;
    i = kNameOrColon.find(s, i);
    if (i < n && s[i] == ':') {
      // Kept relative to the name, since it later splits qname and not the whole area.
      colon = i - name_start;
      i = kNameStop.find(s, i + 1);
    }
    const std::string_view qname = s.substr(name_start, i - name_start);
    while (i < n && is_space(s[i])) ++i;
    if (qname.empty() || i >= n || s[i] != '=') return malformed(name_start);
    ++i;
    while (i < n && is_space(s[i])) ++i;
    if (i >= n || (s[i] != '"' && s[i] != '\'')) return malformed(i);
    const char q = s[i++];
    // The value is plain up to the first byte that normalisation looks at;
    // past one, the closing quote is searched for on its own.
    std::size_t close = (q == '"' ? kDoubleEnd : kSingleEnd).find(s, i);
    // For "abc" the scan stops at the closing quote and value can return the bytes untouched. For
    // "a&amp;b" it stops at the ampersand, so the quote is searched for from there and value has
    // to decode.
    const bool as_written = close < n && s[close] == q;
    if (!as_written) close = s.find(q, close);
    if (close == std::string_view::npos || close >= n) return malformed(i);
    const std::string_view prefix = colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
    const std::string_view local = colon == std::string_view::npos ? qname : qname.substr(colon + 1);
    // Filled in place: a whole record built aside and copied in stalls.
    Attr& a = attrs_.emplace_back();
    a.qname = qname;
    a.prefix = prefix;
    a.local = local;
    a.raw = s.substr(i, close - i);
    a.as_written = as_written;
    i = close + 1;
  }
  // Tags hold a handful of attributes; a hostile one with thousands is
  // checked by sorting instead of pair by pair.
  auto repeated = [&]() -> std::optional<std::string_view> {
    // At 32 attributes this is at most 496 comparisons and needs no allocation.
    if (attrs_.size() <= 32) {
      for (std::size_t a = 0; a < attrs_.size(); ++a)
        for (std::size_t b = a + 1; b < attrs_.size(); ++b)
          if (attrs_[a].qname == attrs_[b].qname) return attrs_[a].qname;
      return std::nullopt;
    }
    std::vector<std::string_view> names;
    names.reserve(attrs_.size());
    for (const Attr& a : attrs_) names.push_back(a.qname);
    std::sort(names.begin(), names.end());
    auto dup = std::adjacent_find(names.begin(), names.end());
    if (dup == names.end()) return std::nullopt;
    return *dup;
  };
  if (auto dup = repeated())
    return std::unexpected(fmt::format("duplicated attribute `{}` in `<{}>`", uc::to_valid_utf8(*dup),
                                       uc::to_valid_utf8(qname_)));
  attrs_read_ = true;
  return std::span<const Attr>(attrs_);
}

// Returns either the raw bytes of the text or a view of scratch_. The second kind is overwritten
// by the next call that decodes, so a caller that needs two values must copy the first.
std::expected<std::string_view, std::string> Reader::value(const Attr& a) {
  const std::string_view raw = a.raw;
  if (a.as_written || plain(raw)) return raw;
  if (auto fault = xml::utf8_fault(raw))
    return std::unexpected(fmt::format("attribute `{}`: {}", uc::to_valid_utf8(a.qname), *fault));
  scratch_.clear();
  scratch_.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      // A carriage return and line feed together become one space, not two.
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      scratch_.push_back(' ');
    } else if (c == '\t' || c == '\n') {
      scratch_.push_back(' ');
    } else if (c == '<') {
      return std::unexpected(fmt::format("attribute `{}` holds `<`", uc::to_valid_utf8(a.qname)));
    } else if (c == '&') {
      const std::size_t semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos)
        return std::unexpected(fmt::format("attribute `{}` holds an unterminated reference", uc::to_valid_utf8(a.qname)));
      const std::string_view body = raw.substr(i + 1, semi - i - 1);
      // A character reference is appended as it is, so &#10; stays a line feed while a literal one
      // becomes a space.
      if (auto ch = xml::char_ref(body)) {
        uc::append_utf8(scratch_, *ch);
      } else if (auto p = xml::predefined(body)) {
        scratch_.push_back(*p);
      } else {
        return std::unexpected(fmt::format("attribute `{}` refers to the unknown entity `&{};`",
                                           uc::to_valid_utf8(a.qname), uc::to_valid_utf8(body)));
      }
      // Leaves i on the semicolon; the loop's increment steps past it.
      i = semi;
    } else {
      scratch_.push_back(c);
    }
  }
  return std::string_view(scratch_);
}

// ---- Pieces -------------------------------------------------------------------

void Pieces::start() {
  // Runs once, at the very beginning, so the same three bytes later in the document are left as
  // content.
  started_ = true;
  if (held_.all().starts_with("\xEF\xBB\xBF")) held_.drop_front(3);
}

Reader* Pieces::add(std::string_view piece) {
  held_.append(piece);
  if (!started_) {
    // A byte order mark can itself be split between pieces, so nothing is read until three bytes
    // are held. A whole document shorter than that is started by last.
    if (held_.all().size() < 3) return nullptr;
    start();
  }
  const std::string_view ready = held_.ready();
  if (ready.empty()) return nullptr;
  reader_.resume(ready, held_.base(), false);
  return &reader_;
}

// To be called once the reader has reported Eof, when used_ is known. The names are copied first
// because they are still read from the held text that the second line releases.
void Pieces::advance() {
  reader_.keep_names();
  held_.used(reader_.used());
}

// Reads all the held text, including a tail that ready held back, and marks it final so that an
// incomplete token is now an error.
Reader& Pieces::last() {
  if (!started_) start();
  reader_.resume(held_.all(), held_.base(), true);
  return reader_;
}

}  // namespace quarn_xlsx::xml_ns
