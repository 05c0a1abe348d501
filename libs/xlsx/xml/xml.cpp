#include "xlsx/xml/xml.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "core/numtext.h"
#include "core/try.h"
#include "core/unicode.h"
#include "xml/reader.h"

namespace quarn_xlsx::xml {

namespace uc = quarn_core::unicode;

// ---- accessors ----

std::optional<std::string_view> El::attr(std::string_view key) const {
  for (const auto& [k, v] : attrs)
    if (k == key) return std::string_view(v);
  return std::nullopt;
}

std::optional<bool> El::attr_bool(std::string_view key) const {
  auto v = attr(key);
  return v ? parse_bool(*v) : std::nullopt;
}

std::optional<double> El::attr_f64(std::string_view key) const {
  auto v = attr(key);
  return v ? parse_f64(*v) : std::nullopt;
}

std::optional<std::int64_t> El::attr_i64(std::string_view key) const {
  auto v = attr(key);
  return v ? parse_i64(*v) : std::nullopt;
}

std::optional<std::uint32_t> El::attr_u32(std::string_view key) const {
  auto v = attr(key);
  return v ? parse_u32(*v) : std::nullopt;
}

const El* El::child(std::string_view key) const {
  for (const El& c : children)
    if (c.name == key) return &c;
  return nullptr;
}

std::optional<std::string_view> El::child_val(std::string_view key) const {
  const El* c = child(key);
  return c ? c->attr("val") : std::nullopt;
}

const El* El::path(std::span<const std::string_view> names) const {
  const El* at = this;
  for (std::string_view n : names) {
    at = at->child(n);
    if (at == nullptr) return nullptr;
  }
  return at;
}

std::vector<const El*> Kids::refs(std::size_t n) const {
  std::vector<const El*> out;
  for (auto it = begin(); it != end() && out.size() < n; ++it) out.push_back(&*it);
  return out;
}

std::vector<El> Kids::copies() const {
  std::vector<El> out;
  for (const El& e : *this) out.push_back(e);
  return out;
}

// ---- typed values ----

namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!uc::is_ascii_digit(c)) return false;
  return true;
}

// Decimal digits into an unsigned 64-bit value; none on overflow.
std::optional<std::uint64_t> digits_u64(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Digits with an optional fraction, fifteen digits at most in all, as most
// numbers in a part are written: the digits as an integer are exact, and so
// is the power of ten, so one division rounds as the full conversion does.
std::optional<double> short_decimal(std::string_view s) {
  static constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  std::uint64_t digits = 0;
  std::size_t count = 0;
  std::size_t point = s.size();
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.' && point == s.size()) {
      point = i;
      continue;
    }
    if (!uc::is_ascii_digit(c) || ++count > 15) return std::nullopt;
    digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (count == 0) return std::nullopt;
  const std::size_t fraction = point == s.size() ? 0 : s.size() - point - 1;
  return static_cast<double>(digits) / kTens[fraction];
}

}  // namespace

std::optional<bool> parse_bool(std::string_view text) {
  const std::string_view t = trimmed(text);
  if (t == "1" || t == "t" || t == "true" || t == "on") return true;
  if (t == "0" || t == "f" || t == "false" || t == "off") return false;
  return std::nullopt;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::string_view t = trimmed(text);
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  auto v = digits_u64(t);
  if (!v) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (neg) {
    if (*v > kMax + 1) return std::nullopt;
    return *v == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*v);
  }
  if (*v > kMax) return std::nullopt;
  return static_cast<std::int64_t>(*v);
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // Most values (rows, styles, indexes) are a few digits alone: nine or
  // fewer cannot overflow, and there is nothing to trim.
  if (!text.empty() && text.size() <= 9) {
    std::uint32_t v = 0;
    std::size_t i = 0;
    for (; i < text.size() && uc::is_ascii_digit(text[i]); ++i) v = v * 10 + static_cast<std::uint32_t>(text[i] - '0');
    if (i == text.size()) return v;
  }
  std::string_view t = trimmed(text);
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  auto v = digits_u64(t);
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<double> parse_f64(std::string_view text) {
  std::string_view t = trimmed(text);
  bool neg = false;
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  if (auto quick = short_decimal(t)) return neg ? -*quick : *quick;
  // Infinities and NaN read but are never finite, so they give none with
  // the grammar's own refusals.
  auto v = quarn_core::numtext::parse_decimal(t);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return neg ? -*v : *v;
}

