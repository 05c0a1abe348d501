/*
 * Turns one parsed section and a value into display text plus the byte offset of a fill character.
 * Numbers are first scaled, then take one of three routes: fraction, scientific or plain. Each
 * route works out the digit texts, stores them in a scratch table that runs parallel to the
 * section's tokens, and joins the two in token order at the end, so digits can be placed right to
 * left without disturbing literals. Dates, text and General need no such table and append straight
 * to the output, token by token. Nothing is kept between calls.
 */
#include "numfmt/render.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "core/date.h"
#include "core/unicode.h"
#include "numfmt/decimal.h"

namespace quarn_numfmt::render {

using parse::DateKind;
using parse::Section;
using parse::Tok;
using parse::TokKind;

// The fill position is a byte offset into text, so it must move by the length of s; otherwise the
// fill would land that many bytes too early.
void Out::prepend(std::string_view s) {
  text.insert(0, s);
  if (fill) fill->offset += s.size();
}

namespace {

// True for an empty string as well, so a missing integer or fraction part counts as zero in
// place_mantissa.
bool all_zeros(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == '0'; });
}

std::string uint_text(uint64_t v) {
  // The largest uint64_t has 20 digits, so to_chars cannot run out of room and its error code
  // needs no check.
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Decimal digits of a whole non-negative number; through the 15-digit
// reduction from 1e15 on.
std::string whole_text(double v) {
  if (v < 1e15) return uint_text(static_cast<uint64_t>(v));
  return decimal::fixed(v, 0).integer;
}

// Halves go up in size, 2.5 to 3, whatever the current floating-point rounding mode.
double round_half_away(double v) { return std::round(v); }

// Inserts "," before every group of three digits counted from the right.
std::string grouped(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // For "1234567" the remaining length is a multiple of three at i = 1 and i = 4, giving
    // "1,234,567". The i > 0 test keeps "123" from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// What a placeholder shows when no digit falls to it.
std::string_view unfilled(char placeholder) {
  // '#' takes the default branch and shows nothing, while '?' keeps its column with a space.
  switch (placeholder) {
    case '0': return "0";
    case '?': return " ";
    default: return {};
  }
}

// Per-token scratch texts of one rendering: the slot a placeholder shows,
// text placed before a token, and a replacement for a Lit token.
struct Slots {
  struct Entry {
    std::string slot;
    std::string before;
    std::string override_text;
    // A separate flag is needed because an empty override_text is meaningful: it removes the
    // literal, as opposed to leaving it alone.
    bool overridden = false;
  };
  std::vector<Entry> entries;
  // There must be one entry per token, since the accessors index by token position without a
  // bounds check.
  explicit Slots(std::size_t n) : entries(n) {}
  std::string& slot(std::size_t i) { return entries[i].slot; }
  std::string& before(std::size_t i) { return entries[i].before; }
  void override_with(std::size_t i, std::string text) {
    entries[i].override_text = std::move(text);
    entries[i].overridden = true;
  }
};

// Only the first fill token of a section counts; later ones are ignored and add nothing to the
// text.
void record_fill(std::optional<Formatted::Fill>& fill, const Tok& t, std::size_t offset) {
  if (!fill) fill = Formatted::Fill{t.fill, offset};
}

Out assemble(std::span<const Tok> tokens, const Slots& slots) {
  Out out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Tok& t = tokens[i];
    const Slots::Entry& e = slots.entries[i];
    // This is written whatever the token kind, which lets place_mantissa put whole digits in front
    // of a Point and render_scientific put a sign in front of an exponent digit.
    out.text += e.before;
    switch (t.kind) {
      case TokKind::Lit: out.text += e.overridden ? e.override_text : t.text; break;
      case TokKind::Percent: out.text.push_back('%'); break;
      case TokKind::FillChar: record_fill(out.fill, t, out.text.size()); break;
      case TokKind::Comma:
      case TokKind::At:
      case TokKind::General:
      case TokKind::Date: break;
      case TokKind::Digit:
      case TokKind::Point:
      case TokKind::Exp:
      case TokKind::Slash:
      case TokKind::Denom: out.text += e.slot; break;
    }
  }
  return out;
}

std::vector<std::size_t> digit_indices(std::span<const Tok> tokens, std::size_t start, std::size_t end) {
  std::vector<std::size_t> out;
  for (std::size_t i = start; i < end && i < tokens.size(); ++i) {
    if (tokens[i].kind == TokKind::Digit) out.push_back(i);
  }
  return out;
}

// Places the digits of an integer text into placeholders (right to left, the
// leftmost taking what is left), with thousands separators when grouping.
void fill_int(std::span<const Tok> tokens, std::span<const std::size_t> placeholders, std::string_view digits,
              bool grouping, bool force_zero, Slots& slots) {
  // left counts the digits still to place, and j counts the digit positions already written from
  // the right, padding included, so that separators fall after every third one.
  std::size_t left = digits.size();
  std::size_t j = 0;
  const std::size_t count = placeholders.size();
  for (std::size_t idx = count; idx-- > 0;) {
    const std::size_t pos = placeholders[idx];
    std::string& slot = slots.slot(pos);
    slot.clear();
    if (left > 0) {
      // The leftmost placeholder takes all remaining digits. "1234567" over four placeholders with
      // grouping gives 7, 6 and 5 to the last three, and "1,234," to the first.
      const std::size_t take = idx == 0 ? left : 1;
      // Built right to left, then turned around.
      for (std::size_t k = 0; k < take; ++k) {
        if (grouping && j > 0 && j % 3 == 0) slot.push_back(',');
        slot.push_back(digits[left - 1 - k]);
        ++j;
      }
      std::reverse(slot.begin(), slot.end());
      left -= take;
      continue;
    }
    const char c = tokens[pos].digit;
    char sep;
    // With force_zero the last placeholder shows 0 even if it is '#' or '?'. This matters only
    // when digits is empty, because otherwise that placeholder has already taken a digit.
    if (c == '0' || (force_zero && idx + 1 == count)) {
      slot = "0";
      sep = ',';
    } else if (c == '?') {
      slot = " ";
      // A padded '?' position gets a space in place of the comma, so the column keeps the width it
      // has when digits fill it.
      sep = ' ';
    } else {
      // An unfilled '#' writes nothing and does not advance j, so it has no effect on where the
      // next separator goes.
      continue;
    }
    // The separator belongs to the right of this padding character: 5 under four '0' placeholders
    // with grouping becomes "0,005", the first slot being "0,".
    if (grouping && j > 0 && j % 3 == 0) slot.push_back(sep);
    ++j;
  }
}

// Blanks tokens [start, end): to spaces (one per character) or to nothing.
void blank_range(std::span<const Tok> tokens, std::size_t start, std::size_t end, bool as_spaces, Slots& slots) {
  for (std::size_t i = start; i < end && i < tokens.size(); ++i) {
    const Tok& t = tokens[i];
    switch (t.kind) {
      case TokKind::Lit:
        // Width is counted in characters, not bytes, so a multi-byte literal does not leave extra
        // spaces behind.
        slots.override_with(i, as_spaces ? std::string(quarn_core::unicode::length(t.text), ' ') : std::string());
        break;
      case TokKind::Denom: slots.slot(i) = as_spaces ? std::string(t.text.size(), ' ') : std::string(); break;
      case TokKind::Digit:
      case TokKind::Slash: slots.slot(i) = as_spaces ? " " : ""; break;
      // Other kinds, such as a percent sign or a fill, keep what they show even inside a blanked
      // range.
      default: break;
    }
  }
}

// Integer, decimal and exponent placeholders, as views into one list of
// Digit positions.
struct Roles {
  // The three spans point into all, so all must not change once they are set, and a copied Roles
  // would still refer to the original's list.
  std::optional<std::size_t> point;
  std::optional<std::size_t> exp;
  std::vector<std::size_t> all;
  std::span<const std::size_t> integer;
  std::span<const std::size_t> decimals;
  std::span<const std::size_t> exponent;
};

// Only the first Point and the first Exp divide the section. The positions are collected in
// ascending order, which the binary search in count_below depends on.
void roles_of(std::span<const Tok> toks, Roles& r) {
  const std::size_t n = toks.size();
  r.all.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (toks[i].kind == TokKind::Point && !r.point) r.point = i;
    if (toks[i].kind == TokKind::Exp && !r.exp) r.exp = i;
    if (toks[i].kind == TokKind::Digit) r.all.push_back(i);
  }
  // For "0.00E+00" the tokens are digit, point, two digits, Exp and two digits. int_end is 1, the
  // decimals run from 2 to 4 and the exponent starts at 5, so the five digit positions split into
  // 1, 2 and 2.
  const std::size_t int_end = r.point ? *r.point : r.exp ? *r.exp : n;
  const std::size_t dec_start = r.point ? *r.point + 1 : n;
  const std::size_t dec_end = r.exp && (!r.point || *r.exp > *r.point) ? *r.exp : n;
  const std::size_t exp_start = r.exp ? *r.exp + 1 : n;
  const std::span<const std::size_t> all(r.all);
  auto count_below = [&](std::size_t limit) {
    return static_cast<std::size_t>(std::lower_bound(all.begin(), all.end(), limit) - all.begin());
  };
  r.integer = all.first(count_below(int_end));
  if (r.point) {
    const std::size_t a = count_below(dec_start);
    const std::size_t b = std::max(a, count_below(dec_end));
    r.decimals = all.subspan(a, b - a);
  }
  if (r.exp) r.exponent = all.subspan(count_below(exp_start));
}

