// Delimited text: typed fields with the delimiter detected, and the same
// bytes as text fields split at semicolons.
#include <string_view>

#include "target.h"
#include "xlsx/csv/csv.h"

QUARN_FUZZ_TARGET(csv) {
  if (size > 65536) return 0;
  const std::string_view bytes = quarn_fuzz::text(data, size);
  namespace csv = quarn_xlsx::csv;
  csv::CsvOptions typed;
  typed.threads = 1;
  (void)csv::read_csv_with_report(bytes, typed);
  csv::CsvOptions plain;
  plain.threads = 1;
  plain.parse_values = false;
  plain.delimiter = ';';
  plain.quote = '\'';
  (void)csv::read_csv_with_report(bytes, plain);
  return 0;
}
