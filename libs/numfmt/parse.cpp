/*
 * Turns the text of a number-format code into prepared sections and separately checks whether
 * typed code is acceptable. parse_sections cuts the code at its semicolons; each piece goes
 * through tokenize, which records tokens, colour, condition and a currency mark in a Raw, and then
 * analyze, which picks the section's kind and rewrites its tokens for that kind. Tokenizing takes
 * each character at face value, and the rewrite passes settle what depends on neighbours: month or
 * minute, grouping or scaling comma, fraction bar or plain slash. Bad input is not reported on
 * this path: what has no meaning becomes literal text or is dropped. Only well_formed refuses a
 * code, and it works on the raw text without building tokens.
 */
#include "numfmt/parse.h"

#include <algorithm>
#include <utility>

#include "core/numtext.h"
#include "core/unicode.h"

namespace quarn_numfmt::parse {

namespace uni = quarn_core::unicode;

bool Condition::matches(double v) const {
  switch (op) {
    case CondOp::Eq: return v == bound;
    case CondOp::Ne: return !(v == bound);
    case CondOp::Lt: return v < bound;
    case CondOp::Le: return v <= bound;
    case CondOp::Gt: return v > bound;
    case CondOp::Ge: return v >= bound;
  }
  return false;
}

// Compares only what the kind uses. Run length is ignored for both half-day markers, and the
// letters matter only for AP, so "A/P" and "a/p" differ while "AM/PM" equals "am/pm".
bool DatePart::eq(const DatePart& o) const {
  if (kind != o.kind) return false;
  if (kind == DateKind::AmPm) return true;
  if (kind == DateKind::AP) return a == o.a && p == o.p;
  return run == o.run;
}

// Gives back the characters a token was read from, for the rewrite passes that demote it to plain
// text. FillChar, At, General and Date yield an empty string, which push_lit ignores, so a token
// of those kinds passed through here and push_lit disappears from the section.
std::string Tok::literal_text() const {
  switch (kind) {
    case TokKind::Lit:
    case TokKind::Denom: return text;
    case TokKind::Digit: return std::string(1, digit);
    case TokKind::Point: return ".";
    case TokKind::Comma: return ",";
    case TokKind::Percent: return "%";
    case TokKind::Exp: return std::string(upper ? "E" : "e") + (plus ? "+" : "-");
    case TokKind::Slash: return "/";
    case TokKind::FillChar:
    case TokKind::At:
    case TokKind::General:
    case TokKind::Date: return {};
  }
  return {};
}

// Looks only at the fields that belong to the kind. The rest hold defaults and say nothing, and
// kinds without data of their own, such as Point or At, are equal as soon as the kinds match.
bool Tok::eq(const Tok& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case TokKind::Lit:
    case TokKind::Denom: return text == o.text;
    case TokKind::Digit: return digit == o.digit;
    case TokKind::Exp: return upper == o.upper && plus == o.plus;
    case TokKind::FillChar: return fill == o.fill;
    case TokKind::Date: return date.eq(o.date);
    default: return true;
  }
}

void push_lit(std::vector<Tok>& tokens, std::string_view text) {
  // Empty text must not create a token: callers pass the result of literal_text or an empty quoted
  // string without checking it first.
  if (text.empty()) return;
  if (!tokens.empty() && tokens.back().kind == TokKind::Lit) {
    tokens.back().text.append(text);
  } else {
    tokens.push_back(Tok::lit(std::string(text)));
  }
}

namespace {

// Takes a decoded Unicode code point, not a byte. Apart from the dollar sign the listed characters
// take several bytes in UTF-8, so callers decode first.
bool is_currency_sign(char32_t c) {
  switch (c) {
    case 0x24: case 0xA2: case 0xA3: case 0xA5: case 0xE3F: case 0x20A9:
    case 0x20AA: case 0x20AB: case 0x20AC: case 0x20B9: case 0x20BD: return true;
    default: return false;
  }
}

bool has_currency_sign(std::string_view s) {
  // The loop has no increment because decode moves i past the character it reads.
  for (std::size_t i = 0; i < s.size();) {
    if (is_currency_sign(uni::decode(s, i))) return true;
  }
  return false;
}

constexpr char lower(char c) { return uni::ascii_lower(c); }

// An optional sign, then an unsigned decimal number; overflow is refused.
std::optional<double> read_bound(std::string_view s) {
  const bool negative = s.starts_with('-');
  // The sign is removed here since the bound is parsed as an unsigned number: "-2.5" is read as
  // 2.5 and then negated. If the rest does not parse, the result is empty and the caller sets no
  // condition.
  if (negative || s.starts_with('+')) s.remove_prefix(1);
  const auto v = quarn_core::numtext::parse_decimal(s);
  if (!v) return std::nullopt;
  return negative ? -*v : *v;
}

// Scans one section from left to right and collects the result in raw. Tokens keep the order of
// the text, whereas colour, condition and currency are facts about the whole section; a later
// colour or condition replaces an earlier one.
struct Tokenizer {
  std::string_view s;
  Raw raw;

