#include "engine/cmd/formulas/names.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "calc/recalc/evaluate.h"
#include "core/addr.h"
#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/display.h"
#include "engine/base/name_rules.h"
#include "engine/cmd/formulas/catalogue.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/structure/rewrite.h"
#include "engine/transaction.h"
#include "formula/adjust.h"
#include "formula/parser.h"
#include "formula/printer.h"
#include "functions/registry.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::formulas::names {

namespace {

namespace uni = quarn_core::unicode;
using quarn_core::CellRef;
using quarn_formula::Expr;
using quarn_model::DefinedName;
using quarn_model::Sheet;
using quarn_model::workbook::same_name;
using Scope = std::optional<std::size_t>;

constexpr std::string_view kDefine = "formulas.defineName";
constexpr std::string_view kDelete = "formulas.deleteName";
constexpr std::size_t kMaxNameChars = 255;

bool is_first_char(char32_t c) {
  if (c < 0x80) return uni::is_ascii_alpha(static_cast<char>(c)) || c == '_' || c == '\\';
  return c >= 0xAA && uni::is_alphabetic(c);
}

bool is_name_char(char32_t c) {
  if (c < 0x80) {
    const char a = static_cast<char>(c);
    return uni::is_ascii_alnum(a) || a == '.' || a == '?' || a == '_' || a == '\\';
  }
  return (c >= 0xAA && uni::is_alphabetic(c)) || (c >= 0xB2 && uni::is_numeric(c));
}

// A whole A1 address: A1, $B$2, xfd1048576 (not XFE1, A0 or A1B).
bool is_a1_cell(std::string_view text) {
  const auto a = quarn_core::addr::parse_a1_prefix(text);
  return a && a->rest.empty();
}

bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return uni::is_ascii_digit(c); });
}

// "_gc_" and "_sc_" as the data store writes them, any ASCII case.
bool has_prefix(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && uni::eq_ignore_ascii_case(name.substr(0, prefix.size()), prefix);
}

// Whether a workbook-level name is an item of the workbook data store.
bool is_store_item(const DefinedName& n) {
  if (n.scope) return false;
  const std::string_view name = n.name;
  if (has_prefix(name, "_sc_")) return name.size() > 4;
  if (!has_prefix(name, "_gc_") || !n.hidden) return false;
  const std::string_view rest = name.substr(4);
  const auto last = rest.rfind('_');
  if (last == std::string_view::npos || last == 0) return false;
  const std::string_view number = rest.substr(last + 1);
  if (number.empty() || number.size() > 9 || !all_digits(number)) return false;
  return number.size() == 1 || number.front() != '0';
}

EngineError store_refusal(std::string_view name) {
  return EngineError::message(fmt::format(
      "'{}' is a name Quarn keeps its own data in (stored macros, scripts or views). Pass `force: true` to change it "
      "anyway.",
      name));
}

bool force_given(const Json& params) { return params::bool_param(params, "force") == std::optional<bool>(true); }

// `key` as a scope: absent, not a string or exactly "Workbook" is the
// workbook; any other text names a sheet.
Result<Scope> scope_param(const Workbook& wb, const Json& params, std::string_view key, std::string_view context) {
  auto text = params::str_param(params, key);
  if (!text || *text == "Workbook") return Scope{};
  auto sheet = params::find_sheet(wb, *text);
  if (!sheet) return std::unexpected(bad(context, "no such sheet"));
  return Scope{*sheet};
}

bool same_entry(const DefinedName& n, std::string_view name, const Scope& scope) {
  return n.scope == scope && same_name(n.name, name);
}

std::string printed(const Expr& e) {
  std::string out;
  quarn_formula::printer::write_expr(out, e, quarn_formula::printer::Notation::a1());
  return out;
}

