/*
 * Parses a format code into a shared, read-only record of sections and answers questions about it.
 * parse settles which sections serve numbers and which one serves text; select then picks among
 * the numeric ones by sign or by condition. date_shape builds on select and so depends on the
 * value, while kind and is_date look at the code alone.
 */
#include "numfmt/number_format.h"

#include "core/unicode.h"

namespace quarn_numfmt {

namespace uni = quarn_core::unicode;
using parse::DateKind;
using parse::Section;
using parse::SectionKind;
using parse::TokKind;

namespace {

const std::shared_ptr<const NumberFormat::Inner>& general_inner() {
  static const auto inner = std::make_shared<const NumberFormat::Inner>();
  return inner;
}

bool contains_date(const Section& s, auto pred) {
  for (const auto& t : s.tokens) {
    if (t.kind == TokKind::Date && pred(t.date.kind)) return true;
  }
  return false;
}

bool is_calendar(DateKind k) { return k == DateKind::Year || k == DateKind::Month || k == DateKind::Day; }
bool is_elapsed(DateKind k) {
  return k == DateKind::ElapsedHours || k == DateKind::ElapsedMinutes || k == DateKind::ElapsedSeconds;
}

}  // namespace

NumberFormat::NumberFormat() : inner_(general_inner()) {}

NumberFormat NumberFormat::parse(std::string_view code) {
  const std::string_view trimmed = uni::trim(code);
  // These codes leave the record in its General state but keep their text as given. The length is
  // that of the untrimmed code, so outer spaces count towards the 256.
  if (trimmed.empty() || uni::eq_ignore_ascii_case(trimmed, "General") || trimmed == "checkbox" ||
      uni::length(code) >= 256) {
    auto inner = std::make_shared<Inner>();
    inner->code = std::string(code);
    return NumberFormat(std::move(inner));
  }
  auto inner = std::make_shared<Inner>();
  inner->is_general = false;
  inner->code = std::string(code);
  inner->sections = parse::parse_sections(code);
  const std::size_t s = inner->sections.size();
  // A fourth section is for text whatever its kind. With fewer, the last one counts as text only
  // if its kind says so: "0;@" gives one numeric section and text index 1.
  if (s == 4) {
    inner->has_text_section = true;
    inner->text_index = 3;
    inner->numeric_count = 3;
  } else if (s > 0) {
    inner->has_text_section = inner->sections.back().kind == SectionKind::Text;
    inner->text_index = s - 1;
    inner->numeric_count = inner->has_text_section ? s - 1 : s;
  }
  return NumberFormat(std::move(inner));
}

const Section* NumberFormat::text_section() const {
  if (!inner_->has_text_section || inner_->text_index >= inner_->sections.size()) return nullptr;
  return &inner_->sections[inner_->text_index];
}

// None means that no numeric section takes the value, which format_number answers with General
// text.
std::optional<NumberFormat::Selection> NumberFormat::select(double v) const {
  const std::size_t n = inner_->numeric_count;
  if (n == 0) return std::nullopt;
  const auto& secs = inner_->sections;
  const auto& c0 = secs[0].condition;
  if (n == 1) {
    if (!c0 || c0->matches(v)) return Selection{&secs[0], true};
    return std::nullopt;
  }
  const auto& c1 = secs[1].condition;
  if (!c0 && !c1) {
    // The section for negatives replaces the minus with its own marks, hence false.
    if (v < 0) return Selection{&secs[1], false};
    if (v == 0 && n == 3) return Selection{&secs[2], true};
    return Selection{&secs[0], true};
  }
  std::size_t m;
  if (c0) {
    if (c0->matches(v)) {
      m = 0;
    } else if (!c1) {
      m = 1;
    } else {
      // Index 2 stands for "neither condition holds". With only two numeric sections it fails the
      // bound check below and gives none: 50 under "[>100]0;[<0]0" matches neither.
      m = c1->matches(v) ? 1 : 2;
    }
  } else {
    m = c1->matches(v) ? 1 : 0;
  }
  if (m < n) return Selection{&secs[m], false};
  return std::nullopt;
}

uint8_t NumberFormat::kind() const {
  const Inner& in = *inner_;
  if (in.is_general) return 0;
  if (in.numeric_count == 0 && in.has_text_section) return 9;
  // Compared as whole codes before the sections are examined, since "00000" would otherwise class
  // as a plain digit format.
  if (in.code == "00000" || in.code == "00000-0000" || in.code == "000-00-0000" ||
      in.code == "[<=9999999]###-####;(###) ###-####") {
    return 10;
  }
  if (in.sections.empty()) return 11;
  const Section& s = in.sections[0];
  switch (s.kind) {
    case SectionKind::Number:
      // The order decides when several traits are present: a fraction wins over an exponent, and a
      // fill over a currency.
      if (s.fraction) return 7;
      if (s.exponent) return 8;
      if (s.percent > 0) return 6;
      if (s.has_digits && s.has_fill) return 3;
      if (s.has_digits && s.currency) return 2;
      if (s.has_digits) return 1;
      return 11;
    case SectionKind::Date: return contains_date(s, is_calendar) ? 4 : 5;
    case SectionKind::Text: return 9;
    case SectionKind::General: return 0;
  }
  return 11;
}

bool NumberFormat::is_date() const {
  const auto& secs = inner_->sections;
  // Stops at the numeric count, so a text section is left out.
  for (std::size_t i = 0; i < inner_->numeric_count && i < secs.size(); ++i) {
    if (secs[i].kind == SectionKind::Date) return true;
  }
  return false;
}

std::optional<NumberFormat::DateShape> NumberFormat::date_shape(double v) const {
  const auto sel = select(v);
  if (!sel || sel->section->kind != SectionKind::Date) return std::nullopt;
  const Section& s = *sel->section;
  // Elapsed units measure a duration, not a point in time, so such a section has no date shape.
  if (contains_date(s, is_elapsed)) return std::nullopt;
  return DateShape{contains_date(s, is_calendar), contains_date(s, [](DateKind k) { return !is_calendar(k); })};
}

}  // namespace quarn_numfmt
