// Delimited text read into a one-sheet workbook: the text settled, then its
// records typed into the sheet one by one or, when long, in bands (on several
// threads when there are).

#include "xlsx/csv/read.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/try.h"
#include "core/unicode.h"
#include "core/value.h"
#include "core/workers.h"
#include "model/cell.h"
#include "model/store.h"
#include "model/style/style.h"
#include "xlsx/csv/dates.h"
#include "xlsx/csv/records.h"

namespace quarn_xlsx::csv {

namespace {

namespace unicode = quarn_core::unicode;
using quarn_model::Cell;
using quarn_model::style::StyleId;

// A text this long or longer is read in bands, on several threads when
// there are.
constexpr std::size_t kParallelBytes = 1'048'576;

class RowWriter {
 public:
  RowWriter(Workbook& wb, Sheet& sheet, const FieldTyper& typer) : wb_(wb), cells_(sheet.cells), typer_(typer) {}

  void store(std::uint32_t row, const Record& rec) {
    for (std::size_t c = 0; c < rec.count; ++c) {
      Typed typed = typer_.type(rec.fields[c], c, memo_);
      if (typed.value.is_empty()) continue;
      const StyleId style = typed.format ? style_for(*typed.format) : 0;
      cells_.set(row, static_cast<std::uint32_t>(c), Cell(std::move(typed.value), style));
    }
  }
  // The sheet holds the cells from here on.
  void finish() { cells_.flush(); }

 private:
  StyleId style_for(std::string_view code) {
    for (const auto& [c, id] : formats_)
      if (c == code) return id;
    const StyleId id =
        wb_.styles.derive(0, [&](quarn_model::style::Style& s) { s.num_fmt = quarn_model::style::NumFmt(code); });
    formats_.emplace_back(std::string(code), id);
    return id;
  }

