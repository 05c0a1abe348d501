#include "xml/reader.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace quarn_xml {

namespace {

// Index of c in s at or after i, or s.size().
std::size_t find_byte(std::string_view s, std::size_t i, char c) {
  if (i >= s.size()) return s.size();
  const void* p = std::memchr(s.data() + i, c, s.size() - i);
  return p == nullptr ? s.size() : static_cast<std::size_t>(static_cast<const char*>(p) - s.data());
}

std::size_t find_text(std::string_view s, std::size_t i, std::string_view what) {
  const std::size_t at = s.find(what, i);
  return at == std::string_view::npos ? s.size() : at;
}

// The high bit of each byte of `w` that is zero, and of no other.
std::uint64_t zero_bytes(std::uint64_t w) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((w & kLow7) + kLow7) | w | kLow7);
}

// Whether the bytes hold an even count of '"' and no "'": then no byte of
// them lies inside a quoted value.
bool outside_quotes(std::string_view s) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  std::uint64_t doubles = 0, singles = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    doubles ^= zero_bytes(w ^ (kOnes * '"'));
    singles |= zero_bytes(w ^ (kOnes * '\''));
  }
  bool odd = (std::popcount(doubles) & 1) != 0;
  for (; i < s.size(); ++i) {
    odd ^= s[i] == '"';
    if (s[i] == '\'') return false;
  }
  return singles == 0 && !odd;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

bool AttrCursor::next(RawAttr& out) {
  const std::size_t n = s_.size();
  while (i_ < n) {
    while (i_ < n && is_space(s_[i_])) ++i_;
    if (i_ >= n) return false;
    const std::size_t name_start = i_;
    while (i_ < n && !is_space(s_[i_]) && s_[i_] != '=') ++i_;
    const std::string_view name = s_.substr(name_start, i_ - name_start);
    std::size_t j = i_;
    while (j < n && is_space(s_[j])) ++j;
    if (j >= n || s_[j] != '=' || name.empty()) {
      // A name without a value: skip the name alone (a stray "=" with it).
      i_ = (name.empty() && j < n) ? j + 1 : i_;
      continue;
    }
    ++j;
    while (j < n && is_space(s_[j])) ++j;
    if (j >= n) {
      i_ = n;
      return false;
    }
    const char q = s_[j];
    if (q != '"' && q != '\'') {
      // An unquoted value: skip it up to the next white space.
      while (j < n && !is_space(s_[j])) ++j;
      i_ = j;
      continue;
    }
    const std::size_t close = find_byte(s_, j + 1, q);
    if (close >= n) {
      i_ = n;
      return false;
    }
    out.name = name;
    out.value = s_.substr(j + 1, close - j - 1);
    i_ = close + 1;
    return true;
  }
  return false;
}

Event Reader::fail(std::size_t at, std::string_view what) {
  failed_ = true;
  start_ = at;
  error_ = what;
  return Event::Error;
}

bool Reader::reference_at(std::size_t i, std::size_t& end) const {
  // "&" then one or more characters other than markup, white space and
  // "&", then ";". Anything else is an ordinary "&".
  const std::size_t n = s_.size();
  std::size_t j = i + 1;
  while (j < n) {
    const char c = s_[j];
    if (c == ';') break;
    if (c == '&' || c == '<' || is_space(c)) return false;
    ++j;
  }
  if (j >= n || j == i + 1) return false;
  end = j + 1;
  return true;
}

Event Reader::next() {
  if (failed_) return Event::Error;
  const std::size_t n = s_.size();
  if (i_ >= n) {
    start_ = n;
    return Event::Eof;
  }
  start_ = i_;
  const char c = s_[i_];
  if (c == '<') return markup();
  if (c == '&') {
    std::size_t end = 0;
    if (reference_at(i_, end)) {
      name_ = s_.substr(i_ + 1, end - i_ - 2);
      i_ = end;
      return Event::Ref;
    }
  }
  // A text run: up to the next "<" or the next "&" that begins a reference.
  // The "<" found for one run also ends the runs between the references
  // after it: a text of many references is searched once, not once a run.
  if (next_lt_ <= i_) next_lt_ = find_byte(s_, i_ + 1, '<');
  const std::size_t lt = next_lt_;
  std::size_t j = i_ + (c == '&' ? 1 : 0);
  std::size_t stop = lt;
  for (;;) {
    const std::size_t amp = find_byte(s_.substr(0, lt), j, '&');
    if (amp >= lt) break;
    std::size_t end = 0;
    if (reference_at(amp, end)) {
      stop = amp;
      break;
    }
    j = amp + 1;
  }
  content_ = s_.substr(i_, stop - i_);
  i_ = stop;
  return Event::Text;
}

