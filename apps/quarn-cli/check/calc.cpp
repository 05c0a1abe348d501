/*
 * Judges recalculated formula results against the values cached in the file. `oracle` makes one
 * pass to find volatile formulas and spreads that mark through the dependency graph, then a second
 * pass that puts each formula cell in one group: volatile, without a usable cached value, unknown
 * call, or checked. Once all mismatches are known, a `MismatchIndex` separates those that read
 * another mismatching cell from the primary ones, and details are written for as many as the
 * report limit allows. Cells are matched by sheet index and position, so both workbooks must have
 * the same layout, as a clone has.
 */
#include "quarn-cli/check/calc.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "core/addr.h"
#include "formula/parser.h"

namespace quarn_cli::check::calc {

namespace {

using quarn_core::CellError;
using quarn_model::cell::Cell;
using quarn_model::cell::Formula;

// Changes only a to z; other bytes pass through. Defined names and the references to them must
// both go through here, or the lookups in a `NameSet` would miss.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool volatile_call(const Expr& e) {
  const std::string_view name = e.fn_name();
  static constexpr std::string_view kVolatile[] = {"NOW", "TODAY", "RAND", "RANDARRAY", "RANDBETWEEN", "INFO"};
  for (std::string_view v : kVolatile)
    if (name == v) return true;
  if (name != "CELL") return false;
  const auto args = e.args();
  // Only a literal first argument counts, in any ASCII case. CELL("address", A1) or a computed
  // first argument does not make the formula volatile.
  return !args.empty() && args[0].is(Expr::Kind::Text) && ascii_iequal(args[0].text(), "filename");
}

// The formula's tree as stored, or its text parsed now; none when it does
// not parse.
std::optional<Expr> formula_expr(const Formula& f, quarn_core::CellRef at) {
  if (f.held_tree()) return f.expr_arc(at);
  auto parsed = quarn_formula::parser::parse(f.text_at(at));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// What a signature calls a value.
std::string describe_value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Empty: return "blank";
    case Value::Kind::Number: return "number";
    case Value::Kind::Text: return "text";
    case Value::Kind::Bool: return "bool";
    // Errors keep their own text while other kinds share one word, so mismatches group by pattern
    // without splitting on each number or string.
    case Value::Kind::Error: return std::string(quarn_core::value::error_text(v.as_error()));
    case Value::Kind::Array: return "array";
  }
  return "blank";
}

struct Verdict {
  bool agree = false;
  bool bool_as_number = false;
};

// `x` is the cached value and `a` the engine's. The leniency runs one way: a cached 1 agrees with
// TRUE and a cached 0 with FALSE, but a cached TRUE against the number 1 falls through to the bool
// test and disagrees.
Verdict compare_values(const Value& x, const Value& a, double tolerance) {
  if (x.is_number() && a.is_bool()) {
    const double n = x.as_number();
    const bool agree = (n == 1.0 && a.as_bool()) || (n == 0.0 && !a.as_bool());
    return {agree, agree};
  }
  if (x.is_number()) {
    if (!a.is_number()) return {};
    const double xn = x.as_number(), an = a.as_number();
    // The tolerance is absolute up to magnitude 1 and relative above it. With 1e-9, 2000000 and
    // 2000000.001 agree, since 0.001 is below about 0.002; 0.5 and 0.50000001 do not, since 1e-8
    // exceeds 1e-9.
    const double diff = std::fabs(xn - an);
    // fmax skips a NaN operand; a NaN difference compares false.
    const double scale = std::fmax(1.0, std::fmax(std::fabs(xn), std::fabs(an)));
    return {diff <= tolerance * scale, false};
  }
  if (x.is_text()) return {a.is_text() && x.as_text() == a.as_text(), false};
  if (x.is_bool()) return {a.is_bool() && x.as_bool() == a.as_bool(), false};
  if (x.is_error()) return {a.is_error() && x.as_error() == a.as_error(), false};
  return {};
}

std::string mismatch_kind(const Value& x, const Value& a) {
  // Tested first, so an expected error that came out blank is filed as "blank", not "error". A
  // number against a text falls through to "type".
  if (a.is_empty()) return "blank";
  if (a.is_number() && x.is_number()) return "numeric";
  if (a.is_text() && x.is_text()) return "text";
  if (a.is_bool() && x.is_bool()) return "bool";
  return x.is_error() || a.is_error() ? "error" : "type";
}

// The engine's value of a position, reduced to one value.
Value engine_value(const Workbook& recalculated, std::size_t sheet, const quarn_core::CellRef& at) {
  const auto* s = recalculated.sheet(sheet);
  if (s == nullptr) return Value();
  const Cell* c = s->cells.get(at.row, at.col);
  if (c == nullptr) return Value();
  return c->value.scalar();
}

// Holds just what ranking needs; the texts of a mismatch are built later and only for the entries
// kept.
struct Entry {
  CellKey key;
  std::vector<std::string> functions;
  bool primary = true;
};

}  // namespace