// ---- text decoding ----

Utf8Text to_utf8(std::string_view b) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  // Never none: unpaired surrogates are replaced.
  auto utf16 = [](std::string_view units, uc::ByteOrder order) {
    return Utf8Text::owned(*uc::decode_utf16(units, order, uc::UnpairedSurrogate::Replace));
  };
  if (b.size() >= 3 && byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return Utf8Text::borrowed(b.substr(3));
  if (b.size() >= 2 && byte(0) == 0xFF && byte(1) == 0xFE)
    return utf16(b.substr(2), uc::ByteOrder::Little);
  if (b.size() >= 2 && byte(0) == 0xFE && byte(1) == 0xFF)
    return utf16(b.substr(2), uc::ByteOrder::Big);
  if (b.size() >= 4 && byte(0) != 0 && byte(1) == 0 && byte(3) == 0)
    return utf16(b, uc::ByteOrder::Little);
  if (b.size() >= 4 && byte(0) == 0 && byte(1) != 0 && byte(2) == 0)
    return utf16(b, uc::ByteOrder::Big);
  return Utf8Text::borrowed(b);
}

std::optional<std::string> utf8_fault(std::string_view s) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b == 0xE0) {
      len = 3;
      lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      len = 3;
    } else if (b == 0xED) {
      len = 3;
      hi = 0x9F;
    } else if (b == 0xF0) {
      len = 4;
      lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      len = 4;
    } else if (b == 0xF4) {
      len = 4;
      hi = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    for (std::size_t k = 1; k < len; ++k) {
      if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const auto c = static_cast<unsigned char>(s[i + k]);
      const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (c < l || c > h) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += len;
  }
  return std::nullopt;
}