// Integer, decimal and point placement shared by the plain and scientific forms.
bool place_mantissa(const Section& sec, const Roles& r, const decimal::FixedText& f, Slots& slots) {
  const auto toks = std::span<const Tok>(sec.tokens);
  fill_int(toks, r.integer, f.integer, sec.grouping, false, slots);
  // With no integer placeholder the whole digits would be lost, so they go in front of the point,
  // or of the exponent marker if there is no point: 12.5 under ".00" gives "12.50".
  if (r.integer.empty() && !f.integer.empty() && (r.point || r.exp)) {
    const std::size_t at = r.point ? *r.point : *r.exp;
    slots.before(at) += sec.grouping ? grouped(f.integer) : f.integer;
  }
  // Trailing zeros are treated as unfilled, so the placeholder decides what they show. 1.5 under
  // "0.0#?" has fraction "500" and one significant digit, and gives "1.5" followed by one space.
  const std::size_t last_sig = f.fraction.find_last_not_of('0');
  const std::size_t significant = last_sig == std::string::npos ? 0 : last_sig + 1;
  for (std::size_t k = 0; k < r.decimals.size(); ++k) {
    const std::size_t i = r.decimals[k];
    if (k < significant && k < f.fraction.size()) {
      slots.slot(i).assign(1, f.fraction[k]);
    } else {
      slots.slot(i) = unfilled(toks[i].digit);
    }
  }
  // The point is shown even if every decimal is suppressed: 5 under "0.##" gives "5.".
  if (r.point) slots.slot(*r.point) = ".";
  // Judged on the rounded digits, not on the value, so 0.001 under "0.00" reports zero.
  return all_zeros(f.integer) && all_zeros(f.fraction);
}

