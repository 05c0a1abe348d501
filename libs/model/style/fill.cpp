/*
 * Turns fill patterns and border styles into text through name tables that follow declaration
 * order.
 */
#include "model/style/fill.h"

#include "model/record_text.h"

namespace quarn_model::style {

std::string_view name(PatternType p) { return record_text::name_of(p, kPatternNames); }
std::string_view name(BorderStyle s) { return record_text::name_of(s, kBorderStyleNames); }

}  // namespace quarn_model::style