namespace {

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

std::string valid_text(std::string_view s) { return is_ascii(s) ? std::string(s) : uc::to_valid_utf8(s); }

void assign_valid(std::string& out, std::string_view s) {
  if (is_ascii(s)) out.assign(s);
  else out = uc::to_valid_utf8(s);
}

std::string_view local_part(std::string_view qname) {
  const std::size_t colon = qname.rfind(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

void append_ref(std::string& out, std::string_view body) {
  if (auto c = char_ref(body)) {
    uc::append_utf8(out, *c);
  } else if (auto p = predefined(body)) {
    out.push_back(*p);
  } else {
    out.push_back('&');
    out += is_ascii(body) ? std::string(body) : uc::to_valid_utf8(body);
    out.push_back(';');
  }
}

// An attribute value after normalisation: white space characters as
// spaces (CR LF as one), references resolved. Raw (invalid bytes
// replaced) when it is not UTF-8 or holds a reference that cannot be
// resolved.
bool plain_value(std::string_view raw) {
  for (char c : raw) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80 || c == '&' || c == '\t' || c == '\n' || c == '\r') return false;
  }
  return true;
}

std::string attr_value(std::string_view raw) {
  if (plain_value(raw)) return std::string(raw);
  if (!uc::valid_utf8(raw)) return uc::to_valid_utf8(raw);
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') {
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
      out.push_back(' ');
    } else if (c == '\t' || c == '\n') {
      out.push_back(' ');
    } else if (c == '&') {
      const std::size_t semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos) return std::string(raw);
      const std::string_view body = raw.substr(i + 1, semi - i - 1);
      if (auto ch = char_ref(body)) uc::append_utf8(out, *ch);
      else if (auto p = predefined(body)) out.push_back(*p);
      else return std::string(raw);
      i = semi;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

void fill_el(El& el, std::string_view qname, std::string_view area) {
  assign_valid(el.name, local_part(qname));
  if (area.empty()) return;
  // Gathered first so the list is allocated once at its final size.
  constexpr std::size_t kLocal = 16;
  std::array<RawAttr, kLocal> local;
  std::size_t n = 0;
  AttrCursor cur(area);
  RawAttr a;
  while (n < kLocal && cur.next(a)) local[n++] = a;
  auto keep = [&](const RawAttr& r) {
    if (r.name == "xmlns" || r.name.starts_with("xmlns:")) return;
    auto& [name, value] = el.attrs.emplace_back();
    assign_valid(name, local_part(r.name));
    if (plain_value(r.value)) value.assign(r.value);
    else value = attr_value(r.value);
  };
  if (n == 0) return;
  el.attrs.reserve(n);
  for (std::size_t k = 0; k < n; ++k) keep(local[k]);
  while (cur.next(a)) keep(a);
}

// The local name of a qualified one, valid UTF-8 (in `scratch` when the
// bytes must change).
std::string_view local_name(std::string_view qname, std::string& scratch) {
  const std::string_view local = local_part(qname);
  if (is_ascii(local)) return local;
  scratch = uc::to_valid_utf8(local);
  return scratch;
}

bool is_namespace_decl(std::string_view name) { return name == "xmlns" || name.starts_with("xmlns:"); }

// A run that reads as it is written: ASCII without a carriage return.
bool simple_run(std::string_view run) {
  for (char c : run)
    if (static_cast<unsigned char>(c) >= 0x80 || c == '\r') return false;
  return true;
}

// Appends a text run with XML line-end handling; the fault when it is not
// UTF-8.
std::optional<std::string> append_text(std::string& out, std::string_view run) {
  if (simple_run(run)) {
    out += run;
    return std::nullopt;
  }
  if (auto fault = utf8_fault(run)) return fault;
  for (std::size_t i = 0; i < run.size(); ++i) {
    if (run[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < run.size() && run[i + 1] == '\n') ++i;
    } else {
      out.push_back(run[i]);
    }
  }
  return std::nullopt;
}

// Empties an element and its descendants into the pool, keeping the
// capacity of their lists; recursion is bounded by the nesting limit.
void recycle(std::vector<El>& pool, El&& e) {
  for (El& c : e.children) recycle(pool, std::move(c));
  e.children.clear();
  e.attrs.clear();
  e.name.clear();
  e.text.clear();
  pool.push_back(std::move(e));
}

IoError xml_error(std::string detail) { return IoError::xml(std::move(detail)); }

}  // namespace

Attrs::Attrs(std::string_view area) {
  AttrCursor cur(area);
  RawAttr a;
  while (count_ < kHeld && cur.next(a)) {
    if (is_namespace_decl(a.name)) continue;
    held_[count_++] = Raw{local_part(a.name), a.value};
  }
  if (count_ == kHeld) {
    // The rest is read again only when a name is not among the held ones.
    AttrCursor probe = cur;
    if (probe.next(a)) rest_ = area;
  }
}

std::optional<std::string_view> Attrs::raw(std::string_view key) const {
  for (std::size_t k = 0; k < count_; ++k)
    if (held_[k].name == key) return held_[k].value;
  if (rest_.empty()) return std::nullopt;
  AttrCursor cur(rest_);
  RawAttr a;
  while (cur.next(a))
    if (!is_namespace_decl(a.name) && local_part(a.name) == key) return a.value;
  return std::nullopt;
}

// A key is ASCII, and a name with other bytes never reads as ASCII once
// made valid, so comparing the bytes as written is enough.
std::optional<std::string_view> Attrs::get(std::string_view key, std::string& scratch) const {
  auto v = raw(key);
  if (!v) return v;
  return attr_text(*v, scratch);
}

