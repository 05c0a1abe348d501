#include "engine/structure/rewrite.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/addr.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/rule_formulas.h"
#include "engine/transaction.h"
#include "formula/parser.h"
#include "formula/printer.h"
#include "model/python.h"
#include "model/queries.h"
#include "model/sheet.h"
#include "model/workbook.h"
#include "xlsx/passthrough/chart_sheets.h"

namespace quarn_engine::structure {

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

// Whether the store's shifts moved the edited sheet's cells before the
// rewrite, which then moves their array ranges and reads their placed
// formulas from where they stood: line and cell edits. The two block moves
// carry their cells, array ranges and formulas themselves.
bool shifts_cells(const Edit& edit) {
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
  // The structural edit the rewrite stands for, on sheet `edited`: placed
  // formulas there are read from where the edit moved them from.
  const Edit* edit = nullptr;
  std::string_view edited;
};

// The rewritten records of placed formulas: the cells of a run that come
// out alike share one record again. A few records at a time, as a walk row
// by row meets the runs of a few columns.
class PlacedResults {
 public:
  // The record `was` became: one kept before when it is the same.
  FormulaRef share(const FormulaRef& was, Formula now) {
    for (auto& [from, to] : seen_)
      if (from.same(was) && *to == now) return to;
    seen_[next_] = {was, FormulaRef::make(std::move(now))};
    const FormulaRef& out = seen_[next_].second;
    next_ = (next_ + 1) % seen_.size();
    return out;
  }

 private:
  std::array<std::pair<FormulaRef, FormulaRef>, 16> seen_{};
  std::size_t next_ = 0;
};

// A placed formula `f` held now at `q`, which stood at `p`, through the
// rewrite: none when it stays as it is.
std::optional<FormulaRef> rewrite_placed(const FormulaRef& f, CellRef p, CellRef q, TreeRewrite rewrite,
                                         std::string_view own, PlacedResults& results) {
  const Expr tree = *f->expr_arc(p);
  Expr mapped = rewrite(tree, own);
  if (p == q && mapped.same_node(tree)) return std::nullopt;
  Formula now = Formula::placed(mapped, q);
  now.keep_mode(*f);
  if (now == *f) return std::nullopt;
  return results.share(f, std::move(now));
}

// Without an edit the rewrite is one of sheet, name or table names, the
// same for a tree wherever it is read: a placed record is rewritten once.
class PlacedRenames {
 public:
  std::optional<FormulaRef> operator()(const FormulaRef& f, TreeRewrite rewrite, std::string_view own) {
    for (const auto& [from, to] : seen_)
      if (from.same(f)) return to;
    Expr mapped = rewrite(*f->held_tree(), own);
    std::optional<FormulaRef> out;
    if (!mapped.same_node(*f->held_tree())) {
      // Read from A1, the placed tree is the tree there.
      Formula now = Formula::placed(mapped, CellRef{0, 0});
      now.keep_mode(*f);
      if (!(now == *f)) out = FormulaRef::make(std::move(now));
    }
    seen_[next_] = {f, out};
    next_ = (next_ + 1) % seen_.size();
    return out;
  }