  // Adds one character as literal text, encoded again as UTF-8, and notes a currency sign.
  // Neighbouring characters join into one Lit token through push_lit.
  void lit_char(char32_t c) {
    std::string buf;
    uni::append_utf8(buf, c);
    push_lit(raw.tokens, buf);
    if (is_currency_sign(c)) raw.currency = true;
  }

  // Interprets the text between "[" and "]", trying colour name, colour index, comparison,
  // currency and elapsed time in that order. Matching uses a trimmed, lower-case copy, so "[ Red
  // ]" works, but currency text comes from the original content to keep its case. Content that
  // fits none of these leaves no trace in the section.
  void bracket(std::string_view content) {
    const std::string t = uni::ascii_lower(uni::trim(content));
    static constexpr std::pair<std::string_view, FormatColor::Kind> kNamed[] = {
        {"black", FormatColor::Kind::Black}, {"blue", FormatColor::Kind::Blue},
        {"cyan", FormatColor::Kind::Cyan},   {"green", FormatColor::Kind::Green},
        {"magenta", FormatColor::Kind::Magenta}, {"red", FormatColor::Kind::Red},
        {"white", FormatColor::Kind::White}, {"yellow", FormatColor::Kind::Yellow},
    };
    for (const auto& [name, kind] : kNamed) {
      if (t == name) {
        raw.color = FormatColor(kind);
        return;
      }
    }
    // Accepts "color" with an index from 1 to 56, with optional spaces and plus sign: "[Color 12]"
    // gives index 12. Zero, 57 or a non-digit falls through, and as no later form starts with "c",
    // the bracket is then ignored.
    if (t.starts_with("color")) {
      std::string_view rest = uni::trim(std::string_view(t).substr(5));
      if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
      if (!rest.empty()) {
        unsigned value = 0;
        bool ok = true;
        for (char c : rest) {
          if (!uni::is_ascii_digit(c)) {
            ok = false;
            break;
          }
          value = value * 10 + static_cast<unsigned>(c - '0');
          // Stopping above 255 keeps a long digit string from overflowing value: "99999" ends at
          // its third digit, when value reaches 999.
          if (value > 255) {
            ok = false;
            break;
          }
        }
        if (ok && value >= 1 && value <= 56) {
          raw.color = FormatColor::indexed(static_cast<uint8_t>(value));
          return;
        }
      }
    }
    if (!t.empty() && (t[0] == '<' || t[0] == '=' || t[0] == '>')) {
      const std::string_view tv(t);
      CondOp op;
      // Two-character operators are tested first. Otherwise "<=5" would be taken as "<" with the
      // bound text "=5". With "[>=100]", len stays 2 and the bound is read from "100".
      std::size_t len = 2;
      if (tv.starts_with("<=")) {
        op = CondOp::Le;
      } else if (tv.starts_with(">=")) {
        op = CondOp::Ge;
      } else if (tv.starts_with("<>")) {
        op = CondOp::Ne;
      } else {
        len = 1;
        op = t[0] == '<' ? CondOp::Lt : t[0] == '=' ? CondOp::Eq : CondOp::Gt;
      }
      const auto bound = read_bound(uni::trim(tv.substr(len)));
      if (bound) raw.condition = Condition{op, *bound};
      // Returns even when the bound did not parse; the section then simply has no condition from
      // this bracket.
      return;
    }
    if (!content.empty() && content.front() == '$') {
      std::string_view text = content.substr(1);
      // Keeps what stands between "$" and the first "-": "[$USD-409]" shows "USD", and without a
      // "-" the whole text is used. "[$-409]" has nothing before the "-", so it adds no text and
      // does not mark the section as currency.
      text = text.substr(0, text.find('-'));
      if (!text.empty()) {
        push_lit(raw.tokens, uni::to_valid_utf8(text));
        raw.currency = true;
      }
      return;
    }
    // Elapsed time needs one letter repeated: "[hh]" is ElapsedHours with run 2, while "[hm]" is
    // ignored. The run is capped at 255 because it is stored in a uint8_t.
    if (!t.empty() && (t[0] == 'h' || t[0] == 'm' || t[0] == 's') && t.find_first_not_of(t[0]) == std::string::npos) {
      const DateKind kind = t[0] == 'h' ? DateKind::ElapsedHours : t[0] == 'm' ? DateKind::ElapsedMinutes : DateKind::ElapsedSeconds;
      raw.tokens.push_back(Tok::date_of(DatePart{kind, static_cast<uint8_t>(std::min<std::size_t>(t.size(), 255)), 'A', 'P'}));
    }
  }

