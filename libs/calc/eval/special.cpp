#include "calc/eval/special.h"

#include <algorithm>
#include <map>
#include <optional>
#include <tuple>
#include <utility>

#include "calc/eval/capped.h"
#include "calc/eval/resolve.h"
#include "core/unicode.h"
#include "formula/adjust.h"
#include "functions/registry.h"
#include "model/workbook.h"

namespace quarn_calc::eval::special {

using quarn_core::addr::kLastCol;
using quarn_core::addr::kLastRow;
using quarn_formula::Reference;
using quarn_formula::SheetSel;

bool is_special(std::string_view name) {
  for (std::string_view s : kSpecialForms)
    if (s.size() == name.size() && s == name) return true;
  return false;
}

bool is_known_function(std::string_view name) {
  std::string up = quarn_core::unicode::ascii_upper(name);
  // ANCHORARRAY of anything but a cell stays a call, which the evaluator
  // reads as the spill operator.
  return is_special(up) || up == "ANCHORARRAY" || quarn_functions::lookup(up) != nullptr;
}

bool calls_unknown_function(const Expr& tree, quarn_formula::ast::FnRef<bool(std::string_view)> is_name) {
  // The names LET and LAMBDA bind anywhere in the formula, upper-cased.
  std::vector<std::string> bound;
  std::vector<std::string_view> called;
  tree.walk([&](const Expr& e) {
    if (!e.is(Expr::Kind::Call)) return;
    const std::string up = quarn_core::unicode::ascii_upper(e.fn_name());
    const auto args = e.args();
    if (up == "LET" || up == "LAMBDA") {
      for (std::size_t i = 0; i + 1 < args.size(); i += up == "LET" ? 2 : 1)
        if (args[i].is(Expr::Kind::Name)) bound.push_back(quarn_core::unicode::ascii_upper(args[i].name()));
    } else if (!is_known_function(up)) {
      called.push_back(e.fn_name());
    }
  });
  for (std::string_view name : called)
    if (std::find(bound.begin(), bound.end(), quarn_core::unicode::ascii_upper(name)) == bound.end() && !is_name(name))
      return true;
  return false;
}

RangeRef resized_sum_range(const RangeRef& range, uint64_t rows, uint64_t cols) {
  auto grow = [](uint32_t start, uint64_t n, uint32_t last) {
    uint64_t end = uint64_t{start} + (n == 0 ? 0 : n - 1);
    return static_cast<uint32_t>(std::min<uint64_t>(end, last));
  };
  CellRef end{grow(range.start.row, rows, kLastRow), grow(range.start.col, cols, kLastCol)};
  return RangeRef::make(range.start, end);
}

namespace {

void ref_areas(const Workbook& wb, std::size_t sheet, const Reference& r, std::vector<Area>& out) {
  RangeRef rect = r.range();
  switch (r.sheet.kind()) {
    case SheetSel::Kind::Local:
      out.push_back({rect, sheet});
      break;
    case SheetSel::Kind::One:
      if (auto s = wb.sheet_index(r.sheet.first())) out.push_back({rect, *s});
      break;
    case SheetSel::Kind::Span: {
      auto a = wb.sheet_index(r.sheet.first()), b = wb.sheet_index(r.sheet.last());
      if (!a || !b) break;
      for (std::size_t s = std::min(*a, *b); s <= std::max(*a, *b); ++s) out.push_back({rect, s});
      break;
    }
  }
}

bool is_literal(const Expr& e) {
  using K = Expr::Kind;
  return e.is(K::Number) || e.is(K::Text) || e.is(K::Bool) || e.is(K::Error) || e.is(K::Array) || e.is(K::Missing);
}

bool is_volatile_call(std::string_view n) {
  return n == "NOW" || n == "TODAY" || n == "RAND" || n == "RANDBETWEEN" || n == "RANDARRAY" || n == "CELL" ||
         n == "INFO" || n == "OFFSET" || n == "INDIRECT";
}

}  // namespace

namespace {

// Names followed through names deeper than this are not followed further;
// the formula is recalculated on every pass instead.
constexpr std::size_t kMaxNameDepth = 64;

bool area_less(const Area& a, const Area& b) {
  return std::tie(a.sheet, a.range.start.row, a.range.start.col, a.range.end.row, a.range.end.col) <
         std::tie(b.sheet, b.range.start.row, b.range.start.col, b.range.end.row, b.range.end.col);
}

// One formula's walk. A defined name adds the precedents of its definition,
// worked out once per name and sheet (so that chains and cycles of names
// end, and a name used often costs its definition once); a table name or a
// structured reference adds the rectangle it names.
struct Walk {
  using NameKey = std::pair<const quarn_model::workbook::DefinedName*, std::size_t>;
  const Workbook& wb;
  CellRef at;
  Precedents& p;
  // The areas of each name met so far; none while its definition is walked.
  std::map<NameKey, std::optional<std::vector<Area>>> names{};
  std::size_t depth = 0;
  // How far the formula's references move from the tree walked; a name's
  // definition, placed at `at` already, is walked unmoved.
  std::int64_t rows = 0;
  std::int64_t cols = 0;

