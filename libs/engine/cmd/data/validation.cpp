/*
 * Builds, replaces and clears cell validation rules from command parameters. The target ranges and
 * sheet are resolved first, then the request takes one of three paths: clear, a dialog request
 * when no type is given, or a new rule. A new rule is read completely before the sheet edit
 * starts, so a refused parameter leaves the sheet as it was. The helpers for list text are two
 * halves of one encoding: list_source writes the stored form and literal_list_text reads it back.
 */
#include "engine/cmd/data/validation.h"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/try.h"
#include "core/unicode.h"
#include "engine/base/rule_formulas.h"
#include "engine/history.h"
#include "engine/params.h"
#include "engine/session.h"
#include "engine/transaction.h"
#include "formula/parser.h"
#include "model/features/validation.h"
#include "model/sheet.h"
#include "model/workbook.h"

namespace quarn_engine::cmd::data::validation {

namespace {

namespace unicode = quarn_core::unicode;
using quarn_core::RangeRef;
using quarn_model::features::ErrorStyle;
using quarn_model::features::Validation;
using quarn_model::features::ValidationKind;

using quarn_engine::rule_formulas::without_equals;

constexpr std::string_view kId = "data.validation";

// In the order of ValidationKind.
constexpr std::array<std::string_view, 8> kTypeNames = {"any",  "whole", "decimal",    "list",
                                                        "date", "time",  "textLength", "custom"};

// One accepted spelling of an operator. Several spellings may map to the same operator, and the
// match is exact, including case.
struct OpName {
  std::string_view text;
  CfOperator op;
};
// The order matters to users too, since op_list prints the names in this order when an operator is
// refused.
constexpr std::array<OpName, 12> kOpNames = {{
    {"between", CfOperator::Between},
    {"notBetween", CfOperator::NotBetween},
    {"equal", CfOperator::Equal},
    {"notEqual", CfOperator::NotEqual},
    {"greater", CfOperator::Greater},
    {"greaterThan", CfOperator::Greater},
    {"less", CfOperator::Less},
    {"lessThan", CfOperator::Less},
    {"greaterOrEqual", CfOperator::GreaterOrEqual},
    {"greaterThanOrEqual", CfOperator::GreaterOrEqual},
    {"lessOrEqual", CfOperator::LessOrEqual},
    {"lessThanOrEqual", CfOperator::LessOrEqual},
}};

// A literal list longer than this makes the package unreadable to other
// programs that open it, so the rule is refused here instead of being saved
// into a file they cannot open.
constexpr std::size_t kMaxListChars = 255;

// The result points into the constant table, so it stays valid; nullptr means the spelling is
// unknown.
const OpName* find_op(std::string_view text) {
  for (const OpName& o : kOpNames)
    if (o.text == text) return &o;
  return nullptr;
}

std::string op_list() {
  std::string out;
  for (const OpName& o : kOpNames) {
    if (!out.empty()) out += ", ";
    out += o.text;
  }
  return out;
}

// The bound of a date or time rule typed as a date or time becomes its
// serial number. Anything else stays a formula (a leading "=" always means
// one).
std::string bound_formula(std::string_view text, ValidationKind kind, quarn_core::date::DateSystem ds) {
  // A size difference shows that an equals sign was removed, so "=A1" is returned as the formula
  // "A1" without being tried as a date.
  const std::string_view body = without_equals(text);
  if (body.size() != text.size() || (kind != ValidationKind::Date && kind != ValidationKind::Time))
    return std::string(body);
  // The workbook's date system is passed along because the same calendar date has a different
  // serial number in each system.
  auto serial = rule_formulas::typed_date_serial(body, ds);
  return serial ? std::move(*serial) : std::string(body);
}

// Steps 4 to 7 of reading the parameters into a rule; the areas are set by
// the caller.
Result<Validation> read_rule(const Json& params, std::string_view type, quarn_core::date::DateSystem ds) {
  Validation v;
  // The position in kTypeNames becomes the enum value: "list" stops at index 3, which is cast to
  // the kind. Reordering either the names or the enum alone would store the wrong kind.
  std::size_t kind = 0;
  while (kind < kTypeNames.size() && kTypeNames[kind] != type) ++kind;
  if (kind == kTypeNames.size())
    return std::unexpected(
        bad(kId, fmt::format("unknown type `{}` (any, whole, decimal, list, date, time, textLength, custom)", type)));
  v.kind = static_cast<ValidationKind>(kind);
  // A list has nothing to offer without a source, so blanks or a bare "=" count as missing. Other
  // kinds may omit formula1 and store an empty one.
  const std::optional<std::string> f1 = params::str_param(params, "formula1");
  if (v.kind == ValidationKind::List && (!f1 || without_equals(unicode::trim(*f1)).empty()))
    return std::unexpected(bad(kId, "a list validation needs `formula1`"));

  // The spelling has to be checked before op_param, which turns an unknown operator into Between
  // without complaint.
  const std::optional<std::string> op = params::str_param(params, "operator");
  if (op && !find_op(*op)) return std::unexpected(bad(kId, fmt::format("unknown operator `{}` ({})", *op, op_list())));
  v.op = op_param(op);

  const std::optional<std::string> style = params::str_param(params, "errorStyle");
  if (!style || *style == "stop") v.error_style = ErrorStyle::Stop;
  else if (*style == "warning") v.error_style = ErrorStyle::Warning;
  else if (*style == "information") v.error_style = ErrorStyle::Information;
  else return std::unexpected(bad(kId, fmt::format("unknown errorStyle `{}` (stop, warning, information)", *style)));

  if (v.kind == ValidationKind::List) {
    v.f1 = list_source(*f1);
    // The limit applies to the decoded text, so neither the outer quotes nor the doubling counts:
    // a"b is stored as "a""b" but measures 3. Exactly 255 characters pass, 256 are refused.
    if (is_literal_list(unicode::trim(v.f1)) && unicode::length(literal_list_text(v.f1)) > kMaxListChars)
      return std::unexpected(bad(kId, fmt::format("a list of items holds at most {} characters; put the items in "
                                                  "cells and give their range as `formula1`",
                                                  kMaxListChars)));
  } else {
    v.f1 = f1 ? bound_formula(*f1, v.kind, ds) : std::string();
  }
  if (const auto f2 = params::str_param(params, "formula2")) v.f2 = bound_formula(*f2, v.kind, ds);
  v.allow_blank = params::bool_param(params, "ignoreBlank").value_or(true);
  v.in_cell_dropdown = params::bool_param(params, "dropdown").value_or(true);
  v.input_title = params::str_param(params, "inputTitle").value_or("");
  v.input_message = params::str_param(params, "inputMessage").value_or("");
  v.error_title = params::str_param(params, "errorTitle").value_or("");
  v.error_message = params::str_param(params, "errorMessage").value_or("");
  v.show_input = true;
  v.show_error = true;
  return v;
}

}  // namespace

CfOperator op_param(std::optional<std::string_view> text) {
  if (!text) return CfOperator::Between;
  const OpName* o = find_op(*text);
  return o ? o->op : CfOperator::Between;
}

// For example, Yes,No becomes "Yes,No" with quotes, while =A1:A5 becomes A1:A5. Text that already
// starts with a quote is not wrapped a second time.
std::string list_source(std::string_view text) {
  const std::string_view t = unicode::trim(text);
  if (!t.empty() && !t.starts_with('=') && !t.starts_with('"') && is_literal_list(t)) {
    std::string out = "\"";
    for (char c : t) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
    return out;
  }
  return std::string(without_equals(text));
}

// The quote test comes first so that a quoted item containing "!" remains a literal list.
// Sheet2!A1:A5 is then taken as a source without parsing.
bool is_literal_list(std::string_view text) {
  if (!text.empty() && text.front() == '"') return true;
  if (text.find('!') != std::string_view::npos) return false;
  const auto e = quarn_formula::parser::parse_top(text, false, false);
  // Text that does not parse cannot be a formula, so it is a list of items.
  if (!e) return true;
  using Kind = quarn_formula::ast::Expr::Kind;
  return !e->is(Kind::Ref) && !e->is(Kind::Name);
}

std::string literal_list_text(std::string_view f1) {
  const std::string_view t = unicode::trim(f1);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    std::string out;
    const std::string_view inner = t.substr(1, t.size() - 2);
    // On a doubled quote the first is copied and the second skipped: "a,""b""" gives a,"b". A
    // single inner quote is copied as it stands.
    for (std::size_t i = 0; i < inner.size(); ++i) {
      out += inner[i];
      if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
    }
    return out;
  }
  // Without a matching pair of outer quotes, the quotes at both ends are stripped and inner ones
  // are left alone, doubled or not.
  std::string_view inner = t;
  while (inner.starts_with('"')) inner.remove_prefix(1);
  while (inner.ends_with('"')) inner.remove_suffix(1);
  return std::string(inner);
}