std::string_view attr_text(std::string_view raw, std::string& scratch) {
  if (plain_value(raw)) return raw;
  scratch = attr_value(raw);
  return scratch;
}

bool Attrs::has(std::string_view key) const { return raw(key).has_value(); }

El start_el(std::string_view tag) {
  std::size_t k = 0;
  while (k < tag.size() && tag[k] != ' ' && tag[k] != '\t' && tag[k] != '\n' && tag[k] != '\r' && tag[k] != '/') ++k;
  std::string_view area = tag.substr(k);
  if (area.ends_with('/')) area.remove_suffix(1);
  El el;
  fill_el(el, tag.substr(0, k), area);
  return el;
}

namespace {

// The element tree under construction, fed the events of one text or of a
// text handed over in pieces.
//
// Elements are built where they will stay: an opened element is appended
// to its parent's children at once, and the stack points at the open ones.
// A parent gains children only while none of its children is open, so the
// pointers stay valid.
class TreeBuilder {
 public:
  TreeBuilder(std::span<const std::string_view> watch, Sink sink) : watch_(watch), sink_(sink) { stack_.reserve(32); }
  TreeBuilder(std::span<const std::string_view> watch, Handler handler) : watch_(watch), handler_(handler) {
    stack_.reserve(32);
  }

  // The events of `text`, whose first byte is byte `base` of the whole.
  // Unless `final`, a token the text ends inside stops the feed: the
  // result is how many bytes were used, and the rest must come again with
  // what follows. With `final` every fault is an error and the result is
  // the text's length.
  std::expected<std::size_t, IoError> feed(std::string_view text, std::size_t base, bool final) {
    Reader reader(text);
    for (;;) {
      if (handler_ && handler_->takes()) {
        if (streaming_ == 1 && can_take()) {
          const Taken took = handler_->take(text.substr(reader.pos()));
          if (took.bytes > 0) {
            attached_ += took.elements;
            reader.skip(took.bytes);
            continue;
          }
        }
        auto quick = quick_tag(text, reader);
        QUARN_TRY(quick);
        if (*quick) continue;
      }
      const std::size_t mark = reader.pos();
      const Event ev = reader.next();
      if (handler_ && (streaming_ > 0 || ev == Event::Start || ev == Event::Empty) && ev != Event::Error &&
          ev != Event::Eof) {
        auto took = stream(reader, ev);
        QUARN_TRY(took);
        if (*took) continue;
      }
      switch (ev) {
        case Event::Start: {
          if (stack_.size() >= kMaxDepth) return std::unexpected(xml_error("XML nested too deeply"));
          bool w = false;
          std::uint64_t m = 0;
          auto slot = open_slot(reader.name(), reader.content(), w, m);
          QUARN_TRY(slot);
          stack_.push_back(Open{*slot, m, w});
          break;
        }
        case Event::Empty: {
          bool w = false;
          std::uint64_t m = 0;
          const bool has_parent = !stack_.empty();
          auto slot = open_slot(reader.name(), reader.content(), w, m);
          QUARN_TRY(slot);
          if (auto e = close(**slot, w, m, has_parent)) return std::unexpected(std::move(*e));
          break;
        }
        case Event::End: {
          if (stack_.empty()) break;
          const Open top = stack_.back();
          stack_.pop_back();
          if (auto e = close(*top.el, top.watched, top.mark, !stack_.empty())) return std::unexpected(std::move(*e));
          break;
        }
        case Event::Text:
          if (stack_.empty()) break;
          if (auto fault = append_text(stack_.back().el->text, reader.content()))
            return std::unexpected(xml_error(fmt::format("cannot decode input using UTF-8: {}", *fault)));
          break;
        case Event::CData:
          if (stack_.empty()) break;
          stack_.back().el->text += valid_text(reader.content());
          break;
        case Event::Ref:
          if (stack_.empty()) break;
          append_ref(stack_.back().el->text, reader.name());
          break;
        case Event::Comment:
        case Event::Decl:
        case Event::Pi:
        case Event::DocType: break;
        case Event::Eof: return text.size();
        case Event::Error:
          if (!final) return mark;
          return std::unexpected(xml_error(fmt::format("{} at byte {}", reader.error(), base + reader.offset())));
      }
    }
  }

