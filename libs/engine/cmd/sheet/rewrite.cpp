#include "engine/cmd/sheet/rewrite.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/unicode.h"
#include "core/value.h"
#include "engine/cmd/edit/paste_special.h"
#include "engine/cmd/insert/cf_manage.h"
#include "engine/transaction.h"
#include "engine/validation_cells.h"
#include "formula/parser.h"
#include "formula/printer.h"
#include "model/python.h"
#include "model/queries.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::sheet {

namespace {

namespace adjust = quarn_formula::adjust;
namespace printer = quarn_formula::printer;
using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::Value;
using quarn_model::Formula;
using quarn_model::FormulaRef;
using quarn_model::PyCodeRef;
using quarn_model::Sheet;
using quarn_model::workbook::same_name;

std::string printed(const Expr& e) {
  std::string out;
  printer::write_expr(out, e, printer::Notation::a1());
  return out;
}

std::optional<Expr> parse_cell_text(std::string_view text) {
  auto e = quarn_formula::parser::parse_top(text, false, false);
  if (!e) return std::nullopt;
  return std::move(*e);
}

// The tree rewrite of one structural edit on `edited`.
auto edit_rewrite(std::string_view edited, const Edit& edit) {
  return [edited, &edit](Expr tree, std::string_view own) {
    return adjust::adjust(std::move(tree), own, edited, edit);
  };
}

// Whether array ranges follow the edit: only line and cell edits; the two
// block moves carry their array formulas themselves.
bool maps_arrays(const Edit& edit) {
  return edit.kind != Edit::Kind::MoveBlock && edit.kind != Edit::Kind::MoveBlockToSheet;
}

// What one walk over the cells of every sheet rewrites: the cell formulas
// (with `arrays_edit`, the array ranges of the formulas on `arrays_on` too)
// and the xl() references of Python code. The structural edits rewrite both
// in one walk, as each walk visits every stored cell.
struct CellPass {
  bool formulas = false;
  bool python = false;
  std::string_view arrays_on;
  const Edit* arrays_edit = nullptr;
  std::optional<std::size_t> only_sheet;  // none: every sheet
  // The structural edit the rewrite stands for, on sheet `edited`: filled
  // formulas it moves along their run are found further along it.
  const Edit* edit = nullptr;
  std::string_view edited;
};

// A filled formula (a run's tree moved by its distance) that lines inserted
// or deleted move along its run becomes the formula its run holds that
// many lines further on; where the run has that very formula, it is shared
// instead of being rewritten and printed again. So the cells of a filled
// block keep their records where the block moved whole. `moved` tells
// whether the edit moved the cells of this sheet.
std::optional<FormulaRef> further_along_run(quarn_model::CellCursor& cells, CellRef pos, const Formula& f,
                                            bool moved, adjust::RunMoves& run_moves, const Edit& edit) {
  if (edit.kind != Edit::Kind::InsertLines && edit.kind != Edit::Kind::DeleteLines) return std::nullopt;
  if (f.array || !f.cached_expr) return std::nullopt;
  const std::int64_t step = edit.kind == Edit::Kind::InsertLines ? std::int64_t{edit.count} : -std::int64_t{edit.count};
  // Where the cell stood, and the cell that held the run's next formula
  // then, where it stands now.
  CellRef was = pos;
  if (moved) {
    const auto before = adjust::cell_before(pos, edit);
    if (!before) return std::nullopt;
    was = *before;
  }
  std::uint32_t& line = edit.cols ? was.col : was.row;
  const std::int64_t next = std::int64_t{line} + step;
  if (next < 0 || next > std::int64_t{edit.cols ? quarn_core::addr::kLastCol : quarn_core::addr::kLastRow})
    return std::nullopt;
  line = static_cast<std::uint32_t>(next);
  // Lines at or after the edit moved by the step, deleted ones are gone.
  if (moved && line >= edit.at) {
    if (step < 0 && line - edit.at < edit.count) return std::nullopt;
    const std::int64_t now = std::int64_t{line} + step;
    if (now > std::int64_t{edit.cols ? quarn_core::addr::kLastCol : quarn_core::addr::kLastRow}) return std::nullopt;
    line = static_cast<std::uint32_t>(now);
  }
  const quarn_model::Cell* cell = cells.get(was.row, was.col);
  if (cell == nullptr || !cell->formula) return std::nullopt;
  const Formula& g = *cell->formula;
  if (g.array || !g.cached_expr || !g.cached_expr->same_node(*f.cached_expr) || g.dynamic != f.dynamic ||
      g.legacy != f.legacy)
    return std::nullopt;
  const std::int64_t rows = edit.cols ? 0 : step;
  const std::int64_t cols = edit.cols ? step : 0;
  if (std::int64_t{g.moved_rows} != f.moved_rows + rows || std::int64_t{g.moved_cols} != f.moved_cols + cols)
    return std::nullopt;
  if (!run_moves(*f.cached_expr, f.moved_rows, f.moved_cols)) return std::nullopt;
  return cell->formula;
}

Result<void> map_cells(Workbook& wb, TreeRewrite rewrite, const CellPass& pass) {
  struct Change {
    CellRef pos;
    FormulaRef formula;
  };
  struct Record {
    CellRef pos;
    std::string code;
    bool resized;
  };
  std::vector<Change> changes;
  std::vector<Record> records;
  for (std::size_t si = 0; si < wb.sheet_count(); ++si) {
    const Sheet* s = wb.sheet(si);
    if (s == nullptr || (pass.only_sheet && *pass.only_sheet != si)) continue;
    const std::string& own = s->name;
    const bool map_arrays = pass.arrays_edit != nullptr && same_name(own, pass.arrays_on);
    const bool moved_here = pass.edit != nullptr && same_name(own, pass.edited);
    std::optional<adjust::RunMoves> run_moves;
    if (pass.edit != nullptr) run_moves.emplace(own, pass.edited, *pass.edit);
    quarn_model::CellCursor further_cells(s->cells);
    changes.clear();
    records.clear();
    // Only cells with code change: bands without any are skipped whole.
    const auto visit = [&](CellRef pos, const quarn_model::Cell& cell) -> Result<void> {
      if (const FormulaRef& f = cell.formula; pass.formulas && f) {
        // The cached tree is shared, not re-parsed; a text without one is
        // parsed now, and one that does not parse stays as it is.
        std::optional<FormulaRef> further;
        if (run_moves) further = further_along_run(further_cells, pos, *f, moved_here, *run_moves, *pass.edit);
        std::optional<Expr> tree = further ? std::nullopt : f->expr_arc();
        if (further) {
          if (!further->same(f)) changes.push_back({pos, std::move(*further)});
        } else if (tree) {
          Expr mapped = rewrite(*tree, own);
          std::optional<RangeRef> array = f->array;
          if (map_arrays && array) array = map_range(*array, *pass.arrays_edit);
          // An untouched tree keeps the stored text, spelling and all.
          const bool same_tree = mapped.same_node(*tree);
          if (!same_tree || array != f->array) {
            std::string text = same_tree ? f->text : printed(mapped);
            if (text != f->text || array != f->array) {
              // A changed tree's text is printed once, here, and kept.
              Formula nf;
              if (same_tree) {
                nf = Formula::from_expr(std::move(mapped));
              } else {
                nf.text = std::move(text);
                nf.cached_expr = std::move(mapped);
              }
              nf.array = array;
              nf.keep_mode(*f);
              changes.push_back({pos, FormulaRef::make(std::move(nf))});
            }
          }
        }
      }
      if (!pass.python || !cell.py) return {};
      const auto per_call = [&](Expr tree) { return rewrite(std::move(tree), own); };
      auto out = quarn_model::python::rewrite_xl(cell.py->code, per_call);
      if (!out) return {};
      quarn_model::python::PyCode candidate;
      candidate.code = out->code;
      candidate.object = cell.py->object;
      // Refused before anything of this sheet is stored.
      if (auto fits = edit::paste_special::check_python_fits(candidate, own, pos); !fits) return fits;
      records.push_back({pos, std::move(out->code), out->resized});
      return {};
    };
    // The first refusal ends the walk's work.
    Result<void> refused;
    s->cells.each_code_cell(0, UINT32_MAX, 0, UINT32_MAX, [&](CellRef pos, const quarn_model::Cell& cell) {
      if (refused) refused = visit(pos, cell);
    });
    if (!refused) return refused;
    if (changes.empty() && records.empty()) continue;
    Sheet* w = wb.sheet_mut(si);
    // The changes come in row order: one cursor makes each band unique once.
    quarn_model::CellWriteCursor writer(w->cells);
    for (auto& c : changes)
      if (writer.get(c.pos.row, c.pos.col) != nullptr) writer.writable()->formula = std::move(c.formula);
    for (auto& r : records) {
      quarn_model::Cell* cell = w->cells.get_mut(r.pos.row, r.pos.col);
      if (cell == nullptr || !cell->py) continue;
      quarn_model::python::PyCode code = *cell->py;
      code.code = std::move(r.code);
      if (r.resized) {
        // The stored result was computed over other cells than the code
        // now names.
        code.output.reset();
        cell->value = Value::error(CellError::Blocked);
      }
      cell->py = PyCodeRef::make(std::move(code));
    }
  }
  return {};
}

}  // namespace

