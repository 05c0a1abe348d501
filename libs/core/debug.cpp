#include "core/debug.h"

#include "core/numtext.h"
#include "core/unicode.h"

namespace quarn_core::debug {

namespace {

void append_unicode_escape(std::string& out, char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  int shift = 28;
  while (shift > 0 && ((c >> shift) & 0xF) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
  out.push_back('}');
}

void append_sep(std::string& out, bool& any, std::string_view first, std::string_view later) {
  out += any ? later : first;
  any = true;
}

}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x20 && b < 0x7F && b != '"' && b != '\\') {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const char32_t c = unicode::decode(s, i);
    switch (c) {
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      default:
        if (!unicode::is_grapheme_extend(c) && unicode::is_printable(c))
          unicode::append_utf8(out, c);
        else
          append_unicode_escape(out, c);
    }
  }
  out.push_back('"');
}

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  append_quoted(out, s);
  return out;
}

std::string repr(bool b) { return b ? "true" : "false"; }
std::string repr(double x) { return numtext::debug_f64(x); }
std::string repr(float x) { return numtext::debug_f32(x); }
std::string repr(std::string_view s) { return quote(s); }

Record& Record::field_raw(std::string_view name, std::string_view rendered) {
  append_sep(out_, any_, " { ", ", ");
  out_ += name;
  out_ += ": ";
  out_ += rendered;
  return *this;
}

std::string Record::finish() const { return any_ ? out_ + " }" : out_; }

Tuple& Tuple::item_raw(std::string_view rendered) {
  append_sep(out_, any_, "(", ", ");
  out_ += rendered;
  return *this;
}

std::string Tuple::finish() const { return any_ ? out_ + ")" : out_; }

List& List::item_raw(std::string_view rendered) {
  append_sep(out_, any_, "", ", ");
  out_ += rendered;
  return *this;
}

std::string List::finish() const { return out_ + "]"; }

std::string some(std::string_view rendered) {
  std::string out = "Some(";
  out += rendered;
  out.push_back(')');
  return out;
}

}  // namespace quarn_core::debug

namespace quarn_core::value {

std::string debug_repr(CellError e) { return std::string(error_name(e)); }

std::string debug_repr(const Array& a) {
  return debug::Record("Array").field("rows", a.rows()).field("cols", a.cols()).field("data", a.data()).finish();
}

std::string debug_repr(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty:
      return "Empty";
    case Value::Kind::Number:
      return debug::Tuple("Number").item(v.as_number()).finish();
    case Value::Kind::Text:
      return debug::Tuple("Text").item(v.as_text()).finish();
    case Value::Kind::Bool:
      return debug::Tuple("Bool").item(v.as_bool()).finish();
    case Value::Kind::Error:
      return debug::Tuple("Error").item(v.as_error()).finish();
    case Value::Kind::Array:
      return debug::Tuple("Array").item(v.as_array()).finish();
  }
  return "Empty";
}

}  // namespace quarn_core::value
