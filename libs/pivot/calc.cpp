/*
 * Compiles the formulas of calculated fields and works them out on values the caller supplies.
 * compile() copies the text piece by piece, swaps every field name the resolver knows for a hidden
 * name, parses the result and refuses names and references that remain. eval() binds the hidden
 * names to literals in a LET call and hands that to the worksheet evaluator. CalcSet compiles one
 * pivot's fields together so that they can refer to one another; names_ and compiled_ share
 * positions, and value() follows the references recursively.
 */
#include "pivot/calc.h"

#include <fmt/format.h>

#include "calc/recalc/evaluate.h"
#include "core/unicode.h"
#include "formula/parser.h"
#include "model/features/pivot.h"

namespace quarn_pivot::calc {

namespace unicode = quarn_core::unicode;

namespace {

// compile() and eval() must build hidden names alike, as this prefix and the position in refs, or
// LET would bind names the expression does not use.
constexpr std::string_view kHidden = "__pcf";

// `len` receives the bytes the decoding advanced, also when the answer is no, so a caller can step
// over a multi-byte letter.
bool alpha_at(std::string_view s, std::size_t i, std::size_t& len) {
  std::size_t j = i;
  const char32_t c = unicode::decode(s, j);
  len = j - i;
  return c == U'_' || unicode::is_alphabetic(c) || (c < 0x80 && unicode::is_ascii_alpha(static_cast<char>(c)));
}

// Digits and dots count only after the first character: Net.2024 is one name, while a field called
// 2024 must stand in single quotes or it is read as a number.
bool ident_at(std::string_view s, std::size_t i, std::size_t& len) {
  std::size_t j = i;
  const char32_t c = unicode::decode(s, j);
  len = j - i;
  return c == U'_' || c == U'.' || unicode::is_alphabetic(c) || unicode::is_numeric(c) ||
         (c < 0x80 && unicode::is_ascii_alnum(static_cast<char>(c)));
}

bool is_digit(std::string_view s, std::size_t i) { return i < s.size() && unicode::is_ascii_digit(s[i]); }

std::string_view trimmed_name(std::string_view s) { return unicode::trim(s); }

// Both sides are trimmed before they are compared, and the first match wins.
std::optional<std::size_t> find_trimmed(const std::vector<std::string>& names, std::string_view name) {
  const auto want = trimmed_name(name);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (quarn_model::features::same_field(trimmed_name(names[i]), want)) return i;
  }
  return std::nullopt;
}

}  // namespace

