#pragma once
// The document properties the model does not hold (who saved last, when
// the file was created and modified, its category, status, manager,
// security flags…) kept as self-contained elements of the workbook-level
// record, so a save writes them back beside the model's own six texts.
// Fields the writer spells itself (the model's texts, the producing
// application) and the sheet lists a save would leave stale are not kept.
//
//   auto kept = passthrough::doc_props::kept(core_bytes, app_bytes);
//   x += passthrough::write::workbook_elements(wb, doc_props::kCore);

#include <string_view>
#include <vector>

#include "model/preserved.h"

namespace quarn_xlsx::passthrough::doc_props {

// The names the kept elements go by in the record.
inline constexpr std::string_view kCore = "coreProperties";
inline constexpr std::string_view kApp = "Properties";

// The kept children of the core and extended properties parts, in that
// order and in document order; nothing for a part that is empty or does
// not parse.
std::vector<quarn_model::PreservedXml> kept(std::string_view core, std::string_view app);

}  // namespace quarn_xlsx::passthrough::doc_props