Result<Json> validation(Session& session, const Json& params) {
  auto areas = params::target_ranges(session, params);
  QUARN_TRY(areas);
  auto sheet = params::target_sheet(session, params);
  QUARN_TRY(sheet);
  const DocState* doc = session.active_doc();
  if (doc == nullptr) return std::unexpected(EngineError::no_workbook());

  // Clear takes precedence over type; an absent or false flag falls through to the other paths.
  if (params::bool_param(params, "clear") == true) {
    const WorkbookRef before = doc->workbook;
    bool changed = false;
    auto done = tx::edit_sheet(session, *sheet, [&](tx::Ctx&, tx::Sheet& sh) -> Result<void> {
      // The copy is compared after the removal to learn whether any rule lost cells. If none did,
      // the workbook reference taken before the edit goes to keep_unchanged.
      const std::vector<Validation> old = sh.validations;
      quarn_engine::rule_formulas::remove_validation_cells(sh.validations, *areas);
      changed = sh.validations != old;
      return {};
    });
    QUARN_TRY(done);
    if (!changed)
      if (DocState* now = session.active_doc()) history::keep_unchanged(*now, before);
    return Json(nullptr);
  }

  const std::optional<std::string> type = params::str_param(params, "type");
  if (!type) {
    session.request_ui(session::UiDialog{"dataValidation", Json::object()});
    return Json(nullptr);
  }
  auto rule = read_rule(params, *type, doc->workbook->date_system);
  QUARN_TRY(rule);
  rule->ranges = std::move(*areas);
  auto done = tx::edit_sheet(session, *sheet, [&](tx::Ctx&, tx::Sheet& target) -> Result<void> {
    // Removal must come before the append, or the new rule would lose its own cells. It also reads
    // the rule's ranges, so it has to run before the rule is moved from.
    quarn_engine::rule_formulas::remove_validation_cells(target.validations, rule->ranges);
    target.validations.push_back(std::move(*rule));
    return {};
  });
  QUARN_TRY(done);
  return Json(nullptr);
}

}  // namespace quarn_engine::cmd::data::validation