  // The elements open in the tree; npos inside a watched element.
  std::size_t depth() const { return streaming_ > 0 ? static_cast<std::size_t>(-1) : stack_.size(); }

  // Closes what is still open; the root.
  std::expected<El, IoError> finish() {
    while (streaming_ > 0)
      if (auto r = stream_close(); !r) return std::unexpected(std::move(r.error()));
    while (!stack_.empty()) {
      const Open top = stack_.back();
      stack_.pop_back();
      if (auto e = close(*top.el, top.watched, top.mark, !stack_.empty())) return std::unexpected(std::move(*e));
    }
    if (!root_) return std::unexpected(xml_error("no root element"));
    return std::move(*root_);
  }

 private:
  struct Open {
    El* el;
    std::uint64_t mark;  // `attached_` when it opened
    bool watched;
  };

  bool watched(std::string_view name) const {
    for (std::string_view w : watch_)
      if (w == name) return true;
    return false;
  }

  // ---- watched elements as events ----

  SinkResult emit(Item::Kind kind, std::size_t depth, std::string_view name, std::string_view attrs,
                  std::string_view text) {
    item_.kind = kind;
    item_.depth = depth;
    item_.name = name;
    item_.attrs = attrs;
    item_.text = text;
    return (*handler_)(item_);
  }

  // An element inside a streamed one counts against the limit as in the
  // tree, until the watched element closes.
  std::optional<IoError> count_element() {
    if (attached_ < std::numeric_limits<std::uint64_t>::max()) ++attached_;
    if (attached_ > kMaxElements)
      return xml_error(fmt::format("the part holds more than {} elements", kMaxElements));
    return std::nullopt;
  }

  // Only the watched element takes a place on the stack; the elements
  // inside it are counted by `streaming_` alone.
  SinkResult stream_close() {
    if (--streaming_ == 0) {
      attached_ = stack_.back().mark;
      stack_.pop_back();
    }
    return emit(Item::Kind::Close, streaming_, {}, {}, {});
  }

  // Whether the elements a handler may take at once stay within the depth
  // and element limits, so that taking them cannot pass over an error.
  bool can_take() const {
    return stack_.size() + kMaxTaken <= kMaxDepth && attached_ <= kMaxElements - kMaxTaken;
  }

  // Elements open, the streamed ones inside the watched element included.
  std::size_t open_depth() const { return stack_.size() + (streaming_ > 0 ? streaming_ - 1 : 0); }

  // The tags the stream is made of, read without the tokenizer's general
  // pass: an end tag inside a streamed element and the start tag of a
  // watched element named as watched, each handled as its event is. False
  // for anything else, and for a tag the text ends inside or a fault, which
  // the tokenizer then reads and reports. Only for a handler that reads
  // text itself: one that takes every event sees the tokenizer's own.
  std::expected<bool, IoError> quick_tag(std::string_view text, Reader& reader) {
    const std::size_t lt = reader.pos();
    if (text.size() - lt < 3 || text[lt] != '<') return false;
    if (streaming_ > 0) {
      if (text[lt + 1] != '/') return false;
      const void* gt = std::memchr(text.data() + lt + 2, '>', text.size() - lt - 2);
      if (gt == nullptr) return false;
      reader.skip(static_cast<std::size_t>(static_cast<const char*>(gt) - text.data()) + 1 - lt);
      if (auto r = stream_close(); !r) return std::unexpected(r.error());
      return true;
    }
    if (stack_.empty() || stack_.size() >= kMaxDepth) return false;
    for (const std::string_view name : watch_) {
      const std::size_t name_end = lt + 1 + name.size();
      if (name_end >= text.size() || text.compare(lt + 1, name.size(), name) != 0) continue;
      if (text[name_end] != ' ' && text[name_end] != '>') continue;
      // The first ">" outside quoted values ends the tag.
      std::size_t gt = name_end;
      for (; gt < text.size() && text[gt] != '>'; ++gt) {
        if (text[gt] != '"' && text[gt] != '\'') continue;
        gt = text.find(text[gt], gt + 1);
        if (gt == std::string_view::npos) return false;
      }
      if (gt >= text.size()) return false;
      const bool empty = text[gt - 1] == '/';
      const std::size_t area_end = empty ? gt - 1 : gt;
      const std::string_view area = name_end < area_end ? text.substr(name_end, area_end - name_end) : std::string_view();
      reader.skip(gt + 1 - lt);
      if (auto r = emit(Item::Kind::Open, 0, name, area, {}); !r) return std::unexpected(r.error());
      if (empty) {
        if (auto r = emit(Item::Kind::Close, 0, name, {}, {}); !r) return std::unexpected(r.error());
        return true;
      }
      stack_.push_back(Open{nullptr, attached_, true});
      streaming_ = 1;
      return true;
    }
    return false;
  }

