#include "engine/cmd/data/validate.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

#include "calc/recalc/evaluate.h"
#include "core/addr.h"
#include "core/parse.h"
#include "core/try.h"
#include "core/unicode.h"
#include "core/value.h"
#include "engine/base/rule_formulas.h"
#include "engine/cmd/data/validation.h"
#include "engine/params.h"
#include "engine/session.h"
#include "formula/adjust.h"
#include "formula/ast.h"
#include "formula/parser.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::data::validate {

namespace {

namespace unicode = quarn_core::unicode;
using quarn_core::CellError;
using quarn_core::CellRef;
using quarn_core::RangeRef;
using quarn_core::Value;
using quarn_formula::ast::Expr;
using quarn_model::features::ValidationKind;
using quarn_model::sheet::Sheet;

// The cells data.circleInvalid visits per range of each rule.
constexpr std::uint64_t kMaxVisited = 100'000;
// Past this many items a list is matched through a set of lower-cased items.
constexpr std::size_t kLinearItems = 16;

std::optional<Expr> parse_rule_formula(std::string_view text) {
  auto e = quarn_formula::parser::parse_top(quarn_engine::rule_formulas::without_equals(text), false, false);
  if (!e) return std::nullopt;
  return std::move(*e);
}

// Whether a formula gives the same result wherever it is evaluated: no
// relative reference, and nothing (a name, a call, a structured reference)
// that could read the position it stands in.
bool position_free(const Expr& e) {
  bool free = true;
  e.walk([&](const Expr& n) {
    switch (n.kind()) {
      case Expr::Kind::Name:
      case Expr::Kind::Call:
      case Expr::Kind::Apply:
      case Expr::Kind::Struct: free = false; break;
      default: break;
    }
  });
  return free && !quarn_formula::adjust::has_relative_refs(e);
}

// The number a bound formula's result stands for; a date text is read in
// the workbook's date system.
std::optional<double> bound_number(Value v, quarn_core::date::DateSystem ds) {
  while (v.is_array()) {
    const auto data = v.as_array().data();
    if (data.empty()) return 0.0;
    Value first = data.front();
    v = std::move(first);
  }
  switch (v.kind()) {
    case Value::Kind::Empty: return 0.0;
    case Value::Kind::Number: return v.as_number();
    case Value::Kind::Bool: return v.as_bool() ? 1.0 : 0.0;
    case Value::Kind::Text: return quarn_core::parse::parse_number_text_in(v.as_text(), ds);
    default: return std::nullopt;
  }
}

// The items a source formula's result offers.
std::vector<std::string> items_of(const Value& v) {
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const Value& e : v.as_array().data())
      if (!e.is_empty()) out.push_back(e.display());
  } else if (!v.is_empty() && !v.is_error()) {
    if (auto t = v.to_text()) out.push_back(std::move(*t));
  }
  return out;
}