  // A run of the letter at i, ASCII case ignored.
  std::size_t run_at(std::size_t i, char letter) const {
    std::size_t j = i;
    while (j < s.size() && lower(s[j]) == letter) ++j;
    return j - i;
  }

  // Consumes the whole run of a letter and adds one date token. The length becomes the run unless
  // fixed_run is given, as for "e", where "e" and "ee" both mean a four-digit Year.
  void date_run(std::size_t& i, DateKind kind, char letter, std::optional<uint8_t> fixed_run = std::nullopt) {
    const std::size_t len = run_at(i, letter);
    i += len;
    const auto run = fixed_run ? *fixed_run : static_cast<uint8_t>(std::min<std::size_t>(len, 255));
    raw.tokens.push_back(Tok::date_of(DatePart{kind, run, 'A', 'P'}));
  }

  // Each step takes at least one character and moves i past it. A case that ends in continue has
  // dealt with its character; break leads on to the letter checks below and finally to literal
  // text.
  void run() {
    const std::size_t n = s.size();
    // Found once, so that an unclosed "[" is recognised without searching the rest again. Such a
    // "[" ends up as a literal character.
    const std::size_t last_close = s.rfind(']');
    // Reads as a null character past the end, which matches none of the look-ahead tests, so those
    // need no bounds check.
    auto at = [&](std::size_t k) -> char { return k < n ? s[k] : '\0'; };
    auto& toks = raw.tokens;
    std::size_t i = 0;
    while (i < n) {
      const char c = s[i];
      switch (c) {
        case '0':
        case '#':
        case '?':
          toks.push_back(Tok::digit_of(c));
          ++i;
          continue;
        case '.':
          toks.push_back(Tok::of(TokKind::Point));
          ++i;
          continue;
        case ',':
          toks.push_back(Tok::of(TokKind::Comma));
          ++i;
          continue;
        case '%':
          toks.push_back(Tok::of(TokKind::Percent));
          ++i;
          continue;
        case '/': {
          toks.push_back(Tok::of(TokKind::Slash));
          ++i;
          // Digits directly after a slash form a fixed denominator when the first is not zero:
          // "?/16" gives Slash and Denom "16", whereas "?/0" gives Slash and a Digit placeholder.
          // Whether the slash is a fraction bar is settled in rewrite_number.
          if (at(i) >= '1' && at(i) <= '9') {
            std::size_t j = i;
            while (j < n && uni::is_ascii_digit(s[j])) ++j;
            Tok d = Tok::of(TokKind::Denom);
            d.text = std::string(s.substr(i, j - i));
            toks.push_back(std::move(d));
            i = j;
          }
          continue;
        }
        case '*': {
          ++i;
          // The character after "*" is taken whole, whatever it is, so "*0" fills with zeros and
          // adds no digit. A "*" at the very end adds nothing.
          if (i < n) {
            Tok f = Tok::of(TokKind::FillChar);
            f.fill = uni::decode(s, i);
            toks.push_back(f);
          }
          continue;
        }
        case '@':
          toks.push_back(Tok::of(TokKind::At));
          ++i;
          continue;
        case '\\':
          ++i;
          if (i < n) lit_char(uni::decode(s, i));
          continue;
        case '_':
          ++i;
          // The character after "_" is consumed and stands for one space of output; its actual
          // width is not kept.
          if (i < n) {
            uni::decode(s, i);
            push_lit(toks, " ");
          }
          continue;
        case '"': {
          const std::size_t close = s.find('"', i + 1);
          // Without a closing quote, the rest of the section is the quoted text.
          const std::size_t end = close == std::string_view::npos ? n : close;
          const std::string_view quoted = s.substr(i + 1, end - i - 1);
          push_lit(toks, uni::to_valid_utf8(quoted));
          if (has_currency_sign(quoted)) raw.currency = true;
          i = close == std::string_view::npos ? n : close + 1;
          continue;
        }
        case '[':
          if (last_close != std::string_view::npos && last_close > i) {
            const std::size_t close = s.find(']', i + 1);
            bracket(s.substr(i + 1, close - i - 1));
            i = close + 1;
            continue;
          }
          break;
        default: break;
      }
      const char lc = lower(c);
      // Must come before the date letters, or the "E" of "0.0E+00" would start a Year. An "e" with
      // no sign after it is left for that later switch.
      if (lc == 'e' && (at(i + 1) == '+' || at(i + 1) == '-')) {
        Tok e = Tok::of(TokKind::Exp);
        e.upper = c == 'E';
        e.plus = at(i + 1) == '+';
        toks.push_back(e);
        i += 2;
        continue;
      }
      if (lc == 'a') {
        // AP keeps both letters in the case they were typed. An "a" that starts neither marker
        // becomes literal text.
        if (at(i + 1) == '/' && lower(at(i + 2)) == 'p') {
          toks.push_back(Tok::date_of(DatePart{DateKind::AP, 0, c, at(i + 2)}));
          i += 3;
          continue;
        }
        if (uni::eq_ignore_ascii_case(s.substr(i + 1, 4), "M/PM")) {
          toks.push_back(Tok::date_of(DatePart{DateKind::AmPm, 0, 'A', 'P'}));
          i += 5;
          continue;
        }
      }
      // Must also precede the date letters: read one by one, the letters of "General" would give a
      // Year for each "e".
      if (lc == 'g' && uni::eq_ignore_ascii_case(s.substr(i + 1, 6), "eneral")) {
        toks.push_back(Tok::of(TokKind::General));
        i += 7;
        continue;
      }
      switch (lc) {
        case 'y': date_run(i, DateKind::Year, 'y'); continue;
        case 'm': date_run(i, DateKind::Month, 'm'); continue;
        case 'd': date_run(i, DateKind::Day, 'd'); continue;
        case 'h': date_run(i, DateKind::Hour, 'h'); continue;
        case 's': date_run(i, DateKind::Second, 's'); continue;
        case 'e': date_run(i, DateKind::Year, 'e', uint8_t{4}); continue;
        default: break;
      }
      lit_char(uni::decode(s, i));
    }
  }
};

bool is_date_tok(const Tok& t, DateKind k) { return t.kind == TokKind::Date && t.date.kind == k; }

// Prepares a Date section in three steps whose order matters: ambiguous months become minutes,
// plain parts beside an elapsed part of the same unit become elapsed, and the tokens are rebuilt
// with the rest as literal text. The second step can only match Minute parts after the first has
// named them.
void rewrite_date(Section& sec) {
  auto& toks = sec.tokens;
  // Minutes: "m" and "mm" after hours, before seconds, or after seconds
  // when no day or year follows ("s:m" reads minutes, "ss m/d" a month).
  const auto seconds = [](DateKind k) { return k == DateKind::Second || k == DateKind::ElapsedSeconds; };
  for (std::size_t i = 0; i < toks.size(); ++i) {
    Tok& t = toks[i];
    // Three or more letters are always a month, so "h mmm" keeps its month. For the shorter runs
    // only the nearest Date token on each side counts; separators such as ":" are skipped.
    if (!is_date_tok(t, DateKind::Month) || t.date.run > 2) continue;
    const Tok* before = nullptr;
    for (std::size_t j = i; j-- > 0;) {
      if (toks[j].kind == TokKind::Date) {
        before = &toks[j];
        break;
      }
    }
    const Tok* after = nullptr;
    for (std::size_t j = i + 1; j < toks.size() && after == nullptr; ++j)
      if (toks[j].kind == TokKind::Date) after = &toks[j];
    bool minute = before && (before->date.kind == DateKind::Hour || before->date.kind == DateKind::ElapsedHours);
    if (!minute) minute = after && seconds(after->date.kind);
    if (!minute && before && seconds(before->date.kind))
      minute = !after || (after->date.kind != DateKind::Day && after->date.kind != DateKind::Year);
    if (minute) t.date.kind = DateKind::Minute;
  }
  // Beside an elapsed part, a plain part of the same unit counts the whole
  // duration too: "[h] h" shows the total hours twice.
  bool hours = false, minutes = false, secs = false, dated = false;
  for (const Tok& t : toks) {
    if (t.kind != TokKind::Date) continue;
    switch (t.date.kind) {
      case DateKind::ElapsedHours: hours = true; break;
      case DateKind::ElapsedMinutes: minutes = true; break;
      case DateKind::ElapsedSeconds: secs = true; break;
      case DateKind::Year:
      case DateKind::Month:
      case DateKind::Day:
      case DateKind::AmPm:
      case DateKind::AP: dated = true; break;
      default: break;
    }
  }
  for (Tok& t : toks) {
    if (t.kind != TokKind::Date) continue;
    if (hours && t.date.kind == DateKind::Hour) t.date.kind = DateKind::ElapsedHours;
    if (minutes && t.date.kind == DateKind::Minute) t.date.kind = DateKind::ElapsedMinutes;
    if (secs && t.date.kind == DateKind::Second) t.date.kind = DateKind::ElapsedSeconds;
  }
  sec.duration = (hours || minutes || secs) && !dated;
  std::vector<Tok> out;
  out.reserve(toks.size());
  for (std::size_t i = 0; i < toks.size(); ++i) {
    Tok& t = toks[i];
    if (t.kind == TokKind::Point) {
      // A point followed by zeros is a fraction of a second: "ss.00" gives SubSecond with run 2.
      // Counting stops at the first other token, so "ss.0#" has run 1 and a literal "#". A point
      // with no zero after it stays a plain ".".
      std::size_t j = i + 1;
      while (j < toks.size() && toks[j].kind == TokKind::Digit && toks[j].digit == '0') ++j;
      if (j > i + 1) {
        const auto run = static_cast<uint8_t>(std::min<std::size_t>(j - i - 1, 255));
        out.push_back(Tok::date_of(DatePart{DateKind::SubSecond, run, 'A', 'P'}));
        // Steps to the last zero consumed; the loop's own increment moves beyond it.
        i = j - 1;
      } else {
        push_lit(out, ".");
      }
    } else if (t.kind == TokKind::FillChar || t.kind == TokKind::Date) {
      out.push_back(std::move(t));
    } else {
      push_lit(out, t.literal_text());
    }
  }
  toks = std::move(out);
}

// Used for Text and General sections: tokens of the kept kind and fill characters survive, the
// others become the text they were typed as. In a General section a "0" is therefore shown as the
// character "0".
void rewrite_kept(Section& sec, TokKind keep) {
  std::vector<Tok> out;
  out.reserve(sec.tokens.size());
  for (Tok& t : sec.tokens) {
    if (t.kind == TokKind::FillChar || t.kind == keep) {
      out.push_back(std::move(t));
    } else {
      push_lit(out, t.literal_text());
    }
  }
  sec.tokens = std::move(out);
}

// Replaces a token in place, unlike push_lit, and may leave an empty Lit. That keeps the token
// count and positions fixed, on which digit_follows and bar_pos rely.
void to_lit(Tok& t, std::string text) { t = Tok::lit(std::move(text)); }

// Decides for each Point, Comma, Exp, Slash and Denom whether it acts or is mere text. Two scans
// first gather what lies ahead, then one pass from left to right applies the rules with flags for
// what has already been seen.
void rewrite_number(Section& sec) {
  auto& toks = sec.tokens;
  const std::size_t n = toks.size();
  // digit_follows[i]: a Digit comes right after position i, possibly
  // across a run of commas.
  std::vector<bool> digit_follows(n, false);
  {
    bool next_is_digit = false;
    // Runs backwards so each position knows what follows it. Commas leave the flag as it was: in
    // "#,,0" both commas count as followed by a digit.
    for (std::size_t i = n; i-- > 0;) {
      digit_follows[i] = next_is_digit;
      if (toks[i].kind == TokKind::Digit) {
        next_is_digit = true;
      } else if (toks[i].kind != TokKind::Comma) {
        next_is_digit = false;
      }
    }
  }
  bool exp_after_first_digit = false;
  {
    bool seen = false;
    for (const Tok& t : toks) {
      if (t.kind == TokKind::Digit) seen = true;
      if (seen && t.kind == TokKind::Exp) {
        exp_after_first_digit = true;
        break;
      }
    }
  }
  bool digit_seen = false, point = false, exponent = false, bar = false;
  std::size_t bar_pos = n;
  for (std::size_t i = 0; i < n; ++i) {
    Tok& t = toks[i];
    switch (t.kind) {
      case TokKind::Digit: digit_seen = true; break;
      case TokKind::Point:
        // Only the first point before any exponent is the decimal point; later ones are shown as
        // text.
        if (point || exponent) {
          to_lit(t, ".");
        } else {
          point = true;
        }
        break;
      case TokKind::Comma:
        // A comma between integer digits turns on grouping, and one after the last digit of a run
        // adds to the scale. "#,##0,," gives grouping from its first comma and a scale of 2 from
        // the last two. Before the first digit, as in ",0", or between decimals, as in "0.0,0", it
        // is literal. If an exponent follows the first digit, a comma that does not group is
        // dropped without scaling.
        if (digit_seen && digit_follows[i] && !point && !exponent) {
          sec.grouping = true;
          to_lit(t, "");
        } else if (exp_after_first_digit && digit_seen) {
          to_lit(t, "");
        } else if (!digit_seen || digit_follows[i]) {
          to_lit(t, ",");
        } else {
          if (sec.scale < INT32_MAX) ++sec.scale;
          to_lit(t, "");
        }
        break;
      case TokKind::Percent:
        if (sec.percent < INT32_MAX) ++sec.percent;
        break;
      case TokKind::Exp:
        // An exponent needs a digit before it and only the first one counts; "E+0" alone shows its
        // "E+" as text.
        if (!exponent && digit_seen) {
          exponent = true;
          sec.exponent = true;
        } else {
          to_lit(t, t.literal_text());
        }
        break;
      case TokKind::Slash: {
        bool denominator = false;
        if (i + 1 < n && toks[i + 1].kind == TokKind::Denom) {
          denominator = true;
        } else {
          // With no fixed denominator, the first token after the slash that is not literal must be
          // a digit placeholder, so "?/ ?" is still a fraction.
          for (std::size_t j = i + 1; j < n; ++j) {
            if (toks[j].kind != TokKind::Lit) {
              denominator = toks[j].kind == TokKind::Digit;
              break;
            }
          }
        }
        bool exp_after = false;
        for (std::size_t j = i + 1; j < n; ++j) {
          if (toks[j].kind == TokKind::Exp) {
            exp_after = true;
            break;
          }
        }
        // A slash is the fraction bar only with a digit before it, a denominator after it, and no
        // decimal point, earlier bar or exponent on either side. In "0/0/0" the first slash is the
        // bar and the second is text.
        if (!exponent && digit_seen && denominator && !point && !bar && !exp_after) {
          bar = true;
          bar_pos = i;
          sec.fraction = true;
          point = false;
        } else {
          to_lit(t, "/");
        }
        break;
      }
      case TokKind::Denom:
        // A fixed denominator counts only directly after the accepted bar. In "0/8/4" the "8" is
        // kept as Denom, while the "4" becomes text along with its slash.
        if (!(bar && i > 0 && i - 1 == bar_pos)) to_lit(t, t.text);
        break;
      default: break;
    }
  }
  // A point after the bar was accepted in the pass above, since only earlier points block a
  // fraction. Here it becomes text, so a fraction section has no decimal point.
  if (sec.fraction) {
    for (Tok& t : toks) {
      if (t.kind == TokKind::Point) to_lit(t, ".");
    }
  }
}

}  // namespace

