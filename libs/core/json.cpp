#include "core/json.h"

#include <bitset>
#include <cfloat>
#include <cstdint>
#include <cmath>

#include <fmt/format.h>

#include "core/numtext.h"
#include "core/try.h"
#include "core/unicode.h"

namespace quarn_core::json {

std::string Error::text() const {
  if (!has_position()) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

double Number::as_double() const {
  switch (form) {
    case Form::Unsigned: return static_cast<double>(u);
    case Form::Signed: return static_cast<double>(i);
    case Form::Float: break;
  }
  return f;
}

std::string Number::describe() const {
  switch (form) {
    case Form::Unsigned: return fmt::format("integer `{}`", u);
    case Form::Signed: return fmt::format("integer `{}`", i);
    case Form::Float: break;
  }
  return fmt::format("floating point `{}`", numtext::json_f64(f));
}

// ---- escaping ----------------------------------------------------------------

namespace {

void append_escaped_valid(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s.substr(run));
}

}  // namespace

void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  if (unicode::valid_utf8(s)) append_escaped_valid(out, s);
  else append_escaped_valid(out, unicode::to_valid_utf8(s));
  out += '"';
}

std::string escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_escaped(out, s);
  return out;
}

std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '`';
    out += names[i];
    out += '`';
  }
  return out;
}

namespace detail {
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }
std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }
std::string struct_expected(std::string_view name) { return fmt::format("struct {}", name); }
std::string struct_length_expected(std::string_view name, std::size_t n) {
  return fmt::format("struct {} with {} element{}", name, n, n == 1 ? "" : "s");
}

Status read_fields(Reader& r, std::string_view name, void* record, std::span<const ReadSlot> fields) {
  const std::size_t n_fields = fields.size();
  auto k = r.peek();
  QUARN_TRY(k);
  if (*k == Kind::Object) {
    if (auto b = r.begin_object(); !b) return b;
    // Which fields have been read; records rarely have more than 64.
    std::array<bool, 64> small{};
    std::unique_ptr<bool[]> large;
    bool* seen = small.data();
    if (n_fields > small.size()) {
      large = std::make_unique<bool[]>(n_fields);
      seen = large.get();
    }
    for (;;) {
      auto key = r.next_key();
      QUARN_TRY(key);
      if (!*key) break;
      std::size_t idx = 0;
      while (idx < n_fields && fields[idx].key != **key) ++idx;
      if (idx == n_fields) {
        if (auto s = r.skip_value(); !s) return std::unexpected(std::move(s.error()));
        continue;
      }
      if (seen[idx]) return std::unexpected(r.key_error(duplicate_field(**key)));
      seen[idx] = true;
      if (auto s = fields[idx].read(r, record, fields[idx].field); !s) return s;
    }
    for (std::size_t i = 0; i < n_fields; ++i)
      if (!seen[i] && fields[i].presence == Presence::Required)
        return std::unexpected(r.record_error(missing_field(fields[i].key)));
    return {};
  }
  if (*k == Kind::Array) {
    if (auto b = r.begin_array(); !b) return b;
    bool ended = false;
    std::size_t n = 0;
    for (const ReadSlot& f : fields) {
      if (!ended) {
        auto more = r.next_element();
        QUARN_TRY(more);
        ended = !*more;
      }
      if (ended) {
        if (f.presence != Presence::Defaulted)
          return std::unexpected(r.invalid_length(n, struct_length_expected(name, n_fields)));
        continue;
      }
      if (auto s = f.read(r, record, f.field); !s) return s;
      ++n;
    }
    if (!ended)
      if (auto e = r.end_array(n); !e) return e;
    return {};
  }
  return std::unexpected(r.invalid_type(struct_expected(name)));
}

void write_fields(Writer& w, const void* record, std::span<const WriteSlot> fields) {
  w.begin_object();
  for (const WriteSlot& f : fields) f.write(w, record, f.field);
  w.end_object();
}
}  // namespace detail

// ---- reader ------------------------------------------------------------------