std::vector<std::string> split_literal(std::string_view f1) {
  std::vector<std::string> out;
  const std::string text = validation::literal_list_text(f1);
  std::string_view rest = text;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = unicode::trim(rest.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// List items with their matching: exact length, ASCII case aside.
class Items {
 public:
  Items() = default;
  explicit Items(std::vector<std::string> items) : items_(std::move(items)) {
    if (items_.size() > kLinearItems)
      for (const std::string& i : items_) lowered_.insert(unicode::ascii_lower(i));
  }
  bool has(std::string_view input) const {
    if (items_.size() > kLinearItems) return lowered_.contains(unicode::ascii_lower(input));
    return std::any_of(items_.begin(), items_.end(),
                       [&](const std::string& i) { return unicode::eq_ignore_ascii_case(i, input); });
  }
  const std::vector<std::string>& list() const { return items_; }

 private:
  std::vector<std::string> items_;
  std::unordered_set<std::string> lowered_;
};

// Where a check evaluates: the workbook, or a scratch copy holding the
// candidate value in the checked cell when that differs from the stored one.
// The copy is made on the first evaluation that needs it.
class Context {
 public:
  Context(const Workbook& wb, std::size_t sheet, CellRef cell, std::string_view input)
      : wb_(wb), sheet_(sheet), cell_(cell), value_(quarn_core::parse::parse_input(input, wb.date_system).value) {}
  const Value& value() const { return value_; }
  const Workbook& workbook() {
    if (!decided_) {
      decided_ = true;
      const Sheet* s = wb_.sheet(sheet_);
      if (s != nullptr && !(s->value(cell_.row, cell_.col) == value_)) {
        scratch_.emplace(wb_.clone());
        scratch_->sheet_mut(sheet_)->set_value(cell_.row, cell_.col, value_);
      }
    }
    return scratch_ ? *scratch_ : wb_;
  }
  // Whether evaluations see the candidate value (a scratch copy holds it).
  bool scratch() const { return scratch_.has_value(); }

 private:
  const Workbook& wb_;
  std::size_t sheet_;
  CellRef cell_;
  Value value_;
  bool decided_ = false;
  std::optional<Workbook> scratch_;
};

// One rule made ready for checking many cells: its formulas parsed once,
// and its list items computed once when they cannot depend on the cell.
class Prepared {
 public:
  explicit Prepared(const Validation& rule)
      : rule_(rule), anchor_(quarn_engine::rule_formulas::rule_top_left(rule)) {
    if (rule.kind == ValidationKind::List) {
      const std::string_view f1 = unicode::trim(rule.f1);
      if (validation::is_literal_list(f1)) {
        items_.emplace(split_literal(f1));
      } else {
        f1_ = parse_rule_formula(f1);
        fixed_items_ = !f1_ || position_free(*f1_);
      }
      return;
    }
    f1_ = parse_rule_formula(rule.f1);
    if (rule.f2) f2_ = parse_rule_formula(*rule.f2);
    lower_.free = !f1_ || position_free(*f1_);
    upper_.free = !f2_ || position_free(*f2_);
  }

  const Validation& rule() const { return rule_; }

  // Whether the input is accepted at the cell.
  bool accepts(const Workbook& wb, std::size_t sheet, CellRef cell, std::string_view input) {
    const Validation& r = rule_;
    if (r.kind == ValidationKind::Any || !r.show_error || (input.empty() && r.allow_blank)) return true;
    if (r.kind == ValidationKind::List) return items(wb, sheet, cell).has(input);
    Context ctx(wb, sheet, cell, input);
    switch (r.kind) {
      case ValidationKind::TextLength:
        return compare_op(r.op, static_cast<double>(unicode::length(input)), bound(ctx, sheet, cell, f1_, lower_),
                          r.f2 ? bound(ctx, sheet, cell, f2_, upper_) : std::nullopt);
      case ValidationKind::Custom: {
        const auto b = eval(ctx.workbook(), sheet, cell, f1_).to_bool();
        return b && *b;
      }
      default: break;
    }
    const Value& v = ctx.value();
    if (!v.is_number()) return false;
    const double x = v.as_number();
    if (r.kind == ValidationKind::Whole && x - std::trunc(x) != 0) return false;
    return compare_op(r.op, x, bound(ctx, sheet, cell, f1_, lower_),
                      r.f2 ? bound(ctx, sheet, cell, f2_, upper_) : std::nullopt);
  }

  // The list items at the cell, computed on the workbook as it is.
  const Items& items(const Workbook& wb, std::size_t sheet, CellRef cell) {
    if (items_ && (fixed_items_ || last_cell_ == cell)) return *items_;
    items_.emplace(f1_ ? items_of(eval(wb, sheet, cell, f1_)) : std::vector<std::string>{});
    last_cell_ = cell;
    return *items_;
  }

 private:
  // The formula written for the anchor, evaluated as if it stood in the cell.
  Value eval(const Workbook& wb, std::size_t sheet, CellRef cell, const std::optional<Expr>& e) const {
    if (!e) return Value::error(CellError::Name);
    if (cell == anchor_) return quarn_calc::recalc::evaluate_expr(wb, sheet, cell.row, cell.col, *e);
    const Expr moved = quarn_formula::adjust::shift_relative(*e, std::int64_t{cell.row} - anchor_.row,
                                                             std::int64_t{cell.col} - anchor_.col);
    return quarn_calc::recalc::evaluate_expr(wb, sheet, cell.row, cell.col, moved);
  }
  // A bound that reads nothing of its position is worked out once for the
  // stored workbook; with a candidate value in place it is worked out again.
  struct Bound {
    bool free = false;
    std::optional<std::optional<double>> stored;
  };
  std::optional<double> bound(Context& ctx, std::size_t sheet, CellRef cell, const std::optional<Expr>& e,
                              Bound& b) const {
    const Workbook& wb = ctx.workbook();
    if (!b.free || ctx.scratch()) return bound_number(eval(wb, sheet, cell, e), wb.date_system);
    if (!b.stored) b.stored = bound_number(eval(wb, sheet, cell, e), wb.date_system);
    return *b.stored;
  }

  const Validation& rule_;
  CellRef anchor_;
  std::optional<Expr> f1_;
  std::optional<Expr> f2_;
  Bound lower_;
  Bound upper_;
  std::optional<Items> items_;
  bool fixed_items_ = true;
  std::optional<CellRef> last_cell_;
};

const Validation* first_rule(const Sheet& s, CellRef cell) {
  for (const Validation& v : s.validations)
    if (std::any_of(v.ranges.begin(), v.ranges.end(), [&](const RangeRef& r) { return r.contains(cell); }))
      return &v;
  return nullptr;
}

std::string message_of(const Validation& rule) {
  return rule.error_message.empty() ? std::string(kDefaultMessage) : rule.error_message;
}

// The rectangles of an intersection a walk visits within its budget: the
// whole rows that fit, then the first cells of the next row.
std::vector<RangeRef> visited_parts(const RangeRef& area) {
  const std::uint64_t width = std::uint64_t{area.end.col} - area.start.col + 1;
  const std::uint64_t height = std::uint64_t{area.end.row} - area.start.row + 1;
  const std::uint64_t rows = std::min(height, kMaxVisited / width);
  std::vector<RangeRef> parts;
  if (rows > 0)
    parts.push_back(RangeRef{area.start, CellRef{static_cast<std::uint32_t>(area.start.row + rows - 1), area.end.col}});
  const std::uint64_t rest = kMaxVisited - rows * width;
  if (rows < height && rest > 0) {
    const auto row = static_cast<std::uint32_t>(area.start.row + rows);
    parts.push_back(RangeRef{CellRef{row, area.start.col},
                             CellRef{row, static_cast<std::uint32_t>(area.start.col + rest - 1)}});
  }
  return parts;
}

}  // namespace

bool compare_op(CfOperator op, double x, std::optional<double> lower, std::optional<double> upper) {
  if (!lower) return false;
  const double a = *lower;
  switch (op) {
    case CfOperator::Between:
    case CfOperator::NotBetween: {
      if (!upper) return false;
      const double lo = std::min(a, *upper);
      const double hi = std::max(a, *upper);
      const bool inside = lo <= x && x <= hi;
      return op == CfOperator::Between ? inside : !inside;
    }
    case CfOperator::Equal: return x == a;
    case CfOperator::NotEqual: return x != a;
    case CfOperator::Greater: return x > a;
    case CfOperator::Less: return x < a;
    case CfOperator::GreaterOrEqual: return x >= a;
    case CfOperator::LessOrEqual: return x <= a;
  }
  return false;
}

std::optional<Refusal> check_validation(const Workbook& workbook, std::size_t sheet, std::uint32_t row,
                                        std::uint32_t col, std::string_view input) {
  const Sheet* s = workbook.sheet(sheet);
  if (s == nullptr) return std::nullopt;
  const Validation* rule = first_rule(*s, CellRef{row, col});
  if (rule == nullptr) return std::nullopt;
  Prepared p(*rule);
  if (p.accepts(workbook, sheet, CellRef{row, col}, input)) return std::nullopt;
  return Refusal{*rule, message_of(*rule)};
}

std::vector<std::string> list_items(const Workbook& workbook, std::size_t sheet, std::uint32_t row,
                                    std::uint32_t col, const Validation& rule) {
  Prepared p(rule);
  return p.items(workbook, sheet, CellRef{row, col}).list();
}

Result<Json> validate_cmd(Session& session, const Json& params) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto sheet = doc->active_index();
  if (!sheet) return std::unexpected(EngineError::no_workbook());
  auto cell = params::cell_param_on(session, params, "cell", *sheet);
  QUARN_TRY(cell);
  const CellRef at = cell->value_or(doc->selection.active);
  const std::string input = params::str_param(params, "input").value_or("");
  const auto refused = check_validation(*doc->workbook, *sheet, at.row, at.col, input);
  if (!refused) return Json{{"ok", true}};
  return Json{{"ok", false},
              {"message", refused->message},
              {"title", refused->rule.error_title},
              {"style", quarn_model::features::name(refused->rule.error_style)}};
}

