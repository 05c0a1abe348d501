/*
 * Turns ISO 8601 text into one double: the date gives the serial day, the time of day a fraction,
 * and the two are added. parse_iso_datetime splits the text and hands the pieces to date_piece and
 * time_piece; one bad piece makes the whole result nullopt.
 */
#include "xlsx/parts/datetime.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "core/unicode.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::sheet_read {

namespace uc = quarn_core::unicode;
using quarn_core::date::DateSystem;

namespace {

std::optional<std::int64_t> date_piece(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char ch : s) {
    if (!uc::is_ascii_digit(ch)) return std::nullopt;
    // Keeps v * 10 + 9 within int64, so a long run of digits is refused before it can overflow.
    if (v > (std::numeric_limits<std::int64_t>::max() - 9) / 10) return std::nullopt;
    v = v * 10 + (ch - '0');
  }
  return v;
}

std::optional<double> time_piece(std::string_view s) {
  // Plain decimal text: digits with an optional fraction and exponent.
  if (s.empty() || s != uc::trim(s)) return std::nullopt;
  return xml::parse_f64(s);
}

}  // namespace

std::optional<double> parse_iso_datetime(std::string_view text, DateSystem system) {
  while (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  std::optional<std::string_view> date, time;
  if (const std::size_t t = text.find('T'); t != std::string_view::npos) {
    if (t > 0) date = text.substr(0, t);
    time = text.substr(t + 1);
  } else if (text.empty()) {
    // Empty text, or nothing but Z's, is serial 0 and not an error.
    return 0.0;
  } else if (text.find(':') != std::string_view::npos) {
    time = text;
  } else {
    date = text;
  }
  double day = 0;
  if (date) {
    std::string_view rest = *date;
    std::int64_t ymd[3] = {0, 0, 0};
    // From 2024-03-05 the first pass takes 2024 and leaves -03-05, so later passes must drop a
    // dash first; 2024-03 runs out at the third and is refused.
    for (int k = 0; k < 3; ++k) {
      if (k > 0) {
        if (rest.empty() || rest.front() != '-') return std::nullopt;
        rest.remove_prefix(1);
      }
      const std::size_t dash = rest.find('-');
      auto v = date_piece(rest.substr(0, dash));
      if (!v) return std::nullopt;
      ymd[k] = *v;
      rest = dash == std::string_view::npos ? std::string_view() : rest.substr(dash);
    }
    if (ymd[1] < 1 || ymd[1] > 12 || ymd[2] < 1 || ymd[2] > 31) return std::nullopt;
    auto serial = quarn_core::date::serial_from_ymd(system, ymd[0], ymd[1], ymd[2]);
    if (!serial) return std::nullopt;
    day = *serial;
  }
  double fraction = 0;
  if (time) {
    // An offset after a plus is cut off, not applied: T10:00+02:00 stays 10:00.
    const std::string_view t = time->substr(0, time->find('+'));
    // Missing minutes and seconds count as 0, but an empty hour is refused.
    std::string_view pieces[3] = {{}, "0", "0"};
    std::size_t start = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const std::size_t colon = t.find(':', start);
      pieces[k] = colon == std::string_view::npos ? t.substr(start) : t.substr(start, colon - start);
      if (colon == std::string_view::npos) break;
      start = colon + 1;
    }
    auto h = time_piece(pieces[0]);
    auto m = time_piece(pieces[1]);
    auto s = time_piece(pieces[2]);
    if (!h || !m || !s) return std::nullopt;
    // The negated form refuses NaN too. Seconds below 61 admit a leap second: 23:59:60 gives 86400
    // / 86400 = 1, a full day.
    if (!(*h >= 0 && *h < 24 && *m >= 0 && *m < 60 && *s >= 0 && *s < 61)) return std::nullopt;
    fraction = ((*h * 3600 + *m * 60) + *s) / 86400;
  }
  return day + fraction;
}

}  // namespace quarn_xlsx::sheet_read
