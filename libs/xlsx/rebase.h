#pragma once
// Links to other workbooks kept from a package, pointed at a new folder when
// the workbook is saved somewhere else, so that relative links still reach
// the same files.

#include <optional>
#include <string_view>

#include "model/workbook.h"

namespace quarn_xlsx::rebase {

using quarn_model::workbook::Workbook;

// None when the workbook has no source folder or no kept link needs a
// change; otherwise a copy whose kept links with relative paths are
// rewritten from the source folder to `target_dir`. The workbook given is
// never changed.
std::optional<Workbook> rebase_links(const Workbook& workbook, std::string_view target_dir);

}  // namespace quarn_xlsx::rebase
