#pragma once
// The workbook-wide reference rewriter. When cells move on one sheet (lines
// or cells inserted or deleted, a block moved, a table's header row added)
// every reference that points into the change follows it, and one whose
// target is gone becomes #REF!: cell formulas with their array ranges,
// defined names, chart references, the xl() calls of Python cells,
// sparkline and pivot-table sources. The caller moves the cells and what
// hangs on them first (features.h), then calls `rewrite` once per
// change, in the order the changes are made; the rewriter never moves a
// cell, records no touched cell and leaves the recalculation to the caller.
//
// Sheet deletion and renaming reuse the cell, name, chart, Python, rule and
// source passes with their own tree rewrites (adjust::delete_sheet,
// adjust::rename_sheet).
//
// Rewritten texts are stored in canonical A1 form without a leading "=". A
// text that does not parse is left as it is. A formula whose text does not
// change keeps its shared record, so its band stays shared with the
// document's earlier versions.

#include <optional>
#include <string>
#include <string_view>

#include "core/addr.h"
#include "engine/base/error.h"
#include "formula/adjust.h"
#include "formula/ast.h"

namespace quarn_model::python {
struct PyCode;
}
namespace quarn_model::workbook {
class Workbook;
}
namespace quarn_engine::tx {
struct Ctx;
}

namespace quarn_engine::structure {

using quarn_core::RangeRef;
using quarn_formula::Edit;
using quarn_formula::Expr;
using quarn_model::workbook::Workbook;

// A whole-tree rewrite of one text: the parsed tree and the sheet that holds
// the text (the own sheet of its references without a sheet part).
using TreeRewrite = quarn_formula::ast::FnRef<Expr(Expr tree, std::string_view own_sheet)>;

// The entry of every structural command: logs (sheet, edit) in the edit
// context, rewrites formulas, names, charts and Python code
// (rewrite_all_formulas), then sparkline and pivot-table sources. Fails
// only when rewritten Python code would pass the file format's formula
// limit; the transaction then drops the working copy.
Result<void> rewrite(tx::Ctx& ctx, std::string_view sheet, const Edit& edit);

// The walk under `rewrite`: cell formulas (array ranges too, for line and
// cell edits on the edited sheet), defined names, chart references and
// Python code of every sheet. Logs nothing.
Result<void> rewrite_all_formulas(Workbook& workbook, std::string_view sheet, const Edit& edit);

// The rule formulas of every sheet (conditional formats, the rules kept
// from the 2010 extension, validations) and its sparkline and pivot-table
// sources through a rewrite that does not depend on where a formula lies
// (a sheet renamed or deleted); each text is stored printed only when the
// rewrite changed it.
void rewrite_rules_and_sources(Workbook& workbook, TreeRewrite rewrite);

// A rule formula (conditional format, validation; leading "=" kept) of a
// rule on `own_sheet` through the edit, as the formula of a cell of that
// sheet would be; one the edit does not change, or that does not parse,
// keeps its text.
std::string rewrite_rule_formula(std::string_view text, std::string_view own_sheet, std::string_view edited_sheet,
                                 const Edit& edit);

// A bare range of the edited sheet moved as a reference is; none when lost
// (the arithmetic is the formula language's).
using quarn_formula::adjust::map_range;

// Every cell formula of every sheet (or of sheet `only_sheet` alone)
// through the rewrite (array ranges untouched); a formula whose text comes
// out the same is left alone. The rewrite renames (sheets, names, tables)
// and must not depend on where references point: a placed formula's tree
// is rewritten once as its record holds it.
void rewrite_cell_formulas(Workbook& workbook, TreeRewrite rewrite, std::optional<std::size_t> only_sheet = std::nullopt);
// Every defined name whose formula parses (in defined-name mode) through
// the rewrite; a name has no own sheet. `always_store` stores the printed
// text even when the tree came out the same.
void rewrite_names(Workbook& workbook, TreeRewrite rewrite, bool always_store);

// Chart sources and series texts, and the cells shapes read from a file
// show in their texts, of every sheet through the rewrite: each text that
// parses is stored printed; a source that comes out holding #REF! is
// removed, a series text or a shape's cell keeps it. The formulas of the
// charts of kept chart sheets follow too, in their kept parts.
void rewrite_cell_links(Workbook& workbook, TreeRewrite rewrite);
// The references in the xl() calls of every Python cell's code. A call
// whose range lost its target or changed shape clears the cell's stored
// output and shows #BLOCKED!. Refuses, before storing anything of that
// sheet, code that would no longer fit the file format's formula limit.
Result<void> rewrite_python_refs(Workbook& workbook, TreeRewrite rewrite);
// Refuses Python code that, written as a file formula, would pass the file
// format's formula limit at sheet!cell.
Result<void> check_python_fits(const quarn_model::python::PyCode& code, std::string_view sheet,
                               quarn_core::CellRef cell);

}  // namespace quarn_engine::structure
