#pragma once
// Delimited text (comma-, semicolon- or tab-separated) read into a one-sheet
// workbook, and one sheet written back as delimited text within a size
// limit.
//
// Reading decides the encoding (byte-order marks, UTF-8, else Windows-1252
// or Windows-1256), the delimiter (comma, semicolon or tab) and, per column
// of a sample of the first records, whether numeric dates are written day
// first or month first. Fields then go through typed input; nothing ever
// becomes a formula.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/date.h"
#include "core/value.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/report.h"

namespace quarn_xlsx::csv {

using quarn_core::DateSystem;
using quarn_model::sheet::Sheet;
using quarn_model::workbook::Workbook;

struct CsvOptions {
  DateSystem date_system = DateSystem::D1900;
  // False: every non-empty field is kept as the text read, no date sampling.
  bool parse_values = true;
  // The field separator, a Latin-1 character; 0 detects comma, semicolon or tab.
  std::uint8_t delimiter = 0;
  // The quote character, a Latin-1 character; 0 is the double quote.
  std::uint8_t quote = 0;
  // The threads that type a long text's fields (0: one per core); the
  // workbook is the same on any number.
  std::size_t threads = 0;
  // When given, called now and then, one call at a time (on any of the
  // reading's threads), with a growing count of the bytes read: the
  // reading looks at none of the bytes before it again, so their memory
  // may go.
  std::function<void(std::size_t upto)> release;
};

// How one column's numeric dates are read.
enum class DateRule : std::uint8_t { NoDates, MonthFirst, DayFirst, Ambiguous, Conflicting };

// What the date sample shows about one column. Examples are the trimmed
// field cut to 40 characters.
struct DateEvidence {
  std::optional<std::string> day_first_example;
  std::optional<std::string> month_first_example;
  std::optional<std::string> ambiguous_example;
  std::size_t day_first = 0;
  std::size_t month_first = 0;
  std::size_t ambiguous = 0;
  friend bool operator==(const DateEvidence&, const DateEvidence&) = default;
};

// A field shaped like a numeric date: its serial read day first and read
// month first (at least one present), and the time written after it.
struct NumericDate {
  std::optional<double> day_first;
  std::optional<double> month_first;
  std::optional<double> time;
  friend bool operator==(const NumericDate&, const NumericDate&) = default;
};

struct ReadResult {
  Workbook workbook;
  ReadReport report;
};

// ---- reading ----
std::expected<ReadResult, IoError> read_csv_with_report(std::string_view bytes, const CsvOptions& options);
std::expected<ReadResult, IoError> read_csv_with_report(std::span<const std::uint8_t> bytes, const CsvOptions& options);
std::expected<Workbook, IoError> read_csv(std::string_view bytes, const CsvOptions& options);
std::expected<Workbook, IoError> read_csv(std::span<const std::uint8_t> bytes, const CsvOptions& options);

// A field as read_csv would store it: a text cell's characters as a view
// into what is being read (valid during the call that hands it out), any
// other value as it is (empty where no cell is stored).
struct CsvField {
  quarn_core::Value value;
  std::optional<std::string_view> text;
};

namespace detail {
// read_csv_with_report with the text cut into stretches of about
// `stretch_bytes` for the threads, whatever its length.
std::expected<ReadResult, IoError> read_csv_in_stretches(std::string_view bytes, const CsvOptions& options,
                                                         std::size_t stretch_bytes);
using RecordFn = void (*)(void* ctx, std::uint32_t row, std::span<const CsvField> fields);
std::expected<ReadReport, IoError> read_values(std::string_view bytes, const CsvOptions& options, void* ctx,
                                               RecordFn on_record);
}  // namespace detail

// What read_csv stores, without the sheet: `on_record(row, fields)` gets
// each record within the grid in order, each field as its cell would hold
// it; the report holds read_csv's warnings.
template <class F>
std::expected<ReadReport, IoError> read_csv_values(std::string_view bytes, const CsvOptions& options, F&& on_record) {
  using Fn = std::remove_reference_t<F>;
  void* ctx = const_cast<void*>(static_cast<const void*>(std::addressof(on_record)));
  return detail::read_values(bytes, options, ctx,
                             [](void* c, std::uint32_t row, std::span<const CsvField> fields) {
                               (*static_cast<Fn*>(c))(row, fields);
                             });
}

std::optional<NumericDate> numeric_date(std::string_view text, DateSystem ds);
// The serial of a date that exists, else none.
using quarn_core::date::valid_date;
// A non-empty run of ASCII digits that fits a signed 64-bit integer.
std::optional<std::int64_t> parse_digits(std::string_view text);
std::vector<std::pair<DateRule, DateEvidence>> infer_date_rules(std::vector<DateEvidence> columns);

// ---- decoding (always valid UTF-8 out; never fails) ----
// The WHATWG Windows-1252 table (0x81, 0x8D, 0x8F, 0x90, 0x9D map to
// themselves).
std::string decode_windows_1252(std::string_view bytes);
std::string decode_windows_1256(std::string_view bytes);
// Whether bytes that are not UTF-8 read as Arabic Windows-1256 rather than
// Windows-1252.
bool looks_arabic(std::string_view bytes);
// The reader's choice: byte-order mark, else UTF-8, else a single-byte page.
std::string decode_text(std::string_view bytes);
// Comma, semicolon or tab, judged on the first lines of the decoded text;
// `quote` is the settled quote character (a Latin-1 byte).
std::uint8_t detect_delimiter(std::string_view text, std::uint8_t quote);

// ---- writing ----
// The write limit of saving and exporting: 512 MiB.
inline constexpr std::uint64_t kWriteLimit = 536'870'912;

namespace detail {
using CellTextFn = std::string (*)(void* ctx, std::uint32_t row, std::uint32_t col);
std::expected<std::string, IoError> write_limited(const Sheet& sheet, std::uint8_t delimiter, std::uint64_t limit,
                                                  void* ctx, CellTextFn cell_text);
}  // namespace detail

// Appends one field: as it is, or between double quotes with inner quotes
// doubled when it holds the separator, a double quote, LF or CR.
void append_field(std::string& out, std::string_view text, std::string_view separator);

// The sheet from A1 to the corner of its used range as UTF-8 text with CR LF
// line ends; `cell_text(row, col)` gives each position's text. Fails with
// the too-large error, before any text is made when even empty fields would
// pass the limit, else as soon as the output would.
template <class F>
std::expected<std::string, IoError> write_csv_limited(const Sheet& sheet, std::uint8_t delimiter,
                                                      std::uint64_t limit, F&& cell_text) {
  using Fn = std::remove_reference_t<F>;
  void* ctx = const_cast<void*>(static_cast<const void*>(std::addressof(cell_text)));
  return detail::write_limited(sheet, delimiter, limit, ctx, [](void* c, std::uint32_t row, std::uint32_t col) {
    return std::string((*static_cast<Fn*>(c))(row, col));
  });
}

// The export texts of a write that shows each position from its value and
// its effective format alone (as every export does): `text(value, style,
// worker)` gives a non-empty value's text, valid until the next call with
// the same `worker`; calls with distinct workers may run at once.
class ShownTexts {
 public:
  virtual ~ShownTexts() = default;
  // Called once before the texts, with the count of workers (numbered from 0).
  virtual void start(std::size_t workers) = 0;
  virtual std::string_view text(const quarn_core::Value& value, quarn_model::style::StyleId style,
                                std::size_t worker) = 0;
};

// What write_csv_limited writes with `cell_text` giving each position the
// text `texts` gives its value under its effective format, the rows written
// in blocks on up to `threads` threads (0: one per core); the bytes are the
// same on any number.
std::expected<std::string, IoError> write_csv_shown(const Sheet& sheet, std::uint8_t delimiter, std::uint64_t limit,
                                                    std::size_t threads, ShownTexts& texts);
// The same bytes handed to `sink` in order, a block of rows or a piece of
// about 256 KiB at a time, so that they never stand whole in memory and
// what waits for the sink stays within a few megabytes; gives how many
// there were. On an error, what the sink was given is to be dropped.
using CsvSink = std::function<void(std::string_view bytes)>;
std::expected<std::uint64_t, IoError> write_csv_shown_to(const Sheet& sheet, std::uint8_t delimiter,
                                                         std::uint64_t limit, std::size_t threads, ShownTexts& texts,
                                                         const CsvSink& sink);

// The export text of a position: dates and times under a date format as
// ISO 8601, other numbers in full precision, texts as they are, everything
// else as General shows it.
std::string value_text(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col);

// The full-precision text of a finite number under a format with the
// General code at the position; none for anything else.
std::optional<std::string> general_number_text(const Workbook& workbook, const Sheet& sheet, std::uint32_t row,
                                               std::uint32_t col);

// The saved text of a position: a finite number under General in full
// precision, otherwise what `display(workbook, sheet, row, col)` says the
// cell shows (the display layer's text).
template <class Display>
std::string displayed_text(const Workbook& workbook, const Sheet& sheet, std::uint32_t row, std::uint32_t col,
                           Display&& display) {
  if (auto s = general_number_text(workbook, sheet, row, col)) return std::move(*s);
  return std::string(std::forward<Display>(display)(workbook, sheet, row, col));
}

}  // namespace quarn_xlsx::csv
