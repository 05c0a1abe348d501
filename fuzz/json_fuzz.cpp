// The JSON workbook document, opened as a file is.
#include <string_view>

#include "engine/io/read.h"
#include "model/document.h"
#include "target.h"

QUARN_FUZZ_TARGET(json) {
  if (size > 65536) return 0;
  const std::string_view bytes = quarn_fuzz::text(data, size);
  (void)quarn_model::document::read_workbook(bytes);
  (void)quarn_engine::io::open_bytes("book.json", bytes);
  return 0;
}
