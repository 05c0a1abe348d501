/*
 * Reads the first table with rows out of an HTML text into rows of cells, and derives a number
 * format from the way a number was displayed. table_cells scans the tags in one forward pass and
 * gathers raw text into a single open cell. Grid places that cell when it is closed, stepping past
 * columns covered by spans from above and keeping the size limits; only then are entities decoded
 * and white space collapsed. format_for works apart from the scan and accepts a format only if it
 * reproduces the displayed text.
 */
#include "engine/base/clip_html.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <system_error>

#include "core/addr.h"
#include "core/date.h"
#include "core/unicode.h"
#include "core/value.h"
#include "numfmt/format.h"

namespace quarn_engine::clip_html {

namespace {

namespace uni = quarn_core::unicode;

using Rows = std::vector<std::vector<HtmlCell>>;

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The cell being read.
struct OpenCell {
  std::optional<double> number;
  std::string text;  // raw, as scanned
  std::uint32_t colspan = 1;
  std::uint32_t rowspan = 1;
};

// Replaces the entities that start at "&" and end with ";" within 12 bytes.
std::string decode_entities(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      break;
    }
    out.append(raw.substr(i, amp - i));
    // The position is relative to the "&", which counts among the 12 bytes. For "&amp;" it is 4,
    // so the body is the 3 bytes between and reading resumes 5 bytes on.
    const std::size_t semi = raw.substr(amp, 12).find(';');
    bool done = false;
    if (semi != std::string_view::npos) {
      const std::string_view body = raw.substr(amp + 1, semi - 1);
      static constexpr std::pair<std::string_view, std::string_view> kNamed[] = {
          {"lt", "<"}, {"gt", ">"}, {"amp", "&"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", "\u00A0"}};
      for (const auto& [name, text] : kNamed) {
        if (body == name) {
          out.append(text);
          done = true;
          break;
        }
      }
      if (!done && body.size() >= 2 && body[0] == '#') {
        std::string_view digits = body.substr(1);
        int base = 10;
        if (digits.front() == 'x' || digits.front() == 'X') {
          base = 16;
          digits.remove_prefix(1);
        }
        // from_chars does not accept a plus sign, so one is dropped first.
        if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
        std::uint32_t code = 0;
        const bool all_digits =
            !digits.empty() && std::all_of(digits.begin(), digits.end(), [base](char c) {
              return uni::is_ascii_digit(c) || (base == 16 && uni::is_ascii_hex(c));
            });
        if (all_digits) {
          const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), code, base);
          // Surrogates and values above 0x10FFFF are not valid code points, and a number too large
          // for 32 bits sets ec. All of these leave the entity in the text as written.
          if (ec == std::errc() && end == digits.data() + digits.size() && code <= 0x10FFFF &&
              !(code >= 0xD800 && code <= 0xDFFF)) {
            uni::append_utf8(out, static_cast<char32_t>(code));
            done = true;
          }
        }
      }
    }
    if (done) {
      // The decoded text is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
      i = amp + semi + 1;
    } else {
      // Only the "&" is copied, so an entity starting inside the rejected stretch is still found:
      // "&x&lt;" gives "&x<".
      out.push_back('&');
      i = amp + 1;
    }
  }
  return out;
}

// Every run of white space but U+00A0 becomes one space; the ends are trimmed.
std::string collapse(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pending = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t start = i;
    const char32_t c = uni::decode(s, i);
    if (c != 0xA0 && uni::is_white_space(c)) {
      // The space is written only when another kept character follows and something precedes it,
      // which trims both ends: "  a \n b " becomes "a b".
      pending = true;
      continue;
    }
    if (pending && !out.empty()) out.push_back(' ');
    pending = false;
    out.append(s.substr(start, i - start));
  }
  return out;
}

// The whole trimmed text must be one finite number: "12px", "inf" and "1e999" all give none.
std::optional<double> read_number(std::string_view v) {
  const std::string_view t = uni::trim(v);
  if (t.empty()) return std::nullopt;
  double x = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x, std::chars_format::general);
  if (ec != std::errc() || end != t.data() + t.size() || !std::isfinite(x)) return std::nullopt;
  return x;
}

