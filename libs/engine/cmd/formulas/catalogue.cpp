/*
 * Merges the function registry with a fixed table of evaluator functions into one sorted JSON
 * list, and answers filtered queries over it. list_functions first resolves the requested category
 * to a lower-cased id, then has function_list build the rows and keeps those that pass both
 * filters. Rows carry category ids, while requests and error messages may also use the shown
 * names; the two are paired by their position in the registry's category order.
 */
#include "engine/cmd/formulas/catalogue.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "core/unicode.h"
#include "engine/params.h"
#include "functions/registry.h"

namespace quarn_engine::cmd::formulas::catalogue {

// The size is fixed by kEvaluatorFunctionCount in the header, so the two must change together: a
// surplus row does not compile, while a missing one leaves an entry with an empty name that would
// show up in the catalogue. Each category has to be spelled as a registry id, because
// list_functions filters rows by id.
const std::array<EvaluatorFunction, kEvaluatorFunctionCount> kEvaluatorFunctions = {{
    {"IF", "Logical", "IF(logical_test, [value_if_true], [value_if_false])",
     "Returns one value if a condition is true and another if it's false."},
    {"IFS", "Logical", "IFS(test1, value1, ...)", "Returns the value of the first true condition."},
    {"IFERROR", "Logical", "IFERROR(value, value_if_error)", "Returns a fallback when a value is an error."},
    {"IFNA", "Logical", "IFNA(value, value_if_na)", "Returns a fallback when a value is #N/A."},
    {"CHOOSE", "Lookup", "CHOOSE(index_num, value1, [value2], ...)", "Picks a value from a list by position."},
    {"SWITCH", "Logical", "SWITCH(expression, value1, result1, ..., [default])",
     "Matches a value against a list of cases."},
    {"ROW", "Lookup", "ROW([reference])", "Row number of a reference."},
    {"COLUMN", "Lookup", "COLUMN([reference])", "Column number of a reference."},
    {"ROWS", "Lookup", "ROWS(array)", "Number of rows in a reference or array."},
    {"COLUMNS", "Lookup", "COLUMNS(array)", "Number of columns in a reference or array."},
    {"OFFSET", "Lookup", "OFFSET(reference, rows, cols, [height], [width])", "A reference shifted from a starting point."},
    {"INDIRECT", "Lookup", "INDIRECT(ref_text, [a1])", "The reference named by a text string."},
    {"INDEX", "Lookup", "INDEX(array, row_num, [column_num], [area_num])", "The value or reference at a position."},
    {"SUBTOTAL", "MathTrig", "SUBTOTAL(function_num, ref1, ...)", "A subtotal that can skip hidden rows."},
    {"AGGREGATE", "MathTrig", "AGGREGATE(function_num, options, ref1, ...)",
     "An aggregate that can skip hidden rows and errors."},
    {"TEXT", "Text", "TEXT(value, format_text)", "Formats a number as text."},
    {"LET", "Logical", "LET(name1, value1, ..., calculation)", "Names intermediate results."},
    {"LAMBDA", "Logical", "LAMBDA([parameter1, ...], calculation)", "Creates a reusable custom function."},
    {"MAP", "Logical", "MAP(array1, ..., lambda)", "Applies a LAMBDA to each value."},
    {"REDUCE", "Logical", "REDUCE(initial_value, array, lambda)", "Accumulates an array into one value."},
    {"SCAN", "Logical", "SCAN(initial_value, array, lambda)", "Running accumulation of an array."},
    {"BYROW", "Logical", "BYROW(array, lambda)", "Applies a LAMBDA to each row."},
    {"BYCOL", "Logical", "BYCOL(array, lambda)", "Applies a LAMBDA to each column."},
    {"MAKEARRAY", "Logical", "MAKEARRAY(rows, cols, lambda)", "Builds an array from a LAMBDA."},
    {"CELL", "Information", "CELL(info_type, [reference])", "Information about a cell."},
    {"ISREF", "Information", "ISREF(value)", "TRUE for references."},
    {"ISFORMULA", "Information", "ISFORMULA(reference)", "TRUE when the cell has a formula."},
    {"FORMULATEXT", "Lookup", "FORMULATEXT(reference)", "The formula of a cell as text."},
    {"SHEET", "Information", "SHEET([value])", "Sheet number."},
    {"SHEETS", "Information", "SHEETS([reference])", "Number of sheets."},
    {"AREAS", "Lookup", "AREAS(reference)", "Number of areas in a reference."},
    {"TRIMRANGE", "Lookup", "TRIMRANGE(range, [trim_rows], [trim_cols])",
     "A range or array without its blank outer rows and columns."},
    {"ISOMITTED", "Information", "ISOMITTED(argument)", "TRUE when a LAMBDA argument was left out."},
}};

namespace {

// The name the Function Library shows for each category of the registry,
// in its order; the rows carry the category's id ("MathTrig").
constexpr std::array<std::string_view, quarn_functions::kCategoryCount> kShownCategories = {
    "Financial",   "Logical",     "Text",     "Date & Time",   "Lookup & Reference", "Math & Trig", "Statistical",
    "Engineering", "Information", "Database", "Compatibility", "Web",                "Cube",        "Add-in"};

// Reads a position in kShownCategories as the registry category of the same number, so reordering
// either side would pair names with the wrong ids.
std::string_view category_id(std::size_t i) { return quarn_functions::category_name(quarn_functions::Category(i)); }

}  // namespace

std::string category_names() {
  std::string out;
  for (std::size_t i = 0; i < kShownCategories.size(); ++i) {
    if (!out.empty()) out += ", ";
    out += kShownCategories[i];
    // Both spellings are printed because wanted_category accepts either one; where they are
    // identical, one is enough.
    if (kShownCategories[i] != category_id(i)) {
      out += " (";
      out += category_id(i);
      out += ')';
    }
  }
  return out;
}

namespace {

using quarn_core::unicode::ascii_lower;

// The lower-cased id of the category a text names by its id or its shown
// name, in any letter case; none for a text naming no category.
std::optional<std::string> wanted_category(std::string_view text) {
  // Both sides are lower-cased before comparing, so `math & trig` and `MATHTRIG` each resolve to
  // `mathtrig`.
  const std::string wanted = ascii_lower(text);
  for (std::size_t i = 0; i < kShownCategories.size(); ++i)
    if (ascii_lower(kShownCategories[i]) == wanted || ascii_lower(category_id(i)) == wanted)
      return ascii_lower(category_id(i));
  return std::nullopt;
}

// The views are copied into strings, so a finished row does not depend on the table it came from.
Json row_json(std::string_view name, std::string_view category, std::string_view signature,
              std::string_view description) {
  return Json{{"name", std::string(name)},
              {"category", std::string(category)},
              {"signature", std::string(signature)},
              {"description", std::string(description)}};
}

// The lower-cased string member `key` of a row, or none.
std::optional<std::string> lowered(const Json& row, const char* key) {
  // A lookup with find copes with a missing key, which operator[] on a const JSON object does not
  // allow.
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return ascii_lower(it->get_ref<const std::string&>());
}

}  // namespace

Json function_list() {
  Json rows = Json::array();
  // The set holds views and not copies, so the registry's names must stay in place until the
  // second loop has finished checking against them.
  std::unordered_set<std::string_view> names;
  for (const auto& f : quarn_functions::all()) {
    rows.push_back(row_json(f.name, quarn_functions::category_name(f.category), f.signature, f.description));
    names.insert(f.name);
  }
  for (const auto& f : kEvaluatorFunctions) {
    if (names.contains(f.name)) continue;
    rows.push_back(row_json(f.name, f.category, f.signature, f.description));
  }
  // Every row comes from row_json and so has a string name, which get_ref relies on: it throws for
  // a member of another type.
  std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
    return a["name"].get_ref<const std::string&>() < b["name"].get_ref<const std::string&>();
  });
  return rows;
}