// The absolute reference to the selection's current area, sheet-qualified.
std::string selection_formula(const Workbook& wb, const Selection& selection) {
  const quarn_core::RangeRef area =
      selection.ranges.empty() ? quarn_core::RangeRef::cell(selection.active) : selection.ranges.back();
  auto corner = [](CellRef c) { return fmt::format("${}${}", quarn_core::addr::col_to_letters(c.col), c.row + 1); };
  const Sheet* sheet = wb.active();
  std::string text = quarn_core::addr::quote_sheet(sheet ? std::string_view(sheet->name) : std::string_view());
  text += '!';
  text += corner(area.start);
  if (area.end != area.start) {
    text += ':';
    text += corner(area.end);
  }
  return text;
}

// What the name is to refer to, without "=": relative parts of a typed
// reference are kept as seen from A1, so that each cell reading the name
// sees them moved to itself.
std::string formula_text(const DocState& doc, const Json& params) {
  auto typed = params::str_param(params, "refersTo");
  if (!typed) return selection_formula(*doc.workbook, doc.selection);
  std::string_view body = *typed;
  while (body.starts_with('=')) body.remove_prefix(1);
  auto tree = quarn_formula::parser::parse_top(body, false, true);
  if (!tree || !quarn_formula::adjust::has_relative_refs(*tree)) return std::string(body);
  const CellRef at = doc.selection.active;
  return quarn_formula::printer::print(
      quarn_formula::adjust::shift_relative_wrapping(std::move(*tree), -std::int64_t{at.row}, -std::int64_t{at.col}));
}

// Calls of a name as a function (a LAMBDA name) are renamed too, unless
// the call names a worksheet function, which wins over a name.
bool is_function(std::string_view name) {
  if (quarn_functions::lookup(name)) return true;
  return std::ranges::any_of(catalogue::kEvaluatorFunctions,
                             [&](const auto& f) { return uni::eq_ignore_ascii_case(f.name, name); });
}

// The rename of one tree. `reads_old` tells whether an unqualified use of
// the old spelling on a sheet means the renamed entry; `own` is the sheet
// that reads the tree (none for a workbook-level name's formula, which is
// read wherever it is used).
class Renamer {
 public:
  Renamer(const Workbook& wb, std::string_view old_name, Scope old_scope, std::string_view new_name)
      : wb_(wb), old_(old_name), new_(new_name), scope_(old_scope), shadowing_(wb.sheet_count(), 0) {
    for (const auto& n : wb.names)
      if (n.scope && *n.scope < shadowing_.size() && same_name(n.name, old_name)) shadowing_[*n.scope] = 1;
    call_renamed_ = !is_function(old_name);
  }

  // The tree as the sheet named `own` reads it (the rewriter's walks name
  // sheets; they go sheet by sheet, so the last lookup is kept).
  Expr on_sheet(Expr tree, std::string_view own) {
    if (own != own_name_) {
      own_name_ = std::string(own);
      own_index_ = wb_.sheet_index(own);
    }
    return (*this)(std::move(tree), own_index_);
  }

  bool reads_old(Scope sheet) const {
    if (!sheet) return true;
    if (scope_) return *scope_ == *sheet;
    return *sheet < shadowing_.size() && shadowing_[*sheet] == 0;
  }

  Expr operator()(Expr tree, Scope own) const {
    return std::move(tree).map([&](Expr e) -> Expr {
      if (e.is(Expr::Kind::Name)) return renamed_name(std::move(e), own);
      if (e.is(Expr::Kind::Call) && call_renamed_ && same_name(e.fn_name(), old_) && reads_old(own))
        return Expr::call(std::string(new_), Expr::to_vec(e.args()));
      return e;
    });
  }