Raw tokenize(std::string_view section) {
  Tokenizer t{section, {}};
  t.run();
  // A member is not moved implicitly on return, so without the move the token list would be
  // copied.
  return std::move(t.raw);
}

// Chooses the kind by precedence: a Date token wins over General, General over digits, and digits
// over "@". A section with none of them, such as one of quoted text only, is a Number section
// without digits.
Section analyze(Raw raw) {
  Section sec;
  sec.tokens = std::move(raw.tokens);
  sec.condition = raw.condition;
  sec.color = raw.color;
  sec.currency = raw.currency;
  bool any_date = false, any_general = false, any_at = false;
  // The flags are taken before rewriting and describe the section as typed: "yyyy 0" keeps
  // has_digits although its "0" becomes literal text.
  for (const Tok& t : sec.tokens) {
    switch (t.kind) {
      case TokKind::Date: any_date = true; break;
      case TokKind::General: any_general = true; break;
      case TokKind::Digit: sec.has_digits = true; break;
      case TokKind::At: any_at = true; break;
      case TokKind::FillChar: sec.has_fill = true; break;
      default: break;
    }
  }
  sec.has_at = any_at;
  if (any_date) {
    sec.kind = SectionKind::Date;
  } else if (any_general) {
    sec.kind = SectionKind::General;
  } else if (sec.has_digits) {
    sec.kind = SectionKind::Number;
  } else if (any_at) {
    sec.kind = SectionKind::Text;
  } else {
    sec.kind = SectionKind::Number;
  }
  switch (sec.kind) {
    case SectionKind::Text: rewrite_kept(sec, TokKind::At); break;
    case SectionKind::General: rewrite_kept(sec, TokKind::General); break;
    case SectionKind::Date: rewrite_date(sec); break;
    case SectionKind::Number: rewrite_number(sec); break;
  }
  return sec;
}

