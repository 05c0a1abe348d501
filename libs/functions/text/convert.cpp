/*
 * Turns texts into numbers and numbers into texts for the spreadsheet's conversion functions. The
 * public handlers mostly wrap an inner function that returns a value or a cell error, and
 * `util::finish` makes the final value of it. VALUE and NUMBERVALUE meet in `read_number`; FIXED,
 * DOLLAR and BAHTTEXT round first and then call `format_fixed`, which cuts digits and drops the
 * sign, so the callers must round before and add the sign after. BAHTTEXT passes the resulting
 * digits on to `thai_number`.
 */
#include "functions/text/convert.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "core/numtext.h"
#include "core/parse.h"
#include "core/unicode.h"
#include "functions/text/text.h"
#include "functions/util.h"

namespace quarn_functions::text::convert {

namespace {

using util::Num;
using util::Outcome;
using Err = std::unexpected<CellError>;
using Args = std::span<const Arg>;
using Text = std::expected<std::string, CellError>;
namespace unicode = quarn_core::unicode;
namespace parse = quarn_core::parse;

// The typed-input reading of a text in the workbook's date system.
Outcome read_number(std::string_view s, CallContext& ctx) {
  const std::optional<parse::Numeric> n = parse::parse_numeric(unicode::trim(s), ctx.date_system());
  if (!n) return Err(CellError::Value);
  // A text that reads as a number too large for a double is #NUM!, unlike one that does not read
  // at all.
  if (!std::isfinite(n->number)) return Err(CellError::Num);
  return Value::number(n->number);
}

// Works on the kind of the value without coercing it first, which is why TRUE is #VALUE! here and
// not 1, and why a blank gives 0 while an empty text goes to the parser and fails.
Value h_value_impl(Args args, CallContext& ctx) {
  const Value v = args[0].value.scalar();
  switch (v.kind()) {
    case Value::Kind::Empty:
      return Value::number(0);
    case Value::Kind::Number:
      return util::finish(v.as_number());
    case Value::Kind::Error:
      return v;
    case Value::Kind::Text:
      return util::finish(read_number(v.as_text(), ctx));
    case Value::Kind::Bool:
    case Value::Kind::Array:
      break;
  }
  return util::finish(CellError::Value);
}

// The first character of a separator argument; #VALUE! for the empty text.
std::expected<char32_t, CellError> separator(Args args, std::size_t i) {
  const Text t = util::text(args, i);
  if (!t) return Err(t.error());
  if (t->empty()) return Err(CellError::Value);
  std::size_t p = 0;
  // Decoding from position 0 takes one whole character, which may be several bytes; the rest of
  // the argument is ignored, so ";x" acts as ";".
  return unicode::decode(*t, p);
}

// Rewrites the text to plain digits with "." as the decimal point, then lets `read_number` parse
// it. With "," as decimal and "." as group, "1.234,5" becomes "1234.5".
Outcome numbervalue(Args args, CallContext& ctx) {
  const Text t = util::text(args, 0);
  if (!t) return Err(t.error());
  char32_t dec = U'.', group = U',';
  if (args.size() >= 2) {
    const std::expected<char32_t, CellError> d = separator(args, 1);
    if (!d) return Err(d.error());
    dec = *d;
    if (args.size() >= 3) {
      const std::expected<char32_t, CellError> g = separator(args, 2);
      if (!g) return Err(g.error());
      group = *g;
    }
  }
  // Compared after the defaults are in place, so passing just "," as the decimal separator clashes
  // with the default group separator.
  if (dec == group) return Err(CellError::Value);
  std::u32string cs;
  for (std::size_t i = 0; i < t->size();) {
    const char32_t c = unicode::decode(*t, i);
    if (!unicode::is_white_space(c)) cs.push_back(c);
  }
  // Must come before the percent signs are stripped: an empty text is 0, but a lone "%" has to go
  // on and fail in the parser.
  if (cs.empty()) return Value::number(0);
  int percents = 0;
  while (!cs.empty() && cs.back() == U'%') {
    cs.pop_back();
    ++percents;
  }
  std::string plain;
  bool seen_dec = false;
  for (const char32_t c : cs) {
    if (c == dec) {
      if (seen_dec) return Err(CellError::Value);
      seen_dec = true;
      plain += '.';
    } else if (c == group) {
      // Group separators are dropped wherever they stand before the decimal one, without checking
      // for groups of three, but are refused after it, as in "1.5,3".
      if (seen_dec) return Err(CellError::Value);
    } else if (c == U'.' || c == U',') {
      // A "." or "," with neither role here is refused, because the parser would otherwise give it
      // its own meaning.
      return Err(CellError::Value);
    } else {
      unicode::append_utf8(plain, c);
    }
  }
  const Outcome n = read_number(plain, ctx);
  // Any parse failure becomes #VALUE!, including the #NUM! that `read_number` gives for a number
  // out of range.
  if (!n) return Err(CellError::Value);
  double x = n->as_number();
  // Each sign divides once more: "12%%" is 12 / 100 / 100 = 0.0012.
  for (int i = 0; i < percents; ++i) x /= 100;
  if (!std::isfinite(x)) return Err(CellError::Num);
  return Value::number(x);
}

// The rounding FIXED and DOLLAR share: the decimals (limited) and the rounded
// number, or the failure.
struct Rounded {
  // The number before rounding, kept because DOLLAR needs its sign when `r` is zero.
  double x;
  double r;
  // From -308 to 127; a negative count rounds to the left of the decimal point.
  int decimals;
};

std::expected<Rounded, CellError> rounded(Args args) {
  const Num x = util::num(args, 0);
  if (!x) return Err(x.error());
  const Num d = util::opt_num(args, 1, 2);
  if (!d) return Err(d.error());
  // NaN would pass both range tests below and then be cast to int, which is undefined.
  if (std::isnan(*d)) return Err(CellError::Value);
  double places = std::trunc(*d);
  // Tested after truncation, so 127.9 is accepted as 127. Too many places is an error, while too
  // few is clamped, which also keeps the cast to int in range.
  if (places > 127) return Err(CellError::Value);
  if (places <= -308) places = -308;
  const auto digits = static_cast<int>(places);
  const double r = util::round_half_away(*x, digits);
  if (!std::isfinite(r) || std::fabs(r) >= 1e300) return Err(CellError::Num);
  return Rounded{*x, r, digits};
}

Outcome fixed(Args args) {
  const std::expected<Rounded, CellError> r = rounded(args);
  if (!r) return Err(r.error());
  const std::expected<bool, CellError> no_commas = util::opt_bool(args, 2, false);
  if (!no_commas) return Err(no_commas.error());
  // `format_fixed` writes the magnitude, so the minus is added below from the rounded number. That
  // is why -0.001 at two places gives "0.00" with no sign.
  std::string s = format_fixed(r->r, r->decimals, !*no_commas);
  if (r->r < 0) {
    // One byte less than the limit for positive numbers, to leave room for the minus.
    if (s.size() > 254) return Err(CellError::Value);
    return Value::text("-" + s);
  }
  if (s.size() > 255) return Err(CellError::Value);
  return Value::text(s);
}

Outcome dollar(Args args) {
  const std::expected<Rounded, CellError> r = rounded(args);
  if (!r) return Err(r.error());
  const std::string s = format_fixed(r->r, r->decimals, true);
  // A negative amount that rounds to zero keeps its parentheses when `decimals` is 0 or more, so
  // -0.001 gives "($0.00)". With negative `decimals` it becomes "$0".
  const bool negative = r->r < 0 || (r->decimals >= 0 && r->r == 0 && r->x < 0);
  std::string out = negative ? "($" + s + ")" : "$" + s;
  if (out.size() > 254) return Err(CellError::Value);
  return Value::text(out);
}

// The format argument of VALUETOTEXT / ARRAYTOTEXT: strict or not.
std::expected<bool, CellError> format_arg(Args args) {
  if (omitted(args, 1)) return false;
  return flag_arg(args, 1);
}

// Strict form keeps the shape, as in {1,2;"a",TRUE}; the loose form joins rows and columns alike
// with ", ". Errors in cells are written as text and do not fail the call.
Outcome arraytotext(Args args) {
  const std::expected<bool, CellError> strict = format_arg(args);
  if (!strict) return Err(strict.error());
  const util::ArrayView a = util::as_array(args[0].value);
  std::string out;
  if (*strict) out += '{';
  for (std::size_t r = 0; r < a.rows(); ++r) {
    if (r > 0) out += *strict ? ";" : ", ";
    for (std::size_t c = 0; c < a.cols(); ++c) {
      if (c > 0) out += *strict ? "," : ", ";
      // A null cell adds nothing, but its separators are still written, so later cells keep their
      // positions.
      const Value* e = a.at(r, c);
      out += e ? value_text(*e, *strict) : std::string();
      // Tested after each cell so that a large array stops early instead of building the whole
      // text before `check_len` sees it.
      if (out.size() > kMaxJoinBytes) return Err(CellError::Value);
    }
  }
  if (*strict) out += '}';
  return check_len(std::move(out));
}

// --- Thai words --------------------------------------------------------------------

constexpr std::string_view kMinus = "ลบ";
constexpr std::string_view kBaht = "บาท";
constexpr std::string_view kExactly = "ถ้วน";
constexpr std::string_view kSatang = "สตางค์";
// Replaces the ordinary word for 1 in the units place when other digits come before it.
constexpr std::string_view kTrailingOne = "เอ็ด";
constexpr std::string_view kTen = "สิบ";
constexpr std::string_view kTwenty = "ยี่สิบ";
constexpr std::string_view kMillion = "ล้าน";
constexpr std::array<std::string_view, 10> kDigits = {"ศูนย์", "หนึ่ง", "สอง", "สาม", "สี่",
                                                      "ห้า",  "หก",   "เจ็ด", "แปด", "เก้า"};
// Indexed by place within a group of six digits, units first; larger numbers repeat the group with
// `kMillion` between.
constexpr std::array<std::string_view, 6> kPlaces = {"", "สิบ", "ร้อย", "พัน", "หมื่น", "แสน"};

Outcome bahttext(Args args) {
  const Num x = util::num(args, 0);
  if (!x) return Err(x.error());
  const double r = util::round_half_away(*x, 2);
  if (!std::isfinite(r)) return Err(CellError::Num);
  const std::string s = format_fixed(r, 2, false);
  // Two decimals were asked for, so a point is present and two digits follow it: 1.25 splits into
  // "1" and "25".
  const std::size_t point = s.find('.');
  const std::string_view whole_digits = std::string_view(s).substr(0, point);
  const std::string_view cent_digits = std::string_view(s).substr(point + 1);
  const bool whole = whole_digits.find_first_not_of('0') != std::string_view::npos;
  const bool cents = cent_digits.find_first_not_of('0') != std::string_view::npos;
  std::string out;
  // Uses the rounded number, so -0.004 gets no minus.
  if (r < 0) out += kMinus;
  // An amount below one baht names just the satang. If both parts are zero the code goes on and
  // writes zero baht.
  if (!whole && cents) {
    out += thai_number(cent_digits);
    out += kSatang;
    return Value::text(out);
  }
  out += thai_number(whole_digits);
  out += kBaht;
  if (cents) {
    out += thai_number(cent_digits);
    out += kSatang;
  } else {
    out += kExactly;
  }
  return Value::text(out);
}

}  // namespace

Value h_value(Args args, CallContext& ctx) { return h_value_impl(args, ctx); }
Value h_numbervalue(Args args, CallContext& ctx) { return util::finish(numbervalue(args, ctx)); }
Value h_fixed(Args args, CallContext&) { return util::finish(fixed(args)); }
Value h_dollar(Args args, CallContext&) { return util::finish(dollar(args)); }

Value h_valuetotext(Args args, CallContext&) {
  const std::expected<bool, CellError> strict = format_arg(args);
  if (!strict) return util::finish(strict.error());
  return util::finish(check_len(value_text(args[0].value.scalar(), *strict)));
}

Value h_arraytotext(Args args, CallContext&) { return util::finish(arraytotext(args)); }
Value h_bahttext(Args args, CallContext&) { return util::finish(bahttext(args)); }

// Extra decimals are cut, not rounded, so `x` must already be rounded to `decimals`: 2.567 with 2
// places would give "2.56".
std::string format_fixed(double x, int decimals, bool group) {
  const std::string plain = quarn_core::numtext::plain_shortest(std::fabs(x));
  const std::size_t point = plain.find('.');
  const std::string_view int_digits = std::string_view(plain).substr(0, point);
  const std::string_view frac_digits =
      point == std::string::npos ? std::string_view() : std::string_view(plain).substr(point + 1);
  std::string out;
  out.reserve(int_digits.size() * 4 / 3 + static_cast<std::size_t>(decimals > 0 ? decimals : 0) + 2);
  for (std::size_t i = 0; i < int_digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three: in "1234" at index 1, with
    // three left. The test on `i` avoids a leading comma in "123".
    if (group && i > 0 && (int_digits.size() - i) % 3 == 0) out += ',';
    out += int_digits[i];
  }
  if (decimals > 0) {
    const auto want = static_cast<std::size_t>(decimals);
    out += '.';
    out += frac_digits.substr(0, want);
    // Fills up with zeros, so 0.5 at three places gives "0.500".
    if (frac_digits.size() < want) out.append(want - frac_digits.size(), '0');
  }
  return out;
}

std::string value_text(const Value& v, bool strict) {
  const Value s = v.scalar();
  switch (s.kind()) {
    case Value::Kind::Empty:
      return std::string();
    case Value::Kind::Number:
      return quarn_core::numtext::number_to_text(s.as_number());
    case Value::Kind::Text: {
      if (!strict) return std::string(s.as_text());
      std::string out = "\"";
      for (const char ch : s.as_text()) {
        out += ch;
        // An inner quote is doubled, so say "hi" becomes "say ""hi""".
        if (ch == '"') out += '"';
      }
      out += '"';
      return out;
    }
    case Value::Kind::Bool:
      return s.as_bool() ? "TRUE" : "FALSE";
    case Value::Kind::Error:
      return std::string(quarn_core::value::error_text(s.as_error()));
    case Value::Kind::Array:
      break;
  }
  return std::string();
}

std::string thai_number(std::string_view digits) {
  std::string ds;
  // Leading zeros are dropped, so "0030" is read as "30". A text of zeros, or one with no digits,
  // ends up empty and gives the word for zero.
  for (const char ch : digits)
    if (unicode::is_ascii_digit(ch) && !(ds.empty() && ch == '0')) ds += ch;
  if (ds.empty()) return std::string(kDigits[0]);
  std::string out;
  const std::size_t n = ds.size();
  // The leftmost group takes the digits left over from groups of six, or a full six if none are: 7
  // digits split into 1 and 6.
  std::size_t first = n % 6 == 0 ? 6 : n % 6;
  std::size_t at = 0;
  bool first_group = true;
  while (at < n) {
    const std::size_t len = first_group ? first : 6;
    for (std::size_t k = 0; k < len; ++k) {
      const int d = ds[at + k] - '0';
      const std::size_t place = len - 1 - k;
      // A zero is silent within a number; its place shows through the words around it.
      if (d == 0) continue;
      if (d == 1 && place == 0) {
        // The trailing form applies if the group has more digits or an earlier group exists, as in
        // 11, 101 and 1000001, but not for 1 alone or the leading 1 of 1000000.
        const bool trailing = !first_group || len > 1;
        out += trailing ? kTrailingOne : kDigits[1];
      } else if (d == 1 && place == 1) {
        out += kTen;
      } else if (d == 2 && place == 1) {
        out += kTwenty;
      } else {
        out += kDigits[static_cast<std::size_t>(d)];
        out += kPlaces[place];
      }
    }
    at += len;
    first_group = false;
    // Added even after a group of zeros: 1e12 has groups of 1, 6 and 6 digits, so the word comes
    // twice, once for each group still to follow.
    if (at < n) out += kMillion;
  }
  return out;
}

}  // namespace quarn_functions::text::convert
