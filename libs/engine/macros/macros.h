#pragma once
// What the engine does with a workbook's macros when files are read and
// written. Until the macro subsystem brings its own macro record, a macro
// is the raw JSON entry the model keeps (model/macros.h) and these are the
// least operations opening and saving need.

#include <optional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "model/macros.h"
#include "model/workbook.h"

namespace quarn_engine::macros {

using quarn_model::workbook::Workbook;

// None when the macro may be kept in a workbook, else the refusal sentence,
// e.g. "This macro is too large to keep in the workbook (4194304 characters
// at most)."
std::optional<std::string> check(const quarn_model::macros::Entry& macro);
// Turns the workbook's raw macro entries, just read, into its macros; the
// warnings of that.
std::vector<std::string> load(Workbook& workbook);
// A copy for an XLSX save in which every macro is stored as hidden workbook
// data, none when no copy is needed, or the check's refusal.
Result<std::optional<Workbook>> with_names(const Workbook& workbook);
// The JSON workbook document's bytes: every macro checked first, then the
// document text (members in declared order; with kept macro entries every
// object's members in byte order of their names).
Result<std::string> json_bytes(const Workbook& workbook);

}  // namespace quarn_engine::macros