void rewrite_cell_formulas(Workbook& workbook, TreeRewrite rewrite, std::optional<std::size_t> only_sheet) {
  // Without the Python part the walk cannot fail.
  (void)map_cells(workbook, rewrite,
                  {.formulas = true,
                   .python = false,
                   .arrays_on = {},
                   .arrays_edit = nullptr,
                   .only_sheet = only_sheet,
                   .edit = nullptr,
                   .edited = {}});
}

void rewrite_names(Workbook& wb, TreeRewrite rewrite, bool always_store) {
  for (auto& n : wb.names) {
    auto tree = quarn_formula::parser::parse_top(n.formula, false, true);
    if (!tree) continue;
    Expr mapped = rewrite(*tree, std::string_view());
    if (!always_store && mapped.eq(*tree)) continue;
    n.formula = printed(mapped);
  }
}

namespace {

// The text rewrite of the chart and Python passes: the text itself when it
// does not parse.
std::string rewrite_text(const std::string& text, TreeRewrite rewrite, std::string_view own) {
  auto tree = parse_cell_text(text);
  if (!tree) return text;
  Expr mapped = rewrite(*tree, own);
  // A text the rewrite leaves alone keeps its spelling.
  if (mapped.eq(*tree)) return text;
  return printed(mapped);
}

// The rule formulas of the sheets other than the edited one, whose ranges
// stay where they are: only what they read on the edited sheet moves. The
// edited sheet's rules moved with their ranges (sheet/features.h).
void rewrite_other_rules(Workbook& wb, std::string_view edited, const Edit& edit) {
  for (std::size_t si = 0; si < wb.sheet_count(); ++si) {
    const Sheet* s = wb.sheet(si);
    if (s == nullptr || same_name(s->name, edited) || (s->cond_formats.empty() && s->validations.empty())) continue;
    auto rules = s->cond_formats;
    auto validations = s->validations;
    const auto follow = [&](std::string& text) { text = rewrite_rule_formula(text, s->name, edited, edit); };
    for (auto& cf : rules) insert::each_cf_formula(cf.rule, follow);
    for (auto& v : validations) {
      follow(v.f1);
      if (v.f2) follow(*v.f2);
    }
    // The sheet is written only when a formula changed.
    if (rules == s->cond_formats && validations == s->validations) continue;
    Sheet* w = wb.sheet_mut(si);
    w->cond_formats = std::move(rules);
    w->validations = std::move(validations);
  }
}

// Sparkline and pivot-table sources of every sheet through the edit.
void rewrite_sources(Workbook& wb, std::string_view edited, const Edit& edit) {
  const auto rw = edit_rewrite(edited, edit);
  for (std::size_t si = 0; si < wb.sheet_count(); ++si) {
    const Sheet* s = wb.sheet(si);
    if (s == nullptr || (s->sparklines.empty() && s->pivots.empty())) continue;
    Sheet* w = wb.sheet_mut(si);
    for (auto& sp : w->sparklines) sp.source = rewrite_text(sp.source, rw, w->name);
    for (auto& pivot : w->pivots) {
      // A source may carry "=" signs and blanks around it; it is stored
      // printed only when the edit changed what it names.
      std::string_view body = quarn_core::unicode::trim(pivot.source);
      while (!body.empty() && body.front() == '=') body.remove_prefix(1);
      auto tree = parse_cell_text(body);
      if (!tree) continue;
      std::string before = printed(*tree);
      std::string after = printed(rw(std::move(*tree), w->name));
      if (after != before) pivot.source = std::move(after);
    }
  }
}

}  // namespace