Out render_plain(const Section& sec, double x) {
  const auto toks = std::span<const Tok>(sec.tokens);
  Slots slots(toks.size());
  Roles r;
  roles_of(toks, r);
  // The number of decimal placeholders sets the precision. Rounding happens here once;
  // place_mantissa only distributes the resulting digits.
  const decimal::FixedText f = decimal::fixed(x, r.decimals.size());
  const bool zero = place_mantissa(sec, r, f, slots);
  Out out = assemble(toks, slots);
  out.all_zero = zero;
  return out;
}

Out render_scientific(const Section& sec, double x) {
  const auto toks = std::span<const Tok>(sec.tokens);
  Slots slots(toks.size());
  Roles r;
  roles_of(toks, r);
  // The exponent moves in steps of the integer placeholder count, so "##0.0E+0" shows multiples of
  // three. At least 1 is needed because step is used as a divisor.
  const auto step = static_cast<int64_t>(std::max<std::size_t>(r.integer.size(), 1));
  const std::size_t d = r.decimals.size();
  decimal::FixedText f;
  int64_t shown = 0;
  if (x == 0) {
    f.integer = "0";
    f.fraction.assign(d, '0');
  } else {
    const decimal::Digits dg = decimal::decimal_digits(x);
    const int64_t e = dg.e;
    // C++ remainders take the sign of the dividend, so step is added to bring rem into 0 to step -
    // 1. With step 3, e = 4 gives rem 1 and shown 3; e = -4 gives rem 2 and shown -6.
    const int64_t rem = ((e % step) + step) % step;
    f = decimal::fixed_from_digits(dg, static_cast<int32_t>(rem), d);
    shown = e - rem;
    // Rounding can add a digit: 9.99 under "0.0E+0" first becomes "10.0". The exponent then goes
    // up one step and the mantissa is laid out again from the unrounded digits, giving "1.0E+1"
    // without rounding twice.
    if (static_cast<int64_t>(f.integer.size()) > step) {
      shown += step;
      f = decimal::fixed_from_digits(dg, static_cast<int32_t>(e - shown), d);
    }
  }
  if (f.integer.empty() && all_zeros(f.fraction)) shown = 0;

  // The caller must pass a section that has an Exp token, because the position is used without a
  // test. render_number comes here only when section.exponent is set.
  const Tok& marker = toks[*r.exp];
  std::string sign;
  // A negative exponent shows its minus sign in either case, while a plus appears only if the
  // marker asks for it.
  if (shown < 0) {
    sign = "-";
  } else if (marker.plus) {
    sign = "+";
  }
  const std::string digits = uint_text(static_cast<uint64_t>(shown < 0 ? -shown : shown));
  const std::string letter = marker.upper ? "E" : "e";
  // Without placeholders after the marker, the whole exponent is written in the marker's own slot.
  // Otherwise the sign goes directly before the first exponent digit, after any literal that
  // stands between them.
  if (r.exponent.empty()) {
    slots.slot(*r.exp) = letter + sign + digits;
  } else {
    slots.slot(*r.exp) = letter;
    slots.before(r.exponent.front()) += sign;
    fill_int(toks, r.exponent, digits, false, false, slots);
  }
  const bool zero = place_mantissa(sec, r, f, slots);
  Out out = assemble(toks, slots);
  out.all_zero = zero;
  return out;
}