  Reference placed(const Reference& r) const { return quarn_formula::adjust::shift_ref_wrapping(r, rows, cols); }

  void name(std::size_t sheet, std::string_view text, std::vector<Area>& out) {
    const resolve::NameTarget t = resolve::name(wb, sheet, text);
    if (t.table) out.push_back(*t.table);
    if (!t.defined) return;
    const NameKey key{t.defined, t.sheet};
    if (auto it = names.find(key); it != names.end()) {
      if (it->second) out.insert(out.end(), it->second->begin(), it->second->end());
      return;  // else a name that leads back to itself
    }
    if (depth >= kMaxNameDepth) {
      p.is_volatile = true;
      return;
    }
    names.emplace(key, std::nullopt);
    std::vector<Area> areas;
    if (auto e = resolve::definition(*t.defined, at.row, at.col)) {
      ++depth;
      const std::int64_t moved_rows = std::exchange(rows, 0);
      const std::int64_t moved_cols = std::exchange(cols, 0);
      walk(t.sheet, *e, areas, true);
      rows = moved_rows;
      cols = moved_cols;
      --depth;
    }
    std::sort(areas.begin(), areas.end(), area_less);
    areas.erase(std::unique(areas.begin(), areas.end()), areas.end());
    out.insert(out.end(), areas.begin(), areas.end());
    names[key] = std::move(areas);
  }