Result<Json> list_functions(Session&, const Json& params) {
  std::optional<std::string> category = params::str_param(params, "category");
  std::optional<std::string> search = params::str_param(params, "search");
  if (category) {
    // An unknown category is reported as an error listing the accepted names, so a misspelling is
    // not mistaken for a category without functions.
    const auto known = wanted_category(*category);
    if (!known)
      return std::unexpected(
          bad("category", fmt::format("no category `{}`: the categories are {}", *category, category_names())));
    // From here on the category is in the same form that lowered gives for a row, so the loop can
    // compare the two directly.
    category = *known;
  }
  if (search) search = ascii_lower(*search);

  Json out = Json::array();
  for (auto& row : function_list()) {
    // Both sides are optionals: a row without a string category compares as none and is left out
    // whenever a category is asked for.
    if (category && lowered(row, "category") != category) continue;
    if (search) {
      const auto name = lowered(row, "name");
      const auto description = lowered(row, "description");
      // Either text is enough for a hit: `lambda` finds LAMBDA by its name and MAP by its
      // description, \"Applies a LAMBDA to each value.\" An empty search text is contained in
      // every name, so it filters nothing out.
      const bool hit = (name && name->find(*search) != std::string::npos) ||
                       (description && description->find(*search) != std::string::npos);
      if (!hit) continue;
    }
    // The row can be moved because the array being walked is a temporary that belongs to this
    // loop; the order by name carries over to the result.
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace quarn_engine::cmd::formulas::catalogue
