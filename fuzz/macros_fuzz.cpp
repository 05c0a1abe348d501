// Stored macros: the input is up to eight macro records (JSON texts split
// at NUL bytes) as a workbook document holds them; they are loaded, then
// stored again as a save stores them.
#include <string_view>

#include "engine/base/macros.h"
#include "model/macros.h"
#include "target.h"

QUARN_FUZZ_TARGET(macros) {
  if (size > 65536) return 0;
  std::string_view rest = quarn_fuzz::text(data, size);
  quarn_model::workbook::Workbook workbook;
  for (int i = 0; i < 8 && !rest.empty(); ++i) {
    const auto [one, after] = quarn_fuzz::halves(rest);
    if (auto entry = quarn_model::macros::Entry::from_json(one)) workbook.macro_entries.push_back(std::move(*entry));
    rest = after;
  }
  (void)quarn_engine::macros::load(workbook);
  (void)quarn_engine::macros::json_bytes(workbook);
  (void)quarn_engine::macros::with_names(workbook);
  return 0;
}