 private:
  std::array<std::pair<FormulaRef, std::optional<FormulaRef>>, 16> seen_{};
  std::size_t next_ = 0;
};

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
    const bool moved_here = pass.edit != nullptr && same_name(own, pass.edited) && shifts_cells(*pass.edit);
    PlacedResults placed_results;
    PlacedRenames placed_renames;
    std::optional<adjust::PlacedKeeps> placed_keeps;
    if (pass.edit != nullptr) placed_keeps.emplace(own, pass.edited, *pass.edit, moved_here);
    changes.clear();
    records.clear();
    // Only cells with code change: bands without any are skipped whole.
    const auto visit = [&](CellRef pos, const quarn_model::Cell& cell) -> Result<void> {
      if (const FormulaRef& f = cell.formula; pass.formulas && f && f->is_placed()) {
        // The edit moved the cell here from where its record was read.
        std::optional<FormulaRef> now;
        if (pass.edit == nullptr) {
          now = placed_renames(f, rewrite, own);
        } else {
          const CellRef was = moved_here ? adjust::cell_before(pos, *pass.edit).value_or(pos) : pos;
          // The cells of a run the edit moved whole, or left alone, keep
          // their record at the cost of a look.
          if (!(*placed_keeps)(*f->held_tree(), was, pos))
            now = rewrite_placed(f, was, pos, rewrite, own, placed_results);
        }
        if (now) changes.push_back({pos, std::move(*now)});
      } else if (pass.formulas && f) {
        // The cached tree is shared, not re-parsed; a text without one is
        // parsed now, and one that does not parse stays as it is.
        if (std::optional<Expr> tree = f->expr_arc(pos)) {
          Expr mapped = rewrite(*tree, own);
          std::optional<RangeRef> array = f->array;
          if (map_arrays && array) array = map_range(*array, *pass.arrays_edit);
          // An untouched tree keeps the stored text, spelling and all.
          const bool same_tree = mapped.same_node(*tree);
          if (!same_tree || array != f->array) {
            const std::string own_text = f->text_at(pos);
            std::string text = same_tree ? own_text : printed(mapped);
            if (text != own_text || array != f->array) {
              // A changed tree's text is printed once, here, and kept.
              Formula nf = same_tree ? Formula::from_expr(std::move(mapped))
                                     : Formula::parsed(std::move(text), std::move(mapped));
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
      if (auto fits = check_python_fits(candidate, own, pos); !fits) return fits;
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

// A rule formula (leading "=" kept) through the rewrite; one that does not
// parse, or that the rewrite leaves alone, keeps its text.
std::string rule_text(std::string_view text, TreeRewrite rewrite, std::string_view own) {
  auto tree = parse_cell_text(rule_formulas::without_equals(text));
  if (!tree) return std::string(text);
  Expr mapped = rewrite(*tree, own);
  if (mapped.eq(*tree)) return std::string(text);
  return text.starts_with('=') ? "=" + printed(mapped) : printed(mapped);
}

// Every rule formula of sheet `si` (conditional formats, the formulas of
// rules kept from the 2010 extension and the rules they extend,
// validations) through `follow`; the sheet is written only when one changed.
void follow_sheet_rules(Workbook& wb, std::size_t si, quarn_formula::ast::FnRef<void(std::string&)> follow) {
  const Sheet* s = wb.sheet(si);
  if (s == nullptr || (s->cond_formats.empty() && s->validations.empty() && s->kept_cond_formats.empty())) return;
  auto rules = s->cond_formats;
  auto validations = s->validations;
  auto kept = s->kept_cond_formats;
  for (auto& cf : rules) rule_formulas::each_cf_formula(cf.rule, follow);
  for (auto& v : validations) {
    follow(v.f1);
    if (v.f2) follow(*v.f2);
  }
  for (auto& k : kept) {
    for (std::string& f : k.formulas) follow(f);
    if (k.base) rule_formulas::each_cf_formula(k.base->rule, follow);
  }
  if (rules == s->cond_formats && validations == s->validations && kept == s->kept_cond_formats) return;
  Sheet* w = wb.sheet_mut(si);
  w->cond_formats = std::move(rules);
  w->validations = std::move(validations);
  w->kept_cond_formats = std::move(kept);
}

// The rule formulas of the sheets other than the edited one, whose ranges
// stay where they are: only what they read on the edited sheet moves. The
// edited sheet's rules moved with their ranges (sheet/features.h).
void rewrite_other_rules(Workbook& wb, std::string_view edited, const Edit& edit) {
  for (std::size_t si = 0; si < wb.sheet_count(); ++si) {
    const Sheet* s = wb.sheet(si);
    if (s == nullptr || same_name(s->name, edited)) continue;
    const std::string own = s->name;
    follow_sheet_rules(wb, si, [&](std::string& text) { text = rewrite_rule_formula(text, own, edited, edit); });
  }
}

// The source a pivot table's source names after the rewrite; none when the
// rewrite leaves what it names alone (a source may carry "=" signs and
// blanks around it, kept then).
std::optional<std::string> rewritten_pivot_source(const std::string& source, TreeRewrite rw, std::string_view own) {
  std::string_view body = quarn_core::unicode::trim(source);
  while (!body.empty() && body.front() == '=') body.remove_prefix(1);
  auto tree = parse_cell_text(body);
  if (!tree) return std::nullopt;
  std::string before = printed(*tree);
  std::string after = printed(rw(std::move(*tree), own));
  if (after == before) return std::nullopt;
  return after;
}

// Sparkline and pivot-table sources of every sheet through the rewrite; a
// sheet is written only when a source changes, so it stays shared with the
// document's earlier versions otherwise.
void rewrite_sources(Workbook& wb, TreeRewrite rw) {
  for (std::size_t si = 0; si < wb.sheet_count(); ++si) {
    const Sheet* s = wb.sheet(si);
    if (s == nullptr || (s->sparklines.empty() && s->pivots.empty())) continue;
    std::vector<std::pair<std::size_t, std::string>> sparklines, pivots;
    for (std::size_t k = 0; k < s->sparklines.size(); ++k)
      if (std::string text = rewrite_text(s->sparklines[k].source, rw, s->name); text != s->sparklines[k].source)
        sparklines.emplace_back(k, std::move(text));
    for (std::size_t k = 0; k < s->pivots.size(); ++k)
      if (auto text = rewritten_pivot_source(s->pivots[k].source, rw, s->name))
        pivots.emplace_back(k, std::move(*text));
    if (sparklines.empty() && pivots.empty()) continue;
    Sheet* w = wb.sheet_mut(si);
    for (auto& [k, text] : sparklines) w->sparklines[k].source = std::move(text);
    for (auto& [k, text] : pivots) w->pivots[k].source = std::move(text);
  }
}

// Whether the edit moves whole lines of one direction.
bool whole_lines(const Edit& edit) {
  using K = Edit::Kind;
  return edit.kind == K::InsertLines || edit.kind == K::DeleteLines || edit.kind == K::InsertLineSpans ||
         edit.kind == K::DeleteLineSpans;
}

// Whether every part of the reference along the edit's lines (columns
// with `cols`, else rows) is written with "$".
bool absolute_along(const quarn_formula::Reference& r, bool cols) {
  using K = quarn_formula::RefKind::Kind;
  const auto& k = r.kind;
  switch (k.kind) {
    case K::Cell: return cols ? k.a.col_abs : k.a.row_abs;
    case K::Area: return cols ? k.a.col_abs && k.b.col_abs : k.a.row_abs && k.b.row_abs;
    case K::Rows: return cols || (k.first_abs && k.last_abs);
    case K::Cols: return !cols || (k.first_abs && k.last_abs);
  }
  return false;
}

// The rewrite of a defined name's formula through the edit. Its parts
// without "$" are offsets from the cell that uses the name, not places: a
// relative name keeps its meaning wherever it is used, and its uses move
// with their cells. So a reference with such parts follows only an edit of
// whole lines, by its "$" parts alone (the lines it names moving when they
// are all absolute along the edit); other edits leave it as it is.
auto name_rewrite(std::string_view edited, const Edit& edit) {
  return [edited, &edit](Expr tree, std::string_view) {
    if (!adjust::has_relative_refs(tree)) return adjust::adjust(std::move(tree), {}, edited, edit);
    return std::move(tree).map([&](Expr n) -> Expr {
      if (!n.is(Expr::Kind::Ref)) return n;
      const quarn_formula::Reference& r = n.ref();
      if (!adjust::has_relative_refs(n)) return adjust::adjust(std::move(n), {}, edited, edit);
      if (!whole_lines(edit) || !r.sheet.is_one() || !same_name(r.sheet.first(), edited) ||
          !absolute_along(r, edit.cols))
        return n;
      if (auto moved = adjust::adjust_ref(r, edit)) return Expr::ref(std::move(*moved));
      return Expr::error(CellError::Ref);
    });
  };
}

}  // namespace

Result<void> rewrite_all_formulas(Workbook& workbook, std::string_view sheet, const Edit& edit) {
  const auto rw = edit_rewrite(sheet, edit);
  const CellPass pass{.formulas = true,
                      .python = true,
                      .arrays_on = sheet,
                      .arrays_edit = shifts_cells(edit) ? &edit : nullptr,
                      .only_sheet = {},
                      .edit = &edit,
                      .edited = sheet};
  if (auto r = map_cells(workbook, rw, pass); !r) return r;
  rewrite_names(workbook, name_rewrite(sheet, edit), true);
  rewrite_cell_links(workbook, rw);
  return {};
}

Result<void> rewrite(tx::Ctx& ctx, std::string_view sheet, const Edit& edit) {
  ctx.edits.emplace_back(std::string(sheet), edit);
  if (auto r = rewrite_all_formulas(ctx.workbook, sheet, edit); !r) return r;
  rewrite_sources(ctx.workbook, edit_rewrite(sheet, edit));
  rewrite_other_rules(ctx.workbook, sheet, edit);
  return {};
}

void rewrite_rules_and_sources(Workbook& workbook, TreeRewrite rewrite) {
  for (std::size_t si = 0; si < workbook.sheet_count(); ++si) {
    const Sheet* s = workbook.sheet(si);
    if (s == nullptr) continue;
    const std::string own = s->name;
    follow_sheet_rules(workbook, si, [&](std::string& text) { text = rule_text(text, rewrite, own); });
  }
  rewrite_sources(workbook, rewrite);
}

std::string rewrite_rule_formula(std::string_view text, std::string_view own_sheet, std::string_view edited_sheet,
                                 const Edit& edit) {
  return rule_text(text, edit_rewrite(edited_sheet, edit), own_sheet);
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

// The formulas of the charts kept chart sheets draw, which name their
// sheets always.
void rewrite_chart_sheets(Workbook& workbook, TreeRewrite rewrite) {
  if (!workbook.preserved || workbook.preserved->sheets.empty()) return;
  auto record = quarn_xlsx::passthrough::rewrite_chart_sheet_formulas(
      *workbook.preserved, [&](std::string_view f) { return rewrite_text(std::string(f), rewrite, {}); });
  if (record) workbook.preserved = std::make_shared<const quarn_model::Preserved>(std::move(*record));
}

}  // namespace

void rewrite_cell_links(Workbook& workbook, TreeRewrite rewrite) {
  rewrite_chart_sheets(workbook, rewrite);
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

Result<void> check_python_fits(const quarn_model::python::PyCode& code, std::string_view sheet,
                               quarn_core::CellRef cell) {
  if (code.fits()) return {};
  return std::unexpected(EngineError::message(
      fmt::format("The edit would make the Python code in {}!{} longer than the file format's {}-character formula "
                  "limit, so nothing was changed. Shorten the code first.",
                  quarn_core::addr::quote_sheet(sheet), cell.a1(), quarn_model::python::kMaxFormulaChars)));
}

}  // namespace quarn_engine::structure
