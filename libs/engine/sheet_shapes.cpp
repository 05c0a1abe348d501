/*
 * Adds one drawing object to a sheet through tx::edit_sheet and answers its id.
 */
#include "engine/sheet_shapes.h"

#include <cstdint>
#include <utility>

#include "engine/transaction.h"
#include "model/sheet.h"

namespace quarn_engine::sheet_shapes {

Result<nlohmann::json> append_shape(Session& session, std::size_t sheet, quarn_model::Shape shape,
                                    std::string_view key) {
  // Copied first, because the push_back below moves the shape away before the answer is built.
  const std::uint32_t id = shape.id;
  return tx::edit_sheet(session, sheet, [&](tx::Ctx&, tx::Sheet& s) -> Result<nlohmann::json> {
    s.shapes.push_back(std::move(shape));
    return nlohmann::json{{key, id}};
  });
}

}  // namespace quarn_engine::sheet_shapes