// The reader's inside, for the free functions of this file.
struct ReaderAccess {
  static bool skip_ws(Reader& r) { return r.skip_ws(); }
  static char cur(Reader& r) { return r.src_[r.pos_]; }
  static void advance(Reader& r) { ++r.pos_; }
  static Error peek_error(Reader& r, std::string m) { return r.peek_error(std::move(m)); }
  static Status enter(Reader& r) { return r.enter(); }
  static void leave(Reader& r) {
    --r.depth_;
    r.first_.pop_back();
  }
  static Result<std::string_view> scan_string(Reader& r) { return r.scan_string(); }
  static Result<Number> scan_number(Reader& r) { return r.scan_number(); }
  struct Saved {
    std::size_t pos, depth, open;
  };
  static Saved save(const Reader& r) { return {r.pos_, r.depth_, r.first_.size()}; }
  static void restore(Reader& r, const Saved& s) {
    r.pos_ = s.pos;
    r.depth_ = s.depth;
    r.first_.resize(s.open);
  }
};

namespace {

// The number next in r; anything else is a type error naming `expected`.
Result<Number> expect_number(Reader& r, std::string_view expected) {
  using A = ReaderAccess;
  if (!A::skip_ws(r)) return std::unexpected(A::peek_error(r, "EOF while parsing a value"));
  const char c = A::cur(r);
  if (c != '-' && (c < '0' || c > '9')) return std::unexpected(r.invalid_type(expected));
  return A::scan_number(r);
}

}  // namespace

Error Reader::error_at(std::string message, std::size_t index) const {
  Error e;
  e.message = std::move(message);
  if (mode_ != Mode::Text) return e;
  if (index > src_.size()) index = src_.size();
  const std::string_view before = src_.substr(0, index);
  const std::size_t nl = before.rfind('\n');
  const std::size_t line_start = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t lines = 1;
  for (std::size_t i = 0; i < line_start; ++i)
    if (src_[i] == '\n') ++lines;
  e.line = lines;
  e.column = index - line_start;
  return e;
}

Error Reader::error(std::string message) const { return error_at(std::move(message), pos_); }

Error Reader::peek_error(std::string message) const {
  return error_at(std::move(message), pos_ < src_.size() ? pos_ + 1 : src_.size());
}

Error Reader::invalid_value(std::string_view unexpected, std::string_view expected) const {
  return error(fmt::format("invalid value: {}, expected {}", unexpected, expected));
}

Error Reader::invalid_length(std::size_t n, std::string_view expected) const {
  return error(fmt::format("invalid length {}, expected {}", n, expected));
}

Error Reader::key_error(std::string message) const { return error_at(std::move(message), key_end_); }

Error Reader::record_error(std::string message) { return error(std::move(message)); }

Error Reader::adopt(Error e) {
  if (e.has_position() || mode_ != Mode::Text) return e;
  std::size_t i = pos_;
  while (i < src_.size() && (src_[i] == ' ' || src_[i] == '\n' || src_[i] == '\t' || src_[i] == '\r')) ++i;
  if (i < src_.size() && src_[i] == '}') ++i;
  else i = pos_;
  return error_at(std::move(e.message), i);
}

