#pragma once
// Number-format codes: splitting a code into sections, tokenizing each
// section and analysing it once, so that rendering walks a prepared list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "numfmt/format_color.h"

namespace quarn_numfmt::parse {

enum class CondOp : uint8_t { Eq, Ne, Lt, Le, Gt, Ge };

// A bracketed comparison such as "[>=100]"; the bound is always finite.
struct Condition {
  CondOp op = CondOp::Eq;
  double bound = 0;
  // Ne holds for a value unordered against the bound; every other operator fails then.
  bool matches(double v) const;
  friend bool operator==(const Condition&, const Condition&) = default;
};

enum class DateKind : uint8_t {
  Year,
  Month,
  Minute,
  Day,
  Hour,
  Second,
  SubSecond,
  ElapsedHours,
  ElapsedMinutes,
  ElapsedSeconds,
  AmPm,
  AP,
};

// One date or time code: a part with its run length ("yyyy" is Year 4), or
// an AM/PM marker; AP keeps its two letters as written ("a/p").
struct DatePart {
  DateKind kind = DateKind::Year;
  uint8_t run = 0;
  char a = 'A';
  char p = 'P';
  bool eq(const DatePart& o) const;
};

enum class TokKind : uint8_t { Lit, Digit, Point, Comma, Percent, Exp, Slash, Denom, FillChar, At, General, Date };

// A token of a number-format section.
struct Tok {
  TokKind kind = TokKind::Lit;
  char digit = '0';        // Digit: '0', '#' or '?'
  bool upper = true;       // Exp: written "E" rather than "e"
  bool plus = true;        // Exp: written with "+"
  char32_t fill = U' ';    // FillChar
  DatePart date;           // Date
  std::string text;        // Lit: the text; Denom: its digits

  static Tok lit(std::string s) {
    Tok t;
    t.text = std::move(s);
    return t;
  }
  static Tok of(TokKind k) {
    Tok t;
    t.kind = k;
    return t;
  }
  static Tok digit_of(char c) {
    Tok t = of(TokKind::Digit);
    t.digit = c;
    return t;
  }
  static Tok date_of(DatePart d) {
    Tok t = of(TokKind::Date);
    t.date = d;
    return t;
  }

  // What the token shows when it stands as plain text.
  std::string literal_text() const;
  bool eq(const Tok& o) const;
};

enum class SectionKind : uint8_t { Number = 0, Date = 1, Text = 2, General = 3 };

// The result of tokenizing one section, before analysis.
struct Raw {
  std::vector<Tok> tokens;
  std::optional<Condition> condition;
  std::optional<FormatColor> color;
  bool currency = false;
};

// One analysed section. In a Number section no Comma token remains and every
// Point, Exp, Slash and Denom still a token is the accepted one; a Date
// section holds only Lit, FillChar and Date tokens; a Text section Lit,
// FillChar and At; a General section Lit, FillChar and General.
struct Section {
  std::vector<Tok> tokens;
  std::optional<Condition> condition;
  int32_t scale = 0;
  int32_t percent = 0;
  std::optional<FormatColor> color;
  bool grouping = false;
  bool has_at = false;
  bool has_digits = false;
  bool exponent = false;
  bool fraction = false;
  bool currency = false;
  bool has_fill = false;
  // A Date section that shows a duration: elapsed parts, and no calendar
  // part and no half of the day; a negative duration shows its sign.
  bool duration = false;
  SectionKind kind = SectionKind::Number;
};

// Appends text to a directly preceding Lit token or starts a new one.
void push_lit(std::vector<Tok>& tokens, std::string_view text);
Raw tokenize(std::string_view section);
Section analyze(Raw raw);
// At most four sections; text after a fourth ";" is ignored.
std::vector<Section> parse_sections(std::string_view code);
// Whether a code typed by a user reads as a number format: every ASCII
// letter outside quotes, brackets and the characters a backslash, "*" or
// "_" takes is part of a format token (General, E+ and E-, AM/PM and A/P,
// the date and time letters), and every "[" closes. Files keep any code;
// this is for the codes commands are given.
bool well_formed(std::string_view code);

}  // namespace quarn_numfmt::parse