Result<void> rewrite_all_formulas(Workbook& workbook, std::string_view sheet, const Edit& edit) {
  const auto rw = edit_rewrite(sheet, edit);
  const CellPass pass{.formulas = true,
                      .python = true,
                      .arrays_on = sheet,
                      .arrays_edit = maps_arrays(edit) ? &edit : nullptr,
                      .only_sheet = {},
                      .edit = &edit,
                      .edited = sheet};
  if (auto r = map_cells(workbook, rw, pass); !r) return r;
  rewrite_names(workbook, rw, true);
  rewrite_cell_links(workbook, rw);
  return {};
}

Result<void> rewrite(tx::Ctx& ctx, std::string_view sheet, const Edit& edit) {
  ctx.edits.emplace_back(std::string(sheet), edit);
  if (auto r = rewrite_all_formulas(ctx.workbook, sheet, edit); !r) return r;
  rewrite_sources(ctx.workbook, sheet, edit);
  rewrite_other_rules(ctx.workbook, sheet, edit);
  return {};
}

std::string rewrite_rule_formula(std::string_view text, std::string_view own_sheet, std::string_view edited_sheet,
                                 const Edit& edit) {
  const std::string_view body = validation::without_equals(text);
  auto tree = parse_cell_text(body);
  if (!tree) return std::string(text);
  Expr mapped = adjust::adjust(*tree, own_sheet, edited_sheet, edit);
  if (mapped.eq(*tree)) return std::string(text);
  return text.starts_with('=') ? "=" + printed(mapped) : printed(mapped);
}

