#pragma once
// Table slicers in a package: the slicer parts a worksheet lists in its
// extensions (name, caption, button columns), placed by the frames of the
// sheet's drawing, and the slicer caches of the workbook that name the
// table and column each one filters. A slicer's selection is the filter
// of its column, as the file keeps it.

#include <expected>
#include <span>

#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/container/package.h"
#include "xlsx/ooxml/read.h"
#include "xlsx/xml/xml.h"

namespace quarn_xlsx::sheet_read::slicers {

// The slicers of the parts an x14:slicerList names, appended to the sheet
// with their frames from ctx.slicer_frames; their caches are noted in
// ctx.slicer_caches. Only an oversized part fails.
std::expected<void, IoError> read_slicer_list(read::ImportContext& ctx, const xml::El& list, quarn_model::sheet::Sheet& sheet,
                                              std::span<const Rel> rels);

// Once the sheets and defined names are read: each noted slicer gets its
// table, column and selection from its cache (a slicer of a pivot table,
// or of a table that is gone, is dropped with a warning), and the defined
// names that only stand for the caches are removed.
std::expected<void, IoError> resolve(read::ImportContext& ctx, quarn_model::workbook::Workbook& workbook,
                                     std::span<const Rel> workbook_rels);

}  // namespace quarn_xlsx::sheet_read::slicers
