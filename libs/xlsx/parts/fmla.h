#pragma once
// Formulas across the file boundary. The program spelling is the canonical
// printed text (plain function names, parameters under their own names,
// table references in "@" short forms, the "@", "#" and trim operators);
// files prefix newer functions with "_xlfn." (two with "_xlfn._xlws."),
// lambda parameters and LET variables with "_xlpm.", write the three
// operators as calls of SINGLE, ANCHORARRAY and TRIMRANGE and name the
// current table row with "#This Row". Text that does not parse passes
// through unchanged (without its "="), so nothing is ever rejected here.
//
// Also unwraps the formulas another spreadsheet application hides in
// IFERROR(__xludf.DUMMYFUNCTION("..."), cached) when it exports functions
// the format does not know.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formula/ast.h"
#include "model/cell.h"

namespace quarn_xlsx::fmla {

using quarn_formula::Expr;
using quarn_core::CellRef;
using IsKnown = quarn_formula::ast::FnRef<bool(std::string_view)>;
// Names that are lambda parameters or LET variables at a point of a tree.
using Scope = std::vector<std::string>;

// File text (with or without "=") to program text without "=".
std::string from_file(std::string_view text);
// The same with the program text's tree when that text is what the file
// wrote (without "="): then the tree is the text's parse, and the caller
// needs no second one.
struct FromFile {
  std::string text;
  std::optional<Expr> tree;
};
FromFile from_file_parsed(std::string_view text);
// The name of the table holding a formula, asked only when the formula
// holds a table reference without one (files always name the table).
using TableName = quarn_formula::ast::FnRef<std::string_view()>;
// Whether a bare name is a defined name where the formula stands, asked of
// names that a function has too: a defined name wins over the function, and
// any other such name is a function passed as a value, "_xleta.NAME" in
// files. Where nothing tells, every name counts as defined.
using IsName = quarn_formula::ast::FnRef<bool(std::string_view)>;
inline constexpr auto kEveryName = [](std::string_view) { return true; };

// The formula of the cell `at` in the file spelling, without "=".
std::string to_file(const quarn_model::cell::Formula& formula, CellRef at);
// The same as a view: of the formula's own text where its tree has nothing
// spelled otherwise in files (the text is that tree printed), else of
// `scratch`, which receives the text. A writer of many cells passes one
// scratch text for all, so the usual formula costs no allocation.
std::string_view to_file(const quarn_model::cell::Formula& formula, CellRef at, std::string& scratch,
                         TableName table, IsName is_name = kEveryName);
std::string_view to_file(const quarn_model::cell::Formula& formula, CellRef at, std::string& scratch);
// Program text (with or without "=") in the file spelling, without "=";
// `table` names the table a reference without a table name means.
std::string text_to_file(std::string_view text, std::string_view table = {}, IsName is_name = kEveryName);
// Whether two program texts of a formula in the table `table` (empty: in
// none) are one text in files, where a table reference names its table.
bool same_in_file(std::string_view a, std::string_view b, std::string_view table);
// The unwrapped text of a cell formula just read, none when nothing is
// wrapped or the wrapped formula uses a function `is_known` refuses.
std::optional<std::string> unwrap_google_sheets(std::string_view text, IsKnown is_known);

// "_xlpm." before every name (and called name) that a LET or LAMBDA binds
// at that point, and before the bound names themselves.
Expr prefix_params(const Expr& expr, const Scope& scope);
std::string strip_param_prefix(std::string_view name);
// The inner formula of IFERROR(__xludf.DUMMYFUNCTION("text"), cached).
std::optional<Expr> dummy_function_inner(const Expr& expr, IsKnown is_known);

// Whether `pred` holds for some node of the tree. For the checks a save
// makes of every formula cell: the nodes wait on a stack in the frame, and
// only a tree too deep or too wide for it takes the general walk.
bool any_node(const Expr& root, quarn_formula::ast::FnRef<bool(const Expr&)> pred);

// Node steps for Expr::map (children first) and Expr::walk.
Expr expr_to_file(Expr node, std::string_view table = {}, IsName is_name = kEveryName);
bool needs_file_spelling(const Expr& node, IsName is_name = kEveryName);
Expr strip_param_prefixes(Expr node);
// Replaces a wrapper by its inner formula (in parentheses where an
// operator would otherwise bind differently) and sets `replaced`.
Expr unwrap_dummy_functions(Expr node, IsKnown is_known, bool& replaced);

}  // namespace quarn_xlsx::fmla