  Workbook& wb_;
  quarn_model::StoreBuilder cells_;
  const FieldTyper& typer_;
  TypeMemo memo_;
  std::vector<std::pair<std::string, StyleId>> formats_;
};

// The text the reader works on: the bytes themselves when they are UTF-8
// without a byte-order mark, else their decoding kept in `storage`.
std::string_view decoded(std::string_view bytes, std::string& storage) {
  const bool marked = bytes.starts_with("\xEF\xBB\xBF") || bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
  if (!marked && unicode::valid_utf8(bytes)) return bytes;
  storage = decode_text(bytes);
  return storage;
}

// Reads the records of the settled text in order, hands each within the
// grid to `record(row, rec)`, and warns of what does not fit the grid.
template <class F>
void each_record(const Settled& settled, ReadReport& report, F&& record) {
  RecordReader reader(settled.text, settled.delimiter, settled.quote);
  Record rec;
  std::uint32_t row = 0;
  for (; row < kMaxRows && reader.next(rec); ++row) record(row, rec);
  // What does not fit the grid is left out, never in silence.
  bool cut_rows = false;
  while (row == kMaxRows && !cut_rows && reader.next(rec)) cut_rows = has_content(rec);
  if (cut_rows)
    report.warn(std::string_view("the rows after row 1,048,576 were left out: a sheet holds at most 1,048,576 rows"));
  if (reader.cut_fields()) warn_cut_fields(report);
}

}  // namespace

std::expected<void, IoError> settle(std::string_view bytes, const CsvOptions& options, ReadReport& report,
                                    Settled& out) {
  out.text = decoded(bytes, out.storage);
  out.quote = options.quote != 0 ? options.quote : std::uint8_t{'"'};
  out.delimiter = options.delimiter != 0 ? options.delimiter : detect_delimiter(out.text, out.quote);
  if (out.delimiter == out.quote)
    return std::unexpected(IoError::invalid("the delimiter and quote character must differ"));
  std::vector<DateRule> rules;
  if (options.parse_values) rules = sample_rules(out.text, out.delimiter, out.quote, options.date_system, report);
  out.typer.emplace(options, std::move(rules));
  return {};
}

void warn_cut_fields(ReadReport& report) {
  report.warn(std::string_view("the fields after column XFD were left out: a sheet holds at most 16,384 columns"));
}

namespace {

// The text read into a one-sheet workbook; `stretch_bytes` 0 reads a long
// text on several threads in stretches of a size of its own choosing (a
// short one on one thread), else always in stretches of about that size.
std::expected<ReadResult, IoError> read_sheet(std::string_view bytes, const CsvOptions& options,
                                              std::size_t stretch_bytes) {
  ReadResult result;
  Workbook& wb = result.workbook;
  wb.date_system = options.date_system;
  Sheet sheet("Sheet1");
  Settled settled;
  if (auto ok = settle(bytes, options, result.report, settled); !ok) return std::unexpected(std::move(ok.error()));
  const std::size_t workers = quarn_core::workers::count(options.threads);
  // A line feed or carriage return that separates fields or quotes them
  // leaves no line end to cut the text at.
  const bool cuttable = settled.delimiter != '\n' && settled.delimiter != '\r' && settled.quote != '\n' &&
                        settled.quote != '\r';
  // Read in bands even on one thread: its bytes go as they are read, and
  // names repeated far apart share one text through the reading's pool.
  if (stretch_bytes == 0 && settled.text.size() >= kParallelBytes)
    stretch_bytes = std::max(kParallelBytes / 4, settled.text.size() / (workers * 8));
  // The bytes may go as the text is read only when they are the text; a
  // decoded text is a copy of its own, and the bytes go at once.
  ReleaseFn release;
  if (options.release) {
    if (settled.text.data() == bytes.data())
      release = options.release;
    else
      options.release(bytes.size());
  }
  std::optional<quarn_model::CellStore> cells;
  if (cuttable && stretch_bytes > 0)
    cells = read_bands(wb, settled, options.threads, stretch_bytes, release, result.report);
  if (cells) {
    sheet.cells = std::move(*cells);
  } else {
    RowWriter writer(wb, sheet, *settled.typer);
    each_record(settled, result.report, [&](std::uint32_t row, const Record& rec) { writer.store(row, rec); });
    writer.finish();
  }
  wb.csv_delimiter = settled.delimiter;
  wb.sheets.clear();
  wb.sheets.push_back(quarn_model::workbook::SheetRef::make(std::move(sheet)));
  return result;
}

}  // namespace

std::expected<ReadResult, IoError> read_csv_with_report(std::string_view bytes, const CsvOptions& options) {
  return read_sheet(bytes, options, 0);
}

std::expected<ReadResult, IoError> detail::read_csv_in_stretches(std::string_view bytes, const CsvOptions& options,
                                                                 std::size_t stretch_bytes) {
  return read_sheet(bytes, options, std::max<std::size_t>(stretch_bytes, 1));
}

std::expected<ReadReport, IoError> detail::read_values(std::string_view bytes, const CsvOptions& options, void* ctx,
                                                       RecordFn on_record) {
  ReadReport report;
  Settled settled;
  if (auto ok = settle(bytes, options, report, settled); !ok) return std::unexpected(std::move(ok.error()));
  std::vector<CsvField> fields;
  TypeMemo memo;
  each_record(settled, report, [&](std::uint32_t row, const Record& rec) {
    fields.clear();
    for (std::size_t c = 0; c < rec.count; ++c) fields.push_back(settled.typer->field(rec.fields[c], c, memo));
    on_record(ctx, row, fields);
  });
  return report;
}

std::expected<ReadResult, IoError> read_csv_with_report(std::span<const std::uint8_t> bytes,
                                                        const CsvOptions& options) {
  return read_csv_with_report(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

std::expected<Workbook, IoError> read_csv(std::string_view bytes, const CsvOptions& options) {
  auto r = read_csv_with_report(bytes, options);
  QUARN_TRY(r);
  return std::move(r->workbook);
}

std::expected<Workbook, IoError> read_csv(std::span<const std::uint8_t> bytes, const CsvOptions& options) {
  return read_csv(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), options);
}

}  // namespace quarn_xlsx::csv
