// One sheet written as delimited text within a size limit, and the texts
// that saving and exporting give each position.

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/date.h"
#include "core/numtext.h"
#include "core/try.h"
#include "core/unicode.h"
#include "core/value.h"
#include "core/workers.h"
#include "model/cell.h"
#include "model/style/style.h"
#include "numfmt/format.h"
#include "numfmt/number_format.h"
#include "xlsx/csv/csv.h"

namespace quarn_xlsx::csv {

namespace {

namespace unicode = quarn_core::unicode;
using quarn_core::Value;
using quarn_model::Cell;
using quarn_model::style::StyleId;

constexpr std::uint64_t kMiB = 1'048'576;

std::string latin1_utf8(std::uint8_t b) {
  std::string out;
  unicode::append_utf8(out, b);
  return out;
}

std::string iso_text(const quarn_core::date::DateTime& dt, bool date, bool time) {
  std::string out;
  if (date) out = fmt::format("{:04}-{:02}-{:02}", dt.year, dt.month, dt.day);
  if (date && time) out.push_back('T');
  if (time) {
    out += fmt::format("{:02}:{:02}:{:02}", dt.hour, dt.minute, dt.second);
    if (dt.millisecond != 0) out += fmt::format(".{:03}", dt.millisecond);
  }
  return out;
}

const std::string& code_at(const Workbook& wb, const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  return wb.styles.get(sheet.style_id(row, col)).num_fmt.code();
}

// The rows r0..r1 of the sheet, positions 0..last_col of each, as
// write_limited writes them with the texts `texts` gives, stopping after the
// row that takes `out` to `cap` bytes; the first row not written (r1 + 1
// when all were).
std::uint64_t write_rows(const Sheet& sheet, std::uint32_t r0, std::uint32_t r1, std::uint32_t last_col,
                         std::string_view delim, ShownTexts& texts, std::size_t worker, std::string& out,
                         std::size_t cap) {
  const bool spills = !sheet.spill_values.empty();
  // The text of a position: its cell's value under the cell's format, else
  // a spilled value under the position's format.
  auto put = [&](std::uint32_t r, std::uint32_t c, const Cell* cell) {
    const Value* v = nullptr;
    StyleId style = 0;
    if (cell != nullptr && (!cell->value.is_empty() || cell->formula)) {
      v = &cell->value;
      style = cell->style;
    } else if (spills) {
      if (auto it = sheet.spill_values.find(quarn_core::CellRef{r, c}); it != sheet.spill_values.end()) {
        v = &it->second;
        style = cell != nullptr ? cell->style : sheet.style_id(r, c);
      }
    }
    if (v != nullptr && !v->is_empty()) append_field(out, texts.text(*v, style, worker), delim);
  };
  std::uint64_t next = r0;  // the first row not written yet
  bool full = false;
  auto rows_without_cells = [&](std::uint64_t upto) {
    for (; next < upto && !full; ++next) {
      for (std::uint32_t c = 0; c <= last_col; ++c) {
        if (c > 0) out += delim;
        if (spills) put(static_cast<std::uint32_t>(next), c, nullptr);
      }
      out += "\r\n";
      full = out.size() >= cap;
    }
  };
  auto write_row = [&](const quarn_model::BandRow& row) {
    rows_without_cells(row.row);
    if (full) return;
    std::size_t k = 0;
    for (std::uint32_t c = 0; c <= last_col; ++c) {
      if (c > 0) out += delim;
      while (k < row.size() && row.cols[k] < c) ++k;
      put(row.row, c, k < row.size() && row.cols[k] == c ? &row.cells[k] : nullptr);
    }
    out += "\r\n";
    next = std::uint64_t{row.row} + 1;
    full = out.size() >= cap;
  };
  // A row is written a few rows after the walk met it, the blocks of its
  // texts (wherever the reading put them) fetched meanwhile.
  constexpr std::size_t kAhead = 8;
  std::array<quarn_model::BandRow, kAhead> ahead;
  std::size_t first = 0, held = 0;
  sheet.cells.each_row(r0, r1, [&](const quarn_model::BandRow& row) {
    if (full) return;
    for (const Cell& cell : row.cells)
      if (cell.value.is_text()) __builtin_prefetch(cell.value.as_text().data() - 1);
    if (held == kAhead) {
      write_row(ahead[first]);
      ahead[first] = row;
      first = (first + 1) % kAhead;
    } else {
      ahead[(first + held++) % kAhead] = row;
    }
  });
  for (; held > 0; --held, first = (first + 1) % kAhead) write_row(ahead[first]);
  rows_without_cells(std::uint64_t{r1} + 1);
  return next;
}

// The most a block's text holds before the rest of its rows are written in
// pieces of that size as they are handed on: the text waiting on the
// threads stays within a few megabytes however long the rows.
constexpr std::size_t kCsvPieceBytes = 256 * 1024;

// The rows of one block of a CSV written on several threads.
constexpr std::uint32_t kCsvBlockRows = 1024;

IoError write_overflow(std::uint64_t limit, std::uint32_t row) {
  return IoError::too_large(fmt::format("the CSV would be more than {} MiB (stopped at row {}), over the limit of {} MiB; export a smaller range",
                                        limit / kMiB, static_cast<std::uint64_t>(row) + 1, limit / kMiB));
}

}  // namespace

void append_field(std::string& out, std::string_view text, std::string_view separator) {
  // A one-byte separator (the usual case) is looked for in the same pass.
  const bool quote =
      separator.size() == 1
          ? std::any_of(text.begin(), text.end(),
                        [c = separator.front()](char ch) { return ch == c || ch == '"' || ch == '\n' || ch == '\r'; })
          : text.find(separator) != std::string_view::npos || text.find_first_of("\"\n\r") != std::string_view::npos;
  if (!quote) {
    out.append(text);
    return;
  }
  out.push_back('"');
  for (char ch : text) {
    if (ch == '"') out.push_back('"');
    out.push_back(ch);
  }
  out.push_back('"');
}

std::expected<std::string, IoError> detail::write_limited(const Sheet& sheet, std::uint8_t delimiter,
                                                          std::uint64_t limit, void* ctx, CellTextFn cell_text) {
  const auto used = sheet.used_range();
  if (!used) return std::string();
  const std::string delim = latin1_utf8(delimiter != 0 ? delimiter : std::uint8_t{','});
  const std::uint64_t last_row = used->end.row;
  const std::uint64_t last_col = used->end.col;
  const std::uint64_t rows = last_row + 1;
  const std::uint64_t estimate = rows * (last_col * delim.size() + 2);
  if (estimate > limit) {
    return std::unexpected(IoError::too_large(fmt::format(
        "the CSV would be at least {} MiB ({} rows by {} columns), over the limit of {} MiB; export a smaller range",
        estimate / kMiB, rows, last_col + 1, limit / kMiB)));
  }
  std::string out;
  // The smallest possible output, but no more up front than a modest buffer:
  // a caller may pass a limit far above what memory holds.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(estimate, 64 * kMiB)));
  for (std::uint32_t r = 0; r <= used->end.row; ++r) {
    for (std::uint32_t c = 0; c <= used->end.col; ++c) {
      if (c > 0) out += delim;
      append_field(out, cell_text(ctx, r, c), delim);
      if (out.size() > limit) return std::unexpected(write_overflow(limit, r));
    }
    out += "\r\n";
    if (out.size() > limit) return std::unexpected(write_overflow(limit, r));
  }
  return out;
}

std::expected<std::string, IoError> write_csv_shown(const Sheet& sheet, std::uint8_t delimiter, std::uint64_t limit,
                                                    std::size_t threads, ShownTexts& texts) {
  std::string out;
  bool sized = false;
  auto written = write_csv_shown_to(sheet, delimiter, limit, threads, texts, [&](std::string_view piece) {
    if (!sized) {
      // Room for as many blocks as large as the first.
      sized = true;
      if (const auto used = sheet.used_range()) {
        const std::uint64_t blocks = (std::uint64_t{used->end.row} + kCsvBlockRows) / kCsvBlockRows;
        out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(limit, piece.size() * blocks)));
      }
    }
    out += piece;
  });
  QUARN_TRY(written);
  return out;
}

