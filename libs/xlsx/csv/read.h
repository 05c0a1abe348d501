#pragma once
// What reading a delimited text settles before its records (the text, the
// delimiter and quote, the typer of the columns), and the reading of its
// cells on several threads. Internal to the CSV reader.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/store.h"
#include "model/workbook.h"
#include "xlsx/csv/csv.h"
#include "xlsx/csv/typing.h"
#include "xlsx/report.h"

namespace quarn_xlsx::csv {

// What reading settles before the records: the text, the delimiter and
// quote, and the typer of the columns.
struct Settled {
  std::string storage;  // the decoded text, when it is not the bytes
  std::string_view text;
  std::uint8_t delimiter = 0;
  std::uint8_t quote = 0;
  std::optional<FieldTyper> typer;
};

std::expected<void, IoError> settle(std::string_view bytes, const CsvOptions& options, ReadReport& report,
                                    Settled& out);

void warn_cut_fields(ReadReport& report);

using ReleaseFn = std::function<void(std::size_t upto)>;

// The sheet's cells read in bands on several threads, as the single reading
// stores them; none when the text holds more records than the grid rows
// (the single reading then finds what it leaves out).
std::optional<quarn_model::CellStore> read_bands(Workbook& wb, const Settled& settled, std::size_t threads,
                                                 std::size_t stretch_bytes, const ReleaseFn& release,
                                                 ReadReport& report);

}  // namespace quarn_xlsx::csv
