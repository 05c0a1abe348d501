/*
 * Implements the workbook record: lookups of sheets, names and tables, choice of free object ids,
 * and passes over the whole workbook that respell calls of LAMBDA names and lay out equations.
 * Sheets sit behind handles that copies of a workbook share. Reading goes straight through the
 * handle, while writing goes through sheet_mut, which first gives this workbook its own copy if
 * the sheet is shared. Both passes therefore inspect a sheet before asking for write access, so
 * sheets with nothing to change stay shared.
 */
#include "model/workbook.h"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/unicode.h"
#include "formula/parser.h"
#include "formula/printer.h"
#include "model/sheet_name.h"
#include "model/sheet_objects.h"

namespace quarn_model::workbook {

namespace unicode = quarn_core::unicode;
using cell::Cell;
using cell::Formula;
using cell::FormulaRef;
using quarn_core::CellRef;

// The one comparison used for sheets, defined names, tables and LAMBDA calls. Only ASCII letters
// fold, so "É" and "é" are different names.
bool same_name(std::string_view a, std::string_view b) { return unicode::eq_ignore_ascii_case(a, b); }

// The enum value is used directly as an index with no range check, so the name table must follow
// the order of the enumerators.
std::string_view name(CalcMode m) { return kCalcModeNames[static_cast<std::size_t>(m)]; }
std::string_view name(ShowObjects s) { return kShowObjectsNames[static_cast<std::size_t>(s)]; }
std::string debug_repr(CalcMode m) { return std::string(name(m)); }
std::string debug_repr(ShowObjects s) { return std::string(name(s)); }

void CalcSettings::set_max_iterations(std::uint32_t count) {
  max_iterations = std::clamp<std::uint32_t>(count, 1, kMaxIterationsLimit);
}

// ---- the record ----

Workbook::Workbook() { sheets.push_back(SheetRef::make(Sheet("Sheet1"))); }
// The list is taken as it is, without checks. It may be empty, and the methods below also skip
// handles that hold no sheet.
Workbook::Workbook(std::vector<SheetRef> list) : sheets(std::move(list)) {}
Workbook::Workbook(const Workbook&) = default;
Workbook::Workbook(Workbook&&) noexcept = default;
// Copy, then move in: the member-wise copy assignment of every record type
// would be compiled a second time for the same result.
Workbook& Workbook::operator=(const Workbook& other) {
  if (this != &other) {
    // Copying can throw, but it happens before this workbook is touched; the move that follows
    // cannot, so a failed assignment leaves the old contents whole.
    Workbook copy(other);
    *this = std::move(copy);
  }
  return *this;
}
Workbook& Workbook::operator=(Workbook&&) noexcept = default;
Workbook::~Workbook() = default;

// ---- sheets ----

const Sheet* Workbook::sheet(std::size_t index) const { return index < sheets.size() ? sheets[index].get() : nullptr; }

// May replace the sheet behind the handle with a private copy, so a pointer obtained earlier from
// sheet() can afterwards refer to another workbook's sheet. Call it only when about to write.
Sheet* Workbook::sheet_mut(std::size_t index) {
  if (index >= sheets.size() || !sheets[index]) return nullptr;
  return &sheets[index].make_mut();
}

std::optional<std::size_t> Workbook::sheet_index(std::string_view sheet_name) const {
  for (std::size_t i = 0; i < sheets.size(); ++i)
    if (sheets[i] && same_name(sheets[i]->name, sheet_name)) return i;
  return std::nullopt;
}

std::optional<std::size_t> Workbook::active_index() const {
  // Compared at full width before the cast, so a huge stored index can't be narrowed into a valid
  // one.
  if (active_sheet_.index >= sheets.size()) return std::nullopt;
  return static_cast<std::size_t>(active_sheet_.index);
}

std::size_t Workbook::first_visible_sheet() const {
  for (std::size_t i = 0; i < sheets.size(); ++i)
    if (sheets[i] && sheets[i]->visibility == quarn_model::Visibility::Visible) return i;
  return 0;
}

const Sheet* Workbook::active() const {
  auto i = active_index();
  return i ? sheet(*i) : nullptr;
}

Sheet* Workbook::active_mut() {
  auto i = active_index();
  return i ? sheet_mut(*i) : nullptr;
}

std::optional<std::string> Workbook::check_sheet_name(std::string_view proposed,
                                                      std::optional<std::size_t> except) const {
  // The rules about the name itself come first; whether it is taken is asked only of a name that
  // passes them.
  if (auto broken = sheet_name::broken_rule(proposed)) return broken;
  // `except` is the position of the sheet being renamed, so matching itself is no conflict. With
  // no `except`, a match at any position counts as taken.
  if (auto at = sheet_index(proposed); at && at != except)
    return std::string("That name is already taken. Try a different one.");
  return std::nullopt;
}

std::string Workbook::next_sheet_name() const { return sheet_name::first_free(sheet_name::taken_in(*this)); }

// ---- names, tables, objects ----

const DefinedName* Workbook::name(std::string_view wanted, std::size_t sheet_index) const {
  // The local pass runs over the whole list before any workbook-wide name is considered, so a
  // local name wins wherever it stands in the list.
  for (const DefinedName& n : names)
    if (n.scope == sheet_index && same_name(n.name, wanted)) return &n;
  for (const DefinedName& n : names)
    if (!n.scope && same_name(n.name, wanted)) return &n;
  return nullptr;
}

std::optional<std::pair<std::size_t, std::size_t>> Workbook::table(std::string_view wanted) const {
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    if (!sheets[s]) continue;
    const auto& tables = sheets[s]->tables;
    for (std::size_t t = 0; t < tables.size(); ++t)
      if (same_name(tables[t].name, wanted)) return std::pair{s, t};
  }
  return std::nullopt;
}

