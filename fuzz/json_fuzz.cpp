// The JSON workbook document, opened as a file is (the document reader,
// then the checks of an opened workbook).
#include <string_view>

#include "engine/io/read.h"
#include "target.h"

QUARN_FUZZ_TARGET(json) {
  if (size > 65536) return 0;
  (void)quarn_engine::io::open_bytes("book.json", quarn_fuzz::text(data, size));
  return 0;
}