std::expected<Compiled, std::string> compile(std::string_view formula, const Resolver& resolve) {
  std::string_view text = unicode::trim(formula);
  if (!text.empty() && text.front() == '=') text.remove_prefix(1);
  text = unicode::trim(text);
  if (text.empty()) return std::unexpected("The formula is empty.");
  if (text.size() > kMaxFormulaBytes) return std::unexpected("The formula is too long.");

  Compiled out;
  // Gives a field's hidden name and adds the field to refs on first use. A repeated field shares
  // its entry: Sales*2+Sales becomes __pcf0*2+__pcf0 with one ref.
  const auto bind = [&](const std::string& canonical) {
    std::size_t k = 0;
    for (; k < out.refs.size(); ++k) {
      if (quarn_model::features::same_field(out.refs[k], canonical)) break;
    }
    if (k == out.refs.size()) out.refs.push_back(canonical);
    return fmt::format("{}{}", kHidden, k);
  };
  std::string rewritten;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    // Text values are copied whole, doubled quotes included, so a field name inside one is not
    // replaced.
    if (c == '"') {
      std::size_t j = i + 1;
      for (;;) {
        if (j >= text.size()) return std::unexpected("The formula has an unterminated text value.");
        if (text[j] == '"') {
          if (j + 1 < text.size() && text[j + 1] == '"') {
            j += 2;
            continue;
          }
          break;
        }
        ++j;
      }
      rewritten.append(text.substr(i, j + 1 - i));
      i = j + 1;
      continue;
    }
    // A quoted name goes to the resolver rather than the parser, so a doubled apostrophe is folded
    // here: 'Bob''s' asks for Bob's. An unknown quoted name fails at once, as it can be nothing
    // but a field.
    if (c == '\'') {
      std::string name;
      std::size_t j = i + 1;
      for (;;) {
        if (j >= text.size()) return std::unexpected("The formula has an unterminated field name.");
        if (text[j] == '\'') {
          if (j + 1 < text.size() && text[j + 1] == '\'') {
            name += '\'';
            j += 2;
            continue;
          }
          break;
        }
        name += text[j];
        ++j;
      }
      const auto canonical = resolve(name);
      if (!canonical) return std::unexpected(fmt::format("There's no field named '{}'.", name));
      rewritten += bind(*canonical);
      i = j + 1;
      continue;
    }
    if (unicode::is_ascii_digit(c) || (c == '.' && is_digit(text, i + 1))) {
      std::size_t j = i;
      while (j < text.size() && (unicode::is_ascii_digit(text[j]) || text[j] == '.')) ++j;
      // The exponent belongs to the number only when a digit follows: 1e5 is copied whole, but in
      // 2e the number ends at 2 and the e is looked up as a name.
      if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
        std::size_t k = j + 1;
        if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
        if (is_digit(text, k)) {
          while (is_digit(text, k)) ++k;
          j = k;
        }
      }
      rewritten.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    std::size_t len = 0;
    if (alpha_at(text, i, len)) {
      std::size_t j = i + len;
      while (j < text.size() && ident_at(text, j, len)) j += len;
      const std::string_view ident = text.substr(i, j - i);
      // Looks past white space for a parenthesis: in "Sum (Sales)" the first word is a function
      // and stays, even if a field is called Sum.
      std::size_t k = j;
      while (k < text.size()) {
        std::size_t m = k;
        if (!unicode::is_white_space(unicode::decode(text, m))) break;
        k = m;
      }
      if (k < text.size() && text[k] == '(') {
        rewritten.append(ident);
      } else if (const auto canonical = resolve(ident)) {
        rewritten += bind(*canonical);
      } else {
        // An unknown bare word is left for the parser, which may take it for something other than
        // a name; if it comes out as a name, the walk below refuses it.
        rewritten.append(ident);
      }
      i = j;
      continue;
    }
    std::size_t j = i;
    unicode::decode(text, j);
    // Moves on by at least one byte, so the loop ends even where decoding does not advance.
    if (j == i) j = i + 1;
    rewritten.append(text.substr(i, j - i));
    i = j;
  }

  auto parsed = quarn_formula::parser::parse_top(rewritten, false, false);
  if (!parsed) return std::unexpected("The formula contains an error.");
  std::optional<std::string> offence;
  // Fields were replaced before parsing, so a field called Q1 passes, while a Q1 that is no field
  // is parsed as a cell and refused. The first offence met is the one reported.
  parsed->walk([&](const Expr& e) {
    if (offence) return;
    if (e.is(Expr::Kind::Ref) || e.is(Expr::Kind::Struct)) {
      offence = "A calculated field can't refer to cells or tables; use field names.";
    } else if (e.is(Expr::Kind::Name) && !e.name().starts_with(kHidden)) {
      offence = fmt::format("There's no field named '{}'.", e.name());
    }
  });
  if (offence) return std::unexpected(std::move(*offence));
  out.expr = std::move(*parsed);
  return out;
}

// An array is first cut down to its scalar; an empty value, like other kinds without a case,
// counts as 0.
Expr literal(const Value& value) {
  const Value v = value.is_array() ? value.scalar() : value;
  switch (v.kind()) {
    case Value::Kind::Number:
      return Expr::number(v.as_number());
    case Value::Kind::Text:
      return Expr::text(v.as_text());
    case Value::Kind::Bool:
      return Expr::boolean(v.as_bool());
    case Value::Kind::Error:
      return Expr::error(v.as_error());
    default:
      return Expr::number(0);
  }
}

// `values` must follow the order of compiled.refs; missing ones count as 0. With refs Sales and
// Cost and values 10 and 4, Sales-Cost is evaluated as LET(__pcf0,10,__pcf1,4,__pcf0-__pcf1),
// which gives 6. A formula without refs is evaluated as it is, since LET needs at least one name.
Value eval(const Workbook& workbook, const Compiled& compiled, const std::vector<Value>& values) {
  Expr expr = compiled.expr;
  if (!compiled.refs.empty()) {
    std::vector<Expr> args;
    for (std::size_t k = 0; k < compiled.refs.size(); ++k) {
      args.push_back(Expr::name(fmt::format("{}{}", kHidden, k)));
      args.push_back(literal(k < values.size() ? values[k] : Value()));
    }
    args.push_back(compiled.expr);
    expr = Expr::call("LET", std::move(args));
  }
  Value result = quarn_calc::recalc::evaluate_expr(workbook, 0, 0, 0, expr);
  if (result.is_array()) result = result.scalar();
  if (result.is_empty()) return Value::number(0);
  return result;
}