Event Reader::markup() {
  const std::size_t n = s_.size();
  const std::size_t lt = i_;
  if (lt + 1 >= n) return fail(lt, "unclosed tag");
  const char c = s_[lt + 1];
  if (c == '/') {
    const std::size_t gt = find_byte(s_, lt + 2, '>');
    if (gt >= n) return fail(lt, "unclosed end tag");
    std::size_t e = gt;
    while (e > lt + 2 && is_space(s_[e - 1])) --e;
    name_ = s_.substr(lt + 2, e - lt - 2);
    i_ = gt + 1;
    return Event::End;
  }
  if (c == '?') {
    const std::size_t close = find_text(s_, lt + 2, "?>");
    if (close >= n) return fail(lt, "unclosed processing instruction");
    content_ = s_.substr(lt + 2, close - lt - 2);
    i_ = close + 2;
    std::size_t t = 0;
    while (t < content_.size() && !is_space(content_[t])) ++t;
    return content_.substr(0, t) == "xml" ? Event::Decl : Event::Pi;
  }
  if (c == '!') {
    const std::string_view rest = s_.substr(lt + 2);
    if (rest.starts_with("--")) {
      const std::size_t close = find_text(s_, lt + 4, "-->");
      if (close >= n) return fail(lt, "unclosed comment");
      content_ = s_.substr(lt + 4, close - lt - 4);
      i_ = close + 3;
      return Event::Comment;
    }
    if (rest.starts_with("[CDATA[")) {
      const std::size_t from = lt + 9;
      const std::size_t close = find_text(s_, from, "]]>");
      if (close >= n) return fail(lt, "unclosed CDATA section");
      content_ = s_.substr(from, close - from);
      i_ = close + 3;
      return Event::CData;
    }
    if (rest.size() >= 7 && ascii_iequal(rest.substr(0, 7), "DOCTYPE")) {
      // Up to the ">" outside quotes and outside the internal subset.
      std::size_t depth = 0;
      for (std::size_t j = lt + 9; j < n; ++j) {
        const char d = s_[j];
        if (d == '"' || d == '\'') {
          j = find_byte(s_, j + 1, d);
          if (j >= n) break;
        } else if (d == '[') {
          ++depth;
        } else if (d == ']') {
          if (depth > 0) --depth;
        } else if (d == '>' && depth == 0) {
          content_ = s_.substr(lt + 9, j - lt - 9);
          i_ = j + 1;
          return Event::DocType;
        }
      }
      return fail(lt, "unclosed DOCTYPE declaration");
    }
    return fail(lt, "malformed markup after \"<!\"");
  }
  return start_tag();
}

Event Reader::start_tag() {
  // Where the name may end, and where the rest of the tag may.
  static constexpr ByteSet kNameStop(" \t\n\r/>\"'");
  static constexpr ByteSet kTagStop(">\"'");
  const std::size_t n = s_.size();
  const std::size_t lt = i_;
  const char first = s_[lt + 1];
  if (is_space(first) || first == '>' || first == '/' || first == '<')
    return fail(lt, "malformed start tag: a name must follow \"<\"");
  // The name ends at the first white space or "/" outside quoted values;
  // the tag at the first ">" outside them. Mostly the name has no quote
  // and the values before the first ">" are in '"' alone: that ">" ends it.
  std::size_t j = kNameStop.find(s_, lt + 1);
  std::size_t name_end = 0;
  const ByteSet* stops = &kNameStop;
  bool ended = false;
  if (j < n && s_[j] != '"' && s_[j] != '\'') {
    const std::size_t gt = s_[j] == '>' ? j : find_byte(s_, j, '>');
    if (gt < n && outside_quotes(s_.substr(j, gt - j))) {
      name_end = j;
      j = gt;
      ended = true;
    }
  }
  while (!ended) {
    j = stops->find(s_, j);
    if (j >= n) return fail(lt, "unclosed start tag");
    const char d = s_[j];
    if (d == '>') break;
    if (d == '"' || d == '\'') {
      j = find_byte(s_, j + 1, d);
      if (j >= n) return fail(lt, "unclosed start tag");
      ++j;
      continue;
    }
    name_end = j;
    stops = &kTagStop;
  }
  const std::size_t gt = j;
  if (name_end == 0) name_end = gt;
  const bool empty = s_[gt - 1] == '/' && gt - 1 > lt;
  name_ = s_.substr(lt + 1, name_end - lt - 1);
  const std::size_t area_end = empty ? gt - 1 : gt;
  content_ = name_end < area_end ? s_.substr(name_end, area_end - name_end) : std::string_view();
  i_ = gt + 1;
  return empty ? Event::Empty : Event::Start;
}

std::optional<std::string_view> find_attr(std::string_view area, std::string_view name) {
  AttrCursor cur(area);
  RawAttr a;
  while (cur.next(a))
    if (a.name == name) return a.value;
  return std::nullopt;
}

std::optional<ElementSpan> first_element(std::string_view text, std::string_view qname) {
  std::optional<ElementSpan> out;
  each_element(text, qname, [&](const ElementSpan& el) {
    out = el;
    return false;
  });
  return out;
}

}  // namespace quarn_xml