// A term of up to 1e15 times a denominator of up to 9999999 comes near 1e22, past the range of 64
// bits.
__extension__ typedef unsigned __int128 u128;

// The closest fraction to f (0 < f < 1e15) with a denominator of at most
// max_den, from the continued-fraction convergents and the last semiconvergent.
std::pair<double, double> best_rational(double f, uint64_t max_den) {
  // For f = 0.14159 and max_den 99 the convergents are 0/1 and 1/7, and the next denominator, 106,
  // is too large. The semiconvergent takes m = (99 - 1) / 7 = 14, giving 14/99, which is closer
  // than 1/7 and wins.
  u128 h2 = 0, h1 = 1;  // numerators of the two convergents before
  u128 k2 = 1, k1 = 0;  // their denominators
  double y = f;
  for (int term = 0; term < 64; ++term) {
    const double a = std::floor(y);
    // A huge term means the previous convergent already matches f almost exactly. Stopping here
    // also keeps the products within 128 bits.
    if (a > 1e15) break;
    const auto au = static_cast<u128>(a);
    const u128 k = au * k1 + k2;
    // Tested before anything is updated, so h1/k1 stays the last convergent whose denominator
    // fits.
    if (k > max_den) break;
    const u128 h = au * h1 + h2;
    h2 = h1;
    h1 = h;
    k2 = k1;
    k1 = k;
    // A remainder this small is rounding noise, and its reciprocal would be a meaningless huge
    // term or a division by zero.
    if (y - a < 1e-12) break;
    y = 1.0 / (y - a);
  }
  auto num = static_cast<double>(h1);
  auto den = static_cast<double>(k1);
  if (k1 > 0) {
    // m is the largest multiple that keeps the denominator within max_den. k2 is at most max_den
    // here, so the unsigned subtraction cannot wrap.
    const u128 m = (static_cast<u128>(max_den) - k2) / k1;
    const u128 sk = k2 + m * k1;
    if (sk > 0) {
      const auto sn = static_cast<double>(h2 + m * h1);
      const auto sd = static_cast<double>(sk);
      if (std::fabs(f - sn / sd) < std::fabs(f - num / den)) {
        num = sn;
        den = sd;
      }
    }
  }
  return {num, den};
}