bool Reader::skip_ws() {
  while (pos_ < src_.size()) {
    const char c = src_[pos_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
    ++pos_;
  }
  return false;
}

Status Reader::parse_ident(std::string_view rest) {
  for (char want : rest) {
    if (pos_ >= src_.size()) return std::unexpected(error("EOF while parsing a value"));
    if (src_[pos_++] != want) return std::unexpected(error("expected ident"));
  }
  return {};
}

Result<Kind> Reader::peek() {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
  switch (src_[pos_]) {
    case 'n': return Kind::Null;
    case 't':
    case 'f': return Kind::Bool;
    case '"': return Kind::String;
    case '[': return Kind::Array;
    case '{': return Kind::Object;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return Kind::Number;
    default: return std::unexpected(peek_error("expected value"));
  }
}

Status Reader::enter() {
  // Checked before going deeper, with the bracket as the offending byte.
  if (depth_ >= kMaxDepth) return std::unexpected(peek_error("recursion limit exceeded"));
  ++depth_;
  ++pos_;
  first_.push_back(true);
  return {};
}

Status Reader::begin_object() {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
  if (src_[pos_] != '{') return std::unexpected(invalid_type("a map"));
  return enter();
}

Status Reader::begin_array() {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
  if (src_[pos_] != '[') return std::unexpected(invalid_type("a sequence"));
  return enter();
}

Result<std::optional<std::string_view>> Reader::next_key() {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing an object"));
  char c = src_[pos_];
  if (c == '}') {
    ++pos_;
    --depth_;
    first_.pop_back();
    return std::optional<std::string_view>{};
  }
  if (!first_.back()) {
    if (c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
    ++pos_;
    if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
    c = src_[pos_];
    if (c == '}') return std::unexpected(peek_error("trailing comma"));
  }
  first_.back() = false;
  if (c != '"') return std::unexpected(peek_error("key must be a string"));
  ++pos_;
  auto s = scan_string();
  QUARN_TRY(s);
  key_end_ = pos_;
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing an object"));
  if (src_[pos_] != ':') return std::unexpected(peek_error("expected `:`"));
  ++pos_;
  return std::optional<std::string_view>(*s);
}

Result<bool> Reader::next_element() {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a list"));
  char c = src_[pos_];
  if (c == ']') {
    ++pos_;
    --depth_;
    first_.pop_back();
    return false;
  }
  if (!first_.back()) {
    if (c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
    ++pos_;
    if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
    if (src_[pos_] == ']') return std::unexpected(peek_error("trailing comma"));
  }
  first_.back() = false;
  return true;
}

Status Reader::end_array(std::size_t count) {
  if (mode_ == Mode::Text) {
    if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a list"));
    const char c = src_[pos_];
    if (c == ']') {
      ++pos_;
      --depth_;
      first_.pop_back();
      return {};
    }
    if (c == ',') {
      ++pos_;
      if (skip_ws() && src_[pos_] == ']') return std::unexpected(peek_error("trailing comma"));
    }
    return std::unexpected(peek_error("trailing characters"));
  }
  std::size_t extra = 0;
  for (;;) {
    auto more = next_element();
    QUARN_TRY(more);
    if (!*more) break;
    if (auto s = skip_value(); !s) return std::unexpected(std::move(s.error()));
    ++extra;
  }
  if (extra == 0) return {};
  if (mode_ == Mode::Tree) return std::unexpected(invalid_length(count + extra, "fewer elements in array"));
  return std::unexpected(
      invalid_length(count + extra, fmt::format("{} element{} in sequence", count, count == 1 ? "" : "s")));
}

Result<std::string_view> Reader::scan_string() {
  bool escaped_any = false;
  std::size_t run = pos_;
  // The bytes of the current segment or'ed together: an ASCII segment needs
  // no UTF-8 check.
  unsigned high = 0;
  auto flush = [&](std::size_t end) -> bool {
    const std::string_view seg = src_.substr(run, end - run);
    if (high >= 0x80 && !unicode::valid_utf8(seg)) return false;
    high = 0;
    if (escaped_any) scratch_.append(seg);
    return true;
  };
  auto hex4 = [&]() -> Result<uint32_t> {
    if (src_.size() - pos_ < 4) {
      pos_ = src_.size();
      return std::unexpected(error("EOF while parsing a string"));
    }
    uint32_t n = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = src_[pos_++];
      uint32_t d;
      if (h >= '0' && h <= '9') d = static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') d = static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') d = static_cast<uint32_t>(h - 'A' + 10);
      else return std::unexpected(error("invalid escape"));
      n = n * 16 + d;
    }
    return n;
  };
  for (;;) {
    while (pos_ < src_.size()) {
      const auto c = static_cast<unsigned char>(src_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      high |= c;
      ++pos_;
    }
    if (pos_ >= src_.size()) return std::unexpected(error("EOF while parsing a string"));
    const auto c = static_cast<unsigned char>(src_[pos_]);
    if (c == '"') {
      const std::size_t end = pos_;
      ++pos_;
      if (!flush(end)) return std::unexpected(error("invalid unicode code point"));
      if (escaped_any) return std::string_view(scratch_);
      return src_.substr(run, end - run);
    }
    if (c < 0x20) {
      ++pos_;
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    // A backslash: keep what came before, then decode the escape.
    if (!escaped_any) {
      scratch_.clear();
      escaped_any = true;
    }
    if (!flush(pos_)) {
      ++pos_;
      return std::unexpected(error("invalid unicode code point"));
    }
    ++pos_;
    if (pos_ >= src_.size()) return std::unexpected(error("EOF while parsing a string"));
    const char e = src_[pos_++];
    switch (e) {
      case '"': scratch_ += '"'; break;
      case '\\': scratch_ += '\\'; break;
      case '/': scratch_ += '/'; break;
      case 'b': scratch_ += '\b'; break;
      case 'f': scratch_ += '\f'; break;
      case 'n': scratch_ += '\n'; break;
      case 'r': scratch_ += '\r'; break;
      case 't': scratch_ += '\t'; break;
      case 'u': {
        auto n = hex4();
        QUARN_TRY(n);
        uint32_t cp = *n;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ >= src_.size()) return std::unexpected(error("EOF while parsing a string"));
          if (src_[pos_] != '\\') {
            ++pos_;
            return std::unexpected(error("unexpected end of hex escape"));
          }
          ++pos_;
          if (pos_ >= src_.size()) return std::unexpected(error("EOF while parsing a string"));
          if (src_[pos_] != 'u') {
            ++pos_;
            return std::unexpected(error("unexpected end of hex escape"));
          }
          ++pos_;
          auto n2 = hex4();
          QUARN_TRY(n2);
          if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*n2 - 0xDC00);
        }
        unicode::append_utf8(scratch_, static_cast<char32_t>(cp));
        break;
      }
      default: return std::unexpected(error("invalid escape"));
    }
    run = pos_;
  }
}

