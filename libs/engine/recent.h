#pragma once
// The recently used worksheet functions: newest first, each once, at most
// ten, updated from the formulas that cell and range commands entered.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quarn_engine::recent {

inline constexpr std::size_t kMaxNames = 10;
inline constexpr std::size_t kMaxTexts = 2'000;
inline constexpr std::size_t kMaxFormulaBytes = 8'192;

// SUM, AVERAGE, IF, COUNT, MAX, MIN, SUMIF, XLOOKUP, PMT, TODAY.
std::vector<std::string> defaults();
// Updates the list after command `id` ran with `params`.
void note(std::vector<std::string>& list, std::string_view id, const nlohmann::json& params);
// Puts the names in front; names already listed move; at most ten stay.
void push(std::vector<std::string>& list, const std::vector<std::string>& names);
// The known functions one formula calls, in order of first appearance.
std::vector<std::string> functions_in_formula(std::string_view text);
// Appends the formula texts of one parameter value, last element first.
void formulas_newest_first(const nlohmann::json& value, std::vector<std::string>& texts);
// Whether typing `text` enters a formula: "=..." always; "+" or "-"
// followed by "(" or an ASCII letter unless the whole text reads as a
// number ("-5", "+3%", "-$4" are numbers, "-1+2" is text).
bool is_formula_input(std::string_view text);

}  // namespace quarn_engine::recent
