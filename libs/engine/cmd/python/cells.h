#pragma once
// Python cells: storing code with its return kind through the edit
// transaction, keeping a cached result only while code and kind stay.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/command.h"
#include "model/python.h"

namespace quarn_engine::cmd::python {

using quarn_model::python::PyCode;

// python.set: {cell?, sheet?, code, output?} → {cell, value}.
Result<Json> set(Session& session, const Json& params);
// python.output: {cell?, sheet?, mode?} → {cell, output, value}.
Result<Json> output(Session& session, const Json& params);

// The return kind under `key`: none when absent or null, true for
// "object", false for "value" (any ASCII case).
Result<std::optional<bool>> output_mode(std::string_view id, const Json& params, std::string_view key);
// The Python cell at the position of the active document, or none.
Result<std::optional<PyCode>> existing(const Session& session, std::size_t sheet, std::uint32_t row,
                                       std::uint32_t col);
// Stores `code` at the position; a cached result survives only when code
// and kind equal the existing cell's.
Result<void> store(Session& session, std::string_view id, std::size_t sheet, std::uint32_t row, std::uint32_t col,
                   PyCode code, const std::optional<PyCode>& before);

}  // namespace quarn_engine::cmd::python
