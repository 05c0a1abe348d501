#include "calc/eval/special.h"

#include <algorithm>

#include "core/unicode.h"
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
  return is_special(up) || quarn_functions::lookup(up) != nullptr;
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
  switch (r.sheet.kind) {
    case SheetSel::Kind::Local:
      out.push_back({rect, sheet});
      break;
    case SheetSel::Kind::One:
      if (auto s = wb.sheet_index(r.sheet.first)) out.push_back({rect, *s});
      break;
    case SheetSel::Kind::Span: {
      auto a = wb.sheet_index(r.sheet.first), b = wb.sheet_index(r.sheet.last);
      if (!a || !b) break;
      for (std::size_t s = std::min(*a, *b); s <= std::max(*a, *b); ++s) out.push_back({rect, s});
      break;
    }
  }
}

// Every area the references of a subtree name, in walk order.
std::vector<Area> subtree_areas(const Workbook& wb, std::size_t sheet, const Expr& e) {
  std::vector<Area> out;
  e.walk([&](const Expr& n) {
    if (n.is(Expr::Kind::Ref)) ref_areas(wb, sheet, n.ref(), out);
  });
  return out;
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

Precedents precedents(const Workbook& wb, std::size_t sheet, const Expr& expr) {
  Precedents p;
  expr.walk([&](const Expr& n) {
    switch (n.kind()) {
      case Expr::Kind::Ref:
        ref_areas(wb, sheet, n.ref(), p.areas);
        break;
      case Expr::Kind::Binary:
        if (n.binop() == quarn_formula::BinOp::Range && !(n.lhs().is(Expr::Kind::Ref) && n.rhs().is(Expr::Kind::Ref))) {
          std::vector<Area> boxes;
          for (const Expr* side : {&n.lhs(), &n.rhs()})
            for (const Area& a : subtree_areas(wb, sheet, *side)) {
              auto it = std::find_if(boxes.begin(), boxes.end(), [&](const Area& b) { return b.sheet == a.sheet; });
              if (it == boxes.end())
                boxes.push_back(a);
              else
                it->range = RangeRef::union_of(it->range, a.range);
            }
          p.areas.insert(p.areas.end(), boxes.begin(), boxes.end());
        }
        break;
      case Expr::Kind::Call: {
        std::string_view name = n.fn_name();
        auto args = n.args();
        if (is_volatile_call(name)) p.is_volatile = true;
        if (!is_special(name) && name != "XLOOKUP" && !quarn_functions::lookup(name)) p.is_volatile = true;
        if ((name == "SUMIF" || name == "AVERAGEIF") && args.size() == 3) {
          if (args[0].is(Expr::Kind::Ref) && args[2].is(Expr::Kind::Ref)) {
            RangeRef crit = args[0].ref().range();
            std::vector<Area> sums;
            ref_areas(wb, sheet, args[2].ref(), sums);
            for (Area a : sums) {
              a.range = resized_sum_range(a.range, crit.height(), crit.width());
              p.areas.push_back(a);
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
  return p;
}

}  // namespace quarn_calc::eval::special