// Splits the tokens around the slash into whole, numerator and denominator placeholders, picks the
// fraction, then decides which parts to blank. With whole placeholders 2.5 shows as 2 1/2; without
// them the numerator carries everything, as in 5/2.
Out render_fraction(const Section& sec, double x) {
  const auto toks = std::span<const Tok>(sec.tokens);
  const std::size_t n = toks.size();
  Slots slots(n);
  std::size_t bar = 0;
  while (bar < n && toks[bar].kind != TokKind::Slash) ++bar;
  if (bar == n) return assemble(toks, slots);  // not reachable for analysed sections

  // The numerator is the unbroken run of digit placeholders that touches the slash. Digit
  // placeholders further left, such as the '#' in "# ?/?", form the whole part.
  std::size_t num_start = bar;
  while (num_start > 0 && toks[num_start - 1].kind == TokKind::Digit) --num_start;
  std::vector<std::size_t> num_ph;
  for (std::size_t i = num_start; i < bar; ++i) num_ph.push_back(i);
  const std::vector<std::size_t> whole_ph = digit_indices(toks, 0, num_start);

  bool fixed_den = false;
  std::vector<std::size_t> den_ph;
  std::size_t den_end = bar + 1;
  if (bar + 1 < n && toks[bar + 1].kind == TokKind::Denom) {
    fixed_den = true;
    den_end = bar + 2;
  } else {
    std::size_t k = bar + 1;
    while (k < n && toks[k].kind == TokKind::Lit) ++k;
    while (k < n && toks[k].kind == TokKind::Digit) den_ph.push_back(k++);
    den_end = den_ph.empty() ? bar + 1 : den_ph.back() + 1;
  }
  // Blanking starts right after the last whole placeholder, so the literal between the whole part
  // and the numerator disappears along with the fraction.
  const std::size_t blank_start = whole_ph.empty() ? num_start : whole_ph.back() + 1;
  const std::size_t blank_end = den_end;

  const bool has_whole = !whole_ph.empty();
  double w = has_whole ? std::floor(x) : 0;
  const double f = has_whole ? x - w : x;
  double num = 0;
  double den = 1;
  double fixed_d = 1;
  if (fixed_den) {
    uint64_t dv = 0;
    for (char c : toks[bar + 1].text) {
      // The cap is applied at each digit, which keeps dv * 10 from overflowing however long the
      // denominator text is. A denominator of zero is replaced by 1 below, since it is used as a
      // divisor.
      dv = std::min<uint64_t>(dv * 10 + static_cast<uint64_t>(c - '0'), 1000000000);
    }
    fixed_d = dv == 0 ? 1 : static_cast<double>(dv);
    num = round_half_away(f * fixed_d);
    // Without a whole part f can be near the largest double, and the product then overflows to
    // infinity.
    if (!std::isfinite(num)) num = DBL_MAX;
    den = fixed_d;
  } else if (f >= 1e15) {
    // best_rational accepts only values below 1e15, so larger ones are shown as a whole number
    // over 1.
    num = round_half_away(f);
    den = 1;
  } else if (f > 0) {
    // Each denominator placeholder allows one more digit, up to seven: two of them give a limit of
    // 99.
    const std::size_t k = std::clamp<std::size_t>(den_ph.size(), 1, 7);
    uint64_t max_den = 1;
    for (std::size_t i = 0; i < k; ++i) max_den *= 10;
    std::tie(num, den) = best_rational(f, max_den - 1);
  }
  // Rounding can fill the fraction up to a whole. 2.99 under "# ?/?" has 1/1 as its nearest
  // fraction, so w becomes 3 and the numerator 0.
  if (has_whole && num >= den) {
    w += std::floor(num / den);
    num = std::fmod(num, den);
  }
  // A zero whole part is left empty rather than "0", so the placeholders decide whether it shows.
  const std::string whole = w >= 1 ? decimal::fixed(w, 0).integer : std::string();

  auto any_q = [&](std::span<const std::size_t> ph) {
    return std::any_of(ph.begin(), ph.end(), [&](std::size_t i) { return toks[i].digit == '?'; });
  };
  const bool num_has_zero =
      std::any_of(num_ph.begin(), num_ph.end(), [&](std::size_t i) { return toks[i].digit == '0'; });

  // A zero fraction is hidden unless the numerator has a '0' placeholder. It is replaced by spaces
  // if any placeholder is '?', to keep columns aligned: 3 under "# ?/?" gives "3" and four spaces.
  // The whole part is forced, so plain zero still shows "0".
  if (has_whole && num == 0 && !num_has_zero) {
    fill_int(toks, whole_ph, whole, sec.grouping, true, slots);
    blank_range(toks, blank_start, blank_end, any_q(whole_ph) || any_q(num_ph) || any_q(den_ph), slots);
    Out out = assemble(toks, slots);
    out.all_zero = false;
    return out;
  }
  if (has_whole) {
    // Reached with num == 0 only if the numerator has a '0' placeholder. A final '?' in the whole
    // part then shows 0 instead of a space.
    const bool force = whole.empty() && toks[whole_ph.back()].digit != '#' && num == 0;
    fill_int(toks, whole_ph, whole, sec.grouping, force, slots);
    const bool any_digit = std::any_of(whole_ph.begin(), whole_ph.end(), [&](std::size_t i) {
      const auto& s = slots.slot(i);
      return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
    // With no whole digit on show, the separating literal is blanked too: 0.5 under "# #/#" gives
    // "1/2" with no leading space.
    if (!any_digit) blank_range(toks, blank_start, num_start, any_q(whole_ph) || any_q(num_ph), slots);
  }
  fill_int(toks, num_ph, whole_text(num), false, true, slots);
  slots.slot(bar) = "/";
  if (fixed_den) {
    slots.slot(bar + 1) = whole_text(fixed_d);
  } else {
    std::string dt = whole_text(den);
    const auto zeros = static_cast<std::size_t>(
        std::count_if(den_ph.begin(), den_ph.end(), [&](std::size_t i) { return toks[i].digit == '0'; }));
    if (dt.size() < zeros) dt.insert(0, zeros - dt.size(), '0');
    std::size_t pos = 0;
    for (std::size_t k = 0; k < den_ph.size(); ++k) {
      std::string& s = slots.slot(den_ph[k]);
      if (pos < dt.size()) {
        const bool last = k + 1 == den_ph.size();
        s = last ? dt.substr(pos) : dt.substr(pos, 1);
        pos = last ? dt.size() : pos + 1;
      } else {
        s = unfilled(toks[den_ph[k]].digit);
      }
    }
  }
  Out out = assemble(toks, slots);
  // A fraction does not report all_zero, even when its numerator is 0.
  out.all_zero = false;
  return out;
}

// 100^k for k up to 20, each the double nearest to the exact power.
constexpr std::array<double, 21> kPercentFactor = {1e0,  1e2,  1e4,  1e6,  1e8,  1e10, 1e12, 1e14, 1e16, 1e18, 1e20,
                                                   1e22, 1e24, 1e26, 1e28, 1e30, 1e32, 1e34, 1e36, 1e38, 1e40};

double prepare(const Section& sec, double x) {
  // Each percent sign multiplies by 100, except in scientific sections, where the value is left as
  // it is. The cap keeps the index inside the 21-entry table.
  if (sec.percent > 0 && !sec.exponent) x *= kPercentFactor[static_cast<std::size_t>(std::min(sec.percent, 20))];
  if (sec.scale > 0) {
    const int s = std::min(sec.scale, 110);
    const double divisor = std::pow(1000.0, s);
    // 1000^s overflows a double from s = 103 on, so the division is done in two finite steps. At
    // the cap of 110 these are 1e300 and 1e30.
    x = std::isfinite(divisor) ? x / divisor : x / 1e300 / std::pow(10.0, 3 * s - 300);
  }
  // The percent factor can push a large x to infinity, and the digit routines are given a finite
  // number instead.
  if (!std::isfinite(x)) x = DBL_MAX;
  return x;
}

}  // namespace

Out render_number(const Section& section, double x) {
  // Written as a negated test so that NaN, which fails every comparison, becomes 0 together with
  // negative values.
  if (!(x >= 0)) x = 0;
  x = prepare(section, x);
  if (section.fraction) return render_fraction(section, x);
  if (section.exponent) return render_scientific(section, x);
  return render_plain(section, x);
}

// ---- dates and times ----

namespace {

// Indexed by month - 1, while the weekday table below starts at 0 for Sunday.
constexpr std::array<std::string_view, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                      "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

// Pads with zeros but does not cut: a value longer than width is written in full.
void append_padded(std::string& out, uint64_t v, std::size_t width) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const auto len = static_cast<std::size_t>(r.ptr - buf);
  if (len < width) out.append(width - len, '0');
  out.append(buf, len);
}

void append_count(std::string& out, uint64_t v, uint8_t run) {
  append_padded(out, v, run >= 2 ? std::min<std::size_t>(run, 20) : 1);
}

}  // namespace