std::expected<std::uint64_t, IoError> write_csv_shown_to(const Sheet& sheet, std::uint8_t delimiter,
                                                         std::uint64_t limit, std::size_t threads, ShownTexts& texts,
                                                         const CsvSink& sink) {
  const auto used = sheet.used_range();
  const std::size_t workers = quarn_core::workers::count(threads);
  texts.start(workers + 1);
  // The text of one position, for the exact stop of an output over the limit.
  const auto one_text = [&](std::uint32_t r, std::uint32_t c) {
    const Value* v = sheet.value_ref(r, c);
    return v == nullptr || v->is_empty() ? std::string() : std::string(texts.text(*v, sheet.style_id(r, c), 0));
  };
  // The whole text made position by position, for the error it stops with;
  // the sink has had its first `given` bytes.
  const auto limited = [&](std::uint64_t given) -> std::expected<std::uint64_t, IoError> {
    auto whole = write_csv_limited(sheet, delimiter, limit, one_text);
    QUARN_TRY(whole);
    sink(std::string_view(*whole).substr(static_cast<std::size_t>(std::min<std::uint64_t>(given, whole->size()))));
    return whole->size();
  };
  if (!used) return 0;
  const std::string delim = latin1_utf8(delimiter != 0 ? delimiter : std::uint8_t{','});
  const std::uint64_t rows = std::uint64_t{used->end.row} + 1;
  // The size check before any text, as write_limited makes it.
  if (rows * (std::uint64_t{used->end.col} * delim.size() + 2) > limit) return limited(0);

  // Blocks of rows, written on the threads and handed on in order, so that
  // no more than a few blocks per thread wait beside what was handed on; a
  // block's text past kCsvPieceBytes is written in pieces as it is handed
  // on, on this thread (the workers' texts have one more slot for it).
  const std::uint64_t blocks = (rows + kCsvBlockRows - 1) / kCsvBlockRows;
  const std::size_t window = workers * 4;
  struct Piece {
    std::string text;
    std::uint64_t next = 0;  // the first row of the block it leaves out
  };
  std::vector<Piece> pieces(static_cast<std::size_t>(std::min<std::uint64_t>(window, blocks)));
  std::uint64_t total = 0;
  std::optional<std::uint64_t> over_from;  // the first row of the piece that passed the limit
  std::string rest;
  // Hands a piece on unless it would pass the limit.
  const auto hand_on = [&](const std::string& piece, std::uint64_t first_row) {
    if (total + piece.size() > limit) {
      over_from = first_row;
      return false;
    }
    total += piece.size();
    sink(piece);
    return true;
  };
  std::atomic<bool> over{false};
  quarn_core::workers::run_ordered(
      static_cast<std::size_t>(blocks), workers, window,
      [&](std::size_t b, std::size_t worker) {
        if (over.load(std::memory_order_relaxed)) return;
        const auto r0 = static_cast<std::uint32_t>(b * kCsvBlockRows);
        const auto r1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, (b + 1) * std::uint64_t{kCsvBlockRows}) - 1);
        // Written through a string of the thread's own: neighbouring
        // pieces share cache lines, and every append writes the length.
        Piece& slot = pieces[b % window];
        std::string piece = std::move(slot.text);
        piece.clear();
        slot.next = write_rows(sheet, r0, r1, used->end.col, delim, texts, worker, piece, kCsvPieceBytes);
        slot.text = std::move(piece);
      },
      [&](std::size_t b) {
        if (over.load(std::memory_order_relaxed)) return;
        const Piece& slot = pieces[b % window];
        const auto r0 = static_cast<std::uint32_t>(b * kCsvBlockRows);
        const auto r1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, (b + 1) * std::uint64_t{kCsvBlockRows}) - 1);
        bool handed = hand_on(slot.text, r0);
        for (std::uint64_t next = slot.next; handed && next <= r1;) {
          rest.clear();
          const std::uint64_t from = next;
          next = write_rows(sheet, static_cast<std::uint32_t>(from), r1, used->end.col, delim, texts, workers, rest,
                            kCsvPieceBytes);
          handed = hand_on(rest, from);
        }
        if (!handed) over.store(true, std::memory_order_relaxed);
      });
  // Over the limit: the piece that passed it is counted again position by
  // position, to stop where write_limited stops.
  if (over_from) {
    std::uint64_t size = total;
    std::string field;
    for (std::uint64_t r = *over_from; r < rows; ++r) {
      for (std::uint32_t c = 0; c <= used->end.col; ++c) {
        if (c > 0) size += delim.size();
        field.clear();
        append_field(field, one_text(static_cast<std::uint32_t>(r), c), delim);
        size += field.size();
        if (size > limit) return std::unexpected(write_overflow(limit, static_cast<std::uint32_t>(r)));
      }
      size += 2;
      if (size > limit) return std::unexpected(write_overflow(limit, static_cast<std::uint32_t>(r)));
    }
  }
  return total;
}