  // Takes an event for the handler: inside a streamed element, or the
  // start of a watched one. False when the tree takes it instead.
  std::expected<bool, IoError> stream(const Reader& reader, Event ev) {
    if (streaming_ == 0) {
      if (stack_.empty()) return false;
      const std::string_view name = local_name(reader.name(), name_scratch_);
      if (!watched(name)) return false;
      if (ev == Event::Start && stack_.size() >= kMaxDepth) return std::unexpected(xml_error("XML nested too deeply"));
      if (auto r = emit(Item::Kind::Open, 0, name, reader.content(), {}); !r) return std::unexpected(r.error());
      if (ev == Event::Empty) {
        if (auto r = emit(Item::Kind::Close, 0, name, {}, {}); !r) return std::unexpected(r.error());
        return true;
      }
      stack_.push_back(Open{nullptr, attached_, true});
      streaming_ = 1;
      return true;
    }
    switch (ev) {
      case Event::Start:
      case Event::Empty: {
        if (ev == Event::Start && open_depth() >= kMaxDepth) return std::unexpected(xml_error("XML nested too deeply"));
        if (auto e = count_element()) return std::unexpected(std::move(*e));
        const std::string_view name = local_name(reader.name(), name_scratch_);
        if (auto r = emit(Item::Kind::Open, streaming_, name, reader.content(), {}); !r)
          return std::unexpected(r.error());
        if (ev == Event::Empty) {
          if (auto r = emit(Item::Kind::Close, streaming_, name, {}, {}); !r) return std::unexpected(r.error());
          break;
        }
        ++streaming_;
        break;
      }
      case Event::End:
        if (auto r = stream_close(); !r) return std::unexpected(r.error());
        break;
      case Event::Text:
      case Event::CData:
      case Event::Ref: {
        text_scratch_.clear();
        std::string_view text;
        if (ev == Event::Text && simple_run(reader.content())) {
          text = reader.content();
        } else if (ev == Event::Text) {
          if (auto fault = append_text(text_scratch_, reader.content()))
            return std::unexpected(xml_error(fmt::format("cannot decode input using UTF-8: {}", *fault)));
          text = text_scratch_;
        } else if (ev == Event::CData) {
          text = reader.content();
          if (!is_ascii(text)) text = text_scratch_ = uc::to_valid_utf8(text);
        } else {
          append_ref(text_scratch_, reader.name());
          text = text_scratch_;
        }
        if (auto r = emit(Item::Kind::Text, streaming_ - 1, {}, {}, text); !r) return std::unexpected(r.error());
        break;
      }
      default: return false;  // comments, declarations: nothing for the tree either
    }
    return true;
  }

