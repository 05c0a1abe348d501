/*
 * Works out, column by column, whether numeric dates put the day or the month first. sample_rules
 * parses a bounded prefix of the text into records and passes each field to numeric_date, which
 * tries both orders. The outcomes are tallied per column, infer_date_rules turns each tally into
 * one rule, and undecided columns get a warning. Results stay in column order throughout, so a
 * rule's index is its column number.
 */
#include "xlsx/csv/dates.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/parse.h"
#include "core/unicode.h"
#include "xlsx/csv/records.h"

namespace quarn_xlsx::csv {

namespace {

namespace unicode = quarn_core::unicode;

constexpr std::size_t kSampleBytes = 1'048'576;
constexpr std::size_t kSampleRecords = 200;
constexpr std::size_t kExampleChars = 40;

// Steps by whole characters, so the cut never splits a UTF-8 sequence.
std::string example_of(std::string_view field) {
  std::string_view t = unicode::trim(field);
  std::size_t i = 0;
  for (std::size_t n = 0; n < kExampleChars && i < t.size(); ++n) next_char(t, i);
  return std::string(t.substr(0, i));
}

// Only a field valid in a single order is decisive: 25/12/2024 counts as day first, 12/25/2024 as
// month first, 3/4/2024 as ambiguous. Each count rises with its example set, so a non-zero count
// implies an example.
void add_evidence(DateEvidence& ev, std::string_view field, DateSystem ds) {
  const auto nd = numeric_date(field, ds);
  if (!nd) return;
  if (nd->day_first && nd->month_first) {
    ++ev.ambiguous;
    if (!ev.ambiguous_example) ev.ambiguous_example = example_of(field);
  } else if (nd->day_first) {
    ++ev.day_first;
    if (!ev.day_first_example) ev.day_first_example = example_of(field);
  } else {
    ++ev.month_first;
    if (!ev.month_first_example) ev.month_first_example = example_of(field);
  }
}

}  // namespace

std::optional<std::int64_t> parse_digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char ch : text) {
    if (!unicode::is_ascii_digit(ch)) return std::nullopt;
    const int d = ch - '0';
    // Tests before multiplying, since signed overflow is undefined: after 922337203685477580 a 7
    // still fits, an 8 gives none.
    if (v > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<NumericDate> numeric_date(std::string_view text, DateSystem ds) {
  const std::string_view t = unicode::trim(text);
  std::string_view date_part = t;
  std::optional<double> time;
  const std::size_t first = t.find(' ');
  const std::size_t last = t.rfind(' ');
  // The first space suits "3/4/2024 10:30 PM", whose time itself holds a space; the last suits "3
  // / 4 / 2024 10:30", whose date does.
  for (const std::size_t cand : {first, last}) {
    if (cand == std::string_view::npos) continue;
    const std::string_view tail = unicode::trim(t.substr(cand));
    if (tail.size() > 40) continue;
    const auto parsed = quarn_core::parse::parse_input(tail, ds);
    // The hour code tells a time from a bare number. In "3/4/2024 5" the 5 stays in the date part,
    // which then fails as digits.
    if (parsed.value.is_number() && parsed.format && parsed.format->find('h') != std::string_view::npos) {
      time = parsed.value.as_number();
      date_part = unicode::trim(t.substr(0, cand));
      break;
    }
  }
  while (!date_part.empty() && date_part.back() == ',') date_part.remove_suffix(1);

  std::array<std::size_t, 2> seps{};
  std::size_t nsep = 0;
  for (std::size_t i = 0; i < date_part.size(); ++i) {
    if (date_part[i] == '-' || date_part[i] == '/') {
      if (nsep == 2) return std::nullopt;
      seps[nsep++] = i;
    }
  }
  if (nsep != 2) return std::nullopt;
  const std::string_view a = unicode::trim(date_part.substr(0, seps[0]));
  const std::string_view b = unicode::trim(date_part.substr(seps[0] + 1, seps[1] - seps[0] - 1));
  const std::string_view c = unicode::trim(date_part.substr(seps[1] + 1));
  // A four-character first part, as in 2024-03-04, puts the year first, so there is no day and
  // month order to settle.
  if (unicode::length(a) == 4 || unicode::length(c) == 3) return std::nullopt;
  const auto va = parse_digits(a), vb = parse_digits(b), vc = parse_digits(c);
  if (!va || !vb || !vc) return std::nullopt;
  std::int64_t year = *vc;
  // Two-digit years pivot at 30: 29 becomes 2029, 30 becomes 1930.
  if (c.size() <= 2) year += year < 30 ? 2000 : 1900;
  // The middle part is the month when read day first, the first part when read month first.
  NumericDate out{valid_date(ds, year, *vb, *va), valid_date(ds, year, *va, *vb), time};
  if (!out.day_first && !out.month_first) return std::nullopt;
  return out;
}

std::vector<std::pair<DateRule, DateEvidence>> infer_date_rules(std::vector<DateEvidence> columns) {
  std::vector<std::pair<DateRule, DateEvidence>> out;
  out.reserve(columns.size());
  for (DateEvidence& ev : columns) {
    DateRule rule = DateRule::NoDates;
    // Conflict is tested first, as either later branch would hide it. Ambiguous fields matter only
    // without decisive ones: 3/4/2024 beside 25/12/2024 gives DayFirst.
    if (ev.day_first > 0 && ev.month_first > 0)
      rule = DateRule::Conflicting;
    else if (ev.day_first > 0)
      rule = DateRule::DayFirst;
    else if (ev.month_first > 0)
      rule = DateRule::MonthFirst;
    else if (ev.ambiguous > 0)
      rule = DateRule::Ambiguous;
    out.emplace_back(rule, std::move(ev));
  }
  return out;
}

std::vector<DateRule> sample_rules(std::string_view text, char32_t delimiter, char32_t quote, DateSystem ds,
                                   ReadReport& report) {
  // Backs up over continuation bytes so the sample ends between characters.
  std::size_t cut = std::min(text.size(), kSampleBytes);
  while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  RecordReader reader(text.substr(0, cut), delimiter, quote);
  std::vector<Record> records;
  while (records.size() < kSampleRecords) {
    Record rec;
    if (!reader.next(rec)) break;
    records.push_back(std::move(rec));
  }
  // The byte limit may have cut the last record short, and a truncated field could pass for
  // another date. A long text with a single sampled record therefore yields no rules.
  if (text.size() > kSampleBytes && !records.empty()) records.pop_back();
  if (records.empty()) return {};

  // Records may differ in length; the widest sets the column count, and shorter ones add nothing
  // to the columns they lack.
  std::size_t width = 0;
  for (const Record& r : records) width = std::max(width, r.count);
  std::vector<DateEvidence> evidence(width);
  for (const Record& r : records)
    for (std::size_t c = 0; c < r.count; ++c) add_evidence(evidence[c], r.fields[c], ds);

  auto inferred = infer_date_rules(std::move(evidence));
  std::vector<DateRule> rules;
  rules.reserve(inferred.size());
  for (std::size_t c = 0; c < inferred.size(); ++c) {
    const auto& [rule, ev] = inferred[c];
    rules.push_back(rule);
    const std::string letters = quarn_core::addr::col_to_letters(static_cast<std::uint32_t>(c));
    if (rule == DateRule::Ambiguous) {
      report.warn(fmt::format("column {}: every date is ambiguous, so it was read month first ({})", letters,
                              ev.ambiguous_example.value_or("a date")));
    } else if (rule == DateRule::Conflicting) {
      report.warn(fmt::format(
          "column {}: it holds both day-first and month-first dates ({} and {}), so its dates stay text", letters,
          ev.day_first_example.value_or("a day-first date"), ev.month_first_example.value_or("a month-first date")));
    }
  }
  return rules;
}

}  // namespace quarn_xlsx::csv
