#pragma once
// The Python cells of a workbook that has just been read. The system never
// runs Python code: a Python cell shows its stored result, so these two
// steps decide what a user sees after opening a file.

#include <string>
#include <vector>

#include "model/workbook.h"

namespace quarn_engine::io {

// Cells whose formula is a Python-cell formula become Python cells; Python
// cells without a stored result take the values they spilled in the file,
// within a budget of 4,000,000 cells for the workbook. At most one warning.
std::vector<std::string> adopt_python(quarn_model::workbook::Workbook& workbook);
// Code too long to write back loses its code (the value stays); stored
// results that are not usable arrays are cleared. At most one warning.
std::vector<std::string> enforce_python_limits(quarn_model::workbook::Workbook& workbook);

}  // namespace quarn_engine::io