bool is_volatile(const Expr& expr, const NameSet& names) {
  bool hit = false;
  expr.walk([&](const Expr& e) {
    // Keeps the first hit. In NOW()+SUM(A1) the later SUM node would otherwise set `hit` back to
    // false.
    if (hit) return;
    if (e.is(Expr::Kind::Call)) hit = volatile_call(e);
    else if (e.is(Expr::Kind::Name) && !names.empty()) hit = names.contains(ascii_upper(e.name()));
  });
  return hit;
}

NameSet volatile_names(const Workbook& workbook) {
  NameSet result;
  std::vector<std::string> work;
  std::unordered_map<std::string, std::vector<std::string>> readers;  // referenced name -> names reading it
  // With an empty set, the first pass finds only names that call a volatile function themselves;
  // names reading other names are settled by the work list.
  const NameSet none;
  for (const auto& dn : workbook.names) {
    std::string upper = ascii_upper(dn.name);
    auto parsed = quarn_formula::parser::parse(dn.formula);
    if (!parsed) continue;
    if (is_volatile(*parsed, none)) {
      if (result.insert(upper).second) work.push_back(std::move(upper));
      continue;
    }
    std::set<std::string> referenced;
    parsed->walk([&](const Expr& e) {
      if (e.is(Expr::Kind::Name)) referenced.insert(ascii_upper(e.name()));
    });
    for (const std::string& m : referenced) readers[m].push_back(upper);
  }
  // Follows references backwards. With A =NOW(), B =A+1 and C =B*2, `readers` maps A to B and B to
  // C, so A brings in B and then C. A name is queued only when newly inserted, so names that refer
  // to each other cannot loop forever.
  while (!work.empty()) {
    const std::string v = std::move(work.back());
    work.pop_back();
    const auto it = readers.find(v);
    if (it == readers.end()) continue;
    for (const std::string& u : it->second)
      if (result.insert(u).second) work.push_back(u);
  }
  return result;
}

std::vector<std::string> functions_of(const Expr& expr) {
  std::set<std::string, std::less<>> names;
  expr.walk([&](const Expr& e) {
    if (e.is(Expr::Kind::Call) && !names.contains(e.fn_name())) names.emplace(e.fn_name());
  });
  return {names.begin(), names.end()};
}

MismatchIndex::MismatchIndex(std::span<const CellKey> cells) {
  for (const CellKey& k : cells) {
    rows_by_column_[{k.sheet, k.cell.col}].insert(k.cell.row);
    columns_by_sheet_[k.sheet].insert(k.cell.col);
  }
}

bool MismatchIndex::hits(const quarn_calc::eval::Area& area, const CellKey& own) const {
  const auto cols = columns_by_sheet_.find(area.sheet);
  if (cols == columns_by_sheet_.end()) return false;
  const auto& r = area.range;
  // Steps through the mismatching columns inside the area, then their rows, so a whole-column
  // reference costs no more than a small one with the same mismatches.
  for (auto c = cols->second.lower_bound(r.start.col); c != cols->second.end() && *c <= r.end.col; ++c) {
    const auto rows = rows_by_column_.find({area.sheet, *c});
    if (rows == rows_by_column_.end()) continue;
    const bool own_column = area.sheet == own.sheet && *c == own.cell.col;
    for (auto row = rows->second.lower_bound(r.start.row); row != rows->second.end() && *row <= r.end.row; ++row) {
      // Skips only the cell itself. For area B1:B10, own cell B5 and mismatches in B5 and B9, B5
      // is passed over and B9 answers true.
      if (!own_column || *row != own.cell.row) return true;
    }
  }
  return false;
}

std::string signature(const Value& expected, const Value& actual) {
  return describe_value(expected) + " \u2192 " + describe_value(actual);
}