  // `boxes`: the range rule applies. Inside one side of a range it need not:
  // the box around that side's areas covers every box within it.
  void walk(std::size_t sheet, const Expr& expr, std::vector<Area>& out, bool boxes) {
    expr.walk([&](const Expr& n) {
      switch (n.kind()) {
        case Expr::Kind::Ref:
          if (n.ref().sheet.is_span()) p.reads_position = true;
          ref_areas(wb, sheet, placed(n.ref()), out);
          break;
        case Expr::Kind::Name:
          p.reads_names = true;
          name(sheet, n.name(), out);
          break;
        case Expr::Kind::Struct:
          p.reads_names = true;
          if (auto a = resolve::structured(wb, sheet, at.row, at.col, n.struct_ref())) out.push_back(*a);
          break;
        case Expr::Kind::Binary:
          if (boxes && n.binop() == quarn_formula::BinOp::Range &&
              !(n.lhs().is(Expr::Kind::Ref) && n.rhs().is(Expr::Kind::Ref))) {
            std::vector<Area> merged;
            for (const Expr* side : {&n.lhs(), &n.rhs()}) {
              std::vector<Area> areas;
              walk(sheet, *side, areas, false);
              for (const Area& a : areas) {
                auto it = std::find_if(merged.begin(), merged.end(), [&](const Area& b) { return b.sheet == a.sheet; });
                if (it == merged.end())
                  merged.push_back(a);
                else
                  it->range = RangeRef::union_of(it->range, a.range);
              }
            }
            out.insert(out.end(), merged.begin(), merged.end());
          }
          break;
        case Expr::Kind::Call: {
          std::string_view fname = n.fn_name();
          auto args = n.args();
          const Precedents::Call& call = p.call(fname);
          if (call.is_volatile) p.is_volatile = true;
          if (call.position) p.reads_position = true;
          if (call.text) p.shows_text = true;
          if (!call.known) {
            // Perhaps a LAMBDA held in a defined name.
            p.is_volatile = true;
            p.reads_names = true;
            name(sheet, fname, out);
          }
          if ((fname == "SUMIF" || fname == "AVERAGEIF") && args.size() == 3) {
            if (args[0].is(Expr::Kind::Ref) && args[2].is(Expr::Kind::Ref)) {
              RangeRef crit = placed(args[0].ref()).range();
              std::vector<Area> sums;
              ref_areas(wb, sheet, placed(args[2].ref()), sums);
              for (Area a : sums) {
                a.range = resized_sum_range(a.range, crit.height(), crit.width());
                out.push_back(a);
              }
            } else if (!is_literal(args[2])) {
              p.is_volatile = true;
            }
          }
          break;
        }
        default:
          break;
      }
    });
  }
};

}  // namespace

const Precedents::Call& Precedents::call(std::string_view name) {
  for (const Call& c : calls_)
    if (c.name == name) return c;
  const bool text = name == "FORMULATEXT";
  const bool position = text || name == "ROW" || name == "COLUMN" || name == "GETPIVOTDATA";
  return capped::add(calls_, next_call_, kCalls,
                     Call{std::string(name), is_volatile_call(name),
                          is_special(name) || name == "XLOOKUP" || quarn_functions::lookup(name) != nullptr, position,
                          text});
}

const Precedents::Plan& Precedents::plan(const Expr& tree) {
  for (const Plan& p : plans_)
    if (p.tree.same_node(tree)) return p;
  // What Walk::walk would do with each node, short of following names: any
  // node whose areas depend on more than the reference it holds makes the
  // tree not plain.
  Plan p{tree, {}, true, false, false, false};
  tree.walk([&](const Expr& n) {
    switch (n.kind()) {
      case Expr::Kind::Ref:
        p.refs.push_back(&n.ref());
        p.reads_position = p.reads_position || n.ref().sheet.is_span();
        break;
      case Expr::Kind::Name:
      case Expr::Kind::Struct:
        p.plain = false;
        break;
      case Expr::Kind::Binary:
        if (n.binop() == quarn_formula::BinOp::Range && !(n.lhs().is(Expr::Kind::Ref) && n.rhs().is(Expr::Kind::Ref)))
          p.plain = false;
        break;
      case Expr::Kind::Call: {
        const std::string_view fname = n.fn_name();
        const Call& c = call(fname);
        p.is_volatile = p.is_volatile || c.is_volatile;
        p.reads_position = p.reads_position || c.position;
        p.shows_text = p.shows_text || c.text;
        if (!c.known || fname == "SUMIF" || fname == "AVERAGEIF") p.plain = false;
        break;
      }
      default:
        break;
    }
  });
  return capped::add(plans_, next_plan_, kPlans, std::move(p));
}

namespace {

void walked_precedents_into(const Workbook& wb, std::size_t sheet, CellRef at, const Expr& expr, std::int64_t rows,
                            std::int64_t cols, Precedents& out) {
  out.areas.clear();
  out.is_volatile = false;
  out.reads_names = false;
  out.reads_position = false;
  out.shows_text = false;
  Walk w{wb, at, out};
  w.rows = rows;
  w.cols = cols;
  w.walk(sheet, expr, out.areas, true);
}

}  // namespace

void precedents_into(const Workbook& wb, std::size_t sheet, CellRef at, const Expr& expr, Precedents& out) {
  walked_precedents_into(wb, sheet, at, expr, 0, 0, out);
}

void moved_precedents_into(const Workbook& wb, std::size_t sheet, CellRef at, const Expr& expr, std::int64_t rows,
                           std::int64_t cols, Precedents& out) {
  // A tree at its own place is mostly a formula's own, met once: walked.
  if (rows == 0 && cols == 0) return walked_precedents_into(wb, sheet, at, expr, 0, 0, out);
  const Precedents::Plan& plan = out.plan(expr);
  if (!plan.plain) return walked_precedents_into(wb, sheet, at, expr, rows, cols, out);
  out.areas.clear();
  out.is_volatile = plan.is_volatile;
  out.reads_names = false;
  out.reads_position = plan.reads_position;
  out.shows_text = plan.shows_text;
  for (const Reference* r : plan.refs) {
    // The commonest reference, a cell of the formula's sheet, is moved
    // without copying it.
    if (r->sheet.is_local() && r->kind.is_cell())
      out.areas.push_back({RangeRef::cell(quarn_formula::adjust::moved_cell(r->kind.a, rows, cols)), sheet});
    else
      ref_areas(wb, sheet, quarn_formula::adjust::shift_ref_wrapping(*r, rows, cols), out.areas);
  }
}

Precedents precedents(const Workbook& wb, std::size_t sheet, CellRef at, const Expr& expr) {
  Precedents p;
  precedents_into(wb, sheet, at, expr, p);
  return p;
}

}  // namespace quarn_calc::eval::special