// Splits at semicolons outside quotes, brackets and characters taken by "*", "\" or "_", the same
// spans the tokenizer treats as units. An empty code gives one empty section, and "0;" gives two,
// the second empty.
std::vector<Section> parse_sections(std::string_view code) {
  std::vector<std::string_view> texts;
  const std::size_t n = code.size();
  std::size_t start = 0;
  bool quoted = false;
  bool stopped = false;
  // The last "]" of the code: a "[" before it always finds its "]".
  const std::size_t last_close = code.rfind(']');
  for (std::size_t i = 0; i < n;) {
    const char c = code[i];
    if (c == '"') {
      quoted = !quoted;
      ++i;
      continue;
    }
    if (quoted) {
      ++i;
      continue;
    }
    if (c == '*' || c == '\\' || c == '_') {
      // The next byte is copied uninterpreted; bytes of a multi-byte
      // character are never ASCII, so copying only its first byte is enough.
      i += 2;
      continue;
    }
    if (c == '[' && last_close != std::string_view::npos && last_close > i) {
      i = code.find(']', i + 1) + 1;
      continue;
    }
    if (c == ';') {
      // With three sections stored, this semicolon closes the fourth: "a;b;c;d;e" keeps a to d.
      // The stopped flag then prevents the remainder from being added as a fifth.
      if (texts.size() == 3) {
        texts.push_back(code.substr(start, i - start));
        stopped = true;
        break;
      }
      texts.push_back(code.substr(start, i - start));
      start = i + 1;
    }
    ++i;
  }
  if (!stopped) texts.push_back(code.substr(std::min(start, n)));
  std::vector<Section> out;
  out.reserve(texts.size());
  for (std::string_view t : texts) out.push_back(analyze(tokenize(t)));
  return out;
}

