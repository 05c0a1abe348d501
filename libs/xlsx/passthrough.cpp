/*
 * Answers both calls with a null reference and reads nothing from the package, so callers must
 * accept null.
 */
#include "xlsx/passthrough.h"

namespace quarn_xlsx {

KeptReader KeptReader::create(read::Ctx&) { return KeptReader(); }

quarn_model::PreservedRef KeptReader::sheet(read::Ctx&, std::string_view) { return nullptr; }

quarn_model::PreservedRef KeptReader::workbook(read::Ctx&, std::string_view, const xml::El&) { return nullptr; }

}  // namespace quarn_xlsx