// Fills the last started row from left to right. A cell beyond the last column is dropped, whereas
// running out of rows or of the total cell allowance sets stopped_, which ends the scan in
// table_cells. Rows may differ in length, since nothing pads their ends.
class Grid {
 public:
  Grid(std::uint64_t rows, std::uint64_t cols)
      : max_rows_(std::min<std::uint64_t>(rows, quarn_core::addr::kMaxRows)),
        max_cols_(std::min<std::uint64_t>(cols, quarn_core::addr::kMaxCols)),
        cells_left_(std::min(max_rows_ * max_cols_, kMaxCells)) {}

  bool stopped() const { return stopped_; }
  bool has_rows() const { return !rows_.empty(); }
  Rows take() && { return std::move(rows_); }

  void start_row() {
    if (rows_.size() < max_rows_)
      rows_.emplace_back();
    else
      stopped_ = true;
  }

  // Closes the open cell, if any, and places it.
  void finish(std::optional<OpenCell>& open) {
    if (!open) return;
    OpenCell cell = std::move(*open);
    // Cleared before any early return, so a cell that is dropped is not offered again by the next
    // finish.
    open.reset();
    // A cell that comes before any row tag gets a row of its own.
    if (rows_.empty()) {
      if (max_rows_ == 0) {
        stopped_ = true;
        return;
      }
      rows_.emplace_back();
    }
    auto& row = rows_.back();
    const std::uint64_t r = rows_.size() - 1;
    // Columns still covered by a rowspan above get blank cells first. A rowspan of 2 in row 0 sets
    // its column's cover to 2, so row 1 is padded (2 > 1) and row 2 is free. The padding happens
    // only when a further cell arrives in the row.
    while (row.size() < cover_.size() && cover_[row.size()] > r) {
      if (row.size() >= max_cols_) return;
      if (cells_left_ == 0) {
        stopped_ = true;
        return;
      }
      row.emplace_back();
      --cells_left_;
    }
    if (row.size() >= max_cols_) return;
    if (cells_left_ == 0) {
      stopped_ = true;
      return;
    }
    const std::size_t first = row.size();
    // Only the first column of a span carries the number and text; the loop below adds blanks for
    // the others.
    row.push_back(HtmlCell{cell.number, collapse(decode_entities(cell.text))});
    --cells_left_;
    for (std::uint32_t k = 1; k < cell.colspan && row.size() < max_cols_; ++k) {
      if (cells_left_ == 0) {
        stopped_ = true;
        break;
      }
      row.emplace_back();
      --cells_left_;
    }
    if (cell.rowspan > 1) {
      if (cover_.size() < row.size()) cover_.resize(row.size(), 0);
      const std::uint64_t until = r + cell.rowspan;
      // A colspan can run over columns that an earlier cell still covers, so the longer cover is
      // kept.
      for (std::size_t c = first; c < row.size(); ++c) cover_[c] = std::max(cover_[c], until);
    }
  }

 private:
  Rows rows_;
  std::vector<std::uint64_t> cover_;  // per column: rows below this index are covered
  std::uint64_t max_rows_;
  std::uint64_t max_cols_;
  std::uint64_t cells_left_;
  bool stopped_ = false;
};

// The index of the ">" ending the tag that starts after `from`, skipping
// quoted attribute values; npos when there is none.
std::size_t tag_end(std::string_view html, std::size_t from) {
  // A quote opens a value only after "=", with white space allowed between. So the ">" inside
  // title="a>b" is skipped, while a stray apostrophe elsewhere in the tag does not swallow what
  // follows.
  bool after_eq = false;
  for (std::size_t i = from; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '>') return i;
    if ((c == '"' || c == '\'') && after_eq) {
      const std::size_t close = html.find(c, i + 1);
      if (close == std::string_view::npos) return close;
      i = close;
      after_eq = false;
      continue;
    }
    if (c == '=') after_eq = true;
    else if (!is_space_byte(c)) after_eq = false;
  }
  return std::string_view::npos;
}