  // Makes room for a new element under the innermost open one (or at the
  // top level); none when the element limit is passed.
  std::expected<El*, IoError> open_slot(std::string_view qname, std::string_view area, bool& is_watched,
                                        std::uint64_t& mark) {
    if (stack_.empty()) {
      El* slot = root_ ? &(scratch_ = El{}) : &root_.emplace();
      fill_el(*slot, qname, area);
      is_watched = false;
      mark = attached_;
      return slot;
    }
    El& parent = *stack_.back().el;
    if (parent.children.capacity() == 0) {
      const std::uint32_t hint = width_hint_[stack_.size() - 1];
      if (hint > 1) parent.children.reserve(hint);
    }
    El& child = pool_.empty() ? parent.children.emplace_back() : parent.children.emplace_back(std::move(pool_.back()));
    if (!pool_.empty()) pool_.pop_back();
    fill_el(child, qname, area);
    mark = attached_;
    is_watched = watched(child.name);
    if (!is_watched) {
      if (attached_ < std::numeric_limits<std::uint64_t>::max()) ++attached_;
      if (attached_ > kMaxElements) {
        parent.children.pop_back();
        return std::unexpected(xml_error(fmt::format("the part holds more than {} elements", kMaxElements)));
      }
    }
    return &child;
  }

  // A complete element: a watched one leaves its parent for the sink.
  std::optional<IoError> close(El& el, bool is_watched, std::uint64_t mark, bool has_parent) {
    width_hint_[stack_.size()] = static_cast<std::uint32_t>(std::min<std::size_t>(el.children.size(), kMaxHint));
    if (!is_watched || !has_parent) return std::nullopt;
    attached_ = mark;
    El& parent = *stack_.back().el;
    El handed = std::move(el);
    parent.children.pop_back();
    if (auto r = (*sink_)(std::move(handed)); !r) return std::move(r.error());
    // What the sink left in place (it read the element without taking it)
    // is reused for the next elements, lists with their capacity.
    recycle(pool_, std::move(handed));
    return std::nullopt;
  }

  static constexpr std::uint32_t kMaxHint = 4096;
  std::span<const std::string_view> watch_;
  std::optional<Sink> sink_;
  std::optional<Handler> handler_;
  std::size_t streaming_ = 0;  // open elements of the streamed watched element
  Item item_;
  std::string name_scratch_;
  std::string text_scratch_;
  std::vector<Open> stack_;
  // Emptied elements from rows the sink is done with.
  std::vector<El> pool_;
  std::optional<El> root_;
  El scratch_;  // later top-level elements, parsed and dropped
  // Elements held in the tree being built. A watched element leaves with
  // everything it holds, so its descendants stop counting: the limit bounds
  // what is in memory at once, and a sheet's rows never use it up.
  std::uint64_t attached_ = 0;
  // Children of the last element closed at each depth: siblings (the rows
  // of a sheet) tend to have as many, so the first child reserves that many
  // and the list is allocated once.
  std::array<std::uint32_t, kMaxDepth + 1> width_hint_{};
};

}  // namespace

std::expected<El, IoError> parse_streaming(std::string_view bytes, std::span<const std::string_view> watch, Sink sink) {
  const Utf8Text src = to_utf8(bytes);
  TreeBuilder builder(watch, sink);
  if (auto fed = builder.feed(src.text(), 0, true); !fed) return std::unexpected(std::move(fed.error()));
  return builder.finish();
}

void HeldText::drop_front(std::size_t n) {
  held_.erase(0, n);
  searched_ = 0;
  cut_ = 0;
}

std::string_view HeldText::ready() {
  // Only the new bytes are searched, so a long run without "<" stays linear.
  if (const std::size_t lt = std::string_view(held_).substr(searched_).rfind('<'); lt != std::string_view::npos)
    cut_ = searched_ + lt;
  searched_ = held_.size();
  if (cut_ == 0 || held_.size() < retry_at_) return {};
  return std::string_view(held_).substr(0, cut_);
}

void HeldText::used(std::size_t n) {
  const bool stopped = n < cut_;
  held_.erase(0, n);
  base_ += n;
  cut_ -= n;
  searched_ = held_.size();
  retry_at_ = stopped ? 2 * held_.size() : 0;
}