CalcSet::CalcSet(const PivotTable& pivot, const std::vector<std::string>& source_names) {
  const std::size_t count = std::min(pivot.calculated_fields.size(), kMaxCalcFields);
  // All names are gathered before the first formula is compiled, so a field can refer to one
  // defined after it.
  for (std::size_t i = 0; i < count; ++i) names_.push_back(pivot.calculated_fields[i].name);
  const Resolver resolve = [&](std::string_view name) -> std::optional<std::string> {
    if (const auto at = find_trimmed(source_names, name)) return source_names[*at];
    if (const auto at = find_trimmed(names_, name)) return names_[*at];
    return std::nullopt;
  };
  // A formula that fails keeps its error in its place, which keeps positions equal to those in
  // names_.
  for (std::size_t i = 0; i < count; ++i) compiled_.push_back(compile(pivot.calculated_fields[i].formula, resolve));
}

std::optional<std::size_t> CalcSet::index(std::string_view name) const { return find_trimmed(names_, name); }

// True only when the field reaches itself. With A using B, and B and C using each other, B and C
// are cyclic but A is not; `seen` ends the search there.
bool CalcSet::is_cyclic(std::size_t position) const {
  if (position >= compiled_.size() || !compiled_[position]) return false;
  std::vector<bool> seen(names_.size(), false);
  std::vector<std::size_t> stack;
  const auto push_refs = [&](std::size_t i) {
    for (const auto& r : compiled_[i]->refs) {
      if (const auto j = index(r)) stack.push_back(*j);
    }
  };
  push_refs(position);
  while (!stack.empty()) {
    const auto j = stack.back();
    stack.pop_back();
    if (j == position) return true;
    if (seen[j]) continue;
    seen[j] = true;
    if (j < compiled_.size() && compiled_[j]) push_refs(j);
  }
  return false;
}

// A field's own source names come before those of the calculated fields it uses. For Margin =
// Profit/Sales with Profit = Sales-Cost the answer is Sales, Cost. `handled` takes each field
// once, which also ends cycles.
std::vector<std::string> CalcSet::source_refs(std::size_t position) const {
  std::vector<std::string> out;
  std::vector<bool> handled(names_.size(), false);
  std::vector<std::size_t> stack{position};
  while (!stack.empty()) {
    const auto i = stack.back();
    stack.pop_back();
    if (i >= compiled_.size() || handled[i]) continue;
    handled[i] = true;
    if (!compiled_[i]) continue;
    std::vector<std::size_t> calls;
    for (const auto& r : compiled_[i]->refs) {
      if (const auto j = index(r)) {
        calls.push_back(*j);
      } else if (std::ranges::none_of(out, [&](const std::string& o) { return quarn_model::features::same_field(o, r); })) {
        out.push_back(r);
      }
    }
    // Referenced fields are taken in reference order.
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

Value CalcSet::value(const Workbook& workbook, std::size_t position,
                     const std::function<Value(std::string_view)>& lookup) const {
  // The memo lasts for one call, because `lookup` answers for one report cell; within the call, a
  // field used by several others is evaluated once.
  std::vector<std::optional<Value>> memo(names_.size());
  std::vector<bool> busy(names_.size(), false);
  return value_in(workbook, position, 0, lookup, memo, busy);
}

Value CalcSet::value_in(const Workbook& workbook, std::size_t i, int depth,
                        const std::function<Value(std::string_view)>& lookup,
                        std::vector<std::optional<Value>>& memo, std::vector<bool>& busy) const {
  if (i < memo.size() && memo[i]) return *memo[i];
  // The range test comes before busy[i] is read. A busy field is one still being evaluated further
  // up, so meeting it again means a cycle, answered with an error value instead of endless
  // recursion.
  if (i >= names_.size() || depth > 64 || busy[i]) return Value::error(quarn_core::CellError::Ref);
  if (i >= compiled_.size() || !compiled_[i]) return Value::error(quarn_core::CellError::Name);
  busy[i] = true;
  std::vector<Value> values;
  // Values are collected in the order of refs, as eval() binds them by position. Errors from inner
  // fields are passed on as values too.
  for (const auto& r : compiled_[i]->refs) {
    if (const auto j = index(r)) {
      values.push_back(value_in(workbook, *j, depth + 1, lookup, memo, busy));
    } else {
      values.push_back(lookup(r));
    }
  }
  Value result = eval(workbook, *compiled_[i], values);
  busy[i] = false;
  memo[i] = result;
  return result;
}

}  // namespace quarn_pivot::calc