// The first "</name" at or after `from`, ASCII case ignored.
std::size_t find_closing(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t i = html.find("</", from); i != std::string_view::npos; i = html.find("</", i + 2)) {
    if (uni::eq_ignore_ascii_case(html.substr(i + 2, name.size()), name)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// The first attribute of that name decides, ASCII case ignored, and one without "=" gives none
// just like a missing one. Values come back raw, with entities left in. An unclosed quote takes
// the rest of the text, and an unquoted value runs to the next white space, slashes included.
std::optional<std::string> attr(std::string_view a, std::string_view name) {
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < a.size() && is_space_byte(a[i])) ++i;
  };
  while (i < a.size()) {
    while (i < a.size() && (is_space_byte(a[i]) || a[i] == '/')) ++i;
    if (i >= a.size()) break;
    const std::size_t start = i;
    while (i < a.size() && !is_space_byte(a[i]) && a[i] != '/' && a[i] != '=') ++i;
    const std::string_view found = a.substr(start, i - start);
    std::optional<std::string> value;
    skip_space();
    if (i < a.size() && a[i] == '=') {
      ++i;
      skip_space();
      if (i < a.size() && (a[i] == '"' || a[i] == '\'')) {
        const char q = a[i++];
        const std::size_t close = a.find(q, i);
        const std::size_t stop = close == std::string_view::npos ? a.size() : close;
        value = std::string(a.substr(i, stop - i));
        i = stop == a.size() ? stop : stop + 1;
      } else {
        const std::size_t v = i;
        while (i < a.size() && !is_space_byte(a[i])) ++i;
        value = std::string(a.substr(v, i - v));
      }
    }
    if (uni::eq_ignore_ascii_case(found, name)) return value;
    if (i == start) ++i;  // never stall on a stray character
  }
  return std::nullopt;
}

// Missing, malformed and zero spans count as 1, and so does a number too large for 64 bits. Other
// values above max are cut to max.
std::uint32_t span(std::string_view attributes, std::string_view name, std::uint32_t max) {
  const auto v = attr(attributes, name);
  if (!v) return 1;
  std::string_view t = uni::trim(*v);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty() || !std::all_of(t.begin(), t.end(), uni::is_ascii_digit)) return 1;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size() || n == 0) return 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, max));
}

