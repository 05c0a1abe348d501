// The workbook-wide half of moving cells: every reference into the moved
// block follows it, in cell formulas, chart series and Python code.

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/cmd/edit/paste_special.h"
#include "formula/parser.h"
#include "formula/printer.h"
#include "model/queries.h"
#include "model/sheet.h"

namespace quarn_engine::cmd::edit::paste_special {

namespace {

namespace adjust = quarn_formula::adjust;
using quarn_core::CellError;
using quarn_formula::Expr;
using quarn_formula::Reference;
using quarn_formula::SheetSel;
using quarn_model::FormulaRef;
using quarn_model::PyCodeRef;
using quarn_model::python::PyCode;
using quarn_model::workbook::same_name;

// The node rewrite for formulas held by `holder`: references to `edited`
// go through the move.
struct Mover {
  std::string_view holder;
  std::string_view edited;
  const quarn_formula::Edit& edit;

  Expr operator()(Expr x) const {
    if (!x.is(Expr::Kind::Ref)) return x;
    const Reference& r = x.ref();
    const bool on_edited = (r.sheet.is_local() && same_name(holder, edited)) ||
                           (r.sheet.is_one() && same_name(r.sheet.first(), edited));
    if (!on_edited) return x;
    auto moved = adjust::adjust_ref(r, edit);
    if (!moved) return Expr::error(CellError::Ref);
    if (*moved == r) return x;
    return Expr::ref(std::move(*moved));
  }
};

// A chart's reference text moved, keeping a leading "="; none when it is
// not a formula or nothing in it changes.
std::optional<std::string> moved_text(const std::string& text, const Mover& mover) {
  auto e = quarn_formula::parser::parse_top(text, false, false);
  if (!e) return std::nullopt;
  Expr out = Expr(*e).map(mover);
  if (out.same_node(*e)) return std::nullopt;
  std::string s = !text.empty() && text.front() == '=' ? "=" : "";
  return s + quarn_formula::printer::print(out);
}

void move_opt(std::optional<std::string>& field, const Mover& mover, bool& changed) {
  if (!field) return;
  if (auto t = moved_text(*field, mover)) {
    *field = std::move(*t);
    changed = true;
  }
}

}  // namespace

Expr qualify_local(Expr expr, const std::string& sheet) {
  return std::move(expr).map([&](Expr x) {
    if (!x.is(Expr::Kind::Ref) || !x.ref().sheet.is_local()) return x;
    Reference r = x.ref();
    r.sheet = SheetSel::one(sheet);
    return Expr::ref(std::move(r));
  });
}

Result<void> check_python_fits(const PyCode& code, std::string_view sheet, CellRef cell) {
  if (code.fits()) return {};
  return std::unexpected(EngineError::message(
      fmt::format("The Python code at {}!{} would be longer than the file format's formula limit of 8,192 "
                  "characters once written; nothing was changed. Shorten the code first.",
                  sheet, cell.a1())));
}

Result<void> rewrite_all_formulas(Workbook& workbook, std::string_view sheet, const quarn_formula::Edit& move) {
  for (std::size_t si = 0; si < workbook.sheet_count(); ++si) {
    const Sheet* s = workbook.sheet(si);
    if (s == nullptr) continue;
    const Mover mover{s->name, sheet, move};
    std::vector<std::pair<CellRef, FormulaRef>> formulas;
    for (auto& [pos, f] : quarn_model::queries::formula_cells(s->cells)) {
      auto e = f->expr_arc();
      if (!e) continue;
      Expr out = Expr(*e).map(mover);
      if (out.same_node(*e)) continue;
      quarn_model::Formula nf = quarn_model::Formula::from_expr(std::move(out));
      nf.array = f->array;
      nf.keep_mode(*f);
      formulas.emplace_back(pos, FormulaRef::make(std::move(nf)));
    }
    std::vector<std::pair<CellRef, PyCodeRef>> codes;
    const std::function<Expr(Expr)> node = mover;
    for (auto item : s->cells.iter()) {
      if (!item.cell.py) continue;
      auto text = quarn_model::python::rewrite_xl(item.cell.py->code, node);
      if (!text) continue;
      PyCode code = *item.cell.py;
      code.code = std::move(*text);
      if (auto fits = check_python_fits(code, s->name, item.pos); !fits) return fits;
      codes.emplace_back(item.pos, PyCodeRef::make(std::move(code)));
    }
    std::vector<quarn_model::features::Chart> charts = s->charts;
    bool charts_changed = false;
    for (auto& chart : charts) {
      move_opt(chart.source, mover, charts_changed);
      for (auto& series : chart.series) {
        move_opt(series.name, mover, charts_changed);
        move_opt(series.categories, mover, charts_changed);
        move_opt(series.bubble_sizes, mover, charts_changed);
        if (auto t = moved_text(series.values, mover)) {
          series.values = std::move(*t);
          charts_changed = true;
        }
      }
    }
    if (formulas.empty() && codes.empty() && !charts_changed) continue;
    Sheet* w = workbook.sheet_mut(si);
    for (auto& [pos, f] : formulas)
      if (Cell* c = w->cells.get_mut(pos.row, pos.col)) c->formula = std::move(f);
    for (auto& [pos, code] : codes)
      if (Cell* c = w->cells.get_mut(pos.row, pos.col)) c->py = std::move(code);
    if (charts_changed) w->charts = std::move(charts);
  }
  return {};
}

}  // namespace quarn_engine::cmd::edit::paste_special