CalcReport oracle(const Workbook& as_opened, const Workbook& recalculated, const quarn_calc::recalc::Calc& calc,
                  bool trusted, const Settings& settings) {
  CalcReport report;
  const NameSet names = volatile_names(as_opened);

  // Formula cells, and the volatile ones among them.
  std::unordered_set<CellKey, quarn_calc::recalc::FxHash> vol;
  std::vector<CellKey> work;
  for (std::size_t i = 0; i < as_opened.sheet_count(); ++i) {
    for (const auto item : as_opened.sheet(i)->cells.iter()) {
      if (!item.cell.formula) continue;
      ++report.formula_cells;
      const auto expr = formula_expr(*item.cell.formula, item.pos);
      if (expr && is_volatile(*expr, names)) {
        vol.insert(CellKey{i, item.pos});
        work.push_back(CellKey{i, item.pos});
      }
    }
  }
  // Whatever reads a volatile cell, or the spill of one, is volatile too.
  std::vector<CellKey> found;
  while (!work.empty()) {
    const CellKey k = work.back();
    work.pop_back();
    found.clear();
    calc.graph.dependents(k.sheet, k.cell.row, k.cell.col, found);
    // The graph lookup above covers readers of the anchor cell alone. Formulas reading other cells
    // of its spill are found through the spilled range.
    if (const auto* s = recalculated.sheet(k.sheet)) {
      if (const auto spill = s->spill_ranges.find(k.cell); spill != s->spill_ranges.end())
        calc.graph.dependents_of_range(k.sheet, spill->second, found);
    }
    // `vol` doubles as the visited set: a cell is queued once, when first inserted, so circular
    // references end.
    for (const CellKey& d : found)
      if (vol.insert(d).second) work.push_back(d);
  }

  std::vector<Entry> mismatches;
  for (std::size_t i = 0; i < as_opened.sheet_count(); ++i) {
    for (const auto item : as_opened.sheet(i)->cells.iter()) {
      if (!item.cell.formula) continue;
      const CellKey key{i, item.pos};
      // The order of these tests decides the group. A volatile cell in a file with an untrusted
      // cache counts as volatile, not as lacking an oracle.
      if (!vol.empty() && vol.contains(key)) {
        ++report.volatile_cells;
        continue;
      }
      const Value& expected = item.cell.value;
      if (!trusted || expected.is_empty()) {
        ++report.no_oracle;
        continue;
      }
      if (calc.cached_unknown.contains(key)) {
        ++report.unknown_calls;
        continue;
      }
      const auto expr = formula_expr(*item.cell.formula, item.pos);
      ++report.checked;
      const Value actual = engine_value(recalculated, i, item.pos);
      std::vector<std::string> fns;
      if (expr) {
        fns = functions_of(*expr);
        if (fns.empty()) fns.emplace_back("(no function)");
      } else {
        fns.emplace_back("(unparsed)");
      }
      const Verdict v = compare_values(expected, actual, settings.tolerance);
      // A formula counts once for each distinct function: =IF(SUM(A1:A3)>0,1,2) adds to both IF
      // and SUM. The function totals can therefore exceed `report.checked`.
      for (const std::string& f : fns) {
        FnStat& stat = report.functions[f];
        ++stat.checked;
        if (!v.agree) ++stat.mismatched;
      }
      if (v.agree) {
        ++report.matched;
        if (v.bool_as_number) ++report.bool_as_number;
        continue;
      }
      ++report.mismatched;
      ++report.signatures[signature(expected, actual)];
      mismatches.push_back(Entry{key, std::move(fns)});
    }
  }

  // Waits until all mismatches are known, since a formula may read a cell visited after it.
  if (!mismatches.empty()) {
    std::vector<CellKey> keys;
    keys.reserve(mismatches.size());
    for (const Entry& e : mismatches) keys.push_back(e.key);
    const MismatchIndex index(keys);
    for (Entry& e : mismatches) {
      // Looks at direct precedents. If A1, B1 =A1*2 and C1 =B1+1 all mismatch, only A1 stays
      // primary. Two mismatches that read each other both lose the mark.
      for (const auto& area : calc.graph.precedents_of(e.key)) {
        if (index.hits(area, e.key)) {
          e.primary = false;
          break;
        }
      }
      if (e.primary)
        for (const std::string& f : e.functions) ++report.functions[f].primary;
    }
    // Puts primary mismatches first, so the limit below drops downstream ones before them. Being
    // stable, the sort keeps sheet and cell order within each group.
    std::stable_sort(mismatches.begin(), mismatches.end(),
                     [](const Entry& a, const Entry& b) { return a.primary && !b.primary; });
  }

  // The limit trims the details only; the counters above cover every mismatch. The minimum is
  // taken in 64 bits because `max_report` may exceed what `size_t` holds.
  const std::size_t kept =
      static_cast<std::size_t>(std::min<std::uint64_t>(settings.max_report, mismatches.size()));
  report.mismatches.reserve(kept);
  for (std::size_t n = 0; n < kept; ++n) {
    Entry& e = mismatches[n];
    const auto* sheet = as_opened.sheet(e.key.sheet);
    Mismatch m;
    m.cell = quarn_core::addr::quote_sheet(sheet != nullptr ? std::string_view(sheet->name) : "?") + "!" +
             e.key.cell.a1();
    const Cell* c = sheet != nullptr ? sheet->cells.get(e.key.cell.row, e.key.cell.col) : nullptr;
    m.formula = c != nullptr ? c->bar_text(e.key.cell) : std::string();
    m.expected = c != nullptr ? c->value : Value();
    m.actual = engine_value(recalculated, e.key.sheet, e.key.cell);
    m.kind = mismatch_kind(m.expected, m.actual);
    m.functions = std::move(e.functions);
    m.primary = e.primary;
    report.mismatches.push_back(std::move(m));
  }
  report.stale_cache = !trusted;
  return report;
}

}  // namespace quarn_cli::check::calc