Result<Number> Reader::scan_number() {
  const std::size_t start = pos_;
  const bool neg = src_[pos_] == '-';
  if (neg) ++pos_;
  auto is_digit = [&](std::size_t i) { return i < src_.size() && src_[i] >= '0' && src_[i] <= '9'; };
  if (!is_digit(pos_)) {
    if (pos_ < src_.size()) ++pos_;
    return std::unexpected(error("invalid number"));
  }
  const std::size_t int_start = pos_;
  if (src_[pos_] == '0') {
    ++pos_;
    if (is_digit(pos_)) return std::unexpected(peek_error("invalid number"));
  } else {
    while (is_digit(pos_)) ++pos_;
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  auto need_digits = [&]() -> Status {
    if (!is_digit(pos_)) {
      if (pos_ < src_.size()) return std::unexpected(peek_error("invalid number"));
      return std::unexpected(peek_error("EOF while parsing a value"));
    }
    while (is_digit(pos_)) ++pos_;
    return {};
  };
  if (pos_ < src_.size() && src_[pos_] == '.') {
    is_float = true;
    ++pos_;
    if (auto s = need_digits(); !s) return std::unexpected(std::move(s.error()));
  }
  if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < src_.size() && (src_[pos_] == '+' || src_[pos_] == '-')) ++pos_;
    if (auto s = need_digits(); !s) return std::unexpected(std::move(s.error()));
  }
  Number n;
  n.lexeme = src_.substr(start, pos_ - start);
  if (!is_float) {
    uint64_t mag = 0;
    bool overflow = false;
    for (std::size_t i = int_start; i < int_end; ++i) {
      const auto d = static_cast<uint64_t>(src_[i] - '0');
      if (mag > (UINT64_MAX - d) / 10) {
        overflow = true;
        break;
      }
      mag = mag * 10 + d;
    }
    if (!overflow) {
      if (!neg) {
        n.form = Number::Form::Unsigned;
        n.u = mag;
        return n;
      }
      if (mag == 0) {
        n.form = Number::Form::Float;
        n.f = -0.0;
        return n;
      }
      if (mag <= (uint64_t{1} << 63)) {
        n.form = Number::Form::Signed;
        n.i = mag == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(mag);
        return n;
      }
    }
  }
  auto v = numtext::parse_decimal(src_.substr(int_start, pos_ - int_start));
  if (!v || !std::isfinite(*v)) return std::unexpected(error("number out of range"));
  n.form = Number::Form::Float;
  n.f = neg ? -*v : *v;
  return n;
}