 private:
  Expr renamed_name(Expr e, Scope own) const {
    const std::string_view text = e.name();
    const auto split = quarn_core::addr::split_sheet(text);
    if (!split.sheet) {
      if (same_name(text, old_) && reads_old(own)) return Expr::name(std::string(new_));
      return e;
    }
    // Sheet1!Sales reads Sales as seen from Sheet1.
    if (!same_name(split.rest, old_)) return e;
    const auto sheet = wb_.sheet_index(*split.sheet);
    if (!sheet || !reads_old(*sheet)) return e;
    return Expr::name(std::string(text.substr(0, text.size() - split.rest.size())) + std::string(new_));
  }

  const Workbook& wb_;
  std::string_view old_;
  std::string_view new_;
  Scope scope_;
  std::vector<char> shadowing_;
  bool call_renamed_ = true;
  std::string own_name_;
  Scope own_index_;
};

void rename_in_names(Workbook& wb, const Renamer& rename) {
  for (auto& n : wb.names) {
    auto tree = quarn_formula::parser::parse_top(n.formula, false, true);
    if (!tree) continue;
    Expr mapped = rename(*tree, n.scope);
    if (!mapped.same_node(*tree)) n.formula = printed(mapped);
  }
}

// The value a listed name shows: evaluated once at A1 of its own sheet,
// or of the active sheet for a workbook-level name.
Json name_value(const Workbook& wb, const DefinedName& n) {
  auto tree = quarn_formula::parser::parse_top(n.formula, false, true);
  if (!tree) return display::value_json(quarn_core::Value::error(quarn_core::CellError::Name));
  std::size_t sheet = wb.active_index().value_or(0);
  if (n.scope && *n.scope < wb.sheet_count()) sheet = *n.scope;
  return display::value_json(quarn_calc::recalc::evaluate_expr(wb, sheet, 0, 0, *tree));
}

}  // namespace

namespace {
constexpr std::string_view kReservedPrefix = "_xlnm.";
}  // namespace

bool valid_name(std::string_view text) {
  if (text.empty()) return false;
  std::size_t i = 0;
  std::size_t chars = 0;
  while (i < text.size()) {
    const char32_t c = uni::decode(text, i);
    if (chars == 0 ? !is_first_char(c) : !is_name_char(c)) return false;
    if (++chars > kMaxNameChars) return false;
  }
  // TRUE and FALSE read as the boolean values in a formula, and the
  // "_xlnm." prefix belongs to the names a workbook keeps for itself (print
  // area, print titles, filter database).
  if (uni::eq_ignore_ascii_case(text, "TRUE") || uni::eq_ignore_ascii_case(text, "FALSE")) return false;
  if (text.size() >= kReservedPrefix.size() &&
      uni::eq_ignore_ascii_case(text.substr(0, kReservedPrefix.size()), kReservedPrefix))
    return false;
  return !is_a1_cell(text) && !name_rules::is_r1c1(text);
}

bool holds_quarn_data(const Workbook& workbook, std::string_view name) {
  return std::ranges::any_of(workbook.names,
                             [&](const DefinedName& n) { return same_name(n.name, name) && is_store_item(n); });
}

void rename_name_in_formulas(Workbook& workbook, std::string_view old_name, std::optional<std::size_t> old_scope,
                             std::string_view new_name) {
  Renamer rename(workbook, old_name, old_scope, new_name);
  // Cell formulas and chart texts go through the structure commands' walks;
  // a name's formula is read by its own scope, which those walks do not know.
  auto by_sheet = [&](Expr tree, std::string_view own) { return rename.on_sheet(std::move(tree), own); };
  structure::rewrite_cell_formulas(workbook, by_sheet);
  rename_in_names(workbook, rename);
  structure::rewrite_cell_links(workbook, by_sheet);
  structure::rewrite_rules_and_sources(workbook, by_sheet);
}

