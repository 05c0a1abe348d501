/*
 * Adds a warning to the import report when the package has the sheet's drawing part, and returns
 * success either way.
 */
#include "xlsx/drawing.h"

#include <fmt/format.h>

namespace quarn_xlsx::drawing {

std::expected<void, IoError> read_drawing(read::Ctx& ctx, std::string_view part, quarn_model::sheet::Sheet& sheet) {
  if (ctx.package.has(part))
    ctx.warn(fmt::format("sheet \"{}\": pictures, charts and shapes of its drawing were not read", sheet.name));
  return {};
}

}  // namespace quarn_xlsx::drawing