std::optional<std::string> general_number_text(const Workbook& workbook, const Sheet& sheet, std::uint32_t row,
                                               std::uint32_t col) {
  if (!unicode::eq_ignore_ascii_case(code_at(workbook, sheet, row, col), "General")) return std::nullopt;
  const Value v = sheet.value(row, col);
  if (!v.is_number() || !std::isfinite(v.as_number())) return std::nullopt;
  return quarn_core::numtext::plain_shortest(v.as_number());
}

std::string value_text(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col) {
  const Value v = sheet.value(row, col);
  if (v.is_number() && std::isfinite(v.as_number())) {
    const double x = v.as_number();
    const auto format = quarn_numfmt::NumberFormat::parse_cached(code_at(workbook, sheet, row, col));
    if (const auto shape = format.date_shape(x); shape && (shape->has_date || shape->has_time)) {
      if (const auto dt = quarn_core::date::datetime_from_serial(workbook.date_system, x))
        return iso_text(*dt, shape->has_date, shape->has_time);
    }
    return quarn_core::numtext::plain_shortest(x);
  }
  if (v.is_text()) return std::string(v.as_text());
  return quarn_numfmt::format_value(v, quarn_numfmt::NumberFormat(), workbook.date_system).text;
}

}  // namespace quarn_xlsx::csv