Result<std::string_view> Reader::string() {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
  if (src_[pos_] != '"') return std::unexpected(invalid_type("a string"));
  ++pos_;
  return scan_string();
}

Result<Number> Reader::number() { return expect_number(*this, "a number"); }

Result<bool> Reader::boolean() {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
  const char c = src_[pos_];
  if (c == 't' || c == 'f') {
    ++pos_;
    if (auto s = parse_ident(c == 't' ? "rue" : "alse"); !s) return std::unexpected(std::move(s.error()));
    return c == 't';
  }
  return std::unexpected(invalid_type("a boolean"));
}

Status Reader::null() {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
  if (src_[pos_] != 'n') return std::unexpected(invalid_type("unit"));
  ++pos_;
  return parse_ident("ull");
}

Result<bool> Reader::take_null() {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
  if (src_[pos_] != 'n') return false;
  ++pos_;
  if (auto s = parse_ident("ull"); !s) return std::unexpected(std::move(s.error()));
  return true;
}

Result<std::string_view> Reader::skip_value() {
  if (!skip_ws()) return std::unexpected(peek_error("EOF while parsing a value"));
  const std::size_t start = pos_;
  const std::size_t base = depth_;
  // Whether each open level (by depth) is an object; the reader's own
  // depth limit keeps this within the set.
  std::bitset<kMaxDepth + 1> is_object;
  for (;;) {
    auto k = peek();
    QUARN_TRY(k);
    switch (*k) {
      case Kind::Null:
        if (auto s = null(); !s) return std::unexpected(std::move(s.error()));
        break;
      case Kind::Bool:
        if (auto s = boolean(); !s) return std::unexpected(std::move(s.error()));
        break;
      case Kind::Number:
        if (auto s = scan_number(); !s) return std::unexpected(std::move(s.error()));
        break;
      case Kind::String:
        ++pos_;
        if (auto s = scan_string(); !s) return std::unexpected(std::move(s.error()));
        break;
      case Kind::Array:
        if (auto s = enter(); !s) return std::unexpected(std::move(s.error()));
        is_object[depth_] = false;
        break;
      case Kind::Object:
        if (auto s = enter(); !s) return std::unexpected(std::move(s.error()));
        is_object[depth_] = true;
        break;
    }
    // Find the next value to read, closing finished containers.
    for (;;) {
      if (depth_ == base) return src_.substr(start, pos_ - start);
      if (is_object[depth_]) {
        auto key = next_key();
        QUARN_TRY(key);
        if (*key) break;
      } else {
        auto more = next_element();
        QUARN_TRY(more);
        if (*more) break;
      }
    }
  }
}