Result<Json> circle_invalid(Session& session, const Json&) {
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());
  const auto index = doc->active_index();
  const Workbook& wb = *doc->workbook;
  const Sheet* s = index ? wb.sheet(*index) : nullptr;
  if (s == nullptr) return std::unexpected(EngineError::no_workbook());

  Json invalid = Json::array();
  const std::optional<RangeRef> used = s->used_range();
  const std::vector<Validation>& rules = s->validations;
  std::vector<std::optional<Prepared>> prepared(rules.size());
  const auto rule_at = [&](std::size_t k) -> Prepared& {
    if (!prepared[k]) prepared[k].emplace(rules[k]);
    return *prepared[k];
  };
  for (std::size_t i = 0; used && i < rules.size(); ++i) {
    for (const RangeRef& range : rules[i].ranges) {
      const auto area = RangeRef::intersection(range, *used);
      if (!area) continue;
      // A cell is checked against the first rule covering it: the earlier
      // rules' ranges over this area, in rule order.
      std::vector<std::pair<std::size_t, RangeRef>> earlier;
      for (std::size_t k = 0; k < i; ++k)
        for (const RangeRef& r : rules[k].ranges)
          if (RangeRef::intersection(r, *area)) earlier.emplace_back(k, r);
      for (const RangeRef& part : visited_parts(*area)) {
        for (const auto& [pos, cell] : s->cells.iter_range(part)) {
          if (!s->cell_pictures.empty() && s->cell_pictures.contains(pos)) continue;
          const std::string text = cell.input_text(pos);
          if (text.empty()) continue;
          std::size_t k = i;
          for (const auto& [rule, r] : earlier)
            if (r.contains(pos)) {
              k = rule;
              break;
            }
          if (!rule_at(k).accepts(wb, *index, pos, text)) invalid.push_back(pos.a1());
        }
      }
    }
  }
  return Json{{"invalid", std::move(invalid)}};
}

}  // namespace quarn_engine::cmd::data::validate
