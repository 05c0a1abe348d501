/*
 * Keeps a short list of recently used functions current from command parameters. `note` collects
 * the formula texts newest first, draws the known function names out of each, and hands them to
 * `push`, which merges them in front of the list. Limits on texts, formula length and names bound
 * the work a large paste can cause.
 */
#include "engine/recent.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "calc/eval/special.h"
#include "core/parse.h"
#include "core/unicode.h"
#include "engine/params.h"
#include "formula/lexer.h"
#include "formula/parser.h"
#include "functions/registry.h"

namespace quarn_engine::recent {

namespace {

// Every registry function and every form the evaluator handles itself.
const std::unordered_set<std::string>& known_functions() {
  // Filled on the first call and kept. The names are in upper case and lookups are exact, so a
  // name must be normalized before it is looked up.
  static const std::unordered_set<std::string> set = [] {
    std::unordered_set<std::string> s;
    for (const auto& f : quarn_functions::all()) s.insert(quarn_core::unicode::ascii_upper(f.name));
    for (auto n : quarn_calc::eval::special::kSpecialForms) s.insert(quarn_core::unicode::ascii_upper(n));
    return s;
  }();
  return set;
}

// Level 0 is the value itself, so a list of rows is read down to its cells and deeper arrays are
// ignored. [["=A1"],["=B1"]] gives "=B1", then "=A1".
void walk(const nlohmann::json& v, std::vector<std::string>& texts, int level) {
  if (texts.size() >= kMaxTexts) return;
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (is_formula_input(s)) texts.push_back(s);
    return;
  }
  if (!v.is_array() || level >= 2) return;
  for (auto it = v.rbegin(); it != v.rend(); ++it) {
    if (texts.size() >= kMaxTexts) return;
    walk(*it, texts, level + 1);
  }
}

}  // namespace

std::vector<std::string> defaults() {
  return {"SUM", "AVERAGE", "IF", "COUNT", "MAX", "MIN", "SUMIF", "XLOOKUP", "PMT", "TODAY"};
}

bool is_formula_input(std::string_view text) {
  if (text.empty()) return false;
  if (text.front() == '=') return true;
  if ((text.front() != '+' && text.front() != '-') || text.size() < 2) return false;
  if (quarn_core::parse::parse_number_text(text)) return false;
  const char next = text[1];
  return next == '(' || quarn_core::unicode::is_ascii_alpha(next);
}

void formulas_newest_first(const nlohmann::json& value, std::vector<std::string>& texts) { walk(value, texts, 0); }

std::vector<std::string> functions_in_formula(std::string_view text) {
  std::vector<std::string> out;
  if (!is_formula_input(text)) return out;
  // A leading "+" or "-" stays, as it is part of the expression.
  if (text.starts_with('=')) text.remove_prefix(1);
  if (text.size() > kMaxFormulaBytes) return out;
  // A function name is a word right before "(": without one there is none
  // (most formulas of a large paste), and nothing to tokenize.
  if (text.find('(') == std::string_view::npos) return out;
  auto toks = quarn_formula::lexer::tokenize_locale(text, false);
  // A text that can't be tokenized yields no names rather than an error.
  if (!toks) return out;
  for (const auto& t : *toks) {
    if (t.tok.kind != quarn_formula::lexer::Tok::Kind::Func) continue;
    std::string name = quarn_formula::parser::normalize_function_name(t.tok.text);
    if (!known_functions().contains(name)) continue;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
  }
  return out;
}

void push(std::vector<std::string>& list, const std::vector<std::string>& names) {
  std::vector<std::string> next;
  auto add = [&](const std::string& n) {
    if (next.size() >= kMaxNames) return;
    if (std::find(next.begin(), next.end(), n) == next.end()) next.push_back(n);
  };
  // New names go in before the old list, so a listed name moves up instead of appearing twice:
  // SUM, IF, MAX with new names IF, PMT becomes IF, PMT, SUM, MAX.
  for (const auto& n : names) add(n);
  for (const auto& n : list) add(n);
  list = std::move(next);
}

void note(std::vector<std::string>& list, std::string_view id, const nlohmann::json& params) {
  if (!(id.starts_with("cell.") || id.starts_with("range."))) return;
  if (!params.is_object() || params.empty()) return;
  std::vector<std::string> texts;
  // The order matters: texts under an earlier key count as newer.
  for (const char* key : {"formula", "values", "value", "input"}) {
    if (const auto* value = params::member(params, key)) formulas_newest_first(*value, texts);
  }
  std::vector<std::string> gathered;
  for (const auto& t : texts) {
    for (auto& n : functions_in_formula(t))
      if (std::find(gathered.begin(), gathered.end(), n) == gathered.end()) gathered.push_back(std::move(n));
    // Ten names fill the list, so further texts could add nothing; any surplus from the last text
    // is cut by `push`.
    if (gathered.size() >= kMaxNames) break;
  }
  if (!gathered.empty()) push(list, gathered);
}

}  // namespace quarn_engine::recent