void HeldText::used_of_all(std::size_t n) {
  held_.erase(0, n);
  base_ += n;
  // What is left is searched again for its last "<".
  searched_ = 0;
  cut_ = 0;
  retry_at_ = 0;
}

struct ChunkedParse::State {
  State(std::span<const std::string_view> watch, Sink sink) : builder(watch, sink) {}
  State(std::span<const std::string_view> watch, Handler handler) : builder(watch, handler) {}
  TreeBuilder builder;
  HeldText held;
  bool started = false;
  bool utf16 = false;  // parsed whole at the end
};

ChunkedParse::ChunkedParse(std::span<const std::string_view> watch, Sink sink)
    : state_(std::make_unique<State>(watch, sink)) {}
ChunkedParse::ChunkedParse(std::span<const std::string_view> watch, Handler handler)
    : state_(std::make_unique<State>(watch, handler)) {}
ChunkedParse::~ChunkedParse() = default;

std::expected<void, IoError> ChunkedParse::feed(std::string_view piece) {
  State& st = *state_;
  st.held.append(piece);
  if (!st.started) {
    // The encoding is told by the first bytes.
    if (st.held.all().size() < 4) return {};
    st.started = true;
    const Utf8Text probe = to_utf8(st.held.all().substr(0, 4));
    if (probe.is_owned()) {
      st.utf16 = true;
    } else if (probe.text().size() < 4) {
      st.held.drop_front(3);  // the UTF-8 byte-order mark
    }
  }
  if (st.utf16) return {};
  const std::string_view ready = st.held.ready();
  if (ready.empty()) return {};
  auto used = st.builder.feed(ready, st.held.base(), false);
  QUARN_TRY(used);
  st.held.used(*used);
  return {};
}

std::expected<void, IoError> ChunkedParse::feed_to_end(std::string_view piece) {
  QUARN_TRY(feed(piece));
  State& st = *state_;
  if (!st.started || st.utf16 || st.held.all().empty()) return {};
  auto used = st.builder.feed(st.held.all(), st.held.base(), false);
  QUARN_TRY(used);
  st.held.used_of_all(*used);
  return {};
}

std::size_t ChunkedParse::depth() const {
  const State& st = *state_;
  if (!st.started || st.utf16 || !st.held.all().empty()) return static_cast<std::size_t>(-1);
  return st.builder.depth();
}

void ChunkedParse::passed(std::size_t n) { state_->held.skip(n); }

std::expected<El, IoError> ChunkedParse::finish() {
  State& st = *state_;
  if (st.utf16 || !st.started) {
    const Utf8Text src = to_utf8(st.held.all());
    if (auto fed = st.builder.feed(src.text(), st.held.base(), true); !fed) return std::unexpected(std::move(fed.error()));
    return st.builder.finish();
  }
  if (auto fed = st.builder.feed(st.held.all(), st.held.base(), true); !fed) return std::unexpected(std::move(fed.error()));
  st.held.release();
  return st.builder.finish();
}

std::expected<El, IoError> parse_streaming(std::string_view bytes, std::initializer_list<std::string_view> watch,
                                           Sink sink) {
  return parse_streaming(bytes, std::span<const std::string_view>(watch.begin(), watch.size()), sink);
}

std::expected<El, IoError> parse_events(std::string_view bytes, std::span<const std::string_view> watch,
                                        Handler handler) {
  const Utf8Text src = to_utf8(bytes);
  TreeBuilder builder(watch, handler);
  if (auto fed = builder.feed(src.text(), 0, true); !fed) return std::unexpected(std::move(fed.error()));
  return builder.finish();
}

std::expected<El, IoError> parse(std::string_view bytes) {
  auto never = [](El&&) { return Ok(); };
  return parse_streaming(bytes, std::span<const std::string_view>(), never);
}

}  // namespace quarn_xlsx::xml