namespace {

// The cells the shapes of sheet `si` show in their texts (kept text links)
// through the rewrite.
void rewrite_text_links(Workbook& workbook, std::size_t si, TreeRewrite rewrite) {
  const Sheet* s = workbook.sheet(si);
  std::vector<std::pair<std::size_t, std::string>> moved;
  for (std::size_t k = 0; k < s->shapes.size(); ++k) {
    const auto* kept = s->shapes[k].look.kept.get();
    if (kept == nullptr || kept->text_link.empty()) continue;
    std::string text = rewrite_text(kept->text_link, rewrite, s->name);
    if (text != kept->text_link) moved.emplace_back(k, std::move(text));
  }
  if (moved.empty()) return;
  // The kept look is shared with the document's earlier versions: the
  // shape gets a copy of its own.
  auto& shapes = workbook.sheet_mut(si)->shapes;
  for (auto& [k, text] : moved) {
    auto copy = std::make_shared<quarn_model::ShapeKept>(*shapes[k].look.kept);
    copy->text_link = std::move(text);
    shapes[k].look.kept = std::move(copy);
  }
}

}  // namespace

void rewrite_cell_links(Workbook& workbook, TreeRewrite rewrite) {
  for (std::size_t si = 0; si < workbook.sheet_count(); ++si) {
    const Sheet* s = workbook.sheet(si);
    if (s == nullptr) continue;
    rewrite_text_links(workbook, si, rewrite);
    if (s->charts.empty()) continue;
    // The sheet is written only when a text changes, so it stays shared
    // with the document's earlier versions otherwise.
    auto charts = s->charts;
    bool changed = false;
    auto apply = [&](std::string& field) {
      std::string text = rewrite_text(field, rewrite, s->name);
      if (text == field) return;
      field = std::move(text);
      changed = true;
    };
    auto opt = [&](std::optional<std::string>& field) {
      if (field) apply(*field);
    };
    for (auto& chart : charts) {
      if (chart.source) {
        apply(*chart.source);
        // A source range that lost its cells no longer describes the chart.
        if (chart.source->find("#REF!") != std::string::npos) {
          chart.source.reset();
          changed = true;
        }
      }
      for (auto& series : chart.series) {
        apply(series.values);
        opt(series.categories);
        opt(series.name);
        opt(series.bubble_sizes);
      }
    }
    if (changed) workbook.sheet_mut(si)->charts = std::move(charts);
  }
}

Result<void> rewrite_python_refs(Workbook& workbook, TreeRewrite rewrite) {
  return map_cells(workbook, rewrite, {.formulas = false,
                                       .python = true,
                                       .arrays_on = {},
                                       .arrays_edit = nullptr,
                                       .only_sheet = {},
                                       .edit = nullptr,
                                       .edited = {}});
}

}  // namespace quarn_engine::cmd::sheet
