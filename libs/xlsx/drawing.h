#pragma once
// The drawing part of a worksheet: pictures, charts and shapes placed over
// the grid. Their reading is not built yet; a sheet that has a drawing is
// told so in the import report, so that nobody takes the sheet for whole.

#include <expected>
#include <string_view>

#include "model/sheet.h"
#include "xlsx/read.h"
#include "xlsx/report.h"

namespace quarn_xlsx::drawing {

// Adds the drawing's objects to the sheet (ids from ctx.next_id); only a
// size guard of the package fails it.
std::expected<void, IoError> read_drawing(read::Ctx& ctx, std::string_view part, quarn_model::sheet::Sheet& sheet);

}  // namespace quarn_xlsx::drawing