std::optional<Out> render_date(const Section& section, double x, DateSystem ds) {
  constexpr int64_t kDay = 86400000;
  const double limit = ds == DateSystem::D1900 ? 2958466.0 : 2957004.0;
  // Checked before the conversion to an integer, which is undefined for NaN, infinity and values
  // out of range.
  if (!std::isfinite(x) || x < 0 || x >= limit) return std::nullopt;

  // A first pass over the tokens is needed because a later token can affect an earlier one: an
  // AM/PM at the end changes how the hour before it is written.
  uint8_t sub_run = 0;
  bool calendar = false;
  bool twelve = false;
  for (const Tok& t : section.tokens) {
    if (t.kind != TokKind::Date) continue;
    switch (t.date.kind) {
      case DateKind::SubSecond: sub_run = std::max(sub_run, t.date.run); break;
      case DateKind::Year:
      case DateKind::Month:
      case DateKind::Day: calendar = true; break;
      case DateKind::AmPm:
      case DateKind::AP: twelve = true; break;
      default: break;
    }
  }
  // The longest sub-second run sets the unit of rounding in milliseconds; without one it is a
  // whole second. Rounding once, before the split into parts, lets carries spread: 59.6 seconds
  // under "mm:ss" gives "01:00".
  const int64_t unit = sub_run == 0 ? 1000 : sub_run == 1 ? 100 : sub_run == 2 ? 10 : 1;
  const double whole = std::floor(x);
  auto day = static_cast<int64_t>(whole);
  int64_t ms =
      static_cast<int64_t>(round_half_away((x - whole) * 86400000.0 / static_cast<double>(unit))) * unit;
  // Rounding can reach midnight: 0.999999 of a day rounds to 86400000 ms, which becomes 0 ms of
  // the next day. The calendar lookup must come after this to get the right date.
  if (ms >= kDay) {
    ++day;
    ms -= kDay;
  }
  const int64_t total = day * kDay + ms;

  quarn_core::date::DateTime dt;
  // Formats with only time parts skip the lookup, so they still work for a day the calendar
  // conversion would refuse.
  if (calendar) {
    const auto got = quarn_core::date::datetime_from_serial(ds, static_cast<double>(day));
    if (!got) return std::nullopt;
    dt = *got;
  }
  const auto hour24 = static_cast<uint64_t>(ms / 3600000);
  const auto minute = static_cast<uint64_t>((ms / 60000) % 60);
  const auto second = static_cast<uint64_t>((ms / 1000) % 60);
  const auto millis = static_cast<uint64_t>(ms % 1000);
  const bool first_half = ms < 43200000;
  uint64_t hour = hour24;
  // On the twelve-hour clock hour 0 shows as 12 and 13 as 1. The AM/PM choice uses ms, so it is
  // not affected by this.
  if (twelve) {
    hour = hour24 % 12;
    if (hour == 0) hour = 12;
  }

  Out out;
  for (const Tok& t : section.tokens) {
    switch (t.kind) {
      case TokKind::FillChar: record_fill(out.fill, t, out.text.size()); break;
      case TokKind::Lit: out.text += t.text; break;
      case TokKind::Date: {
        const uint8_t run = t.date.run;
        switch (t.date.kind) {
          case DateKind::Year: {
            const auto y = static_cast<uint64_t>(dt.year < 0 ? -int64_t{dt.year} : int64_t{dt.year});
            if (run <= 2) {
              append_padded(out.text, y % 100, 2);
            } else {
              append_padded(out.text, y, 4);
            }
            break;
          }
          case DateKind::Month: {
            // The name is looked up before run is examined, so a month outside 1 to 12 falls back
            // to the first entry to keep the index in range.
            const std::string_view name = kMonths[(dt.month >= 1 && dt.month <= 12 ? dt.month : 1) - 1];
            if (run == 1) {
              append_padded(out.text, dt.month, 1);
            } else if (run == 2) {
              append_padded(out.text, dt.month, 2);
            } else if (run == 3) {
              out.text += name.substr(0, 3);
            } else if (run == 5) {
              out.text += name.substr(0, 1);
            } else {
              out.text += name;
            }
            break;
          }
          case DateKind::Day: {
            const std::string_view name = kWeekdays[dt.weekday % 7];
            if (run == 1) {
              append_padded(out.text, dt.day, 1);
            } else if (run == 2) {
              append_padded(out.text, dt.day, 2);
            } else if (run == 3) {
              out.text += name.substr(0, 3);
            } else {
              out.text += name;
            }
            break;
          }
          case DateKind::Hour: append_count(out.text, hour, run); break;
          case DateKind::Minute: append_count(out.text, minute, run); break;
          case DateKind::Second: append_count(out.text, second, run); break;
          // Elapsed parts come from the total since day 0 and do not wrap: 1.5 days shows 36
          // hours. Any remainder is dropped, not rounded.
          case DateKind::ElapsedHours: append_count(out.text, static_cast<uint64_t>(total / 3600000), run); break;
          case DateKind::ElapsedMinutes: append_count(out.text, static_cast<uint64_t>(total / 60000), run); break;
          case DateKind::ElapsedSeconds: append_count(out.text, static_cast<uint64_t>(total / 1000), run); break;
          // Writes its own decimal point and at most three real digits, then zeros: 120 ms gives
          // ".12" for a run of 2 and ".12000" for 5. A run shorter than the longest one in the
          // section is cut, not rounded.
          case DateKind::SubSecond: {
            char ms3[3] = {static_cast<char>('0' + millis / 100), static_cast<char>('0' + (millis / 10) % 10),
                           static_cast<char>('0' + millis % 10)};
            out.text.push_back('.');
            out.text.append(ms3, std::min<std::size_t>(run, 3));
            if (run > 3) out.text.append(run - 3u, '0');
            break;
          }
          case DateKind::AmPm: out.text += first_half ? "AM" : "PM"; break;
          case DateKind::AP: out.text.push_back(first_half ? t.date.a : t.date.p); break;
        }
        break;
      }
      default: out.text += t.literal_text(); break;
    }
  }
  return out;
}

// Each At token receives the full text, so "@ @" repeats it.
Out render_text(const Section& section, std::string_view text) {
  Out out;
  for (const Tok& t : section.tokens) {
    switch (t.kind) {
      case TokKind::FillChar: record_fill(out.fill, t, out.text.size()); break;
      case TokKind::At: out.text += text; break;
      case TokKind::Lit: out.text += t.text; break;
      default: out.text += t.literal_text(); break;
    }
  }
  return out;
}

Out render_general(const Section& section, double x, std::size_t width) {
  Out out;
  for (const Tok& t : section.tokens) {
    switch (t.kind) {
      case TokKind::FillChar: record_fill(out.fill, t, out.text.size()); break;
      case TokKind::General:
        if (auto g = decimal::format_general_fit(x, width)) {
          out.text += *g;
        } else {
          // A number that does not fit is shown as 1 to 11 '#' characters, so a width of 0 still
          // gives one.
          out.text.append(std::clamp<std::size_t>(width, 1, 11), '#');
        }
        break;
      case TokKind::Lit: out.text += t.text; break;
      default: out.text += t.literal_text(); break;
    }
  }
  return out;
}

}  // namespace quarn_numfmt::render