std::vector<std::vector<HtmlCell>> table_cells(std::string_view html, std::uint64_t rows, std::uint64_t cols) {
  if (html.size() > kMaxHtmlBytes) return {};
  Grid grid(rows, cols);
  std::optional<OpenCell> open;
  bool in_table = false;
  std::size_t i = 0;
  while (i < html.size() && !grid.stopped()) {
    const std::size_t lt = html.find('<', i);
    // Text on both sides of a tag that has no handling below joins up, so "a<b>b</b>" reads as
    // "ab". Text outside a cell is ignored.
    if (open) open->text.append(html.substr(i, (lt == std::string_view::npos ? html.size() : lt) - i));
    if (lt == std::string_view::npos) break;
    // Comments are handled before tag_end, because a ">" inside one would otherwise end it early.
    // An unclosed comment or tag ends the scan, and the cell still open is placed after the loop.
    if (html.substr(lt, 4) == "<!--") {
      const std::size_t close = html.find("-->", lt + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    const std::size_t gt = tag_end(html, lt + 1);
    if (gt == std::string_view::npos) break;
    std::string_view tag = html.substr(lt + 1, gt - lt - 1);
    i = gt + 1;
    const bool closing = !tag.empty() && tag.front() == '/';
    while (!tag.empty() && tag.front() == '/') tag.remove_prefix(1);
    std::size_t n = 0;
    while (n < tag.size() && !is_space_byte(tag[n]) && tag[n] != '/') ++n;
    const std::string name = uni::ascii_lower(tag.substr(0, n));
    const std::string_view attributes = tag.substr(n);

    if (name == "br") {
      if (open) open->text.push_back(' ');
      continue;
    }
    if (closing) {
      if (name == "td" || name == "th" || name == "tr") {
        grid.finish(open);
      } else if (name == "table") {
        grid.finish(open);
        // A table that closed without any rows is passed over and the search goes on to the next
        // one.
        if (grid.has_rows()) break;
        in_table = false;
      }
      continue;
    }
    if (name == "style" || name == "script") {
      const std::size_t close = find_closing(html, i, name);
      if (close == std::string_view::npos) break;
      // The contents are skipped so that a "<" in them is not taken for a tag. The closing tag
      // itself is read by the next pass, where it has no effect.
      i = close;
      continue;
    }
    if (name == "table") {
      // A table opened inside another ends the scan, keeping what was read up to there.
      if (in_table) break;
      in_table = true;
    } else if (name == "tr" && in_table) {
      // HTML allows the end tags of cells and rows to be left out, so a new row or cell closes the
      // open one. This must come before start_row, or the cell would land in the new row.
      grid.finish(open);
      grid.start_row();
    } else if ((name == "td" || name == "th") && in_table) {
      grid.finish(open);
      OpenCell cell;
      auto num = attr(attributes, "x:num");
      // The second attribute is tried only when the first has no value. A first value that is
      // present but unreadable leaves the cell without a number.
      if (!num) num = attr(attributes, "sdval");
      if (num) cell.number = read_number(*num);
      cell.colspan = span(attributes, "colspan", quarn_core::addr::kMaxCols);
      cell.rowspan = span(attributes, "rowspan", quarn_core::addr::kMaxRows);
      open = std::move(cell);
    }
  }
  grid.finish(open);
  return std::move(grid).take();
}

// Unlike collapse alone, this also treats U+00A0 as ordinary space, so texts that differ only in
// the kind or amount of white space compare equal.
std::string normalized(std::string_view text) {
  std::string spaced;
  spaced.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = uni::decode(text, i);
    if (c == 0xA0) spaced.push_back(' ');
    else spaced.append(text.substr(start, i - start));
  }
  return collapse(spaced);
}

// Splits the text at its first and last digit and quotes what surrounds them. "$1,234.50" with
// 1234.5 has the prefix "$" and the core "1,234.50", which gives "$"#,##0.00.
std::optional<std::string> format_for(std::string_view text, double number) {
  const std::string t = normalized(text);
  const std::size_t first = t.find_first_of("0123456789");
  if (first == std::string::npos) return std::nullopt;
  const std::size_t last = t.find_last_of("0123456789");
  std::string_view prefix = std::string_view(t).substr(0, first);
  const std::string_view core = std::string_view(t).substr(first, last - first + 1);
  const std::string_view suffix = std::string_view(t).substr(last + 1);
  // Another character between the digits, as in "12:30" or "2024-01-05", means the text is not a
  // plain decimal number.
  if (core.find_first_not_of("0123456789,.") != std::string_view::npos) return std::nullopt;
  if (number < 0) {
    if (prefix.empty() || prefix.front() != '-') return std::nullopt;
    // The sign is left out of the literal because the format shows it for a negative number by
    // itself. A negative number written as "(5)" gets no format.
    prefix.remove_prefix(1);
  }
  const auto literal = [](std::string_view piece) {
    if (piece.empty()) return std::string();
    std::string out = "\"";
    for (char c : piece)
      if (c != '"') out.push_back(c);
    out.push_back('"');
    return out;
  };
  std::string code = literal(prefix);
  code += core.find(',') != std::string_view::npos ? "#,##0" : "0";
  if (const std::size_t dot = core.find('.'); dot != std::string_view::npos && dot + 1 < core.size()) {
    code.push_back('.');
    // One zero per digit after the point keeps trailing zeros such as the one in "1.50", up to 30
    // places.
    code.append(std::min<std::size_t>(core.size() - dot - 1, 30), '0');
  }
  code += literal(suffix);
  const auto shown =
      quarn_numfmt::text_function(quarn_core::Value::number(number), code, quarn_core::date::DateSystem::D1900);
  // The number is formatted with the new code and must give the same text back. "12%" with 0.12
  // builds 0"%", which shows "0%", so it is refused.
  if (!shown || normalized(*shown) != t) return std::nullopt;
  return code;
}

}  // namespace quarn_engine::clip_html
