/*
 * Turns a cell value and a parsed format into display text, or into the result of the TEXT
 * function. Both paths meet in format_number, which asks the format for the section that fits the
 * number, renders the magnitude, then settles sign and colour. format_value always yields
 * something to show, while text_function reports failures as cell errors. The two also treat text,
 * booleans and arrays differently, so a change to one path does not carry over to the other.
 */
#include "numfmt/format.h"

#include <cmath>

#include "core/parse.h"
#include "core/unicode.h"
#include "numfmt/decimal.h"
#include "numfmt/parse_cache.h"
#include "numfmt/render.h"

namespace quarn_numfmt {

namespace uni = quarn_core::unicode;
using parse::SectionKind;

namespace {

constexpr std::string_view kHashes = "########";

// The General text of eleven characters, the sign standing outside them.
std::optional<std::string> general_fit(double x) {
  // The width covers the magnitude alone: -12345678901 fits as eleven digits and comes out twelve
  // characters long. Infinity and NaN give none.
  auto g = decimal::format_general_fit(std::fabs(x), 11);
  if (g && x < 0 && *g != "0") g->insert(0, "-");
  return g;
}

Formatted general_text(double x) {
  Formatted out;
  auto g = general_fit(x);
  out.text = g ? std::move(*g) : std::string(kHashes);
  out.numeric = true;
  return out;
}

Formatted from_out(render::Out&& o) {
  Formatted f;
  f.text = std::move(o.text);
  f.fill = o.fill;
  return f;
}

}  // namespace

// The second member of the result is the overflow flag, set only where a date section cannot show
// the number. When select finds no section, the number falls back to General text without that
// flag.
NumberFormatted NumberFormat::format_number(double x, DateSystem ds) const {
  if (inner_->is_general) return {general_text(x), false};
  const auto sel = select(x);
  if (!sel) return {general_text(x), false};
  const parse::Section& sec = *sel->section;
  const bool need_sign = x < 0 && sel->shows_sign;
  const double ax = std::fabs(x);
  render::Out out;
  switch (sec.kind) {
    case SectionKind::Date: {
      // A negative date or clock time cannot be shown; a duration shows its sign.
      auto r = need_sign && !sec.duration ? std::nullopt : render::render_date(sec, ax, ds);
      if (!r) {
        Formatted f;
        f.text = std::string(kHashes);
        f.color = sec.color;
        f.numeric = true;
        return {std::move(f), true};
      }
      out = std::move(*r);
      break;
    }
    case SectionKind::Text: {
      // This text already carries its minus, which is why the sign step below leaves Text sections
      // out.
      auto g = general_fit(x);
      out = render::render_text(sec, g ? *g : std::string());
      break;
    }
    case SectionKind::General: out = render::render_general(sec, ax, 11); break;
    case SectionKind::Number: out = render::render_number(sec, ax); break;
  }
  // The renderers got the magnitude, so the minus is added here, and a result marked all_zero goes
  // without one. This must come before from_out, which moves the text away.
  if (need_sign && sec.kind != SectionKind::Text && !out.all_zero) out.prepend("-");
  Formatted f = from_out(std::move(out));
  f.color = sec.color;
  f.numeric = true;
  return {std::move(f), false};
}

std::string shown_text(Formatted f) {
  const auto boundary = [&](std::size_t at) {
    return at == f.text.size() || (static_cast<unsigned char>(f.text[at]) & 0xC0) != 0x80;
  };
  // The range test has to run first, since boundary reads the byte at the offset. An offset inside
  // a UTF-8 sequence, such as 1 in the two bytes of "é", adds no space, so no character is split.
  if (f.fill && f.fill->offset <= f.text.size() && boundary(f.fill->offset)) f.text.insert(f.fill->offset, 1, ' ');
  return std::move(f.text);
}

Formatted format_value(const Value& value, const NumberFormat& format, DateSystem ds) {
  switch (value.kind()) {
    case Value::Kind::Empty: return {};
    case Value::Kind::Number: {
      const double x = value.as_number();
      // Caught before formatting, because General would show a non-finite number as hashes.
      if (!std::isfinite(x)) return Formatted{"#NUM!", std::nullopt, std::nullopt, false};
      return format.format_number(x, ds).formatted;
    }
    case Value::Kind::Text: {
      if (const parse::Section* sec = format.text_section()) {
        Formatted f = from_out(render::render_text(*sec, value.as_text()));
        f.color = sec->color;
        return f;
      }
      return Formatted{std::string(value.as_text()), std::nullopt, std::nullopt, false};
    }
    case Value::Kind::Bool: return Formatted{value.as_bool() ? "TRUE" : "FALSE", std::nullopt, std::nullopt, false};
    case Value::Kind::Error:
      return Formatted{std::string(quarn_core::value::error_text(value.as_error())), std::nullopt, std::nullopt, false};
    case Value::Kind::Array: {
      const auto data = value.as_array().data();
      // An array shows its first element. An array in that place shows blank, so the recursion
      // goes one level deep at most.
      if (data.empty() || data.front().is_array()) return {};
      return format_value(data.front(), format, ds);
    }
  }
  return {};
}

namespace {

std::expected<std::string, CellError> text_number(double x, const NumberFormat& format, DateSystem ds) {
  if (!std::isfinite(x)) return std::unexpected(CellError::Num);
  auto r = format.format_number(x, ds);
  // Hashes are fine in a cell but not as a function result, so the flag becomes #VALUE! here.
  if (r.overflow) return std::unexpected(CellError::Value);
  return std::move(r.formatted.text);
}

std::string through_text_section(const NumberFormat& format, std::string_view text) {
  if (const parse::Section* sec = format.text_section()) return render::render_text(*sec, text).text;
  return std::string(text);
}

std::expected<std::string, CellError> text_of(const Value& value, const NumberFormat& format, DateSystem ds,
                                              bool nested) {
  switch (value.kind()) {
    case Value::Kind::Number: return text_number(value.as_number(), format, ds);
    case Value::Kind::Text: {
      const std::string_view text = value.as_text();
      // Text that reads as a number is formatted as one, so "12" takes the numeric sections.
      // Trimming serves this attempt only; other text keeps its outer spaces.
      if (auto n = quarn_core::parse::parse_numeric(uni::trim(text), ds)) {
        return text_number(n->number, format, ds);
      }
      return through_text_section(format, text);
    }
    // Unlike in format_value, a boolean passes through the format's text section here.
    case Value::Kind::Bool: return through_text_section(format, value.as_bool() ? "TRUE" : "FALSE");
    case Value::Kind::Error: return std::unexpected(value.as_error());
    case Value::Kind::Empty: return text_number(0, format, ds);
    case Value::Kind::Array: {
      if (nested) return std::unexpected(CellError::Value);
      const auto data = value.as_array().data();
      if (data.empty()) return text_number(0, format, ds);
      return text_of(data.front(), format, ds, true);
    }
  }
  return std::unexpected(CellError::Value);
}

}  // namespace

std::expected<std::string, CellError> text_function(const Value& value, std::string_view format_text, DateSystem ds) {
  // Returns before the value is looked at, so even an error value gives empty text.
  if (format_text.empty()) return std::string();
  // NumberFormat::parse would quietly take so long a code as General; here it has to be an error.
  if (uni::length(format_text) > 255) return std::unexpected(CellError::Value);
  const NumberFormat format = parse_cache::get(format_text);
  return text_of(value, format, ds, false);
}

}  // namespace quarn_numfmt