// Takes ids above the highest one in use, then fills gaps from 1 upwards, and returns them in
// ascending order. The result is shorter than `count` when the 32-bit range runs out.
std::vector<std::uint32_t> Workbook::free_object_ids(std::size_t count) const {
  std::vector<std::uint32_t> used;
  for (const SheetRef& s : sheets) {
    if (!s) continue;
    quarn_model::sheet::each_object(*s, [&](const auto& o) { used.push_back(o.id); });
    for (const auto& o : s->tables) used.push_back(o.id);
  }
  std::sort(used.begin(), used.end());
  used.erase(std::unique(used.begin(), used.end()), used.end());
  // Held in 64 bits so that top + 1 doesn't wrap to 0 when the highest id is UINT32_MAX, and so
  // that the loop's upper bound can end it.
  const std::uint64_t top = used.empty() ? 0 : used.back();

  std::vector<std::uint32_t> out;
  for (std::uint64_t id = top + 1; id <= UINT32_MAX && out.size() < count; ++id)
    out.push_back(static_cast<std::uint32_t>(id));
  if (out.size() < count && top > 1) {
    auto next_used = used.begin();
    // Both the candidates and the used ids ascend, so one cursor moving forward is enough. With 3
    // in use, the candidates 1 and 2 are taken, 3 is skipped and 4 follows.
    for (std::uint64_t id = 1; id < top && out.size() < count; ++id) {
      while (next_used != used.end() && *next_used < id) ++next_used;
      if (next_used != used.end() && *next_used == id) continue;
      out.push_back(static_cast<std::uint32_t>(id));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::uint32_t Workbook::next_object_id() const {
  auto ids = free_object_ids(1);
  // UINT32_MAX stands in when no id is free, so in that case the returned id is already in use.
  return ids.empty() ? UINT32_MAX : ids.front();
}

// ---- call case of LAMBDA names ----

namespace {

// Whether a defined name's formula defines a LAMBDA: after every leading "="
// and then leading white space, the text starts with "lambda(" in any ASCII
// case.
bool defines_lambda(std::string_view formula) {
  while (!formula.empty() && formula.front() == '=') formula.remove_prefix(1);
  // Blanks are trimmed only after the equals signs: "= Lambda(x,x)" counts, but with a blank
  // before the "=" the sign is never removed and the text doesn't match.
  formula = unicode::trim_start(formula);
  constexpr std::string_view kLambda = "lambda(";
  return formula.size() >= kLambda.size() && unicode::eq_ignore_ascii_case(formula.substr(0, kLambda.size()), kLambda);
}

// The callback of Expr::map that spells calls of LAMBDA names as their
// definitions do; the first equal name in the list decides.
struct SpellCalls {
  // A reference, so the list must outlive this object; both users keep it in a local variable for
  // the whole pass.
  const std::vector<std::string>& lambdas;

  Expr operator()(Expr node) const {
    if (!node.is(Expr::Kind::Call)) return node;
    const std::string_view called = node.fn_name();
    for (const std::string& l : lambdas) {
      if (!same_name(l, called)) continue;
      if (l == called) return node;
      // With a definition named "MyFn", the call MYFN(1) becomes MyFn(1); the arguments carry over
      // unchanged.
      return Expr::call(l, Expr::to_vec(node.args()));
    }
    return node;
  }
};

}  // namespace

// Scope is not considered: a LAMBDA local to one sheet also sets the spelling of calls on the
// others.
std::vector<std::string> Workbook::lambda_names() const {
  std::vector<std::string> out;
  for (const DefinedName& n : names)
    if (defines_lambda(n.formula)) out.push_back(n.name);
  return out;
}

Expr Workbook::name_call_case(Expr expr) const {
  const std::vector<std::string> lambdas = lambda_names();
  if (lambdas.empty()) return expr;
  SpellCalls spell{lambdas};
  return std::move(expr).map(spell);
}

void Workbook::apply_name_call_case() {
  const std::vector<std::string> lambdas = lambda_names();
  if (lambdas.empty()) return;
  SpellCalls spell{lambdas};

  for (std::size_t s = 0; s < sheets.size(); ++s) {
    if (!sheets[s]) continue;
    // Complete the list before writing: the pass reads a sheet that the
    // write may copy.
    std::vector<std::pair<CellRef, FormulaRef>> noted;
    for (const auto& item : sheets[s]->cells.iter()) {
      if (!item.cell.formula) continue;
      const Formula& old = *item.cell.formula;
      // The formula's tree is requested for the cell's own position; a formula that yields none is
      // left as it is.
      std::optional<Expr> tree = old.expr_arc(item.pos);
      if (!tree) continue;
      Expr mapped = tree->map(spell);
      if (mapped.eq(*tree)) continue;
      Formula f = Formula::from_expr(std::move(mapped));
      // The new formula is built from the tree alone, so the array setting and the mode have to be
      // carried over from the old one.
      f.array = old.array;
      f.keep_mode(old);
      noted.emplace_back(item.pos, FormulaRef::make(std::move(f)));
    }
    // Leaves before sheet_mut, so a sheet without changes is not copied.
    if (noted.empty()) continue;
    Sheet* target = sheet_mut(s);
    for (auto& [pos, formula] : noted)
      if (Cell* c = target->cells.get_mut(pos.row, pos.col)) c->formula = std::move(formula);
  }

  for (DefinedName& n : names) {
    auto tree = quarn_formula::parser::parse_top(n.formula, false, true);
    if (!tree) continue;
    Expr mapped = tree->map(spell);
    // Only a changed tree is printed back, so the other names keep their text exactly as written.
    if (mapped.eq(*tree)) continue;
    std::string text;
    quarn_formula::printer::write_expr(text, mapped, quarn_formula::printer::Notation::a1());
    n.formula = std::move(text);
  }
}

// ---- equations ----

namespace {

bool is_equation(const features::Shape& s) { return s.kind == features::ShapeKind::Equation; }

// Whether some equation shape that can be laid out lacks a current layout.
bool needs_layout(const Sheet& s) {
  // A source over the size limit doesn't count here, so on its own it never causes a shared sheet
  // to be copied.
  for (const features::Shape& shape : s.shapes)
    if (is_equation(shape) && shape.text.size() <= features::kMaxEquationSource && !shape.cache.get(shape.text))
      return true;
  return false;
}

}  // namespace

void Workbook::refresh_equations(const features::EquationEngine& engine) {
  // One budget for the whole call, spent in tab order and measured in bytes of equation source.
  std::size_t budget = kEquationBudget;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    if (!sheets[i] || !needs_layout(*sheets[i])) continue;
    Sheet* s = sheet_mut(i);
    for (features::Shape& shape : s->shapes) {
      if (!is_equation(shape) || shape.cache.get(shape.text)) continue;
      // An empty source still costs 1, so even empty equations use up the budget.
      const std::size_t cost = std::max<std::size_t>(shape.text.size(), 1);
      // With 10 left, an equation of 12 bytes is refused, and one of 8 after it is laid out,
      // leaving 2.
      if (budget < cost) {
        // A smaller equation further on may still fit.
        shape.cache.refuse(shape.text, std::string(kEquationBudgetMessage));
        continue;
      }
      shape.cache.refresh(shape.text, engine);
      budget -= cost;
    }
  }
}

}  // namespace quarn_model::workbook