Result<Json> define_name(Session& session, const Json& params) {
  auto name = params::str_param(params, "name");
  if (!name) {
    session.request_ui(session::UiDialog{"defineName", Json::object()});
    return Json(nullptr);
  }
  if (!valid_name(*name)) return std::unexpected(EngineError::message("The name that you entered is not valid."));
  auto d = session.doc();
  QUARN_TRY(d);
  const DocState& doc = **d;
  const Workbook& wb = *doc.workbook;

  const auto old_name = params::str_param(params, "oldName");
  if (!force_given(params)) {
    if (holds_quarn_data(wb, *name)) return std::unexpected(store_refusal(*name));
    if (old_name && holds_quarn_data(wb, *old_name)) return std::unexpected(store_refusal(*old_name));
  }
  auto scope = scope_param(wb, params, "scope", kDefine);
  QUARN_TRY(scope);
  std::string formula = formula_text(doc, params);
  if (!quarn_formula::parser::parse_top(formula, false, true))
    return std::unexpected(EngineError::message("There's a problem with this formula."));
  std::string comment = params::str_param(params, "comment").value_or(std::string());

  Scope old_scope;
  if (old_name) {
    auto s = scope_param(wb, params, "oldScope", kDefine);
    QUARN_TRY(s);
    old_scope = *s;
    if (std::ranges::none_of(wb.names, [&](const DefinedName& n) { return same_entry(n, *old_name, old_scope); }))
      return std::unexpected(bad(kDefine, "no such name to edit"));
    const bool moves = !same_name(*name, *old_name) || *scope != old_scope;
    if (moves && std::ranges::any_of(wb.names, [&](const DefinedName& n) { return same_entry(n, *name, *scope); }))
      return std::unexpected(EngineError::message("The name entered already exists. Enter a unique name."));
  }

  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    ctx.full_recalc = true;
    auto& list = ctx.workbook.names;
    if (old_name) {
      std::erase_if(list, [&](const DefinedName& n) { return same_entry(n, *old_name, old_scope); });
      if (!same_name(*name, *old_name)) rename_name_in_formulas(ctx.workbook, *old_name, old_scope, *name);
    }
    std::erase_if(list, [&](const DefinedName& n) { return same_entry(n, *name, *scope); });
    list.push_back(DefinedName{*name, *scope, formula, comment, false});
    return {};
  });
  QUARN_TRY(done);
  return Json{{"name", *name}, {"refersTo", "=" + formula}};
}

Result<Json> delete_name(Session& session, const Json& params) {
  auto name = params::str_param(params, "name");
  if (!name) return std::unexpected(bad(kDelete, "missing `name`"));
  auto d = session.doc();
  QUARN_TRY(d);
  const Workbook& wb = *(*d)->workbook;
  if (!force_given(params) && holds_quarn_data(wb, *name)) return std::unexpected(store_refusal(*name));

  // Absent (or not a string): every scope.
  std::optional<Scope> scope;
  if (params::str_param(params, "scope")) {
    auto s = scope_param(wb, params, "scope", kDelete);
    QUARN_TRY(s);
    scope = *s;
  }
  auto matches = [&](const DefinedName& n) { return same_name(n.name, *name) && (!scope || n.scope == *scope); };
  if (std::ranges::none_of(wb.names, matches)) return std::unexpected(bad(kDelete, "no such name"));

  auto done = tx::edit(session, [&](tx::Ctx& ctx) -> Result<void> {
    ctx.full_recalc = true;
    std::erase_if(ctx.workbook.names, matches);
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

Result<Json> name_manager(Session& session, const Json&) {
  auto d = session.doc();
  QUARN_TRY(d);
  const Workbook& wb = *(*d)->workbook;
  Json out = Json::array();
  for (const auto& n : wb.names) {
    if (n.hidden) continue;
    const Sheet* own = n.scope ? wb.sheet(*n.scope) : nullptr;
    out.push_back(Json{{"name", n.name},
                       {"refersTo", "=" + n.formula},
                       {"scope", own ? own->name : std::string("Workbook")},
                       {"value", name_value(wb, n)},
                       {"comment", n.comment}});
  }
  return out;
}

}  // namespace quarn_engine::cmd::formulas::names
