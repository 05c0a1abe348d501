/*
 * Converts whole numbers to and from Roman numerals, and to and from digit text in radixes 2 to
 * 36. The Roman writer spends a number greedily on a descending token list built from the symbol
 * table, while the reader works from the symbol table alone and so accepts pairs the writer would
 * not produce. Each entry point checks its arguments in turn, returning the first error, and
 * truncates numeric ones before testing their range. No state is kept between calls.
 */
#include "functions/math/roman_base.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cmath>
#include <string_view>
#include <utility>

#include "core/unicode.h"

namespace quarn_functions::math::roman_base {

namespace {

namespace unicode = quarn_core::unicode;
using Err = std::unexpected<CellError>;

struct Symbol {
  char ch;
  uint32_t value;
};
// Ascending order matters: roman_tokens pairs each symbol with the later, larger ones and tells I,
// X, C from V, L, D by even or odd index.
constexpr std::array<Symbol, 7> kSymbols = {{
    {'I', 1},
    {'V', 5},
    {'X', 10},
    {'L', 50},
    {'C', 100},
    {'D', 500},
    {'M', 1000},
}};

// Per form, the largest ratio of a subtractive pair's larger symbol to its
// smaller one: for I, X, C and for V, L, D.
struct FormLimits {
  uint32_t ixc;
  uint32_t vld;
};
// Indexed by form. A limit of 0 admits no pair, so form 0 has no V, L or D before a larger symbol;
// form 1 admits VL (50 / 5 = 10) and form 4 admits IM (ratio 1000).
constexpr std::array<FormLimits, 5> kForms = {{{10, 0}, {10, 20}, {100, 20}, {100, 200}, {1000, 200}}};

constexpr std::size_t kMaxTextChars = 255;

bool is_symbol_value(uint32_t v) {
  return std::any_of(kSymbols.begin(), kSymbols.end(), [v](const Symbol& s) { return s.value == v; });
}

std::optional<uint32_t> symbol_value(char c) {
  const char u = unicode::ascii_upper(c);
  for (const Symbol& s : kSymbols)
    if (s.ch == u) return s.value;
  return std::nullopt;
}

// The value of a digit in radixes up to 36, or none.
std::optional<unsigned> digit_value(char c) {
  if (unicode::is_ascii_digit(c)) return static_cast<unsigned>(c - '0');
  const char u = unicode::ascii_upper(c);
  if (u >= 'A' && u <= 'Z') return static_cast<unsigned>(u - 'A') + 10;
  return std::nullopt;
}

}  // namespace

std::vector<RomanToken> roman_tokens(int form) {
  const FormLimits lim = kForms[static_cast<std::size_t>(std::clamp(form, 0, 4))];
  std::vector<RomanToken> toks;
  for (const Symbol& s : kSymbols) toks.push_back({std::string(1, s.ch), s.value});
  for (std::size_t i = 0; i < kSymbols.size(); ++i) {
    const Symbol& s = kSymbols[i];
    // I, X and C stand at even places of the ascending list.
    const uint32_t limit = i % 2 == 0 ? lim.ixc : lim.vld;
    for (std::size_t j = i + 1; j < kSymbols.size(); ++j) {
      const Symbol& l = kSymbols[j];
      const uint32_t v = l.value - s.value;
      // Pairs worth a single symbol are left out: V before X would be 5, which V already writes.
      if (l.value / s.value <= limit && !is_symbol_value(v)) toks.push_back({std::string{s.ch, l.ch}, v});
    }
  }
  // The greedy loop in roman needs the largest values first. 499 becomes CDXCIX in form 0 (400,
  // 90, 9) but LDVLIV in form 1 (450, 45, 4).
  std::stable_sort(toks.begin(), toks.end(), [](const RomanToken& a, const RomanToken& b) {
    if (a.value != b.value) return a.value > b.value;
    return a.text.size() < b.text.size();
  });
  return toks;
}

util::Outcome roman(std::span<const Arg> args) {
  const util::Num x = util::num(args, 0);
  if (!x) return Err(x.error());
  const double number = std::trunc(*x);
  double form = 0;
  if (args.size() >= 2) {
    const Value f = util::scalar(args[1].value);
    // A logical form is taken before numeric conversion: TRUE means form 0 and FALSE means form 4.
    if (f.is_bool()) {
      form = f.as_bool() ? 0 : 4;
    } else {
      const util::Num n = util::num(args, 1);
      if (!n) return Err(n.error());
      form = std::trunc(*n);
    }
  }
  // The negated comparisons also reject NaN, which must not reach the integer casts below.
  if (!(number >= 0 && number <= 3999) || !(form >= 0 && form <= 4)) return Err(CellError::Value);
  auto rest = static_cast<uint32_t>(number);
  std::string out;
  const std::vector<RomanToken> toks = roman_tokens(static_cast<int>(form));
  for (const RomanToken& t : toks) {
    // The token I, worth 1, guarantees that the rest reaches zero. A number of 0 takes no token
    // and gives empty text.
    while (rest >= t.value) {
      out += t.text;
      rest -= t.value;
    }
  }
  return Value::text(out);
}

util::Outcome arabic(std::span<const Arg> args) {
  const auto t = util::text(args, 0);
  if (!t) return Err(t.error());
  std::string_view s = unicode::trim(*t);
  if (util::longer_than_chars(s, kMaxTextChars)) return Err(CellError::Value);
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  std::vector<uint32_t> vals;
  vals.reserve(s.size());
  for (char c : s) {
    const auto v = symbol_value(c);
    if (!v) return Err(CellError::Value);
    vals.push_back(*v);
  }
  double total = 0;
  for (std::size_t i = 0; i < vals.size(); ++i) {
    const double v = vals[i];
    // Only the next symbol decides the sign, so IC is 99 and IIX is 1 - 1 + 10 = 10. Text without
    // symbols totals 0.
    if (i + 1 < vals.size() && vals[i] < vals[i + 1])
      total -= v;
    else
      total += v;
  }
  return Value::number(negative ? -total : total);
}

util::Outcome base(std::span<const Arg> args) {
  const util::Num x = util::num(args, 0);
  if (!x) return Err(x.error());
  const util::Num r = util::num(args, 1);
  if (!r) return Err(r.error());
  const util::Num len = util::opt_num(args, 2, 0);
  if (!len) return Err(len.error());
  const double number = std::trunc(*x);
  const double radix = std::trunc(*r);
  const double min_len = std::trunc(*len);
  if (!(number >= 0 && number < util::kTwo53) || !(radix >= 2 && radix <= 36) || !(min_len >= 0 && min_len <= 255))
    return Err(CellError::Num);
  auto n = static_cast<uint64_t>(number);
  const auto rad = static_cast<uint64_t>(radix);
  std::string digits;
  // Digits come out lowest first, and the body runs once even for 0 so that it yields one digit.
  do {
    const auto d = static_cast<char>(n % rad);
    digits.push_back(d < 10 ? static_cast<char>('0' + d) : static_cast<char>('A' + (d - 10)));
    n /= rad;
  } while (n != 0);
  const auto width = static_cast<std::size_t>(min_len);
  // Zeros appended here lead after the reversal: 7 in radix 2 at length 5 goes from 111 to 11100
  // to 00111.
  if (digits.size() < width) digits.append(width - digits.size(), '0');
  std::reverse(digits.begin(), digits.end());
  return Value::text(digits);
}

util::Outcome decimal(std::span<const Arg> args) {
  const auto t = util::text(args, 0);
  if (!t) return Err(t.error());
  const util::Num r = util::num(args, 1);
  if (!r) return Err(r.error());
  const double radix = std::trunc(*r);
  if (!(radix >= 2 && radix <= 36)) return Err(CellError::Num);
  // The length is measured before trimming, unlike in arabic, so surrounding blanks count here.
  if (util::longer_than_chars(*t, kMaxTextChars)) return Err(CellError::Num);
  const std::string_view s = unicode::trim(*t);
  double value = 0;
  for (char c : s) {
    const auto d = digit_value(c);
    if (!d || static_cast<double>(*d) >= radix) return Err(CellError::Num);
    // FF in radix 16 goes 15, then 15 * 16 + 15 = 255. Empty text stays 0, and a minus sign is
    // refused as a non-digit.
    value = value * radix + static_cast<double>(*d);
    if (value >= util::kTwo53) return Err(CellError::Num);
  }
  return Value::number(value);
}

}  // namespace quarn_functions::math::roman_base