Status Reader::finish() {
  if (skip_ws()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

Error Reader::invalid_type(std::string_view expected) {
  if (!skip_ws()) return peek_error("EOF while parsing a value");
  std::string what;
  switch (src_[pos_]) {
    case 'n':
      ++pos_;
      if (auto s = parse_ident("ull"); !s) return std::move(s.error());
      what = "null";
      break;
    case 't':
    case 'f': {
      auto b = boolean();
      if (!b) return std::move(b.error());
      what = *b ? "boolean `true`" : "boolean `false`";
      break;
    }
    case '"': {
      ++pos_;
      auto s = scan_string();
      if (!s) return std::move(s.error());
      what = "string " + escaped(*s);
      break;
    }
    case '[': what = "sequence"; break;
    case '{': what = "map"; break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      auto n = scan_number();
      if (!n) return std::move(n.error());
      what = n->describe();
      break;
    }
    default: return peek_error("expected value");
  }
  return error(fmt::format("invalid type: {}, expected {}", what, expected));
}

Result<uint64_t> Reader::read_unsigned(uint64_t max, std::string_view expected) {
  auto n = expect_number(*this, expected);
  QUARN_TRY(n);
  switch (n->form) {
    case Number::Form::Unsigned:
      if (n->u <= max) return n->u;
      return std::unexpected(invalid_value(n->describe(), expected));
    case Number::Form::Signed: return std::unexpected(invalid_value(n->describe(), expected));
    case Number::Form::Float: break;
  }
  return std::unexpected(error(fmt::format("invalid type: {}, expected {}", n->describe(), expected)));
}

Result<int64_t> Reader::read_signed(int64_t min, int64_t max, std::string_view expected) {
  auto n = expect_number(*this, expected);
  QUARN_TRY(n);
  switch (n->form) {
    case Number::Form::Unsigned:
      if (n->u <= static_cast<uint64_t>(max)) return static_cast<int64_t>(n->u);
      return std::unexpected(invalid_value(n->describe(), expected));
    case Number::Form::Signed:
      if (n->i >= min && n->i <= max) return n->i;
      return std::unexpected(invalid_value(n->describe(), expected));
    case Number::Form::Float: break;
  }
  return std::unexpected(error(fmt::format("invalid type: {}, expected {}", n->describe(), expected)));
}

Result<double> Reader::read_double(std::string_view expected) {
  auto n = expect_number(*this, expected);
  QUARN_TRY(n);
  return n->as_double();
}

Result<Token> Tokens::next() {
  if (done_) return Token::End;
  if (!want_value_) {
    if (open_.empty()) {
      if (auto f = r_.finish(); !f) return std::unexpected(std::move(f.error()));
      done_ = true;
      return Token::End;
    }
    if (open_.back()) {
      auto k = r_.next_key();
      QUARN_TRY(k);
      if (!*k) {
        open_.pop_back();
        return Token::ObjectEnd;
      }
      text_ = **k;
      want_value_ = true;
      return Token::Key;
    }
    auto more = r_.next_element();
    QUARN_TRY(more);
    if (!*more) {
      open_.pop_back();
      return Token::ArrayEnd;
    }
  }
  want_value_ = false;
  auto k = r_.peek();
  QUARN_TRY(k);
  switch (*k) {
    case Kind::Object:
      if (auto b = r_.begin_object(); !b) return std::unexpected(std::move(b.error()));
      open_.push_back(true);
      return Token::ObjectBegin;
    case Kind::Array:
      if (auto b = r_.begin_array(); !b) return std::unexpected(std::move(b.error()));
      open_.push_back(false);
      return Token::ArrayBegin;
    case Kind::String: {
      auto t = r_.string();
      QUARN_TRY(t);
      text_ = *t;
      return Token::String;
    }
    case Kind::Number: {
      auto n = r_.number();
      QUARN_TRY(n);
      number_ = *n;
      return Token::Number;
    }
    case Kind::Bool: {
      auto b = r_.boolean();
      QUARN_TRY(b);
      return *b ? Token::True : Token::False;
    }
    case Kind::Null:
      if (auto n = r_.null(); !n) return std::unexpected(std::move(n.error()));
      return Token::Null;
  }
  return Token::Null;
}

// ---- enumerations ------------------------------------------------------------

Result<std::size_t> variant_index(Reader& r, std::string_view name, std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  if (names.empty()) return std::unexpected(r.error(fmt::format("unknown variant `{}`, there are no variants", name)));
  return std::unexpected(r.error(fmt::format("unknown variant `{}`, expected {}", name, one_of(names))));
}

Result<Variant> begin_variant(Reader& r, std::span<const std::string_view> names) {
  using A = ReaderAccess;
  if (!A::skip_ws(r)) return std::unexpected(A::peek_error(r, "EOF while parsing a value"));
  const char c = A::cur(r);
  if (c == '"') {
    A::advance(r);
    auto s = A::scan_string(r);
    QUARN_TRY(s);
    auto i = variant_index(r, *s, names);
    QUARN_TRY(i);
    return Variant{*i, false};
  }
  if (r.mode() == Mode::Text) {
    if (c != '{') return std::unexpected(A::peek_error(r, "expected value"));
    if (auto e = A::enter(r); !e) return std::unexpected(std::move(e.error()));
    if (!A::skip_ws(r)) return std::unexpected(A::peek_error(r, "EOF while parsing a value"));
    if (A::cur(r) != '"') return std::unexpected(r.invalid_type("variant identifier"));
    A::advance(r);
    auto s = A::scan_string(r);
    QUARN_TRY(s);
    auto i = variant_index(r, *s, names);
    QUARN_TRY(i);
    if (!A::skip_ws(r)) return std::unexpected(A::peek_error(r, "EOF while parsing an object"));
    if (A::cur(r) != ':') return std::unexpected(A::peek_error(r, "expected `:`"));
    A::advance(r);
    return Variant{*i, true};
  }
  if (c != '{') return std::unexpected(r.invalid_type("string or map"));
  // Buffered content: an enumeration is a map with exactly one key.
  const auto saved = A::save(r);
  if (auto b = r.begin_object(); !b) return std::unexpected(std::move(b.error()));
  std::size_t keys = 0;
  for (;;) {
    auto k = r.next_key();
    QUARN_TRY(k);
    if (!*k) break;
    ++keys;
    if (auto s = r.skip_value(); !s) return std::unexpected(std::move(s.error()));
  }
  A::restore(r, saved);
  if (keys != 1) return std::unexpected(r.invalid_value("map", "map with a single key"));
  if (auto b = r.begin_object(); !b) return std::unexpected(std::move(b.error()));
  auto k = r.next_key();
  QUARN_TRY(k);
  auto i = variant_index(r, **k, names);
  QUARN_TRY(i);
  return Variant{*i, true};
}

Status unit_payload(Reader& r, const Variant& v) {
  if (!v.object) return {};
  return r.null();
}

Error not_unit(Reader& r, std::string_view form) {
  return r.error(fmt::format("invalid type: unit variant, expected {}", form));
}

Status end_variant(Reader& r, const Variant& v) {
  using A = ReaderAccess;
  if (!v.object) return {};
  if (r.mode() == Mode::Text) {
    if (!A::skip_ws(r)) return std::unexpected(r.error("EOF while parsing an object"));
    if (A::cur(r) != '}') return std::unexpected(r.error("expected value"));
    A::advance(r);
    A::leave(r);
    return {};
  }
  auto k = r.next_key();
  QUARN_TRY(k);
  return {};
}

// ---- primitive codecs --------------------------------------------------------

Result<bool> Codec<bool>::read(Reader& r) { return r.boolean(); }

Result<std::string> Codec<std::string>::read(Reader& r) {
  auto s = r.string();
  QUARN_TRY(s);
  return std::string(*s);
}

Result<float> Codec<float>::read(Reader& r) {
  auto d = r.read_double("f32");
  QUARN_TRY(d);
  const double x = *d;
  // Nearest float, with magnitudes past the largest float (by more than
  // half a unit in its last place) going to infinity, never an
  // out-of-range conversion.
  constexpr double kLimit = static_cast<double>(FLT_MAX) + 0x1p103;
  if (std::isfinite(x) && std::fabs(x) >= kLimit) return x < 0 ? -HUGE_VALF : HUGE_VALF;
  if (std::isfinite(x) && std::fabs(x) > static_cast<double>(FLT_MAX)) return x < 0 ? -FLT_MAX : FLT_MAX;
  return static_cast<float>(x);
}

Result<uint64_t> numeric_key(Reader& r, std::string_view key, uint64_t max, std::string_view expected) {
  if (key.empty() || (key[0] != '-' && (key[0] < '0' || key[0] > '9')))
    return std::unexpected(r.key_error("invalid value: expected key to be a number in quotes"));
  Reader sub(key, Mode::Held);
  auto v = sub.read_unsigned(max, expected);
  if (!v) return std::unexpected(r.key_error(std::move(v.error().message)));
  if (!sub.finish() || key.find_first_of(" \t\n\r") != std::string_view::npos)
    return std::unexpected(r.key_error("expected `\"`"));
  return *v;
}

}  // namespace quarn_core::json