// Walks the code by the same kinds of span but is stricter than the tokenizer: "0 USD" fails at
// its "U", while the same letters in quotes pass. Bracket contents are not examined, and an empty
// code is accepted.
bool well_formed(std::string_view code) {
  const std::size_t n = code.size();
  const auto starts = [&](std::size_t i, std::string_view word) {
    return i + word.size() <= n && uni::eq_ignore_ascii_case(code.substr(i, word.size()), word);
  };
  for (std::size_t i = 0; i < n;) {
    const char c = code[i];
    if (c == '"') {
      const std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) return true;  // the rest is quoted text
      i = close + 1;
    } else if (c == '\\' || c == '*' || c == '_') {
      ++i;
      if (i < n) uni::decode(code, i);
    } else if (c == '[') {
      const std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      i = close + 1;
    } else if (!uni::is_ascii_alpha(c)) {
      ++i;
    } else if (starts(i, "General")) {
      i += 7;
    } else if (starts(i, "AM/PM")) {
      i += 5;
    } else if (starts(i, "A/P")) {
      i += 3;
    } else if ((c == 'E' || c == 'e') && i + 1 < n && (code[i + 1] == '+' || code[i + 1] == '-')) {
      i += 2;
    } else {
      // Years, months and minutes, days, hours, seconds; the era and its
      // year (g, e), the Buddhist year (b) and the weekday (aaa).
      switch (lower(c)) {
        case 'y': case 'm': case 'd': case 'h': case 's': case 'e': case 'g': case 'b': case 'a': ++i; break;
        default: return false;
      }
    }
  }
  return true;
}

}  // namespace quarn_numfmt::parse
